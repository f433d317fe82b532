#include "oxa/oxapipe.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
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
// Connections that may wait for one server's workers; beyond that a request
// is answered by the server that read it (each waiting one holds a descriptor).
constexpr size_t MAX_HANDOFFS = 64;

std::atomic<int (*)()> g_runningCheck{nullptr};

std::mutex g_slotLock;
std::unordered_map<const ListenerConnection *, std::pair<int, OxaServer *>> g_slots;

// A connection whose request was read by a worker of another server.
struct Handoff {
  OsPipeConn *conn;
  std::string message;
};

// A server bound to the shared listener.
struct PipeMember {
  OxaServer *server = nullptr;
  int order = 0;
  bool stopping = false;            // woken to stop: no more hand-offs, the waker stays set
  OsPipeWaker *waker = nullptr;     // set while hand-offs wait or the server stops
  std::deque<Handoff> handoffs;
};

// The shared listener of the action pipe and the servers bound to it, in
// pipe order. One lock guards all of it (hand-offs are rare and short).
// Allocated once and never freed: workers of a server that is never stopped
// may still use it while the process ends.
struct Hub {
  std::mutex lock;
  OsPipeServer *listener = nullptr;
  std::vector<PipeMember *> members;
  std::unordered_map<const OxaServer *, int> orders;  // oxaPipeSetOrder, before the run
};
Hub &hub() {
  static Hub *h = new Hub();
  return *h;
}

PipeMember *findMemberLocked(const OxaServer *server) {
  for (PipeMember *m : hub().members)
    if (m->server == server) return m;
  return nullptr;
}

// The server that serves an action: the first bound server, in pipe order,
// whose table holds it and that is not stopping; NULL when none does.
OxaServer *routeActionLocked(const char *action) {
  for (PipeMember *m : hub().members)
    if (!m->stopping && oxaServerFindAction(m->server, action)) return m->server;
  return nullptr;
}

// Takes the next connection handed to the server. False when none waits.
bool takeHandoff(OxaServer *server, Handoff *out) {
  std::lock_guard<std::mutex> guard(hub().lock);
  PipeMember *m = findMemberLocked(server);
  if (!m || m->handoffs.empty()) return false;
  *out = std::move(m->handoffs.front());
  m->handoffs.pop_front();
  if (m->handoffs.empty() && !m->stopping) osPipeWakerReset(m->waker);
  return true;
}

OsPipeWaker *wakerOf(OxaServer *server) {
  std::lock_guard<std::mutex> guard(hub().lock);
  PipeMember *m = findMemberLocked(server);
  return m ? m->waker : nullptr;
}

// The work a request left for after its reply (oxaPipeRunAfterReply).
struct AfterReply {
  bool onWorker = false;
  void (*fn)(void *) = nullptr;
  void *context = nullptr;
};
thread_local AfterReply tlsAfterReply;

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
  if (oxaResponseCreate(request, &response) != 0 || !response) return;
  response->write = oxaPipeWriteOutput;
  response->writeContext = reply;
  response->outputMode = OXA_OUTPUT_FULL;
  response->log = server->logCallback;
  oxaServerWriteForbidden(server, request, response, index);
  oxaResponseFree(&response);
}

enum class Served { kDone, kHandedOff, kEnd };

// Hands the connection with its message to the server that holds the
// request's action, when that is another running server. True when handed.
bool handOff(OxaServer *server, const OxaRequest *request, OsPipeConn **conn, const std::string &raw) {
  if (!request || !request->actionName || !*request->actionName) return false;
  std::lock_guard<std::mutex> guard(hub().lock);
  OxaServer *target = routeActionLocked(request->actionName);
  if (!target || target == server) return false;
  PipeMember *m = findMemberLocked(target);
  if (m->handoffs.size() >= MAX_HANDOFFS) return false;
  try {
    m->handoffs.push_back(Handoff{*conn, raw});
  } catch (...) {
    return false;  // no memory: this server answers it
  }
  *conn = nullptr;
  osPipeWakerSet(m->waker);
  return true;
}

