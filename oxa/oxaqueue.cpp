/*
 * Runs an asynchronous request queue that lives in a configuration file, one section per entry.
 * The QUEUE handler writes an entry with STATUS NOTSTARTED; a worker pass picks the first such
 * entry, marks it INPROGRESS, runs it through the server's ordinary request handling and marks it
 * FINISHED, after which the status and result handlers can report on it or hand it out. All of
 * this shares g_queue and the owning server's queueConfig, which exist between oxaQueueStart and
 * oxaQueueStop; for another server queueConfig() gives null and the handlers answer with an error.
 * Where both locks are needed, passLock is taken before the queue lock, and the queue lock is
 * released while an action runs so that clients can still queue and ask.
 */
#include "oxa/oxaqueue.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/plat.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "foundation/url.h"
#include "foundation/wildcard.h"
#include "oxa/oxaaction.h"
#include "oxa/oxapipe.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "platform/osdir.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"

namespace {

constexpr const char *kSectionPrefix = "QUEUEID_";
// Length of "QUEUEID_" without its terminating NUL; it must change together with kSectionPrefix.
constexpr size_t kPrefixLength = 8;

// The process-wide queue: its owner, paths and worker.
struct QueueState {
  // Recursive because oxaQueueStart holds it while finishInterrupted and finishWithError take it
  // again on the same thread.
  std::recursive_mutex lock;  // the queue lock: guards the owner's queue file object
  std::mutex passLock;        // one pass at a time (the worker, or a test)
  // Null while no queue runs; queueConfig compares against it, so it decides which server may
  // touch the file.
  OxaServer *owner = nullptr;
  // Both paths are set at start and then used for each save and each result, so that they do not
  // depend on the server's settings at that moment.
  std::string file;
  std::string resultsDirectory;
  ThreadHandle *thread = nullptr;
  // Guards stop and nothing else. It is separate from the queue lock so that the sleeping worker
  // does not hold up the handlers.
  std::mutex wakeLock;
  std::condition_variable wake;
  bool stop = false;
};
QueueState g_queue;

// The server's queue file, when it owns the queue; the caller holds the lock.
ConfigFile *queueConfig(const OxaServer *server) {
  // Null is the sign for "not the owner" or "not started" that callers test for before they use
  // the file.
  return server && g_queue.owner == server ? server->queueConfig : nullptr;
}

// A missing section, a missing key and a null value all read as an empty string, so callers can
// pass the result of a failed section lookup straight in. Use keyPresent where absence has to be
// told from an empty value.
std::string keyValue(const ConfigSection *section, const char *key) {
  const ConfigKey *k = section ? configFindKey(section, key) : nullptr;
  return k && k->value ? std::string(k->value) : std::string();
}

bool keyPresent(const ConfigSection *section, const char *key) {
  return section && configFindKey(section, key) != nullptr;
}

// The id of a section named "QUEUEID_<digits>" (prefix in any case); -1 for
// other names.
int32_t sectionId(const ConfigSection *section) {
  // "QUEUEID_12" gives 12 and "queueid_007" gives 7, while "QUEUEID_" and "QUEUEID_1x" give -1.
  const char *name = section && section->nameAsWritten ? section->nameAsWritten : "";
  if (strncasecmp(name, kSectionPrefix, kPrefixLength) != 0) return -1;
  const char *digits = name + kPrefixLength;
  size_t n = strlen(digits);
  // Nine digits are at most 999999999, which fits an int32_t, so the conversion below cannot
  // overflow.
  if (n == 0 || n > 9) return -1;
  for (size_t i = 0; i < n; i++)
    if (!isdigit(static_cast<unsigned char>(digits[i]))) return -1;
  return static_cast<int32_t>(strtol(digits, nullptr, 10));
}

// The canonical name of an id, without leading zeros. Comparing it with a section's written name
// rejects "QUEUEID_007", whose id 7 would otherwise share the result file of "QUEUEID_7".
std::string sectionName(int32_t id) { return kSectionPrefix + std::to_string(id); }

std::string resultPath(int32_t id) {
  return g_queue.resultsDirectory + "/" + sectionName(id) + ".xml";
}

bool isStore(const std::string &value) { return strcasecmp(value.c_str(), "STORE") == 0; }

// Saves the queue file through a temporary file and a rename; logs a
// failure. The caller holds the lock.
bool saveQueue(OxaServer *server) {
  // A server that does not own the queue gets false without a log line; the other failures are
  // logged.
  ConfigFile *cfg = queueConfig(server);
  if (!cfg) return false;
  char *text = configToText(cfg);
  // A failed conversion to text is given the same -1 as a failed write, so both end in the one log
  // message below.
  int rc = text ? configWriteReplace(g_queue.file.c_str(), text, strlen(text)) : -1;
  free(text);
  if (rc != 0) oxaServerLog(server, "ERROR : Could not save the action queue file \"%s\"", g_queue.file.c_str());
  return rc == 0;
}

// Sets the keys of a finished entry and saves; the caller holds the lock.
void markFinished(OxaServer *server, int32_t id, const char *progressStatus) {
  // A null progressStatus leaves the PROGRESSSTATUS already in the file as it is. TIMEUPDATED
  // becomes the time of finishing, and cleanFinished measures an entry's age from it.
  ConfigFile *cfg = queueConfig(server);
  if (!cfg) return;
  std::string name = sectionName(id);
  configSetString(cfg, name.c_str(), "STATUS", "FINISHED");
  configSetString(cfg, name.c_str(), "PROGRESSPERCENT", "100");
  if (progressStatus) configSetString(cfg, name.c_str(), "PROGRESSSTATUS", progressStatus);
  configSetLong(cfg, name.c_str(), "TIMEUPDATED", static_cast<int32_t>(timeGetCurrent()));
  saveQueue(server);
}

// Write callback that collects a reply in the std::string passed as context. Running out of memory
// is turned into the return value 0, so that no exception travels through the server code that
// calls it.
int appendOutput(const char *bytes, int32_t length, void *context) {
  try {
    static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
    return 1;
  } catch (const std::bad_alloc &) {
    return 0;
  }
}

// Used when results are not kept: it reports success for each piece, so the action runs to its end
// as usual while its output is discarded.
int dropOutput(const char *, int32_t, void *) { return 1; }

bool makeDirectory(const std::string &path) {
  // Creating a directory that is already there fails, so an existing one is accepted by the second
  // test. Mode 0700 gives access to the owning user only.
  return osDirCreate(path.c_str(), 0700) == 0 || dirExists(path.c_str());
}

// Writes a stored result; logs a failure.
bool writeResult(OxaServer *server, int32_t id, const std::string &text) {
  std::string path = resultPath(id);
  // The result directory is made when a result is first written, not at start, and the call simply
  // succeeds again for later results.
  if (!makeDirectory(g_queue.resultsDirectory) ||
      configWriteReplace(path.c_str(), text.data(), text.size()) != 0) {
    oxaServerLog(server, "ERROR : Could not write the queue result file \"%s\"", path.c_str());
    return false;
  }
  return true;
}

// Lets a unique_ptr release a request, so that it is also freed when an exception ends a pass. The
// server's free function wants the address of a pointer, here that of the deleter's own parameter.
struct RequestFree {
  void operator()(OxaRequest *request) const { oxaServerFreeRequest(&request); }
};
using RequestHolder = std::unique_ptr<OxaRequest, RequestFree>;

// Parses "GET /" + path into a request.
OxaRequest *parseRequestPath(OxaServer *server, const std::string &path) {
  std::string head = "GET /" + path;
  // The parser gets a heap copy. It is freed here only when no request came back; otherwise it is
  // left to the request.
  char *text = strDup(head.c_str());
  if (!text) return nullptr;
  OxaRequest *request = nullptr;
  int rc = oxaServerParseRequest(server, text, nullptr, 0, &request);
  if (!request) free(text);
  if (rc != OXA_OK) oxaServerFreeRequest(&request);
  return request;
}

// Finishes an entry that is not run with an error: the error reply (body
// only) becomes its stored result when results are kept, and the
// description its PROGRESSSTATUS.
void finishWithError(OxaServer *server, int32_t id, const std::string &requestText, bool store,
                     int32_t code, const char *text, const char *description) {
  // No action runs here: an error response is built for the stored request and written through
  // appendOutput into a string, which gives the file the same form as a reply the server would
  // have sent.
  if (store) {
    std::string out;
    OxaRequest *request = parseRequestPath(server, requestText);
    OxaResponse *response = nullptr;
    if (request && oxaResponseCreate(request, &response) == OXA_OK) {
      response->write = appendOutput;
      response->writeContext = &out;
      response->outputMode = OXA_OUTPUT_BODY;
      oxaResponseAddError(response, code, 0, text, description);
      if (oxaServerWriteResponse(server, 1, request, response, nullptr, -1, 0, 0) == OXA_OK)
        oxaServerCloseEnvelope(request, 0, response);
    }
    oxaResponseFree(&response);
    oxaServerFreeRequest(&request);
    // When the request cannot be parsed or no response can be made, nothing was collected, and the
    // bare description is stored so that the result file is not empty.
    if (out.empty()) out = description;
    writeResult(server, id, out);
  }
  // The entry is marked only after the result was written, because SERVEQUEUERESULTS looks for the
  // file as soon as it sees FINISHED.
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  markFinished(server, id, description);
}

// The client may see the entry: it queued it, or it is an admin client.
bool mayAccess(const OxaServer *server, const OxaRequest *request, const std::string &owner) {
  // The admin list is comma separated and is tried first. Otherwise the address must equal the
  // stored CLIENTIP exactly, so clients with the same address see each other's entries.
  const char *client = request && request->clientAddress ? request->clientAddress : "";
  if (server->adminClients && *server->adminClients && strMatchList(server->adminClients, client, ","))
    return true;
  return owner == client;
}

// Finishes the entries a stopped run left INPROGRESS; the caller holds no lock.
void finishInterrupted(OxaServer *server) {
  // Copy of what finishWithError needs. The entries are collected in a first step and finished in
  // a second, so the section list is not changed while it is being walked.
  struct Entry {
    int32_t id;
    std::string request;
    bool store;
  };
  std::vector<Entry> entries;
  {
    std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
    ConfigFile *cfg = queueConfig(server);
    for (ConfigSection *s = cfg ? cfg->firstSection : nullptr; s; s = s->next) {
      int32_t id = sectionId(s);
      // Skips sections whose written name is not the canonical one; finishing works by id and
      // would otherwise change a different section.
      if (id < 0 || sectionName(id) != s->nameAsWritten) continue;
      if (strcasecmp(keyValue(s, "STATUS").c_str(), "INPROGRESS") != 0) continue;
      entries.push_back({id, keyValue(s, "REQUEST"), isStore(keyValue(s, "QUEUERESULTS"))});
    }
  }
  for (const Entry &e : entries)
    finishWithError(server, e.id, e.request, e.store, OXA_RETURN_ERROR, "Interrupted",
                    "The server stopped while this queued action ran; it was not run again");
}

// Removes an entry and its result file; the caller holds the lock.
void removeEntry(OxaServer *server, ConfigSection *section) {
  // The id and QUEUERESULTS are read before the section is deleted. The result file goes first, so
  // a stop in between leaves an entry without a file rather than a file that no entry refers to.
  int32_t id = sectionId(section);
  if (isStore(keyValue(section, "QUEUERESULTS")) && id >= 0) fileDeleteIfPresent(resultPath(id).c_str());
  ConfigFile *cfg = queueConfig(server);
  configDeleteSection(cfg, &section);
  saveQueue(server);
}

void cleanFinished(OxaServer *server) {
  // An interval of -1 turns cleaning off, and finished entries then stay until their results are
  // served with deletion.
  if (server->queueCleanSeconds == -1) return;
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  ConfigFile *cfg = queueConfig(server);
  // With an interval of 3600 at time 10000 the limit is 6400: an entry finished at 6399 is
  // removed, one finished at 6400 stays for now.
  int64_t limit = timeGetCurrent() - server->queueCleanSeconds;
  ConfigSection *s = cfg ? cfg->firstSection : nullptr;
  while (s) {
    // The successor is read first because removeEntry deletes the section s points to.
    ConfigSection *next = s->next;
    // The presence test matters: a missing TIMEUPDATED would read as 0, look older than the limit
    // and have the entry removed at once.
    if (strcasecmp(keyValue(s, "STATUS").c_str(), "FINISHED") == 0 && keyPresent(s, "TIMEUPDATED") &&
        strtoll(keyValue(s, "TIMEUPDATED").c_str(), nullptr, 10) < limit)
      removeEntry(server, s);
    s = next;
  }
}

// The path of the queued request as it is run: the action named by
// QUEUEACTION, the parameters of the stored request, and QUEUEID.
std::string runPath(const std::string &stored, const char *action, int32_t id) {
  // For the stored text "action=queue&queueaction=foo&x=1", action "FOO" and id 3, the result is
  // "action=FOO&queueaction=foo&x=1&queueid=3". Everything up to the first '&' is replaced;
  // without an '&' only the action and the id remain.
  char *encoded = urlEncode(action);
  if (!encoded) throw std::bad_alloc();
  std::string path = std::string("action=") + encoded;
  free(encoded);
  size_t amp = stored.find('&');
  if (amp != std::string::npos) path += stored.substr(amp);
  path += "&queueid=" + std::to_string(id);
  return path;
}

// Runs one picked entry. The caller holds the pass lock only.
void runEntry(OxaServer *server, int32_t id, const std::string &stored, const std::string &client,
              bool store, int64_t passStart) {
  // The action to run.
  std::string action;
  {
    // This first parse only serves to find QUEUEACTION. Its request is released at the end of the
    // block, and the rewritten path is parsed anew below.
    RequestHolder parsed(parseRequestPath(server, stored));
    char *value = nullptr;
    if (parsed) oxaRequestGetString(parsed.get(), OXA_LIST_PARAMS, OXA_GET_UPPER, 0, "QUEUEACTION", &value, "");
    // Holds the returned string so that it is freed even if copying it into action throws.
    std::unique_ptr<char, decltype(&free)> valueHolder(value, &free);
    if (value) action = value;
  }
  // Also reached when the stored text could not be parsed at all, since action then stays empty.
  if (action.empty()) {
    finishWithError(server, id, stored, store, OXA_RETURN_PARAMMISSING, "Bad parameter",
                    "parameter QUEUEACTION missing");
    return;
  }
  // An exact comparison is enough because the value was fetched with OXA_GET_UPPER.
  if (action == "QUEUE") {
    finishWithError(server, id, stored, store, OXA_RETURN_PARAMINVALID, "Invalid parameter",
                    "QUEUEACTION QUEUE cannot be queued");
    return;
  }
  std::string path = runPath(stored, action.c_str(), id);
  std::string head = "GET /" + path;
  OxaRequest *request = parseRequestPath(server, path);
  RequestHolder holder(request);
  // Finishing the entry takes it out of NOTSTARTED; otherwise each later pass would pick it again
  // and the entries behind it would never run.
  if (!request) {
    finishWithError(server, id, stored, store, OXA_RETURN_MEMORY, "Error", "the queued request could not be read");
    return;
  }
  int32_t slot = oxaServerQueueThreadIndex(server);
  // The request was parsed from text and did not come from a connection, so it is given the
  // address of the client that queued it; the action then sees that client as its requester.
  free(request->clientAddress);
  request->clientAddress = strDup(client.c_str());
  request->threadIndex = slot;
  {
    // An entry is only run once the file says it runs: a crash during the
    // run then finishes it at the next start instead of running it again.
    std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
    ConfigFile *cfg = queueConfig(server);
    std::string name = sectionName(id);
    bool saved = cfg && configSetString(cfg, name.c_str(), "STATUS", "INPROGRESS") == 0 &&
                 configSetLong(cfg, name.c_str(), "TIMEUPDATED", static_cast<int32_t>(passStart)) == 0 &&
                 saveQueue(server);
    // When the mark cannot be saved the action does not run. The status in memory goes back to
    // NOTSTARTED, so a later pass tries the entry again.
    if (!saved) {
      if (cfg) configSetString(cfg, name.c_str(), "STATUS", "NOTSTARTED");
      return;
    }
  }
  std::string out;
  // These are passed by address, so the variables are freed after the call with whatever they hold
  // by then.
  char *headCopy = strDup(head.c_str());
  char *bodyCopy = strDup("");
  StringBuffer *body = strbufCreate("");
  oxaServerSetThreadStatus(server, slot, OXA_THREAD_BUSY, request->actionName);
  // The queue lock is not held here: a long action does not keep other threads from queuing or
  // asking for status.
  oxaServerHandleRequest(&headCopy, &bodyCopy, body, server, slot, client.c_str(), request,
                         store ? appendOutput : dropOutput, &out, OXA_OUTPUT_BODY);
  oxaServerSetThreadStatus(server, slot, OXA_THREAD_IDLE, nullptr);
  free(headCopy);
  free(bodyCopy);
  strbufFree(body);
  holder.reset();
  // The result is written before the entry becomes FINISHED, so a client that sees that status can
  // expect the file. If writing failed the entry is still finished, and PROGRESSSTATUS tells why
  // there is no result.
  bool written = !store || writeResult(server, id, out);
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  markFinished(server, id, written ? nullptr : "the result could not be stored");
}

}  // namespace

