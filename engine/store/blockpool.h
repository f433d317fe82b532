// blockpool: the memory of the index cache, taken in large blocks and given
// out in small pieces that are never freed one by one; a reset releases them
// all at once after a merge. The first block has the base size and a fill
// threshold of 90 % (the index cache's "full" mark); later blocks are added
// only when the last one has no room, each of max(base / 10, request) bytes.
//
// Requests are rounded up to a multiple of 8 bytes and served from the last
// block only. Not thread-safe: the indexer thread owns the pool.
// Allocation failures give NULL (or BLOCKPOOL_ERR_NO_MEMORY) and change
// nothing.
#pragma once

#include <cstdint>

constexpr int BLOCKPOOL_OK = 0;
constexpr int BLOCKPOOL_ERR_NO_MEMORY = -1;  // the first block or the pool record cannot be had
constexpr int BLOCKPOOL_ERR_ARGUMENT = -2;   // no holder, holder not NULL, or size 0

struct PoolBlock {
  int64_t size;       // bytes of memory
  uint8_t *memory;
  int64_t used;       // bytes given out
  int64_t threshold;  // first block: integer of size x 0.9; later blocks 0
};

struct BlockPool {
  int64_t baseSize;
  int32_t blockCount;
  int32_t blockCapacity;
  int64_t totalBytes;  // bytes of all blocks
  int64_t usedBytes;   // bytes given out from all blocks
  PoolBlock *blocks;
};

// Creates a pool with its first block of size bytes into *pool (which must
// hold NULL and stays NULL on failure).
int blockpoolCreate(int64_t size, BlockPool **pool);
// bytes (rounded up to 8) from the last block, or from a new block; NULL
// when no memory can be had or bytes is not positive.
void *blockpoolAlloc(int64_t bytes, BlockPool *pool);
// Frees every block but the first and zeroes the usage; what was given out
// is gone.
void blockpoolReset(BlockPool *pool);
// Frees everything and clears the holder; accepts NULL.
void blockpoolFree(BlockPool **pool);
