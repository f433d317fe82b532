#include "text/stemgreek.h"

#include <cstring>
#include <initializer_list>

#include "text/stemcommon.h"

namespace {

// The rules are written once, in the Latin keys of the Greek keyboard
// layout (A B G D E Z H U I K L M N J O P R S T Y F X C V for Alpha to
// Omega); an alphabet says how a letter of the word reads as its key and
// how a key is written back.

// Keys of the Greek capitals U+0391 to U+03A9 (UTF-8 CE 91 to CE A9), by the
// second byte; U+03A2 is unassigned.
constexpr char kGreekKeys[] = "ABGDEZHUIKLMNJOPR\0STYFXCV";
constexpr unsigned kGreekFirst = 0x91, kGreekLast = 0xA9;

// Greek typed with Latin keys: one byte a letter, the byte is its key.
struct LatinKeys {
  static constexpr int kWidth = 1;
  static char key(const char *p) { return *p; }
  static void setKey(char *p, char k) { *p = k; }
  static void regions(const char *word, int *region1, int *region2) {
    // A byte that is no ASCII letter stops the walk; the stemmer then reads
    // the word as having no regions at all (not the positions found before
    // that byte), so only the rules without region tests can apply.
    if (stemGreekLatinRegions(word, region1, region2, nullptr) == STEM_GREEK_REGIONS_BAD_BYTE)
      *region1 = *region2 = STEM_NO_REGION;
  }
};

// Greek capitals in UTF-8: two bytes a letter, CE and a second byte.
struct GreekCapitals {
  static constexpr int kWidth = 2;
  static char key(const char *p) {
    unsigned lead = static_cast<unsigned char>(p[0]), second = static_cast<unsigned char>(p[1]);
    if (lead != 0xCE || second < kGreekFirst || second > kGreekLast) return 0;
    return kGreekKeys[second - kGreekFirst];
  }
  // Only the second byte changes: every Greek capital starts with CE.
  static void setKey(char *p, char k) {
    for (unsigned i = 0; i <= kGreekLast - kGreekFirst; ++i) {
      if (kGreekKeys[i] == k) {
        p[1] = static_cast<char>(kGreekFirst + i);
        return;
      }
    }
  }
  static void regions(const char *word, int *region1, int *region2) {
    stemGreekRegions(word, region1, region2, nullptr);
  }
};

// The word being stemmed, read letter by letter from the end. Letters are
// counted from the end in steps of the alphabet's width, so a word whose
// byte length is no multiple of it (a letter of another width mixed in) is
// still never read or cut outside its bytes.
template <class A>
struct GreekWord {
  char *word;
  int bytes;
  int region1, region2;

