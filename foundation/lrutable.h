// lrutable: LruTable, a bounded least-recently-used table over a HashTable
// (the action-protocol client's response cache). Putting into a full table
// evicts the oldest entry; lruGet does not change the order. The table never
// owns keys or values: every key and value it lets go of is handed back to the
// caller (lruPut, lruPopOldest), who frees it; lruDestroy releases nothing of
// them, so owners pop the entries first. Every operation holds the table's own
// lock for its whole duration, so the table is safe to use from any thread.
#pragma once

#include <cstdint>

#include "foundation/hashtable.h"

struct LruNode {
  LruNode *newer;  // next newer node (NULL for the newest)
  LruNode *older;  // next older node (NULL for the oldest)
  void *key;
  void *value;
};

struct LruTable {
  void *lock;        // the table's lock (owned)
  int32_t count;     // entries held
  int32_t capacity;  // most entries held at once (at least 1)
  HashTable *table;  // key -> LruNode, capacity buckets, caller's functions
  LruNode *newest;
  LruNode *oldest;
};

// New empty table holding at most capacity entries; NULL for a capacity below
// 1 or when memory is exhausted. NULL compare or hash functions take the
// HashTable defaults.
LruTable *lruCreate(int32_t capacity, HashCompareFn compare, HashFn hash);

// Stores key -> value as the newest entry. Both holders are set to 0 first;
// when the key was stored already its stored key and old value are handed
// back; when the table was full the oldest entry's key and value are handed
// back (it is evicted). When memory is exhausted nothing is stored and the
// given key and value are handed back instead, so nothing is lost.
void lruPut(LruTable *lru, void *key, void *value, void **releasedKey, void **releasedValue);

// The value stored for the key, NULL when absent; the order does not change.
void *lruGet(LruTable *lru, const void *key);

// Removes the oldest entry and hands back its key and value (both 0 when the
// table is empty).
void lruPopOldest(LruTable *lru, void **key, void **value);

// The entry count (0 for NULL).
int32_t lruCount(LruTable *lru);

// Frees the hash table, the nodes, the lock and the table; keys and values of
// entries still held are not released. Nothing for NULL.
void lruDestroy(LruTable *lru);
