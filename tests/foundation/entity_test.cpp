/*
 * Pins down both directions of entity coding: turning special characters into entities and reading
 * entities back. Tables cover the escape sets, the plain XML unescaping with its five names, and
 * the decoder that also knows Latin-1 names and decimal references. Small helpers run a call on a
 * fresh buffer or take over its string, so that expectations can compare std::string values. Later
 * tests feed escaped text back to the decoders and check the name list against Python's.
 */
#include "foundation/entity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/strbuf.h"
#include "nomemory.h"
#include "support/testutil.h"

namespace {

// Copies a C string into a std::string and frees it, so a result passed here must not be used
// again; null shows up as "<null>".
std::string take(char *s) {
  std::string out = s ? s : "<null>";
  free(s);
  return out;
}

std::string escaped(const std::string &text, int set) {
  StringBuffer *b = strbufCreate("");
  strbufAppendEscapedSet(b, text.c_str(), set);
  return take(strbufDetach(b));
}

std::string unescapedBuffer(const std::string &bytes) {
  StringBuffer *b = strbufCreateBytes(bytes.data(), int32_t(bytes.size()));
  strbufXmlUnescape(b);
  // The length is read from the buffer, not from a terminator, because the content may hold zero
  // bytes; the check after it makes sure that a terminator still follows the shortened text.
  std::string out(b->data, size_t(b->length));
  EXPECT_EQ(b->data[b->length], '\0');
  strbufFree(b);
  return out;
}

}  // namespace

