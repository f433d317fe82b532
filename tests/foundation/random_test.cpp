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
