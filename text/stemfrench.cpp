/*
 * Reduces an upper-case French word to a stem by passing one StemEdit, which holds the word, its
 * byte length and two region starts, through seven steps. The order matters: the feminine and
 * plural step strips a final E, S or ES first, so the later steps look for bare forms such as ABL,
 * ISM, LOGIQU or EUS. The verb step hands what is left of the word to small clean-up helpers,
 * which remove an infinitive or ISS ending that the verb ending was hiding. Regions are recomputed
 * after each of the first four steps, and a test such as region1 <= n - 3 asks that the last three
 * bytes lie inside the region.
 */
#include "text/stemfrench.h"

#include <cstring>

#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

// Each accented capital takes two bytes, so it adds two to the cuts and one more than a plain
// letter to the length tests. Keeping the escapes in separate literals matters: in FR_E_ACUTE "E"
// the two are joined after the escape is read, while in one literal the E would be taken as
// another hex digit.
#define FR_E_ACUTE "\xC3\x89"
#define FR_E_GRAVE "\xC3\x88"
#define FR_A_CIRC "\xC3\x82"
#define FR_I_CIRC "\xC3\x8E"
#define FR_C_CEDIL "\xC3\x87"

char frenchLast(const StemEdit &f) { return f.n > 0 ? f.word[f.n - 1] : 0; }

// An index outside the word answers false, so callers may pass positions before the first byte
// without a test of their own.
bool frenchIsVowelAt(const StemEdit &f, int p) {
  return p >= 0 && p < f.n && stemIsVowel(f.word + p);
}

// The letter at p is after a consonant: the byte before it is not a vowel,
// or is a U that follows an O (OU counts as a consonant). A letter at the
// start of the word is not after anything.
bool frenchAfterConsonant(const StemEdit &f, int p) {
  if (p < 1 || p > f.n) return false;
  if (!frenchIsVowelAt(f, p - 1)) return true;
  return f.word[p - 1] == 'U' && p >= 2 && f.word[p - 2] == 'O';
}

// Ends with the suffix and is strictly longer than it.
bool frenchEndsWith(StemEdit &f, const char *suffix) {
  // The test gets no length, so the word must be NUL-terminated at f.n whenever this is called.
  return stemEndsWith(f.word, suffix) != nullptr;
}

// Ends with first followed by second (two parts of one ending).
bool frenchEndsWithPair(const StemEdit &f, const char *first, const char *second) {
  int a = static_cast<int>(strlen(first)), b = static_cast<int>(strlen(second));
  // This keeps the same strictly longer rule as frenchEndsWith and also keeps both comparisons
  // from starting before the word.
  if (f.n <= a + b) return false;
  return memcmp(f.word + f.n - a - b, first, static_cast<size_t>(a)) == 0 &&
         memcmp(f.word + f.n - b, second, static_cast<size_t>(b)) == 0;
}

// Clean-ups after a verb ending has been removed.
void frenchGeRepair(StemEdit &f) {
  // The E only keeps the G soft before A or O and is no part of the stem: MANGEON loses ON, which
  // leaves MANGE, and then becomes MANG like the other forms.
  if (f.n > 2 && frenchEndsWith(f, "GE")) stemEditCut(&f, 1);
}

// Removes the infinitive ending that a future or conditional ending leaves behind: PARLERAIT
// without AIT is PARLER, which becomes PARL. Each rule leaves at least four bytes, which is why ÉR
// needs seven bytes where ER and IR need six.
void frenchRCleanUp(StemEdit &f) {
  if (frenchLast(f) != 'R' || f.n < 5) return;
  if (f.n >= 6 && frenchEndsWith(f, "ER")) {
    stemEditCut(&f, 2);
  } else if (f.n >= 7 && frenchEndsWith(f, FR_E_ACUTE "R")) {
    stemEditCut(&f, 3);
  } else if (f.n >= 6 && frenchEndsWith(f, "IR") && frenchAfterConsonant(f, f.n - 2)) {
    stemEditCut(&f, 2);
  }
}

