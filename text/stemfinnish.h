// stemfinnish: the Finnish stemmer. It removes clitic particles, possessive
// suffixes, case endings, comparative and other derivational endings and
// plural markers from an upper-case Finnish word, in place, then tidies the
// stem (long vowels, final vowels, J, a doubled consonant). Ä and Ö are read
// as their two-byte UTF-8 forms. It takes the word's plain byte length and
// relies on its rules, which only match upper-case letters; digits are never
// undoubled, so a number keeps its value. The word only ever gets shorter.
// Thread-safe.
#pragma once

// Stems word in place; always 1 (a NULL word is left alone).
int stemFinnish(char *word);

// Width of the character holding the byte at p (stepping back over
// continuation bytes to its lead byte) when it is a vowel or Y: 1 for a
// single byte, 2 for a multi-byte character; else 0. p must lie inside a
// word whose first byte is not a continuation byte.
int stemFinnishVowelWidth(const char *p);

// When the character just before p is a vowel (Y not included), is not the
// word's first character and follows the same character, that vowel's width
// (2 when its lead byte is above 0x80, else 1); else 0.
int stemFinnishLongVowel(const char *p, const char *wordStart);

// Steps back from the last byte of word (n bytes) over vowels and Y; 0 when
// that reaches the first byte; otherwise the index of the byte reached when
// it equals the byte before it, else 0. A digit, or a byte of a multi-byte
// character, is never reported: undoubling those would change a number or
// split a character.
int stemFinnishDoubleConsonant(const char *word, int n);
