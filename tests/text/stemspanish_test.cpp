#include "text/stemspanish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stemwordlist.h"

// Golden rows per rule; each row's comment names what it shows. The words
// are upper case, as the tokenizer hands them over.

TEST(StemSpanishLight, PluralAndEndingTable) {
  const StemRow rows[] = {
      {"CASAS", "CASA"},                 // plural S; no row ends CASA
      {"PERSONALIDAD", "PERSONAL"},      // IDAD
      {"RICO", "RICO"},                  // ICO would leave fewer than 3 bytes
      {"ASELA", "ASE"},                  // SELA leaves 1 byte, so the walk goes on to LA
      {"AMABLE", "AMAB"},                // ABLE leaves 2 bytes: LE is removed instead
      {"GATOS", "GATO"},                 // only the S: no row ends GATO
      {"RAPIDAMENTE", "RAPIDA"},         // MENTE
      {"ADMINISTRACIONES", "ADMINISTR"}, // S, then ACIONE (before ACION)
      {"MOVIMIENTO", "MOV"},             // IMIENTO
      {"BONDADOSO", "BONDAD"},           // OSO
      {"DAME", "DAME"},                  // ME would leave 2 bytes
      {"DIME", "DIME"},
      {"DARSE", "DAR"},                  // SE, the last row
      {"MES", "MES"},                    // 3 bytes: unchanged
      {"OSOS", "OSO"},                   // S; then 3 bytes: the stemmer ends
  };
  stemTestExpect(stemSpanishLight, rows);
  EXPECT_EQ(stemSpanishLight(nullptr), 1);
}

TEST(StemSpanish, EntryLeavesNonLettersAndShortWords) {
  const StemRow rows[] = {
      {"CANT4NDO", "CANT4NDO"}, {"CANTANDo", "CANTANDo"}, {"cantando", "cantando"},
      {"DE", "DE"},             {"LA-CASA", "LA-CASA"},   {"", ""},
  };
  stemTestExpect(stemSpanish, rows);
  EXPECT_EQ(stemSpanish(nullptr), 0);
}

TEST(StemSpanish, AttachedPronouns) {
  const StemRow rows[] = {
      {"DARSELO", "DAR"},        // SELO
      {"DIGANOSLO", "DIG"},      // OSLO with the N before it; S4 then drops the A
      {"DANDOSELAS", "DAND"},    // SELAS; S5 drops the O
      {"VERLO", "VER"},          // LO after R (short word)
      {"COMERLO", "COM"},        // LO after R also in a word of 7 bytes; S4 takes ER
      {"COMERLOS", "COM"},       // LOS after R
      {"DARNOS", "DAR"},         // NOS after R
      {"HABEROS", "HAB"},        // OS after R; S4 takes ER
      {"DARME", "DAR"},          // ME after R
      {"CALLARTE", "CALL"},      // TE after ARTE; S4 takes AR
      {"SALIRTE", "SAL"},        // TE after an IRTE whose I follows L
      {"OIRTE", "OIRT"},         // the I of IRTE follows O: TE stays, S5 drops E
      {"PERRO", "PER"},          // RO loses O; S5 makes RR one R
  };
  stemTestExpect(stemSpanish, rows);
}

TEST(StemSpanish, Gerund) {
  const StemRow rows[] = {
      {"CANTANDO", "CANT"},          // ANDO
      {"CUANDO", "CUAND"},           // under 7 bytes: S5 drops only the O
      {"COMIENDO", "COM"},           // IENDO
      {"CONSTRUYENDO", "CONSTRU"},   // YENDO after U: the U stays
      {"LEYENDO", "LEYEND"},         // 7 bytes: only ANDO is removed there
      {"HABLANDO", "HABL"},
  };
  stemTestExpect(stemSpanish, rows);
}

TEST(StemSpanish, DerivationalPluralS) {
  const StemRow rows[] = {
      {"PRACTICAS", "PRACTIC"},          // ICAS loses S; ICA lies before region 2
      {"ANTROPOLOGIAS", "ANTROP"},       // LOGIAS loses S, then LOGIA, then S5 the O
      {"ORGANIZACIONES", "ORGANIC"},     // CIONES loses S, ACIONE, final Z becomes C
  };
  stemTestExpect(stemSpanish, rows);
}

TEST(StemSpanish, DerivationalEndings) {
  const StemRow rows[] = {
      {"PERSONALIDAD", "PERSON"},     // IDAD; S5 then AL in region 2
      {"BIOLOGICO", "BIOLOG"},        // ICO
      {"ETIMOLOGICO", "ETIM"},        // OLOGICO
      {"CAPITALISMO", "CAPIT"},       // ISMO; S5 AL
      {"MARAVILLOSO", "MARAVILL"},    // OSO
      {"DECORATIVO", "DECOR"},        // ATIVO
      {"ENTRENAMIENTO", "ENTR"},      // AMIENTO; S5 EN
      {"POLITICA", "POLIT"},          // ICA
      {"TRABAJADORA", "TRABAJ"},      // ADORA
      {"PERIODISTA", "PERIOD"},       // ISTA
      {"FELIZMENTE", "FELIC"},        // MENTE not after A; S5 Z becomes C
      {"RAPIDAMENTE", "RAPID"},       // AMENTE; S3 changed the word, so S4 (ID) is skipped
      {"NOTABLEMENTE", "NOT"},        // ABLEMENTE
      {"ACEPTABLE", "ACEPT"},         // ABLE
      {"DIRECCION", "DIRECCION"},     // CION after C: "otherwise nothing"
      {"EDUCACION", "EDUC"},          // ACION
      {"DISTRIBUCION", "DISTRIBU"},   // CION after U: the U stays
      {"TRABAJADOR", "TRABAJ"},       // ADOR
  };
  stemTestExpect(stemSpanish, rows);
}

