#include "foundation/host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/strlist.h"
#include "support/testutil.h"

namespace {

std::vector<uint32_t> g_fakeAddrs;
int g_fakeResult = 0;

int fakeQuery(uint32_t **pAddrs, int *pCount) {
  *pCount = 0;
  if (g_fakeResult != 0) return g_fakeResult;
  if (g_fakeAddrs.empty()) return 0;
  *pAddrs = static_cast<uint32_t *>(malloc(g_fakeAddrs.size() * sizeof(uint32_t)));
  memcpy(*pAddrs, g_fakeAddrs.data(), g_fakeAddrs.size() * sizeof(uint32_t));
  *pCount = static_cast<int>(g_fakeAddrs.size());
  return 0;
}

struct FakeAddresses {
  explicit FakeAddresses(std::vector<uint32_t> a, int result = 0) {
    g_fakeAddrs = std::move(a);
    g_fakeResult = result;
    hostSetAddressQuery(fakeQuery);
  }
  ~FakeAddresses() { hostSetAddressQuery(nullptr); }
};

constexpr uint32_t ip(int a, int b, int c, int d) {
  return (static_cast<uint32_t>(a) << 24) | (b << 16) | (c << 8) | d;
}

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
  ~InDirectory() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

std::string uidText() {
  char *t = hostProductUidText();
  std::string s = t ? t : "";
  free(t);
  return s;
}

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
  EXPECT_EQ(hostSnmpInit(&again), -1);
  SnmpResult *r = nullptr;
  ASSERT_EQ(hostSnmpQuery(ctx, &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_LE(r->count, HOST_MAX_ADDRESSES);
  uint64_t previous = 0;
  for (int32_t i = 0; i < r->count; i++) {
    unsigned a, b, c, d;
    char tail;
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
  EXPECT_EQ(umask(022), 022);
  EXPECT_NE(uid, 0u);
  char expected[16];
  snprintf(expected, sizeof expected, "%010u", uid);
  EXPECT_EQ(testReadFile("uid/uid.dat"), expected);
  EXPECT_EQ(uidText(), expected);
  EXPECT_EQ(testReadFile("uid/readme.txt"), "Warning : Do not delete the contents of this directory");
  EXPECT_EQ(modeOf("uid") & 0700, 0700u);  // the owner may add and remove files
  EXPECT_EQ(modeOf("uid") & 0022, 0u);
  EXPECT_EQ(modeOf("uid/uid.dat") & 0222, 0u);
  EXPECT_NE(modeOf("uid/uid.dat") & 0400, 0u);
  EXPECT_EQ(modeOf("uid/readme.txt") & 0600, 0600u);

  EXPECT_EQ(hostLoadProductUid(), uid);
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
    unlink("uid/uid.dat");
    ASSERT_TRUE(testWriteFile("uid/uid.dat", bad));
    chmod("uid/uid.dat", 0444);
    uint32_t uid = hostLoadProductUid();
    EXPECT_NE(uid, 0u) << bad;
    char expected[16];
    snprintf(expected, sizeof expected, "%010u", uid);
    EXPECT_EQ(testReadFile("uid/uid.dat"), expected) << bad;
  }
}
