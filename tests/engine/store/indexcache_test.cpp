// The index cache: stored texts (type letter, upper case, cut), node ids and
// occurrence words per term, the block pool's full mark and reset, the
// content checksum's sample order and its end on values without a byte to
// sample, the field checksum term, indexer.dat kept and enforced, a failed
// allocation reported as "must merge" with nothing lost, and a merge of the
// cache into a disk index.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "allocfail.h"
#include "diskindextest.h"
#include "engine/store/blockpool.h"
#include "engine/store/indexcache.h"
#include "storetest.h"

namespace {

struct Cache {
  IndexCache *c = nullptr;
  explicit Cache(const std::string &dir, int64_t pool = 1 << 20, int32_t maxLength = 32, int32_t numeric = 3,
                 int32_t alpha = 4, int32_t checksum = 1) {
    c = indexcacheCreate(dir.c_str(), 1000, pool, 10, 100, maxLength, numeric, alpha, checksum);
  }
  ~Cache() { indexcacheFree(c); }
  std::vector<uint32_t> words(const std::string &text) const {
    const IndexCacheTerm *t = indexcacheFindTerm(c, text.c_str());
    if (!t) return {};
    return std::vector<uint32_t>(t->words, t->words + t->length);
  }
};

// The checksum computed along a given order of byte positions (ASCII text).
uint16_t checksumAlong(const std::string &text, const std::vector<int> &order) {
  uint32_t h = 0;
  for (int i : order) {
    char c = text[static_cast<size_t>(i)];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(c)));
  }
  return static_cast<uint16_t>(h & 0xFFFF);
}

}  // namespace

