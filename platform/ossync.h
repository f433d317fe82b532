// ossync: in-process synchronisation objects of the platform layer, with the
// semantics Win32 code expects of them:
// - critical sections are re-entrant for the owning thread (enter n times,
//   leave n times) and exclude every other thread;
// - unnamed events are manual-reset (set wakes every waiter and stays set
//   until reset) or auto-reset (set releases exactly one waiter, then the
//   event is clear again; with no waiter it stays set for the next wait);
// - semaphores count between 0 and a maximum, and waits take one count;
// - mutexes are owned and re-entrant like critical sections, with timed waits.
// Every object is created into a holder that must hold NULL (it stays NULL on
// failure) and destroyed with its Destroy function, which clears the holder
// and accepts NULL; no thread may be waiting on an object being destroyed.
// Waits take a time-out in ms (OS_INFINITE for ever, 0 to poll) and return
// 0 when satisfied or OS_ERR_TIMEOUT. All functions are thread-safe.
#pragma once

#include <cstdint>

struct OsCriticalSection;
struct OsEvent;
struct OsSemaphore;
struct OsMutex;

// Critical sections.
int osCriticalSectionCreate(OsCriticalSection **ppSection);
void osCriticalSectionDestroy(OsCriticalSection **ppSection);
void osCriticalSectionEnter(OsCriticalSection *section);
// 1 when entered (also when the caller owns it already), 0 when another thread owns it.
int osCriticalSectionTryEnter(OsCriticalSection *section);
void osCriticalSectionLeave(OsCriticalSection *section);

// Events (manualReset: 1 manual-reset, 0 auto-reset; initialState: 1 set).
int osEventCreate(OsEvent **ppEvent, int manualReset, int initialState);
void osEventDestroy(OsEvent **ppEvent);
int osEventSet(OsEvent *event);
int osEventReset(OsEvent *event);
int osEventWait(OsEvent *event, int32_t timeoutMs);
// 1 when the event is set (does not consume an auto-reset event).
int osEventIsSet(OsEvent *event);

// Semaphores (0 <= initialCount <= maxCount, maxCount >= 1).
int osSemaphoreCreate(OsSemaphore **ppSemaphore, int32_t initialCount, int32_t maxCount);
void osSemaphoreDestroy(OsSemaphore **ppSemaphore);
int osSemaphoreWait(OsSemaphore *semaphore, int32_t timeoutMs);
// Adds count (>= 1); OS_ERR_LIMIT and no change when the maximum would be passed
// (Win32 ERROR_TOO_MANY_POSTS). *previous (when given) receives the count before.
int osSemaphoreRelease(OsSemaphore *semaphore, int32_t count, int32_t *previous);

// Mutexes (re-entrant for the owner, like Win32 mutexes).
int osMutexCreate(OsMutex **ppMutex);
void osMutexDestroy(OsMutex **ppMutex);
int osMutexWait(OsMutex *mutex, int32_t timeoutMs);
// Releases one hold; a thread that does not own the mutex gets OS_ERR_SYSTEM
// (Win32 ERROR_NOT_OWNER) and the mutex stays as it is.
int osMutexRelease(OsMutex *mutex);

// Interlocked operations on 32- and 64-bit values shared between threads
// (sequentially consistent). Increment and Decrement return the new value,
// Exchange and CompareExchange the value before, Add the new value.
int32_t osInterlockedIncrement(volatile int32_t *value);
int32_t osInterlockedDecrement(volatile int32_t *value);
int32_t osInterlockedExchange(volatile int32_t *value, int32_t newValue);
int32_t osInterlockedCompareExchange(volatile int32_t *value, int32_t newValue, int32_t comparand);
int32_t osInterlockedAdd(volatile int32_t *value, int32_t delta);
int32_t osInterlockedRead(volatile int32_t *value);
int64_t osInterlockedIncrement64(volatile int64_t *value);
int64_t osInterlockedDecrement64(volatile int64_t *value);
int64_t osInterlockedExchange64(volatile int64_t *value, int64_t newValue);
int64_t osInterlockedCompareExchange64(volatile int64_t *value, int64_t newValue, int64_t comparand);
int64_t osInterlockedAdd64(volatile int64_t *value, int64_t delta);
int64_t osInterlockedRead64(volatile int64_t *value);
