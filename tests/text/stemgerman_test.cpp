#include "text/stemgerman.h"

#include <gtest/gtest.h>

#include <string>

#include "text/stemcommon.h"
#include "stemwordlist.h"

// Each table holds words whose stem is decided by the step it is named
// after; the expected value is the whole stemmer's result. Ä is C3 84, Ö C3
// 96, Ü C3 9C.

TEST(StemGerman, EntryLeavesShortAndNonUpperWordsAlone) {
  const StemRow cases[] = {
      {"", ""},
      {"EN", "EN"},
      {"angekommen", "angekommen"},
      {"ANGEKOMMEn", "ANGEKOMMEn"},
      {"ANGEK0MMEN", "ANGEK0MMEN"},
      {"AN-GEKOMMEN", "AN-GEKOMMEN"},
      {"H\xC4USER", "H\xC4USER"},  // HÄUSER in Latin-1
  };
  stemTestExpect(stemGerman, cases);
  EXPECT_EQ(stemGerman(nullptr), 0);
}

TEST(StemGerman, LastVowelIndex) {
  struct Case {
    const char *word;
    int result, index;
  } cases[] = {
      {"ANKOMM", 1, 3},
      {"SORGENFREI", 1, 4},   // vowels at the end are passed over
      {"BCD", 0, STEM_NO_VOWEL_INDEX},
      {"TY", 0, STEM_NO_VOWEL_INDEX},  // a Y after a non-vowel is a vowel, but nothing follows it
      {"TYT", 1, 1},
      {"AYT", 1, 0},          // a Y after a vowel is a consonant
      {"YT", 0, STEM_NO_VOWEL_INDEX},  // a Y at index 0 is a consonant
      {"\xC3\x84PFEL", 1, 4},  // ÄPFEL
      {"M\xC3\x9C", 1, 1},     // MÜ: the continuation byte counts as a consonant
  };
  for (const Case &c : cases) {
    HeapText t(c.word);
    int index = -5;
    EXPECT_EQ(stemLastVowelIndex(t.p, &index, static_cast<int>(t.n)), c.result) << c.word;
    EXPECT_EQ(index, c.index) << c.word;
  }
  int index = -5;
  EXPECT_EQ(stemLastVowelIndex(nullptr, &index, 5), -1);
  EXPECT_EQ(index, STEM_NO_VOWEL_INDEX);
  EXPECT_EQ(stemLastVowelIndex("A", &index, 1), -1);
  EXPECT_EQ(stemLastVowelIndex("ANKOMM", nullptr, 6), 1);
}

