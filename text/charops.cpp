#include "text/charops.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/hashtable.h"
#include "foundation/utf8.h"
#include "text/langstart.h"

namespace {

// ---- Shared by both tables ----

bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Where the digits of a number start: past white space (C locale) and one
// sign, which *negative reports.
const char *skipSpaceAndSign(const char *text, bool *negative) {
  const char *p = text;
  while (isCSpace(*p)) ++p;
  *negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  return p;
}

// Decimal integer as the C library reads one in the C locale: white space, a
// sign, digits; out-of-range values are clamped.
int readInteger(const char *text, long *value, const char **end) {
  if (end != nullptr) *end = text;
  if (text == nullptr) return 0;
  bool negative = false;
  const char *p = skipSpaceAndSign(text, &negative);
  const char *digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits) return 0;
  // Accumulate towards the sign so that LONG_MIN is representable.
  long v = 0;
  bool clamped = false;
  for (const char *d = digits; d < p; ++d) {
    int digit = *d - '0';
    if (clamped) continue;
    if (negative ? v < (LONG_MIN + digit) / 10 : v > (LONG_MAX - digit) / 10) {
      v = negative ? LONG_MIN : LONG_MAX;
      clamped = true;
    } else {
      v = v * 10 + (negative ? -digit : digit);
    }
  }
  if (value != nullptr) *value = v;
  if (end != nullptr) *end = p;
  return 1;
}

// Floating-point number with '.' as the decimal point whatever the locale.
int readDouble(const char *text, double *value, const char **end) {
  if (end != nullptr) *end = text;
  if (text == nullptr) return 0;
  bool negative = false;
  const char *p = skipSpaceAndSign(text, &negative);
  if (*p == '+' || *p == '-') return 0;  // a second sign is no number
  const char *q = p + strlen(p);
  double v = 0;
  auto r = std::from_chars(p, q, v, std::chars_format::general);
  if (r.ptr == p) return 0;  // nothing read (also "-" alone)
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; the C library answers HUGE_VAL or 0.
    bool tiny = false;
    for (const char *e = p; e < r.ptr; ++e) {
      if (*e == 'e' || *e == 'E') {
        tiny = e[1] == '-';
        break;
      }
    }
    v = tiny ? 0.0 : HUGE_VAL;
  }
  if (value != nullptr) *value = negative ? -v : v;
  if (end != nullptr) *end = r.ptr;
  return 1;
}

int compareStrings(const char *a, const char *b) { return strcmp(a, b); }
int compareBytes(const char *a, const char *b, size_t n) { return strncmp(a, b, n); }
int compareNoCase(const char *a, const char *b) { return hashCompareNoCase(a, b); }

// ---- 8-bit table ----

const char *byteNext(const char *p) { return *p == 0 ? p : p + 1; }
int byteIsLower(const char *p) { return *p >= 'a' && *p <= 'z'; }
int byteIsUpper(const char *p) { return *p >= 'A' && *p <= 'Z'; }
int byteIsDigit(const char *p) { return *p >= '0' && *p <= '9'; }

int byteInSet(const char *p, const char *set) {
  if (set == nullptr || *p == 0) return 0;
  return strchr(set, *p) != nullptr;
}

int byteCompare(const char *a, const char *b, int *widthA, int *widthB) {
  if (widthA != nullptr) *widthA = 1;
  if (widthB != nullptr) *widthB = 1;
  return *a == *b;
}

int byteCopy(char *out, const char *p) {
  *out = *p;
  return 1;
}

int byteUpperChar(char *out, const char *p) {
  *out = byteIsLower(p) ? static_cast<char>(*p - 'a' + 'A') : *p;
  return 1;
}

int byteUpperString(char *out, const char *text) {
  size_t i = 0;
  for (; text[i] != 0; ++i) byteUpperChar(out + i, text + i);
  out[i] = 0;
  return 1;
}

const char *bytePrev(const char *start, const char *p) { return p > start ? p - 1 : start; }
int byteIsLast(const char *, const char *) { return 1; }

// ---- UTF-8 table ----

unsigned byteAt(const char *p, int i) { return static_cast<unsigned char>(p[i]); }

// Code point of a well-formed two- or three-byte character, else -1.
int32_t codeOf(const char *p, int width) {
  unsigned b0 = byteAt(p, 0);
  if (width == 1) return b0 < 0x80 ? static_cast<int32_t>(b0) : -1;
  for (int i = 1; i < width; ++i) {
    if ((byteAt(p, i) & 0xC0) != 0x80) return -1;
  }
  if (width == 2) {
    if (b0 < 0xC0 || b0 >= 0xE0) return -1;
    return static_cast<int32_t>(((b0 & 0x1F) << 6) | (byteAt(p, 1) & 0x3F));
  }
  if (b0 < 0xE0 || b0 >= 0xF0) return -1;
  return static_cast<int32_t>(((b0 & 0x0F) << 12) | ((byteAt(p, 1) & 0x3F) << 6) | (byteAt(p, 2) & 0x3F));
}

