/*
 * Drives the pointer vector through growth, bounds checks, iteration, clearing and null arguments,
 * using small integers cast to pointers, so elements are compared by value and not dereferenced.
 * The last test sets the fields to an impossible state by hand and expects the process to stop
 * with code 3.
 */
#include "foundation/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {
void *p(uintptr_t n) { return reinterpret_cast<void *>(n); }
}  // namespace

TEST(PointerVector, GrowsFromCapacity0To1Then3Then7) {
  PointerVector *v = vectorCreate(nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->compare, vectorCompareDefault);
  EXPECT_EQ(v->capacity, 0);
  EXPECT_EQ(v->elmts, nullptr);
  std::vector<int> capacities;
  for (uintptr_t i = 0; i < 8; i++) {
    EXPECT_EQ(vectorAppend(v, p(i + 100)), int32_t(i));
    capacities.push_back(v->capacity);
  }
  // An append that finds the array full turns capacity c into 2c + 1: 0 gives 1, 1 gives 3, 3
  // gives 7, and the eighth append gives 15.
  EXPECT_EQ(capacities, (std::vector<int>{1, 3, 3, 7, 7, 7, 7, 15}));
  EXPECT_EQ(vectorSize(v), 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(vectorGet(v, i), p(i + 100));
  EXPECT_EQ(vectorGet(v, 8), nullptr);
  EXPECT_EQ(vectorGet(v, -1), nullptr);
  EXPECT_EQ(v->elmts[8], nullptr);  // new slots are zero-filled

  // The callback must convert to a plain function pointer, so the lambda captures nothing and
  // reaches its results through this static.
  static std::vector<uintptr_t> seen;
  seen.clear();
  vectorForEach(v, [](void *e) { seen.push_back(reinterpret_cast<uintptr_t>(e)); });
  EXPECT_EQ(seen, (std::vector<uintptr_t>{100, 101, 102, 103, 104, 105, 106, 107}));

  vectorClear(v);
  EXPECT_EQ(vectorSize(v), 0);
  EXPECT_EQ(v->capacity, 0);
  EXPECT_EQ(vectorAppend(v, p(9)), 0);
  vectorDestroy(v);
}

TEST(PointerVector, SizedCreationAndNullArguments) {
  PointerVector *v = vectorCreateSized(nullptr, 4);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->capacity, 4);
  for (int i = 0; i < 4; i++) vectorAppend(v, p(i + 1));
  EXPECT_EQ(v->capacity, 4);
  vectorAppend(v, p(5));
  EXPECT_EQ(v->capacity, 9);
  vectorDestroy(v);
  EXPECT_EQ(vectorAppend(nullptr, p(1)), -1);
  EXPECT_EQ(vectorGet(nullptr, 0), nullptr);
  EXPECT_EQ(vectorSize(nullptr), 0);
  vectorForEach(nullptr, nullptr);
  vectorDestroy(nullptr);
}

TEST(PointerVectorDeathTest, ElementsWithoutAnArrayStopWithExitCode3) {
  PointerVector *v = vectorCreate(nullptr);
  v->num_elmts = 2;  // broken: a count without an element array
  v->capacity = 2;
  EXPECT_EXIT(vectorAppend(v, p(1)), ::testing::ExitedWithCode(3),
              "ASSERT_a failed: v -> num_elmts == 0");
  // EXPECT_EXIT ran the append in a child process, so v still holds the false counts here; reset
  // them before destroying it.
  v->num_elmts = 0;
  v->capacity = 0;
  vectorDestroy(v);
}
