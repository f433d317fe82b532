// servicewin: the service shell's side of the service manager, which is
// systemd here. "-install" writes a unit file for the program,
// "<unit directory>/<service name>.service", and "-uninstall" removes it;
// after either the manager is asked to reload its units (`systemctl
// daemon-reload`, when systemctl can be run). The unit directory is
// $TAMRIX_SYSTEMD_UNIT_DIR, else the setting [Service] ServiceUnitDirectory
// of the service's configuration file, else /etc/systemd/system. The unit
// runs the program in the working directory of the install, with the
// arguments of the install (less the switch itself), as Type=notify with
// Restart=on-failure: the manager restarts a crashed service. The systemctl
// program is $TAMRIX_SYSTEMCTL, else "systemctl" from $PATH.
//
// A process started by the manager (it has $NOTIFY_SOCKET) reports its state
// through the notification protocol (platform/osnotify.h): ready and running,
// paused, stopping, stopped. The crash filter (platform/oscrash.h) logs
// "Service Control Stop." and, with ServiceAutoRestart on, no
// "norespawn.dat" and no service manager above the process, executes the
// program again with its own arguments; otherwise the process ends as
// crashed, so that the manager's restart policy applies.
//
// ServiceController: one per operation (open, one or two calls, close). Its
// "manager handle" is the unit directory. Functions return 0 or the negative
// codes below; thread-safe (nothing shared but the status record, which only
// the dispatcher entry and the control handler touch).
#pragma once

#include <cstdint>

// Results of the controller functions (their values as on the platform the
// design came from).
constexpr int SVCCTL_OK = 0;
constexpr int SVCCTL_ERR_ACCESS = -2;     // the unit directory or file may not be written (access denied)
constexpr int SVCCTL_ERR_FAILED = -3;     // the operation failed (a unit exists already, a call failed)
constexpr int SVCCTL_ERR_MANAGER = -4;    // no controller, no unit directory, no such unit, other failures
constexpr int SVCCTL_ERR_NOT_STARTABLE = -11;  // the manager knows no such unit

// Result of the dispatcher start when the process was not started by the
// service manager (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT on Windows).
constexpr int SERVICE_NOT_MANAGED = 1063;

// Control codes of serviceControlHandler and svcctlControl.
constexpr uint32_t SERVICE_CONTROL_STOP = 1;
constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;

// Service states of the status record (the platform's values); the mapped
// status of svcctlGetStatus is the state less one.
constexpr uint32_t SERVICE_STATE_STOPPED = 1;
constexpr uint32_t SERVICE_STATE_START_PENDING = 2;
constexpr uint32_t SERVICE_STATE_STOP_PENDING = 3;
constexpr uint32_t SERVICE_STATE_RUNNING = 4;
constexpr uint32_t SERVICE_STATE_CONTINUE_PENDING = 5;
constexpr uint32_t SERVICE_STATE_PAUSE_PENDING = 6;
constexpr uint32_t SERVICE_STATE_PAUSED = 7;

// The default unit directory.
constexpr const char *SERVICE_UNIT_DIRECTORY_DEFAULT = "/etc/systemd/system";

struct ServiceController {
  int32_t valid;        // 1 in every controller
  char *unitDirectory;  // stands for the manager handle (owned)
  char *name;           // the service name (owned)
};

// The status record of the process (one; the dispatcher form's).
struct ServiceStatusRecord {
  uint32_t serviceType;       // 0x30
  uint32_t currentState;      // SERVICE_STATE_*
  uint32_t controlsAccepted;  // 3 (stop, pause and continue) unless start pending
  uint32_t win32ExitCode;
  uint32_t specificExitCode;  // always 0
  uint32_t checkPoint;
  uint32_t waitHint;          // milliseconds
};

// ---- the controller ----

// Opens a controller for the service name: 0; -4 when the name is not a
// valid unit name or the unit directory does not exist; -2 when it may not
// be written. *ppController stays NULL on failure.
int svcctlOpen(ServiceController **ppController, const char *serviceName);
// Frees the controller and clears the holder; accepts NULL. 0.
int svcctlClose(ServiceController **ppController);

// Writes the unit file (the executable is /proc/self/exe; Windows' ".exe"
// rule has no meaning here). -3 when the unit exists already or cannot be
// written, -2 when access is denied, -4 without a controller.
int svcctlInstall(ServiceController *controller);
// Removes the unit file: -2 access denied, -4 no controller or no such unit.
int svcctlUninstall(ServiceController *controller);

