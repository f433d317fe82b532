/*
 * Keeps a word and its length in step while endings are cut from it: a cut writes the new NUL and
 * stores the new length together, but leaves the region positions as they were. A caller that
 * tests regions after a cut must therefore call stemNordicUpdateRegions first. Tests that look
 * back step over whole characters.
 */
#include "text/stemnordic.h"

#include <cstring>

#include "foundation/utf8.h"
#include "text/stemcommon.h"

void stemNordicStart(StemNordicWord *w, char *text, int n) {
  w->text = text;
  w->n = n;
  // No word has length -1, so the first update computes the regions whatever n is.
  w->regionLength = -1;
  stemNordicUpdateRegions(w);
}

void stemNordicUpdateRegions(StemNordicWord *w) {
  if (w->regionLength == w->n) return;
  stemRegions(w->text, &w->region1, &w->region2, nullptr);
  w->regionLength = w->n;
}

unsigned char stemNordicByte(const StemNordicWord *w, int i) {
  if (i < 0 || i >= w->n) return 0;
  return static_cast<unsigned char>(w->text[i]);
}

bool stemNordicEnds(const StemNordicWord *w, const char *suffix) {
  int k = static_cast<int>(strlen(suffix));
  return w->n > k && memcmp(w->text + w->n - k, suffix, static_cast<size_t>(k)) == 0;
}

void stemNordicCut(StemNordicWord *w, int k) {
  if (k <= 0) return;
  stemNordicCutAt(w, w->n - k);
}

void stemNordicCutAt(StemNordicWord *w, int at) {
  if (at < 0) at = 0;
  if (at >= w->n) return;
  // A cut inside a two- or three-byte character takes the whole character,
  // so no stem ends in half a letter.
  int start = at;
  while (start > 0 && (static_cast<unsigned char>(w->text[start]) & 0xC0) == 0x80) --start;
  // With A, B and the two bytes of Å, a cut at 3 backs up to the lead byte at 2 and leaves AB. A
  // stray continuation byte after an ASCII letter is cut where asked.
  if (start < at && static_cast<unsigned char>(w->text[start]) >= 0xC0) at = start;
  w->text[at] = 0;
  w->n = at;
}

int stemNordicCharStart(const StemNordicWord *w, int pos) {
  if (pos <= 0 || pos > w->n) return pos;
  return pos - charsetUtf8BackOffsetWithin(w->text, w->text + pos, 1);
}

uint32_t stemNordicCodeBefore(const StemNordicWord *w, int pos) {
  if (pos <= 0 || pos > w->n) return 0;
  return charsetUtf8PrevCharCode(w->text + stemNordicCharStart(w, pos), 0);
}

bool stemNordicBefore(const StemNordicWord *w, int pos, std::initializer_list<uint32_t> codes) {
  uint32_t c = stemNordicCodeBefore(w, pos);
  if (c == 0) return false;
  for (uint32_t x : codes) {
    if (c == x) return true;
  }
  return false;
}

bool stemNordicIsLoneA(const StemNordicWord *w, int i) {
  return stemNordicByte(w, i) == 'A' && stemNordicByte(w, i - 1) != 'A';
}

bool stemNordicIsConsonantBefore(const StemNordicWord *w, int pos) {
  if (pos <= 0 || pos > w->n) return false;
  int at = stemNordicCharStart(w, pos);
  const char *c = w->text + at;
  if (stemIsVowel(c)) return false;
  if (*c == 'Y') {
    // At byte 0 stemNordicCharStart would return 0 again, and the Y would be tested as its own
    // predecessor.
    if (at == 0) return false;  // nothing before the Y: it is not after a vowel
    if (!stemIsVowel(w->text + stemNordicCharStart(w, at))) return false;
  }
  return true;
}
