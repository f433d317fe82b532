#include "text/stemgreek.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "stemwordlist.h"
#include "testutil.h"
#include "text/translit.h"

namespace {

// The Latin keys of the Greek capitals Alpha to Omega (UTF-8 CE 91 to CE A9;
// CE A2 is unassigned), as the Greek keyboard layout carries them.
const char kKeys[] = "ABGDEZHUIKLMNJOPR\0STYFXCV";

// A word in Latin keys written in Greek capitals.
std::string toGreek(const std::string &latin) {
  std::string out;
  for (char c : latin) {
    for (int i = 0; i < 25; ++i) {
      if (kKeys[i] == c && c != 0) {
        out += '\xCE';
        out += static_cast<char>(0x91 + i);
      }
    }
  }
  return out;
}

// A word of plain Greek capitals in Latin keys; false for anything else.
bool toLatin(const std::string &greek, std::string *out) {
  out->clear();
  if (greek.size() % 2 != 0) return false;
  for (size_t i = 0; i < greek.size(); i += 2) {
    unsigned lead = static_cast<unsigned char>(greek[i]), second = static_cast<unsigned char>(greek[i + 1]);
    if (lead != 0xCE || second < 0x91 || second > 0xA9 || second == 0xA2) return false;
    out->push_back(kKeys[second - 0x91]);
  }
  return true;
}

// The upper-case word with the accented capitals (tonos, dialytika) written
// as their plain letters, as the Greek transliteration folds them.
std::string foldAccents(const std::string &w) {
  static const unsigned char kFold[][2] = {{0x86, 0x91}, {0x88, 0x95}, {0x89, 0x97}, {0x8A, 0x99}, {0x8C, 0x9F},
                                           {0x8E, 0xA5}, {0x8F, 0xA9}, {0xAA, 0x99}, {0xAB, 0xA5}};
  std::string out = w;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) != 0xCE) continue;
    for (const auto &f : kFold) {
      if (static_cast<unsigned char>(out[i + 1]) == f[0]) out[i + 1] = static_cast<char>(f[1]);
    }
    ++i;
  }
  return out;
}

// Both stemmers on one row written in Latin keys: the Latin-key stemmer
// gives the stem, the UTF-8 stemmer the same stem in Greek capitals.
void expectBothForms(const StemRow *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const StemRow &r = rows[i];
    EXPECT_EQ(stemTestRun(stemGreekLatin, r.word), r.stem) << r.word;
    EXPECT_EQ(stemTestRun(stemGreek, toGreek(r.word)), toGreek(r.stem)) << r.word;
  }
}
template <size_t N>
void expectBothForms(const StemRow (&rows)[N]) {
  expectBothForms(rows, N);
}

}  // namespace

TEST(StemGreek, WorkedExamplesInGreekLetters) {
  const StemRow greek[] = {
      {"ΑΝΘΡΩΠΟΣ", "ΑΝΘΡΩΠ"}, {"ΛΟΓΟΣ", "ΛΟΓ"},     {"ΠΑΙΔΙΑ", "ΠΑΙΔ"},
      {"ΓΡΑΦΕΙ", "ΓΡΑΦ"},     {"ΑΓΟΡΑΖΩ", "ΑΓΟΡΑΣ"}, {"ΦΕΥΓΩ", "ΦΕΥΞ"},
      {"ΑΒΓ", "ΑΒΓ"},  // three letters (six bytes) stay
  };
  stemTestExpect(stemGreek, greek);
  const StemRow latin[] = {
      {"ANURVPOS", "ANURVP"}, {"LOGOS", "LOG"},     {"PAIDIA", "PAID"},
      {"GRAFEI", "GRAF"},     {"AGORAZV", "AGORAS"}, {"FEYGV", "FEYJ"},
      {"ABG", "ABG"},
  };
  stemTestExpect(stemGreekLatin, latin);
  // The helper spelling agrees with the literals above.
  EXPECT_EQ(toGreek("ANURVPOS"), "ΑΝΘΡΩΠΟΣ");
  EXPECT_EQ(toGreek("FEYJ"), "ΦΕΥΞ");
}

