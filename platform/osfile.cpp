#include "platform/osfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/oserror.h"
#include "platform/oshook.h"

namespace {

// A failed system call: OS_ERR_SYSTEM for every errno value, ENOMEM too
// (osErrorFailErrno would give OS_ERR_MEMORY for that one).
int failErrno(int err) {
  osErrorSet(err);
  return OS_ERR_SYSTEM;
}

int failPath(int err, const char *path) {
  osErrorSetForPath(err, path);
  return OS_ERR_SYSTEM;
}

void fillInfo(const struct stat &st, OsFileInfo *info) {
  info->size = static_cast<int64_t>(st.st_size);
  info->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  info->mtimeNsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
  info->mode = static_cast<uint32_t>(st.st_mode & 07777);
  info->uid = static_cast<uint32_t>(st.st_uid);
  info->isDir = S_ISDIR(st.st_mode) ? 1 : 0;
  info->isRegular = S_ISREG(st.st_mode) ? 1 : 0;
  info->isLink = 0;
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
}

// The loop of the read and write calls: moves size bytes in pieces,
// piece(p, n, done) reading or writing at most n bytes at p, done bytes into
// the transfer (read/write or pread/pwrite); EINTR retries. A read stops
// early at the end of the file (a piece of 0 bytes); a write goes on until
// every byte is written.
template <typename Byte, typename Piece>
int64_t transferAll(Byte *p, size_t size, bool reading, Piece piece) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = piece(p + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno(errno);
    }
    if (n == 0 && reading) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

// Copies the data of an open regular file into a new descriptor.
int copyData(int in, int out) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    int64_t n = osFileRead(in, buf.data(), buf.size());
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return OS_OK;
    int64_t w = osFileWrite(out, buf.data(), static_cast<size_t>(n));
    if (w < 0) return static_cast<int>(w);
  }
}

}  // namespace

int osFileOpen(const char *path, int flags, uint32_t mode, int *pFd) {
  if (pFd) *pFd = -1;
  if (!path || !pFd || (flags & OS_OPEN_READWRITE) == 0) return osErrorFailArg();
  int of = O_CLOEXEC;
  switch (flags & OS_OPEN_READWRITE) {
    case OS_OPEN_READ: of |= O_RDONLY; break;
    case OS_OPEN_WRITE: of |= O_WRONLY; break;
    default: of |= O_RDWR; break;
  }
  if (flags & OS_OPEN_CREATE) of |= O_CREAT;
  if ((flags & OS_OPEN_CREATE) && (flags & OS_OPEN_EXCLUSIVE)) of |= O_EXCL;
  if (flags & OS_OPEN_TRUNCATE) {
    if ((flags & OS_OPEN_WRITE) == 0) return osErrorFailArg();
    of |= O_TRUNC;
  }
  if (flags & OS_OPEN_APPEND) of |= O_APPEND;
  if (flags & OS_OPEN_DIRECTORY) {
    if ((flags & ~OS_OPEN_DIRECTORY) != OS_OPEN_READ) return osErrorFailArg();
    of |= O_DIRECTORY;
  }
  int fd;
  do {
    fd = open(path, of, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == EEXIST)
      osErrorSetWin32(err, OS_ERROR_FILE_EXISTS);
    else
      osErrorSetForPath(err, path);
    return OS_ERR_SYSTEM;
  }
  // Opening a directory for writing already failed with EISDIR; a read-only
  // open succeeds on Linux, so refuse it here unless a directory was asked for.
  struct stat st;
  if (!(flags & OS_OPEN_DIRECTORY) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return failErrno(EISDIR);
  }
  *pFd = fd;
  return OS_OK;
}

int osFileClose(int fd) {
  if (fd < 0) return OS_OK;
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (close(fd) != 0 && errno != EINTR) return failErrno(errno);
  return OS_OK;
}

int64_t osFileRead(int fd, void *buf, size_t size) {
  if (!buf && size) return osErrorFailArg();
  auto piece = [fd](char *p, size_t n, size_t) { return read(fd, p, n); };
  return transferAll(static_cast<char *>(buf), size, true, piece);
}

int64_t osFileWrite(int fd, const void *buf, size_t size) {
  if (!buf && size) return osErrorFailArg();
  if (int err = osHookBeforeWrite(fd, size)) return failErrno(err);
  auto piece = [fd](const char *p, size_t n, size_t) { return write(fd, p, n); };
  return transferAll(static_cast<const char *>(buf), size, false, piece);
}