TEST(Entity, WriteCharForms) {
  // References start at 125: '|' (124) stays as it is, while '}' (125) becomes "&#125;". Tab, line
  // feed and carriage return pass, and the other controls tried, 7 and 31, become a blank.
  struct { unsigned char c; const char *out; } cases[] = {
      {'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"},
      {200, "&#200;"}, {125, "&#125;"}, {255, "&#255;"}, {124, "|"},   {'a', "a"},
      {'\t', "\t"},    {'\n', "\n"},    {'\r', "\r"},    {7, " "},      {31, " "},
  };
  for (auto &c : cases) {
    StringBuffer *b = strbufCreate("");
    entityWriteChar(b, c.c);
    EXPECT_EQ(take(strbufDetach(b)), c.out) << int(c.c);
  }
}

TEST(Entity, EscapeSets) {
  // The bytes each set changes, found by escaping every byte alone.
  auto changed = [&](int set) {
    std::string out;
    // Starts at 1, since a zero byte would be an empty C string. Bytes come out in ascending
    // order, so the expected strings must list them that way: controls, then " & ' < >, then 125
    // and up.
    for (int c = 1; c < 256; c++)
      if (escaped(std::string(1, char(c)), set) != std::string(1, char(c))) out.push_back(char(c));
    return out;
  };
  std::string controls;
  for (int c = 1; c < 32; c++)
    if (c != 9 && c != 10 && c != 13) controls.push_back(char(c));
  std::string high;
  for (int c = 125; c < 256; c++) high.push_back(char(c));
  EXPECT_EQ(changed(1), controls + "\"&'<>");
  EXPECT_EQ(changed(2), controls + "&<>");
  EXPECT_EQ(changed(3), std::string("\"&'<>") + high);
  EXPECT_EQ(changed(4), controls + "\"&'<>" + high);
  // Numbers outside 1 to 4, tried here with 0 and 9, change just the three markup characters and
  // leave quotes and controls alone.
  EXPECT_EQ(changed(0), "&<>");
  EXPECT_EQ(changed(9), "&<>");
  EXPECT_EQ(escaped("a<b & \"c\"\x01", 1), "a&lt;b &amp; &quot;c&quot; ");
  StringBuffer *b = strbufCreate("x");
  strbufAppendXmlEscaped(b, "'q'", 0);
  strbufAppendXmlEscaped(b, "'q'", 1);
  strbufAppendEscapedSet(b, "", 1);
  strbufAppendEscapedSet(b, nullptr, 1);
  strbufAppendEscapedSet(nullptr, "a", 1);
  EXPECT_EQ(take(strbufDetach(b)), "x'q'&apos;q&apos;");
}

TEST(Entity, EscapeToNewStrings) {
  EXPECT_EQ(take(entityEscape("a<'b'>")), "a&lt;'b'&gt;");
  EXPECT_EQ(take(entityEscapeQuotes("\"x\"", 1)), "&quot;x&quot;");
  EXPECT_EQ(take(entityEscapeQuotes("\"x\"", 0)), "\"x\"");
  EXPECT_EQ(take(entityEscapeString("caf\xe9 \"}\"")), "caf&#233; &quot;&#125;&quot;");
  EXPECT_EQ(entityEscape(""), nullptr);
  EXPECT_EQ(entityEscape(nullptr), nullptr);
  EXPECT_EQ(entityEscapeString(""), nullptr);
  EXPECT_EQ(entityEscapeQuotes(nullptr, 1), nullptr);
  std::string longText(5000, '&');
  EXPECT_EQ(take(entityEscape(longText.c_str())).size(), 25000u);
}

TEST(Entity, XmlUnescape) {
  EXPECT_EQ(unescapedBuffer("&amp;&lt;&gt;&quot;&apos;"), "&<>\"'");
  EXPECT_EQ(unescapedBuffer("a&amp;lt;b"), "a&lt;b");  // one pass only
  EXPECT_EQ(unescapedBuffer("AT&T &nbsp; &#65; &"), "AT&T &nbsp; &#65; &");
  EXPECT_EQ(unescapedBuffer(std::string("a\0&lt;", 6)), std::string("a\0<", 3));
  EXPECT_EQ(unescapedBuffer("&am"), "&am");  // cut entity at the end stays
  EXPECT_EQ(take(entityUnescape("x &gt; y")), "x > y");
  EXPECT_EQ(entityUnescape(""), nullptr);
  EXPECT_EQ(entityUnescape(nullptr), nullptr);
  strbufXmlUnescape(nullptr);
}

TEST(Entity, CharValueTables) {
  struct { const char *entity; int blank, value; } cases[] = {
      {"&Agrave;", 1, 192}, {"&AGRAVE;", 1, 224}, {"&agrave;", 1, 224}, {"&#255;", 1, 255},
      {"&#0;", 1, 32}, {"&#0;", 0, 0}, {"&#256;", 0, 0}, {"&#x41;", 1, 32}, {"&#65;", 0, 65},
      {"&tilde;", 1, 126}, {"&nbsp;", 1, 32}, {"&amp;", 1, 38}, {"&euro;", 1, 128},
      {"&Dagger;", 1, 135}, {"&dagger;", 1, 134}, {"&ETH;", 1, 208}, {"&Eth;", 1, 240},
      {"&eth;", 1, 240}, {"&THORN;", 1, 222}, {"&Thorn;", 1, 254}, {"&yuml;", 1, 255},
      {"&Yuml;", 1, 159}, {"&YUML;", 1, 255}, {"&iexcl;", 1, 161}, {"&Iexcl;", 1, 161},
      {"&LAQNO;", 1, 171}, {"&LAQUO;", 1, 32}, {"&laquo;", 1, 171}, {"&Times;", 1, 215},
      {"&DIVIDE;", 1, 247}, {"&szlig;", 1, 223}, {"&Quot;", 1, 34}, {"&D;", 1, 32},
      {"&#99999999999;", 0, 0}, {"&hibar;", 1, 175}, {"&macr;", 1, 175}, {"&frac14;", 1, 188},
      {"&FRAC14;", 1, 32},
  };
  // The second argument picks the answer when there is no valid value: 32 for 1, 0 for 0, as the
  // two "&#0;" rows show. Case matters: "&Yuml;" is 159, but "&YUML;" gets the small letter's 255.
  for (auto &c : cases) EXPECT_EQ(entityCharValue(c.entity, c.blank), c.value) << c.entity;
}

TEST(Entity, DecodeString) {
  struct { const char *in, *out; } cases[] = {
      {"R&D", "R&D"},                // no ';' later: unchanged
      {"R&D;", "R "},                // unknown entity: a blank
      {"caf&#233; &quot;x&quot;", "caf\xe9 \"x\""},
      {"a&lt;b&gt;c&amp;d", "a<b>c&d"},
      {"&Agrave;&AGRAVE;", "\xc0\xe0"},
      {"&#x41;", " "},               // hexadecimal references read as 0
      {"&#0;", " "},
      {"& ;", "& ;"},
      {"&#;", "&#;"},
      {"&;", "&;"},
      {"&&amp;", "&&"},
      {"end&", "end&"},
  };
  for (auto &c : cases) EXPECT_EQ(take(entityDecodeString(c.in)), c.out) << c.in;
  EXPECT_EQ(entityDecodeString(nullptr), nullptr);
  EXPECT_EQ(take(entityDecodeString("")), "");
}

// An '&' that does not begin an entity keeps the text after it: the ';' of a
// later sentence is not taken as the end of an entity.
TEST(Entity, DecodeStringKeepsTextAfterAStrayAmpersand) {
  EXPECT_EQ(take(entityDecodeString("AT&T, then more text; end")), "AT&T, then more text; end");
  EXPECT_EQ(take(entityDecodeString("Q&A: x; y &amp; z")), "Q&A: x; y & z");
}

TEST(Entity, ConfigEscapeRoundTripsEveryByte) {
  std::string all;
  for (int c = 1; c < 256; c++) all.push_back(static_cast<char>(c));
  // Controls have to pass through unchanged here; a set that turns them into blanks, such as 1,
  // could not be read back.
  std::string coded = take(entityEscapeString(all.c_str()));
  EXPECT_EQ(take(entityDecodeString(coded.c_str())), all);
  std::string xml = take(entityEscapeQuotes("<a href=\"x\">&apos;</a>", 1));
  // The input's own "&apos;" is written as "&amp;apos;"; one pass of unescaping gives it back as
  // text, not as a quote.
  EXPECT_EQ(take(entityUnescape(xml.c_str())), "<a href=\"x\">&apos;</a>");
}

// The Latin-1 entity names of HTML 4, as Python's html.entities lists them:
// each decodes to its ISO 8859-1 code, and the code written back as a decimal
// reference decodes to the same byte.
TEST(Entity, Latin1NamesAgreeWithPython) {
  std::string out;
  ASSERT_EQ(testRunCommand("python3 -c \"import html.entities as h; "
                           "[print(h.codepoint2name[c], c) for c in range(161, 256)]\"",
                           &out),
            0);
  std::istringstream lines(out);
  std::string name;
  int code = 0, count = 0;
  while (lines >> name >> code) {
    EXPECT_EQ(entityCharValue(("&" + name + ";").c_str(), 1), code) << name;
    std::string byte(1, static_cast<char>(code));
    EXPECT_EQ(take(entityDecodeString(("&" + name + ";").c_str())), byte) << name;
    EXPECT_EQ(take(entityEscapeString(byte.c_str())), "&#" + std::to_string(code) + ";");
    count++;
  }
  // Codes 161 to 255 make 95 names; the count keeps the test from passing when the output could
  // not be read.
  EXPECT_EQ(count, 95);
}

// Looking entities up needs no C++ allocation, so decoding works (and never
// throws) even when such allocations fail, also for names too long for any
// short-string buffer.
TEST(Entity, DecodeNeedsNoWorkCopies) {
  const char *text = "&Agrave;&someveryveryverylongentityname;&agrave;&#233;&AGRAVEXXXXXXXXXXXXXXXXXX;";
  // One output byte per entity: the two unknown names become blanks, and the other three give 192,
  // 224 and 233.
  std::string expected = "\xc0 \xe0\xe9 ";
  char *decoded = nullptr;
  int unknown = 0, upper = 0;
  {
    // The block ends the scope before std::string results are built, which may need the very
    // allocations that fail inside it.
    nomemory::Scope scope;
    decoded = entityDecodeString(text);
    unknown = entityCharValue("&someveryveryverylongentityname;", 1);
    upper = entityCharValue("&AGRAVE;", 1);
  }
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(take(decoded), expected);
  EXPECT_EQ(unknown, 32);
  EXPECT_EQ(upper, 224);
}
