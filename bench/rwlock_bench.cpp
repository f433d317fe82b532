// Cost of taking and releasing the reader-writer lock: shared holds from one
// and from several threads, and exclusive holds.
#include <benchmark/benchmark.h>

#include "foundation/rwlock.h"

namespace {

RwLock gLock;
struct LockSetUp {
  LockSetUp() { rwlockInit(&gLock); }
} gSetUp;

void BM_ReadLockUnlock(benchmark::State &state) {
  for (auto _ : state) {
    rwlockReadLock(&gLock);
    rwlockReadUnlock(&gLock);
  }
}
BENCHMARK(BM_ReadLockUnlock)->Threads(1)->Threads(4);

void BM_WriteLockUnlock(benchmark::State &state) {
  for (auto _ : state) {
    rwlockWriteLock(&gLock);
    rwlockWriteUnlock(&gLock);
  }
}
BENCHMARK(BM_WriteLockUnlock)->Threads(1)->Threads(4);

void BM_NestedReadSection(benchmark::State &state) {
  RwLockReadSection section{};
  rwlockReadSectionEnter(&gLock, &section);
  for (auto _ : state) {
    rwlockReadSectionEnter(&gLock, &section);
    rwlockReadSectionLeave(&gLock, &section);
  }
  rwlockReadSectionLeave(&gLock, &section);
}
BENCHMARK(BM_NestedReadSection);

}  // namespace
