// token: the token stream of the text library, the one contract on which
// indexing, query parsing, field text, suggestions, summaries and
// highlighting are built. tokenNext turns a text of one language type and
// encoding (bound by a ConceptParser) into tokens, one per call, steered by
// the 23 flags of a TextOptionProfile: normalised terms (upper-cased,
// transliterated, stemmed), query operators, field names, weights, joined
// proper names, parts of hyphenated words and sentence-break marks.
//
// Ownership: the caller owns the text, the parser, the profile and the
// TokenRecord; the TokenizerState belongs to the caller's holder, which
// starts as NULL; tokenNext creates the state on the first call of a text.
// At the end of a text tokenNext resets the state for reuse when profile
// flag 21 is set (no new allocation for the next text) and destroys it,
// clearing the holder, otherwise.
//
// Threads: a state belongs to one thread at a time; the parser's context,
// the registry and the profile are only read, so many threads tokenize at
// once, each with its own state. Nothing here logs or calls a plug-in: text
// of languages without blanks is broken into words beforehand.
//
// Results: 0 a token, 1 the end of the text, negative codes below.
//
// ---- The contract ----
//
// Every field of the TokenRecord is reset before each token to the value in
// its comment ("reset"), then filled. Token kinds (TOKEN_KIND_*): only kind 0
// is a term or operator; with profile flag 17 only kind-0 tokens reach the
// caller, the others are passed over silently; kind 12 never reaches the
// caller. The look-ahead slot's end-of-text word "!" is never returned.
//
// Generated tokens: two capitalised neighbours New York (proper-name joining
// on in the entry and profile flag 0) give NEW, NEWYORK (joined 1) and YORK;
// data-base with profile flag 3 gives DATABASE (hyphenated 1), DATA and BASE
// (hyphen part 1). A joined token and a hyphen part take term ordinal -1,
// distance -1 and sentence break 0; the joined token has bracket value -1
// and weight 1.0 (a joined pair never carries either) and the position of
// its second word; a hyphen part has the bracket value, weight, position and
// field name of its word. SOUNDEX or VUZEVUZE directly followed by "(" is one
// token, SOUNDEX( or VUZEVUZE( (code 8 or 9, the position behind the
// parenthesis); the parenthesis is not returned.
//
// Weight regions (profile flag 5): "VEKTMOD[n]" or "VEKTMOD[*w]" opens a
// region, five deep at most, a bare "VEKTMOD" closes the innermost; a word
// takes the bracket value and weight of the region open when it was read.
//
// Sentence breaks (sentenceBreakAfter, profile flag 11): 0 none, 1 the
// strongest (a real sentence end), 2 a sentence end (also an abbreviation),
// 3 a clause.
#pragma once

#include <cstddef>

struct ConceptParser;
struct TextOptionProfile;

// Results of tokenNext, tokenResetState and tokenDestroyState.
constexpr int TOKEN_OK = 0;
constexpr int TOKEN_END = 1;                // tokenNext: the end of the text, no token
constexpr int TOKEN_BAD_PARSER = -1;        // the parser has no language or no entry
constexpr int TOKEN_BAD_ARGUMENT = -2;      // NULL profile, text, record or state holder
constexpr int TOKEN_NO_MEMORY = -3;         // no memory (the state is freed)
constexpr int TOKEN_BAD_ENCODING = -4;      // an entry encoding other than 0 and 1
constexpr int TOKEN_BAD_MODE = -5;          // a bad internal mode or sentence-end mode
constexpr int TOKEN_BAD_LOCATE = -8;        // word positions asked with flag 7, 8, 9 or 12
constexpr int TOKEN_MISSING_BUFFER = -12;   // tokenResetState: a buffer is missing (state freed)
constexpr int TOKEN_BAD_FLAGS = -26;        // profile flag 11 with flag 12, 8 or 6
constexpr int TOKEN_INVALID_UTF8 = -27;     // the text of a UTF-8 entry is not valid UTF-8
constexpr int TOKEN_BAD_HIGH_BIT = -30;     // profile flag 4 with an entry encoding other than 0

