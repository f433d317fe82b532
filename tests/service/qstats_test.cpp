#include "service/qstats.h"

#include "service/config.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A clock the test drives: each tick lets the sampler finish one 10-second
// period at once, and waits until the sampler has folded it.
struct TestClock {
  std::mutex m;
  std::condition_variable cv;
  int64_t now = 1700000000;
  int granted = 0;  // periods the test let pass
  int entered = 0;  // periods the sampler began to wait for
  bool stop = false;

  static int64_t nowFn(void *ctx) {
    TestClock *c = static_cast<TestClock *>(ctx);
    std::lock_guard<std::mutex> g(c->m);
    return c->now;
  }
  static int waitFn(void *ctx) {
    TestClock *c = static_cast<TestClock *>(ctx);
    std::unique_lock<std::mutex> g(c->m);
    c->entered++;
    c->cv.notify_all();
    c->cv.wait(g, [c] { return c->stop || c->granted >= c->entered; });
    if (c->stop) return 1;
    c->now += 10;
    return 0;
  }
  static void wakeFn(void *ctx) {
    TestClock *c = static_cast<TestClock *>(ctx);
    std::lock_guard<std::mutex> g(c->m);
    c->stop = true;
    c->cv.notify_all();
  }
  // Waits until the sampler waits for its next period.
  void settle() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [this] { return entered == granted + 1; });
  }
  void tick(int periods = 1) {
    for (int i = 0; i < periods; i++) {
      settle();
      {
        std::lock_guard<std::mutex> g(m);
        granted++;
      }
      cv.notify_all();
    }
    settle();
  }
};

class Statistics : public ::testing::Test {
 protected:
  void SetUp() override {
    StatisticsClock c{&clock_, TestClock::nowFn, TestClock::waitFn, TestClock::wakeFn};
    statisticsSetClock(&c);
    ASSERT_EQ(statisticsStart(), 1);
    clock_.settle();
    ASSERT_EQ(statisticsIsRunning(), 1);
  }
  void TearDown() override {
    statisticsStop();
    statisticsSetClock(nullptr);
  }

  // The [Statistics] keys of one report.
  std::map<std::string, std::string> report() {
    ConfigFile *cfg = nullptr;
    std::map<std::string, std::string> out;
    if (configCreateEmpty(&cfg, "stats.cfg") != 0) return out;
    EXPECT_EQ(statisticsReport(nullptr, cfg), 0);
    ConfigSection *s = configFindSection(cfg, "Statistics");
    for (ConfigKey *k = s ? s->firstKey : nullptr; k; k = k->next)
      out[k->nameAsWritten] = k->value ? k->value : "";
    configFree(&cfg);
    return out;
  }

  TestClock clock_;
};

void addSamples(int n, int ms) {
  for (int i = 0; i < n; i++) statisticsAddSample(ms);
}

}  // namespace

TEST_F(Statistics, WithoutRequestsAveragesAreNotAvailableAndRatesZero) {
  clock_.tick();
  auto r = report();
  ASSERT_EQ(r.size(), 20u);
  for (const char *k : {"10SecondResponseAverage", "60SecondResponseAverage", "1HourResponseAverage",
                        "24HourResponseAverage", "RecentResponseAverage"})
    EXPECT_EQ(r[k], "N/A") << k;
  for (const char *k : {"10SecondRequestsPerSecond", "60SecondRequestsPerSecond",
                        "60SecondPeakRequestsPerSecond", "1HourRequestsPerSecond",
                        "24HourPeakRequestsPerSecond", "RecentRequestsPerSecond",
                        "RecentPeakRequestsPerSecond"})
    EXPECT_EQ(r[k], "0.0") << k;
  EXPECT_EQ(r["TotalRequests"], "0");
  EXPECT_EQ(r["10SecondRequests"], "0");
}

TEST_F(Statistics, FortySamplesInOnePeriod) {
  addSamples(40, 100);
  clock_.tick();
  auto r = report();
  EXPECT_EQ(r["10SecondRequests"], "40");
  EXPECT_EQ(r["10SecondRequestsPerSecond"], "4.0");
  EXPECT_EQ(r["10SecondResponseAverage"], "100");
  EXPECT_EQ(r["60SecondRequests"], "40");
  EXPECT_EQ(r["60SecondRequestsPerSecond"], "0.7");  // 40 over 60 s
  EXPECT_EQ(r["60SecondPeakRequestsPerSecond"], "4.0");
  EXPECT_EQ(r["60SecondResponseAverage"], "100");
  EXPECT_EQ(r["1HourRequestsPerSecond"], "0.0");
  EXPECT_EQ(r["24HourRequests"], "40");
  EXPECT_EQ(r["RecentRequests"], "40");
  EXPECT_EQ(r["RecentRequestsPerSecond"], "4.0");  // 40 in the 10 s since the start
  EXPECT_EQ(r["TotalRequests"], "40");
}

