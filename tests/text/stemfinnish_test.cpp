#include "text/stemfinnish.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "foundation/heaptext.h"
#include "stemwordlist.h"

TEST(StemFinnish, WorkedExamples) {
  EXPECT_EQ(stemFinnish(nullptr), 1);
  const StemRow rows[] = {
      {"TALOSSA", "TALO"},       // SSA in step 3
      {"KATOLLA", "KATO"},       // LLA
      {"TALOON", "TALO"},        // a long vowel before N loses one vowel with the N
      {"TALOT", "TALO"},         // step 5
      {"KATTO", "KATO"},         // step 7
      {"KIRJOISSA", "KIRJ"},     // SSA, the plural I, the O of a final JO
      {"KYLÄSSÄ", "KYLÄ"},       // SSÄ removed as four bytes
      {"ALAPOMMA", "ALAPOM"},    // POMMA keeps MMA in steps 4 and 5 (step 6 takes the A)
      {"ALAKOMMA", "ALAKO"},     // MMA goes in step 4
      {"AIAT", "AIA"},           // region 1 at the end: only the T after a vowel...
      {"KKOOT", "KOO"},          // ...and a doubled consonant before final vowels
  };
  stemTestExpect(stemFinnish, rows);
}

TEST(StemFinnish, DigitsAreNeverUndoubled) {
  // Step 7 would make 2000 into 200; numbers keep their value.
  const StemRow rows[] = {
      {"2000", "2000"}, {"A2000", "A2000"}, {"1899", "1899"}, {"00", "00"},
      {"KATTO", "KATO"},  // letters still undouble
  };
  stemTestExpect(stemFinnish, rows);
  HeapText t("KA00O");
  EXPECT_EQ(stemFinnishDoubleConsonant(t.p, 5), 0);
}

TEST(StemFinnish, Particles) {
  const StemRow rows[] = {
      {"TALONKIN", "TALO"}, {"TALOKAAN", "TALO"}, {"TALOHAN", "TALO"},
      {"KYLÄHÄN", "KYLÄ"}, {"KYLÄKÄÄN", "KYLÄ"}, {"TALOKO", "TALO"}, {"KYLÄKÖ", "KYLÄ"},
      {"TALOPA", "TALO"}, {"KYLÄPÄ", "KYLÄ"},
      {"TALOSTI", "TALOST"},     // STI needs region 2 at n-3; step 6 takes the I
      {"ENKÖ", "ENKÖ"},          // KÖ needs n > 5
  };
  stemTestExpect(stemFinnish, rows);
}

TEST(StemFinnish, Possessives) {
  const StemRow rows[] = {
      {"TALOSI", "TALO"}, {"TALONI", "TALO"}, {"TALOMME", "TALO"}, {"TALONNE", "TALO"},
      {"TALONSA", "TALO"}, {"KYLÄNSÄ", "KYLÄ"}, {"TALOONSA", "TALO"},
      {"TALOAAN", "TALOA"},      // AAN after O: not a possessive here
      {"ARNI", "ARN"},           // step 2 needs n > 4
  };
  stemTestExpect(stemFinnish, rows);
}

TEST(StemFinnish, CaseEndings) {
  const StemRow rows[] = {
      {"TALOIHIN", "TALO"},      // xHxN loses HxN, then the plural I
      {"MAAHAN", "MAAHA"},       // region 1 too late for HAN: only the N
      {"TALOITTEN", "TALO"}, {"TALOISIIN", "TALO"},
      {"VAPAASEEN", "VAPA"},     // SEEN after a long vowel
      {"ASEESEEN", "ASE"},       // SEEN needs no nine bytes
      {"KYLIDEN", "KYLID"},      // IDEN needs n > 7: only the N
      {"TALOINA", "TALO"}, {"TALOSTA", "TALO"}, {"TALOLTA", "TALO"}, {"TALOLLE", "TALO"},
      {"TALOINE", "TALO"}, {"TALOKSI", "TALO"}, {"KYLÄSTÄ", "KYLÄ"}, {"KYLÄLTÄ", "KYLÄ"},
      {"KYLÄNÄ", "KYLÄ"},
      {"AITTA", "AIT"},          // TA
      {"KOIRAA", "KOIRA"},       // A after a vowel after a non-vowel
      {"HYVYYTÄ", "HYVYY"},      // TÄ
      {"KYLIÄ", "KYLIÄ"},        // an Ä after a vowel needs n > 6
  };
  stemTestExpect(stemFinnish, rows);
}

