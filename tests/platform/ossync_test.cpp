/*
 * Exercises events, semaphores, critical sections, mutexes and the interlocked operations with
 * real threads, because most of their promises show only when one thread blocks or competes with
 * another. For events, Waiters starts a group of blocked threads and counts how each wait ended,
 * and waitUntil gives those counts time to reach a value. The other tests start short threads and
 * join them before reading what they stored. Destroying an object comes last, after the threads
 * that use it have been joined.
 */
#include "platform/ossync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/oserror.h"
#include "platform/ostime.h"

namespace {

// Starts n threads that each wait on the event (with a time-out far beyond
// the test) and count how many got through.
struct Waiters {
  std::vector<std::thread> threads;
  std::atomic<int> started{0};
  std::atomic<int> released{0};
  std::atomic<int> timedOut{0};

  // Returns once all n threads have announced themselves and had 50 ms more to block. The threads
  // keep a pointer to this object, so it must stay where it is until join has returned.
  void start(OsEvent *e, int n, int32_t timeoutMs) {
    for (int i = 0; i < n; ++i)
      threads.emplace_back([this, e, timeoutMs] {
        // Counted before the wait, so it proves that the thread runs, not that it is already
        // blocked.
        ++started;
        int r = osEventWait(e, timeoutMs);
        // Any other result is counted nowhere, so it shows up as a released count that is too low.
        if (r == OS_OK)
          ++released;
        else if (r == OS_ERR_TIMEOUT)
          ++timedOut;
      });
    while (started < n) std::this_thread::yield();
    // Give the threads time to block in the wait itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Must run before the event is destroyed and before this object goes away: destroying a
  // std::thread that is still joinable ends the process.
  void join() {
    for (auto &t : threads) t.join();
  }
};

// Gives up silently after 5 seconds, so the caller still has to check the value itself.
void waitUntil(const std::atomic<int> &v, int target) {
  int64_t end = osTimeMonotonicMs() + 5000;
  while (v < target && osTimeMonotonicMs() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(OsSync, ManualResetSetWakesEveryWaiterEvenWhenResetAtOnce) {
  OsEvent *e = nullptr;
  // The second argument 1 asks for manual reset, the third 0 for an event that starts out not set.
  ASSERT_EQ(osEventCreate(&e, 1, 0), OS_OK);
  Waiters w;
  w.start(e, 5, 10000);
  // Proves that the five threads were held back, so the releases counted later come from the set.
  EXPECT_EQ(w.released, 0);
  ASSERT_EQ(osEventSet(e), OS_OK);
  ASSERT_EQ(osEventReset(e), OS_OK);  // the set still releases those waiting at the time
  w.join();
  EXPECT_EQ(w.released, 5);
  EXPECT_EQ(osEventIsSet(e), 0);
  // Reset: a new wait times out; set: it passes at once, and stays set.
  EXPECT_EQ(osEventWait(e, 10), OS_ERR_TIMEOUT);
  // A manual-reset event is not used up by a wait, which is why both zero-time waits below pass.
  osEventSet(e);
  EXPECT_EQ(osEventWait(e, 0), OS_OK);
  EXPECT_EQ(osEventWait(e, 0), OS_OK);
  osEventDestroy(&e);
  EXPECT_EQ(e, nullptr);
  // The holder is null by now; a second destroy must accept that.
  osEventDestroy(&e);
}

TEST(OsSync, AutoResetSetReleasesExactlyOneWaiter) {
  OsEvent *e = nullptr;
  ASSERT_EQ(osEventCreate(&e, 0, 0), OS_OK);
  Waiters w;
  w.start(e, 4, 10000);
  osEventSet(e);
  waitUntil(w.released, 1);
  // Gives a second waiter, if one was wrongly woken, time to be counted before the check for
  // exactly one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w.released, 1);
  // The released waiter consumed the set, so the event reads as not set again without a call to
  // reset.
  EXPECT_EQ(osEventIsSet(e), 0);
  // Each further set releases one more.
  for (int i = 2; i <= 4; ++i) {
    // The first set released one of the four threads, so i runs from 2 to 4. Waiting for the count
    // before the next set keeps two sets from merging into one.
    osEventSet(e);
    waitUntil(w.released, i);
    EXPECT_EQ(w.released, i);
  }
  w.join();
  // All four left through a set and none through its 10 second limit.
  EXPECT_EQ(w.timedOut, 0);
  osEventDestroy(&e);
}

TEST(OsSync, AutoResetSetWithNoWaiterStaysForOneWait) {
  OsEvent *e = nullptr;
  // Auto-reset and already set at creation, so the set below finds it set.
  ASSERT_EQ(osEventCreate(&e, 0, 1), OS_OK);
  osEventSet(e);  // a second set of a set event adds nothing
  EXPECT_EQ(osEventWait(e, 0), OS_OK);
  // The first wait took the one stored set; had the second set been added up, this wait would pass
  // too.
  EXPECT_EQ(osEventWait(e, 0), OS_ERR_TIMEOUT);
  osEventDestroy(&e);
}

TEST(OsSync, TimedWaitsTimeOut) {
  OsEvent *e = nullptr;
  OsSemaphore *s = nullptr;
  ASSERT_EQ(osEventCreate(&e, 1, 0), OS_OK);
  // Starts at 0 with a maximum of 2, so a wait has nothing to take.
  ASSERT_EQ(osSemaphoreCreate(&s, 0, 2), OS_OK);
  int64_t t0 = osTimeMonotonicMs();
  EXPECT_EQ(osEventWait(e, 30), OS_ERR_TIMEOUT);
  // Read straight after the failed wait, before the semaphore call can change the last error.
  EXPECT_EQ(osErrorGetWin32(), OS_WAIT_TIMEOUT);
  EXPECT_EQ(osSemaphoreWait(s, 30), OS_ERR_TIMEOUT);
  // Two waits of 30 ms make 60; 2 ms of slack allow for clock rounding.
  EXPECT_GE(osTimeMonotonicMs() - t0, 58);
  osEventDestroy(&e);
  osSemaphoreDestroy(&s);
}

TEST(OsSync, CriticalSectionIsReentrantForOwnerAndExcludesOthers) {
  OsCriticalSection *cs = nullptr;
  ASSERT_EQ(osCriticalSectionCreate(&cs), OS_OK);
  EXPECT_EQ(osCriticalSectionCreate(&cs), OS_ERR_ARG);  // holder must hold NULL
  osCriticalSectionEnter(cs);
  osCriticalSectionEnter(cs);
  // A successful try counts as a further entry, so the section is now held three times and needs
  // three leaves.
  EXPECT_EQ(osCriticalSectionTryEnter(cs), 1);
  int other = -1;
  // Joined within the same statement, so reading the result afterwards is free of a race.
  std::thread([&] { other = osCriticalSectionTryEnter(cs); }).join();
  EXPECT_EQ(other, 0);
  osCriticalSectionLeave(cs);
  // Two of the three entries are undone, and one remains.
  osCriticalSectionLeave(cs);
  std::thread([&] { other = osCriticalSectionTryEnter(cs); }).join();
  EXPECT_EQ(other, 0);  // still held once
  osCriticalSectionLeave(cs);

  // Mutual exclusion under contention: unsynchronised increments stay exact.
  int64_t counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        osCriticalSectionEnter(cs);
        // Nested on purpose: the inner leave must not let another thread in before the outer one.
        osCriticalSectionEnter(cs);
        ++counter;
        osCriticalSectionLeave(cs);
        osCriticalSectionLeave(cs);
      }
    });
  for (auto &t : ts) t.join();
  // 4 threads times 20000 rounds; a lost update would make it smaller.
  EXPECT_EQ(counter, 80000);
  osCriticalSectionDestroy(&cs);
  EXPECT_EQ(cs, nullptr);
}

TEST(OsSync, SemaphoreCountsAndRefusesToPassItsMaximum) {
  OsSemaphore *s = nullptr;
  // A start count of 3 above the maximum of 2 is refused and the holder stays null.
  EXPECT_EQ(osSemaphoreCreate(&s, 3, 2), OS_ERR_ARG);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(osSemaphoreCreate(&s, 1, 2), OS_OK);
  int32_t prev = -1;
  // The count is 1, and 1 + 2 would pass the maximum of 2, so the release is refused as a whole.
  EXPECT_EQ(osSemaphoreRelease(s, 2, &prev), OS_ERR_LIMIT);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_TOO_MANY_POSTS);
  EXPECT_EQ(osSemaphoreRelease(s, 1, &prev), OS_OK);
  // The previous count is still 1, which shows that the refused release added nothing, not even
  // the one that would have fitted.
  EXPECT_EQ(prev, 1);
  EXPECT_EQ(osSemaphoreWait(s, 0), OS_OK);
  EXPECT_EQ(osSemaphoreWait(s, 0), OS_OK);
  EXPECT_EQ(osSemaphoreWait(s, 0), OS_ERR_TIMEOUT);
  std::thread t([&] {
    // The delay makes it likely that the main thread is already blocked in its wait when the
    // release comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    osSemaphoreRelease(s, 1, nullptr);
  });
  EXPECT_EQ(osSemaphoreWait(s, 10000), OS_OK);
  t.join();
  osSemaphoreDestroy(&s);
}

