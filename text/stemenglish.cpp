/*
 * Reduces English words to stems in place, by one rule chain that consults word regions and by a
 * short ending list with optional spelling folding. In the chain each step gets the word, a
 * pointer to its length and region starts, and shortens or rewrites the ending. Region starts are
 * offsets from the front, so they are still comparable after a cut and are measured again between
 * groups of steps. Step order matters, because later steps match endings that earlier ones
 * produce.
 */
#include "text/stemenglish.h"

#include <cstring>

#include "text/stemcommon.h"

namespace {

// ---- Shared byte tests ----

bool englishIsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool englishIsAsciiAlnum(char c) { return englishIsAsciiLetter(c) || (c >= '0' && c <= '9'); }

// The word of n bytes ends with the literal (the word may be the literal
// alone).
bool englishEndsWith(const char *w, int n, const char *literal) {
  int k = static_cast<int>(strlen(literal));
  return n >= k && memcmp(w + n - k, literal, static_cast<size_t>(k)) == 0;
}

// ---- stemEnglishVariants ----

// Consonant of the spelling folding: any byte but A, E, I, O, U and NUL.
bool englishIsFoldConsonant(char c) { return c != 0 && strchr("AEIOU", c) == nullptr; }

// Replaces the first occurrence of from by the shorter or equal to.
void englishReplaceFirst(char *word, const char *from, const char *to) {
  // Only the first occurrence changes. Writing before moving the tail works because to is never
  // longer than from: in PHONE the F lands on the P, then ONE and its NUL move left, giving FONE.
  char *at = strstr(word, from);
  if (at == nullptr) return;
  size_t fromLength = strlen(from), toLength = strlen(to);
  memcpy(at, to, toLength);
  memmove(at + toLength, at + fromLength, strlen(at + fromLength) + 1);
}

// The first occurrence of pair (AE or OE) becomes E when a consonant follows
// it and it starts the word or follows a consonant.
void englishFoldDiphthong(char *word, const char *pair) {
  char *at = strstr(word, pair);
  if (at == nullptr) return;
  // NUL is no consonant here, so a pair at the very end stays. ANAEMIA has N before and M after
  // its AE and becomes ANEMIA. If the first pair fails, later ones are not tried.
  if (!englishIsFoldConsonant(at[2])) return;
  if (at != word && !englishIsFoldConsonant(at[-1])) return;
  memmove(at, at + 1, strlen(at + 1) + 1);
}

// ---- stemEnglish ----

// The word ends with a short syllable: for c1 c2 c3 at positions i, i+1,
// i+2, c1 is no vowel (a Y needs a vowel before it), c2 is a vowel or Y and
// c3 is no vowel and not W, X or Y.
bool englishShortSyllableAt(const char *w, int i) {
  // Callers pass a position counted back from the end, which is negative for a very short word.
  if (i < 0) return false;
  const char *c1 = w + i, *c2 = c1 + 1, *c3 = c1 + 2;
  if (stemIsVowel(c1)) return false;
  if (*c1 == 'Y' && (i == 0 || !stemIsVowel(c1 - 1))) return false;
  if (!stemIsVowel(c2) && *c2 != 'Y') return false;
  if (stemIsVowel(c3) || *c3 == 'W' || *c3 == 'X' || *c3 == 'Y') return false;
  return true;
}

void englishStepPlural(char *w, int *n) {
  if (*n < 4 || w[*n - 1] != 'S') return;
  if (*n > 4) {
    // The four-byte TIES skips this test and loses only its S, giving TIE, while PONIES gives
    // PONI.
    if (englishEndsWith(w, *n, "SSES") || englishEndsWith(w, *n, "IES")) {
      stemCutEnding(w, n, 2);
      return;
    }
  }
  if (!englishEndsWith(w, *n, "OUS") && !englishEndsWith(w, *n, "SS")) stemCutEnding(w, n, 1);
}

void englishStepAdverb(char *w, int *n, int r1) {
  if (r1 > *n - 2 || w[*n - 2] != 'L') return;
  // BLY must come before LY, which would match it too: POSSIBLY becomes POSSIBLE, not POSSIB.
  if (englishEndsWith(w, *n, "BLY")) {
    w[*n - 1] = 'E';
  } else if (englishEndsWith(w, *n, "LY") || englishEndsWith(w, *n, "LI")) {
    stemCutEnding(w, n, 2);
  }
}

void englishStepPastAndGerund(char *w, int *n, int r1, int r2, int ve) {
  if (*n <= 4) return;
  // An E before ED blocks the cut, so an EED that stemEnglish did not shorten stays whole.
  if (ve <= *n - 2 && englishEndsWith(w, *n, "ED") && w[*n - 3] != 'E') {
    stemCutEnding(w, n, 2);
  } else if (ve <= *n - 3 && englishEndsWith(w, *n, "ING")) {
    // A five-byte word such as OWING stays whole, and none of the repairs below matches a word
    // still ending in ING.
    if (*n > 5) stemCutEnding(w, n, 3);
  } else {
    return;
  }
  if (*n <= 2) return;
  // Restores the E that the ending displaced: REALISING is cut to REALIS and becomes REALISE. The
  // two or three bytes just removed leave room for it.
  if (englishEndsWith(w, *n, "AT") || englishEndsWith(w, *n, "BL") ||
      englishEndsWith(w, *n, "IZ") || englishEndsWith(w, *n, "IS")) {
    w[(*n)++] = 'E';
    w[*n] = 0;
  } else if (*n > 3 && w[*n - 1] == w[*n - 2] && !stemIsVowel(w + *n - 1) &&
             strchr("LSZ", w[*n - 1]) == nullptr) {
    // HOPPED, cut to HOPP, becomes HOP. Doubled L, S and Z stay, as in FALL from FALLING, and so
    // does a three-byte rest such as ADD.
    stemCutEnding(w, n, 1);
  } else if (r1 <= *n && *n < r2 && englishShortSyllableAt(w, *n - 3)) {
    // With region 1 begun and region 2 not yet reached, HOP from HOPING becomes HOPE. The final E
    // step applies the same syllable test, so it can keep this E.
    w[(*n)++] = 'E';
    w[*n] = 0;
  }
}

void englishStepDerivational(char *w, int *n, int r1) {
  if (*n <= 3 || r1 > *n - 4) return;
  char third = w[*n - 3];
  // The third byte from the end picks the group of endings, and a group that is entered ends the
  // step even when nothing in it matches.
  if (third == 'I' && *n >= 5 && r1 <= *n - 5) {
    if (englishEndsWith(w, *n, "ATION")) {
      if (*n >= 7 && r1 <= *n - 7 &&
          (englishEndsWith(w, *n, "IZATION") || englishEndsWith(w, *n, "ISATION"))) {
        stemReplaceEnding(w, n, 5, "E");
      } else {
        stemReplaceEnding(w, n, 5, "ATE");
      }
    } else if (englishEndsWith(w, *n, "ITI")) {
      // These are ITY words whose final Y stemEnglish has already turned into I: SENSIBILITY
      // arrives as SENSIBILITI and leaves as SENSIBLE.
      if (englishEndsWith(w, *n, "ALITI")) {
        stemReplaceEnding(w, n, 5, "AL");
      } else if (*n >= 6 && r1 <= *n - 6 && englishEndsWith(w, *n, "BILITI")) {
        stemReplaceEnding(w, n, 6, "BLE");
      } else if (englishEndsWith(w, *n, "IVITI")) {
        stemReplaceEnding(w, n, 5, "IVE");
      }
    } else if (r1 <= *n - 6 && englishEndsWith(w, *n, "LOGIST")) {
      // METHODOLOGIST becomes METHODOLOGI, which METHODOLOGICAL reaches through the OLOGICAL rule
      // and METHODOLOGY through its final Y.
      stemCutEnding(w, n, 2);
    }
    return;
  }
  if (third == 'N') {
    if (englishEndsWith(w, *n, "ENCI")) {
      stemReplaceEnding(w, n, 4, "ENT");
    } else if (englishEndsWith(w, *n, "ANCI")) {
      stemReplaceEnding(w, n, 4, "ANT");
    } else if (englishEndsWith(w, *n, "ENCE")) {
      stemReplaceEnding(w, n, 4, "ENT");
    } else if (*n > 5 && r1 <= *n - 6 && englishEndsWith(w, *n, "TIONAL")) {
      // The longer ATIONAL is tried first: RELATIONAL gives RELATE, CONDITIONAL gives CONDITION.
      if (*n >= 7 && englishEndsWith(w, *n, "ATIONAL")) {
        stemReplaceEnding(w, n, 7, "ATE");
      } else {
        stemReplaceEnding(w, n, 6, "TION");
      }
    }
    return;
  }
  if (w[*n - 4] == 'I') {
    if (englishEndsWith(w, *n, "IZER") || englishEndsWith(w, *n, "ISER")) {
      stemCutEnding(w, n, 1);
    } else if (*n >= 11 && r1 <= *n - 8 && englishEndsWith(w, *n, "OLOGICAL")) {
      stemCutEnding(w, n, 3);
    }
  } else if (englishEndsWith(w, *n, "ATOR")) {
    stemReplaceEnding(w, n, 4, "ATE");
  } else if (englishEndsWith(w, *n, "NESS")) {
    stemCutEnding(w, n, 4);
  }
}

void englishStepFurther(char *w, int *n, int r1) {
  if (*n <= 3 || r1 > *n - 3) return;
  if (w[*n - 3] != 'I') {
    if (englishEndsWith(w, *n, "FUL")) {
      // AWFUL, at five bytes, keeps its ending.
      if (*n > 5) stemCutEnding(w, n, 3);
    } else if (englishEndsWith(w, *n, "EST")) {
      stemReplaceEnding(w, n, 3, "E");
    } else if (r1 <= *n - 4) {
      if (englishEndsWith(w, *n, "ICAL")) {
        stemReplaceEnding(w, n, 4, "IC");
      } else if (*n >= 5 && r1 <= *n - 5) {
        if (englishEndsWith(w, *n, "ICATE")) {
          stemReplaceEnding(w, n, 5, "IC");
        } else if (*n > 7 && r1 <= *n - 6 && englishEndsWith(w, *n, "PHOBIC")) {
          // Rewriting the ending here keeps the region 2 step from stripping the IC.
          stemReplaceEnding(w, n, 6, "PHOBIA");
        } else if (*n > 8 && r1 <= *n - 7 && englishEndsWith(w, *n, "GRAPHIC")) {
          // PHOTOGRAPHIC becomes PHOTOGRAPHI, the form PHOTOGRAPHY has once its Y is an I.
          stemCutEnding(w, n, 1);
        }
      }
    }
    return;
  }
  if (englishEndsWith(w, *n, "IER")) {
    stemCutEnding(w, n, 2);
  } else if (englishEndsWith(w, *n, "ISM")) {
    // ISM and IST words meet in one form: TERRORISM becomes TERRORIST.
    w[*n - 1] = 'T';
  } else if (*n > 5 && r1 <= *n - 5) {
    if (englishEndsWith(w, *n, "ALIZE") || englishEndsWith(w, *n, "ALISE")) {
      stemCutEnding(w, n, 3);
    } else if (englishEndsWith(w, *n, "ATIVE")) {
      if (*n > 7) stemCutEnding(w, n, 5);
    } else if (englishEndsWith(w, *n, "ICITI")) {
      stemCutEnding(w, n, 3);
    }
  }
}

void englishStepRegion2(char *w, int *n, int r2) {
  if (*n <= 3 || r2 > *n - 2) return;
  // Takes up what earlier steps left: ELECTRICAL arrives as ELECTRIC and ends as ELECTR.
  if (*n > 4 && (englishEndsWith(w, *n, "LI") || englishEndsWith(w, *n, "IC") ||
                 englishEndsWith(w, *n, "ER"))) {
    stemCutEnding(w, n, 2);
    return;
  }
  if (englishEndsWith(w, *n, "AL")) {
    stemCutEnding(w, n, *n >= 6 && w[*n - 3] == 'I' ? 3 : 2);
    return;
  }
  if (r2 > *n - 3) return;
  char third = w[*n - 3];
  if (third == 'I') {
    if (englishEndsWith(w, *n, "ITI") || englishEndsWith(w, *n, "IVE") ||
        englishEndsWith(w, *n, "IZE") || englishEndsWith(w, *n, "ISE")) {
      stemCutEnding(w, n, 3);
    } else if (englishEndsWith(w, *n, "ION") && *n >= 5 && (w[*n - 4] == 'S' || w[*n - 4] == 'T')) {
      // The S or T stays with the stem, as in ADOPT from ADOPTION; an ION after another letter is
      // kept.
      stemCutEnding(w, n, 3);
    }
  } else if (third == 'A') {
    if (englishEndsWith(w, *n, "ANT") || englishEndsWith(w, *n, "ATE")) stemCutEnding(w, n, 3);
  } else if (englishEndsWith(w, *n, "OUS")) {
    stemCutEnding(w, n, 3);
  } else if (*n >= 5 && r2 <= *n - 4) {
    if (englishEndsWith(w, *n, "ENCE") || englishEndsWith(w, *n, "ANCE") ||
        englishEndsWith(w, *n, "IBLE") || englishEndsWith(w, *n, "ABLE") ||
        englishEndsWith(w, *n, "MENT")) {
      stemCutEnding(w, n, 4);
    }
  }
}

void englishStepFinalE(char *w, int *n, int r1, int r2) {
  if (r1 > *n - 1 || w[*n - 1] != 'E') return;
  // An E inside region 2 is dropped regardless. Before region 2 it survives only after a short
  // syllable: HOPE keeps its E because of HOP.
  bool keep = r2 > *n - 1 && *n >= 4 && englishShortSyllableAt(w, *n - 4);
  if (!keep) stemCutEnding(w, n, 1);
}

}  // namespace

