// serviceutils: the service shell, the process frame of the server. The
// application fills a ServiceCallbacks table and hands it to serviceMain with
// its names, version and command line; the shell answers the command-line
// switches, reads the [Service] settings, takes the application lock file,
// writes "./portinfo.dat" and the pid file, opens "./service.log", calls the
// run callback, and carries out stop, pause and continue requests (also
// SIGINT and SIGTERM, which request a stop through serviceStop) by calling the
// application's callbacks. serviceExit is the one way every subsystem ends
// the process on a fatal error; it removes the pid file first. The shell also
// keeps the error queue, the most recent error-level log messages.
//
// Ownership: the shell keeps owned copies of every text given to it; its own
// ServiceCallbacks table and its state live until the process ends. Strings
// handed out are malloc'd (free to release); the accessors' strings belong to
// the shell.
//
// Thread safety: the state tests and serviceStop, servicePause and
// serviceContinue may be called from any thread; the stopped, paused and
// Windows-service flags are guarded by the service state lock.
// serviceOpenConfig and serviceSaveConfigAs hold the configuration lock
// (platConfigLock). The accessors read state written only during start-up.
//
// Exit codes: a refused start never ends with 0, so that a supervisor can
// tell it from a clean run: SERVICE_EXIT_LOCK_HELD when another instance
// holds the application lock, SERVICE_EXIT_LOCK_FILE when the lock file
// cannot be created or opened for writing, SERVICE_EXIT_FAILURE for other
// failed starts; each with a message on standard error saying why.
#pragma once

#include <cstdarg>
#include <cstdint>

struct ConfigFile;
struct LogStreamSet;

// Results.
constexpr int SERVICE_OK = 0;                  // done
constexpr int SERVICE_ERR_FAILED = -1;         // run slot missing; library shutdown failed
constexpr int SERVICE_ERR_MEMORY = -2;         // no memory
constexpr int SERVICE_ERR_ARGUMENT = -3;       // missing out pointer or name
constexpr int SERVICE_ERR_INSTALL = -8;        // "-install" or "-uninstall" failed

// Process exit codes of refused starts.
constexpr int SERVICE_EXIT_FAILURE = 1;    // a failed start (also "Invalid ServicePort")
constexpr int SERVICE_EXIT_LOCK_HELD = 2;  // another instance holds the application lock
constexpr int SERVICE_EXIT_LOCK_FILE = 4;  // the lock file cannot be created or opened for writing

// Bit of ServiceCallbacks::flags: the service control port is enabled.
constexpr int32_t SERVICE_FLAG_PORT_ENABLED = 1;

// Default and limit of the error queue (ServiceQueueSize).
constexpr int32_t SERVICE_QUEUE_SIZE_DEFAULT = 2000;
constexpr int32_t SERVICE_QUEUE_SIZE_MAX = 10000;

