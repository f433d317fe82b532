#include "allocfail.h"

#include <cerrno>
#include <cstddef>

namespace {

thread_local long t_spare = -1;  // -1: not armed
thread_local long t_attempts = 0;
thread_local bool t_failed = false;
thread_local bool t_onlyOne = false;

// True when this allocation is to fail.
bool allocfailRefuse() {
  if (t_spare < 0) return false;
  t_attempts++;
  if (t_spare > 0) {
    t_spare--;
    return false;
  }
  // From here every allocation of the scope fails, or just this one.
  if (t_onlyOne && t_failed) return false;
  t_failed = true;
  errno = ENOMEM;
  return true;
}

}  // namespace

namespace allocfail {

Scope::Scope(long spare, bool onlyOne) {
  t_attempts = 0;
  t_failed = false;
  t_onlyOne = onlyOne;
  t_spare = spare < 0 ? 0 : spare;
}

Scope::~Scope() { t_spare = -1; }

long Scope::attempts() const { return t_attempts; }

bool Scope::failed() const { return t_failed; }

}  // namespace allocfail

extern "C" {

void *__real_malloc(size_t n);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t n);
char *__real_strdup(const char *text);
char *__real_strndup(const char *text, size_t n);

void *__wrap_malloc(size_t n) { return allocfailRefuse() ? nullptr : __real_malloc(n); }

void *__wrap_calloc(size_t count, size_t size) {
  return allocfailRefuse() ? nullptr : __real_calloc(count, size);
}

// A resize to 0 frees the block: that never fails.
void *__wrap_realloc(void *block, size_t n) {
  if (block && n == 0) return __real_realloc(block, n);
  return allocfailRefuse() ? nullptr : __real_realloc(block, n);
}

char *__wrap_strdup(const char *text) { return allocfailRefuse() ? nullptr : __real_strdup(text); }

char *__wrap_strndup(const char *text, size_t n) {
  return allocfailRefuse() ? nullptr : __real_strndup(text, n);
}

}  // extern "C"
