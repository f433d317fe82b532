/*
 * Compares what the system queries return with independent sources: df, sysconf, uname and the C
 * library. Where no exact value can be known, it checks relations between the results instead,
 * such as free space not exceeding the total. One test installs a hook to make the disk look full,
 * and removes it again before the results are judged. Strings and arrays returned by the queries
 * are freed here with free.
 */
#include "platform/ossys.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/oserror.h"
#include "platform/oshook.h"
#include "support/testutil.h"

TEST(OsSys, DiskSpaceAgreesWithDf) {
  uint64_t avail = 0, total = 0, free = 0;
  ASSERT_EQ(osSysGetDiskSpace(testTempDir().c_str(), &avail, &total, &free), OS_OK);
  EXPECT_GT(total, 0u);
  // Space reserved for the superuser counts as free but not as available.
  EXPECT_LE(avail, free);
  EXPECT_LE(free, total);
  std::string out;
  // With -B1 the size is in bytes, and tail drops the header line. Only the size is compared,
  // because it does not change while other programs write.
  ASSERT_EQ(testRunCommand("df -B1 --output=size '" + testTempDir() + "' | tail -1", &out), 0);
  EXPECT_EQ(std::stoull(out), total);
  EXPECT_EQ(osSysGetDiskSpace((testTempDir() + "/missing/dir").c_str(), &avail, nullptr, nullptr), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_PATH_NOT_FOUND);
}

namespace {

// The guards allow for an output the caller did not ask for, like the null last argument below.
void fullDisk(void *, const char *, uint64_t *avail, uint64_t *, uint64_t *free) {
  if (avail) *avail = 0;
  if (free) *free = 0;
}

}  // namespace

TEST(OsSys, HookCanReportAFullDisk) {
  OsHookTable hooks{};
  hooks.afterDiskSpace = fullDisk;
  osHookSet(&hooks);
  // Starting at 1 makes the later 0 prove that the value was written.
  uint64_t avail = 1, total = 0;
  EXPECT_EQ(osSysGetDiskSpace(testTempDir().c_str(), &avail, &total, nullptr), OS_OK);
  // The table lives on this stack frame, so the hook must be removed before the test returns.
  osHookSet(nullptr);
  EXPECT_EQ(avail, 0u);
  // The hook leaves the total alone, so this value comes from the real query.
  EXPECT_GT(total, 0u);
}

TEST(OsSys, MemoryStatusIsConsistent) {
  OsMemoryStatus m;
  ASSERT_EQ(osSysGetMemoryStatus(&m), OS_OK);
  EXPECT_GT(m.totalPhys, 0u);
  EXPECT_LE(m.availPhys, m.totalPhys);
  EXPECT_LE(m.memoryLoad, 100u);
  EXPECT_LE(m.availSwap, m.totalSwap);
  EXPECT_EQ(m.totalPhys, static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
}

TEST(OsSys, Ipv4AddressesAreAscendingAndIncludeLoopback) {
  uint32_t *addrs = nullptr;
  int count = -1;
  ASSERT_EQ(osSysGetIpv4Addresses(&addrs, &count), OS_OK);
  ASSERT_GE(count, 1);
  bool loopback = false;
  for (int i = 0; i < count; ++i) {
    if (addrs[i] == 0x7F000001u) loopback = true;
    if (i) {
      // Strictly less, so an address listed twice fails too.
      EXPECT_LT(addrs[i - 1], addrs[i]);
    }
  }
  EXPECT_TRUE(loopback);
  free(addrs);
  // A holder that is not null is refused; the number 8 is merely some non-null pointer.
  uint32_t *bad = reinterpret_cast<uint32_t *>(8);
  EXPECT_EQ(osSysGetIpv4Addresses(&bad, &count), OS_ERR_ARG);
}

TEST(OsSys, HostNameUserIdsAndCounts) {
  char *name = nullptr;
  ASSERT_EQ(osSysGetHostName(&name), OS_OK);
  std::string out;
  testRunCommand("uname -n", &out);
  // uname ends its output with a newline, which the returned name lacks.
  EXPECT_EQ(std::string(name) + "\n", out);
  free(name);
  EXPECT_EQ(osSysGetUid(), static_cast<uint32_t>(getuid()));
  EXPECT_EQ(osSysGetEuid(), static_cast<uint32_t>(geteuid()));
  EXPECT_GE(osSysGetCpuCount(), 1);
  EXPECT_GE(osSysGetPageSize(), 4096);
  char *home = nullptr;
  ASSERT_EQ(osSysGetHomeDir(&home), OS_OK);
  EXPECT_NE(home[0], '\0');
  free(home);
}
