// The term cache over a small disk index: hits and loads, invalidation of an
// entry in use, the byte budget with eviction and delete-on-release, counts
// without loading, the merge telling it about changed terms, the debug
// checks of the engine lock, and many query threads at once (run under the
// sanitizers).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diskindextest.h"
#include "engine/core/enginerun.h"
#include "engine/store/termcache.h"

using disktest::Cache;

namespace {

// Every test runs over one small disk index that SetUp builds by merging forty terms, AT0 to AT39,
// and holds the engine read lock from SetUp to TearDown. A test makes its own cache in cache_,
// takes entries through get() and hands each one back with termcacheRelease; counted() then
// recomputes from the bucket chains what bytesInUse should be. A test that needs the lock free or
// held for writing must drop the read lock first and take it again before it ends, because
// TearDown unlocks before it destroys the cache.
class TermCacheTest : public disktest::Fixture {
 protected:
  void SetUp() override {
    disktest::Fixture::SetUp();
    engineInitLocks();
    ASSERT_NE(open(), nullptr);
    Cache disk;
    // Term ATt lists the ids 1 to t + 1, so AT3 has 4 documents and AT39 has 40; later checks rely
    // on this rule.
    for (int t = 0; t < 40; t++)
      for (uint32_t n = 1; n <= static_cast<uint32_t>(t + 1); n++) disk.add("AT" + std::to_string(t), n);
    ASSERT_EQ(merge(disk), MERGE_OK);
    engineLock(ENGINE_LOCK_READ);
  }
  void TearDown() override {
    engineUnlock();
    termcacheDestroy(&cache_);
    disktest::Fixture::TearDown();
  }
  // The 'A' is put in front and the case is folded, so "t3" finds "AT3". An entry returned here
  // carries a reference the test must release.
  TermCacheEntry *get(const std::string &term) { return termcacheGet(cache_, index_, nullptr, term.c_str(), 'A'); }
  // Bytes the live entries count for.
  int64_t counted() {
    // An entry costs its record, four bytes for each word including the closing zero, and its text
    // without the NUL: for AT3 that is the record plus 4 * 5 + 3. The chains are walked without
    // locking, so no other thread may be changing the cache.
    int64_t sum = 0;
    for (int32_t b = 0; b < cache_->bucketCount; b++)
      for (TermCacheEntry *e = cache_->buckets[b]; e; e = e->next)
        sum += TERMCACHE_RECORD_SIZE + 4 * (e->length + 1) + static_cast<int64_t>(std::strlen(e->text));
    return sum;
  }
  TermCache *cache_ = nullptr;
};

}  // namespace

TEST_F(TermCacheTest, ASecondGetIsAHit) {
  cache_ = termcacheCreateSized(512, 1 << 20, 32);
  ASSERT_NE(cache_, nullptr);
  TermCacheEntry *a = get("t3");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->text, "AT3");
  EXPECT_EQ(a->documentCount, 4u);
  ASSERT_EQ(a->length, 4);  // four ids, field 0 adds no class word
  EXPECT_EQ(std::vector<uint32_t>(a->words, a->words + 4), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(a->words[a->length], 0u);
  TermCacheEntry *b = get("T3");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->references, 2);
  TermCacheHitStats *stats = termcacheGetHitStats(cache_);
  ASSERT_NE(stats, nullptr);
  // The first get loads and the second hits, so two lookups give one hit.
  EXPECT_EQ(stats->hits, 1);
  EXPECT_EQ(stats->lookups, 2);
  std::free(stats);
  termcacheRelease(cache_, a);
  termcacheRelease(cache_, b);
  // Dropping the last reference leaves an unmarked entry cached.
  EXPECT_EQ(cache_->entryCount, 1);
  EXPECT_EQ(cache_->bytesInUse, counted());
}

