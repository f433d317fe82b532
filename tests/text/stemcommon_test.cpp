/*
 * Checks the helpers that stemmers share for regions, letter classes and endings in UTF-8 words.
 * Offsets and lengths count bytes, not letters, so É moves a position by two. An ending is
 * reported as a pointer to its first byte, which is where a caller can cut the word.
 */
#include "text/stemcommon.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"

TEST(StemRegions, WorkedExamplesAndYRule) {
  // A region starts after the first non-vowel that follows a vowel, and region 2 repeats the
  // search from region 1. In BEAUTIFUL the T at 4 gives 5 and the F at 6 gives 7. 99 means not
  // found, while a region at the very end still counts: YES gives 3.
  struct Case {
    const char *word;
    int vowelEnd, region1, region2;
  } cases[] = {
      {"BEAUTY", 2, 5, 99},
      {"YES", 1, 3, 99},
      {"BEAUTIFUL", 2, 5, 7},
      {"SKY", 3, 99, 99},          // Y after a non-vowel counts as a vowel
      {"SAYING", 2, 3, 5},         // Y after a vowel is a non-vowel
      {"", 99, 99, 99},
      {"\xC3\x89T\xC3\x89S", 2, 3, 6},  // ÉTÉS: two-byte vowels
      {"\xC5\x92UVRE", 2, 4, 99},  // ŒUVRE
  };
  for (const Case &c : cases) {
    HeapText t(c.word);
    // No case expects -5, so an output left unwritten fails.
    int r1 = -5, r2 = -5, ve = -5;
    stemRegions(t.p, &r1, &r2, &ve);
    EXPECT_EQ(ve, c.vowelEnd) << c.word;
    EXPECT_EQ(r1, c.region1) << c.word;
    EXPECT_EQ(r2, c.region2) << c.word;
  }
}

TEST(StemRegions, CutSequenceAtTheEndIsNotReadPast) {
  HeapText t("AB\xE3\x81");  // a three-byte lead cut short by the terminator
  int r1, r2, ve;
  stemRegions(t.p, &r1, &r2, &ve);
  EXPECT_EQ(ve, 1);
  EXPECT_EQ(r1, 2);
  // Only two bytes of the three are present, so the width is 2; at the terminator it is 0.
  EXPECT_EQ(stemCharWidth(t.p + 2), 2);
  EXPECT_EQ(stemCharWidth(t.p + 4), 0);
}

TEST(StemUpperLength, OnlyUpperCaseLettersCount) {
  struct Case {
    const char *word;
    int expected;
  } cases[] = {
      {"HOUSE", 5}, {"", 0}, {"H0USE", -1}, {"HoUSE", -1}, {"DON'T", -1},
      {"\xC3\x84PFEL", 6},        // ÄPFEL
      {"\xC3\xA4PFEL", -1},       // äPFEL
      {"\xCE\x91\xCE\x92", 4},    // ΑΒ
      {"AB\xC3", -1},             // cut sequence is no letter
  };
  for (const Case &c : cases) {
    HeapText t(c.word);
    EXPECT_EQ(stemUpperLength(t.p), c.expected) << c.word;
  }
  // Null gives -1, unlike the empty word, which gives 0.
  EXPECT_EQ(stemUpperLength(nullptr), -1);
}

TEST(StemIsVowel, ListedLettersOnly) {
  const char *vowels[] = {"A", "E", "I", "O", "U", "\xC3\x80", "\xC3\x86", "\xC3\x88", "\xC3\x8F",
                          "\xC3\x92", "\xC3\x96", "\xC3\x98", "\xC3\x9D", "\xC5\x92"};
  for (const char *v : vowels) EXPECT_TRUE(stemIsVowel(v)) << v;
  // Several of these sit between listed vowels: × falls between Ö and Ø, so one unbroken range
  // would wrongly accept it. Y is refused here because its role depends on the letter before it,
  // which stemRegions handles.
  const char *others[] = {"Y", "B", "a", "\xC3\x87" /* Ç */, "\xC3\x97" /* × */,
                          "\xC3\x91" /* Ñ */, "\xC3\x9E", "\xC3\xA9" /* é */, "\xE3\x81\x82", ""};
  for (const char *o : others) EXPECT_FALSE(stemIsVowel(o)) << o;
}

TEST(StemSuffix, EndsWithNeedsAStrictlyLongerWord) {
  HeapText t("CARESSES");
  EXPECT_EQ(stemEndsWith(t.p, "SSES"), t.p + 4);
  // The whole word is no ending, since cutting it would leave nothing.
  EXPECT_EQ(stemEndsWith(t.p, "CARESSES"), nullptr);
  EXPECT_EQ(stemEndsWith(t.p, "XES"), nullptr);
  EXPECT_EQ(stemEndsWithLength(t.p, "ES", 2), t.p + 6);
  // The tail must match to its last byte, so a shorter or longer text fails.
  EXPECT_TRUE(stemTailEquals(t.p + 4, "SSES"));
  EXPECT_FALSE(stemTailEquals(t.p + 4, "SSE"));
  EXPECT_FALSE(stemTailEquals(t.p + 4, "SSESX"));
  HeapText s("AB");
  EXPECT_TRUE(stemBytesEqual(s.p, "AB", 2));
  EXPECT_FALSE(stemBytesEqual(s.p, "ABCD", 4));  // stops at the word's end
  EXPECT_TRUE(stemBytesEqual(s.p, "XY", 0));
}
