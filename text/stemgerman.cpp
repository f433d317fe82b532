/*
 * Stems an upper-case German word in place in three stages that share one StemEdit. First the GE
 * of a participle is taken out from behind a separable prefix, then seven ending steps run in a
 * fixed order with fresh regions before each, and last the separable prefix itself goes. The
 * ending steps overlap on purpose, since a cut in one can uncover an ending for the next.
 * MITGEARBEITET shows the path: it becomes MITARBEITET, then MITARBEIT, then ARBEIT. Both prefix
 * stages use stemLastVowelIndex to make sure that a vowel remains behind what they remove.
 */
#include "text/stemgerman.h"

#include <cstring>

#include "foundation/utf8.h"
#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

// b(k): the k-th byte from the end, 0 outside the word.
unsigned char germanByte(const StemEdit &g, int k) {
  // The 0 for a position outside the word equals no letter, so the rules can look further back
  // than a short word reaches.
  return k >= 1 && k <= g.n ? static_cast<unsigned char>(g.word[g.n - k]) : 0;
}

// The rules ask this about the letter before an E, because AE, OE and UE can be spellings of Ä, Ö
// and Ü. Such an E belongs to the stem and is not the start of an ending.
bool germanIsAOU(unsigned char c) { return c == 'A' || c == 'O' || c == 'U'; }

// c(k): where the k-th character from the end starts, NULL when the word has
// fewer characters.
const char *germanChar(const StemEdit &g, int k) {
  if (k < 1) return nullptr;
  const char *end = g.word + g.n;
  // Stepping back stops at the start of the word, so if k steps get no further than k - 1 did, the
  // k-th character does not exist. In GRÜN the second character from the end is Ü, three bytes
  // back, while one step goes back only one byte.
  int32_t back = charsetUtf8BackOffsetWithin(g.word, end, k);
  int32_t fewer = charsetUtf8BackOffsetWithin(g.word, end, k - 1);
  if (back == fewer) return nullptr;
  return end - back;
}

// c(k) is a Y that counts as a vowel: the character before it exists and is
// not a vowel.
bool germanYIsVowel(const StemEdit &g, int k) {
  const char *c = germanChar(g, k);
  if (c == nullptr || *c != 'Y') return false;
  const char *before = germanChar(g, k + 1);
  // In TYP the Y follows a T and counts as a vowel.
  return before != nullptr && !stemIsVowel(before);
}

// c(k) is consonant-like: it exists, is not a vowel and is not a Y that
// counts as a vowel. A Y that starts the word is consonant-like.
bool germanConsonantLike(const StemEdit &g, int k) {
  const char *c = germanChar(g, k);
  if (c == nullptr || stemIsVowel(c)) return false;
  return !germanYIsVowel(g, k);
}

bool germanEndsWith(StemEdit &g, const char *suffix) {
  return stemEndsWith(g.word, suffix) != nullptr;
}

bool germanIsVowelAt(const StemEdit &g, int p) {
  return p >= 0 && p < g.n && stemIsVowel(g.word + p);
}

char germanByteAt(const StemEdit &g, int p) { return p >= 0 && p < g.n ? g.word[p] : 0; }

// The bytes from p on start a pronounceable syllable.
bool germanLegalOnset(const StemEdit &g, int p) {
  static const char *const kClusters[] = {"BL", "FL", "GL", "PL", "KL", "BR", "FR", "DR", "GR",
                                          "KR", "PR", "TR", "SC", "SP", "ST", "KN", "PF", "ZW"};
  // A vowel as the first or second byte is enough; otherwise the first two bytes must be a listed
  // cluster. After the AN of ANTWORT come T and W, which pass neither test, so AN is not taken as
  // a prefix there.
  if (germanIsVowelAt(g, p)) return true;
  if (germanByteAt(g, p) == 'Y' && !germanIsVowelAt(g, p - 1)) return true;
  if (germanIsVowelAt(g, p + 1)) return true;
  if (germanByteAt(g, p + 1) == 'Y' && !germanIsVowelAt(g, p)) return true;
  if (p >= 0 && p + 1 < g.n) {
    for (const char *c : kClusters) {
      if (g.word[p] == c[0] && g.word[p + 1] == c[1]) return true;
    }
  }
  return false;
}

