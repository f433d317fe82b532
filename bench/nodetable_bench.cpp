// Node table and reference hash store: node allocation with a commit every
// 1,000 nodes (syncs off, then on: each commit flushes the records, the data
// file, the marker and the header), and reference lookups in stores of
// 10^3, 10^4 and 10^5 nodes through the in-memory index and by a plain
// scan (the index should stay flat, the scan grow linearly).
// The stores live in fresh directories below $TMPDIR (else /tmp).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "engine/store/database.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "foundation/dir.h"
#include "platform/osdir.h"

namespace {

std::string freshDir(const char *stem) {
  const char *tmp = std::getenv("TMPDIR");
  std::random_device rd;
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/tamrix-" + stem + "-" + std::to_string(rd());
  osDirCreate(dir.c_str(), 0700);
  return dir;
}

void BM_AllocateAndCommit(benchmark::State &state) {
  bool syncs = state.range(0) != 0;
  databaseCreateTable(1);
  databaseSetName(0, "Main");
  databaseSetReadOnly(0, 0);
  docCreateCounters();
  std::string dir = freshDir("nodetable-bench");
  NodeTableOptions o{1, 0, 0, 0, syncs ? 1 : 0};
  nodetableCreateFilesWith(dir.c_str(), &o);
  NodeTable *t = nodetableLoadWith(dir.c_str(), &o);
  if (!t) {
    state.SkipWithError("no table");
    return;
  }
  int64_t n = 0;
  nodetableMarkIndexingStart(t);
  for (auto _ : state) {
    benchmark::DoNotOptimize(nodetableAllocNode(t));
    if (++n % 1000 == 0) {
      nodetableCommit(t);
      nodetableMarkIndexingDone(t);
      nodetableMarkIndexingStart(t);
    }
  }
  state.SetItemsProcessed(n);
  state.SetLabel(syncs ? "syncs on" : "syncs off");
  nodetableClose(t);
  dirDeleteTree(dir.c_str(), 1, 1);
}
BENCHMARK(BM_AllocateAndCommit)->Arg(0)->Arg(1);

struct HashStore {
  std::string dir;
  explicit HashStore(int64_t nodes) : dir(freshDir("nodehash-bench")) {
    nodehashCreate(dir.c_str(), 2);
    nodehashLoad(dir.c_str(), 0, 0, 0);
    for (int64_t id = 1; id <= nodes; id++) {
      std::string ref = "REF-" + std::to_string(id % (nodes / 2 + 1));
      uint32_t h[2] = {nodehashHashReference(ref.c_str()), 0};
      nodehashStoreNode(static_cast<uint32_t>(id), h);
    }
    nodehashSync();
  }
  ~HashStore() {
    nodehashClose();
    dirDeleteTree(dir.c_str(), 1, 1);
  }
};

void BM_ReferenceLookupIndexed(benchmark::State &state) {
  HashStore store(state.range(0));
  uint32_t i = 0;
  for (auto _ : state) {
    std::string ref = "REF-" + std::to_string(i++ % 500);
    uint32_t *ids = nullptr;
    int32_t count = 0;
    int searched = 0;
    nodehashFindByReference(ref.c_str(), &ids, &count, &searched);
    free(ids);
  }
}
BENCHMARK(BM_ReferenceLookupIndexed)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_ReferenceLookupScan(benchmark::State &state) {
  HashStore store(state.range(0));
  uint32_t i = 0;
  for (auto _ : state) {
    std::string ref = "REF-" + std::to_string(i++ % 500);
    uint32_t *ids = nullptr;
    int32_t count = 0;
    nodehashScanByReference(ref.c_str(), &ids, &count);
    free(ids);
  }
}
BENCHMARK(BM_ReferenceLookupScan)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
