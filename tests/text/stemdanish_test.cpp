#include "text/stemdanish.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "stemwordlist.h"

TEST(StemDanish, NullShortAndNonLetterWordsStayUnchanged) {
  EXPECT_EQ(stemDanish(nullptr), 0);
  HeapText t("HUSENE");
  EXPECT_EQ(stemDanish(t.p), 1);
  const StemRow rows[] = {
      {"", ""}, {"ER", "ER"},
      {"BIL", "BIL"}, {"ABC", "ABC"}, {"HUS", "HUS"},  // three bytes pass every step
      {"HUSEN3", "HUSEN3"}, {"HUSeNE", "HUSeNE"}, {"HUS-ENE", "HUS-ENE"},
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, GenitiveS) {
  const StemRow rows[] = {
      {"DRENGS", "DRENG"},
      {"KAKTUS", "KAKTUS"},                    // S after U survives
      {"HUSS", "HUS"},                         // S after S survives; step 6 undoubles SS
      {"HUS\xC3\x98S", "HUS\xC3\x98S"},        // after Ø
      {"HUS\xC3\x86S", "HUS\xC3\x86S"},        // after Æ
      {"ALOES", "ALOES"},                      // ES stays in step 1 and after O in 2d
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, InflectionalAfterRemovedE) {
  const StemRow rows[] = {
      {"HUSENE", "HUS"},        // E, then EN
      {"BILERNE", "BIL"},       // E, then ERN
      {"SPISENDE", "SPIS"},     // E, then END
      {"KATTE", "KAT"},         // E, then the T after T
      {"HESTE", "HEST"},        // a T after S stays
      {"PRISE", "PRI"},         // E, then the S after I
      {"ELSKEDE", "ELSK"},      // E, then ED
      {"ELSKERE", "ELSK"},      // E, then ER
      {"ELSKEREDE", "ELSK"},    // E, then ERED
      {"KATTENE", "KAT"},       // EN (n < 7 after the E), then TT
      {"SPIRERENE", "SPIR"},    // EREN
      {"HEDERNE", "HED"},
      {"ALVESTE", "ALV"},       // EST
      {"ALOESTE", "ALOES"},     // EST after O: only the T
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, InflectionalN) {
  const StemRow rows[] = {
      {"ALHEDEN", "ALHED"},     // HEDEN needs n > 7: EN
      {"ALLHEDEN", "ALL"},      // HEDEN (three bytes left: step 6 does not run)
      {"ALVEREN", "ALV"},       // EREN
      {"ALOEREN", "ALOER"},     // EREN after O: only EN
      {"ALVETEN", "ALV"},       // ETEN
      {"ALOEN", "ALOEN"},       // EN after O stays
      {"ALHED\xC3\x89N", "AL"},          // HEDÉN
      {"ALOER\xC3\x89N", "ALOER"},       // ERÉN after O: only ÉN
      {"ALO\xC3\x89N", "ALO\xC3\x89N"},  // ÉN after O stays
      {"ALV\xC3\x89NEN", "ALV"},         // EN, then ÉN on the word as it stands
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, InflectionalES) {
  const StemRow rows[] = {
      {"HESTENES", "HEST"},     // ENES; the final ST stays
      {"ALVEDES", "ALV"},       // EDES
      {"ALOEDES", "ALOED"},     // EDES after O: ES
      {"ALVERENDES", "ALV"},    // ERENDES
      {"ALVDES", "ALVD"},       // DES too short for its rules: ES
      {"ALHEDERNES", "ALHED"},  // HEDERNES needs n >= 11: ERNES
      {"ALVNES", "ALV"},        // NES after a consonant
      {"ALINES", "ALIN"},       // NES after a vowel: ES
      {"ALVSTES", "ALV"},       // STES
      {"AL\xC3\x98STES", "AL\xC3\x98S"},  // STES after Ø: TES
      {"ALOTES", "ALOT"},       // TES after a vowel: ES
      {"ALVERES", "ALV"},       // ERES
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, InflectionalEAcuteS) {
  const StemRow rows[] = {
      {"ALVED\xC3\x89S", "ALV"},              // EDÉS
      {"ALOED\xC3\x89S", "ALOED"},            // EDÉS after O: ÉS
      {"ALOEND\xC3\x89S", "ALOEND"},          // ENDÉS after O: ÉS
      {"ALVVD\xC3\x89S", "ALVVD"},            // any other DÉS: ÉS
      {"ALVEN\xC3\x89S", "ALV"},              // ENÉS
      {"ALVN\xC3\x89S", "ALV"},               // NÉS after a consonant
      {"AL\xC3\x98ST\xC3\x89S", "AL\xC3\x98S"},  // STÉS after Ø: TÉS
      {"ALOT\xC3\x89S", "ALOT"},              // ÉS
      {"ALVER\xC3\x89S", "ALV"},              // ERÉS
      {"ALO\xC3\x89S", "ALO\xC3\x89S"},       // ÉS after O stays
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, InflectionalRTED) {
  const StemRow rows[] = {
      {"ALVHED\xC3\x89R", "ALV"}, {"ALVERN\xC3\x89R", "ALV"}, {"ALV\xC3\x89R", "ALV"},
      {"ALVHEDER", "ALV"}, {"ALV\xC3\x89RER", "ALV"}, {"ALVERNER", "ALV"},
      {"ALOER", "ALOER"},                 // ER after O stays
      {"HUSET", "HUS"},                   // ET
      {"ALVERET", "ALV"}, {"ALV\xC3\x89RET", "ALV"},
      {"AL\xC3\x85" "ET", "AL\xC3\x85" "ET"},  // ET after Å stays
      {"FIRMAET", "FIRMAET"},             // ET after A: the T follows E and stays
      {"ALVERT", "ALV"},                  // ERT
      {"ALDENT", "ALD"},                  // T after N; EN in step 6
      {"ALVIT", "ALVIT"},                 // T after a vowel stays
      {"ALVEST", "ALV"},                  // EST
      {"ALVIGST", "ALVIG"},               // IGST loses ST
      {"ALVETHED", "ALV"}, {"ALVHED", "ALV"},
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, FinalEAndSkI) {
  const StemRow rows[] = {
      {"ALVEE", "ALV"}, {"ALVOEE", "ALVOE"}, {"ALV\xC3\x89" "E", "ALV"},
      {"ALOE", "ALOE"}, {"ALO\xC3\x89", "ALO\xC3\x89"},
      {"ALAVESK", "ALAVE"},   // SK with region 2
      {"ALVESK", "ALVESK"},   // region 2 too late
      {"ALVI", "ALV"},        // a final I
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, Derivational) {
  const StemRow rows[] = {
      {"LYKKELIG", "LYKKEL"},        // LIG fails its region 2 test: only IG
      {"ALALELIG", "ALAL"},          // ELIG
      {"ALALEM\xC3\x86SSIG", "ALALE"},
      {"ALALNING", "ALAL"}, {"ALALERING", "ALAL"}, {"ALALING", "ALAL"},
      {"ALALOLOG", "ALAL"},
      {"ALAOLOG", "ALAOLOG"},        // region 2 too late
      {"ALALBAR", "ALAL"}, {"ALALABEL", "ALAL"}, {"ALALAB\xC3\x89L", "ALAL"}, {"ALALABL", "ALAL"},
      {"ALALITETE", "ALALIT"},       // ITET (step 2 leaves ET after a removed E)
      {"ALALFRIT", "ALALFR"},
      {"ALALL\xC3\x98S", "ALAL"}, {"ALALLOES", "ALAL"},
      {"ALALIV", "ALAL"},
      {"ABABATION", "ABABAT"},       // TION loses ION
      {"ALALTION", "ALALTION"},      // region 2 not strictly before
      {"EGOTISM", "EGOTIS"},         // ISM becomes IST, step 6 takes the T after S
      {"ALALEREM", "ALAL"},
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, LastCleanups) {
  const StemRow rows[] = {
      {"HUSS", "HUS"},           // SS loses one S
      {"ALVDN", "ALVD"},         // DN loses its N
      {"ALVRDN", "ALVR"},        // RDN loses DN
      {"ALVGL", "ALVG"},         // GL loses the L
      {"ALALIGL", "ALAL"},       // IGL with region 2
      {"ALVKL", "ALVK"},
      {"ALVTR", "ALVT"},         // TR loses R
      {"ALVLG", "ALVL"},         // LG loses G
      {"ALVRD", "ALVR"},
      {"ALVKN", "ALVK"},
  };
  stemTestExpect(stemDanish, rows);
}

TEST(StemDanish, WordListInvariantsBothForms) {
  std::vector<std::string> words = stemTestReadWords("danish", "voc.txt");
  stemTestInvariants(stemDanish, words, stemTestRewroteIsm);
  stemTestInvariants(stemDanish, stemTestFoldAll(words, false), stemTestRewroteIsm);
  stemTestInvariants(stemDanish, stemTestRandomWords(200000), stemTestRewroteIsm);
}
