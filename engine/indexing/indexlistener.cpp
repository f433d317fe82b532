/*
 * Takes index commands from a local pipe and turns each into an entry of the index queue. A
 * listener thread reads one message per connection, hands it to the request handler, sends back
 * the reply text and closes the connection, so requests are handled strictly one after another.
 * The handler only checks and queues; it does not run the index job itself. Start and stop share
 * the server and thread handle with the listener under one lock, and the loop ends on the engine's
 * shutdown flag or when the server stops accepting.
 */
#include "engine/indexing/indexlistener.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/zelhandle.h"
#include "engine/core/enginemain.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexqueue.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "foundation/plat.h"
#include "foundation/scramble.h"
#include "platform/oserror.h"
#include "platform/ospipe.h"
#include "platform/oswindow.h"
#include "service/logstream.h"

namespace {

// Given to the client check and to the queue for every request, since no address is read from the
// connection.
constexpr const char *kClient = "127.0.0.1";

std::mutex g_listenerLock;  // guards the two below
OsPipeServer *g_server = nullptr;
ThreadHandle *g_thread = nullptr;

int32_t indexPort() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  return s ? s->indexPort : 0;
}

void activity(const char *what) {
  char text[ENGINE_ACTIVITY_SIZE];
  std::snprintf(text, sizeof text, "Index Server Port %d (%s)", indexPort(), what);
  engineSetActivity(text);
}

void setReply(char *reply, size_t size, const char *text) { std::snprintf(reply, size, "%s", text); }

// The request-path scrambling mode of the engine's own client handle.
const int *scrambleMode() {
  // Without a client handle the result is null, and the handler then takes the command as it
  // stands.
  ZelHandle *client = engineGetClient();
  return client ? reinterpret_cast<const int *>(client->scrambleMode) : nullptr;
}

}  // namespace

// Returns 1 when the reply carries a queue id and 0 when the request is refused. The client check
// comes first, so a client that fails it gets the same answer whether the engine is paused, short
// of disk or handed a malformed request.
int indexlistenerHandleRequest(const char *request, int64_t length, const char *clients, char *reply,
                               size_t replySize) {
  // A read that failed leaves an empty request; one longer than the limit is
  // refused whole rather than cut.
  std::string text;
  bool tooLong = length > INDEXLISTENER_MAX_REQUEST;
  if (request && length > 0 && !tooLong) text.assign(request, static_cast<size_t>(length));
  text.resize(std::strlen(text.c_str()));  // the text ends at its first zero byte

  activity("checkclient");
  if (!engineCheckClient(kClient, clients, 1)) {
    setReply(reply, replySize, INDEXLISTENER_REPLY_NOT_AUTHORIZED);
    return 0;
  }
  if (enginePaused.load()) {
    setReply(reply, replySize, INDEXLISTENER_REPLY_PAUSED);
    return 0;
  }
  if (engineLowDisk.load()) {
    setReply(reply, replySize, INDEXLISTENER_REPLY_NO_DISK);
    return 0;
  }
  activity("reading request");
  // Whatever precedes the first slash is dropped: "GET /A?b" gives slash = 4 and the command
  // "/A?b".
  size_t slash = text.find('/');
  if (tooLong || slash == std::string::npos) {
    setReply(reply, replySize, INDEXLISTENER_REPLY_BAD_REQUEST);
    return 0;
  }
  // Further lines are ignored: the command is the first line from its '/'.
  std::vector<char> command(text.begin() + static_cast<std::ptrdiff_t>(slash), text.end());
  command.push_back('\0');
  engineCutAtLineEnd(command.data());
  const int *mode = scrambleMode();
  // In required mode a command without the prefix is emptied, which later queues it as "ERROR"; in
  // optional mode it passes unchanged.
  if (mode && (*mode == SCRAMBLE_MODE_REQUIRED || *mode == SCRAMBLE_MODE_OPTIONAL)) {
    if (std::strncmp(command.data(), "/VORN", 5) == 0) scrambleDecodeRequestPath(mode, command.data());
    else if (*mode == SCRAMBLE_MODE_REQUIRED) command[0] = '\0';
  }
  activity("got request");
  activity("checked code");
  activity("check 1");
  int32_t row = command[0] ? indexerFindCommand(command.data(), nullptr, nullptr, nullptr) : INDEXER_NO_ZEL;
  if (row == INDEXER_CMD_SHUTDOWN) {
    engineShutdown = 1;
    enginePostToMainWindow(OS_WM_DESTROY);
  }
  int32_t id = 0;
  // In read-only mode the id stays 0 and no status is set; the emptied command is still queued as
  // "ERROR" and the reply carries id 0.
  if (engineReadOnly.load()) {
    command[0] = '\0';
  } else {
    // Re-initialisation restarts the ids: its entry is always 1.
    id = row == INDEXER_CMD_INITIAL ? 1 : indexqueueNextId();
    activity("Queueing job");
    indexqueueSetStatus(id, INDEXQ_STATUS_QUEUED, 1);
  }
  activity("check 5");
  const char *queued = command[0] == '/' ? command.data() : "ERROR";
  activity("Adding to queue");
  int rc = indexqueueAdd(id, queued, kClient);
  activity("Added to queue");
  // Only a spill failure turns into a refusal here; after any other result the reply names the id.
  if (rc == INDEXQ_ERR_SPILL) {
    setReply(reply, replySize, INDEXLISTENER_REPLY_NO_DISK);
    return 0;
  }
  std::snprintf(reply, replySize, INDEXLISTENER_REPLY_ID, id);
  return 1;
}

