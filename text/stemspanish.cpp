#include "text/stemspanish.h"

#include <cstring>
#include <initializer_list>

#include "text/stemcommon.h"
#include "text/stemedit.h"

namespace {

// The light stemmer's endings, in the order they are tried.
const char *const kLightEndings[] = {
    "AMIENTO", "IMIENTO", "ACIONE", "UCIONE", "IDADE", "MENTE", "ADORA", "ADORE",
    "LOGIA",   "ACION",   "UCION",  "ISTA",   "ADOR",  "ABLE",  "IBLE",  "ANZA",
    "SELA",    "SELO",    "IDAD",   "IVO",    "IVA",   "OSO",   "OSA",   "ICO",
    "ICA",     "LA",      "LE",     "LO",     "ME",    "SE",
};

// Short names for the edit helpers; the rules below read like their text.
char at(const StemEdit &e, int k) { return stemEditByte(&e, k); }
bool ends(const StemEdit &e, const char *s) { return stemEditEnds(&e, s); }
bool endsAny(const StemEdit &e, std::initializer_list<const char *> list) {
  for (const char *s : list) {
    if (stemEditEnds(&e, s)) return true;
  }
  return false;
}
// The word ends with s followed by any one byte.
bool endsBeforeLast(const StemEdit &e, const char *s) {
  int m = static_cast<int>(strlen(s));
  return e.n > m + 1 && memcmp(e.word + e.n - 1 - m, s, static_cast<size_t>(m)) == 0;
}
bool r1(const StemEdit &e, int k) { return stemEditInRegion1(&e, k); }
bool r2(const StemEdit &e, int k) { return stemEditInRegion2(&e, k); }
bool cut(StemEdit &e, int k) { return stemEditCut(&e, k); }
bool vowel(char c) { return c == 'E' || c == 'I' || c == 'A' || c == 'O'; }
// A byte other than E, O or A (what an I of IRA, IRTE, IREMOS must follow).
bool notEOA(char c) { return c != 'E' && c != 'O' && c != 'A'; }
bool rOrO(char c) { return c == 'R' || c == 'O'; }

// Rules are tried in the order written; a rule whose ending or condition does
// not hold passes to the next one, and the first removal ends the step. Where
// a branch says "otherwise nothing" or a form "stays", the step ends there.

// S1: attached pronouns.
bool spanishPronoun(StemEdit &e) {
  const int n = e.n;
  if (!(n > 4 && r1(e, 2))) return false;
  const char last = at(e, 1), c3 = at(e, 3);
  if (at(e, 2) == 'L' && c3 != 'L' && c3 != 'U') {
    if (n > 6) {
      if (r1(e, 4) && endsAny(e, {"SELA", "SELO", "TELA", "TELO", "MELA", "MELO"})) return cut(e, 4);
      if (r1(e, 4) && endsAny(e, {"OSLA", "OSLO"}))
        return cut(e, n >= 8 && r1(e, 5) && at(e, 5) == 'N' ? 5 : 4);
    }
    // Read as the last alternative of the branch: it also applies to words
    // of more than 6 bytes that none of the longer pronouns ended (COMERLO
    // loses LO), not only to words of 6 bytes or fewer.
    if ((last == 'A' || last == 'E' || last == 'O') && rOrO(c3)) return cut(e, 2);
    return false;
  }
  if (n >= 6 && last == 'S') {
    if (n > 7) {
      if (r1(e, 5) && endsAny(e, {"SELAS", "SELOS", "TELAS", "TELOS", "MELAS", "MELOS"}))
        return cut(e, 5);
      if (r1(e, 5) && endsAny(e, {"OSLAS", "OSLOS"}))
        return cut(e, n >= 9 && r1(e, 6) && at(e, 6) == 'N' ? 6 : 5);
    }
    if (r1(e, 3) && endsAny(e, {"LAS", "LOS", "LES"}) && rOrO(at(e, 4))) return cut(e, 3);
    if (r1(e, 3) && ends(e, "NOS") && rOrO(at(e, 4))) return cut(e, 3);
    if (ends(e, "OS") && rOrO(c3)) return cut(e, 2);
    return false;
  }
  if (last == 'E') {
    if (endsAny(e, {"ME", "SE"}) && rOrO(c3)) return cut(e, 2);
    if (endsAny(e, {"ARTE", "ERTE", "OTE"}) || (ends(e, "IRTE") && notEOA(at(e, 5))))
      return cut(e, 2);
    return false;
  }
  if (ends(e, "RO")) return cut(e, 1);
  return false;
}

// S2: gerund.
bool spanishGerund(StemEdit &e) {
  const int n = e.n;
  if (!(n >= 7 && r1(e, 4) && ends(e, "NDO"))) return false;
  if (n > 7) {
    if (ends(e, "IENDO")) return cut(e, 5);
    if (ends(e, "UYENDO") && r1(e, 6)) return cut(e, 5);  // the U stays
  }
  if (ends(e, "ANDO")) return cut(e, 4);
  return false;
}

// S3a: a plural S before a derivational ending.
bool spanishDerivationalPlural(StemEdit &e) {
  const int n = e.n;
  if (!(n > 6 && at(e, 1) == 'S' && r1(e, 4))) return false;
  if (endsAny(e, {"ICAS", "ICOS", "IVAS", "IVOS"})) return cut(e, 1);
  const char c2 = at(e, 2);
  if (n > 7 && c2 == 'E' && r1(e, 5)) {
    if (n > 8 && ends(e, "IDADES")) return cut(e, 2);
    if (ends(e, "BLES")) return cut(e, 1);
    // The region condition in brackets belongs to CIONES alone; ADORES has
    // only the branch's own.
    if (n >= 9 && ((ends(e, "CIONES") && r1(e, 6)) || ends(e, "ADORES"))) return cut(e, 1);
  }
  if (n > 7 && c2 == 'A' && r1(e, 5)) {
    if (ends(e, "ISTAS")) return cut(e, 1);
    // As above: the bracket belongs to LOGIAS and OLOGAS, not to ADORAS.
    if (n >= 9 && ((endsAny(e, {"LOGIAS", "OLOGAS"}) && r1(e, 6)) || ends(e, "ADORAS")))
      return cut(e, 1);
  }
  if (n > 7 && c2 == 'O') {
    if (n > 10 && r1(e, 7) && ends(e, "MIENTOS")) return cut(e, 1);
    if (n > 8 && r1(e, 6) && ends(e, "OLOGOS")) return cut(e, 1);
    if (ends(e, "ISMOS")) return cut(e, 1);
  }
  if (n > 7 && r1(e, 5) && ends(e, "CIONS")) return cut(e, 1);
  return false;
}

// S3b: derivational endings in region 2.
bool spanishDerivational(StemEdit &e) {
  const int n = e.n;
  if (!(n > 5 && r2(e, 3))) return false;
  if (n > 6 && r2(e, 4) && ends(e, "IDAD")) {
    if (n > 10 && r2(e, 8) && endsAny(e, {"ABILIDAD", "IBILIDAD"})) return cut(e, 8);
    if (n > 8 && r2(e, 6) && endsAny(e, {"IVIDAD", "ICIDAD"})) return cut(e, 6);
    return cut(e, 4);
  }
  const char last = at(e, 1);
  if (last == 'O') {
    if (ends(e, "ICO")) return cut(e, n > 9 && r2(e, 7) && ends(e, "OLOGICO") ? 7 : 3);
    if (n > 6 && ends(e, "ISMO")) return cut(e, 4);
    if (n > 7 && r2(e, 5) && ends(e, "OLOGO")) return cut(e, 5);
    if (endsAny(e, {"OSO", "ERO"})) return cut(e, 3);
    if (n > 9 && r2(e, 7) && endsAny(e, {"IMIENTO", "AMIENTO"})) return cut(e, 7);
    if (ends(e, "IVO")) return cut(e, n >= 8 && r2(e, 5) && ends(e, "ATIVO") ? 5 : 3);
    return false;
  }
  if (last == 'A') {
    if (ends(e, "ICA")) return cut(e, n > 9 && r2(e, 7) && ends(e, "OLOGICA") ? 7 : 3);
    if (n > 7 && ends(e, "LOGIA")) return cut(e, 5);
    if (n > 7 && r2(e, 5) && ends(e, "OLOGA")) return cut(e, 5);
    if (ends(e, "OSA")) return cut(e, 3);
    if (n > 6 && ends(e, "ISTA")) return cut(e, 4);
    if (ends(e, "IVA")) return cut(e, n > 7 && r2(e, 5) && ends(e, "ATIVA") ? 5 : 3);
    if (n >= 8 && r2(e, 5) && ends(e, "ADORA"))
      return cut(e, n > 9 && r2(e, 7) && ends(e, "ICADORA") ? 7 : 5);
    return false;
  }
  if (last == 'E' && n >= 7) {
    if (endsAny(e, {"ABLE", "IBLE"})) return cut(e, 4);
    if (n > 7) {
      if (r2(e, 5) && ends(e, "ADORE")) return cut(e, n > 9 && r2(e, 7) && ends(e, "ICADORE") ? 7 : 5);
      if (r2(e, 5) && ends(e, "MENTE")) {
        if (at(e, 6) == 'A' && n >= 9) {
          if (n >= 11 && r2(e, 8) && endsAny(e, {"OSAMENTE", "ADAMENTE", "ICAMENTE"})) return cut(e, 8);
          if (r2(e, 8) && ends(e, "IVAMENTE"))
            return cut(e, n > 12 && r2(e, 10) && ends(e, "ATIVAMENTE") ? 10 : 8);
          return cut(e, 6);
        }
        // An AMENTE of 8 bytes would need region 2 at byte 3, which no word
        // has, so "not after A" is the only other case that can occur.
        if (at(e, 6) != 'A') {
          if (n >= 12 && endsAny(e, {"ABLEMENTE", "IBLEMENTE"})) return cut(e, 9);
          return cut(e, 5);
        }
      }
      if (r2(e, 5) && ends(e, "IDADE")) {
        if (n > 11 && r2(e, 9) && ends(e, "ABILIDADE")) return cut(e, 9);
        if (n > 9 && r2(e, 7) && endsAny(e, {"IVIDADE", "ICIDADE"})) return cut(e, 7);
        return cut(e, 5);
      }
    }
    if (n >= 9 && r2(e, 5) && ends(e, "CIONE")) {
      if (at(e, 6) == 'U') return cut(e, 5);  // the U stays
      if (n > 10 && r2(e, 7) && ends(e, "ICACIONE")) return cut(e, 8);
      if (ends(e, "ACIONE")) return cut(e, 6);
    }
    return false;
  }
  if (n > 7 && r2(e, 4) && ends(e, "CION")) {
    if (at(e, 5) == 'U') return cut(e, 4);  // the U stays
    if (n > 9 && r2(e, 7) && ends(e, "ICACION")) return cut(e, 7);
    if (ends(e, "ACION")) return cut(e, 5);
    return false;
  }
  if (ends(e, "LOG")) return cut(e, 3);
  if (n >= 7 && ends(e, "ADOR")) return cut(e, n >= 9 && r2(e, 6) && ends(e, "ICADOR") ? 6 : 4);
  return false;
}

// S4, the branch chosen by the byte before the last one.
bool spanishVerbBranch(StemEdit &e) {
  const int n = e.n;
  const char last = at(e, 1), c2 = at(e, 2);
  if (c2 == 'A' && n > 4) {
    if (n > 6) {
      if (r1(e, 4) && endsAny(e, {"RIAN", "RIAS"}) && at(e, 5) != 'T' && at(e, 5) != 'O')
        return cut(e, 4);
      if (r1(e, 4) && endsAny(e, {"ABAN", "ABAS"})) return cut(e, 4);
      if (r1(e, 4) && endsAny(e, {"RAN", "RAS"})) {
        if (n > 7 && endsAny(e, {"IERAN", "IERAS"})) return cut(e, 5);
        if (endsAny(e, {"ARAN", "ARAS", "ERAN", "ERAS"})) return cut(e, 4);
        if (endsAny(e, {"IRAN", "IRAS"}) && notEOA(at(e, 5))) return cut(e, 4);
        return cut(e, 2);
      }
    }
    if (n > 5) {
      if (endsAny(e, {"IAN", "IAS"})) return cut(e, 3);
      if (r1(e, 4) && endsAny(e, {"YAN", "YAS"}) && at(e, 4) == 'U') return cut(e, 3);
    }
    if (n >= 7 && r1(e, 4) && endsAny(e, {"IDAS", "ADAS"})) return cut(e, 4);
    if (endsAny(e, {"AD", "AN", "AR", "AS", "AL"})) return cut(e, 2);
    return false;
  }
  if (c2 == 'D' && n > 5 && r1(e, 3)) {
    if (n > 6 && at(e, 3) == 'N') {
      if (n > 7 && endsBeforeLast(e, "IEND")) return cut(e, 5);
      if (n > 8 && r1(e, 6) && endsBeforeLast(e, "UYEND")) return cut(e, 6);
      if (endsBeforeLast(e, "AND")) return cut(e, 4);
    }
    if (endsAny(e, {"ADA", "ADO", "IDA", "IDO"})) return cut(e, 3);
    return false;
  }
  if (c2 == 'O' && n > 6 && r1(e, 4)) {
    if (last == 'N') {
      if (n > 7 && ends(e, "IERON")) return cut(e, 5);
      if (n > 8 && ends(e, "UYERON")) return cut(e, 6);
      if (ends(e, "ARON")) return cut(e, 4);
    } else if (last == 'S' && at(e, 3) != 'M') {
      if (n > 9 && r1(e, 7) && ends(e, "ANDONOS")) return cut(e, 7);
      if (n > 8 && r1(e, 6) && ends(e, "ANDOOS")) return cut(e, 6);
      if (endsAny(e, {"ADOS", "IDOS"})) return cut(e, 4);
    } else if (last == 'S') {
      const char c4 = at(e, 4);
      if (c4 == 'A') {
        if (n > 9 && r1(e, 7) && ends(e, "IERAMOS")) return cut(e, 7);
        if (n > 8 && r1(e, 6)) {
          if (ends(e, "RIAMOS") && at(e, 7) != 'T') return cut(e, 6);
          if (endsAny(e, {"ARAMOS", "ABAMOS", "UYAMOS"})) return cut(e, 6);
        }
        if (n >= 8 && ends(e, "IAMOS")) return cut(e, 5);
        return cut(e, 4);
      }
      if (c4 == 'E') {
        if (n > 9 && r1(e, 7) && ends(e, "IESEMOS")) return cut(e, 7);
        if (n > 8 && r1(e, 6) &&
            (endsAny(e, {"AREMOS", "EREMOS"}) || (ends(e, "IREMOS") && notEOA(at(e, 7)))))
          return cut(e, 6);
        // ASEMOS is read as its own rule with only its region condition,
        // not under the length condition of the three before it.
        if (r1(e, 6) && ends(e, "ASEMOS")) return cut(e, 6);
        return cut(e, 4);
      }
      if (c4 == 'I') return cut(e, 4);
    }
    return false;
  }
  if (c2 == 'I' && n > 4) {
    if (last == 'S' && n >= 6) {
      const char c3 = at(e, 3);
      if (c3 == 'E') {
        if (n > 8 && r1(e, 6) && endsAny(e, {"IESEIS", "ASTEIS", "ISTEIS"})) return cut(e, 6);
        if (n > 7 && r1(e, 5) && ends(e, "ASEIS")) return cut(e, 5);
        if (n >= 7 && r1(e, 4) && ends(e, "REIS") && at(e, 5) != 'T') return cut(e, 4);
        return cut(e, 3);
      }
      if (c3 == 'A') {
        if (n > 8 && r1(e, 6) && ends(e, "IERAIS")) return cut(e, 6);
        // "not after T" belongs to RIAIS alone (as with RIAN and RIAMOS).
        if (n > 7 && r1(e, 5) &&
            (endsAny(e, {"ABAIS", "ARAIS"}) || (ends(e, "RIAIS") && at(e, 6) != 'T')))
          return cut(e, 5);
        if (n > 6 && r1(e, 4) && ends(e, "IAIS")) return cut(e, 4);
        if (n >= 8 && r1(e, 5) && ends(e, "UYAIS")) return cut(e, 5);
        return cut(e, 3);
      }
      return cut(e, 2);
    }
    if (last == 'A') {
      if (n > 7 && r1(e, 5) && at(e, 5) == 'I' && at(e, 4) == 'E') return cut(e, 5);
      if (n >= 7 && at(e, 3) == 'R' && r1(e, 4) &&
          (endsAny(e, {"ARIA", "ERIA"}) || (ends(e, "IRIA") && notEOA(at(e, 5)))))
        return cut(e, 4);
      return cut(e, 2);
    }
    if (last == 'D' || last == 'R' || last == 'O') return cut(e, 2);
    return false;
  }
  if (c2 == 'E' && n > 4) {
    if (n > 7 && r1(e, 5) && endsAny(e, {"IESES", "IESEN"})) return cut(e, 5);
    if (n > 6 && r1(e, 4) && endsAny(e, {"ASES", "ASEN", "UYES", "UYEN"})) return cut(e, 4);
    if (last == 'D' || last == 'R') return cut(e, 2);
    if (last == 'S' || last == 'N') {
      if (n > 7 && r1(e, 5) && at(e, 5) == 'I' && at(e, 4) == 'E') return cut(e, 5);
      if (n >= 7 && r1(e, 4) &&
          (endsAny(e, {"ARES", "AREN", "ERES", "EREN"}) ||
           (endsAny(e, {"IRES", "IREN"}) && notEOA(at(e, 5)))))
        return cut(e, 4);
      // A UES or UEN of fewer than 6 bytes is an ES or EN like any other.
      if (n >= 6 && endsAny(e, {"UES", "UEN"})) return cut(e, 3);
      return cut(e, 2);
    }
    return false;
  }
  return false;
}

// S4, the rules tried when the branch removed nothing.
bool spanishVerbRest(StemEdit &e) {
  const int n = e.n;
  if (n > 5 && at(e, 2) == 'R') {
    if (n > 6 && ends(e, "IERA")) return cut(e, 4);
    if (endsAny(e, {"ARA", "ARE", "ERA", "ERE"}) ||
        (endsAny(e, {"IRA", "IRE"}) && notEOA(at(e, 4))))
      return cut(e, 3);
    // "nothing else": a word of more than 5 bytes whose byte before the last
    // is R keeps its ending, also a final A.
    return false;
  }
  if (n > 5 && ends(e, "SE")) {
    if (ends(e, "ASE")) return cut(e, 3);
    if (n > 6 && ends(e, "IESE")) return cut(e, 4);
  }
  if (n > 6 && r1(e, 4) && endsAny(e, {"ASTE", "ISTE"})) return cut(e, 4);
  if (n > 5 && endsAny(e, {"UYA", "UYE", "UYO", "ABA"})) return cut(e, 3);
  if (n >= 9 && r1(e, 6) && endsAny(e, {"ANDOTE", "ANDOME"})) return cut(e, 6);
  if (at(e, 1) == 'A') return cut(e, 1);
  return false;
}

// S5: final letters.
void spanishFinal(StemEdit &e) {
  if (!(e.n > 3)) return;
  if (vowel(at(e, 1))) cut(e, 1);
  if (e.n > 3 && at(e, 1) == 'S' && r1(e, 1)) cut(e, 1);
  if (!(e.n > 3 && r1(e, 1))) return;
  if (vowel(at(e, 1))) {
    cut(e, 1);
    if (e.n > 3 && vowel(at(e, 1))) cut(e, 1);
  }
  // The alternatives below are tried in order and the first that applies is
  // the only one; the RR rule is the last of them.
  const char last = at(e, 1);
  if (ends(e, "GU")) {
    cut(e, 1);
  } else if (last == 'Q' || last == 'Z') {
    e.word[e.n - 1] = 'C';
  } else if (ends(e, "QU")) {
    stemEditReplace(&e, 2, "C");
  } else if (e.n > 4 && endsAny(e, {"ER", "EN"}) && at(e, 3) != 'I' && r1(e, 2)) {
    cut(e, 2);
  } else if (e.n > 4 && endsAny(e, {"AN", "OS"})) {
    cut(e, 2);
  } else if (e.n > 4 && endsAny(e, {"AD", "AL"}) && r2(e, 2)) {
    cut(e, 2);
  } else if (e.n > 4 && at(e, 2) == 'A') {
    return;  // any other A plus a byte ends the stemmer
  } else if (ends(e, "RR")) {
    cut(e, 1);
  }
}

}  // namespace

