// stemcommon: the conventions and small helpers every stemmer shares. A word
// is an upper-case, NUL-terminated byte string that a stemmer edits in place;
// lengths, positions and regions are byte counts, and characters are read
// with UTF-8 widths decided by the first byte alone (0xE0 and above three
// bytes, 0xC0-0xDF two, anything else one). No helper steps past the word's
// terminator, also when a lead byte's sequence is cut short by it. Callers
// leave at least two bytes of room behind a word (a few rules make it one
// byte longer). Thread-safe; nothing here logs or allocates.
#pragma once

#include <cstdint>

// The minimum stem length the stemmers compare word and stem lengths with.
constexpr int STEM_MIN_LENGTH = 3;
// Region positions that were not found.
constexpr int STEM_NO_REGION = 99;

// Width of the character at p by its first byte (1, 2 or 3), cut short where
// a terminator comes first; 0 at the terminator. The text library's one
// width rule (charopsCharWidth), named here for the stemmers.
int stemCharWidth(const char *p);

// Byte length of the word when every character is an upper-case letter by
// charsetUtf8IsUpper, else -1 (0 for an empty word, -1 for NULL).
int stemUpperLength(const char *word);

// True for A, E, I, O, U and the two-byte UTF-8 capitals À Á Â Ã Ä Å Æ È É Ê
// Ë Ì Í Î Ï Ò Ó Ô Õ Ö Ø Ù Ú Û Ü Ý and Œ. Y is not a vowel here.
bool stemIsVowel(const char *p);

// The three word regions: *vowelEnd just after the first vowel, *region1 just
// after the first non-vowel that follows a vowel, *region2 just after the
// next such non-vowel after region1; each STEM_NO_REGION when absent. A Y
// counts as a vowel when no vowel comes right before it, else as a
// non-vowel. Any out pointer may be NULL.
void stemRegions(const char *word, int *region1, int *region2, int *vowelEnd);

// True when the bytes from p to the terminator equal literal exactly.
bool stemTailEquals(const char *p, const char *literal);
// True when the first n bytes at p equal those of literal.
bool stemBytesEqual(const char *p, const char *literal, int n);

// Where suffix starts when word is strictly longer than suffix and ends with
// it, else NULL. The Length form takes the suffix's byte length.
char *stemEndsWith(char *word, const char *suffix);
char *stemEndsWithLength(char *word, const char *suffix, int n);

// The word's ending edits of every stemmer, on a word of byte length *n that
// *n follows. Cuts the last k bytes off (never more than the word holds,
// nothing for k below 1) and ends the word there.
void stemCutEnding(char *word, int *n, int k);
// Cuts the last k bytes off (never more than the word holds) and appends
// replacement, of which at most k bytes are written; ends the word there.
void stemReplaceEnding(char *word, int *n, int k, const char *replacement);
