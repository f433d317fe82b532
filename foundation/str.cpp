/*
 * Provides C string helpers that either return a new block, edit the caller's buffer in place, or
 * return a pointer into the text they searched. The in-place white-space, removal and replacement
 * functions never write more bytes than they read, so they need no extra room. Functions that swap
 * the string behind a holder build the new one first and free the old one last. Letters, digits
 * and case are judged as ASCII, so bytes from 0x80 up count as neither letters nor white space.
 */
#include "foundation/str.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/mem.h"
#include "foundation/strbuf.h"

namespace {

// ASCII case folding, independent of the process locale.
inline unsigned char foldUpper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline unsigned char foldLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

inline bool isWhite(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isAlpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Case-insensitive compare of n bytes (both known to hold n bytes or a
// terminator that differs earlier).
bool equalNoCase(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (foldUpper(static_cast<unsigned char>(a[i])) != foldUpper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Copies exactly n bytes and adds the terminator itself, so src needs none. With n of 0 the source
// is not read and the result is a new empty string.
char *allocCopy(const char *src, size_t n) {
  char *p = static_cast<char *>(malloc(n + 1));
  if (p == nullptr) return nullptr;
  if (n > 0) memcpy(p, src, n);
  p[n] = 0;
  return p;
}

char *allocString(const std::string &s) { return allocCopy(s.data(), s.size()); }

}  // namespace

// ---- Copies and cuts ----

char *strDup(const char *text) {
  if (text == nullptr) return nullptr;
  size_t n = strlen(text);
  char *p = static_cast<char *>(memAllocZero(n + 1));
  // Only the n text bytes are copied; the terminator is the last byte of the block, which has to
  // arrive zeroed.
  if (p != nullptr) memcpy(p, text, n);
  return p;
}

// Does not look for a terminator, so text must really hold n bytes; strDupMax is the variant that
// stops at one. Length 0 is handled before the null test, so a null text with length 0 still gives
// an empty string.
char *strDupN(const char *text, int32_t n) {
  if (n < 0) return nullptr;
  if (n == 0) return allocCopy("", 0);
  if (text == nullptr) return nullptr;
  return allocCopy(text, static_cast<size_t>(n));
}

char *strDupMax(const char *text, int32_t n) {
  if (text == nullptr || n < 0) return nullptr;
  return allocCopy(text, strnlen(text, static_cast<size_t>(n)));
}

// Fills n + 1 bytes whenever n is not negative, so target needs that much room. Copying "ab" with
// n = 5 writes two letters and then four zeros, at indexes 2 to 5. A null source clears the whole
// range.
char *strCopyN(char *target, const char *source, int32_t n) {
  if (target == nullptr) return nullptr;
  if (n < 0) return target;
  size_t len = source == nullptr ? 0 : strnlen(source, static_cast<size_t>(n));
  if (len > 0) memcpy(target, source, len);
  memset(target + len, 0, static_cast<size_t>(n) - len + 1);
  return target;
}

// Unlike strDupMax, an empty text or a length below 1 gives null rather than an empty string.
char *strLeft(const char *text, int32_t n) {
  if (text == nullptr || *text == 0 || n < 1) return nullptr;
  return allocCopy(text, strnlen(text, static_cast<size_t>(n)));
}

char *strRight(const char *text, int32_t n) {
  if (text == nullptr || *text == 0 || n < 1) return nullptr;
  size_t len = strlen(text);
  // Clamping k to the text length keeps the start inside the text: for "abcdef", n = 2 copies from
  // index 4, and n = 9 copies everything.
  size_t k = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
  return allocCopy(text + len - k, k);
}

char *strMid(const char *text, int32_t start, int32_t n) {
  if (text == nullptr || *text == 0 || n < 1 || start < 0) return nullptr;
  size_t len = strlen(text);
  // The start must lie inside the text, while the length may run past its end: "abcdef" with start
  // 4 and n = 5 gives "ef".
  if (static_cast<size_t>(start) >= len) return nullptr;
  return allocCopy(text + start, strnlen(text + start, static_cast<size_t>(n)));
}

// The joined string is complete before the old one is freed. A failed allocation therefore leaves
// the holder's text as it was, and text may even point into the old string. strPrepend works the
// same way.
void strAppend(char **holder, const char *text) {
  if (holder == nullptr || text == nullptr) return;
  if (*holder == nullptr) {
    *holder = strDup(text);
    return;
  }
  size_t a = strlen(*holder), b = strlen(text);
  char *p = static_cast<char *>(malloc(a + b + 1));
  if (p == nullptr) return;
  memcpy(p, *holder, a);
  // The extra byte brings the terminator along.
  memcpy(p + a, text, b + 1);
  free(*holder);
  *holder = p;
}

void strPrepend(char **holder, const char *text) {
  if (holder == nullptr || text == nullptr) return;
  if (*holder == nullptr) {
    *holder = strDup(text);
    return;
  }
  size_t a = strlen(text), b = strlen(*holder);
  char *p = static_cast<char *>(malloc(a + b + 1));
  if (p == nullptr) return;
  memcpy(p, text, a);
  memcpy(p + a, *holder, b + 1);
  free(*holder);
  *holder = p;
}

// An empty pattern matches at the first byte and so empties the text.
char *strCutAt(char *text, const char *pattern) {
  if (text == nullptr || pattern == nullptr) return text;
  char *p = strstr(text, pattern);
  if (p != nullptr) *p = 0;
  return text;
}

char *strCutAtSpace(char *text) {
  if (text == nullptr) return nullptr;
  // Only indexes 0 to 30 are examined; a text whose first space lies further along comes back
  // uncut.
  for (int i = 0; i <= 30 && text[i] != 0; ++i) {
    if (text[i] == ' ') {
      text[i] = 0;
      break;
    }
  }
  return text;
}

char *strCutAtLineEnd(char *text) {
  if (text == nullptr) return nullptr;
  // Without a line break strcspn returns the full length, and the store just rewrites the
  // terminator.
  text[strcspn(text, "\r\n")] = 0;
  return text;
}

// ---- Searching and testing ----

char *strFind(const char *text, const char *pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  return const_cast<char *>(strstr(text, pattern));
}

char *strFindOrNull(const char *text, const char *pattern) { return strFind(text, pattern); }

char *strFindNoCase(const char *text, const char *pattern) {
  // The order of these tests matters: an empty text gives null even for an empty pattern, which
  // otherwise matches at the start.
  if (text == nullptr || *text == 0) return nullptr;
  if (pattern == nullptr || *pattern == 0) return const_cast<char *>(text);
  unsigned char up = foldUpper(static_cast<unsigned char>(pattern[0]));
  unsigned char low = foldLower(static_cast<unsigned char>(pattern[0]));
  size_t n = strlen(pattern);
  for (const char *s = text; *s != 0; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    // Fewer than n bytes may remain at s. The compare then ends at the text's terminator, which
    // differs from every pattern byte, so nothing beyond it is read.
    if ((c == up || c == low) && equalNoCase(s, pattern, n)) return const_cast<char *>(s);
  }
  return nullptr;
}

char *strFindAfter(const char *text, const char *pattern) {
  char *p = strFind(text, pattern);
  return p == nullptr ? nullptr : p + strlen(pattern);
}

char *strFindEither(const char *text, const char *a, const char *b) {
  char *pa = strFind(text, a);
  char *pb = strFind(text, b);
  if (pa == nullptr) return pb;
  if (pb == nullptr) return pa;
  // Both matches lie in the same text, so the lower address is the earlier one.
  return pa < pb ? pa : pb;
}

char *strFindLast(const char *text, const char *pattern, int caseSensitive) {
  if (text == nullptr || *text == 0 || pattern == nullptr || *pattern == 0) return nullptr;
  size_t len = strlen(text), plen = strlen(pattern);
  if (plen > len) return nullptr;
  // The index starts one above the last possible position and is lowered before the body runs, so
  // the unsigned value visits 0 and then stops. For "abcabc" and "bc" it starts at 5, and the
  // first compare, at 4, already matches.
  for (size_t i = len - plen + 1; i-- > 0;) {
    bool same = caseSensitive ? memcmp(text + i, pattern, plen) == 0 : equalNoCase(text + i, pattern, plen);
    if (same) return const_cast<char *>(text + i);
  }
  return nullptr;
}

char *strFindLastOf(const char *text, const char *set) {
  if (text == nullptr || set == nullptr) return nullptr;
  const char *found = nullptr;
  for (const char *s = text; *s != 0; ++s) {
    if (strchr(set, *s) != nullptr) found = s;
  }
  return const_cast<char *>(found);
}

char *strFindSpace(const char *text) {
  if (text == nullptr) return nullptr;
  for (const char *s = text; *s != 0; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    // The range from tab to CR also takes in vertical tab and form feed, which isWhite does not
    // accept.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return const_cast<char *>(s);
  }
  return nullptr;
}

char *strSkipWhitespace(const char *text) {
  if (text == nullptr) return nullptr;
  while (isWhite(static_cast<unsigned char>(*text))) ++text;
  return const_cast<char *>(text);
}

int32_t strCountChar(const char *text, char c) {
  if (text == nullptr || c == 0) return 0;
  int32_t n = 0;
  for (; *text != 0; ++text) n += (*text == c);
  return n;
}

// A word is an unbroken run of ASCII letters and digits, so "don't" counts as two. A negative
// length means up to the terminator; a word cut off by the limit still counts.
int32_t strCountWords(const char *text, int32_t length) {
  if (text == nullptr || *text == 0 || length == 0) return 0;
  size_t limit = length < 0 ? SIZE_MAX : static_cast<size_t>(length);
  int32_t words = 0;
  size_t i = 0;
  while (i < limit && text[i] != 0) {
    if (!isAlnum(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    ++words;
    while (i < limit && isAlnum(static_cast<unsigned char>(text[i]))) ++i;
  }
  return words;
}

int strEndsWith(const char *text, const char *suffix) {
  if (text == nullptr || suffix == nullptr || *text == 0 || *suffix == 0) return 0;
  size_t a = strlen(text), b = strlen(suffix);
  if (b > a) return 0;
  return memcmp(text + a - b, suffix, b) == 0;
}

int strEndsWithNoCase(const char *text, const char *suffix) {
  if (text == nullptr || suffix == nullptr || *text == 0 || *suffix == 0) return 0;
  size_t a = strlen(text), b = strlen(suffix);
  if (b > a) return 0;
  return equalNoCase(text + a - b, suffix, b);
}

int strEndsWithChar(const char *text, const char *s) {
  if (text == nullptr || *text == 0 || s == nullptr) return 0;
  // Only the first byte of s is compared. An empty s gives 0, because the last byte of a non-empty
  // text is never zero.
  return text[strlen(text) - 1] == s[0];
}

int strArrayContains(char *const *array, int32_t count, const char *word, int caseSensitive) {
  if (array == nullptr || count < 1 || word == nullptr) return 0;
  size_t n = strlen(word);
  for (int32_t i = 0; i < count; ++i) {
    const char *e = array[i];
    if (e == nullptr) continue;
    // The caseless compare looks at n bytes only, so the lengths must agree first; otherwise the
    // word "in" would match the entry "index".
    if (caseSensitive ? strcmp(e, word) == 0 : (strlen(e) == n && equalNoCase(e, word, n))) return 1;
  }
  return 0;
}

int strIsWordBreak(int c) {
  switch (c) {
    case '\n': case '\r': case ' ': case '"': case '=': case '\'': case '.': case ',': case '/':
    case ';': case ':': case '!': case '-': case '{': case '}': case '(': case ')':
      return 1;
    default:
      return 0;
  }
}

// Returns the byte count of the sequence at p, or 0 for null, a stray continuation byte or a
// broken sequence. Only the bit patterns are checked, not the decoded value, and lead bytes of
// five- and six-byte forms are accepted. For E2 82 AC the lead byte asks for two more bytes, both
// fit, and the result is 3.
int strUtf8CharLength(const char *p) {
  if (p == nullptr) return 0;
  unsigned char c = static_cast<unsigned char>(p[0]);
  int need;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) need = 1;
  else if ((c & 0xF0) == 0xE0) need = 2;
  else if ((c & 0xF8) == 0xF0) need = 3;
  else if ((c & 0xFC) == 0xF8) need = 4;
  else if ((c & 0xFE) == 0xFC) need = 5;
  else return 0;
  for (int i = 1; i <= need; ++i) {
    unsigned char t = static_cast<unsigned char>(p[i]);  // stops at a terminator
    if ((t & 0xC0) != 0x80) return 0;
  }
  return 1 + need;
}

// ---- White space, removal and replacement ----

char *strTrim(char *text) {
  if (text == nullptr || *text == 0) return text;
  int32_t len = static_cast<int32_t>(strlen(text));
  return strTrimWithLength(text, &len);
}

// Works from the caller's length instead of searching for the terminator. The byte at index
// *length must be writable, because the terminator lands there when nothing is trimmed.
char *strTrimWithLength(char *text, int32_t *length) {
  if (text == nullptr || length == nullptr || *length < 0) return text;
  size_t end = static_cast<size_t>(*length);
  while (end > 0 && isWhite(static_cast<unsigned char>(text[end - 1]))) --end;
  // The end was trimmed first, so an all-white text has end = 0 here and becomes empty.
  size_t start = 0;
  while (start < end && isWhite(static_cast<unsigned char>(text[start]))) ++start;
  size_t n = end - start;
  if (start > 0) memmove(text, text + start, n);
  text[n] = 0;
  *length = static_cast<int32_t>(n);
  return text;
}

char *strTrimLeft(char *text) {
  if (text == nullptr) return nullptr;
  size_t start = 0;
  while (isWhite(static_cast<unsigned char>(text[start]))) ++start;
  if (start > 0) memmove(text, text + start, strlen(text + start) + 1);
  return text;
}

char *strTrimRight(char *text) {
  if (text == nullptr) return nullptr;
  size_t end = strlen(text);
  while (end > 0 && isWhite(static_cast<unsigned char>(text[end - 1]))) --end;
  text[end] = 0;
  return text;
}

// A tab stops the scan, so spaces and line breaks before it also stay: "a\t \r\n" becomes "a\t".
char *strTrimRightNoTabs(char *text) {
  if (text == nullptr) return nullptr;
  size_t end = strlen(text);
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  text[end] = 0;
  return text;
}

char *strCollapseWhitespace(const char *text) {
  if (text == nullptr || *text == 0) return nullptr;
  try {
    std::string out;
    const char *s = strSkipWhitespace(text);
    while (*s != 0) {
      if (isWhite(static_cast<unsigned char>(*s))) {
        while (isWhite(static_cast<unsigned char>(*s))) ++s;
        // The space is written only when more text follows, which drops trailing white space. A
        // text of nothing but white space gives a new empty string, whereas an empty text gives
        // null.
        if (*s != 0) out.push_back(' ');
      } else {
        out.push_back(*s++);
      }
    }
    return allocString(out);
  } catch (...) {
    return nullptr;  // no memory for the work copy
  }
}

// Leading white space is removed and each later run shrinks to a space or line break plus at most
// two line breaks in all. CR LF counts as one break, and a CR writes one only if the run has none
// yet. For "a \r\n\r\nb" the space is kept, the first CR writes an LF, its partner is skipped, the
// second CR writes nothing and its LF writes the second break, giving "a \n\nb". A run at the end
// keeps its separator.
char *strTidyWhitespace(char *text) {
  if (text == nullptr) return nullptr;
  size_t r = 0, w = 0;
  while (isWhite(static_cast<unsigned char>(text[r]))) ++r;
  while (text[r] != 0) {
    char c = text[r];
    if (!isWhite(static_cast<unsigned char>(c))) {
      text[w++] = c;
      ++r;
      continue;
    }
    // A white-space run. Its first byte writes the separator; a CR or LF
    // separator counts as the run's first written line break.
    int lfWritten = 0;
    bool prevCrWrote = false;  // the byte just read was a CR that wrote an LF
    if (c == '\r' || c == '\n') {
      text[w++] = '\n';
      lfWritten = 1;
      prevCrWrote = (c == '\r');
    } else {
      text[w++] = ' ';
    }
    ++r;
    while (isWhite(static_cast<unsigned char>(text[r]))) {
      c = text[r++];
      if (c == '\r') {
        if (lfWritten == 0) {
          text[w++] = '\n';
          lfWritten = 1;
          prevCrWrote = true;
          continue;
        }
      } else if (c == '\n') {
        // The flag suppresses the LF of a CR LF pair whose break was already written by the CR.
        if (lfWritten < 2 && !prevCrWrote) {
          text[w++] = '\n';
          ++lfWritten;
        }
      }
      prevCrWrote = false;
    }
  }
  text[w] = 0;
  return text;
}

// Shrinks each run of bytes from the set to its last byte and drops a run that ends the text. With
// the set ",;" the text "a,,;b;" becomes "a;b". The scan tests for the terminator before strchr,
// since strchr would find a zero byte in any set.
char *strSqueezeChars(char *text, const char *set) {
  if (text == nullptr || set == nullptr || *set == 0) return text;
  size_t r = 0, w = 0;
  while (text[r] != 0) {
    if (strchr(set, text[r]) == nullptr) {
      text[w++] = text[r++];
      continue;
    }
    while (text[r + 1] != 0 && strchr(set, text[r + 1]) != nullptr) ++r;
    if (text[r + 1] != 0) text[w++] = text[r];
    ++r;
  }
  text[w] = 0;
  return text;
}

char *strRemoveChar(char *text, char c) {
  if (text == nullptr || c == 0) return text;
  size_t w = 0;
  for (size_t r = 0; text[r] != 0; ++r) {
    if (text[r] != c) text[w++] = text[r];
  }
  text[w] = 0;
  return text;
}

char *strRemoveChars(char *text, const char *set) {
  if (text == nullptr || set == nullptr || *set == 0) return text;
  size_t w = 0;
  for (size_t r = 0; text[r] != 0; ++r) {
    if (strchr(set, text[r]) == nullptr) text[w++] = text[r];
  }
  text[w] = 0;
  return text;
}

char *strReplaceChar(char *text, char from, char to) {
  if (text == nullptr || from == 0) return text;
  for (char *s = text; *s != 0; ++s) {
    if (*s == from) *s = to;
  }
  return text;
}

// Drops a space that stands before a two-byte character when that character is followed by another
// space or the end. A lead byte is recognised by its value of 0x80 or more; the second byte may be
// anything but zero.
int strUnspaceDoubleByte(const char *text, char **result) {
  if (text == nullptr || result == nullptr) return -1;
  size_t len = strlen(text);
  char *out = static_cast<char *>(memAllocZero(len + 8));
  if (out == nullptr) return -2;
  size_t w = 0, i = 0;
  // Testing len first keeps the unsigned subtraction from wrapping. As i is at most len - 3, u[3]
  // reaches no further than the terminator.
  while (len >= 2 && i < len - 2) {
    const unsigned char *u = reinterpret_cast<const unsigned char *>(text + i);
    // In the bytes 'A', ' ', B0, A1, ' ', 'B' the space at index 1 is dropped and the one at index
    // 4 stays.
    bool drop = u[0] == ' ' && u[1] >= 0x80 && u[2] != 0 && (u[3] == ' ' || u[3] == 0);
    if (!drop) out[w++] = text[i];
    ++i;
  }
  while (i < len) out[w++] = text[i++];
  *result = out;
  return 0;
}

int32_t strReplaceSameLength(char *text, const char *pattern, const char *replacement) {
  if (text == nullptr || pattern == nullptr || replacement == nullptr || *pattern == 0) return 0;
  size_t n = strlen(pattern);
  // Equal lengths let every match be overwritten where it stands; for unequal lengths the text is
  // left alone and 0 is returned.
  if (strlen(replacement) != n) return 0;
  int32_t count = 0;
  // The search resumes behind the replacement, so replaced bytes are not matched again.
  for (char *p = strstr(text, pattern); p != nullptr; p = strstr(p + n, pattern)) {
    memcpy(p, replacement, n);
    ++count;
  }
  return count;
}

// Copies the stretches between matches and the replacements into a buffer, then swaps it for the
// old string. No match is a success that leaves the holder's pointer unchanged. An empty
// replacement deletes the matches.
int strReplaceAllEx(char **holder, const char *pattern, const char *replacement, int caseSensitive) {
  if (holder == nullptr || *holder == nullptr || pattern == nullptr || *pattern == 0 ||
      replacement == nullptr)
    return STR_ERR_ARGUMENT;
  const char *text = *holder;
  auto find = [&](const char *from) {
    return caseSensitive ? strFind(from, pattern) : strFindNoCase(from, pattern);
  };
  const char *hit = find(text);
  if (hit == nullptr) return STR_OK;
  size_t plen = strlen(pattern);
  size_t len = strlen(text);
  // This limit keeps the conversion to int32_t and the added 128 bytes of headroom within range.
  if (len > INT32_MAX - 256) return STR_ERR_MEMORY;
  StringBuffer *buf = strbufCreateCapacity(static_cast<int32_t>(len) + 128, nullptr);
  if (buf == nullptr) return STR_ERR_MEMORY;
  // A failed growth empties the buffer, and a later append would start it
  // afresh: the result is checked after every append.
  const char *from = text;
  bool failed = false;
  while (hit != nullptr && !failed) {
    if (hit > from) strbufAppendBytes(buf, from, static_cast<int32_t>(hit - from));
    failed = buf->data == nullptr;
    if (!failed && *replacement != 0) strbufAppend(buf, replacement);
    failed = failed || buf->data == nullptr;
    // The scan moves on in the old text, never in the output, so replacing "a" by "aa" ends after
    // the original matches.
    from = hit + plen;
    hit = *from != 0 ? find(from) : nullptr;
  }
  if (!failed) strbufAppend(buf, from);
  if (failed || buf->data == nullptr) {  // keep the old string
    strbufFree(buf);
    return STR_ERR_MEMORY;
  }
  free(*holder);
  *holder = strbufDetach(buf);
  return STR_OK;
}

int strReplaceAll(char **holder, const char *pattern, const char *replacement) {
  return strReplaceAllEx(holder, pattern, replacement, 1);
}

// Replaces just the first match of each pattern, in array order and on the result so far, so a
// later pattern can hit an earlier replacement: "Ab" with a to b and then b to c becomes "bb" and
// then "cb". A null replacement deletes the match, and null or empty patterns are skipped.
char *strReplaceEachNoCase(const char *text, int32_t count, const char *const *patterns,
                           const char *const *replacements) {
  if (text == nullptr || patterns == nullptr || replacements == nullptr || count == 0) return nullptr;
  try {
    std::string s(text);
    for (int32_t i = 0; i < count; ++i) {
      const char *pat = patterns[i];
      const char *rep = replacements[i] == nullptr ? "" : replacements[i];
      if (pat == nullptr || *pat == 0) continue;
      const char *hit = strFindNoCase(s.c_str(), pat);
      if (hit == nullptr) continue;
      // The offset is taken from the pointer before the string changes; hit must not be used
      // afterwards.
      s.replace(static_cast<size_t>(hit - s.c_str()), strlen(pat), rep);
    }
    return allocString(s);
  } catch (...) {
    return nullptr;  // no memory for the work copy
  }
}

// Replaces byte by byte, so the length stays the same and a multi-byte character turns into
// several replacements. Digits, '-', '.' and ':' are accepted only after the first byte: "1a b"
// with '_' becomes "_a_b".
char *strMakeXmlName(char *text, char replacement) {
  if (text == nullptr || *text == 0) return text;
  unsigned char c = static_cast<unsigned char>(text[0]);
  if (!(isAlpha(c) || c == '_')) text[0] = replacement;
  for (char *s = text + 1; *s != 0; ++s) {
    c = static_cast<unsigned char>(*s);
    if (!(isAlnum(c) || c == '_' || c == '-' || c == '.' || c == ':')) *s = replacement;
  }
  return text;
}

// ---- Hash and stubs ----

uint32_t strHash(const char *text, uint32_t tableSize) {
  if (text == nullptr || tableSize == 0) return 0;
  uint32_t h = 0;
  for (const char *s = text; *s != 0; ++s) {
    // Bytes from 0x80 up are sign-extended before they are added, so E9 counts as -23, and the sum
    // wraps at 32 bits. Dropping the casts could move such texts to other slots. "ab" gives 97 *
    // 131 + 98 = 12805, which is slot 5 in a table of 100.
    h = h * 131u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
  }
  return h % tableSize;
}

int platReturnZero() { return 0; }

void platNoOp(const char *) {}

int strEqualNoCase(std::string_view a, std::string_view b) {
  // Views need no terminator; comparing the sizes first keeps the byte compare inside both.
  return a.size() == b.size() && equalNoCase(a.data(), b.data(), a.size()) ? 1 : 0;
}
