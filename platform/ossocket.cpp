/*
 * Offers IPv4 TCP sockets with WinSock-style results on top of Linux descriptors, which are passed
 * around as uint32_t. Most failing calls go through recordErrno, which translates errno into a
 * per-thread code that osSocketLastError returns. osSocketPendingError and osSocketResolveIpv4
 * instead return their code directly. Addresses stay in network byte order throughout, while ports
 * are in host order. The resolve hook is the one piece of state shared between threads, and a
 * mutex guards it.
 */
#include "platform/ossocket.h"

#include "platform/oserror.h"
#include "platform/ostime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A successful call does not reset this, so it says something only after a call that failed.
thread_local int t_lastError = 0;

int recordErrno() {
  // Saved first, because the calls that follow may change errno.
  int err = errno;
  osErrorSet(err);
  t_lastError = osSocketErrorFromErrno(err);
  return -1;
}

// Guards the hook and its context as a pair, so that a hook is not called with another hook's
// context.
std::mutex g_hookLock;
OsSocketResolveHook g_resolveHook = nullptr;
void *g_resolveContext = nullptr;

}  // namespace

int osSocketLastError() { return t_lastError; }

void osSocketSetLastError(int code) { t_lastError = code; }

int osSocketErrorFromErrno(int err) {
  // A non-blocking connect that goes on is "would block" on WinSock.
  if (err == EINPROGRESS) return OS_WSAEWOULDBLOCK;
  int code = osErrorToWinSock(err);
  // WinSock's socket errors start at 10000. A smaller code other than 0 becomes OS_WSAEINVAL; 0
  // stays 0, meaning no error.
  return code >= 10000 || code == 0 ? code : OS_WSAEINVAL;
}

uint32_t osSocketCreateTcp() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    recordErrno();
    return OS_SOCKET_INVALID;
  }
  return static_cast<uint32_t>(fd);
}

int osSocketSetOption(uint32_t s, int option, int value) {
  int fd = static_cast<int>(s);
  int rc = -1;
  switch (option) {
    case OS_SOCKOPT_NONBLOCKING: {
      int flags = fcntl(fd, F_GETFL);
      if (flags < 0) return recordErrno();
      // Changes only this one bit; the descriptor's other status flags are kept.
      flags = value ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
      rc = fcntl(fd, F_SETFL, flags);
      break;
    }
    case OS_SOCKOPT_DONTLINGER: {
      struct linger l;
      // The option is the reverse of SO_LINGER. A nonzero value turns lingering off, so close
      // returns at once and the data is still sent; 0 turns it on with no time, so close drops
      // unsent data and resets the connection.
      l.l_onoff = value ? 0 : 1;
      l.l_linger = 0;
      rc = setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      break;
    }
    case OS_SOCKOPT_KEEPALIVE:
      rc = setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value);
      break;
    case OS_SOCKOPT_REUSEADDR:
      rc = setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &value, sizeof value);
      break;
    case OS_SOCKOPT_DEBUG:
      rc = setsockopt(fd, SOL_SOCKET, SO_DEBUG, &value, sizeof value);
      break;
    case OS_SOCKOPT_RCVBUF:
      rc = setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
      break;
    default:
      // No system call was made, so there is no errno to translate and the code is set directly.
      t_lastError = OS_WSAENOPROTOOPT;
      return -1;
  }
  return rc < 0 ? recordErrno() : 0;
}

// On a non-blocking socket this normally returns -1 with OS_WSAEWOULDBLOCK while the connect goes
// on. Wait with osSocketPoll for both OS_POLL_WRITE and OS_POLL_ERROR, then read the outcome with
// osSocketPendingError.
int osSocketConnectIpv4(uint32_t s, uint32_t address, int port) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = address;
  if (connect(static_cast<int>(s), reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) < 0)
    return recordErrno();
  return 0;
}

