/*
 * Checks the path helpers, which take both kinds of slash on input. Results are new strings with
 * forward slashes that the caller frees; only fileStripTrailingSlash edits its argument in place
 * and so keeps backslashes. Drive letters and double-backslash server paths count as absolute
 * alongside paths with a leading slash.
 */
#include "foundation/path.h"

#include "support/testutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Takes ownership: s is freed and must not be used afterwards. A NULL becomes "<NULL>", so it
// fails a comparison instead of crashing the test.
std::string take(char *s) {
  std::string r = s ? s : "<NULL>";
  std::free(s);
  return r;
}

TEST(Path, JoinWritesForwardSlashes) {
  // One separator at the end of dir and one at the start of name are dropped, then a single slash
  // goes between them. An empty dir therefore gives "/x", not "x".
  struct Case {
    const char *dir;
    const char *name;
    const char *joined;
  } cases[] = {
      {"C:\\dir\\", "\\name", "C:/dir/name"},
      {"C:\\dir", "name", "C:/dir/name"},
      {"/var/idx/", "/dba.db", "/var/idx/dba.db"},
      {"/var/idx", "sub/x", "/var/idx/sub/x"},
      {"", "x", "/x"},
      {"a", "//b", "a//b"},  // one leading separator is dropped, not more
  };
  for (const Case &c : cases) EXPECT_EQ(take(filePathJoin(c.dir, c.name)), c.joined) << c.dir << " + " << c.name;
  EXPECT_EQ(filePathJoin(nullptr, "x"), nullptr);
  EXPECT_EQ(filePathJoin("x", nullptr), nullptr);
}

TEST(Path, AbsolutePathFromBaseOrCurrentDirectory) {
  // A relative path loses its leading "./" and is put behind the base, so ".\x\y" with "/srv"
  // gives "/srv/x/y". An absolute path ignores the base. Trailing separators go.
  struct Case {
    const char *path;
    const char *base;
    const char *result;
  } cases[] = {
      {"./x", "D:\\base", "D:/base/x"},
      {".\\x\\y", "/srv", "/srv/x/y"},
      {"C:\\x", "/srv", "C:/x"},
      {"\\\\server\\share\\", "/srv", "//server/share"},
      {"/abs/dir/", "/srv", "/abs/dir"},
      {"rel", "/srv", "/srv/rel"},
  };
  for (const Case &c : cases) {
    // The holder must start as NULL or own a heap string, because the function frees what it finds
    // there.
    char *out = nullptr;
    ASSERT_EQ(fileAbsolutePath(c.path, c.base, &out), PATH_OK) << c.path;
    EXPECT_EQ(take(out), c.result) << c.path;
  }
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char *out = nullptr;
  // With a NULL base the current directory takes its place.
  ASSERT_EQ(fileAbsolutePath("rel/f.txt", nullptr, &out), PATH_OK);
  EXPECT_EQ(take(out), std::string(cwd) + "/rel/f.txt");
  // A string the holder holds is freed first.
  out = static_cast<char *>(std::malloc(8));
  ASSERT_EQ(fileAbsolutePath("/a", "", &out), PATH_OK);
  EXPECT_EQ(take(out), "/a");
  out = nullptr;
  EXPECT_EQ(fileAbsolutePath("", "/b", &out), PATH_ERROR_ARGS);
  EXPECT_EQ(fileAbsolutePath(nullptr, "/b", &out), PATH_ERROR_ARGS);
  EXPECT_EQ(fileAbsolutePath("x", "/b", nullptr), PATH_ERROR_ARGS);
  EXPECT_EQ(out, nullptr);
}

TEST(Path, SplitIntoDriveDirectoryNameAndExtension) {
  // The four parts joined again give the path with forward slashes. The extension starts at the
  // last dot of the last component only: "a.b/c" has none, and ".hidden" is all extension with an
  // empty name.
  struct Case {
    const char *path;
    const char *drive, *dir, *name, *ext;
  } cases[] = {
      {"C:\\dir\\file.txt", "C:", "/dir/", "file", ".txt"},
      {"/var/log/service.log.1", "", "/var/log/", "service.log", ".1"},
      {"name", "", "", "name", ""},
      {"dir/.hidden", "", "dir/", "", ".hidden"},
      {"a.b/c", "", "a.b/", "c", ""},
  };
  for (const Case &c : cases) {
    char *drive = nullptr, *dir = nullptr, *name = nullptr, *ext = nullptr;
    ASSERT_EQ(fileSplitPath(c.path, &drive, &dir, &name, &ext), 1) << c.path;
    EXPECT_EQ(take(drive), c.drive) << c.path;
    EXPECT_EQ(take(dir), c.dir) << c.path;
    EXPECT_EQ(take(name), c.name) << c.path;
    EXPECT_EQ(take(ext), c.ext) << c.path;
  }
  // Long parts are kept whole, and holders may be left out.
  std::string longName(600, 'n');
  char *name = nullptr;
  ASSERT_EQ(fileSplitPath(("/d/" + longName + ".x").c_str(), nullptr, nullptr, &name, nullptr), 1);
  EXPECT_EQ(take(name), longName);
  // The value 1 is no valid pointer, so this holder must be overwritten without being freed,
  // unlike the one of fileAbsolutePath.
  char *drive = reinterpret_cast<char *>(1);
  EXPECT_EQ(fileSplitPath(nullptr, &drive, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(drive, nullptr);
}

TEST(Path, TrailingSeparatorsAndBaseNames) {
  // A writable array is needed, since the separator is cut off in place.
  char a[] = "C:\\dir\\";
  EXPECT_EQ(fileStripTrailingSlash(a), 1);
  EXPECT_STREQ(a, "C:\\dir");
  EXPECT_EQ(fileStripTrailingSlash(a), 0);
  char b[] = "/x/";
  EXPECT_EQ(fileStripTrailingSlash(b), 1);
  EXPECT_STREQ(b, "/x");
  EXPECT_EQ(fileStripTrailingSlash(nullptr), 0);

  EXPECT_EQ(take(fileAddTrailingSlash("/x")), "/x/");
  EXPECT_EQ(take(fileAddTrailingSlash("C:\\x\\")), "C:/x/");
  // An empty path gives NULL, not "/", which would turn it into the root directory.
  EXPECT_EQ(fileAddTrailingSlash(""), nullptr);
  EXPECT_EQ(fileAddTrailingSlash(nullptr), nullptr);

  // A trailing separator is ignored, so "/var/log/" gives "log" and not an empty name.
  struct Case {
    const char *path;
    const char *base;
  } cases[] = {
      {"C:\\dir\\file.txt", "file.txt"}, {"C:\\dir\\", "dir"}, {"/var/log/a.log", "a.log"},
      {"/var/log/", "log"},              {"plain", "plain"},  {"a/b\\c", "c"},
  };
  for (const Case &c : cases) EXPECT_EQ(take(fileBaseName(c.path)), c.base) << c.path;
  EXPECT_EQ(fileBaseName(""), nullptr);
  EXPECT_EQ(take(fileNativePath("C:\\a\\b")), "C:/a/b");
  EXPECT_EQ(fileNativePath(nullptr), nullptr);
}

}  // namespace
