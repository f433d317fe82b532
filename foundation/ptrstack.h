// ptrstack: PointerStack, a last-in-first-out stack of pointers (or small
// integer codes cast to pointers). The stack does not own its items. Its
// capacity doubles as it grows. Not thread-safe; nothing here logs.
#pragma once

#include <cstdint>

struct PointerStack {
  void **items;      // first slot (inside storage, at the same offset across growth)
  int32_t count;     // items on the stack
  void **storage;    // the allocation that holds the slots
  int32_t capacity;  // slots in the storage, at least 1
  void *emptyValue;  // what ptrstackPop returns for an empty stack (0 at creation)
};

// New stack of capacity 1; NULL when memory is exhausted.
PointerStack *ptrstackCreate();
// New stack of capacity max(n, 1), count 0, empty value 0; NULL when memory
// is exhausted.
PointerStack *ptrstackCreateSized(int32_t n);
// Frees the storage and the stack (not the items); nothing for NULL.
void ptrstackFree(PointerStack *stack);
// Pushes the item, growing with ptrstackGrow(stack, 1) when full: 0, -1 for a
// NULL stack, -2 when memory is exhausted (the stack unchanged).
int ptrstackPush(PointerStack *stack, void *item);
// Same as ptrstackPush.
int ptrstackPushItem(PointerStack *stack, void *item);
// The top item, removed; the empty value for an empty stack; NULL for a NULL
// stack.
void *ptrstackPop(PointerStack *stack);
// Number of items; 0 for NULL.
int32_t ptrstackCount(const PointerStack *stack);
// New array (free to release) of capacity slots holding the items bottom
// first, the rest zero; NULL for NULL or exhausted memory.
void **ptrstackCopyItems(const PointerStack *stack);
// Doubles the capacity (from max(capacity, 1)) until it exceeds the old one
// by at least n: 0 on success or when no growth is needed (n < 1), -1 for a
// NULL stack, -2 when memory is exhausted (the stack unchanged).
int ptrstackGrow(PointerStack *stack, int32_t n);
