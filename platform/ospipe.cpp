#include "platform/ospipe.h"

#include "platform/oserror.h"
#include "platform/osruntime.h"
#include "platform/ostime.h"
#include "platform/osunix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <string_view>

struct OsPipeServer {
  int fd = -1;
  int wakeRead = -1;   // a pipe whose write end is closed at shutdown
  int wakeWrite = -1;
  std::atomic<bool> shut{false};
  std::string path;
  ino_t fileIno = 0;  // the socket file this server made
  dev_t fileDev = 0;
};

struct OsPipeConn {
  int fd = -1;
  uint32_t peerUid = 0;
  // Bounds each wait for the peer to take more of a reply: the time-out of
  // the last read on this connection (a peer that never reads cannot hold a
  // writer for ever).
  int32_t timeoutMs = OS_PIPE_READ_TIMEOUT_MS;
};

namespace {

int failWith(int err) {
  osErrorSet(err);
  return OS_ERR_SYSTEM;
}

// Milliseconds left until the deadline (-1: no deadline), at least 0.
int remainingMs(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - osTimeMonotonicMs();
  return left < 0 ? 0 : static_cast<int>(left);
}

// True when the text's first line is an HTTP request line: three words, the
// last beginning with "HTTP/".
bool looksLikeHttp(std::string_view text, size_t lineEnd) {
  std::string_view line = text.substr(0, lineEnd);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || sp1 == 0) return false;
  size_t sp2 = line.rfind(' ');
  if (sp2 == sp1) return false;
  return line.substr(sp2 + 1).substr(0, 5) == "HTTP/";
}

// For an HTTP head complete within text: the total message length (head plus
// Content-Length). 0 when the head is not complete yet.
size_t httpMessageLength(std::string_view text) {
  size_t headEnd = text.find("\r\n\r\n");
  size_t sepLen = 4;
  size_t lf = text.find("\n\n");
  if (headEnd == std::string_view::npos || (lf != std::string_view::npos && lf < headEnd)) {
    headEnd = lf;
    sepLen = 2;
  }
  if (headEnd == std::string_view::npos) return 0;
  size_t bodyLen = 0;
  size_t pos = 0;
  while (pos < headEnd) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos || eol > headEnd) eol = headEnd;
    std::string_view line = text.substr(pos, eol - pos);
    static constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size()) {
      bool match = true;
      for (size_t i = 0; i < kName.size(); ++i) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i]) { match = false; break; }
      }
      if (match) {
        size_t i = kName.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t v = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && v < (SIZE_MAX / 10 - 10)) {
          v = v * 10 + static_cast<size_t>(line[i] - '0');
          ++i;
        }
        bodyLen = v;
      }
    }
    pos = eol + 1;
  }
  return headEnd + sepLen + bodyLen;
}

}  // namespace

int osPipePath(const char *name, char *buf, size_t size) {
  if (!name || !buf || size == 0) return OS_ERR_ARG;
  std::string_view n(name);
  static constexpr std::string_view kPrefix1 = "\\\\.\\pipe\\";
  static constexpr std::string_view kPrefix2 = "//./pipe/";
  if (n.substr(0, kPrefix1.size()) == kPrefix1) n.remove_prefix(kPrefix1.size());
  else if (n.substr(0, kPrefix2.size()) == kPrefix2) n.remove_prefix(kPrefix2.size());
  if (n.empty() || n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos ||
      n == "." || n == "..")
    return OS_ERR_ARG;
  char *dir = nullptr;
  int rc = osRuntimeGetDir(&dir);
  if (rc != OS_OK) return rc;
  std::string path = std::string(dir) + "/" + std::string(n);
  free(dir);
  if (path.size() + 1 > size || path.size() + 1 > sizeof(((struct sockaddr_un *)nullptr)->sun_path)) {
    osErrorSet(ENAMETOOLONG);
    return OS_ERR_ARG;
  }
  memcpy(buf, path.c_str(), path.size() + 1);
  return OS_OK;
}

