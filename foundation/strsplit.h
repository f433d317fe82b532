// strsplit: tokenizers, splitting into string arrays, and the string arrays
// themselves. A string array is a count (int32_t) and an array of that many
// new strings (an entry may be NULL), both held by the caller and released
// with strArrayFree or strSplitFree, which free every string and the array
// and reset both holders to 0. Results are new strings (free to release)
// unless a comment says they point into the caller's text. No function logs;
// all are thread-safe on distinct data.
#pragma once

#include <cstdint>

struct StringList;

// Re-entrant tokenizer: starts at the text (or at *position when the text is
// NULL), skips bytes of the delimiter set, terminates the token in place and
// returns it; *position is left just after the terminator, or at the end of
// the text when the token ended there. NULL when only delimiters or nothing
// remain (or the holder is NULL).
char *strTokenize(char *text, const char *delimiters, char **position);

// Splits *text in place at CR and LF (empty lines skipped) into a new array of
// pointers into the text (free the array, not the lines). Count 0 and a NULL
// array when there is no line or memory is exhausted. Nothing when the text
// or a holder is NULL or *lines already holds an array.
void strSplitLines(char **text, int32_t *count, char ***lines);

// Splits a copy of the text at each occurrence of the separator into a string
// array (empty pieces kept; a trailing separator gives a final empty piece).
// 1 on success; 0 for a NULL or empty text or separator or a NULL holder, and
// 0 with everything freed when memory runs out.
int strSplitByString(const char *text, const char *separator, int32_t *count, char ***array);

// Creates a StringList in *list (which must hold NULL) holding a copy of
// every piece between an opening mark and the next closing mark after it, in
// order (beginning with the opening mark when keepOpening is set; marks found
// case-insensitively when caseInsensitive is set). No list is created when no
// first pair is found; nothing when an argument is NULL or empty.
void strExtractBetween(const char *text, const char *opening, const char *closing, int keepOpening,
                       int caseInsensitive, StringList **list);

// Frees the *count strings and the array and sets both holders to 0; nothing
// when a holder or the array is NULL.
void strSplitFree(int32_t *count, char ***array);
// Frees each non-NULL string and the array and sets both holders to 0;
// nothing when the count is below 1 or the array is NULL.
void strArrayFree(int32_t *count, char ***array);
// New array of count new copies (NULL entries stay NULL); NULL when count < 1,
// the array is NULL or memory is exhausted.
char **strArrayCopy(int32_t count, char *const *array);