uint32_t indexqueueListenerThread(void *) {
  // The client list is copied once, so a later settings change does not reach a running listener.
  // Dropping the pointer keeps the thread from holding the old settings for its whole life.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  std::string clients = s && s->indexClients ? s->indexClients : "";
  s.reset();
  engineRegisterThread(ENGINE_SLOT_LISTENER);
  if (engineCurrentSlotNumber() != ENGINE_SLOT_LISTENER) {
    elogIndex(LOG_LEVEL_ERROR, "Error - Failed to set index port thread ID correctly.\n");
    return 0;
  }
  char text[ENGINE_ACTIVITY_SIZE];
  std::snprintf(text, sizeof text, "Index Server Attaching To Port %d", indexPort());
  engineSetActivity(text);
  OsPipeServer *server = nullptr;
  {
    // Creation and publication share one hold of the lock, so a stop sees either no server or a
    // complete one.
    std::lock_guard<std::mutex> hold(g_listenerLock);
    if (osPipeServerCreate(INDEXLISTENER_PIPE_NAME, &server) != OS_OK || !server) {
      char reason[256] = "";
      const char *why = osErrorGetLastText(reason, sizeof reason);
      elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to create the index pipe %s: %s\n", INDEXLISTENER_PIPE_NAME,
                      why ? why : "");
      return 0;
    }
    g_server = server;
  }
  char path[512];
  if (osPipePath(INDEXLISTENER_PIPE_NAME, path, sizeof path) == OS_OK) {
    std::printf("Index pipe ready for index commands at %s\n", path);
    std::fflush(stdout);
  }
  std::vector<char> buffer(static_cast<size_t>(INDEXLISTENER_MAX_REQUEST) + 2);
  while (!engineShutdown.load()) {
    activity("Waiting for connection");
    OsPipeConn *conn = nullptr;
    // The 500 ms limit lets an idle loop look at the shutdown flag about twice a second.
    int rc = osPipeServerAccept(server, 500, &conn);
    if (rc == OS_ERR_TIMEOUT) continue;
    if (rc != OS_OK || !conn) break;  // the server was shut down
    // One byte more than the limit tells an over-long request from one of
    // exactly the limit.
    int64_t n = osPipeConnReadMessage(conn, buffer.data(), static_cast<size_t>(INDEXLISTENER_MAX_REQUEST) + 1,
                                      OS_PIPE_READ_TIMEOUT_MS);
    char reply[128];
    int accepted = indexlistenerHandleRequest(buffer.data(), n, clients.c_str(), reply, sizeof reply);
    engineSendReply(conn, reply);
    osPipeConnClose(&conn);
    // Done after the reply is sent and the connection closed, so the client does not wait for the
    // files.
    if (accepted) engineSyncStatusFiles();
  }
  // Destroying under the lock keeps a concurrent stop from shutting down a server that is being
  // torn down.
  std::lock_guard<std::mutex> hold(g_listenerLock);
  osPipeServerDestroy(&g_server);
  return 0;
}

void engineStartIndexListener() {
  ThreadAttr attr;
  threadAttrInit(&attr, INDEXLISTENER_STACK_SIZE, 0);
  ThreadHandle *handle = nullptr;
  if (!threadCreate(&attr, indexqueueListenerThread, nullptr, &handle, nullptr) || !handle) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to create instruction thread\n");
    return;
  }
  std::lock_guard<std::mutex> hold(g_listenerLock);
  g_thread = handle;
}

// Shutting the server down makes the accept fail, which ends the listener's loop. Taking the
// handle out of the shared field means a second call finds null and returns, so the handle is
// waited on and closed once.
void engineStopIndexListener() {
  ThreadHandle *handle = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_listenerLock);
    if (g_server) osPipeServerShutdown(g_server);
    handle = g_thread;
    g_thread = nullptr;
  }
  if (!handle) return;
  // The wait must stay outside the lock: the listener takes that lock to destroy its server before
  // it returns, so waiting with it held would deadlock.
  threadWait(handle, nullptr, 0);
  threadCloseHandle(handle);
}
