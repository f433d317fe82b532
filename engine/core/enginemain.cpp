#include "engine/core/enginemain.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/zelhandle.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/indexcmd.h"
#include "engine/indexing/indexcmdadd.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexerdb.h"
#include "engine/indexing/indexlistener.h"
#include "engine/store/database.h"
#include "engine/store/diskindex.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "foundation/date.h"
#include "foundation/file.h"
#include "foundation/plat.h"
#include "foundation/str.h"
#include "foundation/timeutil.h"
#include "oxa/oxaserver.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "platform/osnamedevent.h"
#include "platform/ospipe.h"
#include "platform/osprocess.h"
#include "platform/osregistry.h"
#include "platform/oswindow.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configparse.h"
#include "service/globallog.h"
#include "service/logstream.h"
#include "service/qstats.h"
#include "service/serviceutils.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// Starts on every machine: three query threads (five in all), the built-in
// actions for any local client, the local host as administrator, the index
// below the working directory, English text in UTF-8 as the one language
// type and one log file per message type.
constexpr const char *kDefaultConfig =
    "[SERVER]\n"
    "Port=6200\n"
    "MaximumThreads=3\n"
    "UserClients=*.*.*.*\n"
    "AdminClients=127.0.0.1\n"
    "DateFormatCSVs=YYYY/MM/DD HH:NN:SS,YYYY/MM/DD,YYYY-MM-DD,EPOCHSECONDS\n"
    "[Paths]\n"
    "DyntermPath=./index/dynterm\n"
    "NodetablePath=./index/nodetable\n"
    "MainPath=./index/main\n"
    "LogPath=./logs\n"
    "StatusPath=./index/Status\n"
    "[Databases]\n"
    "NumDBs=1\n"
    "0=Default\n"
    "[FieldProcessing]\n"
    "0=SetReferenceFields\n"
    "1=SetDateFields\n"
    "2=SetDatabaseFields\n"
    "3=SetIndexFields\n"
    "4=SetTitleFields\n"
    "5=SetStoredFields\n"
    "[SetReferenceFields]\n"
    "PropertyFieldCSVs=*/ZELREFERENCE\n"
    "Property=ReferenceFields\n"
    "[ReferenceFields]\n"
    "ReferenceType=true\n"
    "TrimSpaces=true\n"
    "[SetDateFields]\n"
    "PropertyFieldCSVs=*/ZELDATE\n"
    "Property=DateFields\n"
    "[DateFields]\n"
    "DateType=true\n"
    "[SetDatabaseFields]\n"
    "PropertyFieldCSVs=*/ZELDBNAME\n"
    "Property=DatabaseFields\n"
    "[DatabaseFields]\n"
    "DatabaseType=true\n"
    "[SetIndexFields]\n"
    "PropertyFieldCSVs=*/ZELTITLE,*/ZELCONTENT\n"
    "Property=IndexFields\n"
    "[IndexFields]\n"
    "Index=true\n"
    "SourceType=true\n"
    "[SetTitleFields]\n"
    "PropertyFieldCSVs=*/ZELTITLE\n"
    "Property=TitleFields\n"
    "[TitleFields]\n"
    "TitleType=true\n"
    "[SetStoredFields]\n"
    "PropertyFieldCSVs=*\n"
    "Property=StoredFields\n"
    "[StoredFields]\n"
    "StoredType=true\n"
    "[LanguageTypes]\n"
    "LanguageDirectory=./langfiles\n"
    "0=englishUTF8\n"
    "DefaultLanguageType=englishUTF8\n"
    "[englishUTF8]\n"
    "Language=English\n"
    "Encoding=UTF8\n"
    "LanguageCode=1\n"
    "[Logging]\n"
    "LogDirectory=./logs\n"
    "0=ApplicationLog\n"
    "1=QueryLog\n"
    "2=IndexLog\n"
    "3=QueryTermsLog\n"
    "[ApplicationLog]\n"
    "LogFile=application.log\n"
    "LogTypeCSVs=APPLICATION\n"
    "[QueryLog]\n"
    "LogFile=query.log\n"
    "LogTypeCSVs=QUERY\n"
    "[IndexLog]\n"
    "LogFile=index.log\n"
    "LogTypeCSVs=INDEX\n"
    "[QueryTermsLog]\n"
    "LogFile=queryterms.log\n"
    "LogTypeCSVs=QUERYTERMS\n";

int g_argc = 0;
char **g_argv = nullptr;
OsWindow *g_window = nullptr;  // set before the worker starts, kept for the process
ZelHandle g_client{};
std::string g_configFileName = "ZEL.INI";
std::mutex g_configNameLock;

