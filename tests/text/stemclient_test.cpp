/*
 * Checks the character filters, the wrappers that filter a word and then hand it to a stemmer
 * callback, and a small English stemmer. All of them edit the word in place. A word that filters
 * down to nothing gives 0 instead of reaching the callback. The apply wrappers return a length,
 * whereas the normalise functions return 1 for keep and 0 for drop.
 */
#include "text/stemclient.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"

namespace {

struct Row {
  const char *word;
  const char *result;
};

TEST(StemClientFilters, KeepAndFilterCharacters) {
  // Both bytes of each É are dropped, which leaves only the T.
  Row keep[] = {{"A-B'C~D!", "ABC~D"}, {"", ""}, {"\xC3\x89T\xC3\x89", "T"}};
  for (const Row &r : keep) {
    HeapText t(r.word);
    stemKeepWordCharacters(t.p);
    EXPECT_STREQ(t.p, r.result) << r.word;
  }
  // A hyphen turns into a lower-case x, an apostrophe ends the word, and dots and commas vanish. A
  // leading apostrophe therefore empties the word.
  Row filter[] = {{"WELL-KNOWN", "WELLxKNOWN"}, {"DON'T", "DON"}, {"A.B,C", "ABC"}, {"'X", ""}};
  for (const Row &r : filter) {
    HeapText t(r.word);
    stemFilterWord(t.p);
    EXPECT_STREQ(t.p, r.result) << r.word;
  }
  // Only ASCII letters change; the byte E9 must come through untouched.
  char upper[] = "abc\xE9z1";
  textUpperInPlace(upper);
  EXPECT_STREQ(upper, "ABC\xE9Z1");
}

// A visible X proves that the callback ran. It needs one spare byte after the terminator, and its
// result of 1 differs from the lengths expected of the apply wrappers, so those must come from the
// word itself.
int appendX(char *word) {
  size_t n = strlen(word);
  word[n] = 'X';
  word[n + 1] = 0;
  return 1;
}

TEST(StemClientWrappers, ApplyToWordAndPlain) {
  char buffer[16] = "AB~CD";
  EXPECT_EQ(stemApplyToWord(buffer, appendX), 2);  // cut at '~', not stemmed
  EXPECT_STREQ(buffer, "AB");
  strcpy(buffer, "A-B");
  EXPECT_EQ(stemApplyToWord(buffer, appendX), 4);
  EXPECT_STREQ(buffer, "AxBX");
  strcpy(buffer, "'AB");
  // The apostrophe empties the word; running appendX on it would give length 1, not 0.
  EXPECT_EQ(stemApplyToWord(buffer, appendX), 0);
  strcpy(buffer, "AB");
  // Without a callback the word is still filtered and measured.
  EXPECT_EQ(stemApplyToWord(buffer, nullptr), 2);
  // The buffer still holds AB, so the added X makes 3.
  EXPECT_EQ(stemApplyPlain(buffer, appendX), 3);
  buffer[0] = 0;
  EXPECT_EQ(stemApplyPlain(buffer, appendX), 0);
  EXPECT_EQ(stemApplyToWord(buffer, appendX), 0);
  EXPECT_EQ(stemApplyToWord(nullptr, appendX), 0);
}

TEST(StemClientWrappers, NormaliseWords) {
  char stop[] = "T.H.E";  // THE after the filter: a built-in stop word
  EXPECT_EQ(stemNormaliseWord(stop, appendX), 0);
  char word[16] = "HOUSE";
  EXPECT_EQ(stemNormaliseWord(word, appendX), 1);
  EXPECT_STREQ(word, "HOUSEX");
  char english[] = "INCLUDING";  // INCLUD is no stop word before stemming
  EXPECT_EQ(stemNormaliseEnglishWord(english), 1);
  EXPECT_STREQ(english, "INCLUD");
  char second[] = "HIMSELF";
  EXPECT_EQ(stemNormaliseEnglishWord(second), 0);
  char empty[] = "!!";
  EXPECT_EQ(stemNormaliseEnglishWord(empty), 0);
}

TEST(StemClientConsonant, UpperCaseNonVowelsOnly) {
  std::string consonants;
  // Covers all byte values, so bytes above 127 are tested whether char is signed or not.
  for (int c = 0; c < 256; ++c)
    if (stemIsConsonant(static_cast<char>(c))) consonants += static_cast<char>(c);
  EXPECT_EQ(consonants, "BCDFGHJKLMNPQRSTVWXYZ");
}

TEST(StemEnglishSimple, WorkedExamplesAndRules) {
  Row rows[] = {
      {"WALKING", "WALK"}, {"WALKS", "WALK"}, {"WALKED", "WALK"}, {"HAPPY", "HAPPI"},
      {"CALLING", "CALL"}, {"RUNNING", "RUN"}, {"BUS", "BUS"}, {"CLASS", "CLASS"},
      {"OWING", "OWING"},       // the stem OW would be shorter than 3
      {"MANAGEMENT", "MANAGE"}, // MENT
      {"PONIES", "PONI"},       // plural S first, then E
      {"NATIONAL", "NATIONAL"}, // IAL never reached: no ending fits
      {"ENGLISH", "ENGL"},      // ISH
      {"MACHINE", "MACHIN"},
      {"COMPONENT", "COMPONEN"},  // NT becomes N
      {"HANDLE", "HANDL"},      // E comes before LE
      {"AB~CD", "AB"},
      {"RE-USE", "RExUS"},
      {"1999", "1999"},
      {"", ""},
  };
  for (const Row &r : rows) {
    HeapText t(r.word);
    int n = stemEnglishSimple(t.p);
    EXPECT_STREQ(t.p, r.result) << r.word;
    // The return value is the stem's length, so the empty word gives 0.
    EXPECT_EQ(n, static_cast<int>(strlen(r.result))) << r.word;
  }
}

}  // namespace
