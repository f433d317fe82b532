/*
 * Checks a time module's zone bias, calendar conversions, clock and counter readings, elapsed
 * times and duration texts. Expected instants for zoned dates come from GNU date run as a child
 * process, so the module is compared with a tool outside it. The fixture switches the process-wide
 * TZ setting and lets a test replace the clock or counter; its teardown undoes all of these before
 * the next test. The last test converts on several threads while the module's locks are deleted
 * and rebuilt.
 */
#include "foundation/timeutil.h"

#include "support/testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the real GNU date with TZ fixed and returns its output as a number.
int64_t gnuDateSeconds(const std::string &tz, const std::string &when) {
  std::string out;
  // The TZ prefix reaches only the child process, so the result does not depend on the zone set by
  // useZone.
  int rc = testRunCommand("TZ=" + tz + " date -d '" + when + "' +%s", &out);
  EXPECT_EQ(rc, 0) << when;
  return std::strtoll(out.c_str(), nullptr, 10);
}

class TimeZoneTest : public ::testing::Test {
 protected:
  void useZone(const char *tz) {
    setenv("TZ", tz, 1);
    // Changing TZ alone need not reach the C library's cached zone data; tzset makes it reread the
    // variable.
    tzset();
  }
  // Runs even when an ASSERT ends a test early, so a fixed clock or zone cannot leak into the next
  // one.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
    timeSetTestClock(nullptr);
    timeSetTestCounter(nullptr);
  }
};

TEST_F(TimeZoneTest, BiasIsUtcMinusLocalForWinterAndSummer) {
  struct Case {
    const char *tz;
    const char *day;
    int64_t bias;
  } cases[] = {
      {"UTC", "2004-01-15 08:00", 0},
      {"UTC", "2004-07-15 08:00", 0},
      {"Europe/London", "2004-01-15 08:00", 0},
      {"Europe/London", "2004-07-15 08:00", -3600},
      {"America/New_York", "2004-01-15 08:00", 18000},
      {"America/New_York", "2004-07-15 08:00", 14400},
      {"Europe/Berlin", "2004-07-15 23:30", -7200},
  };
  // The bias is in seconds and positive west of Greenwich: New York in winter is UTC-5, giving
  // 18000, and Berlin in summer is UTC+2, giving -7200.
  for (const Case &c : cases) {
    useZone(c.tz);
    int64_t t = gnuDateSeconds(c.tz, c.day);
    EXPECT_EQ(timeZoneBias(t), c.bias) << c.tz << " " << c.day;
  }
}

TEST_F(TimeZoneTest, SystemTimeFollowsTheZoneRulesOfItsDate) {
  // A winter date must not be read as daylight saving time just because the
  // zone has a summer time.
  useZone("Europe/London");
  SystemTime winter = {2004, 1, 0, 15, 12, 30, 0, 0};
  SystemTime summer = {2004, 7, 0, 15, 12, 30, 0, 0};
  EXPECT_EQ(timeFromSystemTime(&winter), gnuDateSeconds("Europe/London", "2004-01-15 12:30"));
  EXPECT_EQ(timeFromSystemTime(&summer), gnuDateSeconds("Europe/London", "2004-07-15 12:30"));
  // London kept UTC+1 in 1970, so this is 79200 seconds after the epoch, yet the expected result
  // is 1, the same as for an earlier date or null.
  SystemTime early = {1970, 1, 0, 1, 23, 0, 0, 0};
  SystemTime older = {1969, 12, 0, 31, 0, 0, 0, 0};
  EXPECT_EQ(timeFromSystemTime(&early), 1);
  EXPECT_EQ(timeFromSystemTime(&older), 1);
  EXPECT_EQ(timeFromSystemTime(nullptr), 1);
}

TEST_F(TimeZoneTest, DaylightIsKnownPerZone) {
  useZone("Europe/London");
  EXPECT_EQ(timeZoneHasDaylight(), 1);
  useZone("UTC");
  EXPECT_EQ(timeZoneHasDaylight(), 0);
  useZone("Asia/Tokyo");
  EXPECT_EQ(timeZoneHasDaylight(), 0);
}

TEST_F(TimeZoneTest, ConversionsAgreeWithTheRuntimeAndClearOnNull) {
  useZone("Europe/London");
  int64_t t = gnuDateSeconds("Europe/London", "2004-07-15 12:34:56");
  struct tm local;
  timeLocal(&t, &local);
  EXPECT_EQ(local.tm_year, 104);
  EXPECT_EQ(local.tm_mon, 6);
  EXPECT_EQ(local.tm_mday, 15);
  EXPECT_EQ(local.tm_hour, 12);
  EXPECT_EQ(local.tm_isdst, 1);
  struct tm utc;
  timeUtc(&t, &utc);
  EXPECT_EQ(utc.tm_hour, 11);
  // A negative tm_isdst leaves the summer time decision to the zone rules, and the round trip must
  // still return t.
  local.tm_isdst = -1;
  EXPECT_EQ(timeMake(&local), t);
  timeLocal(nullptr, &local);
  EXPECT_EQ(local.tm_year, 0);
  EXPECT_EQ(local.tm_mday, 0);
  EXPECT_EQ(timeMake(nullptr), -1);
  // Dates before 1901 and after 2038 fit the 64-bit time value.
  int64_t old = gnuDateSeconds("Europe/London", "1850-03-12 10:00");
  timeLocal(&old, &local);
  EXPECT_EQ(local.tm_year + 1900, 1850);
  EXPECT_EQ(local.tm_hour, 10);
  int64_t late = gnuDateSeconds("Europe/London", "2050-06-01 00:00");
  timeLocal(&late, &local);
  EXPECT_EQ(local.tm_year + 1900, 2050);
}

