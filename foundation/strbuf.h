// strbuf: StringBuffer, the growable byte string in which requests are read,
// replies and XML are built and formatted text is produced, with the
// formatting functions built on strVsnprintf (strformat.h).
//
// A buffer owns its storage (data). data[length] is always 0 when data is not
// NULL; the content may hold zero bytes (appended as raw bytes). The growth
// rules of the append functions are part of the interface (callers and tests
// rely on the capacities they give). When growing fails the buffer is left
// empty: no storage, capacity and length 0. Buffers are not thread-safe; the
// functions are safe on distinct buffers. Nothing here logs.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "foundation/strformat.h"

struct StringBuffer {
  char *data;        // storage, owned; NULL in a buffer made from a NULL text
  int32_t capacity;  // bytes the storage is counted as holding
  int32_t length;    // bytes in use, not counting the terminator
};

#if defined(__GNUC__)
#define STRBUF_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define STRBUF_PRINTF(f, a)
#endif

// ---- Creation and release ----

// New buffer holding a copy of the text (through strbufAppend); a NULL text
// gives a buffer without storage. NULL when memory is exhausted.
StringBuffer *strbufCreate(const char *text);
// New buffer holding a copy of n raw bytes (through strbufAppendBytes).
StringBuffer *strbufCreateBytes(const void *bytes, int32_t n);
// New buffer with zero-filled storage of n + 1 bytes, capacity n, length 0,
// then the text appended when given; NULL when n < 1 or memory is exhausted.
StringBuffer *strbufCreateCapacity(int32_t n, const char *text);
// NULL when the capacity is below 1, else strbufCreateCapacity.
StringBuffer *strbufCreateSized(int32_t capacity, const char *text);
// New buffer with the same capacity (storage capacity + 1 bytes) and a copy
// of the content; NULL for NULL or exhausted memory.
StringBuffer *strbufClone(const StringBuffer *buffer);
// Frees the storage and the buffer; nothing for NULL.
void strbufFree(StringBuffer *buffer);
// Same as strbufFree.
void strbufDestroy(StringBuffer *buffer);
// Frees the held buffer and sets the holder to NULL; 0, or -1 when the holder
// or the buffer is NULL.
int strbufFreeAndNull(StringBuffer **holder);
// Frees the buffer object and returns its storage, which the caller now owns
// as a plain string (free to release); NULL for NULL or a buffer without
// storage.
char *strbufDetach(StringBuffer *buffer);

// ---- Plain operations ----

// Length 0 and an empty content, storage kept; nothing for NULL.
void strbufClear(StringBuffer *buffer);
// When 0 <= n < capacity and there is storage: sets the length to n, writes
// the terminator at data[n] and returns n (n may lie beyond the old length,
// for storage the caller filled directly); else 0 and no change.
int32_t strbufTruncate(StringBuffer *buffer, int32_t n);
// Resizes the storage to exactly n bytes and records n as the capacity (a
// content that no longer fits is cut to n - 1 bytes). Returns the buffer;
// NULL for a NULL buffer, n < 1 or exhausted memory (the buffer unchanged).
StringBuffer *strbufReserve(StringBuffer *buffer, int32_t n);
// Trims blanks, tabs, CR and LF at both ends in place; nothing for NULL.
void strbufTrim(StringBuffer *buffer);
// 1 when the buffer is NULL, empty or holds only blanks, tabs, CR and LF.
int strbufIsBlank(const StringBuffer *buffer);
// Compares the first min(length a, length b) bytes as unsigned values: -1 or 1
// at the first difference; when equal, -1 when a is shorter, else 0. 0 when
// either buffer or its storage is NULL.
int strbufCompare(const StringBuffer *a, const StringBuffer *b);
// 1 when the lengths are equal and strbufCompare gives 0, else 0 (also for
// NULL).
int strbufEquals(const StringBuffer *a, const StringBuffer *b);

// ---- Appending (nothing for a NULL buffer) ----
// The appended text may lie inside the buffer's own storage.

// Nothing for a NULL text. With a the text's length: when
// length + a + 10 >= capacity, the capacity becomes (capacity + a) * 2 + 20.
void strbufAppend(StringBuffer *buffer, const char *text);
// Same as strbufAppend.
void strbufAppendString(StringBuffer *buffer, const char *text);
// Appends a = min(n, text length) bytes; nothing for a NULL or empty text or
// n < 1. Grows as strbufAppend.
void strbufAppendN(StringBuffer *buffer, const char *text, int32_t n);
// Appends n raw bytes; nothing for NULL bytes or n < 1. When
// length + n + 1 > capacity, the capacity becomes (capacity + n) * 2 + 20.
void strbufAppendBytes(StringBuffer *buffer, const void *bytes, int32_t n);
// Appends the source's content; nothing for a NULL or empty source. When
// length + source length >= capacity, the capacity becomes
// (capacity + source length) * 2 + 20.
void strbufAppendBuffer(StringBuffer *buffer, const StringBuffer *source);
// Formats with strbufVFormat and appends the result with strbufAppendBytes;
// nothing for a NULL format.
void strbufAppendFormat(StringBuffer *buffer, const char *format, ...) STRBUF_PRINTF(2, 3);

// ---- Formatting ----

// New buffer (capacity 128 at first) holding the formatted text; it grows to
// the needed length + 1 when that does not fit. NULL when memory is
// exhausted.
StringBuffer *strbufVFormat(const char *format, va_list args);
// strbufVFormat of the arguments.
StringBuffer *strbufCreateFormat(const char *format, ...) STRBUF_PRINTF(1, 2);
// New string (free to release) with the formatted text; NULL when memory is
// exhausted.
char *strFormatAlloc(const char *format, ...) STRBUF_PRINTF(1, 2);
