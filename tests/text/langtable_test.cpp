/*
 * Checks the language table that a text context carries against a listing kept here as text. The
 * listing is parsed into rows when a test asks for it, and the rows are compared with the table by
 * position, through tc->languages, and by name, through langLookup. Further tests check which
 * encodings a language has, sample entries field by field, and the arguments the table builder
 * refuses. Each test gets its own context from the fixture, which starts the library first.
 */
#include "text/langtable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// The language rows as the table is documented: id | code | further names.
const char kLanguageRows[] = R"(| 0 | AFR | AFRIKAANS, AF |
| 1 | ALB | ALBANIAN, SQI, SQ, SHQIP |
| 2 | ARA | ARABIC, AR |
| 36 | AZE | AZERI, AZ, AZERBAIJANI |
| 37 | BAQ | BASQUE, EUS, EU, EUSKARA |
| 38 | BEL | BELORUSSIAN, BE, BELARUSSIAN, BYELORUSSIAN, BELARUSIAN |
| 58 | BRE | BRETON, BR |
| 3 | BUL | BULGARIAN, BG |
| 4 | CAT | CATALAN, CA, VALENCIAN, VALENCIANO |
| 5 | ZHO | CHINESE, CHI, ZH |
| 6 | SCR | CROATIAN, HRV, HR |
| 7 | CZE | CZECH, CES, CS |
| 8 | DAN | DANISH, DA, DANSK |
| 9 | DUT | DUTCH, NLA, NL, FLEMISH, DUITS, NEDERLANDS, VLAAMS |
| 10 | ENG | ENGLISH, EN |
| 51 | EST | ESTONIAN, ET, EESTI |
| 39 | FAO | FAROESE, FO |
| 11 | FIN | FINNISH, FI, SUOMI |
| 12 | FRE | FRENCH, FRA, FR, FRANCAIS |
| 60 | GAE | GAELIC, GDH |
| 40 | GLC | GALICIAN, GL, GALLEGAN |
| 13 | GER | GERMAN, DEU, DE, DEUTSCH |
| 14 | GRE | GREEK, ELL, EL, ELINIKI |
| 54 | KAL | GREENLANDIC, KL |
| 15 | HEB | HEBREW, HE, IVRIT |
| 64 | HIN | HINDI, HI |
| 16 | HUN | HUNGARIAN, HU, MAGYAR |
| 17 | ICE | ICELANDIC, ISL, IS |
| 41 | IND | INDONESIAN, IN |
| 18 | ITA | ITALIAN, IT, ITALIANO |
| 19 | JPN | JAPANESE, JA, NIHONGO |
| 42 | KAZ | KAZAKH, KK |
| 69 | KHM | KHMER, KM, KHMAE, CAMBODIAN |
| 20 | KOR | KOREAN, KO |
| 61 | KUR | KURDISH, KU |
| 43 | KIR | KYRGYZ, KIRGHIZ, KY |
| 56 | LAP | LAPPISH, LPI, LAPP |
| 59 | LAT | LATIN, LA |
| 52 | LAV | LATVIAN, LV |
| 53 | LIT | LITHUANIAN, LT, LIETUVIU |
| 63 | LTZ | LUXEMBOURGISH, LETZEBURGESCH, LUXEMBURGISH |
| 44 | MAC | MACEDONIAN, MKE, MK |
| 21 | MSA | MALAY, MAY, MS |
| 68 | MLT | MALTESE, MT |
| 57 | MAO | MAORI, MRI, MI |
| 45 | MON | MONGOLIAN, MN |
| 22 | NOR | NORWEGIAN, NO, NORSK |
| 66 | FAS | PERSIAN, PER, FA |
| 23 | POL | POLISH, PL |
| 24 | POR | PORTUGUESE, PT, PORTUGUES |
| 25 | RUM | ROMANIAN, RON, RO |
| 26 | RUS | RUSSIAN, RU |
| 46 | SCC | SERBIAN, SRP, SR |
| 27 | SLO | SLOVAK, SLK, SK, SLOVENSKY, SLOVAKIAN |
| 28 | SLV | SLOVENIAN, SL, SLOVENSKO |
| 67 | SOM | SOMALI, SO |
| 29 | WEN | SORBIAN |
| 30 | SPA | SPANISH, ESL, ES, ESPANOL |
| 31 | SWA | SWAHILI, SW |
| 32 | SWE | SWEDISH, SVE, SV, SVENSKA |
| 62 | TGL | TAGALOG, TL |
| 47 | TAT | TATAR, TT |
| 33 | THA | THAI, TH |
| 34 | TUR | TURKISH, TR |
| 35 | UKR | UKRAINIAN, UK |
| 65 | URD | URDU, UR |
| 48 | UZB | UZBEK, UZ |
| 50 | VIE | VIETNAMESE, VI |
| 49 | WEL | WELSH, CYM, CY |
| -1 | ??? | UNKNOWN |
| -2 | <-- | PRE-CONCEPT API COMPATIBILITY |
| -3 | <-> | NONE, UNSPECIFIED |)";