namespace {

// Makes the server of path; the caller holds the creators' lock.
int createLocked(const char *path, OsPipeServer **ppServer) {
  // A live server answers a connect; then the name is taken. A file nobody
  // answers on is a leftover of a process that ended and is replaced.
  // A listener whose queue is full (EAGAIN) is alive as well; the probe never
  // waits for it.
  int probe = -1;
  if (osUnixConnect(path, 0, &probe) == 0 || errno == EAGAIN) {
    if (probe >= 0) close(probe);
    osErrorSetWin32(EADDRINUSE, 231 /* ERROR_PIPE_BUSY */);
    return OS_ERR_BUSY;
  }
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      osErrorSet(EEXIST);
      return OS_ERR_SYSTEM;
    }
    unlink(path);
  }

  auto *s = new (std::nothrow) OsPipeServer;
  if (!s) return OS_ERR_MEMORY;
  s->path = path;
  // Non-blocking, so that a thread that loses the race for a connection to
  // another accepting thread goes back to waiting instead of sticking in
  // accept (where neither its time-out nor a shutdown would reach it).
  s->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s->fd < 0) {
    int e = errno;
    delete s;
    return failWith(e);
  }
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, strlen(path) + 1);
  // The runtime directory is 0700 already; the socket's own mode, set before
  // bind, makes the file 0600 from its first moment (the process-wide umask
  // is left alone: other threads may be creating files).
  int fds[2];
  int b = fchmod(s->fd, 0600) == 0 ? bind(s->fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) : -1;
  if (b != 0 || chmod(path, 0600) != 0 || listen(s->fd, 64) != 0 || pipe2(fds, O_CLOEXEC) != 0) {
    int e = errno;
    if (b == 0) unlink(path);
    close(s->fd);
    delete s;
    return failWith(e);
  }
  s->wakeRead = fds[0];
  s->wakeWrite = fds[1];
  if (stat(path, &st) == 0) {
    s->fileIno = st.st_ino;
    s->fileDev = st.st_dev;
  }
  *ppServer = s;
  return OS_OK;
}

}  // namespace

int osPipeServerCreate(const char *name, OsPipeServer **ppServer) {
  if (!ppServer || *ppServer) return OS_ERR_ARG;
  char path[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
  int rc = osPipePath(name, path, sizeof path);
  if (rc != OS_OK) return rc;

  // Creators of pipes take turns (a lock on the runtime directory), so that
  // of processes creating one name at once exactly one serves and the others
  // see it live, instead of removing each other's fresh socket.
  std::string dirPath(path, strrchr(path, '/') - path);
  int dirFd = open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return failWith(errno);
  // A file system without such locks (ENOLCK) leaves the old, unguarded way.
  while (flock(dirFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  rc = createLocked(path, ppServer);
  close(dirFd);  // releases the lock
  return rc;
}

void osPipeServerShutdown(OsPipeServer *server) {
  if (!server) return;
  if (!server->shut.exchange(true)) {
    close(server->wakeWrite);  // every poll on wakeRead now sees the end
    server->wakeWrite = -1;
  }
}

void osPipeServerDestroy(OsPipeServer **ppServer) {
  if (!ppServer || !*ppServer) return;
  OsPipeServer *s = *ppServer;
  osPipeServerShutdown(s);
  // Remove the file only while it is still ours: a later server may have
  // replaced it after this one stopped.
  struct stat st;
  if (stat(s->path.c_str(), &st) == 0 && st.st_ino == s->fileIno && st.st_dev == s->fileDev)
    unlink(s->path.c_str());
  if (s->fd >= 0) close(s->fd);
  if (s->wakeRead >= 0) close(s->wakeRead);
  delete s;
  *ppServer = nullptr;
}

int osPipeServerAccept(OsPipeServer *server, int32_t timeoutMs, OsPipeConn **ppConn) {
  if (!server || !ppConn || *ppConn) return OS_ERR_ARG;
  int64_t deadline = timeoutMs < 0 ? -1 : osTimeMonotonicMs() + timeoutMs;
  for (;;) {
    if (server->shut.load()) return failWith(ESHUTDOWN);
    struct pollfd p[2] = {{server->fd, POLLIN, 0}, {server->wakeRead, POLLIN, 0}};
    int n = poll(p, 2, remainingMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(errno);
    }
    if (n == 0) return osErrorFailTimeout();
    if (p[1].revents) return failWith(ESHUTDOWN);
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(server->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
      return failWith(errno);
    }
    uint32_t peerUid = 0;
    if (!osUnixPeerAllowed(fd, &peerUid)) {
      close(fd);  // another user's process: not served
      continue;
    }
    auto *c = new (std::nothrow) OsPipeConn;
    if (!c) {
      close(fd);
      return OS_ERR_MEMORY;
    }
    c->fd = fd;
    c->peerUid = peerUid;
    *ppConn = c;
    return OS_OK;
  }
}

int64_t osPipeConnReadMessage(OsPipeConn *conn, char *buf, size_t size, int32_t timeoutMs) {
  if (!conn || (!buf && size > 0)) return OS_ERR_ARG;
  if (timeoutMs != 0) conn->timeoutMs = timeoutMs;
  int64_t deadline = timeoutMs < 0 ? -1 : osTimeMonotonicMs() + timeoutMs;
  size_t have = 0;
  int http = -1;  // unknown until the first line is complete
  size_t total = 0;  // an HTTP message's length once its head is complete
  while (have < size) {
    struct pollfd p = {conn->fd, POLLIN, 0};
    int n = poll(&p, 1, remainingMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(errno);
    }
    // A message the time-out cut short is no message: never hand it out.
    if (n == 0) return osErrorFailTimeout();
    ssize_t r = recv(conn->fd, buf + have, size - have, 0);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return failWith(errno);  // a broken connection cuts the message too
    }
    if (r == 0) {
      // The client shut down its writing side: the end of the message,
      // unless its head announced more body than came.
      if (http == 1 && total > 0 && have < total) return failWith(EPROTO);
      break;
    }
    have += static_cast<size_t>(r);
    std::string_view text(buf, have);
    if (http < 0) {
      size_t eol = text.find('\n');
      if (eol != std::string_view::npos) http = looksLikeHttp(text, eol) ? 1 : 0;
    }
    if (http == 1) {
      total = httpMessageLength(text);
      if (total > 0 && have >= total) break;
    }
  }
  return static_cast<int64_t>(have);
}

int osPipeConnWrite(OsPipeConn *conn, const void *data, size_t size) {
  if (!conn || (!data && size > 0)) return OS_ERR_ARG;
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    struct pollfd pf = {conn->fd, POLLOUT, 0};
    int n = poll(&pf, 1, conn->timeoutMs < 0 ? -1 : conn->timeoutMs);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(errno);
    }
    if (n == 0) return osErrorFailTimeout();
    ssize_t w = send(conn->fd, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return failWith(errno);
    }
    p += w;
    size -= static_cast<size_t>(w);
  }
  return OS_OK;
}

