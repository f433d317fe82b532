// strquote: quoted lists, the comma-separated (or other-separated) values in
// which an item may stand in double quotes and use backslash escapes so that
// it can hold the separator. Inside quotes a backslash escapes the next byte;
// \n, \r and \t stand for LF, CR and tab, a backslash before any other byte
// for that byte. Configuration values and log settings are written and read
// in this form.
//
// Results named "new" are allocated with the C allocator (free to release);
// string arrays are released with strArrayFree (strsplit.h). Functions answer
// NULL or 0 to NULL arguments. Thread-safe on distinct data; nothing logs.
#pragma once

#include <cstdint>

// New string: the text between double quotes, with tab, LF, CR, double quote
// and backslash escaped (a comma stays as it is), when it holds any of those
// or a comma; otherwise a plain copy. NULL for NULL.
char *strQuoteListItem(const char *text);

// In place: only when the text is at least 2 bytes long and begins and ends
// with a double quote, removes every double quote that no backslash escapes
// and resolves each escape; returns 1 then, else 0 (also for NULL).
int strUnquote(char *text);

// Re-entrant: returns the next comma-separated item of the text (or of
// *position when the text is NULL), terminated in place; *position moves past
// the comma, or becomes NULL at the end of the list. A quoted item runs to
// its closing quote and is unquoted; when the byte after the closing quote is
// not a comma, the list ends there. Empty items are empty strings. NULL when
// the held position is NULL (or the holder is NULL).
char *strTokenizeComma(char *text, char **position);

// As strTokenizeComma for the separator byte, except that a byte other than
// the separator after a closing quote does not end the list: the next call
// begins at that byte.
char *strTokenizeChar(char *text, char **position, char separator);

// String array of the items of a comma list (read with strTokenizeComma). 1
// on success; 0 for a NULL or empty text, a NULL holder or exhausted memory.
int strSplitComma(const char *text, int32_t *count, char ***array);

// As strSplitComma with strTokenizeChar and the separator; an empty text
// gives one empty item; 0 for a NULL text or a separator of 0.
int strSplitByChar(const char *text, int32_t *count, char ***array, char separator);

// New string in *result: each non-NULL item written with strQuoteListItem, in
// order, each followed by ',' unless it has the last index (NULL items add
// nothing, so a NULL last item leaves a trailing comma). 1 on success, 0 when
// count < 1, the items or the holder are NULL or memory is exhausted.
int strJoinComma(int32_t count, char *const *items, char **result);

// 1 when one item of the comma list equals the word (byte comparison when
// caseSensitive is nonzero, else case-insensitive); 0 when either is NULL or
// empty.
int strInCommaList(const char *list, const char *word, int caseSensitive);

// New string with tab, LF, CR, double quote and backslash each written as a
// backslash and t, n, r, the quote or the backslash; NULL for NULL.
char *strEscapeBackslash(const char *text);
// As strEscapeBackslash; '$' and '@' are also preceded by a backslash.
char *strEscapeBackslashSigils(const char *text);
