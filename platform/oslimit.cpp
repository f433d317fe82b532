/*
 * Reads and raises the soft RLIMIT_NOFILE limit, reporting the value in force by reading it back
 * from the system.
 */
#include "platform/oslimit.h"

#include <sys/resource.h>

#include <cerrno>

#include "platform/oserror.h"

int64_t osLimitGetOpenFiles() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  return rl.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(rl.rlim_cur);
}

int osLimitRaiseOpenFiles(int64_t want, int64_t *now) {
  if (now) *now = -1;
  if (want < 0) return osErrorFailArg();
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return osErrorFailErrno(errno);
  rlim_t target = static_cast<rlim_t>(want);
  // With a hard limit of 4096, a want of 100000 becomes 4096, as setrlimit refuses a soft limit
  // above the hard one.
  if (rl.rlim_max != RLIM_INFINITY && target > rl.rlim_max) target = rl.rlim_max;
  int rc = OS_OK;
  if (rl.rlim_cur != RLIM_INFINITY && target > rl.rlim_cur) {
    rl.rlim_cur = target;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) rc = osErrorFailErrno(errno);
  }
  if (now) *now = osLimitGetOpenFiles();
  return rc;
}
