// langreg: the registry of language types and the text context. For every
// language (known under several names) and every encoding its text may come
// in, one EncodingEntry holds the rules by which such text is cut into terms:
// stemmers, transliteration, separators, hyphens, sentence punctuation,
// proper-name joining, number handling, stoplists and the sentence-break
// plug-in. The registry is the LanguageTable inside a TextContext, which also
// carries the query-syntax characters of the tokenizer.
//
// Ownership: the context owns its strings and its table; the table owns its
// languages, their entries, the name map and the stoplist map (the stoplists
// in it are freed with the table through the table's release function). An
// entry owns its strings, its plug-in module and its plug-in lock; its PRE
// and POST stoplists belong to the table's stoplist map.
//
// Threads: no locks here. The table is written during start-up configuration
// on one thread; afterwards every thread only looks up.
//
// Results: 0 on success, 2 and 3 for the answers of langExists and
// langGetLanguageId, negative codes below on failure. Output holders must
// hold NULL on entry. Names are matched without regard to ASCII case and may
// be at most LANG_NAME_MAX characters long.
#pragma once

#include "foundation/dll.h"
#include "text/sentencebreakplugin.h"

struct OsCriticalSection;
struct OrderedMap;
struct Stoplist;

// Result codes of the registry (and of the rest of the text library).
constexpr int LANG_OK = 0;
constexpr int LANG_ABSENT = 2;               // langExists: language or encoding absent
constexpr int LANG_PRESENT = 3;              // langExists: the language has that encoding
constexpr int LANG_NOT_INITIALISED = -1;     // the library has not been started
constexpr int LANG_BAD_ARGUMENT = -2;        // NULL or empty argument, holder set, bad record tag
constexpr int LANG_NO_MEMORY = -3;
constexpr int LANG_NOT_FOUND = -8;           // no such language or encoding, no CharOps, value out of range
constexpr int LANG_DUPLICATE = -12;          // name or encoding taken; adding an entry: language absent
constexpr int LANG_NAME_TOO_LONG = -13;      // a name of more than LANG_NAME_MAX characters

// Longest language name a lookup takes (with its terminator 63 bytes).
constexpr int LANG_NAME_MAX = 62;
// Encoding argument that means the language's first (default) entry.
constexpr int LANG_DEFAULT_ENCODING = -2;
// Tag word of a ProperNameFlags record.
constexpr int LANG_PROPER_NAMES_TAG = 0xaaff55;
// ProperNames mode that copies the flags from a ProperNameFlags record.
constexpr int LANG_PROPER_NAMES_FROM_RECORD = -1;

// The six proper-name flags as a caller hands them over: flag 0 enables the
// joining of two neighbouring words into one proper-name term, 1 stems the
// joined term, 2 requires both words capitalised, 3, 4 and 5 allow joining
// two words that are not stop words, a stop word with one that is not, and
// two stop words. tag must hold LANG_PROPER_NAMES_TAG.
struct ProperNameFlags {
  int flags[6];
  int tag;
};


// Rules for one language in one encoding.
struct EncodingEntry {
  int encodingId;            // encoding of the text (encoding.h ids)
  int stemmerId;             // stemmer used when the term was transliterated
  int stemmerIdForEncoding;  // stemmer used when Transliteration is off
  int transliterationType;   // type handed to transliteration; -1 none
  int stemming;              // Stemming flag (1)
  int transliteration;       // Transliteration flag (1)
  int properNames;           // ProperNames flag 0: joining on
  int properNameFlags[5];    // ProperNames flags 1 to 5
  int indexNumbers;          // IndexNumbers: 0, 1 or 2
  char *hyphenChars;         // HyphenChars
  char *separators;          // the effective separator set, in this encoding
  char *decimalMarks;        // keep two digit groups together between digits
  char *extraTokenChars;     // tokens by themselves; never separators
  char *secondExtraChars;    // a further word-scanner class; never separators
  char *apostrophes;         // "'"
  char *extraSentenceEnds;   // strongest sentence punctuation
  char *sentenceEnds;        // sentence-ending punctuation
  char *clausePunctuation;   // clause-level punctuation
  char *sentencePunctuation; // the three above concatenated in that order
  int sentenceEndMode;       // 0, 1 or 2
  char *pluginLibrary;       // SentenceBreaking library name, or NULL
  char *languageDirectory;   // LanguageDirectory, or NULL
  int pluginNeedsInit;       // set when the language directory changes
  DllModule *pluginModule;   // the loaded plug-in, or NULL (unloaded with the entry)
  SentenceBreakExFn sentenceBreakEx; // the plug-in's break function, or NULL
  int pluginKind;            // 0 none, 1 Chinese/Japanese/Thai, 2 Korean
  OsCriticalSection *pluginLock; // serialises calls into a plug-in that is not thread-safe
  int pluginLockInUse;       // the lock exists
  int pluginEncoding;        // encoding the plug-in wants; -1 the entry's own
  Stoplist *preStoplist;     // PRE stoplist (owned by the table's stoplist map)
  Stoplist *postStoplist;    // POST stoplist (likewise)
};

