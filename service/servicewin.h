// servicewin: the service shell's side of a service manager: installing and
// removing the program as a service, its description, the "-STARTSERVICE"
// switch, the crash filter, the stop request of serviceExit (0) and the
// service dispatcher start. None of it is part of this build yet: every
// function reports SERVICE_ERR_UNAVAILABLE (serviceutils.h) and changes
// nothing, so that no caller mistakes the missing integration for success.
// Thread-safe (nothing is kept).
#pragma once

// Installs the service with the description: SERVICE_ERR_UNAVAILABLE.
int serviceInstall(const char *description);

// Removes the installed service: SERVICE_ERR_UNAVAILABLE.
int serviceUninstall();

// Brings an installed service's description up to the banner:
// SERVICE_ERR_UNAVAILABLE (nothing is installed to update).
int serviceUpdateDescription(const char *banner);

// When argv[1] is exactly "-STARTSERVICE": says on standard error that
// starting the installed service is not available and ends the process with
// SERVICE_EXIT_FAILURE. Otherwise returns at once.
void serviceStartServiceSwitch(int argc, char **argv);

// Installs the crash filter that respawns the service: SERVICE_ERR_UNAVAILABLE
// (a crash ends the process as the system does).
int serviceInstallCrashFilter();

// Asks the service manager to stop the installed service of this name:
// SERVICE_ERR_UNAVAILABLE.
int serviceRequestManagerStop(const char *serviceName);

// The service dispatcher form of the start: SERVICE_ERR_UNAVAILABLE.
int serviceDispatchStart(const char *serviceName);
