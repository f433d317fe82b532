/*
 * Drives the registry store through calls that return Win32 error numbers: 0 for success, 2 for
 * not found, 5 for access denied, 87 for a bad parameter and 234 for a buffer that is too small.
 * The store is a tree of directories under TAMRIX_REGISTRY_DIR, with the values of a key in a file
 * named values. The tests check single calls first, then writers in other threads and processes,
 * and lastly file permissions. Forked children cannot report through the test framework, so they
 * pass their findings back as exit codes.
 */
#include "platform/osregistry.h"

#include "childutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(OsRegistry, ValuesRoundTripWithWin32Results) {
  const char *key = "SOFTWARE\\tamrix\\Server";
  EXPECT_EQ(osRegOpenKey(OS_REG_HKLM, key), 2u);
  uint32_t v = 0;
  EXPECT_EQ(osRegGetDword(OS_REG_HKLM, key, "PortError", &v), 2u);

  EXPECT_EQ(osRegSetDword(OS_REG_HKLM, key, "PortError", 0), 0u);
  EXPECT_EQ(osRegSetDword(OS_REG_HKLM, key, "PortAttached", 99), 0u);
  // The backslashes, tab and newline must come back unchanged from the values file.
  EXPECT_EQ(osRegSetString(OS_REG_HKLM, "SOFTWARE\\tamrix", "InstallDir", "C:\\Program Files\\x\ty\nz"), 0u);
  EXPECT_EQ(osRegOpenKey(OS_REG_HKLM, key), 0u);

  // Key parts and value names compare without regard to case.
  EXPECT_EQ(osRegGetDword(OS_REG_HKLM, "software/TAMRIX/server", "portattached", &v), 0u);
  EXPECT_EQ(v, 99u);
  char *s = nullptr;
  EXPECT_EQ(osRegGetString(OS_REG_HKLM, "Software\\Tamrix", "INSTALLDIR", &s), 0u);
  EXPECT_STREQ(s, "C:\\Program Files\\x\ty\nz");
  free(s);

  // RegQueryValueEx size rules: size only, too small, exact.
  uint32_t type = 0, size = 0;
  EXPECT_EQ(osRegGetValue(OS_REG_HKLM, "SOFTWARE\\tamrix", "InstallDir", &type, nullptr, &size), 0u);
  EXPECT_EQ(type, OS_REG_SZ);
  // The size includes the terminating NUL: 22 characters give 23.
  EXPECT_EQ(size, strlen("C:\\Program Files\\x\ty\nz") + 1);
  char small[4];
  uint32_t smallSize = sizeof small;
  // A short buffer is refused, and smallSize changes from 4 to the 23 bytes needed, so a caller
  // can allocate and ask again.
  EXPECT_EQ(osRegGetValue(OS_REG_HKLM, "SOFTWARE\\tamrix", "InstallDir", &type, small, &smallSize), 234u);
  EXPECT_EQ(smallSize, size);

  // HKCU is a separate tree; a string read as a number is refused.
  EXPECT_EQ(osRegGetDword(OS_REG_HKCU, key, "PortError", &v), 2u);
  EXPECT_EQ(osRegGetDword(OS_REG_HKLM, "SOFTWARE\\tamrix", "InstallDir", &v), 87u);

  // The first delete finds the value under another case, so the second, with the original
  // spelling, finds nothing. PortAttached in the same key must survive both.
  EXPECT_EQ(osRegDeleteValue(OS_REG_HKLM, key, "PORTERROR"), 0u);
  EXPECT_EQ(osRegDeleteValue(OS_REG_HKLM, key, "PortError"), 2u);
  EXPECT_EQ(osRegGetDword(OS_REG_HKLM, key, "PortAttached", &v), 0u);
  // Deleting the parent key takes the Server subkey with it, as the next call shows.
  EXPECT_EQ(osRegDeleteKey(OS_REG_HKLM, "SOFTWARE\\tamrix"), 0u);
  EXPECT_EQ(osRegOpenKey(OS_REG_HKLM, key), 2u);

  // Paths cannot leave the store.
  EXPECT_EQ(osRegSetDword(OS_REG_HKLM, "SOFTWARE\\..\\..\\x", "a", 1), 87u);
  EXPECT_EQ(osRegSetDword(99, "SOFTWARE", "a", 1), 87u);
}

TEST(OsRegistry, ValueWrittenByOneProcessIsReadByAnother) {
  pid_t child = fork();
  if (child == 0) {
    uint32_t rc = osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1);
    rc |= osRegSetString(OS_REG_HKCU, "SOFTWARE\\tamrix", "IndexedDoc", "report.doc");
    // _exit skips the exit handlers and stream buffers copied from the parent, which still has to
    // run its own.
    _exit(rc == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  uint32_t v = 0;
  EXPECT_EQ(osRegGetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", &v), 0u);
  EXPECT_EQ(v, 1u);
  char *s = nullptr;
  EXPECT_EQ(osRegGetString(OS_REG_HKCU, "SOFTWARE\\tamrix", "IndexedDoc", &s), 0u);
  EXPECT_STREQ(s, "report.doc");
  free(s);
}

TEST(OsRegistry, ConcurrentWritersLoseNoValue) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by copy because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\stress", name.c_str(), static_cast<uint32_t>(i)), 0u);
      }
    });
  }
  for (auto &th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 25; ++i) {
      std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      // 12345 lies outside the written range 0 to 24, so a call that reports success without
      // storing anything is noticed.
      uint32_t v = 12345;
      ASSERT_EQ(osRegGetDword(OS_REG_HKCU, "SOFTWARE\\stress", name.c_str(), &v), 0u) << name;
      EXPECT_EQ(v, static_cast<uint32_t>(i));
    }
  }
}