TEST(OsSync, MutexTimedWaitFailsWhileAnotherThreadOwnsIt) {
  OsMutex *m = nullptr;
  ASSERT_EQ(osMutexCreate(&m), OS_OK);
  ASSERT_EQ(osMutexWait(m, OS_INFINITE), OS_OK);
  // Counts as a second hold, which is why two releases follow further down.
  ASSERT_EQ(osMutexWait(m, 0), OS_OK);  // re-entrant for its owner
  int r = 99;
  std::thread([&] { r = osMutexWait(m, 20); }).join();
  EXPECT_EQ(r, OS_ERR_TIMEOUT);
  osMutexRelease(m);
  osMutexRelease(m);
  std::thread([&] {
    r = osMutexWait(m, 20);
    // A mutex belongs to the thread that took it, so this thread must give it back before it ends.
    if (r == OS_OK) osMutexRelease(m);
  }).join();
  EXPECT_EQ(r, OS_OK);
  osMutexDestroy(&m);
}

TEST(OsSync, MutexReleaseByAThreadThatDoesNotOwnItFails) {
  OsMutex *m = nullptr;
  ASSERT_EQ(osMutexCreate(&m), OS_OK);
  EXPECT_EQ(osMutexRelease(m), OS_ERR_SYSTEM);  // nobody holds it
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_NOT_OWNER);
  ASSERT_EQ(osMutexWait(m, OS_INFINITE), OS_OK);
  int r = 99;
  uint32_t code = 0;
  std::thread([&] {
    r = osMutexRelease(m);
    // Fetched on the thread whose release failed, directly after the call.
    code = osErrorGetWin32();
  }).join();
  EXPECT_EQ(r, OS_ERR_SYSTEM);
  EXPECT_EQ(code, OS_ERROR_NOT_OWNER);
  // Still held by this thread: another thread cannot take it.
  std::thread([&] { r = osMutexWait(m, 20); }).join();
  EXPECT_EQ(r, OS_ERR_TIMEOUT);
  EXPECT_EQ(osMutexRelease(m), OS_OK);
  std::thread([&] {
    // Passes because the failed release by the other thread did not disturb the owner's count: one
    // release was enough.
    r = osMutexWait(m, 1000);
    if (r == OS_OK) osMutexRelease(m);
  }).join();
  EXPECT_EQ(r, OS_OK);
  osMutexDestroy(&m);
}

