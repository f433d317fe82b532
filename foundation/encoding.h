// encoding: the character encodings the system knows (ids 0 to 32 with their
// internal and IANA names), the encoding named in an XML declaration, and the
// conversion tables behind them, read from the table files "TB_<name>.txt"
// of a table directory.
//
// Tables are process-wide and loaded per family (an encoding and its ISO
// twin, or the Cyrillic group) on first use; a loaded table never changes
// and is never freed, so any thread may read it. Loading a family takes that
// family's own lock, so concurrent first uses load it once. A failed load
// leaves the family unloaded and the next use tries again. The loader writes
// its "could not load" and "corrupt file" lines to the global log.
//
// Name lookups return constant texts (not to be freed); ids come back as -1
// when a name is unknown.
#pragma once

#include <cstdint>

// Encoding ids.
enum {
  CHARSET_DEFAULT = -2,              // the default encoding of a setting
  CHARSET_ASCII = 0,                 // Windows-1252 table, ISO-8859-1 by name
  CHARSET_UTF8 = 1,
  CHARSET_UCS2 = 2,                  // UCS-2 little-endian
  CHARSET_GREEK = 3,
  CHARSET_GREEK_ISO = 4,
  CHARSET_HEBREW = 5,
  CHARSET_HEBREW_ISO = 6,
  CHARSET_ARABIC = 7,
  CHARSET_ARABIC_ISO = 8,
  CHARSET_CYRILLIC = 9,
  CHARSET_CYRILLIC_KOI8 = 10,
  CHARSET_CYRILLIC_ISO = 11,
  CHARSET_THAI = 12,
  CHARSET_EASTERNEUROPEAN = 13,
  CHARSET_EASTERNEUROPEAN_ISO = 14,
  CHARSET_TURKISH = 15,
  CHARSET_CHINESESIMPLIFIED = 16,
  CHARSET_CHINESETRADITIONAL = 17,
  CHARSET_KOREAN = 18,
  CHARSET_SHIFTJIS = 19,
  CHARSET_JIS = 20,
  CHARSET_EUC = 21,
  CHARSET_CYRILLIC_DOS = 22,
  CHARSET_VIETNAMESE = 23,
  CHARSET_NORTHERNEUROPEAN = 24,
  CHARSET_NORTHERNEUROPEAN_ISO = 25,
  CHARSET_ASCII_IBM = 26,
  CHARSET_WESTERNEUROPEAN = 27,
  CHARSET_LATIN3 = 28,
  CHARSET_LATIN5 = 29,
  CHARSET_LATIN6 = 30,
  CHARSET_LATIN7 = 31,
  CHARSET_LATIN9 = 32,
  CHARSET_COUNT = 33
};

// Results of the table loader (and of the conversions, see charset.h).
enum {
  CHARSET_OK = 0,           // success
  CHARSET_NO_TABLES = -1,   // the load id names no table family
  CHARSET_REFUSED = -2,     // charsetCanConvert: conversion not allowed
  CHARSET_TABLES_BAD = -3,  // a table file cannot be opened or is corrupt
  CHARSET_NOT_ALLOWED = -4, // charsetConvert: conversion not allowed
  CHARSET_BAD_ARGUMENT = -6,// a needed argument is NULL or out of range
  CHARSET_NO_MEMORY = -7    // out of memory
};

// What every conversion takes; owned by the caller.
struct ConversionContext {
  char *tableDirectory; // table files' directory; NULL or "" = current directory
  int languageType;     // language id of the language table; -1 or -3 = any
};

// 1 for the ids 0 to 32, else 0.
int charsetIsValidEncoding(int id);

// 1 for the single-byte ids (0, 3 to 15, 22 to 32), else 0.
int charsetIsSingleByte(int id);

// Id whose internal name equals the name ignoring case; -1 for NULL, "" or
// an unknown name. charsetLookupEncodingName is the same lookup.
int charsetGetEncodingId(const char *name);
int charsetLookupEncodingName(const char *name);

// Internal name of an id; "Default" for -2, "Unknown" for other ids.
const char *charsetGetEncodingName(int id);

// Id whose IANA name equals the name ignoring case; -1 otherwise.
int charsetGetEncodingIdFromIana(const char *name);

// IANA name of an id; "Default" for -2, "Unknown" for other ids.
const char *charsetGetIanaName(int id);

// Id named by the encoding of an XML declaration ("<?xml " ... encoding =
// "name" or 'name'), looked up as an IANA name; -1 when any part is missing.
int charsetDetectXmlEncoding(const char *text);

// New text in which the first occurrence (ignoring case) of the IANA name of
// fromId is replaced by the IANA name of toId; a plain copy when it does not
// occur; NULL for a NULL text or out of memory. The caller frees it.
char *charsetReplaceEncodingName(const char *text, int fromId, int toId);

// Loads (or reloads) the table family of the load id (0, 3, 5, 7, 9, 12, 13,
// 15 to 19, 23 to 32) from the table directory (NULL or "": the current
// directory), and the entity list once. 0, -3 when a table file of the
// family cannot be opened or is corrupt, -1 for an id without tables.
int charsetLoadTables(int loadId, const char *tableDirectory);

// ---- The loaded tables, as the converter reads them ----

// Single-byte encoding: byte to code unit, code unit to byte (0: none).
struct CharsetByteTable {
  uint16_t forward[256];
  uint8_t reverse[65536];
};

// Double-byte encoding, pairs as lead | trail << 8 (a single byte b is the
// pair b): pair to code unit (0: none), code unit to pair (low byte 0: none).
struct CharsetPairTable {
  uint16_t forward[65536];
  uint16_t reverse[65536];
};

// The family load id of an encoding id; -1 for UTF8, UCS2, JIS, EUC and
// invalid ids.
int charsetGetLoadId(int id);

// The loaded tables of an encoding, loading its family first when needed
// (from the table directory). 0 with *ppTable set, or the loader's result.
int charsetGetByteTable(int id, const char *tableDirectory, const CharsetByteTable **ppTable);
int charsetGetPairTable(int id, const char *tableDirectory, const CharsetPairTable **ppTable);

// 1 when the code point is in the entity list ("TB_unicode_entities.txt"),
// else 0 (also while the list is not loaded).
int charsetIsEntity(uint32_t code);

// The traditional-to-simplified map ("TB_ucs2chtrad_ucs2chsimp.txt"): 65536
// code units, loaded once. 0 with *ppMap set, or -3.
int charsetGetTradSimpMap(const char *tableDirectory, const uint16_t **ppMap);

// The Big5-to-GB number tables ("big5togb.txt" in the current directory, else
// "TB_chtraditional_chsimplified.txt" in the table directory), loaded once.
#define CHARSET_BIG5_CELLS 14758
struct CharsetBig5GbTables {
  uint16_t big5ToUcs2[CHARSET_BIG5_CELLS]; // (lead - 0xA1) * 157 + trail offset
  uint16_t ucs2ToGb[65536];                // GB2312 code, lead byte high; 0: none
};
int charsetGetBig5GbTables(const char *tableDirectory, const CharsetBig5GbTables **ppTables);
