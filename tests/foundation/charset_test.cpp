// Character-set conversion checked against glibc's iconv(3), a converter
// nobody here wrote, on every byte of every 8-bit code page, on samples of
// every double-byte code page and on real multilingual text (the translated
// country and language names of Debian's iso-codes, tests/data/charset).
#include "foundation/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "heaptext.h"
#include "support/testutil.h"

namespace {

std::string tableDir() { return std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables"; }

ConversionContext anyContext() {
  static std::string dir = tableDir();
  return ConversionContext{dir.data(), -1};
}

// Runs one conversion; the input is copied into an exact-size heap block so
// that AddressSanitizer catches any read past it.
struct Result {
  int code = 0;
  std::string text;
  bool hasBuffer = false;
};

Result convert(int from, int to, const std::string &input, int language = -1) {
  ConversionContext ctx = anyContext();
  ctx.languageType = language;
  HeapBytes exact(input);
  char *out = nullptr;
  int outLength = -1;
  Result r;
  r.code = charsetConvert(from, to, reinterpret_cast<char *>(exact.p), static_cast<int>(input.size()), &out,
                         &outLength, &ctx);
  if (out != nullptr) {
    r.hasBuffer = true;
    r.text.assign(out, static_cast<size_t>(outLength));
    EXPECT_EQ(out[outLength], '\0');
    free(out);
  } else {
    EXPECT_EQ(outLength, 0);
  }
  return r;
}

// iconv between two charsets; false when the input is invalid or a
// character has no representation.
bool iconvConvert(const char *from, const char *to, const std::string &in, std::string &out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return false;
  out.assign(in.size() * 8 + 16, '\0');
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  char *dst = out.data();
  size_t dstLeft = out.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  bool ok = r != static_cast<size_t>(-1) && srcLeft == 0;
  if (ok)
    ok = iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  out.resize(out.size() - dstLeft);
  iconv_close(cd);
  return ok;
}

std::string ucs2(std::initializer_list<unsigned> units) {
  std::string s;
  for (unsigned u : units) {
    s += static_cast<char>(u & 0xff);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

unsigned unitAt(const std::string &s, size_t i) {
  return static_cast<unsigned char>(s[2 * i]) | static_cast<unsigned char>(s[2 * i + 1]) << 8;
}

struct ByteCodePage {
  int id;
  const char *iconvName;
};

const ByteCodePage kByteCodePages[] = {
    {CHARSET_ASCII, "CP1252"},         {CHARSET_GREEK, "CP1253"},
    {CHARSET_GREEK_ISO, "ISO-8859-7"}, {CHARSET_HEBREW, "CP1255"},
    {CHARSET_HEBREW_ISO, "ISO-8859-8"}, {CHARSET_ARABIC, "CP1256"},
    {CHARSET_ARABIC_ISO, "ISO-8859-6"}, {CHARSET_CYRILLIC, "CP1251"},
    {CHARSET_CYRILLIC_KOI8, "KOI8-R"}, {CHARSET_CYRILLIC_ISO, "ISO-8859-5"},
    {CHARSET_THAI, "CP874"},           {CHARSET_EASTERNEUROPEAN, "CP1250"},
    {CHARSET_EASTERNEUROPEAN_ISO, "ISO-8859-2"}, {CHARSET_TURKISH, "CP1254"},
    {CHARSET_CYRILLIC_DOS, "CP866"},   {CHARSET_VIETNAMESE, "CP1258"},
    {CHARSET_NORTHERNEUROPEAN, "CP1257"}, {CHARSET_NORTHERNEUROPEAN_ISO, "ISO-8859-4"},
    {CHARSET_ASCII_IBM, "CP850"},      {CHARSET_WESTERNEUROPEAN, "CP1252"},
    {CHARSET_LATIN3, "ISO-8859-3"},    {CHARSET_LATIN5, "ISO-8859-9"},
    {CHARSET_LATIN6, "ISO-8859-10"},   {CHARSET_LATIN7, "ISO-8859-13"},
    {CHARSET_LATIN9, "ISO-8859-15"},
};

// The character iconv gives a byte, or -1 when the byte is not valid.
long iconvByte(const char *name, unsigned b) {
  std::string out;
  if (!iconvConvert(name, "UTF-16LE", std::string(1, static_cast<char>(b)), out) || out.size() != 2)
    return -1;
  return unitAt(out, 0);
}

} // namespace

// Every byte of every 8-bit code page converts to the character iconv gives
// it; a byte iconv rejects is dropped, except that bytes 0x80-0x9F without a
// character stand for the C1 control of the same value. Every reverse cell
// points at a byte that iconv decodes to that code point, and every code
// point iconv decodes converts back to its byte.
TEST(CharsetByteTables, AllBytesAndCodePointsMatchIconv) {
  for (const ByteCodePage &cp : kByteCodePages) {
    SCOPED_TRACE(cp.iconvName);
    const CharsetByteTable *table = nullptr;
    ASSERT_EQ(charsetGetByteTable(cp.id, tableDir().c_str(), &table), 0);
    long expected[256];
    for (unsigned b = 1; b < 256; b++) {
      SCOPED_TRACE(b);
      expected[b] = iconvByte(cp.iconvName, b);
      Result r = convert(cp.id, CHARSET_UCS2, std::string(1, static_cast<char>(b)));
      ASSERT_EQ(r.code, 0);
      if (expected[b] >= 0) {
        ASSERT_EQ(r.text.size(), 2u);
        EXPECT_EQ(unitAt(r.text, 0), static_cast<unsigned>(expected[b]));
      } else if (b >= 0x80 && b <= 0x9f) {
        ASSERT_EQ(r.text.size(), 2u);
        EXPECT_EQ(unitAt(r.text, 0), b);
        expected[b] = b;
      } else {
        EXPECT_EQ(r.text.size(), 0u);
      }
    }
    for (unsigned b = 1; b < 256; b++) {
      if (expected[b] < 0)
        continue;
      std::string back = convert(CHARSET_UCS2, cp.id, ucs2({static_cast<unsigned>(expected[b])})).text;
      EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << "code point " << expected[b];
    }
    for (unsigned u = 1; u < 65536; u++) {
      unsigned b = table->reverse[u];
      if (b != 0) {
        EXPECT_EQ(expected[b], static_cast<long>(u)) << "reverse of U+" << std::hex << u;
      }
    }
  }
}

namespace {

struct PairCodePage {
  int id;
  const char *iconvName;
  unsigned leadLow, leadHigh;
};

const PairCodePage kPairCodePages[] = {
    {CHARSET_SHIFTJIS, "CP932", 0x81, 0xfc},
    {CHARSET_CHINESESIMPLIFIED, "CP936", 0xa1, 0xfe},
    {CHARSET_CHINESETRADITIONAL, "CP950", 0xa1, 0xfe},
    {CHARSET_KOREAN, "CP949", 0x81, 0xfe},
};

bool isLead(int id, unsigned c) {
  if (id == CHARSET_SHIFTJIS)
    return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
  if (id == CHARSET_KOREAN)
    return c >= 0x81 && c <= 0xfe;
  return c >= 0xa1 && c <= 0xfe;
}

} // namespace

// A sample of every third pair of each double-byte code page (several
// thousand valid pairs each) decodes as iconv decodes it, and the character
// converts back to bytes that iconv decodes to the same character.
TEST(CharsetPairTables, SampledPairsMatchIconv) {
  for (const PairCodePage &cp : kPairCodePages) {
    SCOPED_TRACE(cp.iconvName);
    int valid = 0;
    for (unsigned lead = cp.leadLow; lead <= cp.leadHigh; lead++) {
      if (!isLead(cp.id, lead))
        continue;
      for (unsigned trail = 0x40; trail <= 0xfe; trail++) {
        if ((lead * 256 + trail) % 3 != 0)
          continue;
        std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        std::string expected;
        bool ok = iconvConvert(cp.iconvName, "UTF-16LE", pair, expected) && expected.size() == 2;
        unsigned u = ok ? unitAt(expected, 0) : 0;
        if (ok && u >= 0xe000 && u <= 0xf8ff)
          continue; // user-defined areas: iconv and the code page tables differ by design
        Result r = convert(cp.id, CHARSET_UCS2, pair);
        ASSERT_EQ(r.code, 0);
        if (!ok) {
          if (cp.id == CHARSET_SHIFTJIS)
            EXPECT_EQ(r.text, ucs2({0x30fb})) << std::hex << lead << " " << trail;
          else
            EXPECT_EQ(r.text, "") << std::hex << lead << " " << trail;
          continue;
        }
        valid++;
        EXPECT_EQ(r.text, expected) << std::hex << lead << " " << trail;
        std::string back = convert(CHARSET_UCS2, cp.id, expected).text;
        if (cp.id == CHARSET_CHINESESIMPLIFIED && trail < 0xa1 && !(lead == 0xe9 && trail == 0x46)) {
          EXPECT_EQ(back, "") << "GBK only: " << std::hex << lead << " " << trail;
          continue;
        }
        std::string again;
        EXPECT_TRUE(iconvConvert(cp.iconvName, "UTF-16LE", back, again) && again == expected)
            << std::hex << lead << " " << trail;
      }
    }
    EXPECT_GT(valid, 2500);
  }
}

// The lead and trail rules: a lead byte takes the next byte whatever it is;
// a pair without a character is dropped (Shift-JIS: U+30FB); a lead byte at
// the very end of the input pairs with nothing and reads no further.
TEST(CharsetPairTables, InvalidLeadAndTrailBytes) {
  // GB2312: 0x80 is no lead byte and has no character; A1 30 is no pair.
  EXPECT_EQ(convert(CHARSET_CHINESESIMPLIFIED, CHARSET_UCS2, "a\x80" "b").text, ucs2({'a', 'b'}));
  EXPECT_EQ(convert(CHARSET_CHINESESIMPLIFIED, CHARSET_UCS2, "\xa1\x30" "A").text, ucs2({'A'}));
  EXPECT_EQ(convert(CHARSET_CHINESESIMPLIFIED, CHARSET_UCS2, "x\xb0").text, ucs2({'x'}));
  // Big5: a trail byte outside 40-7E and A1-FE makes no character.
  EXPECT_EQ(convert(CHARSET_CHINESETRADITIONAL, CHARSET_UCS2, "\xa4\x80" "z").text, ucs2({'z'}));
  // Korean: 81 is a lead byte; 81 20 has no character.
  EXPECT_EQ(convert(CHARSET_KOREAN, CHARSET_UCS2, "\x81\x20" "k").text, ucs2({'k'}));
  // Shift-JIS: unassigned pairs read as U+30FB, which goes back to 81 45.
  EXPECT_EQ(convert(CHARSET_SHIFTJIS, CHARSET_UCS2, "\x81\x20").text, ucs2({0x30fb}));
  EXPECT_EQ(convert(CHARSET_SHIFTJIS, CHARSET_UCS2, "\x81").text, ucs2({0x30fb}));
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_SHIFTJIS, ucs2({0x30fb})).text, "\x81\x45");
  // A GBK character outside GB2312 (lead A8, trail 40) is read but never written.
  std::string gbk;
  ASSERT_TRUE(iconvConvert("CP936", "UTF-16LE", "\xa8\x40", gbk));
  EXPECT_EQ(convert(CHARSET_CHINESESIMPLIFIED, CHARSET_UCS2, "\xa8\x40").text, gbk);
  Result back = convert(CHARSET_UCS2, CHARSET_CHINESESIMPLIFIED, gbk);
  EXPECT_EQ(back.code, 0);
  EXPECT_EQ(back.text, "");
  // Numeric references are decoded from double-byte text; "&#0;" is not one.
  EXPECT_EQ(convert(CHARSET_KOREAN, CHARSET_UCS2, "&#44032;&#x41;&#0;").text,
            ucs2({0xac00, 'A', '&', '#', '0', ';'}));
  EXPECT_EQ(convert(CHARSET_KOREAN, CHARSET_UCS2, "&#123456;").text,
            ucs2({'&', '#', '1', '2', '3', '4', '5', '6', ';'}));
}

// Simplified characters that Big5 lacks take the code of their traditional
// form; Big5 to GB2312 simplifies and keeps the appended space.
TEST(CharsetChinese, OverlayAndBig5ToGb) {
  // 这 (U+8FD9) is not in Big5; its traditional form 這 is B3 6F.
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_CHINESETRADITIONAL, ucs2({0x8fd9})).text, "\xb3\x6f");
  std::string big5;
  ASSERT_TRUE(iconvConvert("UTF-8", "CP950", "\xe9\x80\x99\xe6\xa8\xa3 ok", big5)); // 這樣 ok
  Result gb = convert(CHARSET_CHINESETRADITIONAL, CHARSET_CHINESESIMPLIFIED, big5);
  ASSERT_EQ(gb.code, 0);
  std::string expected;
  ASSERT_TRUE(iconvConvert("UTF-8", "GB2312", "\xe8\xbf\x99\xe6\xa0\xb7 ok ", expected)); // 这样 ok
  EXPECT_EQ(gb.text, expected);
  // Traditional to simplified from UTF-8 to UTF-8.
  ConversionContext ctx = anyContext();
  const char text[] = "\xe9\x80\x99\xe6\xa8\xa3"; // 這樣
  char *out = nullptr;
  int outLength = 0;
  ASSERT_EQ(charsetTraditionalToSimplified(CHARSET_UTF8, CHARSET_UTF8, text, 6, &out, &outLength, &ctx), 0);
  EXPECT_EQ(std::string(out, outLength), "\xe8\xbf\x99\xe6\xa0\xb7");
  free(out);
  EXPECT_EQ(charsetTraditionalToSimplified(CHARSET_UTF8, CHARSET_UTF8, text, 6, &out, &outLength, nullptr), -6);
}

