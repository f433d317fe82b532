// unprivileged: running a piece of a test without the rights of root, where
// permission checks really apply: in a child as nobody when the test runs as
// root (as in CI), else in the test itself. Header-only.
#pragma once

#include "../platform/childutil.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Runs body (returning an int, 0 for success) unprivileged through
// runUnprivileged and gives its exit code; -1 when no child could be run or
// it did not exit normally.
template <typename Body>
int runUnprivilegedCode(Body body) {
  int status = runUnprivileged(body);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A new directory below testTempDir() that nobody may use too; the
// temporary directory itself is opened for passing (0711) until
// closeSharedDirs().
inline std::string makeSharedDir(const std::string &stem) {
  std::string d = testTempDir() + "/" + stem;
  std::filesystem::remove_all(d);
  mkdir(d.c_str(), 0777);
  chmod(d.c_str(), 0777);
  chmod(testTempDir().c_str(), 0711);
  return d;
}

inline void closeSharedDirs() { chmod(testTempDir().c_str(), 0700); }
