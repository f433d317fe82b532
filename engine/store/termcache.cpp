/*
 * Keeps term lists read from the disk index in a chained hash table with a byte limit and lends
 * them out by reference count. termcacheGet looks for a live entry, reads the list from the index
 * on a miss and inserts a copy; each entry it returns must go back through termcacheRelease.
 * Entries in use are not evicted or invalidated at once: they are marked deleteOnRelease, hidden
 * from new lookups and freed with their last reference. The cache mutex guards chains, counters
 * and references, while clearing and destroying ignore references and so need all borrowers gone.
 */
#include "engine/store/termcache.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/enginerun.h"
#include "engine/store/diskindex.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/merge.h"
#include "foundation/invariant.h"
#include "service/logstream.h"

namespace {

constexpr int32_t kMaxTermChars = 128;

// Bytes from 128 up enter as negative numbers whatever the platform's char sign, and the sum wraps
// at 32 bits. "TA" gives 84 * 131 + 65 = 11069, which a mask of 1023 puts in bucket 829.
uint32_t hashText(const char *text) {
  uint32_t h = 0;
  for (const char *p = text; *p; p++) h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  return h;
}

// Type letter + term (at most 128 characters), optionally upper-cased and
// cut to the maximum term length.
std::string makeText(const TermCache *cache, const char *term, char typeLetter, bool normalise) {
  std::string text(1, typeLetter);
  text.append(term, strnlen(term, kMaxTermChars));
  if (normalise) {
    // The type letter counts towards the limit and is upper-cased too: with a maximum of 5, 'T'
    // and "garden" become "TGARD". Other bytes, such as those of UTF-8 letters, stay as they are.
    if (static_cast<int32_t>(text.size()) > cache->maxTermLength) text.resize(static_cast<size_t>(cache->maxTermLength));
    for (char &c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Must give the same sum as need in insert, or bytesInUse drifts as entries come and go. The extra
// word is the terminating 0 behind the list.
int64_t entrySize(const TermCacheEntry *e) {
  return TERMCACHE_RECORD_SIZE + 4 * (e->length + 1) + static_cast<int64_t>(std::strlen(e->text));
}

// Unlinks and frees an entry (mutex held).
void deleteEntry(TermCache *cache, TermCacheEntry *e) {
  *e->link = e->next;
  // link is the address of the pointer that leads here, a bucket head or the previous entry's
  // next, so unlinking needs no search, but the follower must inherit it.
  if (e->next) e->next->link = e->link;
  // Must run before the text is freed, since entrySize measures it.
  cache->bytesInUse -= entrySize(e);
  cache->entryCount--;
  std::free(e->words);
  std::free(e->text);
  std::free(e);
}

// A chain can hold a marked entry still in use beside a fresh one with the same text; skipping the
// marked one makes new readers load the list again.
TermCacheEntry *findLive(TermCache *cache, const std::string &text) {
  for (TermCacheEntry *e = cache->buckets[hashText(text.c_str()) & cache->mask]; e; e = e->next)
    if (!e->deleteOnRelease && text == e->text) return e;
  return nullptr;
}

// Frees unreferenced entries from the cursor on until need bytes fit (one
// round at most); the cursor stays behind the last bucket visited.
void evict(TermCache *cache, int64_t need) {
  // Starting where the last call stopped spreads evictions over the table instead of emptying the
  // low buckets each time. With a limit of 1000, 900 bytes in use and a need of 200, entries go
  // until at most 800 bytes are left.
  int32_t b = cache->cursor;
  for (int32_t visited = 0; visited < cache->bucketCount && cache->bytesInUse + need > cache->limit; visited++) {
    TermCacheEntry *e = cache->buckets[b];
    while (e && cache->bytesInUse + need > cache->limit) {
      TermCacheEntry *next = e->next;
      if (e->references == 0) deleteEntry(cache, e);
      e = next;
    }
    b = (b + 1) & static_cast<int32_t>(cache->mask);
  }
  cache->cursor = b;
}

// Inserts the loaded list (mutex held): the entry, or NULL when no memory.
TermCacheEntry *insert(TermCache *cache, const std::string &text, const uint32_t *words, int64_t length,
                       uint32_t documentCount, uint32_t word3, int64_t termNumber) {
  int64_t need = static_cast<int64_t>(text.size()) + 4 * (length + 1) + TERMCACHE_RECORD_SIZE;
  if (cache->bytesInUse + need > cache->limit) evict(cache, need);
  // Another thread may have inserted the same term while the caller read the disk without the
  // mutex. The search follows evict because evict could free an unreferenced entry found earlier.
  if (TermCacheEntry *found = findLive(cache, text)) {
    cache->hits++;
    return found;
  }
  TermCacheEntry *e = static_cast<TermCacheEntry *>(std::calloc(1, sizeof(TermCacheEntry)));
  if (!e) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for term cache slot\n");
    return nullptr;
  }
  e->words = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * static_cast<size_t>(length + 1)));
  if (!e->words) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for term cache entry ('%s')\n",
                    static_cast<int>(4 * (length + 1)), text.c_str());
    std::free(e);
    return nullptr;
  }
  // An empty list may come with a null pointer, which memcpy must not get; it still has its
  // terminator word.
  if (length > 0) std::memcpy(e->words, words, sizeof(uint32_t) * static_cast<size_t>(length));
  e->words[length] = 0;
  e->text = strdup(text.c_str());
  if (!e->text) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for term copy '%s'\n", text.c_str());
    std::free(e->words);
    std::free(e);
    return nullptr;
  }
  e->documentCount = documentCount;
  e->length = length;
  e->capacity = length + 1;
  e->word3 = word3;
  e->termNumber = termNumber;
  cache->entryCount++;
  cache->bytesInUse += need;
  // Eviction did not make enough room, because the list is too large or the rest is in use. The
  // caller still gets its list, but the entry is not shared and goes at its release.
  if (cache->bytesInUse > cache->limit) e->deleteOnRelease = 1;
  TermCacheEntry **link = &cache->buckets[hashText(text.c_str()) & cache->mask];
  while (*link) link = &(*link)->next;
  *link = e;
  e->link = link;
  return e;
}

}  // namespace

