// The client stop-word store: built-in lists, word files, bucket limits, and
// lookups that never see a half-loaded store while another thread loads.
#include "text/stopbucket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "foundation/heaptext.h"
#include "testutil.h"
#include "text/translit.h"

namespace {

const char *const kBuiltin[] = {
    "A", "ABOUT", "AFTER", "ALL", "ALSO", "AM", "AN", "AND", "ANY", "ARE", "AS", "AT", "BE",
    "BECAUSE", "BEEN", "BUT", "BY", "CAN", "COULD", "DID", "DO", "DONT", "EACH", "EVERY", "FOR",
    "FROM", "GET", "GETS", "GIVE", "GO", "GOES", "GOING", "GOT", "HAD", "HAS", "HAVE", "HE", "HER",
    "HERE", "HIM", "HIS", "HOW", "I", "IF", "IN", "INTO", "IS", "ISNT", "IT", "ITS", "MANY", "MAY",
    "ME", "MORE", "MOST", "MY", "NO", "NOT", "NOW", "OF", "ON", "ONLY", "OR", "OTHER", "OUR", "OUT",
    "SHE", "SO", "SOME", "SUCH", "THAN", "THAT", "THE", "THEIR", "THEM", "THEN", "THERE", "THESE",
    "THEY", "THIS", "TO", "TOO", "UP", "VERY", "WAS", "WE", "WENT", "WERE", "WHAT", "WHEN", "WHERE",
    "WHICH", "WHO", "WHY", "WILL", "WITH", "WOULD", "YES", "YOU", "YOUR"};

const char *const kSecond[] = {
    "AFT", "BECAM", "NOT", "HAS", "OR", "SAID", "SAY", "ALSO", "MY", "AS", "AT", "OF", "AND", "IT",
    "IS", "A", "TO", "IN", "ON", "I", "WE", "THE", "THI", "IF", "ITS", "INCLUD", "THEY", "INTO",
    "THAT", "WITH", "WOULD", "SHOULD", "COULD", "ARE", "HE", "BE", "BEEN", "BECAUS", "ABOUT", "BY",
    "DID", "DO", "FROM", "GO", "GOT", "HAVE", "HAD", "THEM", "THEN", "THER", "HIM", "HIS", "OUT",
    "UP", "HER", "HERS", "ME", "NO", "YES", "SHE", "WAS", "WHEN", "WHO", "WHAT", "AN", "BUT", "FOR",
    "WERE", "WHICH", "OTH", "WHERE", "WHY", "IT", "HIMSELF", "HERSELF", "ITSELF", "NOM", "VEH",
    "TEL", "LOC"};

bool isStop(const std::string &word) {
  HeapText t(word);
  return stoplistIsBucketWord(t.p) == 1;
}

std::string writeList(const std::string &content) {
  static int counter = 0;
  std::string path = testTempDir() + "/stop-" + std::to_string(++counter) + ".dat";
  EXPECT_TRUE(testWriteFile(path, content));
  return path;
}

// Every test here starts from the built-in list; the store is process-wide,
// so the tests that load files come after the one that reads the lists.
TEST(StopBucket, A_BuiltinListsAndShortWords) {
  static_assert(sizeof(kBuiltin) / sizeof(kBuiltin[0]) == 100);
  static_assert(sizeof(kSecond) / sizeof(kSecond[0]) == 80);
  for (const char *w : kBuiltin) EXPECT_TRUE(isStop(w)) << w;
  for (const char *w : kSecond) EXPECT_EQ(stoplistIsSecondTableWord(w), 1) << w;
  EXPECT_FALSE(isStop("HOUSE"));
  EXPECT_FALSE(isStop("the"));   // words compare as bytes
  EXPECT_TRUE(isStop("X"));      // shorter than 2 bytes
  EXPECT_TRUE(isStop(""));
  EXPECT_EQ(stoplistIsBucketWord(nullptr), 1);
  EXPECT_EQ(stoplistIsBucketWordExtra("X"), 0);  // only the empty word is short
  EXPECT_EQ(stoplistIsBucketWordExtra(""), 1);
  EXPECT_EQ(stoplistIsBucketWordExtra("THE"), 1);
  EXPECT_EQ(stoplistIsSecondTableWord(""), 1);
  EXPECT_EQ(stoplistIsSecondTableWord("THIS"), 0);  // stemmed form THI is listed
  EXPECT_EQ(stoplistIsSecondTableWord("HOUSE"), 0);
}

TEST(StopBucket, B_MissingFileKeepsTheBuiltinList) {
  EXPECT_EQ(langSettingsLoadStoplist((testTempDir() + "/absent.dat").c_str(),
                                     translitLatin1WithSettings, nullptr, nullptr),
            STOPBUCKET_OK);
  EXPECT_TRUE(isStop("THE"));
}

TEST(StopBucket, B_EmptyFileSwitchesTheBuiltinListOff) {
  std::string path = writeList("");
  EXPECT_EQ(langSettingsLoadStoplist(path.c_str(), nullptr, nullptr, nullptr), STOPBUCKET_OK);
  EXPECT_FALSE(isStop("THE"));
  EXPECT_TRUE(isStop("X"));
}

TEST(StopBucket, C_FileReplacesTheBuiltinListForGood) {
  std::string path = writeList(
      "  alpha \r\n\tBETA\tgamma\n\n\xE9t\xE9\n"
      "abcdefghijklmnopqrstuvwxyz0123456789\n7up\n");
  ASSERT_EQ(langSettingsLoadStoplist(path.c_str(), translitLatin1WithSettings, nullptr, nullptr),
            STOPBUCKET_OK);
  EXPECT_FALSE(isStop("THE"));  // the built-in list is off
  EXPECT_TRUE(isStop("ALPHA"));  // trimmed, upper-cased
  EXPECT_TRUE(isStop("BETA"));
  EXPECT_TRUE(isStop("GAMMA"));
  EXPECT_TRUE(isStop("ETE"));    // Latin-1 folded by the line converter
  EXPECT_TRUE(isStop("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"));  // cut to 31 bytes
  EXPECT_FALSE(isStop("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
  EXPECT_TRUE(isStop("7UP"));    // the bucket of other first bytes
  // A later file that cannot be read empties the store; the built-in list
  // stays off.
  langSettingsLoadStoplist((testTempDir() + "/absent.dat").c_str(), nullptr, nullptr, nullptr);
  EXPECT_FALSE(isStop("ALPHA"));
  EXPECT_FALSE(isStop("THE"));
}

TEST(StopBucket, D_FullBucketDropsWordsWithAWarning) {
  std::string content;
  for (int i = 0; i < 1002; ++i) content += "B" + std::to_string(100000 + i) + "\n";
  std::string path = writeList(content);
  testing::internal::CaptureStdout();
  langSettingsLoadStoplist(path.c_str(), translitLatin1WithSettings, nullptr, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Warning: too many words in stoplist\nWarning: too many words in stoplist\n");
  EXPECT_TRUE(isStop("B100999"));
  EXPECT_FALSE(isStop("B101000"));
}

int failingConverter(const char *text, char **out, int *outSize, const char *, const char *,
                     const char *) {
  if (strcmp(text, "STOP") == 0) {
    free(*out);
    *out = nullptr;
    *outSize = 0;
    return 0;
  }
  return translitLatin1(text, out, outSize, nullptr);
}

TEST(StopBucket, E_ConverterWithoutOutputStopsTheLoad) {
  std::string path = writeList("FIRST\nSTOP\nLAST\n");
  testing::internal::CaptureStdout();
  langSettingsLoadStoplist(path.c_str(), failingConverter, nullptr, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Error: initializing language settings. Please check you have all required files.");
  EXPECT_TRUE(isStop("FIRST"));
  EXPECT_FALSE(isStop("LAST"));
}

TEST(StopBucket, F_ReadersNeverSeeAHalfLoadedStore) {
  // Both files end with COMMON: a store that is being filled while it is
  // read would lack it for the length of a load.
  std::string first, second;
  for (int i = 0; i < 990; ++i) {
    first += "F" + std::to_string(i) + "\n";
    second += "S" + std::to_string(i) + "\n";
  }
  std::string a = writeList(first + "COMMON\n"), b = writeList(second + "COMMON\n");
  langSettingsLoadStoplist(a.c_str(), nullptr, nullptr, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (stoplistIsBucketWord("COMMON") != 1) ++missing;
        stoplistIsBucketWord("F989");
      }
    });
  }
  for (int i = 0; i < 30; ++i)
    langSettingsLoadStoplist((i % 2 == 0 ? b : a).c_str(), nullptr, nullptr, nullptr);
  stop = true;
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_TRUE(isStop("F989"));
}

}  // namespace
