/*
 * Splits, joins, quotes and escapes separated lists whose items may stand in double quotes with
 * backslash escapes. Splitting works on a private copy: tokenizeQuoted cuts it in place item by
 * item, and splitQuoted duplicates each item into an array for the caller. The comma and
 * single-character variants share this path and differ in what follows a closing quote. In the
 * other direction, strJoinComma quotes items through strQuoteListItem, in the form the tokenizer
 * undoes.
 */
#include "foundation/strquote.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/strsplit.h"

namespace {

// Characters without a special meaning stand for themselves, which is how an escaped quote or
// backslash gets back its plain form.
char resolveEscape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;
  }
}

// Unquotes the bytes [begin, end) in place from begin (they only shrink) and
// terminates the result; never writes at or past end.
void unquoteRange(char *begin, char *end) {
  char *w = begin;
  for (char *r = begin; r < end; ++r) {
    // A backslash as the last byte has nothing to escape and is copied as it is.
    if (*r == '\\' && r + 1 < end) {
      *w++ = resolveEscape(*++r);
    } else if (*r != '"') {
      *w++ = *r;
    }
  }
  // the range held at least its two quotes, so w < end
  *w = 0;
}

// The closing quote of an item that begins with a quote at s, or NULL.
char *findClosingQuote(char *s) {
  for (char *r = s + 1; *r != 0; ++r) {
    if (*r == '\\') {
      if (r[1] == 0) return nullptr;
      // Steps over the escaped byte, so an escaped quote does not end the item.
      ++r;
    } else if (*r == '"') {
      return r;
    }
  }
  return nullptr;
}

// Returns the next item as a pointer into the text, which it changes. The first call passes the
// text, later ones NULL to go on from *position; a NULL *position marks the end. A separator at
// the very end leaves *position at an empty string, so "a," gives "a" and then an empty item.
char *tokenizeQuoted(char *text, char **position, char separator, bool endAfterQuote) {
  if (position == nullptr) return nullptr;
  char *s = text != nullptr ? text : *position;
  if (s == nullptr) return nullptr;
  if (*s == '"') {
    char *close = findClosingQuote(s);
    if (close != nullptr) {
      char *after = close + 1;
      // With separator 0, the terminator would match it and *position would move past the end of
      // the text. After the closing quote of "a"b,c the comma variant stops and drops the rest,
      // while the other one goes on with b and then c.
      if (*after == separator && separator != 0) *position = after + 1;
      else if (*after == 0 || endAfterQuote) *position = nullptr;
      else *position = after;
      // The range ends just behind the closing quote, so the terminator lands inside it and the
      // byte where the next call may start stays intact.
      unquoteRange(s, after);
      return s;
    }
    // no closing quote: the rest of the text is the item, as it stands
  }
  char *sep = separator != 0 ? strchr(s, separator) : nullptr;
  if (sep == nullptr) {
    *position = nullptr;
  } else {
    *sep = 0;
    *position = sep + 1;
  }
  return s;
}

int splitQuoted(const char *text, int32_t *count, char ***array, char separator, bool comma) {
  if (count == nullptr || array == nullptr) return 0;
  char *copy = strDup(text);
  if (copy == nullptr) return 0;
  // Usually one item per separator + 1; a quoted item followed by other bytes
  // can add one more, so the array grows as needed.
  size_t room = 1;
  // Separators inside quotes are counted too, which only makes the array larger than needed.
  for (const char *s = text; *s != 0; ++s) room += (*s == separator);
  char **items = static_cast<char **>(memCalloc(room, sizeof(char *)));
  bool ok = items != nullptr;
  int32_t n = 0;
  char *position = nullptr;
  for (char *item = comma ? strTokenizeComma(copy, &position) : strTokenizeChar(copy, &position, separator);
       item != nullptr && ok;
       item = comma ? strTokenizeComma(nullptr, &position) : strTokenizeChar(nullptr, &position, separator)) {
    // The array can end up exactly full, so it has no closing NULL to rely on; the count is the
    // only bound.
    if (static_cast<size_t>(n) == room) {
      char **grown = static_cast<char **>(memReallocZero(items, 2 * room * sizeof(char *), room * sizeof(char *)));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      items = grown;
      room *= 2;
    }
    items[n] = strDup(item);
    if (items[n] == nullptr) ok = false;
    else ++n;
  }
  free(copy);
  if (!ok) {
    // n counts only the items that were duplicated, so a failed one is not freed. The caller's
    // count and array stay unset on failure.
    for (int32_t i = 0; i < n; ++i) free(items[i]);
    free(items);
    return 0;
  }
  *count = n;
  *array = items;
  return 1;
}

