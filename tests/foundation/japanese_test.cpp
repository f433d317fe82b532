// Detection of the Japanese byte encodings and the conversions between them,
// on known code points (あ: Shift-JIS 82 A0, EUC-JP A4 A2, JIS 24 22; half-
// width ｱ: B1, 8E B1, ESC ( I 31), with exact-size inputs.
#include "foundation/japanese.h"

#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "heaptext.h"

namespace {

// The inputs are exact-size heap copies (no terminator): a read of one byte
// past the given length is reported by the sanitizer build.
int detect(const std::string &s) {
  HeapBytes exact(s);
  return japaneseDetect(exact.p, exact.n);
}

std::string convert(int target, const std::string &s, int defaultType) {
  HeapBytes exact(s);
  std::vector<unsigned char> out(japaneseOutputSize(s.size()));
  size_t n = japaneseConvert(target, exact.p, exact.n, out.data(), defaultType);
  EXPECT_LT(n, out.size());
  EXPECT_EQ(out[n], 0);
  // The output is text: its length is its zero-terminated length.
  EXPECT_EQ(strlen(reinterpret_cast<char *>(out.data())), n);
  return std::string(reinterpret_cast<char *>(out.data()), n);
}

const std::string kJisA = "\x1b$B$\"\x1b(B";

} // namespace

TEST(Japanese, Detection) {
  struct Case {
    std::string text;
    int expected;
  } cases[] = {
      {"plain text", JAPANESE_ASCII},
      {"x" + kJisA, JAPANESE_JIS},
      {"\x1b$@$\"", JAPANESE_OLD_JIS},
      {"\x82\xa0", JAPANESE_SJIS},
      {"\xa4\xa2", JAPANESE_EUC_OR_SJIS},
      {"\xa4\xa2\xf0\xa1", JAPANESE_EUC},
      {"\x8e\xb1", JAPANESE_EUC_OR_SJIS},
      {"\x8e\x40", JAPANESE_SJIS},
      {"\xb1" "A", JAPANESE_SJIS},
      {"\xe0\x40", JAPANESE_SJIS},
      {"\xe0\xfd", JAPANESE_EUC},
      {"\xb1\xe0\xa1\x88", JAPANESE_SJIS},
      {"\xb1\xe0\xa1\xfe", JAPANESE_EUC},
      {"\xe0", JAPANESE_ASCII},
      {std::string("ab\0\x82", 4), JAPANESE_ASCII},
  };
  for (const Case &c : cases)
    EXPECT_EQ(detect(c.text), c.expected) << c.text;
}

TEST(Japanese, ConversionsBetweenTheThreeForms) {
  const std::string sjis = "a\x82\xa0\xb1z";
  const std::string euc = "a\xa4\xa2\x8e\xb1z";
  const std::string jis = "a\x1b$B$\"\x1b(I1\x1b(Bz";
  EXPECT_EQ(convert(JAPANESE_TO_EUC, sjis, JAPANESE_SJIS), euc);
  EXPECT_EQ(convert(JAPANESE_TO_JIS, sjis, JAPANESE_SJIS), jis);
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, euc, JAPANESE_EUC), sjis);
  EXPECT_EQ(convert(JAPANESE_TO_JIS, euc, JAPANESE_EUC), jis);
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, jis, JAPANESE_JIS), sjis);
  EXPECT_EQ(convert(JAPANESE_TO_EUC, jis, JAPANESE_JIS), euc);
  // Same form: a copy; ambiguous text takes the default type.
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, sjis, JAPANESE_SJIS), sjis);
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\xa4\xa2", JAPANESE_EUC), "\x82\xa0");
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\xa4\xa2", JAPANESE_SJIS), "\xa4\xa2");
  // SO/SI katakana and JIS X 0212 (EUC only: 8F before the pair).
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\x1b$B\x0e" "1\x0f" "b", JAPANESE_JIS), "\xb1" "b");
  EXPECT_EQ(convert(JAPANESE_TO_EUC, "\x1b$B\x1b$(D\"/\x1b(B", JAPANESE_JIS), "\x8f\xa2\xaf");
  // An escape that is not recognised is copied whole.
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\x1b$B$\"\x1b(B\x1b(Zab", JAPANESE_JIS), "\x82\xa0\x1b(Zab");
}