TEST(StemFinnish, OtherEndingsAndPlurals) {
  const StemRow rows[] = {
      {"PAREMPI", "PAREMP"},     // region 2 too late for MPI
      {"SUURIMMAT", "SUURIM"},   // step 5 takes T; region 2 too late for IMMA
      {"POMMI", "POM"},
      {"TALOJA", "TALO"},
      {"ALAKIMPI", "ALAK"},      // IMPI
      {"ALAPOMPI", "ALAPOMP"},   // POMPI keeps MPI
      {"ALAKEJA", "ALAK"},       // EJA
  };
  stemTestExpect(stemFinnish, rows);
}

TEST(StemFinnish, Helpers) {
  HeapText w("KÄÄTY");
  EXPECT_EQ(stemFinnishVowelWidth(w.p + 1), 2);  // lead byte of Ä
  EXPECT_EQ(stemFinnishVowelWidth(w.p + 2), 2);  // continuation byte of Ä
  EXPECT_EQ(stemFinnishVowelWidth(w.p + 5), 0);  // T
  EXPECT_EQ(stemFinnishVowelWidth(w.p + 6), 1);  // Y counts
  EXPECT_EQ(stemFinnishLongVowel(w.p + 5, w.p), 2);  // ÄÄ before T
  EXPECT_EQ(stemFinnishLongVowel(w.p + 3, w.p), 0);  // one Ä
  HeapText a("AAT");
  EXPECT_EQ(stemFinnishLongVowel(a.p + 2, a.p), 1);
  EXPECT_EQ(stemFinnishLongVowel(a.p + 1, a.p), 0);  // the first character
  HeapText k("KATTOA");
  EXPECT_EQ(stemFinnishDoubleConsonant(k.p, 6), 3);
  HeapText v("AIOA");
  EXPECT_EQ(stemFinnishDoubleConsonant(v.p, 4), 0);  // reaches the first byte
  HeapText c("\xE3\x81\x81");                          // equal continuation bytes
  EXPECT_EQ(stemFinnishDoubleConsonant(c.p, 3), 0);
}

