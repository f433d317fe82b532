/*
 * Keeps entries in singly linked chains hung off a bucket array, where hash % num_buckets picks
 * the chain. Insert, remove and lookup go through hashFind, which yields the bucket and the
 * predecessor the other two need for relinking. Insert and remove then refresh load_factor, the
 * stored ratio the growth test reads, and an insert that passes the limit has hashGrow relink the
 * same entries into a larger array. Keys are held by pointer, so a key's hash must not change
 * while it is stored.
 */
#include "foundation/hashtable.h"

#include <cctype>
#include <cstdlib>

#include "foundation/invariant.h"
#include "foundation/mem.h"
#include "foundation/vector.h"

namespace {

void hashUpdateLoad(HashTable *ht) {
  ht->load_factor = static_cast<float>(ht->num_entries) / static_cast<float>(ht->num_buckets);
}

// The comparison is strict: with 11 buckets and a limit of 5.0, 55 entries give exactly 5.0 and
// stay, while the 56th gives 5.09 and grows the table.
bool hashShouldGrow(const HashTable *ht) {
  return ht->num_buckets < ht->max_buckets && ht->load_factor > ht->max_load_factor &&
         ht->no_grow == 0;
}

}  // namespace

HashTable *hashCreate(uint32_t buckets, HashCompareFn compare, HashFn hash) {
  if (buckets == 0) buckets = HASH_DEFAULT_BUCKETS;
  auto *ht = static_cast<HashTable *>(memAllocZero(sizeof(HashTable)));
  if (!ht) return nullptr;
  ht->buckets = static_cast<HashEntry **>(memCalloc(buckets, sizeof(HashEntry *)));
  if (!ht->buckets) {
    free(ht);
    return nullptr;
  }
  ht->max_buckets = UINT32_MAX;
  ht->num_buckets = buckets;
  ht->max_load_factor = HASH_DEFAULT_MAX_LOAD;
  ht->load_factor = 0.0f;
  ht->compare = compare ? compare : vectorCompareDefault;
  ht->hash = hash ? hash : hashIdentity;
  return ht;
}

void hashDestroy(HashTable *ht) {
  if (!ht) return;
  for (uint32_t b = 0; b < ht->num_buckets; b++) {
    HashEntry *e = ht->buckets[b];
    while (e) {
      HashEntry *next = e->next;
      free(e);
      e = next;
    }
  }
  free(ht->buckets);
  free(ht);
}

HashEntry *hashFind(HashTable *ht, const void *key, uint32_t *bucket, HashEntry **prev) {
  invariantCheck(ht != nullptr, "ht != NULL");
  invariantCheck(key != nullptr, "key != NULL");
  invariantCheck(bucket != nullptr, "hcode != NULL");
  invariantCheck(prev != nullptr, "prevb != NULL");
  uint32_t b = ht->hash(key) % ht->num_buckets;
  *bucket = b;
  *prev = nullptr;
  // prev trails e by one entry, so a match at the head leaves it null. A miss walks it to the
  // tail, hence the reset below.
  for (HashEntry *e = ht->buckets[b]; e; e = e->next) {
    if (ht->compare(e->key, key) == 0) return e;
    *prev = e;
  }
  *prev = nullptr;
  return nullptr;
}

void hashGrow(HashTable *ht) {
  invariantCheck(hashShouldGrow(ht), "_HT_SHOULD_GROW( ht )");
  // Computed in 64 bits, because doubling a large 32-bit count would wrap. The default table goes
  // 11, 23, 47.
  uint64_t wanted = uint64_t(ht->num_buckets) * 2 + 1;
  bool capped = wanted > ht->max_buckets;
  uint32_t count = capped ? ht->max_buckets : static_cast<uint32_t>(wanted);
  // Nothing has moved yet if this fails; the load stays above the limit, so the next insert tries
  // again.
  auto *fresh = static_cast<HashEntry **>(memCalloc(count, sizeof(HashEntry *)));
  if (!fresh) return;  // keeps working with the longer chains
  for (uint32_t b = 0; b < ht->num_buckets; b++) {
    HashEntry *e = ht->buckets[b];
    while (e) {
      // Saved first, because relinking overwrites e->next.
      HashEntry *next = e->next;
      uint32_t nb = ht->hash(e->key) % count;
      e->next = fresh[nb];
      fresh[nb] = e;
      e = next;
    }
  }
  free(ht->buckets);
  ht->buckets = fresh;
  ht->num_buckets = count;
  hashUpdateLoad(ht);
  // At the bucket limit the load may stay above the maximum, so only an uncapped growth is
  // checked: 56 entries in 23 buckets give 2.43.
  if (!capped)
    invariantCheck(ht->load_factor < ht->max_load_factor,
                   "ht -> load_factor < ht -> max_load_factor");
}

