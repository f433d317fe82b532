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

std::atomic<SocketListener *> g_group{nullptr};
std::atomic<bool> g_startLogged{false};

// Whether the SERVICEPORT server runs, so that the end of the process lets
// its run finish (and the shared pipe go) first.
// Allocated once and never freed: the server's thread may still use it
// while the process ends.
struct ServerState {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;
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

void attachNothing(void *) {}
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
  {
    ServerState &st = serverState();
    std::unique_lock<std::mutex> guard(st.lock);
    st.changed.wait_for(guard, std::chrono::milliseconds(kServerEndWaitMs), [&st] { return !st.running; });
  }
  serviceRemovePidFile();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

SocketListener *serviceControlGroup() { return g_group.load(); }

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
    oxaServerRun(server);
  }
  setServerRunning(false);
  return 0;
}