// The Big5-to-GB numbers are read from the whole file, split at CR as well
// as LF: a copy of the shipped file with CR line ends converts the same. The
// numbers load once per process, so the check runs in a fresh one.
TEST(CharsetChinese, Big5ToGbNumbersWithCarriageReturnLineEnds) {
  std::string dir = testMakeDir("crtables");
  std::string numbers = testReadFile(tableDir() + "/TB_chtraditional_chsimplified.txt");
  ASSERT_FALSE(numbers.empty());
  for (char &c : numbers)
    if (c == '\n')
      c = '\r';
  ASSERT_TRUE(testWriteFile(dir + "/TB_chtraditional_chsimplified.txt", numbers));
  std::string big5, expected;
  ASSERT_TRUE(iconvConvert("UTF-8", "CP950", "\xe9\x80\x99\xe6\xa8\xa3 ok", big5)); // 這樣 ok
  ASSERT_TRUE(iconvConvert("UTF-8", "GB2312", "\xe8\xbf\x99\xe6\xa0\xb7 ok ", expected)); // 这样 ok
  auto convertsAsShipped = [&]() {
    ConversionContext ctx{dir.data(), -1};
    char *out = nullptr;
    int outLength = 0;
    int rc = charsetConvert(CHARSET_CHINESETRADITIONAL, CHARSET_CHINESESIMPLIFIED, big5.c_str(),
                            static_cast<int>(big5.size()), &out, &outLength, &ctx);
    bool same = rc == 0 && out != nullptr && std::string(out, outLength) == expected;
    free(out);
    return same;
  };
  EXPECT_EXIT(exit(convertsAsShipped() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

namespace {

std::vector<std::string> readLines(const std::string &name) {
  std::ifstream in(testDataPath("charset/" + name));
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

struct TextCase {
  const char *file;
  int id;
  const char *iconvName;
};

const TextCase kTexts[] = {
    {"text_de.txt", CHARSET_WESTERNEUROPEAN, "CP1252"}, {"text_fr.txt", CHARSET_ASCII_IBM, "CP850"},
    {"text_fr.txt", CHARSET_LATIN9, "ISO-8859-15"},     {"text_el.txt", CHARSET_GREEK, "CP1253"},
    {"text_el.txt", CHARSET_GREEK_ISO, "ISO-8859-7"},   {"text_he.txt", CHARSET_HEBREW, "CP1255"},
    {"text_he.txt", CHARSET_HEBREW_ISO, "ISO-8859-8"},  {"text_ar.txt", CHARSET_ARABIC, "CP1256"},
    {"text_ar.txt", CHARSET_ARABIC_ISO, "ISO-8859-6"},  {"text_ru.txt", CHARSET_CYRILLIC, "CP1251"},
    {"text_ru.txt", CHARSET_CYRILLIC_KOI8, "KOI8-R"},   {"text_ru.txt", CHARSET_CYRILLIC_ISO, "ISO-8859-5"},
    {"text_ru.txt", CHARSET_CYRILLIC_DOS, "CP866"}, {"text_uk.txt", CHARSET_CYRILLIC, "CP1251"},     {"text_cs.txt", CHARSET_EASTERNEUROPEAN, "CP1250"},
    {"text_pl.txt", CHARSET_EASTERNEUROPEAN_ISO, "ISO-8859-2"}, {"text_tr.txt", CHARSET_TURKISH, "CP1254"},
    {"text_tr.txt", CHARSET_LATIN5, "ISO-8859-9"},      {"text_th.txt", CHARSET_THAI, "CP874"},
    {"text_lt.txt", CHARSET_NORTHERNEUROPEAN, "CP1257"}, {"text_lv.txt", CHARSET_NORTHERNEUROPEAN_ISO, "ISO-8859-4"},
    {"text_et.txt", CHARSET_LATIN7, "ISO-8859-13"},     {"text_et.txt", CHARSET_LATIN6, "ISO-8859-10"},
    {"text_ja.txt", CHARSET_SHIFTJIS, "CP932"},         {"text_zh_CN.txt", CHARSET_CHINESESIMPLIFIED, "GB2312"},
    {"text_zh_TW.txt", CHARSET_CHINESETRADITIONAL, "CP950"}, {"text_ko.txt", CHARSET_KOREAN, "CP949"},
};

} // namespace

// Real text, line by line (each line that iconv can represent in the code
// page): UTF-8 to the code page gives iconv's bytes, those bytes come back to
// the same UTF-8, and UTF-8 to UCS-2 and back gives iconv's UTF-16 and the
// original text.
TEST(CharsetRealText, RoundTripsMatchIconv) {
  for (const TextCase &tc : kTexts) {
    SCOPED_TRACE(std::string(tc.file) + " " + tc.iconvName);
    std::vector<std::string> lines = readLines(tc.file);
    ASSERT_GT(lines.size(), 100u);
    size_t used = 0;
    std::string joined, joinedBytes;
    for (const std::string &line : lines) {
      std::string bytes;
      if (!iconvConvert("UTF-8", tc.iconvName, line, bytes))
        continue;
      used++;
      joined += line + "\n";
      joinedBytes += bytes + "\n";
    }
    EXPECT_GT(used, lines.size() / 2);
    Result encoded = convert(CHARSET_UTF8, tc.id, joined);
    ASSERT_EQ(encoded.code, 0);
    EXPECT_EQ(encoded.text, joinedBytes);
    Result decoded = convert(tc.id, CHARSET_UTF8, joinedBytes);
    ASSERT_EQ(decoded.code, 0);
    EXPECT_EQ(decoded.text, joined);
    std::string utf16;
    ASSERT_TRUE(iconvConvert("UTF-8", "UTF-16LE", joined, utf16));
    Result wide = convert(CHARSET_UTF8, CHARSET_UCS2, joined);
    EXPECT_EQ(wide.text, utf16);
    EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_UTF8, wide.text).text, joined);
    EXPECT_EQ(convert(CHARSET_UCS2, tc.id, wide.text).text, joinedBytes);
  }
}

// Japanese text through EUC-JP and 7-bit JIS (ISO-2022-JP) as iconv writes
// them, in both directions.
TEST(CharsetRealText, JapaneseFamilyMatchesIconv) {
  std::string joined;
  for (const std::string &line : readLines("text_ja.txt")) {
    std::string bytes;
    if (iconvConvert("UTF-8", "ISO-2022-JP", line, bytes) && iconvConvert("UTF-8", "EUC-JP", line, bytes))
      joined += line + "\n";
  }
  ASSERT_GT(joined.size(), 4000u);
  std::string sjis, euc, jis;
  ASSERT_TRUE(iconvConvert("UTF-8", "CP932", joined, sjis));
  ASSERT_TRUE(iconvConvert("UTF-8", "EUC-JP", joined, euc));
  ASSERT_TRUE(iconvConvert("UTF-8", "ISO-2022-JP", joined, jis));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_EUC, joined).text, euc);
  EXPECT_EQ(convert(CHARSET_EUC, CHARSET_UTF8, euc).text, joined);
  EXPECT_EQ(convert(CHARSET_SHIFTJIS, CHARSET_EUC, sjis).text, euc);
  EXPECT_EQ(convert(CHARSET_EUC, CHARSET_SHIFTJIS, euc).text, sjis);
  EXPECT_EQ(convert(CHARSET_JIS, CHARSET_UTF8, jis).text, joined);
  EXPECT_EQ(convert(CHARSET_JIS, CHARSET_SHIFTJIS, jis).text, sjis);
  std::string ownJis = convert(CHARSET_UTF8, CHARSET_JIS, joined).text;
  std::string back;
  ASSERT_TRUE(iconvConvert("ISO-2022-JP", "UTF-8", ownJis, back));
  EXPECT_EQ(back, joined);
  // A Shift-JIS text declared as EUC is detected and read as Shift-JIS.
  EXPECT_EQ(convert(CHARSET_EUC, CHARSET_UTF8, sjis).text, joined);
}

