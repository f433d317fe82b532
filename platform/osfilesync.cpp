/*
 * Asks the sync hook first, then calls fdatasync; an error from either becomes the last error.
 */
#include "platform/osfilesync.h"

#include <unistd.h>

#include <cerrno>

#include "platform/oserror.h"
#include "platform/oshook.h"

int osFileSyncData(int fd) {
  if (int err = osHookBeforeSync(fd)) {
    osErrorSet(err);
    return OS_ERR_SYSTEM;
  }
  if (fdatasync(fd) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}
