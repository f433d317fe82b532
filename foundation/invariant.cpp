/*
 * Reports a failed condition, flushing it first because _Exit may not.
 */
#include "foundation/invariant.h"

#include <cstdio>
#include <cstdlib>

void invariantFail(const char *condition) {
  std::fprintf(stderr, "ASSERT_a failed: %s\n", condition ? condition : "");
  std::fflush(stderr);
  std::_Exit(3);
}
