// base64: Base64 coding of enciphered and binary payloads with the standard
// alphabet of RFC 4648 ('+', '/', '=' padding). Encoded text is cut into lines
// of 68 characters (51 input bytes), each ended by an LF when asked for.
// Results are new zero-filled buffers written into the caller's holder (free
// to release); the holder stays NULL when memory is exhausted. Decoding skips
// every byte outside the alphabet (line ends, blanks) and never reads past the
// text's terminator. Thread-safe; nothing here logs.
#pragma once

#include <cstdint>

// Input bytes per encoded line, and encoded characters per line.
constexpr int32_t BASE64_LINE_BYTES = 51;
constexpr int32_t BASE64_LINE_CHARS = 68;

// Most bytes base64Encode takes: their text, with line breaks, stays below
// 2^31 characters (the lengths of strings and buffers in this system).
constexpr int64_t BASE64_MAX_ENCODE_LENGTH = 1500000000;

// Encodes length bytes into a new buffer of length * 4 + 1024 zero bytes
// written to *out; an LF follows every line (the last one too) when lineBreaks
// is nonzero. For length below 1 the buffer stays empty. *out is NULL when
// memory is exhausted, data is NULL with length above 0, or length is above
// BASE64_MAX_ENCODE_LENGTH (refused before anything is read).
void base64Encode(const void *data, int64_t length, char **out, int lineBreaks);

// base64Encode of the text's bytes without its terminator (NULL for a text
// longer than BASE64_MAX_ENCODE_LENGTH).
void base64EncodeString(const char *text, char **out, int lineBreaks);

// 0-25 for A-Z, 26-51 for a-z, 52-61 for 0-9, 62 for '+', 63 for '/', -1 for
// '=', -2 for every other byte.
int base64DecodeChar(int c);

// Decodes the text into a new buffer of length * 3 / 4 + 100 zero bytes
// written to *out and returns the number of bytes decoded (0 for an empty
// text). Significant characters are taken four at a time; a '=' in the third
// or fourth place ends the data; a last group of fewer than four is ignored.
// Returns 0 with *out NULL when memory is exhausted or text is NULL.
int32_t base64Decode(const char *text, char **out);