TEST(OsRegistry, AValuesFileThatCannotBeReadIsNeverRewrittenWithoutItsValues) {
  // Root ignores the permission bits, so the unreadable file needs a child under another user, and
  // only root can switch to one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // A store of its own for a child running as nobody, for whom a values file
  // without read permission really cannot be read.
  std::string store = testTempDir() + "/nobody-registry";
  std::filesystem::remove_all(store);
  ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
  ASSERT_EQ(chown(store.c_str(), kNobodyId, kNobodyId), 0);
  // Mode 0711 lets the other user pass through the temporary directory to its store without
  // listing it; 0700 is put back afterwards.
  ASSERT_EQ(chmod(testTempDir().c_str(), 0711), 0);
  int status = runAsNobody([&] {
    setenv("TAMRIX_REGISTRY_DIR", store.c_str(), 1);
    const char *key = "SOFTWARE\\tamrix\\Unreadable";
    if (osRegSetDword(OS_REG_HKCU, key, "A", 1) != 0 || osRegSetString(OS_REG_HKCU, key, "B", "two") != 0) return 21;
    std::string values = store + "/HKCU/SOFTWARE/tamrix/Unreadable/values";
    // Write-only: replacing the contents would be permitted while reading them is not, which is
    // the case where values could be lost.
    if (chmod(values.c_str(), 0200) != 0) return 22;
    // Setting or removing a value must fail rather than write a file that
    // holds none of the values it could not read.
    uint32_t set = osRegSetDword(OS_REG_HKCU, key, "C", 3);
    uint32_t del = osRegDeleteValue(OS_REG_HKCU, key, "A");
    uint32_t v = 0;
    uint32_t get = osRegGetDword(OS_REG_HKCU, key, "A", &v);
    // Make the file readable again before judging, since the checks below read A and B back.
    if (chmod(values.c_str(), 0600) != 0) return 23;
    if (set != 5 || del != 5 || get != 5) return 1;
    char *b = nullptr;
    if (osRegGetDword(OS_REG_HKCU, key, "A", &v) != 0 || v != 1) return 2;
    if (osRegGetString(OS_REG_HKCU, key, "B", &b) != 0 || strcmp(b, "two") != 0) return 2;
    free(b);
    // C must be absent (2), because the call that set it was refused.
    return osRegGetDword(OS_REG_HKCU, key, "C", &v) == 2 ? 0 : 3;
  });
  ASSERT_NE(status, -1);
  chmod(testTempDir().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused with ERROR_ACCESS_DENIED, 2: values lost, 3: C written";
}

TEST(OsRegistry, ProcessesCreatingAKeyInDifferentCaseShareOneDirectory) {
  // Several processes create the same key at once, each spelling it in its
  // own case: one directory must come of it, holding every value.
  const char *spellings[] = {"Shared", "SHARED", "shared", "sHARED", "ShArEd", "sHaReD", "SHAred", "shaRED"};
  constexpr int kChildren = 8;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kChildren; ++i) {
    pid_t child = fork();
    if (child == 0) {
      // The read below ends only when no process holds the write end, so each child must close its
      // own copy or it would wait for itself.
      close(go[1]);
      char c;
      (void)!read(go[0], &c, 1);  // all start together when the pipe closes
      std::string key = std::string("SOFTWARE\\CaseRace\\") + spellings[i];
      std::string name = "v" + std::to_string(i);
      _exit(osRegSetDword(OS_REG_HKCU, key.c_str(), name.c_str(), static_cast<uint32_t>(i)) == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  close(go[0]);
  // The last write end closes here, after all eight forks, and this releases the children
  // together.
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string parent = std::string(getenv("TAMRIX_REGISTRY_DIR")) + "/HKCU/SOFTWARE/CaseRace";
  int dirs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(parent))
    if (entry.is_directory()) ++dirs;
  // On a case-sensitive file system the spellings could make up to eight directories, with the
  // values scattered among them.
  EXPECT_EQ(dirs, 1);
  for (int i = 0; i < kChildren; ++i) {
    uint32_t v = 99;
    std::string name = "v" + std::to_string(i);
    // One spelling must reach all eight values, whichever spelling named the directory.
    EXPECT_EQ(osRegGetDword(OS_REG_HKCU, "SOFTWARE\\CaseRace\\shared", name.c_str(), &v), 0u) << name;
    EXPECT_EQ(v, static_cast<uint32_t>(i));
  }
}

// Only a registry root the store made itself gets mode 0700; a root that
// existed keeps the mode its owner gave it.
TEST(OsRegistry, ValueWritesLeaveTheModeOfAnExistingRootAlone) {
  std::string saved = getenv("TAMRIX_REGISTRY_DIR") ? getenv("TAMRIX_REGISTRY_DIR") : "";
  std::string existing = testMakeDir("regroot_existing");
  ASSERT_EQ(chmod(existing.c_str(), 0750), 0);
  // Neither regroot_new nor store is created here, so the first write has to make the root.
  std::string made = testTempDir() + "/regroot_new/store";
  struct Case {
    std::string root;
    mode_t mode;
  } cases[] = {{existing, 0750}, {made, 0700}};
  for (const Case &k : cases) {
    setenv("TAMRIX_REGISTRY_DIR", k.root.c_str(), 1);
    EXPECT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "Mode", 1), 0u) << k.root;
    struct stat st;
    ASSERT_EQ(stat(k.root.c_str(), &st), 0) << k.root;
    // The mask 07777 also covers the setuid, setgid and sticky bits, so a change to those fails
    // too.
    EXPECT_EQ(st.st_mode & 07777, k.mode) << k.root;
  }
  setenv("TAMRIX_REGISTRY_DIR", saved.c_str(), 1);
}
