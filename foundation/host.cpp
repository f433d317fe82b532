#include "foundation/host.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/file.h"
#include "foundation/random.h"
#include "foundation/strlist.h"
#include "foundation/timeutil.h"
#include "platform/osdir.h"
#include "platform/osfile.h"
#include "platform/ossys.h"
#include "service/globallog.h"

namespace {

std::atomic<HostAddressQuery> g_addressQuery{nullptr};
std::atomic<uint32_t> g_productUid{0};

constexpr char kUidDirectory[] = "uid";
constexpr char kUidFile[] = "uid/uid.dat";
constexpr char kUidReadme[] = "uid/readme.txt";
constexpr char kUidReadmeText[] = "Warning : Do not delete the contents of this directory";
// Draws discarded after seeding before the id is drawn. The subtractive
// part is linear in its seeds: after nine draws the minute, the clock's
// seconds and its microseconds enter the next number with the distinct
// weights 4, 1 and -3 (with eight, seconds and microseconds would weigh the
// same, and a second more and a microsecond more would give one id).
constexpr int kUidWarmUpDraws = 9;

// Reads a UID from the first ten bytes of the file; 0 when there is none.
uint32_t hostReadUidFile() {
  FILE *f = fopen(kUidFile, "rb");
  if (!f) return 0;
  char digits[11] = {0};
  size_t n = fread(digits, 1, 10, f);
  fclose(f);
  uint64_t value = 0;
  for (size_t i = 0; i < n && digits[i] >= '0' && digits[i] <= '9'; i++)
    value = value * 10 + static_cast<unsigned>(digits[i] - '0');
  // Ten digits may exceed 32 bits: such a file holds no UID we wrote.
  if (value > UINT32_MAX) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

void hostSetAddressQuery(HostAddressQuery query) { g_addressQuery.store(query); }

int hostSnmpInit(SnmpContext **ppCtx) {
  if (!ppCtx || *ppCtx) return -1;
  SnmpContext *ctx = static_cast<SnmpContext *>(calloc(1, sizeof(SnmpContext)));
  if (!ctx) return -2;
  ctx->ready = 1;
  *ppCtx = ctx;
  return 0;
}

void hostSnmpFree(SnmpContext **ppCtx) {
  if (!ppCtx || !*ppCtx) return;
  free(*ppCtx);
  *ppCtx = nullptr;
}

void hostSnmpFreeResult(SnmpResult **ppResult) {
  if (!ppResult || !*ppResult) return;
  SnmpResult *r = *ppResult;
  for (int32_t i = 0; i < r->count; i++) free(r->addresses[i]);
  free(r->addresses);
  free(r);
  *ppResult = nullptr;
}

int hostSnmpQuery(SnmpContext *ctx, SnmpResult **ppResult) {
  if (!ctx || !ctx->ready || !ppResult || *ppResult) return -1;
  uint32_t *addrs = nullptr;
  int count = 0;
  HostAddressQuery query = g_addressQuery.load();
  int rc = query ? query(&addrs, &count) : osSysGetIpv4Addresses(&addrs, &count);
  if (rc != 0) {
    free(addrs);
    return -2;
  }
  if (!addrs || count < 0) count = 0;
  std::sort(addrs, addrs + count);
  count = static_cast<int>(std::unique(addrs, addrs + count) - addrs);
  if (count > HOST_MAX_ADDRESSES) count = HOST_MAX_ADDRESSES;

  SnmpResult *r = static_cast<SnmpResult *>(calloc(1, sizeof(SnmpResult)));
  if (!r) {
    free(addrs);
    return -2;
  }
  if (count > 0) {
    r->addresses = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (!r->addresses) {
      free(r);
      free(addrs);
      return -2;
    }
  }
  for (int i = 0; i < count; i++) {
    char text[16];
    uint32_t a = addrs[i];
    snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(a >> 24), static_cast<int>((a >> 16) & 255),
             static_cast<int>((a >> 8) & 255), static_cast<int>(a & 255));
    r->addresses[i] = strdup(text);
    if (!r->addresses[i]) {
      hostSnmpFreeResult(&r);
      free(addrs);
      return -2;
    }
    r->count = i + 1;
  }
  free(addrs);
  *ppResult = r;
  return 0;
}

int hostLocalAddresses(StringList **ppList, SnmpContext *ctx) {
  if (!ppList || *ppList) return -3;
  StringList *list = strlistCreate(64);
  if (!list) return -3;
  SnmpContext *own = nullptr;
  if (!ctx && hostSnmpInit(&own) == 0) ctx = own;
  SnmpResult *r = nullptr;
  int found = 0;
  if (ctx && hostSnmpQuery(ctx, &r) == 0) {
    for (int32_t i = 0; i < r->count; i++) strlistAdd(list, r->addresses[i]);
    found = r->count;
  }
  hostSnmpFreeResult(&r);
  hostSnmpFree(&own);
  if (found < 1 || list->count < 1) {
    strlistFree(list);
    return -1;
  }
  *ppList = list;
  return 0;
}

char *hostFirstLocalAddress(SnmpContext *ctx) {
  SnmpContext *own = nullptr;
  if (!ctx && hostSnmpInit(&own) == 0) ctx = own;
  SnmpResult *r = nullptr;
  char *first = nullptr;
  if (ctx && hostSnmpQuery(ctx, &r) == 0) {
    for (int32_t i = 0; i < r->count && !first; i++)
      if (strcmp(r->addresses[i], "127.0.0.1") != 0 && strcmp(r->addresses[i], "0.0.0.0") != 0)
        first = strdup(r->addresses[i]);
  }
  hostSnmpFreeResult(&r);
  hostSnmpFree(&own);
  return first;
}

uint32_t hostLoadProductUid() {
  // Seed from the calendar date and time and the high-resolution clock.
  int64_t now = timeGetCurrent();
  struct tm utc;
  memset(&utc, 0, sizeof utc);
  timeUtc(&now, &utc);
  TimeOfDay clock{0, 0};
  timeNow(&clock);
  const uint32_t date = static_cast<uint32_t>((utc.tm_year + 1900) * 10000 + (utc.tm_mon + 1) * 100 + utc.tm_mday);
  // The first draw overwrites the first multiplicative word before anything
  // reads it, and the odd-making folds even and odd hours together: the date
  // alone would never reach an id. The second word therefore carries the date
  // and the hour together (date x 48 + 2 x hour + 1, odd as it stands).
  platRandomSeed(date, date * 48u + 2u * static_cast<uint32_t>(utc.tm_hour) + 1u,
                 static_cast<uint32_t>(utc.tm_min), static_cast<uint32_t>(clock.seconds),
                 static_cast<uint32_t>(clock.microseconds));

  uint32_t uid = hostReadUidFile();
  if (uid == 0) {
    // The first numbers after seeding read only some of the seeded words;
    // after the warm-up draws every seed has reached the generator's state.
    for (int i = 0; i < kUidWarmUpDraws; i++) platRandom();
    uid = platRandom();
    while (uid == 0) uid = platRandom();
    // The directory is created with the usual mode: it must stay writable
    // for the user, or the id could never be replaced. Only uid.dat itself
    // is made read-only, after it was written.
    osDirCreateAll(kUidDirectory, 0777);
    char digits[16];
    snprintf(digits, sizeof digits, "%010u", uid);
    // An old file without a valid id may be read-only: replace it.
    fileDeleteIfPresent(kUidFile);
    if (fileWriteLocked(kUidFile, digits, 10) && hostReadUidFile() == uid) {
      fileSetAttributes(kUidFile, FILE_ATTRIBUTE_BIT_READONLY);
      fileWriteLocked(kUidReadme, kUidReadmeText, static_cast<int64_t>(strlen(kUidReadmeText)));
    } else {
      // An id that is not kept would change with every start: none is
      // reported instead.
      logPrintf("ERROR: The product id could not be written to %s\n", kUidFile);
      uid = 0;
    }
  }
  g_productUid.store(uid);
  return uid;
}

char *hostProductUidText() {
  char digits[16];
  snprintf(digits, sizeof digits, "%010u", g_productUid.load());
  return strdup(digits);
}