// The table of application callbacks. The comment of each field gives its
// slot number in the table's original 32-bit layout, kept as documentation
// of the order; callbacks take and return 32-bit integers. Created zeroed by
// serviceCreateCallbacks; serviceMain copies the application's entries into
// the shell's own table and works only on that copy.
struct ServiceCallbacks {
  // 0 (required): the application's main work, called once by serviceRun
  // with the shell's copy of the command line; its result is ignored.
  int32_t (*run)(int argc, char **argv);
  // 1 (shell): the service manager's control handler.
  void (*controlHandler)(uint32_t control);
  // 2 (optional): start hook under the service manager; 0 lets the start go
  // on. The shell puts a function that returns 0 when it is missing.
  int32_t (*startHook)(int argc, char **argv, int32_t *result);
  // 3: pause, called by servicePause under the service state lock.
  int32_t (*pause)(void);
  // 4: continue, called by serviceContinue under the service state lock.
  int32_t (*resume)(void);
  // 5: asks the application to stop and returns at once; called by serviceStop.
  int32_t (*stop)(void);
  // 6 (shell): SERVICE_FLAG_PORT_ENABLED when the service port is enabled.
  int32_t flags;
  // 7 (shell): ServicePort.
  int32_t servicePort;
  // 8 (shell): ServiceOXAMode.
  int32_t oxaMode;
  // 9 (shell): ServiceWaitForLock.
  int32_t waitForLock;
  // 10 (shell): ServiceStatusClients (owned).
  char *statusClients;
  // 11 (shell): ServiceControlClients (owned).
  char *controlClients;
  // 12 (shell): ServiceHost (owned).
  char *serviceHost;
  // 13 (shell): copy of the configuration file's name (owned).
  char *configFileName;
  // 14: unused.
  void *reserved14;
  // 15: configuration get handler (the shell's: serviceOpenConfig).
  int (*configGet)(ConfigFile **cfg, const char *fileName, int flags);
  // 16: configuration set handler (the shell's: serviceSaveConfigAs).
  int (*configSet)(ConfigFile *cfg, const char *fileName);
  // 17: configuration merge handler (the shell's: configMerge).
  int (*configMergeFn)(ConfigFile *target, const ConfigFile *source);
  // 18: unused.
  void *reserved18;
  // 19: status-information writer: fills the [StatusInfo] keys of cfg.
  int (*statusInfo)(void *unused, ConfigFile *cfg);
  // 20: statistics writer: fills the [Statistics] keys of cfg.
  int (*statistics)(void *unused, ConfigFile *cfg);
  // 21: unused.
  void *reserved21;
  // 22: structural-reset handler.
  int32_t (*structuralReset)(void);
  // 23: stopped poll: nonzero once the application has stopped; polled by
  // serviceStop every 1000 ms for as long as it answers 0.
  int32_t (*stoppedPoll)(void);
  // 24: the application's log stream set.
  LogStreamSet *(*getLog)(void);
  // last (shell): error queue size (ServiceQueueSize).
  int32_t errorQueueSize;
};

// ---- Start and entry ----

// A zeroed table into *table: 0; -3 for a NULL out pointer; -2 no memory.
int serviceCreateCallbacks(ServiceCallbacks **table);

// Runs the application: answers the switches, takes the lock and pid files
// and calls the run slot. processFlag nonzero: a plain process; 0: the
// service dispatcher form (servicewin.h), which runs as the plain form and
// returns SERVICE_NOT_MANAGED (1063) when no service manager started the
// process. Returns 0 after the run callback has returned or after a switch
// that ends the start; -8 when "-install" or "-uninstall" failed; -1 when
// the table's run slot is NULL. Ends the process with a SERVICE_EXIT_* code
// when the start is refused.
int serviceMain(const char *serviceName, const char *configFileName, const char *productName,
                const char *version, const char *buildKeyword, ServiceCallbacks *callbacks, int argc,
                char **argv, int processFlag, const char *secondProductName, int32_t reserved);

// The start after the form is chosen: [Service] settings, the application
// lock, the service control port (when enabled), the start-up tasks, the
// report "running" to a service manager that started the process, the run,
// and the wait for the control threads.
void serviceStartApplication(ServiceCallbacks *table);

// "./portinfo.dat", the service log, the product id and the pid file: 0.
int serviceStartupTasks();

// Opens the configuration log and the structural settings, writes the version
// line to the global log, starts the statistics sampler and calls run; then
// lets a stop that another thread has under way (a signal, a control request)
// finish, removes the pid file and closes what it opened.
void serviceRun(ServiceCallbacks *table, int argc, char **argv);

// ---- State and control (any thread) ----

// 1 while the stopped flag is clear, else 0.
int serviceIsRunning();
// The paused flag; the Windows-service flag.
int serviceIsPaused();
int serviceIsWindowsService();
// Sets the Windows-service flag (the dispatcher form started by the manager).
void serviceSetWindowsService(int on);
// Waits until a stop has completed (1), or until the application's run has
// returned with no stop under way (0).
int serviceWaitForStopOrEnd();

// Calls the stop callback, waits for the stopped poll (asked every 1000 ms,
// and at once when the application's run returns or serviceExit is called),
// removes the pid file, sets the stopped flag and shuts the library down: 0,
// or -1 when the shutdown reports a failure.
int serviceStop();
// Call the pause / continue callback and set / clear the paused flag.
void servicePause();
void serviceContinue();

