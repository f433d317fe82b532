// failalloc: makes one chosen C allocation of the calling thread fail, the
// way exhausted memory would. The test program's link wraps malloc, calloc
// and realloc (-Wl,--wrap=...; see tests/foundation/str.cmake), so the calls
// of the code under test, linked into the same program, come through here.
// Include it in exactly one file of a program whose link wraps the three.
#pragma once

#include <cstddef>

extern "C" void *__real_malloc(size_t n);
extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__real_realloc(void *block, size_t n);

namespace failalloc {

inline thread_local long countdown = -1;  // allocations to let through; -1: none fails
inline thread_local bool fired = false;

inline bool failNow() {
  if (countdown < 0) return false;
  if (countdown-- > 0) return false;
  fired = true;  // exactly this one fails; later ones succeed again
  return true;
}

// While one is alive, the C allocation after the first n of this thread fails
// (once). fired() tells whether it came to that.
struct FailAfter {
  explicit FailAfter(long n) {
    countdown = n;
    fired = false;
  }
  ~FailAfter() { countdown = -1; }
  bool hasFired() const { return fired; }
  FailAfter(const FailAfter &) = delete;
  FailAfter &operator=(const FailAfter &) = delete;
};

}  // namespace failalloc

extern "C" void *__wrap_malloc(size_t n) { return failalloc::failNow() ? nullptr : __real_malloc(n); }
extern "C" void *__wrap_calloc(size_t count, size_t size) {
  return failalloc::failNow() ? nullptr : __real_calloc(count, size);
}
extern "C" void *__wrap_realloc(void *block, size_t n) {
  return failalloc::failNow() ? nullptr : __real_realloc(block, n);
}
