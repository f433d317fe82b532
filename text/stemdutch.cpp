#include "text/stemdutch.h"

#include <cstring>

#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

// Byte tests by position. A position outside the word is neither a vowel
// nor a consonant, so a rule that looks before the first byte never fires.
bool dutchIsVowelAt(const StemEdit &d, int p) {
  return p >= 0 && p < d.n && stemIsVowel(d.word + p);
}

bool dutchIsByte(const StemEdit &d, int p, char c) {
  return p >= 0 && p < d.n && d.word[p] == c;
}

// The J of an IJ: a J right after an I.
bool dutchIsIJ(const StemEdit &d, int p) {
  return p >= 1 && p < d.n && d.word[p] == 'J' && d.word[p - 1] == 'I';
}

// Not a vowel and not the J of an IJ.
bool dutchIsConsonant(const StemEdit &d, int p) {
  return p >= 0 && p < d.n && !stemIsVowel(d.word + p) && !dutchIsIJ(d, p);
}

bool dutchIsVowelOrIJ(const StemEdit &d, int p) {
  return dutchIsVowelAt(d, p) || dutchIsIJ(d, p);
}

// Ends with the suffix and is strictly longer than it, as every suffix test
// of the stemmers (RNTJE alone does not end with RNTJE).
bool dutchEndsWith(StemEdit &d, const char *suffix) {
  return stemEndsWith(d.word, suffix) != nullptr;
}

// The vowel-doubling test on C1 V C2 starting at c1: C1 not a vowel and not
// the J of an IJ, V a vowel, C2 not a vowel and not W, X or Y, V C2 not IG
// (and not ER when withoutER).
bool dutchCanDouble(const StemEdit &d, int c1, bool withoutER) {
  if (c1 < 0 || c1 + 2 >= d.n) return false;
  char v = d.word[c1 + 1], c2 = d.word[c1 + 2];
  if (stemIsVowel(d.word + c1) || dutchIsIJ(d, c1)) return false;
  if (!stemIsVowel(d.word + c1 + 1)) return false;
  if (stemIsVowel(d.word + c1 + 2) || c2 == 'W' || c2 == 'X' || c2 == 'Y') return false;
  if (v == 'I' && c2 == 'G') return false;
  if (withoutER && v == 'E' && c2 == 'R') return false;
  return true;
}

// Ends the word with the byte at v twice and the byte after it:
// ...C1 V C2 <ending> becomes ...C1 V V C2.
void dutchWriteDoubled(StemEdit &d, int v) {
  char c2 = d.word[v + 1];
  d.word[v + 1] = d.word[v];
  d.word[v + 2] = c2;
  d.word[v + 3] = 0;
  d.n = v + 3;
}

// Doubling on the three bytes from c1 when the test passes; false when not
// (the caller then removes the ending).
bool dutchTryDouble(StemEdit &d, int c1, bool withoutER) {
  if (!dutchCanDouble(d, c1, withoutER)) return false;
  dutchWriteDoubled(d, c1 + 1);
  return true;
}

bool dutchIsEAcute(const StemEdit &d, int p) {
  return p >= 0 && p + 1 < d.n && static_cast<unsigned char>(d.word[p]) == 0xC3 &&
         static_cast<unsigned char>(d.word[p + 1]) == 0x89;
}