// The unit's Description= into *description (new string; NULL when the unit
// has none): 0, -2, -3 (no unit, unreadable), -4.
int svcctlGetDescription(ServiceController *controller, char **description);
// Rewrites the unit's Description= (atomically: new file, then rename):
// 0; -2 access denied; -3 no unit or a text holding a control character;
// -4 no controller. (The Windows registry fallback has no counterpart here.)
int svcctlSetDescription(ServiceController *controller, const char *description);

// Asks the manager to start the unit (`systemctl start`): 0 started or
// running; -11 the manager knows no such unit; -4 systemctl cannot be run
// or no controller; -3 other failures.
int svcctlStart(ServiceController *controller);
// svcctlControl with SERVICE_CONTROL_STOP (`systemctl stop --no-block`).
int svcctlStop(ServiceController *controller);
// svcctlControl with SERVICE_CONTROL_INTERROGATE; *mapped (0 stopped, 3
// running) is written when the manager could be asked.
int svcctlGetStatus(ServiceController *controller, int32_t *mapped);
// Sends a control: 0 when the manager could be asked (stop, interrogate:
// `systemctl is-active`, which gives running or stopped); -3 for pause and
// continue, which the manager does not have, and when systemctl fails; -4
// without a controller. The record's state becomes STOPPED when the control
// failed, RUNNING or STOPPED by the answer of an interrogation.
int svcctlControl(ServiceController *controller, uint32_t control, ServiceStatusRecord *status);

// ---- the shell's service operations ----

// "-install": the unit, then its description, then the reload. 0 or the
// failing step's code (-4 when the shell has no table or no controller).
int serviceInstall(const char *description);
// "-uninstall": removes the unit and reloads. 0 or the failing step's code.
int serviceUninstall();
// At every start: an installed unit whose description is empty, or begins
// with "Morvenda" and differs from the banner (case-insensitive), gets the
// banner. 0 when set; -4 when left alone, not readable or no unit.
int serviceUpdateDescription(const char *banner);

// "-STARTSERVICE" as argv[1] exactly: asks the manager to start the unit
// (result ignored) and ends the process with 0. Otherwise returns at once.
void serviceStartServiceSwitch(int argc, char **argv);

// Installs the crash filter (platform/oscrash.h: serviceCrashFilter of the
// design is that module's signal handler, which must stay within
// async-signal-safe calls). 0 or a negative platform code.
int serviceInstallCrashFilter();
// The respawn of the crash filter: on when autoRestart is set and no service
// manager started the process (that one restarts the unit itself).
void serviceSetCrashRespawn(int autoRestart);
// The descriptor of the application lock, closed before a respawn.
void serviceSetCrashReleaseFd(int fd);

// The stop request of serviceExit (0). Under systemd the unit ends with its
// main process and an exit code of 0 is no failure to restart, so nothing is
// asked of the manager; a managed process reports that it is stopping. 0.
int serviceRequestManagerStop(const char *serviceName);

// Asks the manager to restart the unit without waiting for it (`systemctl
// restart --no-block`): 0 when asked; svcctlStart's codes otherwise.
int serviceRequestManagerRestart();

// The dispatcher form of the start: SERVICE_NOT_MANAGED at once when the
// process was not started by the manager (the shell then runs the plain
// form); otherwise serviceDispatchMain's run, then 0.
int serviceDispatchStart(const char *serviceName);

// The service entry of the dispatcher form: reports start pending, calls the
// start hook (a refusal reports stopped), reports running, sets the
// Windows-service flag, changes to the unit's working directory and starts
// the application (serviceStartApplication).
void serviceDispatchMain(int argc, char **argv);

// The control handler (slot 1 of the table): stop, pause, continue; other
// codes report the current state again. Stop requests also arrive as
// SIGTERM, which the shell turns into serviceStop.
void serviceControlHandler(uint32_t control);

// Sets the status record and reports it to the manager: start pending as
// "STATUS=Starting" (with the wait hint as EXTEND_TIMEOUT_USEC), running as
// "READY=1", stop pending as "STOPPING=1", paused and the others as STATUS
// texts. Nonzero when the report was sent, 0 when not (not managed).
int serviceReportStatus(uint32_t state, uint32_t exitCode, uint32_t waitHint);

// Changes to the working directory recorded in the installed unit (the
// design's directory of the image path): nonzero when changed; 0 when there
// is no unit, no WorkingDirectory= or the change failed.
int serviceChdirToImage(const char *serviceName);

// The status record (for tests).
ServiceStatusRecord serviceGetStatusRecord();