// A separable prefix: its text, its byte length, the least word length it
// needs, whether a further S after it rules it out, the least last-vowel
// index and whether it needs a legal onset after it (both for the final
// prefix removal only).
struct GermanPrefix {
  const char *text;
  // Counted in bytes, so ZURÜCK has length 7, the same as ZURUECK.
  int length;
  int minWordLength;
  bool notBeforeS;
  // Equals length in each row of kPrefixesRemoved, which means that the last vowel has to lie
  // behind the prefix. A new row should keep to this, or the part left over could be without a
  // vowel.
  int minVowelIndex;
  bool needsOnset;
};

// Prefixes before a participle GE, in the order of trial (the longer prefixes of a letter first
// where they share a start).
const GermanPrefix kPrefixesBeforeGe[] = {
    {"AB", 2, 0, false, 0, false},        {"AN", 2, 0, false, 0, false},
    {"AUF", 3, 0, false, 0, false},       {"AUS", 3, 0, true, 0, false},
    {"BEI", 3, 0, false, 0, false},       {"DURCH", 5, 0, false, 0, false},
    {"EIN", 3, 0, false, 0, false},       {"ENTGEGEN", 8, 9, false, 0, false},
    {"FORT", 4, 0, false, 0, false},      {"HEIM", 4, 0, false, 0, false},
    {"HERAUS", 6, 0, false, 0, false},    {"HERUM", 5, 0, false, 0, false},
    {"HERUNTER", 8, 9, false, 0, false},  {"HINAUS", 6, 0, false, 0, false},
    {"HINEIN", 6, 0, false, 0, false},    {"LOS", 3, 0, false, 0, false},
    {"MIT", 3, 0, false, 0, false},       {"NACH", 4, 0, false, 0, false},
    {"NIEDER", 6, 0, false, 0, false},    {"VOR", 3, 0, false, 0, false},
    {"WEG", 3, 0, false, 0, false},       {"WEITER", 6, 0, false, 0, false},
    {"WIEDER", 6, 0, false, 0, false},    {"ZUR\xC3\x9C" "CK", 7, 14, false, 0, false},
    {"ZURUECK", 7, 13, false, 0, false},  {"ZUSAMMEN", 8, 15, false, 0, false},
    {"ZU", 2, 0, false, 0, false},
};

// Prefixes removed at the end, in the order of trial.
const GermanPrefix kPrefixesRemoved[] = {
    {"AN", 2, 0, false, 2, true},         {"AUS", 3, 0, true, 3, true},
    {"BEI", 3, 0, false, 3, true},        {"DURCH", 5, 0, false, 5, true},
    {"EIN", 3, 0, false, 3, true},        {"FORT", 4, 0, false, 4, true},
    {"HEIM", 4, 0, false, 4, false},      {"HERUNTER", 8, 9, false, 8, true},
    {"HERAUS", 6, 0, false, 6, false},    {"HINAUS", 6, 0, false, 6, true},
    {"HINEIN", 6, 0, false, 6, true},     {"LOS", 3, 0, false, 3, true},
    {"MIT", 3, 0, false, 3, true},        {"NACH", 4, 0, false, 4, true},
    {"VOR", 3, 0, false, 3, true},        {"WEG", 3, 0, false, 3, true},
    {"WEITER", 6, 0, false, 6, true},     {"WIEDER", 6, 0, false, 6, true},
    {"ZUSAMMEN", 8, 13, false, 8, true},  {"ZU", 2, 0, false, 2, true},
};

// The first prefix of the table that starts the word and meets its
// conditions; its length, or 0. A prefix whose conditions fail lets the
// later ones be tried (ZURÜCK in a short word is tried as ZU).
template <size_t N>
int germanFindPrefix(const StemEdit &g, const GermanPrefix (&table)[N], int vowelIndex, bool finalRemoval) {
  // The first match wins, so a prefix that begins with another one has to stand before it, as
  // ZUSAMMEN does before ZU.
  for (const GermanPrefix &p : table) {
    if (g.n < p.length || memcmp(g.word, p.text, static_cast<size_t>(p.length)) != 0) continue;
    if (g.n < p.minWordLength) continue;
    // The word is at least as long as the prefix, so this reads at worst the terminating NUL.
    if (p.notBeforeS && g.word[p.length] == 'S') continue;
    if (finalRemoval) {
      if (vowelIndex < p.minVowelIndex) continue;
      if (p.needsOnset && !germanLegalOnset(g, p.length)) continue;
      if (p.length == 2 && p.text[0] == 'Z' && g.word[2] == 'E') continue;  // ZU not before E
    }
    return p.length;
  }
  return 0;
}

