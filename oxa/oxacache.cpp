/*
 * Holds reply texts in an unsorted array on the server and answers a repeated request with a copy
 * of the stored one. A lookup first checks the action against two name lists, which decide whether
 * it may read entries, must remove some, or is turned away before the lock is touched. Removal
 * fills the gap with the last entry, so loops that remove while walking rely on the returned flag
 * to avoid skipping one. The name lists are read and grown without the lock, so they must be
 * complete before requests run in parallel.
 */
#include "oxa/oxacache.h"

#include <cstdlib>
#include <cstring>

#include "foundation/str.h"
#include "foundation/timeutil.h"
#include "foundation/wildcard.h"
#include "service/configget.h"

namespace {

char *upperCopy(const char *text) {
  char *copy = strDup(text);
  if (copy)
    for (char *p = copy; *p; p++)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return copy;
}

// An entry whose age equals the duration still counts as fresh: with a duration of 2, one stored
// at second 100 is served at 102 and has expired at 103.
bool expired(const OxaResponseCache *cache, const OxaCacheEntry &entry, int64_t now) {
  return now - entry.storeTime > cache->duration;
}

// Appends a copy to a string array; false without memory.
bool appendCopy(char ***array, int32_t count, const char *text, bool upper) {
  char *copy = upper ? upperCopy(text) : strDup(text);
  if (!copy) return false;
  // The result goes into a separate pointer, so a failed realloc leaves the caller's array and its
  // strings intact. Raising the count is left to the caller, after success.
  char **grown = static_cast<char **>(realloc(*array, sizeof(char *) * static_cast<size_t>(count + 1)));
  if (!grown) {
    free(copy);
    return false;
  }
  grown[count] = copy;
  *array = grown;
  return true;
}

}  // namespace

int oxaCacheCreateWithDuration(OxaServer *server, int64_t milliseconds) {
  if (!server) return OXA_ERROR_BAD_ARGUMENT;
  // A second call keeps the existing cache and its duration.
  if (milliseconds <= 0 || server->cache) return OXA_OK;
  auto *cache = static_cast<OxaResponseCache *>(calloc(1, sizeof(OxaResponseCache)));
  if (!cache) return OXA_ERROR_NO_MEMORY;
  // The division drops the fraction: 2500 milliseconds become 2 seconds.
  cache->duration = static_cast<int32_t>(milliseconds / 1000);
  rwlockInit(&cache->lock);
  server->cache = cache;
  return OXA_OK;
}

int oxaCacheCreate(OxaServer *server, const ConfigFile *cfg) {
  if (!server) return OXA_ERROR_BAD_ARGUMENT;
  int32_t duration = 0;
  if (cfg) configGetLong(cfg, "SERVER", "OXACacheDuration", &duration, 0);
  return oxaCacheCreateWithDuration(server, duration);
}

// Takes no lock, so no other thread may still be using the cache. Entries are removed from the
// end, which avoids moving one into a gap each time.
void oxaCacheDestroy(OxaServer *server) {
  if (!server || !server->cache) return;
  OxaResponseCache *cache = server->cache;
  while (cache->entryCount > 0) oxaCacheRemove(cache, cache->entryCount - 1);
  free(cache->entries);
  for (int32_t i = 0; i < cache->cacheableCount; i++) free(cache->cacheableNames[i]);
  for (int32_t i = 0; i < cache->invalidatingCount; i++) {
    free(cache->rules[i]);
    free(cache->invalidatingNames[i]);
  }
  free(cache->cacheableNames);
  free(cache->rules);
  free(cache->invalidatingNames);
  rwlockDestroy(&cache->lock);
  free(cache);
  server->cache = nullptr;
}

int oxaCacheIsCacheable(const OxaResponseCache *cache, const char *actionName) {
  if (!cache || !actionName) return 0;
  for (int32_t i = 0; i < cache->cacheableCount; i++)
    if (strcasecmp(cache->cacheableNames[i], actionName) == 0) return 1;
  return 0;
}

int oxaCacheFindInvalidator(const OxaResponseCache *cache, const char *actionName) {
  if (!cache || !actionName) return -1;
  for (int32_t i = 0; i < cache->invalidatingCount; i++)
    if (strcasecmp(cache->invalidatingNames[i], actionName) == 0) return i;
  return -1;
}

int oxaCacheRemove(OxaResponseCache *cache, int32_t index) {
  if (!cache || index < 0 || index >= cache->entryCount) return 0;
  OxaCacheEntry &e = cache->entries[index];
  free(e.actionName);
  free(e.key);
  free(e.text);
  int moved = 0;
  if (index != cache->entryCount - 1) {
    e = cache->entries[cache->entryCount - 1];
    moved = 1;
  }
  cache->entryCount--;
  // Both conditions must hold, so arrays of 100 slots or fewer keep their size. With 220 slots the
  // array shrinks once 109 entries remain, to 118 slots; the 9 spare slots also keep the size
  // above zero when the last entry goes.
  if (cache->entryCount < cache->entryCapacity / 2 && cache->entryCount < cache->entryCapacity - 100) {
    int32_t capacity = cache->entryCount + 9;
    auto *smaller = static_cast<OxaCacheEntry *>(
        realloc(cache->entries, sizeof(OxaCacheEntry) * static_cast<size_t>(capacity)));
    if (smaller) {  // a failed shrink keeps the larger array
      cache->entries = smaller;
      cache->entryCapacity = capacity;
    }
  }
  return moved;
}