TEST(OsSync, InterlockedOperationsAreAtomic) {
  volatile int32_t v = 0;
  volatile int64_t w = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        osInterlockedIncrement(&v);
        // Adding 3 in 4 times 10000 rounds gives 120000, past what a 16-bit step would hide and
        // exact only if no addition is lost.
        osInterlockedAdd64(&w, 3);
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(osInterlockedRead(&v), 40000);
  EXPECT_EQ(osInterlockedRead64(&w), 120000);
  // Decrement returns the new value, whereas the exchange after it returns the old one, so both
  // give 39999.
  EXPECT_EQ(osInterlockedDecrement(&v), 39999);
  EXPECT_EQ(osInterlockedExchange(&v, 5), 39999);
  // The order is target, new value, expected value; the result is what was stored before, so 5
  // tells the caller that 4 did not match.
  EXPECT_EQ(osInterlockedCompareExchange(&v, 7, 4), 5);  // no match: unchanged
  EXPECT_EQ(osInterlockedCompareExchange(&v, 7, 5), 5);
  EXPECT_EQ(osInterlockedRead(&v), 7);
  EXPECT_EQ(osInterlockedCompareExchange64(&w, 1, 120000), 120000);
  // Returns the 1 that the compare-exchange stored, which confirms that it took effect.
  EXPECT_EQ(osInterlockedExchange64(&w, 9), 1);
}
