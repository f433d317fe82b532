#include "text/stemfrench.h"

#include <gtest/gtest.h>

#include <string>

#include "text/stemcommon.h"
#include "stemwordlist.h"

// Each table holds words whose stem is decided by the step it is named
// after; the expected value is the whole stemmer's result. É is C3 89, È C3
// 88, Â C3 82, Î C3 8E and Ç C3 87.

TEST(StemFrench, EntryLeavesShortAndNonUpperWordsAlone) {
  const StemRow cases[] = {
      {"", ""},
      {"ES", "ES"},
      {"tables", "tables"},
      {"TABLEs", "TABLEs"},
      {"TABL3S", "TABL3S"},
      {"L'EAU", "L'EAU"},
  };
  stemTestExpect(stemFrench, cases);
  EXPECT_EQ(stemFrench(nullptr), 0);
}

TEST(StemFrench, FeminineAndPlural) {
  const StemRow cases[] = {
      {"ARM\xC3\x89" "ES", "ARM"},       // ARMÉES: ÉES
      {"MUSEES", "MUS"},                 // EES
      {"TABLES", "TABL"},                // ES
      {"CAF\xC3\x89S", "CAF"},           // CAFÉS: ÉS
      {"PROC\xC3\x88S", "PROC"},         // PROCÈS: ÈS
      {"CR\xC3\x89\xC3\x89" "ES", "CR\xC3\x89"},  // CRÉÉES: ÉES
      {"AGR\xC3\x89\xC3\x89S", "AGR"},   // AGRÉÉS: ÉÉS
      {"EXPRESS", "EXPRESS"},            // SS: the S stays
      {"DEPUIS", "DEPUIS"},              // UIS not after O: the S stays
      {"LOUIS", "LOUI"},                 // UIS after O loses S
      {"CHATS", "CHAT"},
      {"LES", "LES"},                    // three bytes: the S stays
      // A rule whose length test fails lets the later rules of the step run.
      {"D\xC3\x89S", "D\xC3\x89"},          // DÉS: too short for ÉS, the S goes
      {"DUES", "DUE"},                   // too short for ES, the S goes
      {"ANN\xC3\x89" "E", "ANN"},        // ANNÉE: ÉE
      {"F\xC3\x89" "E", "F\xC3\x89"},    // FÉE: too short for ÉE, E goes
      {"LYCEE", "LYC"},                  // EE
      {"TABLE", "TABL"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89T"},        // ÉTÉ: É
      {"CR\xC3\x89\xC3\x89", "CR\xC3\x89"},      // CRÉÉ: too short for ÉÉ
      {"AGR\xC3\x89\xC3\x89", "AGR"},            // AGRÉÉ: ÉÉ
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, VerbEndingsT) {
  const StemRow cases[] = {
      {"MANGEAIENT", "MANG"},     // AIENT, then the GE repair
      {"GARNISSAIENT", "GARN"},   // AIENT, then the ISS clean-up
      {"CHANTERAIENT", "CHANT"},  // AIENT, then the R clean-up
      {"BATTIRENT", "BATT"},      // IRENT after a consonant
      {"\xC3\x89" "BLOUIRENT", "\xC3\x89" "BLOU"},  // ÉBLOUIRENT: OU counts as a consonant
      {"PR\xC3\x89VOIRENT", "PR\xC3\x89VOIR"},      // PRÉVOIRENT: I after a vowel, only ENT goes
      {"CHANTERENT", "CHANT"},    // ERENT
      {"CONSID\xC3\x89RENT", "CONSID"},  // CONSIDÉRENT: ÉRENT
      {"GARNISSENT", "GARN"},     // ISSENT
      {"MANGEASSENT", "MANG"},    // ASSENT, then the GE repair
      {"FINISSENT", "FINISS"},    // too short for ISSENT: ENT goes
      {"CLAMENT", "CLAM"},        // MENT after A: ENT goes
      {"RAPIDEMENT", "RAPID"},    // MENT not after A is left for region 2
      {"TRAVAI\xC3\x89NT", "TRAV"},  // AIÉNT with the lengths one byte higher
      {"BAR\xC3\x89NT", "BAR\xC3\x89NT"},  // seven bytes: too short for ÉNT
      {"BARR\xC3\x89NT", "BARR"},
      {"MANGEANT", "MANG"},       // ANT, then the GE repair
      {"GARNISSANT", "GARN"},     // ISSANT
      {"CHANTERONT", "CHANT"},    // ERONT
      {"BATTIRONT", "BATT"},      // IRONT
      {"FINIRONT", "FINIR"},      // eight bytes: only ONT goes
      {"BALARONT", "BALAR"},      // any other RONT loses ONT
      {"PI\xC3\x89MONT", "PI\xC3\x89MONT"},  // PIÉMONT: any other NT stays
      {"MANGEAIT", "MANG"},       // AIT, then the GE repair
      {"CHANTERAIT", "CHANT"},    // AIT, then the R clean-up
      {"CONNA\xC3\x8ET", "CONN"},  // CONNAÎT: AÎT
      {"CHOCOLAT", "CHOCOL"},     // AT
      {"MANGE\xC3\x82T", "MANG"},  // MANGEÂT: ÂT, then the GE repair
      {"DORMIT", "DORM"},         // IT after a consonant
      {"CONDUIT", "CONDUIT"},     // IT after a vowel stays
      {"DORM\xC3\x8ET", "DORM"},  // ÎT after a consonant
      {"NAQU\xC3\x8ET", "NAQU\xC3\x8ET"},  // ÎT after a vowel stays
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, VerbEndingsEzOnIAMR) {
  const StemRow cases[] = {
      {"MANGEONS", "MANG"},         // ON, then the GE repair
      {"GARNISSIONS", "GARN"},      // ON, I, then the SS clean-up
      {"CHANTERIONS", "CHANT"},     // ON, I, then the R clean-up
      {"GRIFFION", "GRIFF"},        // an I after F stays here (the Y and I step removes it)
      {"MANGEZ", "MANG"},           // EZ
      {"MANGEEZ", "MANGE"},         // EZ has no GE repair
      {"CHANTERIEZ", "CHANT"},      // EZ, I, then the R clean-up
      {"PARLEREZ", "PARL"},         // EZ, then the R clean-up
      {"MANGEAI", "MANG"},          // AI
      {"CHANTERAI", "CHANT"},
      {"BATTI", "BATT"},            // I after a consonant
      {"\xC3\x89" "BLOUI", "\xC3\x89" "BLOU"},  // ÉBLOUI: I after OU
      {"PAPEI", "PAPEI"},           // I after a vowel stays
      {"MANGEA", "MANG"},           // A, then the GE repair
      {"CHANTERA", "CHANT"},        // A, then the R clean-up
      {"MANGE\xC3\x82MES", "MANG"}, // MANGEÂMES: ES, then ÂM
      {"GARN\xC3\x8EMES", "GARN"},  // ÎM
      {"FIN\xC3\x8EMES", "FIN\xC3\x8EM"},  // too short for ÎM
      {"CHANTAM", "CHANT"},         // AM
      {"INTERIM", "INTER"},         // IM
      {"CHANTER", "CHANT"},         // ER
      {"CONSID\xC3\x89R", "CONSID"},  // ÉR
      {"DIG\xC3\x89R", "DIG\xC3\x89R"},  // too short for ÉR
      {"PR\xC3\x89" "F\xC3\x88R", "PR\xC3\x89" "F"},  // PRÉFÈR: ÈR
      {"BATTIR", "BATT"},           // IR after a consonant
      {"\xC3\x89" "BLOUIR", "\xC3\x89" "BLOU"},
      {"PR\xC3\x89VOIR", "PR\xC3\x89VOIR"},  // IR after a vowel stays
      {"GARN\xC3\x8ER", "GARN"},    // ÎR
      {"FINIR", "FINIR"},           // five bytes: no branch, no clean-up
      {"MANGEASS", "MANG"},         // the SS clean-up: ASS, then the GE repair
      {"GARNISS", "GARN"},          // ISS after a consonant
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, DerivationalEndingsRegion1) {
  const StemRow cases[] = {
      {"HEUREUX", "HEUREU"},          // EU loses its final X
      {"CONSTANCE", "CONST"},         // ANC
      {"CONSTAN\xC3\x87" "E", "CONST"},  // ANÇ
      {"CONFORTABLEMENT", "CONFORT"},  // ABLEMENT loses EMENT (ABL goes in region 2)
      {"HEUREUSEMENT", "HEUREU"},      // EUSEMENT loses SEMENT
      {"INTERNATIONAL", "INTERNATION"},  // ATIONAL loses AL
      {"ACTIF", "ACTIV"},             // IF becomes IV
      {"MOBIL", "MOBL"},              // BIL becomes BL
      {"BIOLOGISTE", "BIOLOG"},       // LOGIST loses IST
      {"BIOLOGIQUE", "BIOLOG"},       // LOGIQU loses IQU
      {"LOGIQUE", "LOGIQU"},          // too short for LOGIQU
      {"R\xC3\x89" "ALISME", "R\xC3\x89" "ALIST"},  // ISM becomes IST
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, DerivationalEndingsRegion2) {
  const StemRow cases[] = {
      {"NATIONAL", "NATION"},      // AL
      {"ACCEPTABLE", "ACCEPT"},    // ABL
      {"\xC3\x89" "CRITURE", "\xC3\x89" "CRIT"},  // UR after a consonant
      {"DIRECTEUR", "DIRECT"},     // EU (after the region-1 step took the R)
      {"BAVARDAGE", "BAVARD"},     // AG
      {"NATIONAUX", "NATION"},     // AUX
      {"ABABICATANT", "ABAB"},     // ANT goes in the verb step, then ICAT here
      {"ABABAGEATANT", "ABABAG"},  // ...AT, then the GE repair
      {"AGRANDISSEMENT", "AGRAND"},  // ISSEMENT
      {"\xC3\x89" "BLOUISSEMENT", "\xC3\x89" "BLOUISS"},  // region 2 too late for ISSEMENT
      {"\xC3\x89MOLUMENT", "\xC3\x89MOL"},  // MENT after U goes (then the U)
      {"ARGUMENT", "ARGUM"},       // MENT not in region 2: ENT goes
      {"ABABAMMENT", "ABAB"},      // AMMENT
      {"COURAMMENT", "COURAMM"},   // region 2 too late for AMMENT: ENT goes
      {"ABABEMENT", "ABAB"},       // EMENT in a word of nine bytes
      {"NORMALEMENT", "NORMAL"},   // region 2 too late for ALEMENT: EMENT goes
      {"ABABALEMENT", "ABAB"},     // ALEMENT
      {"\xC3\x89L\xC3\x89MENT", "\xC3\x89L\xC3\x89M"},  // ÉLÉMENT: nine bytes, too short for ÉMENT
      {"ABCD\xC3\x89MENT", "ABCD"},  // ÉMENT
      {"ABSMENT", "ABSM"},         // region 2 at the end: ENT goes
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, UAndUt) {
  const StemRow cases[] = {
      {"BIOLOGUE", "BIOLOG"},      // LOGU
      {"PRATIQUE", "PRATIQU"},     // U after Q stays
      {"BAMBOU", "BAMBOU"},        // U after O stays
      {"ATTRIBUT", "ATTRIB"},      // UT
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, YAndI) {
  const StemRow cases[] = {
      {"EMPLOY", "EMPLOI"},    // Y after a vowel becomes I
      {"RUGBY", "RUGB"},       // Y after a consonant goes
      {"GRIFFI", "GRIFF"},     // I after a consonant (F)
      {"CENDRE", "CEND"},      // NDR loses R
      {"CHEVAUX", "CHEVAU"},   // AUX loses X
  };
  stemTestExpect(stemFrench, cases);
}

TEST(StemFrench, Undoubling) {
  const StemRow cases[] = {
      {"NOUVELLE", "NOUVEL"},
      {"ELLE", "EL"},                    // three bytes left, fewer than six on entry
      {"ANN\xC3\x89" "ES", "ANN"},       // three bytes left, seven on entry
      {"BELL", "BELL"},                  // four bytes: no undoubling
  };
  stemTestExpect(stemFrench, cases);
}

// Every word of up to four letters over the letters the rules test, the
// accented capitals and a two- and a three-byte letter of other scripts.
TEST(StemFrench, ShortWordsStayInsideTheWord) {
  stemTestSweepShortWords(stemFrench, {"A", "E", "I", "O", "U", "S", "T", "N", "R", "G", "Y", "\xC3\x89", "\xC3\x8E", "\xCE\x91", "\xEF\xBC\xA1"}, {}, {"MENT"});
}

TEST(StemFrench, VocabularyInvariants) {
  StemListStats stats = stemTestRunVocabulary(stemFrench, "french", [](const std::string &in, const std::string &out, int form) {
    stemTestExpectUpperCaseForms(in, out, form, true);
  });
  EXPECT_GT(stats.words, 20000u);
  EXPECT_GT(stats.changed, stats.words / 2);
  EXPECT_GT(stats.latin1Accented, 1000u);
}