// Width the first byte asks for, whatever follows.
int leadWidth(unsigned b) { return b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1; }

const char *utf8Next(const char *p) { return p + charopsCharWidth(p); }

int utf8IsDigit(const char *p) {
  if (*p >= '0' && *p <= '9') return 1;
  // U+FF10-U+FF19: EF BC 90-99; each byte is read only when the one before is not 0.
  return byteAt(p, 0) == 0xEF && byteAt(p, 1) == 0xBC && byteAt(p, 2) >= 0x90 && byteAt(p, 2) <= 0x99;
}

int utf8InSet(const char *p, const char *set) {
  if (set == nullptr) return 0;
  int w = charopsCharWidth(p);
  if (w == 0) return 0;
  // Only a place of the set that holds the character's first byte can start
  // a match (the tokenizer asks this for every character of a text).
  if (w == 1) return strchr(set, *p) != nullptr ? 1 : 0;
  for (const char *s = strchr(set, *p); s != nullptr; s = strchr(s + 1, *p)) {
    if (strncmp(s, p, static_cast<size_t>(w)) == 0) return 1;
  }
  return 0;
}

int utf8Compare(const char *a, const char *b, int *widthA, int *widthB) {
  int wa = 1, wb = 1, result = 0;
  int la = charopsCharWidth(a), lb = charopsCharWidth(b);
  bool decided = false;
  if (la == lb && la <= 3) {
    bool same = memcmp(a, b, static_cast<size_t>(la)) == 0;
    if (la <= 1) {
      result = same && la == 1;
      decided = true;
    } else if (la == 2 && same) {
      result = 1;
      decided = true;
    } else if (la == 3 && same) {
      int32_t c = codeOf(a, 3);
      if (c >= 0xFF65 && c <= 0xFF9F) {
        result = charsetJapaneseCharsMatch(a, b, &wa, &wb) == 1;
        if (result == 0) wa = wb = 1;
      } else {
        result = 1;
      }
      decided = true;
    }
  } else if ((la == 1 && lb == 3) || (la == 3 && lb == 1)) {
    const char *one = la == 1 ? a : b;
    int32_t wide = codeOf(la == 3 ? a : b, 3);
    if (wide >= 0 && byteAt(one, 0) < 0x80 && wide - 0xFEE0 == static_cast<int32_t>(byteAt(one, 0))) {
      result = 2;
      decided = true;
    }
  }
  if (!decided && la > 0 && lb > 0) {
    int ja = 1, jb = 1;
    if (charsetJapaneseCharsMatch(a, b, &ja, &jb) != 0) {
      result = 2;
      wa = ja;
      wb = jb;
    }
  }
  if (widthA != nullptr) *widthA = wa;
  if (widthB != nullptr) *widthB = wb;
  return result;
}

int utf8Copy(char *out, const char *p) {
  int w = charopsCharWidth(p);
  memcpy(out, p, static_cast<size_t>(w));
  return w;
}

int utf8UpperChar(char *out, const char *p) { return charsetUtf8CharToUpper(out, p); }

int utf8UpperString(char *out, const char *text) {
  charsetUtf8ToUpper(out, text);
  return 1;
}

// Start of the character that holds the byte at q (q >= start): q itself
// unless it is a continuation byte with a lead byte at most three bytes back
// whose character reaches q.
const char *utf8CharStart(const char *start, const char *q) {
  if ((byteAt(q, 0) & 0xC0) != 0x80) return q;
  const char *r = q;
  for (int back = 1; back <= 3 && r > start; ++back) {
    --r;
    unsigned b = byteAt(r, 0);
    if ((b & 0xC0) == 0x80) continue;
    if (b >= 0xC0 && leadWidth(b) > back && charopsCharWidth(r) > back) return r;
    break;
  }
  return q;
}

const char *utf8Prev(const char *start, const char *p) {
  if (p <= start) return start;
  return utf8CharStart(start, p - 1);
}

int utf8IsLast(const char *start, const char *p) {
  unsigned b = byteAt(p, 0);
  if (b < 0x80) return 1;
  if (b >= 0xC0) return charopsCharWidth(p) == 1;  // a lead byte cut short by the terminator
  const char *lead = utf8CharStart(start, p);
  return lead + charopsCharWidth(lead) == p + 1;
}

