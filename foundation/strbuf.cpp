/*
 * Implements a growable byte buffer that keeps its length, its capacity and a terminating 0 after
 * the content, and formats text on top of it. Appending checks the room, grows through strbufGrow
 * when needed, then copies with strbufPut. A buffer may have no storage yet, with null data and
 * zero length and capacity, and the functions here accept that state. A failed growth empties the
 * buffer, so the void append functions report it only through null data. Formatting builds a
 * separate buffer, which is returned, appended to another or detached as a plain string.
 */
#include "foundation/strbuf.h"

#include <cstdlib>
#include <cstring>

#include "foundation/mem.h"
#include "foundation/str.h"

namespace {

// Leaves the buffer empty after a failed growth.
void strbufDropStorage(StringBuffer *b) {
  free(b->data);
  b->data = nullptr;
  b->capacity = 0;
  b->length = 0;
}

// Grows the storage to (capacity + added) * 2 + 20 bytes; false (the buffer
// emptied) when that overflows or memory is exhausted.
bool strbufGrow(StringBuffer *b, int64_t added) {
  // Computed in 64 bits so that the sum cannot wrap before the limit test. Capacity 20 with 10
  // added gives (20 + 10) * 2 + 20 = 80. Because of the doubling, growth is refused once capacity
  // plus added exceeds 1,073,741,813.
  int64_t want = (static_cast<int64_t>(b->capacity) + added) * 2 + 20;
  if (want > INT32_MAX) {
    strbufDropStorage(b);
    return false;
  }
  char *p = static_cast<char *>(memRealloc(b->data, static_cast<size_t>(want)));
  if (p == nullptr) {
    strbufDropStorage(b);
    return false;
  }
  // First storage arrives uninitialized; this makes it a valid empty string before anything is
  // copied in.
  if (b->data == nullptr) p[0] = 0;
  b->data = p;
  b->capacity = static_cast<int32_t>(want);
  return true;
}

// Appends n bytes and a terminator; the room is known to be there. The bytes
// may come from the buffer itself.
void strbufPut(StringBuffer *b, const void *bytes, int32_t n) {
  memmove(b->data + b->length, bytes, static_cast<size_t>(n));
  b->length += n;
  b->data[b->length] = 0;
}

// Offset of src inside the buffer's storage, or -1: text appended from the
// buffer itself must be found again after growth moved the storage.
int64_t strbufOffsetOf(const StringBuffer *b, const void *src) {
  if (b->data == nullptr) return -1;
  // Compared as integers because ordering pointers into unrelated blocks is not defined by the
  // language.
  uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(b->data);
  return (s >= d && s < d + static_cast<uintptr_t>(b->capacity)) ? static_cast<int64_t>(s - d) : -1;
}

// Grows for `added` bytes when `needed` holds, keeping src valid; false when
// growing failed.
bool strbufGrowFor(StringBuffer *b, bool needed, int64_t added, const void *&src) {
  if (!needed) return true;
  // Must be taken before growing: afterwards the old block may be gone and src could no longer be
  // related to it.
  int64_t offset = strbufOffsetOf(b, src);
  if (!strbufGrow(b, added)) return false;
  if (offset >= 0) src = b->data + offset;
  return true;
}

StringBuffer *strbufNew() { return static_cast<StringBuffer *>(memAllocZero(sizeof(StringBuffer))); }

}  // namespace

// ---- Creation and release ----

StringBuffer *strbufCreate(const char *text) {
  StringBuffer *b = strbufNew();
  if (b == nullptr || text == nullptr) return b;
  strbufAppend(b, text);
  // Even an empty text makes strbufAppend allocate, since 0 + 0 + 10 >= 0, so null data here means
  // that growth failed.
  if (b->data == nullptr) {
    free(b);
    return nullptr;
  }
  return b;
}

StringBuffer *strbufCreateBytes(const void *bytes, int32_t n) {
  StringBuffer *b = strbufNew();
  if (b == nullptr) return nullptr;
  strbufAppendBytes(b, bytes, n);
  // Null bytes or n < 1 append nothing and rightly leave a buffer without storage; only a real
  // append that ended without data counts as failure.
  if (bytes != nullptr && n > 0 && b->data == nullptr) {
    free(b);
    return nullptr;
  }
  return b;
}

