/*
 * Reads the monotonic and the real-time clock and turns them into integers; smaller units are cut
 * off, so 1999999 ns counts as 1 ms.
 */
#include "platform/ostime.h"

#include <time.h>

int64_t osTimeMonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t osTimeMonotonicMs() { return osTimeMonotonicNs() / 1000000LL; }

void osTimeWallClock(int64_t *seconds, int32_t *millis) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (seconds) *seconds = ts.tv_sec;
  if (millis) *millis = static_cast<int32_t>(ts.tv_nsec / 1000000L);
}
