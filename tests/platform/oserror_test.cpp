/*
 * Checks how errno values become Win32 and WinSock codes, and how the last error is stored and
 * turned into text. A failing call goes through one of the osErrorFail functions, which record the
 * error for the current thread and return the code to hand on. The tests clear the error first, so
 * a value left by an earlier step cannot pass for a new one.
 */
#include "platform/oserror.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <netdb.h>

#include <string>
#include <thread>

TEST(OsError, ErrnoMapsToTheWin32AndWinSockCodes) {
  struct Case {
    int err;
    uint32_t win32;
    // Where there is no WinSock counterpart in the table, the errno value itself is expected back,
    // as with ENOENT.
    int winsock;
  };
  // The mapping is not one to one: ENOSPC and EDQUOT both mean a full disk, EPIPE and ECONNRESET
  // share a WinSock code, and several network errors fall back to OS_ERROR_GEN_FAILURE.
  const Case cases[] = {
      {0, 0, 0},
      {ENOENT, OS_ERROR_FILE_NOT_FOUND, ENOENT},
      {ENOTDIR, OS_ERROR_PATH_NOT_FOUND, ENOTDIR},
      {EACCES, OS_ERROR_ACCESS_DENIED, OS_WSAEACCES},
      {EEXIST, OS_ERROR_ALREADY_EXISTS, EEXIST},
      {ENOSPC, OS_ERROR_DISK_FULL, ENOSPC},
      {EDQUOT, OS_ERROR_DISK_FULL, EDQUOT},
      {EAGAIN, OS_ERROR_LOCK_VIOLATION, OS_WSAEWOULDBLOCK},
      {EBUSY, OS_ERROR_SHARING_VIOLATION, EBUSY},
      {EINTR, OS_ERROR_OPERATION_ABORTED, OS_WSAEINTR},
      {EINPROGRESS, OS_ERROR_GEN_FAILURE, OS_WSAEINPROGRESS},
      {ECONNREFUSED, OS_ERROR_GEN_FAILURE, OS_WSAECONNREFUSED},
      {ETIMEDOUT, OS_ERROR_TIMEOUT, OS_WSAETIMEDOUT},
      {ECONNRESET, OS_ERROR_GEN_FAILURE, OS_WSAECONNRESET},
      {EPIPE, OS_ERROR_BROKEN_PIPE, OS_WSAECONNRESET},
      {EHOSTUNREACH, OS_ERROR_GEN_FAILURE, OS_WSAEHOSTUNREACH},
      {ENOTCONN, OS_ERROR_GEN_FAILURE, OS_WSAENOTCONN},
      {EADDRINUSE, OS_ERROR_GEN_FAILURE, OS_WSAEADDRINUSE},
      {ENETUNREACH, OS_ERROR_GEN_FAILURE, OS_WSAENETUNREACH},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(osErrorToWin32(c.err), c.win32) << "errno " << c.err;
    EXPECT_EQ(osErrorToWinSock(c.err), c.winsock) << "errno " << c.err;
  }
  // The values later code compares against, as Windows defines them.
  EXPECT_EQ(OS_WSAEWOULDBLOCK, 10035);
  EXPECT_EQ(OS_WSAECONNREFUSED, 10061);
  EXPECT_EQ(OS_WSAHOST_NOT_FOUND, 11001);
  EXPECT_EQ(OS_ERROR_FILE_EXISTS, 80u);
  EXPECT_EQ(OS_ERROR_SHARING_VIOLATION, 32u);
}

TEST(OsError, AddressLookupFailuresMapToWinSock) {
  EXPECT_EQ(osErrorFromAddrInfo(0), 0);
  EXPECT_EQ(osErrorFromAddrInfo(EAI_NONAME), OS_WSAHOST_NOT_FOUND);
  EXPECT_EQ(osErrorFromAddrInfo(EAI_AGAIN), OS_WSATRY_AGAIN);
  EXPECT_EQ(osErrorFromAddrInfo(EAI_FAIL), OS_WSANO_RECOVERY);
}

TEST(OsError, FailureReturnsSetTheLastErrorAndGiveTheCode) {
  osErrorClear();
  EXPECT_EQ(osErrorFailArg(), OS_ERR_ARG);
  EXPECT_EQ(osErrorGet(), EINVAL);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_INVALID_PARAMETER);
  struct Case {
    int err;
    int code;
    uint32_t win32;
  };
  // ENOMEM alone has a return code of its own here; the others give OS_ERR_SYSTEM and are told
  // apart by the last error.
  const Case cases[] = {
      {ENOMEM, OS_ERR_MEMORY, OS_ERROR_NOT_ENOUGH_MEMORY},
      {EACCES, OS_ERR_SYSTEM, OS_ERROR_ACCESS_DENIED},
      {ENOENT, OS_ERR_SYSTEM, OS_ERROR_FILE_NOT_FOUND},
  };
  for (const Case &c : cases) {
    osErrorClear();
    EXPECT_EQ(osErrorFailErrno(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(osErrorGet(), c.err);
    EXPECT_EQ(osErrorGetWin32(), c.win32) << "errno " << c.err;
  }
  osErrorClear();
  EXPECT_EQ(osErrorFailTimeout(), OS_ERR_TIMEOUT);
  EXPECT_EQ(osErrorGet(), ETIMEDOUT);
  // A timed-out wait records OS_WAIT_TIMEOUT, not the OS_ERROR_TIMEOUT that the table gives for
  // ETIMEDOUT.
  EXPECT_EQ(osErrorGetWin32(), OS_WAIT_TIMEOUT);
}

TEST(OsError, LastErrorIsPerThread) {
  osErrorSet(ENOSPC);
  int other = -1;
  std::thread([&] {
    // Stores a Win32 code chosen by the caller; EEXIST alone would map to OS_ERROR_ALREADY_EXISTS.
    osErrorSetWin32(EEXIST, OS_ERROR_FILE_EXISTS);
    other = osErrorGet();
  }).join();
  // The join comes before this read, so other is settled. The main thread's ENOSPC must have
  // survived the other thread's error.
  EXPECT_EQ(other, EEXIST);
  EXPECT_EQ(osErrorGet(), ENOSPC);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_DISK_FULL);
  EXPECT_EQ(osErrorGetWinSock(), ENOSPC);
  osErrorClear();
  EXPECT_EQ(osErrorGet(), 0);
  EXPECT_EQ(osErrorGetWin32(), 0u);
}

TEST(OsError, TextIsWrittenIntoTheCallersBuffer) {
  char buf[64];
  EXPECT_EQ(std::string(osErrorGetText(ENOENT, buf, sizeof buf)), "No such file or directory");
  char tiny[5];
  osErrorGetText(ENOENT, tiny, sizeof tiny);
  // Five bytes hold four characters and the terminator, so the text is cut and not overrun.
  EXPECT_EQ(std::string(tiny), "No s");
  // An unknown number still gives some text, so callers can print the result without a check.
  EXPECT_FALSE(std::string(osErrorGetText(99999, buf, sizeof buf)).empty());
}
