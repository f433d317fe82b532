// Latin-1 and Greek folding. The byte of each character is found with iconv,
// so the tables are checked against the code pages themselves.
#include "text/translit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/heaptext.h"
#include "iconvtool.h"

namespace {

// Runs one converter with an empty holder, so the converter has to allocate the buffer itself, and
// hands the folded text back as a string. Used with both translitLatin1 and translitGreek, which
// share this signature.
std::string fold(int (*convert)(const char *, char **, int *, const LanguageSettings *),
                 const std::string &text, const LanguageSettings *settings = nullptr) {
  HeapText t(text);
  char *out = nullptr;
  int size = 0;
  int n = convert(t.p, &out, &size, settings);
  EXPECT_NE(out, nullptr);
  // A failed EXPECT does not stop the function, and building a string from a null pointer is
  // undefined, hence the test for null.
  std::string result = out == nullptr ? "" : out;
  // The converter returns the length of the folded text, not of its input: "Müller" is 6 bytes and
  // gives 7.
  EXPECT_EQ(n, static_cast<int>(result.size()));
  free(out);
  return result;
}

// Folds with a fresh settings record, so that a variant set for one call cannot reach the next.
std::string foldLatin1(const std::string &text, bool swedish = false) {
  LanguageSettings settings;
  langSettingsInit(&settings);
  if (swedish) langSettingsSetVariant(&settings, "SWEDISH");
  std::string result = fold(translitLatin1, text, &settings);
  langSettingsFree(&settings);
  return result;
}

TEST(TranslitGreek, CapitalsFoldToTheLatinKeysOfTheGreekStemmer) {
  // Greek capitals and the Latin letter of the Greek keyboard layout that
  // the Latin-key Greek stemmer works on.
  const std::string greek = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ";
  // One key per capital, in the same order: theta is U, xi is J, psi is C and omega is V. A
  // digraph such as TH would break the size check below.
  const std::string keys = "ABGDEZHUIKLMNJOPRSTYFXCV";
  std::string bytes = iconvTool(greek, "UTF-8", "ISO-8859-7");
  ASSERT_EQ(bytes.size(), keys.size());
  EXPECT_EQ(fold(translitGreek, bytes), keys);
}

// Accents are dropped before the key is chosen, so accented omega still gives v. The first row
// ends in the final sigma, which folds to s like the ordinary one.
TEST(TranslitGreek, SmallAndAccentedLetters) {
  struct Case {
    const char *greek, *folded;
  } cases[] = {
      {"αβγδεζηθικλμνξοπρστυφχψως", "abgdezhuiklmnjoprstyfxcvs"},
      {"ΆΈΉΊΌΎΏΪΫ", "AEHIOYVIY"},
      {"άέήίόύώϊϋΐΰ", "aehioyviyiy"},
      {"ΕΛΛΑΔΑ 2024!", "ELLADA 2024!"},
  };
  for (const Case &c : cases) {
    std::string bytes = iconvTool(c.greek, "UTF-8", "ISO-8859-7");
    // An empty result means the conversion failed; going on would compare an empty folding with
    // the row.
    ASSERT_FALSE(bytes.empty()) << c.greek;
    EXPECT_EQ(fold(translitGreek, bytes), c.folded) << c.greek;
  }
  // Bytes without an entry, and 0x7F, become a space; Windows-1253's
  // accented capital alpha at 0xA2 folds as well.
  EXPECT_EQ(fold(translitGreek, "\x7F\xA0\xA2\xD2\xFF"), "  A  ");
}

TEST(TranslitLatin1, LettersOfWindows1252) {
  const std::string letters =
      "ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖ×ØÙÚÛÜÝÞßàáâãäåæçèéêëìíîïðñòóôõö÷øùúûüýþÿ";
  const std::string plain =
      "AAAAAEAAAECEEEEIIIIDNOOOOOE OEUUUUEYpssaaaaaeaaaeceeeeiiiionoooooexoeuuuueypy";
  // Differs from the plain folding just at the two O umlauts, which become X and x instead of OE
  // and oe. The double x near the end is the umlaut followed by the division sign, which folds to
  // x in both variants.
  const std::string swedish =
      "AAAAAEAAAECEEEEIIIIDNOOOOX OEUUUUEYpssaaaaaeaaaeceeeeiiiionooooxxoeuuuueypy";
  std::string bytes = iconvTool(letters, "UTF-8", "WINDOWS-1252");
  // 64 bytes are 0xC0 to 0xFF, one per letter, so a character lost in the conversion shows up here
  // and not as a confusing mismatch later.
  ASSERT_EQ(bytes.size(), 64u);
  EXPECT_EQ(foldLatin1(bytes), plain);
  EXPECT_EQ(foldLatin1(bytes, true), swedish);
}

TEST(TranslitLatin1, PunctuationOfWindows1252) {
  const std::string marks = "€‚ƒ‰Š‹ŒŽ‘’“”•–—˜™šœžŸ";
  // These marks give one character apiece, so the sizes can be compared. The capital OE ligature
  // becomes a plain E here, where the O umlaut of the letter range gives two letters.
  const std::string folded = "Cef%s E ''\"\" --y se  ";
  std::string bytes = iconvTool(marks, "UTF-8", "WINDOWS-1252");
  ASSERT_EQ(bytes.size(), folded.size());
  EXPECT_EQ(foldLatin1(bytes), folded);
}

TEST(TranslitLatin1, UpperHalfOfTheSymbolRange) {
  // 0xA0 to 0xBF: the table's own letters, byte by byte.
  std::string bytes;
  // The counter is an int because 0xBF does not fit a signed char; the cast makes the byte.
  for (int b = 0xA0; b <= 0xBF; ++b) bytes += static_cast<char>(b);
  EXPECT_EQ(foldLatin1(bytes), " iou YS     Z  Z a l  s     z lz");
  // 0x7F turns into a space, while the tilde, the blank and the control byte 0x01 are copied as
  // they are.
  EXPECT_EQ(foldLatin1("\x7F~ \x01"), " ~ \x01");
}

TEST(TranslitLatin1, WorkedExamples) {
  EXPECT_EQ(foldLatin1(iconvTool("Müller", "UTF-8", "WINDOWS-1252")), "Mueller");
  EXPECT_EQ(foldLatin1(iconvTool("Straße", "UTF-8", "WINDOWS-1252")), "Strasse");
  std::string smorgas = iconvTool("smörgåsbord", "UTF-8", "WINDOWS-1252");
  EXPECT_EQ(foldLatin1(smorgas), "smoergaasbord");
  // The variant changes the O umlaut alone; the ring A is still written aa.
  EXPECT_EQ(foldLatin1(smorgas, true), "smxrgaasbord");
  LanguageSettings swedishLower;
  langSettingsInit(&swedishLower);
  langSettingsSetVariant(&swedishLower, "swedish");  // the variant name is exact
  EXPECT_EQ(fold(translitLatin1, smorgas, &swedishLower), "smoergaasbord");
  langSettingsFree(&swedishLower);
}

TEST(TranslitBuffer, GrowthRuleAndEmptyText) {
  char *out = nullptr;
  int size = 0;
  // Empty text still gets a buffer holding an empty string. 2 * 0 + 5 = 5 reaches the size of 0,
  // so it grows to 2 * 0 + 15 = 15.
  EXPECT_EQ(translitLatin1("", &out, &size, nullptr), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(size, 15);
  // 2 * 5 + 5 = 15 reaches the size: grown to 2 * 5 + 15 = 25.
  EXPECT_EQ(translitLatin1("\xDF\xDF\xDF\xDF\xDF", &out, &size, nullptr), 10);
  EXPECT_STREQ(out, "ssssssssss");
  EXPECT_EQ(size, 25);
  // Large enough: kept.
  EXPECT_EQ(translitGreek("\xC1", &out, &size, nullptr), 1);
  EXPECT_EQ(size, 25);
  free(out);
  // A size below 1 counts as no buffer.
  out = static_cast<char *>(malloc(4));
  size = 0;
  EXPECT_EQ(translitLatin1WithSettings("\xF6", &out, &size, "SWEDISH", nullptr, nullptr), 1);
  EXPECT_STREQ(out, "x");
  free(out);
}

// The whole-text calls return 0 for success rather than a length, and they want an empty holder.
// That is why out is freed and set to null between the calls that should succeed.
TEST(TranslitConvertText, WholeTextIntoANewText) {
  char *out = nullptr;
  std::string text = iconvTool("Köln Göteborg", "UTF-8", "WINDOWS-1252");
  EXPECT_EQ(translitConvertWithSettings(text.c_str(), &out, "SWEDISH", "AND,OR"), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "Kxln Gxteborg");
  // The holder still has the previous text, so the call is refused and that text stays for the
  // caller to free.
  EXPECT_EQ(translitConvertText(text.c_str(), &out, nullptr), TRANSLIT_ERROR_ARGUMENT);
  free(out);
  out = nullptr;
  EXPECT_EQ(translitConvertText(text.c_str(), &out, nullptr), 0);
  EXPECT_STREQ(out, "Koeln Goeteborg");
  free(out);
  out = nullptr;
  EXPECT_EQ(translitConvertText(nullptr, &out, nullptr), TRANSLIT_ERROR_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
