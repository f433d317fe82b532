/*
 * Checks the chained hash table through its functions and by reading its fields directly: bucket
 * choice, chain order, growth, removal and the handling of broken arguments. Most tests use small
 * integers cast to pointers, so with the default functions a key lands in bucket key modulo
 * num_buckets and the layout can be worked out by hand. Key memory stays with the caller, which
 * matters for the string keys. A long random run is compared with std::map, and the death tests
 * run broken calls in child processes.
 */
#include "foundation/hashtable.h"
#include "foundation/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

namespace {

// The pointers are compared and hashed as numbers and never dereferenced. Keys start at 1 because
// k(0) would be the null key, which the table rejects.
void *k(uintptr_t n) { return reinterpret_cast<void *>(n); }

std::vector<uintptr_t> keysInOrder(HashTable *ht) {
  // hashForEachKey takes a plain function, so the lambda cannot capture; a static needs no
  // capture. It points at the local vector and is valid only during this call, so two threads must
  // not run this at once.
  static std::vector<uintptr_t> *out;
  std::vector<uintptr_t> keys;
  out = &keys;
  hashForEachKey(ht, [](void *key) { out->push_back(reinterpret_cast<uintptr_t>(key)); });
  return keys;
}

}  // namespace

TEST(HashTable, IntegerKeysWithTheDefaultFunctions) {
  HashTable *ht = hashCreate(0, nullptr, nullptr);
  ASSERT_NE(ht, nullptr);
  EXPECT_EQ(ht->num_buckets, 11u);
  EXPECT_EQ(ht->max_buckets, UINT32_MAX);
  EXPECT_FLOAT_EQ(ht->max_load_factor, 5.0f);
  EXPECT_EQ(hashInsert(ht, k(7), k(70)), 0);
  EXPECT_EQ(hashInsert(ht, k(18), k(180)), 0);  // same bucket as 7
  EXPECT_EQ(hashInsert(ht, k(7), k(71)), -1);   // second insert refused
  EXPECT_EQ(hashLookup(ht, k(7)), k(70));       // first value kept
  EXPECT_EQ(hashLookup(ht, k(18)), k(180));
  EXPECT_EQ(hashLookup(ht, k(29)), nullptr);
  EXPECT_EQ(ht->num_entries, 2u);
  EXPECT_FLOAT_EQ(ht->load_factor, 2.0f / 11.0f);

  // 99 is no valid index among 11 buckets, so finding 7 afterwards proves that hashFind wrote it.
  uint32_t bucket = 99;
  HashEntry *prev = nullptr;
  HashEntry *e = hashFind(ht, k(7), &bucket, &prev);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(bucket, 7u);
  ASSERT_NE(prev, nullptr);  // 18 went to the head of the chain
  EXPECT_EQ(prev->key, k(18));
  // prev still holds the entry of 18 from the call before; for the head of a chain it has to be
  // reset to null.
  e = hashFind(ht, k(18), &bucket, &prev);
  EXPECT_EQ(prev, nullptr);

  // 7 is second in its chain, so removing it must relink 18, which is looked up again below.
  EXPECT_EQ(hashRemove(ht, k(7)), k(7));
  EXPECT_EQ(hashRemove(ht, k(7)), nullptr);
  EXPECT_EQ(hashLookup(ht, k(18)), k(180));
  EXPECT_EQ(ht->num_entries, 1u);
  hashDestroy(ht);
  hashDestroy(nullptr);
}

