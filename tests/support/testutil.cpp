/*
 * Supplies the helpers that tests use for paths, whole files and shell commands. Directories hang
 * off the global that main sets before any test runs, while file and command failures come back as
 * plain values that the caller must check.
 */
#include "testutil.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern std::string g_testTempDir;

const std::string &testTempDir() { return g_testTempDir; }

std::string testMakeDir(const std::string &stem) {
  // One counter serves every stem, so two calls with "run" as their first uses give run-1 and
  // run-2.
  static int counter = 0;
  std::string path = g_testTempDir + "/" + stem + "-" + std::to_string(++counter);
  mkdir(path.c_str(), 0700);
  return path;
}

std::string testDataPath(const std::string &name) { return std::string(TAMRIX_TEST_DATA_DIR) + "/" + name; }

std::string testBinPath(const std::string &name) { return std::string(TAMRIX_TEST_BIN_DIR) + "/" + name; }

std::string testReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool testWriteFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

int testRunCommand(const std::string &command, std::string *out) {
  FILE *p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The pipe is read to its end first: closing it early could stop a command that is still
  // writing.
  int status = pclose(p);
  if (out) *out = text;
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
