// The index store's in-memory side: occurrences added per second to the
// index cache (with a plain std::unordered_map of vectors over the same
// terms as the floor), term extraction of a mail-like text through the
// token stream into the cache in MB/s (tests/data/text/mail.txt, read from
// the working directory: run from the source tree), and term cache hits
// with 1 and 3 query threads. Files live in a fresh directory below $TMPDIR
// (else /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/diskindex.h"
#include "engine/store/docrecord.h"
#include "engine/store/indexcache.h"
#include "engine/store/indexdoc.h"
#include "engine/store/merge.h"
#include "engine/store/termcache.h"
#include "foundation/strbuf.h"
#include "platform/osdir.h"
#include "platform/osfile.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// Measures the path from text or ready-made terms into the index cache, and from a disk index back
// out through the term cache. The add and extraction benchmarks reset the index cache between
// iterations with the clock stopped, so each round starts empty. The lookup benchmark first sends
// terms through an index cache and a merge into a disk index, then reads them under the engine's
// read lock. Each directory made here is handed to removeDir at the end, after the objects using
// it are closed.
std::string benchDir(const char *stem) {
  const char *tmp = std::getenv("TMPDIR");
  std::random_device rd;
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamrix-" + stem + "-" + std::to_string(rd());
  osDirCreate(dir.c_str(), 0700);
  return dir;
}

// Removes indexer.dat and then the directory; other files must be gone by then, which is why the
// fixture deletes its index files first.
void removeDir(const std::string &dir) {
  osFileRemove((dir + "/indexer.dat").c_str());
  osDirRemove(dir.c_str());
}

// Zipf-like term choices over 20,000 terms.
std::vector<std::string> termStream(size_t n) {
  std::vector<std::string> out;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // The product of two uniform draws leans towards small numbers: the mean is 5000, not 10,000,
  // and draws of 0.5 and 0.1 give term1000. The fixed seed gives the cache and the map the same
  // stream.
  for (size_t i = 0; i < n; i++) out.push_back("term" + std::to_string(static_cast<int>(20000 * u(rng) * u(rng))));
  return out;
}

void BM_IndexCacheAdd(benchmark::State &state) {
  std::string dir = benchDir("indexcache-bench");
  IndexCache *cache = indexcacheCreate(dir.c_str(), 1000, 16 << 20, 10, 100, 32, 3, 4, 0);
  std::vector<std::string> terms = termStream(100000);
  for (auto _ : state) {
    // Fifty consecutive terms share one value of 1 + i / 50, which runs from 1 to 2000, while i %
    // 1000 cycles.
    for (size_t i = 0; i < terms.size(); i++)
      indexcacheAddOccurrence(cache, terms[i].c_str(), static_cast<int32_t>(i % 1000), static_cast<int32_t>(1 + i / 50),
                              0, -1, 1.0, 0, 'A');
    state.PauseTiming();
    indexcacheReset(cache);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(terms.size()));
  indexcacheFree(cache);
  removeDir(dir);
}
BENCHMARK(BM_IndexCacheAdd);

void BM_UnorderedMapFloor(benchmark::State &state) {
  std::vector<std::string> terms = termStream(100000);
  for (auto _ : state) {
    // The map is built and destroyed inside the timing, whereas the index cache's reset is left
    // out; keep this in mind when comparing the two.
    std::unordered_map<std::string, std::vector<uint32_t>> map;
    for (size_t i = 0; i < terms.size(); i++) {
      std::vector<uint32_t> &w = map[terms[i]];
      // Stores the same two numbers that the cache benchmark passes, the second marked by its top
      // bit.
      w.push_back(static_cast<uint32_t>(1 + i / 50));
      w.push_back(0x80000000u | static_cast<uint32_t>(i % 1000));
    }
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(terms.size()));
}
BENCHMARK(BM_UnorderedMapFloor);

