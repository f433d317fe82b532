#include "text/stemdutch.h"

#include <gtest/gtest.h>

#include <string>

#include "text/stemcommon.h"
#include "stemwordlist.h"

// Each table holds words whose stem is decided by the step it is named
// after; the expected value is the whole stemmer's result.

TEST(StemDutch, EntryLeavesShortAndNonUpperWordsAlone) {
  const StemRow cases[] = {
      {"", ""},
      {"EN", "EN"},
      {"maken", "maken"},   // lower case
      {"MAKEn", "MAKEn"},
      {"MAK3N", "MAK3N"},   // a digit
      {"MA-KEN", "MA-KEN"},
  };
  stemTestExpect(stemDutch, cases);
  EXPECT_EQ(stemDutch(nullptr), 0);
}

TEST(StemDutch, PluralS) {
  const StemRow cases[] = {
      {"PLANTS", "PLANTS"},    // T before S in region 1: the S stays
      {"BABYS", "BABY"},       // Y before S
      {"KOPS", "KOP"},         // a non-vowel before S
      {"PRIJS", "PRIJS"},      // ...but not the J of IJS
      {"LELIES", "LELI"},      // IES loses S (then the final E goes)
      {"MOLARES", "MOLAAR"},   // ARES becomes AAR
      {"BARES", "BARE"},       // region 1 too late for ARES: only S goes
      {"DOLORES", "DOLORES"},  // any other RES stays
      {"ZEES", "ZEES"},        // region 1 after n-2: S stays
      {"BOTES", "BOTE"},       // otherwise ES loses S
      {"CAF\xC3\x89S", "CAF\xC3\x89"},  // CAFÉS: the S of ÉS goes like that of ES
      {"CAFES", "CAFE"},
      {"PR\xC3\x89S", "PR\xC3\x89S"},   // PRÉS: region 1 at the end, S stays as in PRES
      {"PRES", "PRES"},
      {"BUREAUS", "BUREAU"},   // AUS after a vowel
      {"BIJAUS", "BIJAU"},     // AUS after the J of IJ
      {"KLAUS", "KLAUS"},      // AUS after a consonant stays
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, PluralEn) {
  const StemRow cases[] = {
      {"MAKEN", "MAAK"},      // doubling
      {"LOPEN", "LOOP"},
      {"LIGEN", "LIG"},       // IG: no doubling
      {"VEREN", "VER"},       // ER: no doubling before EN
      {"HUIZEN", "HUIS"},     // C1 is a vowel: EN goes, then Z becomes S
      {"DUWEN", "DUW"},       // C2 is W: no doubling
      {"BIJOTEN", "BIJOT"},   // C1 is the J of IJ: no doubling
      {"BIJEN", "BIJ"},       // J after a vowel: EN goes
      {"GRAVEN", "GRAAF"},    // doubling, then V becomes F
      {"WAARHEDEN", "WAAR"},  // HEDEN becomes HEID (then HEID goes)
      {"HONDEN", "HOND"},     // N before DEN: EN goes
      {"HARDEN", "HAR"},      // a consonant before DEN: DEN goes
      {"LADEN", "LAAD"},      // C1 V DEN becomes C1 V V D
      {"KLEIDEN", "KLEID"},   // a vowel pair before DEN: EN goes
      // ALLÉEN: the doubling works on bytes, so the lead byte of É is the
      // vowel that is written twice (the stem is no longer valid UTF-8).
      {"ALL\xC3\x89" "EN", "ALL\xC3\xC3\x89"},
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, NdeOnlyWithoutEn) {
  const StemRow cases[] = {
      {"RONDE", "ROND"},  // NDE loses E here, so the final-E rule never sees DE
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, FinalE) {
  const StemRow cases[] = {
      {"BABYTJE", "BABY"},          // YTJE loses TJE
      {"KARRETJE", "KAR"},          // ETJE goes, then RR is undoubled
      {"LANTAARNTJE", "LANTAARN"},  // RNTJE loses TJE
      {"HUISTJE", "HUIS"},          // any other TJE after a vowel and a consonant
      // A YTJE whose region test fails is tried as any other TJE.
      {"BOYTJE", "BOY"},
      // An ending must be shorter than the word: RNTJE alone is no RNTJE.
      {"RNTJE", "RNTJE"},
      {"KONINKJE", "KOON"},         // INKJE becomes ING (then ING takes doubling)
      {"BEZEMPJE", "BEZEM"},        // MPJE loses PJE
      {"MOGELIJKE", "MOGELIJK"},    // LIJKE loses E
      {"LOGISCHE", "LOGISCH"},      // ISCHE loses E
      {"KATENE", "KATEEN"},         // ENE becomes EEN
      {"KALIEVE", "KALIEF"},        // VE after I?. becomes F
      {"EETBARE", "EET"},           // BARE becomes BAAR (then BAAR goes)
      {"BOTE", "BOTE"},             // region 1 after n-2: nothing
      {"HARDE", "HAR"},             // DE after a consonant goes
      {"ZIJDE", "ZIJDE"},           // DE after the J of IJ: nothing
      {"TAFELE", "TAFEEL"},         // C1 V LE becomes C1 V V L
      {"KASTE", "KAST"},            // otherwise the E goes
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, DiminutiveJe) {
  const StemRow cases[] = {
      {"BALKJE", "BALK"},    // JE after a consonant with region 1 before it
      {"BOEKJE", "BOEKJE"},  // region 1 not before n-2
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, DerivationalEndings) {
  const StemRow cases[] = {
      {"VERMOORDER", "VERMOOR"},    // RDER loses DER
      {"STABILITEIT", "STABIIL"},   // ITEIT with doubling
      {"CONTINUITEIT", "CONTINU"},  // ITEIT removed (C1 is a vowel)
      {"SCHOONHEID", "SCHOON"},     // HEID
      {"BAKERIJ", "BAAK"},          // ERIJ with doubling
      {"SCHILDERIJ", "SCHILD"},     // ERIJ removed
      {"NOTARIJ", "NOTAAR"},        // ARIJ becomes AAR
      {"ORGANISATIETJE", "ORGANISEER"},  // TJE goes first, then ATIE becomes EER
      {"ANALOGIK", "ANALOOG"},      // F or G before I?: doubling, last two bytes go
      {"ANANAIGIK", "ANANAIG"},     // ...no doubling: the last two bytes go
      {"KORTST", "KORT"},           // TST after a consonant loses ST
      {"BAKSEL", "BAK"},            // SEL
      {"WANDELING", "WANDEEL"},     // ING with doubling
      {"BEWERING", "BEW"},          // ING without doubling (ER), then ER goes
      {"WANDELSTER", "WANDEL"},     // STER
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, AdjectivalEndings) {
  const StemRow cases[] = {
      {"VIJFENACHTIG", "VIJFEN"},  // ACHTIG in region 2
      {"AKOLERIG", "AKOOL"},       // ERIG after C V: doubling
      {"AKOOLERIG", "AKOOL"},      // ERIG after V V: removed
      {"KOPERIG", "KOPEER"},       // IG after a consonant: doubling on the bytes before IG
      {"AKEELIG", "AKEEL"},        // ...no doubling: IG goes
      {"ANANAIG", "ANANAIG"},      // IG after a vowel: nothing
      {"ZOEKEND", "ZOEK"},         // END after a consonant, no doubling: END goes
      {"LOPEND", "LOOP"},          // END with doubling
      {"BEDOEND", "BEDOEN"},       // END after O loses D
      {"BEDIEND", "BEDIEND"},      // END after I: nothing
      {"BIJEND", "BIJEND"},        // END after the J of IJ: nothing
      {"DRINKBAAR", "DRINK"},      // BAAR
      {"ABONAAR", "ABON"},         // NAAR after a vowel loses AAR
      {"DEBUTANT", "DEBUTEER"},    // TANT becomes TEER
      {"TRADITIONEEL", "TRADITIE"},  // IONEEL becomes IE
      {"DECORATIEF", "DECOREER"},  // ATIEF becomes EER
      {"HAPERT", "HAAP"},          // ERT after a consonant: doubling
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, ComparativeEndings) {
  const StemRow cases[] = {
      {"VIJFENACHTIGER", "VIJFEN"},  // ACHTIGER
      {"AKOLERIGER", "AKOOL"},       // ERIGER with doubling
      {"ANANAIGER", "ANANAIGER"},    // IGER after a vowel: nothing
      {"ZONNIGER", "ZONNIG"},        // region 2 after n-4: ER goes
      {"AKELIGER", "AKEEL"},         // doubling before IG
      {"ZOEKENDER", "ZOEK"},         // ENDER without doubling
      {"DRINKBAARST", "DRINK"},      // BAARST
      {"MOGELIJKER", "MOGELIJK"},    // LIJKER loses ER
      // A long word without BAARST or LIJKER goes on to the plain ER rule.
      {"AANBIEDER", "AANBIED"},
      {"ABONNEER", "ABONNEER"},      // a vowel before ER: nothing
      {"ABOTST", "ABOT"},            // ST goes
      {"LOPER", "LOOP"},             // ER with doubling
      {"DUWER", "DUW"},              // ER without doubling
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, GePrefix) {
  const StemRow cases[] = {
      {"GEMAAKT", "MAAKT"},  // MAAKT has a region 1; its T stays (region 1 after n-2)
      {"GEBED", "BED"},
      {"GEBAA", "GEBAA"},    // BAA has no region 1
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, FinalTOrD) {
  const StemRow cases[] = {
      {"ABORT", "ABOR"},    // T after a consonant
      {"ABOHT", "ABOHT"},   // T after H stays
      {"ABORD", "ABOR"},    // D after a consonant
      {"ABOND", "ABOND"},   // D after N stays
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, CleanUpOnlyAfterShortening) {
  const StemRow cases[] = {
      {"SLAV", "SLAV"},      // nothing shortened it: V stays
      {"KARRETJE", "KAR"},   // doubled consonant
      {"GRAVEN", "GRAAF"},   // V becomes F
      {"HUIZEN", "HUIS"},    // Z becomes S
  };
  stemTestExpect(stemDutch, cases);
}

TEST(StemDutch, RegionsAreThoseOfTheSharedHelper) {
  int r1 = 0, r2 = 0, ve = 0;
  EXPECT_EQ(stemDutchRegions("MAKEN", &r1, &r2, &ve), 2);
  EXPECT_EQ(ve, 2);
  EXPECT_EQ(r1, 3);
  EXPECT_EQ(r2, 5);
  EXPECT_EQ(stemDutchRegions("BAA", &r1, nullptr, nullptr), 0);
  EXPECT_EQ(r1, STEM_NO_REGION);
  EXPECT_EQ(stemDutchRegions("MAAK", &r1, &r2, nullptr), 1);
  EXPECT_EQ(r1, 4);
  EXPECT_EQ(r2, STEM_NO_REGION);
}

// Every word of up to four letters over the letters the rules test, the
// two-byte É and a two- and a three-byte letter of other scripts: no rule
// reads or writes outside the word.
TEST(StemDutch, ShortWordsStayInsideTheWord) {
  stemTestSweepShortWords(stemDutch, {"A", "E", "I", "J", "N", "S", "T", "D", "G", "R", "Y", "\xC3\x89", "\xCE\x91", "\xEF\xBC\xA1"}, {}, {"EN"});
}

TEST(StemDutch, VocabularyInvariants) {
  StemListStats stats = stemTestRunVocabulary(stemDutch, "dutch", [](const std::string &in, const std::string &out, int form) {
    stemTestExpectUpperCaseForms(in, out, form, false);
  });
  EXPECT_GT(stats.words, 40000u);
  EXPECT_GT(stats.changed, stats.words / 2);
  EXPECT_GT(stats.latin1Accented, 100u);
}
