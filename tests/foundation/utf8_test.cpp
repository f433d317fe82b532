#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "heaptext.h"

namespace {

std::string upper(const std::string &s) {
  HeapText t(s);
  std::string out(3 * s.size() + 1, '\0');
  int32_t n = charsetUtf8ToUpper(out.data(), t.p);
  EXPECT_EQ(static_cast<size_t>(n), strlen(out.c_str()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(Utf8Walk, LengthCountsByLeadByteAndStopsAtTheTerminator) {
  struct Case {
    std::string bytes;
    int32_t expected;
  } cases[] = {
      {"\x41\xC3\xA9\xE3\x81\x82", 3},
      {"a\x80" "b", 3},          // a lone continuation byte is a character
      {"\xC3", 1},               // truncated two-byte sequence
      {"ab\xE3\x81", 3},         // truncated three-byte sequence at the end
      {"\xE3", 1},
      {"\xF0\x9F\x98\x80", 2},   // four-byte sequences are not recognised: 3 + 1
      {"\xC0\xAF", 1},           // overlong, still two bytes by its lead
      {"\xFF\xFE", 1},           // 0xFF leads a three-byte character cut short
      {"", 0},
  };
  for (const Case &c : cases) {
    HeapText t(c.bytes);
    EXPECT_EQ(charsetUtf8Length(t.p), c.expected) << c.bytes.size();
  }
  EXPECT_EQ(charsetUtf8Length(nullptr), 0);
}

TEST(Utf8Walk, BackOffsetAndPreviousCharacter) {
  HeapText e("\xC3\xA9");
  EXPECT_EQ(charsetUtf8BackOffset(e.end(), 1), 2);
  HeapText t("a\xC3\xA9\xE3\x81\x82z");
  EXPECT_EQ(charsetUtf8BackOffset(t.end(), 1), 1);
  EXPECT_EQ(charsetUtf8BackOffset(t.end(), 2), 4);
  EXPECT_EQ(charsetUtf8BackOffset(t.end(), 3), 6);
  EXPECT_EQ(charsetUtf8BackOffset(t.end(), 4), 7);
  EXPECT_EQ(charsetUtf8BackOffset(t.end(), 0), 0);
  EXPECT_EQ(charsetUtf8BackOffset(t.end(), -1), 0);
  EXPECT_EQ(charsetUtf8PrevCharCode(t.end(), 1), static_cast<uint32_t>('z'));
  EXPECT_EQ(charsetUtf8PrevCharCode(t.end(), 2), 0xE38182u);
  EXPECT_EQ(charsetUtf8PrevCharCode(t.end(), 3), 0xC3A9u);
  EXPECT_EQ(charsetUtf8PrevCharCode(t.p + 1, 0), 0xC3A9u);
  HeapText cut("a\xE3");  // a lead cut short is no valid start: the walk goes on to 'a'
  EXPECT_EQ(charsetUtf8PrevCharCode(cut.end(), 1), static_cast<uint32_t>('a'));
  HeapText lead("\xE3");  // the packed code of a cut sequence ends at the terminator
  EXPECT_EQ(charsetUtf8PrevCharCode(lead.p, 0), 0xE3u);
  EXPECT_EQ(charsetUtf8PrevCharCode(nullptr, 1), 0u);

  // malformed text: the bounded walk never steps before the start
  struct Case {
    std::string bytes;
    int32_t n, expected;
  } cases[] = {
      {"\x80", 1, 1},             // a lone continuation byte at the start
      {"\x80\x80\x80", 3, 3},
      {"\x80\x80\x80", 9, 3},     // more characters asked for than there are
      {"a\x80\x80", 1, 3},        // steps back to a valid start
      {"\xC3\xA9\xA9", 1, 3},     // back to the first valid start
      {"\x80\xA9", 1, 1},         // no valid start: the stray byte is a character
      {std::string(8, '\x80'), 1, 1},
  };
  for (const Case &c : cases) {
    HeapText m(c.bytes);
    EXPECT_EQ(charsetUtf8BackOffsetWithin(m.p, m.end(), c.n), c.expected) << c.bytes.size() << "/" << c.n;
  }
  // The previous character of outside text, bounded by its start: a text
  // that begins with stray bytes is never read before its first byte.
  struct CodeCase {
    std::string bytes;
    int32_t n;
    uint32_t expected;
  } codes[] = {
      {"\x80", 1, 0x80u},                  // a lone continuation byte
      {"\x80\x80\x80", 2, 0x80u},
      {"\x80\xC3\xA9", 9, 0x80u},           // fewer characters than asked for: the first
      {"\xE3", 1, 0xE3u},                  // a cut lead at the start
      {"\xC3(", 2, 0xC328u},               // a lead without its continuation
      {"a\xE3", 1, static_cast<uint32_t>('a')},  // as the unbounded walk: back to a valid start
      {"\xC3\xA9z", 2, 0xC3A9u},
      {"\xE3\x81\x82", 1, 0xE38182u},
  };
  for (const CodeCase &c : codes) {
    HeapText m(c.bytes);
    EXPECT_EQ(charsetUtf8PrevCharCodeWithin(m.p, m.end(), c.n), c.expected) << c.bytes.size() << "/" << c.n;
    EXPECT_EQ(charsetUtf8PrevCharCodeWithin(m.p, m.end(), 0), 0u);  // the terminator at p
  }
  HeapText well("\xC3\xA9" "a");
  EXPECT_EQ(charsetUtf8PrevCharCodeWithin(well.p, well.p + 2, 0), static_cast<uint32_t>('a'));
  EXPECT_EQ(charsetUtf8PrevCharCodeWithin(well.p, well.p, 1), 0xC3A9u);  // at the start already
  EXPECT_EQ(charsetUtf8PrevCharCodeWithin(well.p, nullptr, 1), 0u);
  // Well-formed text is walked back to its very first character without a
  // read before it (the unbounded forms, exact-size heap copy).
  HeapText first("\xC3\xA9\xE3\x81\x82");
  EXPECT_EQ(charsetUtf8BackOffset(first.end(), 2), 5);
  EXPECT_EQ(charsetUtf8PrevCharCode(first.end(), 2), 0xC3A9u);

  // the unbounded walk stops at a zero byte before the text
  char framed[] = "\0\x80\x80";
  EXPECT_EQ(charsetUtf8BackOffset(framed + 3, 1), 1);
  EXPECT_EQ(charsetUtf8BackOffset(framed + 3, 2), 2);
}

TEST(Utf8Case, UpperAndLowerSets) {
  struct Case {
    std::string ch;
    int isUpper, isLower;
  } cases[] = {
      {"A", 1, 0},          {"z", 0, 1},          {"1", 0, 0},           {"\xC3\x9F", 1, 0},  // ß counts as upper
      {"\xC3\x80", 1, 0},   {"\xC3\xA0", 0, 1},   {"\xC3\x97", 0, 0},    // ×
      {"\xC3\xB7", 0, 1},                                                 // ÷ is outside every excluded range
      {"\xC4\x80", 1, 0},   {"\xC4\x81", 0, 1},   {"\xC5\xB8", 1, 0},    // Ÿ
      {"\xCE\x91", 1, 0},   {"\xCE\xB1", 0, 1},   {"\xCF\x82", 0, 1},    // Α α ς
      {"\xD0\x96", 1, 0},   {"\xD0\xB6", 0, 1},   {"\xE1\x9A\xA0", 1, 0},  // Ж ж rune
      {"\xEF\xBC\xA1", 1, 0}, {"\xEF\xBD\x81", 0, 1},                     // full-width A a
      {"\xE2\x80\x94", 0, 0}, {"\xE3\x80\x82", 0, 0}, {"\xC2\xA0", 0, 0}, // dash, ideographic stop, nbsp
      {"\xE4\xB8\xAD", 0, 1},                                             // a CJK ideograph reads as lower
      {"\xC3", 0, 0},       {"\x80", 0, 0},       {"\xC3\x41", 0, 0},    // malformed
      {"\xC1\x81", 0, 0},   {"", 0, 0},                                   // overlong, terminator
  };
  for (const Case &c : cases) {
    HeapText t(c.ch);
    EXPECT_EQ(charsetUtf8IsUpper(t.p), c.isUpper) << c.ch;
    EXPECT_EQ(charsetUtf8IsLower(t.p), c.isLower) << c.ch;
  }
  EXPECT_EQ(charsetUtf8IsUpper(nullptr), 0);
  EXPECT_EQ(charsetUtf8IsLower(nullptr), 0);
}

TEST(Utf8Case, UpperCasing) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},            // ß unchanged
      {"\xCF\x82", "\xCE\xA3"},                             // ς to Σ
      {"\xC4\xB1", "I"},                                    // ı to I
      {"\xC3\xBF", "\xC5\xB8"},                             // ÿ to Ÿ
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},
      {"\xCE\xAC\xCE\xAD\xCF\x8C\xCF\x8E", "\xCE\x86\xCE\x88\xCE\x8C\xCE\x8F"},
      {"\xD0\xB6\xD1\x8F\xD1\x91", "\xD0\x96\xD0\xAF\xD1\x91"},  // ё stays
      {"\xC5\x82\xC5\xBE\xC6\xB0", "\xC5\x81\xC5\xBD\xC6\xAF"},
      {"\xEF\xBD\x81\xEF\xBD\x9A", "\xEF\xBC\xA1\xEF\xBC\xBA"},
      {"\xC3\x97\xC3\xB7", "\xC3\x97\xC3\xB7"},
      {"a\x80" "b\xC3", "A\x80" "B\xC3"},                  // malformed bytes copied unchanged
      {"\xC3\x21", "\xC3\x21"},                             // no continuation byte: nothing decoded
      {"x\xE3\x81", "X\xE3\x81"},
      {"\xC1\x81\xE0\x81\xA1", "\xC1\x81\xE0\x81\xA1"},     // overlong forms of 'A' and U+0061: unchanged
      {"\xF0\x9F\x98\x80" "a", "\xF0\x9F\x98\x80" "A"},           // a four-byte sequence passes through
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(upper(c.in), c.out) << c.in;

  HeapText dotless("\xC4\xB1");
  char out[4] = {0, 0, 0, 0};
  EXPECT_EQ(charsetUtf8CharToUpper(out, dotless.p), 1);
  EXPECT_EQ(out[0], 'I');
  HeapText e("\xC3\xA9");
  EXPECT_EQ(charsetUtf8CharToUpper(out, e.p), 2);
  EXPECT_EQ(std::string(out, 2), "\xC3\x89");
  EXPECT_EQ(charsetUtf8CharToUpper(out, ""), 0);
  EXPECT_EQ(charsetUtf8CharToUpper(nullptr, e.p), 0);
  EXPECT_EQ(charsetUtf8ToUpper(out, nullptr), 0);

  char inPlace[] = "gr\xC3\xBC\xC3\x9F \xC4\xB1x";
  charsetUtf8ToUpper(inPlace, inPlace);  // in place: never longer than the input
  EXPECT_STREQ(inPlace, "GR\xC3\x9C\xC3\x9F IX");

  char *text = strdup("caf\xC3\xA9");
  EXPECT_EQ(charsetUtf8ToUpperReplace(&text), 0);
  EXPECT_STREQ(text, "CAF\xC3\x89");
  free(text);
  char *empty = strdup("");
  char *before = empty;
  EXPECT_EQ(charsetUtf8ToUpperReplace(&empty), 0);
  EXPECT_EQ(empty, before);  // nothing changes
  free(empty);
  char *none = nullptr;
  EXPECT_EQ(charsetUtf8ToUpperReplace(&none), 0);
  EXPECT_EQ(charsetUtf8ToUpperReplace(nullptr), 0);
}

namespace {
// UTF-8 of a code point (test-side encoder, kept apart from the module's).
std::string u8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) s += static_cast<char>(cp);
  else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}
}  // namespace

