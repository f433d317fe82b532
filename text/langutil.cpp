/*
 * Allocates string arrays, splits text in memory into lines and releases two-level objects, on
 * plain calloc and free.
 */
#include "text/langutil.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

int langAllocStringArray(char ***ppArray, int count, int size) {
  if (ppArray == nullptr || *ppArray != nullptr) return LANGUTIL_BAD_ARGUMENT;
  if (count < 1 || size < 1) return LANGUTIL_BAD_SIZE;
  size_t n = static_cast<size_t>(count), width = static_cast<size_t>(size);
  size_t pointers = n * sizeof(char *);
  // The bound is tested by division, so the test itself can't wrap. With 8-byte pointers, count 3
  // and size 10 give 24 + 30 = 54 bytes.
  if (width > (SIZE_MAX - pointers) / n) return LANGUTIL_BAD_SIZE;
  auto *block = static_cast<char **>(calloc(1, pointers + n * width));
  if (block == nullptr) return LANGUTIL_NO_MEMORY;
  char *strings = reinterpret_cast<char *>(block) + pointers;
  for (size_t i = 0; i < n; ++i) block[i] = strings + i * width;
  *ppArray = block;
  return LANGUTIL_OK;
}

char *langReadLine(char *buffer, int size, const char **position) {
  if (buffer == nullptr || position == nullptr || *position == nullptr || size < 2) return nullptr;
  const char *p = *position;
  if (*p == 0) return nullptr;
  int n = 0;
  while (n < size - 1 && p[n] != 0) {
    buffer[n] = p[n];
    // The line feed is counted before the loop ends, so it stays in the line. A longer line comes
    // in pieces: size 4 on "abcdef" gives "abc", then "def".
    if (p[n++] == '\n') break;
  }
  buffer[n] = 0;
  *position = p + n;
  return buffer;
}

int langFreeHolder(void *holder) {
  if (holder == nullptr) return LANGUTIL_BAD_ARGUMENT;
  void **object = static_cast<void **>(holder);
  if (*object == nullptr) return LANGUTIL_BAD_ARGUMENT;
  void **firstField = static_cast<void **>(*object);
  free(*firstField);
  free(*object);
  *object = nullptr;
  return LANGUTIL_OK;
}
