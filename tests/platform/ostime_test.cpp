/*
 * Checks that the monotonic clock moves forward and that the wall clock matches time().
 */
#include "platform/ostime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

TEST(OsTime, MonotonicClockAdvancesAcrossASleep) {
  int64_t a = osTimeMonotonicMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  int64_t b = osTimeMonotonicMs();
  // One millisecond of slack for the 20 ms sleep.
  EXPECT_GE(b - a, 19);
  // Read later from the finer clock, so even rounded down it cannot be behind b.
  EXPECT_GE(osTimeMonotonicNs() / 1000000, b);
}

TEST(OsTime, WallClockAgreesWithTheCRuntime) {
  int64_t s = 0;
  int32_t ms = -1;
  osTimeWallClock(&s, &ms);
  int64_t now = static_cast<int64_t>(time(nullptr));
  // The two clocks are read one after the other, so a second may pass between them.
  EXPECT_LE(std::llabs(now - s), 2);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
}