int64_t osFileReadAt(int fd, void *buf, size_t size, int64_t offset) {
  if ((!buf && size) || offset < 0) return osErrorFailArg();
  auto piece = [fd, offset](char *p, size_t n, size_t done) {
    return pread(fd, p, n, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  };
  return transferAll(static_cast<char *>(buf), size, true, piece);
}

int64_t osFileWriteAt(int fd, const void *buf, size_t size, int64_t offset) {
  if ((!buf && size) || offset < 0) return osErrorFailArg();
  if (int err = osHookBeforeWrite(fd, size)) return failErrno(err);
  auto piece = [fd, offset](const char *p, size_t n, size_t done) {
    return pwrite(fd, p, n, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  };
  return transferAll(static_cast<const char *>(buf), size, false, piece);
}

int64_t osFileSeek(int fd, int64_t offset, int origin) {
  int whence = origin == OS_SEEK_SET ? SEEK_SET : origin == OS_SEEK_CUR ? SEEK_CUR : origin == OS_SEEK_END ? SEEK_END : -1;
  if (whence < 0) return osErrorFailArg();
  off_t r = lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) return failErrno(errno);
  return static_cast<int64_t>(r);
}

int osFileGetSize(int fd, int64_t *pSize) {
  if (!pSize) return osErrorFailArg();
  struct stat st;
  if (fstat(fd, &st) != 0) return failErrno(errno);
  *pSize = static_cast<int64_t>(st.st_size);
  return OS_OK;
}

int osFileSetSize(int fd, int64_t size) {
  if (size < 0) return osErrorFailArg();
  if (int err = osHookBeforeResize(fd, size)) return failErrno(err);
  int r;
  do {
    r = ftruncate(fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  if (r != 0) return failErrno(errno);
  return OS_OK;
}

int osFileReserve(int fd, int64_t offset, int64_t length) {
  if (offset < 0 || length < 0 || offset > INT64_MAX - length) return osErrorFailArg();
  if (length == 0) return OS_OK;
  if (int err = osHookBeforeResize(fd, offset + length)) return failErrno(err);
  struct stat st;
  if (fstat(fd, &st) != 0) return failErrno(errno);
  int err;
  do {
    err = posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (err == EINTR);
  if (err == 0) return OS_OK;
  // A failed reservation may have grown the file by what it got: the file
  // keeps its old size (nothing maps the part beyond it yet).
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_size > st.st_size) {
    int r;
    do {
      r = ftruncate(fd, st.st_size);
    } while (r != 0 && errno == EINTR);
  }
  return failErrno(err);
}

int osFileSync(int fd) {
  if (int err = osHookBeforeSync(fd)) return failErrno(err);
  if (fsync(fd) != 0) return failErrno(errno);
  return OS_OK;
}

int osFileStat(const char *path, OsFileInfo *info) {
  if (!path || !info) return osErrorFailArg();
  struct stat st;
  if (stat(path, &st) != 0) return failPath(errno, path);
  fillInfo(st, info);
  struct stat lst;
  if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) info->isLink = 1;
  return OS_OK;
}

int osFileStatFd(int fd, OsFileInfo *info) {
  if (!info) return osErrorFailArg();
  struct stat st;
  if (fstat(fd, &st) != 0) return failErrno(errno);
  fillInfo(st, info);
  return OS_OK;
}

int osFileExists(const char *path) {
  if (!path) return 0;
  struct stat st;
  return lstat(path, &st) == 0 ? 1 : 0;
}

int osFileAccess(const char *path, int how) {
  if (!path || (how & ~7)) return osErrorFailArg();
  int mode = how == 0 ? F_OK : ((how & OS_ACCESS_READ) ? R_OK : 0) | ((how & OS_ACCESS_WRITE) ? W_OK : 0) |
                                   ((how & OS_ACCESS_EXECUTE) ? X_OK : 0);
  if (access(path, mode) != 0) return failPath(errno, path);
  return OS_OK;
}

int osFileRemove(const char *path) {
  if (!path) return osErrorFailArg();
  if (unlink(path) != 0) return failPath(errno, path);
  return OS_OK;
}

int osFileCopy(const char *from, const char *to, int failIfExists) {
  if (!from || !to) return osErrorFailArg();
  int in = -1;
  int r = osFileOpen(from, OS_OPEN_READ, 0, &in);
  if (r != OS_OK) return r;
  // osFileOpen has refused a directory already; a device or pipe is no file
  // to copy either.
  struct stat st;
  bool statted = fstat(in, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    int err = statted ? EINVAL : errno;
    osFileClose(in);
    return failErrno(err);
  }
  // Copying a file onto itself would cut it to nothing before reading it.
  struct stat target;
  if (stat(to, &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
    osFileClose(in);
    if (failIfExists) {
      osErrorSetWin32(EEXIST, OS_ERROR_FILE_EXISTS);
      return OS_ERR_SYSTEM;
    }
    return failErrno(EBUSY);
  }
  int out = -1;
  int flags = OS_OPEN_WRITE | OS_OPEN_CREATE | (failIfExists ? OS_OPEN_EXCLUSIVE : OS_OPEN_TRUNCATE);
  r = osFileOpen(to, flags, static_cast<uint32_t>(st.st_mode & 07777), &out);
  if (r != OS_OK) {
    int err = osErrorGet();
    uint32_t w = osErrorGetWin32();
    osFileClose(in);
    osErrorSetWin32(err, w);
    return r;
  }
  r = copyData(in, out);
  if (r == OS_OK) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
  }
  int err = osErrorGet();
  uint32_t w = osErrorGetWin32();
  osFileClose(in);
  if (osFileClose(out) != OS_OK && r == OS_OK) {
    r = OS_ERR_SYSTEM;
    err = osErrorGet();
    w = osErrorGetWin32();
  }
  if (r != OS_OK) {
    unlink(to);
    osErrorSetWin32(err, w);
  }
  return r;
}

int osFileMove(const char *from, const char *to) {
  if (!from || !to) return osErrorFailArg();
  int err = osHookBeforeRename(from, to);
  if (err == 0) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return OS_OK;
    err = errno;
  }
  if (err == EINVAL || err == ENOSYS) {
    // The file system or kernel lacks the no-replace rename: a hard link fails
    // when the target exists, and unlinking the source completes the move.
    struct stat st;
    if (lstat(from, &st) != 0) return failPath(errno, from);
    if (!S_ISDIR(st.st_mode)) {
      if (link(from, to) == 0) {
        if (unlink(from) == 0) return OS_OK;
        // The source stays (its directory may forbid removal): take the new
        // name away again, so that a failed move changes nothing.
        int uerr = errno;
        unlink(to);
        return failPath(uerr, from);
      }
      err = errno;
      if (err != EXDEV && err != EPERM && err != EOPNOTSUPP) return failPath(err, to);
    }
    // Directories (and file systems without hard links): check, then rename.
    if (lstat(to, &st) == 0) return failErrno(EEXIST);
    if (rename(from, to) == 0) return OS_OK;
    err = errno;
  }
  if (err == EXDEV) {
    struct stat st;
    if (lstat(from, &st) != 0) return failPath(errno, from);
    if (!S_ISREG(st.st_mode)) return failErrno(EXDEV);
    int r = osFileCopy(from, to, 1);
    if (r != OS_OK) {
      // A move onto an existing name reports it as the rename would.
      if (osErrorGet() == EEXIST) osErrorSet(EEXIST);
      return r;
    }
    if (unlink(from) != 0) {
      // The copy stands; the source could not be removed. Undo the copy so a
      // failed move leaves things as they were.
      int uerr = errno;
      unlink(to);
      return failErrno(uerr);
    }
    return OS_OK;
  }
  if (err == ENOENT && !osFileExists(from)) return failPath(err, from);
  return failPath(err, to);
}

int osFileReplace(const char *from, const char *to) {
  if (!from || !to) return osErrorFailArg();
  if (rename(from, to) != 0) {
    int err = errno;
    if (err == ENOENT && !osFileExists(from)) return failPath(err, from);
    return failPath(err, to);
  }
  return OS_OK;
}

int osFileSetMode(const char *path, uint32_t mode) {
  if (!path) return osErrorFailArg();
  if (chmod(path, static_cast<mode_t>(mode & 07777)) != 0) return failPath(errno, path);
  return OS_OK;
}

int osFileGetRealPath(const char *path, char **pOut) {
  if (!path || !pOut || *pOut) return osErrorFailArg();
  char *r = realpath(path, nullptr);
  if (!r) return failPath(errno, path);
  *pOut = r;
  return OS_OK;
}