void frenchIssCleanUp(StemEdit &f) {
  if (f.n >= 7 && frenchEndsWith(f, "ISS") && frenchAfterConsonant(f, f.n - 3)) stemEditCut(&f, 3);
}

// Handles the ASS and ISS left when the first step has already taken E or ES. MANGEASSES arrives
// as MANGEASS, loses ASS to give MANGE, and the GE repair then leaves MANG.
void frenchSsCleanUp(StemEdit &f) {
  if (f.n < 7 || !frenchEndsWith(f, "SS")) return;
  if (frenchEndsWith(f, "ASS")) {
    stemEditCut(&f, 3);
    frenchGeRepair(f);
  } else if (frenchEndsWith(f, "ISS") && frenchAfterConsonant(f, f.n - 3)) {
    stemEditCut(&f, 3);
  }
}

// Feminine and plural endings. Each rule's length test is part of its
// condition: when it fails the later rules run (DÉS is too short for ÉS and
// loses only its S).
void frenchStepFeminine(StemEdit &f) {
  // stemFrench lets in only words of at least STEM_MIN_LENGTH bytes, so the bytes read before the
  // last one exist. No regions are set yet, which is why the rules here use lengths alone.
  const int n = f.n;
  const char last = f.word[n - 1];
  if (last == 'S') {
    const char *acc = f.word + n - 3;  // the character before S when it is É or È
    bool accented = n >= 3 && (memcmp(acc, FR_E_ACUTE, 2) == 0 || memcmp(acc, FR_E_GRAVE, 2) == 0);
    if (n >= 5 && f.word[n - 2] == 'E') {
      // The longest ending is tried first so that the participle vowel goes with the plural:
      // AIMÉES has seven bytes and loses four, giving AIM.
      if (n > 6 && frenchEndsWith(f, FR_E_ACUTE "ES")) {
        stemEditCut(&f, 4);
      } else if (n >= 6 && frenchEndsWith(f, "EES")) {
        stemEditCut(&f, 3);
      } else {
        stemEditCut(&f, 2);
      }
    } else if (accented && n > 5) {
      // The tail is rebuilt from the accent actually found, so one pair of tests serves both ÉS
      // and ÈS. RECRÉÉS has nine bytes, matches É plus ÉS and loses five, leaving RECR.
      char tail[4] = {acc[0], acc[1], 'S', 0};
      if (n > 7 && frenchEndsWithPair(f, FR_E_ACUTE, tail)) {
        stemEditCut(&f, 5);
      } else if (n >= 7 && frenchEndsWithPair(f, "E", tail)) {
        stemEditCut(&f, 4);
      } else {
        stemEditCut(&f, 3);
      }
    } else if (f.word[n - 2] == 'S' || (n > 4 && frenchEndsWith(f, "UIS") && f.word[n - 4] != 'O')) {
      // the S stays
    } else if (n > 3) {
      // ENFOUIS gets here because an O stands before its UIS, and loses its S. DEPUIS is held back
      // by the branch above, and a word of three bytes keeps its S.
      stemEditCut(&f, 1);
    }
  } else if (last == 'E') {
    if (n > 5 && frenchEndsWith(f, FR_E_ACUTE "E")) {
      stemEditCut(&f, 3);
    } else if (n >= 5 && frenchEndsWith(f, "EE")) {
      stemEditCut(&f, 2);
    } else if (n > 3) {
      stemEditCut(&f, 1);
    }
  } else if (frenchEndsWith(f, FR_E_ACUTE)) {
    if (n > 6 && frenchEndsWith(f, FR_E_ACUTE FR_E_ACUTE)) {
      stemEditCut(&f, 4);
    } else if (n >= 6 && frenchEndsWith(f, "E" FR_E_ACUTE)) {
      stemEditCut(&f, 3);
    } else if (n >= 5) {
      stemEditCut(&f, 2);
    }
  }
}

