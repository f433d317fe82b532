// stopbucket: the client stop-word store of the process, and the fixed list of
// stemmed English stop words of the client's cache keys.
//
// The store has 27 buckets (one per first letter A to Z, one for every other
// first byte) of at most 1000 words of at most 31 bytes, filled from a word
// file; until a file has been loaded a built-in list of 100 English words is
// in force, and the first load switches it off for good.
//
// Thread safety: a load builds a complete new store and then publishes it
// under the store's lock; lookups take no lock and always see one whole
// store, never a half-loaded one. A store once published stays allocated for
// the life of the process (a reader may still be looking at it), so each load
// costs its store's memory; loads are configuration steps, not per-query
// work. The word-list builder loads "stoplist2.dat" (from the working
// directory) once per process through stoplistLoadClientFile: the first call
// reads the file (concurrent callers wait for it to finish), every later call
// returns at once without file I/O.
//
// Messages of the load go to the standard output, as the client library
// always wrote them.
#pragma once

#include "text/langsettings.h"

// Converts one line of a word file (the form of translitLatin1WithSettings):
// writes the converted text into *out (grown as needed, owned by the caller)
// and returns its length; a NULL *out afterwards means no output.
typedef int (*StopLineConverter)(const char *text, char **out, int *outSize, const char *variant,
                                 const char *protect, const char *library);

// Result codes of the loads.
constexpr int STOPBUCKET_OK = 0;
// The store could not be allocated; the previous store stays in force.
constexpr int STOPBUCKET_ERROR_NO_MEMORY = -2;

// The client stop-word file the word-list builder loads.
constexpr const char *STOPBUCKET_CLIENT_FILE = "stoplist2.dat";

// Fills the store from a word file: every piece between newlines, carriage
// returns and tabs goes through the line converter (with the variant and
// library), is upper-cased, trimmed and cut to 31 bytes. A file that cannot
// be opened leaves an empty store (the built-in list stays in force when it
// still is); a file that opens, even an empty one, switches it off. Returns STOPBUCKET_OK, also when the file could not be read, or
// STOPBUCKET_ERROR_NO_MEMORY.
int langSettingsLoadStoplist(const char *fileName, StopLineConverter converter,
                             const char *library, const char *variant);

// Loads STOPBUCKET_CLIENT_FILE with the Latin-1 line converter, no variant
// and no library, on the first call of the process only.
void stoplistLoadClientFile();

// 1 when the word is shorter than 2 bytes, in the built-in list (while it is
// in force) or in its bucket; else 0. A NULL word counts as empty.
int stoplistIsBucketWord(const char *word);
// As stoplistIsBucketWord, but only the empty word counts as short.
int stoplistIsBucketWordExtra(const char *word);
// 1 for the empty word or one of the 80 stemmed English stop words; else 0.
int stoplistIsSecondTableWord(const char *word);
