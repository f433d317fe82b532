// utf8: small functions that walk, count, classify and upper-case the
// characters of UTF-8 text, and compare Japanese kana with their half-width
// and full-width forms. Used by the language library, transliteration, the
// stemmers and the engine (term lengths, upper-casing, stepping back).
//
// A character is one, two or three bytes long, decided by its first byte
// alone: below 0xC0 one byte, 0xC0-0xDF two, 0xE0 and above three (so a stray
// continuation byte is a character of its own and four-byte sequences are
// not recognised). No function reads past a terminator: a sequence cut short
// by the terminator ends there. Case mapping and the character classes apply
// to well-formed sequences only; any other bytes are copied unchanged and are
// neither upper nor lower case. Thread-safe; nothing here logs.
#pragma once

#include <cstdint>

// Result of charsetUtf8ToUpperReplace when memory is exhausted.
constexpr int CHARSET_ERROR_NO_MEMORY = -7;

// Number of characters before the terminator; 0 for NULL.
int32_t charsetUtf8Length(const char *text);

// 1 when the length bytes are well-formed UTF-8 in the strict sense of
// RFC 3629 (one to four bytes, no overlong forms, no surrogates, nothing
// beyond U+10FFFF; zero bytes count as characters), else 0 (also for NULL
// with a length above 0). What an XML reader accepts as UTF-8 text.
int charsetUtf8IsWellFormed(const char *text, int64_t length);

// Number of bytes to step back from p over n characters (0 for n < 1). For
// each character one byte back, then further back (at most five more bytes)
// while the byte there does not start a valid UTF-8 sequence and the byte
// before it is not 0; a byte with no valid start within reach is a character
// of its own.
//
// This unbounded form cannot know where the text begins. It never reads
// before the text when p lies at least n characters into it and the text's
// first byte starts a valid sequence (as in all well-formed text), or when a
// zero byte stands right before the text. A text that begins with any other
// byte (a stray continuation byte, a cut sequence) makes it read up to five
// bytes before the text: for text from outside use charsetUtf8BackOffsetWithin.
int32_t charsetUtf8BackOffset(const char *p, int32_t n);
// As charsetUtf8BackOffset, never reading or stepping before start (a walk
// that reaches start ends there, so it stops after fewer than n characters
// when the text before p holds fewer). Safe for any bytes from start to p.
int32_t charsetUtf8BackOffsetWithin(const char *start, const char *p, int32_t n);

// Packed code (the character's bytes read as a big-endian number: U+00E9,
// bytes C3 A9, is 0xC3A9) of the character that starts n characters before p
// (the character at p for n < 1); 0 for NULL. Same precondition as
// charsetUtf8BackOffset.
uint32_t charsetUtf8PrevCharCode(const char *p, int32_t n);
// As charsetUtf8PrevCharCode, stepping back with charsetUtf8BackOffsetWithin:
// never reads before start (the character at start when the text before p
// holds fewer than n characters). Safe for any bytes from start to the
// terminator.
uint32_t charsetUtf8PrevCharCodeWithin(const char *start, const char *p, int32_t n);

// 1 when the character at p is upper case (A-Z, Latin-1 and Latin Extended-A
// capitals, U+00DF, Greek, Cyrillic, runes, full-width A-Z), else 0.
int charsetUtf8IsUpper(const char *p);
// 1 when the character at p is lower case: a-z among one-byte characters; a
// two- or three-byte character that is neither upper case nor punctuation,
// symbol or space of the excluded ranges. Else 0.
int charsetUtf8IsLower(const char *p);

// Writes the upper-case form of the character at p to out (no terminator) and
// returns the bytes written: the character's own length, except for the
// dotless i (U+0131, two bytes), whose upper case is the one-byte I. Callers
// advance their input by the character's length, not by this result. 0 at
// the terminator or for NULL.
int charsetUtf8CharToUpper(char *out, const char *p);
// Writes the upper-cased text and a terminator to out (which needs room for
// the text's length + 1 and may be the text itself); returns the length
// written. 0 for NULL.
int32_t charsetUtf8ToUpper(char *out, const char *text);
// Replaces *text by a newly allocated upper-cased copy (3 * length + 1 bytes)
// and frees the old text; 0, also for a NULL holder or text or an empty text
// (then nothing changes); CHARSET_ERROR_NO_MEMORY (the text unchanged).
int charsetUtf8ToUpperReplace(char **text);

// Class of a half-width katakana character c at p and the character f after
// it: 0 when c is not in U+FF66-U+FF9D; for U+FF73, U+FF76-U+FF80 and
// U+FF82-U+FF84: 1 when f is U+FF9E (voiced sound mark), else 3; for
// U+FF8A-U+FF8E: 1 when f is U+FF9E, 2 when f is U+FF9F (semi-voiced), else 3;
// 3 for the other characters of the range.
int charsetHalfwidthKanaClass(const char *p);
// Writes the full-width katakana of the half-width katakana at p to out (three
// bytes, no terminator), composed with a following voiced (U+FF9E) or
// semi-voiced mark (U+FF9F) where Unicode has the composed form; returns the
// bytes of p consumed (3, or 6 with the mark). 0, with nothing written, for
// any other character, for U+FF70 and for the marks themselves.
int charsetHalfwidthKanaToFullwidth(const char *p, char *out);

// Compares the characters at a and b allowing half-width katakana: 0
// different, 1 same, 2 plain kana pair, 3 kana with voiced mark, 4 kana with
// semi-voiced mark, 5 both dash-like. *widthA and *widthB (either may be NULL)
// receive the characters consumed on each side: 1, or 2 when a following
// sound mark belongs to the match.
int charsetJapaneseCharsMatch(const char *a, const char *b, int *widthA, int *widthB);
