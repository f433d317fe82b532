#include "foundation/url.h"

#include <cstring>

#include "foundation/mem.h"

namespace {

bool urlIsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int urlHexValue(unsigned char c) { return c < 'A' ? c - '0' : (c & ~0x20) - 55; }

}  // namespace

unsigned char urlHexPairValue(const char *pair) {
  auto *p = reinterpret_cast<const unsigned char *>(pair);
  return static_cast<unsigned char>(urlHexValue(p[0]) * 16 + urlHexValue(p[1]));
}

char *urlDecode(char *text) {
  if (!text) return nullptr;
  for (char *p = text; *p; p++)
    if (*p == '+') *p = ' ';
  char *w = text;
  for (const char *r = text; *r;) {
    auto *u = reinterpret_cast<const unsigned char *>(r);
    // u[1] is a hex digit only when it is not the terminator, so u[2] is
    // always within the text.
    if (u[0] == '%' && urlIsHexDigit(u[1]) && urlIsHexDigit(u[2])) {
      *w++ = static_cast<char>(urlHexPairValue(r + 1));
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  return text;
}

char *urlEncodeAlnum(const char *text) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t len = std::strlen(text);
  auto *out = static_cast<char *>(memAllocZero(len * 3 + 1));
  if (!out) return nullptr;
  char *w = out;
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      *w++ = static_cast<char>(c);
    } else {
      *w++ = '%';
      *w++ = kHex[c >> 4];
      *w++ = kHex[c & 15];
    }
  }
  return out;
}

char *urlEncode(const char *text) { return text ? urlEncodeAlnum(text) : nullptr; }
