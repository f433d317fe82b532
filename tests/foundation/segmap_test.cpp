#include "foundation/segmap.h"

#include "platform/oserror.h"
#include "platform/oshook.h"
#include "platform/osmap.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A failed allocation returns NULL, as the C allocator does, instead of
// stopping the sanitizer build (the array-growth test caps its memory).
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char *__tsan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct MapFixture : ::testing::Test {
  SegmentedMap *map = nullptr;
  std::string dir = testMakeDir("segmap");
  std::string path = dir + "/records.db";
  int64_t seg = segmapSegmentSize(nullptr);

  void TearDown() override {
    if (map) {
      segmapClose(map);
      free(map);
      map = nullptr;
    }
  }
  void openNew(int32_t minimum, int32_t multiplier = 1) {
    ASSERT_NE(segmapOpen(path.c_str(), &map, minimum, SEGMAP_OPEN_CREATE, multiplier), nullptr);
  }
  // Gets and releases segment n at once; false when it could not be mapped.
  bool touch(int32_t n) {
    if (!segmapGetSegment(map, n)) return false;
    return segmapRelease(map, n) == 0;
  }
  bool isMapped(int32_t n) { return n < map->segmentCount && map->segments[n].view != nullptr; }
  int64_t fileSize() { return static_cast<int64_t>(testReadFile(path).size()); }
};

// The byte stored at offset i of the file in the fill tests: never constant
// over a segment, differs between segments.
unsigned char patternByte(int64_t i) { return static_cast<unsigned char>((i * 7 + i / 65536 * 13 + 1) & 0xff); }

void fillSegment(void *view, int32_t n, int64_t seg) {
  auto *p = static_cast<unsigned char *>(view);
  for (int64_t i = 0; i < seg; i++) p[i] = patternByte(n * seg + i);
}

bool segmentHolds(const void *view, int32_t n, int64_t seg) {
  auto *p = static_cast<const unsigned char *>(view);
  for (int64_t i = 0; i < seg; i++)
    if (p[i] != patternByte(n * seg + i)) return false;
  return true;
}

}  // namespace

TEST(SegmentedMap, SegmentSizeIsTheGranularityRoundedTo64K) {
  int64_t page = osMapGetPageSize();
  int64_t expected = page >= 65536 ? page : 65536 / page * page;
  EXPECT_EQ(segmapSegmentSize(nullptr), expected);
}

TEST_F(MapFixture, OpenWithoutCreateNeedsAnExistingFile) {
  EXPECT_EQ(segmapOpen(path.c_str(), &map, 1, 0, 1), nullptr);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(testReadFile(path), "");
  openNew(3, 2);
  EXPECT_EQ(map->segmentSize, 2 * seg);
  EXPECT_EQ(segmapSegmentSize(map), 2 * seg);
  EXPECT_EQ(map->segmentCount, 3);
  EXPECT_EQ(fileSize(), 3 * 2 * seg);
  EXPECT_EQ(map->viewCount, 0);  // nothing is mapped before it is asked for
}

