/*
 * Keeps a growable array of owned strings, with an optional lengths array that must stay parallel
 * to it. Additions go through strlistAddArray, which prepares the new entries in a temporary
 * array, then grows the storage, and only then stores them and raises the count. A failure while
 * preparing leaves the list as it was, whereas a failure while growing empties it through
 * strlistDropAll. strlistFree ends a list together with its strings; strlistDetach hands the
 * strings to the caller instead.
 */
#include "foundation/strlist.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/mem.h"
#include "foundation/str.h"

namespace {

// Frees the strings and arrays, leaving an empty list of capacity 0.
void strlistDropAll(StringList *list) {
  if (list->strings != nullptr) {
    for (int32_t i = 0; i < list->count && i < list->capacity; ++i) free(list->strings[i]);
  }
  free(list->strings);
  free(list->lengths);
  list->strings = nullptr;
  list->lengths = nullptr;
  list->capacity = 0;
  list->count = 0;
}

}  // namespace

StringList *strlistCreate(int32_t n) {
  if (n < 0) return nullptr;
  StringList *list = static_cast<StringList *>(memAllocZero(sizeof(StringList)));
  if (list == nullptr || n == 0) return list;
  list->strings = static_cast<char **>(memCalloc(static_cast<size_t>(n), sizeof(char *)));
  if (list->strings == nullptr) {
    free(list);
    return nullptr;
  }
  list->capacity = n;
  return list;
}

void strlistEnableLengths(StringList *list) {
  if (list == nullptr) return;
  free(list->lengths);
  list->lengths = nullptr;
  // a list of capacity 0 gets one slot, so that it keeps recording lengths
  size_t slots = list->capacity < 1 ? 1 : static_cast<size_t>(list->capacity);
  list->lengths = static_cast<int32_t *>(memCalloc(slots, sizeof(int32_t)));
  // The old array is already gone, so the list simply stops recording lengths; strlistAddArray
  // skips them while this is NULL.
  if (list->lengths == nullptr) return;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->strings[i] != nullptr) list->lengths[i] = static_cast<int32_t>(strlen(list->strings[i]));
  }
}

void strlistAddArray(StringList *list, int32_t count, char **strings, int copy) {
  if (list == nullptr || strings == nullptr || count < 1) return;
  int64_t needed = static_cast<int64_t>(list->count) + count;
  // Doubling ends below twice the needed count, so this limit keeps the new capacity within
  // int32_t.
  if (needed > INT32_MAX / 2) {
    strlistDropAll(list);
    return;
  }
  // The strings to store, made before anything changes: the source may be
  // the list's own array, which growing moves, and whose strings the list
  // already owns (so they are copied, never taken over twice). A copy that
  // cannot be made adds nothing.
  const uintptr_t at = reinterpret_cast<uintptr_t>(strings), base = reinterpret_cast<uintptr_t>(list->strings);
  // Compared as integers, since ordering pointers into unrelated arrays has no defined result. A
  // pointer into the middle of the list's array counts as its own too.
  bool own = list->strings != nullptr && at >= base &&
             at < base + static_cast<uintptr_t>(list->capacity) * sizeof(char *);
  bool copying = copy != 0 || own;
  char **stored = static_cast<char **>(memCalloc(static_cast<size_t>(count), sizeof(char *)));
  if (stored == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    char *src = strings[i];
    if (src == nullptr || *src == 0) continue;
    stored[i] = copying ? strDup(src) : src;
    // Only a failed copy gets here, as src is not NULL. Empty entries before it are NULL, which
    // free accepts.
    if (stored[i] == nullptr) {
      for (int32_t j = 0; j < i; ++j)
        if (copying) free(stored[j]);
      free(stored);
      return;
    }
  }
  if (needed > list->capacity) {
    // With capacity 4, count 3 and 6 new strings, needed is 9 and the capacity goes 4, 8, 16.
    int64_t cap = list->capacity == 0 ? needed : list->capacity;
    while (cap < needed) cap *= 2;
    size_t oldCap = static_cast<size_t>(list->capacity), newCap = static_cast<size_t>(cap);
    char **s = static_cast<char **>(memReallocZero(list->strings, newCap * sizeof(char *), oldCap * sizeof(char *)));
    bool grown = s != nullptr;
    // Stored at once: if growing the lengths fails next, strlistDropAll must free the moved block,
    // not the old address.
    if (grown) list->strings = s;
    if (grown && list->lengths != nullptr) {
      int32_t *l = static_cast<int32_t *>(
          memReallocZero(list->lengths, newCap * sizeof(int32_t), oldCap * sizeof(int32_t)));
      grown = l != nullptr;
      if (grown) list->lengths = l;
    }
    if (!grown) {
      // Only copies are freed here; strings handed over are left untouched.
      for (int32_t i = 0; i < count; ++i)
        if (copying) free(stored[i]);
      free(stored);
      strlistDropAll(list);
      return;
    }
    list->capacity = static_cast<int32_t>(cap);
  }
  for (int32_t i = 0; i < count; ++i) {
    // an empty string handed over is not kept
    if (!copying && strings[i] != nullptr && stored[i] == nullptr) free(strings[i]);
    int32_t at = list->count + i;
    list->strings[at] = stored[i];
    if (list->lengths != nullptr) list->lengths[at] = stored[i] == nullptr ? 0 : static_cast<int32_t>(strlen(stored[i]));
  }
  free(stored);
  // NULL entries count as well, so positions match those in the source array.
  list->count += count;
}

void strlistAdd(StringList *list, const char *string) {
  char *one = const_cast<char *>(string);  // copied, never taken over
  strlistAddArray(list, 1, &one, 1);
}

void strlistFree(StringList *list) {
  if (list == nullptr) return;
  strlistDropAll(list);
  free(list);
}

// The count goes with the list object, so a caller that needs it must read it beforehand.
char **strlistDetach(StringList *list) {
  if (list == nullptr) return nullptr;
  char **strings = list->strings;
  free(list->lengths);
  free(list);
  return strings;
}
