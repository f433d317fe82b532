// childutil: harness pieces the platform tests share: running a child
// process as the unprivileged user nobody, polling for a condition with a
// bound, raw connects to a Unix socket file, filling a listener's queue and
// watching the process umask from another thread. Header-only.
#pragma once

#include "testutil.h"

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The user and group id of nobody.
constexpr int kNobodyId = 65534;

// Forks a child that becomes nobody and ends with body's result (20 when it
// cannot change its user). Returns the child's wait status (-1 when no child
// could be made or waited for).
template <typename Body>
int runAsNobody(Body body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) _exit(20);
    _exit(body());
  }
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

// Runs body in a forked child without root's rights: as nobody when the
// tests run as root (as in CI), else as the user running them. For cases
// that root would pass trivially (unreadable directories, read-only files).
// Returns the child's wait status as runAsNobody does.
template <typename Body>
int runUnprivileged(Body body) {
  if (geteuid() == 0) return runAsNobody(body);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

// Polls pred every millisecond for up to ms milliseconds.
template <typename Pred>
bool waitUntil(Pred pred, int ms) {
  for (int i = 0; i < ms; ++i) {
    if (pred()) return true;
    usleep(1000);
  }
  return pred();
}

// A socket connected to the socket file at path, or -1.
inline int rawConnect(const std::string &path, bool nonBlocking) {
  int fd = socket(AF_UNIX, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects without waiting until the listener's queue at path is full (or
// 4096 connections are made): the connections, for the caller to close.
inline std::vector<int> fillListenQueue(const std::string &path) {
  std::vector<int> queued;
  for (int i = 0; i < 4096; ++i) {
    int fd = rawConnect(path, true);
    if (fd < 0) break;
    queued.push_back(fd);
  }
  return queued;
}

// Sets the umask to 022 and counts, on a thread of its own, every moment the
// process umask reads otherwise, until stop() (which restores the old umask).
class UmaskWatcher {
 public:
  UmaskWatcher() : old_(umask(022)), thread_([this] {
    while (!stop_.load()) {
      std::string status = testReadFile("/proc/self/status");
      size_t at = status.find("Umask:\t");
      if (at != std::string::npos && status.compare(at + 7, 4, "0022") != 0) ++changed_;
    }
  }) {}
  ~UmaskWatcher() { stop(); }
  int changed() const { return changed_.load(); }
  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    umask(old_);
  }

 private:
  mode_t old_;
  std::atomic<bool> stop_{false};
  std::atomic<int> changed_{0};
  std::thread thread_;
};
