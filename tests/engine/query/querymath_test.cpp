// queryPercent: the cases callers rely on, and 64-bit positions past 4 GB.
#include <gtest/gtest.h>

#include "engine/query/querymath.h"

TEST(QueryPercent, Table) {
  struct Case {
    uint64_t a, b;
    int64_t percent;
  } cases[] = {
      {5, 0, 0},        {0, 0, 0},      {50, 99, 50},  {1, 1, 50}, {0, 10, 0},
      {10, 10, 90},     {11, 10, 100},  {4294967295u, 4294967295u, 99},
      {3000000000ull, 5999999999ull, 50},  // a file over 4 GB, half read
      {5999999999ull, 5999999999ull, 99},  // its end
  };
  for (const Case &c : cases) EXPECT_EQ(queryPercent(c.a, c.b), c.percent) << c.a << " " << c.b;
}
