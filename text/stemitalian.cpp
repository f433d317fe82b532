#include "text/stemitalian.h"

#include <cstring>
#include <string_view>

#include "text/stemcommon.h"

namespace {

// One ending with the shortest word (in bytes) it may be removed from.
struct ItalianEnding {
  std::string_view ending;
  int minLength;
};

// Tried in this order; the first ending that ends the word and whose minimum
// the word's length meets is removed. Every minimum exceeds its ending's
// length, so a word that consists of an ending alone keeps it.
constexpr ItalianEnding kItalianEndings[] = {
    {"ISSIMO", 10}, {"ISSIMI", 10}, {"ISSIME", 10}, {"ISSIMA", 10}, {"ISCONO", 10}, {"IRANNO", 10},
    {"ETTERO", 10}, {"ERANNO", 10},
    {"MENTO", 9},   {"MENTI", 9},   {"MENTE", 9},   {"MENTA", 9},   {"IVATE", 9},   {"IVANO", 9},
    {"IVAMO", 9},   {"IRONO", 9},   {"IRETE", 9},   {"IREMO", 9},   {"EVATE", 9},   {"EVANO", 9},
    {"EVAMO", 9},   {"ERONO", 9},   {"ERETE", 9},   {"EREMO", 9},   {"AVATE", 9},   {"AVANO", 9},
    {"AVAMO", 9},   {"ARONO", 9},
    {"ISTI", 8},    {"ISTE", 8},    {"ISCO", 8},    {"ISCI", 8},    {"ISCE", 8},    {"IMMO", 8},
    {"IAMO", 8},    {"ETTI", 8},    {"ESTI", 8},    {"ESTE", 8},    {"ENTI", 8},    {"ENTE", 8},
    {"EMMO", 8},    {"ASTI", 8},    {"ASTE", 8},    {"ANTI", 8},    {"ANTE", 8},    {"AMMO", 8},
    {"UTO", 7},     {"UTI", 7},     {"UTE", 7},     {"UTA", 7},     {"ONO", 7},     {"IVO", 7},
    {"IVI", 7},     {"IVA", 7},     {"ITO", 7},     {"ITI", 7},     {"ITE", 7},     {"ITA", 7},
    {"EVO", 7},     {"EVI", 7},     {"EVA", 7},     {"ETE", 7},     {"AVO", 7},     {"AVI", 7},
    {"AVA", 7},     {"ATO", 7},     {"ATI", 7},     {"ATE", 7},     {"ATA", 7},
    {"II", 6},      {"EI", 6},      {"AI", 6},
    {"O", 5},       {"I", 5},       {"E", 5},       {"A", 5},
};
static_assert(sizeof(kItalianEndings) / sizeof(kItalianEndings[0]) == 76);

}  // namespace

int stemItalian(char *word) {
  if (word == nullptr) return 1;
  int n = static_cast<int>(strlen(word));
  if (n <= STEM_MIN_LENGTH) return 1;

  // CHI and CHE keep their hard C: only one of the two applies.
  char *velar = stemEndsWith(word, "CHI");
  if (velar == nullptr) velar = stemEndsWith(word, "CHE");
  if (velar != nullptr) {
    velar[1] = 0;
    n -= 2;
  }

  for (const ItalianEnding &row : kItalianEndings) {
    if (row.minLength > n) continue;
    int k = static_cast<int>(row.ending.size());
    char *start = stemEndsWithLength(word, row.ending.data(), k);
    if (start != nullptr) {
      *start = 0;
      break;
    }
  }
  return 1;
}
