// Test helper: replaces the global operator new of the test program that
// includes it (include it in exactly one file of a program) so that a test
// can make every C++ allocation of the calling thread fail for a while, the
// way exhausted memory would. malloc is left alone: it is what the functions
// under test hand their results out with.
#pragma once

#include <cstdlib>
#include <new>

namespace nomemory {

inline thread_local bool failing = false;

// While one is alive, operator new on this thread throws std::bad_alloc (and
// its nothrow form returns NULL).
struct Scope {
  Scope() { failing = true; }
  ~Scope() { failing = false; }
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
};

}  // namespace nomemory

void *operator new(std::size_t n) {
  if (nomemory::failing) throw std::bad_alloc();
  void *p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  if (nomemory::failing) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
