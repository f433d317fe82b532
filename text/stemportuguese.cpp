#include "text/stemportuguese.h"

#include <cstring>
#include <initializer_list>

#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

// Short names for the edit helpers; the rules below read like their text.
char at(const StemEdit &e, int k) { return stemEditByte(&e, k); }
bool ends(const StemEdit &e, const char *s) { return stemEditEnds(&e, s); }
bool endsAny(const StemEdit &e, std::initializer_list<const char *> list) {
  for (const char *s : list) {
    if (stemEditEnds(&e, s)) return true;
  }
  return false;
}
bool r1(const StemEdit &e, int k) { return stemEditInRegion1(&e, k); }
bool r2(const StemEdit &e, int k) { return stemEditInRegion2(&e, k); }
bool cut(StemEdit &e, int k) { return stemEditCut(&e, k); }
bool vowel(char c) { return c == 'A' || c == 'E' || c == 'I' || c == 'O'; }

// The thematic vowel k bytes from the end: A or E, or an I whose preceding
// byte is not E, O or A. An I that starts the word has no preceding byte and
// counts as thematic.
bool thematic(const StemEdit &e, int k) {
  char c = at(e, k), before = at(e, k + 1);
  return c == 'A' || c == 'E' || (c == 'I' && before != 'E' && before != 'O' && before != 'A');
}
// The word ends with a thematic vowel followed by s (the rules' "T" + s).
bool endsT(const StemEdit &e, const char *s) {
  int m = static_cast<int>(strlen(s));
  return e.n > m + 1 && memcmp(e.word + e.n - m, s, static_cast<size_t>(m)) == 0 && thematic(e, m + 1);
}

// P1. Each branch function is entered by the caller's test of the byte
// before the last and the branch's own condition; the first rule that
// applies removes its ending, and a branch that finds nothing leaves the
// word as it is (the rules of the fallback list are then not tried).
bool verbA(StemEdit &e) {
  const int n = e.n;
  const char last = at(e, 1);
  if (last == 'S') {
    if (n > 7 && r1(e, 4) && endsT(e, "RIAS")) return cut(e, 5);
    if (n > 6) {
      if (r1(e, 4) && endsT(e, "RAS")) return cut(e, 4);
      if (r1(e, 4) && endsAny(e, {"ADAS", "IDAS"})) return cut(e, 4);
    }
    if (n >= 6 && ends(e, "IAS")) return cut(e, 3);
    if (n < 7) return cut(e, 2);
    if (r1(e, 4) && ends(e, "AVAS")) return cut(e, 4);
    if (r1(e, 4) && endsAny(e, {"ICAS", "IVAS", "OSAS", "EZAS"})) return cut(e, 1);
    return cut(e, 2);
  }
  if (last == 'M') {
    if (n > 6 && r1(e, 4)) {
      if (endsT(e, "RIAM")) return cut(e, 5);
      if (endsT(e, "RAM")) return cut(e, 4);
    }
    if (n >= 6 && ends(e, "IAM")) return cut(e, 3);
    if (n < 7) return cut(e, 2);
    if (r1(e, 4) && ends(e, "AVAM")) return cut(e, 4);
    return cut(e, 2);
  }
  if (last == 'R' || last == 'I') return cut(e, 2);
  if (last == 'O' && n >= 7 && r1(e, 3) && endsT(e, "RAO")) return cut(e, 4);
  return false;
}

bool verbD(StemEdit &e) {
  if (e.n >= 7 && r1(e, 3) && endsT(e, "NDO")) return cut(e, 4);
  if (endsAny(e, {"ADO", "IDO", "ADA", "IDA"})) return cut(e, 3);
  return false;
}

bool verbE(StemEdit &e) {
  const int n = e.n;
  const char last = at(e, 1);
  if (last == 'S') {
    if (n > 7 && r1(e, 4) && (endsT(e, "SSES") || endsT(e, "STES") || endsT(e, "RDES")))
      return cut(e, 5);
    if (n > 6) {
      if (r1(e, 3) && endsT(e, "RES")) return cut(e, 4);
      // The region condition in brackets is TRES's; IAES has only the length.
      if (ends(e, "IAES")) return cut(e, 4);
    }
    if (n > 8 && r1(e, 5) && ends(e, "IDADES")) return cut(e, 1);
    if (n >= 8 && r1(e, 5) && endsAny(e, {"ADOES", "IDOES"})) return cut(e, 5);
    return cut(e, 2);
  }
  if (last == 'M') {
    if (n > 7 && r1(e, 4) && endsT(e, "SSEM")) return cut(e, 5);
    if (n >= 7 && endsT(e, "REM")) return cut(e, r1(e, 3) ? 4 : 2);
    return cut(e, 2);
  }
  if (last == 'I') {
    if (n >= 7 && endsT(e, "REI")) return cut(e, r1(e, 3) ? 4 : 2);
    return cut(e, 2);
  }
  if (last == 'R' || last == 'U') return cut(e, 2);
  return false;
}

