/*
 * Small wrappers over fileno, fcntl, umask and statx that share no state of their own. Only the
 * path lookup records a system failure in the thread's last error.
 */
#include "platform/osfileextra.h"

#include "platform/oserror.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

int osFileStreamDescriptor(FILE *stream) { return stream ? fileno(stream) : -1; }

int osFileDescriptorWritable(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  // The access mode is a field, not single flags: O_RDONLY is 0, so it is masked out and compared.
  int access = flags & O_ACCMODE;
  return access == O_WRONLY || access == O_RDWR ? 1 : 0;
}

uint32_t osFileSetCreateMask(uint32_t mask) { return static_cast<uint32_t>(umask(static_cast<mode_t>(mask & 0777))); }

int osFileGetTimes(const char *path, int64_t *created, int64_t *written, int64_t *accessed) {
  if (!path) return OS_ERR_ARG;
  struct statx sx;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    osErrorSetForPath(errno, path);
    return OS_ERR_SYSTEM;
  }
  // stx_mask says which fields were really filled in.
  if (created) created[0] = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  if (written) written[0] = sx.stx_mtime.tv_sec;
  if (accessed) accessed[0] = sx.stx_atime.tv_sec;
  return OS_OK;
}
