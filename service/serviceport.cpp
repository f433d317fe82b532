#include "service/serviceport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/plat.h"
#include "foundation/sock.h"
#include "oxa/oxapipe.h"
#include "oxa/oxaserver.h"
#include "service/serviceaction.h"
#include "service/serviceutils.h"

namespace {

constexpr uint32_t kServerStack = 1048576;
constexpr uint32_t kStoppedPollMs = 2000;  // the control threads ask the stopped poll this often
constexpr int kServerEndWaitMs = 5000;     // the control server's run gets this long to remove its pipe
constexpr int kServerStartWaitMs = 5000;   // and this long to begin serving before the application runs

std::atomic<SocketListener *> g_group{nullptr};
std::atomic<bool> g_startLogged{false};

// Whether the SERVICEPORT server runs, so that the end of the process lets
// its run finish (and the shared pipe go) first. Allocated once and never
// freed: the server's thread may still use it while the process ends.
struct ServerState {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
  bool ending = false;          // the process ends: a run not yet begun does not begin
  bool serving = false;         // a worker has started: the pipe is bound, the actions registered
  OxaServer *server = nullptr;  // once made (never freed)
};
ServerState &serverState() {
  static ServerState *state = new ServerState();
  return *state;
}

void setServerRunning(bool running) {
  ServerState &st = serverState();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.running = running;
  }
  st.changed.notify_all();
}

// Set on the control server's own workers (their attach callback runs on
// them): the end of the process cannot wait there for their run to end.
thread_local bool tlsControlWorker = false;

void attachNothing(void *) {
  tlsControlWorker = true;
  ServerState &st = serverState();
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.serving = true;
  }
  st.changed.notify_all();
}
void logNothing(int32_t, const char *) {}

}  // namespace

int serviceControlPortStart() {
  ServiceCallbacks *table = serviceGetCallbacks();
  if (!table || !(table->flags & SERVICE_FLAG_PORT_ENABLED)) return 0;
  long port = static_cast<long>(table->servicePort);
  SocketListener *pool = nullptr;
  SocketListener *group = nullptr;
  if (sockListenerCreate(2, &pool) == 0 && pool)
    group = oxaPipeStartThreads(pool, table->serviceHost, 0, table->servicePort, serviceControlThread, 0, 0);
  if (!group) {
    char message[512];
    std::snprintf(message, sizeof message,
                  "Service Control Thread couldn't bind to host on port %ld. Check that the port is not already in "
                  "use and ServiceHost is set correctly (if set). Exiting",
                  port);
    servicePrintf("%s", message);
    serviceWriteEvent(2, message);
    serviceExit(1);
  }
  g_group = group;
  servicePrintf("Service Control Thread bound to host on port %ld", port);
  if (table->oxaMode) servicePortServerStart(table);
  return 0;
}

uint32_t serviceControlThread(void *arg) {
  ListenerConnection *connection = static_cast<ListenerConnection *>(arg);
  if (!g_startLogged.exchange(true)) servicePrintf("Service Control Thread started");
  // No socket listens here: the thread waits until a stop has completed. A
  // run that returned on its own (no stop) leaves the end to the shell, which
  // waits for these threads: they end without the final duties.
  if (!serviceWaitForStopOrEnd()) {
    if (connection) sockConnectionClose(connection, 1);
    return 0;
  }
  if (connection) sockConnectionClose(connection, 1);
  if (SocketListener *group = g_group.load()) sockListenerStop(group);
  // (serviceStop has sent the wake-up request to the service port.)
  if (ServiceCallbacks *table = serviceGetCallbacks()) {
    if (table->stop) table->stop();
    while (table->stoppedPoll && table->stoppedPoll() == 0) platSleep(kStoppedPollMs);
  }
  serviceControlServerEnd(kServerEndWaitMs);
  serviceRemovePidFile();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

SocketListener *serviceControlGroup() { return g_group.load(); }

void serviceControlServerEnd(int ms) {
  if (tlsControlWorker) return;
  ServerState &st = serverState();
  OxaServer *server = nullptr;
  {
    std::lock_guard<std::mutex> guard(st.lock);
    st.ending = true;
    if (!st.running) return;
    server = st.server;
  }
  // After a completed stop the workers end by themselves; otherwise (the
  // application ends the process) they are asked to. Not under the state
  // lock: the stop takes the action servers' run lock, under which a failed
  // start waits for workers that take the state lock as they begin.
  if (server) oxaServerStop(server);
  std::unique_lock<std::mutex> guard(st.lock);
  st.changed.wait_for(guard, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&st] { return !st.running; });
}

void servicePortServerStart(ServiceCallbacks *table) {
  ThreadAttr attr;
  threadAttrInit(&attr, kServerStack, 0);
  ThreadHandle *handle = nullptr;
  setServerRunning(true);
  if (!threadCreate(&attr, servicePortServerThread, table, &handle, nullptr)) {
    setServerRunning(false);  // the service goes on without the control actions
    return;
  }
  threadCloseHandle(handle);
  // The application runs once the control actions are served: until then
  // its server would answer them as actions nobody holds (forbidden).
  ServerState &st = serverState();
  std::unique_lock<std::mutex> guard(st.lock);
  st.changed.wait_for(guard, std::chrono::milliseconds(kServerStartWaitMs),
                      [&st] { return st.serving || !st.running; });
}

OxaServer *servicePortServerCreate(ServiceCallbacks *table) {
  if (!table) return nullptr;
  OxaServer *server = nullptr;
  if (oxaServerCreate(&server, SERVICE_PORT_WORKERS, table->servicePort + 1, table->serviceHost,
                      SERVICE_PORT_ID_PREFIX) != 0)
    return nullptr;
  oxaServerSetAttachCallback(server, attachNothing, nullptr);
  return server;
}

uint32_t servicePortServerThread(void *arg) {
  ServiceCallbacks *table = static_cast<ServiceCallbacks *>(arg);
  OxaServer *server = servicePortServerCreate(table);
  if (server) {
    oxaServerSetVersionInfo(server, SERVICE_UTILS_VERSION, SERVICE_PORT_BUILD, SERVICE_PORT_BUILD_DATE);
    oxaServerSetClients(server, table->statusClients, table->controlClients);
    servicePortRegisterActions(server);
    oxaServerSetLogCallback(&server, logNothing);
    // The application's server is asked first for every action.
    oxaPipeSetOrder(server, 1);
    bool run = false;
    {
      ServerState &st = serverState();
      std::lock_guard<std::mutex> guard(st.lock);
      st.server = server;
      run = !st.ending;
    }
    if (run) oxaServerRun(server);
  }
  setServerRunning(false);
  return 0;
}
