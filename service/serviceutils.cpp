#include "service/serviceutils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bqueue.h"
#include "foundation/file.h"
#include "foundation/host.h"
#include "foundation/mem.h"
#include "foundation/plat.h"
#include "foundation/sock.h"
#include "foundation/str.h"
#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "platform/osdir.h"
#include "platform/osprocess.h"
#include "platform/osstopsignal.h"
#include "service/cfglog.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/confighelp.h"
#include "service/configsave.h"
#include "service/eventlog.h"
#include "service/kova.h"
#include "service/logstream.h"
#include "service/qstats.h"
#include "service/serviceport.h"
#include "service/settings.h"
#include "service/servicewin.h"

namespace {

constexpr const char *kServiceLogName = "./service.log";
constexpr const char *kPortInfoName = "./portinfo.dat";
constexpr const char *kLockMarker = "MORVENDA";
constexpr int kLockNameMax = 500;
constexpr int kPidNameMax = 259;
constexpr int kErrorQueueEvictMax = 10;
constexpr uint32_t kServiceLogType = 2;  // the service log's message type bit
constexpr uint32_t kStopPollMs = 1000;    // serviceStop asks the stopped poll this often
constexpr int kExitStopWaitMs = 2500;     // serviceExit waits this long for a stop under way

// Port overrides of the command line.
enum { PORT_SERVICE = 0, PORT_OXA = 1, PORT_QUERY = 2, PORT_INDEX = 3, PORT_COUNT = 4 };

// The process-wide shell state. Allocated once and never freed, so threads
// that still run while the process ends never meet a destroyed object.
struct ShellState {
  char *name = nullptr;
  char *productName = nullptr;
  char *version = nullptr;
  char *buildKeyword = nullptr;
  char *build = nullptr;
  char *configFileName = nullptr;
  char *secondProductName = nullptr;
  int32_t reserved = 0;
  ServiceCallbacks *table = nullptr;
  int stopped = 0;  // no stop has completed (also before serviceMain, so that servers run in tests)
  int paused = 0;
  int windowsService = 0;
  int component = 0;
  int autoRestart = 0;
  int64_t startTime = 0;
  int argc = 0;
  char **argv = nullptr;
  FILE *lockStream = nullptr;
  int lockHeld = 0;   // this process holds the application lock
  std::atomic<int> pidWritten{0};  // this process wrote the pid file
  void *errorQueue = nullptr;  // BoundedQueue
  EventSink *eventSink = nullptr;
  LogStreamSet *log = nullptr;
  SnmpContext *snmp = nullptr;
  int32_t portOverride[PORT_COUNT] = {-1, -1, -1, -1};
  std::recursive_mutex stateLock;
  // During serviceMain's start the service log is held back until this
  // process holds the lock; then it is emptied (claimed) and the messages
  // kept meanwhile are written. Outside serviceMain's start (before it, or in
  // a program that never calls it) messages go straight to the file.
  std::mutex logLock;
  bool logHeld = false;
  std::vector<std::string> pendingLines;
  std::atomic<int> signalStopping{0};
  // Stops under way (serviceStop entered, not yet finished), so that the
  // application's end does not cut one short; and a count of the times the
  // application ended (its run returned, or serviceExit), which makes a
  // waiting stop ask its stopped poll at once instead of at its next period.
  std::mutex stopLock;
  std::condition_variable stopChanged;
  int stopsUnderWay = 0;
  uint64_t applicationEnds = 0;
};

// How many serviceStop calls the calling thread is inside (a stop callback
// or stopped poll may end the process with serviceExit).
thread_local int tlsStopDepth = 0;

ShellState &shell() {
  static ShellState *state = new ShellState();
  return *state;
}

// The application has ended its work: a stop that waits for its stopped
// poll asks again now.
void noteApplicationEnd() {
  ShellState &s = shell();
  {
    std::lock_guard<std::mutex> guard(s.stopLock);
    s.applicationEnds++;
  }
  s.stopChanged.notify_all();
}

// Waits until no stop is under way on another thread: without a limit for
// ms below 0, else for at most ms. True when none is left.
bool waitForStopsOfOtherThreads(int ms) {
  ShellState &s = shell();
  std::unique_lock<std::mutex> guard(s.stopLock);
  auto done = [&s] { return s.stopsUnderWay <= tlsStopDepth; };
  if (ms < 0) {
    s.stopChanged.wait(guard, done);
    return true;
  }
  return s.stopChanged.wait_for(guard, std::chrono::milliseconds(ms), done);
}

char *copyNonEmpty(const char *text) { return (text && *text) ? strDup(text) : nullptr; }

bool containsNoCase(const char *text, const char *pattern) {
  return text && pattern && strFindNoCase(text, pattern) != nullptr;
}

std::string formatV(const char *format, va_list args) {
  if (!format) return std::string();
  va_list copy;
  va_copy(copy, args);
  char small[1024];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(&out[0], out.size(), format, copy);
  va_end(copy);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = formatV(fmt, args);
  va_end(args);
  return s;
}

// The line of a message written straight to the service log file.
std::string directLogLine(const std::string &message) {
  char *now = platDateTimeString();
  std::string line = now ? now : "";
  std::free(now);
  line += " SERVICE:";
  line += message;
  line += '\n';
  return line;
}

void appendToServiceLog(const std::string &line) {
  FILE *f = fileOpen(kServiceLogName, "a");
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

// Messages of a start that ends before the log was claimed go to standard
// error, so that the reason is never lost and no other instance's log is touched.
void flushPendingToStderr() {
  ShellState &s = shell();
  std::lock_guard<std::mutex> guard(s.logLock);
  for (const std::string &line : s.pendingLines) std::fputs(line.c_str(), stderr);
  s.pendingLines.clear();
  std::fflush(stderr);
}

// Empties "./service.log" and writes the messages kept so far.
void claimServiceLog() {
  ShellState &s = shell();
  std::lock_guard<std::mutex> guard(s.logLock);
  FILE *f = fileOpen(kServiceLogName, "w");
  if (f) {
    for (const std::string &line : s.pendingLines) std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
  s.pendingLines.clear();
  s.logHeld = false;
}

// Ends the holding back without claiming the log: the kept messages go to
// standard error.
void releaseHeldLog() {
  flushPendingToStderr();
  ShellState &s = shell();
  std::lock_guard<std::mutex> guard(s.logLock);
  s.logHeld = false;
}

void writeEvent(int level, const std::string &text) {
  ShellState &s = shell();
  if (s.eventSink) eventsinkWrite(s.eventSink, level, "%s", text.c_str());
}

// Ends the process at once with a refused start's code: messages to standard
// error, no exit handlers, the pid file untouched.
[[noreturn]] void refuseStart(int code) {
  flushPendingToStderr();
  std::fflush(stdout);
  std::_Exit(code);
}

char *serviceBanner(const char *productName, const char *version, const char *build) {
  std::string banner = format("Morvenda %s Version %s Build %s", productName ? productName : "",
                              version ? version : "", build ? build : "");
  return strDup(banner.c_str());
}

int32_t defaultStartHook(int, char **, int32_t *result) {
  if (result) *result = 0;
  return 0;
}

// A stop signal begins a stop on a thread of its own, so that the signal
// watcher goes on reading: a signal that arrives while that stop is under way
// is dropped, and the first one after it has finished begins a new stop (a
// service whose run did not end at the first can still be stopped).
void onStopSignal(int, void *) {
  ShellState &s = shell();
  if (s.signalStopping.exchange(1) != 0) return;  // a stop is under way already
  auto stop = [] {
    servicePrintf("Stop requested by signal");
    serviceStop();
    shell().signalStopping.store(0);
  };
  try {
    std::thread(stop).detach();
  } catch (...) {  // no thread to be had: stop on the watcher itself
    stop();
  }
}

// Replaces a configured client list by its resolved form.
void resolveClientList(const char *key, char **list) {
  if (!*list || !**list) return;
  char *resolved = strDup(*list);
  if (!resolved) return;
  if (sockResolveHostList(*list, &resolved) && resolved && *resolved) {
    if (std::strcmp(resolved, *list) != 0)
      servicePrintf("Performed hostname lookup and converted %s from [%s] -> [%s]", key, *list, resolved);
    std::free(*list);
    *list = resolved;
  } else {
    std::free(resolved);
  }
}

int serviceLockAcquire(FILE *stream) {
  ShellState &s = shell();
  if (s.table && s.table->waitForLock) return fileLockWait(stream, 0);
  return fileTryLock(stream);
}

// Opens the lock file with mode, creating a missing one with the marker first.
// On failure *error holds the errno of the step that decided it: the open of
// an existing file, or the creation of a missing one (a directory we cannot
// write), never the "missing" of the open retried after a failed creation.
FILE *openLockFile(const std::string &name, const char *mode, int *error) {
  FILE *f = fileOpen(name.c_str(), mode);
  if (f) return f;
  *error = fileLastErrno();
  if (*error != ENOENT) return nullptr;
  FILE *create = fileOpen(name.c_str(), "wbx");  // never truncates another instance's file
  if (create) {
    std::fwrite(kLockMarker, 1, std::strlen(kLockMarker), create);
    std::fclose(create);
  } else if (fileLastErrno() != EEXIST) {  // EEXIST: another instance made it meanwhile
    *error = fileLastErrno();
    return nullptr;
  }
  f = fileOpen(name.c_str(), mode);
  if (!f) *error = fileLastErrno();
  return f;
}

std::string lockFileName(const char *serviceName) {
  std::string name(serviceName ? serviceName : "");
  if (name.size() > static_cast<size_t>(kLockNameMax)) name.resize(kLockNameMax);
  return name + ".lck";
}

std::string pidFileName() {
  std::string name(shell().name ? shell().name : "");
  if (name.size() > static_cast<size_t>(kPidNameMax)) name.resize(kPidNameMax);
  return name + ".pid";
}

void serviceLogInit() {
  ShellState &s = shell();
  LogStreamSet *set = nullptr;
  if (logCreateSet(&set) != 0 || !set) return;
  // Level Normal and up, type bit 2, 1 MB, one history line, time prefix; a
  // full file becomes "./service.log.previous".
  int index = logAddStream(set, kServiceLogName, LOG_LEVEL_NORMAL, LOG_MATCH_GREATER_OR_EQUAL, kServiceLogType,
                           1048576, 1, 1, 0, 0);
  if (index >= 0) logSetExpireAction(set, index, LOG_EXPIRE_PREVIOUS);
  std::lock_guard<std::mutex> guard(s.logLock);
  s.log = set;
}

void logWriteService(LogStreamSet *set, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  logWriteV(set, LOG_LEVEL_NORMAL, kServiceLogType, -1, fmt, args);
  va_end(args);
}

int serviceStartupTasks() {
  serviceWritePortInfo();
  serviceLogInit();
  hostLoadProductUid();
  serviceWritePidFile();
  return kovaRegister();
}

void startPlainProcess(ServiceCallbacks *table) {
  ShellState &s = shell();
  serviceReadSettings(table, s.name);

  if (!containsNoCase(s.name, "tamrix")) {
    int rc = serviceTakeAppLock(s.name);
    if (rc == 1) refuseStart(SERVICE_EXIT_LOCK_HELD);
    if (rc != 0) refuseStart(SERVICE_EXIT_LOCK_FILE);
  }
  // Only now, with the working directory set and the lock held, is the log ours.
  claimServiceLog();

  if (osStopSignalInstall(onStopSignal, nullptr) != 0)
    servicePrintf("Warning: stop signals cannot be caught; SIGINT and SIGTERM end the process at once");

  if (table->flags & SERVICE_FLAG_PORT_ENABLED) {
    if (serviceControlPortStart() == SERVICE_ERR_UNAVAILABLE)
      servicePrintf("The service control port is not available in this build; ServicePort %ld is not served",
                    static_cast<long>(table->servicePort));
  }
  serviceStartupTasks();
  serviceRun(table, s.argc, s.argv);

  if (table->flags & SERVICE_FLAG_PORT_ENABLED) {
    SocketListener *group = serviceControlGroup();
    if (group) {
      sockListenerWait(group);
      sockListenerDestroy(&group);
    }
  }
}

}  // namespace

// ---- Start and entry ----

int serviceCreateCallbacks(ServiceCallbacks **table) {
  if (!table) return SERVICE_ERR_ARGUMENT;
  auto *t = static_cast<ServiceCallbacks *>(memAllocZero(sizeof(ServiceCallbacks)));
  if (!t) return SERVICE_ERR_MEMORY;
  *table = t;
  return SERVICE_OK;
}

namespace {

int serviceMainStart(const char *serviceName, const char *configFileName, const char *productName,
                     const char *version, const char *buildKeyword, ServiceCallbacks *callbacks, int argc,
                     char **argv, int processFlag, const char *secondProductName, int32_t reserved) {
  ShellState &s = shell();
  morvendaInit();
  {
    std::lock_guard<std::mutex> guard(s.logLock);
    s.logHeld = true;
  }

  // Owned copies of the names.
  s.name = copyNonEmpty(serviceName);
  s.productName = copyNonEmpty(productName);
  s.version = copyNonEmpty(version);
  s.buildKeyword = copyNonEmpty(buildKeyword);
  if (buildKeyword && *buildKeyword) {
    s.build = platRevisionFromKeyword(buildKeyword);
    if (!s.build || !*s.build) {
      std::free(s.build);
      s.build = strDup(buildKeyword);
    }
  }
  s.configFileName = copyNonEmpty(configFileName);

  // The local-address lookup.
  if (!s.snmp) hostSnmpInit(&s.snmp);

  // The banner. ("./service.log" is emptied later, once the lock is held.)
  char *revision = buildKeyword ? platRevisionFromKeyword(buildKeyword) : nullptr;
  char *banner = serviceBanner(productName, version, revision);
  std::free(revision);

  // The command line.
  s.argc = argc > 0 && argv ? argc : 0;
  s.argv = static_cast<char **>(memAllocZero(sizeof(char *) * (static_cast<size_t>(s.argc) + 1)));
  for (int i = 0; s.argv && i < s.argc; i++) s.argv[i] = strDup(argv[i] ? argv[i] : "");
  if (!s.argv) s.argc = 0;

  // Switches found anywhere inside an argument.
  if (s.argc >= 2) {
    if (platFindArg(s.argc, s.argv, "-version"))
      platVersionRequest(s.argc, s.argv, nullptr, s.version, buildKeyword, nullptr);
    if (!platFindArg(s.argc, s.argv, "-install") && !platFindArg(s.argc, s.argv, "-uninstall") &&
        !platFindArg(s.argc, s.argv, "-displaydoctrackingstatus")) {
      if (platFindArg(s.argc, s.argv, "-ulvacomponent"))
        s.component = 1;
      else
        osDirSetCurrent(s.argv[1]);  // the first argument names the working directory
    }
  }

  // Switches with a value, compared in full.
  for (int i = 0; i + 1 < s.argc; i++) {
    const char *arg = s.argv[i];
    const char *value = s.argv[i + 1];
    if (std::strcmp(arg, "-configfile") == 0) {
      std::free(s.configFileName);
      s.configFileName = copyNonEmpty(value);
      i++;
    } else if (std::strcmp(arg, "-oxaport") == 0) {
      s.portOverride[PORT_OXA] = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      i++;
    } else if (std::strcmp(arg, "-indexport") == 0) {
      s.portOverride[PORT_INDEX] = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      i++;
    } else if (std::strcmp(arg, "-queryport") == 0) {
      s.portOverride[PORT_QUERY] = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      i++;
    } else if (std::strcmp(arg, "-serviceport") == 0) {
      s.portOverride[PORT_SERVICE] = static_cast<int32_t>(std::strtol(value, nullptr, 10));
      i++;
    }
  }

  // The configuration may be fetched from a service registry.
  char *fetchName = nullptr;
  if (serviceConfigFileName(s.name, &fetchName) == SERVICE_OK) kovaConfigFetch(fetchName);
  std::free(fetchName);

  // The event-log sink.
  if (!s.eventSink && productName && *productName) eventsinkOpen(&s.eventSink, productName);
  writeEvent(1, format("%s service started", s.name ? s.name : ""));

  // The crash filter and "-STARTSERVICE".
  serviceInstallCrashFilter();
  serviceStartServiceSwitch(s.argc, s.argv);

  // "-help", the start time and the shell's table.
  cfghelpMain(s.argc, s.argv);
  s.startTime = timeGetCurrent();
  {
    std::lock_guard<std::recursive_mutex> guard(s.stateLock);
    s.windowsService = 0;
  }
  if (!s.table && serviceCreateCallbacks(&s.table) != SERVICE_OK) {
    std::free(banner);
    return SERVICE_ERR_MEMORY;
  }

  // "-displaydoctrackingstatus".
  if (s.argc >= 2 && platFindArg(s.argc, s.argv, "-displaydoctrackingstatus")) {
    std::printf("Document Tracking is %s\n", "Disabled");
    std::fflush(stdout);
    std::free(banner);
    return SERVICE_OK;
  }

  // The description of an installed service.
  serviceUpdateDescription(banner);

  // "-install" and "-uninstall".
  if (s.argc >= 2) {
    const char *program = s.argv[0];
    if (platFindArg(s.argc, s.argv, "-install")) {
      int rc = serviceInstall(banner);
      std::free(banner);
      if (rc == SERVICE_OK) {
        std::printf("Successfully installed \"%s\" as a service.\n", program);
        std::fflush(stdout);
        return SERVICE_OK;
      }
      std::printf("Failed to install \"%s\" as a service.\n", program);
      if (rc == SERVICE_ERR_UNAVAILABLE)
        std::printf("The service manager integration is not available in this build.\n");
      std::fflush(stdout);
      return SERVICE_ERR_INSTALL;
    }
    if (platFindArg(s.argc, s.argv, "-uninstall")) {
      int rc = serviceUninstall();
      std::free(banner);
      if (rc == SERVICE_OK) {
        std::printf("Successfully removed \"%s\" service.\n", program);
        std::fflush(stdout);
        return SERVICE_OK;
      }
      std::printf("Failed to remove \"%s\" service.\n", program);
      if (rc == SERVICE_ERR_UNAVAILABLE)
        std::printf("The service manager integration is not available in this build.\n");
      std::fflush(stdout);
      return SERVICE_ERR_INSTALL;
    }
  }

  // The application must have a run callback.
  if (!callbacks || !callbacks->run) {
    std::free(banner);
    return SERVICE_ERR_FAILED;
  }

  // The shell's copy of the application's callbacks.
  ServiceCallbacks *t = s.table;
  t->run = callbacks->run;
  t->pause = callbacks->pause;
  t->resume = callbacks->resume;
  t->stop = callbacks->stop;
  t->statusInfo = callbacks->statusInfo;
  t->statistics = callbacks->statistics;
  t->structuralReset = callbacks->structuralReset;
  t->stoppedPoll = callbacks->stoppedPoll;
  if (callbacks->configGet) t->configGet = callbacks->configGet;
  if (callbacks->configSet) t->configSet = callbacks->configSet;
  if (callbacks->configMergeFn) t->configMergeFn = callbacks->configMergeFn;
  t->getLog = callbacks->getLog;
  {
    std::lock_guard<std::recursive_mutex> guard(s.stateLock);
    s.stopped = 0;
  }
  s.secondProductName = copyNonEmpty(secondProductName);
  s.reserved = reserved;
  t->startHook = callbacks->startHook ? callbacks->startHook : defaultStartHook;
  // The control handler is registered by a service dispatcher, which this
  // build does not have; the slot stays empty.
  t->controlHandler = nullptr;

  // The start proper.
  int result = SERVICE_OK;
  if (processFlag) {
    startPlainProcess(t);
  } else {
    result = serviceDispatchStart(s.name);
    if (result == SERVICE_ERR_UNAVAILABLE) {
      std::fprintf(stderr, "Error: running under a service dispatcher is not available in this build.\n");
      std::fflush(stderr);
    }
  }

  // The lock is released; its stream stays open.
  if (s.lockStream) fileUnlock(s.lockStream, 0);
  s.lockHeld = 0;
  std::free(banner);
  return result;
}

}  // namespace

int serviceMain(const char *serviceName, const char *configFileName, const char *productName,
                const char *version, const char *buildKeyword, ServiceCallbacks *callbacks, int argc,
                char **argv, int processFlag, const char *secondProductName, int32_t reserved) {
  int result = serviceMainStart(serviceName, configFileName, productName, version, buildKeyword, callbacks, argc,
                                argv, processFlag, secondProductName, reserved);
  releaseHeldLog();  // a start that ended before the lock: its messages go to standard error
  return result;
}

void serviceRun(ServiceCallbacks *table, int argc, char **argv) {
  ShellState &s = shell();
  const char *name = s.name ? s.name : "";
  cfglogOpen(name);
  structuralSetup(name);
  std::string globalLog = std::string(name) + ".log";
  platVersionRequest(argc, argv, nullptr, s.version, s.buildKeyword, globalLog.c_str());
  statisticsStart();

  if (table && table->run) table->run(argc, argv);

  // A stop that a signal or a control request began on another thread is
  // finished before the process goes on to end: its pid file removal, its
  // "service stopped" event and the stopped state must not be cut short.
  noteApplicationEnd();
  waitForStopsOfOtherThreads(-1);

  // The sampler must not outlive the run: the process ends soon after.
  statisticsStop();
  serviceRemovePidFile();
  settingFreeStructural();
  cfglogClose();
}

// ---- Start-up steps ----

void serviceReadSettings(ServiceCallbacks *table, const char *serviceName) {
  if (!table) return;
  ShellState &s = shell();
  char *fileName = nullptr;
  if (serviceConfigFileName(serviceName, &fileName) != SERVICE_OK) return;
  ConfigFile *cfg = nullptr;
  int rc = configOpenReadOnly(&cfg, fileName);
  std::free(fileName);
  if (rc != 0 || !cfg) return;

  const char *section = "Service";
  int32_t queueSize = SERVICE_QUEUE_SIZE_DEFAULT;
  int waitForLock = 0, oxaMode = 0, autoRestart = 0;
  int32_t port = -1;
  char *statusClients = nullptr, *controlClients = nullptr, *host = nullptr;
  configGetInt(cfg, section, "ServiceQueueSize", &queueSize, SERVICE_QUEUE_SIZE_DEFAULT);
  configGetBool(cfg, section, "ServiceWaitForLock", &waitForLock, 0);
  configGetBool(cfg, section, "ServiceOXAMode", &oxaMode, 0);
  configGetBool(cfg, section, "ServiceAutoRestart", &autoRestart, 0);
  if (s.portOverride[PORT_SERVICE] != -1)
    port = s.portOverride[PORT_SERVICE];
  else
    configGetLong(cfg, section, "ServicePort", &port, -1);
  configGetString(cfg, section, "ServiceStatusClients", &statusClients, nullptr);
  configGetString(cfg, section, "ServiceControlClients", &controlClients, nullptr);
  configGetString(cfg, section, "ServiceHost", &host, nullptr);
  s.autoRestart = autoRestart;

  // The error queue.
  if (queueSize < 0) {
    servicePrintf("Error queue size is too small, disabling");
    queueSize = 0;
  } else if (queueSize > SERVICE_QUEUE_SIZE_MAX) {
    queueSize = SERVICE_QUEUE_SIZE_MAX;
    servicePrintf("Error queue size is too big, setting to %d", static_cast<int>(queueSize));
  }
  table->errorQueueSize = queueSize;
  if (queueSize == 0) {
    servicePrintf("Error queue is disabled");
  } else {
    BoundedQueue *queue = nullptr;
    if (!s.errorQueue && bqueueCreate(&queue, queueSize, 100) == BQUEUE_OK) s.errorQueue = queue;
    if (s.errorQueue)
      servicePrintf("Error queue created");
    else
      servicePrintf("Error queue could not be created");
  }

  // Client lists with host names resolved.
  resolveClientList("ServiceStatusClients", &statusClients);
  resolveClientList("ServiceControlClients", &controlClients);

  // The service port.
  if (port < 1) {
    if (port == -1) {
      servicePrintf("%s is disabled", "ServicePort");
    } else {
      servicePrintf("Invalid %s. Exiting", "ServicePort");
      std::free(statusClients);
      std::free(controlClients);
      std::free(host);
      configFree(&cfg);
      serviceExit(1);
    }
    std::free(statusClients);
    std::free(controlClients);
    std::free(host);
  } else {
    table->servicePort = port;
    table->oxaMode = oxaMode;
    table->waitForLock = waitForLock;
    std::free(table->statusClients);
    table->statusClients = statusClients;
    std::free(table->controlClients);
    table->controlClients = controlClients;
    std::free(table->serviceHost);
    table->serviceHost = host;
    table->flags |= SERVICE_FLAG_PORT_ENABLED;
    std::free(table->configFileName);
    table->configFileName = cfg->fileName ? strDup(cfg->fileName) : nullptr;
    table->configGet = serviceOpenConfig;
    table->configSet = serviceSaveConfigAs;
    table->configMergeFn = configMerge;
  }
  configFree(&cfg);
}

int serviceTakeAppLock(const char *serviceName) {
  ShellState &s = shell();
  std::string name = lockFileName(serviceName);
  int err = 0;
  FILE *stream = openLockFile(name, "r+b", &err);
  if (!stream) {
    // A lock file that can only be read would take a shared lock, which does
    // not keep a second instance out: refuse instead of running unguarded.
    int readErr = 0;
    FILE *readOnly = openLockFile(name, "rb", &readErr);
    char *why = fileErrorText(err);
    std::string message =
        readOnly ? format("Error (%s) the application lock file %s cannot be opened for writing - exiting",
                          why ? why : "", name.c_str())
                 : format("Error (%s) the application lock file %s cannot be created or opened - exiting",
                          why ? why : "", name.c_str());
    std::free(why);
    if (readOnly) std::fclose(readOnly);
    servicePrintf("%s", message.c_str());
    writeEvent(2, message);
    return -1;
  }
  if (!serviceLockAcquire(stream)) {
    char *why = fileErrorText(fileLastErrno());
    std::string message = format(
        "Error (%s) obtaining application lock, there may be another instance of this application running in "
        "this directory - exiting",
        why ? why : "");
    std::free(why);
    servicePrintf("%s", message.c_str());
    writeEvent(2, message);
    std::fclose(stream);
    return 1;
  }
  if (s.lockStream) std::fclose(s.lockStream);
  s.lockStream = stream;
  s.lockHeld = 1;
  return 0;
}

int serviceLockIsHeld(const char *serviceName) {
  if (!serviceName || !*serviceName) return 1;
  std::string name = lockFileName(serviceName);
  FILE *stream = fileOpen(name.c_str(), "a+");
  if (!stream) return 0;
  int held = 1;
  if (fileTryLock(stream)) {
    fileUnlock(stream, 0);
    held = 0;
  }
  std::fclose(stream);
  return held;
}

void serviceWritePortInfo() {
  ShellState &s = shell();
  bool any = false;
  for (int32_t port : s.portOverride) any = any || port != -1;
  if (!any) return;
  ConfigFile *cfg = nullptr;
  if (configCreateEmpty(&cfg, kPortInfoName) != 0 || !cfg) {
    servicePrintf("Error: Failed to allocate memory for port info file %s.\n", kPortInfoName);
    return;
  }
  static const struct {
    int index;
    const char *key;
  } kKeys[] = {{PORT_OXA, "OXAPort"}, {PORT_INDEX, "IndexPort"}, {PORT_QUERY, "QueryPort"},
               {PORT_SERVICE, "ServicePort"}};
  for (const auto &k : kKeys)
    if (s.portOverride[k.index] != -1) configSetLong(cfg, "Ports", k.key, s.portOverride[k.index]);
  if (configSave(cfg) != 0) servicePrintf("Error: Failed to write to port info file %s.\n", kPortInfoName);
  configFree(&cfg);
}

void serviceWritePidFile() {
  ShellState &s = shell();
  if (!s.name) return;
  // The lock test sees this process's own lock as held too: the pid file is
  // written when this process holds the lock or nobody does.
  if (!s.lockHeld && serviceLockIsHeld(s.name)) return;
  std::string name = pidFileName();
  fileDeleteIfPresent(name.c_str());
  FILE *f = fileOpen(name.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "%ld", static_cast<long>(osProcessGetId()));
  if (std::fclose(f) == 0) s.pidWritten = 1;
}

void serviceRemovePidFile() {
  ShellState &s = shell();
  if (!s.name || !s.pidWritten.exchange(0)) return;
  std::string name = pidFileName();
  fileDeleteIfPresent(name.c_str());
}

// ---- State and control ----

int serviceIsRunning() {
  ShellState &s = shell();
  std::lock_guard<std::recursive_mutex> guard(s.stateLock);
  return s.stopped ? 0 : 1;
}

int serviceIsPaused() {
  ShellState &s = shell();
  std::lock_guard<std::recursive_mutex> guard(s.stateLock);
  return s.paused;
}

int serviceIsWindowsService() {
  ShellState &s = shell();
  std::lock_guard<std::recursive_mutex> guard(s.stateLock);
  return s.windowsService;
}

int serviceStop() {
  ShellState &s = shell();
  {
    std::lock_guard<std::mutex> guard(s.stopLock);
    s.stopsUnderWay++;
  }
  tlsStopDepth++;
  servicePrintf("Shutting down...");
  SocketListener *group = serviceControlGroup();
  if (group) sockListenerStop(group);
  ServiceCallbacks *t = s.table;
  if (t && t->servicePort >= 1) {
    char *reply = nullptr;
    sockExchange("127.0.0.1", t->servicePort, 1, 1, "GET /internallygeneratedshutdowncommand", &reply, 0);
    std::free(reply);
  }
  if (t && t->stop) t->stop();
  for (;;) {
    uint64_t ends;
    {
      std::lock_guard<std::mutex> guard(s.stopLock);
      ends = s.applicationEnds;
    }
    if (!t || !t->stoppedPoll || t->stoppedPoll() != 0) break;
    // Sleep the poll period, or less when the application ends meanwhile.
    std::unique_lock<std::mutex> guard(s.stopLock);
    s.stopChanged.wait_for(guard, std::chrono::milliseconds(kStopPollMs),
                           [&s, ends] { return s.applicationEnds != ends; });
  }
  serviceRemovePidFile();
  writeEvent(1, format("%s service stopped", s.name ? s.name : ""));
  {
    std::lock_guard<std::recursive_mutex> guard(s.stateLock);
    s.stopped = 1;
  }
  int rc = morvendaShutDown() == 0 ? SERVICE_OK : SERVICE_ERR_FAILED;
  tlsStopDepth--;
  {
    std::lock_guard<std::mutex> guard(s.stopLock);
    s.stopsUnderWay--;
  }
  s.stopChanged.notify_all();
  return rc;
}

void servicePause() {
  ShellState &s = shell();
  std::lock_guard<std::recursive_mutex> guard(s.stateLock);
  if (s.table && s.table->pause) s.table->pause();
  s.paused = 1;
  writeEvent(1, format("%s service paused", s.name ? s.name : ""));
}

void serviceContinue() {
  ShellState &s = shell();
  std::lock_guard<std::recursive_mutex> guard(s.stateLock);
  if (s.table && s.table->resume) s.table->resume();
  s.paused = 0;
  writeEvent(1, format("%s service continued", s.name ? s.name : ""));
}

void serviceExit(int code) {
  ShellState &s = shell();
  // A stop under way on another thread (a signal, a control request) gets a
  // moment to finish, as the application has just ended; a stop whose
  // stopped poll never answers does not hold the exit up for long.
  noteApplicationEnd();
  waitForStopsOfOtherThreads(kExitStopWaitMs);
  if (s.table && code == 0 && serviceIsWindowsService()) serviceRequestManagerStop(s.name);
  serviceRemovePidFile();
  releaseHeldLog();
  statisticsStop();  // no sampler may run while the exit handlers free its data
  std::fflush(stdout);
  std::exit(code);
}

// ---- Configuration access ----

int serviceConfigFileName(const char *name, char **out) {
  if (!out) return SERVICE_ERR_ARGUMENT;
  *out = nullptr;
  const char *configured = shell().configFileName;
  std::string result;
  if (configured && *configured) {
    if (containsNoCase(configured, ".CFG") || containsNoCase(configured, ".INI"))
      result = configured;
    else
      result = std::string(configured) + ".cfg";
  } else if (name && *name) {
    result = std::string(name) + ".cfg";
  } else {
    return SERVICE_ERR_ARGUMENT;
  }
  *out = strDup(result.c_str());
  return *out ? SERVICE_OK : SERVICE_ERR_MEMORY;
}

int serviceOpenConfig(ConfigFile **out, const char *fileName, int flags) {
  ShellState &s = shell();
  platConfigLock();
  char *own = nullptr;
  const char *name = fileName;
  if (!name || !*name) {
    serviceConfigFileName(s.name, &own);
    name = own;
  }
  int rc = configOpen(out, name, flags);
  if (rc != 0 && (containsNoCase(s.productName, "ZEL") || containsNoCase(s.productName, "VOP"))) {
    servicePrintf("Error cannot find config file %s, trying ZEL.INI.\n", name ? name : "");
    rc = configOpen(out, "ZEL.INI", flags);
  }
  std::free(own);
  platConfigUnlock();
  return rc;
}

int serviceSaveConfigAs(ConfigFile *cfg, const char *fileName) {
  platConfigLock();
  int rc = configSaveAs(cfg, fileName);
  platConfigUnlock();
  return rc;
}

int32_t serviceReadServicePort() {
  int32_t port = -1;
  ConfigFile *cfg = nullptr;
  if (serviceOpenConfig(&cfg, nullptr, 0) != 0 || !cfg) return -1;
  configGetLong(cfg, "Service", "ServicePort", &port, -1);
  configFree(&cfg);
  return port;
}

int serviceReadProductSubtype(char *buffer, int32_t bufferSize) {
  if (!buffer || bufferSize < 1) return 0;
  buffer[0] = '\0';
  // The key of "type.dat" is the setting [Service] ServiceSubtypeKey: four
  // nonzero 32-bit numbers. No key is built into the program.
  int32_t count = 0;
  int32_t *numbers = nullptr;
  ConfigFile *cfg = nullptr;
  if (serviceOpenConfig(&cfg, nullptr, 0) == 0 && cfg)
    configGetIntList(cfg, "Service", "ServiceSubtypeKey", &count, &numbers);
  configFree(&cfg);
  if (count != 4 || !numbers) {
    std::free(numbers);
    return 0;
  }
  uint32_t words[4];
  for (int i = 0; i < 4; i++) words[i] = static_cast<uint32_t>(numbers[i]);
  std::free(numbers);

  char *text = nullptr;
  int64_t length = fileReadAll("type.dat", &text);
  if (length <= 0 || !text) {
    std::free(text);
    return 0;
  }
  TeaKey *key = nullptr;
  char *plain = nullptr;
  int ok = 0;
  if (teaKeyCreate(&key, words) == 1 && teaDecryptString(key, text, &plain) == 0 && plain) {
    std::snprintf(buffer, static_cast<size_t>(bufferSize), "%s", plain);
    ok = 1;
  }
  teaKeyDestroy(&key);
  std::free(plain);
  std::free(text);
  return ok;
}

// ---- Logging and errors ----

void serviceVPrintf(const char *format, va_list args) {
  ShellState &s = shell();
  std::string message = formatV(format, args);
  LogStreamSet *set;
  {
    std::lock_guard<std::mutex> guard(s.logLock);
    set = s.log;
  }
  if (set) {
    logWriteService(set, "SERVICE: %s\n", message.c_str());
    return;
  }
  std::string line = directLogLine(message);
  std::lock_guard<std::mutex> guard(s.logLock);
  if (s.logHeld) {
    s.pendingLines.push_back(line);
    return;
  }
  appendToServiceLog(line);
}

void servicePrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  serviceVPrintf(format, args);
  va_end(args);
}

bool serviceErrorQueuePresent() { return shell().errorQueue != nullptr; }

int serviceErrorQueuePut(char **message) {
  if (!message || !*message) return 0;
  auto *queue = static_cast<BoundedQueue *>(shell().errorQueue);
  if (!queue) return 0;
  char *text = *message;
  *message = nullptr;
  int rc = bqueuePut(queue, text);
  for (int i = 0; rc == BQUEUE_ERR_NOWAIT && i < kErrorQueueEvictMax; i++) {
    void *oldest = nullptr;
    if (bqueueGet(queue, &oldest) == BQUEUE_OK) std::free(oldest);
    rc = bqueuePut(queue, text);
  }
  if (rc != BQUEUE_OK) {
    std::free(text);
    return 0;
  }
  return 1;
}

BoundedQueue *serviceGetErrorQueue() { return static_cast<BoundedQueue *>(shell().errorQueue); }

// ---- Accessors ----

int64_t serviceGetStartTime() { return shell().startTime; }
const char *serviceGetName() { return shell().name; }
const char *serviceGetProductName() { return shell().productName; }
const char *serviceGetVersion() { return shell().version; }
const char *serviceGetBuild() { return shell().build; }
int32_t serviceGetPort() { return shell().table ? shell().table->servicePort : -1; }
int32_t serviceGetOxaPortOverride() { return shell().portOverride[PORT_OXA]; }
bool serviceIsComponent() { return shell().component != 0; }
int serviceGetAutoRestart() { return shell().autoRestart; }
ServiceCallbacks *serviceGetCallbacks() { return shell().table; }
