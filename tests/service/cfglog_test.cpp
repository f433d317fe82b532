/*
 * Runs the configuration log through one whole life under a fixed clock and time zone, then
 * compares the file it left byte for byte. Writes before opening and after closing must leave no
 * trace.
 */
#include "service/cfglog.h"

#include "foundation/timeutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {
constexpr int64_t kNow = 1772719629;  // 05/03/2026 14:07:09 UTC
}

TEST(ConfigLog, NamedAfterTheProgramWithTimeAndThreadZero) {
  setenv("TZ", "UTC", 1);
  tzset();
  // The log reads the time through this pointer; null further down brings back the real clock.
  timeSetTestClock(&kNow);
  std::string dir = testMakeDir("cfglog");
  cfglogWrite(0, "before opening\n");  // nothing: the log is not open
  // The extension is dropped and the log named after the rest: Indexer.EXE gives Indexercfg.log.
  ASSERT_EQ(cfglogOpen((dir + "/Indexer.EXE").c_str()), 0);
  cfglogWrite(0, "Key %s read\n", "CacheSize");
  // Written with 2 as first argument, yet the line shows [0] like the others.
  cfglogWrite(2, "Value %d out of range\n", 99);
  // Closing adds the last line, Logging stopped.
  cfglogClose();
  cfglogWrite(1, "after closing\n");
  cfglogClose();  // closing twice does nothing
  timeSetTestClock(nullptr);
  EXPECT_EQ(testReadFile(dir + "/Indexercfg.log"),
            "05/03/2026 14:07:09 [0] Key CacheSize read\n"
            "05/03/2026 14:07:09 [0] Value 99 out of range\n"
            "05/03/2026 14:07:09 [0] Logging stopped\n");
  EXPECT_EQ(cfglogOpen(nullptr), -1);
  EXPECT_EQ(cfglogOpen(""), -1);
}
