#include "foundation/rwlock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

// The wait object behind RwLock::event. Readers that meet no writer take and
// release the lock with atomic operations alone. Everything else (waiting,
// writers, the turn counter) happens under the wait object's mutex, so that a
// waiter re-tests its condition after every change that can let it in: each
// change that can admit a waiting thread wakes all waiters, and each re-tests
// its own condition ("the retry decides who gets in"). A reader whose release
// brings the state to 0 while somebody waits takes the mutex before waking
// them, so a writer that has just found the lock held cannot miss the wake.
namespace {

struct RwLockWait {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t writerTurns = 0;  // write holds granted so far
};

std::atomic_ref<int32_t> counter(int32_t &word) { return std::atomic_ref<int32_t>(word); }

// A lock whose own wait object could not be made (no memory at rwlockInit)
// waits on this shared one instead: every wait re-tests its own lock's
// condition, so sharing costs only extra wake-ups, never a wrong admission.
RwLockWait &fallbackWait() {
  // built in static storage and never destroyed, so that it outlives every
  // lock, also while the process exits
  alignas(RwLockWait) static unsigned char storage[sizeof(RwLockWait)];
  static RwLockWait *shared = new (storage) RwLockWait();
  return *shared;
}

RwLockWait *waitOf(RwLock *lock) {
  return lock->event ? static_cast<RwLockWait *>(lock->event) : &fallbackWait();
}

// Takes a shared hold when no writer holds the lock; false when one does.
bool rwlockTryShared(RwLock *lock) {
  int32_t s = counter(lock->state).load();
  while (s >= 0)
    if (counter(lock->state).compare_exchange_weak(s, s + 1)) return true;
  return false;
}

}  // namespace

void rwlockInit(RwLock *lock) {
  if (!lock) return;
  lock->event = new (std::nothrow) RwLockWait();
  counter(lock->writersWaiting).store(0);
  counter(lock->state).store(0);
  counter(lock->waiters).store(0);
}

void rwlockDestroy(RwLock *lock) {
  if (!lock) return;
  delete static_cast<RwLockWait *>(lock->event);
  lock->event = nullptr;
}

void rwlockReadLock(RwLock *lock) {
  if (counter(lock->writersWaiting).load() == 0 && rwlockTryShared(lock)) return;
  RwLockWait *w = waitOf(lock);
  std::unique_lock<std::mutex> hold(w->mutex);
  bool writerWasWaiting = counter(lock->writersWaiting).load() > 0;
  counter(lock->waiters).fetch_add(1);
  if (writerWasWaiting) {
    // Yield to the writer that was waiting at entry: wait until a writer has
    // been granted the lock since, or no writer waits any more.
    uint32_t turn = w->writerTurns;
    w->changed.wait(hold, [&] {
      return w->writerTurns != turn || counter(lock->writersWaiting).load() == 0;
    });
  }
  w->changed.wait(hold, [&] { return rwlockTryShared(lock); });
  counter(lock->waiters).fetch_sub(1);
}

void rwlockWriteLock(RwLock *lock) {
  RwLockWait *w = waitOf(lock);
  std::unique_lock<std::mutex> hold(w->mutex);
  counter(lock->waiters).fetch_add(1);
  counter(lock->writersWaiting).fetch_add(1);
  w->changed.wait(hold, [&] {
    int32_t expected = 0;
    return counter(lock->state).compare_exchange_strong(expected, RWLOCK_WRITER_MARK);
  });
  w->writerTurns++;
  counter(lock->writersWaiting).fetch_sub(1);
  counter(lock->waiters).fetch_sub(1);
}

void rwlockReadUnlock(RwLock *lock) {
  if (counter(lock->state).fetch_sub(1) - 1 != 0 || counter(lock->waiters).load() == 0) return;
  RwLockWait *w = waitOf(lock);
  std::lock_guard<std::mutex> hold(w->mutex);
  w->changed.notify_all();
}

void rwlockWriteUnlock(RwLock *lock) {
  RwLockWait *w = waitOf(lock);
  std::lock_guard<std::mutex> hold(w->mutex);
  counter(lock->state).exchange(0);
  if (counter(lock->waiters).load() != 0) w->changed.notify_all();
}

void rwlockReadSectionEnter(RwLock *lock, RwLockReadSection *section) {
  if (section->depth == 0) {
    rwlockReadLock(lock);
    section->reads = 0;
  }
  section->depth++;
}

void rwlockReadSectionLeave(RwLock *lock, RwLockReadSection *section) {
  if (section->depth <= 0) return;
  section->depth--;
  section->reads++;
  if (section->depth > 0 && section->reads <= RWLOCK_READS_PER_HOLD) return;
  rwlockReadUnlock(lock);
  if (section->depth > 0) {
    rwlockReadLock(lock);
    section->reads = 0;
  }
}
