// stemnordic: the working form and the small tests that the Swedish, Danish,
// Norwegian and Finnish stemmers share. A StemNordicWord is a view of one
// upper-case, NUL-terminated word being stemmed in place (the word buffer
// stays the caller's) with its current byte length and word regions. Every
// test here checks its positions against the word's bounds, so a rule that
// looks further back than the word reaches never reads outside it. Letters
// outside ASCII are compared by their packed UTF-8 code (the character's
// bytes read as a big-endian number), so Å is 0xC385. Thread-safe; nothing
// here logs or allocates.
#pragma once

#include <cstdint>
#include <initializer_list>

// Packed UTF-8 codes of the two-byte letters the rules test.
constexpr uint32_t STEM_NORDIC_A_RING = 0xC385;     // Å
constexpr uint32_t STEM_NORDIC_A_UMLAUT = 0xC384;   // Ä
constexpr uint32_t STEM_NORDIC_AE = 0xC386;         // Æ
constexpr uint32_t STEM_NORDIC_E_ACUTE = 0xC389;    // É
constexpr uint32_t STEM_NORDIC_O_UMLAUT = 0xC396;   // Ö
constexpr uint32_t STEM_NORDIC_O_SLASH = 0xC398;    // Ø

struct StemNordicWord {
  char *text;       // the word, edited in place
  int n;            // its current byte length
  int region1;      // regions as last computed (STEM_NO_REGION when absent)
  int region2;
  int regionLength; // the length the regions were computed at
};

// Sets up w over text of byte length n and computes its regions.
void stemNordicStart(StemNordicWord *w, char *text, int n);
// Recomputes the regions when the length changed since they were computed.
void stemNordicUpdateRegions(StemNordicWord *w);

// The byte at index i, 0 outside the word.
unsigned char stemNordicByte(const StemNordicWord *w, int i);
// True when the word is strictly longer than suffix and ends with it.
bool stemNordicEnds(const StemNordicWord *w, const char *suffix);
// Removes the last k bytes (never more than the word has).
void stemNordicCut(StemNordicWord *w, int k);
// Ends the word at byte index at (when it lies inside the word); an index
// inside a multi-byte character ends the word before that character.
void stemNordicCutAt(StemNordicWord *w, int at);

// Index where the character that ends just before byte index pos starts
// (pos itself at the word's start or outside it).
int stemNordicCharStart(const StemNordicWord *w, int pos);
// Packed code of the whole character that ends just before byte index pos,
// 0 when pos is at the word's start or outside it.
uint32_t stemNordicCodeBefore(const StemNordicWord *w, int pos);
// True when the character before pos is one of codes (ASCII letters are their
// own codes).
bool stemNordicBefore(const StemNordicWord *w, int pos, std::initializer_list<uint32_t> codes);
// True when the byte at i is an A whose preceding byte is not A.
bool stemNordicIsLoneA(const StemNordicWord *w, int i);
// True when the character before pos is consonant-like: not a vowel, and not
// a Y whose own preceding character is not a vowel. False at the start.
bool stemNordicIsConsonantBefore(const StemNordicWord *w, int pos);

// Short forms over a word held by reference, for the stemmers' rule code,
// which reads closer to the rules this way.
namespace stemnordic {
using W = StemNordicWord;
inline int r1(const W &w) { return w.region1; }
inline int r2(const W &w) { return w.region2; }
inline unsigned char at(const W &w, int i) { return stemNordicByte(&w, i); }
inline bool ends(const W &w, const char *s) { return stemNordicEnds(&w, s); }
inline void cut(W &w, int k) { stemNordicCut(&w, k); }
inline void cutAt(W &w, int i) { stemNordicCutAt(&w, i); }
inline bool loneA(const W &w, int i) { return stemNordicIsLoneA(&w, i); }
inline bool before(const W &w, int pos, std::initializer_list<uint32_t> codes) {
  return stemNordicBefore(&w, pos, codes);
}
inline bool consonantBefore(const W &w, int pos) { return stemNordicIsConsonantBefore(&w, pos); }
// True when c is one of the bytes of set.
inline bool oneOf(unsigned char c, const char *set) {
  for (const char *s = set; *s != 0; ++s) {
    if (c == static_cast<unsigned char>(*s)) return true;
  }
  return false;
}
}  // namespace stemnordic
