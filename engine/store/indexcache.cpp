/*
 * Collects term occurrences in a chained hash and hands them to the merge through a table of
 * callbacks. An occurrence is turned into its stored text, hashed to a slot, found or added in
 * that chain and given room; its node id is then written when the node changes, followed by the
 * encoder's words. Term records and word blocks live in the pool, but the slot and free-list
 * arrays are heap memory pointing into it, so a reset must clear both together. A failed
 * allocation sets mustMerge, which stays set until that reset. Occurrences of one node must be
 * added together, before the next node's.
 */
#include "engine/store/indexcache.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "engine/store/blockpool.h"
#include "engine/store/dynterm.h"
#include "engine/store/elog.h"
#include "foundation/utf8.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "service/logstream.h"

namespace {

constexpr const char *kProduct = "PZEL";
constexpr const char *kSection = "Settings";

// Multiplies by 131 and adds each byte sign-extended, wrapping at 32 bits, so the result does not
// depend on whether char is signed. "AB" gives 65 * 131 + 66 = 8581; with 256 slots the mask
// leaves slot 133.
uint32_t hashText(const char *text) {
  uint32_t h = 0;
  for (const char *p = text; *p; p++) h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
  return h;
}

// Writes a new indexer.dat with the configured settings; failures are logged.
void writeSettingsFile(const std::string &path, const IndexCache *cache) {
  ConfigFile *cfg = nullptr;
  // Each step runs only when the ones before it succeeded, so a partly filled configuration is
  // never saved. A failure is only logged: the cache is still created, with the configured
  // settings.
  bool ok = configCreateEmpty(&cfg, path.c_str()) == CONFIG_OK;
  ok = ok && configSetString(cfg, kSection, "Version", "1") == CONFIG_OK;
  ok = ok && configSetString(cfg, kSection, "NumericChunkSize", std::to_string(cache->numericChunkSize).c_str()) == CONFIG_OK;
  ok = ok && configSetString(cfg, kSection, "AlphaNumericChunkSize",
                             std::to_string(cache->alphanumericChunkSize).c_str()) == CONFIG_OK;
  ok = ok && configSetString(cfg, kSection, "IndexFieldChecksum", cache->fieldChecksum ? "on" : "off") == CONFIG_OK;
  if (ok) {
    cfg->enciphered = 1;
    ok = configSave(cfg) == CONFIG_OK;
  }
  if (!ok) elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write the indexer consistency file %s\n", path.c_str());
  configFree(&cfg);
}

// Reads indexer.dat when it exists: false for a wrong version. The stored
// chunk settings replace the configured ones.
bool readSettingsFile(const std::string &path, IndexCache *cache, bool *found) {
  ConfigFile *cfg = nullptr;
  *found = configOpenFlags(&cfg, path.c_str(), 0) == CONFIG_OK && cfg;
  // A file that cannot be opened counts as absent, not as an error; the caller then writes a new
  // one.
  if (!*found) {
    configFree(&cfg);
    return true;
  }
  int32_t version = 0, numeric = 0, alpha = 0;
  int checksum = 0;
  // A missing Version leaves 0 and so fails the check below.
  configGetInt(cfg, kSection, "Version", &version, 0);
  configGetInt(cfg, kSection, "NumericChunkSize", &numeric, cache->numericChunkSize);
  configGetInt(cfg, kSection, "AlphaNumericChunkSize", &alpha, cache->alphanumericChunkSize);
  configGetBool(cfg, kSection, "IndexFieldChecksum", &checksum, cache->fieldChecksum ? 1 : 0);
  configFree(&cfg);
  if (version != 1) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Error - indexer consistency file, reports incorrect version [%d]. Was this index created with "
                    "this version of %s ?\n",
                    version, kProduct);
    return false;
  }
  if (numeric != cache->numericChunkSize) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Error - index was initially created with \"NumericTermChunkSize=%d\". This setting cannot be "
                    "changed without initialising %s Using original setting\n",
                    numeric, kProduct);
    cache->numericChunkSize = numeric;
  }
  if (alpha != cache->alphanumericChunkSize) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Error - index was initially created with \"AlphaNumericTermChunkSize=%d\". This setting cannot "
                    "be changed without initialising %s. Using original setting\n",
                    alpha, kProduct);
    cache->alphanumericChunkSize = alpha;
  }
  // Compared as truth values, so two different nonzero numbers do not count as a change.
  if ((checksum != 0) != (cache->fieldChecksum != 0)) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Error - index was initially created with \"IndexFieldChecksum=%s\". This setting cannot be "
                    "changed without initialising %s. Using original setting\n",
                    checksum ? "TRUE" : "FALSE", kProduct);
    cache->fieldChecksum = checksum;
  }
  return true;
}

