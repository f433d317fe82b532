// Crashes in the middle of a merge: a child process runs a merge into an
// index built by earlier merges and is ended (with _exit or SIGKILL) at a
// named fault point or at a random one; the parent reopens the index and
// checks that no extent is shared by two terms or listed as free while in
// use, that the allocation end covers every extent, that every list decodes,
// and that each term holds exactly its committed postings: those of the
// earlier merges, or those plus the crashed merge's (all of them once the
// header was synced). A merge after the repair must then not cross-link.
//
// The random run makes TAMRIX_CRASH_ITERATIONS kill points (default 300);
// set it higher for a longer run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "crashpoint.h"
#include "diskindextest.h"

using disktest::Cache;
using disktest::nodesOf;

namespace {

using Batch = std::map<std::string, std::vector<uint32_t>>;

// A batch of postings: terms drawn with a skew (a few common, many rare),
// node ids ascending within the batch's own range, gaps that sometimes need
// an escape.
Batch makeBatch(std::mt19937 &rng, uint32_t number, int terms) {
  Batch b;
  for (int i = 0; i < terms; i++) {
    uint32_t word = rng() % (1 + rng() % 150);
    std::vector<uint32_t> &nodes = b["A" + std::to_string(word)];
    uint32_t node = number * 10000000u + (nodes.empty() ? 1 : nodes.back() - number * 10000000u + 1);
    int count = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < count; k++) {
      nodes.push_back(node);
      node += 1 + (rng() % 8 == 0 ? 20000 : rng() % 50);
    }
  }
  return b;
}

void fill(Cache &cache, const Batch &b) {
  for (const auto &[text, nodes] : b)
    for (uint32_t n : nodes) cache.add(text, n, static_cast<int>(n % 4));
}

void append(Batch &to, const Batch &b) {
  for (const auto &[text, nodes] : b) to[text].insert(to[text].end(), nodes.begin(), nodes.end());
}

class DiskCrash : public disktest::Fixture {
 protected:
  void SetUp() override {
    disktest::Fixture::SetUp();
    std::mt19937 rng(12345);
    ASSERT_NE(open(), nullptr);
    for (uint32_t b = 1; b <= 3; b++) {
      Batch batch = makeBatch(rng, b, 120);
      Cache cache;
      fill(cache, batch);
      ASSERT_EQ(merge(cache), MERGE_OK);
      append(committed_, batch);
    }
    crashBatch_ = makeBatch(rng, 4, 200);
    followBatch_ = makeBatch(rng, 5, 80);
    diskindexClose(index_);
    index_ = nullptr;
    for (const char *f : files_) saved_[f] = testReadFile(path(f));
  }

  void restore() {
    for (const auto &[f, bytes] : saved_) ASSERT_TRUE(testWriteFile(path(f.c_str()), bytes));
  }

  // The child's work: open, merge the crash batch, close.
  int crashMerge(bool syncs) {
    DiskIndex *index = diskindexOpen();
    if (!index) return 1;
    diskindexSetSyncEnabled(index, syncs ? 1 : 0);
    Cache cache;
    fill(cache, crashBatch_);
    MergeSource source = cache.source();
    int rc = diskindexFlushIndexCache(&source, index, nullptr);
    diskindexClose(index);
    return rc == MERGE_OK ? 0 : 2;
  }

  // Reopens and checks; allNew: the crashed merge must be complete.
  void check(const std::string &what, bool allNew) {
    SCOPED_TRACE(what);
    ASSERT_NE(open(), nullptr);
    EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
    Batch now = committed_;
    int complete = 0, old = 0;
    for (const auto &[text, nodes] : crashBatch_) (void)nodes, now[text];
    for (auto &[text, nodes] : now) {
      std::vector<uint32_t> found = nodesOf(index_, text);
      std::vector<uint32_t> with = nodes;
      auto it = crashBatch_.find(text);
      if (it != crashBatch_.end()) with.insert(with.end(), it->second.begin(), it->second.end());
      if (found == with) {
        complete++;
        nodes = with;
      } else {
        old++;
        EXPECT_FALSE(allNew) << text << " lacks the crashed merge's postings";
        EXPECT_EQ(found, nodes) << text << " holds neither the committed nor the merged postings";
      }
    }
    // A merge after the repair lands on fresh extents.
    Cache cache;
    fill(cache, followBatch_);
    EXPECT_EQ(merge(cache), MERGE_OK);
    append(now, followBatch_);
    EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
    for (const auto &[text, nodes] : now) EXPECT_EQ(nodesOf(index_, text), nodes) << text;
    diskindexClose(index_);
    index_ = nullptr;
  }

  const char *files_[6] = {"dba.db", "dbb.db", "dbc.db", "dbd.db", "dbe.db", "dbf.db"};
  std::map<std::string, std::string> saved_;
  Batch committed_, crashBatch_, followBatch_;
};

}  // namespace

#ifdef TAMRIX_FAULT_POINTS

TEST_F(DiskCrash, EveryNamedPointWithExitAndKill) {
  struct Point {
    const char *name;
    bool allNew;  // the header is synced there
  } points[] = {{"diskindex.insert-record", false}, {"merge.looked-up", false},    {"merge.appended", false},
                {"merge.data-written", false},      {"merge.data-synced", false},  {"merge.block-written", false},
                {"diskindex.sync-data", false},     {"diskindex.sync-entries", false},
                {"diskindex.sync-header", true},    {"diskindex.sync-frees", true}};
  for (const Point &p : points) {
    for (crashpoint::Ending ending : {crashpoint::Ending::Exit, crashpoint::Ending::Kill}) {
      restore();
      crashpoint::Outcome out = crashpoint::run({p.name, 1, ending}, [&] { return crashMerge(true); });
      EXPECT_TRUE(out.crashed) << p.name << ": the point was not reached";
      check(std::string(p.name) + (ending == crashpoint::Ending::Kill ? " SIGKILL" : " _exit"), p.allNew);
    }
  }
  // Without a crash the merge completes and everything is there.
  restore();
  crashpoint::Outcome out = crashpoint::run({"no.such.point", 1, crashpoint::Ending::Exit}, [&] { return crashMerge(true); });
  EXPECT_TRUE(out.completed);
  EXPECT_EQ(out.result, 0);
  check("completed", true);
}

TEST_F(DiskCrash, RandomKillPoints) {
  long iterations = 300;
  if (const char *e = std::getenv("TAMRIX_CRASH_ITERATIONS")) iterations = std::max(1L, std::atol(e));
  restore();
  long points = crashpoint::countPoints("", [&] { return crashMerge(false); });
  ASSERT_GT(points, 100);
  std::mt19937 rng(777);
  for (long i = 0; i < iterations && !HasFailure(); i++) {
    restore();
    long hit = 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
    crashpoint::Ending ending = rng() % 2 ? crashpoint::Ending::Kill : crashpoint::Ending::Exit;
    crashpoint::Outcome out = crashpoint::run({"", hit, ending}, [&] { return crashMerge(false); });
    EXPECT_TRUE(out.crashed) << "hit " << hit;
    check("random point " + std::to_string(hit) + " of " + std::to_string(points), false);
  }
}

#endif