TEST(Utf8Kana, HalfwidthClasses) {
  const uint32_t voiced = 0xFF9E, semi = 0xFF9F;
  struct Case {
    uint32_t c, f;
    int expected;
  } cases[] = {
      {0xFF76, voiced, 1}, {0xFF76, 'x', 3},   {0xFF76, semi, 3},  {0xFF73, voiced, 1}, {0xFF81, voiced, 3},
      {0xFF8A, voiced, 1}, {0xFF8A, semi, 2},  {0xFF8E, 0, 3},     {0xFF66, voiced, 3}, {0xFF9D, 0, 3},
      {0xFF65, 0, 0},      {0xFF9E, 0, 0},     {0x30AB, voiced, 0}, {'a', 0, 0},
  };
  for (const Case &c : cases) {
    HeapText t(u8(c.c) + (c.f ? u8(c.f) : ""));
    EXPECT_EQ(charsetHalfwidthKanaClass(t.p), c.expected) << std::hex << c.c << " " << c.f;
  }
  HeapText cut("\xEF\xBD\xB6\xEF\xBE");  // follower cut short by the terminator
  EXPECT_EQ(charsetHalfwidthKanaClass(cut.p), 3);
  EXPECT_EQ(charsetHalfwidthKanaClass(nullptr), 0);
}

