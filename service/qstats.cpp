#include "service/qstats.h"

#include "service/configget.h"

#include "foundation/plat.h"
#include "foundation/str.h"
#include "platform/ostime.h"
#include "service/config.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kRingSlots = 8640;       // 24 hours of 10-second periods
constexpr int kWalkSlots = 8639;       // the walk never reaches the slot about to be overwritten
constexpr int kSampleGrowth = 50;
constexpr int kSamplerStack = 128000;

struct Slot {
  int32_t average;  // ms, -1 for a period without data
  int32_t count;
  double rate;      // requests per second
};

struct Window {
  int32_t slots;
  int32_t average;  // -1 when no requests
  int32_t count;
  double peak;
};

struct Period {
  int32_t average = -1;
  int32_t count = 0;
  double rate = 0;
};

struct Recent {
  int64_t start = 0;
  int32_t count = 0;
  double sum = 0;
  int32_t average = -1;
  double peak = 0;
};

// The sampler thread may still run while the process exits, so the state it
// touches is never destroyed: it lives on the heap for the life of the
// process (destroying a condition variable a thread waits on blocks the exit,
// and freeing the ring under the sampler is a use after free).

// Samples: appended by request threads, taken by the sampler.
std::mutex &g_sampleLock = *new std::mutex;
std::vector<int32_t> &g_samples = *new std::vector<int32_t>;
bool g_accepting = false;  // guarded by g_sampleLock

// Ring, windows and figures: written by the sampler, read by reports.
std::mutex &g_ringLock = *new std::mutex;
std::vector<Slot> &g_ring = *new std::vector<Slot>;
int g_next = 0;
Window g_windows[3] = {{6, -1, 0, 0}, {360, -1, 0, 0}, {kWalkSlots, -1, 0, 0}};
Period g_last;
int64_t g_total = 0;
Recent g_recent;

// Sampler life.
std::mutex &g_lifeLock = *new std::mutex;  // serialises start and stop
std::mutex &g_stateLock = *new std::mutex;
std::condition_variable &g_stateChanged = *new std::condition_variable;
bool g_running = false;
bool g_stopRequested = false;
bool g_threadStarted = false;
ThreadHandle *g_thread = nullptr;
StatisticsClock g_clock = {};
bool g_haveClock = false;

int64_t wallNow(void *) {
  int64_t seconds = 0;
  osTimeWallClock(&seconds, nullptr);
  return seconds;
}

int realWaitPeriod(void *) {
  std::unique_lock<std::mutex> lock(g_stateLock);
  g_stateChanged.wait_for(lock, std::chrono::seconds(10), [] { return g_stopRequested; });
  return g_stopRequested ? 1 : 0;
}

int64_t clockNow() { return g_clock.now ? g_clock.now(g_clock.context) : wallNow(nullptr); }

bool stopRequested() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  return g_stopRequested;
}

// One sampler pass after its period: folds the samples into the last period,
// the totals and the recent period, then writes the ring slot.
void foldPeriod() {
  std::vector<int32_t> taken;
  {
    std::lock_guard<std::mutex> lock(g_sampleLock);
    taken.swap(g_samples);
  }
  double sum = 0;
  for (int32_t ms : taken) sum += ms;
  int32_t count = static_cast<int32_t>(taken.size());
  std::lock_guard<std::mutex> lock(g_ringLock);
  g_last.count = count;
  g_last.average = count > 0 ? static_cast<int32_t>(sum / count) : -1;
  g_last.rate = count * 0.1;
  g_total += count;
  g_recent.count += count;
  g_recent.sum += sum;
  g_recent.average = g_recent.count > 0 ? static_cast<int32_t>(g_recent.sum / g_recent.count) : -1;
  if (g_last.rate > g_recent.peak) g_recent.peak = g_last.rate;
  g_ring[g_next] = Slot{g_last.average, g_last.count, g_last.rate};
  g_next = (g_next + 1) % kRingSlots;
}

// Starts a new recent period now (caller holds the ring lock). The report
// does this itself rather than the next sampler pass: requests answered
// between the report and the end of the period in progress are folded at
// that pass, and a reset there would wipe them before any report saw them.
void startRecentPeriod() {
  g_recent.count = 0;
  g_recent.sum = 0;
  g_recent.peak = 0;
  g_recent.average = -1;
  g_recent.start = clockNow();
}

uint32_t samplerMain(void *) {
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_running = true;
  }
  g_stateChanged.notify_all();
  for (;;) {
    if (stopRequested()) break;
    int stop = g_clock.waitPeriod ? g_clock.waitPeriod(g_clock.context) : realWaitPeriod(nullptr);
    if (stop || stopRequested()) break;
    foldPeriod();
  }
  return 0;
}

