/*
 * Reduces a word in four passes over its end, each making at most one cut: inflection, short
 * endings, derivation, final consonant. Inside a pass n is the length on entry and positions count
 * back from it, so it is out of date after a cut and no rule reads on after one. A test such as
 * r1(w) <= n - 3 asks that region 1 start no later than the last three bytes. Some early rules
 * deliberately leave ER, BAR or ABEL standing for the derivation pass, so the order of the passes
 * matters.
 */
#include "text/stemnorwegian.h"

#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

using namespace stemedit;
using namespace stemedit::front;

constexpr uint32_t kAE = STEM_EDIT_AE;

// The character ending at pos (exclusive) is É.
bool eAcuteBefore(const W &w, int pos) { return before(w, pos, {STEM_EDIT_E_ACUTE}); }

// N1, a final ES after NES, DES or another letter. A rule whose conditions
// fail lets the next rule of its list try; a rule that says a word stays
// ends the step.
void inflectES(W &w) {
  int n = w.n;
  if (n > 5 && ends(w, "NES") && r1(w) <= n - 3) {
    if (n > 6 && at(w, n - 4) == 'E' && at(w, n - 5) != 'O') {
      // LEILIGHETENES (13 bytes) becomes LEILIG if region 1 starts by byte 6. NYHETENES has only
      // nine bytes, so it falls through to the last case, loses ENES and keeps HET.
      if (n > 9 && ends(w, "HETENES") && r1(w) <= n - 7) {
        cutAt(w, n - 7);
      } else if (n > 8 && ends(w, "\xC3\x89" "ENES")) {
        // É takes two bytes, so six go in all. The literal is split because E is a hex digit and
        // would otherwise be read as part of the escape before it.
        cutAt(w, n - 6);
      } else if (n >= 8 && ends(w, "EENES") && at(w, n - 6) != 'O') {
        cutAt(w, n - 5);
      } else {
        cut(w, 4);
      }
    } else if (ends(w, "ANES") && loneA(w, n - 4)) {
      cut(w, 4);
    } else if (n > 7 && ends(w, "ERNES") && !before(w, n - 5, {'O', 'A'}) && r1(w) <= n - 5) {
      cut(w, 5);
    } else {
      // After I, O or U the N is kept as part of the stem and only ES goes.
      cut(w, oneOf(at(w, n - 4), "IOU") ? 2 : 3);
    }
  } else if (n >= 7 && ends(w, "DES") && r1(w) <= n - 3) {
    if (ends(w, "EDES") && at(w, n - 5) != 'O') {
      cut(w, 4);
    } else if (n >= 8 && ends(w, "ENDES") && at(w, n - 6) != 'O' && r1(w) <= n - 4) {
      if (n > 9 && eAcuteBefore(w, n - 5)) {
        cutAt(w, n - 7);
      } else if (n >= 9 && ends(w, "EENDES") && at(w, n - 7) != 'O') {
        cutAt(w, n - 6);
      } else {
        cutAt(w, n - 5);
      }
    } else {
      // The D stays when neither EDES nor ENDES applied, so ANDES loses just ES.
      cut(w, 2);
    }
  } else if (!oneOf(at(w, n - 3), "OA")) {
    // Words too short for the NES and DES rules, or whose region 1 starts too late for them, also
    // arrive here: HUNDES, with six bytes, becomes HUND.
    cut(w, 2);
  }
}

// N1, a final S whose byte before is neither E nor A (third and fourth rule).
void inflectOtherS(W &w) {
  int n = w.n;
  if (n > 5 && at(w, n - 3) == 'E' && r1(w) <= n - 3) {
    bool oa = before(w, n - 3, {'O', 'A'});
    if (n > 8 && ends(w, "HETENS") && r1(w) <= n - 6) {
      cut(w, 6);
    } else if (ends(w, "ERS")) {
      if (n > 7 && eAcuteBefore(w, n - 3)) {
        // The accented letter goes with the ending: its two bytes and ERS make five.
        cutAt(w, n - 5);
      } else if (n >= 7 && ends(w, "EERS") && !before(w, n - 4, {'O', 'A'})) {
        cut(w, 4);
      } else {
        // After O or A the E is kept as part of the stem, so just the S is dropped.
        cut(w, oa ? 1 : 3);
      }
    } else if (ends(w, "ENS") || ends(w, "ETS")) {
      if (n > 7 && eAcuteBefore(w, n - 3)) {
        cutAt(w, n - 5);
      } else if (n >= 7 && at(w, n - 4) == 'E' && !before(w, n - 4, {'O', 'A'})) {
        cut(w, 4);
      } else if (at(w, n - 4) != 'O') {
        cut(w, 3);
      }
    }
    // Other words with E as the third byte from the end keep their S. ELS has to survive this step
    // for deriveOther to find it.
    return;
  }
  if ((consonantBefore(w, n - 1) && at(w, n - 2) != 'S') || at(w, n - 2) == 'O') cut(w, 1);
}

