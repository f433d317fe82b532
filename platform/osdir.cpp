/*
 * Directory walks are built on a DIR stream whose descriptor also serves the calls that take a
 * name relative to the directory. Both open functions obtain the descriptor themselves, which lets
 * them choose the link and close-on-exec flags, and pass it to osDirAdopt to become a walk.
 * Reading fills a caller's entry from the stream and from fstatat. The remaining functions work on
 * plain paths and need no walk.
 */
#include "platform/osdir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

#include "platform/oserror.h"

struct OsDir {
  DIR *dir = nullptr;
  // Holds the last name read, since readdir may reuse its buffer; the entry handed out points into
  // this string.
  std::string name;
};

namespace {

int failPath(int err, const char *path) {
  osErrorSetForPath(err, path);
  return OS_ERR_SYSTEM;
}

// Makes a walk of an open directory descriptor (taken over, also on failure).
int osDirAdopt(OsDir **ppDir, int fd) {
  DIR *d = fdopendir(fd);
  if (!d) {
    // Saved first, because close may change errno.
    int err = errno;
    close(fd);
    return osErrorFailErrno(err);
  }
  OsDir *od = new (std::nothrow) OsDir;
  if (!od) {
    // From fdopendir on, the stream owns the descriptor, so closedir releases both.
    closedir(d);
    return osErrorFailErrno(ENOMEM);
  }
  od->dir = d;
  *ppDir = od;
  return OS_OK;
}

}  // namespace

int osDirOpen(OsDir **ppDir, const char *path) {
  // A holder that is already set is refused, so an open walk is not overwritten and leaked.
  if (!ppDir || *ppDir || !path) return osErrorFailArg();
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failPath(errno, path);
  return osDirAdopt(ppDir, fd);
}

int osDirOpenAt(OsDir **ppDir, OsDir *parent, const char *name) {
  if (!ppDir || *ppDir || !parent || !name || !*name) return osErrorFailArg();
  int fd = openat(dirfd(parent->dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failPath(errno, name);
  return osDirAdopt(ppDir, fd);
}

void osDirRewind(OsDir *dir) {
  if (dir) rewinddir(dir->dir);
}

int osDirRemoveAt(OsDir *dir, const char *name, int isDir) {
  if (!dir || !name || !*name) return osErrorFailArg();
  // The flag must match the kind of entry: unlinkat refuses a directory without AT_REMOVEDIR and
  // anything else with it.
  if (unlinkat(dirfd(dir->dir), name, isDir ? AT_REMOVEDIR : 0) != 0) return failPath(errno, name);
  return OS_OK;
}

int osDirGetTimesAt(OsDir *dir, const char *name, int64_t *created, int64_t *written, int64_t *accessed) {
  if (!dir || !name || !*name) return osErrorFailArg();
  struct statx sx;
  if (statx(dirfd(dir->dir), name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return failPath(errno, name);
  // Not every file system records a birth time; the mask tells whether this one was supplied.
  if (created) *created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  if (written) *written = sx.stx_mtime.tv_sec;
  if (accessed) *accessed = sx.stx_atime.tv_sec;
  return OS_OK;
}

int osDirRead(OsDir *od, OsDirEntry *entry) {
  if (!od || !entry) return osErrorFailArg();
  for (;;) {
    // readdir returns NULL both at the end and on failure. Only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    struct dirent *de = readdir(od->dir);
    if (!de) {
      if (errno != 0) {
        osErrorSet(errno);
        return OS_ERR_SYSTEM;
      }
      return 0;
    }
    if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
    od->name = de->d_name;
    entry->name = od->name.c_str();
    entry->isDir = 0;
    // A first guess that stands only if fstatat fails, for instance when the entry was removed
    // after its name was read.
    entry->isLink = de->d_type == DT_LNK ? 1 : 0;
    entry->size = 0;
    entry->mtime = 0;
    struct stat st;
    int fd = dirfd(od->dir);
    if (fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry->isLink = S_ISLNK(st.st_mode) ? 1 : 0;
      // A link reports what it points to (a dangling one stays a non-directory).
      if (entry->isLink) {
        struct stat target;
        // A link to a directory thus gives isLink 1 and isDir 1 with the directory's size and
        // time; a dangling link keeps its own.
        if (fstatat(fd, de->d_name, &target, 0) == 0) st = target;
      }
      entry->isDir = S_ISDIR(st.st_mode) ? 1 : 0;
      entry->size = static_cast<int64_t>(st.st_size);
      entry->mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    } else if (de->d_type == DT_DIR) {
      entry->isDir = 1;
    }
    return 1;
  }
}

void osDirClose(OsDir **ppDir) {
  if (!ppDir || !*ppDir) return;
  closedir((*ppDir)->dir);
  delete *ppDir;
  *ppDir = nullptr;
}

// The end of the walk, a read error and a stop by visit all leave through the same close. The
// entry and its name are valid only during the visit call.
int osDirWalk(const char *path, int (*visit)(void *ctx, const OsDirEntry *entry), void *ctx) {
  if (!visit) return osErrorFailArg();
  OsDir *d = nullptr;
  int r = osDirOpen(&d, path);
  if (r != OS_OK) return r;
  OsDirEntry e;
  int result = 0;
  for (;;) {
    r = osDirRead(d, &e);
    if (r <= 0) {
      result = r;
      break;
    }
    result = visit(ctx, &e);
    if (result != 0) break;
  }
  osDirClose(&d);
  return result;
}

int osDirCreate(const char *path, uint32_t mode) {
  if (!path) return osErrorFailArg();
  if (mkdir(path, static_cast<mode_t>(mode & 07777)) != 0) return failPath(errno, path);
  return OS_OK;
}

// Creates each prefix from the top down. For "/a/b/" the trailing slash is dropped, the search
// from index 1 finds the slash at 2 and makes "/a", then finds none and makes "/a/b". New parents
// get the same mode as the last directory.
int osDirCreateAll(const char *path, uint32_t mode) {
  if (!path || !*path) return osErrorFailArg();
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t pos = 0;
  for (;;) {
    pos = p.find('/', pos + 1);
    std::string part = p.substr(0, pos);
    if (!part.empty() && mkdir(part.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
      int err = errno;
      struct stat st;
      // EEXIST is accepted only for a directory or a link to one, which also covers another
      // process creating it meanwhile. A file in the way is reported as ENOTDIR.
      if (err != EEXIST || stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return failPath(err == EEXIST ? ENOTDIR : err, part.c_str());
    }
    if (pos == std::string::npos) return OS_OK;
  }
}

int osDirRemove(const char *path) {
  if (!path) return osErrorFailArg();
  if (rmdir(path) != 0) return failPath(errno, path);
  return OS_OK;
}

int osDirGetCurrent(char **pPath) {
  if (!pPath || *pPath) return osErrorFailArg();
  // With NULL and size 0 the C library allocates a buffer of the needed length, which passes to
  // the caller.
  char *cwd = getcwd(nullptr, 0);
  if (!cwd) return osErrorFailErrno(errno);
  *pPath = cwd;
  return OS_OK;
}

int osDirSetCurrent(const char *path) {
  if (!path) return osErrorFailArg();
  if (chdir(path) != 0) return failPath(errno, path);
  return OS_OK;
}
