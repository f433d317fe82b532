// Stop signals arrive as calls on the watcher thread, not in the handler.
#include "platform/osstopsignal.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/oserror.h"

namespace {

// Guards both vectors below: the watcher thread appends to them while the test thread reads.
std::mutex seenLock;
std::vector<int> seen;
std::vector<std::thread::id> seenOn;

void record(int signalNumber, void *context) {
  std::lock_guard<std::mutex> guard(seenLock);
  // Adding the context shows which installation made the call: 1000 plus the signal in the first
  // test, 2000 plus it in the second.
  seen.push_back(signalNumber + *static_cast<int *>(context));
  seenOn.push_back(std::this_thread::get_id());
}

size_t seenCount() {
  std::lock_guard<std::mutex> guard(seenLock);
  return seen.size();
}

bool waitForCount(size_t n) {
  // Polls at most 1000 times, 5 ms apart, so about 5 seconds; the lock is free between polls so
  // that record can append.
  for (int i = 0; i < 1000 && seenCount() < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return seenCount() >= n;
}

TEST(OsStopSignal, SignalsReachTheFunctionOnTheWatcherThread) {
  EXPECT_EQ(osStopSignalInstall(nullptr, nullptr), OS_ERR_ARG);
  // Static because nothing here uninstalls the function, so its context must outlive the test
  // body.
  static int offset = 1000;
  ASSERT_EQ(osStopSignalInstall(record, &offset), OS_OK);
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(waitForCount(1));
  // Raised only after the first signal was recorded, which makes the order of the two entries
  // certain.
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_TRUE(waitForCount(2));
  // Taken after the last waitForCount, which locks this same non-recursive mutex itself.
  std::lock_guard<std::mutex> guard(seenLock);
  EXPECT_EQ(seen[0], 1000 + osStopSignalTerminate());
  EXPECT_EQ(seen[1], 1000 + osStopSignalInterrupt());
  EXPECT_NE(seenOn[0], std::this_thread::get_id());
}

TEST(OsStopSignal, InstallingAgainReplacesTheFunction) {
  static int offset = 2000;
  ASSERT_EQ(osStopSignalInstall(record, &offset), OS_OK);
  // Entries of an earlier test may still be in the vector, so the wait is for one more than now.
  size_t before = seenCount();
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_TRUE(waitForCount(before + 1));
  std::lock_guard<std::mutex> guard(seenLock);
  EXPECT_EQ(seen.back(), 2000 + osStopSignalTerminate());
}

}  // namespace
