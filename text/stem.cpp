/*
 * Picks a stemming function by number and applies it to a word in place. Two routes share the
 * table kStemmers: stemWordByType takes the id from its caller, while stemWordByGlobalType uses a
 * process-wide type and hands the stemmer to stemNormaliseWord. They differ in range and fallback,
 * so the same number can select different stemmers.
 */
#include "text/stem.h"

#include <atomic>
#include <cstring>

#include "text/stemdanish.h"
#include "text/stemdutch.h"
#include "text/stemenglish.h"
#include "text/stemfinnish.h"
#include "text/stemfrench.h"
#include "text/stemgerman.h"
#include "text/stemgermanlight.h"
#include "text/stemgreek.h"
#include "text/stemitalian.h"
#include "text/stemnorwegian.h"
#include "text/stemportuguese.h"
#include "text/stemrussian.h"
#include "text/stemspanish.h"
#include "text/stemswedish.h"

namespace {

// The last index of kStemmers; it grows with the table.
constexpr int kMaxStemmerId = 28;
// Global types end before the table does: 20 selects stemRussian as an id, but stemEnglishLight as
// a global type.
constexpr int kMaxGlobalType = 16;

// Atomic, so it can be changed while other threads stem. Relaxed order is enough because no other
// data depends on it.
std::atomic<int> gGlobalType{STEM_GLOBAL_TYPE_DEFAULT};

// The stemmer of each id; NULL entries (0 and the no-stemming id 2, handled
// before the table) stem with stemEnglish, as ids outside the table do.
constexpr StemFunction kStemmers[kMaxStemmerId + 1] = {
    /* 0 */ nullptr,
    /* 1 */ stemEnglishVariants,
    /* 2 */ nullptr,  // no stemming: handled before the table
    /* 3 */ stemGermanLight,
    /* 4 */ stemItalian,
    /* 5 */ stemRussianLatin,
    /* 6 */ stemEnglish,
    /* 7 */ stemSpanishLight,
    /* 8 */ stemDutch,
    /* 9 */ stemGerman,
    /* 10 */ stemFrench,
    /* 11 */ stemGreekLatin,
    /* 12 */ stemSwedish,
    /* 13 */ stemDanish,
    /* 14 */ stemPortuguese,
    /* 15 */ stemSpanish,
    /* 16 */ stemNorwegian,
    /* 17 */ stemGreek,
    /* 18 */ stemGerman,
    /* 19 */ stemItalian,
    /* 20 */ stemRussian,
    /* 21 */ stemSpanish,
    /* 22 */ stemDutch,
    /* 23 */ stemFrench,
    /* 24 */ stemSwedish,
    /* 25 */ stemDanish,
    /* 26 */ stemPortuguese,
    /* 27 */ stemNorwegian,
    /* 28 */ stemFinnish,
};

}  // namespace

// NULL is returned only for no stemming, so callers must check that id. 0, -1 and 29 all give
// stemEnglish.
StemFunction stemFunctionById(int id) {
  if (id == STEM_ID_NONE) return nullptr;
  if (id < 0 || id > kMaxStemmerId || kStemmers[id] == nullptr) return stemEnglish;
  return kStemmers[id];
}

int stemWordByType(char *word, int id) {
  if (word == nullptr) return 0;
  if (id == STEM_ID_NONE || *word == 0) return static_cast<int>(strlen(word));
  // Can't be a NULL call: the no-stemming id has returned above. The length is measured again
  // because the stemmer may change it.
  stemFunctionById(id)(word);
  return static_cast<int>(strlen(word));
}

int stemWordByGlobalType(char *word) {
  // Read once, so the range check and the table access see the same value.
  int type = gGlobalType.load(std::memory_order_relaxed);
  StemFunction stemmer = stemEnglishLight;
  if (type == STEM_ID_NONE) {
    // The word is still normalised, only without a stemmer.
    stemmer = nullptr;
  } else if (type >= 1 && type <= kMaxGlobalType && kStemmers[type] != nullptr) {
    stemmer = kStemmers[type];
  }
  return stemNormaliseWord(word, stemmer);
}

// Stores any number; range is checked on use.
void stemSetGlobalType(int type) { gGlobalType.store(type, std::memory_order_relaxed); }

int stemGetGlobalType() { return gGlobalType.load(std::memory_order_relaxed); }