void BM_TermExtraction(benchmark::State &state) {
  std::ifstream in("tests/data/text/mail.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string mail = text.str();
  // A missing file reads as empty text. The test comes before anything is created, so this return
  // has nothing to release.
  if (mail.empty()) {
    state.SkipWithError("tests/data/text/mail.txt not found (run from the source tree)");
    return;
  }
  langInitialise();
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
  // The parser is built on the text context, so the context is created first and destroyed after
  // it.
  langCreateTextContext(&tc);
  langConceptParserCreate(&parser, tc);
  langConceptParserSetLanguage(parser, "ENG", 1);
  TextOptionProfile profile{};
  textoptFillProfile(&profile, 11);
  std::string dir = benchDir("extract-bench");
  IndexCache *cache = indexcacheCreate(dir.c_str(), 1000, 16 << 20, 10, 100, 32, 3, 4, 0);
  IndexAccumulator *acc = indexcacheCreateAccumulator(cache);
  IndexFieldList *list = nullptr;
  indexcacheCreateFieldList(&list);
  DocumentRecord doc{};
  docInit(&doc);
  // The options hold plain pointers to the parser and the profile, so both must stay alive until
  // the loop ends.
  IndexDocumentOptions options{parser, &profile, nullptr, nullptr, nullptr, {}, 1, 0, 0, nullptr, nullptr};
  for (auto _ : state) {
    indexcacheResetAccumulator(acc, 1);
    // Each round copies the mail into a new string buffer, and that copy is timed along with the
    // extraction.
    indexcacheAddFieldEntry(cache, strbufCreate(mail.c_str()), &doc, 1, 1, 1, list);
    indexcacheIndexDocument(cache, acc, list, &options, nullptr);
    state.PauseTiming();
    indexcacheReset(cache);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mail.size()));
  docFree(&doc);
  // The list and the accumulator go before the cache they were used with.
  indexcacheFreeFieldList(&list);
  indexcacheFreeAccumulator(&acc);
  indexcacheFree(cache);
  langConceptParserDestroy(&parser);
  langDestroyTextContext(&tc);
  removeDir(dir);
}
BENCHMARK(BM_TermExtraction);

// A disk index of 1,000 terms and a term cache that holds them all.
struct TermCacheFixture {
  std::string dir;
  DiskIndex *index = nullptr;
  TermCache *cache = nullptr;
  // Locks are initialised before any index work, and file names are set before the files are
  // created and opened. The fill adds 1000 terms with 20 occurrences each, 20,000 in all.
  TermCacheFixture() {
    dir = benchDir("termcache-bench");
    engineInitLocks();
    engineFastIndex = 1;
    diskindexSetFileNamesFromPath(dir.c_str());
    diskindexCreateFilesSized(100000, 31, "4.5.1", "");
    index = diskindexOpen();
    IndexCache *ic = indexcacheCreate(dir.c_str(), 1000, 16 << 20, 10, 100, 32, 3, 4, 0);
    for (int t = 0; t < 1000; t++)
      for (int n = 1; n <= 20; n++) indexcacheAddOccurrence(ic, ("t" + std::to_string(t)).c_str(), 0, n, 0, -1, 1.0, 0, 'A');
    // The source draws on ic, so ic is freed only after the flush.
    MergeSource source = indexcacheGetMergeSource(ic);
    diskindexSetSyncEnabled(index, 0);
    diskindexFlushIndexCache(&source, index, nullptr);
    indexcacheFree(ic);
    cache = termcacheCreateSized(512, 16 << 20, 32);
  }
  ~TermCacheFixture() {
    termcacheDestroy(&cache);
    diskindexClose(index);
    for (int f = 0; f < DISKINDEX_FILE_COUNT; f++)
      if (const char *name = diskindexGetFileName(static_cast<DiskIndexFile>(f))) osFileRemove(name);
    removeDir(dir);
  }
};

void BM_TermCacheHits(benchmark::State &state) {
  // Being static, the fixture lasts until the program ends, so the run with three threads meets
  // the cache already filled by the run with one.
  static TermCacheFixture fixture;  // made once, by the first thread that gets here
  TermCacheFixture *gTermCache = &fixture;
  // Must follow the fixture, whose constructor initialises the locks.
  engineLock(ENGINE_LOCK_READ);
  std::vector<std::string> names;
  // The fixture adds its terms as t0 to t999, but the lookups ask for T0 to T999: hits depend on
  // the terms being stored in upper case.
  for (int t = 0; t < 1000; t++) names.push_back("T" + std::to_string(t));
  // Threads start 97 names apart, at 0, 97 and 194, so they do not all ask for the same entry in
  // step.
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    TermCacheEntry *e = termcacheGet(gTermCache->cache, gTermCache->index, nullptr, names[i++ % names.size()].c_str(), 'A');
    benchmark::DoNotOptimize(e);
    // Every get is paired with a release, and the entry must not be used after it.
    termcacheRelease(gTermCache->cache, e);
  }
  engineUnlock();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TermCacheHits)->Threads(1)->Threads(3);

}  // namespace
