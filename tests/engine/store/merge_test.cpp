// The merge of an index cache into the disk index: an empty cache leaves the
// disk untouched; lists grow over several merges; a list released by a
// relocation is not reused while a committed entry still points at it; a
// term inserted into a chain during the merge stays linked; terms without
// data are skipped; failures to write list data or to allocate the work
// array are reported and keep what was committed; the term cache is told.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "allocfail.h"
#include "diskindextest.h"
#include "engine/store/faultpoint.h"
#include "platform/oshook.h"

using disktest::Cache;
using disktest::nodesOf;

namespace {

class Merge : public disktest::Fixture {
 protected:
  void TearDown() override {
    osHookSet(nullptr);
#ifdef TAMRIX_FAULT_POINTS
    faultpointSetHandler(nullptr);
#endif
    disktest::Fixture::TearDown();
  }
};

}  // namespace

TEST_F(Merge, AnEmptyCacheIsResetAndTheDiskIsNotTouched) {
  ASSERT_NE(open(), nullptr);
  std::string before = testReadFile(path("dba.db"));
  Cache cache;
  MergeResult r{};
  EXPECT_EQ(merge(cache, &r), MERGE_OK);
  EXPECT_EQ(cache.resets(), 1);
  EXPECT_EQ(r.terms, 0);
  EXPECT_NE(log().find("0 terms in indexer"), std::string::npos);
  EXPECT_EQ(log().find("Looking up terms"), std::string::npos);
  EXPECT_EQ(testReadFile(path("dba.db")), before);
}

TEST_F(Merge, ListsGrowOverMergesAndSurviveAReopen) {
  ASSERT_NE(open(), nullptr);
  std::vector<uint32_t> expect;
  for (uint32_t round = 0; round < 6; round++) {
    Cache cache;
    for (uint32_t i = 0; i < 40; i++) {
      uint32_t node = round * 1000 + i * 7 + 1;
      cache.add("ACOMMON", node, static_cast<int>(i % 4));
      expect.push_back(node);
      cache.add("ARARE" + std::to_string(round), node);
    }
    MergeResult r{};
    ASSERT_EQ(merge(cache, &r), MERGE_OK) << round;
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(r.merged, 2);
  }
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(nodesOf(index_, "ACOMMON"), expect);
  uint32_t docs = 0;
  EXPECT_EQ(diskindexGetDocumentCount(index_, "ACOMMON", &docs), 1);
  EXPECT_EQ(docs, 240u);
  EXPECT_EQ(nodesOf(index_, "ARARE3").size(), 40u);
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
  for (const char *line : {"Looking up terms\n", "Sorting \n", "Flushing 2 terms on disk\n",
                           "Written data, sorting vocab list.\n", "Writing term vocab list.\n", "moved terms.\n",
                           "Updating term cache.\n", "Done\n", "sync\n"})
    EXPECT_NE(log().find(line), std::string::npos) << line;
}

#ifdef TAMRIX_FAULT_POINTS
// Two lists relocate in one merge; the second gets an extent of the class the
// first one left. Until the entries are written back, a reader of the first
// term must still see its committed list, so that extent must not be reused.
TEST_F(Merge, AnExtentReleasedDuringAMergeIsNotReusedBeforeTheEntriesAreWritten) {
  ASSERT_NE(open(), nullptr);
  TermRecord z{};
  rwlockWriteLock(&index_->lock);
  ASSERT_EQ(diskindexFindTerm(index_, "AZ", &z, 1, 0), 0);  // class 2 at offset 0
  rwlockWriteUnlock(&index_->lock);
  Cache c1;
  c1.add("AX", 1);    // class 4 after it
  c1.add("AZ", 100);  // relocates to class 3
  ASSERT_EQ(merge(c1), MERGE_OK);
  Cache c2;
  for (uint32_t n : {2u, 30000u, 60000u}) c2.add("AX", n);  // to class 5, leaving class 4
  c2.add("AZ", 50000);                                       // to class 4
  struct Seen {
    DiskIndex *index;
    std::vector<uint32_t> x;
  } seen{index_, {}};
  FaultpointHandler h{[](void *ctx, const char *name) {
                        auto *s = static_cast<Seen *>(ctx);
                        if (std::string(name) == "merge.data-synced") s->x = nodesOf(s->index, "AX");
                      },
                      &seen};
  faultpointSetHandler(&h);
  MergeResult r{};
  ASSERT_EQ(merge(c2, &r), MERGE_OK);
  faultpointSetHandler(nullptr);
  EXPECT_EQ(r.moved, 2);
  EXPECT_EQ(seen.x, (std::vector<uint32_t>{1}));
  EXPECT_EQ(nodesOf(index_, "AX"), (std::vector<uint32_t>{1, 2, 30000, 60000}));
  EXPECT_EQ(nodesOf(index_, "AZ"), (std::vector<uint32_t>{100, 50000}));
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
}
#endif

