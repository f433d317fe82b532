// wildcard: wildcard patterns and pattern lists. A pattern matches a whole
// text: '?' matches any one byte; '*' matches any run of bytes (also an empty
// one); "**" matches one literal '*' and "*?" one literal '?'; every other
// byte matches itself. A pattern may be a conjunction of parts joined by
// " AND ", all of which must match. A pattern list is a separated list of
// such patterns, matched when one of them matches.
//
// Matching costs at most O(pattern length x text length) with no
// backtracking blow-up, so untrusted patterns are safe to match against every
// stored term. Functions answer 0 to NULL arguments except where a comment
// says otherwise; PatternList objects are not thread-safe while being parsed
// but may be matched from several threads at once. Nothing here logs.
#pragma once

#include <cstdint>

struct PatternList {
  int32_t count;          // number of patterns
  char **patterns;        // count new strings; NULL when count is 0
  int32_t caseSensitive;  // 0: patterns stored and texts tested upper-cased (UTF-8 aware)
};

// 1 when the whole text matches the pattern, case-sensitively, else 0. A
// pattern ending in "*?*" also matches when a '?' occurs in the text from the
// position after the last byte matched by a '?' of the pattern (or from the
// start), even where the literal '?' itself does not line up.
int strWildcardMatch(const char *pattern, const char *text);

// strWildcardMatch of a pattern without " AND "; otherwise 1 only when every
// " AND " part matches. 0 when either is NULL or the split fails.
int strWildcardMatchAll(const char *pattern, const char *text);

// Matches the text against a list of patterns separated by bytes of the
// separator set. A NULL or empty list matches only a NULL or empty text; the
// list "*" matches everything; otherwise 1 at the first item for which
// strWildcardMatchAll holds, else 0 (also for a NULL text).
int strMatchList(const char *list, const char *text, const char *separators);
// strMatchList on copies of the list and the text upper-cased (ASCII).
int strMatchListNoCase(const char *list, const char *text, const char *separators);

// Parses a separated list of patterns into *holder (an existing list is
// reused, its old patterns freed once the new ones are made; a NULL holder
// gets a new list). The items are upper-cased first unless the list is
// case-sensitive. 1, the list in the holder; 0 and nothing changed for a
// NULL or empty text or a NULL holder; 0 when memory is exhausted (a reused
// list keeps its old patterns, a list created here is freed again).
int strPatternListParse(const char *text, const char *separators, PatternList **holder);

// 1 when the text matches one of the list's patterns, tried in order (the
// text upper-cased first unless the list is case-sensitive); a first pattern
// "*" matches everything; a list without patterns matches only a NULL or
// empty text; 0 for a NULL list.
int strMatchPatternList(const PatternList *list, const char *text);

// Frees the patterns and the list and sets the holder to NULL; nothing for an
// empty holder.
void strPatternListFree(PatternList **holder);