// The ENT endings of the T branch; ent is ENT or ÉNT, and every length
// condition is extra bytes higher for ÉNT (the branch's own n > 6 too). The
// alternatives form one chain: one whose condition fails (an IRENT after a
// vowel) lets the later ones be tried, down to the plain ENT.
void frenchVerbEnt(StemEdit &f, const char *ent, int extra) {
  const int n = f.n;
  const int e = static_cast<int>(strlen(ent));
  if (n > 8 + extra && frenchEndsWithPair(f, "AI", ent)) {
    // The ending may hide any of three remains, so the helpers run one after another and each
    // tests for its own: PARLERAIENT becomes PARLER and then PARL, while GROSSISSAIENT becomes
    // GROSSISS and then GROSS.
    stemEditCut(&f, 2 + e);
    frenchGeRepair(f);
    frenchIssCleanUp(f);
    frenchRCleanUp(f);
  } else if (n > 8 + extra && frenchEndsWithPair(f, "IR", ent) && frenchAfterConsonant(f, n - e - 2)) {
    stemEditCut(&f, 2 + e);
  } else if (n > 8 + extra && frenchEndsWithPair(f, "ER", ent)) {
    stemEditCut(&f, 2 + e);
  } else if (n > 9 + extra && (frenchEndsWithPair(f, FR_E_GRAVE "R", ent) ||
                               frenchEndsWithPair(f, FR_E_ACUTE "R", ent))) {
    stemEditCut(&f, 3 + e);
  } else if (n > 9 + extra && frenchEndsWithPair(f, "ISS", ent) && frenchAfterConsonant(f, n - e - 3)) {
    stemEditCut(&f, 3 + e);
  } else if (n > 9 + extra && frenchEndsWithPair(f, "ASS", ent)) {
    stemEditCut(&f, 3 + e);
    frenchGeRepair(f);
  } else if (frenchEndsWithPair(f, "M", ent) && f.word[n - e - 2] != 'A') {
    // a MENT not after A is left to the region-2 endings
  } else {
    // An AMENT comes down to here as well, so RÉCLAMENT leaves RÉCLAM. SEULEMENT has an E before
    // its MENT and keeps the whole ending for frenchStepRegion2, which removes EMENT.
    stemEditCut(&f, e);
  }
}

// AIT or AÎT already removed.
void frenchAfterAit(StemEdit &f) {
  frenchGeRepair(f);
  if (frenchLast(f) == 'R') {
    frenchRCleanUp(f);
  } else {
    frenchIssCleanUp(f);
  }
}

void frenchVerbT(StemEdit &f) {
  const int n = f.n;
  if (n > 6 && frenchEndsWith(f, "ENT")) {
    frenchVerbEnt(f, "ENT", 0);
  } else if (n > 7 && frenchEndsWith(f, FR_E_ACUTE "NT")) {  // n > 6, one byte higher
    frenchVerbEnt(f, FR_E_ACUTE "NT", 1);
  } else if (n > 6 && frenchEndsWith(f, "ANT")) {
    if (n > 9 && frenchEndsWith(f, "ISSANT") && frenchAfterConsonant(f, n - 6)) {
      stemEditCut(&f, 6);
    } else {
      stemEditCut(&f, 3);
    }
    frenchGeRepair(f);
  } else if (n > 6 && frenchEndsWith(f, "RONT")) {
    if (n > 8 && frenchEndsWith(f, "ERONT")) {
      stemEditCut(&f, 5);
    } else if (n > 8 && frenchEndsWith(f, "IRONT") && frenchAfterConsonant(f, n - 5)) {
      stemEditCut(&f, 5);
    } else {
      // Only ONT goes and the R stays: VENDRONT becomes VENDR, and the NDR rule of frenchStepYI
      // takes the R later.
      stemEditCut(&f, 3);
    }
  } else if (n > 6 && frenchEndsWith(f, "NT")) {
    // nothing
  } else if (n > 6 && frenchEndsWith(f, "AIT")) {
    stemEditCut(&f, 3);
    frenchAfterAit(f);
  } else if (n > 7 && frenchEndsWith(f, "A" FR_I_CIRC "T")) {
    stemEditCut(&f, 4);
    frenchAfterAit(f);
  } else if (n >= 6 && frenchEndsWith(f, "AT")) {
    stemEditCut(&f, 2);
    frenchGeRepair(f);
  } else if (n > 6 && frenchEndsWith(f, FR_A_CIRC "T")) {
    stemEditCut(&f, 3);
    frenchGeRepair(f);
  } else if (n >= 6 && frenchEndsWith(f, "IT") && frenchAfterConsonant(f, n - 2)) {
    stemEditCut(&f, 2);
  } else if (n >= 7 && frenchEndsWith(f, FR_I_CIRC "T") && frenchAfterConsonant(f, n - 3)) {
    stemEditCut(&f, 3);
  }
}

