/*
 * Implements named events shared between processes as a small shared-memory object holding a
 * robust mutex, a condition variable and the event's state. Create either makes and initializes
 * the object or joins an existing one; Open only joins. The creator stores the magic last, and
 * joiners wait for the size and then for the magic before they use the mutex. Set, Reset and Wait
 * work on the shared state under that mutex. Close drops one process's mapping, while the name
 * lasts until Remove.
 */
#include "platform/osnamedevent.h"

#include "platform/oserror.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

constexpr uint32_t kMagic = 0x54584556;  // "VEXT": set once the object is ready

// The shared object. Only this process layer reads it; every process of the
// user runs the same build, so its layout needs no file format.
struct Shared {
  // Stored with release order after the other fields are filled; a joiner that loads it with
  // acquire order sees them complete.
  std::atomic<uint32_t> magic;
  // Written before the magic and not changed afterwards.
  int32_t manualReset;
  // Guarded by the mutex once the object is published.
  int32_t signaled;
  // Waiters compare it only for inequality, so wrapping past the maximum does no harm in itself.
  uint32_t generation;  // counts the sets of a manual-reset event
  pthread_mutex_t mutex;
  pthread_cond_t cond;
};

// The user id keeps the events of different users apart: for uid 1000 the name "ready" ends in
// "-1000-ready".
std::string objectName(const char *name) {
  return "/tamrix-" + std::to_string(getuid()) + "-" + name;
}

// A shared-memory name may hold no slash after its first character. The limit of 199 bytes leaves
// room for the prefix and user id within the 255 bytes Linux allows.
bool validName(const char *name) {
  if (!name || !*name) return false;
  for (const char *p = name; *p; ++p)
    if (*p == '/' || *p == '\\') return false;
  return strlen(name) < 200;
}

// Returns 0 with the mutex held. EOWNERDEAD also means it is held, but it must be marked
// consistent before the unlock, or it becomes unusable for everyone.
int lockShared(Shared *s) {
  int rc = pthread_mutex_lock(&s->mutex);
  if (rc == EOWNERDEAD) {
    // A process died holding it; the flag is a plain word, still sound.
    pthread_mutex_consistent(&s->mutex);
    rc = 0;
  }
  return rc;
}

// The mapping outlives the descriptor, so callers close fd straight afterwards.
int mapObject(int fd, Shared **out) {
  void *p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  *out = static_cast<Shared *>(p);
  return OS_OK;
}

}  // namespace

struct OsNamedEvent {
  Shared *shared = nullptr;
};

// Another local user created an object of this name first (the name is
// predictable): refused, and the error says so.
static int refuseForeign(const std::string &obj) {
  std::string note = "shared memory object " + obj + " is owned by another user";
  osErrorSetNote(EACCES, OS_ERROR_ACCESS_DENIED, note.c_str());
  return OS_ERR_SYSTEM;
}

static int openExisting(const std::string &obj, OsNamedEvent **ppEvent) {
  int fd = shm_open(obj.c_str(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Keep errno, since the stat below may replace it.
    int e = errno;
    struct stat other = {};
    // Shared-memory objects are the files of /dev/shm on Linux.
    if (e == EACCES && stat(("/dev/shm" + obj).c_str(), &other) == 0 && other.st_uid != getuid())
      return refuseForeign(obj);
    osErrorSetWin32(e, e == ENOENT ? OS_ERROR_FILE_NOT_FOUND : osErrorToWin32(e));
    return OS_ERR_SYSTEM;
  }
  struct stat st = {};
  // Wait (briefly) for the creator to size and fill it.
  for (int i = 0; i < 1000; ++i) {
    if (fstat(fd, &st) != 0) break;
    if (static_cast<size_t>(st.st_size) >= sizeof(Shared)) break;
    usleep(1000);
  }
  bool known = fstat(fd, &st) == 0;
  if (!known || st.st_uid != getuid() || static_cast<size_t>(st.st_size) < sizeof(Shared)) {
    close(fd);
    if (known && st.st_uid != getuid()) return refuseForeign(obj);
    osErrorSetWin32(EACCES, OS_ERROR_ACCESS_DENIED);
    return OS_ERR_SYSTEM;
  }
  Shared *s = nullptr;
  int rc = mapObject(fd, &s);
  close(fd);
  if (rc != OS_OK) return rc;
  // The size is set before the contents. Fresh shared memory reads as zero, so the magic does not
  // match until the creator has finished; this wait has the same limit as the one above.
  for (int i = 0; i < 1000 && s->magic.load(std::memory_order_acquire) != kMagic; ++i) usleep(1000);
  if (s->magic.load(std::memory_order_acquire) != kMagic) {
    munmap(s, sizeof(Shared));
    osErrorSetWin32(EPROTO, OS_ERROR_INVALID_HANDLE);
    return OS_ERR_SYSTEM;
  }
  auto *ev = new (std::nothrow) OsNamedEvent;
  if (!ev) {
    munmap(s, sizeof(Shared));
    return OS_ERR_MEMORY;
  }
  ev->shared = s;
  *ppEvent = ev;
  return OS_OK;
}

int osNamedEventCreate(const char *name, int manualReset, int initialState, OsNamedEvent **ppEvent,
                       int *pExisted) {
  if (!validName(name) || !ppEvent || *ppEvent) return OS_ERR_ARG;
  std::string obj = objectName(name);
  // The name can vanish between the failed exclusive create and the open. The loop then starts
  // over, three attempts in all, and ends with EAGAIN.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_EXCL lets just one process become the creator; the others get EEXIST and join its object.
    int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) {
        osErrorSet(errno);
        return OS_ERR_SYSTEM;
      }
      int rc = openExisting(obj, ppEvent);
      if (rc == OS_OK) {
        if (pExisted) *pExisted = 1;
        // Success still leaves OS_ERROR_ALREADY_EXISTS as the last error, so a caller can tell
        // joining from creating. For an object that already exists, manualReset and initialState
        // are ignored.
        osErrorSetWin32(EEXIST, OS_ERROR_ALREADY_EXISTS);
        return OS_OK;
      }
      if (osErrorGetWin32() == OS_ERROR_FILE_NOT_FOUND) continue;  // removed meanwhile
      return rc;
    }
    Shared *s = nullptr;
    if (ftruncate(fd, sizeof(Shared)) != 0 || mapObject(fd, &s) != OS_OK) {
      int e = errno;
      close(fd);
      shm_unlink(obj.c_str());
      osErrorSet(e);
      return OS_ERR_SYSTEM;
    }
    close(fd);
    s->manualReset = manualReset ? 1 : 0;
    s->signaled = initialState ? 1 : 0;
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    // Both mutex and condition variable must be process-shared, as they are used through mappings
    // in several processes.
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &ma);
    pthread_mutexattr_destroy(&ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    // Must be the clock osNamedEventWait builds its deadline from; it also keeps timeouts
    // unaffected by changes of the wall clock.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    pthread_cond_init(&s->cond, &ca);
    pthread_condattr_destroy(&ca);
    // Must stay the last step of the setup: from here on other processes lock the mutex.
    s->magic.store(kMagic, std::memory_order_release);
    auto *ev = new (std::nothrow) OsNamedEvent;
    if (!ev) {
      munmap(s, sizeof(Shared));
      return OS_ERR_MEMORY;
    }
    ev->shared = s;
    *ppEvent = ev;
    if (pExisted) *pExisted = 0;
    osErrorClear();
    return OS_OK;
  }
  osErrorSet(EAGAIN);
  return OS_ERR_SYSTEM;
}