// A block of 2^bits bytes: the last one released of that size, else from
// the pool; NULL when none can be had.
uint32_t *takeBlock(IndexCache *cache, int32_t bits) {
  // The size exponent indexes the free lists directly, so it must stay below
  // INDEXCACHE_FREE_LISTS. This also ends the doubling of a list: a refused size reaches the
  // caller like a lack of memory.
  if (bits < 0 || bits >= INDEXCACHE_FREE_LISTS) return nullptr;
  IndexCacheFreeList &list = cache->freeLists[bits];
  if (list.count > 0) return list.blocks[--list.count];
  return static_cast<uint32_t *>(blockpoolAlloc(int64_t{1} << bits, cache->pool));
}

// Keeps a block for reuse by takeBlock. When the list of that size is full the block is simply
// forgotten; it still belongs to the pool and comes back with the next reset.
void releaseBlock(IndexCache *cache, uint32_t *block, int32_t bits) {
  if (!block || bits < 0 || bits >= INDEXCACHE_FREE_LISTS) return;
  IndexCacheFreeList &list = cache->freeLists[bits];
  if (list.count < list.capacity) list.blocks[list.count++] = block;
}

// Sets *slot even when the term is not found, so that addTerm can link the new record without
// hashing again. The mask works as a modulo because the slot count is a power of two.
IndexCacheTerm *findInChain(const IndexCache *cache, const char *text, uint32_t *slot) {
  *slot = hashText(text) & cache->slotMask;
  for (IndexCacheTerm *t = cache->slots[*slot]; t; t = t->next)
    if (std::strcmp(t->text, text) == 0) return t;
  return nullptr;
}

// A new term record with its first block, linked at the end of the chain;
// NULL (nothing changed) when the pool has no room.
IndexCacheTerm *addTerm(IndexCache *cache, const char *text, int32_t textLength, uint32_t slot) {
  // Size 4 means 16 bytes, or four words: enough for the three that makeRoom asks for, so a new
  // term never has to grow on its first occurrence.
  uint32_t *block = takeBlock(cache, 4);
  if (!block) return nullptr;
  int64_t recordBytes = static_cast<int64_t>(sizeof(IndexCacheTerm)) + textLength + 1;
  IndexCacheTerm *term = static_cast<IndexCacheTerm *>(blockpoolAlloc(recordBytes, cache->pool));
  if (!term) {
    // The block was taken first, so it goes back to its free list; otherwise it would be lost
    // until the next reset.
    releaseBlock(cache, block, 4);
    return nullptr;
  }
  std::memset(term, 0, sizeof *term);
  // The text sits directly behind the record in the same allocation, which is why recordBytes
  // includes its length and terminator.
  term->text = reinterpret_cast<char *>(term + 1);
  std::memcpy(term->text, text, static_cast<size_t>(textLength) + 1);
  term->words = block;
  term->capacity = 4;
  term->sizeBits = 4;
  term->lastNode = -1;
  IndexCacheTerm **link = &cache->slots[slot];
  while (*link) link = &(*link)->next;
  *link = term;
  cache->termCount++;
  cache->bytesInUse += recordBytes + 16;
  return term;
}