// One language with its names and entries.
struct LanguageType {
  int nameCount;             // at least 1
  char **names;              // upper-cased; first the three-letter code
  int languageId;            // -3 to 69; -1 is UNKNOWN
  int entryCount;
  EncodingEntry **entries;   // in order of addition; the first is the default encoding
};

// Frees a stoplist of the table's stoplist map and clears the holder.
typedef void (*LangStoplistReleaseFn)(Stoplist **ppList);

// The registry.
struct LanguageTable {
  int languageCount;
  LanguageType **languages;  // in order of addition
  OrderedMap *names;         // every name (char *) -> its LanguageType, case-insensitive
  OrderedMap *stoplists;     // stoplist key (char *, owned by the list) -> Stoplist, byte-wise
  // Set by the stoplist module when it registers a list; frees each list of
  // the stoplist map with the table. NULL while the map is empty.
  LangStoplistReleaseFn releaseStoplist;
};

// The text context: query-syntax characters, operator words and the registry.
struct TextContext {
  char *openBracket;         // "[": opens a weight or bracket group
  char *closeBracket;        // "]"
  char *wildcards;           // "*?"
  char *fieldSeparator;      // ":" between a term and its field name
  char *fieldTermChars;      // "*?/:_-.%": allowed in a field name besides letters and digits
  char *tilde;               // "~": term suffix marker
  char *openParen;           // "("
  char *closeParen;          // ")"
  char *quote;               // "\"": phrase delimiter
  char *star;                // "*": used inside bracket groups
  char *openBrace;           // "{"
  char *closeBrace;          // "}"
  char *booleanOperators;    // "AND,OR,NOT,EOR,XOR,LOR"
  char *selfDelimiting;      // open and close parenthesis and quote: tokens by themselves
  char *bracketGroupChars;   // "." and the star: allowed inside a bracket group
  int initialised;           // 1 when the context is complete
  LanguageTable *languages;  // the registry
};

// ---- Context ----

// New context with the defaults and the built-in languages into *ppContext
// (must be NULL; stays NULL on failure): LANG_NOT_INITIALISED before the
// library start, LANG_BAD_ARGUMENT for a NULL or set holder, LANG_NO_MEMORY.
int langCreateTextContext(TextContext **ppContext);
// Frees the context, its strings and its table; clears the holder.
// LANG_BAD_ARGUMENT for a NULL holder or context.
int langDestroyTextContext(TextContext **ppContext);

// ---- Lookups ----

// The language of the name and its entry for the encoding (-2: the first
// entry). LANG_BAD_ARGUMENT (NULL context or table, NULL or empty name, a
// holder NULL or set), LANG_NAME_TOO_LONG, LANG_NOT_FOUND (no such language,
// or it lacks the encoding: *ppLanguage is set then).
int langLookup(const TextContext *tc, const char *name, int encodingId, LanguageType **ppLanguage,
               EncodingEntry **ppEntry);
// LANG_PRESENT, LANG_ABSENT (language or encoding absent), else the lookup's error.
int langExists(const TextContext *tc, const char *name, int encodingId);
// The language's id (its default entry must exist): 0; an absent language
// gives id -1 and LANG_ABSENT; else the lookup's error.
int langGetLanguageId(const TextContext *tc, const char *name, int *id);

// ---- Setters of an entry (tc, name, encoding) ----
// Each returns LANG_BAD_ARGUMENT for a NULL context, name or characters,
// else the lookup's failure, else 0 or LANG_NO_MEMORY (the entry unchanged).

int langSetStemming(TextContext *tc, const char *name, int encodingId, int on);
int langSetTransliteration(TextContext *tc, const char *name, int encodingId, int on);

// Sets the six proper-name flags from a mode: 0 off; 1 to 7 fixed sets; 8 to
// 255 flag 0 on and flags 1 to 5 from the bits 8, 16, 32, 64, 128;
// LANG_PROPER_NAMES_FROM_RECORD copies them from the record (tag checked:
// LANG_BAD_ARGUMENT; flags 1 to 5 set while flag 0 is clear contradict each
// other: LANG_NOT_FOUND). Any other mode: LANG_NOT_FOUND. Modes and records
// are checked before the lookup.
int langSetProperNames(TextContext *tc, const char *name, int encodingId, int mode,
                       const ProperNameFlags *flags);
