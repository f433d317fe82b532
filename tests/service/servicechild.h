// The small service of the service tests (serviceutils_child), started as a
// child process in a directory of its own, and the waits around it. Every
// wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

namespace {

const std::string kChild = "service_serviceutils_child";

struct Child {
  pid_t pid = -1;
  std::string dir;
};

// Starts the child service in dir (also its working directory) with the
// arguments after argv[0]; by default argv[1] is the directory itself.
// Standard output and error go to out.txt and err.txt (with a suffix).
// With asNobody a child started by root runs as the user nobody.
inline Child startChild(const std::string &dir, std::vector<std::string> args, const std::string &suffix = "",
                 const std::vector<std::string> &env = {}, bool asNobody = false) {
  Child c;
  c.dir = dir;
  std::string program = testBinPath(kChild);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::string out = dir + "/out" + suffix + ".txt";
  std::string err = dir + "/err" + suffix + ".txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(97);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(98);
    dup2(o, 1);
    dup2(e, 2);
    if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(95);
    setenv("TAMRIX_SYSLOG_FILE", (dir + "/syslog.txt").c_str(), 1);
    for (const std::string &kv : env) putenv(strdup(kv.c_str()));
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(96);
  }
  c.pid = pid;
  return c;
}

// Waits at most ms for the child to end: its exit status, -1 on time-out,
// 128 + signal when a signal ended it.
inline int waitChild(Child &c, int ms = 20000) {
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      c.pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

inline bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Polls for a file (non-empty) for at most ms.
inline bool waitForFile(const std::string &path, int ms = 20000) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (!testReadFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline bool waitForGone(const std::string &path, int ms = 20000) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (!fileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Writes a command for the child and waits until it has been taken.
inline bool sendCommand(const Child &c, const std::string &cmd) {
  std::string path = c.dir + "/cmd";
  std::string tmp = path + ".tmp";
  if (!testWriteFile(tmp, cmd)) return false;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return false;
  return waitForGone(path);
}

// The value of "key=" in a report file.
inline std::string reportValue(const std::string &report, const std::string &key) {
  std::string marker = key + "=";
  size_t at = report.find("\n" + marker);
  if (report.compare(0, marker.size(), marker) == 0)
    at = 0;
  else if (at != std::string::npos)
    at += 1;
  else
    return "<missing>";
  size_t end = report.find('\n', at);
  return report.substr(at + marker.size(), end - at - marker.size());
}

// Ends a child that a failed test left running.
struct ChildGuard {
  Child &c;
  ~ChildGuard() {
    if (c.pid > 0) {
      kill(c.pid, SIGKILL);
      waitChild(c, 5000);
    }
  }
};

}  // namespace