static int oxaQueueStartUnguarded(OxaServer *server) {
  if (!server) return OXA_ERROR_BAD_ARGUMENT;
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  // A second start by the owner fails as well, but without a log line.
  if (g_queue.owner) {
    if (g_queue.owner != server)
      oxaServerLog(server, "The action queue is served by another server of this process");
    return OXA_ERROR_FAILED;
  }
  const char *base = server->workingDirectory ? server->workingDirectory : ".";
  char *directory = filePathJoin(base, OXA_QUEUE_DIRECTORY);
  char *file = filePathJoin(base, OXA_QUEUE_FILE);
  char *results = filePathJoin(base, OXA_QUEUE_RESULTS_DIRECTORY);
  bool ok = directory && file && results;
  if (ok) {
    g_queue.file = file;
    g_queue.resultsDirectory = results;
  }
  // A copy, because directory is freed before the path is used to create the directory and in the
  // log message.
  std::string dir = directory ? directory : "";
  free(directory);
  free(file);
  free(results);
  if (!ok) return OXA_ERROR_NO_MEMORY;
  if (!makeDirectory(dir)) {
    oxaServerLog(server, "ERROR : Could not create the action queue directory \"%s\"", dir.c_str());
    return OXA_ERROR_FAILED;
  }
  ConfigFile *cfg = nullptr;
  // A missing file is accepted, so the first start begins with an empty queue.
  if (configOpen(&cfg, g_queue.file.c_str(), CONFIG_OPEN_WRITABLE | CONFIG_OPEN_MISSING_OK) != 0 || !cfg) {
    oxaServerLog(server, "ERROR : Could not open the action queue file \"%s\"", g_queue.file.c_str());
    return OXA_ERROR_FAILED;
  }
  server->queueConfig = cfg;
  // The file and the owner must both be set before finishInterrupted, which reaches the file
  // through queueConfig and would otherwise find no entries.
  g_queue.owner = server;
  // A previous oxaQueueStop left this true, and a new worker would end at its first wait.
  g_queue.stop = false;
  finishInterrupted(server);

  ThreadAttr attr;
  threadAttrInit(&attr, 1024 * 1024, 0);
  // The worker can already run while this thread still holds the queue lock; it first sleeps and
  // then has to wait for the lock. If the thread cannot be created, the owner and the file are
  // given up again, which leaves the queue free for another start.
  if (!threadCreate(&attr, oxaQueueWorker, server, &g_queue.thread, nullptr)) {
    oxaServerLog(server, "ERROR : Could not start the action queue worker");
    g_queue.thread = nullptr;
    g_queue.owner = nullptr;
    configFree(&server->queueConfig);
    return OXA_ERROR_FAILED;
  }
  return OXA_OK;
}

