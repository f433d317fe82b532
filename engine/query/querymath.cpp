#include "engine/query/querymath.h"

int64_t queryPercent(uint64_t a, uint64_t b) {
  if (b == 0) return 0;
  // b + 1 in double: no overflow at the top of the 64-bit range.
  double ratio = static_cast<double>(a) / (static_cast<double>(b) + 1.0);
  return static_cast<int64_t>(ratio * 100.0);
}
