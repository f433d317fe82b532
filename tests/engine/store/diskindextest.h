// Shared by the disk index, merge and crash tests: a directory with an
// empty disk index and the engine log writing into it, a small index cache
// of the test's own behind the merge's MergeSource, and readers that give a
// term's node ids and check the stores' invariants.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/diskindex.h"
#include "engine/store/elog.h"
#include "engine/store/merge.h"
#include "service/config.h"
#include "service/configparse.h"
#include "testutil.h"

namespace disktest {

// An index cache: terms with their occurrence words, spread over a few slots.
class Cache {
 public:
  explicit Cache(int32_t slots = 7) : slots_(slots) {}
  // Adds node with n position words to the term.
  void add(const std::string &text, uint32_t node, int n = 1) {
    std::vector<uint32_t> &w = terms_[text];
    w.push_back(node);
    for (int i = 0; i < n; i++) w.push_back(0x80000000u | static_cast<uint32_t>(i));
    docs_[text]++;
  }
  void addNull(const std::string &text) { nullTerms_.insert(text); }
  bool empty() const { return terms_.empty() && nullTerms_.empty(); }
  int resets() const { return resets_; }
  const std::map<std::string, std::vector<uint32_t>> &terms() const { return terms_; }

  MergeSource source() {
    return MergeSource{this, &Cache::termCount, &Cache::slotCount, &Cache::slotTerm, &Cache::clearSlot,
                       &Cache::clearBlocks, &Cache::reset};
  }

