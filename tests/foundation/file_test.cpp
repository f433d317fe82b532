/*
 * Exercises the file layer on real files: opening, sizes, whole reads and writes, locks, moves,
 * temporary names, concatenation, cutting at a marker, permissions and free space. The fixture
 * makes a directory for the tests' files, and many results are cross-checked by other means such
 * as stat, df or testReadFile. Return values are not uniform: some functions give 1 for success
 * and 0 for failure, others 0 and -1, so an expectation has to be read against its own function.
 * The current directory, the creation mask and the hooks belong to the whole process, so a change
 * has to be undone before the next test.
 */
#include "foundation/file.h"

#include "platform/oshook.h"
#include "support/testutil.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Takes ownership of a malloc'ed string: the caller gets a copy, and the original is freed. Null
// becomes "<NULL>", which no expected text here equals.
std::string take(char *s) {
  std::string r = s ? s : "<NULL>";
  std::free(s);
  return r;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testMakeDir("file"); }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  std::string dir;
};

TEST_F(FileTest, ReadableTestAndOpeningRefuseBadNamesAndDirectories) {
  std::string f = path("a.txt");
  ASSERT_TRUE(testWriteFile(f, "abc"));
  EXPECT_EQ(fileCheckReadable(nullptr), -1);
  EXPECT_EQ(fileCheckReadable(""), -1);
  EXPECT_EQ(fileCheckReadable(path("missing").c_str()), -1);
  EXPECT_EQ(fileCheckReadable(f.c_str()), 0);
  EXPECT_EQ(fileCheckReadable(dir.c_str()), -1);  // a directory is not a file
  EXPECT_EQ(fileOpen(nullptr, "rb"), nullptr);
  EXPECT_EQ(fileOpen("", "rb"), nullptr);
  EXPECT_EQ(fileOpen(f.c_str(), nullptr), nullptr);
  EXPECT_EQ(fileOpen(dir.c_str(), "rb"), nullptr);
  EXPECT_EQ(fileClose(nullptr), -1);
  // Backslash separators reach the same file.
  std::string back = dir + "\\a.txt";
  EXPECT_EQ(fileCheckReadable(back.c_str()), 0);
  EXPECT_EQ(fileGetSize(back.c_str()), 3);
  // The two size functions differ on a missing file: fileGetSize says -1, while fileStatSize says
  // 0 and so can't tell it from an empty file.
  EXPECT_EQ(fileGetSize(path("missing").c_str()), -1);
  EXPECT_EQ(fileStatSize(f.c_str()), 3);
  EXPECT_EQ(fileStatSize(path("missing").c_str()), 0);
}

TEST_F(FileTest, StreamLayerSeeksSizesAndResizes) {
  std::string f = path("s.db");
  FILE *s = fileOpenStream(f.c_str(), "w+b");
  ASSERT_NE(s, nullptr);
  const char data[] = "0123456789";
  // The result counts bytes, 2 * 5 = 10, not items as fwrite does; the read below likewise gives 3
  // * 2 = 6.
  EXPECT_EQ(fileWriteBytes(data, 2, 5, s), 10u);
  EXPECT_EQ(fileFlush(s), 0);
  EXPECT_EQ(fileStreamSize(s), 10);
  EXPECT_EQ(fileSeek(s, 4, 0), 0);
  char buf[8] = {0};
  EXPECT_EQ(fileReadBytes(buf, 3, 2, s), 6u);
  EXPECT_STREQ(buf, "456789");
  EXPECT_EQ(fileSeek(s, -2, 2), 0);
  // Two bytes before the end of ten leaves "89", so eight asked for give two.
  EXPECT_EQ(fileReadBytes(buf, 1, 8, s), 2u);
  EXPECT_NE(fileSeek(s, 0, 7), 0);
  EXPECT_EQ(fileSetSize(s, 4096), 0);  // grows with zero bytes
  EXPECT_EQ(fileStreamSize(s), 4096);
  EXPECT_EQ(fileChangeSize(s, 3), 0);  // cuts
  EXPECT_EQ(fileStreamSize(s), 3);
  EXPECT_EQ(fileChangeSize(s, -1), -1);
  EXPECT_EQ(fileCloseStream(s), 0);
  std::string content = testReadFile(f);
  EXPECT_EQ(content, "012");
  EXPECT_EQ(fileStreamSize(nullptr), 0);
}

