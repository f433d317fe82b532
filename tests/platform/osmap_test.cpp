/*
 * Checks file mappings by comparing mapped memory with what ordinary reads and fstat say about the
 * file. The usual path is to open a file, map a range, write or grow it and then destroy the
 * mapping, while the test closes its own descriptor separately. The data pointer is fetched again
 * after each growth, so nothing here relies on the address staying the same. One test sets the
 * process-wide resize hook and has to clear it again.
 */
#include "platform/osmap.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/oshook.h"
#include "support/testutil.h"

namespace {

int openRw(const std::string &path) {
  int fd = -1;
  EXPECT_EQ(osFileOpen(path.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE, 0600, &fd), OS_OK);
  return fd;
}

// Gives the low byte of i * 131 + 7: 7 for 0, 138 for 1, and 269 & 255 = 13 for 2. As 131 is odd,
// the sequence repeats only after 256 bytes, so data shifted by a few bytes does not match.
unsigned char pattern(int64_t i) { return static_cast<unsigned char>((i * 131 + 7) & 0xFF); }

}  // namespace

TEST(OsMap, FileGrownThreeTimesKeepsEveryByteWrittenBefore) {
  std::string path = testTempDir() + "/grow.map";
  int fd = openRw(path);
  OsMap *m = nullptr;
  ASSERT_EQ(osMapCreate(&m, fd, 0, 1000, OS_MAP_WRITE), OS_OK);
  osFileClose(fd);  // the mapping keeps its own descriptor
  int64_t written = 0;
  // With 4096-byte pages the first three sizes end inside a page, so each growth also has to
  // expose the rest of a page that was already mapped, and those bytes must read as zero too.
  const int64_t sizes[] = {1000, 5000, 70000, 1 << 20};
  for (int step = 0; step < 4; ++step) {
    if (step > 0) {
      ASSERT_EQ(osMapGrow(m, sizes[step]), OS_OK);
    }
    ASSERT_EQ(osMapGetLength(m), sizes[step]);
    unsigned char *p = static_cast<unsigned char *>(osMapGetData(m));
    for (int64_t i = 0; i < written; ++i) {
      ASSERT_EQ(p[i], pattern(i)) << "byte " << i << " after grow " << step;
    }
    for (int64_t i = written; i < sizes[step]; ++i) {
      ASSERT_EQ(p[i], 0) << "new bytes read as zero";
      p[i] = pattern(i);
    }
    written = sizes[step];
  }
  ASSERT_EQ(osMapSync(m), OS_OK);
  EXPECT_EQ(osMapGrow(m, 10), OS_OK);  // a smaller length changes nothing
  EXPECT_EQ(osMapGetLength(m), 1 << 20);
  osMapDestroy(&m);
  EXPECT_EQ(m, nullptr);
  // Destroying through a pointer that is already null must be accepted.
  osMapDestroy(&m);

  // Read back with ordinary file access once the mapping is gone, so this proves what the file
  // holds and not what the mapped view showed.
  std::string disk = testReadFile(path);
  ASSERT_EQ(disk.size(), static_cast<size_t>(1 << 20));
  for (size_t i = 0; i < disk.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(disk[i]), pattern(static_cast<int64_t>(i)));
}

TEST(OsMap, MappingAtAnUnalignedOffsetSeesTheRightBytes) {
  std::string path = testTempDir() + "/offset.map";
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testWriteFile(path, data));
  int fd = -1;
  ASSERT_EQ(osFileOpen(path.c_str(), OS_OPEN_READ, 0, &fd), OS_OK);
  OsMap *m = nullptr;
  // With 4096-byte pages this offset lies 3 bytes past a page boundary, and mmap takes only
  // page-aligned offsets. The mapping therefore has to start earlier and the data pointer has to
  // be moved forward to the requested byte.
  ASSERT_EQ(osMapCreate(&m, fd, 4099, 100, OS_MAP_READ), OS_OK);
  EXPECT_EQ(std::string(static_cast<char *>(osMapGetData(m)), 100), data.substr(4099, 100));
  ASSERT_EQ(osMapGrow(m, 10000), OS_OK);
  EXPECT_EQ(std::string(static_cast<char *>(osMapGetData(m)), 10000), data.substr(4099, 10000));
  // A read-only mapping cannot reach past the end of the file.
  EXPECT_EQ(osMapGrow(m, 20000), OS_ERR_SYSTEM);
  // The refused growth would have ended at 4099 + 20000 = 24099, past the 20000 bytes of the file;
  // the earlier length must still hold.
  EXPECT_EQ(osMapGetLength(m), 10000);
  osMapDestroy(&m);
  OsMap *whole = nullptr;
  // Length 0 maps from the offset to the end of the file.
  ASSERT_EQ(osMapCreate(&whole, fd, 0, 0, OS_MAP_READ), OS_OK);
  EXPECT_EQ(osMapGetLength(whole), 20000);
  osMapDestroy(&whole);
  // From 30000 there is nothing left to map, which counts as a bad argument, whereas an explicit
  // length beyond the end is a system error.
  EXPECT_EQ(osMapCreate(&whole, fd, 30000, 0, OS_MAP_READ), OS_ERR_ARG);
  EXPECT_EQ(osMapCreate(&whole, fd, 0, 30000, OS_MAP_READ), OS_ERR_SYSTEM);
  EXPECT_EQ(whole, nullptr);
  osFileClose(fd);
}

