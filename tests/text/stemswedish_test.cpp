#include "text/stemswedish.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "stemwordlist.h"

TEST(StemSwedish, NullShortAndNonLetterWordsStayUnchanged) {
  EXPECT_EQ(stemSwedish(nullptr), 0);
  HeapText t("HUSES");
  EXPECT_EQ(stemSwedish(t.p), 1);
  const StemRow rows[] = {
      {"", ""}, {"AS", "AS"}, {"HUS", "HUS"},
      {"HUSE5", "HUSE5"},      // a digit
      {"HUSeS", "HUSeS"},      // a lower-case letter
      {"FLICK-ORS", "FLICK-ORS"},
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, PluralS) {
  const StemRow rows[] = {
      {"BILS", "BIL"},             // S after a consonant goes
      {"HUSES", "HUS"},            // ES is kept by W1 (W2 then removes it)
      {"GATUS", "GATUS"},          // US kept
      {"KLASS", "KLASS"},          // SS kept
      {"M\xC3\x96S", "M\xC3\x96S"},           // ÖS kept (three bytes, n > 3 fails too)
      {"TR\xC3\x84L\xC3\x96S", "TR\xC3\x84L\xC3\x96S"},  // ÖS kept
      {"H\xC3\x84LSAS", "H\xC3\x84L"},         // AS loses S, W2 the A, W4 the S again
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, InflectionalFinalE) {
  const StemRow rows[] = {
      {"ALL\xC3\x85NE", "ALL\xC3\x85N"},  // ÅNE with region 1 early: W2 ends at the Å test
      {"TALANE", "TALA"},                   // ANE after a non-A loses its N
      {"SK\xC3\x85NE", "SK\xC3\x85"},      // five bytes after the E: the N rule runs
      {"L\xC3\x84RARE", "L\xC3\x84RAR"},   // E goes, nothing else applies
      {"ARBANDE", "ARB"},                   // A not after A and ND: cut at n-3
      {"HANDLE", "HANDL"},
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, InflectionalFinalEAcute) {
  const StemRow rows[] = {
      // The first four rules cut one byte further back than the letters
      // they test (at n-5, n-4, n-4, n-3), as written.
      {"ALLSAAND\xC3\x89", "ALL"},
      {"SKAL\xC3\x85ND\xC3\x89", "SKA"},
      {"ALL\xC3\x96\xC3\x85ND\xC3\x89", "ALL"},  // the cut falls inside Ö: Ö goes whole
      {"ALL\xC3\x96" "AAND\xC3\x89", "ALL"},
      {"ALLAAND\xC3\x89", "ALLAAND"},  // A after A: no rule removes more
      {"AL\xC3\x85ND\xC3\x89", "AL\xC3\x85ND"},
      {"AL\xC3\x81N\xC3\x89", "AL\xC3\x81"},  // five bytes left: the final N goes
      {"ALAN\xC3\x89", "ALA"},                 // a final N after A is removed
      {"AND\xC3\x89", "AND"},
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, InflectionalFinalAAndRN) {
  const StemRow rows[] = {
      {"FLICKORNA", "FLICK"},                              // ORN
      {"TR\xC3\x84" "DG\xC3\x85RDARNA", "TR\xC3\x84" "DG\xC3\x85RD"},  // ARN after D
      {"HETERNA", "HETER"},    // region 1 too late for RN; W4 takes the N after R
      {"DAGARNA", "DAGAR"},
      {"ALHETERNA", "ALH"},    // HETERN needs n > 8: ERN goes, then ET in W3
      {"ALLHETERNA", "ALL"},   // HETERN cut at n-6
      {"ALVEERNA", "ALV"},     // EERN not after O or A
      {"ALOEERNA", "ALOE"},    // EERN after O: ERN removed
      {"AL\xC3\x89" "ERNA", "AL\xC3\x89"},  // ÉERN needs n > 7: ERN goes
      {"ALL\xC3\x89" "ERNA", "ALL"},        // ÉERN cut at n-5
      {"ALV\xC3\x89RNA", "ALV"},   // ÉRN
      {"AL\xC3\x85\xC3\x89RNA", "AL\xC3\x85\xC3\x89R"},  // ÉRN after Å stays; W4 takes the N after R
      {"ALDAANDENA", "ALD"},   // AANDEN loses six bytes
      {"ALDANDENA", "ALD"},    // ANDEN loses five
      {"ALVENA", "ALV"},       // EN
      {"HUSA", "HUS"},
      {"ALLAA", "ALL"},        // AA not after A loses both
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, InflectionalSNTRAD) {
  const StemRow rows[] = {
      {"ALBADES", "ALB"},        // ADES
      {"ALAADES", "ALAAD"},      // ADES after A after A: the rule fails, ES goes
      {"ANDARES", "AND"},        // ARES
      {"HANDLARES", "HANDL"},
      {"SKOLOES", "SKOLOES"},    // ES after O stays
      {"SK\xC3\x96NHETEN", "SK\xC3\x96N"},  // HETEN
      {"L\xC3\x84RAREN", "L\xC3\x84R"},    // AREN
      {"VANDANDEN", "VAND"},     // ANDEN
      {"ALHET\xC3\x89N", "ALH"},  // ÉN removed (HETÉN needs n > 8), then ET in W3
      {"ALLHET\xC3\x89N", "ALL"},  // HETÉN cut at n-6
      {"ALAR\xC3\x89N", "ALAR"},  // ARÉN needs n > 7: ÉN goes
      {"ALLAR\xC3\x89N", "ALL"},  // ARÉN cut at n-5
      {"ALAND\xC3\x89N", "ALAND"},   // ANDÉN needs n >= 9
      {"ALLAND\xC3\x89N", "ALL"},   // ANDÉN cut at n-6
      {"AL\xC3\x89" "ERN", "AL\xC3\x89"},  // ÉERN needs n > 7: ERN goes
      {"ALL\xC3\x89" "ERN", "ALL"},        // ÉERN cut at n-5
      {"ALEERN", "ALE"},
      {"STORHETER", "STOR"},     // HETER
      {"ALHET\xC3\x89R", "ALH"},
      {"AL\xC3\x89\xC3\x89R\xC3\x89R", "AL\xC3\x89\xC3\x89R"},
      {"ALE\xC3\x89R", "ALE\xC3\x89R"},  // six bytes: EÉR needs n > 6, ÉR n >= 8
      {"FLICKOR", "FLICK"},      // OR
      {"ARBETAR", "ARB"},        // AR, then ET in W3
      {"ALBAR", "ALBAR"},        // too short for both rules
      {"ALAAAR", "ALAA"},        // AAAR loses AR
      {"BARNET", "BAR"},         // ET, then W4 takes N after R
      {"ALANDET", "ALAND"},
      {"ALOET", "ALOET"},        // ET after O stays
      {"\xC3\x84LSKAT", "\xC3\x84LSK"},  // AT
      {"ALAST", "ALAST"},        // AST needs n > 5
      {"ALBAD", "ALB"},          // AD
      {"ALAAD", "ALAAD"},
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, Derivational) {
  const StemRow rows[] = {
      {"LYCKLIG", "LYCK"},                             // LIG
      {"\xC3\x84NDAM\xC3\x85LSENLIG", "\xC3\x84NDAM\xC3\x85LSEN"},
      {"REGELM\xC3\x84SSIG", "REGEL"},                // MÄSSIG
      {"REGELMAESSIG", "REGEL"},                        // its 8-bit spelling
      {"\xC3\x84NDAM\xC3\x85LS\xC3\x84KTIG", "\xC3\x84NDAM\xC3\x85L"},  // ÄKTIG, then S in W4
      {"\xC3\x84NDAMAALSAEKTIG", "\xC3\x84NDAMAAL"},
      {"TIDNING", "TID"},                               // NING
      {"HANDLING", "HANDL"},                            // ING
      {"ANTROPOLOG", "ANTROP"},                         // OLOG with region 2
      {"BAKTERIOLOG", "BAKTER"},                        // IOLOG
      {"PSYKOLOG", "PSYKOLOG"},                         // region 2 too late
      {"UNDERBAR", "UNDER"},
      {"ANDABELT", "AND"},
      {"ALLTIDBART", "ALLTID"},
      {"ARBETSL\xC3\x96S", "ARBET"},  // LÖS in UTF-8
      {"ARBETSLOES", "ARBET"},         // LOES
      {"ARBETSLXS", "ARBETSLX"},       // the 8-bit fold of LÖS (X) is no LOES
      {"PASSIV", "PASS"},
      {"FOTOGRAFI", "FOTOGRAF"},
      {"ELEKTRISK", "ELEKTR"},         // SK with region 2
      {"EGOTISM", "EGOTIST"},          // ISM becomes IST
      {"ALTRUISM", "ALTRUISM"},        // region 2 too late
      {"REALISM", "REALISM"},          // region 2 too late
      {"AMERIKAN", "AMERIK"},          // AN
      {"ELEKTRISKAN", "ELEKTR"},       // SKAN
      {"ORGANISATION", "ORGANISAT"},   // TION loses ION
      {"TELEGRAFIN", "TELEGRAF"},      // GRAFIN loses IN
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, FinalLetters) {
  const StemRow rows[] = {
      {"KLADD", "KLAD"},       // D after D
      {"MANNEN", "MAN"},       // EN in W2, then N after N
      {"BRODDEN", "BROD"},
      {"SALTA", "SAL"},        // T after L
      {"KR\xC3\x84MMA", "KR\xC3\x84M"},  // MM loses one M
      {"KOLLD", "KOLL"},       // D after LL
      {"ALTIN", "ALT"},        // IN loses IN
      {"KAKTUSS", "KAKTUSS"},  // SS: W1 and W4 keep it
      {"ALGORS", "ALGOR"},     // S in W1; OR in W4 needs region 2 at n-2
      {"ALAGORBAR", "ALAG"},   // BAR in W3, then OR with the regions of W2
      {"ALTI", "AL"},          // the length test is made once: I, then the T after L
  };
  stemTestExpect(stemSwedish, rows);
}

TEST(StemSwedish, WordListInvariantsBothForms) {
  std::vector<std::string> words = stemTestReadWords("swedish", "voc.txt");
  stemTestInvariants(stemSwedish, words, stemTestRewroteIsm);
  stemTestInvariants(stemSwedish, stemTestFoldAll(words, true), stemTestRewroteIsm);
  stemTestInvariants(stemSwedish, stemTestRandomWords(200000), stemTestRewroteIsm);
}
