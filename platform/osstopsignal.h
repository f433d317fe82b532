// osstopsignal: the stop signals of a process (SIGINT and SIGTERM) turned
// into a call on an ordinary thread. The signal handler itself only writes
// the signal number into a self-pipe (async-signal-safe, errno preserved);
// a watcher thread reads the pipe and calls the installed function, so the
// function may take locks, log and wait like any other code.
//
// One installation per process: installing again replaces the function and
// context (the pipe and the watcher stay). The watcher thread lives until the
// process ends. Thread-safe. Results are 0 or negative OS_ERR_* codes.
#pragma once

// Called on the watcher thread once per stop signal received.
typedef void (*OsStopSignalFn)(int signalNumber, void *context);

// Installs the handlers for SIGINT and SIGTERM and starts the watcher: 0;
// OS_ERR_ARG for a NULL function; OS_ERR_SYSTEM when the pipe, the handlers
// or the thread cannot be set up (the signals then keep their old handling).
int osStopSignalInstall(OsStopSignalFn fn, void *context);

// The signal numbers, for callers that must not include <signal.h>.
int osStopSignalInterrupt();  // SIGINT
int osStopSignalTerminate();  // SIGTERM