// Sizes of the record's text fields (with their terminators) and of the
// state's buffers.
constexpr int TOKEN_TERM_SIZE = 256;        // a term of 255 bytes fits, 256 gives kind 3
constexpr int TOKEN_FIELD_SIZE = 512;       // a field name of 511 bytes fits, 512 gives kind 3
constexpr int TOKEN_SURFACE_SIZE = 772;
constexpr int TOKEN_RAW_MAX = 770;          // a raw word of 771 bytes gives kind 3
constexpr int TOKEN_RAW_SIZE = 771;
constexpr int TOKEN_BUFFER_SIZE = 3855;     // slot buffers: 1280 characters of up to 3 bytes
constexpr int TOKEN_BUFFER_LIMIT = TOKEN_BUFFER_SIZE - 8;  // bytes a slot text holds: a character and the terminator always fit behind
constexpr int TOKEN_MAX_CHARS = 1280;
constexpr int TOKEN_WEIGHT_LEVELS = 6;      // weight regions: level 0 and five nested

// Operator codes (operatorCode); the query engine relies on these values.
enum {
  TOKEN_OP_NONE = 0,
  TOKEN_OP_AND = 1,
  TOKEN_OP_OR = 2,
  TOKEN_OP_XOR = 3,      // "XOR" or "EOR"
  TOKEN_OP_NOT = 4,
  TOKEN_OP_LOR = 5,
  TOKEN_OP_OPEN = 6,     // open parenthesis
  TOKEN_OP_CLOSE = 7,    // close parenthesis
  TOKEN_OP_SOUNDEX = 8,
  TOKEN_OP_VUZEVUZE = 9,
  TOKEN_OP_NEAR = 10,    // "NEAR" followed by a number (distance; -1 without)
  TOKEN_OP_WNEAR = 11,
  TOKEN_OP_DNEAR = 12,
  TOKEN_OP_BEFORE = 13,
  TOKEN_OP_AFTER = 14,
  TOKEN_OP_QUOTE = 15
};

// Token kinds (kind).
enum {
  TOKEN_KIND_TERM = 0,            // a term or an operator
  TOKEN_KIND_NUMBER = 1,          // a number that the entry's IndexNumbers excludes
  TOKEN_KIND_BAD_FIELD = 2,       // a field specifier that is not well formed
  TOKEN_KIND_TOO_LONG = 3,        // raw word over 770 bytes, or a text too long for its field
  TOKEN_KIND_NO_TERM = 4,         // a field name or bracket group without a term
  TOKEN_KIND_FIELD_IN_PHRASE = 5, // a field name inside a phrase
  TOKEN_KIND_BRACES = 6,          // unbalanced braces
  TOKEN_KIND_LONE_SOUNDEX = 7,    // SOUNDEX or VUZEVUZE not followed by "("
  TOKEN_KIND_NO_TEXT = 8,         // the transliteration produced no text
  TOKEN_KIND_CLOSE_REGION = 9,    // a closing VEKTMOD without an open region
  TOKEN_KIND_DEEP_REGION = 10,    // VEKTMOD regions nested deeper than five
  TOKEN_KIND_EMBEDDED_OP = 11,    // a parenthesis or quote inside a longer word
  TOKEN_KIND_NONE = 12            // no token (never returned)
};

// Sentence-break values.
enum {
  TOKEN_BREAK_NONE = 0,
  TOKEN_BREAK_STRONGEST = 1,
  TOKEN_BREAK_SENTENCE = 2,
  TOKEN_BREAK_CLAUSE = 3
};

// Join modes of the state.
enum { TOKEN_JOIN_NONE = 0, TOKEN_JOIN_PROPER = 1, TOKEN_JOIN_HYPHEN = 2 };