// Plural S. Returns true when the word goes straight to the NDE check.
bool dutchStepPluralS(StemEdit &d) {
  const int n = d.n;
  if (d.word[n - 1] != 'S') return false;
  const char before = d.word[n - 2];
  if (before == 'T' && d.region1 <= n - 2) {
    // the S stays
  } else if (before == 'Y' && d.region1 <= n - 2) {
    stemEditCut(&d, 1);
  } else if (d.region1 <= n - 1 && !dutchIsVowelAt(d, n - 2) && !dutchEndsWith(d, "IJS")) {
    // The second byte of a two-byte É is no vowel, so a final ÉS with the S
    // in region 1 loses its S here.
    stemEditCut(&d, 1);
  } else if (before == 'E' || dutchIsEAcute(d, n - 3)) {
    // The offsets below are the same for E and for the two-byte É.
    if (dutchIsByte(d, n - 3, 'I') && d.region1 <= n - 3) {
      stemEditCut(&d, 1);
    } else if (d.region1 <= n - 4 && dutchIsByte(d, n - 3, 'R') && dutchIsConsonant(d, n - 5)) {
      if (dutchEndsWith(d, "ERES")) {
        stemEditCut(&d, 2);
      } else if (dutchEndsWith(d, "ARES")) {
        stemEditReplace(&d, 4, "AAR");
      }
      // any other RES stays
    } else if (d.region1 > n - 2) {
      // the S stays
    } else {
      stemEditCut(&d, 1);
    }
  } else {
    if (n < 5) return true;
    if (dutchEndsWith(d, "AUS") && d.region1 <= n - 3 && dutchIsVowelOrIJ(d, n - 4)) stemEditCut(&d, 1);
  }
  return false;
}

// EN. Returns true when it applied (the word was longer than 4 bytes and
// ended with EN), whether or not it changed the word.
bool dutchStepEn(StemEdit &d) {
  const int n = d.n;
  if (n <= 4 || !dutchEndsWith(d, "EN")) return false;
  const char x = d.word[n - 3];
  if (x != 'D') {
    if ((x == 'I' || x == 'J') && dutchIsVowelOrIJ(d, n - 4)) {
      stemEditCut(&d, 2);
    } else if (d.region1 <= n - 2 && dutchIsConsonant(d, n - 3)) {
      if (!dutchTryDouble(d, n - 5, true)) stemEditCut(&d, 2);
    }
  } else if (n > 6 && d.region1 <= n - 5 && dutchEndsWith(d, "HEDEN")) {
    stemEditReplace(&d, 5, "HEID");
  } else if (dutchIsByte(d, n - 4, 'N')) {
    stemEditCut(&d, 2);
  } else if (n > 5 && d.region1 <= n - 3 && dutchIsConsonant(d, n - 4)) {
    stemEditCut(&d, 3);
  } else if (d.region1 <= n - 2) {
    if (dutchIsVowelAt(d, n - 4) && dutchIsConsonant(d, n - 5)) {
      dutchWriteDoubled(d, n - 4);  // ...C1 V DEN becomes ...C1 V V D
    } else {
      stemEditCut(&d, 2);
    }
  }
  return true;
}

void dutchStepNde(StemEdit &d) {
  if (d.n >= 4 && dutchEndsWith(d, "NDE")) stemEditCut(&d, 1);
}

void dutchStepFinalE(StemEdit &d) {
  const int n = d.n;
  if (n < 2 || d.word[n - 1] != 'E') return;
  const char x = d.word[n - 2];
  if (x == 'J' && n > 3) {
    // The clauses form one else-chain: a YTJE or ETJE whose own conditions
    // fail is tried as "any other TJE".
    if (dutchEndsWith(d, "TJE")) {
      if (dutchEndsWith(d, "YTJE") && d.region1 <= n - 4) {
        stemEditCut(&d, 3);
      } else if (dutchEndsWith(d, "ETJE") && d.region1 <= n - 4 && dutchIsConsonant(d, n - 5)) {
        stemEditCut(&d, 4);
      } else if (n >= 5) {
        if (dutchEndsWith(d, "RNTJE")) {
          stemEditCut(&d, 3);
        } else if (d.region1 <= n - 3 && dutchIsVowelOrIJ(d, n - 5)) {
          stemEditCut(&d, 3);
        }
      }
    }
    if (d.n > 4 && dutchEndsWith(d, "INKJE")) {
      stemEditReplace(&d, 5, "ING");
    } else if (dutchEndsWith(d, "MPJE") && d.region1 <= d.n - 4) {
      stemEditCut(&d, 3);
    }
    return;
  }
  if (n >= 6 && d.region1 <= n - 5 && (dutchEndsWith(d, "LIJKE") || dutchEndsWith(d, "ISCHE"))) {
    stemEditCut(&d, 1);
  } else if (n > 3 && d.region1 <= n - 3 && dutchEndsWith(d, "ENE") && dutchIsConsonant(d, n - 4)) {
    stemEditReplace(&d, 3, "EEN");
  } else if (n > 3 && x == 'V' && dutchIsByte(d, n - 4, 'I') && d.region1 <= n - 4) {
    stemEditReplace(&d, 2, "F");
  } else if (n > 3 && d.region1 <= n - 4 && dutchEndsWith(d, "BARE")) {
    stemEditReplace(&d, 4, "BAAR");
  } else if (d.region1 > n - 2) {
    // nothing
  } else if (x == 'D' && n >= 4 && dutchIsConsonant(d, n - 3)) {
    stemEditCut(&d, 2);
  } else if (x == 'J' || x == 'D') {
    // nothing
  } else if (x == 'L' && n > 3 && dutchIsVowelAt(d, n - 3) && dutchIsConsonant(d, n - 4)) {
    dutchWriteDoubled(d, n - 3);  // ...C1 V LE becomes ...C1 V V L
  } else {
    stemEditCut(&d, 1);
  }
}

