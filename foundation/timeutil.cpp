#include "foundation/timeutil.h"

#include "foundation/str.h"
#include "platform/ostime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// One lock for every conversion: localtime, gmtime and mktime share the C
// runtime's static record and zone state.
std::mutex g_convertLock;
std::atomic<bool> g_locksCreated{false};

std::atomic<bool> g_testClockSet{false};
std::atomic<int64_t> g_testClock{0};
std::atomic<bool> g_testCounterSet{false};
std::atomic<int64_t> g_testCounter{0};

constexpr int64_t kCounterFrequency = 1000000000LL;  // nanoseconds

void timeEnsureLocks() {
  if (!g_locksCreated.load(std::memory_order_acquire)) timeInitLocks();
}

// The body of timeLocal and timeUtc: converts under the lock with the C
// runtime's localtime or gmtime and copies its static record out.
struct tm *timeConvert(const int64_t *t, struct tm *out, struct tm *(*convert)(const std::time_t *)) {
  if (!out) return out;
  std::memset(out, 0, sizeof *out);
  if (!t) return out;
  timeEnsureLocks();
  std::time_t value = static_cast<std::time_t>(*t);
  std::lock_guard<std::mutex> hold(g_convertLock);
  struct tm *r = convert(&value);
  if (r) *out = *r;
  return out;
}

// Sets or (NULL) clears one of the test overrides of the clock and counter.
void timeSetTestValue(std::atomic<int64_t> &value, std::atomic<bool> &set, const int64_t *newValue) {
  if (newValue) {
    value.store(*newValue, std::memory_order_release);
    set.store(true, std::memory_order_release);
  } else {
    set.store(false, std::memory_order_release);
  }
}

}  // namespace

void timeInitLocks() { g_locksCreated.store(true, std::memory_order_release); }

void timeDeleteLocks() { g_locksCreated.store(false, std::memory_order_release); }

struct tm *timeLocal(const int64_t *t, struct tm *out) {
  return timeConvert(t, out, [](const std::time_t *value) { return std::localtime(value); });
}

struct tm *timeUtc(const int64_t *t, struct tm *out) {
  return timeConvert(t, out, [](const std::time_t *value) { return std::gmtime(value); });
}

int64_t timeMake(struct tm *tm) {
  if (!tm) return -1;
  timeEnsureLocks();
  std::lock_guard<std::mutex> hold(g_convertLock);
  std::time_t r = std::mktime(tm);
  return static_cast<int64_t>(r);
}

int timeZoneHasDaylight() {
  // A zone observes daylight saving this year when the middle of January or
  // the middle of July (one of them is summer on either hemisphere) is in it.
  int64_t now = timeGetCurrent();
  struct tm base;
  timeLocal(&now, &base);
  for (int month : {0, 6}) {
    struct tm probe = {};
    probe.tm_year = base.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    int64_t t = timeMake(&probe);
    struct tm check;
    timeLocal(&t, &check);
    if (check.tm_isdst > 0) return 1;
  }
  return 0;
}

int64_t timeZoneBias(int64_t t) {
  // Local noon of the day, then the UTC fields of that instant read back as
  // local time: the difference is UTC minus local. Both conversions let the
  // zone rules decide on daylight saving (gmtime's fields carry no such flag).
  struct tm local;
  timeLocal(&t, &local);
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  int64_t noon = timeMake(&local);
  struct tm utc;
  timeUtc(&noon, &utc);
  utc.tm_isdst = -1;
  int64_t again = timeMake(&utc);
  return again - noon;
}

int64_t timeFromSystemTime(const SystemTime *st) {
  if (!st) return 1;
  if (st->year < 1970 || (st->year == 1970 && st->month <= 1 && st->day < 2)) return 1;
  struct tm tm = {};
  tm.tm_year = st->year - 1900;
  tm.tm_mon = st->month - 1;
  tm.tm_mday = st->day;
  tm.tm_hour = st->hour;
  tm.tm_min = st->minute;
  tm.tm_sec = st->second;
  tm.tm_isdst = -1;  // the zone rules of that date decide
  return timeMake(&tm);
}

int64_t timeCounterRead() {
  if (g_testCounterSet.load(std::memory_order_acquire)) return g_testCounter.load(std::memory_order_acquire);
  return osTimeMonotonicNs();
}

int64_t timeCounterFrequency() { return kCounterFrequency; }

int timeNow(TimeOfDay *out) {
  if (!out) return 0;
  int64_t ticks = timeCounterRead();
  out->seconds = static_cast<int32_t>(ticks / kCounterFrequency);
  out->microseconds = static_cast<int32_t>((ticks % kCounterFrequency) * 1000000 / kCounterFrequency);
  return 1;
}

int timeStampNow(TimeStampMs *out) {
  if (!out) return 0;
  if (g_testClockSet.load(std::memory_order_acquire)) {
    out->seconds = static_cast<int32_t>(g_testClock.load(std::memory_order_acquire));
    out->millis = 0;
    return 1;
  }
  int64_t seconds = 0;
  int32_t millis = 0;
  osTimeWallClock(&seconds, &millis);
  out->seconds = static_cast<int32_t>(seconds);
  out->millis = static_cast<uint16_t>(millis);
  return 1;
}

int64_t engineElapsedMs(const TimeStampMs *earlier, const TimeStampMs *later) {
  if (!earlier || !later) return 0;
  return (static_cast<int64_t>(later->seconds) - earlier->seconds) * 1000 - earlier->millis + later->millis;
}

char *platDateTimeString() {
  char *text = static_cast<char *>(std::calloc(64, 1));
  if (!text) return nullptr;
  int64_t now = timeGetCurrent();
  struct tm tm;
  timeLocal(&now, &tm);
  std::snprintf(text, 64, "%.2d/%.2d/%d  %.2d:%.2d:%.2d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return text;
}

int timeDurationText(int64_t seconds, char **out) {
  if (!out || seconds < 0) return -1;
  struct Unit {
    int64_t length;
    const char *format;
  };
  static const Unit units[] = {{31536000, "%lld years, "}, {604800, "%lld weeks, "}, {86400, "%lld days, "},
                               {3600, "%lld hours, "},     {60, "%lld mins, "}};
  std::string text;
  int64_t rest = seconds;
  bool written = false;
  char piece[64];
  for (const Unit &u : units) {
    int64_t n = rest / u.length;
    rest %= u.length;
    if (n != 0 || written) {
      std::snprintf(piece, sizeof piece, u.format, static_cast<long long>(n));
      text += piece;
      written = true;
    }
  }
  std::snprintf(piece, sizeof piece, "%lld secs", static_cast<long long>(rest));
  text += piece;
  char *result = strDup(text.c_str());
  if (!result) return -2;
  *out = result;
  return 0;
}

int64_t timeGetCurrent() {
  if (g_testClockSet.load(std::memory_order_acquire)) return g_testClock.load(std::memory_order_acquire);
  int64_t seconds = 0;
  osTimeWallClock(&seconds, nullptr);
  return seconds;
}

void timeSetTestClock(const int64_t *epochSeconds) { timeSetTestValue(g_testClock, g_testClockSet, epochSeconds); }

void timeSetTestCounter(const int64_t *ticks) { timeSetTestValue(g_testCounter, g_testCounterSet, ticks); }