void inflectS(W &w) {
  int n = w.n;
  unsigned char b = at(w, n - 2);
  if (n > 4 && b == 'E') {
    inflectES(w);
  } else if (n > 4 && b == 'A') {
    if (n >= 6 && ends(w, "EAS") && at(w, n - 4) != 'O') {
      cut(w, 3);
    } else if (loneA(w, n - 2)) {
      cut(w, 2);
    } else if (ends(w, "AAAS")) {
      // Of three A's two stay; a word with exactly two before the S is left alone.
      cut(w, 2);
    }
  } else {
    inflectOtherS(w);
  }
}

// N1, a final E.
void inflectE(W &w) {
  int n = w.n;
  if (n > 5 && ends(w, "DE") && r1(w) <= n - 3) {
    // From seven bytes on, an NDE word loses ENDE or ANDE, with a preceding É or E where there is
    // one, or nothing at all, as with UNDE. At six bytes it fails this test and loses just the
    // final E below.
    if (n >= 7 && at(w, n - 3) == 'N') {
      if (n > 8 && ends(w, "\xC3\x89" "ENDE")) {
        cutAt(w, n - 6);
      } else if (n > 7 && ends(w, "EENDE")) {
        cutAt(w, n - 5);
      } else if (ends(w, "ENDE") || (ends(w, "ANDE") && loneA(w, n - 4))) {
        cut(w, 4);
      }
    } else if (ends(w, "EDE") && at(w, n - 4) != 'O') {
      cut(w, 3);
    } else {
      cut(w, 1);
    }
    return;
  }
  if (n > 4 && ends(w, "NE") && r1(w) <= n - 2) {
    if (ends(w, "ENE") && at(w, n - 4) != 'O') {
      if (n > 8 && ends(w, "HETENE") && r1(w) <= n - 6) {
        cut(w, 6);
      } else if (n > 7 && eAcuteBefore(w, n - 3)) {
        cutAt(w, n - 5);
      } else if (n >= 7 && ends(w, "EENE") && at(w, n - 5) != 'O') {
        cut(w, 4);
      } else if (n >= 6) {
        // A five-byte word in this branch stays whole, as ALENE does when region 1 starts by byte
        // 3.
        cut(w, 3);
      }
    } else if (n >= 6 && ends(w, "ANE") && loneA(w, n - 3)) {
      cut(w, 3);
    } else if (n > 6 && ends(w, "ERNE") && at(w, n - 5) != 'O' && r1(w) <= n - 4) {
      cut(w, 4);
    } else {
      // In this branch MASKINE keeps its N and gives MASKIN, while STOLNE gives STOL.
      cut(w, oneOf(at(w, n - 3), "IOU") ? 1 : 2);
    }
    return;
  }
  if (n > 5 && ends(w, "ERE") && !oneOf(at(w, n - 4), "OA") && r1(w) <= n - 2) {
    cut(w, 3);
    return;
  }
  // A TE whose letter tests fail goes on to the plain final E.
  if (n >= 7 && ends(w, "TE") && (at(w, n - 4) == 'E' || before(w, n - 3, {kAE})) && r1(w) <= n - 4) {
    // STUDERTE has an R before TE and loses both bytes. With another letter there, as in ELTE,
    // only the E goes and the T is left for the later steps.
    cut(w, at(w, n - 3) == 'R' ? 2 : 1);
    return;
  }
  if (!ends(w, "OE") && !ends(w, "AE")) cut(w, 1);
}

// N1, a final T.
void inflectT(W &w) {
  int n = w.n;
  if (ends(w, "ET")) {
    if (n >= 6 && ends(w, "HET") && r1(w) <= n - 3) {
      cut(w, 3);
    } else if (n > 6 && eAcuteBefore(w, n - 2)) {
      cut(w, 4);
    } else if (n >= 6 && ends(w, "EET") && !oneOf(at(w, n - 4), "OA")) {
      cut(w, 3);
    } else if (!ends(w, "OET")) {
      cut(w, 2);
    }
  } else if (ends(w, "ST")) {
    // Any other ST word keeps its T in this step; stepFinal may still take it.
    if (n > 5 && ends(w, "AST") && loneA(w, n - 3) && r1(w) <= n - 3) cut(w, 3);
  } else if (n > 5 && (ends(w, "ERT") || ends(w, "\xC3\x86RT")) && r1(w) <= n - 3) {
    // Only the T goes: the remaining ER or ÆR, like the BAR left by the next rule, is work for
    // deriveR.
    cut(w, 1);
  } else if (n >= 7 && ends(w, "BART") && r1(w) <= n - 4) {
    cut(w, 1);
  }
}

