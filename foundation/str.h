// str: the plain string functions of the foundation: copies and cuts,
// searching and testing, white space, removal and replacement, the string
// hash. Strings are NUL-terminated byte strings in the current 8-bit code
// page; case folding is ASCII only (independent of the process locale).
//
// A "new string" result is allocated with the C allocator and belongs to the
// caller, who releases it with free(); NULL means a NULL argument or exhausted
// memory. Functions that change a string in place never move it and never
// make it longer. Where a comment says an argument is "not NULL", the caller
// guarantees it; such functions still answer NULL or 0 to a NULL argument.
// No function here logs; all are thread-safe on distinct strings.
// Tokenizers, splitting and string arrays are in strsplit.h.
#pragma once

#include <cstdint>
#include <string_view>

// ---- Copies and cuts ----

// New copy of the text; NULL for NULL.
char *strDup(const char *text);
// New string holding exactly the first n bytes of the text (copied without
// looking for a terminator: the caller guarantees n readable bytes) and a
// terminator. n = 0 gives a new empty string, also for a NULL text; NULL for a
// NULL text with n > 0 and for n < 0.
char *strDupN(const char *text, int32_t n);
// New copy of the first min(n, length) bytes; NULL for NULL or n < 0.
char *strDupMax(const char *text, int32_t n);
// Copies up to n bytes of the source (stopping at its terminator, filling the
// rest of the n bytes with 0) and writes a terminator at target[n]; the target
// must hold n + 1 bytes. Returns the target (NULL for a NULL target or n < 0).
char *strCopyN(char *target, const char *source, int32_t n);
// New copy of the first n bytes (the whole text when shorter); NULL when n < 1
// or the text is NULL or empty.
char *strLeft(const char *text, int32_t n);
// New copy of the last n bytes (the whole text when shorter); NULL as strLeft.
char *strRight(const char *text, int32_t n);
// New string with up to n bytes from position start; NULL when the text is
// NULL or empty, n < 1, start < 0 or start >= length.
char *strMid(const char *text, int32_t start, int32_t n);
// Replaces the held string by a new one holding it followed by the text and
// frees the old one; a NULL held string becomes a copy of the text. Nothing
// when the holder or the text is NULL, or when memory is exhausted.
void strAppend(char **holder, const char *text);
// As strAppend with the text in front.
void strPrepend(char **holder, const char *text);
// Terminates the text in place at the first occurrence of the pattern;
// returns the text.
char *strCutAt(char *text, const char *pattern);
// Terminates the text at its first blank when that blank has an index from 0
// to 30; otherwise unchanged. Returns the text (NULL and empty as they are).
char *strCutAtSpace(char *text);
// Terminates the text at its first CR or LF; returns the text.
char *strCutAtLineEnd(char *text);

// ---- Searching and testing ----

// First occurrence of the pattern (the text for an empty pattern); NULL when
// absent or either is NULL.
char *strFind(const char *text, const char *pattern);
// As strFind; NULL when either is NULL.
char *strFindOrNull(const char *text, const char *pattern);
// First case-insensitive occurrence; NULL when the text is NULL or empty or
// the pattern is absent; the text itself for a NULL or empty pattern.
char *strFindNoCase(const char *text, const char *pattern);
// Pointer just past the first occurrence; NULL when absent.
char *strFindAfter(const char *text, const char *pattern);
// The earlier of the first occurrences of a and of b; NULL when neither.
char *strFindEither(const char *text, const char *a, const char *b);
// Last occurrence of the pattern (case-insensitive when caseSensitive is 0);
// NULL when absent or the text or pattern is NULL or empty.
char *strFindLast(const char *text, const char *pattern, int caseSensitive);
// Last byte of the text that occurs in the set; NULL when none.
char *strFindLastOf(const char *text, const char *set);
// First byte of the C white-space class (blank, \t \n \v \f \r); NULL when
// none or the text is empty.
char *strFindSpace(const char *text);
// First byte that is not blank, tab, CR or LF (the terminator when there is
// none); NULL for NULL.
char *strSkipWhitespace(const char *text);
// Number of occurrences of the byte c (not 0); 0 for a NULL or empty text.
int32_t strCountChar(const char *text, char c);
// Number of runs of ASCII letters and digits that begin within the first
// length bytes (negative: the whole text); 0 for NULL, empty or length 0.
int32_t strCountWords(const char *text, int32_t length);
// 1 when the text ends with the suffix; 0 when either is NULL or empty or the
// suffix is longer.
int strEndsWith(const char *text, const char *suffix);
// As strEndsWith, comparing case-insensitively.
int strEndsWithNoCase(const char *text, const char *suffix);
// 1 when both texts have the same bytes but for ASCII letter case.
int strEqualNoCase(std::string_view a, std::string_view b);
// 1 when the last byte of the text equals the first byte of s; 0 for a NULL or
// empty text or a NULL s.
int strEndsWithChar(const char *text, const char *s);
// 1 when one entry of the array equals the word (bytes compared when
// caseSensitive is nonzero, case-insensitively when 0); NULL entries never
// match; 0 when count < 1 or the array or word is NULL.
int strArrayContains(char *const *array, int32_t count, const char *word, int caseSensitive);
// 1 for LF, CR, blank and " = ' . , / ; : ! - { } ( ); else 0.
int strIsWordBreak(int c);
// Length (1 to 6) of the UTF-8 sequence starting at p: 1 for a byte below
// 0x80; 0 for a continuation byte, 0xFE, 0xFF or a sequence whose needed
// continuation bytes are missing (it never reads past a terminator); 0 for
// NULL.
int strUtf8CharLength(const char *p);

