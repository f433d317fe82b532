// termcache: decoded dynterm lists of recently queried terms, shared by all
// query threads so that repeated queries need not read and decode the same
// lists again. Entries are reference-counted while a query uses them; the
// bytes they take are kept within TermCacheMaxSize by evicting unreferenced
// entries, bucket by bucket from where the last eviction stopped. The merge
// invalidates the terms it changed (an entry in use is only marked, and is
// deleted at its last release).
//
// Threads: any query thread. One mutex guards the buckets, the counters and
// every entry's links, reference count and mark; it is never held while the
// disk index is read, so two threads may load one term at once (the second
// insert finds the first entry and uses it). An entry's words and counts do
// not change while it lives, so a holder reads them without the mutex.
//
// termcacheClear deletes entries whatever their reference counts: it is
// safe only because every query holds the engine read lock for as long as
// it holds entries, and Clear runs with the engine write lock (compaction).
// Debug builds check both: termcacheGet without the engine lock, and
// termcacheClear without the write lock, stop the process.
//
// Allocation failures are logged (APPLICATION, level 4) and make
// termcacheGet return NULL as for an unknown term.
#pragma once

#include <cstdint>
#include <mutex>

struct DiskIndex;
struct DyntermRenumberTable;
struct EngineSettings;

struct TermCacheEntry {
  uint32_t *words;          // decoded words, length + 1 (a 0 word at the end)
  uint32_t documentCount;
  int64_t length;           // decoded words
  int64_t capacity;         // length + 1
  uint32_t word3;           // entry word 3 of the term's TermEntry
  char *text;               // type letter + term
  int32_t references;
  int32_t deleteOnRelease;
  int64_t termNumber;
  TermCacheEntry *next;
  TermCacheEntry **link;    // the link that points here
};

struct TermCacheHitStats {
  int64_t hits;
  int64_t lookups;
};

struct TermCache {
  std::mutex mutex;
  TermCacheEntry **buckets;
  int32_t bucketCount;
  uint32_t mask;
  int32_t entryCount;
  int32_t maxTermLength;
  int64_t bytesInUse;
  int64_t limit;            // bytes (TermCacheMaxSize KB x 1024)
  int32_t cursor;           // bucket where the next eviction starts
  int32_t unitSize;         // 4
  int64_t hits, lookups;
};

// Fixed bytes an entry counts for besides its words and text.
constexpr int64_t TERMCACHE_RECORD_SIZE = static_cast<int64_t>(sizeof(TermCacheEntry));

// A cache of the settings' TermCacheHash buckets (rounded up to a power of
// two) and TermCacheMaxSize KB; NULL when no memory.
TermCache *termcacheCreate(const EngineSettings *settings, int32_t maxTermLength);
// The same from plain numbers (bucket count wanted, limit in bytes).
TermCache *termcacheCreateSized(int32_t buckets, int64_t limitBytes, int32_t maxTermLength);
// Deletes every entry and the cache, clears the holder; accepts NULL.
void termcacheDestroy(TermCache **cache);
// Deletes every entry whatever its reference count (engine write lock held).
void termcacheClear(TermCache *cache);
// Drops the entries of one stored text (type letter + term): deleted when
// unreferenced, else marked to go at their last release.
void termcacheInvalidate(TermCache *cache, const char *text);
// The term's entry with a reference taken, or NULL when the term is not in
// the index (or no memory). renumber may be NULL.
TermCacheEntry *termcacheGet(TermCache *cache, DiskIndex *index, const DyntermRenumberTable *renumber,
                             const char *term, char typeLetter);
void termcacheRelease(TermCache *cache, TermCacheEntry *entry);
// The counts of type letter + term (callers pass upper case): from a cached
// entry, else from the disk index's entry without loading the list (length
// then in 16-bit units). 1 when found; 0 with length and count 0.
int termcacheLookupCounts(TermCache *cache, DiskIndex *index, const char *term, int64_t *length,
                          uint32_t *documentCount, int64_t *termNumber, uint32_t *word3, char typeLetter);
// {hits, lookups} in a new record (malloc'd, the caller frees it); NULL
// when no memory.
TermCacheHitStats *termcacheGetHitStats(TermCache *cache);

struct MergeTermCache;
// The cache as the merge tells it about merged terms (valid while it lives).
MergeTermCache termcacheGetMergeHook(TermCache *cache);
