#include "text/stemitalian.h"

#include <gtest/gtest.h>

#include "stemwordlist.h"

namespace {

void expectRows(std::initializer_list<StemRow> rows) {
  for (const StemRow &r : rows) EXPECT_EQ(stemTestRun(stemItalian, r.word), r.stem) << r.word;
}

}  // namespace

TEST(StemItalian, ShortWordsStayAsTheyAre) {
  expectRows({{"", ""}, {"A", "A"}, {"CHE", "CHE"}, {"ERA", "ERA"}, {"AMO", "AMO"}});
  EXPECT_EQ(stemItalian(nullptr), 1);
}

TEST(StemItalian, VelarRepair) {
  expectRows({
      {"AMICHE", "AMIC"},     // 4 bytes left: below every threshold
      {"BANCHI", "BANC"},
      {"ACHE", "AC"},         // the repair needs only a word of 4 bytes
      {"TEDESCHI", "TEDESC"}, // 6 bytes left: no II, EI or AI
      {"CHECHI", "CHEC"},     // only one of the two repairs
      {"CHECHE", "CHEC"},
      {"PESCHE", "PESC"},
  });
}

TEST(StemItalian, EndingTableFirstFitByThreshold) {
  expectRows({
      {"PARLAVANO", "PARL"},    // AVANO: 9 bytes meet 9
      {"FINIVANO", "FINIVAN"},  // IVANO needs 9; then only O fits
      {"CASA", "CASA"},         // single vowels need 5 bytes
      {"CASTE", "CAST"},        // ASTE needs 8
      {"ISSIMO", "ISSIM"},      // the ending alone is never removed; O is
      {"BELLISSIMO", "BELL"},
      {"BELLISSIMA", "BELL"},
      {"CAPISCONO", "CAPISC"},  // ISCONO needs 10; ONO, of the 7-byte rows, fits
      {"MANGIAMO", "MANG"},     // IAMO before the 7-byte rows
      {"CANTAVATE", "CANT"},
      {"PARLANTE", "PARL"},
      {"CANTATO", "CANT"},
      {"AMATO", "AMAT"},        // ATO needs 7
      {"AMICI", "AMIC"},
      {"PARLAI", "PARL"},
      {"CREDEI", "CRED"},
      {"FRUTTO", "FRUTT"},      // UTO needs 7: 6 bytes only
      {"VENUTO", "VENUT"},
      {"LENTAMENTE", "LENTA"},  // MENTE, 10 bytes
      {"ABITO", "ABIT"},
  });
}

TEST(StemItalian, OnlyTheWordsBytesCount) {
  // Accented letters are bytes of the stem; digits and lower case are not
  // looked at either.
  expectRows({{"CITTÀ", "CITTÀ"}, {"PERCHÉ", "PERCHÉ"}, {"CASE2", "CASE2"}, {"parlavano", "parlavano"}});
}

TEST(StemItalian, VocabularyInvariants) {
  stemTestInvariants(stemItalian, stemTestReadWords("italian", "voc.txt"), nullptr);
}
