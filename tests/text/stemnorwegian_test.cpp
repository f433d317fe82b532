#include "text/stemnorwegian.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/heaptext.h"
#include "stemwordlist.h"

namespace {

struct Row {
  const char *word;
  const char *stem;
};

void expectStems(const Row *rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(stemTestRun(stemNorwegian, rows[i].word), rows[i].stem) << rows[i].word;
  }
}

#define EXPECT_STEMS(rows) expectStems(rows, sizeof(rows) / sizeof(rows[0]))

// The 8-bit form of a word as the tokenizer hands it over with
// transliteration on: Æ becomes AE, Ø OE, Å AA and É E. Words with other
// non-ASCII letters are returned empty.
std::string foldLatin1(const std::string &w) {
  std::string out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (static_cast<unsigned char>(w[i]) < 0x80) {
      out += w[i];
      continue;
    }
    std::string ch = w.substr(i, 2);
    ++i;
    if (ch == "\xC3\x86") {
      out += "AE";
    } else if (ch == "\xC3\x98") {
      out += "OE";
    } else if (ch == "\xC3\x85") {
      out += "AA";
    } else if (ch == "\xC3\x89") {
      out += "E";
    } else {
      return "";
    }
  }
  return out;
}

}  // namespace

TEST(StemNorwegian, NullShortAndNonLetterWordsStayUnchanged) {
  EXPECT_EQ(stemNorwegian(nullptr), 0);
  HeapText t("BILENES");
  EXPECT_EQ(stemNorwegian(t.p), 1);
  const Row rows[] = {
      {"", ""}, {"ER", "ER"}, {"BAR", "BAR"},
      {"BILENE5", "BILENE5"}, {"BILeNE", "BILeNE"}, {"BIL.ENE", "BIL.ENE"},
  };
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, InflectionalS) {
  const Row rows[] = {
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
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, InflectionalE) {
  const Row rows[] = {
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
      {"ALVOE", "ALVOE"}, {"ALVAE", "ALVAE"},
  };
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, InflectionalOther) {
  const Row rows[] = {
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
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, ShortEndings) {
  const Row rows[] = {
      {"ALVA", "ALV"},             // N1 takes the A
      {"ALVAAA", "ALVAA"},         // A after AA goes in N2
      {"ALVMET", "ALVM"},          // ET after M stays in N2; N1 took ET before
      {"ALVABELT", "ALV"},
      {"ALAVISK", "ALAV"}, {"ALAVSK", "ALAV"},
  };
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, Derivational) {
  const Row rows[] = {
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
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, FinalConsonant) {
  const Row rows[] = {
      {"ALVANN", "ALVAN"}, {"ALVALL", "ALVAL"}, {"ALVAKK", "ALVAK"}, {"ALVAMM", "ALVAM"},
      {"ALVASS", "ALVASS"},        // another doubled letter stays and ends the stemmer
      {"ALVRT", "ALVR"}, {"ALVGN", "ALVG"}, {"ALVVN", "ALVV"}, {"ALVRS", "ALVR"},
  };
  EXPECT_STEMS(rows);
}

TEST(StemNorwegian, WordListInvariantsBothForms) {
  std::vector<std::string> words = stemTestReadWords("norwegian", "voc.txt");
  stemTestInvariants(stemNorwegian, words, nullptr);
  std::vector<std::string> folded;
  for (const std::string &w : words) {
    std::string f = foldLatin1(w);
    if (!f.empty()) folded.push_back(f);
  }
  stemTestInvariants(stemNorwegian, folded, nullptr);
}
