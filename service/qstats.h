// qstats: running statistics of the requests the service answers. Each
// answered request adds its response time (statisticsAddSample); a sampler
// thread folds the samples every 10 seconds into a ring of 8640 slots that
// covers 24 hours; statisticsReport writes the figures of the last 10 seconds,
// 60 seconds, hour, 24 hours and of the period since the previous report as
// keys of the [Statistics] section of a ConfigFile.
// One set of statistics per process. Adding a sample is a short append under
// its own lock; all arithmetic happens in the sampler or the report. Every
// function is thread-safe. Samples given while the sampler is not running are
// dropped.
#pragma once

#include <cstdint>

struct ConfigFile;

// Starts the sampler thread (stack of 128000 bytes) with fresh statistics.
// 1 when the sampler runs (also when it ran already), 0 when the thread could
// not be started.
int statisticsStart();

// Adds one response time in milliseconds (dropped when memory runs out).
void statisticsAddSample(int32_t milliseconds);

// 1 once the sampler thread has begun, else 0.
int statisticsIsRunning();

// Brings the windows up to date, writes the keys into the section
// "Statistics" of cfg and starts a new recent period at once: every request
// folded after the report, also one answered within the period the report
// fell in, counts in the next report's recent figures. Nothing when the
// sampler is not running. Returns 0.
int statisticsReport(void *unused, ConfigFile *cfg);

// Ends the sampler thread and waits for it; later samples are dropped until
// the next statisticsStart. Nothing when it does not run.
void statisticsStop();

// The clock of the sampler, replaceable so that tests drive the periods.
struct StatisticsClock {
  void *context;
  // The current time in seconds since 1970.
  int64_t (*now)(void *context);
  // Waits for the end of one 10-second period; returns nonzero when the
  // sampler should stop instead (it must then return promptly after
  // statisticsStop is called: stopping calls wake below).
  int (*waitPeriod)(void *context);
  // Called by statisticsStop so that a waiting waitPeriod returns; may be NULL.
  void (*wake)(void *context);
};

// Installs a clock for the next statisticsStart (NULL: the wall clock and real
// 10-second waits). Call it while the sampler is not running.
void statisticsSetClock(const StatisticsClock *clock);
