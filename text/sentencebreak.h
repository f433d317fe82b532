// sentencebreak: sentence-break plug-ins bound to encoding entries. For
// languages written without blanks between words (Chinese, Japanese, Korean,
// Thai) a plug-in library (sentencebreakplugin.h) inserts the word breaks;
// the tokenizer then sees separated words. This module loads a plug-in for an
// entry (self-description, initialisation, serialisation of its calls) and
// runs UTF-8 text through it in the plug-in's own encoding.
//
// Loading runs under the library's plug-in lock (langGetPluginSetupLock) and
// belongs to start-up configuration, like every setter of the registry.
// sentenceBreakText may run on any thread; calls into a plug-in that is not
// thread-safe are serialised by the entry's lock. The plug-in gets a buffer
// larger than the contract's size and its answer is checked against the
// contract afterwards: an answer that does not fit is refused as a failure.
// Error descriptions of a failed load are left for langGetThreadError
// (langerror.h). The library stays loaded until its entry is freed.
//
// Results: the text library's codes below; the registry's (langreg.h) from
// lookups.
#pragma once

struct TextContext;
struct ConceptParser;

constexpr int SENTENCEBREAK_OK = 0;
constexpr int SENTENCEBREAK_NOT_TESTED = 4;        // loaded; no initialisation functions to test it with
constexpr int SENTENCEBREAK_UNCHANGED = 6;         // the same library or directory is already set
constexpr int SENTENCEBREAK_BAD_PARSER = -1;       // the parser lacks its context, language or entry; library not started
constexpr int SENTENCEBREAK_BAD_ARGUMENT = -2;     // NULL argument, holder set
constexpr int SENTENCEBREAK_NO_MEMORY = -3;
constexpr int SENTENCEBREAK_BAD_ENCODING = -4;     // the entry's encoding is neither 0 nor 1
constexpr int SENTENCEBREAK_BAD_PARAMETER = -8;    // the conversion was given a bad parameter
constexpr int SENTENCEBREAK_PLUGIN_FAILED = -15;   // the plug-in failed or answered too long; init: file I/O error
constexpr int SENTENCEBREAK_NO_LIBRARY = -18;      // no plug-in loaded; the library cannot be loaded
constexpr int SENTENCEBREAK_MISSING_FILE = -25;    // init: a file is missing; conversion: a table is missing
constexpr int SENTENCEBREAK_INCOMPATIBLE = -26;    // the plug-in is for another language; conversion refused
constexpr int SENTENCEBREAK_NO_ENTRY_POINT = -31;  // the library lacks sentenceBreakEx
constexpr int SENTENCEBREAK_LIBRARY_ERROR = -32;   // init failed otherwise; no library named for the language

// What a plug-in's description says; every field optional.
struct SentenceBreakInfo {
  char *versionName;      // VERSION NAME, or NULL
  int major;              // VERSION MAJOR, MINOR, PATCH (0 when absent)
  int minor;
  int patch;
  char *date;             // VERSION DATE, or NULL
  char *primaryLanguage;  // PRIMARYLANGUAGE NAME, or NULL
  int defaultEncoding;    // PRIMARYLANGUAGE DEFAULTENCODING as an encoding id, or -1
  int threadSafe;         // 1 when RUNTIME THREADSAFE is "Y" or "YES" in any case
};

// Reads a description XML into *info (which it clears first): 0, or
// SENTENCEBREAK_BAD_ARGUMENT for NULL arguments or a text that does not
// parse (info is cleared then), SENTENCEBREAK_NO_MEMORY.
int sentenceBreakParseInfo(const char *xml, SentenceBreakInfo *info);
// Frees the strings of *info and clears it.
void sentenceBreakFreeInfo(SentenceBreakInfo *info);

// Loads the library for the entry of (name, encoding) and initialises it
// with the entry's language directory, which is also the directory a
// relative library name is taken from (the process's working directory never
// changes). SENTENCEBREAK_OK loaded and tested, SENTENCEBREAK_NOT_TESTED,
// SENTENCEBREAK_UNCHANGED (same name, no new directory since: nothing
// changes, also not the serialisation), SENTENCEBREAK_NO_LIBRARY,
// SENTENCEBREAK_NO_ENTRY_POINT, SENTENCEBREAK_INCOMPATIBLE (the description
// names another language), the failures of initialisation
// (SENTENCEBREAK_PLUGIN_FAILED, SENTENCEBREAK_MISSING_FILE,
// SENTENCEBREAK_LIBRARY_ERROR, with the plug-in's text as the thread's
// error), SENTENCEBREAK_BAD_ARGUMENT, SENTENCEBREAK_NO_MEMORY,
// SENTENCEBREAK_BAD_PARSER before the library start, or the lookup's error.
// Every result but 0 and 4 leaves the entry without a plug-in.
int sentenceBreakSetLibrary(TextContext *tc, const char *name, int encodingId, const char *library);

// Switches the serialisation of the entry's plug-in calls on (flag not 0) or
// off: 0, SENTENCEBREAK_BAD_ARGUMENT, SENTENCEBREAK_NO_MEMORY, the lookup's error.
int sentenceBreakSetSerialised(TextContext *tc, const char *name, int encodingId, int flag);

// Stores the entry's plug-in kind (0 none, 1 Chinese, Japanese, Thai, 2 Korean).
int sentenceBreakSetPluginKind(TextContext *tc, const char *name, int encodingId, int kind);

// Stores the entry's language directory (the plug-in's files, the base of
// relative stoplist names): SENTENCEBREAK_UNCHANGED when it equals the
// current one; else 0, and the plug-in is initialised again by the next
// sentenceBreakSetLibrary. SENTENCEBREAK_BAD_ARGUMENT, SENTENCEBREAK_NO_MEMORY,
// the lookup's error.
int langSetDirectory(TextContext *tc, const char *name, int encodingId, const char *directory);

// Breaks a UTF-8 text with the plug-in of the parser's entry. *result (must
// be NULL) receives the text itself and *broken 0, or a new broken text
// (UTF-8; the caller frees it) and *broken 1. 0 also when nothing was broken:
// an 8-bit entry, a language without a plug-in encoding, an empty text or
// answer. SENTENCEBREAK_BAD_PARSER, SENTENCEBREAK_BAD_ARGUMENT,
// SENTENCEBREAK_BAD_ENCODING, SENTENCEBREAK_LIBRARY_ERROR (no library named),
// SENTENCEBREAK_NO_LIBRARY (none loaded), SENTENCEBREAK_PLUGIN_FAILED (the
// plug-in failed or its answer does not fit its buffer), the failures of the
// conversion to and from the plug-in's encoding (SENTENCEBREAK_INCOMPATIBLE,
// SENTENCEBREAK_MISSING_FILE, SENTENCEBREAK_BAD_PARAMETER,
// SENTENCEBREAK_NO_MEMORY); *result is the text and *broken 0 after each.
int sentenceBreakText(ConceptParser *parser, const char *text, const char **result, int *broken);
