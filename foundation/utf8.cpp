#include "foundation/utf8.h"

#include <cstdlib>
#include <cstring>

#include "foundation/str.h"

namespace {

// One character as this module sees it.
struct Utf8Char {
  int length;      // bytes, 0 at the terminator; cut short by a terminator
  uint32_t packed; // the bytes read as a big-endian number
  int32_t code;    // code point of a well-formed sequence, else -1
};

Utf8Char readChar(const char *p) {
  const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
  Utf8Char c{0, 0, -1};
  if (u[0] == 0) return c;
  int want = u[0] < 0xC0 ? 1 : u[0] < 0xE0 ? 2 : 3;
  int n = 1;
  while (n < want && u[n] != 0) ++n;
  c.length = n;
  for (int i = 0; i < n; ++i) c.packed = (c.packed << 8) | u[i];
  if (n != want) return c;
  if (want == 1) {
    if (u[0] < 0x80) c.code = u[0];
    return c;
  }
  for (int i = 1; i < n; ++i) {
    if ((u[i] & 0xC0) != 0x80) return c;
  }
  int32_t cp;
  if (want == 2) {
    cp = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    if (cp < 0x80) return c;  // overlong
  } else {
    if (u[0] >= 0xF0) return c;  // four-byte leads are not characters here
    cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    if (cp < 0x800) return c;  // overlong
  }
  c.code = cp;
  return c;
}

int writeCode(char *out, int32_t cp) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

struct Range {
  int32_t lo, hi;
};

bool inRanges(int32_t cp, const Range *ranges, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (cp >= ranges[i].lo && cp <= ranges[i].hi) return true;
  }
  return false;
}

template <size_t N>
bool inRanges(int32_t cp, const Range (&ranges)[N]) {
  return inRanges(cp, ranges, N);
}

template <size_t N>
bool inList(int32_t cp, const int32_t (&list)[N]) {
  for (int32_t v : list) {
    if (v == cp) return true;
  }
  return false;
}

const Range kUpperRanges[] = {
    {'A', 'Z'},         {0x00C0, 0x00D6}, {0x00D8, 0x00DF}, {0x0386, 0x0386}, {0x0388, 0x038A},
    {0x038C, 0x038C},   {0x038E, 0x038F}, {0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x0410, 0x042F},
    {0x16A0, 0x16F0},   {0xFF21, 0xFF3A},
};

const int32_t kUpperSingles[] = {
    0x0100, 0x0102, 0x0104, 0x0106, 0x010C, 0x010E, 0x0110, 0x0112, 0x0116, 0x0118, 0x011A,
    0x011E, 0x0122, 0x012A, 0x012E, 0x0130, 0x0136, 0x0139, 0x013B, 0x013D, 0x0141, 0x0143,
    0x0145, 0x0147, 0x014C, 0x0150, 0x0152, 0x0154, 0x0158, 0x015A, 0x015E, 0x0160, 0x0162,
    0x0164, 0x016A, 0x016E, 0x0170, 0x0172, 0x0178, 0x0179, 0x017B, 0x017D, 0x01A0, 0x01AF,
};

// Two- and three-byte characters that are neither upper nor lower case.
const Range kNotLowerRanges[] = {
    {0x0081, 0x0081}, {0x008D, 0x008D}, {0x008F, 0x0090}, {0x009D, 0x009D}, {0x00A0, 0x00A1},
    {0x00A4, 0x00A4}, {0x00A6, 0x00A6}, {0x00AC, 0x00BF}, {0x00D7, 0x00D7}, {0x0192, 0x0192},
    {0x02C6, 0x02C6}, {0x2010, 0x266F}, {0x3000, 0x303F}, {0x309B, 0x309E}, {0x30FB, 0x30FB},
    {0x30FD, 0x30FE}, {0x3220, 0x33D5}, {0xE525, 0xE80F}, {0xFE30, 0xFE6B}, {0xFF01, 0xFF0F},
    {0xFF1A, 0xFF20}, {0xFF3B, 0xFF3F}, {0xFF5B, 0xFF5E}, {0xFFE0, 0xFFE5},
};

// Small letters whose capital is the code point just below.
const int32_t kLowerMinusOne[] = {
    0x0101, 0x0103, 0x0105, 0x0107, 0x010D, 0x010F, 0x0111, 0x0113, 0x0117, 0x0119, 0x011B,
    0x011F, 0x0123, 0x012B, 0x012F, 0x0137, 0x013A, 0x013C, 0x013E, 0x0142, 0x0144, 0x0146,
    0x0148, 0x014D, 0x0151, 0x0153, 0x0155, 0x0159, 0x015B, 0x015F, 0x0161, 0x0163, 0x0165,
    0x016B, 0x016F, 0x0171, 0x0173, 0x017A, 0x017C, 0x017E, 0x01A1, 0x01B0,
};

bool isUpperCode(int32_t cp) { return cp >= 0 && (inRanges(cp, kUpperRanges) || inList(cp, kUpperSingles)); }

