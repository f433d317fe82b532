// md5: MD5 message digests (RFC 1321) and their lower-case hexadecimal form.
// The digest context belongs to the caller; every function is re-entrant and
// keeps no state of its own. md5Final clears the context. Hex texts are new
// strings allocated with malloc, released with free.
#pragma once

#include <cstddef>
#include <cstdint>

// The digest state: four chaining words, the message length in bits (low word
// first) and the bytes of the current, incomplete 64-byte block.
struct Md5Context {
  uint32_t state[4];
  uint32_t count[2];
  unsigned char buffer[64];
};

// Starts a new digest.
void md5Init(Md5Context *ctx);

// Adds length bytes of input to the digest.
void md5Update(Md5Context *ctx, const unsigned char *input, size_t length);

// Pads the message, writes the 16-byte digest and clears the context.
void md5Final(unsigned char digest[16], Md5Context *ctx);

// Runs the compression function over one 64-byte block.
void md5Transform(uint32_t state[4], const unsigned char block[64]);

// Writes the words of input as little-endian bytes (length is the byte count,
// a multiple of 4).
void md5Encode(unsigned char *output, const uint32_t *input, size_t length);

// Reads little-endian bytes into words (length is the byte count, a multiple
// of 4).
void md5Decode(uint32_t *output, const unsigned char *input, size_t length);

// New 33-byte string: the digest of length bytes of data in lower-case
// hexadecimal; NULL for NULL data or exhausted memory.
char *md5Hex(const void *data, size_t length);

// md5Hex of the bytes of a NUL-terminated text (without the terminator);
// NULL for NULL.
char *md5HexString(const char *text);
