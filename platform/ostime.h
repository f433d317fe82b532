// ostime: the clocks of the platform layer. The monotonic clock measures
// elapsed time (timers, time-outs); the wall clock gives the calendar time.
// Both are safe to call from any thread and never fail.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock since an arbitrary start.
int64_t osTimeMonotonicMs();

// Nanoseconds of the monotonic clock since an arbitrary start.
int64_t osTimeMonotonicNs();

// Wall clock: seconds since 1970-01-01 UTC and the milliseconds within it.
void osTimeWallClock(int64_t *seconds, int32_t *millis);
