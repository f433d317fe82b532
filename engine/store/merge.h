// merge: moves the terms of the index cache into the disk index at the end
// of an indexing batch or when the cache is full (diskindexFlushIndexCache):
// each cached term is looked up or inserted, its occurrences are appended to
// its dynterm list in ascending list offset (so the 32 KiB write buffer sees
// neighbouring writes), the changed entries go back to dbc.db in 64 KiB
// blocks, the term cache forgets the merged terms, and the index is synced.
//
// The index cache is seen only through MergeSource, the few calls the merge
// needs of it; the term cache through MergeTermCache. Either can be provided
// by anything (the tests use small caches of their own).
//
// Commit order: list data written and synced, then the entries written, then
// the header and the mapped files (diskindexSync). Extents released by
// relocations are held back until the header is synced. When list data
// cannot be written, no entry is written back (the lists stay as committed
// before) and the merge reports it; a term whose lookup, append or entry
// block failed is reported likewise, while the other terms are merged.
//
// Threads: the indexer thread only. The merge takes the disk index's write
// lock in short holds (a few lookups, one append, one entry block) so that
// queries read between them, and makes the engine's idle-aware pauses.
#pragma once

#include <cstdint>

#include "engine/store/diskindex.h"
#include "engine/store/dynterm.h"

// Results of diskindexFlushIndexCache.
constexpr int MERGE_OK = 0;               // every cached term was merged
constexpr int MERGE_ERR_COMMIT = -1;      // the merged data could not be synced (see the log)
constexpr int MERGE_ERR_NO_MEMORY = -2;   // no work array: the cache was emptied, nothing merged
constexpr int MERGE_ERR_INVALID = -3;     // missing cache or index
constexpr int MERGE_ERR_DATA = -4;        // list data could not be written: no entry was changed
constexpr int MERGE_ERR_TERMS = -7;       // some terms were not merged (counted in MergeResult)

// The index cache as the merge reads it. Slots are the cache's hash slots;
// a slot's terms are read by position 0, 1, ... until slotTerm gives 0.
// The texts and word arrays stay valid until reset is called.
struct MergeSource {
  void *ctx;                                     // passed to every call
  int32_t (*getTermCount)(void *ctx);            // terms in the cache
  int32_t (*getSlotCount)(void *ctx);            // hash slots of the cache
  // The n-th term of a slot's chain into *term: 1, or 0 past its end. A term
  // without data has words NULL (it is skipped with a warning).
  int (*getSlotTerm)(void *ctx, int32_t slot, int32_t n, DiskIndexCacheTerm *term);
  // The slot's chain has been read (the merge clears each slot after it).
  void (*clearSlot)(void *ctx, int32_t slot);
  // The counts of the cache's block free lists go to 0 (the blocks come
  // back with reset).
  void (*clearBlockFreeLists)(void *ctx);
  // Empties the cache: term, byte and occurrence counters 0, block pool reset.
  void (*reset)(void *ctx);
};

// The term cache as the merge tells it about merged terms (NULL: none).
struct MergeTermCache {
  void *ctx;
  void (*invalidate)(void *ctx, const char *text);  // the term's list changed
};

// What a merge did.
struct MergeResult {
  int32_t terms;       // terms in the cache
  int32_t merged;      // terms whose occurrences reached the disk index
  int32_t failed;      // terms whose occurrences were lost (lookup, append or entry write)
  int32_t skipped;     // terms without data
  int32_t moved;       // lists relocated
  int32_t blocks;      // entry blocks written
};

// The merge. weights gives the field weight percentages of the weight
// classes (NULL: field 0 weighs 100, others 0); result may be NULL. An empty
// cache is reset and the disk index left untouched (no sync). Returns
// MERGE_OK or a MERGE_ERR_* code; on every return the cache is empty.
int diskindexFlushIndexCache(const MergeSource *cache, DiskIndex *index, const MergeTermCache *termCache,
                             const DyntermFieldWeights *weights = nullptr, MergeResult *result = nullptr);