TEST(StemGreek, EntryLeavesNullShortAndNonLetterWords) {
  EXPECT_EQ(stemGreek(nullptr), 0);
  EXPECT_EQ(stemGreekLatin(nullptr), 0);
  HeapText t("LOGOS");
  EXPECT_EQ(stemGreekLatin(t.p), 1);
  const StemRow latin[] = {
      {"", ""}, {"LO", "LO"}, {"LOG", "LOG"},
      {"LOGO5", "LOGO5"}, {"LOGOs", "LOGOs"}, {"anurvpos", "anurvpos"},
      // A byte that is no ASCII letter leaves the Latin-key stemmer without
      // regions, also where region 1 was found before it: no rule with a
      // region test applies.
      {"ANUR\xC3\x89VPOS", "ANUR\xC3\x89VPOS"},
      {"\xC3\x89" "ANURVPOS", "\xC3\x89" "ANURVPOS"},
  };
  stemTestExpect(stemGreekLatin, latin);
  const StemRow greek[] = {
      {"ΛΟΓ", "ΛΟΓ"}, {"ΛΟΓΟ5", "ΛΟΓΟ5"}, {"λογος", "λογος"}, {"ΛΟΓΟς", "ΛΟΓΟς"},
  };
  stemTestExpect(stemGreek, greek);
}

TEST(StemGreek, RegionFunctions) {
  struct Case {
    const char *word;
    int result, vowelEnd, region1, region2;
  } latin[] = {
      {"ANURVPOS", 2, 1, 2, 6},
      {"LOG", 1, 2, 3, 99},
      {"AYAK", 1, 1, 4, 99},   // Y is a vowel after a vowel too
      {"KYK", 1, 2, 3, 99},
      {"", 0, 99, 99, 99},
      {"EEE", 0, 1, 99, 99},
      {"AB1C", -1, 1, 2, 99},  // stops at the digit, keeping what it found
      {"1AB", -1, 99, 99, 99},
      {"anurvpos", 0, 99, 99, 99},  // lower case: letters, but only upper-case vowels count
  };
  for (const Case &c : latin) {
    HeapText t(c.word);
    int r1 = -5, r2 = -5, ve = -5;
    EXPECT_EQ(stemGreekLatinRegions(t.p, &r1, &r2, &ve), c.result) << c.word;
    EXPECT_EQ(ve, c.vowelEnd) << c.word;
    EXPECT_EQ(r1, c.region1) << c.word;
    EXPECT_EQ(r2, c.region2) << c.word;
  }
  Case greek[] = {
      {"ΑΝΘΡΩΠΟΣ", 2, 2, 4, 12},
      {"ΛΟΓ", 1, 4, 6, 99},
      {"ΑΥΑΚ", 1, 2, 8, 99},
      {"", 0, 99, 99, 99},
      {"Α1Β", 1, 2, 3, 99},       // no letter check: the digit is a non-vowel
      {"ΑΝ\xE3\x81\x82Ο", 1, 2, 4, 99},  // a three-byte character is one non-vowel
  };
  for (const Case &c : greek) {
    HeapText t(c.word);
    int r1 = -5, r2 = -5, ve = -5;
    EXPECT_EQ(stemGreekRegions(t.p, &r1, &r2, &ve), c.result) << c.word;
    EXPECT_EQ(ve, c.vowelEnd) << c.word;
    EXPECT_EQ(r1, c.region1) << c.word;
    EXPECT_EQ(r2, c.region2) << c.word;
  }
  EXPECT_EQ(stemGreekLatinRegions(nullptr, nullptr, nullptr, nullptr), 0);
}

// The rows below are written in Latin keys and run through both stemmers.

