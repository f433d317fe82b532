/*
 * Pins down two tables of character operations, id 0 for single bytes and id 1 for UTF-8, and the
 * set functions that take the same ids. The first test needs a process in which the language
 * library has not started; the fixture then starts it before each of its tests, and nothing here
 * stops it again. Many inputs are copied into HeapText buffers, so that a sanitizer build catches
 * a read beyond the text. Expected texts are mostly spelled as byte escapes, because the tests are
 * about exact bytes and widths.
 */
#include "text/charops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/heaptext.h"
#include "text/langstart.h"

namespace {

// Must stay the first test of this program: the set union needs the start.
TEST(LangSetUnion, RefusedBeforeTheLibraryStart) {
  // Once the library has started, the refusal can no longer be seen, so a shuffled or repeated run
  // skips this test instead of failing it.
  if (langIsInitialised()) GTEST_SKIP() << "started by an earlier test of this process";
  char *out = nullptr;
  EXPECT_EQ(langSetUnion(1, &out, 1, "ab"), CHAROPS_NOT_INITIALISED);
  EXPECT_EQ(out, nullptr);
}

// The table pointers are member initialisers, so they are fetched before SetUp runs:
// charopsGetTable has to answer even before the library start. SetUp runs once per test, so
// langInitialise must also return 0 when called again.
class CharOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(langInitialise(), 0); }
  const CharOps *byte = charopsGetTable(0);
  const CharOps *utf8 = charopsGetTable(1);
};

TEST_F(CharOpsTest, OnlyTheTwoEncodingsHaveTables) {
  EXPECT_NE(byte, nullptr);
  EXPECT_NE(utf8, nullptr);
  EXPECT_EQ(charopsGetByteTable(), byte);
  for (int id : {-2, -1, 2, 3, 19, 32, 33}) EXPECT_EQ(charopsGetTable(id), nullptr) << id;
}

TEST_F(CharOpsTest, WidthsAndWalkersStopAtTheTerminator) {
  struct Case {
    const char *text;
    int widths[6];  // of each character in walking order, then 0
  } cases[] = {
      {"a\xC3\xA9\xE4\xB8\xAD", {1, 2, 3, 0}},
      {"\xC3", {1, 0}},                 // two-byte lead cut by the end
      {"\xE4\xB8", {2, 0}},             // three-byte lead cut by the end
      {"x\xE4", {1, 1, 0}},
      {"\x80\xBF", {1, 1, 0}},          // stray continuation bytes
      {"\xF0\x9F\x98\x80", {3, 1, 0}},  // four-byte sequences are not characters here
  };
  for (const Case &c : cases) {
    for (const CharOps *ops : {utf8}) {
      HeapText t(c.text);
      const char *p = t.p;
      // The four-byte text F0 9F 98 80 walks in steps of 3 and 1: the lead takes three bytes and
      // the left-over 80 counts as a stray. A cut lead takes what is there, so E4 B8 is one step
      // of 2.
      for (int i = 0; c.widths[i] != 0; ++i) {
        EXPECT_EQ(charopsCharWidth(p), c.widths[i]) << c.text << " #" << i;
        const char *next = ops->nextChar(p);
        // nextChar and charopsCharWidth must agree, or code mixing the two would lose its place in
        // the text.
        EXPECT_EQ(next - p, c.widths[i]);
        p = next;
      }
      EXPECT_EQ(p, t.end());
      EXPECT_EQ(ops->nextChar(p), p);  // never past the terminator
      EXPECT_EQ(charopsCharWidth(p), 0);
    }
  }
  HeapText one("a");
  EXPECT_EQ(byte->nextChar(one.p), one.p + 1);
  EXPECT_EQ(byte->nextChar(one.end()), one.end());
  EXPECT_EQ(charopsCharWidth(nullptr), 0);
}

