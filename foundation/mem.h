// mem: the allocation wrappers of the foundation. Every block comes from the C
// allocator and is released with free(). Zero sizes give NULL instead of a
// block; exhausted memory gives NULL (the old block of a failed resize stays
// valid). No function here logs. All functions are thread-safe.
#pragma once

#include <cstddef>

// New block of n bytes, all zero; NULL for n = 0 or exhausted memory.
void *memAllocZero(size_t n);

// New zero-filled block of count * size bytes; NULL when either is 0, when the
// product overflows or memory is exhausted.
void *memCalloc(size_t count, size_t size);

// Resizes a block. A NULL block is allocated zeroed (memAllocZero); n = 0 frees
// the block and returns NULL; otherwise the resized block, whose bytes beyond
// the old size are not cleared. On failure NULL, and the old block stays valid.
void *memRealloc(void *block, size_t n);

// As memRealloc; when the block grows, the bytes from oldSize up to newSize are
// set to 0.
void *memReallocZero(void *block, size_t newSize, size_t oldSize);

// Frees the held block and sets the holder to NULL; nothing for a NULL holder
// or a NULL block.
void memFreeAndNull(void **holder);

// Typed form of memFreeAndNull for holders of any object pointer.
template <typename T>
inline void memFreeAndNull(T **holder) {
  memFreeAndNull(reinterpret_cast<void **>(holder));
}

// First occurrence of the byte pattern within the first length bytes of the
// buffer; the buffer itself for patternLength 0; NULL when absent, when the
// pattern is longer than the buffer or the buffer or pattern is NULL.
void *memFind(const void *buffer, size_t length, const void *pattern, size_t patternLength);