// Turns AUFGEMACHT into AUFMACHT: AUF matches with p = 3, GE follows, M and A pass as an onset at
// index 5, and the last vowel, at index 6, lies behind the GE. The prefix itself stays until
// germanPhasePrefix.
void germanPhaseGe(StemEdit &g) {
  int vowelIndex = STEM_NO_VOWEL_INDEX;
  stemLastVowelIndex(g.word, &vowelIndex, g.n);
  if (g.n <= 6 || vowelIndex < 4 || g.word[0] < 'A' || g.word[0] > 'Z') return;
  int p = germanFindPrefix(g, kPrefixesBeforeGe, vowelIndex, false);
  if (p == 0) return;
  if (g.word[p] != 'G' || g.word[p + 1] != 'E' || !germanLegalOnset(g, p + 2)) return;
  // Without the vowel test, the E of GE could be the last vowel found, and its removal would leave
  // too little behind the prefix.
  if (vowelIndex >= p + 2 && g.n > p + 3) {
    // The extra byte moves the terminating NUL along with the rest.
    memmove(g.word + p, g.word + p + 2, static_cast<size_t>(g.n - p - 2) + 1);
    g.n -= 2;
  }
}

void germanStepInflection(StemEdit &g) {
  const int n = g.n;
  if (n <= 4 || g.region1 > n - 1) return;
  if (germanByte(g, 1) == 'E') {
    // In BLAUE the U follows another vowel, so UE is not read as one letter there; the E goes and
    // leaves BLAU.
    if (germanIsAOU(germanByte(g, 2)) && !stemIsVowel(g.word + n - 3)) {
      // the E stays; the rules below go on
    } else {
      const unsigned char b2 = germanByte(g, 2), b3 = germanByte(g, 3), b4 = germanByte(g, 4);
      // Puts back the E that drops out of a stem before an ending: ANDRE becomes ANDER, and TEURE
      // becomes TEUER through the EU case. An H before the R blocks this unless a C precedes it,
      // so FAHRE just loses its E.
      bool re = g.region1 <= n - 2 && b2 == 'R' &&
                (germanConsonantLike(g, 3) || (b3 == 'U' && (b4 == 'A' || b4 == 'E'))) && b3 != 'R' &&
                !(b3 == 'H' && b4 != 'C');
      // The same for L: HANDLE becomes HANDEL, while FEHLE, with an H before the L, becomes FEHL.
      bool le = g.region1 <= n - 2 && b2 == 'L' && germanConsonantLike(g, 3) && b3 != 'L' && b3 != 'H';
      if (re) {
        stemEditReplace(&g, 2, "ER");
      } else if (le) {
        stemEditReplace(&g, 2, "EL");
      } else {
        stemEditCut(&g, 1);
      }
      return;
    }
  }
  if (germanByte(g, 1) == 'S' && germanConsonantLike(g, 2) && germanByte(g, 2) != 'S') {
    stemEditCut(&g, 1);
    return;
  }
  if (n > 5 && germanByte(g, 2) == 'E' && g.region1 <= n - 2) {
    const unsigned char b1 = germanByte(g, 1);
    // Tested before the plain EN so that the whole ending goes: LEHRERINNEN becomes LEHRER, the
    // same as LEHRERIN through the IN rule below.
    if (n > 8 && g.region1 < 6 && germanEndsWith(g, "INNEN") && germanConsonantLike(g, 6)) {
      stemEditCut(&g, 5);
    } else if (b1 == 'S' || b1 == 'R' || b1 == 'N' || b1 == 'M') {
      stemEditCut(&g, 2);
    } else if (b1 == 'T' && !germanIsAOU(germanByte(g, 3)) && germanConsonantLike(g, 3)) {
      stemEditCut(&g, 2);
    }
    // Leaves the step even when nothing was cut, so the rules below see only words whose last byte
    // but one is not an E in region 1, or words too short for this block.
    return;
  }
  if (n > 5 && germanEndsWith(g, "IN") && germanConsonantLike(g, 3)) {
    stemEditCut(&g, 2);
    return;
  }
  if (n > 6 && g.region1 <= n - 3 && germanByte(g, 3) == 'E' && !germanIsAOU(germanByte(g, 4))) {
    if (germanEndsWith(g, "ERN")) {
      stemEditCut(&g, 3);
    } else if (germanEndsWith(g, "EST") && germanConsonantLike(g, 4)) {
      stemEditCut(&g, 3);
    }
    return;
  }
  if (n > 5 && germanEndsWith(g, "ST") && g.region1 <= n - 2 &&
      ((germanConsonantLike(g, 3) && germanByte(g, 3) != 'S') || germanEndsWith(g, "EUST"))) {
    stemEditCut(&g, 2);
  }
}