TermCache *termcacheCreateSized(int32_t buckets, int64_t limitBytes, int32_t maxTermLength) {
  TermCache *cache = new (std::nothrow) TermCache();
  if (!cache) return nullptr;
  // A power of two lets the mask replace a division: 1000 buckets become 1024 with mask 1023.
  // Values below 2 give one bucket.
  int32_t count = 1;
  while (count < buckets && count < (1 << 24)) count *= 2;
  cache->buckets = static_cast<TermCacheEntry **>(std::calloc(static_cast<size_t>(count), sizeof(void *)));
  if (!cache->buckets) {
    delete cache;
    return nullptr;
  }
  cache->bucketCount = count;
  cache->mask = static_cast<uint32_t>(count - 1);
  cache->limit = limitBytes;
  cache->maxTermLength = maxTermLength;
  cache->unitSize = 4;
  return cache;
}

TermCache *termcacheCreate(const EngineSettings *settings, int32_t maxTermLength) {
  if (!settings) return nullptr;
  // The setting is in units of 1024 bytes; widening it first keeps large sizes from overflowing 32
  // bits.
  return termcacheCreateSized(settings->termCacheHash, int64_t{settings->termCacheMaxSize} * 1024, maxTermLength);
}

void termcacheClear(TermCache *cache) {
  if (!cache) return;
#ifndef NDEBUG
  // Entries are freed here even when referenced. Readers hold the engine lock while they use
  // termcacheGet, so the write lock keeps them out.
  invariantCheck(engineLockMode() == ENGINE_LOCK_WRITE, "termcacheClear with the engine write lock held");
#endif
  std::lock_guard<std::mutex> hold(cache->mutex);
  for (int32_t b = 0; b < cache->bucketCount; b++)
    while (cache->buckets[b]) deleteEntry(cache, cache->buckets[b]);
}

void termcacheDestroy(TermCache **cache) {
  if (!cache || !*cache) return;
  TermCache *c = *cache;
  for (int32_t b = 0; b < c->bucketCount; b++)
    while (c->buckets[b]) deleteEntry(c, c->buckets[b]);
  std::free(c->buckets);
  delete c;
  *cache = nullptr;
}

void termcacheInvalidate(TermCache *cache, const char *text) {
  try {
    if (!cache || !text || !*text) return;
    // The text starts with its type letter and gets the same normalisation as in termcacheGet,
    // otherwise the two would not match.
    std::string t = makeText(cache, text + 1, text[0], true);
    std::lock_guard<std::mutex> hold(cache->mutex);
    TermCacheEntry *e = cache->buckets[hashText(t.c_str()) & cache->mask];
    while (e) {
      TermCacheEntry *next = e->next;
      // The walk goes on after a match, since marked and live entries can share a text. Current
      // holders keep the old list until they release it.
      if (t == e->text) {
        if (e->references == 0) deleteEntry(cache, e);
        else e->deleteOnRelease = 1;
      }
      e = next;
    }
  } catch (...) {  // no memory for a text or an array
    return;
  }
}

