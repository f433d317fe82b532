/*
 * Stores item pointers in a power-of-two slot table and finds them by linear probing from the
 * hashed slot. langHashCreate sizes the table and may fill it; later additions take the slot
 * langHashFind reports and pass it to langHashPut.
 */
#include "text/langhash.h"

#include <cstdlib>

uint32_t langHashTableSize(uint32_t n) {
  if (n == 0) return 0;
  // n = 5 gives high = 4 and 32 slots. Comparing with n / 2 keeps the shift from overflowing even
  // for the largest n.
  uint32_t high = 1;
  while (high <= n / 2) high <<= 1;  // highest power of two not above n
  if (high > UINT32_MAX / 8) return 0;
  return high * 8;
}

namespace {

// Linear probe from the key's slot: the slot of a match, or of the first
// empty slot; LANGHASH_FULL when the probe wraps round to where it began.
int probe(const LangHash *hash, const void *key, uint32_t *slot) {
  uint32_t start = hash->hash(key, hash->mask) & hash->mask;
  uint32_t i = start;
  do {
    void *item = hash->slots[i];
    // Nothing is ever removed, so an empty slot proves that the key is not further along.
    if (item == nullptr) {
      *slot = i;
      return LANGHASH_ABSENT;
    }
    if (hash->compare(item, key) == 0) {
      *slot = i;
      return LANGHASH_FOUND;
    }
    i = (i + 1) & hash->mask;
  } while (i != start);
  return LANGHASH_FULL;
}

}  // namespace

int langHashCreate(uint32_t n, void *const *items, int useItems, LangHashFn hash,
                   LangHashCompareFn compare, LangHash **ppHash) {
  if (hash == nullptr || compare == nullptr || ppHash == nullptr || *ppHash != nullptr) {
    return LANGHASH_BAD_ARGUMENT;
  }
  if (useItems && items == nullptr) return LANGHASH_BAD_ARGUMENT;
  if (n == 0) return LANGHASH_BAD_SLOT;
  uint32_t size = langHashTableSize(n);
  if (size == 0) return LANGHASH_NO_MEMORY;
  auto *h = static_cast<LangHash *>(calloc(1, sizeof(LangHash)));
  if (h == nullptr) return LANGHASH_NO_MEMORY;
  h->slots = static_cast<void **>(calloc(size, sizeof(void *)));
  if (h->slots == nullptr) {
    free(h);
    return LANGHASH_NO_MEMORY;
  }
  h->mask = size - 1;
  h->hash = hash;
  h->compare = compare;
  if (useItems) {
    for (uint32_t k = 0; k < n; ++k) {
      if (items[k] == nullptr) continue;
      uint32_t slot = 0;
      int found = probe(h, items[k], &slot);  // the table has room: 8n > n
      // The items stay the caller's, so only the table is freed.
      if (found != LANGHASH_ABSENT) {
        free(h->slots);
        free(h);
        return LANGHASH_DUPLICATE;
      }
      h->slots[slot] = items[k];
    }
  }
  *ppHash = h;
  return LANGHASH_OK;
}

int langHashPut(LangHash *hash, uint32_t slot, void *item) {
  if (hash == nullptr || hash->slots == nullptr || item == nullptr) return LANGHASH_BAD_ARGUMENT;
  if (slot > hash->mask || hash->slots[slot] != nullptr) return LANGHASH_BAD_SLOT;
  // The slot is not checked against the item's hash: an item put elsewhere may never be met by a
  // probe.
  hash->slots[slot] = item;
  return LANGHASH_OK;
}

int langHashFind(const LangHash *hash, const void *key, uint32_t *slot) {
  if (hash == nullptr || hash->slots == nullptr || key == nullptr) return LANGHASH_BAD_ARGUMENT;
  uint32_t where = 0;
  int result = probe(hash, key, &where);
  if (slot != nullptr && result != LANGHASH_FULL) *slot = where;
  return result;
}
