/*
 * Takes and releases byte-range locks with the F_OFD_* commands of fcntl. The try and the endless
 * wait share setLock, which checks arguments and sorts the errors; the timed wait repeats the try
 * until its deadline. No state is kept here, as the kernel holds the locks.
 */
#include "platform/oslock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/oserror.h"
#include "platform/ostime.h"

namespace {

struct flock makeLock(short type, int64_t offset, int64_t length) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // must be 0 for open-file-description locks
  return fl;
}

int setLock(int fd, int64_t offset, int64_t length, int mode, bool wait) {
  if (fd < 0 || offset < 0 || length < 0 || (mode != OS_LOCK_SHARED && mode != OS_LOCK_EXCLUSIVE))
    return osErrorFailArg();
  struct flock fl = makeLock(mode == OS_LOCK_EXCLUSIVE ? F_WRLCK : F_RDLCK, offset, length);
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return OS_OK;
    int err = errno;
    // A signal can interrupt the waiting call before the lock is taken, so ask again.
    if (err == EINTR && wait) continue;
    // Either errno value may report a conflicting lock; both become OS_ERR_BUSY, which the timed
    // wait relies on to go on polling.
    if (!wait && (err == EAGAIN || err == EACCES)) {
      osErrorSetWin32(EAGAIN, OS_ERROR_LOCK_VIOLATION);
      return OS_ERR_BUSY;
    }
    osErrorSet(err);
    return OS_ERR_SYSTEM;
  }
}

}  // namespace

int osLockTry(int fd, int64_t offset, int64_t length, int mode) { return setLock(fd, offset, length, mode, false); }

int osLockWait(int fd, int64_t offset, int64_t length, int mode) { return setLock(fd, offset, length, mode, true); }

int osLockWaitTimed(int fd, int64_t offset, int64_t length, int mode, int32_t timeoutMs) {
  if (timeoutMs < 0) return osLockWait(fd, offset, length, mode);
  // No timed form of the lock call exists; poll with a short, growing pause.
  int64_t deadline = osTimeMonotonicMs() + timeoutMs;
  int64_t pauseMs = 1;
  for (;;) {
    int r = osLockTry(fd, offset, length, mode);
    // Success and real errors end the polling at once. The try comes before the deadline check, so
    // a timeout of 0 still makes one attempt.
    if (r != OS_ERR_BUSY) return r;
    int64_t left = deadline - osTimeMonotonicMs();
    if (left <= 0) {
      osErrorSetWin32(ETIMEDOUT, OS_ERROR_LOCK_VIOLATION);
      return OS_ERR_TIMEOUT;
    }
    // The pause doubles from 1 ms through 2, 4, 8, 16 and 32 to 64 and stays there, but is cut to
    // the time left so that the sleep is not set beyond the deadline.
    int64_t ms = pauseMs < left ? pauseMs : left;
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    // A signal may end the sleep early; that only brings the next try forward.
    nanosleep(&ts, nullptr);
    if (pauseMs < 50) pauseMs *= 2;
  }
}

int osLockRelease(int fd, int64_t offset, int64_t length) {
  if (fd < 0 || offset < 0 || length < 0) return osErrorFailArg();
  struct flock fl = makeLock(F_UNLCK, offset, length);
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}

int osLockSetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  // The flags are read first so that the other descriptor flags survive.
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}