// The documented cases of the converter.
TEST(CharsetConvert, DocumentedCases) {
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_ASCII, "Abc").text, "Abc");
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_ASCII, "\xc3\xa9").text, "\xe9");
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_ASCII, ucs2({0x100})).text, "&#256;");
  EXPECT_EQ(convert(CHARSET_ASCII, CHARSET_UCS2, "&#256;").text, ucs2({0x100}));
  EXPECT_EQ(convert(CHARSET_ASCII, CHARSET_UCS2, "&#x100;").text, ucs2({0x100}));
  EXPECT_EQ(convert(CHARSET_ASCII, CHARSET_UCS2, "&#65;").text, ucs2({'&', '#', '6', '5', ';'}));
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_UTF8, "\xff\xfe\x41\x00").text, "A");
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_SHIFTJIS, ucs2({0x30fb})).text, "\x81\x45");
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_KOREAN, "a", 20).code, 0);
  EXPECT_EQ(convert(CHARSET_ASCII, CHARSET_UTF8, "a", 20).code, -4);
  EXPECT_EQ(convert(CHARSET_THAI, CHARSET_ASCII, "a").code, -4);
  EXPECT_EQ(convert(CHARSET_THAI, CHARSET_UTF8, "a").code, 0);
  // Length 0: 0 at once, nothing allocated.
  ConversionContext ctx = anyContext();
  char *out = nullptr;
  int outLength = 7;
  EXPECT_EQ(charsetConvert(CHARSET_UTF8, CHARSET_ASCII, "x", 0, &out, &outLength, &ctx), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outLength, 0);
  EXPECT_EQ(charsetConvert(CHARSET_UTF8, CHARSET_ASCII, "x", 1, &out, nullptr, &ctx), -6);
  EXPECT_EQ(charsetConvert(CHARSET_UTF8, CHARSET_ASCII, "x", 1, &out, &outLength, nullptr), -6);
  EXPECT_EQ(charsetConvert(CHARSET_UTF8, 33, "x", 1, &out, &outLength, &ctx), -4);
  // A reference must end right after its digits: nothing is swallowed.
  EXPECT_EQ(convert(CHARSET_ASCII, CHARSET_UTF8, "&#256 is; x").text, "&#256 is; x");
  // A character nothing represents is dropped, and the text goes on.
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_GREEK, "a\xe4\xb8\x80z\xce\xb1").text, "az\xe1");
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_SHIFTJIS, "a\xce\xb1\xea\xb0\x80z").text, "a\x83\xbfz");
  // A byte without a character is dropped, not turned into U+0000.
  EXPECT_EQ(convert(CHARSET_GREEK, CHARSET_UTF8, "a\xaa" "b").text, "ab");
  // UCS-2 to UCS-2 is a copy.
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_UCS2, ucs2({0x1234, 'a'})).text, ucs2({0x1234, 'a'}));
}