// Every operation on every position of malformed and truncated texts, in
// exact-size buffers: the sanitizers report any read past the terminator.
TEST_F(CharOpsTest, MalformedTextIsNeverReadPastItsEnd) {
  const char *texts[] = {"\xC3", "\xE4\xB8", "a\xE4", "\xEF\xBC", "\xEF\xBD\xB6", "\xEF\xBD\xB6\xEF\xBE",
                         "\x80", "\xBF\xBF\xBF\xBF", "\xFF\xFE", "\xC3\x28", "\xE3\x82"};
  for (const char *s : texts) {
    for (const CharOps *ops : {byte, utf8}) {
      HeapText t(s);
      // A complete three-byte character, used as the partner on both sides, so that the broken
      // text is read once as the first operand and once as the second.
      HeapText other("\xEF\xBC\xA1");
      for (const char *p = t.p; *p != 0; p = ops->nextChar(p)) {
        char out[8];
        // Results are dropped here on purpose: for broken text only the reads matter, not the
        // answer.
        ops->isLower(p);
        ops->isUpper(p);
        ops->isDigit(p);
        ops->inSet(p, other.p);
        ops->inSet(other.p, p);
        int wa = 0, wb = 0;
        ops->compareChars(p, other.p, &wa, &wb);
        ops->compareChars(other.p, p, &wa, &wb);
        ops->compareChars(p, p, &wa, &wb);
        EXPECT_LE(ops->copyChar(out, p), 3);
        EXPECT_LE(ops->upperChar(out, p), 3);
        EXPECT_GE(ops->prevChar(t.p, p + 1), t.p);
        ops->isLastByte(t.p, p);
      }
      // The loop above stops only at character starts; this one visits every byte, so stepping
      // back is also tried from the middle of a character.
      for (const char *p = t.p; p < t.end(); ++p) {
        EXPECT_GE(ops->prevChar(t.p, p), t.p) << s;
        ops->isLastByte(t.p, p);
      }
      // Room for three output bytes per input byte and the terminator, so the two-byte text E4 B8
      // gets 7.
      std::string up(strlen(s) * 3 + 1, '\0');
      EXPECT_EQ(ops->upperString(&up[0], t.p), 1);
    }
  }
}

TEST_F(CharOpsTest, ByteTableClassesAndCase) {
  HeapText t("aZ5\xE9-");
  EXPECT_EQ(byte->isLower(t.p), 1);
  EXPECT_EQ(byte->isUpper(t.p + 1), 1);
  EXPECT_EQ(byte->isDigit(t.p + 2), 1);
  EXPECT_EQ(byte->isLower(t.p + 3), 0);  // Windows-1252 letters are not case letters here
  EXPECT_EQ(byte->isUpper(t.p + 3), 0);
  char out[2] = {0, 0};
  EXPECT_EQ(byte->upperChar(out, t.p), 1);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(byte->upperChar(out, t.p + 3), 1);
  EXPECT_EQ(out[0], '\xE9');
  char s[] = "abc\xE9xyz";
  // Source and target are the same buffer: converting in place must work.
  EXPECT_EQ(byte->upperString(s, s), 1);
  EXPECT_STREQ(s, "ABC\xE9XYZ");
  EXPECT_EQ(byte->inSet(t.p + 4, "+-"), 1);
  EXPECT_EQ(byte->inSet(t.p, ""), 0);
  EXPECT_EQ(byte->inSet(t.p, nullptr), 0);
  int wa = 0, wb = 0;
  EXPECT_EQ(byte->compareChars("a", "a", &wa, &wb), 1);
  EXPECT_EQ(wa, 1);
  EXPECT_EQ(wb, 1);
  // The width pointers are optional, for callers that need only the verdict.
  EXPECT_EQ(byte->compareChars("a", "A", nullptr, nullptr), 0);
  EXPECT_EQ(byte->prevChar(t.p, t.p + 3), t.p + 2);
  EXPECT_EQ(byte->prevChar(t.p, t.p), t.p);
  EXPECT_EQ(byte->isLastByte(t.p, t.p + 3), 1);
}

