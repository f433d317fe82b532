// hashtable: HashTable, the chained hash table keyed by opaque pointer-sized
// values with caller-supplied compare and hash functions (the action table,
// response templates, log streams, XML field names and query terms live in
// one). The table never owns keys or values: hashRemove hands the stored key
// back and hashForEachKey lets owners free their keys before hashDestroy.
// No lock of its own: the owner guards it. Broken arguments or invariants (a
// NULL table or key) stop the process ("ASSERT_a failed: ...", exit code 3).
// Also here: the string hash and comparison functions used as table callbacks.
#pragma once

#include <cstdint>

// Compare function: 0 when a and b are equal (ordered containers also use the
// sign).
typedef int32_t (*HashCompareFn)(const void *a, const void *b);
// Hash function of a key.
typedef uint32_t (*HashFn)(const void *key);
// Function called with each stored key.
typedef void (*HashKeyFn)(void *key);

struct HashEntry {
  void *key;
  void *value;
  HashEntry *next;
};

struct HashTable {
  uint32_t max_buckets;   // growth never goes beyond (all bits set: unbounded)
  uint32_t num_buckets;   // default 11
  float max_load_factor;  // 5.0: growth starts when load_factor exceeds it
  float load_factor;      // num_entries / num_buckets
  int32_t no_grow;        // nonzero: the table keeps its bucket count
  uint32_t num_entries;
  HashCompareFn compare;  // default vectorCompareDefault (vector.h)
  HashFn hash;            // default hashIdentity; bucket = hash % num_buckets
  HashEntry **buckets;    // chains; a new entry goes to the head of its chain
};

constexpr uint32_t HASH_DEFAULT_BUCKETS = 11;
constexpr float HASH_DEFAULT_MAX_LOAD = 5.0f;

// hashInsert results.
constexpr int HASH_OK = 0;          // stored
constexpr int HASH_EXISTS = -1;     // an equal key is stored already; nothing changed
constexpr int HASH_NO_MEMORY = -2;  // no memory for the entry; nothing changed

// New empty table of the bucket count (0: 11); NULL compare or hash functions
// take the defaults. NULL when memory is exhausted.
HashTable *hashCreate(uint32_t buckets, HashCompareFn compare, HashFn hash);

// Frees every entry, the bucket array and the table (not keys or values);
// nothing for NULL.
void hashDestroy(HashTable *ht);

// Stores key -> value at the head of its chain and grows the table when its
// load passes the maximum; see the result codes above.
int hashInsert(HashTable *ht, void *key, void *value);

// Removes the key's entry and returns the key pointer stored with it (which
// may differ from the key asked for); NULL when absent. Never shrinks.
void *hashRemove(HashTable *ht, const void *key);

// The value stored for the key, NULL when absent.
void *hashLookup(HashTable *ht, const void *key);

// Calls fn with every stored key, bucket by bucket from bucket 0, each chain
// from its head. fn must not change the table.
void hashForEachKey(HashTable *ht, HashKeyFn fn);

// Frees a heap key (nothing for NULL); the function owners of string keys hand
// to hashForEachKey before hashDestroy.
void hashFreeKey(void *key);

// The key's entry or NULL; the bucket index and the entry before it in the
// chain (NULL at the head) are written to the holders, which must not be NULL.
HashEntry *hashFind(HashTable *ht, const void *key, uint32_t *bucket, HashEntry **prev);

// Rebuilds the table with 2 * buckets + 1 buckets (at most max_buckets),
// moving each entry to the head of its new chain. Called by hashInsert.
void hashGrow(HashTable *ht);

// h = 0; h ^= (h << 6) + c for each byte c (unsigned), 32-bit; 0 for "".
uint32_t hashString(const void *text);
// hashString of the text lower-cased (ASCII letters).
uint32_t hashStringNoCase(const void *text);
// Case-insensitive comparison of two texts (ASCII letters folded): <0, 0, >0.
int32_t hashCompareNoCase(const void *a, const void *b);
// Exact byte comparison of two texts: <0, 0, >0.
int32_t hashCompareString(const void *a, const void *b);
// The key itself (its low 32 bits).
uint32_t hashIdentity(const void *key);
