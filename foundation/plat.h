// plat: the process-level services of the foundation: the exported library
// start and stop (morvendaInit, morvendaShutDown), the per-thread context
// pointer, starting and waiting for threads, the program's name, the version
// line and the answer to a version request, starting detached programs,
// memory and system information and the byte-order probe. Libraries are
// loaded through dll.h.
//
// Thread safety: everything may be called from any thread. The thread
// context is per thread (unset reads as NULL). The configuration lock is a
// re-entrant process-wide lock that the service shell holds around opening
// and saving configuration files. Results: 1/0 as each function says; new
// strings are malloc'd (free to release). No function here logs except the
// version request, which writes its line to the global log when asked.
#pragma once

#include <cstdint>

extern "C" {
// Starts the library once per process (later calls return 0 at once): the
// configuration lock and the thread context slot are ready, and SIGPIPE is
// ignored so that a write to a closed pipe or socket fails instead of ending
// the process. Returns 0.
int morvendaInit(void);

// Stops the library: 0 (there is nothing that can fail on this platform).
int morvendaShutDown(void);
}

// The configuration lock (re-entrant for its owner).
void platConfigLock();
void platConfigUnlock();

// The calling thread's context pointer: threadSetContext stores and returns
// it; threadGetContext gives it back (NULL when none was stored).
void *threadSetContext(void *context);
void *threadGetContext();

struct OsThread;
using ThreadHandle = OsThread;

// The start routine of a thread; its result is the thread's exit code.
typedef uint32_t (*ThreadStartRoutine)(void *arg);

struct ThreadAttr {
  uint32_t stackSize;  // bytes; 0: the system default
  int32_t mode;        // 1: the platform thread call (the thread id is reported); else the runtime's start
};

// Fills the record; returns 1.
int threadAttrInit(ThreadAttr *attr, uint32_t stackSize, int32_t mode);

// Nothing to release; returns 1.
int threadAttrDestroy(ThreadAttr *attr = nullptr);

// Starts routine(arg) with the stack size of attr (NULL: defaults, mode 0)
// and stores the handle; with mode 1 the thread's id is written to *threadId
// when given (other modes leave it). 1 when a handle was obtained, else 0.
int threadCreate(const ThreadAttr *attr, ThreadStartRoutine routine, void *arg, ThreadHandle **handle,
                 uint32_t *threadId);

// Waits up to ms milliseconds (0: no limit) for the thread to end. 1 unless
// the wait itself fails (a NULL handle); a time-out is not a failure, as
// with a Win32 wait: the thread may then still run.
int threadWait(ThreadHandle *handle, void *unused, uint32_t ms);

// Releases the handle; a thread that still runs goes on to its end. 1.
int threadCloseHandle(ThreadHandle *handle);

// Suspends the calling thread.
void platSleep(uint32_t ms);

// The index of the first argument (argument 0 included) that contains the
// switch text; 0 when none does or when argc is below 2. With argc 0 or a
// NULL vector the process's own command line is searched: -1 when it holds
// the text, else 0.
int platFindArg(int argc, char *const *argv, const char *switchText);

// Size of the buffers of platProgramName and platVersionLine.
constexpr int PLAT_NAME_SIZE = 260;
constexpr int PLAT_VERSION_LINE_SIZE = 1024;

// Writes the program's file name without directories ('\' and '/') and cut
// at the first ".exe" (any case) into out, which holds PLAT_NAME_SIZE bytes
// (longer names are cut). With a NULL path this process's argument 0 is
// used. 1, or 0 when out or the name is missing.
int platProgramName(char *out, const char *path);

// A new string with the revision number of a version-control keyword ("$Id:
// ...#42 $" or "$Header: ...#42 $" give "42", "" when no digit follows the
// '#', NULL without '#'), or of a text that begins with a positive number;
// NULL otherwise.
char *platRevisionFromKeyword(const char *revision);

// Writes "NAME vVERSION.REVISION\n" into out (PLAT_VERSION_LINE_SIZE bytes):
// the program name of argv[0], the version or "x", the revision number or
// "x". 1, or 0 for a NULL buffer.
int platVersionLine(int argc, char *const *argv, const char *version, const char *revision, char *out);

// Answers a version request. pairs (name, value, ..., NULL; may be NULL) with
// a "version" entry: writes the HTML version page to standard output, frees
// the pairs and ends the process with exit code 0. The switch "-version":
// writes the version line to standard output and exits with 0. Otherwise,
// with a log path, makes it the global log file (kept, appended to), writes
// the line there and returns 1; else returns 0.
int platVersionRequest(int argc, char *const *argv, char **pairs, const char *version, const char *revision,
                       const char *logPath);

// Starts args[0] (a path; no search of $PATH) with the argument vector args
// (NULL-terminated, passed as they are, never through a shell) and the
// environment env ("NAME=value" list, NULL-terminated; NULL: this process's
// own), detached: a session of its own, standard descriptors on /dev/null,
// not waited for. 1 when the program was started, else 0 (also for a NULL or
// empty program).
int platSpawnProcess(char *const *args, char *const *env);

struct MemoryStatus {
  uint64_t totalPhys;          // bytes of physical memory
  uint32_t totalPhysKb;
  uint32_t totalPhysMb;
  uint64_t availPhys;          // bytes available without swapping
  uint32_t availPhysKb;
  uint32_t availPhysMb;
  uint64_t availVirtual;       // bytes that can still be committed (free memory and swap)
  uint32_t availVirtualKb;
  uint32_t availVirtualMb;
  uint32_t memoryLoad;         // percent of physical memory in use
  uint64_t totalPageFile;      // physical memory and swap
  uint64_t availPageFile;
  uint64_t totalVirtual;       // as totalPageFile
  uint64_t availVirtualSpace;  // as availVirtual
  int64_t availExtendedVirtual;  // -1: the system cannot tell
};

// When *holder is NULL: allocates the record into it and fills it (1; 0 when
// the figures cannot be read, *holder then stays NULL). When *holder is set
// already nothing happens (1). Free the record with free.
int platGetMemoryStatus(MemoryStatus **holder);

// The running system's version code: 0 ("another version") on this platform.
int platOsVersion();

// 1 when the host stores integers least significant byte first.
int platIsLittleEndian();

// Stores 1 in the word the byte-order test reads; returns 1.
int platSetProbeWord();