TEST(Utf8Kana, JapaneseCharsMatch) {
  struct Case {
    std::string a, b;
    int expected, widthA, widthB;
  } cases[] = {
      {u8(0xFF76) + u8(0xFF9E), u8(0x30AC), 3, 2, 1},  // ｶﾞ and ガ
      {u8(0x30AC), u8(0xFF76) + u8(0xFF9E), 3, 1, 2},
      {u8(0xFF70), u8(0x30FC), 5, 1, 1},               // ｰ and ー
      {"-", u8(0xFF0D), 5, 1, 1},
      {u8(0xFF76), u8(0xFF76), 1, 1, 1},               // ｶ and ｶ
      {u8(0xFF76) + u8(0xFF9E), u8(0xFF76) + u8(0xFF9E), 1, 2, 2},
      {u8(0xFF76) + u8(0xFF9E), u8(0xFF76), 0, 1, 1},  // same character, classes differ
      {u8(0xFF76), u8(0x30AB), 2, 1, 1},               // ｶ and カ
      {u8(0xFF66), u8(0x30F2), 2, 1, 1},
      {u8(0xFF9D), u8(0x30F3), 2, 1, 1},
      {u8(0xFF76) + u8(0xFF9E), u8(0x30AB), 0, 1, 1},  // voiced half against the plain kana
      {u8(0xFF8A) + u8(0xFF9F), u8(0x30D1), 4, 2, 1},  // ﾊﾟ and パ
      {u8(0xFF8A) + u8(0xFF9E), u8(0x30D0), 3, 2, 1},  // ﾊﾞ and バ
      {u8(0xFF73) + u8(0xFF9E), u8(0x30F4), 3, 2, 1},  // ｳﾞ and ヴ
      {u8(0xFF76), u8(0xFF77), 0, 1, 1},               // both half-width, different
      {"a", "b", 0, 1, 1},
      {"a", "a", 1, 1, 1},
      {"", "", 1, 1, 1},
  };
  for (const Case &c : cases) {
    HeapText a(c.a), b(c.b);
    int wa = -1, wb = -1;
    EXPECT_EQ(charsetJapaneseCharsMatch(a.p, b.p, &wa, &wb), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(wa, c.widthA) << c.a << " / " << c.b;
    EXPECT_EQ(wb, c.widthB) << c.a << " / " << c.b;
  }
  // every plain pair matches, and only its own partner
  for (uint32_t h = 0xFF66; h <= 0xFF9D; ++h) {
    HeapText a(u8(h));
    int matches = 0;
    for (uint32_t f = 0x30A1; f <= 0x30FC; ++f) {
      HeapText b(u8(f));
      if (charsetJapaneseCharsMatch(a.p, b.p, nullptr, nullptr) == 2) ++matches;
    }
    EXPECT_EQ(matches, h == 0xFF70 ? 0 : 1) << std::hex << h;
  }
  EXPECT_EQ(charsetJapaneseCharsMatch(nullptr, "a", nullptr, nullptr), 0);
}

TEST(Utf8Kana, HalfwidthToFullwidthAgreesWithTheMatcher) {
  // Every half-width katakana's full-width form is the one the matcher pairs
  // it with; with a sound mark, the composed form where there is one.
  for (uint32_t h = 0xFF60; h <= 0xFFA0; ++h) {
    for (uint32_t mark : {0u, 0xFF9Eu, 0xFF9Fu}) {
      std::string half = u8(h) + (mark != 0 ? u8(mark) : std::string());
      HeapText t(half);
      char out[4] = {};
      int used = charsetHalfwidthKanaToFullwidth(t.p, out);
      bool pairs = h >= 0xFF66 && h <= 0xFF9D && h != 0xFF70;
      if (!pairs) {
        EXPECT_EQ(used, 0) << std::hex << h;
        continue;
      }
      ASSERT_TRUE(used == 3 || used == 6) << std::hex << h;
      int wa = 0, wb = 0;
      int match = charsetJapaneseCharsMatch(t.p, out, &wa, &wb);
      EXPECT_EQ(wa * 3, used) << std::hex << h << " " << mark;
      EXPECT_EQ(match, used == 3 ? 2 : mark == 0xFF9E ? 3 : 4) << std::hex << h << " " << mark;
    }
  }
  char out[4] = {};
  EXPECT_EQ(charsetHalfwidthKanaToFullwidth("\xEF\xBD", out), 0);  // cut short
  EXPECT_EQ(charsetHalfwidthKanaToFullwidth(nullptr, out), 0);
}