int oxaCacheLookup(const char *actionName, const char *key, OxaServer *server, OxaRequest *,
                   char **ppText) {
  OxaResponseCache *cache = server ? server->cache : nullptr;
  if (!cache || !actionName || !key || !ppText) return OXA_CACHE_MISS;
  bool cacheable = oxaCacheIsCacheable(cache, actionName) != 0;
  int rule = oxaCacheFindInvalidator(cache, actionName);
  if (!cacheable && rule < 0) return OXA_CACHE_NOT_CACHEABLE;
  int64_t now = timeGetCurrent();
  // An invalidating action removes entries and needs the lock exclusively. A merely cacheable one
  // shares it, and therefore skips expired entries without removing them.
  if (rule >= 0) rwlockWriteLock(&cache->lock);
  else rwlockReadLock(&cache->lock);
  int result = OXA_CACHE_MISS;
  int32_t i = 0;
  while (i < cache->entryCount) {
    OxaCacheEntry &e = cache->entries[i];
    // Removal is tested before the key comparison, so an action that is both cacheable and
    // invalidating is not served an entry its own rule names.
    if (rule >= 0 && (expired(cache, e, now) || strMatchList(cache->rules[rule], e.actionName, ","))) {
      if (!oxaCacheRemove(cache, i)) i++;  // a moved entry is examined next
      continue;
    }
    // The key alone identifies the reply; the action name is not compared. The first fresh match
    // wins, and if its copy cannot be allocated the result stays a miss.
    if (cacheable && result == OXA_CACHE_MISS && e.text && !expired(cache, e, now) &&
        strcmp(e.key, key) == 0) {
      char *copy = strDup(e.text);
      if (copy) {
        *ppText = copy;
        result = static_cast<int>(strlen(copy));
      }
    }
    i++;
  }
  if (rule >= 0) rwlockWriteUnlock(&cache->lock);
  else rwlockReadUnlock(&cache->lock);
  return result;
}

int oxaCacheStore(OxaServer *server, OxaRequest *request, const char *key, char *text) {
  OxaResponseCache *cache = server ? server->cache : nullptr;
  const char *action = request ? request->actionName : nullptr;
  // The text belongs to this function from the call on, so each path either stores it or frees it.
  // A missing request gives a null action, which is not cacheable.
  if (!cache || !key || !text || !oxaCacheIsCacheable(cache, action)) {
    free(text);
    return OXA_CACHE_MISS;
  }
  rwlockWriteLock(&cache->lock);
  int64_t now = timeGetCurrent();
  for (int32_t i = 0; i < cache->entryCount;) {
    if (expired(cache, cache->entries[i], now)) {
      if (!oxaCacheRemove(cache, i)) i++;
    } else {
      i++;
    }
  }
  bool ok = true;
  // Grows while one slot is still free: capacity 0 becomes 20, and at 19 entries 20 becomes 220.
  if (cache->entryCount > cache->entryCapacity - 2) {
    int32_t capacity = (cache->entryCapacity * 5 + 10) * 2;
    auto *grown = static_cast<OxaCacheEntry *>(
        realloc(cache->entries, sizeof(OxaCacheEntry) * static_cast<size_t>(capacity)));
    if (grown) {
      cache->entries = grown;
      cache->entryCapacity = capacity;
    } else {
      ok = false;
    }
  }
  char *name = ok ? upperCopy(action) : nullptr;
  char *keyCopy = ok ? strDup(key) : nullptr;
  // The entry is added only when both copies exist; after a failed growth neither was tried, and
  // the text is freed below.
  if (name && keyCopy) {
    cache->entries[cache->entryCount++] = OxaCacheEntry{now, name, keyCopy, text};
  } else {
    free(name);
    free(keyCopy);
    free(text);
  }
  rwlockWriteUnlock(&cache->lock);
  return OXA_CACHE_MISS;
}

int oxaCacheAddCacheable(OxaResponseCache *cache, const char *actionName) {
  if (!cache || !actionName || !*actionName) return OXA_ERROR_BAD_ARGUMENT;
  if (!appendCopy(&cache->cacheableNames, cache->cacheableCount, actionName, true)) return OXA_ERROR_NO_MEMORY;
  cache->cacheableCount++;
  return OXA_OK;
}

int oxaCacheAddInvalidator(OxaResponseCache *cache, const char *actionName, const char *rule) {
  if (!cache || !actionName || !*actionName || !rule) return OXA_ERROR_BAD_ARGUMENT;
  if (!appendCopy(&cache->rules, cache->invalidatingCount, rule, true)) return OXA_ERROR_NO_MEMORY;
  // The rule was appended first, so it is freed again when the name fails. The count is still the
  // old one, so both lists stay aligned and the next call reuses that slot.
  if (!appendCopy(&cache->invalidatingNames, cache->invalidatingCount, actionName, true)) {
    free(cache->rules[cache->invalidatingCount]);
    return OXA_ERROR_NO_MEMORY;
  }
  cache->invalidatingCount++;
  return OXA_OK;
}
