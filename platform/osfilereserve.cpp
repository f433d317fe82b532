/*
 * Checks the range, asks the resize hook and then has posix_fallocate allocate the blocks; an
 * empty range succeeds without reaching the hook.
 */
#include "platform/osfilereserve.h"

#include <fcntl.h>

#include "platform/oshook.h"
#include "platform/oserror.h"

int osFileReserve(int fd, int64_t offset, int64_t length) {
  if (fd < 0 || offset < 0 || length < 0) return osErrorFailArg();
  if (length == 0) return OS_OK;
  // Tests provoke a full disk through the resize hook.
  if (int hooked = osHookBeforeResize(fd, offset + length)) return osErrorFailErrno(hooked);
  // posix_fallocate returns the error number and does not set errno.
  int rc = posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
  if (rc != 0) return osErrorFailErrno(rc);
  return OS_OK;
}