// N1, a final R.
void inflectR(W &w) {
  int n = w.n;
  if (n > 7 && ends(w, "HETER") && r1(w) <= n - 5) {
    cut(w, 5);
  } else if (n > 6 && ends(w, "\xC3\x89" "ER")) {
    cut(w, 4);
  } else if (n > 5 && ends(w, "EER") && at(w, n - 4) != 'O') {
    cut(w, 3);
  } else if (ends(w, "ER") && !oneOf(at(w, n - 3), "OA")) {
    cut(w, 2);
  } else if (ends(w, "AR") && !oneOf(at(w, n - 3), "AB") && !ends(w, "SVAR")) {
    // BAR is held back for deriveR, which can remove it whole from words of six bytes or more.
    // SVAR and AAR keep their ending too.
    cut(w, 2);
  }
}

// N1, a final EN.
void inflectEN(W &w) {
  int n = w.n;
  if (n > 7 && ends(w, "HETEN") && r1(w) <= n - 5) {
    cut(w, 5);
  } else if (n > 6 && ends(w, "\xC3\x89" "EN")) {
    cut(w, 4);
  } else if (n >= 6 && ends(w, "EEN") && at(w, n - 4) != 'O') {
    cut(w, 3);
  } else if (!ends(w, "OEN")) {
    cut(w, 2);
  }
}

// N1: inflectional endings, one branch by the last byte.
void stepInflection(W &w) {
  int n = w.n;
  if (n <= 3 || r1(w) > n - 1) return;
  unsigned char last = at(w, n - 1);
  if (last == 'S') {
    inflectS(w);
  } else if (last == 'E') {
    inflectE(w);
  } else if (last == 'T') {
    // Four-byte words keep a final T, R or EN in this step, though they can lose a final S, E or
    // A.
    if (n > 4) inflectT(w);
  } else if (last == 'R') {
    if (n > 4) inflectR(w);
  } else if (ends(w, "EN")) {
    if (n > 4) inflectEN(w);
  } else if (last == 'A') {
    if (ends(w, "EA") && at(w, n - 3) != 'O') {
      cut(w, 2);
    } else if (!ends(w, "AA")) {
      cut(w, 1);
    }
  } else if (ends(w, "\xC3\x89")) {
    cut(w, 2);
  }
}

// N2: short endings.
void stepShort(W &w) {
  int n = w.n;
  if (n <= 4 || r1(w) > n - 1) return;
  unsigned char last = at(w, n - 1);
  if (last == 'I') {
    cut(w, 1);
  } else if (last == 'A') {
    // A final double A stays, but a third A is dropped.
    if (!(ends(w, "AA") && at(w, n - 3) != 'A')) cut(w, 1);
  } else if (last == 'T') {
    if (ends(w, "ET") && !oneOf(at(w, n - 3), "MOA")) {
      cut(w, 2);
    } else if (n >= 8 && ends(w, "ABELT") && r1(w) <= n - 5) {
      // ABELTE has already lost its E and comes here as ABELT. Without the T, deriveOther can
      // recognise ABEL.
      cut(w, 1);
    }
  } else if (r2(w) <= n - 2 && ends(w, "SK")) {
    cut(w, n >= 6 && ends(w, "ISK") ? 3 : 2);
  }
}

// N3, a final G.
void deriveG(W &w) {
  int n = w.n;
  if (at(w, n - 2) != 'I') {
    if (n > 5 && ends(w, "LEG") && r1(w) <= n - 3) {
      cut(w, n >= 7 && ends(w, "ELEG") ? 4 : 3);
    } else if (n > 5 && ends(w, "ING") && r1(w) <= n - 3) {
      if (n > 7 && ends(w, "ERING") && at(w, n - 6) != 'O' && r1(w) <= n - 5) {
        cut(w, n > 8 && (ends(w, "IERING") || ends(w, "AERING")) ? 6 : 5);
      } else if (n > 9 && ends(w, "\xC3\x86RING")) {
        cutAt(w, n - 6);
      } else if (n >= 7 && ends(w, "NING") && r1(w) <= n - 4) {
        cut(w, 4);
      } else {
        cut(w, 3);
      }
    } else if (n >= 7 && ends(w, "OLOG") && r2(w) <= n - 4) {
      cut(w, n > 7 && ends(w, "IOLOG") ? 5 : 4);
    }
    return;
  }
  if (n > 5 && ends(w, "LIG") && r1(w) <= n - 3) {
    cut(w, n >= 7 && ends(w, "ELIG") ? 4 : 3);
  } else if (n > 5 && ends(w, "EIG")) {
    cut(w, 3);
  } else if (n > 8 && ends(w, "MESSIG") && r1(w) <= n - 6) {
    cut(w, 6);
  } else if (n >= 8 && ends(w, "AKTIG") && r1(w) <= n - 5) {
    cut(w, 5);
  } else {
    // A LIG that failed the length or region test above also ends here, losing IG and keeping its
    // L.
    cut(w, 2);
  }
}