TEST_F(Merge, ATermInsertedIntoAChainDuringTheMergeStaysLinked) {
  std::string d = testMakeDir("onechain");
  ASSERT_EQ(diskindexSetFileNamesFromPath(d.c_str()), 1);
  ASSERT_EQ(diskindexCreateFilesSized(1, 31, "4.5.1", ""), 1);
  ASSERT_NE(open(), nullptr);
  Cache c1;
  c1.add("AFIRST", 1);
  ASSERT_EQ(merge(c1), MERGE_OK);
  // AFIRST is looked up (its link still empty), then the new terms are
  // linked behind it; writing AFIRST's entry back must keep that link.
  Cache c2(1);
  c2.add("AFIRST", 2);
  c2.add("ASECOND", 3);
  c2.add("ATHIRD", 4);
  ASSERT_EQ(merge(c2), MERGE_OK);
  EXPECT_EQ(nodesOf(index_, "ASECOND"), (std::vector<uint32_t>{3}));
  EXPECT_EQ(nodesOf(index_, "ATHIRD"), (std::vector<uint32_t>{4}));
  EXPECT_EQ(nodesOf(index_, "AFIRST"), (std::vector<uint32_t>{1, 2}));
  size_t before = log().size();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(log().substr(before).find("Repaired"), std::string::npos);
}

TEST_F(Merge, TermsWithoutDataAreSkippedWithAWarning) {
  ASSERT_NE(open(), nullptr);
  Cache cache;
  cache.addNull("ANULL");
  cache.add("AREAL", 3);
  MergeResult r{};
  EXPECT_EQ(merge(cache, &r), MERGE_OK);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.merged, 1);
  EXPECT_NE(log().find("Warning: Skipping index cache entry with NULL data. Term: ANULL, Entries: 0"),
            std::string::npos);
  TermRecord t{};
  EXPECT_EQ(diskindexFindTerm(index_, "ANULL", &t, 0, 0), 0);
}

TEST_F(Merge, AFailedListWriteIsReportedAndKeepsTheCommittedLists) {
  ASSERT_NE(open(), nullptr);
  Cache c1;
  c1.add("AKEEP", 1);
  c1.add("AOTHER", 2);
  ASSERT_EQ(merge(c1), MERGE_OK);
  struct Ctx {
    int fd;
  } ctx{index_->listFd};
  OsHookTable hooks{};
  hooks.beforeWrite = [](void *c, int fd, size_t) { return fd == static_cast<Ctx *>(c)->fd ? ENOSPC : 0; };
  hooks.ctx = &ctx;
  osHookSet(&hooks);
  Cache c2;
  c2.add("AKEEP", 5);
  c2.add("ANEWTERM", 6);
  for (uint32_t n = 10; n < 60; n++) c2.add("AOTHER", n * 20000);
  MergeResult r{};
  EXPECT_EQ(merge(c2, &r), MERGE_ERR_DATA);
  osHookSet(nullptr);
  EXPECT_EQ(r.merged, 0);
  EXPECT_EQ(r.failed, 3);
  EXPECT_NE(log().find("Error: The list data of this merge could not be written; no term entry was changed."),
            std::string::npos);
  EXPECT_EQ(nodesOf(index_, "AKEEP"), (std::vector<uint32_t>{1}));
  EXPECT_EQ(nodesOf(index_, "AOTHER"), (std::vector<uint32_t>{2}));
  EXPECT_EQ(nodesOf(index_, "ANEWTERM"), std::vector<uint32_t>{});
  // The next merge works again, and a reopen finds nothing to repair.
  Cache c3;
  c3.add("AKEEP", 7);
  EXPECT_EQ(merge(c3), MERGE_OK);
  EXPECT_EQ(nodesOf(index_, "AKEEP"), (std::vector<uint32_t>{1, 7}));
  size_t before = log().size();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(log().substr(before).find("Repaired"), std::string::npos);
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
}

