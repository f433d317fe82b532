/*
 * Gives a titled endpoint to one process and lets others send it small messages. osWindowCreate
 * takes the title's lock, binds the socket and starts a thread in listenLoop, which reads one
 * message per connection, puts it into the queue and acknowledges it. osWindowGetMessage takes
 * messages from that queue, which the window's mutex guards and which osWindowPostMessage also
 * fills from inside the process. Other processes connect through osWindowFind and osWindowPostTo.
 * osWindowDestroy stops the thread before it closes the descriptors the thread uses.
 */
#include "platform/oswindow.h"

#include "platform/oserror.h"
#include "platform/oslock.h"
#include "platform/osruntime.h"
#include "platform/osunix.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

struct OsWindow {
  // The descriptors start at -1 so that closeWindowFds can clean up a window at any stage of its
  // creation.
  int listenFd = -1;
  int lockFd = -1;
  // Nothing is written to this pipe; closing its write end is the stop signal for listenLoop.
  int wakeRead = -1;
  int wakeWrite = -1;
  std::string socketPath;
  std::thread listener;
  std::mutex mutex;
  std::condition_variable cond;
  std::deque<OsWindowMessage> queue;
};

namespace {

// The title becomes part of a file name, so path separators are refused; they would lead out of
// the runtime directory.
bool validTitle(const char *title) {
  if (!title || !*title || strlen(title) > 80) return false;
  for (const char *p = title; *p; ++p)
    if (*p == '/' || *p == '\\') return false;
  return true;
}

int endpointPaths(const char *title, std::string *sock, std::string *lock) {
  char *dir = nullptr;
  int rc = osRuntimeGetDir(&dir);
  if (rc != OS_OK) return rc;
  std::string base = std::string(dir) + "/window-" + title;
  free(dir);
  // The socket path has to fit into sun_path with its terminating zero; the longer lock path is an
  // ordinary file name and is not bound by this.
  if (base.size() + 1 > sizeof(((struct sockaddr_un *)nullptr)->sun_path)) {
    osErrorSet(ENAMETOOLONG);
    return OS_ERR_ARG;
  }
  if (sock) *sock = base;
  if (lock) *lock = base + ".lock";
  return OS_OK;
}

// Collects exactly size bytes, since a stream may deliver them in pieces. The time-out starts anew
// for each wait, so it limits silence and not the whole transfer. A time-out, an error and an
// early close by the peer all give false.
bool readAll(int fd, void *buf, size_t size, int timeoutMs) {
  char *p = static_cast<char *>(buf);
  while (size > 0) {
    struct pollfd pf = {fd, POLLIN, 0};
    int n = poll(&pf, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    ssize_t r = recv(fd, p, size, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    size -= static_cast<size_t>(r);
  }
  return true;
}

// Serves one connection at a time until the wake pipe reports an event; further callers wait in
// the listener's queue meanwhile.
void listenLoop(OsWindow *w) {
  for (;;) {
    struct pollfd p[2] = {{w->listenFd, POLLIN, 0}, {w->wakeRead, POLLIN, 0}};
    int n = poll(p, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The closed write end shows up as POLLHUP rather than POLLIN, so whatever event is reported
    // here means stop.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(w->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    bool allowed = osUnixPeerAllowed(fd, nullptr) == 1;
    OsWindowWireMessage wire;
    // A probe (osWindowFind) connects and closes without a message.
    if (allowed && readAll(fd, &wire, sizeof wire, 2000) && wire.magic == OS_WINDOW_WIRE_MAGIC) {
      // The message is queued before the acknowledgement goes out, so a sender that hears 1 knows
      // that it is in the queue.
      osWindowPostMessage(w, wire.message, wire.wParam, wire.lParam);
      char ack = 1;
      send(fd, &ack, 1, MSG_NOSIGNAL);
    }
    close(fd);
  }
}

void closeWindowFds(OsWindow *w) {
  if (w->listenFd >= 0) close(w->listenFd);
  if (w->wakeRead >= 0) close(w->wakeRead);
  if (w->wakeWrite >= 0) close(w->wakeWrite);
  // Closing this descriptor gives up the title, so it comes last.
  if (w->lockFd >= 0) close(w->lockFd);
}

}  // namespace

// The order matters: the lock is taken before the old socket file is removed, so a second instance
// is turned away without touching the endpoint of the live owner.
int osWindowCreate(const char *title, OsWindow **ppWindow) {
  if (!validTitle(title) || !ppWindow || *ppWindow) return OS_ERR_ARG;
  std::string sockPath, lockPath;
  int rc = endpointPaths(title, &sockPath, &lockPath);
  if (rc != OS_OK) return rc;
  auto *w = new (std::nothrow) OsWindow;
  if (!w) return OS_ERR_MEMORY;
  w->socketPath = sockPath;
  w->lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (w->lockFd < 0) {
    osErrorSet(errno);
    delete w;
    return OS_ERR_SYSTEM;
  }
  // The title belongs to whoever holds the lock on its lock file.
  rc = osLockTry(w->lockFd, 0, 0, OS_LOCK_EXCLUSIVE);
  if (rc != OS_OK) {
    closeWindowFds(w);
    delete w;
    // The result stays OS_ERR_BUSY; only the Win32 error is changed, so that callers see the title
    // as already existing.
    if (rc == OS_ERR_BUSY) osErrorSetWin32(osErrorGet(), OS_ERROR_ALREADY_EXISTS);
    return rc;
  }
  unlink(sockPath.c_str());  // whatever is there was left by an owner that is gone
  w->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
  int fds[2] = {-1, -1};
  // The socket's own mode, set before bind, makes the endpoint 0600 without
  // touching the process-wide umask (other threads may be creating files).
  bool ok = w->listenFd >= 0 && fchmod(w->listenFd, 0600) == 0 &&
            bind(w->listenFd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
  ok = ok && listen(w->listenFd, 16) == 0 && pipe2(fds, O_CLOEXEC) == 0;
  if (!ok) {
    // Taken at once, because unlink and close may overwrite errno. The pipe is the last step of
    // the chain, so after a failure there are no pipe ends to close.
    int e = errno;
    unlink(sockPath.c_str());
    closeWindowFds(w);
    delete w;
    osErrorSet(e);
    return OS_ERR_SYSTEM;
  }
  w->wakeRead = fds[0];
  w->wakeWrite = fds[1];
  try {
    // Started last, because listenLoop reads listenFd and wakeRead without a lock.
    w->listener = std::thread(listenLoop, w);
  } catch (const std::system_error &e) {
    // No thread to be had (a process or thread limit): no window either.
    unlink(sockPath.c_str());
    closeWindowFds(w);
    delete w;
    osErrorSet(e.code().value() ? e.code().value() : EAGAIN);
    return OS_ERR_SYSTEM;
  }
  *ppWindow = w;
  return OS_OK;
}

void osWindowDestroy(OsWindow **ppWindow) {
  if (!ppWindow || !*ppWindow) return;
  OsWindow *w = *ppWindow;
  // Wakes listenLoop. The join must come before the other descriptors are closed, or the thread
  // could poll a number that is already reused. Setting -1 keeps closeWindowFds from closing this
  // one twice.
  close(w->wakeWrite);
  w->wakeWrite = -1;
  if (w->listener.joinable()) w->listener.join();
  unlink(w->socketPath.c_str());  // still ours: we hold the title's lock
  closeWindowFds(w);
  delete w;
  *ppWindow = nullptr;
}

int osWindowGetMessage(OsWindow *window, OsWindowMessage *msg, int32_t timeoutMs) {
  if (!window || !msg) return OS_ERR_ARG;
  std::unique_lock<std::mutex> lock(window->mutex);
  auto ready = [&] { return !window->queue.empty(); };
  if (timeoutMs < 0) {
    // The predicate is tested again after each wake-up, so spurious ones and messages taken by
    // another reader do no harm.
    window->cond.wait(lock, ready);
  } else if (!window->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return osErrorFailTimeout();
  }
  *msg = window->queue.front();
  window->queue.pop_front();
  return OS_OK;
}

int osWindowPostMessage(OsWindow *window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!window) return OS_ERR_ARG;
  {
    std::lock_guard<std::mutex> lock(window->mutex);
    window->queue.push_back(OsWindowMessage{message, wParam, lParam});
  }
  // One message can serve only one reader; notifying after the unlock lets that reader take the
  // mutex at once.
  window->cond.notify_one();
  return OS_OK;
}

int osWindowFind(const char *title) {
  if (!validTitle(title)) return 0;
  std::string sockPath;
  if (endpointPaths(title, &sockPath, nullptr) != OS_OK) return 0;
  // An owner whose queue is full (EAGAIN) is alive too; finding never waits.
  int fd = -1;
  // The kernel completes the connection from the listener's queue, so the owner's thread need not
  // have accepted it yet.
  if (osUnixConnect(sockPath.c_str(), 0, &fd) != 0) return errno == EAGAIN ? 1 : 0;
  close(fd);
  return 1;
}

int osWindowPostTo(const char *title, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!validTitle(title)) return OS_ERR_ARG;
  std::string sockPath;
  int rc = endpointPaths(title, &sockPath, nullptr);
  if (rc != OS_OK) return rc;
  int fd = -1;
  if (osUnixConnect(sockPath.c_str(), 5000, &fd) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  // The fields fill 4 + 4 + 8 + 8 = 24 bytes without padding, so the struct can be sent as it lies
  // in memory.
  OsWindowWireMessage wire{OS_WINDOW_WIRE_MAGIC, message, wParam, lParam};
  bool ok = send(fd, &wire, sizeof wire, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof wire);
  char ack = 0;
  // A successful send only means that the kernel took the bytes. A listener that refuses the peer
  // or the magic closes without an answer, and readAll then returns false.
  ok = ok && readAll(fd, &ack, 1, 5000) && ack == 1;
  close(fd);
  if (!ok) {
    osErrorSet(ECONNRESET);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}
