// querymath: small arithmetic routines of the query engine that the stores
// and the indexing paths call as well (progress percentages, compression
// ratios). Pure functions: no state, no allocation, safe on any thread.
#pragma once

#include <cstdint>

// The whole-number percentage a / (b + 1) * 100, computed in double
// precision and truncated towards zero; 0 when b is 0. The arguments are
// 64-bit so that positions in files over 4 GB give a true percentage; 32-bit
// callers pass their values unchanged.
int64_t queryPercent(uint64_t a, uint64_t b);