// Serves the message of one connection (n bytes in buffer). With mayHandOff
// a request for another server's action is handed to it (the connection is
// then taken over). kEnd when the worker must end (no reply buffer).
Served serveMessage(OxaServer *server, int index, OsPipeConn **pConn, std::vector<char> &buffer, int64_t n,
                    bool mayHandOff) {
  OsPipeConn *conn = *pConn;
  if (n < 0) n = 0;
  // The message as read, for a hand-off (decryption rewrites the buffers).
  std::string raw;
  if (mayHandOff && n > 0) {
    try {
      raw.assign(buffer.data(), static_cast<size_t>(n));
    } catch (...) {
      mayHandOff = false;
    }
  }
  StringBuffer *head = strbufCreateBytes(buffer.data(), static_cast<int32_t>(n));
  StringBuffer *body = strbufCreate("");
  StringBuffer *reply = strbufCreate("");
  if (!reply) {
    strbufFree(head);
    strbufFree(body);
    return Served::kEnd;
  }
  if (head && body && n > 0) {
    int code = 0;
    int decrypted = oxaServerDecryptRequest(server, head, body, &code);
    char *headCopy = strDup(head->data);
    char *bodyCopy = strDup(body->data);
    OxaRequest *request = nullptr;
    // The request takes over the head text.
    char *headText = strbufDetach(head);
    head = nullptr;
    int parsed = oxaServerParseRequest(server, headText, body->length > 0 ? body->data : nullptr,
                                       body->length, &request);
    if (!request) free(headText);
    if (parsed != OXA_ERROR_NO_MEMORY && mayHandOff && request && handOff(server, request, pConn, raw)) {
      // The other server parses it again: the uploads of this parse go.
      if (request->multipart) oxaRequestRemoveUploads(request);
      oxaServerFreeRequest(&request);
      free(headCopy);
      free(bodyCopy);
      strbufFree(head);
      strbufFree(body);
      strbufFree(reply);
      return Served::kHandedOff;
    }
    if (parsed == OXA_ERROR_NO_MEMORY) {
      // An incomplete request is not served: a fixed answer that needs no memory.
      static constexpr char kNoMemory[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 37\r\n\r\n"
          "The server is short of memory: retry\n";
      osPipeConnWrite(conn, kNoMemory, sizeof kNoMemory - 1);  // failures are not reported
      oxaServerFreeRequest(&request);
    } else if (request) {
      if (!request->encryptResponse) request->encryptResponse = decrypted;
      free(request->clientAddress);
      request->clientAddress = strDup("127.0.0.1");
      request->threadIndex = index;
      const OxaEncryptionContext *enc = server->encryption;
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
  return Served::kDone;
}

}  // namespace

int oxaPipeServiceRunning() {
  int (*check)() = g_runningCheck.load();
  return check ? check() : serviceIsRunning();
}

void oxaPipeSetRunningCheck(int (*check)()) { g_runningCheck.store(check); }

void oxaPipeBindSlot(const ListenerConnection *slot, int index, OxaServer *server) {
  if (!slot) return;
  std::lock_guard<std::mutex> guard(g_slotLock);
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

SocketListener *oxaPipeStartThreads(SocketListener *pool, const char *, int, int,
                                    ThreadStartRoutine routine, uint32_t, int) {
  if (!pool || !routine) return nullptr;
  ThreadAttr attr;
  threadAttrInit(&attr, 0, 0);
  for (int i = 0; i < pool->workers; i++) {
    ListenerConnection &slot = pool->connections[i];
    slot.lock = pool->lock;
    slot.listening = &pool->listening;
    slot.stopFlag = &pool->stop;
    if (!threadCreate(&attr, routine, &slot, &pool->threads[i], &pool->threadIds[i])) {
      // Threads already running use their records: stop them and wait before
      // the pool goes.
      sockListenerStop(pool);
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
  OsPipeWaker *waker = wakerOf(server);
  while (oxaPipeServiceRunning() && !poolStopped(slot) && server->pipe) {
    OsPipeConn *conn = nullptr;
    int64_t n = 0;
    bool mayHandOff = true;
    Handoff handed{nullptr, std::string()};
    if (takeHandoff(server, &handed)) {
      // Read by another server's worker: served here, never handed on.
      conn = handed.conn;
      mayHandOff = false;
      std::memset(buffer.data(), 0, buffer.size());
      n = static_cast<int64_t>(std::min(handed.message.size(), static_cast<size_t>(OXA_PIPE_MAX_REQUEST)));
      std::memcpy(buffer.data(), handed.message.data(), static_cast<size_t>(n));
    } else {
      int rc = osPipeServerAcceptOrWake(server->pipe, waker, ACCEPT_WAIT_MS, &conn);
      if (rc == OS_ERR_TIMEOUT || rc == OS_PIPE_WOKEN) continue;
      if (rc != OS_OK || !conn) {
        // Shut down, or a passing failure: look at the stop conditions again.
        osPipeConnClose(&conn);
        platSleep(10);
        continue;
      }
      std::memset(buffer.data(), 0, buffer.size());
      n = osPipeConnReadMessage(conn, buffer.data(), OXA_PIPE_MAX_REQUEST, OS_PIPE_READ_TIMEOUT_MS);
    }
    tlsAfterReply = AfterReply{true, nullptr, nullptr};
    Served served = serveMessage(server, index, &conn, buffer, n, mayHandOff);
    osPipeConnClose(&conn);
    AfterReply after = tlsAfterReply;
    tlsAfterReply = AfterReply{};
    if (after.fn) after.fn(after.context);
    if (served == Served::kEnd) break;
  }
  std::atomic_ref<int32_t>(server->activeWorkers).fetch_sub(1);
  return 0;
}

int oxaPipeRunAfterReply(void (*fn)(void *context), void *context) {
  if (!tlsAfterReply.onWorker) return 0;
  tlsAfterReply.fn = fn;
  tlsAfterReply.context = context;
  return 1;
}

void oxaPipeSetOrder(OxaServer *server, int order) {
  if (!server) return;
  std::lock_guard<std::mutex> guard(hub().lock);
  hub().orders[server] = order;
  if (PipeMember *m = findMemberLocked(server)) m->order = order;
}

int oxaPipeAttach(OxaServer *server) {
  if (!server || server->pipe) return OS_ERR_ARG;
  std::lock_guard<std::mutex> guard(hub().lock);
  auto *m = new (std::nothrow) PipeMember;
  if (!m) return OS_ERR_MEMORY;
  m->server = server;
  auto order = hub().orders.find(server);
  m->order = order == hub().orders.end() ? 0 : order->second;
  int rc = osPipeWakerCreate(&m->waker);
  if (rc == OS_OK && !hub().listener) rc = osPipeServerCreate(OXA_PIPE_NAME, &hub().listener);
  if (rc == OS_OK) {
    try {
      // Stable: among equal orders the server bound first is asked first.
      auto at = std::upper_bound(hub().members.begin(), hub().members.end(), m,
                                 [](const PipeMember *a, const PipeMember *b) { return a->order < b->order; });
      hub().members.insert(at, m);
    } catch (...) {
      rc = OS_ERR_MEMORY;
    }
  }
  if (rc != OS_OK) {
    if (hub().members.empty()) osPipeServerDestroy(&hub().listener);
    osPipeWakerDestroy(&m->waker);
    delete m;
    return rc;
  }
  server->pipe = hub().listener;
  return OS_OK;
}

void oxaPipeDetach(OxaServer *server) {
  if (!server) return;
  PipeMember *m = nullptr;
  {
    std::lock_guard<std::mutex> guard(hub().lock);
    m = findMemberLocked(server);
    server->pipe = nullptr;
    hub().orders.erase(server);
    if (!m) return;
    hub().members.erase(std::find(hub().members.begin(), hub().members.end(), m));
    if (hub().members.empty()) osPipeServerDestroy(&hub().listener);
  }
  // Closing reads away what a client still sends: not under the hub lock.
  for (Handoff &h : m->handoffs) osPipeConnClose(&h.conn);
  osPipeWakerDestroy(&m->waker);
  delete m;
}

void oxaPipeWakeWorkers(OxaServer *server) {
  if (!server) return;
  std::lock_guard<std::mutex> guard(hub().lock);
  PipeMember *m = findMemberLocked(server);
  if (!m) return;
  m->stopping = true;
  osPipeWakerSet(m->waker);
}