int osNamedEventOpen(const char *name, OsNamedEvent **ppEvent) {
  if (!validName(name) || !ppEvent || *ppEvent) return OS_ERR_ARG;
  return openExisting(objectName(name), ppEvent);
}

int osNamedEventSet(OsNamedEvent *event) {
  if (!event) return OS_ERR_ARG;
  Shared *s = event->shared;
  if (lockShared(s) != 0) return OS_ERR_SYSTEM;
  s->signaled = 1;
  // A manual-reset event wakes all waiters. Otherwise one is enough, since only one can take the
  // signal; two sets with no wait between them count as one.
  if (s->manualReset) {
    ++s->generation;
    pthread_cond_broadcast(&s->cond);
  }
  else pthread_cond_signal(&s->cond);
  pthread_mutex_unlock(&s->mutex);
  return OS_OK;
}

int osNamedEventReset(OsNamedEvent *event) {
  if (!event) return OS_ERR_ARG;
  Shared *s = event->shared;
  if (lockShared(s) != 0) return OS_ERR_SYSTEM;
  // The generation stays as it is, so waiters already released by an earlier set still get
  // through.
  s->signaled = 0;
  pthread_mutex_unlock(&s->mutex);
  return OS_OK;
}

int osNamedEventWait(OsNamedEvent *event, int32_t timeoutMs) {
  if (!event) return OS_ERR_ARG;
  Shared *s = event->shared;
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  if (timeoutMs >= 0) {
    deadline.tv_sec += timeoutMs / 1000;
    // The carry keeps tv_nsec below one second, as timedwait demands: 1500 ms from 10.7 s gives 11
    // s and 1200000000 ns, which becomes 12.2 s.
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
  }
  if (lockShared(s) != 0) return OS_ERR_SYSTEM;
  int rc = 0;
  // A set of a manual-reset event releases every waiter of that moment, even
  // when a reset follows before they run: they watch the count of sets too.
  uint32_t seen = s->generation;
  auto released = [&] { return s->manualReset && s->generation != seen; };
  // The condition is tested again after each wakeup, because wakeups can be spurious or another
  // waiter may have taken the signal. An event already set returns without waiting, even with a
  // timeout of 0.
  while (!s->signaled && !released()) {
    rc = timeoutMs < 0 ? pthread_cond_wait(&s->cond, &s->mutex)
                       : pthread_cond_timedwait(&s->cond, &s->mutex, &deadline);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&s->mutex);
      rc = 0;
    }
    if (rc == ETIMEDOUT) break;
  }
  // Judged by the state and not by rc, so a set that arrives together with the timeout still
  // counts.
  bool got = s->signaled != 0 || released();
  // The waiter takes the signal of an auto-reset event while holding the mutex, so each signal
  // lets one waiter through.
  if (got && !s->manualReset) s->signaled = 0;
  pthread_mutex_unlock(&s->mutex);
  if (!got) return osErrorFailTimeout();
  return OS_OK;
}

void osNamedEventClose(OsNamedEvent **ppEvent) {
  if (!ppEvent || !*ppEvent) return;
  // The mutex and condition variable are not destroyed, as other processes may still be using
  // them.
  munmap((*ppEvent)->shared, sizeof(Shared));
  delete *ppEvent;
  *ppEvent = nullptr;
}

int osNamedEventRemove(const char *name) {
  if (!validName(name)) return OS_ERR_ARG;
  // Only the name goes: processes that have the object mapped keep using it, while a later create
  // under this name makes a separate event.
  if (shm_unlink(objectName(name).c_str()) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}
