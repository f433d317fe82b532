/*
 * Runs directory walks, creation, removal and changes of the working directory against real files
 * in test directories. A walk is either pulled entry by entry from an open OsDir or pushed through
 * a callback. After a failed call the tests read the error from osErrorGet or osErrorGetWin32,
 * which must happen before another call replaces it.
 */
#include "platform/osdir.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/oserror.h"
#include "platform/osfile.h"
#include "support/testutil.h"

TEST(OsDir, WalkListsNamesWithTheirKindAndSkipsDots) {
  std::string d = testMakeDir("walk");
  ASSERT_TRUE(testWriteFile(d + "/a.txt", "12345"));
  ASSERT_TRUE(testWriteFile(d + "/.hidden", ""));
  ASSERT_EQ(osDirCreate((d + "/sub").c_str(), 0755), OS_OK);
  // The relative target is resolved from the link's own directory, so "link" leads to the new sub
  // and "dangling" to nothing.
  ASSERT_EQ(symlink("sub", (d + "/link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (d + "/dangling").c_str()), 0);
  // The system gives entries in no fixed order, so they are collected by name before being
  // checked.
  std::map<std::string, OsDirEntry> seen;
  OsDir *dir = nullptr;
  ASSERT_EQ(osDirOpen(&dir, d.c_str()), OS_OK);
  OsDirEntry e;
  int r;
  while ((r = osDirRead(dir, &e)) == 1) seen[e.name] = e;
  // osDirRead gives 1 for an entry and 0 at the end; another value would mean the walk broke off.
  EXPECT_EQ(r, 0);
  osDirClose(&dir);
  EXPECT_EQ(dir, nullptr);
  // The five are a.txt, .hidden, sub, link and dangling: a leading dot does not hide a file.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.count("."), 0u);
  EXPECT_EQ(seen["a.txt"].isDir, 0);
  EXPECT_EQ(seen["a.txt"].size, 5);
  EXPECT_GT(seen["a.txt"].mtime, 0);
  EXPECT_EQ(seen["sub"].isDir, 1);
  EXPECT_EQ(seen["sub"].isLink, 0);
  // isDir describes what the link leads to and isLink the entry itself, so both are set here. A
  // dangling link leads nowhere and so has isDir 0.
  EXPECT_EQ(seen["link"].isDir, 1);
  EXPECT_EQ(seen["link"].isLink, 1);
  EXPECT_EQ(seen["dangling"].isDir, 0);
  EXPECT_EQ(seen["dangling"].isLink, 1);
}

TEST(OsDir, CallbackWalkStopsOnNonZero) {
  std::string d = testMakeDir("cb");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(testWriteFile(d + "/f" + std::to_string(i), "x"));
  int count = 0;
  auto visit = [](void *ctx, const OsDirEntry *) {
    int *c = static_cast<int *>(ctx);
    // Gives 0 to go on and 77 at the third entry; the walk passes that value back and leaves the
    // last two files unvisited.
    return ++*c == 3 ? 77 : 0;
  };
  EXPECT_EQ(osDirWalk(d.c_str(), visit, &count), 77);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(osDirWalk((d + "/missing").c_str(), visit, &count), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);
}

TEST(OsDir, CreateRemoveAndWorkingDirectory) {
  std::string d = testMakeDir("mk");
  std::string sub = d + "/one";
  ASSERT_EQ(osDirCreate(sub.c_str(), 0700), OS_OK);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  // The usual umask only takes bits from group and others, so 0700 arrives whole.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(osDirCreate(sub.c_str(), 0700), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ALREADY_EXISTS);
  ASSERT_EQ(osDirCreateAll((d + "/a/b/c/").c_str(), 0755), OS_OK);
  // An existing directory is a success here, unlike with osDirCreate, and a trailing slash is
  // accepted. A plain file in the way still fails.
  EXPECT_EQ(osDirCreateAll((d + "/a/b").c_str(), 0755), OS_OK);
  ASSERT_TRUE(testWriteFile(d + "/file", ""));
  EXPECT_EQ(osDirCreateAll((d + "/file/x").c_str(), 0755), OS_ERR_SYSTEM);
  EXPECT_EQ(osDirRemove((d + "/a").c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(osDirRemove((d + "/a/b/c").c_str()), OS_OK);

  // The working directory belongs to the whole process, so it is saved here and put back for the
  // tests that follow.
  char *before = nullptr;
  ASSERT_EQ(osDirGetCurrent(&before), OS_OK);
  ASSERT_EQ(osDirSetCurrent(sub.c_str()), OS_OK);
  char *now = nullptr;
  ASSERT_EQ(osDirGetCurrent(&now), OS_OK);
  // The system reports the directory with links resolved, so the expected path must be resolved
  // too.
  char *real = realpath(sub.c_str(), nullptr);
  EXPECT_STREQ(now, real);
  EXPECT_EQ(osDirSetCurrent(before), OS_OK);
  free(before);
  free(now);
  free(real);
}

// Walks opened relative to an open directory never go through a link, and
// entries are removed relative to it: the link goes, not what it points to.
TEST(OsDir, RelativeOpenRefusesLinksAndRemovalTakesTheEntryItself) {
  std::string root = testMakeDir("osdirat");
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((root + "/target").c_str(), 0700), 0);
  ASSERT_TRUE(testWriteFile(root + "/target/kept", "x"));
  ASSERT_TRUE(testWriteFile(root + "/file", "x"));
  ASSERT_EQ(symlink((root + "/target").c_str(), (root + "/link").c_str()), 0);
  OsDir *top = nullptr;
  ASSERT_EQ(osDirOpen(&top, root.c_str()), OS_OK);
  OsDir *sub = nullptr;
  EXPECT_EQ(osDirOpenAt(&sub, top, "sub"), OS_OK);
  ASSERT_NE(sub, nullptr);
  osDirClose(&sub);
  EXPECT_NE(osDirOpenAt(&sub, top, "link"), OS_OK);
  // Which of the two codes comes back for a refused link depends on the system, so both are
  // accepted.
  EXPECT_TRUE(osErrorGet() == ELOOP || osErrorGet() == ENOTDIR) << osErrorGet();
  EXPECT_EQ(sub, nullptr);
  EXPECT_NE(osDirOpenAt(&sub, top, "file"), OS_OK);
  EXPECT_EQ(osErrorGet(), ENOTDIR);
  int64_t created = 0, written = 0, accessed = 0;
  EXPECT_EQ(osDirGetTimesAt(top, "file", &created, &written, &accessed), OS_OK);
  EXPECT_GT(written, 0);
  EXPECT_GT(created, 0);
  // The last argument says whether a directory is to be removed: 0 for files and links, 1 for
  // directories.
  EXPECT_EQ(osDirRemoveAt(top, "link", 0), OS_OK);
  EXPECT_EQ(testReadFile(root + "/target/kept"), "x");
  EXPECT_NE(osDirRemoveAt(top, "target", 1), OS_OK);  // not empty
  EXPECT_EQ(osDirRemoveAt(top, "sub", 1), OS_OK);
  EXPECT_EQ(osDirRemoveAt(top, "file", 0), OS_OK);
  struct stat st;
  // lstat looks at the link itself, where stat would follow it.
  EXPECT_NE(lstat((root + "/link").c_str(), &st), 0);
  EXPECT_NE(stat((root + "/sub").c_str(), &st), 0);
  EXPECT_NE(stat((root + "/file").c_str(), &st), 0);
  osDirClose(&top);
}