 private:
  int32_t slotOf(const std::string &t) const { return static_cast<int32_t>(std::hash<std::string>{}(t) % slots_); }
  static Cache *self(void *ctx) { return static_cast<Cache *>(ctx); }
  static int32_t termCount(void *ctx) {
    return static_cast<int32_t>(self(ctx)->terms_.size() + self(ctx)->nullTerms_.size());
  }
  static int32_t slotCount(void *ctx) { return self(ctx)->slots_; }
  static int slotTerm(void *ctx, int32_t slot, int32_t n, DiskIndexCacheTerm *out) {
    Cache *c = self(ctx);
    int32_t i = 0;
    for (auto &[text, words] : c->terms_) {
      if (c->slotOf(text) != slot) continue;
      if (i++ == n) {
        *out = {text.c_str(), words.data(), static_cast<int32_t>(words.size()), c->docs_[text]};
        return 1;
      }
    }
    for (const std::string &text : c->nullTerms_) {
      if (c->slotOf(text) != slot) continue;
      if (i++ == n) {
        *out = {text.c_str(), nullptr, 0, 0};
        return 1;
      }
    }
    return 0;
  }
  static void clearSlot(void *, int32_t) {}
  static void clearBlocks(void *) {}
  static void reset(void *ctx) {
    self(ctx)->terms_.clear();
    self(ctx)->docs_.clear();
    self(ctx)->nullTerms_.clear();
    self(ctx)->resets_++;
  }
  int32_t slots_;
  std::map<std::string, std::vector<uint32_t>> terms_;
  std::map<std::string, int32_t> docs_;
  std::set<std::string> nullTerms_;
  int resets_ = 0;
};

// The node ids of a term's list; a missing term gives none.
inline std::vector<uint32_t> nodesOf(DiskIndex *index, const std::string &text, int *rc = nullptr) {
  uint32_t *words = nullptr, docs = 0, extra = 0;
  int64_t count = 0, number = 0;
  int r = diskindexReadTermList(index, nullptr, text.c_str(), &docs, &count, &words, &extra, &number);
  if (rc) *rc = r;
  std::vector<uint32_t> ids;
  for (int64_t i = 0; i < count; i++)
    if (!(words[i] & 0x80000000u)) ids.push_back(words[i]);
  std::free(words);
  return ids;
}

// Every term record with its text and entry.
struct Term {
  std::string text;
  TermEntry entry;
};
inline std::vector<Term> allTerms(DiskIndex *index) {
  std::vector<Term> out;
  const DiskIndexHeader &h = index->header;
  std::vector<uint8_t> rec(h.recordSize);
  for (uint32_t t = 0; t < h.termCount; t++) {
    if (diskindexReadTermRecords(index, t, 1, rec.data()) != DISKINDEX_OK) break;
    Term term;
    term.text.assign(reinterpret_cast<char *>(rec.data()), strnlen(reinterpret_cast<char *>(rec.data()), h.textSize));
    diskindexDecodeEntry(rec.data() + h.textSize, &term.entry);
    out.push_back(term);
  }
  return out;
}

// The invariants of an open index: no extent shared by two terms or listed
// as free while in use, the allocation end covers every extent, every list
// decodes, every term is found by its text. Returns the failures.
inline std::vector<std::string> checkInvariants(DiskIndex *index) {
  std::vector<std::string> bad;
  std::vector<Term> terms = allTerms(index);
  if (terms.size() != index->header.termCount) bad.push_back("term records missing");
  std::vector<std::pair<uint64_t, uint64_t>> used;
  for (const Term &t : terms) {
    uint64_t cap = uint64_t{diskindexGetClassCapacity(t.entry.sizeClass)} * DISKINDEX_UNIT_SIZE;
    if (t.entry.length * uint64_t{2} > cap) bad.push_back(t.text + ": list longer than its extent");
    if (cap) used.push_back({t.entry.offset, t.entry.offset + cap});
    if (t.entry.offset + cap > index->header.allocationEnd) bad.push_back(t.text + ": extent past the allocation end");
    TermRecord r;
    if (diskindexFindTerm(index, t.text.c_str(), &r, 0, 0) != 1) bad.push_back(t.text + ": not found");
    int rc = 0;
    std::vector<uint32_t> ids = nodesOf(index, t.text, &rc);
    if (rc < 0) bad.push_back(t.text + ": list does not read");
  }
  std::sort(used.begin(), used.end());
  for (size_t i = 1; i < used.size(); i++)
    if (used[i].first < used[i - 1].second) bad.push_back("two terms share an extent");
  for (int32_t c = 1; c < DISKINDEX_CLASSES; c++) {
    uint32_t count = index->freeLists[c];
    if (count > DISKINDEX_FREE_SLOTS) bad.push_back("free list count too large");
    uint64_t cap = uint64_t{diskindexGetClassCapacity(c)} * DISKINDEX_UNIT_SIZE;
    for (uint32_t i = 0; i < std::min<uint32_t>(count, DISKINDEX_FREE_SLOTS); i++) {
      uint64_t off = index->freeLists[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * c + i];
      for (auto &u : used)
        if (off < u.second && u.first < off + cap) bad.push_back("a free extent is in use");
    }
  }
  return bad;
}

// A directory with an empty disk index (DiskHash slots, TermSize 31) and the
// engine log writing into it; indexing pauses off.
class Fixture : public ::testing::Test {
 protected:
  void SetUp() override { setUpIndex(testMakeDir("diskindex"), 64); }
  void setUpIndex(const std::string &dir, int32_t diskHash) {
    dir_ = dir;
    configCreateEmpty(&cfg_, "engine.cfg");
    configParseCopy(cfg_, ("[Logging]\nLogDirectory=" + dir_ + "\n0=A\n[A]\nLogFile=all.log\nLogLevel=Full\n").c_str());
    ASSERT_EQ(elogConfigure(cfg_), 0);
    engineRegisterThread(ENGINE_SLOT_WORKER);
    engineCreateInfo();
    engineReadOnly = 0;
    engineFastIndex = 1;
    ASSERT_EQ(diskindexSetFileNamesFromPath(dir_.c_str()), 1);
    ASSERT_EQ(diskindexCreateFilesSized(diskHash, 31, "4.5.1", "162322"), 1);
  }
  void TearDown() override {
    diskindexClose(index_);
    index_ = nullptr;
    elogClose();
    configFree(&cfg_);
  }
  DiskIndex *open() {
    diskindexClose(index_);
    index_ = diskindexOpen();
    return index_;
  }
  std::string log() { return testReadFile(dir_ + "/all.log"); }
  std::string path(const char *name) { return dir_ + "/" + name; }
  int merge(Cache &cache, MergeResult *result = nullptr) {
    MergeSource source = cache.source();
    return diskindexFlushIndexCache(&source, index_, nullptr, nullptr, result);
  }
  std::string dir_;
  ConfigFile *cfg_ = nullptr;
  DiskIndex *index_ = nullptr;
};

}  // namespace disktest