int stemSpanishLight(char *word) {
  if (word == nullptr) return 1;
  int n = static_cast<int>(strlen(word));
  if (n <= 3) return 1;
  if (word[n - 1] == 'S') word[--n] = 0;
  if (n <= 3) return 1;
  for (const char *ending : kLightEndings) {
    int m = static_cast<int>(strlen(ending));
    // A row that ends the word but would leave fewer than 3 bytes is passed
    // over, and the walk goes on to the later rows.
    if (n - m >= STEM_MIN_LENGTH && memcmp(word + n - m, ending, static_cast<size_t>(m)) == 0) {
      word[n - m] = 0;
      break;
    }
  }
  return 1;
}

int stemSpanish(char *word) {
  if (word == nullptr) return 0;
  int n = stemUpperLength(word);
  if (n < STEM_MIN_LENGTH) return 1;
  StemEdit e;
  stemEditInit(&e, word, n);
  spanishPronoun(e);
  stemEditRegions(&e);
  spanishGerund(e);
  stemEditRegions(&e);
  // S3 runs only when n > 3 and region 1 reaches the last byte; S4 only when
  // S3 removed nothing. The plural S that S3a removes counts as a removal.
  bool changed = false;
  if (e.n > 3 && r1(e, 1)) {
    changed = spanishDerivationalPlural(e);
    changed = spanishDerivational(e) || changed;
  }
  if (!changed && e.n > 3 && r1(e, 1)) {
    if (!spanishVerbBranch(e)) spanishVerbRest(e);
  }
  stemEditRegions(&e);
  spanishFinal(e);
  return 1;
}
