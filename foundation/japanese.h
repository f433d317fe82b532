// japanese: conversion between the three Japanese byte encodings (Shift-JIS,
// EUC-JP and 7-bit JIS with escapes) by the JIS X 0208 arithmetic, with no
// tables, and the detection of which of them a text is in. The character-set
// conversion uses it for its Japanese paths.
//
// Input is read up to its first zero byte or its given length, whichever
// comes first; nothing beyond the length is read. Output goes into a buffer
// the caller provides, of at least japaneseOutputSize(length) bytes, and is
// zero-terminated. Pure functions: any thread.
#pragma once

#include <cstddef>

// Detection results.
enum {
  JAPANESE_JIS = 1,        // escapes 1B 24 42 (JIS X 0208-1983)
  JAPANESE_OLD_JIS = 2,    // escapes 1B 24 40 (JIS C 6226-1978)
  JAPANESE_EUC = 3,
  JAPANESE_SJIS = 4,
  JAPANESE_EUC_OR_SJIS = 5,
  JAPANESE_ASCII = 6
};

// Conversion targets.
enum {
  JAPANESE_TO_EUC = 0,
  JAPANESE_TO_JIS = 1,
  JAPANESE_TO_SJIS = 2
};

// The encoding of a text (one of the detection results).
int japaneseDetect(const unsigned char *text, size_t length);

// Bytes an output buffer needs for an input of the given length (the worst
// case: a JIS target may need an escape before every character).
size_t japaneseOutputSize(size_t length);

// Converts the text to the target; a detection of JAPANESE_EUC_OR_SJIS is
// taken as defaultType. Returns the output length (without the terminator).
size_t japaneseConvert(int target, const unsigned char *text, size_t length, unsigned char *out,
                       int defaultType);

// Converts a text whose form is known (a detection result: JAPANESE_JIS,
// JAPANESE_OLD_JIS, JAPANESE_EUC or JAPANESE_SJIS; any other is copied) to
// the target, without detecting it: for texts this system made itself, such
// as the Shift-JIS pivot of a conversion from Unicode, which a private-use
// character can make look like EUC. Output as for japaneseConvert.
size_t japaneseConvertFrom(int source, int target, const unsigned char *text, size_t length,
                           unsigned char *out);