TEST(Japanese, TruncatedInputStaysInBounds) {
  EXPECT_EQ(convert(JAPANESE_TO_EUC, "a\x82", JAPANESE_SJIS), "a\x82");
  EXPECT_EQ(convert(JAPANESE_TO_JIS, "\x82", JAPANESE_SJIS), "\x82");
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\xa4\xa2\xf0\xa1\xa4", JAPANESE_EUC), "\x82\xa0\xe8\x9f\xa4");
  EXPECT_EQ(convert(JAPANESE_TO_JIS, "\xf0\xa1\x8f\xa2", JAPANESE_EUC), "\x1b$Bp!\x1b(B\x8f\xa2");
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\x1b$B$", JAPANESE_JIS), "$");
  EXPECT_EQ(convert(JAPANESE_TO_SJIS, "\x1b", JAPANESE_JIS), "\x1b");
  EXPECT_EQ(convert(JAPANESE_TO_EUC, "\x1b$", JAPANESE_JIS), "\x1b$");
  // Worst case output size: alternating ASCII and katakana to JIS.
  std::string s;
  for (int i = 0; i < 50; i++)
    s += "a\xb1";
  EXPECT_EQ(convert(JAPANESE_TO_JIS, s, JAPANESE_SJIS).size(), 50u * 8 + 3 - 3);
}

// Pairs that name no JIS X 0208 character (a Shift-JIS trail outside the
// trail ranges, an EUC trail without its high bit) are dropped from a JIS
// output: never a zero byte or a control character inside a pair. An ASCII
// byte after a lead byte stands for itself; only the lead byte goes.
TEST(Japanese, MalformedPairsAreDroppedFromJisOutput) {
  const std::string a = "\x1b$B$\"\x1b(B";  // あ
  struct Case {
    std::string input;
    int type;
    std::string jis;
  } cases[] = {
      {"a\x81\xfe" "b", JAPANESE_SJIS, "ab"},
      {"a\x81\x1f" "b", JAPANESE_SJIS, "a\x1f" "b"},
      {"\x82\xa0\x81\x7f\x82\xa0", JAPANESE_SJIS, "\x1b$B$\"!`$\"\x1b(B"},  // 81 7F: the arithmetic's pair
      {"\x82\xa0\x81\x10\x82\xa0", JAPANESE_SJIS, a + "\x10" + a},
      {"\x82\xa0\xef\xfd\x82\xa0", JAPANESE_SJIS, "\x1b$B$\"$\"\x1b(B"},
      {"\xf0\xa1\xa4\x80", JAPANESE_EUC, "\x1b$Bp!\x1b(B"},
      {"\xf0\xa1\xa4" "b", JAPANESE_EUC, "\x1b$Bp!\x1b(Bb"},
      {"\xf0\xa1\x8e\x80z", JAPANESE_EUC, "\x1b$Bp!\x1b(Bz"},
      {"\xf0\xa1\x8f\xa2\x80z", JAPANESE_EUC, "\x1b$Bp!\x1b(Bz"},
      {"\xf0\xa1\x8f\xa2" "z", JAPANESE_EUC, "\x1b$Bp!\x1b(Bz"},
      // Well-formed pairs around them are kept.
      {"\x82\xa0\x81\xfe\xb1", JAPANESE_SJIS, "\x1b$B$\"\x1b(I1\x1b(B"},
  };
  for (const Case &c : cases) EXPECT_EQ(convert(JAPANESE_TO_JIS, c.input, c.type), c.jis) << c.input;
}

// A text whose form is known (the Shift-JIS pivot of a UCS-2 conversion) is
// converted as that form, whatever the detection would take it for.
TEST(Japanese, AKnownSourceFormIsNotDetected) {
  const std::string sjis = "\xf0\x40\x82\xa0";  // looks like EUC to the detection
  EXPECT_EQ(detect(sjis), JAPANESE_EUC);
  HeapBytes exact(sjis);
  std::vector<unsigned char> out(japaneseOutputSize(exact.n));
  size_t n = japaneseConvertFrom(JAPANESE_SJIS, JAPANESE_TO_EUC, exact.p, exact.n, out.data());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), n), "\xf0@\xa4\xa2");
  // JIS X 0208 has no private-use characters: the pair is dropped.
  n = japaneseConvertFrom(JAPANESE_SJIS, JAPANESE_TO_JIS, exact.p, exact.n, out.data());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), n), "\x1b$B$\"\x1b(B");
  n = japaneseConvertFrom(JAPANESE_SJIS, JAPANESE_TO_SJIS, exact.p, exact.n, out.data());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), n), sjis);
}
