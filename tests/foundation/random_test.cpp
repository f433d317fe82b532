#include "foundation/random.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

std::vector<uint32_t> draw(int n) {
  std::vector<uint32_t> v;
  for (int i = 0; i < n; i++) v.push_back(platRandom());
  return v;
}

}  // namespace

// Each test runs in a process of its own, so the generator starts unseeded.
TEST(Random, ZeroSeedsGiveTheDefaultsOfAnUnseededGenerator) {
  std::vector<uint32_t> unseeded = draw(50);
  platRandomSeed(0, 0, 0, 0, 0);
  EXPECT_EQ(draw(50), unseeded);
  platRandomNext(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(platRandomNext(0, 1, 2, 3, 4, 5), unseeded[0]);
}

TEST(Random, SameSeedsGiveTheSameSequence) {
  platRandomSeed(20261219, 13, 45, 12, 345678);
  std::vector<uint32_t> a = draw(1000);
  platRandomSeed(20261219, 13, 45, 12, 345678);
  EXPECT_EQ(draw(1000), a);
  // Not stuck: the numbers keep changing.
  EXPECT_GT(std::set<uint32_t>(a.begin(), a.end()).size(), 990u);
  platRandomSeed(20261219, 13, 45, 12, 345679);
  EXPECT_NE(draw(1000), a);
}

TEST(Random, EvenMultiplicativeSeedsAreMadeOdd) {
  platRandomSeed(10, 20, 7, 8, 9);
  std::vector<uint32_t> even = draw(100);
  platRandomSeed(11, 21, 7, 8, 9);
  EXPECT_EQ(draw(100), even);
}

// The product id is the first number after seeding from the clock: the last
// seed (the clock's microseconds) must already change it.
TEST(Random, LastSeedChangesTheFirstNumber) {
  platRandomSeed(20261219, 0, 20, 13, 500000);
  uint32_t a = platRandom();
  platRandomSeed(20261219, 0, 20, 13, 500001);
  EXPECT_NE(platRandom(), a);
}

// A zero seed keeps the default of its own word only.
TEST(Random, ZeroSeedKeepsOnlyThatWordsDefault) {
  platRandomSeed(0, 0, 0, 0, 0);
  std::vector<uint32_t> defaults = draw(20);
  platRandomSeed(0, 0, 0, 0, 99);
  EXPECT_NE(draw(20), defaults);
}

TEST(Random, ModularHelpersAgreeWithWideArithmetic) {
  std::mt19937 rng(3);
  std::vector<uint32_t> moduli = {1, 2, 7, 1000, 1073741788u, 0x7fffffffu, 0xfffffffeu,
                                  0xffffffffu};
  for (uint32_t m : moduli) {
    uint64_t mod = static_cast<uint64_t>(m) + 1;
    for (int i = 0; i < 500; i++) {
      uint32_t a = static_cast<uint32_t>(rng() % mod);
      uint32_t b = static_cast<uint32_t>(rng() % mod);
      if (i == 0) a = b = m;  // the largest operands
      EXPECT_EQ(randAddMod(m, a, b), (a + static_cast<uint64_t>(b)) % mod) << m;
      uint32_t n = static_cast<uint32_t>(rng());
      unsigned __int128 wide = static_cast<unsigned __int128>(a) * n;
      EXPECT_EQ(randMulMod(m, a, n), static_cast<uint32_t>(wide % mod)) << m;
    }
  }
}

namespace {

// The generator as its recurrence defines it, written out here: a
// multiplicative part over three words whose index steps down 2, 1, 0, 2 ...
// (the new word the product of the other two, modulo 2^32) and a subtractive
// part over four words whose index steps down 3, 2, 1, 0, 3 ... (y[i+3] -
// y[i+1], plus 2^30 - 35 when the first is smaller); the number is x - y.
struct Recurrence {
  uint32_t x[3];
  uint32_t y[4];
  int xi = 1, yi = 1;
  uint32_t next() {
    xi = (xi + 2) % 3;
    x[xi] = x[(xi + 1) % 3] * x[(xi + 2) % 3];
    yi = (yi + 3) % 4;
    uint32_t a = y[(yi + 3) % 4], b = y[(yi + 1) % 4];
    y[yi] = a - b + (a < b ? 1073741789u : 0u);
    return x[xi] - y[yi];
  }
};

// The inverse of an odd number modulo 2^32 (Newton's iteration).
uint32_t inverseOdd(uint32_t a) {
  uint32_t v = a;
  for (int i = 0; i < 5; i++) v *= 2 - a * v;
  return v;
}

}  // namespace

// Seeded from five random words, the generator draws exactly what the
// recurrence gives. The one word the seeds leave at its default (the third
// multiplicative one) is found from the first number, as the first
// subtractive step reads only seeded words; the default must be odd.
TEST(Random, DrawsFollowTheRecurrence) {
  std::mt19937 rng(7);
  for (int run = 0; run < 20; run++) {
    uint32_t s[5];
    for (uint32_t &v : s) v = static_cast<uint32_t>(rng()) | 1u;  // nonzero; s1, s2 odd already
    platRandomSeed(s[0], s[1], s[2], s[3], s[4]);
    uint32_t first = platRandom();
    Recurrence r{{s[0], s[1], 0}, {0, s[2], s[3], s[4]}};
    uint32_t y0 = s[4] - s[2] + (s[4] < s[2] ? 1073741789u : 0u);
    r.x[2] = (first + y0) * inverseOdd(s[1]);
    EXPECT_EQ(r.x[2] % 2, 1u);
    EXPECT_EQ(r.next(), first);
    for (int i = 0; i < 10000; i++) ASSERT_EQ(platRandom(), r.next()) << "run " << run << " draw " << i;
  }
}
