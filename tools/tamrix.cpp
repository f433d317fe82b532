// tamrix: the server program. It runs an action server with the built-in
// actions (GETVERSION, HELP, GETREQUESTLOG, THREADSTATUS, ...) on the action
// pipe, inside the service shell, which handles the switches, the pid file and
// the stop requests (SIGINT, SIGTERM). The configuration is "tamrix.cfg" in
// the working directory; without it an embedded default is used.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/plat.h"
#include "oxa/oxaserver.h"
#include "platform/ospipe.h"
#include "service/config.h"
#include "service/configparse.h"
#include "service/qstats.h"
#include "service/serviceutils.h"

namespace {

constexpr const char *kServiceName = "tamrix";
constexpr const char *kVersion = "4.5.1";
constexpr const char *kBuildKeyword = "$Id: tamrix.cpp#1 $";
constexpr int32_t kBuildNumber = 1;
constexpr const char *kBuildDate = __DATE__;

// Used when "tamrix.cfg" is absent: three workers, any local client may ask,
// the local host is the administrator.
constexpr const char *kDefaultConfig =
    "[SERVER]\n"
    "PORT=6200\n"
    "THREADS=3\n"
    "USERCLIENTS=*.*.*.*\n"
    "ADMINCLIENTS=127.0.0.1\n";

std::atomic<OxaServer *> g_server{nullptr};
std::atomic<int32_t> g_stopped{0};
// The run callback's result: the shell does not pass it on, and a server that
// could not start must not end the program with success.
std::atomic<int32_t> g_runFailed{0};

void logLine(int32_t, const char *text) {
  fprintf(stderr, "%s\n", text);
  servicePrintf("%s", text);
}

ConfigFile *openConfig() {
  ConfigFile *cfg = nullptr;
  if (serviceOpenConfig(&cfg, nullptr, 0) == 0 && cfg) return cfg;
  cfg = nullptr;
  if (configCreateEmpty(&cfg, "tamrix.cfg") != 0 || !cfg) return nullptr;
  if (configParseCopy(cfg, kDefaultConfig) != 0) {
    configFree(&cfg);
    return nullptr;
  }
  printf("No tamrix.cfg in the working directory: using the built-in configuration.\n");
  return cfg;
}

// The first worker to start tells how to reach the server: the pipe is bound
// by then.
std::once_flag g_announced;
void workerStarted(void *context) {
  std::call_once(g_announced, [context] {
    const OxaServer *server = static_cast<const OxaServer *>(context);
    char path[512];
    if (osPipePath(OXA_PIPE_NAME, path, sizeof path) == 0) {
      printf("Action server ready with %d workers. Talk to it with:\n"
             "  curl --unix-socket %s 'http://localhost/action=GetVersion'\n",
             server->workerCount, path);
    }
    fflush(stdout);
  });
}

int32_t runServer(int, char **) {
  ConfigFile *cfg = openConfig();
  OxaServer *server = nullptr;
  int rc = cfg ? oxaServerCreateFromConfig(&server, &cfg, nullptr, "", 3) : -3;
  if (server) {
    oxaServerSetLogCallback(&server, logLine);
    oxaServerSetName(server, "tamrix action server");
    oxaServerSetVersionInfo(server, kVersion, kBuildNumber, kBuildDate);
  }
  if (rc != 0 || !server) {
    fprintf(stderr, "tamrix: the action server could not be created from its configuration (%d)\n", rc);
    configFree(&cfg);
    g_runFailed = 1;
    g_stopped = 1;
    return 1;
  }
  g_server = server;
  oxaServerSetAttachCallback(server, workerStarted, server);
  rc = oxaServerRun(server);
  if (rc != 0) {
    fprintf(stderr, "tamrix: the action server could not run (%d)\n", rc);
    g_runFailed = 1;
  }
  g_stopped = 1;
  configFree(&cfg);
  return rc;
}

int32_t stopServer() {
  OxaServer *server = g_server.load();
  if (server) oxaServerStop(server);
  else g_stopped = 1;
  return 0;
}

int32_t stoppedPoll() { return g_stopped.load(); }

}  // namespace

int main(int argc, char **argv) {
  morvendaInit();
  ServiceCallbacks *callbacks = nullptr;
  if (serviceCreateCallbacks(&callbacks) != 0 || !callbacks) {
    fprintf(stderr, "tamrix: out of memory\n");
    return 1;
  }
  callbacks->run = runServer;
  callbacks->stop = stopServer;
  callbacks->stoppedPoll = stoppedPoll;
  int rc = serviceMain(kServiceName, kServiceName, kServiceName, kVersion, kBuildKeyword, callbacks,
                       argc, argv, 1, "", 0);
  // The shell started the statistics sampler; end it before the process
  // ends, so that the exit does not wait out its 10-second period.
  statisticsStop();
  return (rc == 0 && g_runFailed.load() == 0) ? 0 : 1;
}
