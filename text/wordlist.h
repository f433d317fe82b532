// wordlist: the client's growable list of words, turned back into query text
// with optional sorting, de-duplication, filtering, pair terms and stop-word
// removal. The list owns its text pool and its array of word pointers into
// the pool; one list belongs to one thread at a time.
//
// Results: 0 on success; WORDLIST_ERROR_ARGUMENT for a NULL list or a holder
// that is NULL or not empty; WORDLIST_ERROR_NO_MEMORY when memory runs out
// (the list keeps what it held before the call).
#pragma once

constexpr int WORDLIST_ERROR_ARGUMENT = -1;
constexpr int WORDLIST_ERROR_NO_MEMORY = -2;

// Flags of tokenWordListBuildText (they may be combined).
constexpr int WORDLIST_SORT_UNIQUE = 1;     // sort; skip words equal in 20 bytes to the last one emitted
constexpr int WORDLIST_NO_DIGITS = 2;       // skip words containing a digit (unless WORDLIST_NO_NUMBERS)
constexpr int WORDLIST_NO_NUMBERS = 4;      // skip words whose leading digits form a number other than 0
constexpr int WORDLIST_NO_SHORT = 8;        // skip words shorter than 2 bytes
constexpr int WORDLIST_PAIR_TERMS = 16;     // a pair term before each word
constexpr int WORDLIST_NO_STOP_WORDS = 64;  // upper-case the words and skip client stop words

struct WordList {
  int count;      // words in the list
  int capacity;   // word pointers allocated (starts at 1024)
  char **words;   // pointers into the pool
  int poolSize;   // pool bytes allocated (starts at 16384)
  int poolUsed;   // pool bytes used
  char *pool;     // the words one after another, NUL-terminated
  int sorted;     // 1 when words are in tokenWordListCompare order
};

// A new empty list in *list (which must hold NULL; stays NULL on failure).
int tokenWordListCreate(WordList **list);
// Frees pool, array and record and clears the holder; accepts NULL.
void tokenWordListFree(WordList **list);
// Appends a copy of the word; a NULL or empty word, or one without an ASCII
// letter or digit, is not added (and gives 0).
int tokenWordListAdd(WordList *list, const char *word);
// Cuts a copy of the text at the separator characters and adds every piece;
// clears the sorted flag. 1 when at least one piece was found, else 0 (also
// for a NULL text or list, or when memory runs out).
int tokenWordListAddText(const char *text, const char *separators, WordList *list);
// Sorts the words by plain byte comparison and sets the sorted flag.
void tokenWordListSort(WordList *list);
// The qsort comparison of two word pointers (plain byte comparison).
int tokenWordListCompare(const void *a, const void *b);
// A new text in *text (which must hold NULL; the caller frees it) of prefix,
// word, suffix and separator for each word not skipped by the flags; NULL
// prefix, suffix or separator count as empty. With WORDLIST_PAIR_TERMS each
// word is preceded by prefix, the first five bytes of the word emitted
// before it, the word, suffix and separator. WORDLIST_SORT_UNIQUE sorts the
// list and WORDLIST_NO_STOP_WORDS upper-cases its words in place.
int tokenWordListBuildText(WordList *list, const char *prefix, const char *suffix,
                           const char *separator, char **text, int flags);
