// vector: PointerVector, the growable array of pointers (the client library's
// import records). The vector never owns its elements. No lock of its own:
// the owner guards it. Broken invariants stop the process ("ASSERT_a failed:
// ...", exit code 3), as does exhausted memory while growing.
#pragma once

#include <cstdint>

#include "foundation/hashtable.h"

typedef void (*VectorElementFn)(void *element);

// The default comparison of the containers: the difference a - b of the two
// keys taken as integers (its sign when the difference does not fit 32 bits).
int32_t vectorCompareDefault(const void *a, const void *b);

struct PointerVector {
  HashCompareFn compare;  // kept for the caller (default vectorCompareDefault)
  int32_t capacity;       // slots in elmts
  int32_t num_elmts;      // elements stored
  void **elmts;           // the element array (NULL while capacity is 0)
};

// vectorCreateSized with capacity 0.
PointerVector *vectorCreate(HashCompareFn compare);

// New vector with a zero-filled array of n slots (none for n <= 0); NULL
// when memory is exhausted.
PointerVector *vectorCreateSized(HashCompareFn compare, int32_t n);

// Stores the element at the end, growing a full vector by capacity + 1 slots
// (0 -> 1 -> 3 -> 7 ...); returns its index, -1 for a NULL vector.
int32_t vectorAppend(PointerVector *v, void *element);

// Replaces the array by a zero-filled one of num_elmts + n slots holding the
// elements.
void vectorGrow(PointerVector *v, int32_t n);

// The element at the index; NULL when the index is outside 0..count-1 or the
// vector is NULL.
void *vectorGet(PointerVector *v, int32_t index);

// The element count; 0 for NULL.
int32_t vectorSize(PointerVector *v);

// Calls fn with each element in index order; nothing when either is NULL.
void vectorForEach(PointerVector *v, VectorElementFn fn);

// Frees the element array; capacity and count become 0.
void vectorClear(PointerVector *v);

// vectorClear, then frees the vector (not the elements); nothing for NULL.
void vectorDestroy(PointerVector *v);
