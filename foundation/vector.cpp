#include "foundation/vector.h"

#include <cstdlib>
#include <cstring>

#include "foundation/invariant.h"
#include "foundation/mem.h"

PointerVector *vectorCreate(HashCompareFn compare) { return vectorCreateSized(compare, 0); }

PointerVector *vectorCreateSized(HashCompareFn compare, int32_t n) {
  auto *v = static_cast<PointerVector *>(memAllocZero(sizeof(PointerVector)));
  if (!v) return nullptr;
  v->compare = compare ? compare : vectorCompareDefault;
  if (n > 0) {
    v->elmts = static_cast<void **>(memCalloc(size_t(n), sizeof(void *)));
    if (!v->elmts) {
      free(v);
      return nullptr;
    }
    v->capacity = n;
  }
  return v;
}

void vectorGrow(PointerVector *v, int32_t n) {
  if (!v->elmts) invariantCheck(v->num_elmts == 0, "v -> num_elmts == 0");
  int64_t slots = int64_t(v->num_elmts) + (n > 0 ? n : 0);
  invariantCheck(slots <= INT32_MAX, "new_elmts != NULL");
  void **fresh = slots > 0 ? static_cast<void **>(memCalloc(size_t(slots), sizeof(void *)))
                           : nullptr;
  invariantCheck(slots == 0 || fresh != nullptr, "new_elmts != NULL");
  if (v->num_elmts > 0) std::memcpy(fresh, v->elmts, size_t(v->num_elmts) * sizeof(void *));
  free(v->elmts);
  v->elmts = fresh;
  v->capacity = static_cast<int32_t>(slots);
}

int32_t vectorAppend(PointerVector *v, void *element) {
  if (!v) return -1;
  if (v->num_elmts >= v->capacity) {
    vectorGrow(v, v->capacity < INT32_MAX ? v->capacity + 1 : 0);
    invariantCheck(v->num_elmts < v->capacity, "! _CHECK_EXPAND( v )");
  }
  v->elmts[v->num_elmts] = element;
  return v->num_elmts++;
}

void *vectorGet(PointerVector *v, int32_t index) {
  if (!v || index < 0 || index >= v->num_elmts) return nullptr;
  return v->elmts[index];
}

int32_t vectorSize(PointerVector *v) { return v ? v->num_elmts : 0; }

void vectorForEach(PointerVector *v, VectorElementFn fn) {
  if (!v || !fn) return;
  for (int32_t i = 0; i < v->num_elmts; i++) fn(v->elmts[i]);
}

void vectorClear(PointerVector *v) {
  if (!v) return;
  free(v->elmts);
  v->elmts = nullptr;
  v->capacity = 0;
  v->num_elmts = 0;
}

void vectorDestroy(PointerVector *v) {
  if (!v) return;
  vectorClear(v);
  free(v);
}

int32_t vectorCompareDefault(const void *a, const void *b) {
  auto x = static_cast<int64_t>(reinterpret_cast<intptr_t>(a));
  auto y = static_cast<int64_t>(reinterpret_cast<intptr_t>(b));
  int64_t d = 0;
  if (__builtin_sub_overflow(x, y, &d)) return x < y ? -1 : 1;
  if (d > INT32_MAX) return 1;
  if (d < INT32_MIN) return -1;
  return static_cast<int32_t>(d);
}