bool verbI(StemEdit &e) {
  const int n = e.n;
  const char last = at(e, 1);
  if (last == 'S') {
    if (n < 6) return cut(e, 2);
    if (at(e, 3) == 'E') {
      if (n > 8 && r1(e, 5) && (endsT(e, "SSEIS") || endsT(e, "RIEIS"))) return cut(e, 6);
      if (n > 7 && at(e, 4) == 'V' && r1(e, 5)) {
        if (ends(e, "AVEIS")) return cut(e, 5);
        if (ends(e, "IVEIS") && r2(e, 5)) return cut(e, 5);
        // Any other VEIS, an IVEIS outside region 2 among them, ends the step.
        return false;
      }
      if (n > 7 && r1(e, 4) && endsT(e, "REIS")) return cut(e, 5);
      if (n >= 7 && r1(e, 5) && ends(e, "IEIS")) return cut(e, 4);
      return cut(e, 3);
    }
    if (at(e, 3) == 'A') return cut(e, 3);
    return cut(e, 2);
  }
  if (last == 'A') {
    if (n >= 7 && r1(e, 3) && endsT(e, "RIA")) return cut(e, 4);
    return cut(e, 2);
  }
  if (last == 'R' || last == 'U') return cut(e, 2);
  return false;
}

bool verbO(StemEdit &e) {
  const int n = e.n;
  const char last = at(e, 1);
  if (last == 'S' && n >= 7 && r1(e, 3)) {
    if (ends(e, "AMOS")) {
      if (n > 9 && r1(e, 6) && endsT(e, "RIAMOS")) return cut(e, 7);
      if (n > 8) {
        if (r1(e, 6) && ends(e, "AVAMOS")) return cut(e, 6);
        if (r1(e, 5) && endsT(e, "RAMOS")) return cut(e, 6);
      }
      if (n >= 8 && ends(e, "IAMOS")) return cut(e, 5);
      return cut(e, 4);
    }
    if (ends(e, "EMOS")) {
      if (n > 9 && r1(e, 6) && endsT(e, "SSEMOS")) return cut(e, 7);
      if (n >= 9 && r1(e, 6) && endsT(e, "REMOS")) return cut(e, 6);
      return cut(e, 4);
    }
    if (ends(e, "MOS")) {
      if (n >= 8 && r1(e, 4) && endsT(e, "RMOS")) return cut(e, 5);
      if (ends(e, "IMOS")) return cut(e, 4);
      return false;
    }
    if (endsAny(e, {"ADOS", "IDOS"})) return cut(e, 4);
    return false;
  }
  if (last == 'U') return cut(e, 2);
  return false;
}

// P1, the rules tried when no branch was entered.
bool verbOther(StemEdit &e) {
  const int n = e.n;
  if (n > 5 && r1(e, 2) && endsT(e, "RA")) return cut(e, 3);
  if (n >= 7 && r1(e, 3) && (endsT(e, "SSE") || endsT(e, "STE"))) return cut(e, 4);
  if (n >= 6) {
    if (r1(e, 3) && endsT(e, "RS")) return cut(e, 3);
    if (r1(e, 2) && ends(e, "AVA")) return cut(e, 3);
  }
  return false;
}

// P1: verb endings; true when the word changed.
bool portugueseVerb(StemEdit &e) {
  const int n = e.n;
  if (!(n > 3 && r1(e, 1))) return false;
  if (r1(e, 2) && ends(e, "RL")) return cut(e, 1);
  const char c2 = at(e, 2), last = at(e, 1);
  if (c2 == 'A' && n > 4) return verbA(e);
  if (c2 == 'D' && n >= 6 && r1(e, 2) && (last == 'O' || last == 'A')) return verbD(e);
  if (c2 == 'E' && n > 4) return verbE(e);
  if (c2 == 'I' && n > 4) return verbI(e);
  if (c2 == 'O' && n > 4) return verbO(e);
  return verbOther(e);
}

// P2: the plural S, only when P1 changed nothing.
bool portuguesePlural(StemEdit &e) {
  if (!(e.n > 3 && r1(e, 1) && at(e, 1) == 'S')) return false;
  if (ends(e, "NS")) return stemEditReplace(&e, 2, "M");
  if (ends(e, "SS")) return false;
  return cut(e, 1);
}