TEST_F(Statistics, WindowsCoverTheirOwnSlotsAndWeighAverages) {
  addSamples(10, 50);
  clock_.tick();
  for (int i = 0; i < 6; i++) {
    statisticsAddSample(200);
    clock_.tick();
  }
  auto r = report();
  EXPECT_EQ(r["10SecondRequests"], "1");
  EXPECT_EQ(r["10SecondResponseAverage"], "200");
  EXPECT_EQ(r["60SecondRequests"], "6");  // the first period lies outside the last 6 slots
  EXPECT_EQ(r["60SecondResponseAverage"], "200");
  EXPECT_EQ(r["60SecondPeakRequestsPerSecond"], "0.1");
  EXPECT_EQ(r["1HourRequests"], "16");
  EXPECT_EQ(r["1HourResponseAverage"], "106");  // (10 x 50 + 6 x 200) / 16, truncated
  EXPECT_EQ(r["1HourPeakRequestsPerSecond"], "1.0");
  EXPECT_EQ(r["TotalRequests"], "16");
}

TEST_F(Statistics, TheDayWindowDropsThePeriodAboutToBeOverwritten) {
  addSamples(5, 10);
  clock_.tick();
  clock_.tick(8638);  // 8639 periods: the first one is still inside
  EXPECT_EQ(report()["24HourRequests"], "5");
  clock_.tick();  // 8640: the ring is full and the walk stops before the oldest
  auto r = report();
  EXPECT_EQ(r["24HourRequests"], "0");
  EXPECT_EQ(r["24HourResponseAverage"], "N/A");
  EXPECT_EQ(r["TotalRequests"], "5");
  addSamples(3, 30);
  clock_.tick();  // wraps round onto slot 0
  r = report();
  EXPECT_EQ(r["24HourRequests"], "3");
  EXPECT_EQ(r["10SecondResponseAverage"], "30");
}

TEST_F(Statistics, EachReportStartsANewRecentPeriod) {
  addSamples(40, 100);
  clock_.tick();
  auto first = report();
  EXPECT_EQ(first["RecentRequests"], "40");
  EXPECT_EQ(first["RecentPeakRequestsPerSecond"], "4.0");
  clock_.tick();  // a period without requests
  addSamples(5, 20);
  clock_.tick();
  auto second = report();
  EXPECT_EQ(second["RecentRequests"], "5");
  EXPECT_EQ(second["RecentResponseAverage"], "20");
  EXPECT_EQ(second["RecentRequestsPerSecond"], "0.2");  // 5 in the 20 s since the first report
  EXPECT_EQ(second["RecentPeakRequestsPerSecond"], "0.5");
  EXPECT_EQ(second["TotalRequests"], "45");
}

// Requests answered after a report but within the same 10-second period
// belong to the next recent period: none is lost between two reports.
TEST_F(Statistics, RequestsAfterAReportInTheSamePeriodCountInTheNextRecentPeriod) {
  addSamples(5, 10);
  clock_.tick();
  auto first = report();
  EXPECT_EQ(first["RecentRequests"], "5");
  addSamples(7, 30);  // the sampler still waits for the end of this period
  clock_.tick();
  auto second = report();
  EXPECT_EQ(second["RecentRequests"], "7");
  EXPECT_EQ(second["RecentResponseAverage"], "30");
  EXPECT_EQ(second["RecentRequestsPerSecond"], "0.7");  // 7 in the 10 s since the first report
  EXPECT_EQ(second["TotalRequests"], "12");
  auto third = report();  // nothing since: an empty recent period
  EXPECT_EQ(third["RecentRequests"], "0");
  EXPECT_EQ(third["RecentResponseAverage"], "N/A");
}

TEST_F(Statistics, NothingIsReportedOrKeptWhileTheSamplerIsStopped) {
  statisticsStop();
  EXPECT_EQ(statisticsIsRunning(), 0);
  statisticsAddSample(5);
  EXPECT_TRUE(report().empty());
  // A fresh start has fresh figures, without the dropped sample.
  clock_.stop = false;
  clock_.granted = clock_.entered = 0;
  ASSERT_EQ(statisticsStart(), 1);
  clock_.settle();
  clock_.tick();
  EXPECT_EQ(report()["TotalRequests"], "0");
}

TEST(StatisticsRealClock, StartsOnceAndStopsWithoutWaitingForThePeriod) {
  statisticsSetClock(nullptr);
  ASSERT_EQ(statisticsStart(), 1);
  EXPECT_EQ(statisticsStart(), 1);  // already running: no second sampler
  for (int i = 0; i < 200 && !statisticsIsRunning(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(statisticsIsRunning(), 1);
  statisticsAddSample(7);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, "stats.cfg"), 0);
  EXPECT_EQ(statisticsReport(nullptr, cfg), 0);
  ConfigSection *s = configFindSection(cfg, "Statistics");
  ASSERT_NE(s, nullptr);
  ConfigKey *total = configFindKey(s, "TotalRequests");
  ASSERT_NE(total, nullptr);
  EXPECT_STREQ(total->value, "0");  // the sample is not folded before its period ends
  configFree(&cfg);
  auto t0 = std::chrono::steady_clock::now();
  statisticsStop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(statisticsIsRunning(), 0);
}