void dutchStepJe(StemEdit &d) {
  const int n = d.n;
  if (n > 3 && dutchEndsWith(d, "JE") && d.region1 < n - 2 && dutchIsConsonant(d, n - 3)) stemEditCut(&d, 2);
}

// Derivational endings. The first rule whose leading condition holds ends
// the step, also when it removes nothing.
void dutchStepDerivational(StemEdit &d) {
  const int n = d.n;
  if (n <= 4 || d.region1 > n - 3) return;
  if (d.region1 <= n - 4 && dutchEndsWith(d, "RDER")) {
    stemEditCut(&d, 3);
  } else if (d.word[n - 2] == 'I' && d.region1 <= n - 4) {
    if (d.word[n - 3] == 'E') {
      if (dutchEndsWith(d, "ITEIT") && d.region1 <= n - 5) {
        if (!(n > 7 && dutchTryDouble(d, n - 8, false))) stemEditCut(&d, 5);
      } else if (dutchEndsWith(d, "HEID")) {
        stemEditCut(&d, 4);
      }
    } else if (dutchEndsWith(d, "RIJ")) {
      if (dutchEndsWith(d, "ERIJ")) {
        if (!(n > 6 && dutchTryDouble(d, n - 7, false))) stemEditCut(&d, 4);
      } else if (dutchEndsWith(d, "ARIJ") && dutchIsConsonant(d, n - 5)) {
        stemEditReplace(&d, 4, "AAR");
      }
    } else if (dutchEndsWith(d, "ATIE")) {
      stemEditReplace(&d, 4, "EER");
    } else if (d.region2 <= n - 3 && (d.word[n - 3] == 'F' || d.word[n - 3] == 'G')) {
      // ...C1 V F?? becomes ...C1 V V F, else the last two bytes go.
      if (!dutchTryDouble(d, n - 5, false)) stemEditCut(&d, 2);
    }
  } else if (dutchEndsWith(d, "ST")) {
    if (dutchEndsWith(d, "TST")) {
      if (dutchIsConsonant(d, n - 4)) stemEditCut(&d, 2);
    } else if (dutchEndsWith(d, "DST")) {
      stemEditCut(&d, 2);
    }
  } else if (dutchEndsWith(d, "SEL")) {
    stemEditCut(&d, 3);
  } else if (dutchEndsWith(d, "ING")) {
    if (!(n > 5 && dutchTryDouble(d, n - 6, true))) stemEditCut(&d, 3);
  } else if (n >= 7 && d.region1 <= n - 4) {
    if (dutchEndsWith(d, "STER")) {
      stemEditCut(&d, 4);
    } else if (dutchEndsWith(d, "ISME")) {
      if (!dutchTryDouble(d, n - 7, false)) stemEditCut(&d, 4);
    }
  }
}