// After EZ or ON: a final I (not after F) goes, then the R or SS clean-up.
void frenchAfterEzOnI(StemEdit &f) {
  if (f.word[f.n - 2] != 'F') stemEditCut(&f, 1);
  if (f.n >= 6 && frenchLast(f) == 'R') {
    frenchRCleanUp(f);
  } else {
    frenchSsCleanUp(f);
  }
}

void frenchVerbEzOn(StemEdit &f) {
  if (frenchEndsWith(f, "ON")) {
    stemEditCut(&f, 2);
    frenchGeRepair(f);
    if (f.n >= 5 && frenchLast(f) == 'I') {
      frenchAfterEzOnI(f);
    } else if (f.n >= 6 && frenchLast(f) == 'R') {
      frenchRCleanUp(f);
    } else {
      frenchIssCleanUp(f);
    }
    return;
  }
  // The E after a G belongs to the ending here and goes with it, so MANGEZ gives MANG directly.
  stemEditCut(&f, 2);  // EZ, no GE repair
  if (f.n < 5) return;
  if (frenchLast(f) == 'I') {
    frenchAfterEzOnI(f);
  } else if (frenchLast(f) == 'R') {
    frenchRCleanUp(f);
  } else {
    frenchIssCleanUp(f);
  }
}

void frenchVerbIA(StemEdit &f) {
  const int n = f.n;
  if (n >= 6 && frenchEndsWith(f, "AI")) {
    stemEditCut(&f, 2);
    frenchGeRepair(f);
    if (frenchLast(f) == 'R') {
      frenchRCleanUp(f);
    } else {
      frenchIssCleanUp(f);
    }
  } else if (f.word[n - 1] == 'I') {
    if (frenchAfterConsonant(f, n - 1) && f.word[n - 2] != 'F') stemEditCut(&f, 1);
  } else {
    stemEditCut(&f, 1);  // A
    frenchGeRepair(f);
    if (frenchLast(f) == 'R') frenchRCleanUp(f);
  }
}

void frenchVerbMR(StemEdit &f) {
  const int n = f.n;
  if (f.word[n - 1] == 'M') {
    if (frenchEndsWith(f, "AM")) {
      stemEditCut(&f, 2);
      frenchGeRepair(f);
    } else if (frenchEndsWith(f, "IM")) {
      stemEditCut(&f, 2);
    } else if (n >= 7 && frenchEndsWith(f, FR_A_CIRC "M")) {
      // The first step has already taken the ES of such forms: PARLÂMES arrives as PARLÂM, which
      // is seven bytes, and loses three to give PARL.
      stemEditCut(&f, 3);
      frenchGeRepair(f);
    } else if (n >= 7 && frenchEndsWith(f, FR_I_CIRC "M")) {
      stemEditCut(&f, 3);
    }
    return;
  }
  if (frenchEndsWith(f, "ER")) {
    stemEditCut(&f, 2);
  } else if (n > 6 && (frenchEndsWith(f, FR_E_ACUTE "R") || frenchEndsWith(f, FR_E_GRAVE "R"))) {
    // ÈR is what remains of a feminine ÈRE, so DERNIÈRE and DERNIER both leave this step as DERNI.
    stemEditCut(&f, 3);
  } else if (frenchEndsWith(f, "IR") && frenchAfterConsonant(f, n - 2)) {
    stemEditCut(&f, 2);
  } else if (n >= 7 && frenchEndsWith(f, FR_I_CIRC "R") && frenchAfterConsonant(f, n - 3)) {
    stemEditCut(&f, 3);
  }
}

