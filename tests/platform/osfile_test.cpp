/*
 * Exercises moving, copying, opening, reading, writing and inspecting files on the real file
 * system. Moving has several routes (a rename that refuses an existing target, a fallback without
 * it, and a copy between file systems), and hooks force the routes that the test machine may not
 * take by itself. Hooks stay installed until osHookSet(nullptr), so a test that sets one must
 * clear it before it ends. Failures are checked by result, then by the last error.
 */
#include "platform/osfile.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/oserror.h"
#include "platform/oshook.h"
#include "support/testutil.h"

namespace {

// The tests share one temporary directory, so each uses its own name prefix.
std::string tmp(const char *name) { return testTempDir() + "/" + name; }

}  // namespace

TEST(OsFile, MoveOntoAnExistingFileFailsAndLeavesBothIntact) {
  std::string a = tmp("move-a"), b = tmp("move-b");
  ASSERT_TRUE(testWriteFile(a, "source"));
  ASSERT_TRUE(testWriteFile(b, "target"));
  // Plain rename would silently replace the target, so the refusal and both contents are checked.
  EXPECT_EQ(osFileMove(a.c_str(), b.c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), EEXIST);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testReadFile(a), "source");
  EXPECT_EQ(testReadFile(b), "target");
  // Onto a free name it moves.
  std::string c = tmp("move-c");
  ASSERT_EQ(osFileMove(a.c_str(), c.c_str()), OS_OK);
  EXPECT_EQ(osFileExists(a.c_str()), 0);
  EXPECT_EQ(testReadFile(c), "source");
  // A missing source is reported as such.
  EXPECT_EQ(osFileMove(a.c_str(), tmp("move-d").c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);
}

TEST(OsFile, MoveAcrossFileSystemsCopiesAndRemovesTheSource) {
  // /dev/shm is a tmpfs on Linux, apart from the test directory's file system
  // unless that is a tmpfs too; either way the move must work the same.
  std::string dir = "/dev/shm";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) GTEST_SKIP() << "no /dev/shm";
  // The process id keeps parallel runs apart in a directory the whole machine shares.
  std::string a = dir + "/osfile-test-" + std::to_string(getpid());
  // Removes the source when an ASSERT ends the test early, since it lies outside the test
  // directory. After a completed move the file is gone and unlink just fails.
  struct Cleanup {
    std::string path;
    ~Cleanup() { unlink(path.c_str()); }
  } cleanup{a};
  std::string b = tmp("xdev-b"), c = tmp("xdev-c");
  // The "end" behind 200000 equal bytes shows that the tail of the file was copied as well.
  ASSERT_TRUE(testWriteFile(a, std::string(200000, 'x') + "end"));
  // The mode is set explicitly, so that the check at the end can show it travelled with the data.
  chmod(a.c_str(), 0640);
  ASSERT_TRUE(testWriteFile(c, "keep"));
  // The refusal must also hold on the copying route, where no rename guards the target.
  EXPECT_EQ(osFileMove(a.c_str(), c.c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testReadFile(c), "keep");
  ASSERT_EQ(osFileMove(a.c_str(), b.c_str()), OS_OK);
  EXPECT_EQ(osFileExists(a.c_str()), 0);
  EXPECT_EQ(testReadFile(b), std::string(200000, 'x') + "end");
  OsFileInfo info;
  ASSERT_EQ(osFileStat(b.c_str(), &info), OS_OK);
  EXPECT_EQ(info.mode, 0640u);
}

namespace {

// The value returned is the errno the rename is to fail with, read through ctx at each call.
int failRename(void *ctx, const char *, const char *) { return *static_cast<int *>(ctx); }

// Installs a rename hook failing with err for the life of the object.
struct RenameFailure {
  int err;
  explicit RenameFailure(int e) : err(e) {
    OsHookTable hooks{};
    hooks.beforeRename = failRename;
    // The hook reads err through this pointer, so the object must stay where it is while the hook
    // is installed.
    hooks.ctx = &err;
    osHookSet(&hooks);
  }
  // Clears the hook altogether and does not restore an earlier one, so two of these must not
  // overlap.
  ~RenameFailure() { osHookSet(nullptr); }
};

}  // namespace

