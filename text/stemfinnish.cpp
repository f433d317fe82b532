#include "text/stemfinnish.h"

#include <cstdio>
#include <cstring>

#include "foundation/utf8.h"
#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

using namespace stemedit;
using namespace stemedit::front;

bool isContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// stemFinnishVowelWidth that never steps back before start (NULL: no bound).
int vowelWidthWithin(const char *start, const char *p) {
  while (isContinuation(static_cast<unsigned char>(*p)) && (start == nullptr || p > start)) --p;
  if (!stemIsVowel(p) && *p != 'Y') return 0;
  return static_cast<unsigned char>(*p) < 0x80 ? 1 : 2;
}

// The vowel (Y included) test of the byte at index i; false outside the word.
bool vowelAt(const W &w, int i) {
  if (i < 0 || i >= w.n) return false;
  return vowelWidthWithin(w.word, w.word + i) != 0;
}

// The ending of k bytes follows a vowel (Y included), an N or a T.
bool afterVowelNT(const W &w, int k) {
  int i = w.n - k - 1;
  return vowelAt(w, i) || at(w, i) == 'N' || at(w, i) == 'T';
}
bool afterVowel(const W &w, int k) { return vowelAt(w, w.n - k - 1); }

// The last k bytes are removed when the word ends with ending and the
// ending follows a vowel, N or T.
bool removeAfterVowelNT(W &w, const char *ending) {
  int k = static_cast<int>(strlen(ending));
  if (!ends(w, ending) || !afterVowelNT(w, k)) return false;
  cut(w, k);
  return true;
}

// The vowel ending just before index pos follows a non-vowel: true when the
// character before that vowel is not a vowel (Y counts as one).
bool vowelAfterConsonant(const W &w, int pos) {
  if (!vowelAt(w, pos - 1)) return false;
  int width = vowelWidthWithin(w.word, w.word + pos - 1);
  int i = pos - 1 - width;
  return i >= 0 && !vowelAt(w, i);
}

int longVowelAt(const W &w, int pos) { return stemFinnishLongVowel(w.word + pos, w.word); }

// Step 1: particles.
void stepParticles(W &w) {
  int n = w.n;
  if (n <= 4 || r1(w) > n - 2) return;
  if (n > 5 && r2(w) <= n - 3 && removeAfterVowelNT(w, "STI")) return;
  if (n > 5 && r1(w) <= n - 3 && at(w, n - 1) == 'N') {
    if (at(w, n - 2) == 'A') {
      if (!removeAfterVowelNT(w, "HAN") && n >= 7) removeAfterVowelNT(w, "KAAN");
    } else if (n > 6 && before(w, n - 1, {STEM_EDIT_A_UMLAUT})) {
      if (!removeAfterVowelNT(w, "H\xC3\x84N") && n >= 9) removeAfterVowelNT(w, "K\xC3\x84\xC3\x84N");
    } else {
      removeAfterVowelNT(w, "KIN");
    }
    return;
  }
  if (removeAfterVowelNT(w, "KO") || removeAfterVowelNT(w, "PA")) return;
  if (n > 5 && !removeAfterVowelNT(w, "K\xC3\x96")) removeAfterVowelNT(w, "P\xC3\x84");
}

// Step 2: possessive suffixes.
void stepPossessive(W &w) {
  int n = w.n;
  if (n <= 4 || r1(w) > n - 2) return;
  unsigned char last = at(w, n - 1);
  if (last == 'I') {
    if (ends(w, "SI") && at(w, n - 3) != 'K') {
      cut(w, 2);
    } else if (ends(w, "NI")) {
      cut(w, 2);
    }
  } else if (last == 'E' && n >= 6) {
    if (ends(w, "MME") || ends(w, "NNE")) cut(w, 3);
  } else if (last == 'N' && r1(w) <= n - 4) {
    if ((ends(w, "AAN") && oneOf(at(w, n - 4), "TN")) || ends(w, "SSAAN") || ends(w, "LLAAN")) {
      cut(w, 2);
    } else if (r1(w) < n - 4 && (ends(w, "LLEEN") || ends(w, "INEEN"))) {
      cut(w, 2);
    } else if (n >= 8 && r1(w) <= n - 6 &&  // for all three ÄÄN forms
               ((ends(w, "\xC3\x84\xC3\x84N") && oneOf(at(w, n - 6), "TN")) ||
                ends(w, "SS\xC3\x84\xC3\x84N") || ends(w, "LL\xC3\x84\xC3\x84N"))) {
      cut(w, 3);
    }
  } else if (n > 5 && ends(w, "NSA")) {
    cut(w, 3);
  } else if (n >= 7 && ends(w, "NS\xC3\x84")) {
    cut(w, 4);
  }
}

