#include "text/stemedit.h"

#include <cstring>

#include "foundation/utf8.h"
#include "text/stemcommon.h"

void stemEditInit(StemEdit *edit, char *word, int n) {
  edit->word = word;
  edit->n = n;
  stemEditRegions(edit);
}

void stemEditRegions(StemEdit *edit) {
  stemRegions(edit->word, &edit->region1, &edit->region2, nullptr);
}

char stemEditByte(const StemEdit *edit, int k) {
  if (k < 1 || k > edit->n) return 0;
  return edit->word[edit->n - k];
}

unsigned char stemEditByteAt(const StemEdit *edit, int i) {
  if (i < 0 || i >= edit->n) return 0;
  return static_cast<unsigned char>(edit->word[i]);
}

bool stemEditEnds(const StemEdit *edit, const char *suffix) {
  int m = static_cast<int>(strlen(suffix));
  return edit->n > m && memcmp(edit->word + edit->n - m, suffix, static_cast<size_t>(m)) == 0;
}

bool stemEditInRegion1(const StemEdit *edit, int k) { return edit->region1 <= edit->n - k; }
bool stemEditInRegion2(const StemEdit *edit, int k) { return edit->region2 <= edit->n - k; }

bool stemEditCut(StemEdit *edit, int k) {
  stemCutEnding(edit->word, &edit->n, k);
  return true;
}

void stemEditCutAt(StemEdit *edit, int at) {
  if (at < 0) at = 0;
  if (at >= edit->n) return;
  // A cut inside a two- or three-byte character takes the whole character.
  int start = at;
  while (start > 0 && (static_cast<unsigned char>(edit->word[start]) & 0xC0) == 0x80) --start;
  if (start < at && static_cast<unsigned char>(edit->word[start]) >= 0xC0) at = start;
  edit->word[at] = 0;
  edit->n = at;
}

bool stemEditReplace(StemEdit *edit, int k, const char *replacement) {
  stemReplaceEnding(edit->word, &edit->n, k, replacement);
  return true;
}

int stemEditCharStart(const StemEdit *edit, int pos) {
  if (pos <= 0 || pos > edit->n) return pos;
  return pos - charsetUtf8BackOffsetWithin(edit->word, edit->word + pos, 1);
}

uint32_t stemEditCodeBefore(const StemEdit *edit, int pos) {
  if (pos <= 0 || pos > edit->n) return 0;
  return charsetUtf8PrevCharCode(edit->word + stemEditCharStart(edit, pos), 0);
}

bool stemEditIsBefore(const StemEdit *edit, int pos, std::initializer_list<uint32_t> codes) {
  uint32_t c = stemEditCodeBefore(edit, pos);
  if (c == 0) return false;
  for (uint32_t x : codes) {
    if (c == x) return true;
  }
  return false;
}

bool stemEditIsLoneA(const StemEdit *edit, int i) {
  return stemEditByteAt(edit, i) == 'A' && stemEditByteAt(edit, i - 1) != 'A';
}

bool stemEditIsConsonantBefore(const StemEdit *edit, int pos) {
  if (pos <= 0 || pos > edit->n) return false;
  int at = stemEditCharStart(edit, pos);
  const char *c = edit->word + at;
  if (stemIsVowel(c)) return false;
  if (*c == 'Y') {
    if (at == 0) return false;  // nothing before the Y: it is not after a vowel
    if (!stemIsVowel(edit->word + stemEditCharStart(edit, at))) return false;
  }
  return true;
}
