#include "foundation/segmap.h"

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
#include <vector>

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
  map->viewLimit = 1;
  void *held = segmapGetSegment(map, 1);  // kept in use throughout
  ASSERT_NE(held, nullptr);
  memset(held, 0x5a, 16);
  ASSERT_NE(segmapGetSegment(map, 2), nullptr);  // in use too
  ASSERT_NE(segmapGetSegment(map, 3), nullptr);  // nothing free to evict: a third view
  EXPECT_EQ(map->viewCount, 3);
  EXPECT_EQ(segmapRelease(map, 2), 0);
  EXPECT_EQ(segmapRelease(map, 3), 0);
  ASSERT_TRUE(touch(2));  // 2 is now the newest, 3 the least recent free one
  ASSERT_TRUE(touch(4));
  EXPECT_TRUE(isMapped(1));
  EXPECT_FALSE(isMapped(3));
  EXPECT_EQ(static_cast<unsigned char *>(held)[15], 0x5a);

  map->firstEvictable = 3;  // 2 is protected now
  ASSERT_TRUE(touch(5));
  EXPECT_TRUE(isMapped(2));
  EXPECT_FALSE(isMapped(4));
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
int syncCalls = 0;
int syncFailure = 0;
int countSync(void *, int) {
  syncCalls++;
  return syncFailure;
}
}  // namespace

TEST_F(MapFixture, FlushWritesBackEveryMappedViewAndReportsFailure) {
  openNew(4);
  for (int32_t n : {0, 2}) ASSERT_TRUE(touch(n));
  OsHookTable hooks{};
  hooks.beforeSync = countSync;
  osHookSet(&hooks);
  syncCalls = 0;
  syncFailure = 0;
  EXPECT_EQ(segmapFlush(map, -1), SEGMAP_OK);
  EXPECT_EQ(syncCalls, 2);
  EXPECT_EQ(segmapFlush(map, 2), SEGMAP_OK);
  EXPECT_EQ(segmapFlush(map, 1), SEGMAP_OK);  // not mapped: nothing to write
  EXPECT_EQ(syncCalls, 3);
  syncFailure = EIO;
  EXPECT_EQ(segmapFlush(map, -1), SEGMAP_ERR_IO);
  EXPECT_EQ(segmapFlush(map, 9), SEGMAP_ERR_ARG);
  osHookSet(nullptr);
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
  osHookSet(nullptr);
  ASSERT_NE(map, nullptr);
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