void oxaQueueStop(OxaServer *server) {
  ThreadHandle *thread = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
    if (!server || g_queue.owner != server) return;
    // The handle is taken out under the lock, so it is waited for and closed only once. The lock
    // is released before the wait, because the worker needs it to finish its entry and the two
    // would otherwise block each other.
    thread = g_queue.thread;
    g_queue.thread = nullptr;
  }
  {
    std::lock_guard<std::mutex> wake(g_queue.wakeLock);
    // Set under wakeLock so that the worker cannot test the flag, miss the change and then sleep
    // through the notification.
    g_queue.stop = true;
  }
  g_queue.wake.notify_all();
  if (thread) {
    threadWait(thread, nullptr, 0);
    threadCloseHandle(thread);
  }
  // A pass can also be run directly by another thread, so waiting for the worker is not enough:
  // this waits for such a pass before the file it uses is freed.
  std::lock_guard<std::mutex> pass(g_queue.passLock);
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  configFree(&server->queueConfig);
  g_queue.owner = nullptr;
}

uint32_t oxaQueueWorker(void *arg) {
  OxaServer *server = static_cast<OxaServer *>(arg);
  if (!server) return 0;
  if (server->attachCallback) server->attachCallback(server->attachContext);
  while (oxaPipeServiceRunning()) {
    {
      std::unique_lock<std::mutex> wake(g_queue.wakeLock);
      // Wakes early only for stop; otherwise the full interval passes before each pass. As a pass
      // runs at most one entry, ten queued entries need ten waits, about 20 seconds plus their own
      // run time.
      g_queue.wake.wait_for(wake, std::chrono::milliseconds(OXA_QUEUE_PASS_MS),
                            [] { return g_queue.stop; });
      if (g_queue.stop) break;
    }
    // The service may have stopped during the wait, and no new entry should be started then.
    if (!oxaPipeServiceRunning()) break;
    oxaQueueRunPass(server);
  }
  return 0;
}

