// stopwatch: a named accumulating timer over the high-resolution counter
// (timeCounterRead). Each start/stop pair adds its ticks and counts one lap.
// A Stopwatch has no lock: each thread uses its own. It is created with
// stopwatchCreate and freed by its owner with free(). The counter can be
// fixed by tests with timeSetTestCounter (timeutil.h).
#pragma once

#include <cstdint>

struct Stopwatch {
  const char *name;     // not copied; owned by the caller
  int32_t userValue1;   // stored for the owner
  int32_t userValue2;
  int32_t lapCount;     // number of stopwatchStop calls
  int64_t frequency;    // counter ticks per second
  int64_t startCount;
  int64_t stopCount;
  int64_t accumulated;  // ticks of all laps
};

// New zeroed stopwatch in *holder (which must hold NULL) with the name pointer,
// the user values and the counter frequency. 0; -1 when the holder is NULL or
// already holds one; -2 when memory is exhausted.
int stopwatchCreate(Stopwatch **holder, const char *name, int32_t userValue1, int32_t userValue2);

// Records the start count and clears the stop count; 0, -1 for NULL.
int stopwatchStart(Stopwatch *sw);

// Records the stop count, adds stop - start to the accumulated ticks and
// counts one lap; 0, -1 for NULL.
int stopwatchStop(Stopwatch *sw);

// Accumulated time as whole seconds and microseconds; 0, -1 for a NULL
// argument or a zero frequency.
int stopwatchElapsedParts(const Stopwatch *sw, int64_t *seconds, int64_t *microseconds);

// Accumulated time in seconds; 0, -1 for a NULL argument or a zero frequency.
int stopwatchElapsed(const Stopwatch *sw, double *seconds);

// Clears start, stop, accumulated ticks and the lap count; 0, -1 for NULL.
int stopwatchReset(Stopwatch *sw);
