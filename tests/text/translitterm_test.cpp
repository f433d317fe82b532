/*
 * Checks the folding of single words by transliteration type. translitFoldUtf8Accents works on
 * UTF-8 and is driven by a type and, where the type is TRANSLIT_TYPE_NONE, by the language.
 * translitByType sits above it and picks either an 8-bit converter or the UTF-8 folding. The
 * helpers run one word through a new buffer, and tables of words and expected foldings feed them.
 * Separate tests cover buffer growth, malformed bytes and the different return values of the two
 * families.
 */
#include "text/translitterm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/heaptext.h"
#include "iconvtool.h"

namespace {

// Language numbers handed to the folding. With TRANSLIT_TYPE_NONE they decide which characters
// change: full-width digits become ASCII for Japanese but stay for English.
constexpr int kEnglish = 9;
constexpr int kGreek = 14;
constexpr int kJapanese = 19;
constexpr int kChinese = 5;
constexpr int kRussian = 26;
constexpr int kSpanish = 30;
constexpr int kPortuguese = 24;

std::string foldUtf8(const std::string &word, int type, int language = kEnglish) {
  HeapText t(word);
  char *out = nullptr;
  int size = 0;
  EXPECT_EQ(translitFoldUtf8Accents(t.p, &out, &size, type, language), 0);
  std::string result = out == nullptr ? "<none>" : out;
  if (out != nullptr) {
    // Growth is bounded by three bytes per input byte, which is what the buffer rule of 3 * length
    // + 5 relies on. The small shcha is 2 bytes and gives "shch", 4 bytes.
    EXPECT_LE(result.size(), 3 * word.size()) << word;
    // Strictly below the size, so the closing zero has room too.
    EXPECT_LT(static_cast<int>(result.size()), size) << word;
  }
  free(out);
  return result;
}

// translitByType on an 8-bit text with a settings record of the variant.
std::string translitConvertOne(const std::string &text, int type, const char *variant) {
  LanguageSettings settings;
  langSettingsInit(&settings);
  langSettingsSetVariant(&settings, variant);
  char *out = nullptr;
  int size = 0;
  // The return value is not used: the 8-bit converters return a length and the UTF-8 folding
  // returns 0.
  translitByType(text.c_str(), &out, &size, type, 32, &settings);
  std::string result = out == nullptr ? "<none>" : out;
  free(out);
  langSettingsFree(&settings);
  return result;
}

struct Row {
  const char *word;
  const char *folded;
};

// A capital that becomes two letters takes its second letter's case from its neighbours: the
// ligature gives "Ae" before small letters, "AE" before capitals and also "AE" at the end of
// "KNÆ". Standing alone, the sharp s gives "SS".
TEST(TranslitFoldUtf8, LatinFolding) {
  Row rows[] = {
      {"Æble", "Aeble"}, {"ÆBLE", "AEBLE"}, {"KNÆ", "KNAE"}, {"knæ", "knae"},
      {"smörgås", "smorgaas"}, {"SMÖRGÅS", "SMORGAAS"}, {"Åsa", "Aasa"},
      {"ÑANDÚ", "NHANDU"}, {"España", "Espanha"}, {"Straße", "Strasse"}, {"STRAßE", "STRASSE"},
      {"ß", "SS"}, {"ÞING", "THING"}, {"Þing", "Thing"}, {"Øre", "Oere"}, {"ŒUVRE", "OEUVRE"},
      {"œuvre", "oeuvre"}, {"Ðð", "Dd"}, {"Ýý", "Yy"}, {"ĀāĒēĪīŌōŪū", "AaEeIiOoUu"},
      {"a–b—c", "a-b-c"}, {"ÿ", "ÿ"}, {"Ä", "A"}, {"Ç", "C"},
  };
  for (const Row &r : rows) EXPECT_EQ(foldUtf8(r.word, TRANSLIT_TYPE_LATIN), r.folded) << r.word;
}

// Same words as in the Latin folding where it matters: O umlaut is now oe, not o, while the ring A
// stays aa. Both Germanic types must give identical results, so each row runs twice.
TEST(TranslitFoldUtf8, GermanicUmlauts) {
  Row rows[] = {
      {"smörgås", "smoergaas"}, {"MÜLLER", "MUELLER"}, {"Müller", "Mueller"}, {"Übel", "Uebel"},
      {"ÄRGER", "AERGER"}, {"Ö", "OE"}, {"Åsa", "Aasa"},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(foldUtf8(r.word, TRANSLIT_TYPE_GERMANIC), r.folded) << r.word;
    EXPECT_EQ(foldUtf8(r.word, TRANSLIT_TYPE_GERMANIC2), r.folded) << r.word;
  }
}

// Hard and soft signs and the soft hyphen vanish, so "ЦАРЬ" becomes "TSAR". The letter yo has no
// Latin form here and is copied. Multi-letter results follow the case of the word: "ЩИ" gives
// "SHCHI" and "Щи" gives "Shchi".
TEST(TranslitFoldUtf8, CyrillicToLatin) {
  Row rows[] = {
      {"ЩИ", "SHCHI"}, {"щи", "shchi"}, {"Щи", "Shchi"}, {"ЖУК", "ZHUK"}, {"Жук", "Zhuk"},
      {"ХЛЕБ", "KHLEB"}, {"ЦАРЬ", "TSAR"}, {"ЧАЙ", "CHAJ"}, {"ШУБА", "SHUBA"},
      {"ЮЛЯ", "YULYA"}, {"ОБЪЯВЛЕНИЕ", "OBYAVLENIE"}, {"ЭХО", "EKHO"}, {"МЫ", "MY"},
      {"ЁЛКА", "ЁLKA"}, {"ёлка", "ёlka"}, {"по\xC2\xADка", "poka"}, {"а–б", "a-b"},
      {"абвгдежзийклмнопрстуфхцчшщъыьэюя",
       "abvgdezhzijklmnoprstufkhtschshshchyeyuya"},
  };
  for (const Row &r : rows) EXPECT_EQ(foldUtf8(r.word, TRANSLIT_TYPE_CYRILLIC), r.folded) << r.word;
}

// Without transliteration letters stay in their script and lose accents or variant forms. A
// half-width katakana and its voiced mark, 3 bytes each, merge into one 3-byte letter. For Greek
// the final sigma also becomes the ordinary one, so "λόγος" gives "λογοσ".
TEST(TranslitFoldUtf8, NoTransliterationByLanguage) {
  struct Case {
    const char *word;
    int language;
    const char *folded;
  } cases[] = {
      {"ｶﾞ", kJapanese, "ガ"},           // composed with the voiced mark
      {"ﾊﾟ", kJapanese, "パ"},           // semi-voiced
      {"ｱﾞ", kJapanese, "アﾞ"},          // no voiced form: the mark stays
      {"ｰｱ", kJapanese, "ｰア"},          // U+FF70 stays
      {"１２３", kJapanese, "123"},
      {"ＡＢｃ", kChinese, "ABc"},
      {"ｶﾞ", kEnglish, "ｶﾞ"},
      {"１２３", kEnglish, "１２３"},
      {"a–b", kEnglish, "a-b"},
      {"a—b", kJapanese, "a—b"},
      {"ΆΈΉΊΌΎΏΪΫ", kGreek, "ΑΕΗΙΟΥΩΙΥ"},
      {"άέήίόύώΐΰϊϋ", kGreek, "αεηιουωιυιυ"},
      {"λόγος", kGreek, "λογοσ"},
      {"ÀÁÂÃÇÈÉÊËÌÍÎÏÒÓÔÕÙÚÛÜ", kSpanish, "AAAACEEEEIIIIOOOOUUUU"},
      {"àáâãçèéêëìíîïòóôõùúûü", kPortuguese, "aaaaceeeeiiiioooouuuu"},
      {"ÑñÄÖ", kSpanish, "ÑñÄÖ"},
      {"ОБЪЯВЛЕНИЕ", kRussian, "ОБЯВЛЕНИЕ"},
      {"объявление", kRussian, "объявление"},  // the lower-case sign stays
      {"ПЬЕСА\xC2\xAD", kRussian, "ПЕСА"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(foldUtf8(c.word, TRANSLIT_TYPE_NONE, c.language), c.folded) << c.word;
}

TEST(TranslitFoldUtf8, BufferRulesAndBadInput) {
  // An empty word leaves the buffer untouched.
  char *out = static_cast<char *>(malloc(8));
  strcpy(out, "keep");
  int size = 8;
  HeapText empty("");
  EXPECT_EQ(translitFoldUtf8Accents(empty.p, &out, &size, TRANSLIT_TYPE_LATIN, kEnglish), 0);
  EXPECT_STREQ(out, "keep");
  EXPECT_EQ(size, 8);
  EXPECT_EQ(translitFoldUtf8Accents(nullptr, &out, &size, TRANSLIT_TYPE_LATIN, kEnglish), 0);
  EXPECT_STREQ(out, "keep");
  // 3 * 1 + 5 = 8 is not below 8: grown to 18 (buffer of 28 bytes).
  HeapText one("x");
  translitFoldUtf8Accents(one.p, &out, &size, TRANSLIT_TYPE_LATIN, kEnglish);
  EXPECT_EQ(size, 18);
  EXPECT_STREQ(out, "x");
  // 3 * 1 + 5 = 8 is below 18 this time, so nothing is reallocated.
  translitFoldUtf8Accents(one.p, &out, &size, TRANSLIT_TYPE_LATIN, kEnglish);
  EXPECT_EQ(size, 18);  // large enough now
  free(out);
  // Malformed and cut-short sequences are copied, never read past.
  EXPECT_EQ(foldUtf8("A\xC3", TRANSLIT_TYPE_LATIN), "A\xC3");
  EXPECT_EQ(foldUtf8("\xE2\x80", TRANSLIT_TYPE_NONE), "\xE2\x80");
  EXPECT_EQ(foldUtf8("\xEF\xBD", TRANSLIT_TYPE_NONE, kJapanese), "\xEF\xBD");
  // 0xC3 needs a following byte from 0x80 to 0xBF; 0x28 is an opening bracket, so the two do not
  // form a character and both come out unchanged.
  EXPECT_EQ(foldUtf8("\xC3\x28", TRANSLIT_TYPE_LATIN), "\xC3\x28");
  EXPECT_EQ(foldUtf8("\x80\xBF", TRANSLIT_TYPE_CYRILLIC), "\x80\xBF");
}

TEST(TranslitByType, SwedishOUmlautDiffersBetween8BitAndUtf8) {
  // Both foldings stay as they are: the 8-bit Swedish variant writes x, the
  // UTF-8 Swedish entry's type 16 writes oe.
  std::string latin = iconvTool("ÖL öl", "UTF-8", "WINDOWS-1252");
  EXPECT_EQ(translitConvertOne(latin, TRANSLIT_TYPE_SWEDISH, "SWEDISH"), "XL xl");
  EXPECT_EQ(foldUtf8("ÖL öl", TRANSLIT_TYPE_GERMANIC2), "OEL oel");
}

// One buffer and size travel through all these calls, so the converters must accept a buffer that
// another of them allocated.
TEST(TranslitByType, ChoosesTheConverter) {
  char *out = nullptr;
  int size = 0;
  std::string greek = iconvTool("ΛΟΓΟΣ", "UTF-8", "ISO-8859-7");
  EXPECT_EQ(translitByType(greek.c_str(), &out, &size, TRANSLIT_TYPE_GREEK, kGreek, nullptr), 5);
  EXPECT_STREQ(out, "LOGOS");
  std::string latin = iconvTool("Göteborg", "UTF-8", "WINDOWS-1252");
  LanguageSettings swedish;
  langSettingsInit(&swedish);
  langSettingsSetVariant(&swedish, "SWEDISH");
  EXPECT_EQ(translitByType(latin.c_str(), &out, &size, TRANSLIT_TYPE_SWEDISH, 29, &swedish), 8);
  EXPECT_STREQ(out, "Gxteborg");
  // With null settings there is no Swedish variant, so the umlaut becomes oe: 9 characters instead
  // of 8.
  EXPECT_EQ(translitByType(latin.c_str(), &out, &size, 7, 29, nullptr), 9);  // other types: Latin-1
  EXPECT_STREQ(out, "Goeteborg");
  langSettingsFree(&swedish);
  // From here the UTF-8 folding runs, which reports success as 0 and not the length of "Aeble".
  EXPECT_EQ(translitByType("Æble", &out, &size, TRANSLIT_TYPE_LATIN, kEnglish, nullptr), 0);
  EXPECT_STREQ(out, "Aeble");
  EXPECT_EQ(translitByType("ЩИ", &out, &size, TRANSLIT_TYPE_CYRILLIC, kRussian, nullptr), 0);
  EXPECT_STREQ(out, "SHCHI");
  free(out);
}

}  // namespace