StringBuffer *strbufCreateCapacity(int32_t n, const char *text) {
  if (n < 1 || n == INT32_MAX) return nullptr;
  StringBuffer *b = strbufNew();
  if (b == nullptr) return nullptr;
  // One byte more than the recorded capacity is allocated, and zeroing makes the content an empty
  // string at once.
  b->data = static_cast<char *>(memAllocZero(static_cast<size_t>(n) + 1));
  if (b->data == nullptr) {
    free(b);
    return nullptr;
  }
  b->capacity = n;
  if (text != nullptr) {
    strbufAppend(b, text);
    if (b->data == nullptr) {
      free(b);
      return nullptr;
    }
  }
  return b;
}

StringBuffer *strbufCreateSized(int32_t capacity, const char *text) {
  if (capacity < 1) return nullptr;
  return strbufCreateCapacity(capacity, text);
}

StringBuffer *strbufClone(const StringBuffer *buffer) {
  if (buffer == nullptr) return nullptr;
  StringBuffer *b = strbufNew();
  // A source without storage yields an equally empty clone, not a failure.
  if (b == nullptr || buffer->data == nullptr) return b;
  b->data = static_cast<char *>(memAllocZero(static_cast<size_t>(buffer->capacity) + 1));
  if (b->data == nullptr) {
    free(b);
    return nullptr;
  }
  // The extra byte carries the terminator along; copying by length also preserves zero bytes
  // inside the content.
  memcpy(b->data, buffer->data, static_cast<size_t>(buffer->length) + 1);
  b->capacity = buffer->capacity;
  b->length = buffer->length;
  return b;
}

void strbufFree(StringBuffer *buffer) {
  if (buffer == nullptr) return;
  free(buffer->data);
  free(buffer);
}

void strbufDestroy(StringBuffer *buffer) { strbufFree(buffer); }

int strbufFreeAndNull(StringBuffer **holder) {
  if (holder == nullptr || *holder == nullptr) return -1;
  strbufFree(*holder);
  *holder = nullptr;
  return 0;
}

// Releases only the structure; the storage passes to the caller, who frees it with free(). The
// result is NULL for a buffer that never got storage.
char *strbufDetach(StringBuffer *buffer) {
  if (buffer == nullptr) return nullptr;
  char *data = buffer->data;
  free(buffer);
  return data;
}

// ---- Plain operations ----

void strbufClear(StringBuffer *buffer) {
  // The storage and capacity stay, so the buffer can be refilled without allocating.
  if (buffer == nullptr) return;
  buffer->length = 0;
  if (buffer->data != nullptr) buffer->data[0] = 0;
}

int32_t strbufTruncate(StringBuffer *buffer, int32_t n) {
  // n is bounded by the capacity, not by the current length, which leaves room for the terminator
  // at data[n]. A result of 0 means either a refusal or a cut to empty.
  if (buffer == nullptr || buffer->data == nullptr || n < 0 || n >= buffer->capacity) return 0;
  buffer->length = n;
  buffer->data[n] = 0;
  return n;
}

// Sets the capacity to exactly n, terminator included, so it can shrink as well as grow; longer
// content is cut to n - 1 bytes. On failure the fields stay as they were, unlike strbufGrow, which
// empties the buffer.
StringBuffer *strbufReserve(StringBuffer *buffer, int32_t n) {
  if (buffer == nullptr || n < 1) return nullptr;
  char *p = static_cast<char *>(memRealloc(buffer->data, static_cast<size_t>(n)));
  if (p == nullptr) return nullptr;
  if (buffer->data == nullptr) p[0] = 0;
  buffer->data = p;
  buffer->capacity = n;
  if (buffer->length > n - 1) {
    buffer->length = n - 1;
    p[n - 1] = 0;
  }
  return buffer;
}

void strbufTrim(StringBuffer *buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return;
  strTrimWithLength(buffer->data, &buffer->length);
}

