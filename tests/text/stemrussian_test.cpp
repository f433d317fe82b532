#include "text/stemrussian.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stemwordlist.h"

namespace {

void expectRows(int (*stem)(char *), std::initializer_list<StemRow> rows) {
  for (const StemRow &r : rows) EXPECT_EQ(stemTestRun(stem, r.word), r.stem) << r.word;
}

// The Latin spelling of an upper-case Cyrillic word, letter by letter, as
// the Latin stemmer's tables write Russian: Y for the hard I, J for the
// short I, digraphs for the hushing letters. "" for a word with letters
// outside the map.
std::string latinOf(const std::string &word) {
  static const std::map<std::string, std::string> letters = {
      {"А", "A"},  {"Б", "B"},  {"В", "V"},  {"Г", "G"}, {"Д", "D"}, {"Е", "E"},  {"Ж", "ZH"},
      {"З", "Z"},  {"И", "I"},  {"Й", "J"},  {"К", "K"}, {"Л", "L"}, {"М", "M"},  {"Н", "N"},
      {"О", "O"},  {"П", "P"},  {"Р", "R"},  {"С", "S"}, {"Т", "T"}, {"У", "U"},  {"Ф", "F"},
      {"Х", "KH"}, {"Ц", "TS"}, {"Ч", "CH"}, {"Ш", "SH"}, {"Ы", "Y"}, {"Э", "E"}, {"Ю", "YU"},
      {"Я", "YA"}, {"Ь", ""},   {"Ъ", ""},   {"Ё", "E"},  {"Щ", "SHCH"}};
  std::string out;
  for (size_t i = 0; i < word.size(); i += 2) {
    auto it = letters.find(word.substr(i, 2));
    if (it == letters.end()) return "";
    out += it->second;
  }
  return out;
}

}  // namespace

TEST(StemRussian, ShortWordsStayAsTheyAre) {
  expectRows(stemRussianLatin, {{"", ""}, {"DOM", "DOM"}, {"KA", "KA"}});
  expectRows(stemRussian, {{"", ""}, {"ДОМ", "ДОМ"}, {"ДА", "ДА"}});
  EXPECT_EQ(stemRussianLatin(nullptr), 1);
  EXPECT_EQ(stemRussian(nullptr), 1);
}

TEST(StemRussianLatin, EndingRemoval) {
  expectRows(stemRussianLatin, {
                                   {"DOMA", "DOM"},        // A: 4 bytes meet 1 + 3
                                   {"KNIGAMI", "KNIG"},    // AMI
                                   {"RADOSTI", "RAD"},     // OSTI before the shorter rows
                                   {"NOSTI", "NOS"},       // NOSTI needs 8 bytes, OSTI 7; TI fits
                                   {"PALCHIK", "PAL"},     // CHIK after LC
                                   {"BRNA", "BRN"},
                               });
}

TEST(StemRussianLatin, EndingsSkippedAfterYAndSh) {
  expectRows(stemRussianLatin, {
                                   {"BRYA", "BRYA"},         // YA too long for 4 bytes, A kept after Y
                                   {"SOYAL", "SOYA"},        // AL kept after Y; L fits
                                   {"BOYUT", "BOYU"},        // UT kept after Y; T fits
                                   {"YASHCHIK", "YASHCHI"},  // CHIK kept after SH; K fits
                                   {"STOYAL", "STO"},        // YAL itself starts with Y
                               });
}

TEST(StemRussianLatin, Repair) {
  expectRows(stemRussianLatin, {
                                   {"MYACH", "MYAK"},
                                   {"GARAZH", "GARAZ"},
                                   {"KARANDASH", "KARANDAKH"},
                                   {"NOZH", "NOZH"},      // ZH needs 5 bytes
                                   {"SYNOKAMI", "SYNK"},  // AMI, then OK
                               });
}

TEST(StemRussianLatin, FinalRemoval) {
  expectRows(stemRussianLatin, {
                                   {"GRAZHDANINA", "GRAZHD"},  // INA, then AN
                                   {"MALINU", "MAL"},          // U, then IN
                                   {"VREMENU", "VREM"},        // EN
                                   {"ESTESTVENU", "ESTE"},     // STVEN before EN
                                   {"SOVILETU", "SOV"},        // ILET
                                   {"MOGILU", "MOG"},          // IL
                                   {"SINU", "SIN"},            // 3 bytes left: no further step
                               });
}

TEST(StemRussianCyrillic, EndingRemoval) {
  expectRows(stemRussian, {
                              {"ДОМА", "ДОМ"},
                              {"КНИГАМИ", "КНИГ"},
                              {"РАДОСТИ", "РАД"},
                              {"КОВШЧИК", "КОВШЧИ"},  // ЧИК kept after Ш; К fits
                              {"СОЫАЛ", "СОЫА"},      // АЛ kept after Ы
                              {"БОЫУТ", "БОЫУ"},      // УТ kept after Ы
                              // The K-with-Latin-H rows match only the Latin H.
                              {"РУСКИКH", "РУСК"},
                              {"РУСКИКХ", "РУСКИКХ"},
                          });
}

TEST(StemRussianCyrillic, Repair) {
  expectRows(stemRussian, {
                              {"ПЛАЧ", "ПЛАК"},    // same length
                              {"ГАРАЖ", "ГАРАД"},
                              {"КУПЕЦ", "КУПЦ"},
                              {"ОТЕЦ", "ОТЕЦ"},    // ЕЦ needs 10 bytes
                              {"СЫНОКАМИ", "СЫНК"},
                          });
}

TEST(StemRussianCyrillic, FinalRemoval) {
  expectRows(stemRussian, {
                              {"ПЕЧАТЬ", "ПЕЧАТ"},  // the soft sign, a row of this table only
                              {"МАЛИНУ", "МАЛ"},
                              {"ВРЕМЕНУ", "ВРЕМ"},
                              {"ЕСТЕСТВЕНУ", "ЕСТЕ"},
                              {"СОВИЛЕТУ", "СОВ"},
                              {"МОГИЛУ", "МОГ"},
                          });
}

TEST(StemRussian, SameWordsWrittenBothWays) {
  // Words whose letters and endings both tables write alike: each stemmer
  // gives the same stem, spelt its own way. (The repairs differ: ZH becomes
  // Z, while Ж becomes Д.)
  const char *words[] = {"ДОМА", "КНИГА", "КНИГАМИ", "РАДОСТИ", "МАЛИНУ", "ВРЕМЕНУ", "ЕСТЕСТВЕНУ",
                         "СОВИЛЕТУ", "МОГИЛУ", "СЫНОКАМИ", "СОЫАЛ", "БОЫУТ", "КОВШЧИК"};
  for (const char *w : words) {
    std::string latin = latinOf(w);
    ASSERT_FALSE(latin.empty()) << w;
    EXPECT_EQ(stemTestRun(stemRussianLatin, latin), latinOf(stemTestRun(stemRussian, w))) << w;
  }
}

TEST(StemRussian, VocabularyInvariants) {
  std::vector<std::string> cyrillic = stemTestReadWords("russian", "voc.txt");
  stemTestInvariants(stemRussian, cyrillic, stemTestAnyRewrite);
  std::vector<std::string> latin;
  for (const std::string &w : cyrillic) {
    std::string l = latinOf(w);
    if (!l.empty()) latin.push_back(l);
  }
  stemTestInvariants(stemRussianLatin, latin, stemTestAnyRewrite);
  // Each stemmer on the other's script: bytes it has no rows for.
  stemTestInvariants(stemRussianLatin, cyrillic, stemTestAnyRewrite);
}