// Verb endings: the first branch whose condition holds runs.
void frenchStepVerb(StemEdit &f) {
  const int n = f.n;
  const char last = f.word[n - 1];
  // The T branch is guarded by region 1 and the others by length alone. The word is not tested
  // again after a branch has run, so a branch has to call the clean-ups it needs itself.
  if (f.region1 <= n - 3 && last == 'T') {
    frenchVerbT(f);
  } else if (n > 5 && (frenchEndsWith(f, "EZ") || frenchEndsWith(f, "ON"))) {
    frenchVerbEzOn(f);
  } else if (n > 4 && (last == 'I' || last == 'A')) {
    frenchVerbIA(f);
  } else if (n > 5 && (last == 'M' || last == 'R')) {
    frenchVerbMR(f);
  } else {
    frenchSsCleanUp(f);
  }
}

void frenchStepRegion1(StemEdit &f) {
  const int n = f.n;
  if (n <= 3 || f.region1 > n - 2) return;
  if (n < 6 || f.word[n - 3] != 'I') {
    if (f.word[n - 2] != 'I') {
      const char last = f.word[n - 1];
      if (f.word[n - 3] == 'E' && f.word[n - 2] == 'U') {
        // Brings the variants of one ending together as EU, which frenchStepRegion2 can then
        // remove: HEUREUX and HEUREUSE, the latter already cut to HEUREUS, both become HEUREU.
        if (last == 'S' || last == 'R' || last == 'X') stemEditCut(&f, 1);
      } else if (n > 8 && (frenchEndsWith(f, "EN" FR_C_CEDIL) || frenchEndsWith(f, "AN" FR_C_CEDIL))) {
        stemEditCut(&f, 4);
      } else if (n > 7 && (frenchEndsWith(f, "ENC") || frenchEndsWith(f, "ANC"))) {
        stemEditCut(&f, 3);
      } else if (n > 10 && f.region1 <= n - 8 && frenchEndsWith(f, "EMENT")) {
        // The cuts stop short of the whole ending on purpose: ABLEMENT keeps ABL and EUSEMENT
        // keeps EU for the region 2 rules. HEUREUSEMENT thus becomes HEUREU, as HEUREUX does.
        if (frenchEndsWith(f, "ABLEMENT")) {
          stemEditCut(&f, 5);
        } else if (frenchEndsWith(f, "EUSEMENT")) {
          stemEditCut(&f, 6);
        }
      } else if (n > 9 && f.region1 <= n - 7 && frenchEndsWith(f, "ATIONAL")) {
        stemEditCut(&f, 2);
      }
    } else if (f.word[n - 1] == 'F') {
      // The feminine has already lost its E, so ACTIVE stands as ACTIV and ACTIF has to match it.
      f.word[n - 1] = 'V';  // IF becomes IV
    } else if (frenchEndsWith(f, "BIL")) {
      // VISIBILITÉ has been cut to VISIBIL by the earlier steps and becomes VISIBL here, the same
      // form as VISIBLE without its E.
      f.word[n - 2] = 'L';  // BIL becomes BL
      stemEditCut(&f, 1);
    }
  } else if (n > 8 && f.region1 <= n - 5 &&
             (memcmp(f.word + n - 6, "LOGIST", 6) == 0 || memcmp(f.word + n - 6, "LOGIQU", 6) == 0)) {
    // BIOLOGISTE and BIOLOGIQUE, both without their E, meet here as BIOLOG.
    stemEditCut(&f, 3);
  } else if (frenchEndsWith(f, "ISM")) {
    // Puts JOURNALISME and JOURNALISTE on one stem, JOURNALIST, without changing the length.
    f.word[n - 1] = 'T';
  }
}

