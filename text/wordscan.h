// wordscan: the word scanner of the tokenizer. It turns one raw word (cut
// out of the text and transliterated by the tokenizer) into the characters of
// a term with their classes, field name, bracket value and weight, operator
// marks and sentence breaks, and finds the word again in the caller's text.
// Every character test goes through the CharOps table of the entry's
// encoding; numbers are read by the C-locale readers below, never by the C
// library or the locale.
//
// Ownership: nothing is allocated here; the slot's buffers belong to the
// tokenizer state (TOKEN_BUFFER_SIZE bytes each) and are never written past.
// Thread-safe on distinct slots. Results: 0 or the tokenizer's negative
// codes (token.h).
#pragma once

#include <cstddef>

struct CharOps;
struct ConceptParser;
struct TextOptionProfile;
struct TokenSlot;

// Takes the next word from slot->readPosition into the slot (the slot is
// cleared first, except its raw word and position fields): 0,
// TOKEN_BAD_ENCODING for an entry encoding other than 0 and 1.
int tokenScanWord(const ConceptParser *parser, const TextOptionProfile *profile,
                  const char *separators, TokenSlot *slot);

// Finds the first and last byte of the word's term characters in the raw
// word (rawLength bytes at rawWord, in the caller's text): 0 (both NULL when
// the word holds no word character), TOKEN_BAD_LOCATE when profile flag 7, 8,
// 9 or 12 is set, TOKEN_BAD_ENCODING.
int tokenLocateWord(const ConceptParser *parser, const TextOptionProfile *profile,
                    const char *separators, int rawLength, const char *rawWord,
                    const char **wordStart, const char **wordEnd);

// The same for words that a sentence-break plug-in cut out of another form of
// the caller's text: walks the caller's text from *textPosition together with
// the slot's raw word, sets the slot's word start and end and located flag,
// and moves *textPosition behind the word. 0, TOKEN_BAD_ENCODING for plug-in
// kind 2 or another encoding, TOKEN_BAD_MODE for a plug-in kind other than 1
// and 2, TOKEN_BAD_ARGUMENT for a NULL position.
int tokenAlignWord(const ConceptParser *parser, const TextOptionProfile *profile,
                   const char **textPosition, TokenSlot *slot);

// Reads a decimal integer: an optional sign and digits (no white space, no
// hexadecimal), clamped to the 32-bit range. 1 when digits were read, with
// *value and *end (behind the digits) set; 0 otherwise (*end = text).
int wordscanReadInteger(const char *text, int *value, const char **end);

// Reads a decimal number: an optional sign, digits and an optional fraction
// after '.' (at least one digit in all; no exponent, INF, NAN or
// hexadecimal), clamped to the 32-bit integer range. 1 when read, 0 otherwise
// (*end = text).
int wordscanReadNumber(const char *text, double *value, const char **end);

// 1 when the n bytes at text are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), else 0.
int wordscanIsValidUtf8(const char *text, size_t n);

// 1 when the character at p occurs in the set through the table; 0 for a
// NULL or empty set and at the terminator.
int wordscanInSet(const CharOps *ops, const char *p, const char *set);