TEST_F(MapFixture, ReopeningKeepsTheBytesAndCoversTheWholeFile) {
  openNew(2);
  void *v = segmapGetSegment(map, 1);
  ASSERT_NE(v, nullptr);
  fillSegment(v, 1, seg);
  segmapRelease(map, 1);
  ASSERT_EQ(segmapClose(map), SEGMAP_OK);
  free(map);
  map = nullptr;

  ASSERT_NE(segmapOpen(path.c_str(), &map, 1, 0, 1), nullptr);  // smaller minimum: the file decides
  EXPECT_EQ(map->segmentCount, 2);
  v = segmapGetSegment(map, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(segmentHolds(v, 1, seg));
  segmapRelease(map, 1);
}

TEST_F(MapFixture, CreateFlagStartsTheFileAnew) {
  ASSERT_TRUE(testWriteFile(path, std::string(static_cast<size_t>(4 * seg), 'x')));
  openNew(1);
  EXPECT_EQ(map->segmentCount, 1);
  EXPECT_EQ(fileSize(), seg);
  auto *p = static_cast<unsigned char *>(segmapGetSegment(map, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  segmapRelease(map, 0);
}

TEST_F(MapFixture, ASegmentBeyondTheEndGrowsTheFileByATenthAndTen) {
  openNew(1);
  void *first = segmapGetSegment(map, 0);
  ASSERT_NE(first, nullptr);
  fillSegment(first, 0, seg);
  void *far = segmapGetSegment(map, 20);  // 20 * 11 / 10 + 10 = 32
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(map->segmentCount, 32);
  EXPECT_EQ(fileSize(), 32 * seg);
  fillSegment(far, 20, seg);
  // The view held across the growth keeps its address and its bytes.
  EXPECT_EQ(segmapGetSegment(map, 0), first);
  EXPECT_TRUE(segmentHolds(first, 0, seg));
  EXPECT_EQ(map->segments[0].uses, 2);
  segmapRelease(map, 0);
  segmapRelease(map, 0);
  segmapRelease(map, 20);
}

// Filling a file segment by segment far past its first size, under a view
// limit that keeps evicting, loses no byte: every segment read back through a
// fresh view, and the file on disk, hold what was written.
TEST_F(MapFixture, AFileGrownAcrossManySegmentsKeepsEveryByte) {
  constexpr int32_t kSegments = 60;
  openNew(1);
  map->viewLimit = 3;
  for (int32_t n = 0; n < kSegments; n++) {
    void *v = segmapGetSegment(map, n);
    ASSERT_NE(v, nullptr) << "segment " << n;
    fillSegment(v, n, seg);
    ASSERT_EQ(segmapRelease(map, n), 0);
    ASSERT_LE(map->viewCount, map->viewLimit + 1);
  }
  // Read back in another order: early segments were evicted and are mapped again.
  for (int32_t n = kSegments - 1; n >= 0; n -= 7) {
    const void *v = segmapGetSegment(map, n);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(segmentHolds(v, n, seg)) << "segment " << n;
    segmapRelease(map, n);
  }
  int32_t covered = map->segmentCount;
  ASSERT_EQ(segmapClose(map), SEGMAP_OK);
  free(map);
  map = nullptr;

  std::string bytes = testReadFile(path);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), covered * seg);
  int64_t bad = -1;
  for (int64_t i = 0; i < kSegments * seg && bad < 0; i++)
    if (static_cast<unsigned char>(bytes[static_cast<size_t>(i)]) != patternByte(i)) bad = i;
  EXPECT_EQ(bad, -1) << "first wrong byte";
  for (int64_t i = kSegments * seg; i < covered * seg && bad < 0; i++)
    if (bytes[static_cast<size_t>(i)] != 0) bad = i;
  EXPECT_EQ(bad, -1) << "the grown tail is not zero";
}

TEST_F(MapFixture, EvictionTakesTheLeastRecentlyUsedFreeSegment) {
  openNew(8);
  map->viewLimit = 2;
  ASSERT_TRUE(touch(0));
  ASSERT_TRUE(touch(1));
  ASSERT_TRUE(touch(2));  // 2 mapped before: not more than the limit, nothing evicted
  EXPECT_EQ(map->viewCount, 3);
  ASSERT_TRUE(touch(0));  // order of use now 1, 2, 0
  ASSERT_TRUE(touch(3));
  EXPECT_FALSE(isMapped(1));
  EXPECT_TRUE(isMapped(0) && isMapped(2) && isMapped(3));
  ASSERT_TRUE(touch(4));  // order 2, 0, 3: 2 goes
  EXPECT_FALSE(isMapped(2));
  EXPECT_EQ(map->viewCount, 3);
}

TEST_F(MapFixture, ASegmentInUseOrBelowTheFirstEvictableIsNeverEvicted) {
  openNew(8);
  map->viewLimit = 2;
  void *held = segmapGetSegment(map, 1);  // kept in use throughout
  ASSERT_NE(held, nullptr);
  memset(held, 0x5a, 16);
  for (int32_t n : {2, 3, 4}) ASSERT_NE(segmapGetSegment(map, n), nullptr);  // in use too
  EXPECT_EQ(map->viewCount, 4);  // nothing free to evict: past the limit
  for (int32_t n : {2, 3, 4}) EXPECT_EQ(segmapRelease(map, n), 0);
  ASSERT_TRUE(touch(2));
  ASSERT_TRUE(touch(3));  // free ones by last use: 4, 2, 3
  ASSERT_TRUE(touch(5));  // 4 and then 2 go, back to the limit
  EXPECT_TRUE(isMapped(1) && isMapped(3) && isMapped(5));
  EXPECT_FALSE(isMapped(4) || isMapped(2));
  EXPECT_EQ(map->viewCount, 3);
  EXPECT_EQ(static_cast<unsigned char *>(held)[15], 0x5a);

  map->firstEvictable = 4;  // 3 is protected now
  ASSERT_TRUE(touch(6));
  EXPECT_TRUE(isMapped(3));
  EXPECT_FALSE(isMapped(5));
  EXPECT_EQ(segmapRelease(map, 1), 0);
}

// Growing the file keeps the stamps running: the segment used last (the one
// that made the file grow) is not taken for the least recently used.
TEST_F(MapFixture, GrowingKeepsTheOrderOfUse) {
  openNew(4);
  map->viewLimit = 3;
  for (int32_t n : {0, 1, 2, 0}) ASSERT_TRUE(touch(n));  // order of use 1, 2, 0
  ASSERT_TRUE(touch(10));                                // grows the file
  EXPECT_GT(map->segmentCount, 10);
  ASSERT_TRUE(touch(11));  // four mapped, more than the limit: the least recent goes
  EXPECT_FALSE(isMapped(1));
  EXPECT_TRUE(isMapped(10) && isMapped(0) && isMapped(2) && isMapped(11));
}

TEST_F(MapFixture, AnExhaustedStampCounterKeepsTheOrderOfUse) {
  openNew(8);
  map->viewLimit = 2;
  ASSERT_TRUE(touch(0));
  ASSERT_TRUE(touch(1));
  map->stampCounter = UINT32_MAX - 1;
  ASSERT_TRUE(touch(2));  // takes the last stamp
  EXPECT_EQ(map->segments[2].stamp, UINT32_MAX);
  ASSERT_TRUE(touch(0));  // counter exhausted: renumbered, 0 newest
  EXPECT_LT(map->stampCounter, 10u);
  ASSERT_TRUE(touch(3));  // least recent is 1
  EXPECT_FALSE(isMapped(1));
  ASSERT_TRUE(touch(4));  // then 2
  EXPECT_FALSE(isMapped(2));
  EXPECT_TRUE(isMapped(0));
}

TEST_F(MapFixture, ReleaseCountsDownAndRefusesUnbalancedCalls) {
  openNew(2);
  ASSERT_NE(segmapGetSegment(map, 0), nullptr);
  ASSERT_NE(segmapGetSegment(map, 0), nullptr);
  EXPECT_EQ(segmapRelease(map, 0), 1);
  EXPECT_EQ(segmapRelease(map, 0), 0);
  EXPECT_EQ(segmapRelease(map, 0), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapRelease(map, 1), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapRelease(map, 99), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapRelease(nullptr, 0), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapGetSegment(map, -1), nullptr);
  EXPECT_EQ(segmapGetSegment(nullptr, 0), nullptr);
  EXPECT_EQ(segmapUnmapSegment(map, 0), SEGMAP_OK);
  EXPECT_EQ(map->viewCount, 0);
  EXPECT_EQ(segmapUnmapSegment(map, 5), SEGMAP_ERR_ARG);
}

TEST_F(MapFixture, AReadOnlyMapCannotGrowAndStaysUsable) {
  ASSERT_TRUE(testWriteFile(path, std::string(static_cast<size_t>(2 * seg), 'r')));
  ASSERT_NE(segmapOpen(path.c_str(), &map, 1, SEGMAP_OPEN_READONLY, 1), nullptr);
  EXPECT_EQ(map->flags & SEGMAP_FLAG_READONLY, SEGMAP_FLAG_READONLY);
  EXPECT_EQ(map->segmentCount, 2);
  auto *p = static_cast<const char *>(segmapGetSegment(map, 1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[seg - 1], 'r');
  EXPECT_EQ(segmapGetSegment(map, 5), nullptr);  // would need a longer file
  EXPECT_EQ(map->segmentCount, 2);
  EXPECT_EQ(p[0], 'r');
  EXPECT_EQ(fileSize(), 2 * seg);
  segmapRelease(map, 1);
  SegmentedMap *other = nullptr;
  EXPECT_EQ(segmapOpen(path.c_str(), &other, 3, SEGMAP_OPEN_READONLY, 1), nullptr);  // file too short
  EXPECT_EQ(other, nullptr);
}

namespace {

// The msync calls of this program, as the system saw them: the test program
// provides msync itself (the platform layer's calls bind to it), records
// each call and hands it on to the kernel.
struct SyncRecord {
  const char *address;
  size_t length;
  int flags;
  int result;
};
std::vector<SyncRecord> syncRecords;
bool recordingSyncs = false;

}  // namespace

extern "C" int msync(void *address, size_t length, int flags) {
  int result = static_cast<int>(syscall(SYS_msync, address, length, flags));
  if (recordingSyncs) syncRecords.push_back({static_cast<const char *>(address), length, flags, result});
  return result;
}

namespace {

int syncFailure = 0;
int failSync(void *, int) { return syncFailure; }

// Records the msync calls and installs the sync-failure hook for one scope.
struct SyncHooks {
  SyncHooks() {
    syncRecords.clear();
    syncFailure = 0;
    recordingSyncs = true;
    OsHookTable hooks{};
    hooks.beforeSync = failSync;
    osHookSet(&hooks);
  }
  ~SyncHooks() {
    osHookSet(nullptr);
    recordingSyncs = false;
  }
  SyncHooks(const SyncHooks &) = delete;
  SyncHooks &operator=(const SyncHooks &) = delete;
};

// True when a successful MS_SYNC call covered the whole view of n.
bool synced(SegmentedMap *map, int32_t n) {
  const char *view = static_cast<const char *>(map->segments[n].view);
  for (const SyncRecord &r : syncRecords)
    if (r.result == 0 && (r.flags & MS_SYNC) && r.address <= view &&
        view + map->segmentSize <= r.address + r.length)
      return true;
  return false;
}

// The number of descriptors this process has open.
int openDescriptors() {
  int count = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') count++;
    closedir(d);
  }
  return count;
}

}  // namespace

// Flushing writes the views back with msync(MS_SYNC), exactly the mapped
// ones, and the bytes are in the file for any other reader afterwards.
TEST_F(MapFixture, FlushWritesBackEveryMappedViewAndReportsFailure) {
  openNew(4);
  for (int32_t n : {0, 2}) {
    void *v = segmapGetSegment(map, n);
    ASSERT_NE(v, nullptr);
    fillSegment(v, n, seg);
    segmapRelease(map, n);
  }
  {
    SyncHooks hooks;
    EXPECT_EQ(segmapFlush(map, -1), SEGMAP_OK);
    EXPECT_EQ(syncRecords.size(), 2u);
    EXPECT_TRUE(synced(map, 0) && synced(map, 2));
    syncRecords.clear();
    EXPECT_EQ(segmapFlush(map, 2), SEGMAP_OK);
    EXPECT_EQ(segmapFlush(map, 1), SEGMAP_OK);  // not mapped: nothing to write
    EXPECT_EQ(syncRecords.size(), 1u);
    EXPECT_TRUE(synced(map, 2));
    EXPECT_FALSE(synced(map, 0));
    syncFailure = EIO;
    EXPECT_EQ(segmapFlush(map, -1), SEGMAP_ERR_IO);
    EXPECT_EQ(segmapFlush(map, 9), SEGMAP_ERR_ARG);
  }
  // Read through a descriptor of its own: the file holds the segments.
  std::string bytes = testReadFile(path);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), 4 * seg);
  for (int32_t n : {0, 2}) EXPECT_TRUE(segmentHolds(bytes.data() + n * seg, n, seg)) << "segment " << n;
}

