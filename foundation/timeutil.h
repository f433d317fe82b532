// timeutil: the clock and the time conversions of the foundation. Times are
// epoch seconds (seconds since 1970-01-01 00:00:00 UTC) held in int64_t, so
// dates before 1901 and after 2038 are represented. The conversions wrap the
// C runtime's localtime, gmtime and mktime under one process-wide lock and
// copy the fields out, so they are safe from any thread; the local zone is the
// process's TZ, re-read on every conversion. Nothing here logs.
//
// Test hook: timeSetTestClock fixes "now" (timeGetCurrent, platDateTimeString,
// the current date that dateParse fills in, timeStampNow) and
// timeSetTestCounter fixes the high-resolution counter (timeNow, timeCounterRead
// and through them every Stopwatch). Pass NULL to return to the real clocks.
// Both are process-wide; tests set them before starting the code under test.
#pragma once

#include <cstdint>
#include <ctime>

// Seconds and microseconds of the high-resolution counter (timeNow).
struct TimeOfDay {
  int32_t seconds;
  int32_t microseconds;
};

// Calendar time with milliseconds (timeStampNow, engineElapsedMs).
struct TimeStampMs {
  int32_t seconds;  // epoch seconds
  uint16_t millis;  // 0-999
};

// A broken-down local time as Win32 gives file and system times.
struct SystemTime {
  uint16_t year;       // full year, e.g. 2004
  uint16_t month;      // 1-12
  uint16_t dayOfWeek;  // 0 = Sunday (not used for conversion)
  uint16_t day;        // 1-31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// Creates the locks of the conversions and marks them created (the first
// conversion calls it when needed).
void timeInitLocks();

// Deletes them when they were created.
void timeDeleteLocks();

// Local time of *t into *out (all fields zero when the conversion fails or
// t is NULL); returns out.
struct tm *timeLocal(const int64_t *t, struct tm *out);

// UTC fields of *t into *out, as timeLocal; returns out.
struct tm *timeUtc(const int64_t *t, struct tm *out);

// mktime of a local broken-down time (fields normalised in place, tm_isdst -1
// lets the zone rules decide); -1 when it cannot be represented or tm is NULL.
int64_t timeMake(struct tm *tm);

// 1 when the local zone observes daylight saving (in the current year), else 0.
int timeZoneHasDaylight();

// Seconds to add to local time to get UTC on the day of t (positive west of
// Greenwich; -3600 in London in summer, 0 in winter).
int64_t timeZoneBias(int64_t t);

// Epoch seconds of a local SystemTime (daylight saving as the zone rules say
// for that date); 1 for dates before 2 January 1970 and for NULL.
int64_t timeFromSystemTime(const SystemTime *st);

// Seconds and microseconds of the high-resolution counter since its start;
// returns 1 (0 for NULL).
int timeNow(TimeOfDay *out);

// Calendar time now with milliseconds; returns 1 (0 for NULL).
int timeStampNow(TimeStampMs *out);

// Milliseconds from earlier to later:
// (later.seconds - earlier.seconds) * 1000 - earlier.millis + later.millis.
int64_t engineElapsedMs(const TimeStampMs *earlier, const TimeStampMs *later);

// New 64-byte string with the local date and time now, "DD/MM/YYYY  HH:MM:SS";
// NULL when memory is exhausted.
char *platDateTimeString();

// New text of a duration: "%d years, ", "%d weeks, ", "%d days, ", "%d hours, ",
// "%d mins, " and "%d secs" (years of 365 days); a unit is written when it is
// nonzero or a larger one was written, seconds always. 0 with the text in
// *out; -1 for a negative value or a NULL holder (holder untouched); -2 when
// memory is exhausted.
int timeDurationText(int64_t seconds, char **out);

// Epoch seconds now (the test clock when one is set).
int64_t timeGetCurrent();

// Ticks of the high-resolution counter and its ticks per second.
int64_t timeCounterRead();
int64_t timeCounterFrequency();

// Test hooks: fix "now" to *epochSeconds / the counter to *ticks (copied);
// NULL returns to the real clock.
void timeSetTestClock(const int64_t *epochSeconds);
void timeSetTestCounter(const int64_t *ticks);