// The action pipe with the built-in actions, on a thread of its own.
OxaServer *g_actionServer = nullptr;
ConfigFile *g_actionConfig = nullptr;
ThreadHandle *g_actionThread = nullptr;
std::once_flag g_announced;
// The exit code of the run's end: a run that ends because its action pipe
// could not be made or served is a failed start, not a clean stop.
std::atomic<int> g_exitCode{0};

void actionLog(int32_t level, const char *text) { elogApplication(level, "%s\n", text ? text : ""); }

// Each pipe worker takes the next action slot; the first tells how to reach
// the pipe, which is bound by then.
void actionWorkerAttached(void *context) {
  int32_t number = engineNextAttachNumber();
  if (engineRegisterThread(number)) engineGetThreadSlot(number)->inUse = 1;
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

uint32_t actionServerThread(void *) {
  int rc = oxaServerRun(g_actionServer);
  if (rc != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: the action server could not run (%d).\n", rc);
    fprintf(stderr, "tamrix: the action server could not run (%d)\n", rc);
    g_exitCode = SERVICE_EXIT_FAILURE;
    enginePostToMainWindow(OS_WM_CLOSE);
  }
  return 0;
}

// A configuration object of the action server's own (it keeps it for its
// life), read from the same source as the settings.
ConfigFile *openActionConfig() {
  ConfigFile *cfg = nullptr;
  if (settingsUsedDefaultConfig()) {
    if (configCreateEmpty(&cfg, settingsGetConfigFileName()) == 0 && cfg && configParseCopy(cfg, kDefaultConfig) != 0)
      configFree(&cfg);
  } else if (configOpen(&cfg, settingsGetConfigFileName(), 0) != 0) {
    configFree(&cfg);
  }
  return cfg;
}

void startActionServer() {
  g_actionConfig = openActionConfig();
  int rc = g_actionConfig ? oxaServerCreateFromConfig(&g_actionServer, &g_actionConfig, nullptr, "", 3) : -3;
  if (g_actionServer) {
    oxaServerSetLogCallback(&g_actionServer, actionLog);
    oxaServerSetName(g_actionServer, "tamrix action server");
    oxaServerSetVersionInfo(g_actionServer, ENGINE_VERSION, static_cast<int32_t>(std::atol(serviceGetBuild() ? serviceGetBuild() : "0")),
                            __DATE__);
  }
  if (rc != 0 || !g_actionServer) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: the action server could not be created from its configuration (%d).\n",
                    rc);
    fprintf(stderr, "tamrix: the action server could not be created from its configuration (%d)\n", rc);
    g_exitCode = SERVICE_EXIT_FAILURE;
    enginePostToMainWindow(OS_WM_CLOSE);
    return;
  }
  oxaServerSetAttachCallback(g_actionServer, actionWorkerAttached, g_actionServer);
  ThreadAttr attr;
  threadAttrInit(&attr, 0, 0);
  if (!threadCreate(&attr, actionServerThread, nullptr, &g_actionThread, nullptr)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to create the action server thread.\n");
    g_exitCode = SERVICE_EXIT_FAILURE;
    enginePostToMainWindow(OS_WM_CLOSE);
  }
}

void stopActionServer() {
  if (!g_actionServer) return;
  oxaServerStop(g_actionServer);
  if (g_actionThread) {
    threadWait(g_actionThread, nullptr, 0);
    threadCloseHandle(g_actionThread);
    g_actionThread = nullptr;
  }
}

void setConfigFileName(const char *name) {
  std::lock_guard<std::mutex> hold(g_configNameLock);
  g_configFileName = name ? name : "";
}

}  // namespace

ZelHandle *engineGetClient() { return &g_client; }

const char *engineDefaultConfig() { return kDefaultConfig; }

const char *engineGetConfigFileName() {
  std::lock_guard<std::mutex> hold(g_configNameLock);
  return g_configFileName.c_str();
}

void enginePostToMainWindow(uint32_t message) {
  if (g_window) osWindowPostMessage(g_window, message, 0, 0);
}

void mainwndProc(OsWindow *window, const OsWindowMessage *message) {
  switch (message->message) {
    case OS_WM_CLOSE:
      engineRequestStop(1);
      osWindowPostMessage(window, OS_WM_DESTROY, 0, 0);  // what destroying the window sends
      break;
    case OS_WM_DESTROY:
    case OS_WM_QUERYENDSESSION:
    case OS_WM_ENDSESSION:
      engineRequestStop(1);
      osWindowPostMessage(window, OS_WM_QUIT, 0, 0);
      break;
    default:
      break;
  }
}

int32_t engineCallbackNoop(int, char **, int32_t *result) {
  if (result) *result = 0;
  return 0;
}

int32_t enginePauseOn() {
  enginePaused = 1;
  elogApplication(LOG_LEVEL_ALWAYS, "Pause mode enabled\n");
  return 0;
}