TEST(HashTable, GrowsFrom11To23AtThe56thEntryAndKeepsEveryEntry) {
  HashTable *ht = hashCreate(0, nullptr, nullptr);
  // 55 entries in 11 buckets give a load of exactly 5.0. That equals the limit and does not yet
  // cause growth.
  for (uintptr_t i = 1; i <= 55; i++) ASSERT_EQ(hashInsert(ht, k(i), k(i * 10)), 0);
  EXPECT_EQ(ht->num_buckets, 11u);
  EXPECT_FLOAT_EQ(ht->load_factor, 5.0f);
  ASSERT_EQ(hashInsert(ht, k(56), k(560)), 0);
  EXPECT_EQ(ht->num_buckets, 23u);
  EXPECT_FLOAT_EQ(ht->load_factor, 56.0f / 23.0f);
  for (uintptr_t i = 1; i <= 56; i++) EXPECT_EQ(hashLookup(ht, k(i)), k(i * 10));
  // The move takes the old buckets from 0, each chain from its head (newest
  // first), and puts every entry at the head of its new chain.
  std::vector<std::vector<uintptr_t>> chains(23);
  // For example, new bucket 10 receives 33, 56 and 10 from old buckets 0, 1 and 10, in that order,
  // so its chain reads 10, 56, 33. Key 56 is not at the head because it was already in the table
  // when the move began.
  for (uintptr_t b = 0; b < 11; b++)
    for (uintptr_t i = 56; i >= 1; i--)
      if (i % 11 == b) chains[i % 23].insert(chains[i % 23].begin(), i);
  std::vector<uintptr_t> expected;
  for (auto &c : chains) expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(keysInOrder(ht), expected);
  hashDestroy(ht);
}

TEST(HashTable, NewEntriesGoToTheHeadOfTheirChain) {
  HashTable *ht = hashCreate(5, nullptr, nullptr);
  for (uintptr_t key : {3, 8, 13, 1, 6}) hashInsert(ht, k(key), k(key));
  // With 5 buckets, bucket 1 receives 1 then 6, and bucket 3 receives 3, 8, then 13. The walk goes
  // from bucket 0 upwards and reads each chain newest first.
  EXPECT_EQ(keysInOrder(ht), (std::vector<uintptr_t>{6, 1, 13, 8, 3}));
  hashDestroy(ht);
}

TEST(HashTable, NoGrowFlagKeepsTheBucketCount) {
  HashTable *ht = hashCreate(2, nullptr, nullptr);
  ht->no_grow = 1;
  for (uintptr_t i = 1; i <= 100; i++) hashInsert(ht, k(i), k(i));
  EXPECT_EQ(ht->num_buckets, 2u);
  EXPECT_EQ(hashLookup(ht, k(77)), k(77));
  hashDestroy(ht);
}

TEST(HashTable, StringKeysRemoveHandsBackTheStoredPointer) {
  HashTable *ht = hashCreate(3, hashCompareString, hashString);
  char *stored = strdup("alpha");
  ASSERT_EQ(hashInsert(ht, stored, k(1)), 0);
  hashInsert(ht, strdup("beta"), k(2));
  char copy[] = "alpha";
  EXPECT_EQ(hashLookup(ht, copy), k(1));
  EXPECT_EQ(hashInsert(ht, copy, k(3)), -1);
  // The refused insert must not have replaced the key: the pointer handed back is the heap string,
  // which may be freed, and not the local array.
  void *removed = hashRemove(ht, copy);
  EXPECT_EQ(removed, stored);
  free(removed);
  // The walk needs the table, so keys are freed before it is destroyed. In between the table holds
  // dangling pointers and nothing may look at the keys.
  hashForEachKey(ht, hashFreeKey);  // the owner frees its remaining keys
  hashDestroy(ht);
}

