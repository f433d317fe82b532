#include "foundation/wildcard.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/strsplit.h"
#include "foundation/utf8.h"

namespace {

enum class ElemKind : unsigned char { Literal, AnyByte, AnyRun };

struct Elem {
  ElemKind kind;
  char c;     // the byte of a literal
  bool pair;  // a literal written as "**" or "*?"
};

constexpr int64_t kUnreached = std::numeric_limits<int64_t>::max();

// The elements of a pattern. Patterns of up to kInlineElems elements (every
// field list and name pattern the engine uses) live in the record itself, so
// that matching them needs no memory: a match must never turn into "no
// match" because an allocation failed.
constexpr size_t kInlineElems = 256;

struct Elems {
  Elem inline_[kInlineElems];
  std::vector<Elem> heap;
  const Elem *data = inline_;
  size_t size = 0;
  const Elem &operator[](size_t i) const { return data[i]; }
  void push(Elem e) {
    if (heap.empty() && size < kInlineElems) {
      inline_[size++] = e;
      return;
    }
    if (heap.empty()) heap.assign(inline_, inline_ + size);  // may throw: the caller reports it
    heap.push_back(e);
    data = heap.data();
    size = heap.size();
  }
};

// Splits a pattern into its elements.
void parsePattern(const char *p, Elems &elems) {
  for (size_t i = 0; p[i] != 0;) {
    if (p[i] == '?') {
      elems.push({ElemKind::AnyByte, 0, false});
      ++i;
    } else if (p[i] == '*') {
      if (p[i + 1] == '*' || p[i + 1] == '?') {
        elems.push({ElemKind::Literal, p[i + 1], true});
        i += 2;
      } else {
        elems.push({ElemKind::AnyRun, 0, false});
        ++i;
      }
    } else {
      elems.push({ElemKind::Literal, p[i], false});
      ++i;
    }
  }
}

bool hasTrailingQuestionRule(const Elems &elems) {
  size_t m = elems.size;
  return m >= 2 && elems[m - 2].pair && elems[m - 2].c == '?' && elems[m - 1].kind == ElemKind::AnyRun;
}

// Simulates all match positions at once, one text byte at a time. For each
// pattern position it keeps the smallest "run start": the text position just
// after the last byte matched by a '?' element (0 before any). Only the
// trailing "*?*" rule reads it, and a smaller run start never matches less.
int matchElems(const Elems &elems, const char *text) {
  size_t m = elems.size;
  size_t n = strlen(text);
  // the trailing "*?*" element, whose failure is answered by the '?' rule
  ptrdiff_t special = hasTrailingQuestionRule(elems) ? static_cast<ptrdiff_t>(m - 2) : -1;
  const char *q = strrchr(text, '?');
  int64_t lastQuestion = q == nullptr ? -1 : static_cast<int64_t>(q - text);

  int64_t curInline[kInlineElems + 1], nextInline[kInlineElems + 1];
  std::vector<int64_t> curHeap, nextHeap;
  int64_t *cur = curInline, *next = nextInline;
  if (m + 1 > kInlineElems + 1) {
    curHeap.resize(m + 1);  // may throw: the caller reports it
    nextHeap.resize(m + 1);
    cur = curHeap.data();
    next = nextHeap.data();
  }
  std::fill(cur, cur + m + 1, kUnreached);
  cur[0] = 0;
  for (size_t t = 0;; ++t) {
    for (size_t p = 0; p < m; ++p) {
      if (elems[p].kind == ElemKind::AnyRun && cur[p] < cur[p + 1]) cur[p + 1] = cur[p];
    }
    if (special >= 0 && cur[special] != kUnreached && cur[special] <= lastQuestion) return 1;
    if (t == n) return cur[m] != kUnreached ? 1 : 0;
    std::fill(next, next + m + 1, kUnreached);
    bool alive = false;
    char c = text[t];
    for (size_t p = 0; p < m; ++p) {
      int64_t rs = cur[p];
      if (rs == kUnreached) continue;
      switch (elems[p].kind) {
        case ElemKind::AnyRun:
          if (rs < next[p]) next[p] = rs;
          alive = true;
          break;
        case ElemKind::AnyByte:
          if (static_cast<int64_t>(t + 1) < next[p + 1]) next[p + 1] = static_cast<int64_t>(t + 1);
          alive = true;
          break;
        case ElemKind::Literal:
          if (elems[p].c == c) {
            if (rs < next[p + 1]) next[p + 1] = rs;
            alive = true;
          }
          break;
      }
    }
    if (!alive) return 0;
    std::swap(cur, next);
  }
}

// The classic greedy match with one backtracking point (the last '*'):
// O(pattern x text) at worst, linear in the usual case. Sound for patterns of
// literals, '?' and '*' without the trailing "*?*" rule.
int matchGreedy(const Elems &elems, const char *text) {
  size_t m = elems.size;
  size_t p = 0, t = 0;
  size_t starP = SIZE_MAX, starT = 0;
  while (text[t] != 0) {
    if (p < m && (elems[p].kind == ElemKind::AnyByte || (elems[p].kind == ElemKind::Literal && elems[p].c == text[t]))) {
      ++p;
      ++t;
    } else if (p < m && elems[p].kind == ElemKind::AnyRun) {
      starP = p++;
      starT = t;
    } else if (starP != SIZE_MAX) {
      p = starP + 1;
      t = ++starT;
    } else {
      return 0;
    }
  }
  while (p < m && elems[p].kind == ElemKind::AnyRun) ++p;
  return p == m ? 1 : 0;
}

char *upperAscii(const char *text) {
  char *copy = strDup(text);
  if (copy == nullptr) return nullptr;
  for (char *s = copy; *s != 0; ++s) {
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 32);
  }
  return copy;
}