// Walks the ring from the newest slot backwards (caller holds the ring lock).
void updateWindows() {
  int64_t requests = 0;
  double weighted = 0;
  double peak = 0;
  int slot = g_next;
  for (int walked = 1; walked <= kWalkSlots; walked++) {
    slot = (slot + kRingSlots - 1) % kRingSlots;
    const Slot &s = g_ring[slot];
    if (s.average >= 0) {
      requests += s.count;
      weighted += static_cast<double>(s.average) * s.count;
    }
    peak = std::max(peak, s.rate);
    for (Window &w : g_windows) {
      if (w.slots != walked) continue;
      w.count = static_cast<int32_t>(requests);
      w.average = requests > 0 ? static_cast<int32_t>(weighted / static_cast<double>(requests)) : -1;
      w.peak = peak;
    }
  }
}

std::string averageText(int32_t average) {
  return average < 0 ? std::string("N/A") : std::to_string(static_cast<long>(average));
}

std::string rateText(double rate) {
  char buf[64];
  snprintf(buf, sizeof buf, "%2.1f", rate);
  return buf;
}

}  // namespace

int statisticsStart() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (g_threadStarted) return 1;
  try {
    std::lock_guard<std::mutex> ring(g_ringLock);
    g_ring.assign(kRingSlots, Slot{-1, 0, 0});
  } catch (...) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> ring(g_ringLock);
    g_next = 0;
    for (Window &w : g_windows) {
      w.average = -1;
      w.count = 0;
      w.peak = 0;
    }
    g_last = Period{};
    g_total = 0;
    g_recent = Recent{};
  }
  if (!g_haveClock) g_clock = StatisticsClock{nullptr, wallNow, nullptr, nullptr};
  g_recent.start = clockNow();
  {
    std::lock_guard<std::mutex> lock(g_sampleLock);
    g_samples.clear();
    g_accepting = true;
  }
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_stopRequested = false;
    g_running = false;
  }
  ThreadAttr attr;
  threadAttrInit(&attr, kSamplerStack, 1);
  if (!threadCreate(&attr, samplerMain, nullptr, &g_thread, nullptr)) {
    std::lock_guard<std::mutex> lock(g_sampleLock);
    g_accepting = false;
    return 0;
  }
  g_threadStarted = true;
  return 1;
}

void statisticsAddSample(int32_t milliseconds) {
  std::lock_guard<std::mutex> lock(g_sampleLock);
  if (!g_accepting) return;
  try {
    if (g_samples.size() == g_samples.capacity()) g_samples.reserve(g_samples.size() + kSampleGrowth);
    g_samples.push_back(milliseconds);
  } catch (const std::bad_alloc &) {
    // the sample is dropped
  }
}

int statisticsIsRunning() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  return g_running ? 1 : 0;
}

int statisticsReport(void *, ConfigFile *cfg) {
  if (!statisticsIsRunning() || !cfg) return 0;
  std::vector<std::pair<std::string, std::string>> keys;
  {
    std::lock_guard<std::mutex> lock(g_ringLock);
    updateWindows();
    keys.emplace_back("10SecondResponseAverage", averageText(g_last.average));
    keys.emplace_back("10SecondRequestsPerSecond", rateText(g_last.count / 10.0));
    keys.emplace_back("10SecondRequests", std::to_string(static_cast<long>(g_last.count)));
    const char *names[3] = {"60Second", "1Hour", "24Hour"};
    for (int i = 0; i < 3; i++) {
      const Window &w = g_windows[i];
      std::string n = names[i];
      keys.emplace_back(n + "ResponseAverage", averageText(w.average));
      keys.emplace_back(n + "RequestsPerSecond", rateText(w.count / (w.slots * 10.0)));
      keys.emplace_back(n + "PeakRequestsPerSecond", rateText(w.peak));
      keys.emplace_back(n + "Requests", std::to_string(static_cast<long>(w.count)));
    }
    int64_t seconds = std::max<int64_t>(1, clockNow() - g_recent.start);
    keys.emplace_back("RecentResponseAverage", averageText(g_recent.average));
    keys.emplace_back("RecentRequestsPerSecond",
                      rateText(static_cast<double>(g_recent.count) / static_cast<double>(seconds)));
    keys.emplace_back("RecentPeakRequestsPerSecond", rateText(g_recent.peak));
    keys.emplace_back("RecentRequests", std::to_string(static_cast<long>(g_recent.count)));
    keys.emplace_back("TotalRequests", std::to_string(static_cast<long>(g_total)));
    startRecentPeriod();
  }
  for (const auto &kv : keys) configSetString(cfg, "Statistics", kv.first.c_str(), kv.second.c_str());
  return 0;
}

void statisticsStop() {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (!g_threadStarted) return;
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_stopRequested = true;
  }
  g_stateChanged.notify_all();
  if (g_clock.wake) g_clock.wake(g_clock.context);
  threadWait(g_thread, nullptr, 0);
  threadCloseHandle(g_thread);
  g_thread = nullptr;
  g_threadStarted = false;
  {
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_running = false;
  }
  std::lock_guard<std::mutex> lock(g_sampleLock);
  g_accepting = false;
  g_samples.clear();
}

void statisticsSetClock(const StatisticsClock *clock) {
  std::lock_guard<std::mutex> life(g_lifeLock);
  if (clock) {
    g_clock = *clock;
    g_haveClock = true;
  } else {
    g_clock = StatisticsClock{};
    g_haveClock = false;
  }
}
