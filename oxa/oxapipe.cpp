/*
 * Worker side of an HTTP-style action server that talks over a local pipe instead of a socket.
 * Each worker looks up its index and server by the address of its connection slot, then loops:
 * accept a connection, read one message, decipher and parse it, run the action, write the
 * collected reply and close. Output gathers in a string buffer and goes out in one write at the
 * end. Slots have to be bound before the threads start, because a worker that finds no binding
 * returns at once. The slot map is shared under a lock; stop flags and counters are reached
 * atomically.
 */
#include "oxa/oxapipe.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/sock.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "oxa/oxaaction.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "platform/oserror.h"
#include "platform/ospipe.h"
#include "service/serviceutils.h"

namespace {

// Accept waits are bounded so that a worker notices a stop flag even when
// nobody shuts the pipe down.
constexpr int32_t ACCEPT_WAIT_MS = 500;

// Null means no override, so serviceIsRunning decides.
std::atomic<int (*)()> g_runningCheck{nullptr};

std::mutex g_slotLock;
// Keyed by slot address, since the slot pointer is all a thread routine receives. Entries must go
// before the pool's memory does, or a later pool at the same address could match a stale one.
std::unordered_map<const ListenerConnection *, std::pair<int, OxaServer *>> g_slots;

bool poolStopped(const ListenerConnection *slot) {
  return slot->stopFlag && std::atomic_ref<int32_t>(*slot->stopFlag).load() != 0;
}

void writeReply(OsPipeConn *conn, const StringBuffer *reply) {
  if (reply && reply->length > 0)
    osPipeConnWrite(conn, reply->data, static_cast<size_t>(reply->length));  // failures are not reported
}

// Answers a request that had to arrive encrypted but did not.
void answerForbidden(OxaServer *server, OxaRequest *request, int index, StringBuffer *reply) {
  OxaResponse *response = nullptr;
  // Without a response object the reply stays empty, so writeReply sends nothing.
  if (oxaResponseCreate(request, &response) != 0 || !response) return;
  response->write = oxaPipeWriteOutput;
  response->writeContext = reply;
  response->outputMode = OXA_OUTPUT_FULL;
  response->log = server->logCallback;
  oxaServerWriteForbidden(server, request, response, index);
  oxaResponseFree(&response);
}

// Serves one connection. False when the worker must end (no reply buffer).
bool serveConnection(OxaServer *server, int index, OsPipeConn *conn, std::vector<char> &buffer) {
  // The buffer is reused for the worker's whole life; clearing it keeps bytes of an earlier
  // request out of this one.
  std::memset(buffer.data(), 0, buffer.size());
  int64_t n = osPipeConnReadMessage(conn, buffer.data(), OXA_PIPE_MAX_REQUEST, OS_PIPE_READ_TIMEOUT_MS);
  // A failed read counts as an empty message: parsing is skipped, nothing is written, and the
  // worker carries on.
  if (n < 0) n = 0;
  StringBuffer *head = strbufCreateBytes(buffer.data(), static_cast<int32_t>(n));
  StringBuffer *body = strbufCreate("");
  StringBuffer *reply = strbufCreate("");
  if (!reply) {
    strbufFree(head);
    strbufFree(body);
    return false;
  }
  if (head && body && n > 0) {
    int code = 0;
    int decrypted = oxaServerDecryptRequest(server, head, body, &code);
    // Copied after the decrypt call, and before the detach below gives the head text away.
    char *headCopy = strDup(head->data);
    char *bodyCopy = strDup(body->data);
    OxaRequest *request = nullptr;
    // The request takes over the head text.
    char *headText = strbufDetach(head);
    head = nullptr;
    int parsed = oxaServerParseRequest(server, headText, body->length > 0 ? body->data : nullptr,
                                       body->length, &request);
    // With no request to own it, the detached head text is still ours to free.
    if (!request) free(headText);
    if (parsed == OXA_ERROR_NO_MEMORY) {
      // An incomplete request is not served: a fixed answer that needs no memory.
      static constexpr char kNoMemory[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 37\r\n\r\n"
          "The server is short of memory: retry\n";
      // The body is 37 bytes with its newline, matching Content-Length; the minus 1 leaves out the
      // terminating NUL.
      osPipeConnWrite(conn, kNoMemory, sizeof kNoMemory - 1);  // failures are not reported
      oxaServerFreeRequest(&request);
    } else if (request) {
      // A request that arrived encrypted gets an encrypted answer even if it did not ask for one.
      if (!request->encryptResponse) request->encryptResponse = decrypted;
      free(request->clientAddress);
      request->clientAddress = strDup("127.0.0.1");
      request->threadIndex = index;
      const OxaEncryptionContext *enc = server->encryption;
      // Refused only when a key is set, plain requests are not allowed and this one was plain.
      if (enc && enc->key && !enc->allowUnencrypted && !decrypted) {
        answerForbidden(server, request, index, reply);
      } else {
        oxaServerSetThreadStatus(server, index, -1, request->actionName);
        oxaServerHandleRequest(&headCopy, &bodyCopy, body, server, index, "127.0.0.1", request,
                               oxaPipeWriteOutput, reply, OXA_OUTPUT_FULL);
        oxaServerSetThreadStatus(server, index, 0, nullptr);
      }
      oxaServerFreeRequest(&request);
    }
    free(headCopy);
    free(bodyCopy);
  }
  strbufFree(head);
  strbufFree(body);
  writeReply(conn, reply);
  strbufFree(reply);
  return true;
}

}  // namespace

int oxaPipeServiceRunning() {
  // Loaded once, so the pointer tested is the one called even if another thread swaps it
  // meanwhile.
  int (*check)() = g_runningCheck.load();
  return check ? check() : serviceIsRunning();
}

void oxaPipeSetRunningCheck(int (*check)()) { g_runningCheck.store(check); }

void oxaPipeBindSlot(const ListenerConnection *slot, int index, OxaServer *server) {
  if (!slot) return;
  std::lock_guard<std::mutex> guard(g_slotLock);
  // Binding a slot again replaces its earlier entry.
  g_slots[slot] = {index, server};
}

int oxaPipeFindSlot(const ListenerConnection *slot, int *index, OxaServer **server) {
  std::lock_guard<std::mutex> guard(g_slotLock);
  auto it = g_slots.find(slot);
  if (it == g_slots.end()) return 0;
  if (index) *index = it->second.first;
  if (server) *server = it->second.second;
  return 1;
}

void oxaPipeUnbindPool(const SocketListener *pool) {
  if (!pool) return;
  std::lock_guard<std::mutex> guard(g_slotLock);
  for (int i = 0; i < pool->workers; i++) g_slots.erase(&pool->connections[i]);
}

// Returns the pool, or null. When a thread fails to start the pool has been destroyed, so the
// caller must not touch it again.
SocketListener *oxaPipeStartThreads(SocketListener *pool, const char *, int, int,
                                    ThreadStartRoutine routine, uint32_t, int) {
  if (!pool || !routine) return nullptr;
  ThreadAttr attr;
  threadAttrInit(&attr, 0, 0);
  for (int i = 0; i < pool->workers; i++) {
    ListenerConnection &slot = pool->connections[i];
    // Set before the thread exists, because the worker reads the stop flag as soon as it runs.
    slot.lock = pool->lock;
    slot.listening = &pool->listening;
    slot.stopFlag = &pool->stop;
    if (!threadCreate(&attr, routine, &slot, &pool->threads[i], &pool->threadIds[i])) {
      // Threads already running use their records: stop them and wait before
      // the pool goes.
      sockListenerStop(pool);
      // If thread 3 fails, threads 0 to 2 are waited for; an idle one leaves its accept within
      // about 500 ms.
      for (int j = 0; j < i; j++)
        if (pool->threads[j]) threadWait(pool->threads[j], nullptr, 0);
      oxaPipeUnbindPool(pool);
      sockListenerDestroy(&pool);
      return nullptr;
    }
  }
  return pool;
}

int oxaPipeWriteOutput(const char *bytes, int32_t length, void *reply) {
  StringBuffer *buffer = static_cast<StringBuffer *>(reply);
  if (!buffer || !bytes || length < 1) return 1;
  // Output is cut at the first NUL: of the 5 bytes "ab", NUL, "cd" only 2 are appended, and the
  // call still returns 1.
  const void *nul = std::memchr(bytes, 0, static_cast<size_t>(length));
  int32_t n = nul ? static_cast<int32_t>(static_cast<const char *>(nul) - bytes) : length;
  strbufAppendN(buffer, bytes, n);
  // A buffer that could not grow has lost what it held: the reply failed.
  return n < 1 || buffer->data ? 1 : 0;
}

uint32_t oxaPipeWorker(void *arg) {
  ListenerConnection *slot = static_cast<ListenerConnection *>(arg);
  int index = 0;
  OxaServer *server = nullptr;
  if (!slot || !oxaPipeFindSlot(slot, &index, &server) || !server) return 0;
  if (server->attachCallback) server->attachCallback(server->attachContext);
  std::atomic_ref<int32_t>(server->startedWorkers).fetch_add(1);

  std::vector<char> buffer(OXA_PIPE_BUFFER_SIZE);
  while (oxaPipeServiceRunning() && !poolStopped(slot) && server->pipe) {
    OsPipeConn *conn = nullptr;
    int rc = osPipeServerAccept(server->pipe, ACCEPT_WAIT_MS, &conn);
    // A timeout is the normal idle case and goes straight back to the stop conditions.
    if (rc == OS_ERR_TIMEOUT) continue;
    if (rc != OS_OK || !conn) {
      // Shut down, or a passing failure: look at the stop conditions again.
      osPipeConnClose(&conn);
      // Keeps a lasting accept failure from spinning the loop at full speed.
      platSleep(10);
      continue;
    }
    bool go = serveConnection(server, index, conn, buffer);
    osPipeConnClose(&conn);
    if (!go) break;
  }
  std::atomic_ref<int32_t>(server->activeWorkers).fetch_sub(1);
  return 0;
}