// Adjectival endings other than ER and ST.
void dutchStepAdjectivalOther(StemEdit &d) {
  const int n = d.n;
  if (n < 3 || d.region1 > n - 3) return;
  bool closing = false;
  if (dutchEndsWith(d, "END")) {
    if (n > 3 && dutchIsVowelAt(d, n - 4)) {
      char v = d.word[n - 4];
      if (v == 'O' || v == 'A' || v == 'E' || v == 'U') stemEditCut(&d, 1);
    } else if (dutchIsIJ(d, n - 4)) {
      // nothing
    } else {
      closing = true;
    }
  } else if (n >= 4 && d.word[n - 3] == 'A' && d.region1 <= n - 4) {
    if (dutchEndsWith(d, "BAAR")) {
      stemEditCut(&d, 4);
    } else if ((dutchEndsWith(d, "NAAR") || dutchEndsWith(d, "RAAR") || dutchEndsWith(d, "LAAR")) &&
               dutchIsVowelOrIJ(d, n - 5)) {
      stemEditCut(&d, 3);
    } else if (dutchEndsWith(d, "TANT")) {
      stemEditReplace(&d, 4, "TEER");
    }
  } else if (n > 6 && d.region1 <= n - 6 && dutchEndsWith(d, "IONEEL")) {
    stemEditReplace(&d, 6, "IE");
  } else if (n > 5 && d.region1 <= n - 5 && dutchEndsWith(d, "ATIEF")) {
    stemEditReplace(&d, 5, "EER");
  } else if (dutchEndsWith(d, "ERT") && dutchIsConsonant(d, n - 4)) {
    closing = true;
  }
  if (closing && !(n > 5 && dutchTryDouble(d, n - 6, false))) stemEditCut(&d, 3);
}

// Comparative and superlative endings ER and ST. A rule whose leading
// condition holds but whose endings do not match (the BAARST and LIJKER
// rule) lets the later rules run: the rules say "nothing" where they mean it.
void dutchStepComparative(StemEdit &d) {
  const int n = d.n;
  if (n > 3 && (dutchEndsWith(d, "IGER") || dutchEndsWith(d, "IGST"))) {
    if (n > 7 && d.region2 <= n - 8 && (dutchEndsWith(d, "ACHTIGER") || dutchEndsWith(d, "ACHTIGST"))) {
      stemEditCut(&d, 8);
    } else if (n > 5 && d.region2 <= n - 6 && (dutchEndsWith(d, "ERIGER") || dutchEndsWith(d, "ERIGST")) &&
               dutchIsConsonant(d, n - 7)) {
      if (!(n > 8 && dutchTryDouble(d, n - 9, false))) stemEditCut(&d, 6);
    } else if (dutchIsVowelOrIJ(d, n - 5)) {
      // nothing
    } else if (d.region2 > n - 4) {
      stemEditCut(&d, 2);
    } else if (!(n >= 7 && dutchTryDouble(d, n - 7, false))) {
      stemEditCut(&d, 4);
    }
  } else if (n > 4 && d.region1 <= n - 5 && dutchEndsWith(d, "ENDER") && dutchIsConsonant(d, n - 6)) {
    if (!(n > 7 && dutchTryDouble(d, n - 8, false))) stemEditCut(&d, 5);
  } else if (n > 5 && d.region1 <= n - 6 && dutchEndsWith(d, "BAARST")) {
    stemEditCut(&d, 6);
  } else if (n > 5 && d.region1 <= n - 6 && (dutchEndsWith(d, "LIJKER") || dutchEndsWith(d, "LIJKST"))) {
    stemEditCut(&d, 2);
  } else if (dutchIsVowelOrIJ(d, n - 3)) {
    // nothing
  } else if (dutchEndsWith(d, "ST")) {
    stemEditCut(&d, 2);
  } else if (!(n > 4 && dutchTryDouble(d, n - 5, false))) {
    stemEditCut(&d, 2);
  }
}

