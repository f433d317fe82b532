// stemgreek: the Greek stemmers. One set of rules reduces upper-case Greek
// words in two spellings: stemGreekLatin reads Greek typed with the Latin
// letters that carry the Greek letters on the Greek keyboard layout (one
// byte a letter: A B G D E Z H U I K L M N J O P R S T Y F X C V for Alpha to
// Omega), the form the Greek transliteration writes; stemGreek reads Greek
// capitals in UTF-8 (two bytes a letter). Lengths and ending tests count
// letters; regions are byte positions, compared with the byte position a
// number of letters before the end.
//
// Each stemmer takes an upper-case NUL-terminated word and edits it in
// place; the word never grows. Their output is what the index stores, so
// every rule stays as it is, also where it looks odd. Thread-safe on
// distinct words; nothing allocates or logs.
#pragma once

// 0 for a NULL word, else 1. Words that are not all upper-case letters, and
// words of fewer than 3 bytes, are left unchanged; so is, in effect, every
// word of fewer than 4 letters.
int stemGreekLatin(char *word);
int stemGreek(char *word);

// Results of the region functions: which positions were found.
constexpr int STEM_GREEK_REGIONS_BAD_BYTE = -1;  // a byte that is no ASCII letter (Latin keys)
constexpr int STEM_GREEK_REGIONS_NONE = 0;       // neither region (also an empty word)
constexpr int STEM_GREEK_REGIONS_ONE = 1;        // region 1 only
constexpr int STEM_GREEK_REGIONS_TWO = 2;        // both regions

// The region walk of stemRegions over single bytes with the vowels E, A, H,
// I, O, V and Y (no special rule for Y). Every byte must be an ASCII letter:
// at the first that is not the walk stops with
// STEM_GREEK_REGIONS_BAD_BYTE, the positions keeping what they had (99
// unless already found). Out pointers may be NULL.
int stemGreekLatinRegions(const char *word, int *region1, int *region2, int *vowelEnd);
// The same walk over UTF-8 characters (1, 2 or 3 bytes by the lead byte)
// with the vowels Epsilon, Alpha, Eta, Iota, Omicron, Omega and Upsilon;
// positions are byte positions after the character. No letter check.
int stemGreekRegions(const char *word, int *region1, int *region2, int *vowelEnd);
