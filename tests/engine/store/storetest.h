// storetest: what the engine store tests share: configuration objects made
// from texts, an engine log written to a file of the test's own (read back
// to check messages), and a child process killed at the first file sync, the
// point between a save's temporary file and its rename. Header-only.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/store/elog.h"
#include "platform/oshook.h"
#include "service/config.h"
#include "service/configparse.h"
#include "testutil.h"

inline bool storeHas(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A writable configuration object bound to fileName, parsed from text.
inline ConfigFile *storeParse(const std::string &text, const std::string &fileName = "engine.cfg") {
  ConfigFile *cfg = nullptr;
  EXPECT_EQ(configCreateEmpty(&cfg, fileName.c_str()), 0);
  EXPECT_EQ(configParseCopy(cfg, text.c_str()), 0);
  return cfg;
}

// The engine log at level Full into "<dir>/application.log" while it lives.
struct StoreLog {
  std::string dir;
  explicit StoreLog(const std::string &stem = "log") : dir(testMakeDir(stem)) {
    std::string text = "[Logging]\nLogDirectory=" + dir + "\n0=A\n[A]\nLogFile=application.log\nLogLevel=Full\n";
    ConfigFile *cfg = storeParse(text);
    EXPECT_EQ(elogConfigure(cfg), 0);
    configFree(&cfg);
  }
  ~StoreLog() { elogClose(); }
  // What the log holds so far.
  std::string text() const { return testReadFile(dir + "/application.log"); }
};

// Runs body in a forked child whose first file sync kills it (SIGKILL): a
// save through a temporary file dies after writing it whole and before the
// rename. True when the child died of that signal.
template <typename Body>
bool storeKillAtFirstSync(Body body) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    OsHookTable hooks{};
    hooks.beforeSync = [](void *, int) -> int {
      raise(SIGKILL);
      return 0;
    };
    osHookSet(&hooks);
    body();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
