// The main of every test program: makes the process's temporary directory,
// points the runtime, registry and service unit directories into it (and the
// service manager's systemctl at a program that does nothing), runs the
// tests and removes the directory again. So no test, and no program a test
// starts, reads or writes the system's own units or talks to its manager.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

std::string g_testTempDir;

int main(int argc, char **argv) {
  char pattern[] = "/tmp/tamrix-test.XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  g_testTempDir = pattern;
  std::string runtime = g_testTempDir + "/run";
  std::string registry = g_testTempDir + "/registry";
  setenv("TAMRIX_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("TAMRIX_REGISTRY_DIR", registry.c_str(), 1);
  std::string units = g_testTempDir + "/units";
  mkdir(units.c_str(), 0700);
  setenv("TAMRIX_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  setenv("TAMRIX_SYSTEMCTL", "/bin/true", 1);
  // The engine's default index directories live under $XDG_DATA_HOME: never
  // the user's own, and never shared between test processes.
  std::string data = g_testTempDir + "/data";
  mkdir(data.c_str(), 0700);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  unsetenv("NOTIFY_SOCKET");

  ::testing::InitGoogleTest(&argc, argv);
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  pid_t owner = getpid();
  int rc = RUN_ALL_TESTS();
  if (getpid() == owner && !getenv("TAMRIX_KEEP_TEST_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(g_testTempDir, ec);
  }
  return rc;
}