// May send fewer than n bytes; the caller must send the rest.
long osSocketSend(uint32_t s, const void *data, size_t n) {
  ssize_t rc;
  do {
    // MSG_NOSIGNAL makes a connection closed by the peer an EPIPE error here even when SIGPIPE is
    // not ignored.
    rc = send(static_cast<int>(s), data, n, MSG_NOSIGNAL);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return recordErrno();
  return static_cast<long>(rc);
}

// For n above 0, a result of 0 means that the peer has finished sending.
long osSocketRecv(uint32_t s, void *buffer, size_t n) {
  ssize_t rc;
  do {
    rc = recv(static_cast<int>(s), buffer, n, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return recordErrno();
  return static_cast<long>(rc);
}

// Closes only the sending direction: the peer reads the end of the data, and osSocketRecv still
// works here.
int osSocketShutdownSend(uint32_t s) {
  return shutdown(static_cast<int>(s), SHUT_WR) < 0 ? recordErrno() : 0;
}

int osSocketClose(uint32_t s) {
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close a descriptor another thread just opened.
  if (close(static_cast<int>(s)) < 0 && errno != EINTR) return recordErrno();
  return 0;
}

uint32_t osSocketAccept(uint32_t s, uint32_t *peerAddress, int *peerPort) {
  struct sockaddr_in sa;
  socklen_t len = sizeof sa;
  memset(&sa, 0, sizeof sa);
  int fd;
  do {
    // On Linux the new socket does not take over O_NONBLOCK from the listening one, so it starts
    // out blocking.
    fd = accept4(static_cast<int>(s), reinterpret_cast<struct sockaddr *>(&sa), &len,
                 SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    recordErrno();
    return OS_SOCKET_INVALID;
  }
  if (peerAddress) *peerAddress = sa.sin_family == AF_INET ? sa.sin_addr.s_addr : 0;
  if (peerPort) *peerPort = sa.sin_family == AF_INET ? ntohs(sa.sin_port) : 0;
  return static_cast<uint32_t>(fd);
}

int osSocketPendingError(uint32_t s) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so the outcome of a connect can be fetched only once.
  if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) < 0)
    return osSocketErrorFromErrno(errno);
  return osSocketErrorFromErrno(err);
}

int osSocketPoll(OsPollItem *items, int count, int timeoutMs) {
  if (count < 0 || (count > 0 && !items)) {
    t_lastError = OS_WSAEINVAL;
    return -1;
  }
  std::vector<struct pollfd> fds(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    // WinSock's select refuses a handle that is no socket; poll would skip it.
    if (static_cast<int>(items[i].socket) < 0) {
      t_lastError = OS_WSAENOTSOCK;
      return -1;
    }
    fds[i].fd = static_cast<int>(items[i].socket);
    fds[i].events = 0;
    if (items[i].events & OS_POLL_READ) fds[i].events |= POLLIN;
    if (items[i].events & OS_POLL_WRITE) fds[i].events |= POLLOUT;
    // poll reports POLLERR, POLLHUP and POLLNVAL unasked; only urgent data has to be requested.
    if (items[i].events & OS_POLL_ERROR) fds[i].events |= POLLPRI;
    fds[i].revents = 0;
    items[i].revents = 0;
  }
  // A fixed deadline keeps signals from prolonging the wait: with 500 ms and a signal after 200,
  // the next poll gets 300. A negative timeout waits without limit.
  int64_t deadline = timeoutMs >= 0 ? osTimeMonotonicMs() + timeoutMs : 0;
  int rc;
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      int64_t left = deadline - osTimeMonotonicMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    rc = poll(fds.data(), static_cast<nfds_t>(count), wait);
    if (rc >= 0 || errno != EINTR) break;
  }
  if (rc < 0) return recordErrno();
  int ready = 0;
  for (int i = 0; i < count; i++) {
    short r = fds[i].revents;
    if (r & POLLNVAL) {
      t_lastError = OS_WSAENOTSOCK;
      return -1;
    }
    int16_t found = 0;
    bool failed = (r & POLLERR) != 0;
    // Hang-up and error count as readable because a receive then returns at once, with the end of
    // the data or the error.
    if ((items[i].events & OS_POLL_READ) && (r & (POLLIN | POLLHUP | POLLERR)))
      found |= OS_POLL_READ;
    // A failed connect raises POLLOUT together with POLLERR; it is reported as an error and not as
    // writable.
    if ((items[i].events & OS_POLL_WRITE) && (r & POLLOUT) && !failed) found |= OS_POLL_WRITE;
    if ((items[i].events & OS_POLL_ERROR) && (failed || (r & POLLPRI))) found |= OS_POLL_ERROR;
    items[i].revents = found;
    // Counted here and not taken from poll's result, which includes descriptors with only events
    // the caller did not ask for.
    if (found) ready++;
  }
  return ready;
}

void osSocketSetResolveHook(OsSocketResolveHook hook, void *ctx) {
  // Waits for a hook call in progress, so once this returns the previous hook no longer runs and
  // its context can be released.
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_resolveHook = hook;
  g_resolveContext = ctx;
}

int osSocketResolveIpv4(const char *name, uint32_t *address) {
  if (!name || !*name) return OS_WSAHOST_NOT_FOUND;
  {
    std::lock_guard<std::mutex> guard(g_hookLock);
    // Called with g_hookLock held: the hook must not call this function or osSocketSetResolveHook,
    // and lookups through it run one at a time.
    if (g_resolveHook) return g_resolveHook(g_resolveContext, name, address);
  }
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would list each address once for every type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0) return osErrorFromAddrInfo(rc);
  // Stays the result when the lookup succeeds but holds no IPv4 address.
  int result = OS_WSANO_DATA;
  for (struct addrinfo *ai = res; ai; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET && ai->ai_addr) {
      if (address) *address = reinterpret_cast<struct sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
      result = 0;
      break;
    }
  }
  freeaddrinfo(res);
  return result;
}

int osSocketParseIpv4(const char *text, uint32_t *address) {
  if (!text) return 0;
  struct in_addr a;
  // inet_pton takes only the full four-part decimal form, so "10.1" is refused; *address is then
  // left unchanged.
  if (inet_pton(AF_INET, text, &a) != 1) return 0;
  if (address) *address = a.s_addr;
  return 1;
}

void osSocketFormatIpv4(uint32_t address, char *out) {
  struct in_addr a;
  a.s_addr = address;
  if (!inet_ntop(AF_INET, &a, out, 16)) out[0] = '\0';
}
