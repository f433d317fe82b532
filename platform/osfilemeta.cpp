/*
 * Reads and changes file status through stat, fstat, fchmod and fchown, creates uniquely named
 * files and reads the umask. The path and descriptor lookups both fill OsFileIdentity through
 * fillIdentity, and the comparison of two paths is built on the path lookup. System failures go to
 * the thread's last error and come back as OS_ERR_SYSTEM.
 */
#include "platform/osfilemeta.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/oserror.h"

namespace {

void fillIdentity(const struct stat &st, OsFileIdentity *out) {
  out->device = static_cast<uint64_t>(st.st_dev);
  out->inode = static_cast<uint64_t>(st.st_ino);
  out->uid = static_cast<uint32_t>(st.st_uid);
  out->gid = static_cast<uint32_t>(st.st_gid);
  // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
  out->mode = static_cast<uint32_t>(st.st_mode & 07777);
}

int failErrno(int err) {
  osErrorSet(err);
  return OS_ERR_SYSTEM;
}

}  // namespace

int osFileGetIdentity(const char *path, OsFileIdentity *out) {
  if (!path || !out) return OS_ERR_ARG;
  struct stat st;
  if (stat(path, &st) != 0) {
    osErrorSetForPath(errno, path);
    return OS_ERR_SYSTEM;
  }
  fillIdentity(st, out);
  return OS_OK;
}

int osFileGetIdentityFd(int fd, OsFileIdentity *out) {
  if (fd < 0 || !out) return OS_ERR_ARG;
  struct stat st;
  if (fstat(fd, &st) != 0) return failErrno(errno);
  fillIdentity(st, out);
  return OS_OK;
}

int osFileIsSameFile(const char *a, const char *b) {
  OsFileIdentity ia, ib;
  // A NULL path fails in the lookup and so also answers 0. The identities are compared only when
  // both were filled.
  if (osFileGetIdentity(a, &ia) != OS_OK || osFileGetIdentity(b, &ib) != OS_OK) return 0;
  return osFileIsSameIdentity(ia, ib);
}

int osFileSetModeFd(int fd, uint32_t mode) {
  if (fd < 0) return OS_ERR_ARG;
  if (fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return failErrno(errno);
  return OS_OK;
}

int osFileSetOwnerFd(int fd, uint32_t uid, uint32_t gid) {
  if (fd < 0) return OS_ERR_ARG;
  // An id of 0xFFFFFFFF is -1 to fchown, which leaves that owner or group unchanged.
  if (fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) return failErrno(errno);
  return OS_OK;
}

int osFileCreateUnique(const char *prefix, const char *suffix, char **pPath, int *pFd) {
  // A non-NULL *pPath is refused so that a name the caller still owns is not overwritten.
  if (!prefix || !pPath || *pPath || !pFd) return OS_ERR_ARG;
  *pFd = -1;
  std::string name;
  try {
    // Prefix "log" and suffix ".tmp" give "logXXXXXX.tmp"; the suffix length 4 then tells
    // mkostemps where the six X characters end.
    name = std::string(prefix) + "XXXXXX" + (suffix ? suffix : "");
  } catch (...) {
    return failErrno(ENOMEM);
  }
  char *path = strdup(name.c_str());
  if (!path) return failErrno(ENOMEM);
  int suffixLength = suffix ? static_cast<int>(strlen(suffix)) : 0;
  // mkostemps: O_CREAT | O_EXCL with a random name, mode 0600.
  int fd = mkostemps(path, suffixLength, O_CLOEXEC);
  if (fd < 0) {
    // Save errno first, since free may change it.
    int err = errno;
    free(path);
    osErrorSetForPath(err, prefix);
    return OS_ERR_SYSTEM;
  }
  *pPath = path;
  *pFd = fd;
  return OS_OK;
}

int osFileGetCreateMask(uint32_t *mask) {
  if (!mask) return OS_ERR_ARG;
  // The kernel reports the mask in the "Umask:" line (octal) of the status
  // file; reading it leaves the mask as it is.
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failErrno(errno);
  std::string text;
  char buffer[4096];
  for (;;) {
    // Read until 0 bytes come back, because one read may return only part of the text.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      return failErrno(err);
    }
    if (n == 0) break;
    try {
      text.append(buffer, static_cast<size_t>(n));
    } catch (...) {
      close(fd);
      return failErrno(ENOMEM);
    }
  }
  close(fd);
  // The leading newline ties the match to the start of a line. The 7 skipped below is the length
  // of the search text; strtoul then passes over the blank, so "0022" in octal gives 18.
  size_t at = text.find("\nUmask:");
  if (at == std::string::npos) return failErrno(ENOSYS);
  const char *p = text.c_str() + at + 7;
  char *end = nullptr;
  unsigned long value = strtoul(p, &end, 8);
  if (end == p) return failErrno(ENOSYS);
  *mask = static_cast<uint32_t>(value & 0777);
  return OS_OK;
}