int32_t enginePauseOff() {
  enginePaused = 0;
  elogApplication(LOG_LEVEL_ALWAYS, "Pause mode disabled\n");
  return 0;
}

int32_t engineStop() {
  int32_t stopped = engineThreadsStopped.load();
  engineRequestStop(0);
  if (stopped) return stopped;
  while (!(stopped = engineThreadsStopped.load())) {
    platSleep(1000);
    elogApplication(LOG_LEVEL_ALWAYS, "Waiting for threads to stop\n");
  }
  return stopped;
}

namespace {
// The shell's stopped poll: whether the run has finished its work, so that a
// stop the shell carries out (the control port's STOP) completes before the
// process ends: its "service stopped" event, the stopped state that ends the
// control server.
int32_t answerThreadsStopped() { return engineThreadsStopped.load(); }
LogStreamSet *engineLogStreams() { return elogGetHandle(); }
}  // namespace

int engineStatusInfo(void *, ConfigFile *cfg) {
  if (!cfg) return 0;
  configSetString(cfg, "StatusInfo", "ProductVersion", ENGINE_VERSION);
  char *build = platRevisionFromKeyword(ENGINE_BUILD_KEYWORD);
  configSetString(cfg, "StatusInfo", "ProductBuild", build ? build : "");
  std::free(build);
  configSetLong(cfg, "StatusInfo", "ProcessID", static_cast<int32_t>(osProcessGetId()));
  char *cwd = nullptr;
  osDirGetCurrent(&cwd);
  configSetString(cfg, "StatusInfo", "Directory", cwd ? cwd : "");
  std::free(cwd);
  std::shared_ptr<const EngineSettings> s = settingsGet();
  configSetLong(cfg, "StatusInfo", "QueryPort", s ? s->queryPort : 0);
  configSetLong(cfg, "StatusInfo", "IndexPort", s ? s->indexPort : 0);
  return 0;
}

int32_t engineMain(int, char **argv) {
  engineRegisterThread(ENGINE_SLOT_WORKER);
  // 1. The engine's own client handle.
  zelCreateZel(&g_client, "127.0.0.1", "", 1000, 1000);
  // 2.-3. The configuration name and the global log.
  char program[512] = "";
  platProgramName(program, argv && argv[0] ? argv[0] : "tamrix");
  setConfigFileName((std::string(program) + ".cfg").c_str());
  logSetGlobalPath((std::string(program) + ".log").c_str(), 1);
  // 4.-5. The open-file limit and the locks (the log lock is made on first use).
  engineRaiseOpenFileLimit();
  timeInitLocks();
  engineInitLocks();
  // 6. The process-wide date option. The field text's hexadecimal tables and
  // the dynterm weight table join here with the query and store code.
  dateSetFlag(1);
  // 7.-8. The stop signals and the thread slots.
  engineInstallSignalHandlers();
  engineInitThreadSlots();
  // 9. The settings (with the engine log), the document counters and the
  // disk index file names.
  settingsSetDefaultConfig(kDefaultConfig);
  settingsRead();
  docCreateCounters();
  if (std::shared_ptr<const EngineSettings> read = settingsGet()) diskindexSetFileNames(read.get());
  setConfigFileName(settingsGetConfigFileName());
  if (settingsUsedDefaultConfig()) {
    printf("No %s in the working directory: using the built-in configuration.\n", engineGetConfigFileName());
    fflush(stdout);
  }
  // 10. The database checks: none found, an empty index is created; one
  // that cannot be opened for update starts read-only.
  indexerCheckDatabase();
  // 11. The text context (made by the language types unless missing) and the
  // concept parsers of the slots.
  if (!engineGetTextContext()) {
    TextContext *context = nullptr;
    int rc = langCreateTextContext(&context);
    if (rc != 0 || !context) {
      elogApplication(LOG_LEVEL_ERROR, "ERROR: Failed to initialise language settings. Exiting\n");
      serviceExit(SERVICE_EXIT_FAILURE);
    }
    engineSetTextContext(context);
  }
  settingsCreateConceptParsers();
  // 12. The engine information record; 13. the database; 14. under the
  // engine write lock, the status files and the index queue.
  engineCreateInfo();
  indexerOpenDatabase();
  engineLock(ENGINE_LOCK_WRITE);
  engineInitMemory();
  engineUnlock();
  // 15.
  engineShutdown = 0;
  elogApplication(LOG_LEVEL_ALWAYS, "%s Startup Successful.\n", ENGINE_PRODUCT);
  // 16. The index listener.
  engineStartIndexListener();
  // 17. The action pipe.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (s && s->actionServer) startActionServer();
  else elogApplication(LOG_LEVEL_ALWAYS, "No action server configured: the action pipe is not served.\n");
  s.reset();
  // 18. The indexer loop, until a stop.
  indexcmdInstallHandlers();
  indexcmdAddInstallHandler();
  indexerMainLoop();
  stopActionServer();
  elogApplication(LOG_LEVEL_ALWAYS, "Finished .\n");
  // The work has ended: a stop the shell is carrying out (its stop callback
  // waits for this) finishes while the process ends.
  engineThreadsStopped = 1;
  if (engineStartedFromWindow.load()) {
    statisticsStop();
    serviceExit(g_exitCode.load());
  }
  return g_exitCode.load();
}