// Removes the pid file and ends the process with code (exit handlers run).
// A stop under way on another thread is given up to 2.5 s to finish first,
// and the service control server's run up to 5 s to end (serviceport.h).
// With code 0 and a process started by the service manager, the manager is
// first asked to stop the service.
[[noreturn]] void serviceExit(int code);

// ---- Start-up steps (called by serviceMain in this order) ----

// Reads the [Service] settings of the configuration file into the table and
// creates the error queue; an invalid ServicePort ends the process
// (serviceExit (1)). Nothing happens when the file cannot be opened.
void serviceReadSettings(ServiceCallbacks *table, const char *serviceName);

// Takes the application lock on "<name>.lck" (created holding "MORVENDA"):
// 0 held; 1 held elsewhere (or the blocking lock gave up), after the message;
// -1 when the lock file can be neither created nor opened for writing.
int serviceTakeAppLock(const char *serviceName);

// 1 when another open file holds the lock of "<name>.lck" (also for an
// empty name), 0 when it is free or the file cannot be opened.
int serviceLockIsHeld(const char *serviceName);

// Writes "./portinfo.dat" when a port switch was given.
void serviceWritePortInfo();

// Writes "<name>.pid" with this process's id, when this process holds the
// application lock or no other process does.
void serviceWritePidFile();

// Removes the pid file that this process wrote.
void serviceRemovePidFile();

// ---- Configuration access ----

// The configuration file name into *out (new string): the shell's name as
// it stands when it holds ".CFG" or ".INI" (any case), else that name + ".cfg";
// without one, name + ".cfg". 0; -3 (with *out NULL) when neither is set.
int serviceConfigFileName(const char *name, char **out);

// configOpen under the configuration lock; a NULL or empty name means the
// shell's configuration file. Products whose name holds "ZEL" or "VOP" fall
// back to "ZEL.INI". Returns the result of the last open.
int serviceOpenConfig(ConfigFile **out, const char *fileName, int flags);

// configSaveAs under the configuration lock.
int serviceSaveConfigAs(ConfigFile *cfg, const char *fileName);

// ServicePort of [Service] in the shell's configuration file; -1 when absent
// or unreadable.
int32_t serviceReadServicePort();

// 1 when "type.dat" was read and deciphered; the text is copied into buffer,
// which holds bufferSize bytes (cut to fit, always terminated); else 0.
int serviceReadProductSubtype(char *buffer, int32_t bufferSize);

// ---- Logging and errors ----

// One message to the service log ("SERVICE: " + message).
void servicePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void serviceVPrintf(const char *format, va_list args);

// One event of the level (1 information, 2 error) to the event sink.
void serviceWriteEvent(int level, const char *text);

// True when the error queue exists.
bool serviceErrorQueuePresent();

// Hands *message (malloc'd) to the error queue: 1 when the queue took it
// (the queue owns it), 0 when not (freed). *message is cleared in both cases;
// without a queue or a message the result is 0 and the message stays with the
// caller. A full queue drops its oldest messages, at most 10 per call.
int serviceErrorQueuePut(char **message);

// The error queue itself (its messages are malloc'd strings), NULL when the
// queue is disabled or the settings were not read.
struct BoundedQueue;
BoundedQueue *serviceGetErrorQueue();

// ---- Accessors (no locking) ----

int64_t serviceGetStartTime();    // seconds since 1970
const char *serviceGetName();     // NULL when not given
const char *serviceGetProductName();
const char *serviceGetVersion();
const char *serviceGetBuild();
int32_t serviceGetPort();         // ServicePort of the table, -1 without a table
int32_t serviceGetOxaPortOverride();  // "-oxaport", -1 when absent
bool serviceIsComponent();        // "-ulvacomponent" given
int serviceGetAutoRestart();      // ServiceAutoRestart
ServiceCallbacks *serviceGetCallbacks();  // the shell's table, NULL before serviceMain
char **serviceGetArgv(int *argc);         // the shell's copy of the command line
