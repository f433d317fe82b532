// The English stemmers: one table per step of each stemmer, each row a word
// whose stem is decided by that step (rows marked "worked example" are the
// documented examples), and invariants over a public English vocabulary.
#include "text/stemenglish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/heaptext.h"
#include "text/stemcommon.h"

namespace {

struct Row {
  const char *word;
  const char *stem;
};

std::string runStemmer(int (*stemmer)(char *), const std::string &word) {
  HeapText t(word);  // exact size: a write or read past the word is reported
  stemmer(t.p);
  return t.p;
}

void expectRows(int (*stemmer)(char *), const std::vector<Row> &rows) {
  for (const Row &r : rows) EXPECT_EQ(runStemmer(stemmer, r.word), r.stem) << r.word;
}

// ---- stemEnglish ----

TEST(StemEnglish, Step1OnlyWholeUpperCaseWordsOfThreeBytes) {
  expectRows(stemEnglish, {
      {"HOPPINg", "HOPPINg"}, {"HOPP1NG", "HOPP1NG"}, {"DON'T", "DON'T"},
      {"IS", "IS"}, {"", ""}, {"AS", "AS"}, {"GAS", "GAS"},
  });
  EXPECT_EQ(stemEnglish(nullptr), 0);
  char word[] = "CATS";
  EXPECT_EQ(stemEnglish(word), 1);
}

TEST(StemEnglish, Step2PluralS) {
  expectRows(stemEnglish, {
      {"CARESSES", "CARESS"},  // worked example
      {"PONIES", "PONI"},      // worked example
      {"TIES", "TIE"},         // worked example: a 4-byte IES only loses its S
      {"CATS", "CAT"},
      {"GLASS", "GLASS"},
      {"FAMOUS", "FAMOUS"},
  });
}

TEST(StemEnglish, Step3AdverbEndings) {
  expectRows(stemEnglish, {
      {"HAPPILY", "HAPPI"},
      {"PROBABLY", "PROBABL"},  // BLY becomes BLE, whose E goes in step 10
  });
}

TEST(StemEnglish, Step4Eed) {
  expectRows(stemEnglish, {
      {"AGREED", "AGRE"},  // worked example
      {"FEED", "FEED"},    // EED outside region 1
  });
}

TEST(StemEnglish, Step5PastTenseAndGerund) {
  expectRows(stemEnglish, {
      {"HOPPING", "HOP"},     // worked example: double consonant undone
      {"HOPING", "HOPE"},     // worked example: short syllable gets its E
      {"FALLING", "FALL"},    // worked example: LL stays
      {"CONFLATED", "CONFLAT"},  // AT gets an E back, step 10 takes it again
      {"FILING", "FILE"},
      {"TANNED", "TAN"},
      {"FIZZED", "FIZZ"},
      {"SIZED", "SIZE"},      // IZ gets an E back
      {"FREED", "FREED"},     // the byte before ED is E
      {"BRING", "BRING"},     // a five-byte word keeps its ING
      {"SING", "SING"},
      {"PLASTERED", "PLASTER"},
  });
}

TEST(StemEnglish, Step6FinalY) {
  expectRows(stemEnglish, {{"HAPPY", "HAPPI"}, {"CRY", "CRY"}});
}

TEST(StemEnglish, Step7DerivationalEndings) {
  expectRows(stemEnglish, {
      {"ORGANIZATION", "ORGAN"},  // worked example: ORGANIZE here, ORGAN in step 9
      {"RELATIONAL", "RELAT"},
      {"CONDITIONAL", "CONDIT"},
      {"VALENCI", "VALENT"},
      {"HESITANCI", "HESIT"},
      {"DIGITIZER", "DIGIT"},
      {"OPERATOR", "OPER"},
      {"GOODNESS", "GOOD"},
      {"FORMALITI", "FORMAL"},
      {"SENSIBILITI", "SENSIBL"},
      {"PSYCHOLOGIST", "PSYCHOLOGI"},  // worked example
      {"ARCHAEOLOGICAL", "ARCHAEOLOGI"},
  });
}

TEST(StemEnglish, Step8FurtherEndings) {
  expectRows(stemEnglish, {
      {"FEUDALISM", "FEUDALIST"},          // worked example
      {"ARACHNOPHOBIC", "ARACHNOPHOBIA"},  // worked example
      {"HOPEFUL", "HOPE"},
      {"ELECTRICAL", "ELECTR"},
      {"DUPLICATE", "DUPLIC"},
      {"BIGGEST", "BIGG"},
      {"PHOTOGRAPHIC", "PHOTOGRAPHI"},
      {"FRONTIER", "FRONTI"},
      {"COMMUNISM", "COMMUNIST"},
      {"NATIONALIZE", "NATION"},
      {"FORMATIVE", "FORM"},
  });
}

TEST(StemEnglish, Step9Region2Endings) {
  expectRows(stemEnglish, {
      {"ADJUSTMENT", "ADJUST"},
      {"REVIVAL", "REVIV"},
      {"GENERIC", "GENER"},
  });
}

TEST(StemEnglish, Step10FinalE) {
  expectRows(stemEnglish, {{"HOPE", "HOPE"}, {"RATE", "RATE"}, {"CREATE", "CREAT"}});
}

TEST(StemEnglish, Step11FinalLl) {
  expectRows(stemEnglish, {{"CONTROLLING", "CONTROL"}, {"FALL", "FALL"}});
}

// ---- stemEnglishLight ----

TEST(StemEnglishLight, Steps1To3ShortWordsAndCuts) {
  expectRows(stemEnglishLight, {
      {"AB", "AB"},
      {"12--", "12"},       // no letter: trailing non-alphanumerics go
      {"--", "--"},         // shorter than 3
      {"###", ""},
      {"DON'T", "DON"},     // worked example: cut, then too short to go on
      {"WALK\xC3\x89S", "WALK"},  // cut at the first byte of 0x80 and above
  });
  EXPECT_EQ(stemEnglishLight(nullptr), 1);
}

TEST(StemEnglishLight, Steps4And5PluralAndShortWords) {
  expectRows(stemEnglishLight, {
      {"CATS", "CAT"}, {"BASS", "BASS"}, {"WALKS", "WALK"}, {"HOPE", "HOPE"},
  });
}

TEST(StemEnglishLight, Step6Endings) {
  expectRows(stemEnglishLight, {
      {"RUNNING", "RUN"},          // worked example
      {"CALLING", "CALL"},         // worked example
      {"ASSISTANCE", "ASSISTANC"}, // worked example
      {"NATION", "N"},             // worked example
      {"ATION", ""},               // the ending alone
      {"MOVEMENT", "MOVE"},
      {"WALKED", "WALK"},
      {"FASTER", "FAST"},
      {"FASTEST", "FAST"},
      {"REDDISH", "REDD"},
      {"SLOWLY", "SLOW"},
      {"SPECIAL", "SPEC"},
      {"SEEING", "SE"},            // two equal bytes after ING, not only consonants
  });
}

TEST(StemEnglishLight, Step7YAndNt) {
  expectRows(stemEnglishLight, {
      {"HAPPY", "HAPPI"},   // worked example
      {"PARENT", "PAREN"},  // worked example
      {"PLANT", "PLAN"},
  });
}

// ---- stemEnglishVariants ----

TEST(StemEnglishVariants, SpellingFolds) {
  expectRows(stemEnglishVariants, {
      {"PHILTRE", "FILT"},          // worked example: FILTER, then light stemming
      {"COLOUR", "COLOR"},          // worked example
      {"ENCYCLOPAEDIA", "ENCYCLOPEDIA"},  // worked example
      {"DEFENSE", "DEFENC"},        // worked example: DEFENCE, then light stemming
      {"AESTHETIC", "ESTHETIC"},    // AE at the start
      {"FOETUS", "FETU"},
      {"AEON", "EON"},              // AEO loses its A
      {"SUNDAE", "SUNDA"},          // AE before the end stays; light stemming takes the E
      {"REALISE", "REALIS"},
      {"REALIZE", "REALIS"},
      {"ORGANIZATION", "ORGANIS"},  // IZA becomes ISA, light stemming takes ATION
      {"", ""},
  });
  char word[] = "COLOUR";
  EXPECT_EQ(stemEnglishVariants(word), 0);
}

// ---- Invariants over a public English word list ----

std::vector<std::string> loadVocabulary() {
  std::vector<std::string> words;
  std::ifstream in("/usr/share/snowball/data/english/voc.txt");
  std::string line;
  while (std::getline(in, line)) {
    for (char &c : line)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    words.push_back(line);
  }
  return words;
}

bool isAllUpperAscii(const std::string &s) {
  for (char c : s)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

TEST(StemEnglishInvariants, VocabularyNeverGrowsAndStaysInItsBuffer) {
  std::vector<std::string> words = loadVocabulary();
  ASSERT_GT(words.size(), 20000u) << "snowball-data's English vocabulary is missing";
  int changed = 0;
  for (const std::string &w : words) {
    std::string full = runStemmer(stemEnglish, w);
    std::string light = runStemmer(stemEnglishLight, w);
    std::string variants = runStemmer(stemEnglishVariants, w);
    EXPECT_LE(full.size(), w.size()) << w;
    EXPECT_LE(light.size(), w.size()) << w;
    EXPECT_LE(variants.size(), w.size()) << w;
    if (full != w) ++changed;
    if (stemUpperLength(w.c_str()) < 3) {
      EXPECT_EQ(full, w) << w;  // not all capitals, or too short
    } else {
      EXPECT_TRUE(isAllUpperAscii(full)) << w << " -> " << full;
    }
    if (w.size() < 3) {
      EXPECT_EQ(light, w) << w;
    }
    // A word that none of the spelling folds touches is stemmed as the light
    // stemmer stems it.
    bool folds = w.find("PH") != std::string::npos || w.find("OUR") != std::string::npos ||
                 w.find("AE") != std::string::npos || w.find("OE") != std::string::npos ||
                 w.find("IZ") != std::string::npos || w.find("NSE") != std::string::npos ||
                 (w.size() >= 3 && w.compare(w.size() - 3, 3, "TRE") == 0);
    if (!folds) {
      EXPECT_EQ(variants, light) << w;
    }
  }
  EXPECT_GT(changed, 10000);
}

TEST(StemEnglishInvariants, ShortWordsOfTheLightStemmerStay) {
  // Four bytes or fewer after the plural S: the light stemmer stops there.
  for (const std::string &w : loadVocabulary()) {
    if (w.size() > 4 || !isAllUpperAscii(w) || w.back() == 'S') continue;
    EXPECT_EQ(runStemmer(stemEnglishLight, w), w);
  }
}

}  // namespace
