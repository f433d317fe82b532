// termtable: term extraction. Runs the tokenizer over a whole text and
// collects its distinct kind-0 terms with their occurrence counts in a
// TermTable, under limits on the count per term, the number of distinct
// terms and the number of tokens read. The engine uses it for suggestions on
// a text and for term statistics.
//
// Ownership: the table is created by the extraction into the caller's holder
// (which must hold NULL) and freed with tokenDestroyTermTable; the optional
// lookup hash handed out is freed with langFreeHolder (langutil.h). The
// tokenizer state of tokenExtractTerms belongs to the caller; it is left
// finished (or reset) when the extraction ends, so it serves the next text.
// Thread-safe on distinct tables and states.
//
// Results: 0 or the negative codes below (tokenizer errors pass through).
#pragma once

#include <cstdint>

struct ConceptParser;
struct TextOptionProfile;
struct TokenizerState;
struct StringBuffer;
struct LangHash;

constexpr int TERMTABLE_OK = 0;
constexpr int TERMTABLE_BAD_PARSER = -1;     // NULL parser
constexpr int TERMTABLE_BAD_ARGUMENT = -2;   // NULL options, profile, text or holder; holder set
constexpr int TERMTABLE_NO_MEMORY = -3;
constexpr int TERMTABLE_BAD_LIMITS = -8;     // no maximum of distinct terms nor of tokens; n < 1
constexpr int TERMTABLE_FULL = -11;          // the term table is full

// One distinct term.
struct TermEntry {
  const char *term;            // the term text in the table's strings (set when the extraction ends)
  int count;                   // occurrences
  int offset;                  // byte offset of the term in the table's strings
  const StringBuffer *strings; // the table's strings while the extraction runs
};

struct TermTable {
  int entryCount;
  int capacity;
  TermEntry *entries;          // in order of first occurrence
  StringBuffer *strings;       // the terms one after another, each with its NUL
};

// What to extract.
struct TermExtractOptions {
  const TextOptionProfile *profile;  // the profile to tokenize with
  int maxCountPerTerm;               // 0 unlimited
  int maxTerms;                      // maximum of distinct terms, 0 unlimited
  int maxTokens;                     // maximum of counted tokens, 0 unlimited
  int skipStopWords;                 // 1: stop words are not collected
};

// New table for n entries with empty strings: TERMTABLE_BAD_ARGUMENT for a
// NULL or set holder, TERMTABLE_BAD_LIMITS for n < 1, TERMTABLE_NO_MEMORY.
int tokenCreateTermTable(TermTable **ppTable, int n);
// Frees the table and clears the holder; TERMTABLE_BAD_ARGUMENT for NULL.
int tokenDestroyTermTable(TermTable **ppTable);

// Extracts the terms of the text into a new table in *ppTable and, when
// ppLookup is given, hands out the lookup hash over the entries. On failure
// the lookup hash is freed and a table already made stays with the caller to
// destroy. The tokenizer state stays with the caller through ppState.
int tokenExtractTerms(const ConceptParser *parser, const TermExtractOptions *options,
                      TokenizerState **ppState, const char *text, TermTable **ppTable,
                      LangHash **ppLookup);
// As tokenExtractTerms with a tokenizer state of its own, destroyed
// afterwards, and without the lookup hash.
int tokenExtractTermsOnce(const ConceptParser *parser, const TermExtractOptions *options,
                          const char *text, TermTable **ppTable);

// The lookup hash's function over a NUL-terminated term: h starts at 0 and
// for every byte from the second up to and including the terminator (each
// taken as a signed 8-bit value) h = (h * 131 + byte) AND mask. The first
// byte is not hashed, so an empty or one-byte term hashes to 0; an empty term
// is not read past its terminator.
uint32_t tokenHashTerm(const void *term, uint32_t mask);