  int n() const { return bytes / A::kWidth; }
  // Byte position k letters before the end.
  int pos(int k) const { return bytes - k * A::kWidth; }
  // Key of the k-th letter from the end (1 is the last); 0 when none.
  char last(int k) const { return k >= 1 && k <= n() ? A::key(word + pos(k)) : 0; }
  // The word has more letters than keys and ends with them.
  bool ends(const char *keys) const {
    int m = static_cast<int>(strlen(keys));
    if (n() <= m) return false;
    for (int i = 0; i < m; ++i) {
      if (last(m - i) != keys[i]) return false;
    }
    return true;
  }
  bool endsAny(std::initializer_list<const char *> list) const {
    for (const char *s : list) {
      if (ends(s)) return true;
    }
    return false;
  }
  // Region 1 (2) starts at or before the byte k letters before the end.
  bool r1(int k) const { return region1 <= pos(k); }
  bool r2(int k) const { return region2 <= pos(k); }
  bool cut(int k) {
    if (k > n()) k = n();
    bytes = pos(k);
    word[bytes] = 0;
    return true;
  }
  void setLast(char key) { A::setKey(word + pos(1), key); }
  void regions() { A::regions(word, &region1, &region2); }
};

// Rules are tried in the order written; a rule whose ending or condition
// does not hold passes to the next one. Branches end where the rules say so.

// Step 1: inflectional endings.
template <class A>
void greekInflection(GreekWord<A> &g) {
  const int n = g.n();
  if (!(n > 3 && g.r1(1))) return;
  const char c1 = g.last(1), c2 = g.last(2);
  if (n > 4 && c1 == 'S' && g.r1(2)) {
    switch (c2) {
      case 'H':
        g.cut(2);
        return;
      case 'O':
        g.cut(n > 7 && g.ends("MATOS") && g.region2 < g.pos(5) ? 4 : 2);
        return;
      case 'A':
        if (n > 6 && g.ends("NTAS") && g.r1(4)) {
          g.cut(n >= 8 && g.endsAny({"ONTAS", "VNTAS"}) ? 5 : 4);
        } else {
          g.cut(2);
        }
        return;
      case 'E':
        if (n > 7 && g.r1(4) && g.ends("OYDES")) {
          g.cut(5);
        } else if (n > 6 && g.r1(4) && g.ends("HDES")) {
          g.cut(4);
        } else {
          g.cut(2);
        }
        return;
      case 'V':
        g.cut(n >= 6 && g.ends("EVS") ? 3 : 2);
        return;
      default:
        if (n >= 6 && g.endsAny({"EIS", "OYS"})) g.cut(3);
        return;
    }
  }
  if (n > 4 && c1 == 'I') {
    if (c2 == 'O') {
      g.cut(2);
    } else if (c2 == 'E') {
      g.cut(n >= 6 && g.ends("AEI") ? 3 : 2);
    } else if (c2 == 'A' && n >= 7) {
      const char c3 = g.last(3);
      if (c3 == 'T' && g.r1(4)) {
        if (n > 7 && g.ends("NTAI")) {
          if (n > 8 && g.ends("OYNTAI")) {
            g.cut(6);
          } else if (g.endsAny({"ONTAI", "ANTAI", "VNTAI", "ENTAI"})) {
            g.cut(5);
          }
        } else if (n > 7 && g.ends("EITAI")) {
          g.cut(5);
        } else if (g.endsAny({"ATAI", "ETAI"})) {
          g.cut(4);
        }
      } else if (c3 == 'S' && g.r1(4)) {
        if (g.ends("ASAI")) {
          g.cut(4);
        } else if (n > 7 && g.ends("EISAI")) {
          g.cut(5);
        } else if (g.ends("ESAI")) {
          g.cut(4);
        }
      } else if (c3 == 'M' && g.r1(4)) {
        if (g.endsAny({"OMAI", "VMAI"})) {
          g.cut(4);
        } else if (n >= 8 && g.endsAny({"IEMAI", "OYMAI"})) {
          g.cut(5);
        }
      }
    }
    return;
  }
  switch (c1) {
    case 'E': {
      g.cut(1);
      const int m = g.n();
      const char d1 = g.last(1), d2 = g.last(2);
      if (m < 5) return;
      if (d1 == 'T' && g.r1(2)) {
        if (d2 == 'E' || d2 == 'A') {
          g.cut(2);
        } else if (d2 != 'S') {
          if (m > 5 && g.ends("EIT")) {
            g.cut(3);
          } else if (g.ends("CT")) {
            g.cut(1);
          }
        } else if (m > 7 && g.ends("AST")) {
          if (m > 8 && g.last(4) == 'M' && g.r1(5) && g.ends("OYMAST")) {
            g.cut(6);
          } else if (m > 8 && g.last(4) == 'M' && g.r1(5) && g.ends("OMAST")) {
            g.cut(5);
          } else if (m >= 9 && g.r1(5) && g.ends("OSAST")) {
            g.cut(5);
          }
        } else if (g.ends("HST")) {
          g.cut(1);
        } else if (m >= 6 && g.ends("EST")) {
          g.cut(3);
        }
      } else if (d1 == 'M' && g.r1(2)) {
        if (m > 5 && g.ends("OYM")) {
          g.cut(3);
        } else if (g.endsAny({"AM", "OM"})) {
          g.cut(2);
        }
      } else if (d1 == 'N' && g.r1(2)) {
        if (m > 5 && g.r1(3) && g.ends("OYN")) {
          g.cut(3);
        } else if (m > 6 && g.r1(3) && g.ends("OTAN")) {
          g.cut(4);
        } else if (g.ends("AN")) {
          g.cut(2);
        }
      }
      return;
    }
    case 'N':
      if (!(n > 4 && g.r1(2))) return;
      if (c2 == 'A') {
        if (n > 6 && g.r1(4) && g.ends("OTAN")) {
          g.cut(4);
        } else if (n > 7 && g.r1(5) && g.endsAny({"ONTAN", "OYTAN"})) {
          g.cut(5);
        } else if (n > 8 && g.r1(6) && g.ends("OYNTAN")) {
          g.cut(6);
        } else if (n > 9 && g.r1(7) && g.ends("OMASTAN")) {
          g.cut(7);
        } else {
          g.cut(2);
        }
      } else if (c2 == 'V') {
        if (n > 7 && g.r1(5) && g.ends("OYDVN")) {
          g.cut(5);
        } else if (n > 6 && g.r1(4) && g.ends("HDVN")) {
          g.cut(4);
        } else if (n > 5 && g.endsAny({"OVN", "EVN"})) {
          g.cut(3);
        } else if (n > 7 && g.r2(5) && g.ends("MATVN")) {
          g.cut(4);
        } else {
          g.cut(2);
        }
      } else if (n > 5 && g.ends("OYN")) {
        g.cut(n >= 8 && g.endsAny({"OMOYN", "OSOYN"}) ? 5 : 3);
      } else if (g.ends("ON")) {
        g.cut(2);
      }
      return;
    case 'O':
    case 'H':
      g.cut(1);
      return;
    case 'V':
      g.cut(n >= 5 && g.ends("AV") ? 2 : 1);
      return;
    case 'A':
      if (n > 6 && g.r1(4) && g.ends("MATA")) {
        g.cut(3);
      } else if (n > 5 && g.ends("EIA")) {
        g.cut(3);
      } else if (n >= 8 && g.r1(5) && g.ends("OYNTA")) {
        g.cut(5);
      } else {
        g.cut(1);
      }
      return;
    default:
      if (n >= 5 && g.ends("OY")) g.cut(2);
      return;
  }
}

// Step 2: short endings. False when the derivational step is to be skipped.
template <class A>
bool greekShortEndings(GreekWord<A> &g) {
  const int n = g.n();
  if (!(n > 3 && g.r1(1))) return true;
  const char c1 = g.last(1), c2 = g.last(2);
  if (c1 == 'I') {
    if (n >= 5 && g.ends("EI")) {
      g.cut(2);
    } else if (c2 != 'O' && c2 != 'A') {
      g.cut(1);
    }
  } else if (c1 == 'E') {
    g.cut(1);
  } else if (c1 == 'T' && g.r1(2)) {
    if (g.ends("ST")) {
      g.cut(1);
    } else if (n > 6 && g.r1(4) && g.ends("OTHT")) {
      g.cut(4);
    }
  } else {
    if (n < 5) return false;
    if (c1 == 'S' && g.r1(2) && (c2 == 'E' || (c2 == 'A' && g.last(3) != 'I'))) g.cut(1);
  }
  if (g.n() < 5) return false;
  if (g.r1(2) && g.ends("TR")) g.cut(1);
  return true;
}

// Step 3: derivational endings.
template <class A>
void greekDerivation(GreekWord<A> &g) {
  const int n = g.n();
  if (!(n > 4 && g.r1(1))) return;
  const char c1 = g.last(1), c2 = g.last(2);
  if (c2 == 'H' && c1 != 0 && strchr("RMDNSTU", c1) != nullptr) {
    g.cut(2);
    return;
  }
  if (c2 == 'V') {
    if (g.ends("VN")) {
      g.cut(n >= 6 && g.ends("EVN") ? 3 : 2);
    } else if (g.endsAny({"VT", "VS"})) {
      g.cut(2);
    }
    return;
  }
  if (c1 == 'K') {
    if (!g.r2(2)) return;
    if (c2 == 'H') {
      if (n > 6 && g.r1(4) && g.ends("HUHK")) {
        g.cut(4);
      } else if (n > 7 && g.r1(5) && g.ends("ISTHK")) {
        g.cut(3);
      } else {
        g.cut(2);
      }
    } else if (c2 == 'I' && n >= 7 && g.ends("TIK")) {
      if (g.r2(4) && g.ends("STIK")) {
        g.cut(3);
      } else if (g.r2(4) && g.ends("HTIK")) {
        g.cut(4);
      } else if ((n > 8 && g.ends("KRATIK")) || (n > 7 && g.ends("MATIK"))) {
        g.cut(2);
      }
    }
    return;
  }
  if (n > 5) {
    if (c1 == 'T' && g.r1(3)) {
      if (c2 == 'N') {
        if (g.ends("ONT") || (g.ends("ANT") && g.r2(3))) {
          g.cut(3);
        } else if (n > 6 && g.ends("OYNT")) {
          g.cut(4);
        }
      } else if (g.ends("IST")) {
        g.cut(1);
      }
      return;
    }
    if (g.ends("MEN") && g.r2(3)) {
      if (n > 6 && g.endsAny({"OMEN", "VMEN", "HMEN", "EMEN"})) {
        g.cut(4);
      } else if (n > 7 && g.endsAny({"OYMEN", "EIMEN"})) {
        g.cut(5);
      } else if (n > 7 && g.r2(5) && g.ends("ISMEN")) {
        g.cut(5);
      } else {
        g.cut(3);
      }
      return;
    }
    if (g.ends("OYS") && g.r1(3)) {
      g.cut(n >= 7 && g.ends("IOYS") ? 4 : 3);
      return;
    }
  }
  if (c1 == 'M') {
    if (g.r2(2) && g.ends("IM")) {
      g.cut(2);
    } else if (n >= 6 && g.r1(3) && g.ends("ISM")) {
      g.cut(1);
    }
  }
}

// Step 4: stem endings.
template <class A>
void greekStemEnding(GreekWord<A> &g) {
  const int n = g.n();
  if (!(n > 3 && g.r1(1))) return;
  if (n > 4 && g.ends("MAT")) {
    if (n >= 6 && g.r2(3) && g.ends("HMAT")) {
      g.cut(4);
    } else {
      g.cut(g.last(4) != 'M' ? 2 : 3);
    }
    return;
  }
  bool dropLast =
      g.endsAny({"MM", "LL", "SS", "NN", "SU", "ST", "SM"}) ||
      (g.endsAny({"NU", "NS"}) && g.r1(2)) || (n >= 7 && g.r1(4) && g.ends("UENT")) ||
      (g.endsAny({"YT", "YU", "YS"}) && g.region1 < g.pos(2)) ||
      g.endsAny({"XU", "XT", "JT", "RU", "LU", "FU", "AU"});
  if (dropLast) {
    g.cut(1);
    return;
  }
  if (n > 4 && g.last(1) == 'U') {
    if (g.ends("EU")) {
      g.cut(2);
    } else if (g.ends("VU") && g.r1(2)) {
      g.cut(n >= 6 && g.ends("UVU") ? 3 : 2);
    }
    return;
  }
  if (n > 5 && g.r1(3) && g.ends("EIS")) {
    if (n >= 7 && g.ends("UEIS")) {
      if (n < 8) {
        g.cut(4);
      } else if (g.endsAny({"HUEIS", "EUEIS"})) {
        g.cut(5);
      } else if (g.ends("VUEIS")) {
        g.cut(n >= 9 && g.ends("UVUEIS") ? 6 : 5);
      } else {
        g.cut(4);
      }
    } else {
      // A UEIS of 6 letters has no rule of its own and is an EIS like any other.
      g.cut(3);
    }
  }
}

// Step 5: the THEN and EY endings.
template <class A>
void greekThenEnding(GreekWord<A> &g) {
  const int n = g.n();
  if (n > 5 && g.r1(3) && g.ends("UEN")) {
    if (n > 6 && g.endsAny({"HUEN", "EUEN"})) {
      g.cut(4);
    } else if (n < 8) {
      g.cut(3);
    } else if (g.r1(4) && g.ends("VUEN")) {
      g.cut(n >= 9 && g.ends("UVUEN") ? 5 : 4);
    } else {
      g.cut(3);
    }
  } else if (n >= 5 && g.r1(1) && g.ends("EY")) {
    g.cut(2);
  }
}

// Step 6: the final letter.
template <class A>
void greekFinalLetter(GreekWord<A> &g) {
  if (g.n() < 4) return;
  const char c2 = g.last(2);
  if (g.last(1) == 'I' && c2 != 'A' && c2 != 'O' && c2 != 'E' && g.r1(1)) g.cut(1);
  if (g.n() >= 4 && g.region1 <= g.bytes) {
    if (g.last(1) == 'Z') {
      g.setLast('S');
    } else if (g.last(1) == 'G' && !g.ends("LOG")) {
      g.setLast('J');
    }
  }
}

template <class A>
int greekStem(char *word) {
  if (word == nullptr) return 0;
  int bytes = stemUpperLength(word);
  if (bytes < STEM_MIN_LENGTH) return 1;
  GreekWord<A> g{word, bytes, STEM_NO_REGION, STEM_NO_REGION};
  g.regions();
  greekInflection(g);
  if (g.bytes != bytes) g.regions();
  // Steps 2 and 3 both use the regions of step 1; they are recomputed after
  // step 3, or after step 2 when step 2 skips step 3.
  int before = g.bytes;
  if (greekShortEndings(g)) greekDerivation(g);
  if (g.bytes != before) g.regions();
  before = g.bytes;
  greekStemEnding(g);
  if (g.bytes != before) g.regions();
  // Steps 5 and 6 both use the regions of step 4.
  greekThenEnding(g);
  greekFinalLetter(g);
  return 1;
}

// The region walk shared by both spellings: a vowel sets the vowel end (once)
// and the after-vowel mark; a non-vowel after a vowel clears the mark and
// sets region 1, the second time region 2, and the walk stops.
template <class IsVowel, class Width>
int greekRegionWalk(const char *word, int *region1, int *region2, int *vowelEnd, IsVowel isVowel,
                    Width width) {
  int r1 = STEM_NO_REGION, r2 = STEM_NO_REGION, ve = STEM_NO_REGION;
  int result = STEM_GREEK_REGIONS_NONE;
  bool afterVowel = false;
  const char *p = word;
  while (p != nullptr && *p != 0) {
    int w = width(p);
    if (w < 0) {
      result = STEM_GREEK_REGIONS_BAD_BYTE;
      break;
    }
    int position = static_cast<int>(p - word) + w;
    if (isVowel(p)) {
      if (ve == STEM_NO_REGION) ve = position;
      afterVowel = true;
    } else if (afterVowel) {
      afterVowel = false;
      if (r1 == STEM_NO_REGION) {
        r1 = position;
      } else {
        r2 = position;
        break;
      }
    }
    p += w;
  }
  if (result != STEM_GREEK_REGIONS_BAD_BYTE) {
    result = r2 != STEM_NO_REGION   ? STEM_GREEK_REGIONS_TWO
             : r1 != STEM_NO_REGION ? STEM_GREEK_REGIONS_ONE
                                    : STEM_GREEK_REGIONS_NONE;
  }
  if (region1 != nullptr) *region1 = r1;
  if (region2 != nullptr) *region2 = r2;
  if (vowelEnd != nullptr) *vowelEnd = ve;
  return result;
}

}  // namespace

int stemGreekLatin(char *word) { return greekStem<LatinKeys>(word); }

int stemGreek(char *word) { return greekStem<GreekCapitals>(word); }

int stemGreekLatinRegions(const char *word, int *region1, int *region2, int *vowelEnd) {
  return greekRegionWalk(
      word, region1, region2, vowelEnd,
      [](const char *p) { return *p != 0 && strchr("EAHIOVY", *p) != nullptr; },
      [](const char *p) {
        char c = *p;
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : -1;
      });
}

int stemGreekRegions(const char *word, int *region1, int *region2, int *vowelEnd) {
  return greekRegionWalk(
      word, region1, region2, vowelEnd,
      [](const char *p) {
        char k = GreekCapitals::key(p);
        return k != 0 && strchr("EAHIOVY", k) != nullptr;
      },
      [](const char *p) { return stemCharWidth(p); });
}
