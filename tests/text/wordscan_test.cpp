/*
 * Checks the scanner that turns a raw word into a token slot, together with its helpers for
 * locating a word, aligning it with the caller's text, reading numbers and validating UTF-8. A
 * slot points into the raw text and owns buffers for the results; tokenScanWord reads the option
 * flags, fills those buffers and sets kind, breaks, weight and read position. The fixture supplies
 * an English parser on a new context, which some tests then change. The number and UTF-8 helpers
 * need no parser and are tested on their own.
 */
#include "text/wordscan.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/heaptext.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/token.h"

namespace {

// A slot with its five buffers.
struct SlotFixture {
  TokenSlot slot{};
  // Zeroed buffers read as empty strings, so a test can compare one that the scan left alone.
  SlotFixture() {
    for (char **b : {&slot.rawCopy, &slot.word, &slot.unstemmed, &slot.term, &slot.fieldName}) {
      *b = static_cast<char *>(calloc(1, TOKEN_BUFFER_SIZE));
    }
    // Start values for a word without a group: -1 stands for no bracket number and 1.0 is the
    // neutral weight. The "[*inf]" example relies on the weight being left at 1.0.
    slot.bracketValue = -1;
    slot.weight = 1.0;
  }
  ~SlotFixture() {
    for (char *b : {slot.rawCopy, slot.word, slot.unstemmed, slot.term, slot.fieldName}) free(b);
  }
};

class WordScanTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
    ASSERT_EQ(langConceptParserCreate(&parser, tc), 0);
    ASSERT_EQ(langConceptParserSetLanguage(parser, "ENG", 0), 0);
  }
  void TearDown() override {
    langConceptParserDestroy(&parser);
    langDestroyTextContext(&tc);
  }
  // Scans the raw word (an exact-size copy) with the flags on, separators a blank.
  int scan(const std::string &raw, std::initializer_list<int> flags, SlotFixture &f) {
    // Kept in the fixture because the slot points into this text after the scan returns; a local
    // copy would leave readPosition dangling.
    text = std::make_unique<HeapText>(raw);
    TextOptionProfile p{};
    // Sets flags to 1, so options with levels, such as TEXTOPT_SURFACE_LEVEL at 2 or 3, need their
    // own profile.
    for (int i : flags) p.flags[i] = 1;
    f.slot.readPosition = text->p;
    f.slot.rawWord = text->p;
    f.slot.rawWordLength = static_cast<int>(raw.size());
    return tokenScanWord(parser, &p, " ", &f.slot);
  }
  TextContext *tc = nullptr;
  ConceptParser *parser = nullptr;
  std::unique_ptr<HeapText> text;
};

