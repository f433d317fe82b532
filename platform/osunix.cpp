/*
 * Opens client connections to Unix stream sockets and checks a peer's user id as the kernel
 * reports it.
 */
#include "platform/osunix.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

int osUnixConnect(const char *path, int32_t waitMs, int *pFd) {
  struct sockaddr_un addr;
  size_t n = path ? strlen(path) : 0;
  // The path must fit into sun_path together with its terminating zero.
  if (!pFd || n == 0 || n + 1 > sizeof addr.sun_path) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitMs == 0 ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (waitMs > 0) {
    // On Linux the send time-out also bounds a blocking connect on a Unix socket; 2500 ms becomes
    // 2 s and 500000 us.
    struct timeval tv = {static_cast<time_t>(waitMs / 1000), static_cast<suseconds_t>((waitMs % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, n + 1);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so the connect error is put aside.
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  *pFd = fd;
  return 0;
}

int osUnixPeerAllowed(int fd, uint32_t *pUid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  if (pUid) *pUid = cred.uid;
  return (cred.uid == getuid() || cred.uid == 0) ? 1 : 0;
}
