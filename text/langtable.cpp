/*
 * Builds the table of known languages from constant rows. Language names are added first, then the
 * encoding entries that refer to them by three-character code, and last the plug-in kinds, which
 * are written into entries already in the table. The result is checked for completeness and
 * reaches the caller only if it passes; otherwise it is destroyed. The library must have been
 * started by langInitialise beforehand.
 */
#include "text/langtable.h"

#include <cstring>

#include "text/langreg.h"
#include "text/langstart.h"

namespace {

// One language: its id, then its names, the three-letter code first.
struct LanguageRow {
  // Not the row's position: AZE has id 36 but stands fourth, and the last three rows have negative
  // ids. Code holding an id must therefore not use it as an index into the rows.
  int id;
  // Room for eight names and the closing NULL. DUT uses all eight; a ninth name would still
  // compile but leave no NULL, and the counting loop in langBuildLanguageTable would run past the
  // array.
  const char *names[9];  // ended by NULL
};

// The languages in their order of addition.
const LanguageRow kLanguages[] = {
    {0, {"AFR", "AFRIKAANS", "AF"}},
    {1, {"ALB", "ALBANIAN", "SQI", "SQ", "SHQIP"}},
    {2, {"ARA", "ARABIC", "AR"}},
    {36, {"AZE", "AZERI", "AZ", "AZERBAIJANI"}},
    {37, {"BAQ", "BASQUE", "EUS", "EU", "EUSKARA"}},
    {38, {"BEL", "BELORUSSIAN", "BE", "BELARUSSIAN", "BYELORUSSIAN", "BELARUSIAN"}},
    {58, {"BRE", "BRETON", "BR"}},
    {3, {"BUL", "BULGARIAN", "BG"}},
    {4, {"CAT", "CATALAN", "CA", "VALENCIAN", "VALENCIANO"}},
    {5, {"ZHO", "CHINESE", "CHI", "ZH"}},
    {6, {"SCR", "CROATIAN", "HRV", "HR"}},
    {7, {"CZE", "CZECH", "CES", "CS"}},
    {8, {"DAN", "DANISH", "DA", "DANSK"}},
    {9, {"DUT", "DUTCH", "NLA", "NL", "FLEMISH", "DUITS", "NEDERLANDS", "VLAAMS"}},
    {10, {"ENG", "ENGLISH", "EN"}},
    {51, {"EST", "ESTONIAN", "ET", "EESTI"}},
    {39, {"FAO", "FAROESE", "FO"}},
    {11, {"FIN", "FINNISH", "FI", "SUOMI"}},
    {12, {"FRE", "FRENCH", "FRA", "FR", "FRANCAIS"}},
    {60, {"GAE", "GAELIC", "GDH"}},
    {40, {"GLC", "GALICIAN", "GL", "GALLEGAN"}},
    {13, {"GER", "GERMAN", "DEU", "DE", "DEUTSCH"}},
    {14, {"GRE", "GREEK", "ELL", "EL", "ELINIKI"}},
    {54, {"KAL", "GREENLANDIC", "KL"}},
    {15, {"HEB", "HEBREW", "HE", "IVRIT"}},
    {64, {"HIN", "HINDI", "HI"}},
    {16, {"HUN", "HUNGARIAN", "HU", "MAGYAR"}},
    {17, {"ICE", "ICELANDIC", "ISL", "IS"}},
    {41, {"IND", "INDONESIAN", "IN"}},
    {18, {"ITA", "ITALIAN", "IT", "ITALIANO"}},
    {19, {"JPN", "JAPANESE", "JA", "NIHONGO"}},
    {42, {"KAZ", "KAZAKH", "KK"}},
    {69, {"KHM", "KHMER", "KM", "KHMAE", "CAMBODIAN"}},
    {20, {"KOR", "KOREAN", "KO"}},
    {61, {"KUR", "KURDISH", "KU"}},
    {43, {"KIR", "KYRGYZ", "KIRGHIZ", "KY"}},
    {56, {"LAP", "LAPPISH", "LPI", "LAPP"}},
    {59, {"LAT", "LATIN", "LA"}},
    {52, {"LAV", "LATVIAN", "LV"}},
    {53, {"LIT", "LITHUANIAN", "LT", "LIETUVIU"}},
    {63, {"LTZ", "LUXEMBOURGISH", "LETZEBURGESCH", "LUXEMBURGISH"}},
    {44, {"MAC", "MACEDONIAN", "MKE", "MK"}},
    {21, {"MSA", "MALAY", "MAY", "MS"}},
    {68, {"MLT", "MALTESE", "MT"}},
    {57, {"MAO", "MAORI", "MRI", "MI"}},
    {45, {"MON", "MONGOLIAN", "MN"}},
    {22, {"NOR", "NORWEGIAN", "NO", "NORSK"}},
    {66, {"FAS", "PERSIAN", "PER", "FA"}},
    {23, {"POL", "POLISH", "PL"}},
    {24, {"POR", "PORTUGUESE", "PT", "PORTUGUES"}},
    {25, {"RUM", "ROMANIAN", "RON", "RO"}},
    {26, {"RUS", "RUSSIAN", "RU"}},
    {46, {"SCC", "SERBIAN", "SRP", "SR"}},
    {27, {"SLO", "SLOVAK", "SLK", "SK", "SLOVENSKY", "SLOVAKIAN"}},
    {28, {"SLV", "SLOVENIAN", "SL", "SLOVENSKO"}},
    {67, {"SOM", "SOMALI", "SO"}},
    {29, {"WEN", "SORBIAN"}},
    {30, {"SPA", "SPANISH", "ESL", "ES", "ESPANOL"}},
    {31, {"SWA", "SWAHILI", "SW"}},
    {32, {"SWE", "SWEDISH", "SVE", "SV", "SVENSKA"}},
    {62, {"TGL", "TAGALOG", "TL"}},
    {47, {"TAT", "TATAR", "TT"}},
    {33, {"THA", "THAI", "TH"}},
    {34, {"TUR", "TURKISH", "TR"}},
    {35, {"UKR", "UKRAINIAN", "UK"}},
    {65, {"URD", "URDU", "UR"}},
    {48, {"UZB", "UZBEK", "UZ"}},
    {50, {"VIE", "VIETNAMESE", "VI"}},
    {49, {"WEL", "WELSH", "CYM", "CY"}},
    {-1, {"???", "UNKNOWN"}},
    {-2, {"<--", "PRE-CONCEPT API COMPATIBILITY"}},
    {-3, {"<->", "NONE", "UNSPECIFIED"}},
};
// Adding or removing a language means changing the constant too, since the finished table is
// compared with it at run time.
static_assert(sizeof(kLanguages) / sizeof(kLanguages[0]) == LANGTABLE_LANGUAGE_COUNT);

// Separator characters of the entries, as given to the separator setter (the
// setter puts blank and line feed first and keeps each character once).
// S8: blank, carriage return, line feed, tab.
#define TEXT_S8 " \r\n\t"
// The ASCII punctuation except the apostrophe, the full stop and the
// underscore, in ascending order.
#define TEXT_PUNCT "!\"#$%&()*+,-/:;<=>?@[\\]^`{|}~"
// The macros are joined by string literal concatenation. These four characters are the whole
// separator set of the 8-bit entries, except ENG, which takes kSE and so also splits at
// punctuation.
const char kS8[] = TEXT_S8;
// 8-bit English: also pilcrow, middle dot and the two guillemets (Windows-1252).
const char kSE[] = TEXT_S8 TEXT_PUNCT "\xB6\xB7\xBB\xAB";
// UTF-8: also the no-break space.
const char kSU[] = TEXT_S8 TEXT_PUNCT "\xC2\xA0";
// UTF-8 languages whose words split at an elided article.
const char kSUApostrophe[] = TEXT_S8 TEXT_PUNCT "\xC2\xA0'";
#undef TEXT_S8
#undef TEXT_PUNCT

const char kHyphen[] = "-";
const char kEnds[] = ".?!";
const char kClause[] = ",-/;:()\"";
// Written as UTF-8 bytes, so the value does not depend on the character set the source is read in.
// It is used only by UTF-8 entries.
const char kIdeographicStop[] = "\xE3\x80\x82";  // U+3002
const char kSofPasuq[] = "\xD7\x83";             // U+05C3

// One encoding entry, as langAddEncodingEntry takes it.
struct EntryRow {
  // Must equal the first name of a row in kLanguages. A code may occur twice, once for each
  // encodingId, as DAN does.
  const char *code;
  // 0 for the 8-bit entries and 1 for the UTF-8 ones. The plug-in pass selects entries by the
  // value 1.
  int encodingId;
  int stemmerId;
  // Often differs from stemmerId in the same row: UTF-8 DAN has 13 and 25, and 8-bit GRE has 11
  // and 2, where 2 stands for no stemmer. Check both when changing a stemmer.
  int stemmerIdForEncoding;
  // -1 means no transliteration, while 0 is a separate value used by most 8-bit rows.
  int transliterationType;
  const char *separators;
  const char *hyphens;
  // Filled only in rows whose sentenceEnds is empty: ZHO, JPN, THA and VIE give the ideographic
  // full stop, HEB the sof pasuq.
  const char *extraSentenceEnds;
  const char *sentenceEnds;
  const char *clausePunctuation;
  // 1 in the rows that list sentenceEnds and 0 in those that leave it empty, except JPN, which has
  // 2.
  int sentenceEndMode;
};

// The UTF-8 entry of most languages: no stemmer, no transliteration, the
// UTF-8 separators, the hyphen and the common sentence and clause punctuation.
constexpr EntryRow plainUtf8(const char *code) {
  // The values are matched to EntryRow by position. Several neighbouring fields share a type, so
  // reordering the members would still compile and silently shift the meaning of these values and
  // of the rows below.
  return {code, 1, 2, 2, -1, kSU, kHyphen, "", kEnds, kClause, 1};
}

// The entries in their order of addition: the 8-bit entries, then one UTF-8
// entry per language except ??? and <--.
const EntryRow kEntries[] = {
    {"DAN", 0, 13, 13, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"DUT", 0, 8, 8, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"ENG", 0, 6, 6, 0, kSE, kHyphen, "", kEnds, kClause, 1},
    {"FRE", 0, 10, 10, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"GER", 0, 9, 9, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"GRE", 0, 11, 2, 11, kS8, kHyphen, "", kEnds, kClause, 1},
    {"ITA", 0, 4, 4, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"NOR", 0, 16, 16, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"POR", 0, 14, 14, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"SPA", 0, 15, 15, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"SWE", 0, 12, 12, 12, kS8, kHyphen, "", kEnds, kClause, 1},
    {"???", 0, 2, 2, -1, kS8, "", "", "", "", 0},
    {"<--", 0, 6, 6, 0, kS8, kHyphen, "", kEnds, kClause, 1},
    {"<->", 0, 2, 2, -1, kS8, "", "", "", "", 0},
    plainUtf8("AFR"),
    plainUtf8("ALB"),
    {"ARA", 1, 2, 2, -1, kSU, kHyphen, "", "", "", 0},
    plainUtf8("AZE"),
    plainUtf8("BAQ"),
    plainUtf8("BEL"),
    plainUtf8("BRE"),
    plainUtf8("BUL"),
    {"CAT", 1, 2, 2, 13, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    {"ZHO", 1, 2, 2, -1, kSU, kHyphen, kIdeographicStop, "", "", 0},
    plainUtf8("SCR"),
    plainUtf8("CZE"),
    {"DAN", 1, 13, 25, 16, kSU, kHyphen, "", kEnds, kClause, 1},
    {"DUT", 1, 8, 22, 13, kSU, kHyphen, "", kEnds, kClause, 1},
    {"ENG", 1, 6, 6, 13, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("EST"),
    plainUtf8("FAO"),
    {"FIN", 1, 28, 28, 16, kSU, kHyphen, "", kEnds, kClause, 1},
    {"FRE", 1, 10, 23, 13, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("GAE"),
    plainUtf8("GLC"),
    {"GER", 1, 9, 18, 15, kSU, kHyphen, "", kEnds, kClause, 1},
    {"GRE", 1, 17, 17, -1, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("KAL"),
    {"HEB", 1, 2, 2, -1, kSU, kHyphen, kSofPasuq, "", "", 0},
    plainUtf8("HIN"),
    plainUtf8("HUN"),
    {"ICE", 1, 2, 2, 16, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("IND"),
    {"ITA", 1, 4, 19, 13, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    {"JPN", 1, 2, 2, -1, kSU, kHyphen, kIdeographicStop, "", "", 2},
    plainUtf8("KAZ"),
    plainUtf8("KHM"),
    plainUtf8("KOR"),
    plainUtf8("KUR"),
    plainUtf8("KIR"),
    plainUtf8("LAP"),
    plainUtf8("LAT"),
    plainUtf8("LAV"),
    plainUtf8("LIT"),
    {"LTZ", 1, 2, 2, -1, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("MAC"),
    plainUtf8("MSA"),
    plainUtf8("MLT"),
    {"MAO", 1, 2, 2, 13, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("MON"),
    {"NOR", 1, 16, 27, 16, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("FAS"),
    plainUtf8("POL"),
    {"POR", 1, 14, 26, 13, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("RUM"),
    {"RUS", 1, 5, 20, 14, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("SCC"),
    plainUtf8("SLO"),
    plainUtf8("SLV"),
    plainUtf8("SOM"),
    plainUtf8("WEN"),
    {"SPA", 1, 15, 21, 13, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("SWA"),
    {"SWE", 1, 12, 24, 16, kSU, kHyphen, "", kEnds, kClause, 1},
    plainUtf8("TGL"),
    plainUtf8("TAT"),
    {"THA", 1, 2, 2, -1, kSU, kHyphen, kIdeographicStop, "", "", 0},
    plainUtf8("TUR"),
    plainUtf8("UKR"),
    plainUtf8("URD"),
    plainUtf8("UZB"),
    {"VIE", 1, 2, 2, -1, kSU, kHyphen, kIdeographicStop, "", "", 0},
    {"WEL", 1, 2, 2, -1, kSUApostrophe, kHyphen, "", kEnds, kClause, 1},
    {"<->", 1, 2, 2, -1, kSU, "", "", "", "", 0},
};
// Checks only the number of rows. A mistyped code, or one row replaced by a duplicate of another,
// passes here.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == LANGTABLE_ENTRY_COUNT);

// Sentence-break plug-in kinds of the UTF-8 entries.
struct PluginKindRow {
  const char *code;
  int kind;
};
// Each code is compared with a language's first name, so an alias such as "CHI" would match
// nothing. Languages not listed keep the pluginKind their entries were created with.
const PluginKindRow kPluginKinds[] = {{"ZHO", 1}, {"JPN", 1}, {"THA", 1}, {"KOR", 2}};

}  // namespace

// *ppTable must be NULL on entry, so an existing table is refused rather than overwritten and
// lost. It is written only on success, when the caller takes over the table; after any failure it
// is unchanged.
int langBuildLanguageTable(TextContext *tc, LanguageTable **ppTable) {
  if (tc == nullptr || ppTable == nullptr || *ppTable != nullptr) return LANG_BAD_ARGUMENT;
  if (!langIsInitialised()) return LANGTABLE_NOT_STARTED;
  LanguageTable *table = nullptr;
  int rc = langCreateLanguageTable(&table);
  if (rc != LANG_OK) return rc;
  for (const LanguageRow &row : kLanguages) {
    // Counts up to the first NULL, since the unused places of names are null-initialised. WEN,
    // with two names, gives 2.
    int count = 0;
    while (row.names[count] != nullptr) ++count;
    langAddLanguageNames(table, row.id, count, row.names);
  }
  // Has to follow the names: entries are stored under their language, so the language must already
  // be in the table.
  for (const EntryRow &row : kEntries) {
    langAddEncodingEntry(tc, table, row.code, row.encodingId, row.stemmerId, row.stemmerIdForEncoding,
                         row.transliterationType, row.separators, row.hyphens, row.extraSentenceEnds,
                         row.sentenceEnds, row.clausePunctuation, row.sentenceEndMode);
  }
  for (const PluginKindRow &row : kPluginKinds) {
    for (int i = 0; i < table->languageCount; ++i) {
      LanguageType *language = table->languages[i];
      if (strcmp(language->names[0], row.code) != 0) continue;
      for (int k = 0; k < language->entryCount; ++k) {
        // The encoding test keeps the kind off any 8-bit entry of the same language. For KOR, kind
        // 2 goes to its UTF-8 entry.
        if (language->entries[k]->encodingId == 1) language->entries[k]->pluginKind = row.kind;
      }
    }
  }
  // Catches a language left without any entry, for instance a new kLanguages row with no matching
  // row in kEntries. An empty table passes this loop and is caught by the count check below.
  for (int i = 0; i < table->languageCount; ++i) {
    if (table->languages[i]->entryCount == 0) {
      // The table is still local here, so the partial result is released and the caller never sees
      // it.
      langDestroyLanguageTable(&table);
      return LANGTABLE_NO_ENTRY;
    }
  }
  if (table->languageCount != LANGTABLE_LANGUAGE_COUNT) {
    // A language that could not be added (memory ran out) is missing.
    langDestroyLanguageTable(&table);
    return LANGTABLE_NO_ENTRY;
  }
  *ppTable = table;
  return LANG_OK;
}