TEST(HashTable, CaseInsensitiveKeys) {
  HashTable *ht = hashCreate(4, hashCompareNoCase, hashStringNoCase);
  hashInsert(ht, const_cast<char *>("Query"), k(5));
  EXPECT_EQ(hashLookup(ht, "QUERY"), k(5));
  EXPECT_EQ(hashLookup(ht, "query"), k(5));
  EXPECT_EQ(hashLookup(ht, "querx"), nullptr);
  hashDestroy(ht);
  EXPECT_LT(hashCompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(hashCompareNoCase("b", "A"), 0);
  EXPECT_EQ(hashCompareNoCase("", ""), 0);
}

TEST(HashTable, StringHashValues) {
  EXPECT_EQ(hashString(""), 0u);
  EXPECT_EQ(hashString("a"), 97u);
  // h = 97; h ^= (97 << 6) + 98  ->  97 ^ 6306
  EXPECT_EQ(hashString("ab"), 97u ^ 6306u);
  // Bytes count unsigned.
  EXPECT_EQ(hashString("\xff"), 255u);
  // Long texts wrap in 32 bits the same way every time.
  uint32_t h = 0;
  const char *text = "the quick brown fox jumps over the lazy dog";
  for (const char *p = text; *p; p++) h ^= (h << 6) + static_cast<unsigned char>(*p);
  EXPECT_EQ(hashString(text), h);
  // Keys that compare equal must hash alike, or a lookup would search the wrong bucket. Folding
  // goes to lower case.
  EXPECT_EQ(hashStringNoCase("HeLLo"), hashString("hello"));
  EXPECT_EQ(hashIdentity(k(12345)), 12345u);
  EXPECT_EQ(vectorCompareDefault(k(5), k(3)), 2);
  EXPECT_EQ(vectorCompareDefault(k(3), k(5)), -2);
  EXPECT_EQ(vectorCompareDefault(k(3), k(3)), 0);
  // The difference is 2^40 - 1, whose low 32 bits are all ones. Simply cut to an int it would be
  // -1, the wrong sign.
  EXPECT_GT(vectorCompareDefault(k(uintptr_t(1) << 40), k(1)), 0);
}

// A random sequence of inserts and removes against std::map.
TEST(HashTable, AgreesWithAModelUnderRandomUse) {
  std::mt19937 rng(42);
  HashTable *ht = hashCreate(0, nullptr, nullptr);
  std::map<uintptr_t, uintptr_t> model;
  for (int step = 0; step < 20000; step++) {
    uintptr_t key = rng() % 3000 + 1;
    // Two steps in three insert on average, and 3000 possible keys over 20000 steps make repeated
    // inserts and removes of absent keys common.
    if (rng() % 3) {
      int r = hashInsert(ht, k(key), k(key + step));
      EXPECT_EQ(r, model.count(key) ? -1 : 0);
      // emplace keeps an existing value, just as hashInsert does. The model changes only after the
      // check, which needs the state from before the call.
      model.emplace(key, key + step);
    } else {
      void *r = hashRemove(ht, k(key));
      EXPECT_EQ(r, model.count(key) ? k(key) : nullptr);
      model.erase(key);
    }
  }
  EXPECT_EQ(ht->num_entries, model.size());
  for (auto &[key, value] : model) EXPECT_EQ(hashLookup(ht, k(key)), k(value));
  EXPECT_LE(ht->load_factor, ht->max_load_factor);
  hashDestroy(ht);
}

TEST(HashTableDeathTest, BrokenArgumentsStopWithExitCode3) {
  HashTable *ht = hashCreate(0, nullptr, nullptr);
  EXPECT_EXIT(hashLookup(ht, nullptr), ::testing::ExitedWithCode(3),
              "ASSERT_a failed: key != NULL");
  EXPECT_EXIT(hashInsert(nullptr, k(1), k(1)), ::testing::ExitedWithCode(3),
              "ASSERT_a failed: ht != NULL");
  HashEntry *prev = nullptr;
  EXPECT_EXIT(hashFind(ht, k(1), nullptr, &prev), ::testing::ExitedWithCode(3),
              "ASSERT_a failed: hcode != NULL");
  uint32_t bucket = 0;
  EXPECT_EXIT(hashFind(ht, k(1), &bucket, nullptr), ::testing::ExitedWithCode(3),
              "ASSERT_a failed: prevb != NULL");
  // An empty table has a load of 0, so growing it is refused.
  EXPECT_EXIT(hashGrow(ht), ::testing::ExitedWithCode(3),
              "ASSERT_a failed: _HT_SHOULD_GROW\\( ht \\)");
  // Each broken call ended a child process, so the parent's table is still intact.
  hashDestroy(ht);
}
