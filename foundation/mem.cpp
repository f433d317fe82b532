/*
 * Wraps the C allocator so that a size of zero never reaches it, and adds a byte search that
 * allocates nothing. Both resize functions fall back to memAllocZero when there is no block yet.
 */
#include "foundation/mem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

void *memAllocZero(size_t n) {
  if (n == 0) return nullptr;
  return calloc(1, n);
}

void *memCalloc(size_t count, size_t size) {
  // Dividing SIZE_MAX by size, which is non-zero by then, detects an overflow without forming the
  // product.
  if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
  return calloc(count, size);
}

void *memRealloc(void *block, size_t n) {
  if (block == nullptr) return memAllocZero(n);
  if (n == 0) {
    free(block);
    return nullptr;
  }
  return realloc(block, n);
}

void *memReallocZero(void *block, size_t newSize, size_t oldSize) {
  if (block == nullptr) return memAllocZero(newSize);
  void *p = memRealloc(block, newSize);
  // Growing from 8 to 20 bytes clears the 12 bytes from offset 8; too small an oldSize would wipe
  // kept data.
  if (p != nullptr && newSize > oldSize) memset(static_cast<char *>(p) + oldSize, 0, newSize - oldSize);
  return p;
}

void memFreeAndNull(void **holder) {
  if (holder == nullptr || *holder == nullptr) return;
  free(*holder);
  *holder = nullptr;
}

void *memFind(const void *buffer, size_t length, const void *pattern, size_t patternLength) {
  if (buffer == nullptr) return nullptr;
  if (patternLength == 0) return const_cast<void *>(buffer);
  if (pattern == nullptr || patternLength > length) return nullptr;
  const unsigned char *b = static_cast<const unsigned char *>(buffer);
  const unsigned char *p = static_cast<const unsigned char *>(pattern);
  // The last start at which the pattern still fits: length 10 and pattern 3 give offset 7, so
  // memcmp stays inside the buffer.
  const unsigned char *last = b + (length - patternLength);
  for (const unsigned char *s = b; s <= last; ++s) {
    s = static_cast<const unsigned char *>(memchr(s, p[0], static_cast<size_t>(last - s) + 1));
    if (s == nullptr) return nullptr;
    if (memcmp(s, p, patternLength) == 0) return const_cast<unsigned char *>(s);
  }
  return nullptr;
}
