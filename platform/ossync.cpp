/*
 * Implements critical sections, events, semaphores, mutexes and interlocked operations on the C++
 * standard library and compiler atomics. Objects are made and freed through two shared templates
 * that check the caller's holder and fill or clear it. Events and semaphores pair a mutex with a
 * condition variable: setters change the state under the lock and notify, and waiters recheck a
 * predicate through one shared wait helper. Mutexes add an owner and a depth to a recursive timed
 * lock, so that a release by the wrong thread is refused.
 */
#include "platform/ossync.h"

#include <errno.h>

#include <chrono>
#include <condition_variable>
#include <atomic>
#include <mutex>
#include <thread>
#include <new>

#include "platform/oserror.h"

struct OsCriticalSection {
  std::recursive_mutex lock;
};

struct OsEvent {
  std::mutex lock;
  std::condition_variable cond;
  bool manualReset = false;
  bool signaled = false;
  uint64_t generation = 0;  // counts sets of a manual-reset event
};

struct OsSemaphore {
  std::mutex lock;
  std::condition_variable cond;
  int32_t count = 0;
  int32_t maxCount = 1;
};

// The owner is atomic because osMutexRelease reads it before it is known to hold the lock.
struct OsMutex {
  std::recursive_timed_mutex lock;
  std::atomic<std::thread::id> owner{};  // the holding thread, none when free
  int32_t depth = 0;                      // holds by the owner; guarded by lock
};

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
int createInto(T **pp) {
  // A holder that is already filled is refused, since overwriting it would leak the object it
  // points to.
  if (!pp || *pp) return osErrorFailArg();
  *pp = new (std::nothrow) T;
  if (!*pp) return osErrorFailErrno(ENOMEM);
  return OS_OK;
}

template <typename T>
void destroyHolder(T **pp) {
  if (!pp || !*pp) return;
  delete *pp;
  *pp = nullptr;
}

