// osprocess: starting programs and facts about the running process. Programs
// are started detached with posix_spawn: in a session of their own, with
// standard input, output and error on /dev/null, no other descriptor
// inherited, default signal handling and an empty signal mask, from an
// argument vector (never through a shell). A program that cannot be started
// fails the call (no child remains). A detached child is reaped when it ends
// (no zombie); with OS_SPAWN_WAITABLE the caller reaps it with osProcessWait.
// Strings handed out are malloc'd (free to release). Thread-safe; results are
// 0 or negative OS_ERR_* codes (oserror.h).
#pragma once

#include <cstdint>

// Spawn flags.
constexpr int OS_SPAWN_SEARCH_PATH = 0x01;  // a name without '/' is looked up in this process's $PATH
constexpr int OS_SPAWN_WAITABLE = 0x02;     // the caller waits for the child (osProcessWait)

// Starts program with argv (NULL-terminated; NULL means { program, NULL })
// and envp (NULL-terminated "NAME=value" list; NULL inherits this process's
// environment). *pPid (when given) receives the child's process id.
int osProcessSpawn(const char *program, const char *const *argv, const char *const *envp, int flags, int64_t *pPid);

// Waits up to timeoutMs (OS_INFINITE: for ever) for a child started with
// OS_SPAWN_WAITABLE: 0 with *pExitCode (when given) its exit status, or 128 +
// the signal that ended it; OS_ERR_TIMEOUT when it still runs.
int osProcessWait(int64_t pid, int32_t timeoutMs, int *pExitCode);

// 1 when a process with this id exists (even one of another user), else 0.
int osProcessExists(int64_t pid);

// This process's id.
int64_t osProcessGetId();

// The full path of this program's executable (/proc/self/exe), malloc'd
// into *pPath (which must hold NULL).
int osProcessGetExePath(char **pPath);

// This process's arguments as given at start: *pArgv receives a malloc'd
// NULL-terminated array of malloc'd strings (release with osProcessFreeArgs),
// *pArgc their number. *pArgv must hold NULL.
int osProcessGetArgs(int *pArgc, char ***pArgv);
void osProcessFreeArgs(char ***pArgv);

// The command line as one string, the way Windows gives it: the arguments
// joined by single spaces and quoted by the rules of the Microsoft C runtime
// (an empty argument or one with a space or tab in double quotes, \" for a
// quote, backslashes before a quote doubled), so that splitting the line by
// those rules gives the arguments back. malloc'd into *pLine (which must
// hold NULL).
int osProcessGetCommandLine(char **pLine);