// One descriptor serves every view: mapping hundreds of segments (no view
// limit, the default) does not use up the process's descriptors.
TEST_F(MapFixture, ManyViewsShareTheMapsOneDescriptor) {
  int before = openDescriptors();
  openNew(300);
  for (int32_t n = 0; n < 300; n++) ASSERT_NE(segmapGetSegment(map, n), nullptr) << "segment " << n;
  EXPECT_EQ(map->viewCount, 300);
  EXPECT_EQ(openDescriptors(), before + 1);
  for (int32_t n = 0; n < 300; n++) segmapRelease(map, n);
}

// A grown file is not sparse: the space of every segment is reserved on the
// disk, so that a store into it cannot fail later for want of space.
TEST_F(MapFixture, GrowthReservesTheSpaceOfTheNewSegments) {
  openNew(1);
  ASSERT_NE(segmapGetSegment(map, 20), nullptr);  // the file now covers 32 segments
  segmapRelease(map, 20);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32 * seg);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, 32 * seg);
}

// On a really full file system (a 1 MB tmpfs in a mount namespace of a
// child process): growth fails with the disk-full error, and every segment
// handed out before can be written to the end without SIGBUS.
TEST_F(MapFixture, AFullFileSystemFailsTheGrowthInsteadOfAStore) {
  std::string mountPoint = testMakeDir("segmap-full");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
      _exit(77);
    SegmentedMap *m = nullptr;
    if (!segmapOpen((mountPoint + "/records.db").c_str(), &m, 1, SEGMAP_OPEN_CREATE, 1)) _exit(10);
    int64_t size = segmapSegmentSize(m);
    for (int32_t n = 0; n < 64; n++) {
      void *v = segmapGetSegment(m, n);
      if (!v) _exit(osErrorGetWin32() == OS_ERROR_DISK_FULL && n > 0 ? 0 : 11);
      memset(v, 0x77, static_cast<size_t>(size));  // SIGBUS on a sparse segment without space
      segmapRelease(m, n);
    }
    _exit(12);  // 64 segments of 64 KB cannot fit in 1 MB
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for a tmpfs";
  ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A write-back that fails while a view is evicted keeps the view mapped and
// is reported by the next flush, and by close.
TEST_F(MapFixture, AFailedWriteBackOnEvictionKeepsTheViewAndIsReported) {
  openNew(8);
  map->viewLimit = 1;
  for (int32_t n : {0, 1}) {
    void *v = segmapGetSegment(map, n);
    ASSERT_NE(v, nullptr);
    fillSegment(v, n, seg);
    segmapRelease(map, n);
  }
  {
    SyncHooks hooks;
    syncFailure = EIO;
    ASSERT_TRUE(touch(2));  // would evict 0, whose write-back fails
    EXPECT_TRUE(isMapped(0));
    syncFailure = 0;
    EXPECT_EQ(segmapFlush(map, -1), SEGMAP_ERR_IO);
    EXPECT_TRUE(synced(map, 0));
    EXPECT_EQ(segmapFlush(map, -1), SEGMAP_OK);  // written now, reported once
    ASSERT_TRUE(touch(3));                      // evicting works again
    EXPECT_FALSE(isMapped(0));

    syncFailure = EIO;
    ASSERT_TRUE(touch(4));
    syncFailure = 0;
    EXPECT_EQ(segmapClose(map), SEGMAP_ERR_IO);
  }
  std::string bytes = testReadFile(path);
  for (int32_t n : {0, 1}) EXPECT_TRUE(segmentHolds(bytes.data() + n * seg, n, seg)) << "segment " << n;
}

// After close every operation refuses the map, and the same holder opens the
// file again (keeping the segment size and the owner's settings).
TEST_F(MapFixture, AClosedMapRefusesEveryOperationAndOpensAgain) {
  openNew(3, 2);
  map->viewLimit = 5;
  void *v = segmapGetSegment(map, 1);
  ASSERT_NE(v, nullptr);
  fillSegment(v, 1, 2 * seg);
  segmapRelease(map, 1);
  ASSERT_EQ(segmapClose(map), SEGMAP_OK);

  EXPECT_EQ(segmapGetSegment(map, 1), nullptr);
  EXPECT_EQ(segmapRelease(map, 1), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapFlush(map, -1), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapFlushViews(map, -1), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapUnmapSegment(map, 1), SEGMAP_ERR_ARG);
  SegmentedMap *holder = map;
  EXPECT_EQ(segmapMapSegment(&holder, 1), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapClose(map), SEGMAP_ERR_ARG);
  EXPECT_EQ(segmapOpen(nullptr, &holder, 4, 0, 1), nullptr);  // growing a closed map
  EXPECT_EQ(segmapOpen((dir + "/missing.db").c_str(), &holder, 1, 0, 1), nullptr);
  EXPECT_EQ(map->lock, nullptr);

  SegmentedMap *again = segmapOpen(path.c_str(), &holder, 1, 0, 1);
  ASSERT_EQ(again, map);
  EXPECT_EQ(map->segmentSize, 2 * seg);
  EXPECT_EQ(map->segmentCount, 3);
  EXPECT_EQ(map->viewLimit, 5);
  v = segmapGetSegment(map, 1);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(segmentHolds(v, 1, 2 * seg));
  segmapRelease(map, 1);
}

// A burst of holders leaves many views mapped; once they are released the
// next request evicts back down to the limit, not just one view.
TEST_F(MapFixture, EvictionAfterABurstReturnsToTheLimit) {
  openNew(16);
  map->viewLimit = 2;
  for (int32_t n = 0; n < 8; n++) ASSERT_NE(segmapGetSegment(map, n), nullptr);
  EXPECT_EQ(map->viewCount, 8);
  for (int32_t n = 0; n < 8; n++) segmapRelease(map, n);
  ASSERT_TRUE(touch(9));
  EXPECT_EQ(map->viewCount, 3);
  EXPECT_TRUE(isMapped(6) && isMapped(7) && isMapped(9));  // the most recent ones stay
}

// The segment array grows before the file: when it cannot (no memory in a
// child whose address space is capped), the file keeps its size.
TEST_F(MapFixture, AFailedArrayGrowthLeavesTheFileAsItWas) {
  openNew(2);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for small allocations only: the array of 22 million segments
    // (hundreds of megabytes) cannot be had.
    long pages = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f || fscanf(f, "%ld", &pages) != 1) _exit(10);
    fclose(f);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64 << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    if (segmapGetSegment(map, 20000000) != nullptr) _exit(12);
    int64_t size = -1;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) size = st.st_size;
    _exit(size == 2 * seg && map->segmentCount == 2 ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fileSize(), 2 * seg);
}