// A final ENT outside region 2 (also the last rule inside it).
void frenchRemoveEnt(StemEdit &f, bool withEAcute) {
  if (f.n > 8 && frenchEndsWith(f, "EMENT")) {
    stemEditCut(&f, 5);
  } else if (withEAcute && f.n > 9 && frenchEndsWith(f, FR_E_ACUTE "MENT")) {
    stemEditCut(&f, 6);
  } else {
    stemEditCut(&f, 3);
  }
}

void frenchRegion2T(StemEdit &f) {
  const int n = f.n;
  if (f.word[n - 2] == 'A') {
    if (n >= 8 && f.region2 <= n - 4 && frenchEndsWith(f, "ICAT")) {
      stemEditCut(&f, 4);
    } else {
      stemEditCut(&f, 2);
      frenchGeRepair(f);
    }
  } else if (frenchEndsWith(f, FR_A_CIRC "T")) {
    if (n >= 8 && f.region2 <= n - 4 && frenchEndsWith(f, "IC" FR_A_CIRC "T")) {
      stemEditCut(&f, 5);
    } else {
      stemEditCut(&f, 3);
      frenchGeRepair(f);
    }
  } else if (n > 7 && frenchEndsWith(f, "MENT") && f.region2 <= n - 4) {
    const char before = f.word[n - 5];
    // The longest ending comes first: AVERTISSEMENT has thirteen bytes and a T before the I, and
    // leaves AVERT when region 2 starts early enough. If a condition fails, the letter before MENT
    // decides below.
    if (n > 11 && frenchEndsWith(f, "ISSEMENT") && frenchAfterConsonant(f, n - 8) && f.region2 <= n - 8) {
      stemEditCut(&f, 8);
    } else if (before != 'E' && before != 'M') {
      stemEditCut(&f, 4);
    } else if (before == 'M') {
      if (frenchEndsWith(f, "AMMENT") && f.region2 <= n - 6) {
        stemEditCut(&f, 6);
        frenchGeRepair(f);
      } else {
        stemEditCut(&f, 3);
      }
    } else if (n <= 9) {
      stemEditCut(&f, 5);
    } else if (frenchEndsWith(f, "ALEMENT") && f.region2 <= n - 7) {
      // Takes the AL along with the adverb ending, so MUNICIPALEMENT gives MUNICIP, as MUNICIPAL
      // does through the AL rule of frenchStepRegion2.
      stemEditCut(&f, 7);
    } else {
      stemEditCut(&f, 5);
    }
  } else if (n > 6 && f.region1 <= n - 4 && frenchEndsWith(f, "ENT")) {
    frenchRemoveEnt(f, true);
  }
}

void frenchStepRegion2(StemEdit &f) {
  const int n = f.n;
  if (n <= 4 || f.region2 > n - 2) {
    // Outside region 2 only a final ENT is still looked at, and an ÉMENT then loses just its ENT.
    if (n >= 7 && f.region1 <= n - 4 && frenchEndsWith(f, "ENT")) frenchRemoveEnt(f, false);
    return;
  }
  const char last = f.word[n - 1];
  if (last == 'L') {
    if (frenchEndsWith(f, "AL")) {
      stemEditCut(&f, 2);
      frenchGeRepair(f);
    } else if (frenchEndsWith(f, "ABL") || frenchEndsWith(f, "IBL")) {
      stemEditCut(&f, 3);
      frenchGeRepair(f);
    }
  } else if (last == 'R') {
    if (frenchEndsWith(f, "UR") && frenchAfterConsonant(f, n - 2)) {
      stemEditCut(&f, 2);
    } else if (frenchEndsWith(f, FR_E_ACUTE "R")) {
      stemEditCut(&f, 3);
    } else if (frenchEndsWith(f, "ER")) {
      stemEditCut(&f, 2);
    }
  } else if (last != 'T') {
    if (frenchEndsWith(f, "EU")) {
      stemEditCut(&f, 2);
    } else if (n > 5 && frenchEndsWith(f, "AG")) {
      stemEditCut(&f, 2);
    } else if (n >= 7 && frenchEndsWith(f, "AUX")) {
      stemEditCut(&f, 3);
    }
  } else {
    frenchRegion2T(f);
  }
}

