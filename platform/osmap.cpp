#include "platform/osmap.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/oshook.h"

struct OsMap {
  int fd = -1;          // our duplicate of the caller's descriptor, or the caller's own
  bool ownFd = true;    // fd is our duplicate, closed with the mapping
  int mode = OS_MAP_READ;
  int64_t offset = 0;   // file offset of the first byte the caller sees
  int64_t slack = 0;    // bytes between the page-aligned start and offset
  int64_t length = 0;   // bytes the caller sees
  char *base = nullptr; // page-aligned start of the mapping
};

namespace {

// A failed system call: OS_ERR_SYSTEM for every errno value, ENOMEM too
// (osErrorFailErrno would give OS_ERR_MEMORY for that one).
int failErrno(int err) {
  osErrorSet(err);
  return OS_ERR_SYSTEM;
}

int64_t pageSize() {
  static const int64_t size = [] {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<int64_t>(p) : static_cast<int64_t>(4096);
  }();
  return size;
}

// Makes sure the file reaches end bytes: grows it with the space reserved
// for a writable mapping, refuses a read-only mapping past the end of the file.
int ensureFileLength(int fd, int mode, int64_t end) {
  struct stat st;
  if (fstat(fd, &st) != 0) return failErrno(errno);
  int64_t size = static_cast<int64_t>(st.st_size);
  if (size >= end) return OS_OK;
  if (mode != OS_MAP_WRITE) return failErrno(EINVAL);
  return osFileReserve(fd, size, end - size);
}

int protection(int mode) { return mode == OS_MAP_WRITE ? PROT_READ | PROT_WRITE : PROT_READ; }

}  // namespace

int osMapCreate(OsMap **pp, int fd, int64_t offset, int64_t length, int mode) {
  bool borrow = (mode & OS_MAP_BORROW_FD) != 0;
  mode &= ~OS_MAP_BORROW_FD;
  if (!pp || *pp || fd < 0 || offset < 0 || length < 0 || (mode != OS_MAP_READ && mode != OS_MAP_WRITE))
    return osErrorFailArg();
  if (length == 0) {
    struct stat st;
    if (fstat(fd, &st) != 0) return failErrno(errno);
    length = static_cast<int64_t>(st.st_size) - offset;
    if (length <= 0) return osErrorFailArg();
  }
  if (offset > INT64_MAX - length) return osErrorFailArg();
  int dup = borrow ? fd : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return failErrno(errno);
  auto release = [borrow, dup] {
    if (!borrow) close(dup);
  };
  int r = ensureFileLength(dup, mode, offset + length);
  if (r != OS_OK) {
    release();
    return r;
  }
  int64_t slack = offset % pageSize();
  void *p = mmap(nullptr, static_cast<size_t>(length + slack), protection(mode), MAP_SHARED, dup,
                 static_cast<off_t>(offset - slack));
  if (p == MAP_FAILED) {
    int err = errno;
    release();
    return failErrno(err);
  }
  OsMap *m = new (std::nothrow) OsMap;
  if (!m) {
    munmap(p, static_cast<size_t>(length + slack));
    release();
    return osErrorFailErrno(ENOMEM);
  }
  m->fd = dup;
  m->ownFd = !borrow;
  m->mode = mode;
  m->offset = offset;
  m->slack = slack;
  m->length = length;
  m->base = static_cast<char *>(p);
  *pp = m;
  return OS_OK;
}

void osMapDestroy(OsMap **pp) {
  if (!pp || !*pp) return;
  OsMap *m = *pp;
  munmap(m->base, static_cast<size_t>(m->length + m->slack));
  if (m->ownFd) close(m->fd);
  delete m;
  *pp = nullptr;
}

void *osMapGetData(OsMap *m) { return m ? m->base + m->slack : nullptr; }

int64_t osMapGetLength(OsMap *m) { return m ? m->length : 0; }

int osMapGrow(OsMap *m, int64_t newLength) {
  if (!m || newLength < 0 || m->offset > INT64_MAX - newLength) return osErrorFailArg();
  if (newLength <= m->length) return OS_OK;
  int r = ensureFileLength(m->fd, m->mode, m->offset + newLength);
  if (r != OS_OK) return r;
  void *p = mremap(m->base, static_cast<size_t>(m->length + m->slack), static_cast<size_t>(newLength + m->slack),
                   MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return failErrno(errno);
  m->base = static_cast<char *>(p);
  m->length = newLength;
  return OS_OK;
}

int osMapSyncRange(OsMap *m, int64_t offset, int64_t length) {
  if (!m || offset < 0 || length < 0 || offset > m->length || length > m->length - offset) return osErrorFailArg();
  if (int err = osHookBeforeSync(m->fd)) return failErrno(err);
  if (length == 0) return OS_OK;
  // msync wants a page-aligned start: widen the range down to its page.
  int64_t start = m->slack + offset;
  int64_t aligned = start - start % pageSize();
  if (msync(m->base + aligned, static_cast<size_t>(start - aligned + length), MS_SYNC) != 0) return failErrno(errno);
  return OS_OK;
}

int osMapSync(OsMap *m) {
  if (!m) return osErrorFailArg();
  return osMapSyncRange(m, 0, m->length);
}

int64_t osMapGetPageSize() { return pageSize(); }