int32_t upperCode(int32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp < 0x80) return cp;
  if ((cp >= 0x00E0 && cp <= 0x00F6) || (cp >= 0x00F8 && cp <= 0x00FE)) return cp - 0x20;
  if (cp == 0x00FF) return 0x0178;
  if (inList(cp, kLowerMinusOne)) return cp - 1;
  if (cp == 0x0131) return 0x0049;
  if (cp == 0x03AC) return 0x0386;
  if (cp >= 0x03AD && cp <= 0x03AF) return cp - 0x25;
  if ((cp >= 0x03B1 && cp <= 0x03C1) || (cp >= 0x03C3 && cp <= 0x03C9)) return cp - 0x20;
  if (cp == 0x03C2) return 0x03A3;
  if (cp == 0x03CC) return 0x038C;
  if (cp >= 0x03CD && cp <= 0x03CE) return cp - 0x3F;
  if (cp >= 0x0430 && cp <= 0x044F) return cp - 0x20;
  if (cp >= 0xFF41 && cp <= 0xFF5A) return cp - 0x20;
  return cp;
}

// ---- Half-width katakana ----

constexpr int32_t kHalfFirst = 0xFF66, kHalfLast = 0xFF9D;
constexpr int32_t kVoicedMark = 0xFF9E, kSemiVoicedMark = 0xFF9F;

// Full-width partner of each half-width katakana U+FF66..U+FF9D (0: none).
const int32_t kPlainPairs[kHalfLast - kHalfFirst + 1] = {
    0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5, 0x30E7, 0x30C3, 0,  // FF66-FF70
    0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,     // FF71-FF7A
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8,     // FF7B-FF84
    0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB,     // FF85-FF8E
    0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9, 0x30EA,     // FF8F-FF98
    0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3,                                             // FF99-FF9D
};

bool takesVoicedMark(int32_t c) {
  return c == 0xFF73 || (c >= 0xFF76 && c <= 0xFF80) || (c >= 0xFF82 && c <= 0xFF84) ||
         (c >= 0xFF8A && c <= 0xFF8E);
}

bool takesSemiVoicedMark(int32_t c) { return c >= 0xFF8A && c <= 0xFF8E; }

// Full-width voiced form of a half-width katakana followed by U+FF9E.
int32_t voicedPair(int32_t c) {
  if (c == 0xFF73) return 0x30F4;
  if (takesVoicedMark(c)) return kPlainPairs[c - kHalfFirst] + 1;
  return 0;
}

// Full-width semi-voiced form of a half-width katakana followed by U+FF9F.
int32_t semiVoicedPair(int32_t c) { return takesSemiVoicedMark(c) ? kPlainPairs[c - kHalfFirst] + 2 : 0; }

int kanaClass(const Utf8Char &c, const Utf8Char &f) {
  if (c.code < kHalfFirst || c.code > kHalfLast) return 0;
  if (takesSemiVoicedMark(c.code)) {
    if (f.code == kVoicedMark) return 1;
    return f.code == kSemiVoicedMark ? 2 : 3;
  }
  if (takesVoicedMark(c.code)) return f.code == kVoicedMark ? 1 : 3;
  return 3;
}

bool isDashLike(int32_t cp) { return cp == 0x002D || cp == 0xFF0D || cp == 0xFF70 || cp == 0x30FC; }

}  // namespace

int32_t charsetUtf8Length(const char *text) {
  if (text == nullptr) return 0;
  int32_t n = 0;
  for (const char *s = text; *s != 0;) {
    s += readChar(s).length;
    ++n;
  }
  return n;
}

int charsetUtf8IsWellFormed(const char *text, int64_t length) {
  if (length <= 0) return 1;
  if (text == nullptr) return 0;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  int64_t i = 0;
  while (i < length) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t code;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07u;
    } else {
      return 0;
    }
    if (length - i <= extra) return 0;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xC0) != 0x80) return 0;
      code = (code << 6) | (d & 0x3Fu);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return 0;
    i += extra + 1;
  }
  return 1;
}

int32_t charsetUtf8BackOffsetWithin(const char *start, const char *p, int32_t n) {
  if (p == nullptr || n < 1) return 0;
  const char *q = p;
  for (int32_t i = 0; i < n; ++i) {
    if (start != nullptr && q <= start) break;
    --q;
    if (*q == 0) continue;
    const char *r = q;
    int extra = 0;
    while (strUtf8CharLength(r) == 0 && extra < 5 && (start == nullptr || r > start) && r[-1] != 0) {
      --r;
      ++extra;
    }
    if (strUtf8CharLength(r) != 0) q = r;  // else the byte stays a character of its own
  }
  return static_cast<int32_t>(p - q);
}

int32_t charsetUtf8BackOffset(const char *p, int32_t n) { return charsetUtf8BackOffsetWithin(nullptr, p, n); }

uint32_t charsetUtf8PrevCharCode(const char *p, int32_t n) { return charsetUtf8PrevCharCodeWithin(nullptr, p, n); }

