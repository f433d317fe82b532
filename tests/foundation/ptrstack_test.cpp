/*
 * Checks a growable stack of untyped pointers: its order, its answer when empty, its growth and
 * its handling of null. Small integers cast to pointers serve as items, as the tests only compare
 * them and never dereference them.
 */
#include "foundation/ptrstack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {
void *code(intptr_t v) { return reinterpret_cast<void *>(v); }
}  // namespace

TEST(Ptrstack, PushPopAndGrowth) {
  PointerStack *s = ptrstackCreate();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->capacity, 1);
  EXPECT_EQ(ptrstackPop(s), nullptr);  // the empty value, 0 at creation
  // A value never pushed here, so an empty pop stands out even though code(0), pushed below, is
  // itself null.
  s->emptyValue = code(-99);
  EXPECT_EQ(ptrstackPop(s), code(-99));
  EXPECT_EQ(ptrstackPush(s, code(1)), 0);
  EXPECT_EQ(s->capacity, 1);
  EXPECT_EQ(ptrstackPush(s, code(2)), 0);  // full at capacity 1: grows to 2
  EXPECT_EQ(s->capacity, 2);
  EXPECT_EQ(ptrstackPushItem(s, code(3)), 0);
  EXPECT_EQ(s->capacity, 4);
  EXPECT_EQ(s->items, s->storage);
  EXPECT_EQ(ptrstackCount(s), 3);
  void **copy = ptrstackCopyItems(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy[0], code(1));  // bottom first
  EXPECT_EQ(copy[2], code(3));
  EXPECT_EQ(copy[3], nullptr);  // capacity slots
  free(copy);
  EXPECT_EQ(ptrstackPop(s), code(3));
  EXPECT_EQ(ptrstackPop(s), code(2));
  EXPECT_EQ(ptrstackPop(s), code(1));
  EXPECT_EQ(ptrstackPop(s), code(-99));
  EXPECT_EQ(ptrstackCount(s), 0);
  for (intptr_t i = 0; i < 1000; ++i) ASSERT_EQ(ptrstackPush(s, code(i)), 0);
  // Capacity doubles from 4 whenever the stack is full; 512 is too small for 1000 items, so it
  // ends at 1024.
  EXPECT_EQ(s->capacity, 1024);
  for (intptr_t i = 999; i >= 0; --i) ASSERT_EQ(ptrstackPop(s), code(i));
  ptrstackFree(s);
}

TEST(Ptrstack, SizedGrowAndNullAnswers) {
  // A start below 1 becomes 1, then capacity doubles until it covers start plus grow: 2 and 7 need
  // 9, so 2, 4, 8, 16. Zero or negative growth changes nothing.
  struct Case {
    int32_t start, grow, expected;
  } cases[] = {{0, 0, 1}, {-3, 1, 2}, {1, 1, 2}, {3, 1, 6}, {3, 4, 12}, {4, 0, 4}, {5, -2, 5}, {2, 7, 16}};
  for (const Case &c : cases) {
    PointerStack *s = ptrstackCreateSized(c.start);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, c.start < 1 ? 1 : c.start);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(ptrstackGrow(s, c.grow), 0);
    EXPECT_EQ(s->capacity, c.expected) << c.start << " grow " << c.grow;
    ptrstackFree(s);
  }
  EXPECT_EQ(ptrstackPush(nullptr, code(1)), -1);
  EXPECT_EQ(ptrstackGrow(nullptr, 1), -1);
  EXPECT_EQ(ptrstackPop(nullptr), nullptr);
  EXPECT_EQ(ptrstackCount(nullptr), 0);
  EXPECT_EQ(ptrstackCopyItems(nullptr), nullptr);
  ptrstackFree(nullptr);
}
