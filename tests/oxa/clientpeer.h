// clientpeer: the loopback HTTP peer of the action-protocol client tests,
// tests/data/oxaclient/peer.py run with python3 in a directory of its own.
// It stores every request byte for byte and replays scripted answers
// ("replay"), or plays a small service registry ("registry"). Only ever
// 127.0.0.1; stopped by the destructor.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "testutil.h"

class ClientPeer {
 public:
  explicit ClientPeer(const std::string &mode) : dir_(testMakeDir("peer")) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string script = testDataPath("oxaclient/peer.py");
      execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(), dir_.c_str(),
            static_cast<char *>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char ch;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0 || read(out[0], &ch, 1) != 1) break;
      line += ch;
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~ClientPeer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string &dir() const { return dir_; }
  // The answer to request n (0: to every request without an answer of its own).
  void answer(const std::string &text, int n = 0) {
    testWriteFile(dir_ + (n ? "/answer-" + std::to_string(n) : std::string("/answer")), text);
  }
  // Requests stored so far.
  int count() const {
    std::istringstream lines(testReadFile(dir_ + "/count"));
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
      if (!line.empty()) n++;
    return n;
  }
  std::string request(int n) const { return testReadFile(dir_ + "/request-" + std::to_string(n)); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};