// Reads the flags back: with mode, the bit value 8 x flag 1 + ... + 128 x
// flag 5 with the values of the modes 1 to 7 turned back into 1 to 7 (0 when
// joining is off); without mode, into the tagged record (LANG_BAD_ARGUMENT
// for a wrong tag or when both are NULL).
int langGetProperNames(const TextContext *tc, const char *name, int encodingId, int *mode,
                       ProperNameFlags *flags);

// IndexNumbers 0, 1 or 2; any other value gives LANG_NOT_FOUND before the lookup.
int langSetIndexNumbers(TextContext *tc, const char *name, int encodingId, int mode);

// Rebuilds the separator set: blank and line feed, the given characters,
// carriage return and tab, each character once in first-seen order, in the
// entry's encoding. LANG_NOT_INITIALISED before the library start,
// LANG_NOT_FOUND for an encoding without CharOps.
int langSetSeparators(TextContext *tc, const char *name, int encodingId, const char *chars);
// Adds characters to the separator set (rebuilt as langSetSeparators, so the
// four fixed characters stay in).
int langSetAugmentSeparators(TextContext *tc, const char *name, int encodingId, const char *chars);
// Removes every character of chars from the separator set (the fixed four too).
int langSetDiminishSeparators(TextContext *tc, const char *name, int encodingId, const char *chars);
// A new copy of the separator set into *copy (must be NULL; 0 and no copy
// when the entry has none).
int langGetSeparators(const TextContext *tc, const char *name, int encodingId, char **copy);

int langSetHyphenChars(TextContext *tc, const char *name, int encodingId, const char *chars);
int langSetDecimalMarks(TextContext *tc, const char *name, int encodingId, const char *chars);
int langSetApostrophes(TextContext *tc, const char *name, int encodingId, const char *chars);
// These three replace their string and rebuild the entry's sentence punctuation.
int langSetExtraSentenceEnds(TextContext *tc, const char *name, int encodingId, const char *chars);
int langSetSentenceEnds(TextContext *tc, const char *name, int encodingId, const char *chars);
int langSetClausePunctuation(TextContext *tc, const char *name, int encodingId, const char *chars);
int langSetSentenceEndMode(TextContext *tc, const char *name, int encodingId, int mode);

// ---- Building the table ----

// New empty table with both maps into *ppTable: LANG_BAD_ARGUMENT, LANG_NO_MEMORY.
int langCreateLanguageTable(LanguageTable **ppTable);
// Frees a table with everything it owns (stoplists through its release
// function); clears the holder, accepts NULL.
void langDestroyLanguageTable(LanguageTable **ppTable);

// Adds a language of the id with count names (then count const char *
// arguments), stored upper-cased: LANG_NOT_FOUND for count < 1,
// LANG_BAD_ARGUMENT for a NULL table or name, LANG_DUPLICATE when any name
// is taken (the table unchanged), LANG_NO_MEMORY. The Names form takes an array.
int langAddLanguage(LanguageTable *table, int id, int count, ...);
int langAddLanguageNames(LanguageTable *table, int id, int count, const char *const *names);

// Adds an entry for the encoding to the named language and applies, in this
// order, the separators, hyphen characters, apostrophe "'", extra sentence
// ends, sentence ends, clause punctuation, sentence-end mode and empty
// decimal marks. LANG_DUPLICATE when the language is absent or has the
// encoding already; a failing step returns its code and leaves the entry in
// the table with the fields set so far. tc may be NULL.
int langAddEncodingEntry(TextContext *tc, LanguageTable *table, const char *name, int encodingId,
                         int stemmerId, int stemmerIdForEncoding, int transliterationType,
                         const char *separators, const char *hyphens, const char *extraSentenceEnds,
                         const char *sentenceEnds, const char *clausePunctuation, int sentenceEndMode);

// New entry with its defaults (strings empty, apostrophes "'", Stemming and
// Transliteration on, plug-in encoding -1) into *ppEntry: LANG_BAD_ARGUMENT,
// LANG_NO_MEMORY.
int langCreateEncodingEntry(EncodingEntry **ppEntry);
// Frees an entry, its strings, module and lock (not its stoplists); clears
// the holder, accepts NULL.
void langDestroyEncodingEntry(EncodingEntry **ppEntry);