static int runPassUnguarded(OxaServer *server) {
  int64_t passStart = timeGetCurrent();
  int32_t id = -1;
  std::string stored, client;
  bool store = false;
  {
    // The chosen entry is copied out under the lock, since its section may be changed or deleted
    // once the lock is released.
    std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
    ConfigFile *cfg = queueConfig(server);
    if (!cfg) return OXA_ERROR_BAD_ARGUMENT;
    for (ConfigSection *s = cfg->firstSection; s; s = s->next) {
      if (!keyPresent(s, "STATUS") || strcasecmp(keyValue(s, "STATUS").c_str(), "NOTSTARTED") != 0)
        continue;
      int32_t n = sectionId(s);
      // The result file is named after the id: only the canonical name runs.
      if (n < 0 || sectionName(n) != s->nameAsWritten) continue;
      // Entries are taken in the order of the sections in the file, not by id or time.
      id = n;
      stored = keyValue(s, "REQUEST");
      client = keyValue(s, "CLIENTIP");
      store = isStore(keyValue(s, "QUEUERESULTS"));
      break;
    }
  }
  if (id >= 0) runEntry(server, id, stored, client, store, passStart);
  // Cleaning takes place on each pass, also when there was nothing to run.
  cleanFinished(server);
  return id >= 0 ? 1 : 0;
}