namespace {
int failResize(void *, int, int64_t) { return ENOSPC; }
}  // namespace

TEST_F(MapFixture, AFailedGrowthLeavesTheMapAsItWas) {
  openNew(2);
  void *v = segmapGetSegment(map, 0);
  ASSERT_NE(v, nullptr);
  fillSegment(v, 0, seg);
  OsHookTable hooks{};
  hooks.beforeResize = failResize;
  osHookSet(&hooks);
  EXPECT_EQ(segmapGetSegment(map, 10), nullptr);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_DISK_FULL);
  osHookSet(nullptr);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(fileSize(), 2 * seg);
  EXPECT_EQ(map->segmentCount, 2);
  EXPECT_EQ(segmapGetSegment(map, 0), v);
  EXPECT_TRUE(segmentHolds(v, 0, seg));
  EXPECT_NE(segmapGetSegment(map, 10), nullptr);  // works once the disk takes it
  segmapRelease(map, 10);
  segmapRelease(map, 0);
  segmapRelease(map, 0);
}

// Threads share one map under a tight view limit; each fills its own segments
// over and over while the others force evictions. A held segment is never
// taken away, and every segment ends with its owner's bytes.
TEST_F(MapFixture, ThreadsSharingOneMapUnderAViewLimitKeepTheirBytes) {
  constexpr int kThreads = 4, kPerThread = 6, kRounds = 8;
  openNew(1);
  map->viewLimit = 2;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; round++)
        for (int k = 0; k < kPerThread; k++) {
          int32_t n = k * kThreads + t;
          auto *p = static_cast<unsigned char *>(segmapGetSegment(map, n));
          if (!p) {
            failures[t]++;
            continue;
          }
          // Write a few bytes spread over the segment, then check them all
          // while still holding it.
          for (int64_t i = round % 5; i < seg; i += 4093) p[i] = patternByte(n * seg + i);
          for (int64_t i = round % 5; i < seg; i += 4093)
            if (p[i] != patternByte(n * seg + i)) failures[t]++;
          segmapRelease(map, n);
        }
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
  for (int32_t n = 0; n < kThreads * kPerThread; n++) {
    auto *p = static_cast<const unsigned char *>(segmapGetSegment(map, n));
    ASSERT_NE(p, nullptr);
    for (int64_t i = 0; i < seg; i += 4093) ASSERT_EQ(p[i], patternByte(n * seg + i)) << n << ":" << i;
    segmapRelease(map, n);
  }
}
