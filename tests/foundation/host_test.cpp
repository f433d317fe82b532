/*
 * Tests the list of local IPv4 addresses and the product id kept in uid/uid.dat below the working
 * directory. One address test compares a real query with the output of the ip tool; the others
 * install fakeQuery to control order, duplicates, the cap and failures. The id tests first change
 * into a directory of their own, then check files, permission bits and the dependence on the
 * clock. Much of this alters state of the whole process, such as the query hook, working
 * directory, umask and test clocks, so it has to be put back before the next test.
 */
#include "foundation/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "foundation/strlist.h"
#include "foundation/timeutil.h"
#include "platform/childutil.h"
#include "service/globallog.h"
#include "support/testutil.h"

namespace {

// The hook is a plain function without a context argument, so the fake's data and result have to
// be globals.
std::vector<uint32_t> g_fakeAddrs;
int g_fakeResult = 0;

// The buffer is allocated with malloc and the fake keeps no pointer to it, so releasing it falls
// to the caller. On failure or with no addresses only the count is written, as 0.
int fakeQuery(uint32_t **pAddrs, int *pCount) {
  *pCount = 0;
  if (g_fakeResult != 0) return g_fakeResult;
  if (g_fakeAddrs.empty()) return 0;
  *pAddrs = static_cast<uint32_t *>(malloc(g_fakeAddrs.size() * sizeof(uint32_t)));
  memcpy(*pAddrs, g_fakeAddrs.data(), g_fakeAddrs.size() * sizeof(uint32_t));
  *pCount = static_cast<int>(g_fakeAddrs.size());
  return 0;
}

// Installs the fake for one scope. Guards do not stack: a second one replaces the addresses of the
// first, and whichever ends first removes the hook for both.
struct FakeAddresses {
  explicit FakeAddresses(std::vector<uint32_t> a, int result = 0) {
    g_fakeAddrs = std::move(a);
    g_fakeResult = result;
    hostSetAddressQuery(fakeQuery);
  }
  ~FakeAddresses() { hostSetAddressQuery(nullptr); }
};

constexpr uint32_t ip(int a, int b, int c, int d) {
  // The cast comes first because 192 << 24 does not fit a signed int. With the first part in the
  // top byte, numeric order is the order of the dotted parts from left to right.
  return (static_cast<uint32_t>(a) << 24) | (b << 16) | (c << 8) | d;
}

// A failure also gives an empty vector, after checking that no list was handed out, so callers
// cannot tell it from a host without addresses.
std::vector<std::string> listAddresses() {
  StringList *list = nullptr;
  std::vector<std::string> out;
  if (hostLocalAddresses(&list, nullptr) == 0) {
    for (int32_t i = 0; i < list->count; i++) out.push_back(list->strings[i] ? list->strings[i] : "");
    strlistFree(list);
  } else {
    EXPECT_EQ(list, nullptr);
  }
  return out;
}

std::string firstAddress() {
  char *a = hostFirstLocalAddress(nullptr);
  std::string s = a ? a : "<none>";
  free(a);
  return s;
}

// Runs a test body inside a fresh working directory.
struct InDirectory {
  std::string old;
  explicit InDirectory(const std::string &dir) {
    char buf[4096];
    old = getcwd(buf, sizeof buf);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // The working directory belongs to the whole process, so later relative names depend on this
  // return.
  ~InDirectory() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

std::string uidText() {
  char *t = hostProductUidText();
  std::string s = t ? t : "";
  free(t);
  return s;
}

// The mask drops the file type bits. A missing file gives 0, so a check that some bits are absent
// proves nothing unless another check shows that the file exists.
mode_t modeOf(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace

TEST(HostAddresses, RealListIsDottedAscendingAndUnique) {
  SnmpContext *ctx = nullptr;
  ASSERT_EQ(hostSnmpInit(&ctx), 0);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->ready, 1);
  SnmpContext *again = ctx;
  // A pointer that already holds a context is refused, so the first one is not overwritten and
  // lost.
  EXPECT_EQ(hostSnmpInit(&again), -1);
  SnmpResult *r = nullptr;
  ASSERT_EQ(hostSnmpQuery(ctx, &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_LE(r->count, HOST_MAX_ADDRESSES);
  // The addresses the system's own tool lists (the loopback address at
  // least) are all there.
  std::string tool;
  ASSERT_EQ(testRunCommand("ip -4 -o addr show | awk '{print $4}' | cut -d/ -f1 | sort -u", &tool), 0);
  std::set<std::string> expected, listed;
  for (size_t at = 0; at < tool.size();) {
    size_t eol = tool.find('\n', at);
    if (eol == std::string::npos) eol = tool.size();
    if (eol > at) expected.insert(tool.substr(at, eol - at));
    at = eol + 1;
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(expected.count("127.0.0.1"));
  for (int32_t i = 0; i < r->count; i++) listed.insert(r->addresses[i]);
  EXPECT_EQ(listed, expected);
  uint64_t previous = 0;
  for (int32_t i = 0; i < r->count; i++) {
    unsigned a, b, c, d;
    char tail;
    // The trailing %c would make the count 5 if anything followed the fourth number.
    ASSERT_EQ(sscanf(r->addresses[i], "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4) << r->addresses[i];
    uint64_t value = ((static_cast<uint64_t>(a) << 24) | (b << 16) | (c << 8) | d) + 1;
    EXPECT_GT(value, previous);
    previous = value;
  }
  hostSnmpFreeResult(&r);
  EXPECT_EQ(r, nullptr);
  hostSnmpFree(&ctx);
  EXPECT_EQ(ctx, nullptr);
  hostSnmpFree(&ctx);
  EXPECT_EQ(hostSnmpQuery(nullptr, &r), -1);
}

TEST(HostAddresses, ListIsSortedNumericallyAndCapped) {
  FakeAddresses fake({ip(192, 168, 1, 2), ip(10, 0, 0, 5), ip(9, 1, 2, 3), ip(127, 0, 0, 1), ip(10, 0, 0, 5)});
  EXPECT_EQ(listAddresses(), (std::vector<std::string>{"9.1.2.3", "10.0.0.5", "127.0.0.1", "192.168.1.2"}));
  std::vector<uint32_t> many;
  for (int i = 0; i < 150; i++) many.push_back(ip(10, 1, i, 1));
  FakeAddresses lots(many);
  std::vector<std::string> got = listAddresses();
  ASSERT_EQ(got.size(), 100u);
  // The third part runs from 0 to 149 and the lowest 100 addresses are kept, so the last one has
  // 99 there.
  EXPECT_EQ(got.back(), "10.1.99.1");
}

TEST(HostAddresses, FirstAddressSkipsLoopbackAndAny) {
  {
    FakeAddresses fake({ip(127, 0, 0, 1)});
    EXPECT_EQ(firstAddress(), "<none>");
    EXPECT_EQ(listAddresses(), (std::vector<std::string>{"127.0.0.1"}));
  }
  {
    FakeAddresses fake({ip(0, 0, 0, 0), ip(127, 0, 0, 1), ip(172, 16, 4, 20), ip(10, 9, 8, 7)});
    EXPECT_EQ(firstAddress(), "10.9.8.7");
  }
  {
    FakeAddresses none({});
    EXPECT_EQ(firstAddress(), "<none>");
    EXPECT_TRUE(listAddresses().empty());
  }
  {
    FakeAddresses failing({ip(10, 0, 0, 1)}, -5);
    EXPECT_EQ(firstAddress(), "<none>");
    EXPECT_TRUE(listAddresses().empty());
  }
  StringList *held = strlistCreate(1);
  StringList *holder = held;
  // An output pointer that already holds a list is rejected and left alone, so the caller can
  // still free its list.
  EXPECT_EQ(hostLocalAddresses(&holder, nullptr), -3);
  EXPECT_EQ(holder, held);
  strlistFree(held);
  EXPECT_EQ(hostLocalAddresses(nullptr, nullptr), -3);
}

// The id directory stays writable for its owner (only uid.dat is read-only),
// and the process's creation mask is left as it was.
TEST(HostProductUid, CreatesAWritableDirectoryAndAReadOnlyIdFile) {
  InDirectory in(testMakeDir("uid"));
  EXPECT_EQ(uidText(), "0000000000");
  mode_t oldMask = umask(022);
  uint32_t uid = hostLoadProductUid();
  // The mask can only be read by setting it. Passing 022 again returns what the load left behind
  // and changes nothing if it was restored.
  EXPECT_EQ(umask(022), 022);
  EXPECT_NE(uid, 0u);
  char expected[16];
  // The largest 32-bit value, 4294967295, has ten digits, so the text is always exactly ten
  // characters long and fits the buffer.
  snprintf(expected, sizeof expected, "%010u", uid);
  EXPECT_EQ(testReadFile("uid/uid.dat"), expected);
  EXPECT_EQ(uidText(), expected);
  EXPECT_EQ(testReadFile("uid/readme.txt"), "Warning : Do not delete the contents of this directory");
  EXPECT_EQ(modeOf("uid") & 0700, 0700u);  // the owner may add and remove files
  EXPECT_EQ(modeOf("uid") & 0022, 0u);
  EXPECT_EQ(modeOf("uid/uid.dat") & 0222, 0u);
  // Needed beside the check above, which a missing file would pass as well.
  EXPECT_NE(modeOf("uid/uid.dat") & 0400, 0u);
  EXPECT_EQ(modeOf("uid/readme.txt") & 0600, 0600u);

  EXPECT_EQ(hostLoadProductUid(), uid);
  // Removing a file needs write permission on its directory, not on the file, so the read-only id
  // can be deleted.
  EXPECT_EQ(unlink("uid/uid.dat"), 0);
  uint32_t fresh = hostLoadProductUid();
  EXPECT_NE(fresh, 0u);
  EXPECT_NE(fresh, uid);
  snprintf(expected, sizeof expected, "%010u", fresh);
  EXPECT_EQ(testReadFile("uid/uid.dat"), expected);
  umask(oldMask);
}

TEST(HostProductUid, ReadsAnExistingIdAndReplacesAnInvalidOne) {
  InDirectory in(testMakeDir("uid"));
  ASSERT_EQ(mkdir("uid", 0755), 0);
  ASSERT_TRUE(testWriteFile("uid/uid.dat", "0000000042"));
  EXPECT_EQ(hostLoadProductUid(), 42u);
  EXPECT_EQ(uidText(), "0000000042");

  // Not an id, and read-only: a new id replaces it.
  for (const char *bad : {"garbage", "9999999999", ""}) {
    // From the second round on this is the read-only file the load wrote, so it is removed instead
    // of written over.
    unlink("uid/uid.dat");
    ASSERT_TRUE(testWriteFile("uid/uid.dat", bad));
    chmod("uid/uid.dat", 0444);
    // "9999999999" has the right ten digits but exceeds 4294967295, so checking the length alone
    // would not reject it.
    uint32_t uid = hostLoadProductUid();
    EXPECT_NE(uid, 0u) << bad;
    char expected[16];
    snprintf(expected, sizeof expected, "%010u", uid);
    EXPECT_EQ(testReadFile("uid/uid.dat"), expected) << bad;
  }
}

namespace {

// The id a fresh installation draws at the given UTC time and counter
// reading (a new working directory each time).
uint32_t uidAt(int64_t epochSeconds, int64_t ticks) {
  InDirectory in(testMakeDir("uidat"));
  timeSetTestClock(&epochSeconds);
  timeSetTestCounter(&ticks);
  uint32_t uid = hostLoadProductUid();
  // Both overrides were given addresses of this call's own parameters, and later tests need the
  // real time, so they are cleared before returning.
  timeSetTestClock(nullptr);
  timeSetTestCounter(nullptr);
  return uid;
}

}  // namespace

// Every part of the start-up time that seeds the generator changes the id:
// installations made at the same hour, minute and clock reading on other
// days get other ids.
TEST(HostProductUid, DependsOnEveryPartOfTheStartUpTime) {
  struct tm t = {};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 19;
  t.tm_hour = 4;
  t.tm_min = 30;
  // timegm reads the fields as UTC whatever the local time zone, giving 19 December 2026, 04:30.
  const int64_t base = static_cast<int64_t>(timegm(&t));
  const int64_t freq = timeCounterFrequency();
  // 1234 seconds and 567 microseconds in counter ticks. The division gives whole ticks per
  // microsecond; at a frequency below one million it would be 0 and the last variant would equal
  // the reference.
  const int64_t ticks = 1234 * freq + freq / 1000000 * 567;
  uint32_t reference = uidAt(base, ticks);
  EXPECT_NE(reference, 0u);
  EXPECT_EQ(uidAt(base, ticks), reference);  // the same moment, the same id
  // The offsets keep the other parts where the calendar allows: 365 days lead to 19 December 2027,
  // changing only the year, while 31 days lead to 19 January 2027 and so change month and year.
  struct Variant {
    const char *what;
    int64_t epoch, ticks;
  } variants[] = {
      {"another day", base + 86400, ticks},       {"another month", base + 31 * 86400, ticks},
      {"another year", base + 365 * 86400, ticks}, {"another hour", base + 3600, ticks},
      {"another minute", base + 60, ticks},       {"another second of the clock", base, ticks + freq},
      {"another microsecond", base, ticks + freq / 1000000},
  };
  std::set<uint32_t> ids = {reference};
  for (const Variant &v : variants) {
    uint32_t uid = uidAt(v.epoch, v.ticks);
    EXPECT_NE(uid, reference) << v.what;
    ids.insert(uid);
  }
  // The set must hold 8 ids, the reference and seven variants, so the variants also differ from
  // one another.
  EXPECT_EQ(ids.size(), 1 + sizeof variants / sizeof variants[0]);
}

// An id that cannot be kept (the directory is not writable) is not handed
// out as the installation's id: the result is 0 and the global log says why.
// Run without root's rights, which would write anyway.
TEST(HostProductUid, AnIdThatCannotBeKeptIsZeroAndLogged) {
  // The body runs in a child process, whose result comes back only as an exit code: 2 and 3 stand
  // for failed preparation, 4 to 6 for the checks. A later failed check replaces the code of an
  // earlier one.
  int status = runUnprivileged([] {
    char dir[] = "/tmp/tamrix-uid-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 2;
    std::string log = std::string(dir) + "/global.log";
    logSetGlobalPath(log.c_str(), 0);
    // With mode 0500 the owner may list and enter the directory but not create uid.dat in it.
    if (mkdir("uid", 0500) != 0) return 3;
    int rc = 0;
    if (hostLoadProductUid() != 0) rc = 4;
    char *text = hostProductUidText();
    if (!text || strcmp(text, "0000000000") != 0) rc = 5;
    free(text);
    if (testReadFile(log).find("uid/uid.dat") == std::string::npos) rc = 6;
    chmod("uid", 0700);
    testRunCommand(std::string("rm -rf '") + dir + "'");
    return rc;
  });
  // The exit code has a meaning only if the child ended normally, so this is asserted first.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
