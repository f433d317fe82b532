// osnamedevent: events that several processes share by name (the host
// product sets "tamrix_idle" and "tamrix_settings"; the server waits on them).
// An event NAME is a POSIX shared-memory object "/tamrix-<uid>-NAME" holding
// a flag, a process-shared robust mutex and a condition variable on the
// monotonic clock. A manual-reset event stays set until reset and a set wakes
// every waiter of that moment (even when a reset follows before they run); an auto-reset event lets exactly one waiter through per set
// and clears itself. Objects of another user are refused (another local user
// can create the name first): OS_ERR_SYSTEM with ERROR_ACCESS_DENIED and the
// note "shared memory object ... is owned by another user" (osErrorGetNote).
// Functions return OS_OK or a negative OS_ERR_* code (platform/oserror.h).
#pragma once

#include <cstdint>

struct OsNamedEvent;

// Opens the event NAME, creating it (with the given kind and initial state)
// when it does not exist yet; *pExisted (may be NULL) tells which happened.
// An existing event keeps its own kind and state, as CreateEvent does.
int osNamedEventCreate(const char *name, int manualReset, int initialState, OsNamedEvent **ppEvent,
                       int *pExisted);

// Opens an existing event; OS_ERR_SYSTEM with ERROR_FILE_NOT_FOUND when there
// is none.
int osNamedEventOpen(const char *name, OsNamedEvent **ppEvent);

int osNamedEventSet(OsNamedEvent *event);
int osNamedEventReset(OsNamedEvent *event);

// Waits until the event is set (timeoutMs < 0: without limit); OS_OK or
// OS_ERR_TIMEOUT. An auto-reset event is cleared by the wait that succeeds.
int osNamedEventWait(OsNamedEvent *event, int32_t timeoutMs);

// Closes this process's handle; the event lives on for the others.
void osNamedEventClose(OsNamedEvent **ppEvent);

// Removes the name (handles already open keep working). For tests and for
// the process that owns the event's life.
int osNamedEventRemove(const char *name);