int stemEnglish(char *word) {
  if (word == nullptr) return 0;
  char *w = word;
  int n = stemUpperLength(w);
  if (n < STEM_MIN_LENGTH) return 1;
  int r1, r2, ve;

  // The plural rule needs no regions, so they are first measured on the word without its S.
  englishStepPlural(w, &n);
  stemRegions(w, &r1, &r2, &ve);
  englishStepAdverb(w, &n, r1);
  // AGREED becomes AGREE, and the past-tense step is skipped so that it cannot cut further.
  if (r1 <= n - 3 && englishEndsWith(w, n, "EED")) {
    stemCutEnding(w, &n, 1);
  } else {
    englishStepPastAndGerund(w, &n, r1, r2, ve);
  }
  // Must precede the derivational steps, whose ENCI, ANCI and ITI endings exist only after this
  // change.
  if (ve <= n - 1 && n > 0 && w[n - 1] == 'Y') w[n - 1] = 'I';

  stemRegions(w, &r1, &r2, &ve);
  englishStepDerivational(w, &n, r1);
  englishStepFurther(w, &n, r1);

  // Rewritten endings, such as ATE for ATION, can shift the regions, so the last rules need fresh
  // ones.
  stemRegions(w, &r1, &r2, &ve);
  englishStepRegion2(w, &n, r2);
  englishStepFinalE(w, &n, r1, r2);
  // Handles the double L that the past-tense step leaves: CONTROLLED becomes CONTROLL there and
  // CONTROL here.
  if (r2 <= n - 1 && englishEndsWith(w, n, "LL")) stemCutEnding(w, &n, 1);
  return 1;
}