void germanStepFinalTD(StemEdit &g) {
  const int n = g.n;
  if (n <= 2 || g.region1 > n - 1) return;
  const unsigned char b2 = germanByte(g, 2);
  // The F is excluded so that SCHAFT keeps its T and is still whole when germanStepEiSchaftNis
  // looks for it. germanStepFinalTIOrNd, which runs after that, does take a T after F.
  if (n > 4 && germanByte(g, 1) == 'T' && germanConsonantLike(g, 2) && b2 != 'T' && b2 != 'S' && b2 != 'F') {
    stemEditCut(&g, 1);
  } else if (g.region1 <= n - 2 &&
             (germanEndsWith(g, "RND") || germanEndsWith(g, "END") || germanEndsWith(g, "LND"))) {
    // Only the D goes, which leaves an EN for the next step: LAUFEND becomes LAUFEN here and LAUF
    // in germanStepErEnSt.
    stemEditCut(&g, 1);
  }
}

// Looks once more for endings that the two steps before may have uncovered, this time with only
// the ER, EN, ET, ST, EST and ERN forms.
void germanStepErEnSt(StemEdit &g) {
  const int n = g.n;
  if (n <= 5 || g.region1 > n - 2) return;
  const unsigned char b1 = germanByte(g, 1);
  if (germanByte(g, 2) == 'E') {
    if (b1 == 'R') {
      stemEditCut(&g, 2);
    } else if (b1 == 'N') {
      if (germanByte(g, 3) != 'I') stemEditCut(&g, 2);
    } else if (b1 == 'T' && germanConsonantLike(g, 3)) {
      stemEditCut(&g, 2);
    }
  } else if (germanEndsWith(g, "ST")) {
    if (n >= 7 && germanByte(g, 3) == 'E' && !germanIsAOU(germanByte(g, 4)) && g.region1 <= n - 3) {
      stemEditCut(&g, 3);
    } else if ((germanConsonantLike(g, 3) && germanByte(g, 3) != 'S') || germanEndsWith(g, "EUST")) {
      stemEditCut(&g, 2);
    }
  } else if (n > 6 && g.region1 <= n - 3 && germanEndsWith(g, "ERN") && !germanIsAOU(germanByte(g, 4))) {
    stemEditCut(&g, 3);
  }
}

void germanStepEiSchaftNis(StemEdit &g) {
  const int n = g.n;
  if (n <= 3 || g.region1 == STEM_NO_REGION) return;
  if (g.region2 <= n - 2 && germanEndsWith(g, "EI") && !germanEndsWith(g, "FREI")) {
    stemEditCut(&g, 2);
    return;
  }
  if (germanByte(g, 1) != 'S') {
    if (n > 6 && g.region2 <= n - 6 && germanEndsWith(g, "SCHAFT")) {
      stemEditCut(&g, 6);
    } else if (g.region1 <= n - 3) {
      if (germanEndsWith(g, "TUM")) {
        if (germanConsonantLike(g, 4)) stemEditCut(&g, 3);
      } else if (germanEndsWith(g, "BAR")) {
        stemEditCut(&g, 3);
      }
    }
  } else if (germanEndsWith(g, "NISS") && g.region2 <= n - 4) {
    // The doubled S remains when the first ending step has taken an E: ERGEBNISSE is ERGEBNISS by
    // now, and with the cut of four it meets ERGEBNIS, which loses three, at ERGEB.
    stemEditCut(&g, 4);
  } else if (germanEndsWith(g, "NIS") && g.region2 <= n - 3) {
    stemEditCut(&g, 3);
  }
}

