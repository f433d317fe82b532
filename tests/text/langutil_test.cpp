/*
 * Covers three helpers: an allocator for arrays of equal-sized strings, a line reader that moves
 * the caller's position through a text in memory, and a function that frees an object with the
 * text it holds. Each test pairs normal calls with refused arguments, and none shares state with
 * another.
 */
#include "text/langutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/heaptext.h"

namespace {

TEST(LangAllocStringArray, PointersIntoOneZeroedBlock) {
  char **array = nullptr;
  ASSERT_EQ(langAllocStringArray(&array, 4, 10), 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(array[i], array[0] + i * 10);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(array[i][k], 0);
  }
  strcpy(array[3], "123456789");  // the last string may use its whole size
  free(array);
  // The holder is cleared first, since one already set is refused for that reason and the size
  // would go untested.
  array = nullptr;
  EXPECT_EQ(langAllocStringArray(&array, 0, 10), LANGUTIL_BAD_SIZE);
  EXPECT_EQ(langAllocStringArray(&array, 3, 0), LANGUTIL_BAD_SIZE);
  EXPECT_EQ(langAllocStringArray(nullptr, 1, 1), LANGUTIL_BAD_ARGUMENT);
  char *one[1];
  char **set = one;
  EXPECT_EQ(langAllocStringArray(&set, 1, 1), LANGUTIL_BAD_ARGUMENT);
  EXPECT_EQ(array, nullptr);
}

TEST(LangReadLine, LinesWithTheirLineFeedsAndLongLinesInPieces) {
  HeapText t("one\ntwo\r\n\nlast");
  const char *pos = t.p;
  char buf[16];
  const char *expected[] = {"one\n", "two\r\n", "\n", "last"};
  for (const char *e : expected) {
    ASSERT_EQ(langReadLine(buf, sizeof buf, &pos), buf);
    EXPECT_STREQ(buf, e);
  }
  EXPECT_EQ(langReadLine(buf, sizeof buf, &pos), nullptr);
  EXPECT_EQ(pos, t.end());
  HeapText longer("abcdefg\n");
  pos = longer.p;
  // Room for three characters and the terminator, so a line of eight takes three calls and only
  // the last piece carries the line feed.
  char small[4];
  const char *pieces[] = {"abc", "def", "g\n"};
  for (const char *e : pieces) {
    ASSERT_EQ(langReadLine(small, sizeof small, &pos), small);
    EXPECT_STREQ(small, e);
  }
  EXPECT_EQ(langReadLine(small, sizeof small, &pos), nullptr);
  pos = longer.p;
  EXPECT_EQ(langReadLine(small, 1, &pos), nullptr);  // could never get past a character
  EXPECT_EQ(pos, longer.p);
  EXPECT_EQ(langReadLine(nullptr, 4, &pos), nullptr);
  EXPECT_EQ(langReadLine(small, 4, nullptr), nullptr);
}

TEST(LangFreeHolder, FreesTheFirstFieldAndTheObject) {
  struct Holder {
    char *text;
    int other;
  };
  auto *h = static_cast<Holder *>(malloc(sizeof(Holder)));
  h->text = static_cast<char *>(malloc(8));
  EXPECT_EQ(langFreeHolder(&h), 0);
  EXPECT_EQ(h, nullptr);
  // The pointer was cleared above, so a second call is refused instead of freeing twice.
  EXPECT_EQ(langFreeHolder(&h), LANGUTIL_BAD_ARGUMENT);
  EXPECT_EQ(langFreeHolder(nullptr), LANGUTIL_BAD_ARGUMENT);
  auto *empty = static_cast<Holder *>(calloc(1, sizeof(Holder)));
  EXPECT_EQ(langFreeHolder(&empty), 0);  // a NULL first field is fine
}

}  // namespace