int stemEnglishLight(char *word) {
  if (word == nullptr) return 1;
  int n = static_cast<int>(strlen(word));
  if (n < STEM_MIN_LENGTH) return 1;
  bool hasLetter = false;
  for (int i = 0; i < n && !hasLetter; ++i) hasLetter = englishIsAsciiLetter(word[i]);
  // Without a letter only trailing punctuation goes, so 100% becomes 100.
  if (!hasLetter) {
    while (n > 0 && !englishIsAsciiAlnum(word[n - 1])) stemCutEnding(word, &n, 1);
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    // The word ends at its first byte that is no ASCII letter or digit: DOG'S becomes DOG. A byte
    // of a multi-byte letter ends it as well, and such a byte in front leaves the word empty.
    if (!englishIsAsciiAlnum(word[i])) {
      stemCutEnding(word, &n, n - i);
      break;
    }
  }
  if (n >= 4 && word[n - 1] == 'S' && !englishEndsWith(word, n, "SS")) stemCutEnding(word, &n, 1);
  if (n <= 4) return 1;
  // At most one ending is removed. None of these is the tail of another, so their order has no
  // effect now, but a new ending that finishes in E would have to stand before E.
  static const char *const endings[] = {"ING", "MENT", "ED", "ER",    "EST",
                                        "E",   "ISH",  "LY", "ATION", "IAL"};
  for (const char *ending : endings) {
    if (!englishEndsWith(word, n, ending)) continue;
    stemCutEnding(word, &n, static_cast<int>(strlen(ending)));
    // RUNNING gives RUNN and then RUN, while CALLING keeps CALL.
    if (strcmp(ending, "ING") == 0 && n >= 2 && word[n - 1] == word[n - 2] &&
        !englishEndsWith(word, n, "LL")) {
      stemCutEnding(word, &n, 1);
    }
    return 1;
  }
  // Reached only when no listed ending matched, so an LY word never gets here.
  if (word[n - 1] == 'Y') {
    word[n - 1] = 'I';
  } else if (englishEndsWith(word, n, "NT")) {
    stemCutEnding(word, &n, 1);
  }
  return 1;
}

int stemEnglishVariants(char *word) {
  if (word == nullptr || *word == 0) return 0;
  englishReplaceFirst(word, "PH", "F");
  englishReplaceFirst(word, "OUR", "OR");
  int n = static_cast<int>(strlen(word));
  // Both spellings have three bytes, so the NUL stays in place. CENTRE becomes CENTER, and
  // stemEnglishLight then reduces it to CENT, as it does CENTER.
  if (n >= 3 && englishEndsWith(word, n, "TRE")) memcpy(word + n - 3, "TER", 3);
  englishFoldDiphthong(word, "AE");
  englishFoldDiphthong(word, "OE");
  englishReplaceFirst(word, "IZE", "ISE");
  englishReplaceFirst(word, "IZA", "ISA");
  // The AE folding skips AEO because a vowel follows the pair; ARCHAEOLOGY becomes ARCHEOLOGY
  // here.
  englishReplaceFirst(word, "AEO", "EO");
  englishReplaceFirst(word, "NSE", "NCE");
  // Stemming comes last because the foldings need the endings intact: DEFENSE must become DEFENCE
  // before its E is cut, or the two spellings would end as DEFENS and DEFENC.
  stemEnglishLight(word);
  return 0;
}