void germanStepUngLichKeit(StemEdit &g) {
  const int n = g.n;
  if (n <= 3) return;
  if (germanEndsWith(g, "UNG") && g.region1 <= n - 3) {
    const unsigned char b5 = germanByte(g, 5);
    if (n >= 5 && germanByte(g, 4) == 'L' && germanConsonantLike(g, 5) && b5 != 'L' && b5 != 'H') {
      // Rebuilds the stem as the inflection step does: SAMMLUNG becomes SAMMEL, where SAMMELN also
      // ends up after germanStepElnErnEr. ERZÄHLUNG has an H before the L and simply loses UNG.
      stemEditReplace(&g, 4, "EL");
    } else if (n > 5 && germanEndsWith(g, "IGUNG") && g.region2 <= n - 5 && germanByte(g, 6) != 'E') {
      stemEditCut(&g, 5);
    } else {
      stemEditCut(&g, 3);
    }
    return;
  }
  if (n <= 2 || g.region2 > n - 2) return;
  if (n > 4 && g.region2 <= n - 4 && (germanEndsWith(g, "LICH") || germanEndsWith(g, "HEIT"))) {
    const unsigned char b5 = germanByte(g, 5), b7 = germanByte(g, 7);
    // An ER or EN before the suffix goes with it in longer words: GELEGENHEIT has eleven bytes,
    // with N and E before HEIT and a G before those, and becomes GELEG.
    if (n > 9 && g.region1 <= n - 6 && germanByte(g, 6) == 'E' && b7 != 'O' && b7 != 'U' && b7 != 'A' &&
        (b5 == 'R' || b5 == 'N')) {
      stemEditCut(&g, 6);
    } else {
      stemEditCut(&g, 4);
    }
    return;
  }
  if (n > 4 && g.region2 <= n - 4 && germanEndsWith(g, "KEIT")) {
    // Stacked suffixes are tried before the plain KEIT, because the step returns after one cut and
    // would otherwise leave the LICH, IG or BAR behind.
    if (n > 8 && g.region2 <= n - 8 && germanEndsWith(g, "LICHKEIT")) {
      stemEditCut(&g, 8);
    } else if (n > 6 && g.region2 <= n - 6 && germanEndsWith(g, "IGKEIT")) {
      stemEditCut(&g, 6);
    } else if (n > 7 && g.region1 <= n - 7 && germanEndsWith(g, "BARKEIT")) {
      stemEditCut(&g, 7);
    } else {
      stemEditCut(&g, 4);
    }
    return;
  }
  if (germanEndsWith(g, "IK") || germanEndsWith(g, "IG")) {
    if (germanByte(g, 3) != 'E') stemEditCut(&g, 2);
  } else if (n > 6 && g.region2 <= n - 4 && germanEndsWith(g, "ISCH")) {
    bool spared = germanByte(g, 5) == 'E' && (n <= 7 || !germanIsAOU(germanByte(g, 6)));
    if (!spared) stemEditCut(&g, 4);
  }
}

void germanStepFinalTIOrNd(StemEdit &g) {
  const int n = g.n;
  if (g.region1 == STEM_NO_REGION || n < 2) return;
  const unsigned char b2 = germanByte(g, 2);
  if (n > 4 && germanByte(g, 1) == 'T' && germanConsonantLike(g, 2) && b2 != 'T' &&
      (b2 != 'S' || germanByte(g, 3) == 'S')) {
    stemEditCut(&g, 1);
    return;
  }
  if (germanByte(g, 1) == 'I' && germanConsonantLike(g, 2)) {
    stemEditCut(&g, 1);
    return;
  }
  if (n > 2 && g.region1 <= n - 2 && germanEndsWith(g, "ND")) {
    const bool notAOU = !germanIsAOU(germanByte(g, 4));
    // Words of at least seven bytes lose END completely; shorter ones lose only the D.
    if (n >= 7 && germanEndsWith(g, "END") && notAOU && g.region1 <= n - 3) {
      stemEditCut(&g, 3);
    } else if (germanEndsWith(g, "RND") || germanEndsWith(g, "LND") || (germanEndsWith(g, "END") && notAOU)) {
      stemEditCut(&g, 1);
    }
  }
}