void dutchStepAdjectival(StemEdit &d) {
  const int n = d.n;
  if (n <= 1 || d.region1 > n - 2) return;
  if (d.region2 <= n - 2 && dutchEndsWith(d, "IG")) {
    if (n > 5 && d.region2 <= n - 6 && dutchEndsWith(d, "ACHTIG")) {
      stemEditCut(&d, 6);
    } else if (n > 4 && d.region2 <= n - 4 && dutchEndsWith(d, "ERIG") && dutchIsConsonant(d, n - 5)) {
      bool doubled = n > 6 && !dutchIsVowelAt(d, n - 7) && dutchIsVowelAt(d, n - 6) &&
                     dutchTryDouble(d, n - 7, false);
      if (!doubled) stemEditCut(&d, 4);
    } else if (dutchIsConsonant(d, n - 3)) {
      if (!(n > 4 && dutchTryDouble(d, n - 5, false))) stemEditCut(&d, 2);
    }
  } else if (!dutchEndsWith(d, "ER") && !dutchEndsWith(d, "ST")) {
    dutchStepAdjectivalOther(d);
  } else {
    dutchStepComparative(d);
  }
}

void dutchStepGePrefix(StemEdit &d) {
  if (d.n <= 4 || d.word[0] != 'G' || d.word[1] != 'E') return;
  int region1 = STEM_NO_REGION;
  stemDutchRegions(d.word + 2, &region1, nullptr, nullptr);
  if (region1 == STEM_NO_REGION) return;
  memmove(d.word, d.word + 2, static_cast<size_t>(d.n - 2) + 1);
  d.n -= 2;
}

void dutchStepFinalTD(StemEdit &d) {
  const int n = d.n;
  if (n <= 2 || d.region1 > n - 2) return;
  const char last = d.word[n - 1], before = d.word[n - 2];
  bool open = !dutchIsVowelAt(d, n - 2) && !dutchIsIJ(d, n - 2);
  if (last == 'T' && open && before != 'H') {
    stemEditCut(&d, 1);
  } else if (last == 'D' && open && before != 'N') {
    stemEditCut(&d, 1);
  }
}

void dutchStepCleanUp(StemEdit &d) {
  const int n = d.n;
  if (n >= 2 && d.word[n - 1] == d.word[n - 2] && !dutchIsVowelAt(d, n - 1)) {
    stemEditCut(&d, 1);
    return;
  }
  if (n >= 1 && d.word[n - 1] == 'V') d.word[n - 1] = 'F';
  else if (n >= 1 && d.word[n - 1] == 'Z') d.word[n - 1] = 'S';
}

}  // namespace

int stemDutchRegions(const char *word, int *region1, int *region2, int *vowelEnd) {
  int r1 = STEM_NO_REGION, r2 = STEM_NO_REGION, ve = STEM_NO_REGION;
  stemRegions(word, &r1, &r2, &ve);
  if (region1 != nullptr) *region1 = r1;
  if (region2 != nullptr) *region2 = r2;
  if (vowelEnd != nullptr) *vowelEnd = ve;
  return (r1 != STEM_NO_REGION ? 1 : 0) + (r2 != STEM_NO_REGION ? 1 : 0);
}

int stemDutch(char *word) {
  if (word == nullptr) return 0;
  int n = stemUpperLength(word);
  if (n < STEM_MIN_LENGTH) return 1;
  StemEdit d{word, n, STEM_NO_REGION, STEM_NO_REGION};
  const int entry = n;

  stemEditRegions(&d);
  bool toNde = dutchStepPluralS(d);
  stemEditRegions(&d);
  if (toNde || !dutchStepEn(d)) dutchStepNde(d);
  stemEditRegions(&d);
  dutchStepFinalE(d);
  stemEditRegions(&d);
  dutchStepJe(d);
  stemEditRegions(&d);
  dutchStepDerivational(d);
  stemEditRegions(&d);
  dutchStepAdjectival(d);
  dutchStepGePrefix(d);
  stemEditRegions(&d);
  dutchStepFinalTD(d);
  if (d.n < entry) dutchStepCleanUp(d);
  return 1;
}
