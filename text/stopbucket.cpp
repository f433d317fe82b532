/*
 * Answers whether a word is a stop word from two fixed tables and from sorted buckets that a load
 * fills. Control of a load runs from reading the text through splitting, converting, trimming and
 * sorting to one pointer swap in gStore, after which that StopStore is only read. Whether the
 * first fixed table still counts is a flag handed from each store to its successor, so loads must
 * run one after another. Lookups compare bytes exactly and fold nothing, so callers pass words
 * already in upper case.
 */
#include "text/stopbucket.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/str.h"
#include "text/stemclient.h"
#include "text/translit.h"

namespace {

constexpr int kBucketCount = 27;
constexpr size_t kBucketCapacity = 1000;
constexpr size_t kWordBytes = 31;

const char *const kBuiltinWords[] = {
    "A",     "ABOUT", "AFTER", "ALL",   "ALSO",  "AM",    "AN",      "AND",   "ANY",   "ARE",
    "AS",    "AT",    "BE",    "BECAUSE", "BEEN", "BUT",  "BY",      "CAN",   "COULD", "DID",
    "DO",    "DONT",  "EACH",  "EVERY", "FOR",   "FROM",  "GET",     "GETS",  "GIVE",  "GO",
    "GOES",  "GOING", "GOT",   "HAD",   "HAS",   "HAVE",  "HE",      "HER",   "HERE",  "HIM",
    "HIS",   "HOW",   "I",     "IF",    "IN",    "INTO",  "IS",      "ISNT",  "IT",    "ITS",
    "MANY",  "MAY",   "ME",    "MORE",  "MOST",  "MY",    "NO",      "NOT",   "NOW",   "OF",
    "ON",    "ONLY",  "OR",    "OTHER", "OUR",   "OUT",   "SHE",     "SO",    "SOME",  "SUCH",
    "THAN",  "THAT",  "THE",   "THEIR", "THEM",  "THEN",  "THERE",   "THESE", "THEY",  "THIS",
    "TO",    "TOO",   "UP",    "VERY",  "WAS",   "WE",    "WENT",    "WERE",  "WHAT",  "WHEN",
    "WHERE", "WHICH", "WHO",   "WHY",   "WILL",  "WITH",  "WOULD",   "YES",   "YOU",   "YOUR",
};
// A new or dropped word must change this count too, or the build stops. The order of the words is
// free, because stopListContains scans from the front.
static_assert(sizeof(kBuiltinWords) / sizeof(kBuiltinWords[0]) == 100);

// The stemmed English stop words, as the simple English stemmer leaves them
// (IT is listed twice).
const char *const kSecondTableWords[] = {
    "AFT",    "BECAM", "NOT",    "HAS",     "OR",      "SAID",   "SAY",  "ALSO", "MY",    "AS",
    "AT",     "OF",    "AND",    "IT",      "IS",      "A",      "TO",   "IN",   "ON",    "I",
    "WE",     "THE",   "THI",    "IF",      "ITS",     "INCLUD", "THEY", "INTO", "THAT",  "WITH",
    "WOULD",  "SHOULD", "COULD", "ARE",     "HE",      "BE",     "BEEN", "BECAUS", "ABOUT", "BY",
    "DID",    "DO",    "FROM",   "GO",      "GOT",     "HAVE",   "HAD",  "THEM", "THEN",  "THER",
    "HIM",    "HIS",   "OUT",    "UP",      "HER",     "HERS",   "ME",   "NO",   "YES",   "SHE",
    "WAS",    "WHEN",  "WHO",    "WHAT",    "AN",      "BUT",    "FOR",  "WERE", "WHICH", "OTH",
    "WHERE",  "WHY",   "IT",     "HIMSELF", "HERSELF", "ITSELF", "NOM",  "VEH",  "TEL",   "LOC",
};
static_assert(sizeof(kSecondTableWords) / sizeof(kSecondTableWords[0]) == 80);

struct StopStore {
  bool builtinInForce = true;
  std::vector<std::string> buckets[kBucketCount];  // sorted after the load
};

std::mutex gStoreLock;              // serialises loads and their publication
// Points at a store owned by gRetired. Growth of that vector moves the owning pointers but not the
// stores, so the address stays valid for readers.
std::atomic<const StopStore *> gStore{nullptr};  // NULL: no load yet
std::vector<std::unique_ptr<StopStore>> gRetired;  // every store ever published
std::mutex gClientFileLock;         // held while the client file loads
std::atomic<bool> gClientFileReady{false};  // set once it has loaded

int stopBucketIndex(const char *word) {
  unsigned char c = static_cast<unsigned char>(word[0]);
  // "CAT" gives 2 and "9TH" gives 26. A lower-case first byte also gives 26, so "the" is looked up
  // in another bucket than "THE".
  return c >= 'A' && c <= 'Z' ? c - 'A' : kBucketCount - 1;
}

bool stopListContains(const char *const *list, size_t count, const char *word) {
  for (size_t i = 0; i < count; ++i)
    if (strcmp(list[i], word) == 0) return true;
  return false;
}

// Keeps the store for the life of the process and makes it the one lookups
// see; may throw std::bad_alloc before anything changed.
void stopStorePublish(std::unique_ptr<StopStore> store) {
  // The push comes first because it is the step that can throw; gStore still holds the previous
  // pointer then. The release store pairs with the acquire load in the lookup, which makes the
  // filled and sorted buckets visible to readers.
  gRetired.push_back(std::move(store));
  gStore.store(gRetired.back().get(), std::memory_order_release);
}

bool stopIsTrimByte(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Fills a new store from the file's text; false when the line converter gave
// no output (the words so far are kept).
bool stopStoreFill(StopStore *store, char *text, StopLineConverter converter,
                   const char *library, const char *variant) {
  char *buffer = nullptr;
  int size = 0;
  bool ok = true;
  char *save = nullptr;
  // Spaces do not split, so a line such as "AS WELL" stays one entry. Runs of separators give no
  // empty pieces, and strtok_r overwrites the text as it goes.
  for (char *piece = strtok_r(text, "\n\r\t", &save); piece != nullptr;
       piece = strtok_r(nullptr, "\n\r\t", &save)) {
    // The buffer and its size carry over from piece to piece, so the converter can reuse what it
    // has grown.
    converter(piece, &buffer, &size, variant, nullptr, library);
    if (buffer == nullptr) {
      printf("Error: initializing language settings. Please check you have all required files.");
      ok = false;
      break;
    }
    textUpperInPlace(buffer);
    char *word = buffer;
    while (stopIsTrimByte(*word)) ++word;
    // Leading blanks are skipped before the bucket is chosen, since the first byte left decides
    // it. A piece that was only blanks ends with n at 0 and is dropped.
    size_t n = strlen(word);
    while (n > 0 && stopIsTrimByte(word[n - 1])) --n;
    if (n > kWordBytes) n = kWordBytes;
    if (n == 0) continue;
    std::vector<std::string> &bucket = store->buckets[stopBucketIndex(word)];
    // Repeated words are stored again and count towards the capacity. Once a bucket is full its
    // further words are dropped, while words for other buckets are still taken.
    if (bucket.size() >= kBucketCapacity) {
      printf("Warning: too many words in stoplist\n");
      continue;
    }
    bucket.emplace_back(word, n);
  }
  free(buffer);
  // The binary search in the lookup needs this order. It also runs after an early break, so the
  // words read up to then can be found.
  for (std::vector<std::string> &bucket : store->buckets) std::sort(bucket.begin(), bucket.end());
  return ok;
}

int stopIsBucketWordWithin(const char *word, size_t shortLength) {
  if (word == nullptr) word = "";
  // With shortLength 2 the word "X" is a stop word by its length alone; with 1 it has to be found
  // in a list. NULL has become the empty word and returns 1 in both cases.
  if (strlen(word) < shortLength) return 1;
  const StopStore *store = gStore.load(std::memory_order_acquire);
  if (store == nullptr || store->builtinInForce) {
    if (stopListContains(kBuiltinWords, sizeof(kBuiltinWords) / sizeof(kBuiltinWords[0]), word))
      return 1;
  }
  if (store == nullptr) return 0;
  const std::vector<std::string> &bucket = store->buckets[stopBucketIndex(word)];
  return std::binary_search(bucket.begin(), bucket.end(), std::string(word)) ? 1 : 0;
}

}  // namespace

int langSettingsLoadStoplist(const char *fileName, StopLineConverter converter,
                             const char *library, const char *variant) {
  if (converter == nullptr) converter = translitLatin1WithSettings;
  std::unique_ptr<StopStore> store(new (std::nothrow) StopStore);
  if (store == nullptr) return STOPBUCKET_ERROR_NO_MEMORY;
  // Held from reading the previous flag until publication. Otherwise two loads could inherit from
  // the same store, and the later one could bring the built-in list back.
  std::lock_guard<std::mutex> hold(gStoreLock);
  const StopStore *previous = gStore.load(std::memory_order_relaxed);
  // Once one file has opened, later loads inherit false here, even when their own file cannot be
  // opened.
  store->builtinInForce = previous == nullptr || previous->builtinInForce;
  // A file that opens switches the built-in list off, also when it is empty.
  char *text = nullptr;
  FILE *file = fileName != nullptr ? fileOpen(fileName, "rb") : nullptr;
  if (file != nullptr) {
    store->builtinInForce = false;
    fileReadStream(file, &text);
    fileClose(file);
  }
  int rc = STOPBUCKET_OK;
  try {
    // The result is not passed on: a load stopped by the converter still publishes the words it
    // has and returns STOPBUCKET_OK.
    if (text != nullptr) stopStoreFill(store.get(), text, converter, library, variant);
    stopStorePublish(std::move(store));
  } catch (const std::bad_alloc &) {
    rc = STOPBUCKET_ERROR_NO_MEMORY;
  }
  free(text);
  return rc;
}

void stoplistLoadClientFile() {
  if (gClientFileReady.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(gClientFileLock);
  // Tested again under the lock, because another thread may have finished the load while this one
  // waited. gStoreLock is taken inside gClientFileLock; taking them in the opposite order
  // elsewhere could deadlock.
  if (gClientFileReady.load(std::memory_order_relaxed)) return;
  langSettingsLoadStoplist(STOPBUCKET_CLIENT_FILE, translitLatin1WithSettings, nullptr, nullptr);
  // Set whatever the load returned, so a missing client file is not tried again.
  gClientFileReady.store(true, std::memory_order_release);
}

int stoplistIsBucketWord(const char *word) { return stopIsBucketWordWithin(word, 2); }

int stoplistIsBucketWordExtra(const char *word) { return stopIsBucketWordWithin(word, 1); }

int stoplistIsSecondTableWord(const char *word) {
  if (word == nullptr || *word == 0) return 1;
  return stopListContains(kSecondTableWords, sizeof(kSecondTableWords) / sizeof(kSecondTableWords[0]),
                          word)
             ? 1
             : 0;
}
