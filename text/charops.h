// charops: the character operations of the language library, one table per
// text encoding (8-bit ASCII/Windows-1252 text and UTF-8 text), and the
// character-set union and difference built on them. Every part of the text
// library that looks at characters (separator sets, stoplists, the tokenizer,
// the term functions) goes through a table chosen by the encoding id, so that
// a character is always as wide and as upper-case as everywhere else.
//
// This header sits below the language registry: it needs none of its types.
//
// A UTF-8 character is one, two or three bytes long, decided by its first
// byte alone (below 0xC0 one, 0xC0-0xDF two, 0xE0 and above three), and cut
// short where a terminator comes first; charopsCharWidth is that one rule and
// every walker here uses it, so no operation reads or steps past a
// terminator. Nothing depends on the process locale: digits, case and
// numbers are read with fixed rules.
//
// The tables are constant data, valid for the whole process; any thread may
// use them. The set functions return new strings (C allocator, the caller
// frees them) and the text library's result codes below.
#pragma once

#include <cstddef>

// Results of the set functions (the text library's codes).
constexpr int CHAROPS_OK = 0;
constexpr int CHAROPS_NOT_INITIALISED = -1;  // the language library has not been started
constexpr int CHAROPS_BAD_ARGUMENT = -2;     // NULL argument or output already set
constexpr int CHAROPS_NO_MEMORY = -3;        // out of memory
constexpr int CHAROPS_NO_TABLE = -8;         // no table for the encoding, or count below 1

// Number of slots of the table of tables: one per encoding id (0 to 32).
constexpr int CHAROPS_TABLE_COUNT = 33;

// The operations of one encoding. p points at a character inside a
// NUL-terminated text; a set is a NUL-terminated string of characters in the
// same encoding.
struct CharOps {
  // Pointer past the character at p; p itself at the terminator.
  const char *(*nextChar)(const char *p);
  // 1 when the character at p is a lower-case letter, else 0.
  int (*isLower)(const char *p);
  // 1 when the character at p is an upper-case letter, else 0.
  int (*isUpper)(const char *p);
  // 1 when the character at p is a digit, else 0.
  int (*isDigit)(const char *p);
  // 1 when the character at p occurs in the set, else 0 (0 for a NULL or
  // empty set and at the terminator).
  int (*inSet)(const char *p, const char *set);
  // Compares the characters at a and b: 0 different, 1 the same character,
  // 2 an equivalent variant (UTF-8 only: full-width against ASCII, half-width
  // against full-width kana, dash-like characters). *widthA and *widthB
  // receive the characters consumed on each side (1, or 2 where a kana sound
  // mark belongs to the match); either may be NULL.
  int (*compareChars)(const char *a, const char *b, int *widthA, int *widthB);
  // Copies the character at p to out (no terminator); returns the bytes copied.
  int (*copyChar)(char *out, const char *p);
  // Writes the upper-case form of the character at p to out (no terminator);
  // returns the bytes written. Callers advance the input by its own width.
  int (*upperChar)(char *out, const char *p);
  // Writes the upper-cased text and a terminator to out, which needs room for
  // the text's length + 1 and may be the text itself; returns 1.
  int (*upperString)(char *out, const char *text);
  // Reads a decimal integer (leading white space and a sign allowed; clamped
  // to the range of long); 1 when digits were read. *end receives where
  // reading stopped (the text itself when nothing was read); either out
  // pointer may be NULL.
  int (*toInteger)(const char *text, long *value, const char **end);
  // Reads a decimal floating-point number (leading white space, a sign, an
  // exponent, "inf" and "nan" allowed; the decimal point is always '.'); 1
  // when a number was read, *end as for toInteger.
  int (*toDouble)(const char *text, double *value, const char **end);
  // Byte-wise comparison of two strings: negative, 0 or positive.
  int (*compareStrings)(const char *a, const char *b);
  // Byte-wise comparison of at most n bytes: negative, 0 or positive.
  int (*compareBytes)(const char *a, const char *b, size_t n);
  // Comparison of two strings with the ASCII letters folded.
  int (*compareNoCase)(const char *a, const char *b);
  // Start of the character that ends just before p, never before start
  // (start itself when p is at or before start). A UTF-8 step back passes
  // over at most three continuation bytes to the byte that starts the
  // character; continuation bytes without a start within reach are
  // characters of their own, as the walker sees them.
  const char *(*prevChar)(const char *start, const char *p);
  // 1 when the byte at p is the last byte of its character, else 0; the
  // character's first byte is looked for no further back than start.
  int (*isLastByte)(const char *start, const char *p);
};

// Width in bytes of the UTF-8 character at p: 1, 2 or 3 by its first byte,
// fewer where a terminator cuts the sequence short; 0 at the terminator and
// for NULL.
int charopsCharWidth(const char *p);

// Makes the tables available; 0. Called by the library start; harmless to
// call again.
int charopsCreateTables();

// The table of an encoding id (0: 8-bit text, 1: UTF-8); NULL for every
// other id.
const CharOps *charopsGetTable(int encodingId);

// The 8-bit table (never NULL): the registry upper-cases and compares
// language names with it.
const CharOps *charopsGetByteTable();

// Union of character sets in an encoding. *out receives a new string that
// holds each character of the parts, in the order first met, once (a
// character is appended when the result so far does not hold it); NULL parts
// are skipped. CHAROPS_NOT_INITIALISED before the library start,
// CHAROPS_BAD_ARGUMENT when out is NULL or *out is set, CHAROPS_NO_TABLE for
// an encoding without a table or a count below 1, CHAROPS_NO_MEMORY (*out
// stays NULL). langSetUnion takes the parts as count further arguments of
// type const char *; langSetUnionArray takes them as an array.
int langSetUnion(int encodingId, char **out, int count, ...);
int langSetUnionArray(int encodingId, char **out, int count, const char *const *parts);

// Difference: *out receives a new string with the characters of text, in
// order, that occur in none of the parts (NULL parts are skipped). Codes as
// for the union (it needs no library start); CHAROPS_BAD_ARGUMENT also for a
// NULL text.
int langSetDifference(int encodingId, const char *text, char **out, int count, ...);
int langSetDifferenceArray(int encodingId, const char *text, char **out, int count,
                           const char *const *parts);