TEST_F(WordScanTest, TheScannersWorkedExamples) {
  {
    SlotFixture f;
    ASSERT_EQ(scan("-well-known-", {}, f), 0);
    EXPECT_STREQ(f.slot.word, "well-known");
    EXPECT_EQ(f.slot.hyphenated, 1);
    // Outer hyphens are stripped, the inner one stays and is counted: 4 + 1 + 5 = 10.
    EXPECT_EQ(f.slot.charCount, 10);
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("abc[5]", {TEXTOPT_BRACKET_GROUPS}, f), 0);
    EXPECT_STREQ(f.slot.word, "abc");
    // The number goes to bracketValue and the brackets leave the word.
    EXPECT_EQ(f.slot.bracketValue, 5);
    EXPECT_EQ(f.slot.kind, 0);
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("abc[*2.5]", {TEXTOPT_BRACKET_GROUPS}, f), 0);
    EXPECT_STREQ(f.slot.word, "abc");
    EXPECT_EQ(f.slot.weight, 2.5);
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("[5]", {TEXTOPT_BRACKET_GROUPS}, f), 0);
    EXPECT_STREQ(f.slot.word, "");
    // A group with no word in front leaves nothing to search for, which the kind records.
    EXPECT_EQ(f.slot.kind, TOKEN_KIND_NO_TERM);
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("abc[*inf]", {TEXTOPT_BRACKET_GROUPS}, f), 0);
    EXPECT_EQ(f.slot.weight, 1.0);  // no weight: the letters of "inf" are word characters
    EXPECT_STREQ(f.slot.word, "abcinf");
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("(", {TEXTOPT_OPERATORS}, f), 0);
    EXPECT_EQ(f.slot.isOperator, 1);
    EXPECT_EQ(f.slot.operatorCode, TOKEN_OP_OPEN);
  }
  {
    SlotFixture f;
    // The same bracket that is an operator when alone is an error kind in the middle of a word.
    ASSERT_EQ(scan("ab(c", {TEXTOPT_OPERATORS}, f), 0);
    EXPECT_EQ(f.slot.kind, TOKEN_KIND_EMBEDDED_OP);
  }
  {
    SlotFixture f;
    // An opening brace with no closing one still counts as one open group.
    ASSERT_EQ(scan("{abc", {TEXTOPT_BRACE_GROUPS}, f), 0);
    EXPECT_EQ(f.slot.kind, TOKEN_KIND_BRACES);
    EXPECT_EQ(f.slot.braceGroup, 1);
  }
  {
    // Makes the dot a decimal mark, so it stays in "3.14". The setting goes to the context after
    // the parser was created, and the parser sees it.
    ASSERT_EQ(langSetDecimalMarks(tc, "ENG", 0, "."), 0);
    SlotFixture f;
    ASSERT_EQ(scan("3.14", {}, f), 0);
    EXPECT_STREQ(f.slot.word, "3.14");
    EXPECT_EQ(f.slot.wordLength, 4);
    // wordLength counts the decimal mark, charCount does not.
    EXPECT_EQ(f.slot.charCount, 3);
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("cat:TITLE", {TEXTOPT_FIELD_NAMES}, f), 0);
    EXPECT_STREQ(f.slot.word, "cat");
    EXPECT_STREQ(f.slot.fieldName, "TITLE");
    EXPECT_EQ(f.slot.fieldNameLength, 5);
    // Null because the text is used up; compare "two words" below, where it points at the next
    // word.
    EXPECT_EQ(f.slot.readPosition, nullptr);
  }
  {
    SlotFixture f;
    // A colon with no name after it is reported through the kind, while the call itself still
    // returns 0.
    ASSERT_EQ(scan("cat:", {TEXTOPT_FIELD_NAMES}, f), 0);
    EXPECT_EQ(f.slot.kind, TOKEN_KIND_BAD_FIELD);
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("word~", {TEXTOPT_TILDE}, f), 0);
    EXPECT_EQ(f.slot.tilde, 1);
    EXPECT_STREQ(f.slot.word, "word");
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("wo~rd", {TEXTOPT_TILDE}, f), 0);
    EXPECT_EQ(f.slot.tilde, 0);  // a tilde inside the word marks nothing
  }
  {
    SlotFixture f;
    ASSERT_EQ(scan("two words", {}, f), 0);
    EXPECT_STREQ(f.slot.word, "two");
    // The read position is past the separator, ready for the next scan.
    EXPECT_STREQ(f.slot.readPosition, "words");
  }
}

// Levels are 2 for a full stop or exclamation mark and 3 for a comma, and the lower number is the
// stronger break: "end.," gives 2. Leading marks set breakBefore, trailing ones breakAfter, and a
// dot inside "end.x" sets neither.
TEST_F(WordScanTest, SentencePunctuationSetsBreaks) {
  struct Case {
    const char *raw;
    int before, after;
  } cases[] = {
      {"end.", 0, 2}, {"end!", 0, 2}, {"end,", 0, 3}, {"end.,", 0, 2}, {",end", 3, 0},
      {".end", 2, 0}, {"end.x", 0, 0},
  };
  for (const Case &c : cases) {
    SlotFixture f;
    ASSERT_EQ(scan(c.raw, {TEXTOPT_SENTENCES}, f), 0);
    EXPECT_EQ(f.slot.breakBefore, c.before) << c.raw;
    EXPECT_EQ(f.slot.breakAfter, c.after) << c.raw;
  }
  // The extra sentence ends are the strongest.
  ASSERT_EQ(langSetExtraSentenceEnds(tc, "ENG", 0, "|"), 0);
  SlotFixture f;
  ASSERT_EQ(scan("end.|", {TEXTOPT_SENTENCES}, f), 0);
  // The extra mark gives level 1, which beats the 2 of the full stop beside it.
  EXPECT_EQ(f.slot.breakAfter, 1);
}