// Waits on cond until ready() holds or the time-out passes: true when ready.
template <typename Pred>
bool waitFor(std::condition_variable &cond, std::unique_lock<std::mutex> &guard, int32_t timeoutMs, Pred ready) {
  if (timeoutMs < 0) {
    cond.wait(guard, ready);
    return true;
  }
  // The deadline is fixed once on the steady clock, so spurious wake-ups do not lengthen the wait
  // and changes of the system time do not disturb it. A time-out of 0 just tests the predicate.
  return cond.wait_until(guard, Clock::now() + std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

int osCriticalSectionCreate(OsCriticalSection **pp) { return createInto(pp); }
void osCriticalSectionDestroy(OsCriticalSection **pp) { destroyHolder(pp); }
void osCriticalSectionEnter(OsCriticalSection *s) { s->lock.lock(); }
int osCriticalSectionTryEnter(OsCriticalSection *s) { return s->lock.try_lock() ? 1 : 0; }
void osCriticalSectionLeave(OsCriticalSection *s) { s->lock.unlock(); }

int osEventCreate(OsEvent **pp, int manualReset, int initialState) {
  int r = createInto(pp);
  if (r != OS_OK) return r;
  (*pp)->manualReset = manualReset != 0;
  (*pp)->signaled = initialState != 0;
  return OS_OK;
}

void osEventDestroy(OsEvent **pp) { destroyHolder(pp); }

int osEventSet(OsEvent *e) {
  if (!e) return osErrorFailArg();
  std::lock_guard<std::mutex> guard(e->lock);
  if (e->manualReset) {
    e->signaled = true;
    ++e->generation;
    e->cond.notify_all();
  } else if (!e->signaled) {
    // Sets do not add up: two sets before a wait still let just one waiter through.
    e->signaled = true;
    e->cond.notify_one();
  }
  return OS_OK;
}

int osEventReset(OsEvent *e) {
  if (!e) return osErrorFailArg();
  std::lock_guard<std::mutex> guard(e->lock);
  // The generation stays as it is, so threads released by an earlier set still get through.
  e->signaled = false;
  return OS_OK;
}

int osEventWait(OsEvent *e, int32_t timeoutMs) {
  if (!e) return osErrorFailArg();
  std::unique_lock<std::mutex> guard(e->lock);
  if (e->manualReset) {
    // A set releases every thread waiting at that moment, even when a reset
    // follows before they run: they watch the generation as well as the flag.
    uint64_t seen = e->generation;
    // For example, a waiter that saw generation 4 returns once a set makes it 5, though a reset
    // has cleared the flag again.
    if (!waitFor(e->cond, guard, timeoutMs, [&] { return e->signaled || e->generation != seen; })) return osErrorFailTimeout();
    return OS_OK;
  }
  if (!waitFor(e->cond, guard, timeoutMs, [&] { return e->signaled; })) return osErrorFailTimeout();
  e->signaled = false;  // this waiter takes the one set
  return OS_OK;
}

int osEventIsSet(OsEvent *e) {
  if (!e) return 0;
  std::lock_guard<std::mutex> guard(e->lock);
  return e->signaled ? 1 : 0;
}

int osSemaphoreCreate(OsSemaphore **pp, int32_t initialCount, int32_t maxCount) {
  if (maxCount < 1 || initialCount < 0 || initialCount > maxCount) return osErrorFailArg();
  int r = createInto(pp);
  if (r != OS_OK) return r;
  (*pp)->count = initialCount;
  (*pp)->maxCount = maxCount;
  return OS_OK;
}

void osSemaphoreDestroy(OsSemaphore **pp) { destroyHolder(pp); }

int osSemaphoreWait(OsSemaphore *s, int32_t timeoutMs) {
  if (!s) return osErrorFailArg();
  std::unique_lock<std::mutex> guard(s->lock);
  if (!waitFor(s->cond, guard, timeoutMs, [&] { return s->count > 0; })) return osErrorFailTimeout();
  // The lock is held again after the wait, so no other thread can take this count in between.
  --s->count;
  return OS_OK;
}

int osSemaphoreRelease(OsSemaphore *s, int32_t count, int32_t *previous) {
  if (!s || count < 1) return osErrorFailArg();
  std::lock_guard<std::mutex> guard(s->lock);
  // Subtracting keeps the test free of overflow, which adding count to the current value would
  // not. With 3 counts and a maximum of 5, a release of 3 exceeds the 2 left and is refused.
  if (count > s->maxCount - s->count) {
    osErrorSetWin32(EOVERFLOW, OS_ERROR_TOO_MANY_POSTS);
    return OS_ERR_LIMIT;
  }
  if (previous) *previous = s->count;
  s->count += count;
  if (count == 1)
    s->cond.notify_one();
  else
    s->cond.notify_all();
  return OS_OK;
}

int osMutexCreate(OsMutex **pp) { return createInto(pp); }
void osMutexDestroy(OsMutex **pp) { destroyHolder(pp); }

int osMutexWait(OsMutex *m, int32_t timeoutMs) {
  if (!m) return osErrorFailArg();
  if (timeoutMs < 0) {
    m->lock.lock();
  } else if (!m->lock.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
    return osErrorFailTimeout();
  }
  // Runs with the lock held; only the first hold records the owner, nested ones just raise the
  // depth.
  if (m->depth++ == 0) m->owner.store(std::this_thread::get_id());
  return OS_OK;
}

int osMutexRelease(OsMutex *m) {
  if (!m) return osErrorFailArg();
  // Only the owner may release, as with ReleaseMutex: unlocking a mutex
  // another thread holds would be undefined behaviour.
  if (m->owner.load() != std::this_thread::get_id()) {
    osErrorSetWin32(EPERM, OS_ERROR_NOT_OWNER);
    return OS_ERR_SYSTEM;
  }
  // The owner is cleared before the unlock; done afterwards, it could wipe out the id the next
  // holder has just stored.
  if (--m->depth == 0) m->owner.store(std::thread::id());
  m->lock.unlock();
  return OS_OK;
}

int32_t osInterlockedIncrement(volatile int32_t *v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
int32_t osInterlockedDecrement(volatile int32_t *v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
int32_t osInterlockedExchange(volatile int32_t *v, int32_t n) { return __atomic_exchange_n(v, n, __ATOMIC_SEQ_CST); }
int32_t osInterlockedCompareExchange(volatile int32_t *v, int32_t n, int32_t comparand) {
  // On a mismatch the builtin writes the value found into comparand; on a match comparand already
  // equals the old value, so returning it is right both ways. With *v at 5 and n at 9, comparand 5
  // stores 9 and returns 5, while comparand 7 stores nothing and also returns 5.
  __atomic_compare_exchange_n(v, &comparand, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
int32_t osInterlockedAdd(volatile int32_t *v, int32_t d) { return __atomic_add_fetch(v, d, __ATOMIC_SEQ_CST); }
int32_t osInterlockedRead(volatile int32_t *v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
int64_t osInterlockedIncrement64(volatile int64_t *v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
int64_t osInterlockedDecrement64(volatile int64_t *v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }
int64_t osInterlockedExchange64(volatile int64_t *v, int64_t n) { return __atomic_exchange_n(v, n, __ATOMIC_SEQ_CST); }
int64_t osInterlockedCompareExchange64(volatile int64_t *v, int64_t n, int64_t comparand) {
  __atomic_compare_exchange_n(v, &comparand, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
int64_t osInterlockedAdd64(volatile int64_t *v, int64_t d) { return __atomic_add_fetch(v, d, __ATOMIC_SEQ_CST); }
int64_t osInterlockedRead64(volatile int64_t *v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