TEST(StemSpanish, VerbEndings) {
  const StemRow rows[] = {
      {"HABLABAN", "HABL"},    // A: ABAN
      {"COMERIAN", "COM"},     // A: RIAN after E; S5 drops E
      {"COMIERAN", "COM"},     // A: IERAN
      {"CANTARAN", "CANT"},    // A: ARAN
      {"VIVIRAN", "VIV"},      // A: IRAN after V
      {"DESOIRAN", "DESOIR"},  // A: IRAN after O keeps IR, only AN goes
      {"COMIAN", "COM"},       // A: IAN
      {"COMIDAS", "COM"},      // A: IDAS
      {"CANTAR", "CANT"},      // A: AR
      {"VIVIENDA", "VIV"},     // D: IEND plus the last byte
      {"COMIDA", "COM"},       // D: IDA
      {"CANSADA", "CAN"},      // D: ADA; S5 then drops the S in region 1
      {"COMIERON", "COM"},     // O: IERON
      {"CANTARON", "CANT"},    // O: ARON
      {"COMIDOS", "COM"},      // O: IDOS
      {"CANSADOS", "CAN"},     // O: ADOS; S5 drops the S
      {"CANTAMOS", "CANT"},    // O: AMOS
      {"COMIAMOS", "COM"},     // O: IAMOS
      {"COMEMOS", "COM"},      // O: EMOS
      {"VIVIMOS", "VIV"},      // O: IMOS
      {"ABRUMOS", "ABRUM"},    // O: any other MOS stays; S5 drops S and O
      {"COMEIS", "COM"},       // I: EIS
      {"CANTABAIS", "CANT"},   // I: ABAIS
      {"COMIA", "COM"},        // I: IA
      {"CANTARIA", "CANT"},    // I: ARIA
      {"COMERIA", "COM"},      // I: ERIA
      {"VIVIR", "VIV"},        // I: IR
      {"COMEN", "COM"},        // E: EN
      {"COMER", "COM"},        // E: ER
      {"COMIESEN", "COM"},     // E: IESEN
      {"CANTASEN", "CANT"},    // E: ASEN
      {"CANTAREN", "CANT"},    // E: AREN
      {"BLOQUES", "BLOQ"},     // E: UES loses three bytes
      {"MESES", "MES"},        // E: ES
      {"CANTARA", "CANT"},     // rest: ARA
      {"CANTASE", "CANT"},     // rest: ASE
      {"CANTASTE", "CANT"},    // rest: ASTE
      {"CANTABA", "CANT"},     // rest: ABA
      {"HORA", "HOR"},         // rest: the final A
  };
  stemTestExpect(stemSpanish, rows);
}

TEST(StemSpanish, FinalLetters) {
  const StemRow rows[] = {
      {"CAPAZ", "CAPAC"},     // final Z becomes C
      {"BLOQUE", "BLOC"},     // E goes, then QU becomes C
      {"LENGUA", "LENG"},     // S4 drops A, then GU loses U
      {"CARRO", "CAR"},       // RO (S1), then RR loses one R
      {"HERMANO", "HERM"},    // O, then AN
      {"MARRANOS", "MARR"},   // S, O, then AN: RR is the chain's last alternative, so it stays
      {"AURORA", "AUROR"},    // an R before the last byte keeps S4 away; S5 drops A
  };
  stemTestExpect(stemSpanish, rows);
}

// Every word of Debian's Spanish vocabulary, upper-cased: nothing is read
// past the word, no word grows, and stems are prefixes of their words except
// where S5 rewrites a final Q, Z or QU as C (IRAQ gives IRAC).
bool spanishRewroteC(const std::string &w, const std::string &s) {
  if (s.empty() || s.back() != 'C') return false;
  std::string base = s.substr(0, s.size() - 1);
  return w.compare(0, base.size(), base) == 0 && w.size() > base.size() &&
         (w[base.size()] == 'Z' || w[base.size()] == 'Q');
}

TEST(StemSpanish, VocabularyInvariants) {
  std::vector<std::string> words = stemTestReadWords("spanish", "voc.txt");
  stemTestInvariants(stemSpanish, words, spanishRewroteC);
  stemTestInvariants(stemSpanishLight, words, nullptr);
  // The lower-case words as written are no upper-case letters: unchanged.
  int changed = 0;
  for (const std::string &w : {std::string("cantando"), std::string("organizaciones")})
    changed += stemTestRun(stemSpanish, w) != w;
  EXPECT_EQ(changed, 0);
}

// Words drawn by a fixed generator (accented UTF-8 capitals among the
// letters): the rule paths a vocabulary rarely takes.
TEST(StemSpanish, GeneratedWordsInvariants) {
  std::vector<std::string> words = stemTestRandomWords(40000);
  stemTestInvariants(stemSpanish, words, spanishRewroteC);
  stemTestInvariants(stemSpanishLight, words, nullptr);
}
