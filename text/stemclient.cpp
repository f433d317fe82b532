/*
 * Strips a word in place down to ASCII letters and digits, then shortens it with a stemmer passed
 * in or with the simple English one. The normalising calls filter first, ask the stop-word store
 * next, and only then cut or stem. A '~' has to survive that first filter, because the later step
 * cuts the word there and returns it unstemmed. Stemming and normalising calls give 0 for NULL and
 * for an empty word.
 */
#include "text/stemclient.h"

#include <cstdlib>
#include <cstring>

#include "text/stopbucket.h"

namespace {

bool stemIsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool stemIsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool stemIsAsciiAlnum(char c) { return stemIsAsciiLetter(c) || stemIsAsciiDigit(c); }

bool stemWordEndsWith(const char *word, size_t length, const char *ending) {
  size_t n = strlen(ending);
  // An ending as long as the whole word matches too, unlike in stemEndsWith.
  return length >= n && memcmp(word + length - n, ending, n) == 0;
}

// Cuts a word at its '~'; true when it held one.
bool stemCutAtTilde(char *word) {
  char *tilde = strchr(word, '~');
  if (tilde == nullptr) return false;
  *tilde = 0;
  return true;
}

}  // namespace

void stemKeepWordCharacters(char *word) {
  if (word == nullptr) return;
  char *w = word;
  for (const char *p = word; *p != 0; ++p) {
    if (stemIsAsciiAlnum(*p) || *p == '~') *w++ = *p;
  }
  *w = 0;
}

void stemFilterWord(char *word) {
  if (word == nullptr) return;
  char *w = word;
  // O'NEIL becomes O and A-B becomes AxB. After stemKeepWordCharacters neither character is left,
  // so these rules matter only for words handed directly to stemApplyToWord or stemEnglishSimple.
  for (const char *p = word; *p != 0 && *p != '\''; ++p) {
    if (stemIsAsciiAlnum(*p)) {
      *w++ = *p;
    } else if (*p == '-') {
      *w++ = 'x';
    }
  }
  *w = 0;
}

int stemApplyToWord(char *word, StemFunction stemmer) {
  if (word == nullptr || *word == 0) return 0;
  if (stemCutAtTilde(word)) return static_cast<int>(strlen(word));
  stemFilterWord(word);
  if (*word == 0) return 0;
  if (stemmer != nullptr) stemmer(word);
  // The length is measured again because a stemmer's result need not be one; stemDanish returns 1
  // for any word.
  return static_cast<int>(strlen(word));
}

int stemApplyPlain(char *word, StemFunction stemmer) {
  if (word == nullptr || *word == 0) return 0;
  if (stemmer != nullptr) stemmer(word);
  return static_cast<int>(strlen(word));
}

int stemNormaliseWord(char *word, StemFunction stemmer) {
  if (word == nullptr) return 0;
  stemKeepWordCharacters(word);
  // The store sees the word before stemming and with any '~' still in it.
  if (stoplistIsBucketWordExtra(word)) return 0;
  return stemApplyToWord(word, stemmer) > 0 ? 1 : 0;
}

int stemNormaliseEnglishWord(char *word) {
  if (word == nullptr) return 0;
  stemKeepWordCharacters(word);
  if (stoplistIsSecondTableWord(word)) return 0;
  return stemEnglishSimple(word) > 0 ? 1 : 0;
}

int stemIsConsonant(char letter) {
  if (letter < 'A' || letter > 'Z') return 0;
  return strchr("AEIOU", letter) == nullptr ? 1 : 0;
}

int stemEnglishSimple(char *word) {
  if (word == nullptr || *word == 0) return 0;
  if (stemCutAtTilde(word)) return static_cast<int>(strlen(word));
  stemFilterWord(word);
  if (*word == 0) return 0;

  size_t length = strlen(word);
  // The copy is taken after filtering, so a later restore brings back the filtered word, not the
  // caller's bytes.
  char *copy = static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) return static_cast<int>(length);
  memcpy(copy, word, length + 1);

  bool hasLetter = false;
  for (const char *p = word; *p != 0; ++p) hasLetter = hasLetter || stemIsAsciiLetter(*p);
  if (!hasLetter) {
    while (length > 0 && !stemIsAsciiAlnum(word[length - 1])) word[--length] = 0;
  } else {
    for (size_t i = 0; i < length; ++i) {
      if (!stemIsAsciiAlnum(word[i])) {
        word[i] = 0;
        length = i;
        break;
      }
    }
    // CATS becomes CAT, while BUS is too short and GLASS ends in SS.
    if (length > 3 && word[length - 1] == 'S' && !stemWordEndsWith(word, length, "SS")) {
      word[--length] = 0;
    }
    if (length > 4) {
      static const char *const removals[] = {"ING", "MENT", "ED", "ER",    "EST", "IES",
                                             "E",   "ISH",  "LY", "ATION", "IAL"};
      bool removed = false;
      // One ending at most is removed, the first match in table order. PARTIES has already lost
      // its S, so it matches E and ends as PARTI.
      for (const char *ending : removals) {
        if (!stemWordEndsWith(word, length, ending)) continue;
        length -= strlen(ending);
        word[length] = 0;
        removed = true;
        // RUNNING becomes RUNN and then RUN. FALLING keeps FALL, and SEEING keeps SEE because E is
        // no consonant.
        if (strcmp(ending, "ING") == 0 && length >= 2 && word[length - 1] == word[length - 2] &&
            word[length - 1] != 'L' && stemIsConsonant(word[length - 1])) {
          word[--length] = 0;
        }
        break;
      }
      if (!removed) {
        // The last row can never fire: a word ending in NCE has lost its E
        // to the removals above.
        static const struct {
          const char *ending, *replacement;
        } replacements[] = {{"Y", "I"},  {"NE", "N"}, {"LE", "L"},
                            {"GE", "G"}, {"NT", "N"}, {"NCE", "N"}};
        for (const auto &row : replacements) {
          if (!stemWordEndsWith(word, length, row.ending)) continue;
          length -= strlen(row.ending);
          strcpy(word + length, row.replacement);
          length += strlen(row.replacement);
          break;
        }
      }
    }
  }
  // STATIONS loses S and then ATION, which leaves ST, so the whole word returns, plural S
  // included.
  if (length < 3) {
    memcpy(word, copy, strlen(copy) + 1);
    length = strlen(word);
  }
  free(copy);
  return static_cast<int>(length);
}

void textUpperInPlace(char *text) {
  if (text == nullptr) return;
  for (char *p = text; *p != 0; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
}
