// Hash table, ordered map and LRU table: inserts and lookups of string keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/hashtable.h"
#include "foundation/lrutable.h"
#include "foundation/rbmap.h"

namespace {

// Times three containers on the same kind of keys, passing them pointers into a key vector that
// outlives them. The hash table and the ordered map are created, filled, read and destroyed in
// each iteration, so set-up and tear-down count; the LRU table is made once and stays in use
// across iterations. Keys are distinct and step by 7919, as in term0, term7919, term15838.
std::vector<std::string> makeKeys(size_t n) {
  std::vector<std::string> keys(n);
  char buf[32];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "term%zu", i * 7919);
    keys[i] = buf;
  }
  return keys;
}

void BM_HashInsertLookup(benchmark::State &state) {
  auto keys = makeKeys(size_t(state.range(0)));
  for (auto _ : state) {
    HashTable *ht = hashCreate(0, hashCompareString, hashString);
    for (auto &k : keys) hashInsert(ht, k.data(), k.data());
    for (auto &k : keys) benchmark::DoNotOptimize(hashLookup(ht, k.c_str()));
    hashDestroy(ht);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HashInsertLookup)->Arg(1000)->Arg(100000);

void BM_RbmapInsertWalk(benchmark::State &state) {
  auto keys = makeKeys(size_t(state.range(0)));
  // Order is by bytes, not by number: term15838 comes before term7919. The insert order therefore
  // differs from the order of the walk.
  auto cmp = [](const void *a, const void *b) {
    return int32_t(std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)));
  };
  for (auto _ : state) {
    OrderedMap *map = rbmapCreate(cmp, 0);
    for (auto &k : keys) rbmapInsert(map, k.data(), nullptr);
    for (OrderedMapNode *n = map->first; n; n = rbmapNext(n)) benchmark::DoNotOptimize(n->key);
    rbmapDestroy(map, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RbmapInsertWalk)->Arg(1000)->Arg(100000);

void BM_LruPutGet(benchmark::State &state) {
  auto keys = makeKeys(10000);
  LruTable *lru = lruCreate(1000, hashCompareString, hashString);
  size_t i = 0;
  for (auto _ : state) {
    void *rk = nullptr, *rv = nullptr;
    // The 10,000 keys come round in turn against a table created with 1000, so a key returns only
    // after 9,999 others. The lookup that follows asks for the key just put.
    std::string &k = keys[i++ % keys.size()];
    lruPut(lru, k.data(), k.data(), &rk, &rv);
    benchmark::DoNotOptimize(lruGet(lru, k.c_str()));
  }
  void *k = nullptr, *v = nullptr;
  // The comma discards the call's result, and the loop ends when the key comes back null. The
  // table is drained this way before it is destroyed.
  while (lruPopOldest(lru, &k, &v), k) {
  }
  lruDestroy(lru);
}
BENCHMARK(BM_LruPutGet);

}  // namespace
