/*
 * Keeps words in one contiguous text pool with an array of pointers into it, and joins them back
 * into query text under filter flags. A list is created first, then filled word by word or from a
 * text cut at separators; both routes end in tokenWordListAdd. The sorted flag links filling and
 * building: adding a text clears it, sorting sets it, and a unique build sorts when it is clear.
 * Building can reorder the pointers and upper-case the pooled words, so one build can change what
 * a later one sees.
 */
#include "text/wordlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/str.h"
#include "text/stemclient.h"
#include "text/stopbucket.h"

namespace {

constexpr int kPointerStep = 1024;
constexpr int kPoolStep = 16384;
constexpr int kPoolReserve = 64;
// With 1024 pointers allocated, the add that finds 1016 words already stored enlarges the array to
// 2048.
constexpr int kPointerReserve = 8;
constexpr size_t kUniqueBytes = 20;
constexpr size_t kPairBytes = 5;

// Tests byte ranges directly, so the result does not depend on the locale; a word made solely of
// bytes above 127 gives false.
bool wordHasLetterOrDigit(const char *word) {
  for (const char *p = word; *p != 0; ++p) {
    char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  }
  return false;
}

bool wordHasDigit(const char *word) {
  for (const char *p = word; *p != 0; ++p)
    if (*p >= '0' && *p <= '9') return true;
  return false;
}

// The value of the word's leading digits is not 0.
bool wordIsNumber(const char *word) {
  // "007x" gives true at the 7, while "000" and "x12" give false.
  for (const char *p = word; *p >= '0' && *p <= '9'; ++p)
    if (*p != '0') return true;
  return false;
}

}  // namespace

int tokenWordListCreate(WordList **list) {
  // Refusing a holder that is already filled keeps an existing list from being overwritten and
  // leaked.
  if (list == nullptr || *list != nullptr) return WORDLIST_ERROR_ARGUMENT;
  WordList *made = static_cast<WordList *>(calloc(1, sizeof(WordList)));
  if (made == nullptr) return WORDLIST_ERROR_NO_MEMORY;
  made->words = static_cast<char **>(calloc(kPointerStep, sizeof(char *)));
  made->pool = static_cast<char *>(malloc(kPoolStep));
  // free accepts NULL, so this one path covers either allocation failing.
  if (made->words == nullptr || made->pool == nullptr) {
    free(made->words);
    free(made->pool);
    free(made);
    return WORDLIST_ERROR_NO_MEMORY;
  }
  made->capacity = kPointerStep;
  made->poolSize = kPoolStep;
  *list = made;
  return 0;
}

void tokenWordListFree(WordList **list) {
  if (list == nullptr || *list == nullptr) return;
  free((*list)->words);
  free((*list)->pool);
  free(*list);
  *list = nullptr;
}

int tokenWordListAdd(WordList *list, const char *word) {
  if (list == nullptr) return WORDLIST_ERROR_ARGUMENT;
  if (word == nullptr || *word == 0 || !wordHasLetterOrDigit(word)) return 0;
  size_t length = strlen(word);
  if (length > static_cast<size_t>(INT32_MAX / 2)) return WORDLIST_ERROR_NO_MEMORY;
  // The pool grows in steps of 16384 bytes until 64 bytes would remain
  // after the word; the word pointers move with it.
  size_t need = static_cast<size_t>(list->poolUsed) + length + 1 + kPoolReserve;
  // In an empty pool a word of 16319 bytes needs 16319 + 1 + 64 = 16384 and still fits; one byte
  // more enlarges the pool to 32768.
  if (need > static_cast<size_t>(list->poolSize)) {
    size_t size = static_cast<size_t>(list->poolSize);
    while (size < need) size += kPoolStep;
    if (size > static_cast<size_t>(INT32_MAX)) return WORDLIST_ERROR_NO_MEMORY;
    // A separate block is used instead of realloc because each word pointer is rebased by its
    // offset from the old pool, which must stay alive until that is done.
    char *pool = static_cast<char *>(malloc(size));
    if (pool == nullptr) return WORDLIST_ERROR_NO_MEMORY;
    memcpy(pool, list->pool, static_cast<size_t>(list->poolUsed));
    for (int i = 0; i < list->count; ++i) list->words[i] = pool + (list->words[i] - list->pool);
    free(list->pool);
    list->pool = pool;
    list->poolSize = static_cast<int>(size);
  }
  if (list->count + 1 > list->capacity - kPointerReserve) {
    size_t capacity = static_cast<size_t>(list->capacity) + kPointerStep;
    void *grown = realloc(list->words, capacity * sizeof(char *));
    if (grown == nullptr) return WORDLIST_ERROR_NO_MEMORY;
    list->words = static_cast<char **>(grown);
    list->capacity = static_cast<int>(capacity);
  }
  // Both growth steps are over by now, so a failed one returns with count and poolUsed unchanged.
  char *copy = list->pool + list->poolUsed;
  memcpy(copy, word, length + 1);
  list->poolUsed += static_cast<int>(length + 1);
  list->words[list->count++] = copy;
  return 0;
}