TEST(IndexCache, StoredTextsNodesAndOccurrences) {
  StoreLog log("iclog");
  Cache cache(testMakeDir("ic"));
  ASSERT_NE(cache.c, nullptr);
  EXPECT_GE(cache.c->slotCount, 1024);
  // Letters upper-cased, other bytes kept, the type letter first.
  ASSERT_EQ(indexcacheAddOccurrence(cache.c, "straße", 0, 5, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  EXPECT_EQ(cache.words("ASTRAßE"), (std::vector<uint32_t>{5, 0x80000000u}));
  // The same node twice: one node id, two occurrence words.
  ASSERT_EQ(indexcacheAddOccurrence(cache.c, "word", 1, 7, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  ASSERT_EQ(indexcacheAddOccurrence(cache.c, "WORD", 2, 7, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  ASSERT_EQ(indexcacheAddOccurrence(cache.c, "Word", -1, 9, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  const IndexCacheTerm *t = indexcacheFindTerm(cache.c, "AWORD");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->nodeCount, 2);
  ASSERT_EQ(t->length, 4);
  EXPECT_EQ(t->words[0], 7u);
  EXPECT_TRUE(t->words[1] & 0x80000000u);
  EXPECT_TRUE(t->words[2] & 0x80000000u);
  EXPECT_EQ(t->words[3], 9u);  // no position: the node alone
  EXPECT_EQ(cache.c->nodeEntries, 3);
  // Two long terms that agree up to the cut share one entry (32 bytes in all).
  std::string a(40, 'x'), b = std::string(31, 'x') + "yyyy";
  ASSERT_EQ(indexcacheAddOccurrence(cache.c, a.c_str(), 0, 1, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  ASSERT_EQ(indexcacheAddOccurrence(cache.c, b.c_str(), 0, 2, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  const IndexCacheTerm *cut = indexcacheFindTerm(cache.c, ("A" + std::string(31, 'X')).c_str());
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->nodeCount, 2);
  EXPECT_EQ(cache.c->termCount, 3);
  // A list that outgrows its blocks keeps every word in order.
  for (int32_t node = 1; node <= 300; node++)
    ASSERT_EQ(indexcacheAddOccurrence(cache.c, "grow", node, node, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
  std::vector<uint32_t> grown = cache.words("AGROW");
  ASSERT_EQ(grown.size(), 600u);
  for (uint32_t i = 0; i < 300; i++) EXPECT_EQ(grown[2 * i], i + 1);
  EXPECT_GT(cache.c->freeLists[4].count + cache.c->freeLists[5].count, 0);
}

TEST(IndexCache, PoolFullMarkAndReset) {
  StoreLog log("iclog");
  Cache cache(testMakeDir("ic"), 64 * 1024);
  ASSERT_NE(cache.c, nullptr);
  int32_t n = 0;
  while (!indexcacheNeedsFlush(cache.c))
    ASSERT_EQ(indexcacheAddOccurrence(cache.c, ("t" + std::to_string(n++)).c_str(), 0, 1, 0, -1, 1.0, 0, 'A'),
              INDEXCACHE_OK);
  EXPECT_GT(cache.c->pool->blocks[0].used, cache.c->pool->blocks[0].threshold);
  EXPECT_EQ(cache.c->pool->blockCount, 1);
  // Past the first block a second one is added and the cache stays full.
  for (int32_t i = 0; i < 2000; i++)
    ASSERT_EQ(indexcacheAddOccurrence(cache.c, ("u" + std::to_string(i)).c_str(), 0, 1, 0, -1, 1.0, 0, 'A'),
              INDEXCACHE_OK);
  EXPECT_GT(cache.c->pool->blockCount, 1);
  indexcacheReset(cache.c);
  EXPECT_EQ(cache.c->pool->blocks[0].used, 0);
  EXPECT_EQ(cache.c->pool->blockCount, 1);
  EXPECT_EQ(cache.c->termCount, 0);
  EXPECT_FALSE(indexcacheNeedsFlush(cache.c));
  EXPECT_EQ(indexcacheFindTerm(cache.c, "AT0"), nullptr);
}

TEST(IndexCache, ContentChecksumSampleOrder) {
  // Length 10: stride 7; the samples are the bytes at 7, 4, 1, 8, 5, 2, 9, 6, 3, 0.
  std::string ten = "abcdefghij";
  EXPECT_EQ(indexcacheContentChecksum(ten.c_str(), 10), checksumAlong(ten, {7, 4, 1, 8, 5, 2, 9, 6, 3, 0}));
  EXPECT_NE(indexcacheContentChecksum(ten.c_str(), 10), checksumAlong(ten, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // 150 ASCII characters: stride 97, exactly the first 100 positions sampled.
  std::string text;
  for (int i = 0; i < 150; i++) text += static_cast<char>('a' + i % 26);
  std::vector<int> order;
  for (int i = 0, at = 0; i < 100; i++) order.push_back(at = (at + 97) % 150);
  EXPECT_EQ(indexcacheContentChecksum(text.c_str(), 150), checksumAlong(text, order));
  std::set<int> sampled(order.begin(), order.end());
  for (int i = 0; i < 150; i++) {
    std::string changed = text;
    changed[static_cast<size_t>(i)] = '#';
    uint16_t sum = indexcacheContentChecksum(changed.c_str(), 150);
    if (!sampled.count(i)) {
      EXPECT_EQ(sum, checksumAlong(text, order)) << i;
    }
  }
  // Case does not matter; UTF-8 characters are upper-cased; continuation bytes skipped.
  EXPECT_EQ(indexcacheContentChecksum("Hello", 5), indexcacheContentChecksum("HELLO", 5));
  EXPECT_EQ(indexcacheContentChecksum("\xc3\xa9t\xc3\xa9", 5), indexcacheContentChecksum("\xc3\x89T\xc3\x89", 5));
  EXPECT_EQ(indexcacheContentChecksum("", 0), 0);
  EXPECT_EQ(indexcacheContentChecksum(nullptr, 4), 0);
  EXPECT_EQ(indexcacheContentChecksum("x", 0), 0);
}

TEST(IndexCache, ContentChecksumEndsWithoutASampleableByte) {
  // Only continuation bytes: nothing to sample at any length, and the walk
  // still ends (a walk that waits for 100 samples would never return).
  for (int32_t length : {1, 2, 3, 10, 99, 100, 101, 150, 1000}) {
    std::string text(static_cast<size_t>(length), '\x80');
    for (int32_t i = 0; i < length; i++) text[static_cast<size_t>(i)] = static_cast<char>(0x80 + i % 0x40);
    EXPECT_EQ(indexcacheContentChecksum(text.c_str(), length), 0) << length;
  }
  // One sampleable byte among them is found wherever it is.
  std::string some(57, '\xa0');
  some[33] = 'q';
  EXPECT_EQ(indexcacheContentChecksum(some.c_str(), 57), static_cast<uint16_t>('Q'));
}

TEST(IndexCache, FieldChecksumTerm) {
  StoreLog log("iclog");
  Cache cache(testMakeDir("ic"));
  ASSERT_NE(cache.c, nullptr);
  EXPECT_FALSE(indexcacheAddFieldChecksum(cache.c, " \t\r\n ", 4, 2));
  EXPECT_FALSE(indexcacheAddFieldChecksum(cache.c, "", 4, 2));
  EXPECT_EQ(cache.c->termCount, 0);
  ASSERT_TRUE(indexcacheAddFieldChecksum(cache.c, "  Some value\n", 4, 2));
  std::string term = "G" + std::to_string(indexcacheContentChecksum("Some value", 10));
  EXPECT_EQ(cache.words(term), std::vector<uint32_t>{4});
}

TEST(IndexCache, SettingsFileKeepsTheFirstChunkSettings) {
  StoreLog log("iclog");
  std::string dir = testMakeDir("ic");
  { Cache first(dir, 1 << 16, 32, 3, 4, 1); ASSERT_NE(first.c, nullptr); }
  std::string stored = testReadFile(dir + "/indexer.dat");
  ASSERT_FALSE(stored.empty());
  EXPECT_FALSE(storeHas(stored, "NumericChunkSize"));  // written enciphered
  Cache second(dir, 1 << 16, 32, 5, 6, 0);
  ASSERT_NE(second.c, nullptr);
  EXPECT_EQ(second.c->numericChunkSize, 3);
  EXPECT_EQ(second.c->alphanumericChunkSize, 4);
  EXPECT_EQ(second.c->fieldChecksum, 1);
  EXPECT_TRUE(storeHas(log.text(), "\"NumericTermChunkSize=3\""));
  EXPECT_TRUE(storeHas(log.text(), "\"AlphaNumericTermChunkSize=4\""));
  EXPECT_TRUE(storeHas(log.text(), "\"IndexFieldChecksum=TRUE\""));
  // A wrong version refuses the cache.
  testWriteFile(dir + "/indexer.dat", "[Settings]\nVersion=2\nNumericChunkSize=3\n");
  Cache third(dir);
  EXPECT_EQ(third.c, nullptr);
  EXPECT_TRUE(storeHas(log.text(), "reports incorrect version [2]"));
}

TEST(IndexCache, NoMemoryReportsMustMergeAndLosesNothing) {
  StoreLog log("iclog");
  Cache cache(testMakeDir("ic"), 4096);
  ASSERT_NE(cache.c, nullptr);
  std::vector<std::pair<std::string, int32_t>> added;
  int mustMerge = 0;
  for (int32_t i = 0; i < 400; i++) {
    std::string term = "M" + std::to_string(i % 40);
    int rc;
    {
      allocfail::Scope scope;  // no block beyond the first can be had
      rc = indexcacheAddOccurrence(cache.c, term.c_str(), i, i + 1, 0, -1, 1.0, 0, 'A');
    }
    if (rc == INDEXCACHE_MUST_MERGE) {
      mustMerge++;
      EXPECT_TRUE(indexcacheNeedsFlush(cache.c));
      // What the indexer does: merge (here: take the words out), then add again.
      for (auto &[text, node] : added) {
        std::vector<uint32_t> w = cache.words("A" + text);
        EXPECT_NE(std::find(w.begin(), w.end(), static_cast<uint32_t>(node)), w.end()) << text << node;
      }
      added.clear();
      indexcacheReset(cache.c);
      rc = indexcacheAddOccurrence(cache.c, term.c_str(), i, i + 1, 0, -1, 1.0, 0, 'A');
    }
    ASSERT_EQ(rc, INDEXCACHE_OK) << i;
    added.push_back({term, i + 1});
  }
  EXPECT_GT(mustMerge, 0);
  EXPECT_TRUE(storeHas(log.text(), "Index cache full"));
}

class IndexCacheMerge : public disktest::Fixture {};

TEST_F(IndexCacheMerge, TheCacheMergesIntoTheDiskIndex) {
  ASSERT_NE(open(), nullptr);
  Cache cache(dir_, 1 << 18, static_cast<int32_t>(index_->header.textSize));
  ASSERT_NE(cache.c, nullptr);
  for (int32_t node = 1; node <= 50; node++) {
    ASSERT_EQ(indexcacheAddOccurrence(cache.c, "common", node, node, 0, -1, 1.0, 0, 'A'), INDEXCACHE_OK);
    ASSERT_EQ(indexcacheAddOccurrence(cache.c, ("rare" + std::to_string(node)).c_str(), 0, node, 0, -1, 1.0, 0, 'A'),
              INDEXCACHE_OK);
  }
  MergeSource source = indexcacheGetMergeSource(cache.c);
  MergeResult r{};
  ASSERT_EQ(diskindexFlushIndexCache(&source, index_, nullptr, nullptr, &r), MERGE_OK);
  EXPECT_EQ(r.merged, 51);
  EXPECT_EQ(cache.c->termCount, 0);
  EXPECT_FALSE(indexcacheNeedsFlush(cache.c));
  std::vector<uint32_t> expect;
  for (uint32_t n = 1; n <= 50; n++) expect.push_back(n);
  EXPECT_EQ(disktest::nodesOf(index_, "ACOMMON"), expect);
  EXPECT_EQ(disktest::nodesOf(index_, "ARARE7"), std::vector<uint32_t>{7});
  uint32_t docs = 0;
  EXPECT_EQ(diskindexGetDocumentCount(index_, "ACOMMON", &docs), 1);
  EXPECT_EQ(docs, 50u);
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
}

TEST(BlockPool, ServesFromTheLastBlockAndAddsBlocks) {
  BlockPool *pool = nullptr;
  ASSERT_EQ(blockpoolCreate(1000, &pool), BLOCKPOOL_OK);
  EXPECT_EQ(pool->blocks[0].threshold, 900);
  void *a = blockpoolAlloc(3, pool);
  void *b = blockpoolAlloc(8, pool);
  EXPECT_EQ(static_cast<uint8_t *>(b) - static_cast<uint8_t *>(a), 8);
  EXPECT_NE(blockpoolAlloc(985, pool), nullptr);  // does not fit: a block of 985 bytes
  EXPECT_EQ(pool->blockCount, 2);
  EXPECT_EQ(pool->blocks[1].size, 992);
  EXPECT_NE(blockpoolAlloc(8, pool), nullptr);  // no room left in it: a block of base / 10
  EXPECT_EQ(pool->blocks[2].size, 100);
  EXPECT_EQ(blockpoolAlloc(0, pool), nullptr);
  blockpoolReset(pool);
  EXPECT_EQ(pool->blockCount, 1);
  EXPECT_EQ(pool->usedBytes, 0);
  blockpoolFree(&pool);
  EXPECT_EQ(pool, nullptr);
  blockpoolFree(&pool);
  BlockPool *none = nullptr;
  {
    allocfail::Scope scope;
    EXPECT_EQ(blockpoolCreate(1000, &none), BLOCKPOOL_ERR_NO_MEMORY);
  }
  EXPECT_EQ(none, nullptr);
}
