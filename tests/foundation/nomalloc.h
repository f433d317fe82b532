// Test helper: wraps the C allocator (malloc, calloc, realloc, strdup,
// strndup) of the test program that includes it, so that a test can make the
// C allocations of the calling thread fail the way exhausted memory would:
// every one of them, or only one, the first after a given number that
// succeed (to reach each allocation of an operation in turn). Include it in
// exactly one file of a program, in place of nomemory.h, which it includes:
// operator new, replaced there, allocates with malloc, so C++ allocations
// count and fail here too, in every build. Other threads are never
// affected, and with no scope alive every call goes straight through.
#pragma once

#include "nomemory.h"

#include <cstddef>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define NOMALLOC_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NOMALLOC_UNDER_ASAN 1
#endif
#endif

// The allocator underneath: the sanitizer's when there is one, else the C
// library's own.
extern "C" {
#ifdef NOMALLOC_UNDER_ASAN
void *__interceptor_malloc(size_t n);
void *__interceptor_calloc(size_t count, size_t size);
void *__interceptor_realloc(void *p, size_t n);
#define NOMALLOC_REAL(name) __interceptor_##name
#else
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t n);
#define NOMALLOC_REAL(name) __libc_##name
#endif
}

namespace nomalloc {

// Allocations still to succeed before one fails; -1: no scope alive.
static thread_local long t_countdown = -1;
static thread_local bool t_once = false;    // fail one allocation only
static thread_local bool t_failed = false;  // an allocation was made to fail

inline bool failNow() {
  if (t_countdown < 0) return false;
  if (t_countdown > 0) {
    --t_countdown;
    return false;
  }
  if (t_once) t_countdown = -1;
  t_failed = true;
  return true;
}

// While one is alive, the C allocations of this thread fail: every one after
// the first `succeed` ones, or (once) only the first after them.
class Scope {
 public:
  explicit Scope(long succeed = 0, bool once = false) {
    t_countdown = succeed < 0 ? 0 : succeed;
    t_once = once;
    t_failed = false;
  }
  ~Scope() { t_countdown = -1; }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
  // True once an allocation has been made to fail (a sweep over `succeed`
  // ends when the operation no longer reaches the failing one).
  bool failed() const { return t_failed; }
};

}  // namespace nomalloc

extern "C" {

void *malloc(size_t n) {
  if (nomalloc::failNow()) return nullptr;
  return NOMALLOC_REAL(malloc)(n);
}

void *calloc(size_t count, size_t size) {
  if (nomalloc::failNow()) return nullptr;
  return NOMALLOC_REAL(calloc)(count, size);
}

void *realloc(void *p, size_t n) {
  if (nomalloc::failNow()) return nullptr;
  return NOMALLOC_REAL(realloc)(p, n);
}

char *strdup(const char *s) {
  size_t n = std::strlen(s) + 1;
  char *r = static_cast<char *>(malloc(n));
  if (r) std::memcpy(r, s, n);
  return r;
}

char *strndup(const char *s, size_t limit) {
  size_t n = strnlen(s, limit);
  char *r = static_cast<char *>(malloc(n + 1));
  if (r) {
    std::memcpy(r, s, n);
    r[n] = '\0';
  }
  return r;
}

}  // extern "C"
