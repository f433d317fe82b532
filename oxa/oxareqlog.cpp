/*
 * Records what each worker thread is serving in per-slot rings, masks passwords in texts before
 * they are stored, and builds the one-line text of a request. The thread-state table must exist
 * before the start, end and status calls, which otherwise return an error. A start call fills the
 * ring entry at the slot's current index, and the matching end call on the same slot completes it
 * and moves the index on, so the two must come in pairs. Freeing the table takes no lock, so no
 * worker may still be using it.
 */
#include "oxa/oxareqlog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "foundation/mem.h"
#include "foundation/rwlock.h"
#include "foundation/str.h"
#include "foundation/stopwatch.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "service/configget.h"
#include "service/qstats.h"

namespace {

// Holds the last id handed out; -1 means that none has been given yet.
std::atomic<int32_t> gOxaRequestId{-1};

char oxaReqLogLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// A slot without a ring counts as missing too, so the callers can use slot->ring unchecked.
OxaThreadState *oxaReqLogSlot(OxaServer *server, int32_t threadIndex) {
  if (!server || !server->threadStates || threadIndex < 0 || threadIndex >= server->threadStateCount)
    return nullptr;
  OxaThreadState *slot = &server->threadStates[threadIndex];
  return slot->ring ? slot : nullptr;
}

// The pointers are cleared after the frees because the ring reuses its entries: a later clear of
// the same entry then frees nothing twice.
void oxaReqLogClearEntry(OxaRequestLogEntry *entry) {
  free(entry->actionName);
  free(entry->clientAddress);
  free(entry->requestText);
  free(entry->bodyText);
  entry->actionName = entry->clientAddress = entry->requestText = entry->bodyText = nullptr;
}

}  // namespace

int oxaServerCreateThreadStates(OxaServer *server) {
  if (!server || server->workerCount < 1 || server->threadStates) return OXA_ERROR_BAD_ARGUMENT;
  // With 4 workers the table has 5 slots: 0 to 3 for the workers and 4 for the queue.
  int32_t count = server->workerCount + 1;
  auto *table = static_cast<OxaThreadState *>(memCalloc(static_cast<size_t>(count), sizeof(OxaThreadState)));
  if (!table) return OXA_ERROR_NO_MEMORY;
  // The table is attached before its slots are filled, so that a failure at any slot can be undone
  // by oxaServerFreeThreadStates. The zeroed allocation leaves the slots not yet reached with null
  // pointers, which that function copes with.
  server->threadStates = table;
  server->threadStateCount = count;
  for (int32_t i = 0; i < count; i++) {
    table[i].status = OXA_THREAD_IDLE;
    table[i].ring = static_cast<OxaRequestLogRing *>(memAllocZero(sizeof(OxaRequestLogRing)));
    if (!table[i].ring || stopwatchCreate(&table[i].timer, "oxaserver", 0, 0) != 0) {
      oxaServerFreeThreadStates(server);
      return OXA_ERROR_NO_MEMORY;
    }
  }
  return OXA_OK;
}

void oxaServerFreeThreadStates(OxaServer *server) {
  if (!server || !server->threadStates) return;
  for (int32_t i = 0; i < server->threadStateCount; i++) {
    OxaThreadState *slot = &server->threadStates[i];
    if (slot->ring)
      for (OxaRequestLogEntry &entry : slot->ring->entries) oxaReqLogClearEntry(&entry);
    free(slot->ring);
    free(slot->timer);
  }
  free(server->threadStates);
  server->threadStates = nullptr;
  server->threadStateCount = 0;
}

int32_t oxaServerQueueThreadIndex(const OxaServer *server) {
  return server && server->workerCount > 0 ? server->workerCount : 0;
}

