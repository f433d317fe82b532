// concept: the concept parser, which binds the text library to one language
// type and encoding at a time (every tokenizer call, stop-word test and
// sentence-break call names one), and the text option profiles, the 23 flags
// that steer one tokenizer run, preset by profile numbers 1 to 27.
//
// Threads: a parser is used by one thread at a time; the TextContext it
// points at is shared read-only. A profile is read-only while text is
// tokenized, so one profile may serve every thread; the two process-wide
// profiles (24 and 25) are made once at library start.
//
// Results: 0 on success, negative codes below (the text library's) on
// failure. Holders must hold NULL on entry and stay NULL on failure.
#pragma once

struct TextContext;
struct LanguageType;
struct EncodingEntry;

// Codes of this module besides the registry's (langreg.h).
constexpr int CONCEPT_OK = 0;
constexpr int CONCEPT_BAD_PARSER = -1;    // NULL parser or holder, parser without context or table
constexpr int CONCEPT_BAD_ARGUMENT = -2;  // NULL context or name, holder set
constexpr int CONCEPT_NO_MEMORY = -3;
constexpr int CONCEPT_NO_LANGUAGE = -21;  // no language is set

// A binding to one language and encoding.
struct ConceptParser {
  LanguageType *language;   // NULL until a language is set
  EncodingEntry *entry;     // the language's entry for the encoding
  TextContext *context;     // not owned
};

// New parser without language for the context into *ppParser:
// CONCEPT_BAD_PARSER for a NULL or set holder, CONCEPT_BAD_ARGUMENT for a
// NULL context, CONCEPT_NO_MEMORY.
int langConceptParserCreate(ConceptParser **ppParser, TextContext *tc);
// Frees the parser and clears the holder; CONCEPT_BAD_PARSER for NULL.
int langConceptParserDestroy(ConceptParser **ppParser);

// Binds the parser to the language and encoding (-2: the language's default
// entry). The binding is cleared first, so a failed call leaves the parser
// without language. CONCEPT_BAD_PARSER (no parser, context or table),
// CONCEPT_BAD_ARGUMENT (NULL name), else the registry lookup's result.
int langConceptParserSetLanguage(ConceptParser *parser, const char *name, int encodingId);

// A new copy of the bound language's first name (its three-letter code) into
// *name and the entry's encoding id into *encodingId: CONCEPT_BAD_PARSER for
// a NULL parser, CONCEPT_BAD_ARGUMENT when name is NULL or set or encodingId
// is NULL, CONCEPT_NO_LANGUAGE, CONCEPT_NO_MEMORY.
int langConceptParserGetLanguage(const ConceptParser *parser, char **name, int *encodingId);
// The bound entry's encoding id (0 or more) as the result, and with name
// given a new copy of the language's three-letter code; the negative codes
// of langConceptParserGetLanguage otherwise (name may be NULL here).
int langConceptParserGetEncoding(const ConceptParser *parser, char **name);

// ---- Option profiles ----

// The flags of a profile, by their index.
enum {
  TEXTOPT_PROPER_NAMES = 0,         // join neighbouring words into proper-name terms
  TEXTOPT_KEEP_NUMBERS = 1,         // keep all numbers
  TEXTOPT_NO_STEMMING = 2,          // no stemming
  TEXTOPT_HYPHEN_PARTS = 3,         // hyphen parts
  TEXTOPT_HIGH_BIT_WORD_CHARS = 4,  // bytes with the high bit set are word characters
  TEXTOPT_WEIGHT_REGIONS = 5,       // weight regions
  TEXTOPT_WILDCARDS = 6,            // wildcards
  TEXTOPT_BRACE_GROUPS = 7,         // brace groups
  TEXTOPT_FIELD_NAMES = 8,          // field names (term:FIELD)
  TEXTOPT_BRACKET_GROUPS = 9,       // bracket groups (values and weights)
  TEXTOPT_TILDE = 10,               // a tilde after a word marks it to be taken literally
  TEXTOPT_SENTENCES = 11,           // sentence detection
  TEXTOPT_OPERATORS = 12,           // operators
  TEXTOPT_OPERATOR_KEYWORDS = 13,   // operator keywords marked
  TEXTOPT_STOP_WORDS = 14,          // stop words
  TEXTOPT_WORD_POSITIONS = 15,      // word positions in the caller's text
  TEXTOPT_STOP_WORDS_COUNTED = 16,  // stop words counted
  TEXTOPT_KIND0_ONLY = 17,          // only kind-0 tokens returned
  TEXTOPT_CHARACTER_COUNT = 18,     // character count
  TEXTOPT_SURFACE_LEVEL = 19,       // surface-form level, 0 to 3
  TEXTOPT_KEEP_LINE_BREAKS = 20,    // newline and carriage return are not separators
  TEXTOPT_KEEP_STATE = 21,          // keep the tokenizer state at the end of a text
  TEXTOPT_PLUGIN_ALIGNMENT = 22,    // word positions through the plug-in alignment
  TEXTOPT_FLAG_COUNT = 23
};

// Highest profile number; others give the bare profile (only flag 17 set).
constexpr int TEXTOPT_PROFILE_MAX = 27;

struct TextOptionProfile {
  int flags[TEXTOPT_FLAG_COUNT];
  // Start of the caller's own text when the tokenizer reads a text that a
  // sentence breaker handed back instead: token positions then point into the
  // caller's text from here (highlighting sets it). NULL by default: positions
  // point into the text the tokenizer reads. Not owned.
  const char *alignBase;
};

// New profile of the number into *ppProfile: CONCEPT_BAD_ARGUMENT for a
// NULL or set holder, CONCEPT_NO_MEMORY.
int textoptCreateProfile(TextOptionProfile **ppProfile, int number);
// Frees a profile and clears the holder; CONCEPT_BAD_PARSER for NULL.
int textoptDestroyProfile(TextOptionProfile **ppProfile);
// Fills a profile of the caller's with the flags of the number.
void textoptFillProfile(TextOptionProfile *profile, int number);

// Makes the two process-wide profiles (numbers 24 and 25) once; 0, or
// CONCEPT_NO_MEMORY when the system cannot run the once call. Called by the
// library start; later calls change nothing.
int textoptCreateGlobalProfiles();
// The process-wide profile of the number (24 or 25); NULL for other numbers
// and before the library start.
const TextOptionProfile *textoptGetGlobalProfile(int number);