// Malformed input gives the converter's defined result and is never read
// past its end (the inputs are exact-size heap blocks).
TEST(CharsetConvert, MalformedInputStaysInBounds) {
  // Truncated UTF-8: missing bytes count as zero.
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_UCS2, "\xe4\xb8").text, ucs2({0x4e00}));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_UCS2, "\xc3").text, ucs2({0xc0}));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_UCS2, "\xe4").text, ucs2({0x4000}));
  // A stray continuation byte is a code unit of its own; a four-byte lead
  // byte reads as a three-byte one.
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_UCS2, "\x80").text, ucs2({0x80}));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_UCS2, "\xf0\x9f\x98\x80").text, ucs2({0x7d8, 0x80}));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_ASCII, "ab\xe4").text, "ab&#16384;");
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_GREEK, "ab\xce").text, "ab");
  // Odd UCS-2 lengths: the last byte pairs with a zero byte.
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_UTF8, std::string("\x41\x00\x42", 3)).text, "AB");
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_ASCII, std::string("\x41", 1)).text, "A");
  EXPECT_EQ(convert(CHARSET_UCS2, CHARSET_KOREAN, std::string("\x41", 1)).text, "A");
  // Lone lead bytes at the end of double-byte and Japanese text.
  EXPECT_EQ(convert(CHARSET_KOREAN, CHARSET_UTF8, "a\xb0").text, "a");
  EXPECT_EQ(convert(CHARSET_CHINESETRADITIONAL, CHARSET_UTF8, "\xa4").text, "");
  // A lone EUC lead byte at the end passes to the Shift-JIS pivot as it
  // stands, where A4 is the half-width ideographic comma.
  Result r = convert(CHARSET_EUC, CHARSET_UTF8, "a\xa4");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "a\xef\xbd\xa4");
  // A JIS pair cut short: the lone byte is copied, and read as ASCII.
  r = convert(CHARSET_JIS, CHARSET_UTF8, "\x1b$B0");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "0");
  // An escape cut short is copied as it stands.
  r = convert(CHARSET_JIS, CHARSET_UTF8, "\x1b$");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "\x1b$");
  // A lone Shift-JIS lead byte at the end is copied (no pair to convert).
  r = convert(CHARSET_SHIFTJIS, CHARSET_JIS, "\x88");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "\x88");
  // A Big5 lead byte at the end takes the appended space as its trail, and
  // that pair is no character: nothing is left.
  r = convert(CHARSET_CHINESETRADITIONAL, CHARSET_CHINESESIMPLIFIED, "\xa4");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
  // References cut off by the end of the input stay text.
  EXPECT_EQ(convert(CHARSET_ASCII, CHARSET_UTF8, "&#256").text, "&#256");
  EXPECT_EQ(convert(CHARSET_KOREAN, CHARSET_UTF8, "&#").text, "&#");
}

