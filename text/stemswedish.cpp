#include "text/stemswedish.h"

#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

constexpr uint32_t kARing = STEM_EDIT_A_RING;
constexpr uint32_t kAUml = STEM_EDIT_A_UMLAUT;
constexpr uint32_t kOUml = STEM_EDIT_O_UMLAUT;

using namespace stemedit;
using namespace stemedit::front;

// A not after A, or the third of three A in a row.
bool loneOrTripleA(const W &w, int i) {
  return loneA(w, i) || (at(w, i) == 'A' && at(w, i - 1) == 'A' && at(w, i - 2) == 'A');
}
// The two bytes at i and i+1 are AA or Å.
bool aaOrRingAt(const W &w, int i) {
  return (at(w, i) == 'A' && at(w, i + 1) == 'A') || (at(w, i) == 0xC3 && at(w, i + 1) == 0x85);
}
bool endsNdRnSt(const W &w) { return ends(w, "ND") || ends(w, "RN") || ends(w, "ST"); }

// W1: a plural S.
void stepPluralS(W &w) {
  int n = w.n;
  if (n > 3 && at(w, n - 1) == 'S') {
    unsigned char b = at(w, n - 2);
    if (b != 'E' && b != 'U' && b != 'S' && !before(w, n - 1, {kAUml, kOUml})) cut(w, 1);
  }
}

// W2 branch 1: a final E not after O or A. The length tests after the E is
// gone use the shortened word. When neither the Å test nor the A test holds
// (also for words of five bytes or fewer) the N rule runs.
void inflectE(W &w) {
  cut(w, 1);
  int n = w.n;
  if (n > 5) {
    // The character before the last one.
    if (before(w, stemEditCharStart(&w, n), {kARing}) && r1(w) <= n - 3) return;
    if (loneOrTripleA(w, n - 3) && r1(w) <= n - 3) {
      if (endsNdRnSt(w)) cutAt(w, n - 3);
      return;
    }
  }
  if (at(w, n - 1) == 'N') {
    unsigned char b = at(w, n - 2);
    if (b == 'I' || b == 'O' || b == 'U') return;
    if (ends(w, "EN") && n >= 5) {
      unsigned char c = at(w, n - 3);
      cut(w, c == 'O' || c == 'A' ? 1 : 2);
    } else {
      cut(w, 1);
    }
  }
}

// W2 branch 2: a final É. The cuts of the first four rules reach one byte
// further back than the letters they test; they are kept so, the terms
// already stored depend on them. Where that byte belongs to a two-byte
// letter, the whole letter goes (stemEditCutAt), never half of it.
void inflectEAcute(W &w) {
  cut(w, 2);
  int n = w.n;
  unsigned char last = at(w, n - 1);
  if (n > 7 && aaOrRingAt(w, n - 4) && r1(w) <= n - 3) {
    if (endsNdRnSt(w)) cutAt(w, n - 5);
  } else if (n > 6 && loneA(w, n - 3) && r1(w) <= n - 3) {
    if (endsNdRnSt(w)) cutAt(w, n - 4);
  } else if (n > 6 && aaOrRingAt(w, n - 3) && r1(w) <= n - 2) {
    if (last == 'D' || last == 'R') cutAt(w, n - 4);
  } else if (n >= 6 && loneA(w, n - 2) && r1(w) <= n - 2) {
    if (last == 'D' || last == 'R') cutAt(w, n - 3);
  } else if (last == 'N') {
    unsigned char b = at(w, n - 2);
    if (b != 'I' && b != 'O' && b != 'U') cut(w, 1);
  }
}