uint32_t charsetUtf8PrevCharCodeWithin(const char *start, const char *p, int32_t n) {
  if (p == nullptr) return 0;
  return readChar(p - charsetUtf8BackOffsetWithin(start, p, n)).packed;
}

int charsetUtf8IsUpper(const char *p) {
  if (p == nullptr) return 0;
  // ASCII (the tokenizer asks for every character): only A-Z.
  if (static_cast<unsigned char>(*p) < 0x80) return *p >= 'A' && *p <= 'Z' ? 1 : 0;
  return isUpperCode(readChar(p).code) ? 1 : 0;
}

int charsetUtf8IsLower(const char *p) {
  if (p == nullptr) return 0;
  if (static_cast<unsigned char>(*p) < 0x80) return *p >= 'a' && *p <= 'z' ? 1 : 0;
  Utf8Char c = readChar(p);
  if (c.code < 0) return 0;
  if (c.length == 1) return c.code >= 'a' && c.code <= 'z';
  return !isUpperCode(c.code) && !inRanges(c.code, kNotLowerRanges);
}

int charsetUtf8CharToUpper(char *out, const char *p) {
  if (out == nullptr || p == nullptr) return 0;
  Utf8Char c = readChar(p);
  if (c.code < 0) {
    memmove(out, p, static_cast<size_t>(c.length));
    return c.length;
  }
  int32_t up = upperCode(c.code);
  if (up == c.code) {
    memmove(out, p, static_cast<size_t>(c.length));
    return c.length;
  }
  return writeCode(out, up);
}

int32_t charsetUtf8ToUpper(char *out, const char *text) {
  if (out == nullptr || text == nullptr) return 0;
  int32_t w = 0;
  const char *s = text;
  while (*s != 0) {
    int len = readChar(s).length;  // read before writing: out may be the text
    w += charsetUtf8CharToUpper(out + w, s);
    s += len;
  }
  out[w] = 0;
  return w;
}

int charsetUtf8ToUpperReplace(char **text) {
  if (text == nullptr || *text == nullptr || **text == 0) return 0;
  size_t len = strlen(*text);
  char *copy = static_cast<char *>(malloc(3 * len + 1));
  if (copy == nullptr) return CHARSET_ERROR_NO_MEMORY;
  charsetUtf8ToUpper(copy, *text);
  free(*text);
  *text = copy;
  return 0;
}

int charsetHalfwidthKanaClass(const char *p) {
  if (p == nullptr) return 0;
  Utf8Char c = readChar(p);
  if (c.length == 0) return 0;
  return kanaClass(c, readChar(p + c.length));
}

int charsetJapaneseCharsMatch(const char *a, const char *b, int *widthA, int *widthB) {
  int wa = 1, wb = 1, result = 0;
  if (a != nullptr && b != nullptr) {
    Utf8Char ca = readChar(a), cb = readChar(b);
    int classA = ca.length == 0 ? 0 : kanaClass(ca, readChar(a + ca.length));
    int classB = cb.length == 0 ? 0 : kanaClass(cb, readChar(b + cb.length));
    if (ca.length == cb.length && ca.packed == cb.packed) {
      if (classA == classB) {
        if (classA == 1 || classA == 2) wa = wb = 2;
        result = 1;
      }
    } else if (isDashLike(ca.code) && isDashLike(cb.code)) {
      result = 5;
    } else if ((classA != 0) != (classB != 0)) {
      bool halfOnA = classA != 0;
      int cls = halfOnA ? classA : classB;
      int32_t half = halfOnA ? ca.code : cb.code;
      int32_t other = halfOnA ? cb.code : ca.code;
      int *halfWidth = halfOnA ? &wa : &wb;
      if (cls == 3 && kPlainPairs[half - kHalfFirst] != 0 && kPlainPairs[half - kHalfFirst] == other) {
        result = 2;
      } else if (cls == 1 && voicedPair(half) == other) {
        result = 3;
        *halfWidth = 2;
      } else if (cls == 2 && semiVoicedPair(half) == other) {
        result = 4;
        *halfWidth = 2;
      }
    }
  }
  if (widthA != nullptr) *widthA = wa;
  if (widthB != nullptr) *widthB = wb;
  return result;
}

int charsetHalfwidthKanaToFullwidth(const char *p, char *out) {
  if (p == nullptr || out == nullptr) return 0;
  Utf8Char c = readChar(p);
  if (c.code < kHalfFirst || c.code > kHalfLast || kPlainPairs[c.code - kHalfFirst] == 0) return 0;
  Utf8Char f = readChar(p + c.length);
  int32_t composed = f.code == kVoicedMark ? voicedPair(c.code)
                     : f.code == kSemiVoicedMark ? semiVoicedPair(c.code)
                                                 : 0;
  if (composed != 0) {
    writeCode(out, composed);
    return c.length + f.length;
  }
  writeCode(out, kPlainPairs[c.code - kHalfFirst]);
  return c.length;
}
