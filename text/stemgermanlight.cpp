/*
 * Stems one word in place: it keeps a copy, trims the word to its usable bytes, then applies the
 * ending rules to what is left. Only capitals match those rules, so lower-case letters count as
 * letters but lose no ending. A result that ends up too short is undone from the copy.
 */
#include "text/stemgermanlight.h"

#include <cstring>

#include "text/stemcommon.h"

namespace {

bool germanLightIsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool germanLightIsAlnum(unsigned char c) { return germanLightIsLetter(c) || (c >= '0' && c <= '9'); }

// The endings in the order they are tried; the first one that ends the word
// (the word may be the ending alone) is removed.
const char *const kGermanLightEndings[] = {"ST",  "ENEN", "STE", "ET",  "ER",     "M",   "R",  "S",
                                           "IEREN", "LICH", "IE", "SEN", "IERUNG", "ENT", "IG", "UNG",
                                           "EN",  "IGE",  "ELN", "EL",  "E",      "END"};

// Removes the first listed ending; false when none ends the word.
bool germanLightRemoveEnding(char *word, size_t &length) {
  int n = static_cast<int>(length);
  // The first match wins, so a longer ending must stand before its own tail: IERUNG before UNG,
  // SEN before EN.
  for (const char *ending : kGermanLightEndings) {
    int k = static_cast<int>(strlen(ending));
    if (n < k || memcmp(word + n - k, ending, static_cast<size_t>(k)) != 0) continue;
    stemCutEnding(word, &n, k);
    bool undouble = strcmp(ending, "ST") == 0 || strcmp(ending, "ENEN") == 0;
    // KENNST becomes KENN, then KEN, while STELLST stops at STELL. ENEN can leave a single letter,
    // hence the length test.
    if (undouble && n >= 2 && word[n - 1] == word[n - 2] && word[n - 1] != 'L') stemCutEnding(word, &n, 1);
    length = static_cast<size_t>(n);
    return true;
  }
  return false;
}

}  // namespace

int stemGermanLight(char *word) {
  if (word == nullptr) return 1;
  char saved[256];
  size_t length = strlen(word);
  size_t keep = length < sizeof saved - 1 ? length : sizeof saved - 1;
  memcpy(saved, word, keep);
  saved[keep] = 0;

  const unsigned char *u = reinterpret_cast<const unsigned char *>(word);
  bool hasLetter = false;
  for (size_t i = 0; i < length && !hasLetter; ++i) hasLetter = germanLightIsLetter(u[i]);
  size_t n = length;
  // Without letters, inner punctuation stays: "3,50." becomes "3,50".
  if (!hasLetter) {
    while (n > 0 && !germanLightIsAlnum(u[n - 1])) --n;
    word[n] = 0;
  } else {
    n = 0;
    while (n < length && germanLightIsAlnum(u[n])) ++n;
    word[n] = 0;
    // AUTOS becomes AUTO, which is then too short for the ending rules.
    if (n >= 4 && word[n - 1] == 'S' && word[n - 2] != 'S') word[--n] = 0;
    if (n > 4 && !germanLightRemoveEnding(word, n)) {
      if (word[n - 1] == 'Y') {
        word[n - 1] = 'I';
      } else if (word[n - 2] == 'N' && word[n - 1] == 'T') {
        // ENT is already a listed ending, so this serves words like BEKANNT, which becomes BEKANN.
        word[--n] = 0;
      }
    }
  }
  if (n < static_cast<size_t>(STEM_MIN_LENGTH)) memcpy(word, saved, keep + 1);
  return 1;
}
