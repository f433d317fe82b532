/*
 * Turns pairs of counter readings into a running total of ticks and converts that total to time
 * only on request. The frequency is read once at creation and is the divisor for every later
 * conversion. Each stop measures from the latest start, so every stop needs its own start before
 * it, and a reading taken during a lap shows finished laps only.
 */
#include "foundation/stopwatch.h"

#include "foundation/timeutil.h"

#include <cstdlib>

int stopwatchCreate(Stopwatch **holder, const char *name, int32_t userValue1, int32_t userValue2) {
  if (!holder || *holder) return -1;
  Stopwatch *sw = static_cast<Stopwatch *>(std::calloc(1, sizeof(Stopwatch)));
  if (!sw) return -2;
  sw->name = name;
  sw->userValue1 = userValue1;
  sw->userValue2 = userValue2;
  sw->frequency = timeCounterFrequency();
  *holder = sw;
  return 0;
}

int stopwatchStart(Stopwatch *sw) {
  if (!sw) return -1;
  sw->startCount = timeCounterRead();
  sw->stopCount = 0;
  return 0;
}

int stopwatchStop(Stopwatch *sw) {
  if (!sw) return -1;
  sw->stopCount = timeCounterRead();
  // Laps from 100 to 150 and from 400 to 430 leave 80 ticks here.
  sw->accumulated += sw->stopCount - sw->startCount;
  sw->lapCount++;
  return 0;
}

int stopwatchElapsedParts(const Stopwatch *sw, int64_t *seconds, int64_t *microseconds) {
  if (!sw || !seconds || !microseconds || sw->frequency == 0) return -1;
  *seconds = sw->accumulated / sw->frequency;
  // Split the remainder so the product cannot overflow for any frequency.
  int64_t rest = sw->accumulated % sw->frequency;
  *microseconds = static_cast<int64_t>(static_cast<long double>(rest) * 1000000 / sw->frequency);
  return 0;
}

int stopwatchElapsed(const Stopwatch *sw, double *seconds) {
  int64_t s = 0, us = 0;
  // A null stopwatch or zero frequency is refused by the parts call.
  if (!seconds || stopwatchElapsedParts(sw, &s, &us) != 0) return -1;
  *seconds = static_cast<double>(s) + static_cast<double>(us) * 0.000001;
  return 0;
}

int stopwatchReset(Stopwatch *sw) {
  if (!sw) return -1;
  sw->startCount = 0;
  sw->stopCount = 0;
  sw->accumulated = 0;
  sw->lapCount = 0;
  return 0;
}
