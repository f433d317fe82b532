// oxacache: the response cache of an action server. Complete reply texts of
// cacheable actions are kept and a repeated request is served from memory;
// requests of invalidating actions remove the entries their rule names. The
// cache exists when [SERVER] OXACacheDuration is above 0 (milliseconds;
// entries live that many whole seconds). Nothing in the system names
// cacheable or invalidating actions, so in normal operation every lookup
// answers "not cacheable" and nothing is copied or stored; tests fill the
// lists through oxaCacheAddCacheable and oxaCacheAddInvalidator.
//
// The request handling (oxaaction.h) asks the cache only after the client's
// rights for the action were checked as for a dispatch; its key is the
// request's log text, "&p=" and the masked password, the output mode and
// whether the reply is encrypted, so a hit is always the reply this client
// would have received. An entry older than the duration is never served.
//
// Locking: the cache's RwLock guards the entries (shared for lookups of
// cacheable actions, exclusive for invalidating lookups and stores).
// Results: as each function says.
#pragma once

#include <cstdint>

#include "foundation/rwlock.h"
#include "oxa/oxatypes.h"

// Results of oxaCacheLookup beyond a text's length.
constexpr int OXA_CACHE_MISS = -2;          // a cacheable action without a stored reply (or bad arguments)
constexpr int OXA_CACHE_NOT_CACHEABLE = -3; // the action is neither cacheable nor invalidating

// One stored reply.
struct OxaCacheEntry {
  int64_t storeTime;   // seconds since 1970
  char *actionName;    // owned copy
  char *key;           // owned copy of the request's cache key
  char *text;          // the reply text (owned)
};

struct OxaResponseCache {
  char **cacheableNames;      // upper-case action names
  int32_t cacheableCount;
  int32_t entryCount;
  int32_t entryCapacity;
  int32_t duration;           // seconds
  OxaCacheEntry *entries;
  char **rules;               // comma-separated action-name patterns, one per invalidating action
  char **invalidatingNames;   // aligned with rules
  int32_t invalidatingCount;
  RwLock lock;                // the cache lock
};

// Creates the server's cache when the configuration sets OXACacheDuration
// above 0. 0 (also when no cache is configured); -7 when it cannot be
// allocated; -3 without a server.
int oxaCacheCreate(OxaServer *server, const ConfigFile *cfg);
// Creates a cache with the duration in milliseconds (0 or less: none). 0; -7; -3.
int oxaCacheCreateWithDuration(OxaServer *server, int64_t milliseconds);
// Frees the server's cache with its entries and lists.
void oxaCacheDestroy(OxaServer *server);

// Looks the request up: for an invalidating action first removes the
// entries its rule names (and every expired one); for a cacheable action
// the length of the stored text whose key equals the key, with a copy in
// *ppText. OXA_CACHE_MISS or OXA_CACHE_NOT_CACHEABLE otherwise.
int oxaCacheLookup(const char *actionName, const char *key, OxaServer *server, OxaRequest *request,
                   char **ppText);
// Keeps the reply text (taken over) for a cacheable action, else frees it.
// Expired entries are removed first. Always OXA_CACHE_MISS.
int oxaCacheStore(OxaServer *server, OxaRequest *request, const char *key, char *text);
// Removes one entry (the caller holds the lock for writing); 1 when
// another entry was moved into its slot, else 0.
int oxaCacheRemove(OxaResponseCache *cache, int32_t index);
// The index of the action among the invalidating actions, -1 when none.
int oxaCacheFindInvalidator(const OxaResponseCache *cache, const char *actionName);
// 1 when the action is cacheable.
int oxaCacheIsCacheable(const OxaResponseCache *cache, const char *actionName);

// For tests: makes an action cacheable, or gives an action an invalidation
// rule (comma-separated action-name patterns). 0; -7; -3.
int oxaCacheAddCacheable(OxaResponseCache *cache, const char *actionName);
int oxaCacheAddInvalidator(OxaResponseCache *cache, const char *actionName, const char *rule);
