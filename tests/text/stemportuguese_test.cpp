#include "text/stemportuguese.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stemwordlist.h"

// Golden rows per step; each row's comment names the rule it shows. Words
// are upper case and unaccented, as the tokenizer folds them.

TEST(StemPortuguese, EntryLeavesNonLettersAndShortWords) {
  const StemRow rows[] = {
      {"FAL4DO", "FAL4DO"}, {"FALADo", "FALADo"}, {"falado", "falado"},
      {"DA", "DA"},         {"", ""},             {"BEM-VINDO", "BEM-VINDO"},
  };
  stemTestExpect(stemPortuguese, rows);
  EXPECT_EQ(stemPortuguese(nullptr), 0);
}

TEST(StemPortuguese, VerbEndings) {
  const StemRow rows[] = {
      {"ABORL", "ABOR"},          // RL loses L
      {"FALARIAS", "FAL"},        // A/S: thematic vowel + RIAS
      {"FALAVAS", "FAL"},         // A/S: AVAS
      {"CASAS", "CAS"},           // A/S: AS in a word under 7 bytes
      {"PRATICAS", "PRATIC"},     // A/S: ICAS loses only the S; P4 drops A
      {"FALAVAM", "FAL"},         // A/M: AVAM
      {"FALARAM", "FAL"},         // A/M: thematic vowel + RAM
      {"FALAR", "FAL"},           // A/R: AR
      {"FALAI", "FAL"},           // A/I: AI
      {"FALARAO", "FAL"},         // A/O: thematic vowel + RAO
      {"FALADO", "FAL"},          // D: ADO
      {"FALANDO", "FAL"},         // D: thematic vowel + NDO
      {"FALASSES", "FAL"},        // E/S: thematic vowel + SSES
      {"FALARES", "FAL"},         // E/S: thematic vowel + RES
      {"CIDADES", "CIDAD"},       // E/S: ES
      {"FALASSEM", "FAL"},        // E/M: thematic vowel + SSEM
      {"FALAREM", "FAL"},         // E/M: thematic vowel + REM in region 1
      {"BRAAREM", "BRAAR"},       // E/M: TREM before region 1 loses only EM
      {"FALEI", "FAL"},           // E/I: EI
      {"COMER", "COM"},           // E/R: ER
      {"COMEU", "COM"},           // E/U: EU
      {"FALAIS", "FAL"},          // I/S: AIS
      {"FALAREIS", "FAL"},        // I/S: thematic vowel + REIS
      {"FALAVEIS", "FAL"},        // I/S: AVEIS
      {"POSSIVEIS", "POSSIV"},    // I/S: IVEIS outside region 2 ends P1; P2 then drops S
      {"PARTIA", "PART"},         // I/A: IA
      {"PARTIR", "PART"},         // I/R: IR
      {"PARTIU", "PART"},         // I/U: IU
      {"FALAMOS", "FAL"},         // O/S: AMOS
      {"FALAVAMOS", "FAL"},       // O/S: AVAMOS
      {"FALARAMOS", "FAL"},       // O/S: thematic vowel + RAMOS
      {"PARTIMOS", "PART"},       // O/S: IMOS
      {"FALADOS", "FAL"},         // O/S: ADOS
      {"FALOU", "FAL"},           // O/U: OU
      {"FALARA", "FAL"},          // no branch: thematic vowel + RA
      {"FALASSE", "FAL"},         // no branch: thematic vowel + SSE
      {"FALAVA", "FAL"},          // no branch: AVA
      {"PARTIRIA", "PART"},       // I/A: an I after T is a thematic vowel (TRIA)
      {"PARTIRA", "PART"},        // no branch: thematic I + RA
      {"CONTRAIRA", "CONTRAIR"},  // an I after A is no thematic vowel; P4 drops A
  };
  stemTestExpect(stemPortuguese, rows);
}

TEST(StemPortuguese, PluralS) {
  const StemRow rows[] = {
      {"BONS", "BOM"},          // NS becomes M
      {"LIVROS", "LIVR"},       // S, then P4 drops O
      {"EXPRESS", "EXPRESS"},   // SS stays
      {"MESES", "MES"},         // P1 took ES, so P2 leaves the S
      {"HOMENS", "HOM"},        // NS becomes M, then P3 removes EM
  };
  stemTestExpect(stemPortuguese, rows);
}

TEST(StemPortuguese, DerivationalEndings) {
  const StemRow rows[] = {
      {"RAPIDAMENTE", "RAPID"},       // AMENTE
      {"FELIZMENTE", "FELIZ"},        // MENTE
      {"ALINHAMENTO", "ALINH"},       // AMENTO
      {"MOVIMENTO", "MOVIMENT"},      // MENTO before region 2 stays; P4 drops O
      {"ROMANTICO", "ROMANT"},        // ICO
      {"NEGATIVO", "NEGAT"},          // IVO (ATIVO needs region 2 earlier)
      {"GENEROSO", "GENER"},          // OSO
      {"INFORMACAO", "INFORM"},       // ACAO (P1 entered the A branch and found nothing)
      {"FELICIDADE", "FELIC"},        // IDADE
      {"CAPITALISMO", "CAPITAL"},     // ISMO
      {"ESBELTEZA", "ESBELT"},        // EZA
      {"OBSERVATORIO", "OBSERV"},     // ATORIO
  };
  stemTestExpect(stemPortuguese, rows);
}

TEST(StemPortuguese, FinalLetters) {
  const StemRow rows[] = {
      {"CASA", "CAS"},                // one vowel, then the word is down to 3 bytes
      {"AIOA", "AIO"},
      {"PRATAEIO", "PRATA"},          // at most three vowels
      {"DECADENCIA", "DECADENT"},     // P1 IA, then ENC becomes ENT
      {"LINGUA", "LING"},             // A, then GU loses U
      {"ESTOQUE", "ESTOC"},           // E, then QU becomes C
  };
  stemTestExpect(stemPortuguese, rows);
}

// P2 and P4 rewrite NS as M, QU as C and ENC as ENT; everything else only
// cuts.
bool portugueseRewrote(const std::string &w, const std::string &s) {
  for (const char *pair : {"NS:M", "QU:C", "ENC:ENT"}) {
    std::string from(pair, strchr(pair, ':')), to(strchr(pair, ':') + 1);
    if (s.size() < to.size() || s.compare(s.size() - to.size(), to.size(), to) != 0) continue;
    std::string base = s.substr(0, s.size() - to.size());
    if (w.compare(0, base.size() + from.size(), base + from) == 0) return true;
  }
  return false;
}

TEST(StemPortuguese, VocabularyInvariants) {
  std::vector<std::string> words = stemTestReadWords("portuguese", "voc.txt");
  stemTestInvariants(stemPortuguese, words, portugueseRewrote);
}

// Words drawn by a fixed generator (accented UTF-8 capitals among the
// letters): the rule paths a vocabulary rarely takes.
TEST(StemPortuguese, GeneratedWordsInvariants) {
  std::vector<std::string> words = stemTestRandomWords(40000);
  stemTestInvariants(stemPortuguese, words, portugueseRewrote);
}