// Room for three more words: doubles the block when needed. False (the list
// unchanged) when no larger block can be had.
bool makeRoom(IndexCache *cache, IndexCacheTerm *term) {
  // The encoder is given no capacity to check against, so the room for a node id and its
  // occurrence words must be secured here, before anything is written. With length 2 and capacity
  // 4, 2 + 3 exceeds 4 and the block grows from 16 to 32 bytes.
  if (term->length + 3 <= term->capacity) return true;
  int32_t bits = term->sizeBits + 1;
  uint32_t *block = takeBlock(cache, bits);
  if (!block) return false;
  // The copy must come before the release, since a released block may be handed out again by
  // takeBlock.
  std::memcpy(block, term->words, sizeof(uint32_t) * static_cast<size_t>(term->length));
  releaseBlock(cache, term->words, term->sizeBits);
  // Doubling adds as many bytes as the old block had, so this must use the capacity before it is
  // doubled: 4 words add 16 bytes.
  cache->bytesInUse += int64_t{4} * term->capacity;
  term->words = block;
  term->capacity *= 2;
  term->sizeBits = bits;
  return true;
}

// MergeSource slots.
IndexCache *self(void *ctx) { return static_cast<IndexCache *>(ctx); }
int32_t sourceTermCount(void *ctx) { return self(ctx)->termCount; }
int32_t sourceSlotCount(void *ctx) { return self(ctx)->slotCount; }
// Gives the n-th term of a slot's chain, counting from 0, and returns 0 past its end. It walks
// from the head on each call. The pointers handed out refer to pool memory and are valid only
// until the reset.
int sourceSlotTerm(void *ctx, int32_t slot, int32_t n, DiskIndexCacheTerm *out) {
  IndexCache *cache = self(ctx);
  if (slot < 0 || slot >= cache->slotCount || n < 0) return 0;
  IndexCacheTerm *t = cache->slots[slot];
  for (int32_t i = 0; t && i < n; i++) t = t->next;
  if (!t) return 0;
  *out = DiskIndexCacheTerm{t->text, t->words, t->length, t->nodeCount};
  return 1;
}
// Drops the chain from the slot only; termCount and the pool memory stay as they are until the
// reset.
void sourceClearSlot(void *ctx, int32_t slot) {
  IndexCache *cache = self(ctx);
  if (slot >= 0 && slot < cache->slotCount) cache->slots[slot] = nullptr;
}
void sourceClearBlockFreeLists(void *ctx) {
  for (IndexCacheFreeList &list : self(ctx)->freeLists) list.count = 0;
}
void sourceReset(void *ctx) { indexcacheReset(self(ctx)); }

}  // namespace

IndexCache *indexcacheCreate(const char *mainPath, int32_t hashSize, int64_t poolBytes, int32_t writeLockIterator,
                             int32_t writeLockIteratorIdle, int32_t maxTermLength, int32_t numericChunkSize,
                             int32_t alphanumericChunkSize, int32_t fieldChecksum) {
  // A text size of at least 2 leaves room for the type letter and one character of the term.
  if (!mainPath || poolBytes <= 0 || maxTermLength < 2) return nullptr;
  IndexCache *cache = static_cast<IndexCache *>(std::calloc(1, sizeof(IndexCache)));
  if (!cache) return nullptr;
  try {
    // A hash size of 1000 with a pool of 1,000,000 bytes wants max(1000, 3906) = 3906 slots, which
    // becomes 4096. The cap INDEXCACHE_MAX_SLOTS is itself a power of two, so the mask stays valid
    // there too.
    int64_t wanted = std::max<int64_t>(hashSize, poolBytes / INDEXCACHE_POOL_BYTES_PER_SLOT);
    int32_t slots = 1;
    while (slots < wanted && slots < INDEXCACHE_MAX_SLOTS) slots *= 2;
    cache->slotCount = slots;
    cache->slotMask = static_cast<uint32_t>(slots - 1);
    cache->maxTermLength = maxTermLength;
    cache->writeLockIterator = writeLockIterator;
    cache->writeLockIteratorIdle = writeLockIteratorIdle;
    cache->numericChunkSize = numericChunkSize;
    cache->alphanumericChunkSize = alphanumericChunkSize;
    cache->fieldChecksum = fieldChecksum ? 1 : 0;

    std::string path = std::string(mainPath) + "/" + INDEXCACHE_FILE_NAME;
    bool found = false;
    // Must follow the assignments above, because it compares the stored settings with them and
    // overwrites those that differ.
    if (!readSettingsFile(path, cache, &found)) {
      std::free(cache);
      return nullptr;
    }
    if (!found) writeSettingsFile(path, cache);

    bool ok = (cache->slots = static_cast<IndexCacheTerm **>(std::calloc(static_cast<size_t>(slots), sizeof(void *))));
    for (IndexCacheFreeList &list : cache->freeLists) {
      list.capacity = INDEXCACHE_FREE_LIST_SIZE;
      list.blocks = static_cast<uint32_t **>(std::calloc(INDEXCACHE_FREE_LIST_SIZE, sizeof(uint32_t *)));
      ok = ok && list.blocks;
    }
    ok = ok && blockpoolCreate(poolBytes, &cache->pool) == BLOCKPOOL_OK;
    if (!ok) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Out of memory. Unable to create the index cache of %lld bytes.\n",
                      static_cast<long long>(poolBytes));
      // The record came zeroed from calloc, so arrays that were not allocated are null and can be
      // passed to free.
      indexcacheFree(cache);
      return nullptr;
    }
    return cache;
  } catch (...) {  // no memory for the file's path
    indexcacheFree(cache);
    return nullptr;
  }
}