int oxaQueueRunPass(OxaServer *server) {
  // Taken before the queue lock, as in oxaQueueStop; the opposite order could deadlock. The mutex
  // is not recursive, so a queued action must not run a pass itself.
  std::lock_guard<std::mutex> pass(g_queue.passLock);
  try {
    return runPassUnguarded(server);
  } catch (const std::bad_alloc &) {
    // An entry it was running stays INPROGRESS and is finished at the next start.
    oxaServerLog(server, "ERROR : Out of memory during a pass of the action queue");
    return 0;
  }
}

// --- the actions ----------------------------------------------------------------

namespace {

void addNotReady(OxaResponse *response, const char *text) {
  oxaResponseAddError(response, OXA_RETURN_ERROR, 0, text, "queuecfg not ready");
}

}  // namespace

static int oxaQueueActionQueueUnguarded(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response,
                        char **) {
  // Held until the handler returns, so two clients queuing at once cannot choose the same free id.
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  ConfigFile *cfg = queueConfig(server);
  if (!cfg) {
    addNotReady(response, "");
    return 1;
  }
  char *action = nullptr;
  oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "QUEUEACTION", &action, "");
  // Only presence is checked here. A QUEUEACTION of QUEUE is accepted and gets its id; runEntry
  // later finishes it with an error.
  bool missing = !action || !*action;
  free(action);
  if (missing) {
    oxaResponseAddError(response, OXA_RETURN_PARAMMISSING, 0, "Bad parameter", "parameter QUEUEACTION missing");
    return 1;
  }
  int64_t now = timeGetCurrent();
  // Takes the lowest free number: with sections 0 and 2 present the new entry becomes 1. The id of
  // a removed entry can therefore be given out again.
  int32_t id = 0;
  while (configFindSection(cfg, sectionName(id).c_str())) id++;
  std::string name = sectionName(id);
  // The stored request: passwords masked as in the request log.
  char *masked = oxaServerMaskPasswords(request->path ? request->path : "");
  const char *results = nullptr;
  bool hasResults = oxaRequestFindValue(request, OXA_LIST_PARAMS, 0, "QUEUERESULTS", &results) == OXA_OK;
  char *resultsCopy = nullptr;
  if (hasResults && results) oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "QUEUERESULTS", &resultsCopy, "");
  // The chain stops at the first key that cannot be set, and the entry, perhaps half written, is
  // then removed below.
  bool ok = masked &&
            configSetString(cfg, name.c_str(), "STATUS", "NOTSTARTED") == 0 &&
            configSetString(cfg, name.c_str(), "PROGRESSPERCENT", "0") == 0 &&
            configSetString(cfg, name.c_str(), "PROGRESSSTATUS", "") == 0 &&
            configSetString(cfg, name.c_str(), "REQUEST", masked) == 0 &&
            configSetString(cfg, name.c_str(), "CLIENTIP",
                            request->clientAddress ? request->clientAddress : "") == 0 &&
            configSetLong(cfg, name.c_str(), "TIMEUPDATED", static_cast<int32_t>(now)) == 0 &&
            configSetString(cfg, name.c_str(), "QUEUERESULTS", resultsCopy) == 0;
  free(masked);
  free(resultsCopy);
  // Saved before the id is answered, so an id the client receives is already in the file.
  if (ok) ok = saveQueue(server);
  if (!ok) {
    // Not queued: the entry leaves the object again.
    ConfigSection *section = configFindSection(cfg, name.c_str());
    if (section) configDeleteSection(cfg, &section);
    oxaResponseAddError(response, OXA_RETURN_ERROR, 0, "Error", "the action queue file could not be saved");
    return 1;
  }
  oxaResponseAddInt(response, 0, "QUEUE", "QUEUEID", id);
  return 1;
}

