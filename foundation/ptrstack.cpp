/*
 * Keeps a growable last-in, first-out array of pointers. Live entries start at items, which points
 * into the allocated storage, so the room left depends on that offset as well as on capacity.
 * Pushing grows the storage when needed; popping only lowers the count. The stack owns its array
 * but not what the pointers refer to.
 */
#include "foundation/ptrstack.h"

#include <cstdlib>
#include <cstring>

#include "foundation/mem.h"

PointerStack *ptrstackCreate() { return ptrstackCreateSized(1); }

PointerStack *ptrstackCreateSized(int32_t n) {
  if (n < 1) n = 1;
  PointerStack *stack = static_cast<PointerStack *>(memAllocZero(sizeof(PointerStack)));
  if (stack == nullptr) return nullptr;
  stack->storage = static_cast<void **>(memCalloc(static_cast<size_t>(n), sizeof(void *)));
  if (stack->storage == nullptr) {
    free(stack);
    return nullptr;
  }
  stack->items = stack->storage;
  stack->capacity = n;
  return stack;
}

void ptrstackFree(PointerStack *stack) {
  if (stack == nullptr) return;
  free(stack->storage);
  free(stack);
}

int ptrstackGrow(PointerStack *stack, int32_t n) {
  if (stack == nullptr) return -1;
  if (n < 1) return 0;
  int64_t old = stack->capacity;
  // Doubles until n more slots fit beyond the old capacity: 4 with n = 5 goes through 8 to 16. The
  // 64-bit arithmetic cannot wrap before the limit check.
  int64_t cap = old > 1 ? old : 1;
  while (cap < old + n) cap *= 2;
  if (cap > INT32_MAX / 2) return -2;
  // Taken before the resize, because the block may move and items must be rebuilt at the same
  // distance.
  ptrdiff_t offset = stack->items - stack->storage;
  void **p = static_cast<void **>(
      memReallocZero(stack->storage, static_cast<size_t>(cap) * sizeof(void *), static_cast<size_t>(old) * sizeof(void *)));
  // The old storage is still valid and no field has changed, so the stack stays usable.
  if (p == nullptr) return -2;
  stack->storage = p;
  stack->items = p + offset;
  stack->capacity = static_cast<int32_t>(cap);
  return 0;
}

int ptrstackPush(PointerStack *stack, void *item) {
  if (stack == nullptr) return -1;
  // Slots before items do not count as room: capacity 8 with an offset of 2 is full at 6 entries.
  if (stack->count >= stack->capacity - (stack->items - stack->storage)) {
    int rc = ptrstackGrow(stack, 1);
    if (rc < 0) return rc;
  }
  stack->items[stack->count++] = item;
  return 0;
}

int ptrstackPushItem(PointerStack *stack, void *item) { return ptrstackPush(stack, item); }

void *ptrstackPop(PointerStack *stack) {
  if (stack == nullptr) return nullptr;
  if (stack->count < 1) return stack->emptyValue;
  return stack->items[--stack->count];
}

int32_t ptrstackCount(const PointerStack *stack) { return stack == nullptr ? 0 : stack->count; }

void **ptrstackCopyItems(const PointerStack *stack) {
  if (stack == nullptr) return nullptr;
  // Sized by capacity, not count, so unused slots at the end are NULL; the caller frees the copy.
  void **copy = static_cast<void **>(memCalloc(static_cast<size_t>(stack->capacity), sizeof(void *)));
  if (copy == nullptr) return nullptr;
  if (stack->count > 0) memcpy(copy, stack->items, static_cast<size_t>(stack->count) * sizeof(void *));
  return copy;
}