// ---- White space, removal and replacement (in place unless "new") ----
// White space is blank, tab, CR and LF.

// Removes leading and trailing white space; returns the text.
char *strTrim(char *text);
// As strTrim over the length held in *length (not measured), which is kept
// equal to the new length; nothing when the holder is NULL or negative.
char *strTrimWithLength(char *text, int32_t *length);
// Removes leading white space by moving the rest to the front.
char *strTrimLeft(char *text);
// Removes trailing white space.
char *strTrimRight(char *text);
// Removes trailing LF, CR and blanks, keeping tabs.
char *strTrimRightNoTabs(char *text);
// New string: leading and trailing white space dropped, every inner run
// replaced by one blank; an all-white text gives a new empty string; NULL for
// a NULL or empty text.
char *strCollapseWhitespace(const char *text);
// Tidies white space in place: leading white space dropped; each inner run
// becomes one separator (LF when the run begins with CR or LF, else a blank),
// keeping up to two line breaks per run (CR LF counts once). Returns the text.
char *strTidyWhitespace(char *text);
// Each run of bytes from the set that is followed by more text is replaced by
// the run's last byte; a run that reaches the end is dropped. Returns the text.
char *strSqueezeChars(char *text, const char *set);
// Removes every occurrence of the byte c; returns the text.
char *strRemoveChar(char *text, char c);
// Removes every byte that occurs in the set; returns the text.
char *strRemoveChars(char *text, const char *set);
// Replaces every byte from (not 0) by to; returns the text.
char *strReplaceChar(char *text, char from, char to);
// Stores in *result a new string equal to the text without each blank that
// stands before a two-byte character (a byte >= 0x80 and a nonzero byte)
// followed by a blank or the end; the last two bytes are copied as they are.
// 0 on success, -1 for a NULL text or holder, -2 for exhausted memory.
int strUnspaceDoubleByte(const char *text, char **result);
// Overwrites every occurrence of the pattern (not empty) by the replacement
// of the same length, scanning on after each; returns the number replaced, 0
// when the lengths differ or an argument is NULL or empty.
int32_t strReplaceSameLength(char *text, const char *pattern, const char *replacement);
// Results of strReplaceAllEx and strReplaceAll.
constexpr int STR_OK = 0;           // replaced, or nothing to replace
constexpr int STR_ERR_ARGUMENT = -1;  // a missing holder, text, pattern or replacement
constexpr int STR_ERR_MEMORY = -2;  // memory exhausted: the held string is left as it was

// Replaces every non-overlapping occurrence of the pattern (left to right;
// case-insensitive when caseSensitive is 0) in the held string by the
// replacement; the held string is freed and replaced by the new one. Nothing
// changes when nothing occurs, an argument is missing or memory is exhausted
// at any point (never a partial result).
int strReplaceAllEx(char **holder, const char *pattern, const char *replacement, int caseSensitive);
// strReplaceAllEx, case-sensitive.
int strReplaceAll(char **holder, const char *pattern, const char *replacement);
// New string in which, for i = 0 to count - 1 in order, the first
// case-insensitive occurrence of patterns[i] in the text as changed so far is
// replaced by replacements[i]; count < 0 gives a plain copy; NULL when the
// text or either array is NULL or count is 0.
char *strReplaceEachNoCase(const char *text, int32_t count, const char *const *patterns,
                           const char *const *replacements);
// Makes the text a valid XML name in place: a first byte other than A-Z, a-z
// and '_' and every later byte other than A-Z, a-z, 0-9, '_', '-', '.' and ':'
// (bytes >= 0x80 included) becomes the replacement byte. Returns the text.
char *strMakeXmlName(char *text, char replacement);

// ---- Hash and stubs ----

// The string hash: h = h * 131 + c over the bytes, each taken as a signed
// 8-bit value, in unsigned 32-bit arithmetic; returns h modulo tableSize
// (0 for a NULL text or a tableSize of 0).
uint32_t strHash(const char *text, uint32_t tableSize);

// Returns 0: the shared body of operations that have nothing to do, also used
// as a callback that answers 0.
int platReturnZero();
// Does nothing: the trace hook that receives progress texts, and a do-nothing
// callback.
void platNoOp(const char *progress);