namespace {

// Masks as the request parser reads: a query-string or form item's value
// runs from after "password=" (leading blanks included, as the parser skips
// them) to the next '&', CR or LF, blanks inside included; on the request
// line of a head (isHead) it ends at the " HTTP/" that ends the path too.
char *oxaServerMaskPasswordsUnguarded(const char *text, bool isHead) {
  // The view ends at the terminating zero, so t[i - 1] below is never zero, which strchr would
  // otherwise match as the end of its set.
  std::string_view t(text);
  size_t lineEnd = std::min(t.find_first_of("\r\n"), t.size());
  size_t pathEnd = std::string_view::npos;  // the parser's cut of the request line
  if (isHead) {
    // A " HTTP/" that first appears after the request line is ignored, as it is then part of a
    // header or later text.
    size_t protocol = t.find(" HTTP/");
    if (protocol != std::string_view::npos && protocol < lineEnd) pathEnd = protocol;
  }
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    // The name must start an item: "&password=x" is masked, "&oldpassword=x" is not.
    bool itemStart = i == 0 || strchr("?/&\r\n \t;", t[i - 1]);
    if (itemStart && strncasecmp(text + i, "password=", 9) == 0) {
      out.append(t.substr(i, 9));
      size_t end = t.find_first_of("&\r\n", i + 9);
      if (end == std::string_view::npos) end = t.size();
      // Only an item that starts on the request line is cut here: "GET /?password=abc HTTP/1.1"
      // becomes "GET /?password=******** HTTP/1.1". The nine matched characters hold no blank, so
      // the end never falls before the value and the loop always advances.
      if (i < pathEnd && pathEnd < end) end = pathEnd;
      out += OXA_LOG_MASK;
      i = end;
      continue;
    }
    if (t[i] == '<') {
      // An XML element named "password" (any prefix, any case), as a SOAP
      // body carries the parameter: its whole content, up to its own end
      // tag (a CDATA section or a reference included).
      size_t nameEnd = t.find_first_of(" \t\r\n/>", i + 1);
      if (nameEnd == std::string_view::npos) nameEnd = t.size();
      std::string_view name = t.substr(i + 1, nameEnd - i - 1);
      size_t colon = name.rfind(':');
      std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
      size_t close = t.find('>', nameEnd);
      // The size is checked first because the view is not zero-terminated at its end. A tag closed
      // by "/>" has no content to mask.
      if (local.size() == 8 && strncasecmp(local.data(), "password", 8) == 0 && close != std::string_view::npos &&
          t[close - 1] != '/') {
        // The end tag is sought with the same prefix and case as the start tag, and without its
        // '>', so that blanks before the '>' do no harm. If there is none, the rest of the text is
        // masked.
        std::string endTag = "</" + std::string(name);
        size_t end = t.find(endTag, close + 1);
        if (end == std::string_view::npos) end = t.size();
        out.append(t.substr(i, close + 1 - i));
        out += OXA_LOG_MASK;
        i = end;
        continue;
      }
    }
    // The item-start test keeps filename="password" from matching, as its "name" follows an 'e'.
    if (itemStart && strncasecmp(text + i, "name=\"password\"", 15) == 0) {
      // A multipart field: the data after the part's blank line.
      size_t data = t.find("\r\n\r\n", i);
      if (data != std::string_view::npos) {
        data += 4;
        size_t end = t.find("\r\n--", data);
        if (end == std::string_view::npos) end = t.size();
        out.append(t.substr(i, data - i));
        out += OXA_LOG_MASK;
        i = end;
        continue;
      }
    }
    out += t[i++];
  }
  return strDup(out.c_str());
}

int oxaServerBuildLogTextUnguarded(const OxaServer *server, const OxaRequest *request,
                                   StringBuffer **ppText, int *logSwitch, int *noCache,
                                   char **ppMasked);

}  // namespace