void indexcacheFree(IndexCache *cache) {
  if (!cache) return;
  // Only the arrays are freed here; the blocks they point to, like the term records, go with the
  // pool.
  for (IndexCacheFreeList &list : cache->freeLists) std::free(list.blocks);
  std::free(cache->slots);
  blockpoolFree(&cache->pool);
  std::free(cache);
}

// The type letter counts towards the limit and is upper-cased with the rest. With maxTermLength 4,
// letter 'N' and term "hello" the result is "NHEL", length 4. Terms that agree up to the limit
// therefore share one record.
int32_t indexcacheMakeText(const IndexCache *cache, const char *term, char typeLetter, char *out) {
  int32_t limit = std::min(cache->maxTermLength, INDEXCACHE_MAX_TERM_CHARS + 1);
  int32_t n = 0;
  out[n++] = typeLetter;
  for (const char *p = term; *p && n < limit; p++) out[n++] = *p;
  out[n] = '\0';
  for (int32_t i = 0; i < n; i++)
    if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  return n;
}

int indexcacheAddOccurrence(IndexCache *cache, const char *term, int32_t position, int32_t nodeId, int32_t field,
                            int32_t value, double weight, int marker, char typeLetter) {
  // Node ids start at 1, so the initial lastNode of -1 never matches one and the first occurrence
  // always writes its node id.
  if (!cache || !term || nodeId < 1) return INDEXCACHE_ERR_ENCODE;
  char text[INDEXCACHE_MAX_TERM_CHARS + 2];
  int32_t length = indexcacheMakeText(cache, term, typeLetter, text);
  uint32_t slot = 0;
  IndexCacheTerm *t = findInChain(cache, text, &slot);
  if (!t && !(t = addTerm(cache, text, length, slot))) {
    elogIndex(LOG_LEVEL_ALWAYS,
              "Error: Out of memory. Index cache full. Unable to create index structure for term \"%s\". Size = %d.\n",
              text, static_cast<int>(sizeof(IndexCacheTerm)));
    cache->mustMerge = 1;
    return INDEXCACHE_MUST_MERGE;
  }
  // This can fail only for a term that already existed. Its list is then unchanged, so the same
  // occurrence can be added again after the merge.
  if (!makeRoom(cache, t)) {
    elogIndex(LOG_LEVEL_ALWAYS,
              "Error: Out of memory. Index cache full. Unable to grow term occurences list for term \"%s\". Size "
              "bits = %d.\n",
              text, t->sizeBits);
    cache->mustMerge = 1;
    return INDEXCACHE_MUST_MERGE;
  }
  // Only the last node is compared. Returning to an earlier node would write its id a second time
  // and count it again in nodeCount.
  if (t->lastNode != nodeId) {
    t->words[t->length++] = static_cast<uint32_t>(nodeId);
    t->nodeCount++;
    cache->nodeEntries++;
    t->lastNode = nodeId;
  }
  int rc = dyntermEncodeOccurrence(t->words, &t->length, position, field, value, weight, marker);
  return rc < 0 ? INDEXCACHE_ERR_ENCODE : INDEXCACHE_OK;
}

