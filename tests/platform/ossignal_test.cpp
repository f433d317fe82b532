/*
 * Checks that once the process ignores SIGPIPE, writing to a pipe without a reader returns an
 * error instead of ending the process.
 */
#include "platform/ossignal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/oserror.h"

TEST(OsSignal, WriteToABrokenPipeFailsWithEpipe) {
  ASSERT_EQ(osSignalIgnorePipe(), OS_OK);
  ASSERT_EQ(osSignalIgnorePipe(), OS_OK);  // repeating it is harmless
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the sole read end closed, the next write has no reader, which is what raises EPIPE.
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}
