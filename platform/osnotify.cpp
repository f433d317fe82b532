/*
 * Sends one datagram per report to the service manager's socket, deriving the address anew from
 * the environment on each call, so that the check and the send judge it alike and no descriptor or
 * other state survives between calls.
 */
#include "platform/osnotify.h"

#include "platform/oserror.h"

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxState = 4096;

// The socket address of $NOTIFY_SOCKET; false when unset or unusable.
bool notifyAddress(struct sockaddr_un *addr, socklen_t *length) {
  const char *name = getenv("NOTIFY_SOCKET");
  if (!name || (name[0] != '/' && name[0] != '@')) return false;
  size_t n = strlen(name);
  // A lone "/" or "@" names nothing; the upper bound keeps room for the terminator of a path.
  if (n < 2 || n >= sizeof addr->sun_path) return false;
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  memcpy(addr->sun_path, name, n);
  // The length decides where an abstract name ends: "@ab" counts 3 bytes of sun_path, "/ab" counts
  // 4 with its terminator.
  if (name[0] == '@') addr->sun_path[0] = '\0';  // abstract: no terminator counts
  *length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + n + (name[0] == '/' ? 1 : 0));
  return true;
}

}  // namespace

int osNotifyIsManaged() {
  struct sockaddr_un addr;
  socklen_t length = 0;
  return notifyAddress(&addr, &length) ? 1 : 0;
}

int osNotifySend(const char *state) {
  if (!state || !*state || strlen(state) > kMaxState) return osErrorFailArg();
  struct sockaddr_un addr;
  socklen_t length = 0;
  if (!notifyAddress(&addr, &length)) {
    osErrorSet(ENOENT);
    return OS_ERR_SYSTEM;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return osErrorFailErrno(errno);
  ssize_t sent;
  do {
    sent = sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&addr), length);
  } while (sent < 0 && errno == EINTR);
  // Saved first, since close may overwrite errno.
  int e = errno;
  close(fd);
  if (sent < 0) return osErrorFailErrno(e);
  return OS_OK;
}