TEST(StemGerman, GeAfterPrefix) {
  const StemRow cases[] = {
      {"ANGEKOMMEN", "ANKOMM"},  // GE goes, EN goes; ANKOMM is too short for the prefix phase
      {"ANGEBOT", "ANBOT"},
      // ZURÜCK needs a word of 14 bytes; GE goes, then ZU in the prefix phase.
      {"ZUR\xC3\x9C" "CKGEKOMMEN", "R\xC3\x9C" "CKKOMM"},
      {"AUSSPRACHEN", "AUSSPRACH"},  // AUSS never counts AUS as a prefix
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, InflectionEndingsESEn) {
  const StemRow cases[] = {
      {"KANUE", "KANUE"},        // E after U and a non-vowel stays
      {"WANDRE", "WAND"},        // RE becomes ER (then ER goes)
      {"ABAURE", "ABAU"},        // AURE becomes AUER
      {"SICHRE", "SICH"},        // RE after CH becomes ER
      {"LEHRE", "LEHR"},         // H not after C: the E goes
      {"DUNKLE", "DUNKEL"},      // LE becomes EL
      {"HAUSE", "HAUS"},         // region 1 after n-2: the E goes
      {"KATZE", "KATZ"},
      {"KINDS", "KIND"},         // the S rule
      {"KANUS", "KANUS"},        // S after a vowel stays
      {"BABYS", "BABYS"},        // S after a Y that counts as a vowel stays
      {"LEHRERINNEN", "LEHR"},   // INNEN
      {"KINDES", "KIND"},        // ES
      {"GUTEM", "GUTEM"},        // five bytes: EM stays
      {"GROSSEM", "GROSS"},      // EM
      {"ARBEITET", "ARBEIT"},    // ET after a consonant
      {"FREUNDIN", "FREUND"},    // IN
      {"KINDERN", "KIND"},       // ERN
      {"SCHNELLEST", "SCHNELL"},  // EST
      {"KOMMST", "KOMM"},        // ST
      {"ERNEUST", "ERNEU"},      // EUST
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, FinalTAndD) {
  const StemRow cases[] = {
      {"LIEBT", "LIEB"},    // T after a consonant
      {"TUGEND", "TUGEN"},  // END loses D
      {"ABEND", "ABEN"},
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, EndingsErEnSt) {
  const StemRow cases[] = {
      {"WANDRE", "WAND"},      // the ER made by the first ending step goes here
      {"BEDIENEN", "BEDIEN"},  // EN after I stays
      {"ABAURE", "ABAU"},
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, DerivationalEiSchaftTumBarNis) {
  const StemRow cases[] = {
      {"B\xC3\x84" "CKEREI", "B\xC3\x84" "CK"},  // BÄCKEREI: EI, then ER
      {"SORGENFREI", "SORGENFREI"},  // FREI keeps its EI
      {"GEMEINSCHAFT", "GEMEIN"},    // SCHAFT
      {"REICHTUM", "REICH"},         // TUM
      {"ESSBAR", "ESS"},             // BAR
      {"ERGEBNIS", "ERGEB"},         // NIS
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, DerivationalUngLichHeitKeitIsch) {
  const StemRow cases[] = {
      {"SAMMLUNG", "SAMMEL"},          // LUNG after a consonant becomes EL
      {"ZEITUNG", "ZEIT"},             // UNG
      {"BESCH\xC3\x84" "DIGUNG", "BESCH\xC3\x84" "D"},  // IGUNG
      {"\xC3\x84RGERLICH", "\xC3\x84RG"},  // ERLICH
      {"GESUNDHEIT", "GESUND"},        // HEIT
      {"M\xC3\x96GLICHKEIT", "M\xC3\x96GLICH"},  // KEIT
      {"ABABLICHKEIT", "ABAB"},        // LICHKEIT
      {"FL\xC3\x9CSSIGKEIT", "FL\xC3\x9CSSIG"},  // region 2 too late for IGKEIT: KEIT
      {"ELEKTRONIK", "ELEKTRON"},      // IK
      {"TELEFONISCH", "TELEFON"},      // ISCH
      {"ABABEISCH", "ABABEISCH"},      // EISCH after a non-vowel keeps ISCH
      {"ABABAEISCH", "ABABAE"},        // ...after A, O or U it goes
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, FinalTIAndNd) {
  const StemRow cases[] = {
      {"KRAFT", "KRAF"},        // T after F (the earlier T rule spares it)
      {"FASST", "FASS"},        // T after SS
      {"TAXI", "TAX"},          // I after a consonant
      {"SORGENFREI", "SORGENFREI"},  // I after a vowel stays
      {"VERSENDUNG", "VERS"},   // UNG goes, then END
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, EndingsElnErnEr) {
  const StemRow cases[] = {
      {"WECHSELN", "WECHSEL"},  // ELN loses N
      {"ABERN", "ABER"},        // ERN outside region 2 loses N
      {"ABIERN", "ABIERN"},     // ERN after a vowel stays
      {"\xC3\x84NDERUNG", "\xC3\x84ND"},  // ÄNDERUNG: UNG goes, then ER here
  };
  stemTestExpect(stemGerman, cases);
}

TEST(StemGerman, SeparablePrefixes) {
  const StemRow cases[] = {
      {"VORSTELLEN", "STELL"},         // VOR before a legal onset (ST)
      {"ANZUSTELLEN", "STELL"},        // AN and an infinitive ZU
      {"MITRKLANG", "MITRKLANG"},      // RK is no legal onset
      {"HEIMRKLANG", "RKLANG"},        // HEIM needs no onset
      {"HERAUSRKLANG", "RKLANG"},      // HERAUS needs no onset
      {"HEIMKEHREN", "HEIMKEHR"},      // too short after the prefix
      // ZUSAMMEN needs more than 12 bytes; ZU is tried next.
      {"ZUSAMMENBAU", "SAMMENBAU"},
      {"\xC3\x84NDERUNG", "\xC3\x84ND"},  // a first byte outside A-Z: no prefix phase
  };
  stemTestExpect(stemGerman, cases);
}

// Every word of up to four letters over the letters the rules test, the
// umlauts and a two- and a three-byte letter of other scripts, bare, after a
// prefix with GE and before UNG.
TEST(StemGerman, ShortWordsStayInsideTheWord) {
  stemTestSweepShortWords(stemGerman, {"A", "E", "I", "U", "N", "S", "T", "R", "G", "Y", "Z", "\xC3\x84", "\xC3\x9C", "\xCE\x91", "\xEF\xBC\xA1"}, {"ANGE"}, {"UNG"});
}

TEST(StemGerman, VocabularyInvariants) {
  StemListStats stats = stemTestRunVocabulary(stemGerman, "german", [](const std::string &in, const std::string &out, int form) {
    stemTestExpectUpperCaseForms(in, out, form, true);
  });
  EXPECT_GT(stats.words, 30000u);
  EXPECT_GT(stats.changed, stats.words / 2);
  EXPECT_GT(stats.latin1Accented, 1000u);
}
