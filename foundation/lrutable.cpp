#include "foundation/lrutable.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "foundation/mem.h"

namespace {

std::mutex &lockOf(LruTable *lru) { return *static_cast<std::mutex *>(lru->lock); }

void lruUnlink(LruTable *lru, LruNode *node) {
  if (node->newer)
    node->newer->older = node->older;
  else
    lru->newest = node->older;
  if (node->older)
    node->older->newer = node->newer;
  else
    lru->oldest = node->newer;
  node->newer = node->older = nullptr;
}

void lruLinkNewest(LruTable *lru, LruNode *node) {
  node->newer = nullptr;
  node->older = lru->newest;
  if (lru->newest) lru->newest->newer = node;
  lru->newest = node;
  if (!lru->oldest) lru->oldest = node;
}

}  // namespace

LruTable *lruCreate(int32_t capacity, HashCompareFn compare, HashFn hash) {
  if (capacity < 1) return nullptr;
  auto *lru = static_cast<LruTable *>(memAllocZero(sizeof(LruTable)));
  if (!lru) return nullptr;
  lru->lock = new (std::nothrow) std::mutex();
  lru->table = hashCreate(static_cast<uint32_t>(capacity), compare, hash);
  if (!lru->lock || !lru->table) {
    delete static_cast<std::mutex *>(lru->lock);
    hashDestroy(lru->table);
    free(lru);
    return nullptr;
  }
  lru->capacity = capacity;
  return lru;
}

void lruPut(LruTable *lru, void *key, void *value, void **releasedKey, void **releasedValue) {
  void *outKey = nullptr, *outValue = nullptr;
  if (releasedKey) *releasedKey = nullptr;
  if (releasedValue) *releasedValue = nullptr;
  if (!lru) return;
  {
    std::lock_guard<std::mutex> hold(lockOf(lru));
    uint32_t bucket = 0;
    HashEntry *prev = nullptr;
    HashEntry *entry = hashFind(lru->table, key, &bucket, &prev);
    LruNode *node = nullptr;
    if (entry) {
      // The key is stored: hand back the stored key and the old value, and
      // keep the entry for the new key (equal keys share their bucket).
      node = static_cast<LruNode *>(entry->value);
      outKey = entry->key;
      outValue = node->value;
      entry->key = key;
      lruUnlink(lru, node);
    } else if (lru->count >= lru->capacity) {
      // Full: the oldest node is evicted and reused for the new entry. The new
      // key goes in first, so that a failure leaves the table as it was.
      node = lru->oldest;
      if (hashInsert(lru->table, key, node) != HASH_OK) {
        node = nullptr;
      } else {
        outKey = hashRemove(lru->table, node->key);
        outValue = node->value;
        lruUnlink(lru, node);
      }
    } else {
      node = static_cast<LruNode *>(memAllocZero(sizeof(LruNode)));
      if (node && hashInsert(lru->table, key, node) != HASH_OK) {
        free(node);
        node = nullptr;
      }
      if (node) lru->count++;
    }
    if (node) {
      node->key = key;
      node->value = value;
      lruLinkNewest(lru, node);
    } else {
      // Out of memory: nothing is stored and the caller gets its own key and
      // value back, so nothing is lost.
      outKey = key;
      outValue = value;
    }
  }
  if (releasedKey) *releasedKey = outKey;
  if (releasedValue) *releasedValue = outValue;
}

void *lruGet(LruTable *lru, const void *key) {
  if (!lru) return nullptr;
  std::lock_guard<std::mutex> hold(lockOf(lru));
  auto *node = static_cast<LruNode *>(hashLookup(lru->table, key));
  return node ? node->value : nullptr;
}

void lruPopOldest(LruTable *lru, void **key, void **value) {
  void *outKey = nullptr, *outValue = nullptr;
  if (lru) {
    std::lock_guard<std::mutex> hold(lockOf(lru));
    LruNode *node = lru->oldest;
    if (node) {
      lruUnlink(lru, node);
      lru->count--;
      hashRemove(lru->table, node->key);
      outKey = node->key;
      outValue = node->value;
      free(node);
    }
  }
  if (key) *key = outKey;
  if (value) *value = outValue;
}

int32_t lruCount(LruTable *lru) {
  if (!lru) return 0;
  std::lock_guard<std::mutex> hold(lockOf(lru));
  return lru->count;
}

void lruDestroy(LruTable *lru) {
  if (!lru) return;
  LruNode *node = lru->newest;
  while (node) {
    LruNode *older = node->older;
    free(node);
    node = older;
  }
  hashDestroy(lru->table);
  delete static_cast<std::mutex *>(lru->lock);
  free(lru);
}
