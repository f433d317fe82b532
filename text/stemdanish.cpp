/*
 * Strips Danish endings from an upper-case word in a fixed order: genitive S, inflection, a
 * leftover E, SK or I, derivational endings, and last a cleanup of the final consonants. All steps
 * edit one shared W, whose length shrinks with each cut and whose regions decide how far into the
 * word an ending may reach. The regions are taken again between steps, since a cut can remove the
 * letters that defined them. Within a step, tests run from longer endings to shorter ones in most
 * lists, so their order matters.
 */
#include "text/stemdanish.h"

#include <cstring>

#include "text/stemcommon.h"
#include "text/stemedit.h"

// Letter tests name the whole character before an ending: "not after O or A"
// is true when that character is neither O nor A (and at the word's start).
// Within a rule list the first rule whose conditions all hold is applied; a
// rule whose conditions fail lets the next rule of the list try.

namespace {

using namespace stemedit;
using namespace stemedit::front;

constexpr uint32_t kARing = STEM_EDIT_A_RING;
constexpr uint32_t kAE = STEM_EDIT_AE;
constexpr uint32_t kOSlash = STEM_EDIT_O_SLASH;
constexpr uint32_t kEAcute = STEM_EDIT_E_ACUTE;

// A macro lets É be joined to neighbouring literals. The split is also needed: written in one
// literal, a following E would be read as another digit of the hex escape.
#define E_ACUTE "\xC3\x89"

// The word ends with ending and the character before it is none of codes.
bool endsNotAfter(const W &w, const char *ending, std::initializer_list<uint32_t> codes) {
  // The position handed to before is where the ending starts, counted in bytes, so an ending with
  // É reaches one byte further back.
  return ends(w, ending) && !before(w, w.n - static_cast<int>(strlen(ending)), codes);
}
void removeEnding(W &w, const char *ending) { cut(w, static_cast<int>(strlen(ending))); }

// Step 1: a genitive S.
void stepGenitive(W &w) {
  // HUNDS becomes HUND, while KVINDES keeps its S for inflectES. No region is tested here, so the
  // step can run before the regions are taken.
  if (w.n > 3 && at(w, w.n - 1) == 'S' && !before(w, w.n - 1, {'E', kEAcute, 'S', 'U', kOSlash, kAE})) cut(w, 1);
}

// 2b: after a removed E or É.
void afterE(W &w) {
  int n = w.n;
  unsigned char last = at(w, n - 1);
  if (n > 5 && ends(w, "END") && r1(w) <= n - 3) {
    if (n > 7 && endsNotAfter(w, "EREND", {'O', 'A'}) && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (!before(w, n - 3, {'O', 'A', kARing})) {
      cut(w, 3);
    }
  } else if (last == 'N' && n > 4 && r1(w) <= n - 2) {
    if (endsNotAfter(w, "EN", {'O', 'A', kARing})) {
      // Short words lose only EN. From 7 bytes on, the double endings ENEN and EREN are tried
      // first, and DRENGEN, which has neither, still loses just EN and gives DRENG.
      if (n < 7) {
        cut(w, 2);
      } else if (endsNotAfter(w, "ENEN", {'O', 'A'}) && r1(w) <= n - 3) {
        cut(w, 4);
      } else if (endsNotAfter(w, "EREN", {'O', 'A', kARing, kAE}) && r1(w) <= n - 3) {
        cut(w, 4);
      } else {
        cut(w, 2);
      }
    } else if (n > 5 && endsNotAfter(w, "ERN", {'O', 'A', kARing})) {
      // MULIGHEDERN, left from MULIGHEDERNE, has 11 bytes and loses all of HEDERN, giving MULIG.
      // KVINDERN loses only ERN, giving KVIND.
      cut(w, n >= 9 && ends(w, "HEDERN") && r1(w) <= n - 6 ? 6 : 3);
    } else if (n > 5 && endsNotAfter(w, E_ACUTE "RN", {'O', 'A', kARing})) {
      // É takes two bytes, so each cut is one more than in the ERN rule: 7 and 4 instead of 6 and
      // 3.
      cut(w, n >= 9 && ends(w, "HED" E_ACUTE "RN") && r1(w) <= n - 6 ? 7 : 4);
    } else if (consonantBefore(w, n - 1)) {
      cut(w, 1);
    }
  } else if (last == 'T' && n > 3) {
    // SMUKKEST loses EST and STØRST loses ST. After the vowels listed in the second test only the
    // T goes, so the S stays with the stem.
    if (n >= 5 && ends(w, "ST") && r1(w) <= n - 2) {
      if (n >= 6 && ends(w, "EST") && !before(w, n - 3, {'A', 'O', 'U'})) {
        cut(w, 3);
      } else if (before(w, n - 2, {'E', 'A', 'Y', kAE, kARing, kOSlash})) {
        cut(w, 1);
      } else {
        cut(w, 2);
      }
    } else if (!before(w, n - 1, {'S', 'A', 'E', 'I', 'O', 'U', kAE})) {
      cut(w, 1);
    }
  } else if (last == 'S' && n > 3 && !before(w, n - 1, {'E', 'A', kOSlash, kAE}) && !ends(w, "ELS")) {
    cut(w, 1);
  } else if (n > 4 && endsNotAfter(w, "ER", {'O', 'A', kARing}) && r1(w) <= n - 2) {
    cut(w, 2);
  } else if (n > 6 && endsNotAfter(w, "ERED", {'O', 'A', kARing}) && r1(w) <= n - 4) {
    cut(w, 4);
  } else if (n >= 5 && endsNotAfter(w, "ED", {'O', 'A', kARing}) && r1(w) <= n - 2) {
    cut(w, 2);
  }
}

// 2c: a final N; the ÉN rules look at the word as the EN rules left it.
void inflectN(W &w) {
  int n = w.n;
  // MULIGHEDEN has 10 bytes and loses HEDEN, which gives MULIG, the same stem as MULIGHEDERNE.
  // LÆREREN has 8 bytes and loses EREN, which gives LÆR.
  if (ends(w, "EN")) {
    if (n > 7 && ends(w, "HEDEN") && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (n > 6 && ends(w, "EREN") && r1(w) <= n - 4) {
      cut(w, before(w, n - 4, {'O', 'A', kARing}) ? 2 : 4);
    } else if (n > 6 && endsNotAfter(w, "ETEN", {'O', 'A'}) && r1(w) <= n - 4) {
      cut(w, 4);
    } else if (!before(w, n - 2, {'O', 'A', kARing})) {
      cut(w, 2);
    }
  }
  // The length must be read again, because the EN rules may just have shortened the word and the
  // offsets below count from its end.
  n = w.n;
  if (ends(w, E_ACUTE "N")) {
    if (n > 7 && ends(w, "HED" E_ACUTE "N") && r1(w) <= n - 5) {
      cut(w, 6);
    } else if (n > 6 && ends(w, "ER" E_ACUTE "N") && r1(w) <= n - 4) {
      cut(w, before(w, n - 5, {'O', 'A', kARing}) ? 3 : 5);
    } else if (n > 6 && endsNotAfter(w, "ET" E_ACUTE "N", {'O', 'A'}) && r1(w) <= n - 4) {
      cut(w, 5);
    } else if (!before(w, n - 3, {'O', 'A'})) {
      cut(w, 3);
    }
  }
}

// 2d: a final ES, by the letter before it.
void inflectES(W &w) {
  int n = w.n;
  // This is the byte just before ES. The D, N and T groups each return when done, so the general
  // ES rule at the end never cuts a second time.
  unsigned char c = at(w, n - 3);
  if (c == 'D' && n > 6 && r1(w) <= n - 4) {
    if (ends(w, "EDES")) {
      if (n > 8 && endsNotAfter(w, "EREDES", {'O', 'A'}) && r1(w) <= n - 6) {
        cut(w, 6);
      } else if (endsNotAfter(w, "EDES", {'O', 'A', kARing})) {
        cut(w, 4);
      } else {
        cut(w, 2);
      }
    } else if (n >= 8 && ends(w, "ENDES") && r1(w) <= n - 5) {
      if (n > 9 && endsNotAfter(w, "ERENDES", {'O', 'A'}) && r1(w) <= n - 7) {
        cut(w, 7);
      } else if (endsNotAfter(w, "ENDES", {'O', 'A', kARing})) {
        cut(w, 5);
      } else {
        cut(w, 2);
      }
    } else {
      cut(w, 2);
    }
    return;
  }
  if (c == 'N' && n > 5 && r1(w) <= n - 3) {
    if (n > 8 && endsNotAfter(w, "ERENES", {'O', 'A'}) && r1(w) <= n - 6) {
      // The longest ending comes first, because every word in ERENES also ends in ENES. HUSENES is
      // too short for it and loses ENES, giving HUS.
      cut(w, 6);
    } else if (n > 6 && endsNotAfter(w, "ENES", {'O', 'A', kARing})) {
      cut(w, n >= 9 && endsNotAfter(w, "ENENES", {'O', 'A'}) && r1(w) <= n - 6 ? 6 : 4);
    } else if (n > 7 && endsNotAfter(w, "ERNES", {'O', 'A', kARing})) {
      cut(w, n >= 11 && ends(w, "HEDERNES") && r1(w) <= n - 8 ? 8 : 5);
    } else if (n > 7 && endsNotAfter(w, E_ACUTE "RNES", {'O', 'A', kARing})) {
      cut(w, n >= 11 && ends(w, "HED" E_ACUTE "RNES") && r1(w) <= n - 8 ? 9 : 6);
    } else if (consonantBefore(w, n - 3)) {
      cut(w, 3);
    } else {
      cut(w, 2);
    }
    return;
  }
  if (c == 'T' && r1(w) <= n - 3) {
    // STØRSTES loses STES after R and gives STØR. After Æ, Ø or Å only TES is cut, which keeps the
    // S just as afterE does.
    if (n > 6 && ends(w, "STES") && r1(w) <= n - 4) {
      if (before(w, n - 4, {'E'})) {
        cut(w, n > 7 && endsNotAfter(w, "ESTES", {'O', 'A', kAE, kARing}) ? 5 : 3);
      } else {
        cut(w, before(w, n - 4, {kAE, kOSlash, kARing}) ? 3 : 4);
      }
    } else if (n > 6 && endsNotAfter(w, "ETES", {'O', 'A'})) {
      cut(w, n >= 9 && endsNotAfter(w, "ERETES", {'O', 'A', kAE, kARing}) && r1(w) <= n - 6 ? 6 : 4);
    } else if (n >= 6 && consonantBefore(w, n - 3)) {
      cut(w, 3);
    } else {
      cut(w, 2);
    }
    return;
  }
  if (n > 6 && endsNotAfter(w, "ERES", {'O', 'A', kARing}) && r1(w) <= n - 4) {
    cut(w, 4);
  } else if (!before(w, n - 2, {'O', 'A', kARing})) {
    // Words that fail the region or length test of their letter group arrive here too: KVINDES has
    // 7 bytes and region1 at 4, above n - 4, so it loses only ES and gives KVIND.
    cut(w, 2);
  }
}

// 2e: a final ÉS, by the letter before it.
void inflectEAcuteS(W &w) {
  int n = w.n;
  // É fills two bytes, so the letter before ÉS sits at n - 4, where inflectES looks at n - 3. The
  // groups run parallel to those of inflectES, with cuts one byte longer for each É in the ending.
  unsigned char c = at(w, n - 4);
  if (c == 'D' && n > 7 && r1(w) <= n - 4) {
    if (ends(w, "ED" E_ACUTE "S")) {
      if (n > 9 && endsNotAfter(w, "ERED" E_ACUTE "S", {'O', 'A'}) && r1(w) <= n - 6) {
        cut(w, 7);
      } else {
        cut(w, before(w, n - 5, {'O', 'A', kARing}) ? 3 : 5);
      }
    } else if (ends(w, "END" E_ACUTE "S") && r1(w) <= n - 5) {
      if (n > 9 && endsNotAfter(w, "EREND" E_ACUTE "S", {'O', 'A'}) && r1(w) <= n - 7) {
        cut(w, 8);
      } else {
        cut(w, before(w, n - 6, {'O', 'A', kARing}) ? 3 : 6);
      }
    } else {
      cut(w, 3);
    }
    return;
  }
  if (c == 'N' && n > 6 && r1(w) <= n - 3) {
    if (n > 9 && endsNotAfter(w, "EREN" E_ACUTE "S", {'O', 'A'}) && r1(w) <= n - 6) {
      cut(w, 7);
    } else if (n >= 8 && endsNotAfter(w, "EN" E_ACUTE "S", {'O', 'A'})) {
      cut(w, n > 9 && endsNotAfter(w, "ENEN" E_ACUTE "S", {'O', 'A'}) && r1(w) <= n - 6 ? 7 : 5);
    } else if (n > 8 && endsNotAfter(w, "ERN" E_ACUTE "S", {'O', 'A', kARing})) {
      cut(w, n >= 12 && ends(w, "HEDERN" E_ACUTE "S") && r1(w) <= n - 8 ? 9 : 6);
    } else if (n > 7 && endsNotAfter(w, E_ACUTE "RN" E_ACUTE "S", {'O', 'A', kARing})) {
      cut(w, n >= 12 && ends(w, "HED" E_ACUTE "RN" E_ACUTE "S") && r1(w) <= n - 8 ? 10 : 7);
    } else if (consonantBefore(w, n - 4)) {
      cut(w, 4);
    } else {
      cut(w, 3);
    }
    return;
  }
  if (c == 'T' && r1(w) <= n - 3) {
    if (n > 7 && ends(w, "ST" E_ACUTE "S") && r1(w) <= n - 4) {
      if (before(w, n - 5, {'E'})) {
        cut(w, n > 8 && endsNotAfter(w, "EST" E_ACUTE "S", {'O', 'A', kAE, kARing}) ? 6 : 4);
      } else {
        cut(w, before(w, n - 5, {kAE, kOSlash, kARing}) ? 4 : 5);
      }
    } else if (n > 7 && ends(w, "ET" E_ACUTE "S")) {
      cut(w, n > 9 && endsNotAfter(w, "ERET" E_ACUTE "S", {'O', 'A', kAE, kARing}) && r1(w) <= n - 6 ? 7 : 5);
    } else if (n >= 7 && consonantBefore(w, n - 4)) {
      cut(w, 4);
    } else {
      cut(w, 3);
    }
    return;
  }
  if (n > 7 && endsNotAfter(w, "ER" E_ACUTE "S", {'O', 'A', kARing}) && r1(w) <= n - 4) {
    cut(w, 5);
  } else if (!before(w, n - 3, {'O', 'A'})) {
    cut(w, 3);
  }
}

// 2f: a final R.
void inflectR(W &w) {
  int n = w.n;
  // A final ÉR never matches ER, since É does not end in the byte E, so the two lists cannot both
  // apply.
  if (ends(w, E_ACUTE "R")) {
    if (n < 6) return;
    if (n > 8 && ends(w, "HED" E_ACUTE "R") && r1(w) <= n - 5) {
      removeEnding(w, "HED" E_ACUTE "R");
    } else if (n > 7 && endsNotAfter(w, "ER" E_ACUTE "R", {'O', 'A'}) && r1(w) <= n - 4) {
      removeEnding(w, "ER" E_ACUTE "R");
    } else if (n > 8 && endsNotAfter(w, "ERN" E_ACUTE "R", {'O', 'A'}) && r1(w) <= n - 5) {
      removeEnding(w, "ERN" E_ACUTE "R");
    } else if (endsNotAfter(w, E_ACUTE "R", {'O', 'A', kARing})) {
      removeEnding(w, E_ACUTE "R");
    }
  } else if (ends(w, "ER")) {
    // MULIGHEDER loses HEDER and gives MULIG; KVINDER falls through to the plain ER rule and gives
    // KVIND.
    if (n > 7 && ends(w, "HEDER") && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (n > 6 && endsNotAfter(w, "ERER", {'O', 'A'}) && r1(w) <= n - 4) {
      cut(w, 4);
    } else if (n > 6 && ends(w, E_ACUTE "RER") && r1(w) <= n - 4) {
      cut(w, 5);
    } else if (n > 7 && endsNotAfter(w, "ERNER", {'O', 'A'}) && r1(w) <= n - 5) {
      cut(w, 5);
    } else if (endsNotAfter(w, "ER", {'O', 'A', kARing})) {
      cut(w, 2);
    }
  }
}

// 2g: a final T.
void inflectT(W &w) {
  int n = w.n;
  // An ET after Å matches this rule and stays; the rule for any other T
  // would keep it as well (its T follows E).
  if (endsNotAfter(w, "ET", {'A', 'O'})) {
    // HUSET is too short for the ERET rule and loses ET, giving HUS. HUSETS gets here as HUSET
    // because the genitive S is already gone.
    if (n > 6 && endsNotAfter(w, "ERET", {'O', 'A'}) && r1(w) <= n - 4) {
      cut(w, 4);
    } else if (n > 7 && ends(w, E_ACUTE "RET") && r1(w) <= n - 4) {
      cut(w, 5);
    } else if (!before(w, n - 2, {kARing})) {
      cut(w, 2);
    }
  } else if (n > 5 && endsNotAfter(w, "ERT", {'O', 'A'}) && r1(w) <= n - 3) {
    cut(w, 3);
  } else if (!before(w, n - 1, {'S'})) {
    if (n > 5 && ends(w, "ENT") && r2(w) <= n - 3) {
      // After J, D, T, M or L the T is kept, and the general T rule below is not tried. DOKUMENT
      // therefore stays whole until undoubleFinal makes it DOKUMEN, as it does for DOKUMENTER.
      // Cutting the T here would let stepCleanup take EN as well, leaving DOKUM.
      if (!before(w, n - 3, {'J', 'D', 'T', 'M', 'L'})) cut(w, 1);
    } else if (!before(w, n - 1, {'A', 'E', 'I', 'O', 'U', kAE, kARing, kOSlash})) {
      cut(w, 1);
    }
  } else if (n >= 6 && endsNotAfter(w, "EST", {'O', 'A'})) {
    cut(w, 3);
  } else if (n > 6 && ends(w, "IGST") && r1(w) <= n - 4) {
    // Two bytes are cut so that IG remains: VIGTIGST becomes VIGTIG.
    cut(w, 2);
  } else {
    // STØRST becomes STØRS here, and stepCleanup later removes the S, so it meets STØRSTE at STØR.
    cut(w, 1);
  }
}

// 2h: a final ED.
void inflectED(W &w) {
  int n = w.n;
  if (n > 7 && endsNotAfter(w, "ETHED", {'O', 'A', kARing}) && r1(w) <= n - 5) {
    cut(w, 5);
  } else if (n > 6 && endsNotAfter(w, "ERED", {'O', 'A'}) && r1(w) <= n - 4) {
    cut(w, 4);
  } else if (ends(w, "HED")) {
    cut(w, 3);
  }
}

// Step 2: the first group whose condition holds runs.
void stepInflection(W &w) {
  int n = w.n;
  if (n <= 3 || r1(w) > n - 1) return;
  if (endsNotAfter(w, "E", {'O', 'A'}) || (n > 4 && endsNotAfter(w, E_ACUTE, {'O', 'A'}))) {
    // The last byte tells the two apart: a plain E is one byte, while É ends in a continuation
    // byte and takes two.
    cut(w, at(w, n - 1) == 'E' ? 1 : 2);
    afterE(w);
  } else if (n > 4 && at(w, n - 1) == 'N') {
    inflectN(w);
  } else if (n > 4 && ends(w, "ES")) {
    inflectES(w);
  } else if (n > 5 && ends(w, E_ACUTE "S")) {
    inflectEAcuteS(w);
  } else if (n > 4 && at(w, n - 1) == 'R') {
    inflectR(w);
  } else if (n > 4 && at(w, n - 1) == 'T' && r1(w) <= n - 2) {
    inflectT(w);
  } else if (n >= 6 && ends(w, "ED")) {
    inflectED(w);
  }
}

// Step 3: a final E or É.
void stepFinalE(W &w) {
  int n = w.n;
  if (n > 4 && endsNotAfter(w, "EE", {'O', 'A'})) {
    cut(w, 2);
  } else if (n > 5 && ends(w, E_ACUTE "E")) {
    cut(w, 3);
  } else if (n > 3 && endsNotAfter(w, "E", {'O', 'A', kEAcute, kARing})) {
    cut(w, 1);
  } else if (n >= 5 && endsNotAfter(w, E_ACUTE, {'O', 'A'})) {
    cut(w, 2);
  }
}

// Step 4: SK and I.
void stepSkI(W &w) {
  int n = w.n;
  if (n <= 3 || r1(w) > n - 2) return;
  if (n > 4 && ends(w, "SK") && r2(w) <= n - 2) {
    cut(w, n >= 6 && ends(w, "ISK") ? 3 : 2);
  } else if (at(w, n - 1) == 'I') {
    cut(w, 1);
  }
}

// Step 5, any last byte but G, R and L.
void deriveOther(W &w) {
  int n = w.n;
  if (n > 6 && at(w, n - 1) == 'T') {
    // Both endings lose two bytes, so IT remains of ITET and FR of FRIT.
    if (ends(w, "ITET") || ends(w, "FRIT")) cut(w, 2);
  } else if (n > 6 && (ends(w, "L\xC3\x98S") || ends(w, "LOES")) && r2(w) <= n - 4) {
    cut(w, 4);
  } else if (ends(w, "IV")) {
    cut(w, 2);
  } else if (n > 6 && ends(w, "TION") && r2(w) < n - 4) {
    // The T stays: INFORMATION has region2 at 5 and becomes INFORMAT. The comparison is strict, so
    // region2 must lie before the ending's first byte.
    cut(w, 3);
  } else if (n > 5 && ends(w, "ISM")) {
    // Overwriting one byte leaves the length valid. KOMMUNISM becomes KOMMUNIST, and undoubleFinal
    // then gives KOMMUNIS, the stem that KOMMUNIST itself gets.
    w.word[n - 1] = 'T';
  } else if (n >= 7 && endsNotAfter(w, "EREM", {'A', 'O'}) && r2(w) <= n - 4) {
    cut(w, 4);
  }
}

// Step 5: derivational endings.
void stepDerivation(W &w) {
  int n = w.n;
  if (n <= 4 || r2(w) > n - 2) return;
  unsigned char last = at(w, n - 1);
  if (last == 'G' && at(w, n - 2) != 'I') {
    if (n > 5 && ends(w, "ING") && r2(w) <= n - 3) {
      // ANSÆTNING has 10 bytes and region2 at 6, so NING goes and ANSÆT remains. BETALING has L
      // before ING and loses only three bytes.
      if (n >= 7 && at(w, n - 4) == 'N' && r2(w) <= n - 4) {
        cut(w, 4);
      } else if (n >= 8 && endsNotAfter(w, "ERING", {'O', 'A', kARing, kAE}) && r2(w) <= n - 5) {
        cut(w, 5);
      } else {
        cut(w, 3);
      }
    } else if (n > 6 && ends(w, "OLOG") && r2(w) <= n - 4) {
      cut(w, n >= 8 && at(w, n - 5) == 'I' ? 5 : 4);
    }
  } else if (last == 'G') {
    if (n >= 6 && ends(w, "LIG") && r2(w) <= n - 3) {
      cut(w, n >= 7 && endsNotAfter(w, "ELIG", {'O', 'A', kARing}) ? 4 : 3);
    } else if (n > 9 && (ends(w, "M\xC3\x86SSIG") || ends(w, "MAESSIG")) && r2(w) <= n - 7) {
      cut(w, 7);
    } else {
      cut(w, 2);
    }
  } else if (last == 'R') {
    if (n >= 6 && ends(w, "BAR") && r2(w) <= n - 3) cut(w, 3);
  } else if (last == 'L') {
    if (endsNotAfter(w, "EL", {'A', 'O'})) {
      cut(w, n >= 7 && endsNotAfter(w, "ABEL", {'A'}) && r2(w) <= n - 4 ? 4 : 2);
    } else if (ends(w, E_ACUTE "L")) {
      cut(w, n > 6 && endsNotAfter(w, "AB" E_ACUTE "L", {'A'}) && r2(w) <= n - 4 ? 5 : 3);
    } else if (n > 5 && endsNotAfter(w, "ABL", {'A'})) {
      cut(w, 3);
    }
  } else {
    deriveOther(w);
  }
}

// Step 6, rule 4: one final consonant rule.
void undoubleFinal(W &w) {
  int n = w.n;
  unsigned char last = at(w, n - 1);
  unsigned char b = at(w, n - 2);
  // At most one rule applies. BARN becomes BAR and SMUKK becomes SMUK, but KVIND keeps its D
  // because N is not among the letters before a removable D.
  if (last == b && oneOf(last, "BPRLKMGSFNDT")) {
    cut(w, 1);
  } else if (last == 'T' && n >= 5 && oneOf(b, "BDFGJKLMNPRS")) {
    cut(w, 1);
  } else if (last == 'N' && oneOf(b, "BGSMVKRPLT")) {
    cut(w, 1);
  } else if (ends(w, "DN")) {
    cut(w, n >= 5 && at(w, n - 3) == 'R' ? 2 : 1);
  } else if (last == 'D' && oneOf(b, "GLR")) {
    cut(w, 1);
  } else if (ends(w, "TR") || ends(w, "LG")) {
    cut(w, 1);
  }
}

// Step 6: last cleanups.
void stepCleanup(W &w) {
  // The length tests in this step and in undoubleFinal leave at least three bytes after every cut.
  if (w.n <= 3) return;
  int n = w.n;
  if (at(w, n - 1) == 'S' && !before(w, n - 1, {'E', 'I', 'U', 'S', kOSlash, kAE, kEAcute})) {
    cut(w, 1);
  } else if (n >= 5 && endsNotAfter(w, "EN", {'A', 'O', kARing})) {
    cut(w, 2);
  }
  n = w.n;
  if (n > 3 && at(w, n - 1) == 'L') {
    if (ends(w, "GL")) {
      // The cuts in stepDerivation and above may have moved region2, which among the cleanup rules
      // only the IGL test reads.
      stemEditRegions(&w);
      cut(w, n >= 6 && ends(w, "IGL") && r2(w) <= n - 3 ? 3 : 1);
    } else if (oneOf(at(w, n - 2), "VBMDNKRPLT")) {
      cut(w, 1);
    } else if (n > 4 && ends(w, "SL") && consonantBefore(w, n - 2)) {
      cut(w, 2);
    }
  }
  if (w.n > 3) undoubleFinal(w);
}

}  // namespace

int stemDanish(char *word) {
  if (word == nullptr) return 0;
  int n = stemUpperLength(word);
  // A word with any character that is not an upper-case letter has length -1 and is left
  // unchanged, like one under three bytes. The result is still 1; only NULL gives 0.
  if (n < STEM_MIN_LENGTH) return 1;
  W w;
  stemEditInit(&w, word, n);
  stepGenitive(w);
  // The regions are taken once the genitive S is gone, so that they describe the word the
  // inflection rules see.
  stemEditRegions(&w);
  stepInflection(w);
  stepFinalE(w);
  stemEditRegions(&w);
  stepSkI(w);
  stemEditRegions(&w);
  stepDerivation(w);
  stepCleanup(w);
  return 1;
}