TEST_F(FileTest, WholeFileReadsAndWrites) {
  std::string f = path("w.dat");
  std::string data("x\0y\nz", 5);
  ASSERT_EQ(fileWriteAll(f.c_str(), data.data(), static_cast<int64_t>(data.size())), 1);
  char *got = nullptr;
  ASSERT_EQ(fileReadAll(f.c_str(), &got), 5);
  EXPECT_EQ(std::memcmp(got, data.data(), 5), 0);
  // Two zero bytes follow the content, so the block is at least two bytes larger than the length
  // returned.
  EXPECT_EQ(got[5], 0);
  EXPECT_EQ(got[6], 0);
  std::free(got);
  // A shorter write leaves no tail of the old content.
  ASSERT_EQ(fileWriteAll(f.c_str(), "ab", 2), 1);
  EXPECT_EQ(testReadFile(f), "ab");

  std::string empty = path("empty");
  ASSERT_EQ(fileWriteLocked(empty.c_str(), nullptr, 0), 1);
  EXPECT_EQ(fileCheckReadable(empty.c_str()), 0);
  // A non-null start value shows that the read itself sets the pointer to null; 0 comes back for
  // an empty file and a missing one alike.
  got = reinterpret_cast<char *>(1);
  EXPECT_EQ(fileReadAll(empty.c_str(), &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(fileReadAll(path("missing").c_str(), &got), 0);
  EXPECT_EQ(got, nullptr);

  ASSERT_EQ(fileWriteLocked(f.c_str(), "locked!", 7), 1);
  int64_t length = 0;
  ASSERT_EQ(fileReadLocked(f.c_str(), &got, &length), 1);
  EXPECT_EQ(length, 7);
  EXPECT_STREQ(got, "locked!");
  std::free(got);
  EXPECT_EQ(fileReadLocked(path("missing").c_str(), &got, &length), 0);
  EXPECT_EQ(length, -1);

  // Names that cannot be written: success only for zero bytes.
  std::string bad = path("no/such/dir/x");
  EXPECT_EQ(fileWriteLocked(bad.c_str(), "a", 1), 0);
  EXPECT_EQ(fileWriteLocked(bad.c_str(), "", 0), 1);
  EXPECT_EQ(fileWriteLocked(nullptr, "", 0), 1);
  EXPECT_EQ(fileWriteAll(bad.c_str(), "a", 1), 0);
  EXPECT_EQ(fileWriteLocked(f.c_str(), nullptr, 3), 0);
}

// A file the process may write but not read is still written whole.
TEST_F(FileTest, LockedWriteNeedsNoReadPermission) {
  std::string shared = makeSharedDir("writeonly");
  std::string f = shared + "/state.dat";
  // Root may read a file whatever its mode, so the check has to run without that privilege. Codes
  // 21 and 22 mean the preparation failed, 1 and 2 the writes under test.
  int rc = runUnprivilegedCode([&] {
    if (!testWriteFile(f, "old content that is longer")) return 21;
    if (chmod(f.c_str(), 0200) != 0) return 22;
    if (fileWriteLocked(f.c_str(), "new", 3) != 1) return 1;
    if (fileWriteAll(f.c_str(), "newer", 5) != 1) return 2;
    return 0;
  });
  closeSharedDirs();
  EXPECT_EQ(rc, 0) << "1: fileWriteLocked failed, 2: fileWriteAll failed";
  chmod(f.c_str(), 0600);
  EXPECT_EQ(testReadFile(f), "newer");
}

TEST_F(FileTest, LocksExcludeOtherStreamsOfTheSameProcess) {
  std::string f = path("lock.dat");
  ASSERT_TRUE(testWriteFile(f, "x"));
  FILE *a = fileOpen(f.c_str(), "r+b");
  FILE *b = fileOpen(f.c_str(), "r+b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(fileTryLock(nullptr), 0);
  EXPECT_EQ(fileLock(nullptr), 0);
  ASSERT_EQ(fileTryLock(a), 1);
  // The lock belongs to the open stream, not to the process: a POSIX record lock from fcntl would
  // let b in here, as it never conflicts within one process.
  EXPECT_EQ(fileTryLock(b), 0);
  EXPECT_EQ(fileUnlock(a, 0), 1);
  EXPECT_EQ(fileTryLock(b), 1);
  EXPECT_EQ(fileTryLock(a), 0);
  EXPECT_EQ(fileUnlock(b, 0), 1);
  // Closing some other stream of the file does not drop a's lock.
  ASSERT_EQ(fileLockWait(a, 0), 1);
  FILE *c = fileOpen(f.c_str(), "rb");
  // Record locks of that kind would also be dropped here, as closing any descriptor of the file
  // releases all those the process holds on it.
  fileClose(c);
  EXPECT_EQ(fileTryLock(b), 0);
  // Closing the holder releases its lock without a fileUnlock, so b can take it next.
  fileClose(a);
  EXPECT_EQ(fileTryLock(b), 1);
  fileClose(b);
}

TEST_F(FileTest, LocksExcludeOtherProcesses) {
  std::string f = path("lock2.dat");
  ASSERT_TRUE(testWriteFile(f, "x"));
  FILE *a = fileOpen(f.c_str(), "r+b");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(fileTryLock(a), 1);
  auto childTry = [&]() {
    pid_t pid = fork();
    if (pid == 0) {
      FILE *s = fileOpen(f.c_str(), "r+b");
      // _exit leaves without running the test program's exit handlers or flushing copied stdio
      // buffers a second time. Status 0 also covers a failed open; the later expected 1 shows that
      // opening does work.
      _exit(s && fileTryLock(s) == 1 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(childTry(), 0);
  fileUnlock(a, 0);
  EXPECT_EQ(childTry(), 1);
  fileClose(a);
}

TEST_F(FileTest, LockedWriteCutsTheOldContentOnlyOnceItHoldsTheLock) {
  std::string f = path("state.dat");
  ASSERT_TRUE(testWriteFile(f, "old content"));
  FILE *holder = fileOpen(f.c_str(), "r+b");
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(fileLock(holder), 1);
  std::atomic<int> result{-1};
  std::thread writer([&] { result = fileWriteLocked(f.c_str(), "new", 3); });
  // Gives the writer time to reach the lock; checking at once could pass before it had touched the
  // file.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // While the lock is held elsewhere the writer waits, and the file is intact.
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(testReadFile(f), "old content");
  // Must come before join(), or this thread would wait for a writer that waits for its lock.
  fileUnlock(holder, 0);
  writer.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(testReadFile(f), "new");
  fileClose(holder);
}

TEST_F(FileTest, MoveRefusesAnExistingTargetAndRenameReplaceReplaces) {
  std::string a = path("a"), b = path("b"), c = path("c");
  ASSERT_TRUE(testWriteFile(a, "A"));
  ASSERT_TRUE(testWriteFile(b, "B"));
  // fileMove reports failure with 0 and success with another value, the reverse of
  // fileRenameReplace below, where 0 is success and -1 a failed rename.
  EXPECT_EQ(fileMove(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(testReadFile(a), "A");
  EXPECT_EQ(testReadFile(b), "B");
  EXPECT_NE(fileMove(a.c_str(), c.c_str()), 0);
  EXPECT_EQ(fileCheckReadable(a.c_str()), -1);
  EXPECT_EQ(testReadFile(c), "A");
  EXPECT_EQ(fileMove(nullptr, c.c_str()), 0);

  EXPECT_EQ(fileRenameReplace(c.c_str(), b.c_str()), 0);
  EXPECT_EQ(testReadFile(b), "A");
  EXPECT_EQ(fileCheckReadable(c.c_str()), -1);
  EXPECT_EQ(fileRenameReplace(c.c_str(), b.c_str()), -1);  // no source
  // Empty or null names also give 0, so this result alone does not prove that a rename took place.
  EXPECT_EQ(fileRenameReplace("", b.c_str()), 0);
  EXPECT_EQ(fileRenameReplace(b.c_str(), nullptr), 0);
}

TEST_F(FileTest, DeletionAndTemporaryNames) {
  std::string a = path("del");
  ASSERT_TRUE(testWriteFile(a, "x"));
  EXPECT_EQ(fileDelete(a.c_str()), 1);
  EXPECT_EQ(fileDelete(a.c_str()), 0);
  EXPECT_EQ(fileDelete(nullptr), 0);
  // The file is already gone: fileDelete counts that as 0, fileDeleteIfPresent as 1.
  EXPECT_EQ(fileDeleteIfPresent(a.c_str()), 1);
  ASSERT_TRUE(testWriteFile(a, "x"));
  EXPECT_EQ(fileDeleteIfPresent(a.c_str()), 1);
  EXPECT_EQ(fileCheckReadable(a.c_str()), -1);
  EXPECT_EQ(fileDeleteIfPresent(nullptr), 0);

  // Process id and thread id follow the name without a separator: in process 412 the first thread
  // has id 412 too and gets "x412412.tmp".
  std::string expected = "x" + std::to_string(getpid()) + std::to_string(gettid()) + ".tmp";
  EXPECT_EQ(take(fileTempName("x")), expected);
  std::string other;
  std::thread t([&] { other = take(fileTempName("x")); });
  t.join();
  EXPECT_NE(other, expected);  // each thread has its own

  std::string base = path("t");
  FILE *s = fileOpenTemp(base.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  fileClose(s);
  EXPECT_EQ(fileCheckReadable((base + std::to_string(getpid()) + std::to_string(gettid()) + ".tmp").c_str()), 0);
  EXPECT_EQ(fileDeleteTemp(base.c_str()), 1);
  EXPECT_EQ(fileDeleteTemp(base.c_str()), 0);
}

TEST_F(FileTest, ConcatenateAppendsWhatOpensAndNeverGrowsWithoutEnd) {
  std::string t = path("target"), a = path("a"), b = path("b");
  ASSERT_TRUE(testWriteFile(t, "T"));
  std::string big(1500, 'a');
  ASSERT_TRUE(testWriteFile(a, big));
  ASSERT_TRUE(testWriteFile(b, "bb"));
  std::string missing = path("missing");
  const char *sources[] = {a.c_str(), missing.c_str(), b.c_str()};
  EXPECT_EQ(fileConcatenate(t.c_str(), sources, 3), 2);
  EXPECT_EQ(testReadFile(t), "T" + big + "bb");
  const char *self[] = {t.c_str()};
  EXPECT_EQ(fileConcatenate(t.c_str(), self, 1), 1);
  // The target is its own source: 1 + 1500 + 2 = 1503 bytes double to 3006. Reading to a moving
  // end would never finish, since each piece appended adds more to read.
  EXPECT_EQ(testReadFile(t).size(), 2 * (3 + big.size()));
  std::string badTarget = path("no/dir/t");
  EXPECT_EQ(fileConcatenate(badTarget.c_str(), sources, 3), -1);
}

// Sources whose size says nothing (/proc files report 0) are read to their
// end, and a source that fails to read is not counted and leaves nothing in
// the target.
TEST_F(FileTest, ConcatenateReadsSourcesToTheirEndAndReportsReadErrors) {
  std::string t = path("target");
  ASSERT_TRUE(testWriteFile(t, "T\n"));
  const char *status[] = {"/proc/self/status"};
  EXPECT_EQ(fileConcatenate(t.c_str(), status, 1), 1);
  std::string got = testReadFile(t);
  EXPECT_EQ(got.compare(0, 7, "T\nName:"), 0) << got.substr(0, 40);
  EXPECT_NE(got.find("\nUmask:"), std::string::npos);
  // Reading the process's memory from address 0 fails (EIO).
  const char *unreadable[] = {"/proc/self/mem"};
  EXPECT_EQ(fileConcatenate(t.c_str(), unreadable, 1), 0);
  EXPECT_EQ(testReadFile(t), got);
}

TEST_F(FileTest, TruncateAtTextCutsBeforeTheMarker) {
  std::string f = path("log.txt");
  ASSERT_TRUE(testWriteFile(f, "line one\nline two END of it\nline three\n"));
  ASSERT_EQ(chdir(dir.c_str()), 0);  // the temporary copy is made here
  EXPECT_EQ(fileTruncateAtText(f.c_str(), "END"), 1);
  EXPECT_EQ(testReadFile(f), "line one\nline two ");
  // A marker that is not found is a success with the content unchanged; an empty marker, below,
  // gives 0.
  EXPECT_EQ(fileTruncateAtText(f.c_str(), "absent"), 1);
  EXPECT_EQ(testReadFile(f), "line one\nline two ");
  EXPECT_EQ(fileTruncateAtText(path("missing").c_str(), "END"), 0);
  EXPECT_EQ(fileTruncateAtText(f.c_str(), ""), 0);
  // No temporary file is left behind.
  std::string temp = "temp" + std::to_string(getpid()) + std::to_string(gettid()) + ".tmp";
  EXPECT_EQ(fileCheckReadable(temp.c_str()), -1);
  // A link planted at the temporary name is not written through.
  std::string victim = path("victim");
  ASSERT_TRUE(testWriteFile(victim, "keep me"));
  // Writing through the link would replace the victim's content; the checks below want the cut
  // done and the victim untouched.
  ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
  ASSERT_TRUE(testWriteFile(f, "a\nb MARK c\n"));
  EXPECT_EQ(fileTruncateAtText(f.c_str(), "MARK"), 1);
  EXPECT_EQ(testReadFile(f), "a\nb ");
  EXPECT_EQ(testReadFile(victim), "keep me");
  ASSERT_EQ(chdir(testTempDir().c_str()), 0);
}

TEST_F(FileTest, TruncateAtTextKeepsZeroBytesAndLongLines) {
  // Zero bytes (as a crash leaves them in a log) and lines longer than one
  // read piece come back unchanged up to the marker.
  std::string longLine(5000, 'x');
  // With pieces of 2046 bytes, 2044 y's leave room for "MA" in the first piece and "RKER" starts
  // the second; 2045 leave room for "M" only. 4090 put the split at 4092, the end of the second
  // piece. Contents with zero bytes carry explicit lengths, which count those zeros.
  struct Case {
    std::string content;
    std::string marker;
    std::string expected;
  } cases[] = {
      {std::string("ab\0cd\nxy MARK zz\nrest\n", 22), "MARK", std::string("ab\0cd\nxy ", 9)},
      {std::string("\0\0\0\nhead\0 END\n", 14), "END", std::string("\0\0\0\nhead\0 ", 10)},
      {longLine + "\nEND\n", "END", longLine + "\n"},
      // A marker that spans two read pieces of one line (pieces of 2046 bytes).
      {std::string(2044, 'y') + "MARKER tail\nnext\n", "MARKER", std::string(2044, 'y')},
      {std::string(2045, 'y') + "MARKER\n", "MARKER", std::string(2045, 'y')},
      {std::string(4090, 'y') + "MARKER\n", "MARKER", std::string(4090, 'y')},
      // The held-back tail of a piece is written when the marker does not follow.
      {std::string(2044, 'y') + "MARK\nMARKER", "MARKER", std::string(2044, 'y') + "MARK\n"},
      {std::string(2044, 'y') + "MAR", "MARKER", std::string(2044, 'y') + "MAR"},
      // A marker split by a line end is no marker.
      {"ab\ncd\n", "b\nc", "ab\ncd\n"},
      {std::string("no\0marker\n", 10), "END", std::string("no\0marker\n", 10)},
  };
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::string f = path("z.log");
  for (const Case &c : cases) {
    ASSERT_TRUE(testWriteFile(f, c.content));
    EXPECT_EQ(fileTruncateAtText(f.c_str(), c.marker.c_str()), 1);
    std::string got = testReadFile(f);
    // A plain comparison inside EXPECT_TRUE keeps a failure message to the two sizes instead of
    // printing thousands of bytes.
    EXPECT_TRUE(got == c.expected) << "expected " << c.expected.size() << " bytes, got " << got.size();
  }
  ASSERT_EQ(chdir(testTempDir().c_str()), 0);
}

TEST_F(FileTest, AttributesAndCreationMask) {
  std::string f = path("ro");
  ASSERT_TRUE(testWriteFile(f, "x"));
  ASSERT_NE(fileSetAttributes(f.c_str(), FILE_ATTRIBUTE_BIT_READONLY), 0);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  // Read-only means no write bit for owner, group or others; clearing the attribute is only
  // required to bring back the owner's.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_NE(fileSetAttributes(f.c_str(), 0), 0);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  EXPECT_EQ(fileSetAttributes(path("missing").c_str(), 0), 0);
  EXPECT_EQ(fileSetAttributes(nullptr, 0), 0);

  // The value returned is handed to umask() at the end, which restores the process's mask.
  uint32_t before = fileSetCreateMask(1, 0);
  std::string g = path("nowrite");
  FILE *s = fileOpen(g.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  fileClose(s);
  ASSERT_EQ(stat(g.c_str(), &st), 0);
  // The stream could still be opened for writing, as the mode of a newly created file takes effect
  // for later opens.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_NE(st.st_mode & 0400, 0u);
  // Allowing again gives the right back to the owner, other bits stay masked.
  fileSetCreateMask(1, 1);
  std::string h = path("write");
  s = fileOpen(h.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  fileClose(s);
  ASSERT_EQ(stat(h.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  umask(before);
}

// Changing the mask never sets one the caller did not ask for, not even for
// a moment: another thread creating a file then would get its permissions.
TEST_F(FileTest, SettingTheCreationMaskNeverPassesThroughAnotherMask) {
  UmaskWatcher watcher;  // the mask is 022 while it watches
  // Each call asks for what is already in force, so any other mask seen is a passing one; the loop
  // ends at the first sighting.
  for (int i = 0; i < 20000 && watcher.changed() == 0; ++i) fileSetCreateMask(1, 1);
  watcher.stop();
  EXPECT_EQ(watcher.changed(), 0);
}

TEST_F(FileTest, ErrorTextsAndDiskSpace) {
  EXPECT_EQ(take(fileErrorText(0)), "None");
  EXPECT_EQ(take(fileErrorText(ENOENT)), std::string(strerror(ENOENT)));
  errno = EACCES;
  EXPECT_EQ(fileLastErrno(), EACCES);

  uint64_t freeBytes = 0;
  char *error = nullptr;
  EXPECT_EQ(fileDiskFreeSpace(dir.c_str(), &freeBytes, &error), FILE_DISK_OK);
  EXPECT_GT(freeBytes, 0u);
  EXPECT_EQ(error, nullptr);
  // An unusable name and a failing system call have separate codes; the system case also sets an
  // error text, which the caller frees.
  EXPECT_EQ(fileDiskFreeSpace("", &freeBytes, &error), FILE_DISK_ERROR_PATH);
  EXPECT_EQ(fileDiskFreeSpace(nullptr, &freeBytes, &error), FILE_DISK_ERROR_PATH);
  EXPECT_EQ(fileDiskFreeSpace(path("missing/x").c_str(), &freeBytes, &error), FILE_DISK_ERROR_SYSTEM);
  ASSERT_NE(error, nullptr);
  EXPECT_GT(std::strlen(error), 0u);
  std::free(error);
}

// The free megabytes of the current directory's file system: a figure the
// platform reports, divided exactly, and close to what df reports.
TEST_F(FileTest, DiskFreeMegabytesOfTheCurrentDirectory) {
  OsHookTable hooks = {};
  hooks.afterDiskSpace = [](void *, const char *, uint64_t *available, uint64_t *, uint64_t *) {
    // 5 * 1024 MiB plus 1048575 bytes: whole division by 1048576 must give 5120, where rounding to
    // the nearest would give 5121.
    if (available) *available = 5ull * 1024 * 1048576 + 1048575;  // 5 GiB and a byte short of a MiB
  };
  osHookSet(&hooks);
  int64_t fixed = fileDiskFreeMegabytes();
  // The hook has to go before the comparison with df, or the made-up figure would be returned
  // again.
  osHookSet(nullptr);
  EXPECT_EQ(fixed, 5 * 1024);

  std::string out;
  // -P keeps each file system on one line and -k counts in blocks of 1024 bytes; tail drops the
  // heading.
  ASSERT_EQ(testRunCommand("df -Pk . | tail -1", &out), 0);
  char fs[256];
  long long blocks = 0, used = 0, availableKb = -1;
  ASSERT_EQ(sscanf(out.c_str(), "%255s %lld %lld %lld", fs, &blocks, &used, &availableKb), 4) << out;
  int64_t ours = fileDiskFreeMegabytes();
  // Other programs write meanwhile: allow 256 MB either way.
  EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(availableKb / 1024), 256.0) << out;
}

}  // namespace
