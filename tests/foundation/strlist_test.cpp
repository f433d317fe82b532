#include "foundation/strlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "allocfail.h"

TEST(Strlist, CapacityRules) {
  StringList *empty = strlistCreate(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->strings, nullptr);
  EXPECT_EQ(empty->capacity, 0);
  char a[] = "a", e[] = "", c[] = "c";
  char *three[] = {a, e, c};
  strlistAddArray(empty, 3, three, 1);  // capacity 0 becomes exactly the needed count
  EXPECT_EQ(empty->capacity, 3);
  EXPECT_EQ(empty->count, 3);
  EXPECT_STREQ(empty->strings[0], "a");
  EXPECT_NE(empty->strings[0], a);  // copied
  EXPECT_EQ(empty->strings[1], nullptr);  // an empty string is stored as NULL
  EXPECT_STREQ(empty->strings[2], "c");
  strlistAdd(empty, "d");  // 4 > 3: doubles to 6
  EXPECT_EQ(empty->capacity, 6);
  EXPECT_EQ(empty->count, 4);
  EXPECT_EQ(empty->strings[4], nullptr);  // new entries zero-filled
  strlistFree(empty);

  struct Case {
    int32_t start, adds, expectedCapacity;
  } cases[] = {{1, 1, 1}, {1, 2, 2}, {1, 3, 4}, {2, 5, 8}, {4, 4, 4}, {3, 10, 12}, {0, 1, 1}, {0, 2, 2}};
  for (const Case &k : cases) {
    StringList *list = strlistCreate(k.start);
    for (int32_t i = 0; i < k.adds; ++i) strlistAdd(list, "x");
    EXPECT_EQ(list->capacity, k.expectedCapacity) << k.start << "+" << k.adds;
    EXPECT_EQ(list->count, k.adds);
    strlistFree(list);
  }
  // one add of many grows by doubling until large enough
  StringList *list = strlistCreate(2);
  char *many[9];
  for (char *&m : many) m = a;
  strlistAddArray(list, 9, many, 1);
  EXPECT_EQ(list->capacity, 16);
  strlistFree(list);
  EXPECT_EQ(strlistCreate(-1), nullptr);
}

TEST(Strlist, TakeOverLengthsAndDetach) {
  StringList *list = strlistCreate(2);
  strlistEnableLengths(list);
  ASSERT_NE(list->lengths, nullptr);
  char *owned[] = {strdup("hello"), nullptr};
  strlistAddArray(list, 2, owned, 0);  // pointers taken over
  EXPECT_EQ(list->strings[0], owned[0]);
  EXPECT_EQ(list->lengths[0], 5);
  EXPECT_EQ(list->lengths[1], 0);
  strlistAdd(list, "abc");  // lengths grow with the list
  EXPECT_EQ(list->capacity, 4);
  EXPECT_EQ(list->lengths[2], 3);
  EXPECT_EQ(list->lengths[3], 0);
  strlistAddArray(list, 0, owned, 1);
  strlistAddArray(list, 1, nullptr, 1);
  strlistAddArray(nullptr, 1, owned, 1);
  strlistAdd(nullptr, "x");
  EXPECT_EQ(list->count, 3);
  char **strings = strlistDetach(list);
  EXPECT_STREQ(strings[0], "hello");
  EXPECT_STREQ(strings[2], "abc");
  free(strings[0]);
  free(strings[2]);
  free(strings);
  EXPECT_EQ(strlistDetach(nullptr), nullptr);

  // Handing over heap strings: an empty one is stored as NULL and freed by the
  // list at once, a non-empty one is kept and freed by strlistFree (the leak
  // checker of the sanitizer build reports either if it is lost).
  StringList *handed = strlistCreate(0);
  char *given[] = {strdup(""), strdup("kept"), strdup("")};
  strlistAddArray(handed, 3, given, 0);
  EXPECT_EQ(handed->count, 3);
  EXPECT_EQ(handed->strings[0], nullptr);
  EXPECT_EQ(handed->strings[1], given[1]);
  EXPECT_EQ(handed->strings[2], nullptr);
  strlistFree(handed);

  StringList *none = strlistCreate(0);  // lengths enabled on a list of capacity 0 still count
  strlistEnableLengths(none);
  strlistAdd(none, "four");
  strlistAdd(none, "xy");
  ASSERT_NE(none->lengths, nullptr);
  EXPECT_EQ(none->lengths[0], 4);
  EXPECT_EQ(none->lengths[1], 2);
  strlistFree(none);
  strlistFree(nullptr);
  strlistEnableLengths(nullptr);
}

// The list's own array handed back to it: the growth moves that array, so
// the strings are read before it, and the list never takes over pointers it
// already owns (they are copied, also without the copy flag).
TEST(Strlist, AddingTheListsOwnArray) {
  for (int copy : {1, 0}) {
    StringList *list = strlistCreate(2);
    strlistAdd(list, "a");
    strlistAdd(list, "b");
    strlistAddArray(list, list->count, list->strings, copy);
    ASSERT_EQ(list->count, 4) << copy;
    EXPECT_STREQ(list->strings[2], "a");
    EXPECT_STREQ(list->strings[3], "b");
    EXPECT_NE(list->strings[2], list->strings[0]);
    EXPECT_NE(list->strings[3], list->strings[1]);
    strlistFree(list);  // the sanitizer build reports a double free
  }
}

// With the copy flag, a copy that cannot be made adds nothing: no entry is
// ever counted as a NULL for a string that was not empty.
TEST(Strlist, AFailedCopyAddsNothing) {
  char a[] = "alpha", b[] = "beta", c[] = "gamma";
  char *three[] = {a, b, c};
  int failures = 0;
  for (long k = 0;; ++k) {
    StringList *list = strlistCreate(4);
    ASSERT_NE(list, nullptr);
    strlistAdd(list, "first");
    bool fired;
    {
      allocfail::Scope fail(k, true);
      strlistAddArray(list, 3, three, 1);
      fired = fail.failed();
    }
    if (fired) {
      ++failures;
      EXPECT_EQ(list->count, 1) << k;  // unchanged
    } else {
      EXPECT_EQ(list->count, 4);
    }
    for (int32_t i = 0; i < list->count; ++i) EXPECT_NE(list->strings[i], nullptr) << k << " " << i;
    strlistFree(list);
    if (!fired) break;
  }
  EXPECT_GE(failures, 3);  // at least one per copy
}