namespace {

// Words of the published list whose published stem the rules here do not
// give, grouped by the rule that makes the difference.
const char *const kListedDifferences[] = {
      // Regions: a Y that follows a vowel is a non-vowel to the shared region
      // rule, so region 1 (and 2) start earlier in words with AY, OY, ÖY and the
      // like, and step 3 or 6 removes endings there (BOYLE, HÖYLÄ, GUYANA).
      "AYALA", "AYELE", "AYLA", "AYRIÄ", "BAYN", "BAYSSA", "BAYSSÄ", "BAYSTA", "BAYSTÄ",
      "BAYTÄ", "BOYKO", "BOYLE", "BOYLEN", "BOYN", "CAIYUN", "CAYMAN", "COYLE", "DAYN",
      "DOYLE", "DOYLEN", "FAYN", "FOYLE", "GAYLE", "GAYN", "GUYANA", "GUYANAN", "GUYANASSA",
      "HAYDEN", "HIROYA", "HOYAN", "HÄÄYÖTÄ", "HÖYHEN", "HÖYLÄ", "HÖYLÄN", "HÖYLÄTÄ",
      "HÖYLÄTÄÄN", "HÖYLÄÄ", "HÖYRE", "HÖYREN",
      // Step 7 needs n >= 3: a doubled two-letter word keeps both letters.
      "BB", "CC", "FF", "HH",
      // Step 2 removes NI after KSE; no rule makes the KSE left behind into the
      // KSI that step 3 removes.
      "AJATUKSENI", "AMMATIKSENI", "EDUKSENI", "EHDOTUKSENI", "ENNUSTUKSENI", "ENNÄTYKSENI",
      "ESITYKSENI", "HAKEMUKSENI", "HARRASTUKSENI", "HOMMAKSENI", "HUVIKSENI", "HYVÄKSENI",
      "IHMEEKSENI", "IHMETYKSENI", "ILOKSENI",
      // Step 1, rule 1: STI goes only after a vowel, N or T.
      "ALKUTEKSTI", "EVERSTI", "INSINÖÖRIEVERSTI",
      // Step 4 removes MMÄ and MPÄ whole after step 3 took the case ending; the
      // published stems keep the M or MP (ENEMMÄN, ENEMPÄÄ).
      "EDEMMÄKSI", "ENEMMÄN", "ENEMMÄNKIN", "ENEMMÄSTÄ", "ENEMPÄÄ", "ENEMPÄÄN", "ENEMPÄÄNKIN",
      "ENIMMÄN", "ENNEMMÄN", "ETÄÄMMÄKSI", "ETÄÄMMÄLLE", "ETÄÄMPÄNÄ", "HERKEMMÄSSÄ",
      "HIRVEÄMPÄÄ", "IDEMMÄKSI", "IDEMPÄNÄ",
      // Step 2 removes MME and NNE testing region 1 against n-2 only, so the
      // ending may begin before region 1 (DIANNE, AIOMME).
      "AIOIMME", "AIOMME", "DIANNE", "DIONNE", "ESTÄMME", "FIEMME", "GLYNNE", "HAEMME",
      "HAIMME", "HIOMME", "HÄVIÄMME",
      // Step 3: STA and LTA (and STÄ, LTÄ) lose the S or L with TA or TÄ.
      "BÄSTA", "CHRISTA", "CRYSTA", "FIESTA", "GÖSTA", "HAASTA", "HAISTA", "HAUESTA",
      "HAUISTA", "HEILTÄ", "HEILTÄKIN", "HEISTÄ", "HEISTÄKIN", "HEISTÄKÄÄN", "HGISTÄ",
      "HIELTÄ", "HIESTÄ", "HIILTÄ", "HIUSTA", "HUOLTA", "HUOSTAAN", "HUULTA", "HÄISTÄ",
      "HÄISTÄÄN",
      // Step 3: TA and NA need n > 4 and TÄ n > 5 (Ä counts two bytes), so in short
      // words, also those a possessive or particle made short (ILTAAN, ANTAKO),
      // only step 6 takes the final vowel.
      "AFTA", "AHTAAN", "ALTA", "ALTAAN", "ANTAKO", "ASTA", "EDNA", "EFTA", "EFTAAN", "EGNA",
      "EHTA", "ELNA", "ENTÄ", "ENTÄPÄ", "ERNA", "ESTA", "ESTÄ", "HYYTÄÄ", "ILTA", "ILTAAN",
      "ILTANSA",
      // Step 3: an Ä after a vowel that follows a non-vowel goes only when n > 6 and
      // region 1 <= n-4 (Ä counts two bytes; the A rule needs n >= 4), and step 6
      // keeps an Ä after a vowel, so ERIÄ and HYVIÄ keep their IÄ.
      "BIISIÄ", "CHILEÄ", "CHILIÄ", "CITYÄ", "DESIÄ", "DINIÄ", "EHEÄ", "EHJIÄ", "EHTIÄ",
      "EHTYÄ", "EKSYÄ", "ELLIÄ", "ELPYÄ", "ERIÄ", "ETSIÄ", "FEINIÄ", "GEELIÄ", "GEENIÄ",
      "GINIÄ", "GLÖGIÄ", "HEINIÄ", "HELEÄ", "HELIÄ", "HIILIÄ", "HIIPIÄ", "HIIRIÄ", "HIKEÄ",
      "HYMYÄ", "HYPEÄ", "HYRYÄ", "HYVIÄ", "HYVIÄKIN", "HYÖKYÄ", "HYÖTYÄ", "HYÖTYÄKIN",
      "HÄIJYÄ", "HÄIPYÄ", "HÄLYÄ", "HÄPEÄ", "HÄVIÄ", "HÄÄVIÄ", "ILIÄ", "ILKEÄ", "IMEÄ",
      "INCEÄ",
      // Step 2 needs n > 4: four-letter words keep NI and SI; step 6 takes the I.
      "ARNI", "ARSI", "ELSI", "ENSI", "ETSI",
      // Step 3, N rules 3 and 4: IDEN needs n > 7, ITTEN and ISIIN n >= 9, and the
      // vowel before ISIIN may be a Y (ERITYISIIN).
      "ALAISIIN", "ASEIDEN", "ASEISIIN", "ASEITTEN", "ERITYISIIN", "IKUISIIN",
      // Step 3: LLE and INE need n > 5, and INEEN loses only EN (rule 5).
      "ALINE", "ELINE", "ESINE", "ESINEEN",
      // Step 6, rule 5: JO loses its O only when n > 4.
      "ARJO", "ERJO", "ERJON",
      // Step 1: HAN needs n > 5, HÄN n > 6, KÖ and PÄ n > 5; KAAN goes with region 1
      // tested against n-3 (AIOKAAN); PÄ goes after a vowel with region 1 at n-2 (HEIPÄ).
      "AIOKAAN", "ENHÄN", "ENKÖ", "ENPÄ", "ETHAN", "ETHÄN", "ETKÖ", "HEIPÄ", "INHAN",
      // Step 6: rule 1 shortens a final ÄÄ, then rule 3 removes the Ä left after a
      // non-vowel (rule 2 did not run).
      "HYYSÄÄ",
};

// Letters other than A-Z, Ä and Ö (É, Å, Ü, Õ, Ø, Ñ, Í, Ó): stemIsVowel takes
// the accented Latin-1 vowels for vowels and the other letters for
// consonants, so regions and the vowel tests of steps 3, 6 and 7 see these
// words otherwise than the published stems do.
bool holdsForeignLetter(const std::string &word) {
  for (size_t i = 0; i < word.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c < 0x80) {
      if (c < 'A' || c > 'Z') return true;
      continue;
    }
    if (word.compare(i, 2, "Ä") != 0 && word.compare(i, 2, "Ö") != 0) return true;
    ++i;
  }
  return false;
}

