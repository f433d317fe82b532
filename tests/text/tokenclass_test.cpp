/*
 * Checks how tokenDecideSentenceBreak settles the break between two neighbouring words. The
 * fixture initialises the language code, creates a text context and puts an English parser on it,
 * and that parser goes into the calls under test. One table holds the mode, both break levels and
 * the raw words, and a single loop runs it. Two last calls cover modes the function refuses.
 */
#include "text/tokenclass.h"

#include <gtest/gtest.h>

#include "foundation/heaptext.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/token.h"

namespace {

class TokenClassTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 0), 0);
  }
  // The parser was created on the context, so it is destroyed first.
  void TearDown() override {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
};

// The sentence break between two words from their levels and, in mode 1,
// the raw copies: the current word's ending and the next word's first letter.
TEST_F(TokenClassTest, SentenceBreakByModeLevelsAndRawWords) {
  // In the mode 0 rows a nonzero after level wins, otherwise before counts: 2 and 3 give 2, 0 and
  // 3 give 3. Mode 1 turns level 2 into 1 where the words look like a sentence end: "Paris."
  // before "Then" gives 1, while "Mr." before "Smith" keeps 2. Levels 0 and 3 pass through
  // unchanged.
  struct Case {
    int mode, after, before;
    const char *current;
    int capitalised;
    const char *next;
    int result;
  } cases[] = {
      {0, 0, 0, "a", 0, "B", 0},        {0, 3, 0, "a,", 0, "B", 3},       {0, 0, 3, "a", 0, "B", 3},
      {0, 2, 3, "a.", 0, "B", 2},       {0, 1, 0, "a", 0, "b", 1},        {2, 0, 1, "a", 0, "b", 1},
      {1, 2, 0, "Mr.", 1, "Smith", 2},  {1, 2, 0, "Paris.", 1, "Then", 1}, {1, 2, 0, "etc.", 0, "Then", 1},
      {1, 2, 0, "USA.", 0, "Then", 1},  {1, 2, 0, "US.", 0, "Then", 1},    {1, 2, 0, "Dr.", 1, "Who", 2},
      {1, 2, 0, "Ms.", 1, "jones", 2},  {1, 2, 0, "it.", 0, "", 2},        {1, 2, 0, "", 0, "Then", 2},
      {1, 2, 0, "why?", 0, "Then", 1},  {1, 2, 0, "wow!", 0, "Then", 1},   {1, 2, 0, "(see).", 0, "Then", 1},
      {1, 2, 0, ".net.", 0, "Then", 2}, {1, 2, 0, "\"Go.\"", 0, "Then", 1}, {1, 2, 0, "\"Go\"", 0, "Then", 2},
      {1, 2, 0, "'Go.'", 0, "Then", 1}, {1, 2, 0, "Go.''", 0, "Then", 1},  {1, 2, 0, "Go''", 0, "Then", 2},
      {1, 2, 0, "A.", 1, "Then", 2},    {1, 2, 0, "NB.", 0, "Then", 1},    {1, 2, 0, "NBC.", 0, "Then", 1},
      {1, 2, 0, "Go;", 0, "Then", 2},   {1, 3, 0, "a,", 0, "B", 3},        {1, 0, 0, "a", 0, "B", 0},
      {1, 2, 0, "1999.", 0, "Then", 1},
  };
  for (const Case &c : cases) {
    HeapText current(c.current), next(c.next);
    EXPECT_EQ(tokenDecideSentenceBreak(parser, c.mode, c.after, c.before, current.p, c.capitalised, next.p), c.result)
        << c.mode << " " << c.current << " " << c.next;
  }
  EXPECT_EQ(tokenDecideSentenceBreak(parser, 3, 0, 0, "", 0, ""), TOKEN_BAD_MODE);
  EXPECT_EQ(tokenDecideSentenceBreak(parser, -1, 2, 0, "a.", 0, "B"), TOKEN_BAD_MODE);
}

}  // namespace