// W2 branch 4: a final A.
void inflectA(W &w) {
  if (ends(w, "AA") && at(w, w.n - 3) != 'A') {
    cut(w, 2);
  } else {
    cut(w, 1);
  }
  int n = w.n;
  if (n > 5 && ends(w, "RN") && r1(w) <= n - 4) {
    if (n > 8 && ends(w, "HETERN") && r1(w) <= n - 7) {
      cutAt(w, n - 6);
    } else if (at(w, n - 3) == 'E') {
      if (n > 6 && ends(w, "EERN") && !before(w, n - 4, {'O', 'A'})) {
        cutAt(w, n - 4);
      } else if (n > 7 && ends(w, "\xC3\x89" "ERN")) {
        cutAt(w, n - 5);
      } else if (!before(w, n - 3, {'O', 'A', kARing})) {
        cut(w, 3);
      }
    } else if (ends(w, "\xC3\x89RN")) {
      if (!before(w, n - 4, {kARing})) cut(w, 4);
    } else if ((ends(w, "ARN") && loneA(w, n - 3)) || ends(w, "ORN")) {
      cut(w, 3);
    }
  } else if (n >= 5 && ends(w, "EN") && !before(w, n - 2, {'O', 'A'}) && r1(w) <= n - 2) {
    if (n > 8 && (ends(w, "AANDEN") || ends(w, "\xC3\x85NDEN")) && r1(w) <= n - 5) {
      cut(w, 6);
    } else if (n >= 8 && ends(w, "ANDEN") && r1(w) <= n - 5) {
      cut(w, 5);
    } else {
      cut(w, 2);
    }
  }
}

// W2 branch 5: a final S that W1 kept.
void inflectS(W &w) {
  int n = w.n;
  if (at(w, n - 2) != 'E' || r1(w) > n - 2) return;
  // A rule whose condition fails (here: ADES or ARES after a lone A) lets the
  // next rule try.
  if (n > 6 && (ends(w, "ADES") || ends(w, "ARES")) && r1(w) <= n - 4 && !loneA(w, n - 5)) {
    cut(w, 4);
  } else if (n > 7 && ends(w, "ANDES")) {
    cut(w, 5);
  } else if (!before(w, n - 2, {'O', 'A'})) {
    cut(w, 2);
  }
}

