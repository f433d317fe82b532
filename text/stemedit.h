// stemedit: the end of a word being stemmed, for the byte-based suffix
// stemmers (Spanish, Portuguese). A StemEdit holds the word, its current byte
// length and its two regions; the functions read bytes counted from the end,
// test endings and cut bytes off, always within the word. It borrows the
// word and owns nothing; thread-safe on distinct words; never allocates.
#pragma once

struct StemEdit {
  char *word;   // the word, edited in place
  int n;        // its current byte length
  int region1;  // regions of the word as last computed (stemRegions)
  int region2;
};

// Binds edit to word of byte length n and computes the regions.
void stemEditInit(StemEdit *edit, char *word, int n);
// Recomputes the regions of the word as it now stands.
void stemEditRegions(StemEdit *edit);

// The k-th byte from the end (1 is the last byte); 0 when the word has fewer
// than k bytes or k is below 1.
char stemEditByte(const StemEdit *edit, int k);
// True when the word is strictly longer than suffix and ends with it.
bool stemEditEnds(const StemEdit *edit, const char *suffix);
// True when region 1 (region 2) starts at or before the byte k bytes before
// the end: a k-byte ending lies wholly in the region.
bool stemEditInRegion1(const StemEdit *edit, int k);
bool stemEditInRegion2(const StemEdit *edit, int k);

// Cuts the last k bytes off (never more than the word holds); returns true so
// that a rule can remove and report in one expression.
bool stemEditCut(StemEdit *edit, int k);
// Cuts the last k bytes off and appends replacement (which must not be longer
// than k bytes); returns true.
bool stemEditReplace(StemEdit *edit, int k, const char *replacement);
