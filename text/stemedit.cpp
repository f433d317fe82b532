/*
 * Keeps a word, its byte length and its region starts together while a stemmer works on its end.
 * Cuts and replacements refresh the length and the NUL but not the regions. A caller therefore
 * runs stemEditRegions before testing regions that must match the edited word.
 */
#include "text/stemedit.h"

#include <cstring>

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

bool stemEditEnds(const StemEdit *edit, const char *suffix) {
  int m = static_cast<int>(strlen(suffix));
  return edit->n > m && memcmp(edit->word + edit->n - m, suffix, static_cast<size_t>(m)) == 0;
}

bool stemEditInRegion1(const StemEdit *edit, int k) { return edit->region1 <= edit->n - k; }
bool stemEditInRegion2(const StemEdit *edit, int k) { return edit->region2 <= edit->n - k; }

bool stemEditCut(StemEdit *edit, int k) {
  if (k > edit->n) k = edit->n;
  if (k > 0) {
    edit->n -= k;
    edit->word[edit->n] = 0;
  }
  return true;
}

bool stemEditReplace(StemEdit *edit, int k, const char *replacement) {
  int m = static_cast<int>(strlen(replacement));
  if (k > edit->n) k = edit->n;
  // A longer replacement is truncated to k bytes, so the write stays inside the space just freed.
  if (m > k) m = k;
  edit->n -= k;
  memcpy(edit->word + edit->n, replacement, static_cast<size_t>(m));
  edit->n += m;
  edit->word[edit->n] = 0;
  return true;
}
