/*
 * Checks the allocation wrappers and a byte search. The blocks belong to the C heap, so plain free
 * releases them. A size of zero yields NULL, and memReallocZero has to be told the old size to
 * know where the growth to be zeroed begins.
 */
#include "foundation/mem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

TEST(Mem, ZeroSizesGiveNullAndBlocksAreZeroed) {
  EXPECT_EQ(memAllocZero(0), nullptr);
  EXPECT_EQ(memCalloc(0, 4), nullptr);
  EXPECT_EQ(memCalloc(4, 0), nullptr);
  EXPECT_EQ(memCalloc(SIZE_MAX, 16), nullptr);  // overflowing product
  unsigned char *p = static_cast<unsigned char *>(memAllocZero(64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  free(p);
  int *q = static_cast<int *>(memCalloc(10, sizeof(int)));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(q[i], 0);
  free(q);
}

TEST(Mem, ReallocAllocatesFreesAndZeroesTheGrowth) {
  char *p = static_cast<char *>(memRealloc(nullptr, 8));  // NULL block: zeroed allocation
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0);
  memset(p, 'x', 8);
  // p is dangling after this call and must be assigned anew before it is used.
  EXPECT_EQ(memRealloc(p, 0), nullptr);  // frees (ASan checks no leak)

  p = static_cast<char *>(memAllocZero(4));
  memset(p, 'y', 4);
  // The last argument is the old size, so bytes 4 to 31 are zeroed and the first four kept.
  p = static_cast<char *>(memReallocZero(p, 32, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "yyyy", 4), 0);
  for (int i = 4; i < 32; ++i) EXPECT_EQ(p[i], 0);
  // There is no growth to zero here: 2 - 32 computed in size_t would wrap to a huge count.
  p = static_cast<char *>(memReallocZero(p, 2, 32));  // shrinking keeps the front
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 'y');
  free(p);
  char *z = static_cast<char *>(memReallocZero(nullptr, 16, 0));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  free(z);
}

TEST(Mem, FreeAndNullClearsTheHolder) {
  char *p = static_cast<char *>(memAllocZero(3));
  memFreeAndNull(&p);
  EXPECT_EQ(p, nullptr);
  memFreeAndNull(&p);                          // NULL block
  memFreeAndNull(static_cast<void **>(nullptr));  // NULL holder
}

TEST(Mem, FindLocatesBytePatterns) {
  // The zero bytes at 1 and 4 would stop a string function. "bc" occurs at 2 and 5, and the first
  // hit counts. "bcd" fails at 2 on its third byte and is then found at 5.
  const char buf[] = {'a', 0, 'b', 'c', 0, 'b', 'c', 'd'};
  struct Case {
    const char *pattern;
    size_t patternLength;
    size_t length;
    long expected;  // offset, -1 for NULL
  } cases[] = {
      {"bcd", 3, 8, 5}, {"\0b", 2, 8, 1}, {"bc", 2, 8, 2}, {"x", 1, 8, -1},
      {"", 0, 8, 0},    {"bcd", 3, 7, -1},  // would end past the length
      {"abcdefghij", 10, 8, -1},           // longer than the buffer
  };
  for (const Case &c : cases) {
    void *hit = memFind(buf, c.length, c.pattern, c.patternLength);
    if (c.expected < 0) EXPECT_EQ(hit, nullptr) << c.pattern;
    else EXPECT_EQ(hit, buf + c.expected) << c.pattern;
  }
  EXPECT_EQ(memFind(nullptr, 3, "a", 1), nullptr);
  EXPECT_EQ(memFind(buf, 8, nullptr, 1), nullptr);
  // exact-size heap buffer: the search never reads past it
  char *heap = static_cast<char *>(malloc(5));
  memcpy(heap, "xxxab", 5);
  EXPECT_EQ(memFind(heap, 5, "ab", 2), heap + 3);
  // "ab" matches the last two bytes, but the 'c' would have to be read at heap[5], outside the
  // block.
  EXPECT_EQ(memFind(heap, 5, "abc", 3), nullptr);
  free(heap);
}