char *oxaServerMaskPasswords(const char *text) {
  if (!text) return nullptr;
  // The working strings throw when memory runs out; callers get NULL instead, just as when the
  // final copy fails.
  try {
    return oxaServerMaskPasswordsUnguarded(text, false);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

char *oxaServerMaskHeadPasswords(const char *head) {
  if (!head) return nullptr;
  try {
    return oxaServerMaskPasswordsUnguarded(head, true);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

int oxaServerBuildLogText(const OxaServer *server, const OxaRequest *request, StringBuffer **ppText,
                          int *logSwitch, int *noCache, char **ppMasked) {
  if (!server || !request || !ppText || *ppText) return OXA_ERROR_BAD_ARGUMENT;
  try {
    return oxaServerBuildLogTextUnguarded(server, request, ppText, logSwitch, noCache, ppMasked);
  } catch (const std::bad_alloc &) {  // no text; the switches may already be set
    return OXA_ERROR_NO_MEMORY;
  }
}

namespace {

int oxaServerBuildLogTextUnguarded(const OxaServer *server, const OxaRequest *request,
                                   StringBuffer **ppText, int *logSwitch, int *noCache,
                                   char **ppMasked) {
  std::string text = "/action=";
  if (request->actionName)
    for (const char *p = request->actionName; *p; p++) text += oxaReqLogLower(*p);
  for (const OxaParam *p = request->params; p; p = p->next) {
    if (!p->name || !*p->name || !p->value) continue;
    text += '&';
    for (const char *c = p->name; *c; c++) text += oxaReqLogLower(*c);
    text += '=';
    // The masked value skips the rest of the loop body, so the clear text never enters the buffer.
    if (strcasecmp(p->name, "password") == 0) {
      text += OXA_LOG_MASK;
      if (ppMasked) {
        // The new copy is made before the old one is freed: if it fails, an earlier value stays
        // and the build goes on.
        char *copy = strDup(p->value);
        if (copy) {
          free(*ppMasked);
          *ppMasked = copy;
        }
      }
      continue;
    }
    text += p->value;
    if (strcasecmp(p->name, "log") == 0 && logSwitch && !configParseBool(p->value))
      *logSwitch = 0;
    if (strcasecmp(p->name, "nocache") == 0 && noCache && server->cache &&
        configParseBool(p->value))
      *noCache = 1;
  }
  // Runs over the finished text, so line breaks in the action name and parameter names are
  // replaced as well as those in values.
  for (char &c : text)
    if (c == '\r' || c == '\n') c = ' ';
  StringBuffer *buffer = strbufCreateBytes(text.data(), static_cast<int32_t>(text.size()));
  // A buffer may come back without data, so it is released here before the error is returned.
  if (!buffer || !buffer->data) {
    strbufFree(buffer);
    return OXA_ERROR_NO_MEMORY;
  }
  *ppText = buffer;
  return OXA_OK;
}

}  // namespace

int oxaServerLogStart(OxaServer *server, int32_t threadIndex, const char *actionName,
                      const char *clientAddress, char **ppRequestText, char **ppBodyText) {
  // Checked before the texts are touched, so that a refused call leaves them with the caller.
  OxaThreadState *slot = oxaReqLogSlot(server, threadIndex);
  if (!slot) return OXA_ERROR_BAD_ARGUMENT;
  // Masking is done before the lock is taken, which keeps long texts from prolonging the time it
  // is held.
  char *requestText = ppRequestText && *ppRequestText ? oxaServerMaskHeadPasswords(*ppRequestText) : nullptr;
  char *bodyText = ppBodyText && *ppBodyText ? oxaServerMaskPasswords(*ppBodyText) : nullptr;
  // The originals go even if masking failed; the entry then has no text rather than an unmasked
  // one.
  if (ppRequestText) memFreeAndNull(ppRequestText);
  if (ppBodyText) memFreeAndNull(ppBodyText);

  rwlockReadLock(&server->requestLogLock);
  OxaRequestLogRing *ring = slot->ring;
  OxaRequestLogEntry *entry = &ring->entries[ring->current];
  // Once the ring has wrapped, this entry still owns the texts of the slot's oldest request.
  oxaReqLogClearEntry(entry);
  entry->requestId = oxaServerNextRequestId();
  entry->startTime = timeGetCurrent();
  entry->threadIndex = threadIndex;
  entry->status = OXA_LOG_IN_PROGRESS;
  entry->duration = 0;
  entry->actionName = actionName ? strDup(actionName) : nullptr;
  entry->clientAddress = clientAddress ? strDup(clientAddress) : nullptr;
  entry->requestText = requestText;
  entry->bodyText = bodyText;
  stopwatchStart(slot->timer);
  rwlockReadUnlock(&server->requestLogLock);
  return OXA_OK;
}

int oxaServerLogEnd(OxaServer *server, int32_t threadIndex, int32_t status) {
  OxaThreadState *slot = oxaReqLogSlot(server, threadIndex);
  if (!slot) return OXA_ERROR_BAD_ARGUMENT;
  rwlockReadLock(&server->requestLogLock);
  OxaRequestLogRing *ring = slot->ring;
  // The index has not moved since oxaServerLogStart, so this is the entry it filled.
  OxaRequestLogEntry *entry = &ring->entries[ring->current];
  double seconds = 0;
  stopwatchStop(slot->timer);
  // The time must be read before the reset below.
  stopwatchElapsed(slot->timer, &seconds);
  stopwatchReset(slot->timer);
  entry->duration = seconds;
  double milliseconds = seconds * 1000.0;
  // Limited first, because converting a double beyond the int32_t range is undefined. The fraction
  // is dropped: 0.0125 seconds gives a sample of 12.
  statisticsAddSample(milliseconds >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(milliseconds));
  entry->status = status;
  ring->current = ring->current + 1 >= OXA_REQUEST_LOG_SIZE ? 0 : ring->current + 1;
  // Unlike the index, this count does not return to 0 when the ring wraps.
  ring->written++;
  rwlockReadUnlock(&server->requestLogLock);
  return OXA_OK;
}

int32_t oxaServerNextRequestId() {
  // The first call turns -1 into 0, then the addition returns 0 and the id is 1. If two threads
  // race here, one exchange succeeds, the other changes nothing, and they still get 1 and 2.
  int32_t expected = -1;
  gOxaRequestId.compare_exchange_strong(expected, 0);
  // The counter wraps in two's complement; so does the id computed from it.
  return static_cast<int32_t>(static_cast<uint32_t>(gOxaRequestId.fetch_add(1)) + 1u);
}

int oxaServerSetThreadStatus(OxaServer *server, int32_t threadIndex, int32_t status,
                             const char *actionName) {
  // The ring is not needed here, so the slot is checked without oxaReqLogSlot.
  if (!server || !server->threadStates || threadIndex < 0 || threadIndex >= server->threadStateCount)
    return OXA_ERROR_BAD_ARGUMENT;
  // Both fields change under one hold of the lock, so a reader holding it exclusively never sees a
  // new status with an old action name.
  rwlockReadLock(&server->threadStatusLock);
  server->threadStates[threadIndex].status = status;
  server->threadStates[threadIndex].actionName = actionName;
  rwlockReadUnlock(&server->threadStatusLock);
  return OXA_OK;
}