int engineServerStart(int argc, char **argv) {
  char program[512] = "";
  platProgramName(program, argv && argc > 0 && argv[0] ? argv[0] : "tamrix");
  morvendaInit();
  langInitialise();
  char *configName = engineAllocPrintf("%s.cfg", program);
  ServiceCallbacks *callbacks = nullptr;
  if (serviceCreateCallbacks(&callbacks) != 0 || !callbacks) {
    std::free(configName);
    fprintf(stderr, "%s: out of memory\n", program);
    return SERVICE_ERR_MEMORY;
  }
  callbacks->run = engineMain;
  callbacks->startHook = engineCallbackNoop;
  callbacks->pause = enginePauseOn;
  callbacks->resume = enginePauseOff;
  callbacks->stop = engineStop;
  callbacks->statusInfo = engineStatusInfo;
  callbacks->statistics = nullptr;
  callbacks->stoppedPoll = answerThreadsStopped;
  callbacks->getLog = engineLogStreams;
  int rc = serviceMain(program, configName, "", ENGINE_VERSION, ENGINE_BUILD_KEYWORD, callbacks, argc, argv, 1, "", 0);
  std::free(configName);
  std::free(callbacks);
  return rc;
}

uint32_t engineSettingsWatchThread(void *eventName) {
  OsNamedEvent *event = nullptr;
  const char *name = eventName ? static_cast<const char *>(eventName) : "tamrix_settings";
  if (osNamedEventCreate(name, 1, 0, &event, nullptr) != 0 || !event) return 0;
  for (;;) {
    if (osNamedEventWait(event, -1) != 0) continue;
    uint32_t value = 0;
    if (osRegGetDword(OS_REG_HKCU, ENGINE_USER_KEY, "FastIndex", &value) == 0)
      engineFastIndex = static_cast<int32_t>(value);
    // The host product resets the event; while it stays set the value is
    // read again once a second, not in a busy loop.
    platSleep(1000);
  }
  return 0;
}

uint32_t engineWorkerThread(void *) {
  engineRegisterThread(ENGINE_SLOT_WORKER);
  engineWorkerBusy = 1;
  OsNamedEvent *idle = nullptr;
  if (osNamedEventCreate("tamrix_idle", 1, 0, &idle, nullptr) == 0) engineSetIdleEvent(idle);
  ThreadAttr attr;
  threadAttrInit(&attr, 0, 1);
  ThreadHandle *watcher = nullptr;
  if (threadCreate(&attr, engineSettingsWatchThread, nullptr, &watcher, nullptr)) threadCloseHandle(watcher);
  engineServerStart(g_argc, g_argv);
  statisticsStop();
  serviceExit(0);
}

int engineWinMain(int argc, char **argv) {
  // One instance: the window's title is owned by one live process.
  OsWindow *window = nullptr;
  int rc = osWindowCreate(ENGINE_WINDOW_TITLE, &window);
  if (rc == OS_ERR_BUSY) return 0;
  if (rc != 0 || !window) {
    // The message box of the design goes to standard error; a start that did
    // not happen does not end with 0.
    fprintf(stderr, "Error!: Window Creation Failed!\n");
    return 1;
  }
  osRegSetDword(OS_REG_HKLM, ENGINE_SERVER_KEY, "PortError", 0);
  osRegSetDword(OS_REG_HKLM, ENGINE_SERVER_KEY, "PortAttached", 99);
  osRegSetDword(OS_REG_HKLM, ENGINE_SERVER_KEY, "DBError", 0);
  g_argc = argc;
  g_argv = argv;
  g_window = window;
  engineStartedFromWindow = 1;
  ThreadAttr attr;
  threadAttrInit(&attr, 0x100000, 0);
  ThreadHandle *worker = nullptr;
  if (!threadCreate(&attr, engineWorkerThread, nullptr, &worker, nullptr)) {
    fprintf(stderr, "Error!: the main worker could not be started.\n");
    return 1;
  }
  OsWindowMessage message{};
  while (osWindowGetMessage(window, &message, -1) == 0 && message.message != OS_WM_QUIT)
    mainwndProc(window, &message);
  // No thread is to wait for the user to be idle any longer; the worker ends
  // the process once its work has reached a point where it checks the stop.
  engineFastIndex = 1;
  threadWait(worker, nullptr, 0);
  engineShutdown = 1;
  return static_cast<int>(message.wParam);
}