TEST(StemGreek, InflectionalEndings) {
  const StemRow rows[] = {
      {"KALHS", "KAL"},               // HS
      {"ANAPAMATOS", "ANAPAM"},       // MATOS with region 2 before the M: ATOS
      {"ANAPMATOS", "ANAPM"},         // region 2 at the M (the test is strict): OS; step 4 AT
      {"DIABAZONTAS", "DIABAS"},      // ONTAS loses five letters; step 6 Z becomes S
      {"ELPIDAS", "ELPID"},           // AS
      {"GYNAIKES", "GYNAIK"},         // ES
      {"GNVSEVS", "GNVS"},            // EVS
      {"PAIZEIS", "PAIS"},            // EIS; step 6 Z becomes S
      {"ANURVPOI", "ANURVP"},         // OI
      {"GRAFONTAI", "GRAF"},          // ONTAI
      {"GRAFETAI", "GRAF"},           // ETAI
      {"GRAFESAI", "GRAF"},           // ESAI
      {"GRAFOMAI", "GRAF"},           // OMAI
      {"GRAFETE", "GRAF"},            // E, then ET
      {"GRAFEITE", "GRAF"},           // E, then EIT
      {"GRAFHSTE", "GRAF"},           // E, then the T of HST; step 3 HS
      {"GRAFOYME", "GRAF"},           // E, then OYM
      {"GRAFOTANE", "GRAF"},          // E, then OTAN
      {"GRAFOTAN", "GRAF"},           // N: OTAN
      {"ANURVPVN", "ANURVP"},         // N: VN
      {"GRAMMATVN", "GRAM"},          // N: VN (MATVN needs region 2); step 4 MMAT
      {"GRAFOYN", "GRAF"},            // N: OYN
      {"AKOYN", "AKOYN"},             // N: OYN needs more than 5 letters
      {"GRAFON", "GRAF"},             // N: ON
      {"GRAFO", "GRAF"},              // O
      {"GRAFAV", "GRAF"},             // AV
      {"GRAMMATA", "GRAM"},           // MATA loses ATA; step 4 MM
      {"GRAFOYNTA", "GRAF"},          // OYNTA
      {"GRAFOY", "GRAF"},             // OY
  };
  expectBothForms(rows);
}

TEST(StemGreek, ShortEndings) {
  const StemRow rows[] = {
      {"PAIDIA", "PAID"},       // step 1 A, step 2 I (not after O or A)
      {"GRAFOYSE", "GRAF"},     // step 1 E; step 3 OYS
      {"ALETR", "ALET"},        // the R of TR
      {"GRAFIST", "GRAFIS"},    // the T of ST
  };
  expectBothForms(rows);
}

TEST(StemGreek, DerivationalEndings) {
  const StemRow rows[] = {
      {"ANAPHK", "ANAP"},               // HK in region 2
      {"DHMOKRATIKOS", "DHMOKRAT"},     // step 1 OS; KRATIK loses IK
      {"GRAFONT", "GRAF"},              // ONT
      {"AGAPHMENOS", "AGAP"},           // step 1 OS; HMEN
      {"AGAPHUEIS", "AGAP"},            // step 1 EIS; H before U
  };
  expectBothForms(rows);
}

TEST(StemGreek, StemAndFinalEndings) {
  const StemRow rows[] = {
      {"GRAFEU", "GRAF"},         // step 4 EU
      {"GRAFHUEN", "GRAF"},       // step 5 HUEN
      {"GRAFEY", "GRAF"},         // step 5 EY
      {"KATALOGO", "KATALOG"},    // step 6 keeps the G of LOG
      {"FEYGV", "FEYJ"},          // step 6 G becomes J (Xi)
  };
  expectBothForms(rows);
}

// Every word of Debian's Greek vocabulary, upper-cased: the UTF-8 stemmer
// never reads past a word or makes it longer, and cuts only whole letters.
// With its accents folded and written in Latin keys, each word gives the
// Latin-key stemmer the same stem in Latin keys.
TEST(StemGreek, VocabularyInvariantsAndBothSpellings) {
  std::vector<std::string> words = stemTestReadWords("greek", "voc.txt");
  stemTestInvariants(stemGreek, words, stemTestAnyRewrite);
  int compared = 0, differ = 0;
  for (const std::string &w : words) {
    std::string folded = foldAccents(w), latin, stem;
    if (!toLatin(folded, &latin)) continue;
    ++compared;
    std::string latinStem = stemTestRun(stemGreekLatin, latin);
    if (!toLatin(stemTestRun(stemGreek, folded), &stem) || stem != latinStem) {
      if (++differ <= 10) ADD_FAILURE() << latin << ": " << stem << " / " << latinStem;
    }
  }
  EXPECT_GT(compared, 80000);
  EXPECT_EQ(differ, 0);
}