bool indexcacheAddFieldChecksum(IndexCache *cache, const char *value, int32_t nodeId, int32_t field, int *result) {
  if (result) *result = 0;
  if (!cache || !value) return false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const char *start = value;
  while (*start && blank(*start)) start++;
  const char *end = start + std::strlen(start);
  while (end > start && blank(end[-1])) end--;
  if (end == start) return false;
  char number[16];
  // The checksum is stored as decimal text, at most "65535", and becomes an ordinary term: the
  // value "AB" gives 8711 and the stored text "G8711". Different values can share a checksum.
  std::snprintf(number, sizeof number, "%u",
                static_cast<unsigned>(indexcacheContentChecksum(start, static_cast<int32_t>(end - start))));
  int rc = indexcacheAddOccurrence(cache, number, -1, nodeId, field, -1, 1.0, 0, 'G');
  if (result) *result = rc;
  return rc == INDEXCACHE_OK;
}

uint16_t indexcacheContentChecksum(const char *text, int32_t length) {
  if (!text || length <= 0 || !*text) return 0;
  // Starts just below the golden section of the length, then moves up to the first coprime stride.
  // For length 10 it starts at 5, passes 6 (common divisor 2) and stops at 7. The search always
  // ends, since length - 1 is coprime to length.
  int32_t stride = length == 1 ? 1 : static_cast<int32_t>((std::sqrt(5.0) - 1.0) / 2.0 * length) - 1;
  while (stride < length - 1) {
    stride++;
    if (std::gcd(length, stride) == 1) break;
  }
  int32_t samples = std::min(length, 100);
  uint32_t h = 0;
  int64_t index = 0;
  // A stride coprime to the length visits every byte once in length steps:
  // after that nothing new can be sampled, so the walk ends there.
  for (int32_t step = 0, taken = 0; step < length && taken < samples; step++) {
    // The step comes before the read, so byte 0 is read last in a full cycle: "AB" is sampled as
    // B, A, giving 66 * 131 + 65 = 8711.
    index = (index + stride) % length;
    uint8_t b = static_cast<uint8_t>(text[index]);
    // UTF-8 continuation bytes use up a step but do not count as samples.
    if (b >= 0x80 && !(b & 0x40)) continue;
    char ch[8] = {0}, upper[8] = {0};
    int32_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Cuts a sequence that would run past the end of the text, so the copy stays within length.
    n = static_cast<int32_t>(std::min<int64_t>(n, length - index));
    std::memcpy(ch, text + index, static_cast<size_t>(n));
    if (charsetUtf8CharToUpper(upper, ch) < 1) upper[0] = ch[0];
    // Only the first byte of the upper-cased character enters the hash, sign-extended as in
    // hashText.
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(upper[0])));
    taken++;
  }
  return static_cast<uint16_t>(h & 0xFFFF);
}

bool indexcacheNeedsFlush(const IndexCache *cache) {
  if (!cache || !cache->pool) return false;
  const BlockPool *pool = cache->pool;
  // The used and threshold test looks at the first block alone; a second block already means a
  // flush, however little it holds.
  return cache->mustMerge || pool->blockCount > 1 || pool->blocks[0].used > pool->blocks[0].threshold;
}

// The text must already be in the form indexcacheMakeText produces; nothing is cut or upper-cased
// here. The result points into the pool and ends with the next reset.
const IndexCacheTerm *indexcacheFindTerm(const IndexCache *cache, const char *text) {
  if (!cache || !text) return nullptr;
  uint32_t slot = 0;
  return findInChain(cache, text, &slot);
}

void indexcacheReset(IndexCache *cache) {
  if (!cache) return;
  std::memset(cache->slots, 0, sizeof(void *) * static_cast<size_t>(cache->slotCount));
  // The free lists hold pointers into the pool. If they kept their counts, takeBlock would hand
  // out memory that the reset pool also gives to others.
  for (IndexCacheFreeList &list : cache->freeLists) list.count = 0;
  cache->termCount = 0;
  cache->bytesInUse = 0;
  cache->nodeEntries = 0;
  cache->mustMerge = 0;
  blockpoolReset(cache->pool);
}

MergeSource indexcacheGetMergeSource(IndexCache *cache) {
  return MergeSource{cache,           &sourceTermCount,           &sourceSlotCount, &sourceSlotTerm,
                     &sourceClearSlot, &sourceClearBlockFreeLists, &sourceReset};
}
