#include "foundation/lrutable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {
void *p(uintptr_t n) { return reinterpret_cast<void *>(n); }
}  // namespace

TEST(LruTable, CapacityTwoEvictsTheOldest) {
  EXPECT_EQ(lruCreate(0, nullptr, nullptr), nullptr);
  LruTable *lru = lruCreate(2, nullptr, nullptr);
  ASSERT_NE(lru, nullptr);
  EXPECT_EQ(lru->table->num_buckets, 2u);
  void *rk = p(99), *rv = p(99);
  lruPut(lru, p(1), p(10), &rk, &rv);  // a
  EXPECT_EQ(rk, nullptr);
  EXPECT_EQ(rv, nullptr);
  lruPut(lru, p(2), p(20), &rk, &rv);  // b
  lruPut(lru, p(3), p(30), &rk, &rv);  // c evicts a
  EXPECT_EQ(rk, p(1));
  EXPECT_EQ(rv, p(10));
  EXPECT_EQ(lruCount(lru), 2);
  EXPECT_EQ(lruGet(lru, p(1)), nullptr);
  EXPECT_EQ(lruGet(lru, p(2)), p(20));
  EXPECT_EQ(lruGet(lru, p(3)), p(30));
  // lruGet did not make b newer: the next put evicts b.
  lruPut(lru, p(4), p(40), &rk, &rv);
  EXPECT_EQ(rk, p(2));
  void *k = nullptr, *v = nullptr;
  lruPopOldest(lru, &k, &v);
  EXPECT_EQ(k, p(3));
  EXPECT_EQ(v, p(30));
  lruPopOldest(lru, &k, &v);
  EXPECT_EQ(k, p(4));
  lruPopOldest(lru, &k, &v);  // empty
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(lru->newest, nullptr);
  EXPECT_EQ(lru->oldest, nullptr);
  EXPECT_EQ(lruCount(lru), 0);
  lruDestroy(lru);
  lruDestroy(nullptr);
}

TEST(LruTable, PuttingAnExistingKeyHandsBackTheStoredKeyAndMakesItNewest) {
  auto cmp = [](const void *a, const void *b) {
    return int32_t(std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)));
  };
  LruTable *lru = lruCreate(3, cmp, hashString);
  char *a1 = strdup("a"), *b = strdup("b"), *c = strdup("c"), *a2 = strdup("a");
  void *rk = nullptr, *rv = nullptr;
  lruPut(lru, a1, p(1), &rk, &rv);
  lruPut(lru, b, p(2), &rk, &rv);
  lruPut(lru, c, p(3), &rk, &rv);
  lruPut(lru, a2, p(4), &rk, &rv);
  EXPECT_EQ(rk, a1);  // the stored key, not the one just given
  EXPECT_EQ(rv, p(1));
  free(rk);
  EXPECT_EQ(lruCount(lru), 3);
  EXPECT_EQ(lruGet(lru, "a"), p(4));
  // Order now (oldest first): b, c, a.
  std::vector<std::string> order;
  void *k = nullptr, *v = nullptr;
  while (lruPopOldest(lru, &k, &v), k) {
    order.push_back(static_cast<char *>(k));
    free(k);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
  lruDestroy(lru);
}

// Many threads putting and getting: the count never passes the capacity and
// every key handed in comes back exactly once (evicted, replaced or popped).
TEST(LruTable, ConcurrentUseLosesNoKey) {
  constexpr int kThreads = 6, kPuts = 3000;
  LruTable *lru = lruCreate(50, nullptr, nullptr);
  std::vector<std::vector<uintptr_t>> back(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPuts; i++) {
        // Distinct keys, so that every key handed back was evicted.
        uintptr_t key = uintptr_t(t) * 1000000 + uintptr_t(i) + 1;
        void *rk = nullptr, *rv = nullptr;
        lruPut(lru, p(key), p(key), &rk, &rv);
        if (rk) back[t].push_back(reinterpret_cast<uintptr_t>(rk));
        lruGet(lru, p(key));
        EXPECT_LE(lruCount(lru), 50);
      }
    });
  for (auto &th : threads) th.join();
  size_t handed = 0;
  for (auto &b : back) handed += b.size();
  void *k = nullptr, *v = nullptr;
  while (lruPopOldest(lru, &k, &v), k) {
    EXPECT_EQ(k, v);
    handed++;
  }
  EXPECT_EQ(handed, size_t(kThreads) * kPuts);
  lruDestroy(lru);
}