const CharOps kByteOps = {
    byteNext,       byteIsLower,    byteIsUpper, byteIsDigit,    byteInSet,    byteCompare,
    byteCopy,       byteUpperChar,  byteUpperString, readInteger, readDouble,  compareStrings,
    compareBytes,   compareNoCase,  bytePrev,    byteIsLast,
};

const CharOps kUtf8Ops = {
    utf8Next,       charsetUtf8IsLower, charsetUtf8IsUpper, utf8IsDigit, utf8InSet, utf8Compare,
    utf8Copy,       utf8UpperChar,  utf8UpperString, readInteger, readDouble, compareStrings,
    compareBytes,   compareNoCase,  utf8Prev,    utf8IsLast,
};

// Collects the count parts of a variadic call; false when memory runs out.
bool collectParts(int count, va_list args, std::vector<const char *> &parts) {
  try {
    for (int i = 0; i < count; ++i) parts.push_back(va_arg(args, const char *));
    return true;
  } catch (...) {
    return false;
  }
}

// The walk shared by union and difference: appends to out each character of
// text that keep() accepts, given the result built so far.
template <typename Keep>
void appendChars(const CharOps *ops, const char *text, std::string &out, Keep keep) {
  for (const char *p = text; *p != 0;) {
    const char *next = ops->nextChar(p);
    if (keep(p, out.c_str())) out.append(p, static_cast<size_t>(next - p));
    p = next;
  }
}

int handOut(const std::string &s, char **out) {
  char *copy = static_cast<char *>(malloc(s.size() + 1));
  if (copy == nullptr) return CHAROPS_NO_MEMORY;
  memcpy(copy, s.c_str(), s.size() + 1);
  *out = copy;
  return CHAROPS_OK;
}

}  // namespace

int charopsCharWidth(const char *p) {
  if (p == nullptr || p[0] == 0) return 0;
  int want = leadWidth(byteAt(p, 0));
  int n = 1;
  while (n < want && p[n] != 0) ++n;
  return n;
}

int charopsCreateTables() { return 0; }

const CharOps *charopsGetTable(int encodingId) {
  if (encodingId == 0) return &kByteOps;
  if (encodingId == 1) return &kUtf8Ops;
  return nullptr;
}

const CharOps *charopsGetByteTable() { return &kByteOps; }

int langSetUnionArray(int encodingId, char **out, int count, const char *const *parts) {
  if (!langIsInitialised()) return CHAROPS_NOT_INITIALISED;
  if (out == nullptr || *out != nullptr) return CHAROPS_BAD_ARGUMENT;
  const CharOps *ops = charopsGetTable(encodingId);
  if (ops == nullptr || count < 1) return CHAROPS_NO_TABLE;
  if (parts == nullptr) return CHAROPS_BAD_ARGUMENT;
  try {
    std::string result;
    for (int i = 0; i < count; ++i) {
      if (parts[i] == nullptr) continue;
      appendChars(ops, parts[i], result, [&](const char *p, const char *sofar) { return !ops->inSet(p, sofar); });
    }
    return handOut(result, out);
  } catch (...) {
    return CHAROPS_NO_MEMORY;
  }
}

int langSetUnion(int encodingId, char **out, int count, ...) {
  std::vector<const char *> parts;
  va_list args;
  va_start(args, count);
  bool collected = collectParts(count, args, parts);
  va_end(args);
  return collected ? langSetUnionArray(encodingId, out, count, parts.data()) : CHAROPS_NO_MEMORY;
}

int langSetDifferenceArray(int encodingId, const char *text, char **out, int count,
                           const char *const *parts) {
  if (text == nullptr || out == nullptr || *out != nullptr) return CHAROPS_BAD_ARGUMENT;
  const CharOps *ops = charopsGetTable(encodingId);
  if (ops == nullptr || count < 1) return CHAROPS_NO_TABLE;
  if (parts == nullptr) return CHAROPS_BAD_ARGUMENT;
  try {
    std::string result;
    appendChars(ops, text, result, [&](const char *p, const char *) {
      for (int i = 0; i < count; ++i) {
        if (parts[i] != nullptr && ops->inSet(p, parts[i])) return false;
      }
      return true;
    });
    return handOut(result, out);
  } catch (...) {
    return CHAROPS_NO_MEMORY;
  }
}

int langSetDifference(int encodingId, const char *text, char **out, int count, ...) {
  std::vector<const char *> parts;
  va_list args;
  va_start(args, count);
  bool collected = collectParts(count, args, parts);
  va_end(args);
  return collected ? langSetDifferenceArray(encodingId, text, out, count, parts.data()) : CHAROPS_NO_MEMORY;
}