TEST_F(CharOpsTest, Utf8ClassesDigitsAndCase) {
  EXPECT_EQ(utf8->isDigit("7"), 1);
  EXPECT_EQ(utf8->isDigit("\xEF\xBC\x90"), 1);  // U+FF10
  EXPECT_EQ(utf8->isDigit("\xEF\xBC\x99"), 1);  // U+FF19
  EXPECT_EQ(utf8->isDigit("\xEF\xBC\x9A"), 0);  // U+FF1A
  EXPECT_EQ(utf8->isDigit("\xD9\xA3"), 0);      // Arabic-Indic three is not a digit here
  EXPECT_EQ(utf8->isLower("\xC3\xA9"), 1);
  EXPECT_EQ(utf8->isUpper("\xC3\x89"), 1);
  char out[4] = {0, 0, 0, 0};
  EXPECT_EQ(utf8->upperChar(out, "\xC3\xA9"), 2);
  EXPECT_EQ(std::string(out, 2), "\xC3\x89");
  // The literal is split after \x9F because a hex escape swallows every hex digit that follows,
  // and the e is one. The sharp s stays as it is, so the text keeps its length and can be
  // converted in place.
  char s[] = "stra\xC3\x9F" "e \xD0\xB4\xCE\xB1";  // straße дα
  EXPECT_EQ(utf8->upperString(s, s), 1);
  EXPECT_STREQ(s, "STRA\xC3\x9F" "E \xD0\x94\xCE\x91");
  // The zeroed fourth byte ends the text for the string check, whether or not copyChar writes a
  // terminator itself.
  char copy[4] = {0, 0, 0, 0};
  EXPECT_EQ(utf8->copyChar(copy, "\xE4\xB8\xAD!"), 3);
  EXPECT_STREQ(copy, "\xE4\xB8\xAD");
}

TEST_F(CharOpsTest, Utf8InSetMatchesWholeCharacters) {
  const char *set = " \xC3\xA0\xE2\x80\x93";  // blank, à, en dash
  EXPECT_EQ(utf8->inSet("\xC3\xA0", set), 1);
  EXPECT_EQ(utf8->inSet("\xC3\xA9", set), 0);        // é shares à's lead byte only
  EXPECT_EQ(utf8->inSet("\xE2\x80\x93", set), 1);
  EXPECT_EQ(utf8->inSet("\xE2\x80\x94", set), 0);    // em dash
  EXPECT_EQ(utf8->inSet(" ", set), 1);
  // The terminator is not a member of any set, unlike with strchr, which would find it.
  EXPECT_EQ(utf8->inSet("", set), 0);
}

TEST_F(CharOpsTest, Utf8CompareFindsVariants) {
  // A result of 1 means the same text, 2 a variant form and 0 different. Widths count characters,
  // not bytes: full-width A has three bytes but width 1, while half-width ka with its voiced mark
  // is 2 against 1 for the single ga. A mismatch reports 1 on both sides, and a change of case is
  // a mismatch.
  struct Case {
    const char *a, *b;
    int result, widthA, widthB;
  } cases[] = {
      {"A", "A", 1, 1, 1},
      {"A", "B", 0, 1, 1},
      {"A", "\xEF\xBC\xA1", 2, 1, 1},                 // full-width A
      {"\xEF\xBC\xA1", "A", 2, 1, 1},
      {"\xC3\xA9", "\xC3\xA9", 1, 1, 1},
      {"\xC3\xA9", "\xC3\x89", 0, 1, 1},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD", 1, 1, 1},
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC", 2, 2, 1},  // half-width ka + voiced mark vs ga
      {"\xE3\x82\xAC", "\xEF\xBD\xB6\xEF\xBE\x9E", 2, 1, 2},
      {"\xEF\xBD\xB6", "\xE3\x82\xAB", 2, 1, 1},      // half-width ka vs ka
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xEF\xBD\xB6\xEF\xBE\x9E", 1, 2, 2},
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xEF\xBD\xB6", 0, 1, 1},
      {"-", "\xE3\x83\xBC", 2, 1, 1},                 // dash-like
      {"a", "\xE4\xB8\xAD", 0, 1, 1},
  };
  for (const Case &c : cases) {
    HeapText a(c.a), b(c.b);
    int wa = 0, wb = 0;
    EXPECT_EQ(utf8->compareChars(a.p, b.p, &wa, &wb), c.result) << c.a << " / " << c.b;
    EXPECT_EQ(wa, c.widthA) << c.a << " / " << c.b;
    EXPECT_EQ(wb, c.widthB) << c.a << " / " << c.b;
  }
}

