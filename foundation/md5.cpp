/*
 * Computes MD5 digests, either piecewise over a caller's context or in one call that returns
 * lowercase hex text. A context goes through md5Init, then md5Update for each piece of input, then
 * md5Final; in between it holds the chaining state, the bit count and the bytes of an unfinished
 * block. md5Update passes full 64-byte blocks to md5Transform, and md5Final sends the padding and
 * length through md5Update as well. Nothing locks a context, so threads must not share one
 * unguarded.
 */
#include "foundation/md5.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// n must stay within 1 to 31, as shifting a 32-bit value by 32 is undefined; the steps below use 4
// to 23.
inline uint32_t md5Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Bitwise choice: a 1 bit in x takes the bit from y, a 0 bit takes it from z.
inline uint32_t md5F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t md5G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t md5H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t md5I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Sums wrap modulo 2^32. Successive steps rotate the argument order (a b c d, then d a b c)
// instead of moving values between variables.
#define MD5_STEP(f, a, b, c, d, x, s, ac)     \
  do {                                        \
    (a) += f((b), (c), (d)) + (x) + (ac);     \
    (a) = md5Rotl((a), (s)) + (b);            \
  } while (0)

// The remaining 63 bytes are zero, so a prefix of any length from 1 to 64 is valid padding.
const unsigned char kMd5Padding[64] = {0x80};

}  // namespace

void md5Init(Md5Context *ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
  memset(ctx->buffer, 0, sizeof ctx->buffer);
}

// length counts output bytes, not words. The low byte goes first on any host: 0x67452301 becomes
// 01 23 45 67.
void md5Encode(unsigned char *output, const uint32_t *input, size_t length) {
  for (size_t i = 0, j = 0; j + 4 <= length; i++, j += 4) {
    output[j] = static_cast<unsigned char>(input[i] & 0xff);
    output[j + 1] = static_cast<unsigned char>((input[i] >> 8) & 0xff);
    output[j + 2] = static_cast<unsigned char>((input[i] >> 16) & 0xff);
    output[j + 3] = static_cast<unsigned char>((input[i] >> 24) & 0xff);
  }
}

void md5Decode(uint32_t *output, const unsigned char *input, size_t length) {
  for (size_t i = 0, j = 0; j + 4 <= length; i++, j += 4)
    output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                (static_cast<uint32_t>(input[j + 2]) << 16) |
                (static_cast<uint32_t>(input[j + 3]) << 24);
}

