// stemedit: the working form of a word being stemmed in place, shared by the
// suffix stemmers that edit a word step by step: Spanish and Portuguese
// (which count bytes from the end), Swedish, Danish, Norwegian and Finnish
// (which count positions from the start), and Dutch, French and German. A
// StemEdit is a view of one upper-case, NUL-terminated word (the buffer stays
// the caller's) with its current byte length and its two regions. Every
// read, test and cut checks its positions against the word's bounds, so a
// rule that looks further back than the word reaches never reads outside it.
// Letters outside ASCII are compared by their packed UTF-8 code (the
// character's bytes read as a big-endian number), so Å is 0xC385.
// Thread-safe on distinct words; nothing here logs or allocates.
#pragma once

#include <cstdint>
#include <initializer_list>

// Packed UTF-8 codes of the two-byte letters the Nordic rules test.
constexpr uint32_t STEM_EDIT_A_RING = 0xC385;     // Å
constexpr uint32_t STEM_EDIT_A_UMLAUT = 0xC384;   // Ä
constexpr uint32_t STEM_EDIT_AE = 0xC386;         // Æ
constexpr uint32_t STEM_EDIT_E_ACUTE = 0xC389;    // É
constexpr uint32_t STEM_EDIT_O_UMLAUT = 0xC396;   // Ö
constexpr uint32_t STEM_EDIT_O_SLASH = 0xC398;    // Ø

struct StemEdit {
  char *word;   // the word, edited in place
  int n;        // its current byte length
  int region1;  // regions of the word as last computed (STEM_NO_REGION when absent)
  int region2;
};

// Binds edit to word of byte length n and computes the regions.
void stemEditInit(StemEdit *edit, char *word, int n);
// Recomputes the regions of the word as it now stands. The regions are a
// function of the word alone; a rule reads them as they were last computed.
void stemEditRegions(StemEdit *edit);

// The k-th byte from the end (1 is the last byte); 0 when the word has fewer
// than k bytes or k is below 1.
char stemEditByte(const StemEdit *edit, int k);
// The byte at index i, 0 outside the word.
unsigned char stemEditByteAt(const StemEdit *edit, int i);
// True when the word is strictly longer than suffix and ends with it.
bool stemEditEnds(const StemEdit *edit, const char *suffix);
// True when region 1 (region 2) starts at or before the byte k bytes before
// the end: a k-byte ending lies wholly in the region.
bool stemEditInRegion1(const StemEdit *edit, int k);
bool stemEditInRegion2(const StemEdit *edit, int k);

// Cuts the last k bytes off (never more than the word holds); returns true so
// that a rule can remove and report in one expression.
bool stemEditCut(StemEdit *edit, int k);
// Ends the word at byte index at (when it lies inside the word); an index
// inside a multi-byte character ends the word before that character, so no
// stem ends in half a letter.
void stemEditCutAt(StemEdit *edit, int at);
// Cuts the last k bytes off and appends replacement (which must not be longer
// than k bytes); returns true.
bool stemEditReplace(StemEdit *edit, int k, const char *replacement);

// Index where the character that ends just before byte index pos starts
// (pos itself at the word's start or outside it).
int stemEditCharStart(const StemEdit *edit, int pos);
// Packed code of the whole character that ends just before byte index pos,
// 0 when pos is at the word's start or outside it.
uint32_t stemEditCodeBefore(const StemEdit *edit, int pos);
// True when the character before pos is one of codes (ASCII letters are their
// own codes).
bool stemEditIsBefore(const StemEdit *edit, int pos, std::initializer_list<uint32_t> codes);
// True when the byte at i is an A whose preceding byte is not A.
bool stemEditIsLoneA(const StemEdit *edit, int i);
// True when the character before pos is consonant-like: not a vowel, and not
// a Y whose own preceding character is not a vowel. False at the start.
bool stemEditIsConsonantBefore(const StemEdit *edit, int pos);

// Short forms over a word held by reference, for the stemmers' rule code,
// which reads closer to the rules this way. The forms of stemedit serve every
// stemmer; stemedit::front counts positions from the start of the word (the
// Nordic rules), stemedit::back counts bytes from its end (the Spanish and
// Portuguese rules). A stemmer uses stemedit and one of the two.
namespace stemedit {
using W = StemEdit;
inline bool ends(const W &w, const char *s) { return stemEditEnds(&w, s); }
inline bool endsAny(const W &w, std::initializer_list<const char *> list) {
  for (const char *s : list) {
    if (stemEditEnds(&w, s)) return true;
  }
  return false;
}
// True when c is one of the bytes of set.
inline bool oneOf(unsigned char c, const char *set) {
  for (const char *s = set; *s != 0; ++s) {
    if (c == static_cast<unsigned char>(*s)) return true;
  }
  return false;
}

namespace front {
inline int r1(const W &w) { return w.region1; }
inline int r2(const W &w) { return w.region2; }
inline unsigned char at(const W &w, int i) { return stemEditByteAt(&w, i); }
// Removes the last k bytes as whole characters (nothing for k below 1).
inline void cut(W &w, int k) {
  if (k > 0) stemEditCutAt(&w, w.n - k);
}
inline void cutAt(W &w, int i) { stemEditCutAt(&w, i); }
inline bool loneA(const W &w, int i) { return stemEditIsLoneA(&w, i); }
inline bool before(const W &w, int pos, std::initializer_list<uint32_t> codes) {
  return stemEditIsBefore(&w, pos, codes);
}
inline bool consonantBefore(const W &w, int pos) { return stemEditIsConsonantBefore(&w, pos); }
}  // namespace front

namespace back {
inline char at(const W &e, int k) { return stemEditByte(&e, k); }
inline bool r1(const W &e, int k) { return stemEditInRegion1(&e, k); }
inline bool r2(const W &e, int k) { return stemEditInRegion2(&e, k); }
inline bool cut(W &e, int k) { return stemEditCut(&e, k); }
}  // namespace back
}  // namespace stemedit