TEST_F(CharOpsTest, Utf8StepsBackAndFindsLastBytes) {
  // The characters start at offsets 0, 1, 3 and 6, so stepping back from 7 gives 6, 3, 1 and 0.
  // Their last bytes are at 0, 2, 5 and 6, which are the ones in the table below.
  HeapText t("a\xC3\xA9\xE4\xB8\xAD" "b");
  const char *p = t.p;
  EXPECT_EQ(utf8->prevChar(p, p + 7), p + 6);
  EXPECT_EQ(utf8->prevChar(p, p + 6), p + 3);
  EXPECT_EQ(utf8->prevChar(p, p + 3), p + 1);
  EXPECT_EQ(utf8->prevChar(p, p + 1), p);
  EXPECT_EQ(utf8->prevChar(p, p), p);
  int last[] = {1, 0, 1, 0, 0, 1, 1};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(utf8->isLastByte(p, p + i), last[i]) << i;
  // Continuation bytes at the very start: no step before the start.
  HeapText stray("\xA9\xAD" "x");
  EXPECT_EQ(utf8->prevChar(stray.p, stray.p + 2), stray.p + 1);
  EXPECT_EQ(utf8->isLastByte(stray.p, stray.p + 1), 1);
  // A lead cut short by the terminator is the last byte of its character.
  HeapText cut("x\xE4");
  EXPECT_EQ(utf8->isLastByte(cut.p, cut.p + 1), 1);
  EXPECT_EQ(utf8->prevChar(cut.p, cut.end()), cut.p + 1);
}

TEST_F(CharOpsTest, NumbersAreReadAsTheCLibraryReadsThemInTheCLocale) {
  const char *texts[] = {"42", "  -17x", "+8", "abc", "", "-", "99999999999999999999", "-99999999999999999999",
                         "007", "12.5", "\t3"};
  for (const char *s : texts) {
    HeapText t(s);
    long v = -1;
    const char *end = nullptr;
    int read = utf8->toInteger(t.p, &v, &end);
    char *cEnd = nullptr;
    errno = 0;
    long cv = strtol(t.p, &cEnd, 10);
    EXPECT_EQ(read, cEnd != t.p) << s;
    // When nothing can be read, as for "abc" or a lone "-", strtol leaves the end at the start of
    // the text, blanks included, and toInteger must do the same.
    EXPECT_EQ(end, cEnd) << s;
    if (read) {
      // The twenty-digit inputs do not fit a long, so strtol gives LONG_MAX or LONG_MIN and
      // toInteger has to clamp alike.
      EXPECT_EQ(v, cv) << s;
    }
  }
  const char *doubles[] = {"2.5]", "  -0.125", "1e3x", "abc", ".5", "5.", "-", "1e400", "1e-400", "+3", "--5", "-+5", "-inf", "infinity"};
  for (const char *s : doubles) {
    HeapText t(s);
    double v = -1;
    const char *end = nullptr;
    int read = byte->toDouble(t.p, &v, &end);
    char *cEnd = nullptr;
    // strtod follows the process locale, so it is a valid reference only while that is the C
    // locale; with a decimal comma it would stop at the point in "2.5]".
    double cv = strtod(t.p, &cEnd);
    EXPECT_EQ(read, cEnd != t.p) << s;
    EXPECT_EQ(end, cEnd) << s;
    if (read) {
      EXPECT_DOUBLE_EQ(v, cv) << s;
    }
  }
}

TEST_F(CharOpsTest, StringComparisons) {
  EXPECT_EQ(byte->compareStrings("abc", "abc"), 0);
  EXPECT_LT(byte->compareStrings("ab", "abc"), 0);
  // The lead byte C3 is 195 and z is 122; compared as signed chars the order would turn round.
  EXPECT_GT(utf8->compareStrings("\xC3\xA9", "z"), 0);  // unsigned bytes
  EXPECT_EQ(byte->compareBytes("abcX", "abcY", 3), 0);
  EXPECT_EQ(byte->compareNoCase("English", "ENGLISH"), 0);
  EXPECT_NE(byte->compareNoCase("\xE9", "\xC9"), 0);  // ASCII letters only
}