// Step 3, a final N. Rules 1 to 4 are tried in turn until one changes the
// word; rule 5 runs when none did. The SEEN rule is the alternative to the
// whole ITTEN test (length, region and letters), so it needs neither nine
// bytes nor a region: ASEESEEN becomes ASE.
void caseN(W &w) {
  int n = w.n;
  if (n > 5 && r1(w) <= n - 3) {
    unsigned char x = at(w, n - 2);
    if (at(w, n - 3) == 'H' && x == at(w, n - 4) && oneOf(x, "AEIO")) {
      cut(w, 3);
      return;
    }
  }
  if (n > 7 && r1(w) <= n - 5 && (ends(w, "\xC3\x84H\xC3\x84N") || ends(w, "\xC3\x96H\xC3\x96N"))) {
    cut(w, 4);
    return;
  }
  if (n > 7 && at(w, n - 2) == 'E') {
    if (ends(w, "IDEN") && afterVowel(w, 4)) {
      cut(w, 3);
      return;
    }
    if (n >= 9 && r1(w) <= n - 4) {
      if (ends(w, "ITTEN") && afterVowel(w, 5)) {
        cut(w, 4);
        return;
      }
    }
    if (ends(w, "SEEN") && longVowelAt(w, n - 4) != 0) {
      cut(w, 4);
      return;
    }
  } else if (n >= 9 && r1(w) <= n - 4 && ends(w, "ISIIN") && afterVowel(w, 5)) {
    cut(w, 4);
    return;
  }
  if (n > 4 && r1(w) <= n - 2) {
    if (ends(w, "IEN")) {
      cut(w, 2);
      return;
    }
    int width = longVowelAt(w, n - 1);
    if (width != 0) {
      cut(w, width + 1);
      return;
    }
  }
  cut(w, 1);
}

// Step 3, a final A.
void caseA(W &w) {
  int n = w.n;
  if (n > 4 && ends(w, "TA") && r1(w) <= n - 2) {
    cut(w, n > 5 && (ends(w, "STA") || ends(w, "LTA") || ends(w, "ETTA")) ? 3 : 2);
  } else if (n > 5 && (ends(w, "SSA") || ends(w, "LLA")) && r1(w) <= n - 3) {
    cut(w, 3);
  } else if (n > 4 && ends(w, "NA") && r1(w) <= n - 2) {
    cut(w, 2);
  } else if (n >= 4 && r1(w) <= n - 2 && vowelAfterConsonant(w, n - 1)) {
    cut(w, 1);
  } else if (n >= 6 && r1(w) <= n - 3 && at(w, n - 2) == 'Y' && !vowelAt(w, n - 4)) {
    // "Not a vowel" as for the other tests here: a Y two before counts as one.
    cut(w, 1);
  }
}

// Step 3, any last byte but N, A and E.
void caseOther(W &w) {
  int n = w.n;
  if (n <= 5 || r1(w) > n - 3) return;
  if (ends(w, "KSI")) {
    cut(w, 3);
  } else if (ends(w, "\xC3\x84") && at(w, n - 3) != 'T') {
    if (n > 6 && (ends(w, "SS\xC3\x84") || ends(w, "LL\xC3\x84")) && r1(w) <= n - 4) {
      cut(w, 4);
    } else if (ends(w, "N\xC3\x84")) {
      cut(w, 3);
    } else if (n > 6 && r1(w) <= n - 4 && vowelAfterConsonant(w, n - 2)) {
      cut(w, 2);
    }
  } else if (ends(w, "T\xC3\x84")) {
    cut(w, n > 6 && (ends(w, "ST\xC3\x84") || ends(w, "LT\xC3\x84") || ends(w, "ETT\xC3\x84")) ? 4 : 3);
  }
}

// Step 3: case endings.
bool stepCase(W &w) {
  int n = w.n;
  if (r1(w) > n - 1 || n == 0) return false;
  switch (at(w, n - 1)) {
    case 'N':
      caseN(w);
      break;
    case 'A':
      caseA(w);
      break;
    case 'E':
      if (n > 5 && r1(w) <= n - 3 && (ends(w, "LLE") || ends(w, "INE"))) cut(w, 3);
      break;
    default:
      caseOther(w);
      break;
  }
  return w.n != n;
}

// Step 4, the MM and MP endings before a final vowel (one or two bytes):
// IMM? and IMP? go whole in words of at least minI bytes; otherwise MM? and
// MP? go unless POMM? or POMP? end the word.
void removeComparative(W &w, const char *vowel, int minI) {
  int v = static_cast<int>(strlen(vowel));
  for (const char *m : {"MM", "MP"}) {
    char po[8], im[8];  // at most five letters, the vowel two bytes
    snprintf(po, sizeof po, "PO%s%s", m, vowel);
    snprintf(im, sizeof im, "I%s%s", m, vowel);
    if (!ends(w, po + 2)) continue;
    if (w.n >= minI && ends(w, im)) {
      cut(w, 3 + v);
    } else if (!ends(w, po)) {
      cut(w, 2 + v);
    }
    return;
  }
}