void md5Transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
  md5Decode(x, block, 64);

  MD5_STEP(md5F, a, b, c, d, x[0], 7, 0xd76aa478);
  MD5_STEP(md5F, d, a, b, c, x[1], 12, 0xe8c7b756);
  MD5_STEP(md5F, c, d, a, b, x[2], 17, 0x242070db);
  MD5_STEP(md5F, b, c, d, a, x[3], 22, 0xc1bdceee);
  MD5_STEP(md5F, a, b, c, d, x[4], 7, 0xf57c0faf);
  MD5_STEP(md5F, d, a, b, c, x[5], 12, 0x4787c62a);
  MD5_STEP(md5F, c, d, a, b, x[6], 17, 0xa8304613);
  MD5_STEP(md5F, b, c, d, a, x[7], 22, 0xfd469501);
  MD5_STEP(md5F, a, b, c, d, x[8], 7, 0x698098d8);
  MD5_STEP(md5F, d, a, b, c, x[9], 12, 0x8b44f7af);
  MD5_STEP(md5F, c, d, a, b, x[10], 17, 0xffff5bb1);
  MD5_STEP(md5F, b, c, d, a, x[11], 22, 0x895cd7be);
  MD5_STEP(md5F, a, b, c, d, x[12], 7, 0x6b901122);
  MD5_STEP(md5F, d, a, b, c, x[13], 12, 0xfd987193);
  MD5_STEP(md5F, c, d, a, b, x[14], 17, 0xa679438e);
  MD5_STEP(md5F, b, c, d, a, x[15], 22, 0x49b40821);

  // Message words are taken five apart modulo 16, starting at 1: 1, 6, 11, 0.
  MD5_STEP(md5G, a, b, c, d, x[1], 5, 0xf61e2562);
  MD5_STEP(md5G, d, a, b, c, x[6], 9, 0xc040b340);
  MD5_STEP(md5G, c, d, a, b, x[11], 14, 0x265e5a51);
  MD5_STEP(md5G, b, c, d, a, x[0], 20, 0xe9b6c7aa);
  MD5_STEP(md5G, a, b, c, d, x[5], 5, 0xd62f105d);
  MD5_STEP(md5G, d, a, b, c, x[10], 9, 0x02441453);
  MD5_STEP(md5G, c, d, a, b, x[15], 14, 0xd8a1e681);
  MD5_STEP(md5G, b, c, d, a, x[4], 20, 0xe7d3fbc8);
  MD5_STEP(md5G, a, b, c, d, x[9], 5, 0x21e1cde6);
  MD5_STEP(md5G, d, a, b, c, x[14], 9, 0xc33707d6);
  MD5_STEP(md5G, c, d, a, b, x[3], 14, 0xf4d50d87);
  MD5_STEP(md5G, b, c, d, a, x[8], 20, 0x455a14ed);
  MD5_STEP(md5G, a, b, c, d, x[13], 5, 0xa9e3e905);
  MD5_STEP(md5G, d, a, b, c, x[2], 9, 0xfcefa3f8);
  MD5_STEP(md5G, c, d, a, b, x[7], 14, 0x676f02d9);
  MD5_STEP(md5G, b, c, d, a, x[12], 20, 0x8d2a4c8a);

  // Here the stride is three from 5: 5, 8, 11, 14, 1.
  MD5_STEP(md5H, a, b, c, d, x[5], 4, 0xfffa3942);
  MD5_STEP(md5H, d, a, b, c, x[8], 11, 0x8771f681);
  MD5_STEP(md5H, c, d, a, b, x[11], 16, 0x6d9d6122);
  MD5_STEP(md5H, b, c, d, a, x[14], 23, 0xfde5380c);
  MD5_STEP(md5H, a, b, c, d, x[1], 4, 0xa4beea44);
  MD5_STEP(md5H, d, a, b, c, x[4], 11, 0x4bdecfa9);
  MD5_STEP(md5H, c, d, a, b, x[7], 16, 0xf6bb4b60);
  MD5_STEP(md5H, b, c, d, a, x[10], 23, 0xbebfbc70);
  MD5_STEP(md5H, a, b, c, d, x[13], 4, 0x289b7ec6);
  MD5_STEP(md5H, d, a, b, c, x[0], 11, 0xeaa127fa);
  MD5_STEP(md5H, c, d, a, b, x[3], 16, 0xd4ef3085);
  MD5_STEP(md5H, b, c, d, a, x[6], 23, 0x04881d05);
  MD5_STEP(md5H, a, b, c, d, x[9], 4, 0xd9d4d039);
  MD5_STEP(md5H, d, a, b, c, x[12], 11, 0xe6db99e5);
  MD5_STEP(md5H, c, d, a, b, x[15], 16, 0x1fa27cf8);
  MD5_STEP(md5H, b, c, d, a, x[2], 23, 0xc4ac5665);

  // Here the stride is seven from 0: 0, 7, 14, 5.
  MD5_STEP(md5I, a, b, c, d, x[0], 6, 0xf4292244);
  MD5_STEP(md5I, d, a, b, c, x[7], 10, 0x432aff97);
  MD5_STEP(md5I, c, d, a, b, x[14], 15, 0xab9423a7);
  MD5_STEP(md5I, b, c, d, a, x[5], 21, 0xfc93a039);
  MD5_STEP(md5I, a, b, c, d, x[12], 6, 0x655b59c3);
  MD5_STEP(md5I, d, a, b, c, x[3], 10, 0x8f0ccc92);
  MD5_STEP(md5I, c, d, a, b, x[10], 15, 0xffeff47d);
  MD5_STEP(md5I, b, c, d, a, x[1], 21, 0x85845dd1);
  MD5_STEP(md5I, a, b, c, d, x[8], 6, 0x6fa87e4f);
  MD5_STEP(md5I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
  MD5_STEP(md5I, c, d, a, b, x[6], 15, 0xa3014314);
  MD5_STEP(md5I, b, c, d, a, x[13], 21, 0x4e0811a1);
  MD5_STEP(md5I, a, b, c, d, x[4], 6, 0xf7537e82);
  MD5_STEP(md5I, d, a, b, c, x[11], 10, 0xbd3af235);
  MD5_STEP(md5I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
  MD5_STEP(md5I, b, c, d, a, x[9], 21, 0xeb86d391);

  // The working copies are added to the old state, not stored over it; this chains each block to
  // those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  memset(x, 0, sizeof x);
}

void md5Update(Md5Context *ctx, const unsigned char *input, size_t length) {
  if (length == 0) return;
  // Bytes already waiting in the buffer: the count is in bits, so 70 bytes (560 bits) give 6.
  size_t index = (ctx->count[0] >> 3) & 0x3f;
  // The bit count is kept modulo 2^64, as RFC 1321 prescribes.
  uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32) | ctx->count[0];
  bits += static_cast<uint64_t>(length) << 3;
  ctx->count[0] = static_cast<uint32_t>(bits);
  ctx->count[1] = static_cast<uint32_t>(bits >> 32);

  size_t partLen = 64 - index;
  size_t i = 0;
  // With 6 bytes waiting and 130 new ones, 58 complete the buffer, 64 are transformed straight
  // from the input and 8 are left over.
  if (length >= partLen) {
    memcpy(&ctx->buffer[index], input, partLen);
    md5Transform(ctx->state, ctx->buffer);
    for (i = partLen; i + 63 < length; i += 64) md5Transform(ctx->state, &input[i]);
    index = 0;
  }
  // Fewer than 64 bytes remain here. If no block was completed, i is 0 and they join those already
  // waiting.
  memcpy(&ctx->buffer[index], &input[i], length - i);
}

void md5Final(unsigned char digest[16], Md5Context *ctx) {
  unsigned char bits[8];
  // Saved before padding, because md5Update adds the padding to the count.
  md5Encode(bits, ctx->count, 8);
  size_t index = (ctx->count[0] >> 3) & 0x3f;
  // Pads to 56 modulo 64, leaving 8 bytes for the length: index 3 gives 53, while index 60 gives
  // 60 and runs into another block.
  size_t padLen = (index < 56) ? (56 - index) : (120 - index);
  md5Update(ctx, kMd5Padding, padLen);
  md5Update(ctx, bits, 8);
  md5Encode(digest, ctx->state, 16);
  // The context needs md5Init again before reuse.
  memset(ctx, 0, sizeof *ctx);
}

// The caller frees the result. Null data gives null even for length 0, as does a failed
// allocation.
char *md5Hex(const void *data, size_t length) {
  if (!data) return nullptr;
  Md5Context ctx;
  unsigned char digest[16];
  md5Init(&ctx);
  md5Update(&ctx, static_cast<const unsigned char *>(data), length);
  md5Final(digest, &ctx);
  char *hex = static_cast<char *>(calloc(33, 1));
  if (!hex) return nullptr;
  // Each terminator is overwritten by the next pair; the last lands at hex[32], hence 33 bytes.
  for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

char *md5HexString(const char *text) {
  if (!text) return nullptr;
  return md5Hex(text, strlen(text));
}