void germanStepElnErnEr(StemEdit &g) {
  const int n = g.n;
  if (n < 4 || g.region1 > n - 2) return;
  if (germanByte(g, 3) == 'E' && !germanIsAOU(germanByte(g, 4)) && g.region1 <= n - 3) {
    if (germanEndsWith(g, "ELN")) {
      stemEditCut(&g, 1);
    } else if (germanEndsWith(g, "ERN")) {
      const char *c4 = germanChar(g, 4);
      bool keep = (c4 != nullptr && stemIsVowel(c4) && germanByte(g, 4) != 'U') || germanYIsVowel(g, 4);
      // Where region 2 covers the whole ERN it goes; otherwise only the N does and the ER remains.
      if (!keep) stemEditCut(&g, g.region2 <= n - 3 ? 3 : 1);
    }
    return;
  }
  if (germanEndsWith(g, "ER") && !germanIsAOU(germanByte(g, 3))) {
    if (germanByte(g, 3) == 'I' && g.region1 <= n - 3 && g.region2 <= n - 2) {
      stemEditCut(&g, 3);
    } else if (n > 5 && germanConsonantLike(g, 3)) {
      stemEditCut(&g, 2);
    }
  }
}

void germanPhasePrefix(StemEdit &g) {
  int vowelIndex = STEM_NO_VOWEL_INDEX;
  stemLastVowelIndex(g.word, &vowelIndex, g.n);
  if (g.n <= 6 || vowelIndex < 2 || g.word[0] < 'A' || g.word[0] > 'Z') return;
  const int p = germanFindPrefix(g, kPrefixesRemoved, vowelIndex, true);
  // At least five bytes must remain behind the prefix. The longer cut below keeps the same
  // minimum, as it asks for two more bytes.
  if (p == 0 || g.n <= p + 4) return;
  int cut = p;
  // Removes the ZU of an infinitive together with the prefix: ANZUSTELLEN arrives as ANZUSTELL,
  // nine bytes with p = 2, has the onset ST behind ZU and its last vowel at index 6, and becomes
  // STELL.
  if (g.n > p + 6 && g.word[p] == 'Z' && g.word[p + 1] == 'U' && g.word[p + 2] != 'E' && germanLegalOnset(g, p + 2) &&
      vowelIndex >= p + 2) {
    cut = p + 2;
  }
  memmove(g.word, g.word + cut, static_cast<size_t>(g.n - cut) + 1);
  g.n -= cut;
}

}  // namespace

// Finds the last vowel that has a consonant somewhere after it, so vowels at the very end are
// passed over: KLAGE gives 2, the A, and not 4. The result is 1 when one is found, 0 when none is,
// and -1 for a NULL word or one under two bytes; in the last two cases the index holds
// STEM_NO_VOWEL_INDEX.
int stemLastVowelIndex(const char *word, int *index, int n) {
  if (index != nullptr) *index = STEM_NO_VOWEL_INDEX;
  if (word == nullptr || n < 2) return -1;
  bool consonantSeen = false;
  for (int i = n - 1; i >= 0; --i) {
    bool vowel = stemIsVowel(word + i);
    if (!vowel && word[i] == 'Y' && i >= 1) {
      const char *before = word + i - charsetUtf8BackOffsetWithin(word, word + i, 1);
      vowel = !stemIsVowel(before);
    }
    if (!vowel) {
      consonantSeen = true;
    } else if (consonantSeen) {
      if (index != nullptr) *index = i;
      return 1;
    }
  }
  return 0;
}

int stemGerman(char *word) {
  if (word == nullptr) return 0;
  const int n = stemUpperLength(word);
  if (n < STEM_MIN_LENGTH) return 1;
  StemEdit g{word, n, STEM_NO_REGION, STEM_NO_REGION};
  germanPhaseGe(g);
  // The order is part of the rules, as several steps rely on what an earlier one cut or left in
  // place.
  void (*const steps[])(StemEdit &) = {germanStepInflection, germanStepFinalTD, germanStepErEnSt, germanStepEiSchaftNis,
                                         germanStepUngLichKeit, germanStepFinalTIOrNd, germanStepElnErnEr};
  for (auto step : steps) {
    // The step before may have shortened or rewritten the word, so the old regions cannot be
    // reused.
    stemEditRegions(&g);
    step(g);
  }
  // Comes last because it removes bytes at the front, which shifts the positions that the regions
  // refer to.
  germanPhasePrefix(g);
  return 1;
}