int strbufIsBlank(const StringBuffer *buffer) {
  if (buffer == nullptr || buffer->length < 1 || buffer->data == nullptr) return 1;
  for (int32_t i = 0; i < buffer->length; ++i) {
    char c = buffer->data[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return 0;
  }
  return 1;
}

int strbufCompare(const StringBuffer *a, const StringBuffer *b) {
  if (a == nullptr || b == nullptr || a->data == nullptr || b->data == nullptr) return 0;
  int32_t n = a->length < b->length ? a->length : b->length;
  for (int32_t i = 0; i < n; ++i) {
    // Unsigned values make bytes from 0x80 up sort after ASCII whether or not char is signed.
    unsigned char x = static_cast<unsigned char>(a->data[i]);
    unsigned char y = static_cast<unsigned char>(b->data[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a->length < b->length ? -1 : 0;
}

int strbufEquals(const StringBuffer *a, const StringBuffer *b) {
  if (a == nullptr || b == nullptr) return 0;
  return a->length == b->length && strbufCompare(a, b) == 0;
}

// ---- Appending ----

void strbufAppend(StringBuffer *buffer, const char *text) {
  if (buffer == nullptr || text == nullptr) return;
  size_t a = strlen(text);
  if (a > INT32_MAX) return;
  const void *src = text;
  // Keeps about ten bytes spare: with capacity 20 and length 0, a text of 9 bytes fits, while one
  // of 10 triggers growth to 80.
  if (!strbufGrowFor(buffer, static_cast<int64_t>(buffer->length) + static_cast<int64_t>(a) + 10 >= buffer->capacity,
                     static_cast<int64_t>(a), src))
    return;
  strbufPut(buffer, src, static_cast<int32_t>(a));
}

void strbufAppendString(StringBuffer *buffer, const char *text) { strbufAppend(buffer, text); }

void strbufAppendN(StringBuffer *buffer, const char *text, int32_t n) {
  if (buffer == nullptr || text == nullptr || *text == 0 || n < 1) return;
  // strnlen stops at n, so the text needs no terminator within its first n bytes.
  int32_t a = static_cast<int32_t>(strnlen(text, static_cast<size_t>(n)));
  const void *src = text;
  if (!strbufGrowFor(buffer, buffer->capacity <= static_cast<int64_t>(buffer->length) + a + 10, a, src)) return;
  strbufPut(buffer, src, a);
}

void strbufAppendBytes(StringBuffer *buffer, const void *bytes, int32_t n) {
  if (buffer == nullptr || bytes == nullptr || n < 1) return;
  const void *src = bytes;
  // Room is asked only for the bytes and the terminator, without the spare bytes strbufAppend
  // keeps. Zero bytes are copied like others and count in the length.
  if (!strbufGrowFor(buffer, static_cast<int64_t>(buffer->length) + n + 1 > buffer->capacity, n, src)) return;
  strbufPut(buffer, src, n);
}

void strbufAppendBuffer(StringBuffer *buffer, const StringBuffer *source) {
  if (buffer == nullptr || source == nullptr || source->data == nullptr || source->length < 1) return;
  // Read before growing, because a failed growth resets the length when source is the buffer
  // itself.
  int32_t n = source->length;
  if (static_cast<int64_t>(buffer->length) + n >= buffer->capacity && !strbufGrow(buffer, n)) return;
  strbufPut(buffer, source->data, n);  // source may be the buffer itself: data moved only by growth
}

void strbufAppendFormat(StringBuffer *buffer, const char *format, ...) {
  if (buffer == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  // Formatting into a separate buffer lets the arguments point into the target's own text, and a
  // failure leaves the target unchanged.
  StringBuffer *f = strbufVFormat(format, args);
  va_end(args);
  if (f == nullptr) return;
  strbufAppendBytes(buffer, f->data, f->length);
  strbufFree(f);
}

// ---- Formatting ----

StringBuffer *strbufVFormat(const char *format, va_list args) {
  StringBuffer *b = strbufCreateCapacity(128, nullptr);
  if (b == nullptr) return nullptr;
  va_list copy;
  // Each formatting pass consumes its argument list, so every pass works on a fresh copy of args.
  va_copy(copy, args);
  int needed = strVsnprintf(b->data, static_cast<size_t>(b->capacity), format, copy);
  va_end(copy);
  // A result equal to the capacity leaves no room for the terminator: 127 bytes fit in 128, while
  // 128 bytes reserve 129 and format again.
  while (needed >= b->capacity) {
    if (needed == INT32_MAX || strbufReserve(b, needed + 1) == nullptr) {
      strbufFree(b);
      return nullptr;
    }
    va_copy(copy, args);
    needed = strVsnprintf(b->data, static_cast<size_t>(b->capacity), format, copy);
    va_end(copy);
  }
  b->length = needed;
  return b;
}

StringBuffer *strbufCreateFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  StringBuffer *b = strbufVFormat(format, args);
  va_end(args);
  return b;
}

char *strFormatAlloc(const char *format, ...) {
  va_list args;
  va_start(args, format);
  StringBuffer *b = strbufVFormat(format, args);
  va_end(args);
  // When formatting failed, b is NULL and strbufDetach passes the NULL on.
  return strbufDetach(b);
}
