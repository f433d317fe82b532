#include "text/stem.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "text/stemenglish.h"

namespace {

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
    HeapText t("");
    EXPECT_EQ(stemWordByType(t.p, id), 0) << id;
  }
  EXPECT_EQ(stemWordByType(nullptr, 6), 0);
}

TEST(StemWordByType, UnknownIdsStemWithStemEnglish) {
  for (int id : {0, 6, 29, -1, 1000}) {
    int n = 0;
    EXPECT_EQ(stemById("ORGANIZATION", id, &n), "ORGAN") << id;
    EXPECT_EQ(n, 5);
  }
}

TEST(StemWordByType, WiredIds) {
  EXPECT_EQ(stemById("COLOURS", 1), "COLOR");  // variants, then light stemming
  EXPECT_EQ(stemFunctionById(1), stemEnglishVariants);
  EXPECT_EQ(stemFunctionById(6), stemEnglish);
  EXPECT_EQ(stemFunctionById(STEM_ID_NONE), nullptr);
  // Ids whose stemmer is not linked into this build stem as stemEnglish.
  for (int id = 3; id <= 28; ++id) {
    if (id != STEM_ID_NONE) {
      EXPECT_NE(stemFunctionById(id), nullptr) << id;
    }
  }
}

TEST(StemWordByGlobalType, DefaultIsTheLightStemmer) {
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
    EXPECT_EQ(stemGetGlobalType(), c.type);
    std::string buffer = c.word;
    buffer.resize(buffer.size() + 2, '\0');
    EXPECT_EQ(stemWordByGlobalType(buffer.data()), 1) << c.type;
    EXPECT_STREQ(buffer.c_str(), c.stem) << c.type;
  }
  stemSetGlobalType(STEM_GLOBAL_TYPE_DEFAULT);
}

}  // namespace
