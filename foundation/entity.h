// entity: XML escaping of values written into responses, the entity escaping
// with which configuration values are stored, and the reading back of both.
// Escaping writes through a StringBuffer; the functions that return a new
// string allocate it with the C allocator (free to release) and return NULL
// for a NULL or empty text or exhausted memory. Bytes are Windows-1252.
// Thread-safe on distinct buffers; nothing here logs.
#pragma once

#include <cstdint>

struct StringBuffer;

// Escape sets of strbufAppendEscapedSet (any other value: '<', '>', '&').
constexpr int ENTITY_SET_XML_QUOTES = 1;  // < > & ' " and control bytes 1-8, 11, 12, 14-31
constexpr int ENTITY_SET_XML = 2;         // < > & and control bytes 1-8, 11, 12, 14-31
constexpr int ENTITY_SET_CONFIG = 3;      // < > & ' " and bytes 125-255
constexpr int ENTITY_SET_ALL = 4;         // the union of sets 1 and 3

// Appends the text, sending every byte of the escape set through
// entityWriteChar and appending all others unchanged; nothing when the buffer
// or text is NULL or the text is empty.
void strbufAppendEscapedSet(StringBuffer *buffer, const char *text, int set);

// strbufAppendEscapedSet with set 1 when quotes is nonzero, else set 2.
void strbufAppendXmlEscaped(StringBuffer *buffer, const char *text, int quotes);

// Appends the escaped form of one byte: "&quot;", "&amp;", "&apos;", "&lt;",
// "&gt;" for those five; "&#NNN;" for a byte above 124; the byte itself for
// tab, LF, CR and any other byte from 32 up; a blank for other control bytes.
void entityWriteChar(StringBuffer *buffer, unsigned char c);

// New string: the text escaped with set 2.
char *entityEscape(const char *text);

// New string: the text escaped with set 1 when quotes is nonzero, else set 2.
char *entityEscapeQuotes(const char *text, int quotes);

// New string: the text escaped with set 3 (stored configuration values).
char *entityEscapeString(const char *text);

// In place over the buffer's length: "&amp;", "&lt;", "&gt;", "&quot;" and
// "&apos;" become the byte they stand for; any other '&' stays; the length is
// updated. Nothing for a NULL buffer or one without storage.
void strbufXmlUnescape(StringBuffer *buffer);

// New string: strbufXmlUnescape applied to a copy of the text.
char *entityUnescape(const char *text);

// New string: a copy of the text in which each entity ('&', then a name of
// ASCII letters and digits beginning with a letter, or '#' and a decimal or
// "x" hexadecimal number, then ';') is replaced by the byte entityCharValue
// gives with the blank flag set. Any other '&' is copied as it is. NULL for
// NULL or exhausted memory.
char *entityDecodeString(const char *text);

// The byte an entity ("&name;" or "&#number;") stands for: for '#' the
// decimal number read as strtol does (a hexadecimal reference reads as 0),
// when from 1 to 255, else a blank when blank is nonzero and 0 when it is 0;
// for a name, the first row of the exact-case table that matches, else the
// last row of the upper-case table that matches its upper-cased form, else a
// blank.
int entityCharValue(const char *entity, int blank);
