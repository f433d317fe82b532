// indexcache: the occurrences of the documents being indexed, held in memory
// per term until the merge moves them into the disk index (merge.h). Terms
// are kept as type letter + text (at most 128 characters, cut to the disk
// index's text size, ASCII letters upper-cased) in a chained hash; each term
// has a list of occurrence words (dynterm.h) in a power-of-two block that
// doubles as it fills, old blocks going to per-size free lists. All memory
// comes from one block pool (blockpool.h), so a merge releases everything at
// once.
//
// Hash size: the slot count is the smallest power of two at or above both
// the configured hash size and the pool bytes / 256, so a full batch of
// distinct terms walks chains of a few terms rather than of hundreds. The
// slot count changes only the order in which a merge meets the terms, never
// any file.
//
// Nothing is dropped: when a term record or a larger block cannot be had,
// indexcacheAddOccurrence adds nothing, returns INDEXCACHE_MUST_MERGE and
// indexcacheNeedsFlush reports the cache full from then on; the caller
// merges and adds the occurrence again.
//
// The cache also keeps the three settings of term chunking in "indexer.dat"
// (MainPath): those stored there when the index was made win over the
// configured ones.
//
// Threads: only the indexer thread touches the cache; it has no lock.
#pragma once

#include <cstdint>

#include "engine/store/merge.h"

struct BlockPool;

// indexcacheAddOccurrence results.
constexpr int INDEXCACHE_OK = 1;            // the occurrence was added
constexpr int INDEXCACHE_ERR_ENCODE = -1;   // no cache or term, or the occurrence cannot be encoded
constexpr int INDEXCACHE_MUST_MERGE = -2;   // no memory: nothing added; merge the cache and add again

constexpr const char *INDEXCACHE_FILE_NAME = "indexer.dat";
constexpr int32_t INDEXCACHE_FREE_LISTS = 32;
constexpr int32_t INDEXCACHE_FREE_LIST_SIZE = 100;
constexpr int32_t INDEXCACHE_MAX_TERM_CHARS = 128;
// Slots per pool byte: one slot for every this many bytes of the pool.
constexpr int64_t INDEXCACHE_POOL_BYTES_PER_SLOT = 256;
constexpr int32_t INDEXCACHE_MAX_SLOTS = 1 << 22;

// One cached term (in the pool).
struct IndexCacheTerm {
  uint32_t *words;       // occurrence words: node id, then its occurrences
  int32_t nodeCount;     // distinct nodes in the list
  int32_t length;        // words in use
  int32_t capacity;      // words the block holds
  int32_t sizeBits;      // the block holds 2^sizeBits bytes
  int32_t lastNode;      // last node id added, -1 at first
  char *text;            // type letter + term, terminated
  IndexCacheTerm *next;  // chain
};

struct IndexCacheFreeList {
  int32_t count;
  int32_t capacity;  // INDEXCACHE_FREE_LIST_SIZE
  uint32_t **blocks;
};

struct IndexCache {
  IndexCacheTerm **slots;
  int32_t slotCount;
  uint32_t slotMask;
  int32_t maxTermLength;        // the disk index's text size
  int32_t termCount;
  int64_t bytesInUse;           // term records, texts and occurrence blocks
  int64_t nodeEntries;          // node ids added
  int32_t writeLockIterator;
  int32_t writeLockIteratorIdle;
  int32_t numericChunkSize;
  int32_t alphanumericChunkSize;
  int32_t fieldChecksum;
  int32_t mustMerge;            // set when an add lacked memory; cleared by the reset
  BlockPool *pool;
  IndexCacheFreeList freeLists[INDEXCACHE_FREE_LISTS];
};

// Creates the cache, reading or writing "<mainPath>/indexer.dat" as said
// above. NULL on failure (logged): a stored Version other than 1, or no
// memory.
IndexCache *indexcacheCreate(const char *mainPath, int32_t hashSize, int64_t poolBytes, int32_t writeLockIterator,
                             int32_t writeLockIteratorIdle, int32_t maxTermLength, int32_t numericChunkSize,
                             int32_t alphanumericChunkSize, int32_t fieldChecksum);
// Frees the cache; accepts NULL.
void indexcacheFree(IndexCache *cache);

// Adds one occurrence of type letter + term for the node: INDEXCACHE_OK,
// INDEXCACHE_MUST_MERGE or INDEXCACHE_ERR_ENCODE. position -1 (or a value,
// field or position the word forms cannot hold) records the node without an
// occurrence word.
int indexcacheAddOccurrence(IndexCache *cache, const char *term, int32_t position, int32_t nodeId, int32_t field,
                            int32_t value, double weight, int marker, char typeLetter);
// Adds the 'G' term of the value's checksum for the node (the value trimmed
// of blanks, tabs, CR and LF; an empty value adds nothing): true when added.
// *result, when given, gets the add's result (0 when nothing was tried).
bool indexcacheAddFieldChecksum(IndexCache *cache, const char *value, int32_t nodeId, int32_t field,
                                int *result = nullptr);
// The 16-bit checksum of length bytes of text, sampling at most 100 ASCII
// or UTF-8 lead bytes along a stride coprime to the length. Ends for every
// input: after one full cycle of length steps at the latest.
uint16_t indexcacheContentChecksum(const char *text, int32_t length);
// True when the cache must be merged: the pool's first block is 90 % used,
// a second block was needed, or an add lacked memory.
bool indexcacheNeedsFlush(const IndexCache *cache);
// The term of type letter + text as stored, or NULL.
const IndexCacheTerm *indexcacheFindTerm(const IndexCache *cache, const char *text);
// Empties the cache (what the merge ends with).
void indexcacheReset(IndexCache *cache);
// The cache as the merge reads it (valid while the cache lives).
MergeSource indexcacheGetMergeSource(IndexCache *cache);
// The stored form of type letter + term into out (min(maxTermLength, 129)
// + 1 bytes; INDEXCACHE_MAX_TERM_CHARS + 2 always suffice): its length.
int32_t indexcacheMakeText(const IndexCache *cache, const char *term, char typeLetter, char *out);