// Step 4: other endings.
void stepOther(W &w) {
  int n = w.n;
  if (n <= 5 || r2(w) > n - 3) return;
  unsigned char last = at(w, n - 1);
  if (last == 'I') {
    removeComparative(w, "I", 7);
  } else if (last == 'A') {
    removeComparative(w, "A", 7);
    if (w.n == n && ends(w, "EJA")) cut(w, 3);
  } else if (n > 6 && ends(w, "\xC3\x84")) {
    removeComparative(w, "\xC3\x84", 8);
    if (w.n == n && ends(w, "EJ\xC3\x84")) cut(w, 4);
  }
}

// Step 5: plural markers.
void stepPlural(W &w, bool caseFlag) {
  if (caseFlag) {
    int n = w.n;
    if (n >= 3 && r1(w) <= n - 1 && oneOf(at(w, n - 1), "IJ")) cut(w, 1);
    return;
  }
  if (at(w, w.n - 1) == 'T' && afterVowel(w, 1)) cut(w, 1);
  int n = w.n;
  if (n >= 3 && r2(w) <= n - 3 && ends(w, "MMA")) {
    if (n >= 4 && at(w, n - 4) == 'I') {
      cut(w, 4);
    } else if (!ends(w, "POMMA")) {
      cut(w, 3);
    }
  }
}

// Step 6: tidying; the regions are recomputed after every rule that changed
// the word. The step's own length and region test is made once, as it starts;
// each rule then tests the word as it stands.
void stepTidy(W &w) {
  if (w.n < 4 || r1(w) > w.n - 2) return;
  int width = longVowelAt(w, w.n);
  if (width != 0) cut(w, width);
  stemEditRegions(&w);
  bool removed = false;
  if (w.n > 2 && r1(w) <= w.n - 2 && oneOf(at(w, w.n - 1), "AEI") && !vowelAt(w, w.n - 2)) {
    cut(w, 1);
    removed = true;
  }
  stemEditRegions(&w);
  if (!removed && w.n >= 4 && r1(w) <= w.n - 3 && ends(w, "\xC3\x84") && !vowelAt(w, w.n - 3)) cut(w, 2);
  stemEditRegions(&w);
  if (w.n > 2 && r1(w) <= w.n - 2 && (ends(w, "OJ") || ends(w, "UJ"))) cut(w, 1);
  stemEditRegions(&w);
  if (w.n > 4 && r1(w) <= w.n - 2 && ends(w, "JO")) cut(w, 1);
  stemEditRegions(&w);
}

// Step 7: undoubling.
void stepUndouble(W &w) {
  if (w.n < 3) return;
  int i = stemFinnishDoubleConsonant(w.word, w.n);
  if (i == 0) return;
  memmove(w.word + i, w.word + i + 1, static_cast<size_t>(w.n - i));
  w.n -= 1;
}

}  // namespace

int stemFinnishVowelWidth(const char *p) {
  if (p == nullptr) return 0;
  return vowelWidthWithin(nullptr, p);
}

int stemFinnishLongVowel(const char *p, const char *wordStart) {
  if (p == nullptr || wordStart == nullptr || p <= wordStart) return 0;
  const char *v = p - charsetUtf8BackOffsetWithin(wordStart, p, 1);
  if (v <= wordStart || !stemIsVowel(v)) return 0;
  const char *u = v - charsetUtf8BackOffsetWithin(wordStart, v, 1);
  if (charsetUtf8PrevCharCode(u, 0) != charsetUtf8PrevCharCode(v, 0)) return 0;
  return static_cast<unsigned char>(*v) > 0x80 ? 2 : 1;
}

int stemFinnishDoubleConsonant(const char *word, int n) {
  if (word == nullptr || n < 2) return 0;
  int i = n - 1;
  while (i > 0) {
    int width = vowelWidthWithin(word, word + i);
    if (width == 0) break;
    // Step to the byte before the character holding byte i.
    while (i > 0 && isContinuation(static_cast<unsigned char>(word[i]))) --i;
    --i;
  }
  if (i <= 0) return 0;
  unsigned char c = static_cast<unsigned char>(word[i]);
  if (c != static_cast<unsigned char>(word[i - 1])) return 0;
  if ((c >= '0' && c <= '9') || c >= 0x80) return 0;
  return i;
}

int stemFinnish(char *word) {
  if (word == nullptr) return 1;
  W w;
  stemEditInit(&w, word, static_cast<int>(strlen(word)));
  stepParticles(w);
  stemEditRegions(&w);
  stepPossessive(w);
  stemEditRegions(&w);
  bool caseFlag = stepCase(w);
  stemEditRegions(&w);
  stepOther(w);
  stemEditRegions(&w);
  stepPlural(w, caseFlag);
  stemEditRegions(&w);
  stepTidy(w);
  stepUndouble(w);
  return 1;
}