// W2 branch 6: a final N.
void inflectN(W &w) {
  int n = w.n;
  if (ends(w, "\xC3\x89N")) {
    if (n < 6) return;
    if (n > 8 && ends(w, "HET\xC3\x89N") && r1(w) <= n - 5) {
      cutAt(w, n - 6);
    } else if (n > 7 && ends(w, "AR\xC3\x89N") && loneA(w, n - 5) && r1(w) <= n - 4) {
      cutAt(w, n - 5);
    } else if (n >= 9 && ends(w, "AND\xC3\x89N") && loneA(w, n - 6) && r1(w) <= n - 5) {
      cutAt(w, n - 6);
    } else {
      cut(w, 3);
    }
  } else if (ends(w, "EN")) {
    if (n > 7 && ends(w, "HETEN") && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (n > 6 && ends(w, "AREN") && r1(w) <= n - 4 && !loneA(w, n - 5)) {
      cut(w, 4);
    } else if (n > 7 && ends(w, "ANDEN") && loneA(w, n - 5) && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (!before(w, n - 2, {'O', 'A'})) {
      cut(w, 2);
    }
  } else if (ends(w, "ERN") && n >= 6 && r1(w) <= n - 3) {
    if (n > 7 && ends(w, "\xC3\x89" "ERN")) {
      cutAt(w, n - 5);
    } else if (n >= 7 && ends(w, "EERN")) {
      cut(w, 4);
    } else if (!before(w, n - 3, {'O', 'A'})) {
      cut(w, 3);
    }
  }
}

// W2 branch 7: a final R.
void inflectR(W &w) {
  int n = w.n;
  if (ends(w, "\xC3\x89R")) {
    if (n > 8 && ends(w, "HET\xC3\x89R") && r1(w) <= n - 5) {
      cutAt(w, n - 6);
    } else if (n > 9 && ends(w, "\xC3\x89\xC3\x89R")) {
      cutAt(w, n - 5);
    } else if (n > 6 && ends(w, "E\xC3\x89R") && !before(w, n - 4, {'O', 'A'})) {
      cutAt(w, n - 4);
    } else if (n >= 8 && !before(w, n - 3, {kARing})) {
      cut(w, 3);
    }
  } else if (ends(w, "ER")) {
    if (n > 7 && ends(w, "HETER") && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (n > 6 && ends(w, "\xC3\x89" "ER")) {
      cut(w, 4);
    } else if (ends(w, "EER") && !before(w, n - 3, {'O', 'A'})) {
      cut(w, 3);
    } else if (n >= 7 && !before(w, n - 2, {'O', 'A', kARing})) {
      cut(w, 2);
    }
  } else if (ends(w, "OR")) {
    cut(w, 2);
  } else if (ends(w, "AR") && loneA(w, n - 2)) {
    if (at(w, n - 3) != 'B') cut(w, 2);
  } else if (ends(w, "AAAR")) {
    cut(w, 2);
  }
}

// W2 branch 8: a final T.
void inflectT(W &w) {
  int n = w.n;
  if (ends(w, "ET")) {
    if (n > 7 && ends(w, "ANDET") && loneA(w, n - 5) && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (n >= 6 && ends(w, "HET") && r1(w) <= n - 3) {
      cut(w, 3);
    } else if (at(w, n - 3) != 'O' && !loneA(w, n - 3)) {
      cut(w, 2);
    }
  } else if (n > 5 && ends(w, "AST") && loneA(w, n - 3)) {
    cut(w, 3);
  } else if (ends(w, "AT") && loneA(w, n - 2) && !before(w, n - 2, {kARing})) {
    cut(w, 2);
  }
}

// W2: inflectional endings; the first branch whose head holds runs alone.
void stepInflection(W &w) {
  int n = w.n;
  if (n <= 3 || r1(w) > n - 1) return;
  unsigned char last = at(w, n - 1);
  unsigned char prev = at(w, n - 2);
  if (last == 'E' && prev != 'O' && prev != 'A') {
    inflectE(w);
  } else if (ends(w, "\xC3\x89") && n >= 5) {
    inflectEAcute(w);
  } else if (ends(w, "\xC3\x85")) {
    cut(w, 2);
  } else if (last == 'A') {
    inflectA(w);
  } else if (n > 4 && last == 'S') {
    inflectS(w);
  } else if (n > 4 && last == 'N') {
    inflectN(w);
  } else if (n >= 6 && last == 'R') {
    inflectR(w);
  } else if (n >= 5 && last == 'T' && r1(w) <= n - 2) {
    inflectT(w);
  } else if (n >= 5 && ends(w, "AD")) {
    if (!loneA(w, n - 3)) cut(w, 2);
  }
}

// W3, last byte G.
void deriveG(W &w) {
  int n = w.n;
  if (at(w, n - 2) == 'I') {
    if (n > 5 && ends(w, "LIG") && r1(w) <= n - 3) {
      bool elig = n > 6 && ends(w, "ELIG") && at(w, n - 5) != 'O' && !loneA(w, n - 5);
      cut(w, elig ? 4 : 3);
    } else if (n > 9 && (ends(w, "M\xC3\x84SSIG") || ends(w, "MAESSIG")) && r1(w) <= n - 7) {
      cut(w, 7);
    } else if (n >= 9 && (ends(w, "\xC3\x84KTIG") || ends(w, "AEKTIG")) && r1(w) <= n - 6) {
      cut(w, 6);
    } else {
      cut(w, 2);
    }
  } else if (n > 5 && ends(w, "ING") && r1(w) <= n - 3) {
    cut(w, n >= 7 && ends(w, "NING") && r1(w) <= n - 4 ? 4 : 3);
  } else if (n >= 7 && ends(w, "OLOG") && r2(w) <= n - 4) {
    cut(w, n > 7 && ends(w, "IOLOG") ? 5 : 4);
  }
}

// W3, any last byte but G, R, L and T.
void deriveOther(W &w) {
  int n = w.n;
  unsigned char last = at(w, n - 1);
  if (n > 6 && (ends(w, "LOES") || ends(w, "L\xC3\x96S")) && r1(w) <= n - 4) {
    cut(w, 4);
  } else if (ends(w, "IV")) {
    cut(w, 2);
  } else if (n > 7 && ends(w, "GRAFI")) {
    cut(w, 1);
  } else if (last != 'N') {
    if (ends(w, "SK") && r2(w) <= n - 2) {
      cut(w, 2);
    } else if (n > 5 && ends(w, "ISM") && r2(w) <= n - 2) {
      w.word[n - 1] = 'T';
    }
  } else if (ends(w, "AN") && at(w, n - 3) != 'A' && at(w, n - 3) != 'M') {
    cut(w, n >= 7 && ends(w, "SKAN") ? 4 : 2);
  } else if (n > 6 && ends(w, "TION") && r2(w) < n - 4) {
    cut(w, 3);
  } else if (n >= 9 && ends(w, "GRAFIN")) {
    cut(w, 2);
  }
}

// W3: derivational endings.
void stepDerivation(W &w) {
  int n = w.n;
  if (n < 5 || r1(w) > n - 2) return;
  switch (at(w, n - 1)) {
    case 'G':
      deriveG(w);
      break;
    case 'R':
      if (n >= 6 && ends(w, "BAR") && r1(w) <= n - 3) cut(w, 3);
      break;
    case 'L':
      if (n > 5 && r1(w) <= n - 3) {
        if (n > 6 && ends(w, "ABEL")) {
          cut(w, 4);
        } else if (ends(w, "ABL")) {
          cut(w, 3);
        }
      }
      break;
    case 'T':
      if (ends(w, "ET") && at(w, n - 3) != 'O' && at(w, n - 3) != 'A') {
        cut(w, 2);
      } else if (n > 7 && ends(w, "ABELT")) {
        cut(w, 5);
      } else if (n >= 7 && ends(w, "BART")) {
        cut(w, 4);
      }
      break;
    default:
      deriveOther(w);
      break;
  }
}

// W4: final letters. The length test is made once, as the step starts.
void stepFinal(W &w) {
  if (w.n <= 3) return;
  int n = w.n;
  unsigned char b = at(w, n - 2);
  if (at(w, n - 1) == 'S') {
    if (b != 'E' && b != 'I' && b != 'U' && b != 'S' && !before(w, n - 1, {kAUml, kOUml})) cut(w, 1);
  } else if (at(w, n - 1) == 'I') {
    cut(w, 1);
  } else if (n > 4 && ends(w, "OR") && r2(w) <= n - 2) {
    cut(w, 2);
  }

  n = w.n;
  unsigned char last = at(w, n - 1);
  b = at(w, n - 2);
  if (last == 'T' && oneOf(b, "PNJMTDGKL")) {
    cut(w, 1);
  } else if (last == 'N' && oneOf(b, "NKRPLDT")) {
    cut(w, 1);
  } else if (ends(w, "IN")) {
    cut(w, 2);
  } else if (last == 'D' && (ends(w, "LLD") || oneOf(b, "STJKGD"))) {
    cut(w, 1);
  } else if (ends(w, "MM")) {
    cut(w, 1);
  }
}

}  // namespace

int stemSwedish(char *word) {
  if (word == nullptr) return 0;
  int n = stemUpperLength(word);
  if (n < STEM_MIN_LENGTH) return 1;
  W w;
  stemEditInit(&w, word, n);
  stepPluralS(w);
  stemEditRegions(&w);
  stepInflection(w);
  stemEditRegions(&w);
  stepDerivation(w);
  stepFinal(w);
  return 1;
}