struct Row {
  int id;
  std::vector<std::string> names;  // code first
};

// Strips blanks only, no tabs. A text of nothing but blanks has no first position, so npos is
// tested before the subtraction; " AFR " gives a = 1, b = 3 and substr(1, 3).
std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits each line at its bars. "| 0 | AFR | AFRIKAANS, AF |" gives the cells 0, AFR and
// "AFRIKAANS, AF", and from them the row {0, {AFR, AFRIKAANS, AF}}. The closing bar adds no fourth
// cell, because getline fails once nothing is left to read.
std::vector<Row> documentedRows() {
  std::vector<Row> rows;
  std::istringstream in(kLanguageRows);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream cellIn(line.substr(1));
    std::string cell;
    while (std::getline(cellIn, cell, '|')) cells.push_back(trim(cell));
    Row row{std::stoi(cells[0]), {cells[1]}};
    std::istringstream namesIn(cells[2]);
    std::string name;
    while (std::getline(namesIn, name, ',')) row.names.push_back(trim(name));
    rows.push_back(row);
  }
  return rows;
}

// The ASCII punctuation except apostrophe, full stop and underscore.
std::string punctuation() {
  std::string p;
  auto range = [&](int a, int b) {
    for (int c = a; c <= b; ++c) p += static_cast<char>(c);
  };
  // Both ends of a range are included. The gaps fall at 0x27, 0x2E and 0x5F, the three characters
  // left out, which leaves 29 of the 32 ASCII punctuation characters.
  range(0x21, 0x26);
  range(0x28, 0x2D);
  range(0x2F, 0x2F);
  range(0x3A, 0x40);
  range(0x5B, 0x5E);
  range(0x60, 0x60);
  range(0x7B, 0x7E);
  return p;
}

// The separator sets as stored: blank and line feed first, then what the
// row gives (carriage return and tab of S8 follow).
const std::string kStoredS8 = " \n\r\t";
// These strings are built at start-up from one another, in the order they are defined here, so
// kStoredS8 has to stay above them.
const std::string kStoredSE = kStoredS8 + punctuation() + "\xB6\xB7\xBB\xAB";
const std::string kStoredSU = kStoredS8 + punctuation() + "\xC2\xA0";
const std::string kStoredSUA = kStoredSU + "'";

class LangTableTest : public ::testing::Test {
 protected:
  // Runs before every test, so langInitialise has to return 0 on repeated calls in one process
  // too. A failed assertion here skips the test body but not TearDown, which is why tc starts as
  // null.
  void SetUp() override {
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc), 0);
  }
  void TearDown() override { langDestroyTextContext(&tc); }
  // An enc of -2 asks for the language's default entry. EXPECT is used because ASSERT cannot leave
  // a function that returns a value; after a failed lookup the result may be null.
  EncodingEntry *entry(const char *name, int enc) {
    LanguageType *l = nullptr;
    EncodingEntry *e = nullptr;
    EXPECT_EQ(langLookup(tc, name, enc, &l, &e), 0) << name << " " << enc;
    return e;
  }
  TextContext *tc = nullptr;
};

// Position in the table is not the id: AZE stands at index 3 with id 36. The listing therefore
// fixes the order, and the id is compared separately.
TEST_F(LangTableTest, LanguagesInOrderWithTheirIdsAndNames) {
  std::vector<Row> rows = documentedRows();
  ASSERT_EQ(rows.size(), 72u);
  LanguageTable *t = tc->languages;
  ASSERT_EQ(t->languageCount, LANGTABLE_LANGUAGE_COUNT);
  for (size_t i = 0; i < rows.size(); ++i) {
    LanguageType *l = t->languages[i];
    EXPECT_EQ(l->languageId, rows[i].id) << rows[i].names[0];
    ASSERT_EQ(l->nameCount, static_cast<int>(rows[i].names.size())) << rows[i].names[0];
    for (size_t k = 0; k < rows[i].names.size(); ++k) EXPECT_EQ(l->names[k], rows[i].names[k]);
  }
}