// Step 5 removes a final T after a vowel with no region test; the published
// stems keep a T that lies before region 1 (AAT, BAT, AIOT, HÄÄTKIN).
bool keptFinalT(const std::string &stem, const std::string &expected) { return stem + "T" == expected; }

// Step 3: rule 1 removes HxN only after the same vowel x; otherwise rule 5
// still removes the N (and step 6 often the vowel), where the published stems
// keep HxN whole (BACHIN, ALPHAN, IDAHON, BUDJETTIRIIHEN).
bool keptHxN(const std::string &word, const std::string &expected) {
  static const std::regex hxn("(.)H(A|E|I|O|U|Y|Ä|Ö)N$");
  std::smatch m;
  return word.compare(0, expected.size(), expected) == 0 && std::regex_search(expected, m, hxn) &&
         m[1].str() != m[2].str().substr(0, m[1].length());
}

}  // namespace

TEST(StemFinnish, PublishedStems) {
  std::vector<std::string> words = stemTestReadWords("finnish", "voc.txt");
  std::vector<std::string> expected = stemTestReadWords("finnish", "output.txt");
  ASSERT_GT(words.size(), 1000u) << "snowball-data word list missing (scripts/deps installs it)";
  ASSERT_EQ(words.size(), expected.size());
  std::set<std::string> listed(std::begin(kListedDifferences), std::end(kListedDifferences));
  std::set<std::string> seen;
  int unexplained = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string stem = stemTestRun(stemFinnish, words[i]);
    if (stem == expected[i]) continue;
    if (listed.count(words[i]) != 0) {
      seen.insert(words[i]);
      continue;
    }
    if (holdsForeignLetter(words[i]) || keptFinalT(stem, expected[i]) || keptHxN(words[i], expected[i])) continue;
    if (++unexplained <= 20) ADD_FAILURE() << words[i] << " -> " << stem << ", published " << expected[i];
  }
  EXPECT_EQ(unexplained, 0);
  // Every listed word still differs, so the list does not outlive its reason.
  for (const std::string &w : listed) EXPECT_EQ(seen.count(w), 1u) << w << " now gives the published stem";
}

TEST(StemFinnish, WordListInvariants) {
  std::vector<std::string> words = stemTestReadWords("finnish", "voc.txt");
  // Step 7 deletes one byte inside the stem: the result is a prefix of the
  // word with at most one byte left out.
  auto undoubled = [](const std::string &w, const std::string &s) {
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != w[i]) return s.compare(i, std::string::npos, w, i + 1, s.size() - i) == 0;
    }
    return false;
  };
  stemTestInvariants(stemFinnish, words, undoubled);
  stemTestInvariants(stemFinnish, stemTestRandomWords(200000), undoubled);
}