TEST_F(TimeZoneTest, TestClockDrivesNowAndTheDateTimeString) {
  useZone("UTC");
  int64_t fixed = 1100000000;  // 2004-11-09 11:33:20 UTC
  timeSetTestClock(&fixed);
  EXPECT_EQ(timeGetCurrent(), fixed);
  char *s = platDateTimeString();
  ASSERT_NE(s, nullptr);
  // The day comes before the month, and two blanks separate date and time.
  EXPECT_STREQ(s, "09/11/2004  11:33:20");
  std::free(s);
  TimeStampMs stamp;
  ASSERT_EQ(timeStampNow(&stamp), 1);
  EXPECT_EQ(stamp.seconds, fixed);
  // Null brings back the real clock; the tolerance covers the second ticking over between the two
  // readings.
  timeSetTestClock(nullptr);
  EXPECT_LE(std::llabs(timeGetCurrent() - static_cast<int64_t>(time(nullptr))), 2);
}

TEST_F(TimeZoneTest, CounterGivesSecondsAndMicroseconds) {
  // The counter runs at 1000000000 ticks a second: 3 whole seconds, then 500250000 left over,
  // divided by 1000, gives 500250 microseconds.
  int64_t ticks = 3500250000LL;  // 3.50025 s
  timeSetTestCounter(&ticks);
  TimeOfDay now;
  ASSERT_EQ(timeNow(&now), 1);
  EXPECT_EQ(now.seconds, 3);
  EXPECT_EQ(now.microseconds, 500250);
  EXPECT_EQ(timeNow(nullptr), 0);
  timeSetTestCounter(nullptr);
  TimeOfDay a, b;
  timeNow(&a);
  timeNow(&b);
  EXPECT_GE(static_cast<int64_t>(b.seconds) * 1000000 + b.microseconds,
            static_cast<int64_t>(a.seconds) * 1000000 + a.microseconds);
}

TEST(TimeUtil, ElapsedMillisecondsBetweenStamps) {
  TimeStampMs a = {10, 900};
  TimeStampMs b = {12, 100};
  // The result is second minus first, across the seconds boundary: 12100 - 10900 = 1200. Swapped
  // stamps give a negative value.
  EXPECT_EQ(engineElapsedMs(&a, &b), 1200);
  EXPECT_EQ(engineElapsedMs(&b, &a), -1200);
  EXPECT_EQ(engineElapsedMs(nullptr, &a), 0);
}

TEST(TimeUtil, DurationTexts) {
  struct Case {
    int64_t seconds;
    const char *text;
  } cases[] = {
      {3661, "1 hours, 1 mins, 1 secs"},
      {59, "59 secs"},
      {0, "0 secs"},
      {86400, "1 days, 0 hours, 0 mins, 0 secs"},
      {31536000 + 604800 + 1, "1 years, 1 weeks, 0 days, 0 hours, 0 mins, 1 secs"},
      {2 * 604800 + 3 * 86400 + 60, "2 weeks, 3 days, 0 hours, 1 mins, 0 secs"},
  };
  // Units above the largest nonzero one are left out, but every smaller one is printed even when
  // zero. A year counts as 365 days.
  for (const Case &c : cases) {
    char *text = nullptr;
    ASSERT_EQ(timeDurationText(c.seconds, &text), 0);
    EXPECT_STREQ(text, c.text) << c.seconds;
    std::free(text);
  }
  char marker[] = "untouched";
  // A failed call must leave the caller's pointer as it was.
  char *held = marker;
  EXPECT_EQ(timeDurationText(-1, &held), -1);
  EXPECT_EQ(held, marker);
  EXPECT_EQ(timeDurationText(5, nullptr), -1);
}

// The conversions stay serialised while their locks are deleted and made
// again: threads converting distinct times at once each get their own fields
// (the C runtime's shared record would mix them otherwise), checked against
// the reentrant gmtime_r.
TEST(TimeUtil, ConversionsStaySerialisedWhileLocksAreRecreated) {
  timeDeleteLocks();
  int64_t t = 0;
  struct tm utc;
  timeUtc(&t, &utc);
  EXPECT_EQ(utc.tm_year, 70);
  std::atomic<bool> stop{false};
  std::thread cycler([&] {
    while (!stop.load()) {
      timeDeleteLocks();
      timeInitLocks();
    }
  });
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 20000 && wrong.load() == 0; ++i) {
        // The step is a day plus 61 seconds, so date, minute and second all change each time. The
        // largest values exceed 32 bits, hence the casts.
        int64_t value = static_cast<int64_t>(w) * 400000000 + static_cast<int64_t>(i) * 86461;
        struct tm got, want;
        timeUtc(&value, &got);
        std::time_t v = static_cast<std::time_t>(value);
        gmtime_r(&v, &want);
        if (got.tm_year != want.tm_year || got.tm_yday != want.tm_yday || got.tm_hour != want.tm_hour ||
            got.tm_min != want.tm_min || got.tm_sec != want.tm_sec)
          ++wrong;
      }
    });
  }
  // The workers are joined before the cycler is stopped, so the locks keep changing for as long as
  // conversions run.
  for (std::thread &th : workers) th.join();
  stop = true;
  cycler.join();
  timeInitLocks();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
