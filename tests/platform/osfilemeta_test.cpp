/*
 * Checks file identity, unique file creation and the creation mask against real files and the live
 * process state. Most expected values come from direct system calls such as link, fstat, geteuid
 * and umask, so the wrapper is compared with the kernel and not with itself. The tests share
 * nothing but the process umask, which the last one changes and puts back.
 */
#include "platform/osfilemeta.h"

#include "platform/oserror.h"
#include "platform/osfile.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

TEST(OsFileMeta, HardLinksAreOneFileAndEqualCopiesAreTwo) {
  std::string dir = testMakeDir("meta");
  std::string a = dir + "/a", link = dir + "/link", copy = dir + "/copy";
  ASSERT_TRUE(testWriteFile(a, "same"));
  ASSERT_TRUE(testWriteFile(copy, "same"));
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);
  EXPECT_EQ(osFileIsSameFile(a.c_str(), link.c_str()), 1);
  // The path text differs but leads to the same file, so a comparison of strings would fail here.
  EXPECT_EQ(osFileIsSameFile(a.c_str(), (dir + "/./a").c_str()), 1);
  EXPECT_EQ(osFileIsSameFile(a.c_str(), copy.c_str()), 0);
  EXPECT_EQ(osFileIsSameFile(a.c_str(), (dir + "/missing").c_str()), 0);
  OsFileIdentity id;
  ASSERT_EQ(osFileGetIdentity(a.c_str(), &id), OS_OK);
  EXPECT_EQ(id.uid, static_cast<uint32_t>(geteuid()));
  EXPECT_EQ(osFileGetIdentity((dir + "/missing").c_str(), &id), OS_ERR_SYSTEM);
}

TEST(OsFileMeta, UniqueFilesAreNewAndPrivate) {
  std::string dir = testMakeDir("unique");
  std::string prefix = dir + "/save.";
  char *first = nullptr, *second = nullptr;
  int fd1 = -1, fd2 = -1;
  ASSERT_EQ(osFileCreateUnique(prefix.c_str(), ".tmp", &first, &fd1), OS_OK);
  ASSERT_EQ(osFileCreateUnique(prefix.c_str(), ".tmp", &second, &fd2), OS_OK);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(std::string(first).compare(0, prefix.size(), prefix), 0);
  EXPECT_EQ(std::string(first).substr(std::string(first).size() - 4), ".tmp");
  struct stat st;
  ASSERT_EQ(fstat(fd1, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(osFileSetModeFd(fd1, 0640), OS_OK);
  ASSERT_EQ(stat(first, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  osFileClose(fd1);
  osFileClose(fd2);
  std::free(first);
  std::free(second);
  char *none = nullptr;
  // Starts at 5 so that the check for -1 below proves that the failing call wrote it.
  int fd = 5;
  EXPECT_EQ(osFileCreateUnique((dir + "/no/dir/x").c_str(), "", &none, &fd), OS_ERR_SYSTEM);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(fd, -1);
}

TEST(OsFileMeta, CreationMaskIsReadAsItIs) {
  mode_t old = umask(027);
  uint32_t mask = 0;
  EXPECT_EQ(osFileGetCreateMask(&mask), OS_OK);
  EXPECT_EQ(mask, 027u);
  // Restored before the second read: the umask belongs to the whole process and would change the
  // mode of files created by later tests.
  umask(old);
  EXPECT_EQ(osFileGetCreateMask(&mask), OS_OK);
  EXPECT_EQ(mask, static_cast<uint32_t>(old));
}
