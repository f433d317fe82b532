/*
 * Turns bytes into Base64 text and back, each result in a new buffer that the caller owns.
 * Encoding packs three bytes into a 24-bit group and reads four 6-bit alphabet indexes from it;
 * decoding classifies each character and rebuilds up to three bytes from four values. The buffers
 * start as zeros and are larger than their content, so both results are zero-terminated although
 * no terminator is ever written.
 */
#include "foundation/base64.h"

#include <cstring>

#include "foundation/mem.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void base64Encode(const void *data, int64_t length, char **out, int lineBreaks) {
  if (!out) return;
  *out = nullptr;
  if (length > BASE64_MAX_ENCODE_LENGTH) return;
  size_t n = length > 0 ? size_t(length) : 0;
  if (n > 0 && !data) return;
  char *buf = static_cast<char *>(memAllocZero(n * 4 + 1024));
  if (!buf) return;
  *out = buf;
  if (n == 0) return;
  auto *in = static_cast<const unsigned char *>(data);
  char *w = buf;
  // Rounds up: 51 bytes give 50 / 51 + 1 = 1 line, 52 give 2. Since 51 is a multiple of 3, padding
  // can occur only in the last line. n is not 0 here, or n - 1 would wrap around.
  size_t lines = (n - 1) / BASE64_LINE_BYTES + 1;
  for (size_t line = 0; line < lines; line++) {
    size_t start = line * BASE64_LINE_BYTES;
    size_t end = start + BASE64_LINE_BYTES < n ? start + BASE64_LINE_BYTES : n;
    for (size_t i = start; i < end; i += 3) {
      size_t left = end - i;
      uint32_t group = uint32_t(in[i]) << 16;
      if (left > 1) group |= uint32_t(in[i + 1]) << 8;
      if (left > 2) group |= in[i + 2];
      *w++ = kAlphabet[(group >> 18) & 63];
      *w++ = kAlphabet[(group >> 12) & 63];
      *w++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
      *w++ = left > 2 ? kAlphabet[group & 63] : '=';
    }
    if (lineBreaks) *w++ = '\n';
  }
}

void base64EncodeString(const char *text, char **out, int lineBreaks) {
  if (!text) {
    if (out) *out = nullptr;
    return;
  }
  size_t len = std::strlen(text);
  if (len > size_t(BASE64_MAX_ENCODE_LENGTH)) {  // refused, never cut
    if (out) *out = nullptr;
    return;
  }
  base64Encode(text, int64_t(len), out, lineBreaks);
}

int base64DecodeChar(int c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  return -2;
}

int32_t base64Decode(const char *text, char **out) {
  if (!out) return 0;
  *out = nullptr;
  if (!text) return 0;
  size_t len = std::strlen(text);
  auto *buf = static_cast<unsigned char *>(memAllocZero(len * 3 / 4 + 100));
  if (!buf) return 0;
  *out = reinterpret_cast<char *>(buf);
  int32_t written = 0;
  int group[4];
  int have = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    int v = base64DecodeChar(*p);
    if (v == -2) continue;
    // A '=' is stored as -1 and takes a place in the group like any other value.
    group[have++] = v;
    if (have < 4) continue;
    have = 0;
    // A pad in the first two places carries no bits: it counts as zero bits.
    int a = group[0] < 0 ? 0 : group[0], b = group[1] < 0 ? 0 : group[1];
    buf[written++] = static_cast<unsigned char>((a << 2) | (b >> 4));
    // "QQ==" gives the values 16, 16, -1, -1: one byte, 16 << 2 | 16 >> 4 = 65, and then the end.
    if (group[2] == -1) break;
    buf[written++] = static_cast<unsigned char>(((b & 15) << 4) | (group[2] >> 2));
    if (group[3] == -1) break;
    buf[written++] = static_cast<unsigned char>(((group[2] & 3) << 6) | group[3]);
  }
  return written;
}