int tokenWordListAddText(const char *text, const char *separators, WordList *list) {
  if (text == nullptr || list == nullptr) return 0;
  // strtok_r writes terminators into its input, so the caller's text is cut in a copy.
  char *copy = strDup(text);
  if (copy == nullptr) return 0;
  list->sorted = 0;
  int found = 0;
  char *save = nullptr;
  const char *set = separators == nullptr ? "" : separators;
  for (char *piece = strtok_r(copy, set, &save); piece != nullptr;
       piece = strtok_r(nullptr, set, &save)) {
    // Reports that a piece existed, not that it was stored: "--" sets it although tokenWordListAdd
    // drops that piece.
    found = 1;
    tokenWordListAdd(list, piece);
  }
  free(copy);
  return found;
}

int tokenWordListCompare(const void *a, const void *b) {
  // qsort passes the addresses of array elements, hence the extra dereference.
  return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

void tokenWordListSort(WordList *list) {
  if (list == nullptr) return;
  if (list->count > 1)
    qsort(list->words, static_cast<size_t>(list->count), sizeof(char *), tokenWordListCompare);
  list->sorted = 1;
}

int tokenWordListBuildText(WordList *list, const char *prefix, const char *suffix,
                           const char *separator, char **text, int flags) {
  if (list == nullptr || text == nullptr || *text != nullptr) return WORDLIST_ERROR_ARGUMENT;
  if (prefix == nullptr) prefix = "";
  if (suffix == nullptr) suffix = "";
  if (separator == nullptr) separator = "";
  if ((flags & WORDLIST_SORT_UNIQUE) && !list->sorted) tokenWordListSort(list);
  if (flags & WORDLIST_NO_STOP_WORDS) stoplistLoadClientFile();
  try {
    std::string out;
    const char *last = nullptr;
    for (int i = 0; i < list->count; ++i) {
      char *word = list->words[i];
      if ((flags & WORDLIST_SORT_UNIQUE) && last != nullptr &&
          strncmp(word, last, kUniqueBytes) == 0)
        continue;
      if (flags & WORDLIST_NO_STOP_WORDS) {
        textUpperInPlace(word);
        if (stoplistIsBucketWord(word)) continue;
      }
      if ((flags & WORDLIST_NO_SHORT) && strlen(word) < 2) continue;
      // The number test replaces the digit test when both flags are set: "mp3" then stays and
      // "3mp" is skipped.
      if (flags & WORDLIST_NO_NUMBERS) {
        if (wordIsNumber(word)) continue;
      } else if ((flags & WORDLIST_NO_DIGITS) && wordHasDigit(word)) {
        continue;
      }
      // For "database" then "query", with a space as separator and no prefix or suffix, the output
      // is "database database databquery query ". The first word has no predecessor, so its pair
      // term is the word itself.
      if (flags & WORDLIST_PAIR_TERMS) {
        out += prefix;
        if (last != nullptr) out.append(last, strnlen(last, kPairBytes));
        out += word;
        out += suffix;
        out += separator;
      }
      out += prefix;
      out += word;
      out += suffix;
      out += separator;
      // Skipped words do not get here, so pair terms build on the last word written.
      last = word;
    }
    char *result = strDup(out.c_str());
    if (result == nullptr) return WORDLIST_ERROR_NO_MEMORY;
    *text = result;
  } catch (const std::bad_alloc &) {
    // String growth can throw; catching it here turns that into an error code and leaves *text
    // NULL.
    return WORDLIST_ERROR_NO_MEMORY;
  }
  return 0;
}