void frenchStepU(StemEdit &f) {
  const int n = f.n;
  if (n <= 4) return;
  if (f.word[n - 1] == 'U') {
    if (frenchEndsWith(f, "LOGU")) {
      // LOGU needs its own rule because a U after G is otherwise kept: DIALOGU becomes DIALOG,
      // while the QU of PRATIQU stays whole.
      stemEditCut(&f, 1);
    } else if (f.word[n - 2] != 'Q' && f.word[n - 2] != 'G' && f.region2 <= n - 1 && frenchAfterConsonant(f, n - 1)) {
      stemEditCut(&f, 1);
    }
  } else if (frenchEndsWith(f, "UT") && f.region2 <= n - 2 && frenchAfterConsonant(f, n - 2)) {
    stemEditCut(&f, 2);
  }
}

void frenchStepYI(StemEdit &f) {
  const int n = f.n;
  if (n < 4) return;
  const char last = f.word[n - 1];
  if (n >= 5 && last == 'Y' && f.region1 <= n - 1) {
    if (!frenchAfterConsonant(f, n - 1)) {
      // EMPLOYER has become EMPLOY, and this turns it into EMPLOI, the same as the noun.
      f.word[n - 1] = 'I';  // a Y after a vowel other than the U of OU
    } else {
      stemEditCut(&f, 1);
    }
  } else if (n >= 5 && last == 'I' && f.region1 <= n - 1 && frenchAfterConsonant(f, n - 1)) {
    stemEditCut(&f, 1);
  } else if (frenchEndsWith(f, "NDR") || frenchEndsWith(f, "RDR")) {
    stemEditCut(&f, 1);
  } else if (frenchEndsWith(f, "AUX") || frenchEndsWith(f, "EUX") || frenchEndsWith(f, "OUX")) {
    // Only the X goes, and since the U step has already run the U is kept: BIJOUX becomes BIJOU.
    stemEditCut(&f, 1);
  }
}

void frenchStepUndouble(StemEdit &f, int entry) {
  const int n = f.n;
  // entry is the length before the first step. A three-byte stem is undoubled only if the word
  // came in with fewer than six bytes, and a four-byte stem is left as it is. APPELL, from
  // APPELLE, becomes APPEL and so matches APPELER.
  if (!(n >= 5 || (n == 3 && entry < 6)) || f.region1 > n - 1) return;
  if (frenchEndsWith(f, "LL") || frenchEndsWith(f, "TT") || frenchEndsWith(f, "NN") || frenchEndsWith(f, "RR")) {
    stemEditCut(&f, 1);
  }
}

}  // namespace

int stemFrench(char *word) {
  if (word == nullptr) return 0;
  const int entry = stemUpperLength(word);
  if (entry < STEM_MIN_LENGTH) return 1;
  // The first step does not read the regions, so they start as unset and are first computed after
  // it.
  StemEdit f{word, entry, STEM_NO_REGION, STEM_NO_REGION};
  frenchStepFeminine(f);
  stemEditRegions(&f);
  frenchStepVerb(f);
  stemEditRegions(&f);
  frenchStepRegion1(f);
  stemEditRegions(&f);
  frenchStepRegion2(f);
  stemEditRegions(&f);
  frenchStepU(f);
  // The Y and I step and the undoubling keep the regions of the U step.
  frenchStepYI(f);
  frenchStepUndouble(f, entry);
  return 1;
}