TEST_F(TermCacheTest, AbsentTermsAndCounts) {
  cache_ = termcacheCreateSized(512, 1 << 20, 32);
  EXPECT_EQ(get("nothing"), nullptr);
  // Nonzero start values show that an absent term has its length and document count set to 0, not
  // left alone.
  int64_t length = 7, number = -1;
  uint32_t docs = 7, word3 = 9;
  EXPECT_EQ(termcacheLookupCounts(cache_, index_, "NOTHING", &length, &docs, &number, &word3, 'A'), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(docs, 0u);
  // Not cached: the disk entry's units; cached: the decoded length.
  ASSERT_EQ(termcacheLookupCounts(cache_, index_, "T9", &length, &docs, &number, &word3, 'A'), 1);
  EXPECT_EQ(docs, 10u);
  EXPECT_GT(length, 0);
  // Asking for counts must not load the term.
  EXPECT_EQ(cache_->entryCount, 0);
  TermCacheEntry *e = get("T9");
  ASSERT_EQ(termcacheLookupCounts(cache_, index_, "T9", &length, &docs, &number, &word3, 'A'), 1);
  EXPECT_EQ(length, e->length);
  EXPECT_EQ(number, e->termNumber);
  termcacheRelease(cache_, e);
}

TEST_F(TermCacheTest, InvalidatingAnEntryInUse) {
  cache_ = termcacheCreateSized(512, 1 << 20, 32);
  TermCacheEntry *held = get("T5");
  ASSERT_NE(held, nullptr);
  // Invalidation takes the stored text with its prefix, unlike get(). An entry in use is only
  // marked and no longer found, so the next get loads a second one beside it.
  termcacheInvalidate(cache_, "AT5");
  EXPECT_EQ(held->deleteOnRelease, 1);
  EXPECT_EQ(held->words[0], 1u);  // still readable
  TermCacheEntry *fresh = get("T5");
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(cache_->entryCount, 2);
  termcacheRelease(cache_, held);
  EXPECT_EQ(cache_->entryCount, 1);
  termcacheRelease(cache_, fresh);
  termcacheInvalidate(cache_, "at5");  // unreferenced: deleted at once
  EXPECT_EQ(cache_->entryCount, 0);
  EXPECT_EQ(cache_->bytesInUse, 0);
}

TEST_F(TermCacheTest, BudgetEvictionAndDeleteOnRelease) {
  // Following AT3's one word per id, AT39 costs the same 4 * 41 + 4 bytes beyond its record, so
  // three of the largest entries fit in the budget.
  int64_t one = TERMCACHE_RECORD_SIZE + 4 * (2 * 20 + 1) + 4;  // an entry of 20 nodes, text "AT19"
  cache_ = termcacheCreateSized(4, one * 3, 32);
  // Unreferenced entries make room for new ones; the budget holds.
  for (int round = 0; round < 3; round++)
    for (int t = 10; t < 40; t++) {
      TermCacheEntry *e = get("T" + std::to_string(t));
      ASSERT_NE(e, nullptr);
      termcacheRelease(cache_, e);
      EXPECT_LE(cache_->bytesInUse, cache_->limit) << t;
      EXPECT_EQ(cache_->bytesInUse, counted());
    }
  // With the budget taken by referenced entries a new one is still given,
  // marked, and goes at its release.
  std::vector<TermCacheEntry *> held;
  // The first three cost three records plus 132 + 136 + 140 = 408 bytes, within the budget's three
  // records plus 504. The fourth brings this to four records plus 552, so nothing is left for T39.
  for (int t = 30; t < 34; t++) held.push_back(get("T" + std::to_string(t)));
  TermCacheEntry *extra = get("T39");
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->deleteOnRelease, 1);
  int32_t before = cache_->entryCount;
  termcacheRelease(cache_, extra);
  EXPECT_EQ(cache_->entryCount, before - 1);
  for (TermCacheEntry *e : held) termcacheRelease(cache_, e);
  EXPECT_EQ(cache_->bytesInUse, counted());
}

TEST_F(TermCacheTest, TheMergeInvalidatesMergedTerms) {
  cache_ = termcacheCreateSized(512, 1 << 20, 32);
  TermCacheEntry *e = get("T1");
  ASSERT_EQ(e->documentCount, 2u);
  termcacheRelease(cache_, e);
  // The flush runs without the read lock; it is taken again below for get() and TearDown.
  engineUnlock();
  Cache more;
  more.add("AT1", 500);
  MergeSource source = more.source();
  // Through this hook the merge reports changed terms. Without it the cached AT1 would still
  // answer with 2 documents instead of 3.
  MergeTermCache hook = termcacheGetMergeHook(cache_);
  ASSERT_EQ(diskindexFlushIndexCache(&source, index_, &hook), MERGE_OK);
  engineLock(ENGINE_LOCK_READ);
  e = get("T1");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->documentCount, 3u);
  termcacheRelease(cache_, e);
}

#ifndef NDEBUG
TEST_F(TermCacheTest, DebugBuildsCheckTheEngineLock) {
  cache_ = termcacheCreateSized(512, 1 << 20, 32);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(termcacheClear(cache_), "termcacheClear with the engine write lock held");
  // The statement runs in the death test's child process, so this unlock does not touch the
  // parent's lock.
  EXPECT_DEATH(
      {
        engineUnlock();
        get("T1");
      },
      "termcacheGet with the engine lock held");
  engineUnlock();
  engineLock(ENGINE_LOCK_WRITE);
  TermCacheEntry *e = termcacheGet(cache_, index_, nullptr, "T2", 'A');
  ASSERT_NE(e, nullptr);
  // The entry is gone although e still refers to it, so e must not be released or read afterwards.
  termcacheClear(cache_);  // ignores the reference
  EXPECT_EQ(cache_->entryCount, 0);
  engineUnlock();
  engineLock(ENGINE_LOCK_READ);
}
#endif

TEST_F(TermCacheTest, ManyQueryThreads) {
  int64_t one = TERMCACHE_RECORD_SIZE + 4 * (2 * 20 + 1) + 4;
  cache_ = termcacheCreateSized(8, one * 6, 32);
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&, t] {
      engineLock(ENGINE_LOCK_READ);
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int i = 0; i < 1500; i++) {
        int term = static_cast<int>(random() % 40);
        TermCacheEntry *e = get("T" + std::to_string(term));
        // A thread may get an entry that is invalidated or evicted meanwhile; while referenced it
        // must still show term + 1 documents, first id 1 and the closing zero.
        if (!e || e->documentCount != static_cast<uint32_t>(term + 1) || e->words[0] != 1u ||
            e->words[e->length] != 0u)
          bad++;
        // Yielding with the reference held gives the invalidator a chance to mark entries in use.
        if (e && random() % 3 == 0) std::this_thread::yield();
        termcacheRelease(cache_, e);
      }
      engineUnlock();
    });
  std::thread invalidator([&] {
    for (int i = 0; !stop; i++) termcacheInvalidate(cache_, ("AT" + std::to_string(i % 40)).c_str());
  });
  // The query threads finish first, so invalidation goes on during all their lookups.
  for (std::thread &t : threads) t.join();
  stop = true;
  invalidator.join();
  EXPECT_EQ(bad, 0);
  for (int32_t b = 0; b < cache_->bucketCount; b++)
    for (TermCacheEntry *e = cache_->buckets[b]; e; e = e->next) EXPECT_EQ(e->references, 0);
  EXPECT_EQ(cache_->bytesInUse, counted());
  TermCacheHitStats *stats = termcacheGetHitStats(cache_);
  EXPECT_EQ(stats->lookups, 6 * 1500);
  std::free(stats);
}