TermCacheEntry *termcacheGet(TermCache *cache, DiskIndex *index, const DyntermRenumberTable *renumber,
                             const char *term, char typeLetter) {
  try {
    if (!cache || !index || !term) return nullptr;
  #ifndef NDEBUG
    invariantCheck(engineLockMode() != ENGINE_LOCK_NONE, "termcacheGet with the engine lock held");
  #endif
    std::string text = makeText(cache, term, typeLetter, true);
    {
      // The mutex is dropped before the disk read, so other threads can use the cache meanwhile.
      std::lock_guard<std::mutex> hold(cache->mutex);
      cache->lookups++;
      if (TermCacheEntry *e = findLive(cache, text)) {
        cache->hits++;
        e->references++;
        return e;
      }
    }
    uint32_t docs = 0, word3 = 0;
    int64_t count = 0, number = -1;
    uint32_t *words = nullptr;
    if (diskindexReadTermList(index, renumber, text.c_str(), &docs, &count, &words, &word3, &number) != 1) {
      std::free(words);
      return nullptr;
    }
    TermCacheEntry *e;
    {
      std::lock_guard<std::mutex> hold(cache->mutex);
      e = insert(cache, text, words, count, docs, word3, number);
      // Taken under the same lock as the insertion, so no other thread can evict the entry before
      // the caller owns it.
      if (e) e->references++;
    }
    // insert copied the words or found an existing entry, so this buffer is freed either way.
    std::free(words);
    return e;
  } catch (...) {  // no memory for a text or an array
    return nullptr;
  }
}

void termcacheRelease(TermCache *cache, TermCacheEntry *entry) {
  if (!cache || !entry) return;
  std::lock_guard<std::mutex> hold(cache->mutex);
  // An unmarked entry stays cached at 0 references until evict or an invalidation takes it.
  if (entry->references > 0 && --entry->references == 0 && entry->deleteOnRelease) deleteEntry(cache, entry);
}

int termcacheLookupCounts(TermCache *cache, DiskIndex *index, const char *term, int64_t *length,
                          uint32_t *documentCount, int64_t *termNumber, uint32_t *word3, char typeLetter) {
  try {
    if (length) *length = 0;
    if (documentCount) *documentCount = 0;
    if (!cache || !term) return 0;
    // The term is used as given, so it must already be upper-cased and cut to match entries stored
    // by termcacheGet. This path neither fills the cache nor changes the hit counters; when
    // nothing is found, termNumber and word3 stay untouched.
    std::string text = makeText(cache, term, typeLetter, false);
    {
      std::lock_guard<std::mutex> hold(cache->mutex);
      if (TermCacheEntry *e = findLive(cache, text)) {
        if (length) *length = e->length;
        if (documentCount) *documentCount = e->documentCount;
        if (termNumber) *termNumber = e->termNumber;
        if (word3) *word3 = e->word3;
        return 1;
      }
    }
    if (!index) return 0;
    TermRecord record{};
    diskindexReadLock(index);
    int found = diskindexFindTerm(index, text.c_str(), &record, 0, 0);
    diskindexReadUnlock(index);
    if (found != 1) return 0;
    if (length) *length = record.entry.length;
    if (documentCount) *documentCount = record.entry.documentCount;
    if (termNumber) *termNumber = record.termNumber;
    if (word3) *word3 = record.entry.extra;
    return 1;
  } catch (...) {  // no memory for a text or an array
    return 0;
  }
}

TermCacheHitStats *termcacheGetHitStats(TermCache *cache) {
  if (!cache) return nullptr;
  // The caller owns the result and releases it with free. Both counters are copied under one lock,
  // so they belong together.
  TermCacheHitStats *stats = static_cast<TermCacheHitStats *>(std::malloc(sizeof(TermCacheHitStats)));
  if (!stats) return nullptr;
  std::lock_guard<std::mutex> hold(cache->mutex);
  *stats = TermCacheHitStats{cache->hits, cache->lookups};
  return stats;
}

MergeTermCache termcacheGetMergeHook(TermCache *cache) {
  // The hook carries the bare cache pointer, so the cache must outlive its use by the merge.
  return MergeTermCache{cache, [](void *ctx, const char *text) { termcacheInvalidate(static_cast<TermCache *>(ctx), text); }};
}
