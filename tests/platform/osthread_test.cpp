/*
 * Covers the life of a thread handle: timed waits, the exit code, the requested stack size, and
 * destroying the handle while the thread still runs. The thread functions get a Gate, through
 * which the test decides when they may go on and they report back. The Gate is on the test's
 * stack, so a thread must be done with it before the test returns.
 */
#include "platform/osthread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

#include "platform/oserror.h"
#include "platform/ossync.h"

namespace {

struct Gate {
  // Created and destroyed by the test; reportStack does not need it and leaves it null.
  OsEvent *go = nullptr;
  std::atomic<size_t> stackSize{0};
  std::atomic<bool> passed{false};  // set once the wait has returned
};

uint32_t waitForGate(void *arg) {
  Gate *g = static_cast<Gate *>(arg);
  osEventWait(g->go, OS_INFINITE);
  // The last use of the gate by this thread: once the flag is seen, the event may be destroyed.
  g->passed = true;
  return 42;
}

uint32_t reportStack(void *arg) {
  Gate *g = static_cast<Gate *>(arg);
  pthread_attr_t attr;
  size_t size = 0;
  // Asks for the attributes of the running thread, not those requested. On failure the size stays
  // 0, which fails the lower bounds in the test.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  g->stackSize = size;
  return 0;
}

uint32_t quick(void *) { return 7; }

}  // namespace

TEST(OsThread, TimedWaitTimesOutTwiceThenSucceedsTwice) {
  Gate g;
  ASSERT_EQ(osEventCreate(&g.go, 1, 0), OS_OK);
  OsThread *t = nullptr;
  ASSERT_EQ(osThreadCreate(&t, waitForGate, &g, 0), OS_OK);
  EXPECT_EQ(osThreadWait(t, 20), OS_ERR_TIMEOUT);
  EXPECT_EQ(osThreadWait(t, 20), OS_ERR_TIMEOUT);
  uint32_t code = 0;
  // While the thread runs there is no exit code yet, and the call says so instead of waiting.
  EXPECT_EQ(osThreadGetExitCode(t, &code), OS_ERR_BUSY);
  // Manual reset means the thread passes even if it had not reached its wait yet.
  osEventSet(g.go);
  EXPECT_EQ(osThreadWait(t, 10000), OS_OK);
  EXPECT_EQ(osThreadWait(t, 0), OS_OK);  // an ended thread can be waited on again
  EXPECT_EQ(osThreadWait(t, OS_INFINITE), OS_OK);
  EXPECT_EQ(osThreadGetExitCode(t, &code), OS_OK);
  EXPECT_EQ(code, 42u);
  osThreadDestroy(&t);
  EXPECT_EQ(t, nullptr);
  osThreadDestroy(&t);
  osEventDestroy(&g.go);
}

TEST(OsThread, StackSizeIsHonoured) {
  Gate g;
  OsThread *t = nullptr;
  ASSERT_EQ(osThreadCreate(&t, reportStack, &g, 1024 * 1024), OS_OK);
  ASSERT_EQ(osThreadWait(t, 10000), OS_OK);
  EXPECT_GE(g.stackSize.load(), 1024u * 1024u);
  // The upper bound shows that the request was used and not some larger default.
  EXPECT_LT(g.stackSize.load(), 2u * 1024u * 1024u);
  osThreadDestroy(&t);
  // A tiny request is raised to the system minimum rather than failing.
  ASSERT_EQ(osThreadCreate(&t, reportStack, &g, 100), OS_OK);
  ASSERT_EQ(osThreadWait(t, 10000), OS_OK);
  // The request for 100 bytes is below what a thread may have, so the least allowed size is the
  // bound.
  EXPECT_GE(g.stackSize.load(), static_cast<size_t>(PTHREAD_STACK_MIN));
  osThreadDestroy(&t);
}

TEST(OsThread, HandleDestroyedWhileRunningLetsTheThreadFinish) {
  Gate g;
  ASSERT_EQ(osEventCreate(&g.go, 1, 0), OS_OK);
  OsThread *t = nullptr;
  ASSERT_EQ(osThreadCreate(&t, waitForGate, &g, 0), OS_OK);
  osThreadDestroy(&t);
  EXPECT_EQ(t, nullptr);
  osEventSet(g.go);
  // The detached thread runs on to its end; the event may only go once its
  // wait has returned.
  for (int i = 0; i < 5000 && !g.passed.load(); ++i) osThreadSleep(1);
  EXPECT_TRUE(g.passed.load());
  osEventDestroy(&g.go);
}

TEST(OsThread, BadArgumentsLeaveTheHolderAlone) {
  OsThread *t = nullptr;
  EXPECT_EQ(osThreadCreate(&t, nullptr, nullptr, 0), OS_ERR_ARG);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(osThreadCreate(&t, quick, nullptr, 0), OS_OK);
  OsThread *keep = t;
  // Overwriting a full holder would lose the handle of the running thread, so it is refused.
  EXPECT_EQ(osThreadCreate(&t, quick, nullptr, 0), OS_ERR_ARG);
  EXPECT_EQ(t, keep);
  // Asked from the test's thread, not from the one behind the handle.
  EXPECT_EQ(osThreadIsCurrent(t), 0);
  ASSERT_EQ(osThreadWait(t, OS_INFINITE), OS_OK);
  osThreadDestroy(&t);
  EXPECT_NE(osThreadGetCurrentId(), 0u);
}