// N3, a final R. In words of more than five bytes ER goes unless an O or an
// A after A comes before it (IER and AER with a lone A lose three bytes); in
// shorter words ER goes unless it follows O or A.
void deriveR(W &w) {
  int n = w.n;
  if (ends(w, "ER")) {
    unsigned char b = at(w, n - 3);
    if (n <= 5) {
      if (b != 'O' && b != 'A') {
        cut(w, 2);
        return;
      }
    } else if (!(b == 'O' || (b == 'A' && at(w, n - 4) == 'A'))) {
      cut(w, b == 'I' || loneA(w, n - 3) ? 3 : 2);
      return;
    }
  }
  // Reached by an ER that was kept and by every other final R, including the ÆR and BAR that
  // inflectT uncovers by removing a T.
  if (n > 6 && ends(w, "\xC3\x86R")) {
    cut(w, 3);
  } else if (n >= 6 && ends(w, "BAR") && r1(w) <= n - 3) {
    cut(w, 3);
  }
}

// N3, any other last byte.
void deriveOther(W &w) {
  int n = w.n;
  if (n > 5 && ends(w, "LOV") && r1(w) <= n - 3) {
    if (n > 6 && ends(w, "ELOV") && at(w, n - 5) != 'O') {
      cut(w, 4);
    } else if (n > 6 && ends(w, "SLOV")) {
      cut(w, n > 9 && ends(w, "HETSLOV") && r1(w) <= n - 7 ? 7 : 4);
    } else {
      cut(w, 3);
    }
  } else if (at(w, n - 1) == 'L' && n > 5 && r1(w) <= n - 3 && ((n > 6 && ends(w, "ABEL")) || ends(w, "ABL"))) {
    cut(w, ends(w, "ABEL") ? 4 : 3);
  } else if (n > 6 && ends(w, "SJON") && r2(w) <= n - 4) {
    // INFORMASJON loses ASJON and gives INFORM if region 2 starts by byte 7. At seven bytes only
    // SJON goes and the A stays, so short words keep more of their stem.
    cut(w, n >= 9 && ends(w, "IASJON") ? 6 : n >= 8 && ends(w, "ASJON") ? 5 : 4);
  } else if (n > 6 && ends(w, "ELS") && at(w, n - 4) != 'O' && r1(w) <= n - 3) {
    cut(w, 3);
  } else if (n >= 8 && ends(w, "OLOGI") && r2(w) <= n - 5) {
    cut(w, n > 8 && ends(w, "IOLOGI") ? 6 : 5);
  }
}

// N3: derivational endings.
void stepDerivation(W &w) {
  int n = w.n;
  if (n <= 4 || r1(w) > n - 1) return;
  unsigned char last = at(w, n - 1);
  if (last == 'G') {
    deriveG(w);
  } else if (last == 'R') {
    deriveR(w);
  } else {
    deriveOther(w);
  }
}

// N4: a final consonant, first match only.
void stepFinal(W &w) {
  int n = w.n;
  if (n <= 3) return;
  unsigned char last = at(w, n - 1);
  // In words of five bytes or more this branch claims each doubled last letter, so TT and SS stay
  // double. At four bytes the pair test is skipped and the T rule below takes one, turning NETT
  // into NET.
  if (n > 4 && last == at(w, n - 2)) {
    if (oneOf(last, "NLKM")) cut(w, 1);
  } else if (last == 'T' && consonantBefore(w, n - 1)) {
    cut(w, 1);
  } else if (ends(w, "GN") || ends(w, "VN")) {
    cut(w, 1);
  } else if (last == 'S' && consonantBefore(w, n - 1) && at(w, n - 2) != 'S') {
    cut(w, 1);
  }
}

}  // namespace

// Related forms meet across the steps. With region 1 starting at byte 4, STUDERTE loses TE and
// STUDERT loses T in stepInflection, stepShort leaves STUDER alone, and deriveR removes ER, so
// both end as STUD.
int stemNorwegian(char *word) {
  if (word == nullptr) return 0;
  int n = stemUpperLength(word);
  if (n < STEM_MIN_LENGTH) return 1;
  W w;
  stemEditInit(&w, word, n);
  stepInflection(w);
  // Region positions belong to the word as it was before the cut, so they are computed again
  // before the next step compares them with the new length.
  stemEditRegions(&w);
  stepShort(w);
  stemEditRegions(&w);
  stepDerivation(w);
  // This step looks at letters and length but at no region, so nothing is recomputed before it.
  stepFinal(w);
  return 1;
}