TEST_F(WordScanTest, SurfaceLevelThreeKeepsApostrophesBetweenLetters) {
  SlotFixture f;
  TextOptionProfile p{};
  p.flags[TEXTOPT_SURFACE_LEVEL] = 3;
  HeapText raw("'don't-go'.");
  f.slot.readPosition = raw.p;
  f.slot.rawWord = raw.p;
  f.slot.rawWordLength = static_cast<int>(raw.n);
  ASSERT_EQ(tokenScanWord(parser, &p, " ", &f.slot), 0);
  // The quotes and the full stop around the word are gone; the apostrophe and hyphen between
  // letters stay.
  EXPECT_STREQ(f.slot.rawCopy, "don't-go");
}

// The copy runs over the word as written, including its punctuation and field name: "end." keeps
// its dot, although the blanks before "x" are left out.
TEST_F(WordScanTest, SurfaceLevelTwoIsTheWordsSpan) {
  TextOptionProfile p{};
  p.flags[TEXTOPT_SURFACE_LEVEL] = 2;
  p.flags[TEXTOPT_FIELD_NAMES] = 1;
  struct Case {
    const char *raw, *copy;
  } cases[] = {{"two words", "two"}, {"end.", "end."}, {"cat:TITLE", "cat:TITLE"}, {"  x", "x"}};
  for (const Case &c : cases) {
    SlotFixture f;
    HeapText raw(c.raw);
    f.slot.readPosition = raw.p;
    f.slot.rawWord = raw.p;
    f.slot.rawWordLength = static_cast<int>(raw.n);
    ASSERT_EQ(tokenScanWord(parser, &p, " ", &f.slot), 0);
    EXPECT_STREQ(f.slot.rawCopy, c.copy) << c.raw;
  }
}

TEST_F(WordScanTest, LocateFindsTheWordCharacters) {
  TextOptionProfile p{};
  HeapText t("((ab-cd)) x");
  const char *start = nullptr, *end = nullptr;
  // The length 9 covers "((ab-cd))". The end is the last character of the word, index 6, and not
  // the place after it.
  ASSERT_EQ(tokenLocateWord(parser, &p, " ", 9, t.p, &start, &end), 0);
  EXPECT_EQ(start, t.p + 2);
  EXPECT_EQ(end, t.p + 6);
  // A separator ends the walk.
  ASSERT_EQ(tokenLocateWord(parser, &p, " ", static_cast<int>(t.n), t.p, &start, &end), 0);
  EXPECT_EQ(end, t.p + 6);
  // No word character: no positions.
  HeapText dots("...");
  ASSERT_EQ(tokenLocateWord(parser, &p, " ", 3, dots.p, &start, &end), 0);
  EXPECT_EQ(start, nullptr);
  EXPECT_EQ(end, nullptr);
  // Locating handles plain words; with a group, field or operator option on, it returns an error
  // instead of a position.
  for (int flag : {TEXTOPT_BRACE_GROUPS, TEXTOPT_FIELD_NAMES, TEXTOPT_BRACKET_GROUPS, TEXTOPT_OPERATORS}) {
    TextOptionProfile q{};
    q.flags[flag] = 1;
    EXPECT_EQ(tokenLocateWord(parser, &q, " ", 9, t.p, &start, &end), TOKEN_BAD_LOCATE) << flag;
  }
}

TEST_F(WordScanTest, AlignFindsAPluginWordInTheCallersText) {
  ASSERT_EQ(langConceptParserSetLanguage(parser, "JPN", 1), 0);
  // Kind 1 is the one that aligns here; kinds 2 and 0 are refused with different codes at the end
  // of the test.
  parser->entry->pluginKind = 1;
  TextOptionProfile p{};
  // The caller's text has full-width letters where the broken text has ASCII.
  HeapText caller("  \xEF\xBC\xA1\xEF\xBC\xA2 c");
  HeapText raw("AB");
  SlotFixture f;
  f.slot.rawWord = raw.p;
  f.slot.rawWordLength = 2;
  const char *position = caller.p;
  ASSERT_EQ(tokenAlignWord(parser, &p, &position, &f.slot), 0);
  EXPECT_EQ(f.slot.located, 1);
  EXPECT_EQ(f.slot.wordStart, caller.p + 2);
  // The two full-width letters take 3 bytes each, so they fill offsets 2 to 7. wordEnd is the last
  // byte and the new position, 8, the byte after it.
  EXPECT_EQ(f.slot.wordEnd, caller.p + 7);
  EXPECT_EQ(position, caller.p + 8);
  // A word the caller's text does not hold moves nothing.
  HeapText missing("XY");
  SlotFixture g;
  g.slot.rawWord = missing.p;
  g.slot.rawWordLength = 2;
  // A separate cursor, so the one moved by the first word stays as it was.
  const char *at = caller.p;
  ASSERT_EQ(tokenAlignWord(parser, &p, &at, &g.slot), 0);
  EXPECT_EQ(at, caller.p);
  EXPECT_EQ(g.slot.located, 0);
  parser->entry->pluginKind = 2;
  EXPECT_EQ(tokenAlignWord(parser, &p, &position, &f.slot), TOKEN_BAD_ENCODING);
  parser->entry->pluginKind = 0;
  EXPECT_EQ(tokenAlignWord(parser, &p, &position, &f.slot), TOKEN_BAD_MODE);
}

