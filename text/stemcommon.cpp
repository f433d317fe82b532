/*
 * Classifies characters, locates the word regions and edits endings for the stemmers, with every
 * position counted in bytes. Scans advance by stemCharWidth, so a two-byte letter is judged as one
 * character. The editing helpers keep the caller's length and the terminator in step, and later
 * ending tests rely on that.
 */
#include "text/stemcommon.h"

#include <cstring>

#include "foundation/utf8.h"
#include "text/charops.h"

int stemCharWidth(const char *p) { return charopsCharWidth(p); }

int stemUpperLength(const char *word) {
  if (word == nullptr) return -1;
  const char *p = word;
  while (*p != 0) {
    if (!charsetUtf8IsUpper(p)) return -1;
    p += stemCharWidth(p);
  }
  return static_cast<int>(p - word);
}

bool stemIsVowel(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  switch (u[0]) {
    case 'A': case 'E': case 'I': case 'O': case 'U':
      return true;
    case 0xC3: {
      unsigned c = u[1];
      // The gaps leave out Ç, Ð, Ñ and the multiplication sign, which share this lead byte.
      return (c >= 0x80 && c <= 0x86) || (c >= 0x88 && c <= 0x8F) ||
             (c >= 0x92 && c <= 0x96) || (c >= 0x98 && c <= 0x9D);
    }
    case 0xC5:
      return u[1] == 0x92;  // Œ
    default:
      return false;
  }
}

// BANAN gives vowelEnd 2, region1 3 and region2 5. An absent region is 99, so in words of ordinary
// length a test such as region1 <= n - 2 fails without a separate check.
void stemRegions(const char *word, int *region1, int *region2, int *vowelEnd) {
  int r1 = STEM_NO_REGION, r2 = STEM_NO_REGION, ve = STEM_NO_REGION;
  bool afterVowel = false;
  int found = 0;
  const char *p = word;
  while (p != nullptr && *p != 0 && found < 2) {
    int w = stemCharWidth(p);
    int pos = static_cast<int>(p - word) + w;
    bool vowel = stemIsVowel(p) || (*p == 'Y' && !afterVowel);
    if (vowel) {
      if (ve == STEM_NO_REGION) ve = pos;
      afterVowel = true;
    } else if (afterVowel) {
      afterVowel = false;
      if (found++ == 0) {
        r1 = pos;
      } else {
        r2 = pos;
      }
    }
    p += w;
  }
  if (region1 != nullptr) *region1 = r1;
  if (region2 != nullptr) *region2 = r2;
  if (vowelEnd != nullptr) *vowelEnd = ve;
}

bool stemTailEquals(const char *p, const char *literal) {
  return strcmp(p, literal) == 0;
}

bool stemBytesEqual(const char *p, const char *literal, int n) {
  // strncmp stops at a terminator on either side, so a short word is never
  // read past.
  return n <= 0 || strncmp(p, literal, static_cast<size_t>(n)) == 0;
}

char *stemEndsWithLength(char *word, const char *suffix, int n) {
  if (word == nullptr || suffix == nullptr || n < 0) return nullptr;
  size_t len = strlen(word);
  // A word equal to the suffix is refused, so cutting at the returned pointer never empties the
  // word.
  if (len <= static_cast<size_t>(n)) return nullptr;
  char *start = word + len - n;
  return memcmp(start, suffix, static_cast<size_t>(n)) == 0 ? start : nullptr;
}

char *stemEndsWith(char *word, const char *suffix) {
  if (suffix == nullptr) return nullptr;
  return stemEndsWithLength(word, suffix, static_cast<int>(strlen(suffix)));
}

void stemCutEnding(char *word, int *n, int k) {
  if (k > *n) k = *n;
  if (k > 0) {
    *n -= k;
    word[*n] = 0;
  }
}

void stemReplaceEnding(char *word, int *n, int k, const char *replacement) {
  int m = static_cast<int>(strlen(replacement));
  if (k > *n) k = *n;
  // The replacement is clipped to the bytes removed, so the word cannot grow: ABC with k 2 and XYZ
  // becomes AXY.
  if (m > k) m = k;
  *n -= k;
  memcpy(word + *n, replacement, static_cast<size_t>(m));
  *n += m;
  word[*n] = 0;
}
