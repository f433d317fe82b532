/*
 * Checks a stopwatch that adds up laps between start and stop, mostly with a counter set by hand
 * so that the sums are exact, and once with the real counter. A stopwatch is created into an empty
 * holder and released with free.
 */
#include "foundation/stopwatch.h"

#include "foundation/timeutil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class StopwatchTest : public ::testing::Test {
 protected:
  void setCounter(int64_t ticks) { timeSetTestCounter(&ticks); }
  void TearDown() override { timeSetTestCounter(nullptr); }
};

TEST_F(StopwatchTest, AccumulatesLapsAndResets) {
  Stopwatch *sw = nullptr;
  ASSERT_EQ(stopwatchCreate(&sw, "query", 7, 9), 0);
  ASSERT_NE(sw, nullptr);
  EXPECT_STREQ(sw->name, "query");
  EXPECT_EQ(sw->userValue1, 7);
  EXPECT_EQ(sw->userValue2, 9);
  EXPECT_EQ(sw->frequency, timeCounterFrequency());

  // Ticks are multiples of the frequency, so the expected seconds hold on any machine.
  const int64_t f = timeCounterFrequency();
  setCounter(5 * f);
  stopwatchStart(sw);
  setCounter(6 * f);  // 1 s
  stopwatchStop(sw);
  setCounter(10 * f);
  stopwatchStart(sw);
  setCounter(11 * f + f / 4);  // 1.25 s
  stopwatchStop(sw);

  EXPECT_EQ(sw->lapCount, 2);
  int64_t s = -1, us = -1;
  ASSERT_EQ(stopwatchElapsedParts(sw, &s, &us), 0);
  EXPECT_EQ(s, 2);
  // 1 s and 1.25 s make 2 s and 250000 microseconds; the 4 s between the laps do not count.
  EXPECT_EQ(us, 250000);
  double d = 0;
  ASSERT_EQ(stopwatchElapsed(sw, &d), 0);
  EXPECT_DOUBLE_EQ(d, 2.25);

  ASSERT_EQ(stopwatchReset(sw), 0);
  EXPECT_EQ(sw->lapCount, 0);
  ASSERT_EQ(stopwatchElapsed(sw, &d), 0);
  EXPECT_EQ(d, 0.0);
  std::free(sw);
}

TEST_F(StopwatchTest, RealCounterMeasuresForwards) {
  Stopwatch *sw = nullptr;
  ASSERT_EQ(stopwatchCreate(&sw, "real", 0, 0), 0);
  stopwatchStart(sw);
  // volatile keeps the compiler from removing the loop.
  volatile unsigned sink = 0;
  for (unsigned i = 0; i < 100000; ++i) sink = sink + i;
  stopwatchStop(sw);
  double d = -1;
  ASSERT_EQ(stopwatchElapsed(sw, &d), 0);
  EXPECT_GE(d, 0.0);
  EXPECT_LT(d, 5.0);
  std::free(sw);
}

TEST_F(StopwatchTest, BadArgumentsAreRefused) {
  Stopwatch *sw = nullptr;
  EXPECT_EQ(stopwatchCreate(nullptr, "x", 0, 0), -1);
  ASSERT_EQ(stopwatchCreate(&sw, "x", 0, 0), 0);
  Stopwatch *held = sw;
  // A holder that is not empty is refused and keeps its stopwatch.
  EXPECT_EQ(stopwatchCreate(&sw, "y", 0, 0), -1);
  EXPECT_EQ(sw, held);
  EXPECT_EQ(stopwatchStart(nullptr), -1);
  EXPECT_EQ(stopwatchStop(nullptr), -1);
  EXPECT_EQ(stopwatchReset(nullptr), -1);
  int64_t s, us;
  double d;
  EXPECT_EQ(stopwatchElapsedParts(nullptr, &s, &us), -1);
  EXPECT_EQ(stopwatchElapsed(sw, nullptr), -1);
  // Elapsed time is ticks divided by the frequency, so zero must be refused.
  sw->frequency = 0;
  EXPECT_EQ(stopwatchElapsed(sw, &d), -1);
  std::free(sw);
}

}  // namespace