// Which conversions a language type allows.
TEST(CharsetConvert, AllowedPairsByLanguage) {
  struct Case {
    int from, to, language, expected;
  } cases[] = {
      {CHARSET_GREEK, CHARSET_GREEK_ISO, -1, 0},    {CHARSET_CYRILLIC_DOS, CHARSET_CYRILLIC_KOI8, -3, 0},
      {CHARSET_THAI, CHARSET_ASCII, -1, -2},        {CHARSET_ASCII_IBM, CHARSET_JIS, -1, 0},
      {CHARSET_JIS, CHARSET_ASCII, -1, -2},         {CHARSET_CHINESETRADITIONAL, CHARSET_CHINESESIMPLIFIED, -1, 0},
      {CHARSET_SHIFTJIS, CHARSET_EUC, -1, 0},       {CHARSET_KOREAN, CHARSET_SHIFTJIS, -1, -2},
      {CHARSET_THAI, CHARSET_THAI, -1, 0},          {CHARSET_ARABIC, CHARSET_ARABIC_ISO, 2, 0},
      {CHARSET_UTF8, CHARSET_ARABIC, 2, 0},         {CHARSET_ASCII, CHARSET_ARABIC, 2, -2},
      {CHARSET_ASCII, CHARSET_ASCII_IBM, 57, 0},    {CHARSET_ASCII, CHARSET_GREEK, 57, -2},
      {CHARSET_SHIFTJIS, CHARSET_JIS, 19, 0},       {CHARSET_KOREAN, CHARSET_UCS2, 20, 0},
      {CHARSET_THAI, CHARSET_GREEK, 55, 0},         {CHARSET_THAI, CHARSET_GREEK, 99, 0},
      {CHARSET_THAI, CHARSET_GREEK, -5, 0},         {CHARSET_UTF8, 33, 55, -2},
      {-2, CHARSET_UTF8, -1, -2},                   {CHARSET_LATIN9, CHARSET_UTF8, 0, -2},
      {CHARSET_NORTHERNEUROPEAN_ISO, CHARSET_UCS2, 54, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(charsetCanConvert(c.from, c.to, c.language), c.expected)
        << c.from << " " << c.to << " " << c.language;
}

// Converting from Unicode to JIS or EUC goes through Shift-JIS, and the pivot
// is converted as Shift-JIS: a private-use character first (Shift-JIS F0 40,
// which looks like EUC) does not change how the rest of the text is
// converted.
TEST(CharsetConvert, APrivateUseCharacterFirstDoesNotChangeThePivotsForm) {
  const std::string pua = "\xee\x80\x80";  // U+E000
  const std::string line = "\xe3\x81\x82\xe3\x81\x84 abc \xe6\x97\xa5\xe6\x9c\xac";  // あい abc 日本
  std::string utf16;
  for (int to : {CHARSET_JIS, CHARSET_EUC}) {
    std::string alone = convert(CHARSET_UTF8, to, pua).text;
    std::string rest = convert(CHARSET_UTF8, to, line).text;
    EXPECT_EQ(convert(CHARSET_UTF8, to, pua + line).text, alone + rest) << to;
    std::string ucs;
    ASSERT_TRUE(iconvConvert("UTF-8", "UTF-16LE", pua + line, ucs));
    EXPECT_EQ(convert(CHARSET_UCS2, to, ucs).text, alone + rest) << to;
  }
  std::string jis;
  ASSERT_TRUE(iconvConvert("UTF-8", "ISO-2022-JP", line, jis));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_JIS, line).text, jis);
  // The 7-bit form has no private-use characters: dropped, never 8-bit bytes.
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_JIS, pua + line).text, jis);
  std::string euc;
  ASSERT_TRUE(iconvConvert("UTF-8", "EUC-JP", line, euc));
  EXPECT_EQ(convert(CHARSET_UTF8, CHARSET_EUC, line).text, euc);
}