TEST(OsFile, MoveWithoutKernelNoReplaceRenameStillRefusesAnExistingTarget) {
  // EINVAL is what Linux gives when a file system does not support the no-replace rename, so the
  // move has to take its fallback.
  RenameFailure unsupported(EINVAL);
  std::string a = tmp("nr-a"), b = tmp("nr-b"), c = tmp("nr-c");
  ASSERT_TRUE(testWriteFile(a, "source"));
  ASSERT_TRUE(testWriteFile(b, "target"));
  EXPECT_EQ(osFileMove(a.c_str(), b.c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ALREADY_EXISTS);
  EXPECT_EQ(testReadFile(a), "source");
  EXPECT_EQ(testReadFile(b), "target");
  ASSERT_EQ(osFileMove(a.c_str(), c.c_str()), OS_OK);
  EXPECT_EQ(osFileExists(a.c_str()), 0);
  EXPECT_EQ(testReadFile(c), "source");
  // Directories cannot be hard-linked: checked, then renamed.
  std::string d = testMakeDir("nr-dir"), e = tmp("nr-dir-moved");
  // The target here is the plain file from above: a directory may not replace it either.
  ASSERT_EQ(osFileMove(d.c_str(), b.c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), EEXIST);
  ASSERT_EQ(osFileMove(d.c_str(), e.c_str()), OS_OK);
  EXPECT_EQ(osFileExists(d.c_str()), 0);
  EXPECT_EQ(osFileExists(e.c_str()), 1);
}

TEST(OsFile, MoveAcrossDevicesCopiesEvenOnOneFileSystem) {
  // EXDEV is the error for a rename between file systems; forcing it tests the copy without a
  // second file system.
  RenameFailure crossDevice(EXDEV);
  std::string a = tmp("xd-a"), b = tmp("xd-b");
  ASSERT_TRUE(testWriteFile(a, "payload"));
  ASSERT_EQ(osFileMove(a.c_str(), b.c_str()), OS_OK);
  EXPECT_EQ(osFileExists(a.c_str()), 0);
  EXPECT_EQ(testReadFile(b), "payload");
  // A directory cannot be moved to another file system (as on Windows).
  std::string d = testMakeDir("xd-dir");
  EXPECT_EQ(osFileMove(d.c_str(), tmp("xd-dir2").c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_NOT_SAME_DEVICE);
  // The refused directory must still be in its place.
  EXPECT_EQ(osFileExists(d.c_str()), 1);
}

// The counterpart to osFileMove: here an existing target is meant to be replaced.
TEST(OsFile, ReplaceRenamesOverAnExistingFile) {
  std::string a = tmp("repl-a"), b = tmp("repl-b");
  ASSERT_TRUE(testWriteFile(a, "new"));
  ASSERT_TRUE(testWriteFile(b, "old"));
  ASSERT_EQ(osFileReplace(a.c_str(), b.c_str()), OS_OK);
  EXPECT_EQ(testReadFile(b), "new");
  EXPECT_EQ(osFileExists(a.c_str()), 0);
}

TEST(OsFile, ReadWriteSeekSizeAndPositionalIo) {
  std::string p = tmp("rw");
  int fd = -1;
  ASSERT_EQ(osFileOpen(p.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE | OS_OPEN_EXCLUSIVE, 0600, &fd), OS_OK);
  EXPECT_EQ(osFileWrite(fd, "hello world", 11), 11);
  // The length comes before the offset: one byte at offset 6 turns "world" into "World".
  EXPECT_EQ(osFileWriteAt(fd, "W", 1, 6), 1);
  int64_t size = 0;
  ASSERT_EQ(osFileGetSize(fd, &size), OS_OK);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(osFileSeek(fd, 0, OS_SEEK_CUR), 11);  // positional write did not move it
  char buf[32] = {};
  // The buffer is larger than the file, so the read stops at the 11 bytes there are; a short count
  // is no error.
  EXPECT_EQ(osFileReadAt(fd, buf, sizeof buf, 0), 11);
  EXPECT_EQ(std::string(buf, 11), "hello World");
  // Five back from the end at 11 is 6, the "W". The reads then give "Wor", the two bytes left, and
  // 0 at the end of the file.
  EXPECT_EQ(osFileSeek(fd, -5, OS_SEEK_END), 6);
  EXPECT_EQ(osFileRead(fd, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "Wor");
  EXPECT_EQ(osFileRead(fd, buf, sizeof buf), 2);
  EXPECT_EQ(osFileRead(fd, buf, sizeof buf), 0);
  ASSERT_EQ(osFileSetSize(fd, 1 << 20), OS_OK);  // grows with zeros
  // Offset 100000 lies past the 11 written bytes and inside the new size of 1048576, so it reads
  // the added zeros.
  EXPECT_EQ(osFileReadAt(fd, buf, 4, 100000), 4);
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(osFileSync(fd), OS_OK);
  EXPECT_EQ(osFileClose(fd), OS_OK);

  // Exclusive creation of an existing file: ERROR_FILE_EXISTS, holder stays -1.
  fd = 5;
  EXPECT_EQ(osFileOpen(p.c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_EXCLUSIVE, 0600, &fd), OS_ERR_SYSTEM);
  EXPECT_EQ(fd, -1);
  // An exclusive open reports OS_ERROR_FILE_EXISTS, while a refused move reports
  // OS_ERROR_ALREADY_EXISTS for the same errno.
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_EXISTS);
  // Truncating open.
  ASSERT_EQ(osFileOpen(p.c_str(), OS_OPEN_WRITE | OS_OPEN_TRUNCATE, 0, &fd), OS_OK);
  ASSERT_EQ(osFileGetSize(fd, &size), OS_OK);
  EXPECT_EQ(size, 0);
  osFileClose(fd);
  // Truncating needs write access and an open needs some access flag, so both calls are refused as
  // bad arguments.
  EXPECT_EQ(osFileOpen(p.c_str(), OS_OPEN_READ | OS_OPEN_TRUNCATE, 0, &fd), OS_ERR_ARG);
  EXPECT_EQ(osFileOpen(p.c_str(), 0, 0, &fd), OS_ERR_ARG);
}

TEST(OsFile, MissingFileAndMissingDirectoryMapToTheirWin32Codes) {
  int fd = -1;
  EXPECT_EQ(osFileOpen(tmp("nope").c_str(), OS_OPEN_READ, 0, &fd), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), ENOENT);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);
  // Both opens fail for want of a path, but Win32 separates a missing file from a missing
  // directory, and callers may compare the codes.
  EXPECT_EQ(osFileOpen(tmp("nodir/nope").c_str(), OS_OPEN_READ, 0, &fd), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(osFileRemove(tmp("nope").c_str()), OS_ERR_SYSTEM);
  EXPECT_EQ(osFileExists(tmp("nope").c_str()), 0);
}

TEST(OsFile, DirectoryOpensOnlyWhenAskedFor) {
  int fd = -1;
  EXPECT_EQ(osFileOpen(testTempDir().c_str(), OS_OPEN_READ, 0, &fd), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(fd, -1);
  // Reading and writing must give the same Win32 code, although the system itself lets a directory
  // be opened for reading.
  EXPECT_EQ(osFileOpen(testTempDir().c_str(), OS_OPEN_READWRITE, 0, &fd), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ACCESS_DENIED);
  ASSERT_EQ(osFileOpen(testTempDir().c_str(), OS_OPEN_READ | OS_OPEN_DIRECTORY, 0, &fd), OS_OK);
  EXPECT_EQ(osFileSync(fd), OS_OK);  // the way to make a rename durable
  osFileClose(fd);
  std::string file = tmp("not-a-dir");
  ASSERT_TRUE(testWriteFile(file, "x"));
  EXPECT_EQ(osFileOpen(file.c_str(), OS_OPEN_READ | OS_OPEN_DIRECTORY, 0, &fd), OS_ERR_SYSTEM);
  // Asking to write to a directory is refused from the flags alone, as an argument error and not a
  // system one.
  EXPECT_EQ(osFileOpen(testTempDir().c_str(), OS_OPEN_WRITE | OS_OPEN_DIRECTORY, 0, &fd), OS_ERR_ARG);
}

TEST(OsFile, StatAccessModeAndRealPath) {
  std::string p = tmp("stat");
  ASSERT_TRUE(testWriteFile(p, "12345"));
  ASSERT_EQ(osFileSetMode(p.c_str(), 0640), OS_OK);
  OsFileInfo info;
  ASSERT_EQ(osFileStat(p.c_str(), &info), OS_OK);
  EXPECT_EQ(info.size, 5);
  EXPECT_EQ(info.mode, 0640u);
  EXPECT_EQ(info.isRegular, 1);
  EXPECT_EQ(info.isDir, 0);
  // Five seconds of slack allow for a slow run and for rounding between the two clocks.
  EXPECT_LE(std::llabs(info.mtime - static_cast<int64_t>(time(nullptr))), 5);
  ASSERT_EQ(osFileStat(testTempDir().c_str(), &info), OS_OK);
  EXPECT_EQ(info.isDir, 1);
  EXPECT_EQ(osFileAccess(p.c_str(), OS_ACCESS_READ | OS_ACCESS_WRITE), OS_OK);
  EXPECT_EQ(osFileAccess(tmp("nope").c_str(), OS_ACCESS_EXISTS), OS_ERR_SYSTEM);
  std::string link = tmp("stat-link");
  ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
  ASSERT_EQ(osFileStat(link.c_str(), &info), OS_OK);
  // Like a directory walk, osFileStat marks the link but gives the size of its target: 5 is the
  // file's length, not that of the link text.
  EXPECT_EQ(info.isLink, 1);
  EXPECT_EQ(info.size, 5);
  char *real = nullptr;
  ASSERT_EQ(osFileGetRealPath((testTempDir() + "/./stat-link").c_str(), &real), OS_OK);
  // The temporary directory may itself lie behind a link, so the expected path is resolved as
  // well. Both results come from malloc and are freed here.
  char *expect = realpath(p.c_str(), nullptr);
  EXPECT_STREQ(real, expect);
  free(real);
  free(expect);
}

TEST(OsFile, CopyRefusesAnExistingTargetWhenAsked) {
  std::string a = tmp("copy-a"), b = tmp("copy-b");
  ASSERT_TRUE(testWriteFile(a, "data"));
  ASSERT_TRUE(testWriteFile(b, "old"));
  // The last argument set to 1 refuses an existing target; with 0 it is overwritten.
  EXPECT_EQ(osFileCopy(a.c_str(), b.c_str(), 1), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_EXISTS);
  EXPECT_EQ(testReadFile(b), "old");
  EXPECT_EQ(osFileCopy(a.c_str(), b.c_str(), 0), OS_OK);
  EXPECT_EQ(testReadFile(b), "data");
  // Onto itself (here through a second name): refused, the data survives.
  std::string alias = tmp("copy-alias");
  // A hard link gives one file two names, so comparing paths would not notice it. Truncating the
  // target would empty the source before it was read.
  ASSERT_EQ(link(a.c_str(), alias.c_str()), 0);
  EXPECT_EQ(osFileCopy(a.c_str(), alias.c_str(), 0), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_SHARING_VIOLATION);
  EXPECT_EQ(testReadFile(a), "data");
  EXPECT_EQ(osFileCopy(tmp("copy-none").c_str(), b.c_str(), 0), OS_ERR_SYSTEM);
  EXPECT_EQ(osFileCopy(testTempDir().c_str(), b.c_str(), 0), OS_ERR_SYSTEM);
  // A directory as source is named as such, and b keeps its contents through each refused copy.
  EXPECT_EQ(osErrorGet(), EISDIR);
  // A device is no file to copy, whatever errno held before the call.
  errno = ENOENT;
  EXPECT_EQ(osFileCopy("/dev/null", b.c_str(), 0), OS_ERR_SYSTEM);
  // The code must be EINVAL and not the ENOENT planted in errno just before.
  EXPECT_EQ(osErrorGet(), EINVAL);
  EXPECT_EQ(testReadFile(b), "data");
}

namespace {

// As with failRename, the value behind ctx is the errno to fail with.
int failWrites(void *ctx, int, size_t) { return *static_cast<int *>(ctx); }

}  // namespace

TEST(OsFile, HookMakesWritesFailWithADiskFull) {
  std::string p = tmp("hook");
  int fd = -1;
  ASSERT_EQ(osFileOpen(p.c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE, 0600, &fd), OS_OK);
  int err = ENOSPC;
  OsHookTable hooks{};
  hooks.beforeWrite = failWrites;
  hooks.ctx = &err;
  // Installed after the open, so that only the writes are affected.
  osHookSet(&hooks);
  EXPECT_EQ(osFileWrite(fd, "abc", 3), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_DISK_FULL);
  EXPECT_EQ(osFileWriteAt(fd, "abc", 3, 0), OS_ERR_SYSTEM);
  osHookSet(nullptr);
  // The same descriptor works again once the hook is gone.
  EXPECT_EQ(osFileWrite(fd, "abc", 3), 3);
  osFileClose(fd);
  // Had the first refused write put down any bytes, the file would hold more than one "abc".
  EXPECT_EQ(testReadFile(p), "abc");
}
