// The engine program as a child process of a test: started in a new
// working directory (with the test's runtime and registry directories),
// with a configuration file or none, driven with curl over the action pipe,
// and stopped with a signal. Every wait is bounded. TAMRIX_PROGRAM names the
// program (the test's .cmake defines it).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "enginelanguages.h"
#include "oxa/oxaserver.h"
#include "platform/ospipe.h"
#include "testutil.h"

// The four engine log streams, one file per message type, in ./logs. Every
// configuration of the engine needs at least one stream.
inline const char *kEngineLogging =
    "[Logging]\nLogDirectory=./logs\n0=AppLog\n1=QueryLog\n2=IndexLog\n3=TermsLog\n"
    "[AppLog]\nLogFile=application.log\nLogTypeCSVs=APPLICATION\nLogLevel=Full\n"
    "[QueryLog]\nLogFile=query.log\nLogTypeCSVs=QUERY\nLogLevel=Full\n"
    "[IndexLog]\nLogFile=index.log\nLogTypeCSVs=INDEX\nLogLevel=Full\n"
    "[TermsLog]\nLogFile=queryterms.log\nLogTypeCSVs=QUERYTERMS\nLogLevel=Full\n";

// The language types and the log files of a test engine.
inline const std::string kEngineBase = std::string(kEngineLanguages) + kEngineLogging;

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ProgramChild : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  // Until the program has printed how to reach its action pipe.
  bool pipeAnnounced() { return has(testReadFile(dir_ + "/stdout.txt"), "--unix-socket"); }
  // Until the start-up has finished (the application log says so).
  bool startedUp() { return has(appLog(), "PZEL Startup Successful."); }

  // Starts the program in a new directory with this configuration (none:
  // the built-in one; extra files written first) and waits for ready (by
  // default: the action pipe announced).
  void start(const std::string &config = "", const std::vector<std::string> &args = {},
             std::function<bool()> ready = nullptr, const std::string &dir = "") {
    dir_ = dir.empty() ? testMakeDir("run") : dir;
    if (!config.empty()) {
      ASSERT_TRUE(testWriteFile(dir_ + "/tamrix.cfg", config));
    }
    char path[512];
    ASSERT_EQ(osPipePath(OXA_PIPE_NAME, path, sizeof path), 0);
    socket_ = path;
    pid_ = spawn(args);
    ASSERT_GT(pid_, 0);
    if (!ready) ready = [this] { return pipeAnnounced(); };
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && !ready()) {
      ASSERT_FALSE(exited()) << "the program ended early: " << testReadFile(dir_ + "/stdout.txt")
                             << testReadFile(dir_ + "/stderr.txt");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(ready()) << testReadFile(dir_ + "/stdout.txt") << appLog();
    output_ = testReadFile(dir_ + "/stdout.txt");
  }
  // Starts one more instance in the same directory; its pid.
  pid_t spawn(const std::vector<std::string> &args, const std::string &suffix = "") {
    std::string out = dir_ + "/stdout" + suffix + ".txt", err = dir_ + "/stderr" + suffix + ".txt";
    // A restart in the same directory must not see the last run's output
    // before the child has truncated it.
    unlink(out.c_str());
    unlink(err.c_str());
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) dup2(fd, 1);
      if (fe >= 0) dup2(fe, 2);
      std::vector<char *> argv{const_cast<char *>("tamrix")};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(TAMRIX_PROGRAM, argv.data());
      _exit(127);
    }
    return pid;
  }
  std::string appLog() { return testReadFile(dir_ + "/logs/application.log"); }
  bool exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
      return true;
    }
    return false;
  }
  // Waits (bounded) for the end of the program.
  bool waitExit(int seconds) {
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (exited()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Sends the signal and waits (bounded) for the end.
  bool stopWith(int signal, int seconds) {
    // Never kill(-1): a program that has ended already has no pid.
    if (pid_ <= 0) return exited();
    kill(pid_, signal);
    return waitExit(seconds);
  }
  // True when the program ended with exit code 0.
  bool exitedCleanly() const { return WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }
  void TearDown() override {
    if (pid_ > 0 && !exited()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int curl(const std::string &target, std::string *body, const std::string &options = "") {
    return testRunCommand("curl -s -m 15 " + options + " --unix-socket '" + socket_ + "' 'http://localhost/" +
                              target + "'",
                          body);
  }
  int xmlValid(const std::string &text) {
    std::string path = dir_ + "/reply.xml";
    testWriteFile(path, text);
    return testRunCommand("xmllint --noout '" + path + "' 2>&1");
  }
  // Waits (bounded) until the condition holds.
  static bool await(const std::function<bool()> &condition, int seconds = 20) {
    auto until = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < until) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
  }
  std::string dir_, socket_, output_;
  pid_t pid_ = -1;
  int status_ = 0;
};