static int oxaQueueActionStatusUnguarded(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response,
                         char **) {
  std::lock_guard<std::recursive_mutex> guard(g_queue.lock);
  ConfigFile *cfg = queueConfig(server);
  if (!cfg) {
    addNotReady(response, "Error");
    return 1;
  }
  // -1 stands for "no id given" and selects all entries the client may see.
  int32_t wanted = -1;
  oxaRequestGetInt(request, OXA_LIST_PARAMS, 0, 0, "QUEUEID", &wanted, -1);
  bool any = false;
  // Looks only for the first queue section, to tell an empty queue from an id that is not found.
  for (ConfigSection *s = cfg->firstSection; s && !any; s = s->next)
    any = s->nameAsWritten && strncmp(s->nameAsWritten, kSectionPrefix, kPrefixLength) == 0;
  if (!any) {
    oxaResponseAddError(response, OXA_RETURN_ERROR, 0, "Queue empty", "There is nothing currently in the queue");
    return 1;
  }
  bool matched = false;
  for (ConfigSection *s = cfg->firstSection; s; s = s->next) {
    if (!s->nameAsWritten || strncmp(s->nameAsWritten, kSectionPrefix, kPrefixLength) != 0) continue;
    int32_t id = sectionId(s);
    // With no id given, a section such as "QUEUEID_abc", whose id is -1, is listed as well; with
    // an id only the matching number passes.
    if (wanted != -1 && id != wanted) continue;
    std::string status = keyValue(s, "STATUS");
    // Entries of other clients are skipped without a word, so asking for such an id gets the same
    // "does not exist" answer as an unknown one.
    if (status.empty() || !mayAccess(server, request, keyValue(s, "CLIENTIP"))) continue;
    matched = true;
    // The section name serves as the response path, which keeps the fields of several entries
    // apart.
    const char *path = s->nameAsWritten;
    // A file written by an older server may hold a password in the clear.
    char *shown = oxaServerMaskPasswords(keyValue(s, "REQUEST").c_str());
    oxaResponseAddString(response, 0, path, "ORIGINALREQUEST", shown ? shown : "");
    free(shown);
    oxaResponseAddString(response, 0, path, "STATUS", status.c_str());
    // -1 reports that the entry has no PROGRESSPERCENT key, as opposed to a real 0.
    int32_t percent = keyPresent(s, "PROGRESSPERCENT")
                          ? static_cast<int32_t>(strtol(keyValue(s, "PROGRESSPERCENT").c_str(), nullptr, 10))
                          : -1;
    oxaResponseAddInt(response, 0, path, "PROGRESSPERCENT", percent);
    oxaResponseAddString(response, 0, path, "PROGRESSSTATUS", keyValue(s, "PROGRESSSTATUS").c_str());
    oxaResponseAddString(response, 0, path, "REQUESTER", keyValue(s, "CLIENTIP").c_str());
  }
  if (!matched) {
    std::string text = "QUEUEID " + std::to_string(wanted) + " does not exist";
    oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 0, "Invalid parameter", text.c_str());
  }
  return 1;
}