uint32_t osPipeConnPeerUid(const OsPipeConn *conn) { return conn ? conn->peerUid : 0; }

void osPipeConnClose(OsPipeConn **ppConn) {
  if (!ppConn || !*ppConn) return;
  int fd = (*ppConn)->fd;
  if (fd >= 0) {
    // End the reply, then read away what the client still sends (a message
    // cut at the read size): closing with unread input would reset the
    // connection and the client could lose the reply. Bounded in time.
    shutdown(fd, SHUT_WR);
    int64_t deadline = osTimeMonotonicMs() + 200;
    char sink[16384];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, remainingMs(deadline)) <= 0) break;
      ssize_t r = recv(fd, sink, sizeof sink, 0);
      if (r == 0 || (r < 0 && errno != EINTR)) break;
    }
    close(fd);
  }
  delete *ppConn;
  *ppConn = nullptr;
}

int osPipeClientCall(const char *name, const void *request, size_t requestLen, int32_t timeoutMs,
                     char **pReply, size_t *pReplyLen) {
  if (!pReply || *pReply || (!request && requestLen > 0)) return OS_ERR_ARG;
  char path[sizeof(((struct sockaddr_un *)nullptr)->sun_path)];
  int rc = osPipePath(name, path, sizeof path);
  if (rc != OS_OK) return rc;
  int fd = -1;
  if (osUnixConnect(path, timeoutMs < 0 ? -1 : (timeoutMs == 0 ? 1 : timeoutMs), &fd) != 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The server's queue stayed full for the whole time-out.
      return osErrorFailTimeout();
    }
    // No file, or a file nobody listens on (left by a server that ended):
    // either way there is no such pipe, as Win32 reports it.
    if (errno == ENOENT || errno == ECONNREFUSED) {
      osErrorSetWin32(errno, OS_ERROR_FILE_NOT_FOUND);
      return OS_ERR_SYSTEM;
    }
    return failWith(errno);
  }
  OsPipeConn conn;
  conn.fd = fd;
  conn.timeoutMs = timeoutMs == 0 ? 1 : timeoutMs;
  // A server that reads less than we send closes its side early: the reply
  // it wrote is still to be read, so a failed write is not the end.
  osPipeConnWrite(&conn, request, requestLen);
  shutdown(fd, SHUT_WR);
  int64_t deadline = timeoutMs < 0 ? -1 : osTimeMonotonicMs() + timeoutMs;
  std::string reply;
  char chunk[16384];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int n = poll(&p, 1, remainingMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return failWith(e);
    }
    if (n == 0) {
      close(fd);
      return osErrorFailTimeout();
    }
    ssize_t r = recv(fd, chunk, sizeof chunk, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return failWith(e);
    }
    if (r == 0) break;
    reply.append(chunk, static_cast<size_t>(r));
  }
  close(fd);
  char *out = static_cast<char *>(malloc(reply.size() + 1));
  if (!out) return OS_ERR_MEMORY;
  memcpy(out, reply.data(), reply.size());
  out[reply.size()] = '\0';
  *pReply = out;
  if (pReplyLen) *pReplyLen = reply.size();
  return OS_OK;
}
