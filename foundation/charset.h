// charset: conversion of texts between the encodings of encoding.h. Every
// conversion goes through UCS-2 little-endian, directly or as a pivot, except
// inside the Japanese family (byte arithmetic, japanese.h) and Big5 to GB2312
// (its own number tables). Characters the target cannot represent are
// dropped; converting to ASCII writes characters of the entity list as
// numeric references ("&#256;"), and converting from an 8-bit or double-byte
// encoding decodes such references.
//
// A conversion returns a new zero-terminated buffer (malloc; the caller frees
// it) and its length in bytes without the terminator; UCS-2 output has no
// byte-order mark. Input is read only within its given length. Conversions
// keep no state besides the process-wide tables, which they load on first
// use; any number of threads may convert at once.
#pragma once

#include "foundation/encoding.h"

// Converts length bytes of text from one encoding id to another.
//   0: success, *out and *outLength set (length 0: 0 at once, *out untouched
//      and *outLength 0; an empty result: *outLength 0 and no buffer);
//  -6: outLength, out or context is NULL, text is NULL, or length < 0;
//  -4: charsetCanConvert refuses the pair for the context's language type;
//  -3: a table family the conversion needs cannot be loaded;
//  -7: out of memory.
// *outLength is 0 after every failure, and no buffer is handed out then.
int charsetConvert(int fromId, int toId, const char *text, int length, char **out,
                   int *outLength, const ConversionContext *context);

// 0 when text of the language type may be converted between the two
// encodings (-1 or -3: any language), -2 otherwise or for invalid ids.
int charsetCanConvert(int fromId, int toId, int languageType);

// Converts a Chinese text to its simplified characters, from one encoding to
// another: 0, -6 (NULL context or holders), -3 (the map is missing), -7, or
// a result of charsetConvert.
int charsetTraditionalToSimplified(int fromId, int toId, const char *text, int length, char **out,
                                   int *outLength, const ConversionContext *context);
