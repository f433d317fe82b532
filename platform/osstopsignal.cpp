/*
 * Turns SIGINT and SIGTERM into calls of a registered function on a detached thread. The handler
 * writes one byte into a pipe; the watcher loop blocks on the other end, then loads the current
 * function and context and makes the call. A mutex serialises installation, and the pipe and the
 * watcher are in place before the handlers are registered.
 */
#include "platform/osstopsignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/oserror.h"

namespace {

std::mutex installLock;
std::atomic<OsStopSignalFn> stopFn{nullptr};
std::atomic<void *> stopContext{nullptr};
int pipeRead = -1;
volatile sig_atomic_t pipeWrite = -1;

extern "C" void osStopSignalHandler(int signalNumber) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signalNumber);
  if (pipeWrite >= 0) {
    ssize_t n = write(pipeWrite, &byte, 1);  // a full pipe drops the byte: a stop is pending anyway
    (void)n;
  }
  errno = saved;
}

void osStopSignalWatch(int fd) {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    OsStopSignalFn fn = stopFn.load();
    if (fn) fn(byte, stopContext.load());
  }
}

}  // namespace

int osStopSignalInstall(OsStopSignalFn fn, void *context) {
  if (!fn) return OS_ERR_ARG;
  std::lock_guard<std::mutex> guard(installLock);
  stopContext.store(context);
  stopFn.store(fn);
  if (pipeRead >= 0) return OS_OK;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  // Only the write end is non-blocking, so the handler cannot hang on a full pipe while the
  // watcher still sleeps in read.
  int flags = fcntl(fds[1], F_GETFL);
  if (flags < 0 || fcntl(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
    osErrorSet(errno);
    close(fds[0]);
    close(fds[1]);
    return OS_ERR_SYSTEM;
  }
  try {
    std::thread(osStopSignalWatch, fds[0]).detach();
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    osErrorSet(EAGAIN);
    return OS_ERR_SYSTEM;
  }
  pipeRead = fds[0];
  // Set before sigaction, so the first signal already finds a descriptor to write to.
  pipeWrite = fds[1];

  struct sigaction action = {};
  action.sa_handler = osStopSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0) {
    osErrorSet(errno);
    return OS_ERR_SYSTEM;
  }
  return OS_OK;
}

int osStopSignalInterrupt() { return SIGINT; }
int osStopSignalTerminate() { return SIGTERM; }
