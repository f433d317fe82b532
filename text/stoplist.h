// stoplist: the stop words of one language type and encoding. The engine
// loads one or more stoplist files per configured language type at start-up;
// the tokenizer then marks every term found in the encoding entry's PRE list
// as a stop word. Words are normalised as terms are (transliterated by the
// entry's rules and upper-cased in its encoding, not stemmed), so a lookup is
// a plain byte comparison.
//
// File format, read line by line (lines of up to 32767 bytes; a longer line
// is read in pieces): leading tabs, carriage returns, newlines and blanks are
// skipped and empty lines ignored. A tag line "[ENCODING LIST]" holds up to
// two words, upper-cased, so tags are case-insensitive: the last word may
// name the list, PRE or POST (any other last word, or none, means PRE); the
// first word names the encoding of the words that follow ("DEFAULT", a tag of
// only a list word, or an empty tag mean UTF-8; any other first word is an
// encoding name of encoding.h). Every other line holds stop words separated
// by blanks and tabs; words before the first tag go to the default list.
// Lines in another encoding than the entry's are converted to it. POST lists
// are read but never consulted; their presence makes the load answer
// STOPLIST_HAS_POST_LIST.
//
// Ownership: each EncodingEntry points at its PRE and POST lists; every list
// is registered under its key in the LanguageTable's stoplist map, which owns
// it and frees it with the table. Threads: loading happens during start-up
// configuration on one thread; after the load the PRE list is frozen and
// lookups are read-only on any number of threads. Warnings go to the global
// log when the options ask for them.
#pragma once

#include <cstdio>

struct TextContext;
struct LanguageType;
struct EncodingEntry;
struct ConceptParser;
struct OrderedMap;
struct LangHash;

// Result codes (the text library's).
constexpr int STOPLIST_OK = 0;
constexpr int STOPLIST_ABSENT = 2;                   // stoplistIsStopWord: not a stop word
constexpr int STOPLIST_PRESENT = 3;                  // stoplistIsStopWord: a stop word
constexpr int STOPLIST_BAD_PARSER = -1;              // no parser, language or entry
constexpr int STOPLIST_BAD_ARGUMENT = -2;            // NULL argument
constexpr int STOPLIST_NO_MEMORY = -3;
constexpr int STOPLIST_BAD_LIST_KIND = -4;           // stoplistIsStopWord: only 0 (PRE) is looked up
constexpr int STOPLIST_BAD_FORMAT = -7;              // the options' list format is not 2
constexpr int STOPLIST_CONVERSION_FAILED = -8;       // a line could not be converted
constexpr int STOPLIST_HAS_POST_LIST = -9;           // the entry has a POST list (the PRE list is usable)
constexpr int STOPLIST_BAD_TAG = -10;                // invalid tag, or an unknown encoding name
constexpr int STOPLIST_HASH_FULL = -12;              // a lookup probe came back to its start
constexpr int STOPLIST_KEY_TOO_LONG = -13;           // file, language and encoding names over 118 bytes
constexpr int STOPLIST_CANNOT_OPEN = -15;            // the file cannot be opened
constexpr int STOPLIST_CONVERSION_NO_TABLE = -25;    // a conversion table is missing
constexpr int STOPLIST_INCOMPATIBLE = -26;           // the tag's encoding cannot be converted to the entry's
constexpr int STOPLIST_CONVERSION_INVALID = -27;     // a line is not valid in the tag's encoding

// The list format stoplistLoadFile reads.
constexpr int STOPLIST_FORMAT = 2;
// List kinds.
constexpr int STOPLIST_PRE = 0;
constexpr int STOPLIST_POST = 1;
// Longest directory plus name of a relative stoplist file name (bytes).
constexpr int STOPLIST_PATH_MAX = 2042;
// Longest file, language and encoding names of a key together (bytes).
constexpr int STOPLIST_KEY_NAMES_MAX = 118;

// Loading options, filled by the caller; three fields are read.
struct StoplistLoadOptions {
  int reserved1;
  int logWarnings;   // 1: warnings go to the global log
  int reserved3;
  int listFormat;    // must be STOPLIST_FORMAT
  int relativeName;  // 1: the name is relative to the entry's language directory
};

struct Stoplist {
  char *key;             // "FILE LANGUAGE ENCODING PRE|POST"
  OrderedMap *terms;     // owned term strings while loading (byte order)
  char *block;           // after freezing: every term, NUL-separated, in map order
  char **frozenTerms;    // after freezing: the terms inside block
  int termCount;         // terms in block
  LangHash *lookup;      // after freezing: hash over frozenTerms
  int open;              // 1 while the list takes terms in the current load
  char **oldKeys;        // keys of earlier loads (their map nodes stay, emptied)
  int oldKeyCount;
};

// Loads a stoplist file into the language's entry for the encoding (-2: the
// language's first entry). With options->relativeName and a language
// directory on the entry the file is directory + '/' + name (when the two
// together have at most STOPLIST_PATH_MAX bytes; else the name alone). File
// names are case-sensitive. Returns STOPLIST_OK, STOPLIST_HAS_POST_LIST, or
// the first failure (the lookup's code of langreg.h when the language or
// encoding is unknown). Terms added before a failure stay; a PRE list that
// was not frozen answers every lookup with STOPLIST_ABSENT.
int stoplistLoadFile(TextContext *tc, const StoplistLoadOptions *options, const char *fileName,
                     const char *languageName, int encodingId);

// The line reader behind stoplistLoadFile: reads the open file or,
// when file is NULL, the NUL-terminated text (lines split at newlines), so
// that built-in lists load the same way. fileName names the source in keys
// and messages. Freezes the PRE list at the end.
int stoplistReadLines(TextContext *tc, const StoplistLoadOptions *options, LanguageType *language,
                      EncodingEntry *entry, FILE *file, const char *text, const char *fileName);

// STOPLIST_PRESENT when the term is in the frozen PRE list of the parser's
// entry, STOPLIST_ABSENT when not or when there is no frozen PRE list;
// STOPLIST_BAD_PARSER, STOPLIST_BAD_ARGUMENT (NULL term),
// STOPLIST_BAD_LIST_KIND (listKind other than STOPLIST_PRE), STOPLIST_HASH_FULL.
int stoplistIsStopWord(const ConceptParser *parser, const char *term, int listKind);

// Frees a list with its terms, block, hash and keys; clears the holder,
// accepts NULL. The table's stoplist map calls it.
void stoplistFree(Stoplist **list);