// Too large a number is held at INT_MAX or INT_MIN, but its digits are still consumed, so reading
// goes on behind them: 11 characters, or 12 with the sign. Leading blanks are not skipped, and
// "0x10" reads as 0 with the x left over.
TEST(WordScanNumbers, IntegersAreReadWithoutTheLocale) {
  struct Case {
    const char *text;
    int read, value, consumed;
  } cases[] = {
      {"12]", 1, 12, 2},          {"-3", 1, -3, 2},      {"+7x", 1, 7, 2},
      {"99999999999", 1, INT_MAX, 11}, {"-99999999999", 1, INT_MIN, 12},
      {"0x10", 1, 0, 1},          {" 5", 0, 0, 0},       {"-", 0, 0, 0},
      {"", 0, 0, 0},              {"inf", 0, 0, 0},
  };
  for (const Case &c : cases) {
    HeapText t(c.text);
    int v = 0;
    const char *end = nullptr;
    EXPECT_EQ(wordscanReadInteger(t.p, &v, &end), c.read) << c.text;
    // After a failed read the end is the start of the text, so a lone sign is not consumed.
    EXPECT_EQ(end - t.p, c.consumed) << c.text;
    if (c.read) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A dot counts when a digit follows: ".5" is read whole, but "3." consumes 1 character and leaves
// the dot. "1e5" stops before the e with value 1. The whole part is held at INT_MAX as for
// integers.
TEST(WordScanNumbers, DecimalNumbersHaveNoExponentInfinityOrHex) {
  struct Case {
    const char *text;
    int read;
    double value;
    int consumed;
  } cases[] = {
      {"2.5]", 1, 2.5, 3},     {"-1.25", 1, -1.25, 5}, {".5", 1, 0.5, 2},   {"3.", 1, 3.0, 1},
      {"1e5", 1, 1.0, 1},      {"INF", 0, 0, 0},       {"nan", 0, 0, 0},    {"0x1p3", 1, 0.0, 1},
      {"99999999999", 1, static_cast<double>(INT_MAX), 11},                 {"+", 0, 0, 0},
  };
  for (const Case &c : cases) {
    HeapText t(c.text);
    double v = 0;
    const char *end = nullptr;
    EXPECT_EQ(wordscanReadNumber(t.p, &v, &end), c.read) << c.text;
    EXPECT_EQ(end - t.p, c.consumed) << c.text;
    if (c.read) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

// The rejected rows cover overlong forms (C0 AF, E0 80 AF), a surrogate (ED A0 80), a value above
// U+10FFFF (F4 90 80 80), a five-byte lead, a stray continuation byte and sequences cut short. F4
// 8F BF BF is U+10FFFF itself, the highest value accepted.
TEST(WordScanUtf8, WellFormedTextOnly) {
  struct Case {
    const char *text;
    int valid;
  } cases[] = {
      {"", 1},
      {"plain", 1},
      {"caf\xC3\xA9", 1},
      {"\xEF\xBC\xA1", 1},
      {"\xF0\x9F\x98\x80", 1},
      {"\xF4\x8F\xBF\xBF", 1},
      {"\xC3", 0},
      {"\xC3(", 0},
      {"\xC0\xAF", 0},
      {"\xE0\x80\xAF", 0},
      {"\xED\xA0\x80", 0},
      {"\xF4\x90\x80\x80", 0},
      {"\xF8\x88\x80\x80\x80", 0},
      {"\x80", 0},
      {"\xE2\x82", 0},
  };
  for (const Case &c : cases) {
    HeapText t(c.text);
    EXPECT_EQ(wordscanIsValidUtf8(t.p, t.n), c.valid) << c.text;
  }
}

}  // namespace