TEST_F(Merge, AFailedWorkArrayIsReportedAndEmptiesTheCache) {
  ASSERT_NE(open(), nullptr);
  Cache cache;
  cache.add("ALOST", 1);
  MergeSource source = cache.source();
  int rc = 0;
  {
    allocfail::Scope fail(0, true);
    rc = diskindexFlushIndexCache(&source, index_, nullptr);
  }
  EXPECT_EQ(rc, MERGE_ERR_NO_MEMORY);
  EXPECT_TRUE(cache.empty());
  EXPECT_NE(log().find("Error: Unable to allocate"), std::string::npos);
}

TEST_F(Merge, EveryMergedTermIsInvalidatedInTheTermCache) {
  ASSERT_NE(open(), nullptr);
  Cache cache;
  cache.add("AONE", 1);
  cache.add("ATWO", 2);
  std::vector<std::string> told;
  MergeTermCache termCache{&told, [](void *ctx, const char *text) {
                             static_cast<std::vector<std::string> *>(ctx)->push_back(text);
                           }};
  MergeSource source = cache.source();
  EXPECT_EQ(diskindexFlushIndexCache(&source, index_, &termCache), MERGE_OK);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"AONE", "ATWO"}));
}

// Each allocation of a merge fails in turn. Whatever fails, the merge never
// reports success while postings are missing, and the index keeps its
// committed lists and its invariants.
TEST_F(Merge, AFailedAllocationIsNeverReportedAsSuccess) {
  ASSERT_NE(open(), nullptr);
  Cache c1;
  for (uint32_t i = 0; i < 12; i++) c1.add("ABASE" + std::to_string(i), i + 1);
  ASSERT_EQ(merge(c1), MERGE_OK);
  diskindexClose(index_);
  index_ = nullptr;
  std::map<std::string, std::string> saved;
  for (const char *f : {"dba.db", "dbb.db", "dbc.db", "dbd.db", "dbe.db", "dbf.db"}) saved[f] = testReadFile(path(f));
  int failures = 0;
  for (long spare = 0; spare < 400; spare++) {
    for (const auto &[f, bytes] : saved) ASSERT_TRUE(testWriteFile(path(f.c_str()), bytes));
    ASSERT_NE(open(), nullptr);
    Cache c2;
    for (uint32_t i = 0; i < 12; i++)
      for (uint32_t n = 0; n < 4; n++) c2.add("ABASE" + std::to_string(i), 100 + n * 30000);
    c2.add("AFRESH", 7);
    MergeSource source = c2.source();
    MergeResult r{};
    int rc = 0;
    bool failed = false;
    {
      allocfail::Scope fail(spare, true);
      rc = diskindexFlushIndexCache(&source, index_, nullptr, nullptr, &r);
      failed = fail.failed();
    }
    if (!failed) break;
    SCOPED_TRACE("allocation " + std::to_string(spare));
    int lost = 0;
    for (uint32_t i = 0; i < 12; i++) {
      std::vector<uint32_t> nodes = nodesOf(index_, "ABASE" + std::to_string(i));
      if (nodes.size() != 5) lost++;
      EXPECT_TRUE(nodes.size() == 1 || nodes.size() == 5) << nodes.size();
      EXPECT_EQ(nodes[0], i + 1);
    }
    if (nodesOf(index_, "AFRESH").size() != 1) lost++;
    if (lost) {
      failures++;
      EXPECT_NE(rc, MERGE_OK) << lost << " terms lost their postings";
    }
    EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
  }
  EXPECT_GT(failures, 0);
}
