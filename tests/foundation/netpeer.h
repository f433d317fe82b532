// netpeer: loopback peers for the socket and HTTP tests. A Peer listens on
// 127.0.0.1 at a free port and runs a handler per accepted connection on its
// own thread; it is stopped and joined by its destructor. Only ever loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace netpeer {

// A listening socket on 127.0.0.1 with a free port, or -1.
inline int listenLoopback(int *port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0 || listen(fd, 16) < 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// A port on 127.0.0.1 where nobody listens (bound once, then released).
inline int closedPort() {
  int port = 0;
  int fd = listenLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

// Reads what arrives within ms milliseconds of silence (or until the peer
// shuts down its sending side).
inline std::string readFor(int fd, int ms) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads one HTTP request: the head up to the blank line and Content-Length
// bytes of body; gives up after ms of silence.
inline std::string readRequest(int fd, int ms = 3000) {
  std::string out;
  char buf[65536];
  size_t need = std::string::npos;
  while (need == std::string::npos || out.size() < need) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (need == std::string::npos) {
      size_t end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t len = 0;
        size_t at = out.find("Content-Length: ");
        if (at != std::string::npos && at < end) len = std::stoul(out.substr(at + 16));
        need = end + 4 + len;
      }
    }
  }
  return out;
}

inline bool sendAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class Peer {
 public:
  // handler(connection fd) runs for each accepted connection, which is closed
  // after it returns.
  explicit Peer(std::function<void(int)> handler) : handler_(std::move(handler)) {
    fd_ = listenLoopback(&port_);
    if (fd_ >= 0) thread_ = std::thread([this] { run(); });
  }
  ~Peer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto &t : workers_) t.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  bool ok() const { return fd_ >= 0; }
  int accepted() const { return accepted_.load(); }
  bool stopping() const { return stop_.load(); }

 private:
  void run() {
    // Connections that arrived before the stop are still served.
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) {
        if (stop_) break;
        continue;
      }
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      accepted_++;
      workers_.emplace_back([this, c] {
        handler_(c);
        close(c);
      });
    }
  }
  std::function<void(int)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace netpeer
