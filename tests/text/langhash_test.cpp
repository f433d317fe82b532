/*
 * Checks a hash table that stores item pointers and resolves collisions by moving on to the next
 * slot. The caller supplies the hash and the comparison, and here the hash is just the first byte,
 * so the slot of each word can be worked out by hand. A failed find reports the empty slot where
 * its probe ended, and a put takes that slot number, so adding an item is a find followed by a
 * put.
 */
#include "text/langhash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/langutil.h"

namespace {

// Strings hashed by their first byte, so that tests can make collisions.
uint32_t firstByte(const void *item, uint32_t mask) {
  return static_cast<uint32_t>(static_cast<const unsigned char *>(item)[0]) & mask;
}
// Follows strcmp, so 0 means equal.
int sameString(const void *stored, const void *key) {
  return strcmp(static_cast<const char *>(stored), static_cast<const char *>(key));
}

TEST(LangHash, TableSizeIsEightTimesTheHighestPowerOfTwoNotAboveN) {
  struct Case {
    uint32_t n, size;
  } cases[] = {{1, 8}, {2, 16}, {3, 16}, {4, 32}, {5, 32}, {7, 32}, {8, 64}, {100, 512}, {0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(langHashTableSize(c.n), c.size) << c.n;
    // For 7 items the highest power of two is 4 and the size 32, which lies above 28 and not above
    // 56. The table therefore starts less than a quarter full.
    if (c.n > 0) {
      EXPECT_LT(4 * c.n, c.size);
      EXPECT_LE(c.size, 8 * c.n);
    }
  }
  LangHash *h = nullptr;
  ASSERT_EQ(langHashCreate(5, nullptr, 0, firstByte, sameString, &h), LANGHASH_OK);
  EXPECT_EQ(h->mask, 31u);
  EXPECT_EQ(langFreeHolder(&h), 0);
  EXPECT_EQ(h, nullptr);
}

TEST(LangHash, InitialItemsAreFoundAndCollisionsProbeOnward) {
  const char *words[] = {"apple", "avocado", "banana", "apricot"};
  void *items[4];
  for (int i = 0; i < 4; ++i) items[i] = const_cast<char *>(words[i]);
  LangHash *h = nullptr;
  ASSERT_EQ(langHashCreate(4, items, 1, firstByte, sameString, &h), LANGHASH_OK);
  // Four items give 32 slots and mask 31, so 'a' (97) lands in slot 1 and 'b' (98) in slot 2.
  // Apple takes 1, avocado 2, banana moves on to 3 and apricot to 4, which leaves 5 for almond.
  uint32_t a = 'a' & h->mask;
  uint32_t slot = 99;
  EXPECT_EQ(langHashFind(h, "apple", &slot), LANGHASH_FOUND);
  EXPECT_EQ(slot, a);
  EXPECT_EQ(langHashFind(h, "avocado", &slot), LANGHASH_FOUND);
  EXPECT_EQ(slot, (a + 1) & h->mask);
  EXPECT_EQ(langHashFind(h, "apricot", &slot), LANGHASH_FOUND);
  EXPECT_EQ(slot, (a + 3) & h->mask);  // b's slot follows a's and is taken
  EXPECT_EQ(langHashFind(h, "almond", &slot), LANGHASH_ABSENT);
  EXPECT_EQ(slot, (a + 4) & h->mask);  // the first empty slot of the probe
  EXPECT_EQ(langHashPut(h, slot, const_cast<char *>("almond")), LANGHASH_OK);
  EXPECT_EQ(langHashFind(h, "almond", nullptr), LANGHASH_FOUND);
  EXPECT_EQ(langHashPut(h, slot, const_cast<char *>("x")), LANGHASH_BAD_SLOT);
  EXPECT_EQ(langHashPut(h, h->mask + 1, const_cast<char *>("x")), LANGHASH_BAD_SLOT);
  EXPECT_EQ(langHashPut(h, 0, nullptr), LANGHASH_BAD_ARGUMENT);
  langFreeHolder(&h);
}

TEST(LangHash, ProbeWrapsAroundAndReportsAFullTable) {
  LangHash *h = nullptr;
  ASSERT_EQ(langHashCreate(1, nullptr, 0, firstByte, sameString, &h), LANGHASH_OK);
  std::vector<std::string> words;
  // The list is completed before pointers into it are stored, because a growing vector may move
  // its strings.
  for (uint32_t i = 0; i <= h->mask; ++i) words.push_back(std::string(1, static_cast<char>('a' + i)));
  for (uint32_t i = 0; i <= h->mask; ++i) {
    uint32_t slot = 0;
    ASSERT_EQ(langHashFind(h, words[i].c_str(), &slot), LANGHASH_ABSENT);
    ASSERT_EQ(langHashPut(h, slot, &words[i][0]), LANGHASH_OK);
  }
  uint32_t slot = 12345;
  // With 8 slots, 'z' (122) starts at slot 2, runs to 7, wraps to 0 and 1, and meets no empty
  // slot. The bounded probe ends with its own code instead of circling.
  EXPECT_EQ(langHashFind(h, "zz", &slot), LANGHASH_FULL);
  EXPECT_EQ(langHashFind(h, words.back().c_str(), &slot), LANGHASH_FOUND);
  langFreeHolder(&h);
}

TEST(LangHash, CreationRefusesBadArgumentsAndMatchingItems) {
  LangHash *h = nullptr;
  void *items[] = {const_cast<char *>("same"), const_cast<char *>("same")};
  EXPECT_EQ(langHashCreate(2, items, 1, firstByte, sameString, &h), LANGHASH_DUPLICATE);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(langHashCreate(0, nullptr, 0, firstByte, sameString, &h), LANGHASH_BAD_SLOT);
  EXPECT_EQ(langHashCreate(2, nullptr, 1, firstByte, sameString, &h), LANGHASH_BAD_ARGUMENT);
  EXPECT_EQ(langHashCreate(2, nullptr, 0, nullptr, sameString, &h), LANGHASH_BAD_ARGUMENT);
  EXPECT_EQ(langHashCreate(2, nullptr, 0, firstByte, nullptr, &h), LANGHASH_BAD_ARGUMENT);
  EXPECT_EQ(langHashCreate(2, nullptr, 0, firstByte, sameString, nullptr), LANGHASH_BAD_ARGUMENT);
  LangHash other{};
  LangHash *set = &other;
  EXPECT_EQ(langHashCreate(2, nullptr, 0, firstByte, sameString, &set), LANGHASH_BAD_ARGUMENT);
  EXPECT_EQ(langHashFind(nullptr, "a", nullptr), LANGHASH_BAD_ARGUMENT);
  EXPECT_EQ(langHashFind(&other, "a", nullptr), LANGHASH_BAD_ARGUMENT);  // no slot table
  EXPECT_EQ(h, nullptr);
}

}  // namespace
