// stemclient: the word filters and stemming wrappers with which the client
// library prepares query text and cache keys, and the simple English suffix
// stemmer of the cache keys. The stemmer dispatch normalises words through
// stemNormaliseWord.
//
// Words are NUL-terminated byte strings edited in place; nothing here makes a
// word longer except a stemmer that is passed in. "Letters and digits" are
// the ASCII ones (A-Z, a-z, 0-9): bytes of 0x80 and above are neither, as in
// the C locale. Thread-safe on distinct words; the stop-word tests read the
// client stop-word store (stopbucket.h). Nothing here logs or allocates,
// except stemEnglishSimple, which keeps a copy of the word (a word it cannot
// copy is left unstemmed).
#pragma once

// A stemmer: stems an upper-case word in place. The result is the stemmer's
// own and is not used by the wrappers here.
typedef int (*StemFunction)(char *word);

// Keeps only letters, digits and '~', in place.
void stemKeepWordCharacters(char *word);
// Keeps letters and digits in place, turns '-' into 'x' and stops at the
// first apostrophe.
void stemFilterWord(char *word);
// Empty word: 0. A word holding '~' is cut there and returned unstemmed.
// Otherwise stemFilterWord; an empty result gives 0; the stemmer (when not
// NULL) stems the word in place. Returns the new length.
int stemApplyToWord(char *word, StemFunction stemmer);
// Runs the stemmer (when not NULL) on a non-empty word in place; the new
// length, 0 for an empty word.
int stemApplyPlain(char *word, StemFunction stemmer);
// stemKeepWordCharacters, then 0 when the word is a stop word of the client
// store (stoplistIsBucketWordExtra), else 1 when stemApplyToWord leaves a
// non-empty word, else 0.
int stemNormaliseWord(char *word, StemFunction stemmer);
// stemKeepWordCharacters, then 0 when the word is one of the 80 stemmed
// English stop words (stoplistIsSecondTableWord), else 1 when
// stemEnglishSimple leaves a non-empty word, else 0.
int stemNormaliseEnglishWord(char *word);

// 1 for an upper-case letter other than A, E, I, O and U; 0 otherwise.
int stemIsConsonant(char letter);

// The simple English stemmer of upper-case words (plural S, then one of a
// short list of endings, never leaving fewer than 3 characters); returns the
// new length.
int stemEnglishSimple(char *word);

// Upper-cases the ASCII letters of a text in place (the C locale).
void textUpperInPlace(char *text);
