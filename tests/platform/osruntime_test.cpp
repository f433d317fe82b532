/*
 * Checks how the runtime and registry directories are chosen from environment variables, and which
 * existing directories are refused. Each test changes the environment through an EnvGuard, which
 * restores it at the end of the test, and runtimeDir turns the C result into a string plus a code.
 * Real directories, links and owners are set up on disk, and the error state is read right after
 * the failing call.
 */
#include "platform/osruntime.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/oserror.h"
#include "support/testutil.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  void set(const char *name, const char *value) {
    // Only the first change of a name saves its old value, so later calls in the same test cannot
    // overwrite the original. The bool tells an unset variable from an empty one.
    if (!saved_.count(name)) {
      const char *old = getenv(name);
      saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Runs on an early return from a failed ASSERT as well, so the next test starts with the old
  // environment.
  ~EnvGuard() {
    for (auto &[name, v] : saved_) {
      if (v.first)
        setenv(name.c_str(), v.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

std::string runtimeDir(int *result) {
  char *p = nullptr;
  *result = osRuntimeGetDir(&p);
  // A null pointer becomes an empty string, so callers can compare the text even when the call
  // failed.
  std::string s = p ? p : "";
  free(p);
  return s;
}

}  // namespace

TEST(OsRuntime, MissingRuntimeDirectoryIsCreatedPrivate) {
  EnvGuard env;
  std::string base = testMakeDir("rt");
  std::string dir = base + "/missing/runtime";
  env.set("TAMRIX_RUNTIME_DIR", (dir + "/").c_str());
  int r;
  // The slash added to the setting is dropped from the result, and both missing levels are
  // created.
  EXPECT_EQ(runtimeDir(&r), dir);
  ASSERT_EQ(r, OS_OK);
  struct stat st;
  // lstat does not follow links, so a link to a directory would fail the check below.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  // Even under a umask that would take the owner's own rights away.
  std::string strict = base + "/strict";
  env.set("TAMRIX_RUNTIME_DIR", strict.c_str());
  // Under this mask a plain mkdir with 0700 would give 0500, so the mode has to be set apart from
  // the mask.
  mode_t old = umask(0277);
  runtimeDir(&r);
  // Restored before the assertions, since a failed one returns from the test at once.
  umask(old);
  ASSERT_EQ(r, OS_OK);
  ASSERT_EQ(lstat(strict.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  env.set("TAMRIX_RUNTIME_DIR", dir.c_str());
  // A second call finds it and is content.
  EXPECT_EQ(runtimeDir(&r), dir);
  EXPECT_EQ(r, OS_OK);
  char *sock = nullptr;
  ASSERT_EQ(osRuntimeGetPath("tamrix_pzeloxa", &sock), OS_OK);
  EXPECT_EQ(std::string(sock), dir + "/tamrix_pzeloxa");
  free(sock);
  sock = nullptr;
  EXPECT_EQ(osRuntimeGetPath("../escape", &sock), OS_ERR_ARG);
  EXPECT_EQ(osRuntimeGetPath("..", &sock), OS_ERR_ARG);
  // The refused names would lead out of the directory, and the holder stays null.
  EXPECT_EQ(sock, nullptr);
}

TEST(OsRuntime, DirectoryOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  EnvGuard env;
  std::string dir = testMakeDir("foreign");
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  env.set("TAMRIX_RUNTIME_DIR", dir.c_str());
  int r;
  EXPECT_EQ(runtimeDir(&r), "");
  EXPECT_EQ(r, OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), EPERM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ACCESS_DENIED);
  // The error says why: another local user may have made the name first.
  EXPECT_EQ(std::string(osErrorGetNote()), dir + " is owned by another user");
  char text[512];
  EXPECT_NE(std::string(osErrorGetLastText(text, sizeof text)).find("is owned by another user"), std::string::npos)
      << text;
}

TEST(OsRuntime, NonDirectoryOrLinkIsRefused) {
  EnvGuard env;
  std::string base = testMakeDir("notdir");
  std::string file = base + "/file";
  ASSERT_TRUE(testWriteFile(file, "x"));
  env.set("TAMRIX_RUNTIME_DIR", file.c_str());
  int r;
  runtimeDir(&r);
  EXPECT_EQ(r, OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), ENOTDIR);
  // A link, even to a good directory of ours, could be swapped under us.
  std::string target = testMakeDir("target");
  std::string link = base + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  env.set("TAMRIX_RUNTIME_DIR", link.c_str());
  runtimeDir(&r);
  EXPECT_EQ(r, OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), ENOTDIR);
}

TEST(OsRuntime, FallsBackToXdgRuntimeDirThenIgnoresRelativeValues) {
  EnvGuard env;
  std::string xdg = testMakeDir("xdg");
  env.set("TAMRIX_RUNTIME_DIR", nullptr);
  env.set("XDG_RUNTIME_DIR", xdg.c_str());
  int r;
  // The XDG directory is shared between programs, so tamrix gets a subdirectory there, while
  // TAMRIX_RUNTIME_DIR is used as given.
  EXPECT_EQ(runtimeDir(&r), xdg + "/tamrix");
  EXPECT_EQ(r, OS_OK);
  env.set("TAMRIX_RUNTIME_DIR", "relative/dir");  // not absolute: ignored
  EXPECT_EQ(runtimeDir(&r), xdg + "/tamrix");
  // An empty setting counts as unset.
  env.set("TAMRIX_RUNTIME_DIR", "");
  EXPECT_EQ(runtimeDir(&r), xdg + "/tamrix");
}

TEST(OsRuntime, RegistryRootFollowsItsSettingsInOrder) {
  EnvGuard env;
  auto registry = [] {
    char *p = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(osRuntimeGetRegistryDir(&p), OS_OK);
    std::string s = p ? p : "";
    free(p);
    return s;
  };
  std::string base = testTempDir();
  env.set("TAMRIX_REGISTRY_DIR", (base + "/reg").c_str());
  env.set("XDG_CONFIG_HOME", (base + "/cfg").c_str());
  env.set("HOME", (base + "/home").c_str());
  EXPECT_EQ(registry(), base + "/reg");
  // Removing one setting at a time uncovers the next: first its own variable, then
  // XDG_CONFIG_HOME, then .config under HOME.
  env.set("TAMRIX_REGISTRY_DIR", nullptr);
  EXPECT_EQ(registry(), base + "/cfg/tamrix/registry");
  env.set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(registry(), base + "/home/.config/tamrix/registry");
  // Any non-null value will do here, as the call must refuse the holder.
  char *p = reinterpret_cast<char *>(1);
  EXPECT_EQ(osRuntimeGetRegistryDir(&p), OS_ERR_ARG);  // holder must hold NULL
}
