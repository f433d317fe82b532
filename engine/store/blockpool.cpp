/*
 * Hands out memory from an array of block records in which only the last block takes new requests.
 * Creation allocates the record, the array and the first block together; allocation moves that
 * block's used mark forward or appends another block. Reset returns to the first block alone, so
 * it makes every pointer given out before it invalid.
 */
#include "engine/store/blockpool.h"

#include <cstdlib>
#include <cstring>

int blockpoolCreate(int64_t size, BlockPool **pool) {
  if (!pool || *pool || size <= 0) return BLOCKPOOL_ERR_ARGUMENT;
  BlockPool *p = static_cast<BlockPool *>(std::calloc(1, sizeof(BlockPool)));
  if (!p) return BLOCKPOOL_ERR_NO_MEMORY;
  p->blocks = static_cast<PoolBlock *>(std::calloc(8, sizeof(PoolBlock)));
  uint8_t *memory = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
  if (!p->blocks || !memory) {
    std::free(memory);
    std::free(p->blocks);
    std::free(p);
    return BLOCKPOOL_ERR_NO_MEMORY;
  }
  p->baseSize = size;
  p->blockCapacity = 8;
  p->blockCount = 1;
  // For a size of 1000 the threshold is 900; it is only recorded here, and allocation does not
  // look at it.
  p->blocks[0] = PoolBlock{size, memory, 0, static_cast<int64_t>(static_cast<double>(size) * 0.9)};
  p->totalBytes = size;
  *pool = p;
  return BLOCKPOOL_OK;
}

void *blockpoolAlloc(int64_t bytes, BlockPool *pool) {
  if (!pool || bytes <= 0 || bytes > INT64_MAX / 2) return nullptr;
  // 13 becomes 20 & ~7 = 16; the limit above keeps the + 7 from overflowing.
  bytes = (bytes + 7) & ~int64_t{7};
  PoolBlock &last = pool->blocks[pool->blockCount - 1];
  if (last.size - last.used >= bytes) {
    void *out = last.memory + last.used;
    last.used += bytes;
    pool->usedBytes += bytes;
    return out;
  }
  if (pool->blockCount == pool->blockCapacity) {
    int32_t capacity = pool->blockCapacity * 2;
    // The old array stays valid if realloc fails, so the pool is changed only after success. The
    // array may move, so the reference taken above must not be used from here on.
    void *grown = std::realloc(pool->blocks, sizeof(PoolBlock) * static_cast<size_t>(capacity));
    if (!grown) return nullptr;
    pool->blocks = static_cast<PoolBlock *>(grown);
    pool->blockCapacity = capacity;
  }
  int64_t size = static_cast<int64_t>(static_cast<double>(pool->baseSize) * 0.1);
  if (size < bytes) size = bytes;
  uint8_t *memory = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
  if (!memory) return nullptr;
  pool->blocks[pool->blockCount++] = PoolBlock{size, memory, bytes, 0};
  pool->totalBytes += size;
  pool->usedBytes += bytes;
  return memory;
}

void blockpoolReset(BlockPool *pool) {
  if (!pool) return;
  for (int32_t i = 1; i < pool->blockCount; i++) std::free(pool->blocks[i].memory);
  pool->blockCount = 1;
  pool->blocks[0].used = 0;
  pool->totalBytes = pool->blocks[0].size;
  pool->usedBytes = 0;
}

void blockpoolFree(BlockPool **pool) {
  if (!pool || !*pool) return;
  BlockPool *p = *pool;
  for (int32_t i = 0; i < p->blockCount; i++) std::free(p->blocks[i].memory);
  std::free(p->blocks);
  std::free(p);
  *pool = nullptr;
}