TEST(OsMap, WritableMappingSyncedAtAnOffsetReachesTheFile) {
  std::string path = testTempDir() + "/sync.map";
  int fd = openRw(path);
  OsMap *m = nullptr;
  // The file is still empty, so mapping 50 bytes at 10000 has to extend it to 10050 first, the
  // size checked below.
  ASSERT_EQ(osMapCreate(&m, fd, 10000, 50, OS_MAP_WRITE), OS_OK);
  memcpy(osMapGetData(m), "written through the map", 23);
  EXPECT_EQ(osMapSyncRange(m, 0, 23), OS_OK);
  // 40 + 20 = 60 reaches beyond the 50 mapped bytes.
  EXPECT_EQ(osMapSyncRange(m, 40, 20), OS_ERR_ARG);
  char buf[23];
  EXPECT_EQ(osFileReadAt(fd, buf, 23, 10000), 23);
  EXPECT_EQ(std::string(buf, 23), "written through the map");
  int64_t size = 0;
  osFileGetSize(fd, &size);
  EXPECT_EQ(size, 10050);
  osMapDestroy(&m);
  osFileClose(fd);
}

namespace {

// Stands in for a full disk: the errno value returned by the hook makes the resize fail, and it
// surfaces below as OS_ERROR_DISK_FULL.
int refuseResize(void *, int, int64_t) { return ENOSPC; }

}  // namespace

TEST(OsMap, GrowthThatCannotResizeTheFileKeepsTheOldMapping) {
  std::string path = testTempDir() + "/full.map";
  int fd = openRw(path);
  OsMap *m = nullptr;
  ASSERT_EQ(osMapCreate(&m, fd, 0, 4096, OS_MAP_WRITE), OS_OK);
  static_cast<char *>(osMapGetData(m))[0] = 'k';
  OsHookTable hooks{};
  hooks.beforeResize = refuseResize;
  // Only EXPECT is used while the hook is set, because a failing ASSERT would leave the test at
  // once and keep the hook active for later tests.
  osHookSet(&hooks);
  EXPECT_EQ(osMapGrow(m, 8192), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_DISK_FULL);
  OsMap *other = nullptr;
  EXPECT_EQ(osMapCreate(&other, fd, 0, 100000, OS_MAP_WRITE), OS_ERR_SYSTEM);
  EXPECT_EQ(other, nullptr);
  osHookSet(nullptr);
  EXPECT_EQ(osMapGetLength(m), 4096);
  EXPECT_EQ(static_cast<char *>(osMapGetData(m))[0], 'k');
  osMapDestroy(&m);
  osFileClose(fd);
}

// A writable mapping grows the file with its space reserved (not a sparse
// file whose first store could raise SIGBUS on a full disk).
TEST(OsMap, GrowingTheFileReservesItsSpace) {
  std::string path = testTempDir() + "/reserved.map";
  int fd = openRw(path);
  OsMap *m = nullptr;
  ASSERT_EQ(osMapCreate(&m, fd, 0, 1 << 20, OS_MAP_WRITE), OS_OK);
  ASSERT_EQ(osMapGrow(m, 4 << 20), OS_OK);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 4 << 20);
  // st_blocks counts units of 512 bytes, so this compares allocated space with the length; a
  // sparse file would have the right st_size but too few blocks.
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, 4 << 20);
  osMapDestroy(&m);
  osFileClose(fd);
}

// A borrowed descriptor is used as it is: no duplicate, and it stays open
// after the mapping is gone.
TEST(OsMap, ABorrowedDescriptorIsNeitherDuplicatedNorClosed) {
  std::string path = testTempDir() + "/borrowed.map";
  int fd = openRw(path);
  int probe = dup(fd);  // the lowest free descriptor number now
  close(probe);
  OsMap *m = nullptr;
  ASSERT_EQ(osMapCreate(&m, fd, 0, 8192, OS_MAP_WRITE | OS_MAP_BORROW_FD), OS_OK);
  int next = dup(fd);
  EXPECT_EQ(next, probe);  // the mapping took no descriptor
  close(next);
  // This is the last byte of the first 8192. It has to survive the growth and be readable through
  // the descriptor after the mapping is destroyed.
  static_cast<char *>(osMapGetData(m))[8191] = 'z';
  ASSERT_EQ(osMapGrow(m, 16384), OS_OK);
  ASSERT_EQ(osMapSync(m), OS_OK);
  osMapDestroy(&m);
  char c = 0;
  EXPECT_EQ(osFileReadAt(fd, &c, 1, 8191), 1);  // still open
  EXPECT_EQ(c, 'z');
  osFileClose(fd);
}
