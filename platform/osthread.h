// osthread: threads behind a handle that can be waited on with a time-out,
// any number of times and from any thread, and then destroyed. The start
// routine's return value is the thread's exit code. Destroying the handle of
// a thread that still runs lets the thread run on to its end (its resources
// are released when it ends), like closing a Win32 thread handle. A requested
// stack size is honoured (rounded up to the system minimum and page size).
// Thread-local data is plain C++ `thread_local` in the callers. Results are 0
// or negative OS_ERR_* codes (oserror.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct OsThread;

// The start routine of a thread: its return value is the exit code.
typedef uint32_t (*OsThreadRoutine)(void *arg);

// Starts routine(arg) on a new thread into *ppThread (which must hold NULL;
// stays NULL on failure). stackSize 0 means the system default.
int osThreadCreate(OsThread **ppThread, OsThreadRoutine routine, void *arg, size_t stackSize);

// Waits up to timeoutMs (OS_INFINITE: for ever, 0: poll) for the thread to
// end: 0 when it has ended, OS_ERR_TIMEOUT when it still runs.
int osThreadWait(OsThread *thread, int32_t timeoutMs);

// The exit code of an ended thread: 0, or OS_ERR_BUSY while it still runs.
int osThreadGetExitCode(OsThread *thread, uint32_t *pCode);

// Releases the handle (the thread itself is not stopped); clears the holder,
// accepts NULL. Must not be called by the thread on its own handle.
void osThreadDestroy(OsThread **ppThread);

// 1 when called on the thread the handle stands for.
int osThreadIsCurrent(OsThread *thread);

// The kernel id of the calling thread (unique among live threads).
uint64_t osThreadGetCurrentId();

// Sleeps the calling thread for ms milliseconds (0 yields).
void osThreadSleep(uint32_t ms);