TEST_F(CharOpsTest, UnionKeepsEachCharacterOnceInFirstSeenOrder) {
  char *out = nullptr;
  ASSERT_EQ(langSetUnion(1, &out, 3, " \n", " \t", "ab a"), 0);
  // The first set gives blank and newline, the second adds only the tab, and the third adds a and
  // b, since its blank and second a are already held.
  EXPECT_STREQ(out, " \n\tab");
  free(out);
  // The caller owns the result and frees it. The pointer must be NULL again before the next call,
  // because the set functions refuse a target that already holds one.
  out = nullptr;
  // Multi-byte characters that share lead bytes stay apart.
  ASSERT_EQ(langSetUnion(1, &out, 3, "\xC3\xA9\xE2\x80\x93", nullptr, "\xE2\x80\x94\xC3\xA0\xC3\xA9x"), 0);
  // The NULL set counts as empty. The two dashes differ only in their third byte and both stay,
  // while the second é is dropped.
  EXPECT_STREQ(out, "\xC3\xA9\xE2\x80\x93\xE2\x80\x94\xC3\xA0x");
  free(out);
  out = nullptr;
  // In 8-bit text every byte is a character.
  ASSERT_EQ(langSetUnion(0, &out, 2, "\xC3\xA9", "\xA0\xC3"), 0);
  EXPECT_STREQ(out, "\xC3\xA9\xA0");
  free(out);
}

TEST_F(CharOpsTest, DifferenceRemovesWholeCharacters) {
  char *out = nullptr;
  ASSERT_EQ(langSetDifference(1, "a\xC3\xA9\xE2\x80\x93\xC3\xA0" "b", &out, 2, "\xC3\xA0", "b\xE2\x80\x94"), 0);
  // Removing à must not touch é, which has the same lead byte, and removing the em dash must leave
  // the en dash whole.
  EXPECT_STREQ(out, "a\xC3\xA9\xE2\x80\x93");
  free(out);
  out = nullptr;
  ASSERT_EQ(langSetDifference(1, " \n\r\t", &out, 1, " "), 0);
  EXPECT_STREQ(out, "\n\r\t");
  free(out);
}

TEST_F(CharOpsTest, SetFunctionsRefuseBadArguments) {
  char *out = nullptr;
  char held[] = "x";
  // A target that already points somewhere, here at an array on the stack, has to be refused
  // rather than replaced.
  char *set = held;
  EXPECT_EQ(langSetUnion(1, nullptr, 1, "a"), CHAROPS_BAD_ARGUMENT);
  EXPECT_EQ(langSetUnion(1, &set, 1, "a"), CHAROPS_BAD_ARGUMENT);
  for (int id : {-2, -1, 2, 33}) EXPECT_EQ(langSetUnion(id, &out, 1, "a"), CHAROPS_NO_TABLE) << id;
  // A count of 0 gives the same code as an unknown id, so callers cannot tell the two apart by the
  // result.
  EXPECT_EQ(langSetUnion(1, &out, 0), CHAROPS_NO_TABLE);
  EXPECT_EQ(langSetDifference(1, nullptr, &out, 1, "a"), CHAROPS_BAD_ARGUMENT);
  EXPECT_EQ(langSetDifference(1, "a", &set, 1, "a"), CHAROPS_BAD_ARGUMENT);
  EXPECT_EQ(langSetDifference(-1, "a", &out, 1, "a"), CHAROPS_NO_TABLE);
  EXPECT_EQ(langSetDifference(1, "a", &out, 0), CHAROPS_NO_TABLE);
  // One check covers all the calls above: a refusal leaves the target NULL, so there is nothing to
  // free.
  EXPECT_EQ(out, nullptr);
}

TEST_F(CharOpsTest, SetsOfTruncatedCharactersStayInsideTheirBuffers) {
  HeapText a("x\xE2\x80"), b("\xC3");
  char *out = nullptr;
  ASSERT_EQ(langSetUnion(1, &out, 2, a.p, b.p), 0);
  // Each cut character is carried over as one unit with the bytes it has: x, then E2 80, then C3.
  EXPECT_STREQ(out, "x\xE2\x80\xC3");
  free(out);
  out = nullptr;
  ASSERT_EQ(langSetDifference(1, a.p, &out, 1, b.p), 0);
  // C3 is not among the characters of the first text, so nothing is removed and the cut E2 80
  // survives unchanged.
  EXPECT_STREQ(out, "x\xE2\x80");
  free(out);
}

}  // namespace