// One token as the caller sees it (allocated by the caller).
struct TokenRecord {
  char term[TOKEN_TERM_SIZE];            // normalised term, operator keyword or joined name; reset ""
  char unstemmedTerm[TOKEN_TERM_SIZE];   // the term before stemming; reset ""
  char fieldName[TOKEN_FIELD_SIZE];      // text after the word's field separator; reset ""
  char surfaceForm[TOKEN_SURFACE_SIZE];  // the word as scanned or as in the raw text (flag 19); reset ""
  const char *position;   // text position just behind the raw word; reset NULL
  const char *wordStart;  // first byte of the word in the caller's text (flag 15); reset NULL
  const char *wordEnd;    // last byte of the word in the caller's text (flag 15); reset NULL
  int termLength;         // bytes of the term; reset 0
  int charCount;          // characters of the term (flag 18); reset 0
  int fieldNameLength;    // bytes of the field name; reset 0
  int encodingId;         // the entry's encoding id; reset to it
  int hyphenPart;         // 1: a part of a hyphenated word; reset 0
  int hyphenated;         // 1: the word contained a hyphen; reset 0
  int stopWord;           // 1: the term is in the PRE stoplist (flag 14); reset 0
  int wildcard;           // 1: the term holds wildcard characters; reset 0
  int tilde;              // 1: a tilde ended the word (flag 10) or an operator keyword (flag 13); reset 0
  int hasFieldName;       // 1: fieldName is set; reset 0
  int braceGroup;         // 1: the word is a brace group; reset 0
  int capitalised;        // 1: upper-case first letter, then lower case (or alone); reset 0
  int sentenceBreakAfter; // TOKEN_BREAK_* after this token (flag 11); reset 0
  int joined;             // 1: two words joined as a proper name; reset 0
  int numberClass;        // 0 no digit, 1 digits only, 2 digits and letters, -1 operator; reset 0
  int isOperator;         // 1: an operator token; reset 0
  int operatorCode;       // TOKEN_OP_*; reset 0
  int distance;           // distance of a proximity operator; reset -1
  int bracketValue;       // integer weight of a bracket group or region; reset -1
  double weight;          // factor weight of a bracket group or region; reset 1.0
  int termOrdinal;        // running number of counted terms; reset -1 (not counted)
  int kind;               // TOKEN_KIND_*; reset 0

  // Fields the engine reads that the tokenizer gives no meaning of its own
  // yet. Each is zero or NULL unless its comment names what sets it.
  int sentenceCloses;     // 1 when sentenceBreakAfter is 1 or 2 (the sentence closes with the token)
  const char *sentenceEndPosition; // where a sentence ends when not with the token; nothing sets it (NULL)
  int finalMarker;        // 1 when a tilde followed the last word character (flag 10)
  int skipped;            // 1 when material without a sentence break was skipped before the word
  int hidden;             // hidden mark; nothing sets it (0)
  int exactForm;          // exact-form mark; nothing sets it (0)
  int conditionalExactForm; // conditional exact-form mark; nothing sets it (0)
  int boost;              // boost mark; nothing sets it (0)
};