// The Latin keys of the tests are the letters the Greek transliteration
// writes: iconv's ISO 8859-7 form of each upper-case word, transliterated,
// is the word's own Latin-key spelling (accents folded), and the Latin-key
// stemmer therefore stems what the index holds for Greek 8-bit text.
TEST(StemGreek, TransliteratedIso8859_7GivesTheLatinKeys) {
  std::vector<std::string> words = stemTestReadWords("greek", "voc.txt");
  ASSERT_GT(words.size(), 80000u);
  std::string text;
  for (const std::string &w : words) text += w + "\n";
  std::string dir = testMakeDir("greek8859");
  ASSERT_TRUE(testWriteFile(dir + "/utf8.txt", text));
  ASSERT_EQ(testRunCommand("iconv -c -f UTF-8 -t ISO-8859-7 " + dir + "/utf8.txt > " + dir + "/greek.txt"), 0);
  std::istringstream in(testReadFile(dir + "/greek.txt"));
  std::string line;
  size_t index = 0;
  int compared = 0, differ = 0;
  char *out = nullptr;
  int outSize = 0;
  while (std::getline(in, line) && index < words.size()) {
    std::string latin;
    const std::string &w = words[index++];
    if (!toLatin(foldAccents(w), &latin)) continue;
    ++compared;
    int n = translitGreek(line.c_str(), &out, &outSize, nullptr);
    ASSERT_NE(out, nullptr);
    if (std::string(out, static_cast<size_t>(n)) != latin && ++differ <= 10) ADD_FAILURE() << latin << " / " << out;
  }
  free(out);
  EXPECT_EQ(index, words.size());
  EXPECT_GT(compared, 80000);
  EXPECT_EQ(differ, 0);
}

// Words drawn by a fixed generator from the Greek letters: far more of the
// rule paths than a vocabulary takes. Both spellings must agree on every
// word, and the UTF-8 stemmer keeps to the word's bytes.
TEST(StemGreek, GeneratedWordsAgreeInBothSpellings) {
  uint32_t state = 2024;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  // Vowels and the letters the endings test come more often than the rest.
  const std::string letters = "AEHIOVYAEIOSNTMKRUDLGZJXCFPB" "OYSNTAEI";
  std::vector<std::string> greek;
  int differ = 0;
  for (int i = 0; i < 60000; ++i) {
    std::string latin;
    for (uint32_t k = 1 + next() % 12; k > 0; --k) latin += letters[next() % letters.size()];
    std::string stem;
    std::string greekWord = toGreek(latin);
    std::string latinStem = stemTestRun(stemGreekLatin, latin);
    if (!toLatin(stemTestRun(stemGreek, greekWord), &stem) || stem != latinStem) {
      if (++differ <= 10) ADD_FAILURE() << latin << ": " << stem << " / " << latinStem;
    }
    greek.push_back(greekWord);
  }
  EXPECT_EQ(differ, 0);
  stemTestInvariants(stemGreek, greek, stemTestAnyRewrite);
}

// Letters of other widths mixed into a word (a Latin capital, a full-width
// capital) put the UTF-8 stemmer's letter steps off the characters; it must
// still keep to the word's bytes and never make it longer.
TEST(StemGreek, MixedWidthWordsStayInsideTheWord) {
  const char *const pieces[] = {"\xCE\x91", "\xCE\x9F", "\xCE\xA3", "\xCE\x9D", "\xCE\xA4", "\xCE\x95",
                                "\xCE\x99", "A",        "\xEF\xBC\xA1"};
  uint32_t state = 7;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string w;
    for (uint32_t k = 1 + next() % 10; k > 0; --k) w += pieces[next() % 9];
    EXPECT_LE(stemTestRun(stemGreek, w).size(), w.size()) << w;
    EXPECT_LE(stemTestRun(stemGreekLatin, w).size(), w.size()) << w;
  }
}
