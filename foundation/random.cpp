#include "foundation/random.h"

#include <mutex>

namespace {

// Defaults of the generator words; the multiplicative ones are odd so that
// their products never collapse to zero.
constexpr uint32_t kDefaultX[3] = {0x9E3779B9u, 0x7F4A7C15u, 0x2545F491u};
constexpr uint32_t kDefaultY[4] = {12345678u, 87654321u, 314159265u, 271828182u};
// Modulus of the subtractive recurrence: 2^30 - 35.
constexpr uint32_t kSubtractiveModulus = 1073741789u;

struct RandomState {
  uint32_t x[3] = {kDefaultX[0], kDefaultX[1], kDefaultX[2]};
  uint32_t y[4] = {kDefaultY[0], kDefaultY[1], kDefaultY[2], kDefaultY[3]};
  int xIndex = 1;
  int yIndex = 1;
};

std::mutex g_randomLock;
RandomState g_random;

uint32_t randomMakeOdd(uint32_t v) { return (v % 2 == 0) ? v + 1 : v; }

}  // namespace

void platRandomSeed(uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4, uint32_t s5) {
  std::lock_guard<std::mutex> hold(g_randomLock);
  RandomState fresh;
  if (s1) fresh.x[0] = randomMakeOdd(s1);
  if (s2) fresh.x[1] = randomMakeOdd(s2);
  // The three seeded subtractive words are the ones the first draws read,
  // so that the last seed (the finest clock reading at start-up) already
  // changes the first number.
  if (s3) fresh.y[1] = s3;
  if (s4) fresh.y[2] = s4;
  if (s5) fresh.y[3] = s5;
  g_random = fresh;
}

uint32_t platRandom() {
  std::lock_guard<std::mutex> hold(g_randomLock);
  RandomState &r = g_random;
  r.xIndex = (r.xIndex == 0) ? 2 : r.xIndex - 1;
  r.x[r.xIndex] = r.x[(r.xIndex + 1) % 3] * r.x[(r.xIndex + 2) % 3];

  r.yIndex = (r.yIndex == 0) ? 3 : r.yIndex - 1;
  uint32_t a = r.y[(r.yIndex + 3) % 4];
  uint32_t b = r.y[(r.yIndex + 1) % 4];
  uint32_t y = a - b;
  if (a < b) y += kSubtractiveModulus;
  r.y[r.yIndex] = y;

  return r.x[r.xIndex] - r.y[r.yIndex];
}

uint32_t platRandomNext(int mode, uint32_t s1, uint32_t s2, uint32_t s3, uint32_t s4,
                        uint32_t s5) {
  if (mode) {
    platRandomSeed(s1, s2, s3, s4, s5);
    return 0;
  }
  return platRandom();
}

uint32_t randAddMod(uint32_t m, uint32_t a, uint32_t b) {
  // a + b > m exactly when a > m - b; then the sum wraps past m + 1.
  if (a > m - b) return a - (m - b) - 1;
  return a + b;
}

uint32_t randMulMod(uint32_t m, uint32_t a, uint32_t n) {
  if (m != UINT32_MAX) a %= (m + 1);
  uint32_t result = 0;
  for (int bit = 31; bit >= 0; bit--) {
    result = randAddMod(m, result, result);
    if ((n >> bit) & 1u) result = randAddMod(m, result, a);
  }
  return result;
}
