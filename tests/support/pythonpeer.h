// pythonpeer: a loopback peer of the tests written in Python: a script of
// tests/data run with python3 and the given arguments, which prints its port
// on its first line and serves on 127.0.0.1 only. Its standard input stays
// open while the peer lives; the destructor closes it, ends the script and
// waits for it. port() is 0 when the script did not start.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

class PythonPeer {
 public:
  explicit PythonPeer(const std::string &script, const std::vector<std::string> &args = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    std::string path = testDataPath(script);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char *> argv{const_cast<char *>("python3"), const_cast<char *>(path.c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // The first line is the port (the pipe is read with read: recv wants a socket).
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
  ~PythonPeer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PythonPeer(const PythonPeer &) = delete;
  PythonPeer &operator=(const PythonPeer &) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};