int hashInsert(HashTable *ht, void *key, void *value) {
  uint32_t b = 0;
  HashEntry *prev = nullptr;
  if (hashFind(ht, key, &b, &prev)) return HASH_EXISTS;
  auto *e = static_cast<HashEntry *>(memAllocZero(sizeof(HashEntry)));
  if (!e) return HASH_NO_MEMORY;
  e->key = key;
  e->value = value;
  // b belongs to the present bucket count, so the entry is linked before any growth.
  e->next = ht->buckets[b];
  ht->buckets[b] = e;
  ht->num_entries++;
  hashUpdateLoad(ht);
  if (hashShouldGrow(ht)) hashGrow(ht);
  return HASH_OK;
}

void *hashRemove(HashTable *ht, const void *key) {
  uint32_t b = 0;
  HashEntry *prev = nullptr;
  HashEntry *e = hashFind(ht, key, &b, &prev);
  if (!e) return nullptr;
  if (prev)
    prev->next = e->next;
  else
    ht->buckets[b] = e->next;
  void *stored = e->key;
  free(e);
  ht->num_entries--;
  hashUpdateLoad(ht);
  return stored;
}

// A stored null value and an absent key both give null; hashFind tells them apart.
void *hashLookup(HashTable *ht, const void *key) {
  uint32_t b = 0;
  HashEntry *prev = nullptr;
  HashEntry *e = hashFind(ht, key, &b, &prev);
  return e ? e->value : nullptr;
}

void hashForEachKey(HashTable *ht, HashKeyFn fn) {
  invariantCheck(ht != nullptr, "ht != NULL");
  if (!fn) return;
  for (uint32_t b = 0; b < ht->num_buckets; b++)
    for (HashEntry *e = ht->buckets[b]; e;) {
      HashEntry *next = e->next;  // fn may free the key, never the entry
      fn(e->key);
      e = next;
    }
}

void hashFreeKey(void *key) { free(key); }

// For "ab": 97 after the first byte, then 97 ^ (97 * 64 + 98) = 6339.
uint32_t hashString(const void *text) {
  uint32_t h = 0;
  if (!text) return 0;
  for (auto *p = static_cast<const unsigned char *>(text); *p; p++) h ^= (h << 6) + *p;
  return h;
}

// Pair it with hashCompareNoCase, so that keys differing in case reach the same chain.
uint32_t hashStringNoCase(const void *text) {
  uint32_t h = 0;
  if (!text) return 0;
  for (auto *p = static_cast<const unsigned char *>(text); *p; p++)
    h ^= (h << 6) + static_cast<unsigned char>(std::tolower(*p));
  return h;
}

int32_t hashCompareNoCase(const void *a, const void *b) {
  auto *p = static_cast<const unsigned char *>(a);
  auto *q = static_cast<const unsigned char *>(b);
  for (;; p++, q++) {
    int x = std::tolower(*p), y = std::tolower(*q);
    if (x != y || x == 0) return x - y;
  }
}

int32_t hashCompareString(const void *a, const void *b) {
  auto *p = static_cast<const unsigned char *>(a);
  auto *q = static_cast<const unsigned char *>(b);
  for (; *p && *p == *q; p++, q++) {
  }
  return int32_t(*p) - int32_t(*q);
}

uint32_t hashIdentity(const void *key) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}
