/*
 * Exercises byte-range locks between two descriptors of one process, between threads and between
 * processes. Each test works on its own file; most open it twice, lock through the first
 * descriptor and observe the result through the second or through a forked child. The expected
 * conflicts rest on locks that belong to an open file and not to a process, since otherwise two
 * descriptors of one process could not exclude each other.
 */
#include "platform/oslock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/ostime.h"
#include "support/testutil.h"

namespace {

// Uses EXPECT because a failing ASSERT returns without a value, which a function with a result
// does not allow. A failed open is recorded and the caller runs on.
int openRw(const std::string &path) {
  int fd = -1;
  EXPECT_EQ(osFileOpen(path.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE, 0600, &fd), OS_OK);
  return fd;
}

// Forks a child that tries the lock on its own descriptor of path and exits
// 0 when it got it, 1 when busy, 2 on any other result.
int tryInChild(const std::string &path, int64_t offset, int64_t length, int mode) {
  pid_t pid = fork();
  if (pid == 0) {
    // The path is opened anew because descriptors inherited through fork share the parent's open
    // file, and with it the parent's locks, so they would not conflict.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    int r = osLockTry(fd, offset, length, mode);
    // _exit skips the exit handlers and buffered output copied from the parent. A lock the child
    // got ends with the child, so a successful try leaves nothing behind.
    _exit(r == OS_OK ? 0 : r == OS_ERR_BUSY ? 1 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches no expected result.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(OsLock, ExclusiveLockExcludesSecondDescriptorAndChildProcess) {
  std::string path = testTempDir() + "/lock-a";
  int a = openRw(path), b = openRw(path);
  ASSERT_EQ(osLockTry(a, 0, 1, OS_LOCK_EXCLUSIVE), OS_OK);
  EXPECT_EQ(osLockTry(b, 0, 1, OS_LOCK_EXCLUSIVE), OS_ERR_BUSY);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_LOCK_VIOLATION);
  EXPECT_EQ(osLockTry(b, 0, 1, OS_LOCK_SHARED), OS_ERR_BUSY);
  EXPECT_EQ(tryInChild(path, 0, 1, OS_LOCK_EXCLUSIVE), 1);
  EXPECT_EQ(tryInChild(path, 0, 1, OS_LOCK_SHARED), 1);
  // Other bytes stay free.
  EXPECT_EQ(osLockTry(b, 1, 10, OS_LOCK_EXCLUSIVE), OS_OK);
  // Descriptor a holds byte 0 and b holds bytes 1 to 10, so byte 20 is free of both.
  EXPECT_EQ(tryInChild(path, 20, 1, OS_LOCK_EXCLUSIVE), 0);
  // Released: the others get it.
  ASSERT_EQ(osLockRelease(a, 0, 1), OS_OK);
  EXPECT_EQ(tryInChild(path, 0, 1, OS_LOCK_EXCLUSIVE), 0);
  EXPECT_EQ(osLockTry(b, 0, 1, OS_LOCK_EXCLUSIVE), OS_OK);
  osFileClose(a);
  osFileClose(b);
}

TEST(OsLock, SharedLocksShareAndExcludeWriters) {
  std::string path = testTempDir() + "/lock-b";
  int a = openRw(path), b = openRw(path);
  ASSERT_EQ(osLockTry(a, 0, 0, OS_LOCK_SHARED), OS_OK);
  EXPECT_EQ(osLockTry(b, 0, 0, OS_LOCK_SHARED), OS_OK);
  EXPECT_EQ(tryInChild(path, 100, 1, OS_LOCK_SHARED), 0);
  EXPECT_EQ(tryInChild(path, 100, 1, OS_LOCK_EXCLUSIVE), 1);  // length 0 covers the whole file
  osFileClose(a);
  osFileClose(b);
}

TEST(OsLock, ClosingAnotherDescriptorOfTheFileKeepsTheLock) {
  // The fault of plain POSIX record locks: any close drops them all.
  std::string path = testTempDir() + "/lock-c";
  int a = openRw(path), b = openRw(path);
  ASSERT_EQ(osLockTry(a, 0, 1, OS_LOCK_EXCLUSIVE), OS_OK);
  osFileClose(b);
  EXPECT_EQ(tryInChild(path, 0, 1, OS_LOCK_EXCLUSIVE), 1);
  osFileClose(a);  // the last descriptor of the open file: released
  EXPECT_EQ(tryInChild(path, 0, 1, OS_LOCK_EXCLUSIVE), 0);
}

TEST(OsLock, WaitBlocksUntilReleasedAndTimedWaitTimesOut) {
  std::string path = testTempDir() + "/lock-d";
  int a = openRw(path), b = openRw(path);
  ASSERT_EQ(osLockTry(a, 0, 1, OS_LOCK_EXCLUSIVE), OS_OK);
  EXPECT_EQ(osLockWaitTimed(b, 0, 1, OS_LOCK_EXCLUSIVE, 30), OS_ERR_TIMEOUT);
  int64_t t0 = osTimeMonotonicMs();
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    osLockRelease(a, 0, 1);
  });
  EXPECT_EQ(osLockWait(b, 0, 1, OS_LOCK_EXCLUSIVE), OS_OK);  // another thread, same process
  // The clock is read before the thread starts its 30 ms sleep, so the wait should last about that
  // long; 25 leaves room for rounding.
  EXPECT_GE(osTimeMonotonicMs() - t0, 25);
  releaser.join();
  // The wait left b with an exclusive lock, so even a shared try through a is refused.
  EXPECT_EQ(osLockTry(a, 0, 1, OS_LOCK_SHARED), OS_ERR_BUSY);
  osFileClose(a);
  osFileClose(b);
}

TEST(OsLock, DescriptorsAreCloseOnExecAndBadArgumentsFail) {
  std::string path = testTempDir() + "/lock-e";
  int a = openRw(path);
  EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
  int raw = open(path.c_str(), O_RDWR);
  EXPECT_FALSE(fcntl(raw, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(osLockSetCloseOnExec(raw), OS_OK);
  EXPECT_TRUE(fcntl(raw, F_GETFD) & FD_CLOEXEC);
  close(raw);
  // Each of these calls has one bad argument, in turn a negative offset, an unknown mode and an
  // invalid descriptor, so the error can have no other cause.
  EXPECT_EQ(osLockTry(a, -1, 1, OS_LOCK_SHARED), OS_ERR_ARG);
  EXPECT_EQ(osLockTry(a, 0, 1, 7), OS_ERR_ARG);
  EXPECT_EQ(osLockTry(-1, 0, 1, OS_LOCK_SHARED), OS_ERR_ARG);
  osFileClose(a);
}
