#include "text/stemgermanlight.h"

#include <gtest/gtest.h>

#include <string>

#include "stemwordlist.h"

TEST(StemGermanLight, ShortResultsPutTheWordBack) {
  const StemRow cases[] = {
      {"", ""},
      {"AB", "AB"},
      {"A.", "A."},      // cut to A, then put back
      {"AB-C", "AB-C"},  // cut to AB, then put back
      {"UNG", "UNG"},    // too short for the ending list
      {"BESTE", "BESTE"},  // STE would leave BE
      {"IERUNG", "IERUNG"},  // the ending alone would leave nothing
  };
  stemTestExpect(stemGermanLight, cases);
  EXPECT_EQ(stemGermanLight(nullptr), 1);
}

TEST(StemGermanLight, WordsWithoutLettersLoseTrailingBytes) {
  const StemRow cases[] = {
      {"1999.", "1999"},
      {"1999!?", "1999"},
      {"42!?", "42!?"},    // two bytes left: put back
      {"...", "..."},     // nothing left: put back
      {"1.5", "1.5"},     // only trailing bytes go
  };
  stemTestExpect(stemGermanLight, cases);
}

TEST(StemGermanLight, CutAtFirstNonAlphanumericByte) {
  const StemRow cases[] = {
      {"HAUS-T\xC3\x9CR", "HAU"},     // HAUS-TÜR: cut to HAUS, then the plural S
      {"DON'T", "DON"},
      {"H\xC3\x84USER", "H\xC3\x84USER"},  // HÄUSER (UTF-8): cut to H, put back
      {"H\xC4USER", "H\xC4USER"},          // HÄUSER (Latin-1)
      {"SCHL\xC3\x9CSSELN", "SCHL"},  // SCHLÜSSELN: cut to SCHL, too short for endings
  };
  stemTestExpect(stemGermanLight, cases);
}

TEST(StemGermanLight, PluralS) {
  const StemRow cases[] = {
      {"HAUSES", "HAUS"},   // S, then E
      {"KUSS", "KUSS"},     // SS stays and four bytes end the stemmer
      {"PROZESS", "PROZES"},  // SS is not the plural S; the ending S goes
      {"AUTOS", "AUTO"},
  };
  stemTestExpect(stemGermanLight, cases);
}

TEST(StemGermanLight, EndingList) {
  const StemRow cases[] = {
      {"GEHST", "GEH"},           // ST
      {"RENNENEN", "REN"},        // ENEN, then one of the doubled N
      {"SCHNELLST", "SCHNELL"},   // ST: LL is not undoubled
      {"LIEBSTE", "LIEB"},        // STE
      {"REDET", "RED"},           // ET
      {"LEDIGER", "LEDIG"},       // ER before IGE and IG
      {"DIESEM", "DIESE"},        // M
      {"STUDIEREN", "STUD"},      // IEREN
      {"FREUNDLICH", "FREUND"},   // LICH
      {"FAMILIE", "FAMIL"},       // IE
      {"BLASEN", "BLA"},          // SEN
      {"REGIERUNG", "REG"},       // IERUNG
      {"MOMENT", "MOM"},          // ENT
      {"LUSTIG", "LUST"},         // IG
      {"ZEITUNG", "ZEIT"},        // UNG
      {"MACHEN", "MACH"},         // EN
      {"LUSTIGE", "LUST"},        // IGE
      {"WECHSELN", "WECHS"},      // ELN
      {"MANTEL", "MANT"},         // EL
      {"HAUSE", "HAUS"},          // E
      {"LAUFEND", "LAUF"},        // END
      {"RENNEN", "RENN"},         // EN: no undoubling
  };
  stemTestExpect(stemGermanLight, cases);
}

TEST(StemGermanLight, RepairsOnlyWithoutEnding) {
  const StemRow cases[] = {
      {"HOBBY", "HOBBI"},      // Y becomes I
      {"ELEFANT", "ELEFAN"},   // NT becomes N
      {"HOBBYS", "HOBBI"},     // the plural S goes first
  };
  stemTestExpect(stemGermanLight, cases);
}

TEST(StemGermanLight, LongWordPutBackKeeps255Bytes) {
  std::string word = "AB-" + std::string(297, 'X');
  std::string out = stemTestRun(stemGermanLight, word);
  EXPECT_EQ(out, word.substr(0, 255));
  std::string plain(300, 'X');
  EXPECT_EQ(stemTestRun(stemGermanLight, plain), plain);  // no ending: unchanged, not cut
}

// The stemmer only cuts the word, turns a final Y into I, or puts the
// (at most 255-byte) word back.
TEST(StemGermanLight, VocabularyInvariants) {
  StemListStats stats = stemTestRunVocabulary(stemGermanLight, "german", [](const std::string &in,
                                                                       const std::string &out, int) {
    std::string expectedPrefix = out;
    if (!out.empty() && out.back() == 'I' && (out.size() > in.size() || in[out.size() - 1] != 'I')) {
      expectedPrefix.back() = 'Y';
    }
    EXPECT_EQ(in.compare(0, expectedPrefix.size(), expectedPrefix), 0) << in << " -> " << out;
    EXPECT_TRUE(out.size() >= 3 || out == in) << in << " -> " << out;
  });
  EXPECT_GT(stats.words, 30000u);
  EXPECT_GT(stats.changed, stats.words / 3);
}
