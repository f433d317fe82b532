/*
 * Cuts text either in place, giving pointers into the caller's buffer, or by copying, giving new
 * strings. strSplitLines drives strTokenize, whose only state between calls is the caller's
 * position pointer. The functions that build arrays work on local variables and hand the array
 * over only once it is complete, while strExtractBetween adds each piece to the caller's list as
 * it finds it.
 */
#include "foundation/strsplit.h"

#include <cstdlib>
#include <cstring>

#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/strlist.h"

char *strTokenize(char *text, const char *delimiters, char **position) {
  if (position == nullptr) return nullptr;
  char *s = text != nullptr ? text : *position;
  if (s == nullptr) return nullptr;
  const char *delims = delimiters == nullptr ? "" : delimiters;
  // Leading delimiters are skipped, so runs of them give no empty tokens: ",,a,b" with "," yields
  // "a", then "b", then NULL. An empty set makes the whole rest one token.
  s += strspn(s, delims);
  if (*s == 0) {
    *position = s;
    return nullptr;
  }
  char *end = s + strcspn(s, delims);
  // When the token ends the text, the position stays on the terminating zero; one step further and
  // the next call would read beyond the string.
  if (*end != 0) {
    *end = 0;
    *position = end + 1;
  } else {
    *position = end;
  }
  return s;
}

void strSplitLines(char **text, int32_t *count, char ***lines) {
  if (text == nullptr || *text == nullptr || count == nullptr || lines == nullptr || *lines != nullptr)
    return;
  *count = 0;
  int32_t capacity = 0, n = 0;
  char **array = nullptr;
  char *position = nullptr;
  for (char *line = strTokenize(*text, "\r\n", &position); line != nullptr;
       line = strTokenize(nullptr, "\r\n", &position)) {
    if (n == capacity) {
      int32_t grown = capacity * 2 + 2;
      char **p = static_cast<char **>(memRealloc(array, sizeof(char *) * static_cast<size_t>(grown)));
      // A failed growth leaves the old array to be freed here. The holders stay at 0 and NULL, but
      // the text keeps the terminators already written.
      if (p == nullptr) {
        free(array);
        return;
      }
      array = p;
      capacity = grown;
    }
    array[n++] = line;
  }
  *count = n;
  *lines = array;
}

int strSplitByString(const char *text, const char *separator, int32_t *count, char ***array) {
  if (text == nullptr || *text == 0 || separator == nullptr || *separator == 0 || count == nullptr ||
      array == nullptr)
    return 0;
  size_t seplen = strlen(separator);
  int32_t capacity = 4, n = 0;
  char **items = static_cast<char **>(memCalloc(static_cast<size_t>(capacity), sizeof(char *)));
  if (items == nullptr) return 0;
  const char *from = text;
  for (;;) {
    const char *hit = strstr(from, separator);
    size_t len = hit != nullptr ? static_cast<size_t>(hit - from) : strlen(from);
    if (n == capacity) {
      char **p = static_cast<char **>(memReallocZero(items, sizeof(char *) * static_cast<size_t>(capacity) * 2,
                                                     sizeof(char *) * static_cast<size_t>(capacity)));
      if (p == nullptr) break;
      items = p;
      capacity *= 2;
    }
    items[n] = strDupN(from, static_cast<int32_t>(len));
    if (items[n] == nullptr) break;
    ++n;
    if (hit == nullptr) {
      *count = n;
      *array = items;
      return 1;
    }
    // The search resumes behind the whole separator, so matches never overlap: "aaa" split at "aa"
    // gives "" and "a".
    from = hit + seplen;
  }
  // With n at 0 strArrayFree does nothing and the plain free below releases the array; otherwise
  // items is already NULL and that free has no effect.
  strArrayFree(&n, &items);
  free(items);
  return 0;
}

void strExtractBetween(const char *text, const char *opening, const char *closing, int keepOpening,
                       int caseInsensitive, StringList **list) {
  if (text == nullptr || *text == 0 || opening == nullptr || *opening == 0 || closing == nullptr ||
      *closing == 0 || list == nullptr || *list != nullptr)
    return;
  auto find = [&](const char *from, const char *mark) {
    return caseInsensitive ? strFindNoCase(from, mark) : strFind(from, mark);
  };
  size_t olen = strlen(opening), clen = strlen(closing);
  const char *from = text;
  for (;;) {
    const char *open = find(from, opening);
    if (open == nullptr) return;
    const char *body = open + olen;
    // The nearest closing mark ends the piece, and a second opening mark before it is content:
    // "((a)" between "(" and ")" gives "(a".
    const char *close = *body != 0 ? find(body, closing) : nullptr;
    if (close == nullptr) return;
    if (*list == nullptr) {
      *list = strlistCreate(4);
      if (*list == nullptr) return;
    }
    const char *start = keepOpening ? open : body;
    char *piece = strDupN(start, static_cast<int32_t>(close - start));
    if (piece == nullptr) return;
    strlistAdd(*list, piece);
    free(piece);
    if ((*list)->count == 0) return;  // growing failed
    from = close + clen;
  }
}

// Unlike strArrayFree, this also releases an array whose count is 0.
void strSplitFree(int32_t *count, char ***array) {
  if (count == nullptr || array == nullptr || *array == nullptr) return;
  for (int32_t i = 0; i < *count; ++i) free((*array)[i]);
  free(*array);
  *array = nullptr;
  *count = 0;
}

void strArrayFree(int32_t *count, char ***array) {
  if (count == nullptr || array == nullptr || *count < 1 || *array == nullptr) return;
  strSplitFree(count, array);
}

char **strArrayCopy(int32_t count, char *const *array) {
  if (count < 1 || array == nullptr) return nullptr;
  // Zeroed entries let strArrayFree run over the full count when a later copy fails.
  char **copy = static_cast<char **>(memCalloc(static_cast<size_t>(count), sizeof(char *)));
  if (copy == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (array[i] == nullptr) continue;
    copy[i] = strDup(array[i]);
    if (copy[i] == nullptr) {
      int32_t n = count;
      strArrayFree(&n, &copy);
      return nullptr;
    }
  }
  return copy;
}