// P3: derivational endings. The three numbered parts are alternatives: a
// later part is tried only when the earlier ones removed nothing.
bool portugueseDerivational(StemEdit &e) {
  const int n = e.n;
  if (n > 8 && r1(e, 6) && ends(e, "AMENTE")) {
    if (n > 10 && r2(e, 8)) {
      if (endsAny(e, {"OSAMENTE", "ICAMENTE", "ADAMENTE"})) return cut(e, 8);
      if (ends(e, "IVAMENTE")) return cut(e, n >= 13 && r2(e, 10) && ends(e, "ATIVAMENTE") ? 10 : 8);
    }
    return cut(e, 6);
  }
  if (n > 4 && r1(e, 2) && ends(e, "EM")) return cut(e, 2);
  if (!(n >= 6 && r2(e, 3))) return false;
  if (n > 7 && r2(e, 5) && memcmp(e.word + n - 5, "MENT", 4) == 0) {
    if (n >= 9 && endsAny(e, {"AMENTO", "IMENTO"})) return cut(e, 6);
    if (at(e, 1) == 'E') {
      if (n > 11 && r2(e, 9) && endsAny(e, {"AVELMENTE", "IVELMENTE"})) return cut(e, 9);
      if (n > 9 && ends(e, "ARMENTE")) return cut(e, 7);
      return cut(e, 5);
    }
    return false;  // any other MENT plus a byte stays
  }
  if (at(e, 3) == 'I') {
    if (endsAny(e, {"ICA", "ICO"})) return cut(e, n >= 8 && endsAny(e, {"ADICA", "ADICO"}) ? 5 : 3);
    if (endsAny(e, {"IVA", "IVO"}))
      return cut(e, n >= 8 && r2(e, 5) && endsAny(e, {"ATIVA", "ATIVO"}) ? 5 : 3);
  }
  if (at(e, 3) == 'O') {
    if (endsAny(e, {"OSA", "OSO"})) return cut(e, 3);
    if (n >= 8 && r2(e, 4) && endsAny(e, {"ADORA", "ADORE"})) return cut(e, 5);
  }
  if (n >= 7 && ends(e, "ACAO")) return cut(e, 4);
  if (ends(e, "ACO")) return cut(e, 3);
  if (n > 7 && r2(e, 5) && ends(e, "IDADE")) {
    if (n > 11 && r2(e, 9) && ends(e, "ABILIDADE")) return cut(e, 9);
    if (n > 9 && r2(e, 7) && endsAny(e, {"IVIDADE", "ICIDADE"})) return cut(e, 7);
    return cut(e, 5);
  }
  // The length condition covers AVEL and IVEL, ISMO and ISTA, and ADOR; EZA
  // and the RIO endings, each introduced by "then", have their own.
  if (n > 6) {
    if (endsAny(e, {"AVEL", "IVEL", "ISMO", "ISTA"})) return cut(e, 4);
    if (at(e, 4) == 'I' && at(e, 3) == 'S') return false;  // any other IS plus two bytes
    if (ends(e, "ADOR")) return cut(e, 4);
  }
  if (ends(e, "EZA")) return cut(e, 3);
  if (n > 8 && r2(e, 4) && ends(e, "RIO")) {
    if (r2(e, 6) && endsAny(e, {"ATORIO", "ATARIO"})) return cut(e, 6);
    if (ends(e, "ARIO")) return cut(e, 4);
  }
  return false;
}

// P4: final letters.
void portugueseFinal(StemEdit &e) {
  if (e.n < 4) return;
  if (vowel(at(e, 1))) {
    cut(e, 1);
    for (int i = 0; i < 2 && e.n > 3 && vowel(at(e, 1)); ++i) cut(e, 1);
  }
  if (e.n > 4 && r2(e, 2) && endsAny(e, {"AG", "IC"})) cut(e, 2);
  if (e.n > 3) {
    if (ends(e, "GU")) {
      cut(e, 1);
      return;
    }
    if (ends(e, "QU") && r1(e, 2)) {
      stemEditReplace(&e, 2, "C");
      return;
    }
  }
  if (e.n >= 6 && at(e, 3) == 'E' && at(e, 2) == 'N' && r2(e, 3)) {
    if (at(e, 1) == 'C') {
      e.word[e.n - 1] = 'T';
    } else if (at(e, 1) == 'S') {
      cut(e, e.n > 6 && ends(e, "IENS") ? 4 : 3);
    }
  }
}

}  // namespace

int stemPortuguese(char *word) {
  if (word == nullptr) return 0;
  int n = stemUpperLength(word);
  if (n < STEM_MIN_LENGTH) return 1;
  StemEdit e;
  stemEditInit(&e, word, n);
  if (portugueseVerb(e)) {
    stemEditRegions(&e);
  } else if (portuguesePlural(e)) {
    stemEditRegions(&e);
  }
  if (portugueseDerivational(e)) stemEditRegions(&e);
  portugueseFinal(e);
  return 1;
}
