/*
 * Checks how a stemmer is picked, either by an explicit id or by the process-wide type that
 * stemWordByGlobalType reads. Words are stemmed in place, so each test passes writable memory. The
 * by-id call returns the length of the stem, while the global call returns 1 for a word to keep
 * and 0 for one to drop. The same number can mean different stemmers on the two routes: 0 gives
 * ORGAN by id but ORGANIZ as the global type.
 */
#include "text/stem.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "text/stemdanish.h"
#include "text/stemdutch.h"
#include "text/stemenglish.h"
#include "text/stemfinnish.h"
#include "text/stemfrench.h"
#include "text/stemgerman.h"
#include "text/stemgermanlight.h"
#include "text/stemgreek.h"
#include "text/stemitalian.h"
#include "text/stemnorwegian.h"
#include "text/stemportuguese.h"
#include "text/stemrussian.h"
#include "text/stemspanish.h"
#include "text/stemswedish.h"

namespace {

// Works on a copy, so literals can be passed. The result is cut at the first zero byte, which
// keeps the padding out of the comparison, and the raw return value goes out through length.
std::string stemById(const std::string &word, int id, int *length = nullptr) {
  std::string buffer = word;
  buffer.resize(word.size() + 2, '\0');  // callers leave two bytes of room
  int n = stemWordByType(buffer.data(), id);
  if (length != nullptr) *length = n;
  return buffer.c_str();
}

TEST(StemWordByType, NoStemmingIdReturnsTheLengthOfTheWord) {
  int n = 0;
  EXPECT_EQ(stemById("HOPPING", STEM_ID_NONE, &n), "HOPPING");
  EXPECT_EQ(n, 7);
}

TEST(StemWordByType, EmptyWordGivesZeroForEveryId) {
  for (int id = -2; id <= 30; ++id) {
    // Fresh text for each id, since the call may write to its argument.
    HeapText t("");
    EXPECT_EQ(stemWordByType(t.p, id), 0) << id;
  }
  EXPECT_EQ(stemWordByType(nullptr, 6), 0);
}

TEST(StemWordByType, UnknownIdsStemWithStemEnglish) {
  // 0 and 29 lie just outside the ids tabled below; 6 is stemEnglish itself and serves as the
  // reference.
  for (int id : {0, 6, 29, -1, 1000}) {
    int n = 0;
    EXPECT_EQ(stemById("ORGANIZATION", id, &n), "ORGAN") << id;
    EXPECT_EQ(n, 5);
  }
}

TEST(StemWordByType, EachIdReachesItsStemmer) {
  EXPECT_EQ(stemById("COLOURS", 1), "COLOR");  // variants, then light stemming
  // There is no function for this id, so a caller of stemFunctionById has to test for null before
  // calling.
  EXPECT_EQ(stemFunctionById(STEM_ID_NONE), nullptr);
  struct Row {
    int id;
    StemFunction stemmer;
  } rows[] = {
      {1, stemEnglishVariants}, {6, stemEnglish},
      {12, stemSwedish},        {24, stemSwedish},
      {13, stemDanish},         {25, stemDanish},
      {16, stemNorwegian},      {27, stemNorwegian},
      {28, stemFinnish},
      {3, stemGermanLight},     {9, stemGerman},
      {18, stemGerman},         {8, stemDutch},
      {22, stemDutch},          {10, stemFrench},
      {23, stemFrench},
      {4, stemItalian},         {19, stemItalian},
      {5, stemRussianLatin},    {20, stemRussian},
      {7, stemSpanishLight},    {15, stemSpanish},
      {21, stemSpanish},        {14, stemPortuguese},
      {26, stemPortuguese},     {11, stemGreekLatin},
      {17, stemGreek},
  };
  // Comparing pointers catches an id wired to the wrong stemmer even where both would give the
  // same stem.
  for (const Row &r : rows) EXPECT_EQ(stemFunctionById(r.id), r.stemmer) << r.id;
  for (int id = -1; id <= 30; ++id) {
    if (id != STEM_ID_NONE) {
      EXPECT_NE(stemFunctionById(id), nullptr) << id;
    }
  }
}

TEST(StemWordByGlobalType, DefaultIsTheLightStemmer) {
  // Holds only while no other test leaves a type behind.
  EXPECT_EQ(stemGetGlobalType(), STEM_GLOBAL_TYPE_DEFAULT);
  char word[] = "RUNNING";
  EXPECT_EQ(stemWordByGlobalType(word), 1);
  EXPECT_STREQ(word, "RUN");
}

TEST(StemWordByGlobalType, StopWordsAndTildes) {
  char stop[] = "THE";  // built-in client stop word
  EXPECT_EQ(stemWordByGlobalType(stop), 0);
  char tilde[] = "ABC~DEF";
  EXPECT_EQ(stemWordByGlobalType(tilde), 1);
  EXPECT_STREQ(tilde, "ABC");
  // Nothing but marks leaves no word to keep, so the result is 0 as for a stop word.
  char marks[] = "--";
  EXPECT_EQ(stemWordByGlobalType(marks), 0);
}

TEST(StemWordByGlobalType, TypeSetterSelectsTheStemmer) {
  struct Case {
    int type;
    const char *word, *stem;
  } cases[] = {
      {STEM_ID_NONE, "RUNNING", "RUNNING"},
      {6, "ORGANIZATION", "ORGAN"},
      {1, "COLOURS", "COLOR"},
      {0, "ORGANIZATION", "ORGANIZ"},   // light: ATION
      {17, "ORGANIZATION", "ORGANIZ"},  // outside 1 to 16: light
      {-3, "ORGANIZATION", "ORGANIZ"},
  };
  for (const Case &c : cases) {
    stemSetGlobalType(c.type);
    // The setter stores the number as given, so -3 reads back as -3; the fallback to light
    // stemming shows only when a word is stemmed.
    EXPECT_EQ(stemGetGlobalType(), c.type);
    std::string buffer = c.word;
    buffer.resize(buffer.size() + 2, '\0');
    EXPECT_EQ(stemWordByGlobalType(buffer.data()), 1) << c.type;
    EXPECT_STREQ(buffer.c_str(), c.stem) << c.type;
  }
  // The setting outlives this test, and DefaultIsTheLightStemmer would fail if it ran later with
  // -3 still set.
  stemSetGlobalType(STEM_GLOBAL_TYPE_DEFAULT);
}

}  // namespace