void freePatterns(PatternList *list) {
  if (list->patterns != nullptr) {
    for (int32_t i = 0; i < list->count; ++i) free(list->patterns[i]);
  }
  free(list->patterns);
  list->patterns = nullptr;
  list->count = 0;
}

}  // namespace

int strWildcardMatch(const char *pattern, const char *text) {
  if (pattern == nullptr || text == nullptr) return 0;
  try {
    Elems elems;
    parsePattern(pattern, elems);
    return hasTrailingQuestionRule(elems) ? matchElems(elems, text) : matchGreedy(elems, text);
  } catch (...) {
    return 0;  // no memory for the match state (only patterns longer than kInlineElems)
  }
}

int strWildcardMatchAll(const char *pattern, const char *text) {
  if (pattern == nullptr || text == nullptr) return 0;
  if (strstr(pattern, " AND ") == nullptr) return strWildcardMatch(pattern, text);
  int32_t count = 0;
  char **parts = nullptr;
  if (!strSplitByString(pattern, " AND ", &count, &parts)) return 0;
  int result = 1;
  for (int32_t i = 0; i < count && result; ++i) result = strWildcardMatch(parts[i], text);
  strSplitFree(&count, &parts);
  return result;
}

int strMatchList(const char *list, const char *text, const char *separators) {
  if (list == nullptr || *list == 0) return (text == nullptr || *text == 0) ? 1 : 0;
  if (strcmp(list, "*") == 0) return 1;
  if (text == nullptr) return 0;
  // Items are copied one at a time into a buffer of the stack (a longer item
  // into the heap), so that matching a list of usual patterns needs no
  // memory and cannot turn into "no match" when memory runs short.
  const char *seps = separators ? separators : "";
  const char *p = list;
  while (*p != 0) {
    while (*p != 0 && strchr(seps, *p) != nullptr) ++p;
    if (*p == 0) break;
    const char *end = p;
    while (*end != 0 && strchr(seps, *end) == nullptr) ++end;
    size_t length = static_cast<size_t>(end - p);
    char small[1024];
    char *item = length < sizeof small ? small : length < 0x7FFFFFFF ? strDupN(p, static_cast<int32_t>(length)) : nullptr;
    if (item == nullptr) return 0;
    if (item == small) {
      memcpy(small, p, length);
      small[length] = 0;
    }
    int result = strWildcardMatchAll(item, text);
    if (item != small) free(item);
    if (result) return 1;
    p = end;
  }
  return 0;
}

int strMatchListNoCase(const char *list, const char *text, const char *separators) {
  char *l = list == nullptr ? nullptr : upperAscii(list);
  char *t = text == nullptr ? nullptr : upperAscii(text);
  int result = 0;
  if ((list == nullptr || l != nullptr) && (text == nullptr || t != nullptr)) result = strMatchList(l, t, separators);
  free(l);
  free(t);
  return result;
}

int strPatternListParse(const char *text, const char *separators, PatternList **holder) {
  if (text == nullptr || *text == 0 || holder == nullptr) return 0;
  bool created = *holder == nullptr;
  PatternList *list = created ? static_cast<PatternList *>(memAllocZero(sizeof(PatternList))) : *holder;
  if (list == nullptr) return 0;
  // The new patterns are built beside the old ones, which are freed only
  // once the new set is complete: exhausted memory leaves a reused list as
  // it was.
  char *copy = strDup(text);
  if (copy != nullptr && !list->caseSensitive && charsetUtf8ToUpperReplace(&copy) != 0) {
    free(copy);
    copy = nullptr;
  }
  bool ok = copy != nullptr;
  std::vector<char *> items;
  char **patterns = nullptr;
  if (ok) {
    char *position = nullptr;
    for (char *item = strTokenize(copy, separators, &position); item != nullptr && ok;
         item = strTokenize(nullptr, separators, &position)) {
      char *dup = strDup(item);
      if (dup == nullptr) {
        ok = false;
        break;
      }
      try {
        items.push_back(dup);
      } catch (...) {  // no memory for the list of items
        free(dup);
        ok = false;
      }
    }
    if (ok && !items.empty()) {
      patterns = static_cast<char **>(memCalloc(items.size(), sizeof(char *)));
      ok = patterns != nullptr;
    }
  }
  free(copy);
  if (!ok) {
    for (char *item : items) free(item);
    if (created) free(list);
    return 0;
  }
  freePatterns(list);
  for (size_t i = 0; i < items.size(); ++i) patterns[i] = items[i];
  list->patterns = patterns;
  list->count = static_cast<int32_t>(items.size());
  *holder = list;
  return 1;
}

int strMatchPatternList(const PatternList *list, const char *text) {
  if (list == nullptr) return 0;
  if (list->count < 1 || list->patterns == nullptr) return (text == nullptr || *text == 0) ? 1 : 0;
  if (list->patterns[0] != nullptr && strcmp(list->patterns[0], "*") == 0) return 1;
  if (text == nullptr) return 0;
  char *copy = strDup(text);
  if (copy == nullptr) return 0;
  if (!list->caseSensitive && charsetUtf8ToUpperReplace(&copy) != 0) {
    free(copy);
    return 0;
  }
  int result = 0;
  for (int32_t i = 0; i < list->count && !result; ++i) result = strWildcardMatchAll(list->patterns[i], copy);
  free(copy);
  return result;
}

void strPatternListFree(PatternList **holder) {
  if (holder == nullptr || *holder == nullptr) return;
  freePatterns(*holder);
  free(*holder);
  *holder = nullptr;
}
