// oscrash: the crash filter of the process. A fault signal (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) runs a handler that appends one prepared line to a
// log file and to standard error and, when respawning is on and the marker
// file cannot be opened, closes the descriptor it was told to release (the
// application lock) and executes the program again in this process, with the
// arguments it was started with (execv of the executable itself: never a
// shell). Otherwise, or when that exec fails, the signal is raised again
// with its default action, so the process ends as crashed (a service manager
// sees the failure and restarts the service by its own policy).
//
// Everything the handler needs is prepared by osCrashFilterInstall; the
// handler itself calls only async-signal-safe functions and takes no lock.
// Install once, early; the setters may be called from any thread later.
#pragma once

// Installs the handler for the fault signals. logPath and line are copied
// (the line is written as given; relative paths are taken in the working
// directory at the time of the crash); marker names the file whose presence
// stops the respawn. The program and its arguments are read now from the
// process itself. 0, or a negative OS_ERR_* code (nothing installed).
int osCrashFilterInstall(const char *logPath, const char *line, const char *marker);

// Turns the respawn on or off (off at installation).
void osCrashSetRespawn(int on);

// The descriptor that is closed before the respawn (-1: none).
void osCrashSetReleaseFd(int fd);
