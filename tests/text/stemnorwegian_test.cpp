#include "text/stemnorwegian.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "stemwordlist.h"

TEST(StemNorwegian, NullShortAndNonLetterWordsStayUnchanged) {
  EXPECT_EQ(stemNorwegian(nullptr), 0);
  HeapText t("BILENES");
  EXPECT_EQ(stemNorwegian(t.p), 1);
  const StemRow rows[] = {
      {"", ""}, {"ER", "ER"}, {"BAR", "BAR"},
      {"BILENE5", "BILENE5"}, {"BILeNE", "BILeNE"}, {"BIL.ENE", "BIL.ENE"},
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, InflectionalS) {
  const StemRow rows[] = {
      {"HETENES", "HET"},          // region 1 too late for HETENES: ENES
      {"ALLHETENES", "ALL"},       // HETENES cut at n-7
      {"ALEENES", "ALE"},          // EENES needs n >= 8
      {"AL\xC3\x89" "ENES", "AL\xC3\x89"},
      {"ALANES", "AL"},            // ANES
      {"ALVERNES", "ALV"},
      {"ALINES", "ALIN"},          // NES after I: only ES
      {"ALVEDES", "ALV"}, {"ALOEDES", "ALOED"},
      {"AL\xC3\x89" "ENDES", "AL\xC3\x89"}, {"ALEENDES", "ALE"}, {"ALVENDES", "ALV"},
      {"ALVDES", "ALVD"},          // DES: ES
      {"ALOES", "ALOES"},          // ES after O stays
      {"ALVAS", "ALV"}, {"ALAAS", "ALAAS"}, {"ALAAAS", "ALAA"}, {"ALVEAS", "ALV"},
      {"ALLHETENS", "ALL"}, {"ALOERS", "ALOER"}, {"ALVERS", "ALV"},
      {"ALOENS", "ALOEN"},         // ENS after O stays
      {"ALVELS", "ALVEL"},         // E + byte + S: nothing in N1; N4 takes the S
      {"ALVOS", "ALVO"},           // S after O
      {"ALVIS", "ALVIS"},          // S after a vowel stays
      {"ALVYS", "ALVYS"},          // Y after a consonant counts as a vowel
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, InflectionalE) {
  const StemRow rows[] = {
      {"ALV\xC3\x89" "ENDE", "ALV"}, {"ALVEENDE", "ALV"}, {"ALVENDE", "ALV"}, {"ALVANDE", "ALV"},
      {"ALVINDE", "ALVINDE"},      // any other NDE stays
      {"ALVEDE", "ALV"},
      {"ALVDE", "ALVD"},           // DE too short for its rule: the plain final E
      {"ALLHETENE", "ALL"}, {"ALV\xC3\x89" "ENE", "ALV"}, {"ALVENE", "ALV"},
      {"ALENE", "ALENE"},          // ENE in a five-byte word: nothing
      {"ALVANE", "ALV"}, {"ALVERNE", "ALV"},
      {"ALVINE", "ALVIN"},         // NE after I: only E
      {"ALVERE", "ALV"},
      {"ALVERTE", "ALV"},          // ERTE loses TE, N3 the ER
      {"ALV\xC3\x86RTE", "ALV\xC3\x86R"},
      {"ALVOSTE", "ALVOS"},        // a TE whose letter test fails loses the plain final E
      {"ALVOE", "ALVOE"}, {"ALVAE", "ALVAE"},
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, InflectionalOther) {
  const StemRow rows[] = {
      {"ALVETET", "ALV"}, {"ALV\xC3\x89" "ET", "ALV"}, {"ALVEET", "ALV"},
      {"ALVOET", "ALVOET"},        // OET stays
      {"ALVAST", "ALV"},
      {"ALVIST", "ALVIS"},         // other ST stays in N1; N4 takes the T
      {"ALV\xC3\x86RT", "ALV\xC3\x86R"},
      {"ALVBART", "ALV"},
      {"HETER", "HET"}, {"ALLHETER", "ALL"}, {"ALV\xC3\x89" "ER", "ALV"}, {"ALVER", "ALV"},
      {"ALOER", "ALOER"},
      {"SVAR", "SVAR"}, {"ALSVAR", "ALSVAR"},   // SVAR keeps AR
      {"ALBAR", "ALBAR"},          // AR after B stays; BAR needs n >= 6 in N3
      {"ALVBAR", "ALV"},           // N3 removes BAR
      {"HETEN", "HET"}, {"ALLHETEN", "ALL"}, {"ALOEN", "ALOEN"},
      {"ALVEA", "ALV"}, {"ALOEA", "ALOE"}, {"ALVAA", "ALVAA"}, {"ALV\xC3\x89", "ALV"},
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, ShortEndings) {
  const StemRow rows[] = {
      {"ALVA", "ALV"},             // N1 takes the A
      {"ALVAAA", "ALVAA"},         // A after AA goes in N2
      {"ALVMET", "ALVM"},          // ET after M stays in N2; N1 took ET before
      {"ALVABELT", "ALV"},
      {"ALAVISK", "ALAV"}, {"ALAVSK", "ALAV"},
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, Derivational) {
  const StemRow rows[] = {
      {"ALVLEG", "ALV"}, {"ALVELEG", "ALV"}, {"ALVERING", "ALV"}, {"ALVIERING", "ALV"},
      {"ALAV\xC3\x86RING", "ALAV"}, {"ALVNING", "ALV"}, {"ALVING", "ALV"},
      {"ALALOLOG", "ALAL"},
      {"ALVLIG", "ALV"}, {"ALVEIG", "ALV"}, {"ALVMESSIG", "ALV"}, {"ALVAKTIG", "ALV"},
      {"ALVIER", "ALVI"},          // N1 takes ER first
      {"ALVAAER", "ALVAAER"},      // ER after an A after A stays
      {"ALV\xC3\x86R", "ALV\xC3\x86R"},  // ÆR needs n > 6
      {"ALVLOV", "ALV"}, {"ALVHETSLOV", "ALV"}, {"ALVABEL", "ALV"}, {"ALVABL", "ALV"},
      {"ALAVSJON", "ALAV"}, {"ALAVIASJON", "ALAV"},
      {"ALAVOLOGI", "ALAV"}, {"ALAVIOLOGI", "ALAV"},
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, FinalConsonant) {
  const StemRow rows[] = {
      {"ALVANN", "ALVAN"}, {"ALVALL", "ALVAL"}, {"ALVAKK", "ALVAK"}, {"ALVAMM", "ALVAM"},
      {"ALVASS", "ALVASS"},        // another doubled letter stays and ends the stemmer
      {"ALVRT", "ALVR"}, {"ALVGN", "ALVG"}, {"ALVVN", "ALVV"}, {"ALVRS", "ALVR"},
  };
  stemTestExpect(stemNorwegian, rows);
}

TEST(StemNorwegian, WordListInvariantsBothForms) {
  std::vector<std::string> words = stemTestReadWords("norwegian", "voc.txt");
  stemTestInvariants(stemNorwegian, words, nullptr);
  stemTestInvariants(stemNorwegian, stemTestFoldAll(words, false), nullptr);
  stemTestInvariants(stemNorwegian, stemTestRandomWords(200000), nullptr);
}