static int oxaQueueActionServeResultsUnguarded(OxaServer *server, OxaRequest *request, StringBuffer *,
                               OxaResponse *response, char **ppExtra) {
  std::unique_lock<std::recursive_mutex> guard(g_queue.lock);
  ConfigFile *cfg = queueConfig(server);
  if (!cfg) {
    addNotReady(response, "Error");
    return 1;
  }
  int32_t id = -1;
  // Deletion is the default: a result can be fetched once unless the client passes DELETERESULTS
  // as false.
  int deleteResults = 1;
  oxaRequestGetInt(request, OXA_LIST_PARAMS, 0, 0, "QUEUEID", &id, -1);
  oxaRequestGetBool(request, OXA_LIST_PARAMS, 0, 0, "DELETERESULTS", &deleteResults, 1);
  if (id < 0) {
    oxaResponseAddError(response, OXA_RETURN_PARAMMISSING, 0, "Bad parameter",
                        "parameter QUEUEID missing or invalid");
    return 1;
  }
  std::string name = sectionName(id);
  ConfigSection *section = configFindSection(cfg, name.c_str());
  // An unknown id gives a null section, which keyValue reads as an empty status; the test below
  // then covers both that case and a foreign entry.
  std::string status = keyValue(section, "STATUS");
  std::string results = keyValue(section, "QUEUERESULTS");
  // Another client's entry is answered as if it did not exist.
  if (status.empty() || !mayAccess(server, request, keyValue(section, "CLIENTIP"))) {
    std::string text = "QUEUEID " + std::to_string(id) + " invalid";
    oxaResponseAddError(response, OXA_RETURN_PARAMINVALID, 0, "Invalid parameter", text.c_str());
    return 1;
  }
  if (!isStore(results)) {
    std::string text = "No results requested to be stored for this queue " + std::to_string(id);
    oxaResponseAddError(response, OXA_RETURN_ERROR, 0, "No results", text.c_str());
    return 1;
  }
  if (strcasecmp(status.c_str(), "FINISHED") != 0) {
    std::string text = "Queue ID " + std::to_string(id) + " not complete";
    oxaResponseAddError(response, OXA_RETURN_ERROR, 0, "Not completed", text.c_str());
    return 1;
  }
  std::string path = resultPath(id);
  char *data = nullptr;
  // Checked separately so that a missing file gets its own error. The handler returns here before
  // the deletion below, so the entry stays in the queue.
  if (fileCheckReadable(path.c_str()) != 0) {
    std::string text = "file " + path + " not found";
    oxaResponseAddError(response, OXA_RETURN_FILENOTFOUND, 0, "File not found", text.c_str());
    return 1;
  }
  int64_t length = fileReadAll(path.c_str(), &data);
  // 1 is the ordinary "answered" value. When there is data, the return value is its length in
  // bytes, the buffer is handed over through ppExtra and raw is set; a one-byte file also returns
  // 1, and then raw and ppExtra make the difference.
  int result = 1;
  if (length > 0 && data) {
    *ppExtra = data;
    response->raw = 1;
    // The length is returned as an int, so larger values are capped at INT32_MAX.
    result = static_cast<int>(length > INT32_MAX ? INT32_MAX : length);
  } else {
    free(data);
  }
  // The content is already in memory, so the file can go. File and section are removed under the
  // lock held since the lookup, so no other request sees one without the other.
  if (deleteResults) {
    fileDeleteIfPresent(path.c_str());
    configDeleteSection(cfg, &section);
    saveQueue(server);
  }
  return result;
}