// One scanned word (three per state). Field names follow the record's.
struct TokenSlot {
  const char *readPosition;  // next unread byte of the converted text (NULL: word complete)
  const char *rawWord;       // the raw word the slot was scanned from (the state's raw buffer)
  const char *rawStart;      // first byte of that raw word in the caller's text
  int rawWordLength;         // its byte length
  char *rawCopy;             // the word as in the raw input (surface levels 2 and 3)
  int rawCopyLength;
  char *word;                // the word's term characters as scanned
  int charCount;             // characters of word
  int wordLength;            // bytes of word
  const char *wordRead;      // hyphen-part mode: read pointer into word
  const char *rawRead;       // hyphen-part mode: read pointer into rawCopy
  char *unstemmed;           // upper-cased term before stemming
  int unstemmedLength;
  char *term;                // the term
  int termLength;
  const char *fieldSeparator;// the field separator in the converted text, NULL when none
  char *fieldName;           // text after the field separator
  int fieldNameLength;
  const char *position;      // text position just behind the raw word
  const char *wordStart;     // first byte of the word's term characters in the caller's text
  const char *wordEnd;       // last byte of them
  int located;               // word start and end were found by the alignment
  int breakBefore;           // TOKEN_BREAK_* before the word
  int breakAfter;            // TOKEN_BREAK_* after the word
  int tilde;                 // taken literally (tilde after the word, or operator keyword)
  int tildeMark;             // a tilde followed the last word character
  int capitalised, hasLetter, lowerCase, hasDigit, extraChar, hyphenated, wildcard, braceGroup;
  int bracketValue;          // -1 none
  double weight;             // 1.0 none
  int regionValue;           // bracket value of the innermost weight region when read (-1 none)
  double regionWeight;       // weight of that region (1.0 none)
  int stopWord, isOperator, operatorCode, distance;
  int endOfText;             // the look-ahead word "!" behind the last word
  int skippedBefore;         // material without a sentence break was skipped before the word
  int merged;                // the word was consumed into the previous token
  int hasWord;               // the slot holds a word (or a kind)
  int kind;                  // TOKEN_KIND_*
};

// One level of the weight-region stack.
struct TokenWeightLevel {
  int bracketValue;
  double weight;
};

// The state of one text run (created by tokenNext).
struct TokenizerState {
  const char *textPosition;  // next unread byte of the caller's text
  const char *alignPosition; // the plug-in alignment's position in the caller's text
  TokenSlot *next;           // look-ahead slot
  TokenSlot *current;        // slot of the token being produced
  TokenSlot *work;           // hyphen parts are classified here
  char *separators;          // effective separator set (rebuilt at each start)
  char *rawBuffer;           // TOKEN_RAW_SIZE bytes
  int rawLength;
  int rawCapacity;           // TOKEN_RAW_SIZE
  char *converted;           // transliterated raw word
  int convertedSize;         // size handed to the transliteration
  const char *pending;       // rest of the converted word still to scan, or NULL
  const char *pendingRaw;    // caller's-text start of the raw word of the pending rest
  int pendingRawLength;
  int termOrdinal;           // -1 when armed
  int inPhrase;              // toggled by quote tokens
  int joinMode;              // TOKEN_JOIN_*
  int repeat;                // produce another token before returning
  TokenWeightLevel levels[TOKEN_WEIGHT_LEVELS];
  int depth;                 // 0 to 5
  int lastChange;            // +1 pushed, -1 popped, 0 none
  int finished;              // the run ended; the state waits for the next text
  TokenSlot slots[3];
};

// Gives the next token of the text in *record: TOKEN_OK, TOKEN_END at the
// end (no token), or a negative code. The first call of a text is made with
// *ppState NULL or finished; the text is read only then, later calls go on
// in the same text whatever text they pass. Arming errors free the state.
int tokenNext(const ConceptParser *parser, const TextOptionProfile *profile, const char *text,
              TokenRecord *record, TokenizerState **ppState);

// Ends the run and keeps the buffers for the next text: TOKEN_OK (also when
// already finished), TOKEN_MISSING_BUFFER when a buffer is missing (the state
// is freed and the holder cleared), TOKEN_BAD_ARGUMENT for a NULL holder or
// state.
int tokenResetState(TokenizerState **ppState);

// Frees the state with its buffers and clears the holder; TOKEN_OK, or
// TOKEN_BAD_ARGUMENT for a NULL holder. A NULL state is TOKEN_OK.
int tokenDestroyState(TokenizerState **ppState);

// Fills the record with its reset values (the comments above).
void tokenClearRecord(TokenRecord *record, int encodingId);
