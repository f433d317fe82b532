// allocfail: makes the C allocator fail on the calling thread, the way
// exhausted memory would. Every test program is linked with the linker's
// --wrap for malloc, calloc, realloc, strdup and strndup, so every call of
// those from the project's libraries and from the test's own code comes here
// first (calls made inside shared libraries such as libstdc++ or libc itself
// do not). In a program that includes tests/foundation/nomemory.h its
// operator new allocates with malloc, so a scope fails C++ allocations of
// the thread as well.
//
// A Scope arms the failure for the calling thread only: the first `spare`
// allocations it sees still succeed, every one after that gives NULL (errno
// ENOMEM); with onlyOne just that one allocation fails and the later ones
// succeed again (the harder case: code that goes on after a failure must
// still notice it). A sweep over spare = 0, 1, 2 ... until a call no longer
// meets a failure reaches every allocation of the call under test in turn.
// Scopes do not nest. Keep test assertions outside a scope (they allocate).
#pragma once

namespace allocfail {

class Scope {
 public:
  explicit Scope(long spare = 0, bool onlyOne = false);
  ~Scope();
  Scope(const Scope &) = delete;
  Scope &operator=(const Scope &) = delete;
  // Allocations seen while the scope was alive, failed ones included.
  long attempts() const;
  // True once an allocation was refused.
  bool failed() const;
};

}  // namespace allocfail
