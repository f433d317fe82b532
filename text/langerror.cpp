/*
 * Keeps one heap copy of an error text per thread and hands out further copies of it. Setting a
 * text replaces the thread's previous one; reading leaves it stored, so it can be read again.
 */
#include "text/langerror.h"

#include <cstdlib>
#include <memory>

#include "foundation/str.h"
#include "text/langstart.h"

namespace {

struct FreeText {
  void operator()(char *p) const { free(p); }
};

thread_local std::unique_ptr<char, FreeText> tThreadError;

}  // namespace

int langSetThreadError(const char *text) {
  if (!langIsInitialised()) return LANGERROR_NOT_INITIALISED;
  if (text == nullptr) return LANGERROR_BAD_ARGUMENT;
  char *copy = strDup(text);
  if (copy == nullptr) return LANGERROR_NO_MEMORY;
  tThreadError.reset(copy);
  return LANGERROR_OK;
}

int langGetThreadError(LangErrorText **ppError) {
  if (ppError == nullptr || *ppError != nullptr) return LANGERROR_BAD_ARGUMENT;
  if (!tThreadError) return LANGERROR_NONE;
  auto *record = static_cast<LangErrorText *>(malloc(sizeof(LangErrorText)));
  if (record == nullptr) return LANGERROR_NO_MEMORY;
  // The caller gets its own copy because the next langSetThreadError on this thread frees the
  // stored one.
  record->text = strDup(tThreadError.get());
  if (record->text == nullptr) {
    free(record);
    return LANGERROR_NO_MEMORY;
  }
  *ppError = record;
  return LANGERROR_OK;
}
