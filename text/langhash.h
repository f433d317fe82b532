// langhash: the open-addressing hash of the language library (stoplists and
// term tables look their terms up in one). The caller owns the items and
// gives the hash and compare functions; the hash owns its slot table only.
// Probing is linear (step +1, wrapping by the mask). The hash has no lock: it
// is filled before readers use it, and then any number of threads may look
// up. Results are the text library's codes below.
#pragma once

#include <cstdint>

constexpr int LANGHASH_OK = 0;
constexpr int LANGHASH_ABSENT = 2;        // langHashFind: no match (slot: first empty slot met)
constexpr int LANGHASH_FOUND = 3;         // langHashFind: a match (slot: where it is)
constexpr int LANGHASH_BAD_ARGUMENT = -2; // missing hash, table, item, key, function or holder
constexpr int LANGHASH_NO_MEMORY = -3;
constexpr int LANGHASH_BAD_SLOT = -8;     // n = 0; langHashPut: slot above the mask or in use
constexpr int LANGHASH_FULL = -12;        // langHashFind: the probe came back to its start
constexpr int LANGHASH_DUPLICATE = -27;   // langHashCreate: two initial items match

// Slot of an item or key for the mask (table size - 1); any value is reduced
// by the mask.
typedef uint32_t (*LangHashFn)(const void *itemOrKey, uint32_t mask);
// 0 when the stored item matches the key.
typedef int (*LangHashCompareFn)(const void *storedItem, const void *key);

struct LangHash {
  void **slots;              // owned slot table (first field, for langFreeHolder); NULL = empty
  uint32_t mask;             // table size - 1
  LangHashFn hash;
  LangHashCompareFn compare;
};

// Slot count for n items: 8 times the highest power of two not above n, so
// that 4n < size <= 8n (0 for n = 0 or a size beyond 32 bits).
uint32_t langHashTableSize(uint32_t n);

// New hash sized for n items into *ppHash (must be NULL; stays NULL on
// failure). With useItems set, the n items of the array are placed at once
// (LANGHASH_DUPLICATE when two of them match: nothing is kept). Results:
// LANGHASH_OK, LANGHASH_BAD_ARGUMENT (a function or the holder missing,
// *ppHash set, useItems without an array), LANGHASH_BAD_SLOT (n = 0),
// LANGHASH_NO_MEMORY, LANGHASH_DUPLICATE.
int langHashCreate(uint32_t n, void *const *items, int useItems, LangHashFn hash,
                   LangHashCompareFn compare, LangHash **ppHash);

// Stores the item in a slot, normally the one langHashFind answered.
int langHashPut(LangHash *hash, uint32_t slot, void *item);

// Probes for the key from its hash slot: LANGHASH_FOUND (slot of the match),
// LANGHASH_ABSENT (first empty slot met), LANGHASH_FULL, LANGHASH_BAD_ARGUMENT.
// slot may be NULL.
int langHashFind(const LangHash *hash, const void *key, uint32_t *slot);

// A hash is freed with langFreeHolder (langutil.h), which frees the slot
// table and the hash and clears the holder.
