// The disk index: encoding and decoding of posting lists (postings per
// second), term lookups with a warm page cache, and merges of a cache of N
// terms into an index of M terms, N and M growing by ten. Every benchmark's
// label says whether the commit points synced (fdatasync / msync) or not.
// The index lives in a fresh directory below $TMPDIR (else /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/diskindex.h"
#include "engine/store/dynterm.h"
#include "engine/store/merge.h"
#include "platform/osdir.h"
#include "platform/osfile.h"

namespace {

// A cache of terms in one slot, each with its occurrence words.
struct BenchCache {
  // The three vectors run in parallel: element n of texts, words and docs describes the same term,
  // so add() must push to all of them.
  std::vector<std::string> texts;
  std::vector<std::vector<uint32_t>> words;
  std::vector<int32_t> docs;
  // Adds one term with its nodes spaced three apart. Each node takes two words: the node number,
  // then a word with the top bit set that carries the running count i. add("X", 10, 2) stores 10,
  // 0x80000000, 13, 0x80000001 and a docs entry of 2. Node numbers must stay below 0x80000000, or
  // they could not be told from the second kind of word.
  void add(const std::string &text, uint32_t firstNode, int nodes) {
    texts.push_back(text);
    std::vector<uint32_t> w;
    for (int i = 0; i < nodes; i++) {
      w.push_back(firstNode + static_cast<uint32_t>(i) * 3);
      w.push_back(0x80000000u | static_cast<uint32_t>(i));
    }
    words.push_back(std::move(w));
    docs.push_back(nodes);
  }
  // Wraps this cache as a MergeSource. The lambdas capture nothing and find the cache through the
  // void pointer, so the object must outlive the source and stay at the same address. The last
  // callback empties the cache.
  MergeSource source() {
    return MergeSource{this,
                       [](void *c) { return static_cast<int32_t>(static_cast<BenchCache *>(c)->texts.size()); },
                       [](void *) { return int32_t{1}; },
                       [](void *c, int32_t, int32_t n, DiskIndexCacheTerm *t) {
                         auto *b = static_cast<BenchCache *>(c);
                         // The end of the slot is reported by returning 0, with *t left unset.
                         // Below that, *t borrows pointers into the vectors, which hold only until
                         // the cache is changed or cleared.
                         if (n >= static_cast<int32_t>(b->texts.size())) return 0;
                         *t = {b->texts[n].c_str(), b->words[n].data(), static_cast<int32_t>(b->words[n].size()),
                               b->docs[n]};
                         return 1;
                       },
                       nullptr, nullptr, [](void *c) { *static_cast<BenchCache *>(c) = {}; }};
  }
};

std::string termText(uint32_t i) { return "ABENCH" + std::to_string(i); }

// A disk index of m terms in a directory of its own.
struct BenchIndex {
  std::string dir;
  DiskIndex *index = nullptr;
  // Builds the index in a fixed order: directory, file names, files, open, fill. The file names
  // are set without reference to an index object, and the destructor asks for them the same way,
  // so build and destroy one BenchIndex before making the next.
  explicit BenchIndex(uint32_t m, bool syncs) {
    const char *tmp = std::getenv("TMPDIR");
    std::random_device rd;
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamrix-diskindex-bench-" + std::to_string(rd());
    osDirCreate(dir.c_str(), 0700);
    engineFastIndex = 1;
    diskindexSetFileNamesFromPath(dir.c_str());
    diskindexCreateFilesSized(100000, 31, "4.5.1", "");
    index = diskindexOpen();
    // A failed open leaves index null, and the benchmarks test for that before they use it.
    if (!index) return;
    // The fill runs with syncs off whatever the caller asked for; the requested setting is applied
    // only once all terms are in, so it affects just the measured merges.
    diskindexSetSyncEnabled(index, 0);
    // Terms go in by batches of 10,000, each from its own cache: m = 25,000 gives batches of
    // 10,000, 10,000 and 5,000. First nodes run from 1 to 1000 and the second lies three higher,
    // so no node here exceeds 1003.
    for (uint32_t first = 0; first < m; first += 10000) {
      BenchCache cache;
      for (uint32_t i = first; i < m && i < first + 10000; i++) cache.add(termText(i), 1 + i % 1000, 2);
      MergeSource s = cache.source();
      diskindexFlushIndexCache(&s, index, nullptr);
    }
    diskindexSetSyncEnabled(index, syncs ? 1 : 0);
  }
  // Closes the index before its files are removed, and removes the directory last, when the index
  // files in it are gone.
  ~BenchIndex() {
    diskindexClose(index);
    for (int f = 0; f < DISKINDEX_FILE_COUNT; f++)
      if (const char *name = diskindexGetFileName(static_cast<DiskIndexFile>(f))) osFileRemove(name);
    osDirRemove(dir.c_str());
  }
};

// Makes a list of strictly rising nodes from a fixed seed, so the encoding and decoding benchmarks
// work on the same data. Gaps are 1 to 200, but 1 to 30,000 at every hundredth node, which mixes
// small and large differences. Even 100,000 nodes stay below 50 million, clear of the top bit.
std::vector<uint32_t> postingList(int64_t nodes) {
  std::vector<uint32_t> words;
  uint32_t node = 1;
  std::mt19937 rng(1);
  for (int64_t i = 0; i < nodes; i++) {
    node += 1 + rng() % (i % 100 == 0 ? 30000 : 200);
    words.push_back(node);
    // Zero to three marked words follow the node, in falling order: a draw of 3 gives 0x80000003,
    // 0x80000002, 0x80000001, and a draw of 0 leaves the node alone.
    for (uint32_t k = rng() % 4; k > 0; k--) words.push_back(0x80000000u | k);
  }
  return words;
}

void BM_EncodePostings(benchmark::State &state) {
  std::vector<uint32_t> words = postingList(state.range(0));
  uint16_t *ws = nullptr;
  int32_t cap = 0;
  // ws and cap are kept from one iteration to the next and the buffer is freed once after the
  // loop, so the figure is not that of a fresh buffer per call.
  for (auto _ : state) benchmark::DoNotOptimize(dyntermEncodeList(words.data(), static_cast<int32_t>(words.size()), &ws, &cap, nullptr));
  std::free(ws);
  // Items are nodes, not words: a node with three marked words still counts once.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("postings; no file access");
}
BENCHMARK(BM_EncodePostings)->Arg(1000)->Arg(100000);

void BM_DecodePostings(benchmark::State &state) {
  std::vector<uint32_t> words = postingList(state.range(0));
  uint16_t *ws = nullptr;
  int32_t cap = 0;
  int32_t units = dyntermEncodeList(words.data(), static_cast<int32_t>(words.size()), &ws, &cap, nullptr);
  for (auto _ : state) {
    // Each round decodes into a new buffer and frees it, so that cost is part of the time.
    uint32_t *out = nullptr;
    benchmark::DoNotOptimize(dyntermDecodeList(ws, units, &out));
    std::free(out);
  }
  std::free(ws);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetLabel("postings; no file access");
}
BENCHMARK(BM_DecodePostings)->Arg(1000)->Arg(100000);

void BM_TermLookupWarm(benchmark::State &state) {
  uint32_t m = static_cast<uint32_t>(state.range(0));
  BenchIndex bi(m, false);
  if (!bi.index) {
    state.SkipWithError("no index");
    return;
  }
  std::mt19937 rng(2);
  std::vector<std::string> probes;
  for (int i = 0; i < 4096; i++) probes.push_back(termText(rng() % m));
  for (const std::string &p : probes) {  // warm the page cache
    TermRecord r;
    diskindexFindTerm(bi.index, p.c_str(), &r, 0, 0);
  }
  // The mask works as a wrap because there are 4096 probes, a power of two: i = 4096 comes back to
  // probe 0. Change both numbers together.
  size_t i = 0;
  for (auto _ : state) {
    TermRecord r;
    // The read lock is taken for each lookup, inside the timing, so the result includes its cost.
    diskindexReadLock(bi.index);
    benchmark::DoNotOptimize(diskindexFindTerm(bi.index, probes[i++ & 4095].c_str(), &r, 0, 0));
    diskindexReadUnlock(bi.index);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("lookups; 100000 hash slots; no writes, syncs irrelevant");
}
BENCHMARK(BM_TermLookupWarm)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kNanosecond);

// A merge of n cached terms (half already in the index, half new, three
// nodes each) into an index of m terms.
void mergeBench(benchmark::State &state, bool syncs) {
  uint32_t n = static_cast<uint32_t>(state.range(0)), m = static_cast<uint32_t>(state.range(1));
  BenchIndex bi(m, syncs);
  if (!bi.index) {
    state.SkipWithError("no index");
    return;
  }
  // fresh starts just past the terms of the fill and is never reset, so odd entries are new in
  // every round. The index therefore grows by n / 2 terms per iteration.
  uint32_t round = 0, fresh = m;
  for (auto _ : state) {
    state.PauseTiming();
    BenchCache cache;
    for (uint32_t i = 0; i < n; i++) {
      // Existing terms are picked in scattered order: with m = 1000 and round 0, i = 2 gives 15838
      // % 1000, so ABENCH838. Nodes start at 2000 + round * 10, above those of the fill and of
      // earlier rounds: round 0 uses 2000, 2003 and 2006, round 1 starts at 2010.
      if (i % 2 == 0) cache.add(termText((i * 7919u + round) % m), 2000 + round * 10, 3);
      else cache.add(termText(fresh++), 2000 + round * 10, 3);
    }
    MergeSource s = cache.source();
    round++;
    state.ResumeTiming();
    diskindexFlushIndexCache(&s, bi.index, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(syncs ? "terms merged; syncs on" : "terms merged; syncs off");
}

void BM_MergeSyncsOff(benchmark::State &state) { mergeBench(state, false); }
// The iteration count is fixed because each merge enlarges the index; five rounds add 5 * n / 2
// new terms, which keeps the starting size meaningful.
BENCHMARK(BM_MergeSyncsOff)
    ->ArgsProduct({{100, 1000, 10000}, {1000, 10000, 100000}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_MergeSyncsOn(benchmark::State &state) { mergeBench(state, true); }
BENCHMARK(BM_MergeSyncsOn)->ArgsProduct({{100, 10000}, {10000}})->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