char *escapeBackslash(const char *text, bool sigils) {
  if (text == nullptr) return nullptr;
  size_t len = strlen(text);
  // A byte grows to two at most, so twice the length plus the terminator always fits.
  char *out = static_cast<char *>(malloc(2 * len + 4));
  if (out == nullptr) return nullptr;
  char *w = out;
  for (const char *s = text; *s != 0; ++s) {
    switch (*s) {
      case '\t': *w++ = '\\'; *w++ = 't'; break;
      case '\n': *w++ = '\\'; *w++ = 'n'; break;
      case '\r': *w++ = '\\'; *w++ = 'r'; break;
      case '"': *w++ = '\\'; *w++ = '"'; break;
      case '\\': *w++ = '\\'; *w++ = '\\'; break;
      case '$':
      case '@':
        if (sigils) *w++ = '\\';
        *w++ = *s;
        break;
      default: *w++ = *s; break;
    }
  }
  *w = 0;
  return out;
}

}  // namespace

char *strQuoteListItem(const char *text) {
  if (text == nullptr) return nullptr;
  // Text without any of these characters is returned as a plain copy: a b stays as it is, while
  // a,b becomes "a,b" in quotes.
  if (strpbrk(text, "\t\n\r\",\\") == nullptr) return strDup(text);
  char *escaped = strEscapeBackslash(text);
  if (escaped == nullptr) return nullptr;
  size_t n = strlen(escaped);
  // Two quotes and the terminator make the 3 extra bytes.
  char *out = static_cast<char *>(malloc(n + 3));
  if (out != nullptr) {
    out[0] = '"';
    memcpy(out + 1, escaped, n);
    out[n + 1] = '"';
    out[n + 2] = 0;
  }
  free(escaped);
  return out;
}

int strUnquote(char *text) {
  if (text == nullptr) return 0;
  size_t len = strlen(text);
  // The length test keeps a single quote character from passing as both the opening and the
  // closing one.
  if (len < 2 || text[0] != '"' || text[len - 1] != '"') return 0;
  unquoteRange(text, text + len);
  return 1;
}

char *strTokenizeComma(char *text, char **position) { return tokenizeQuoted(text, position, ',', true); }

char *strTokenizeChar(char *text, char **position, char separator) {
  return tokenizeQuoted(text, position, separator, false);
}

int strSplitComma(const char *text, int32_t *count, char ***array) {
  if (text == nullptr || *text == 0) return 0;
  return splitQuoted(text, count, array, ',', true);
}

int strSplitByChar(const char *text, int32_t *count, char ***array, char separator) {
  if (text == nullptr || separator == 0) return 0;
  return splitQuoted(text, count, array, separator, false);
}

int strJoinComma(int32_t count, char *const *items, char **result) {
  if (count < 1 || items == nullptr || result == nullptr) return 0;
  std::string out;
  char *q = nullptr;  // the quoted item being added (freed also when adding fails)
  try {
    for (int32_t i = 0; i < count; ++i) {
      if (items[i] == nullptr) continue;
      q = strQuoteListItem(items[i]);
      if (q == nullptr) return 0;
      out += q;
      free(q);
      q = nullptr;
      // The comma depends on the position in the array, not on what has been written so far.
      if (i != count - 1) out.push_back(',');
    }
  } catch (...) {
    free(q);
    return 0;
  }
  // The caller gets a separate copy, because the std::string releases its own storage on return.
  char *s = strDupN(out.data(), static_cast<int32_t>(out.size()));
  if (s == nullptr) return 0;
  *result = s;
  return 1;
}

int strInCommaList(const char *list, const char *word, int caseSensitive) {
  if (list == nullptr || *list == 0 || word == nullptr || *word == 0) return 0;
  int32_t count = 0;
  char **items = nullptr;
  if (!strSplitComma(list, &count, &items)) return 0;
  // Items are compared after unquoting, so a quoted item containing a comma is matched as one
  // word.
  int found = strArrayContains(items, count, word, caseSensitive);
  strArrayFree(&count, &items);
  free(items);  // an array of no items
  return found;
}

char *strEscapeBackslash(const char *text) { return escapeBackslash(text, false); }

char *strEscapeBackslashSigils(const char *text) { return escapeBackslash(text, true); }