// The lookup by code sets the reference, and each name, in upper and lower case, must lead to the
// same language and entry objects, compared by address and not by content.
TEST_F(LangTableTest, EveryNameFindsItsLanguageAndEveryLanguageItsNames) {
  for (const Row &row : documentedRows()) {
    LanguageType *byCode = nullptr;
    EncodingEntry *e = nullptr;
    ASSERT_EQ(langLookup(tc, row.names[0].c_str(), -2, &byCode, &e), 0) << row.names[0];
    for (const std::string &name : row.names) {
      std::string lower = name;
      for (char &c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      for (const std::string &form : {name, lower}) {
        LanguageType *l = nullptr;
        EncodingEntry *le = nullptr;
        ASSERT_EQ(langLookup(tc, form.c_str(), -2, &l, &le), 0) << form;
        EXPECT_EQ(l, byCode) << form;
        EXPECT_EQ(le, e) << form;
        // No row has the id -100, so a call that returns 0 without writing the id is noticed.
        int id = -100;
        EXPECT_EQ(langGetLanguageId(tc, form.c_str(), &id), 0);
        EXPECT_EQ(id, row.id) << form;
      }
    }
    // From the language back to its names: the code first, then the rest.
    ASSERT_EQ(byCode->nameCount, static_cast<int>(row.names.size()));
    for (size_t k = 0; k < row.names.size(); ++k) EXPECT_EQ(byCode->names[k], row.names[k]);
  }
}

TEST_F(LangTableTest, EntryCountsAndDefaultEncodings) {
  const std::vector<std::string> eightBit = {"DAN", "DUT", "ENG", "FRE", "GER", "GRE", "ITA",
                                             "NOR", "POR", "SPA", "SWE", "???", "<--", "<->"};
  int total = 0;
  LanguageTable *t = tc->languages;
  for (int i = 0; i < t->languageCount; ++i) {
    LanguageType *l = t->languages[i];
    std::string code = l->names[0];
    bool has8 = false;
    for (const std::string &c : eightBit) has8 = has8 || c == code;
    bool hasUtf8 = code != "???" && code != "<--";
    ASSERT_EQ(l->entryCount, (has8 ? 1 : 0) + (hasUtf8 ? 1 : 0)) << code;
    EXPECT_EQ(l->entries[0]->encodingId, has8 ? 0 : 1) << code;  // the first entry is the default
    if (l->entryCount == 2) {
      EXPECT_EQ(l->entries[1]->encodingId, 1) << code;
    }
    total += l->entryCount;
  }
  EXPECT_EQ(total, LANGTABLE_ENTRY_COUNT);
  // An encoding named outright is not replaced by the default: Afrikaans has no 8-bit entry, and
  // it takes -2 to get its UTF-8 one.
  EXPECT_EQ(langExists(tc, "afrikaans", 0), LANG_ABSENT);
  EXPECT_EQ(entry("afrikaans", -2)->encodingId, 1);
  for (const char *name : {"nederlands", "VLAAMS", "dut"}) {
    int id = 0;
    EXPECT_EQ(langGetLanguageId(tc, name, &id), 0);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(entry(name, -2)->encodingId, 0);
  }
}

// Filled by position, so swapping two numbers of the same type still compiles. The separators are
// held by address because the rows share the four sets above.
struct EntryCase {
  const char *code;
  int enc;
  int stemmer, stemmerForEncoding, transliteration;
  const std::string *separators;
  const char *hyphens, *extraEnds, *ends, *clause;
  int mode, pluginKind;
};

TEST_F(LangTableTest, SampleEntriesFieldByField) {
  const char *kClause = ",-/;:()\"";
  const char *kStop = "\xE3\x80\x82";
  // The two stemmer columns need separate values: DAN has 13 and 13 in encoding 0 but 13 and 25 in
  // encoding 1. Mode 1 goes with the rows that end sentences at ".?!"; JPN alone has mode 2.
  const EntryCase cases[] = {
      {"DAN", 0, 13, 13, 0, &kStoredS8, "-", "", ".?!", kClause, 1, 0},
      {"ENG", 0, 6, 6, 0, &kStoredSE, "-", "", ".?!", kClause, 1, 0},
      {"FRE", 0, 10, 10, 0, &kStoredS8, "-", "", ".?!", kClause, 1, 0},
      {"GRE", 0, 11, 2, 11, &kStoredS8, "-", "", ".?!", kClause, 1, 0},
      {"SWE", 0, 12, 12, 12, &kStoredS8, "-", "", ".?!", kClause, 1, 0},
      {"???", 0, 2, 2, -1, &kStoredS8, "", "", "", "", 0, 0},
      {"<--", 0, 6, 6, 0, &kStoredS8, "-", "", ".?!", kClause, 1, 0},
      {"<->", 0, 2, 2, -1, &kStoredS8, "", "", "", "", 0, 0},
      {"AFR", 1, 2, 2, -1, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"CAT", 1, 2, 2, 13, &kStoredSUA, "-", "", ".?!", kClause, 1, 0},
      {"DAN", 1, 13, 25, 16, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"ENG", 1, 6, 6, 13, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"FIN", 1, 28, 28, 16, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"FRE", 1, 10, 23, 13, &kStoredSUA, "-", "", ".?!", kClause, 1, 0},
      {"GER", 1, 9, 18, 15, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"GRE", 1, 17, 17, -1, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"RUS", 1, 5, 20, 14, &kStoredSU, "-", "", ".?!", kClause, 1, 0},
      {"SPA", 1, 15, 21, 13, &kStoredSUA, "-", "", ".?!", kClause, 1, 0},
      {"WEL", 1, 2, 2, -1, &kStoredSUA, "-", "", ".?!", kClause, 1, 0},
      {"LTZ", 1, 2, 2, -1, &kStoredSUA, "-", "", ".?!", kClause, 1, 0},
      {"ARA", 1, 2, 2, -1, &kStoredSU, "-", "", "", "", 0, 0},
      {"ZHO", 1, 2, 2, -1, &kStoredSU, "-", kStop, "", "", 0, 1},
      {"THA", 1, 2, 2, -1, &kStoredSU, "-", kStop, "", "", 0, 1},
      {"VIE", 1, 2, 2, -1, &kStoredSU, "-", kStop, "", "", 0, 0},
      {"JPN", 1, 2, 2, -1, &kStoredSU, "-", kStop, "", "", 2, 1},
      {"KOR", 1, 2, 2, -1, &kStoredSU, "-", "", ".?!", kClause, 1, 2},
      {"HEB", 1, 2, 2, -1, &kStoredSU, "-", "\xD7\x83", "", "", 0, 0},
      {"<->", 1, 2, 2, -1, &kStoredSU, "", "", "", "", 0, 0},
  };
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.enc));
    EncodingEntry *e = entry(c.code, c.enc);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->encodingId, c.enc);
    EXPECT_EQ(e->stemmerId, c.stemmer);
    EXPECT_EQ(e->stemmerIdForEncoding, c.stemmerForEncoding);
    EXPECT_EQ(e->transliterationType, c.transliteration);
    EXPECT_EQ(e->separators, *c.separators);
    EXPECT_STREQ(e->hyphenChars, c.hyphens);
    EXPECT_STREQ(e->extraSentenceEnds, c.extraEnds);
    EXPECT_STREQ(e->sentenceEnds, c.ends);
    EXPECT_STREQ(e->clausePunctuation, c.clause);
    // The entry also keeps the three sets joined, in this order: for ZHO that is kStop alone, for
    // ENG .?! followed by the clause characters.
    EXPECT_EQ(e->sentencePunctuation, std::string(c.extraEnds) + c.ends + c.clause);
    EXPECT_EQ(e->sentenceEndMode, c.mode);
    EXPECT_EQ(e->pluginKind, c.pluginKind);
    EXPECT_EQ(e->stemming, 1);
    EXPECT_EQ(e->transliteration, 1);
    EXPECT_EQ(e->properNames, 0);
    EXPECT_EQ(e->indexNumbers, 0);
    EXPECT_STREQ(e->decimalMarks, "");
    EXPECT_STREQ(e->extraTokenChars, "");
    EXPECT_STREQ(e->secondExtraChars, "");
    EXPECT_STREQ(e->apostrophes, "'");
    EXPECT_EQ(e->pluginLibrary, nullptr);
    EXPECT_EQ(e->languageDirectory, nullptr);
    EXPECT_EQ(e->pluginEncoding, -1);
    EXPECT_EQ(e->pluginModule, nullptr);
    EXPECT_EQ(e->preStoplist, nullptr);
  }
}

TEST_F(LangTableTest, BuildRefusesBadArguments) {
  LanguageTable *table = nullptr;
  // A refused call must leave the holder null, since the successful call further down would
  // otherwise be refused for a set holder.
  EXPECT_EQ(langBuildLanguageTable(nullptr, &table), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langBuildLanguageTable(tc, nullptr), LANG_BAD_ARGUMENT);
  EXPECT_EQ(langBuildLanguageTable(tc, &tc->languages), LANG_BAD_ARGUMENT);  // holder already set
  ASSERT_EQ(langBuildLanguageTable(tc, &table), 0);  // each call builds a table of its own
  EXPECT_NE(table, tc->languages);
  EXPECT_EQ(table->languageCount, LANGTABLE_LANGUAGE_COUNT);
  // The caller owns a table it had built; TearDown only destroys the context.
  langDestroyLanguageTable(&table);
}

}  // namespace
