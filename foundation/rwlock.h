// rwlock: the reader-writer lock that guards the stores of the index, the
// action table, the request log and the other shared structures: many readers
// at a time, or one writer. The lock is embedded by value in the object it
// guards; rwlockInit must run before first use and rwlockDestroy after last.
//
// Rules callers rely on:
// - A reader that arrives while a writer waits yields to that writer first, so
//   a stream of new readers cannot keep a waiting writer out.
// - A writer gets the lock only when no reader and no writer holds it; the last
//   read release wakes it.
// - A write release lets every waiting reader in together.
// - The lock is not re-entrant. Threads that nest reads use a RwLockReadSection
//   of their own (rwlockReadSectionEnter/Leave), which takes the lock once per
//   outermost hold and lets a waiting writer in after every 100 nested reads.
// Waiting blocks (no spinning) and has no time limit. The counters are changed
// with atomic operations and may be read at any time for diagnostics.
#pragma once

#include <cstdint>

// The state while a writer holds the lock.
constexpr int32_t RWLOCK_WRITER_MARK = -99999999;

// More nested reads than this under one hold make a read section release and
// take the lock again, so that a waiting writer can get in.
constexpr int32_t RWLOCK_READS_PER_HOLD = 100;

struct RwLock {
  void *event;             // the wait object (owned; NULL before init and after destroy)
  int32_t writersWaiting;  // threads inside rwlockWriteLock
  int32_t state;           // readers holding the lock, or RWLOCK_WRITER_MARK
  int32_t waiters;         // threads inside either lock call
};

// Per-thread record of one thread's nested reads of one lock (zero-filled
// before first use; each thread keeps its own).
struct RwLockReadSection {
  int32_t depth;  // nested read holds of this thread
  int32_t reads;  // reads ended since the lock was last taken
};

// Creates the wait object and sets the counters to 0; nothing for NULL. When
// no memory is left for the wait object, event stays NULL and the lock still
// works: its waits use one wait object shared by all such locks.
void rwlockInit(RwLock *lock);

// Frees the wait object and clears it; nothing for NULL. The lock must not be
// held or waited for.
void rwlockDestroy(RwLock *lock);

// Takes the lock shared; returns when the calling thread holds it.
void rwlockReadLock(RwLock *lock);

// Takes the lock exclusive; returns when the calling thread holds it.
void rwlockWriteLock(RwLock *lock);

// Releases a shared hold.
void rwlockReadUnlock(RwLock *lock);

// Releases the exclusive hold.
void rwlockWriteUnlock(RwLock *lock);

// Enters one (possibly nested) read of the calling thread: the lock is taken
// shared when the depth goes from 0 to 1.
void rwlockReadSectionEnter(RwLock *lock, RwLockReadSection *section);

// Leaves one read: at depth 0 the lock is released; while still nested, once
// more than RWLOCK_READS_PER_HOLD reads have ended under one hold the lock is
// released and taken again at once, letting a waiting writer in first.
void rwlockReadSectionLeave(RwLock *lock, RwLockReadSection *section);