// No exception leaves the module: a handler that runs out of memory answers
// with an error, a start that does is a failed start.
namespace {

template <typename Handler>
int guardHandler(Handler handler, OxaServer *server, OxaRequest *request, StringBuffer *body,
                 OxaResponse *response, char **ppExtra) {
  try {
    // When this throws, the handler's lock is released by unwinding before the error is added, so
    // the queue stays usable for the next request.
    return handler(server, request, body, response, ppExtra);
  } catch (const std::bad_alloc &) {
    oxaResponseAddError(response, OXA_RETURN_MEMORY, 0, "Error", "out of memory");
    return 1;
  }
}

}  // namespace

int oxaQueueStart(OxaServer *server) {
  try {
    // An exception also releases the queue lock on its way out of the start function.
    return oxaQueueStartUnguarded(server);
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
}

int oxaQueueActionQueue(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                        char **ppExtra) {
  return guardHandler(oxaQueueActionQueueUnguarded, server, request, body, response, ppExtra);
}

int oxaQueueActionStatus(OxaServer *server, OxaRequest *request, StringBuffer *body, OxaResponse *response,
                         char **ppExtra) {
  return guardHandler(oxaQueueActionStatusUnguarded, server, request, body, response, ppExtra);
}

int oxaQueueActionServeResults(OxaServer *server, OxaRequest *request, StringBuffer *body,
                               OxaResponse *response, char **ppExtra) {
  return guardHandler(oxaQueueActionServeResultsUnguarded, server, request, body, response, ppExtra);
}
