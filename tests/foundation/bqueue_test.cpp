/*
 * Exercises a bounded ring queue of pointers: argument checks, full and empty answers, order
 * across wraparound, walking without removal, shutdown and use from many threads. The tests
 * compare the addresses that come out, or carry small integers inside the pointer values. A full
 * or empty queue answers at once with BQUEUE_ERR_NOWAIT, so a caller that wants to wait has to
 * retry, as the threaded test does.
 */
#include "foundation/bqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Teardown also runs when an ASSERT ends a test early. Destroy accepts a holder that is still
// null, so a failed create needs no special case.
struct QueueFixture : ::testing::Test {
  BoundedQueue *queue = nullptr;
  void TearDown() override { bqueueDestroy(&queue); }
};

// Items are told apart by address; the characters matter only to the walk that spells out what it
// visited.
char a = 'a', b = 'b', c = 'c', d = 'd';

// The item starts as null because bqueueGet refuses a holder that already contains a pointer.
void *take(BoundedQueue *q, int *rc) {
  void *item = nullptr;
  *rc = bqueueGet(q, &item);
  return item;
}

}  // namespace

TEST(BoundedQueue, CreateRefusesBadArgumentsAndLeavesTheHolder) {
  BoundedQueue *q = nullptr;
  EXPECT_EQ(bqueueCreate(nullptr, 2, 1), BQUEUE_ERR_ARG);
  EXPECT_EQ(bqueueCreate(&q, 0, 1), BQUEUE_ERR_ARG);
  EXPECT_EQ(bqueueCreate(&q, 2, 0), BQUEUE_ERR_ARG);
  EXPECT_EQ(q, nullptr);
  ASSERT_EQ(bqueueCreate(&q, 2, 100), BQUEUE_OK);
  EXPECT_EQ(q->capacity, 2);
  EXPECT_EQ(q->extra, 100);
  // A second create must not overwrite the holder, or the first queue could no longer be reached.
  BoundedQueue *held = q;
  EXPECT_EQ(bqueueCreate(&q, 2, 1), BQUEUE_ERR_ARG);  // holder not empty
  EXPECT_EQ(q, held);
  bqueueDestroy(&q);
  EXPECT_EQ(q, nullptr);
  bqueueDestroy(&q);
  bqueueDestroy(nullptr);
}

TEST_F(QueueFixture, FullAndEmptyAreReportedWithoutWaiting) {
  ASSERT_EQ(bqueueCreate(&queue, 2, 1), BQUEUE_OK);
  int rc = 0;
  EXPECT_EQ(take(queue, &rc), nullptr);
  EXPECT_EQ(rc, BQUEUE_ERR_NOWAIT);
  EXPECT_EQ(bqueuePut(queue, &a), BQUEUE_OK);
  EXPECT_EQ(bqueuePut(queue, &b), BQUEUE_OK);
  // Capacity is 2, so the third put is refused. The takes below return a, b and then nothing,
  // which shows that c was not stored.
  EXPECT_EQ(bqueuePut(queue, &c), BQUEUE_ERR_NOWAIT);
  EXPECT_EQ(take(queue, &rc), &a);
  EXPECT_EQ(rc, BQUEUE_OK);
  EXPECT_EQ(take(queue, &rc), &b);
  EXPECT_EQ(take(queue, &rc), nullptr);
  EXPECT_EQ(rc, BQUEUE_ERR_NOWAIT);
}

TEST_F(QueueFixture, BadArgumentsAreRefused) {
  ASSERT_EQ(bqueueCreate(&queue, 2, 1), BQUEUE_OK);
  EXPECT_EQ(bqueuePut(nullptr, &a), BQUEUE_ERR_ARG);
  EXPECT_EQ(bqueuePut(queue, nullptr), BQUEUE_ERR_ARG);
  ASSERT_EQ(bqueuePut(queue, &a), BQUEUE_OK);
  void *notEmpty = &b;
  EXPECT_EQ(bqueueGet(queue, &notEmpty), BQUEUE_ERR_ARG);
  EXPECT_EQ(notEmpty, &b);
  EXPECT_EQ(bqueueGet(queue, nullptr), BQUEUE_ERR_ARG);
  int32_t visited = 0;
  EXPECT_EQ(bqueueForEach(queue, nullptr, [](void *, void *, void *, void *, int32_t) { return 0; }, 0, 0, 0),
            BQUEUE_ERR_ARG);
  EXPECT_EQ(bqueueForEach(queue, &visited, nullptr, 0, 0, 0), BQUEUE_ERR_ARG);
  int rc = 0;
  EXPECT_EQ(take(queue, &rc), &a);  // nothing was lost by the refused calls
}

TEST_F(QueueFixture, WrapsAroundTheRingInOrder) {
  ASSERT_EQ(bqueueCreate(&queue, 3, 1), BQUEUE_OK);
  std::vector<intptr_t> got;
  // Numbering starts at 1 because 0 would be a null item, which put refuses.
  intptr_t next = 1;
  // Keep one to three items in flight so the indexes pass the end many times.
  for (int round = 0; round < 50; round++) {
    // Rounds offer 1, 2, then 3 items but take one, so the queue fills and some puts are refused.
    // The counter moves only on an accepted put, so a refused value is offered again and the
    // sequence has no gaps.
    int puts = round % 3 + 1;
    for (int i = 0; i < puts; i++)
      if (bqueuePut(queue, reinterpret_cast<void *>(next)) == BQUEUE_OK) next++;
    int rc = 0;
    void *item = take(queue, &rc);
    if (rc == BQUEUE_OK) got.push_back(reinterpret_cast<intptr_t>(item));
  }
  for (int rc = 0;;) {
    void *item = take(queue, &rc);
    if (rc != BQUEUE_OK) break;
    got.push_back(reinterpret_cast<intptr_t>(item));
  }
  // The counter holds the next unused value, so one less is the number of items accepted.
  ASSERT_EQ(static_cast<intptr_t>(got.size()), next - 1);
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], static_cast<intptr_t>(i + 1));
  EXPECT_EQ(queue->count, 0);
}

TEST_F(QueueFixture, ForEachVisitsOldestFirstAndStopsAtAFailingCallback) {
  ASSERT_EQ(bqueueCreate(&queue, 3, 1), BQUEUE_OK);
  // Start past the ring's first slot so the walk has to wrap.
  ASSERT_EQ(bqueuePut(queue, &d), BQUEUE_OK);
  int rc = 0;
  ASSERT_EQ(take(queue, &rc), &d);
  for (char *item : {&a, &b, &c}) ASSERT_EQ(bqueuePut(queue, item), BQUEUE_OK);

  std::string seen;
  auto record = [](void *item, void *user1, void *user2, void *user3, int32_t ordinal) {
    auto *s = static_cast<std::string *>(user1);
    *s += *static_cast<char *>(item);
    *s += std::to_string(ordinal);
    EXPECT_EQ(user2, &b);
    EXPECT_EQ(user3, nullptr);
    return 0;
  };
  // The start value of -1 shows that the walk sets the count itself.
  int32_t visited = -1;
  EXPECT_EQ(bqueueForEach(queue, &visited, record, &seen, &b, nullptr), BQUEUE_OK);
  EXPECT_EQ(seen, "a0b1c2");
  EXPECT_EQ(visited, 3);

  // The callback returns 0 for a and 1 for b, which stops the walk. The count is then 1: the item
  // whose callback failed is not included.
  auto failOnB = [](void *item, void *, void *, void *, int32_t) { return item == &b ? 1 : 0; };
  EXPECT_EQ(bqueueForEach(queue, &visited, failOnB, nullptr, nullptr, nullptr), BQUEUE_ERR_STOPPED);
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(queue->count, 3);  // the walk takes nothing out
}

TEST_F(QueueFixture, ShutDownAnswersEveryOperation) {
  ASSERT_EQ(bqueueCreate(&queue, 2, 1), BQUEUE_OK);
  ASSERT_EQ(bqueuePut(queue, &a), BQUEUE_OK);
  bqueueShutdown(queue);
  int rc = 0;
  // With one item in two places the queue is neither full nor empty, so only the shutdown explains
  // these refusals.
  EXPECT_EQ(bqueuePut(queue, &b), BQUEUE_ERR_NOWAIT);
  EXPECT_EQ(take(queue, &rc), nullptr);
  EXPECT_EQ(rc, BQUEUE_ERR_NOWAIT);
  int32_t visited = 0;
  EXPECT_EQ(bqueueForEach(queue, &visited, [](void *, void *, void *, void *, int32_t) { return 0; }, 0, 0, 0),
            BQUEUE_ERR_NOWAIT);
}

// Producers and consumers hammer one small queue; every item comes out exactly
// once and each producer's items come out in the order it put them.
TEST_F(QueueFixture, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
  // Eight places shared by eight threads make full and empty answers likely.
  ASSERT_EQ(bqueueCreate(&queue, 8, 1), BQUEUE_OK);
  std::vector<std::thread> threads;
  std::atomic<int> producersLeft{kProducers};
  // Each consumer appends to its own list, so the lists need no lock.
  std::vector<std::vector<intptr_t>> taken(kConsumers);
  for (int p = 0; p < kProducers; p++)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer;) {
        // Item value: producer in the high bits, sequence below; never 0.
        intptr_t value = (static_cast<intptr_t>(p + 1) << 24) | i;
        if (bqueuePut(queue, reinterpret_cast<void *>(value)) == BQUEUE_OK)
          i++;
        else
          std::this_thread::yield();
      }
      // Counted down after this producer's last accepted put, so zero means that nothing more will
      // be added.
      producersLeft--;
    });
  for (int k = 0; k < kConsumers; k++)
    threads.emplace_back([&, k] {
      for (;;) {
        // The flag must be read before the get. Read afterwards, a last item could arrive between
        // an empty answer and the check, and the consumer would leave it behind.
        bool done = producersLeft.load() == 0;
        void *item = nullptr;
        int rc = bqueueGet(queue, &item);
        if (rc == BQUEUE_OK)
          taken[k].push_back(reinterpret_cast<intptr_t>(item));
        else if (done)
          break;
        else
          std::this_thread::yield();
      }
    });
  for (auto &t : threads) t.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (auto &list : taken) {
    std::vector<int> lastOf(kProducers, -1);
    for (intptr_t v : list) {
      // Undoes the packing: 0x2000005 gives producer 2 - 1 = 1 and sequence 5.
      int p = static_cast<int>(v >> 24) - 1;
      int i = static_cast<int>(v & 0xffffff);
      ASSERT_GE(p, 0);
      ASSERT_LT(p, kProducers);
      // Other consumers take some of the items, so gaps are normal and the sequence only has to
      // rise within one list.
      EXPECT_GT(i, lastOf[p]) << "a consumer saw one producer's items out of order";
      lastOf[p] = i;
      // Producer 1, sequence 5 lands in cell 1 * 20000 + 5 = 20005.
      seen[p * kPerProducer + i]++;
    }
  }
  // A 0 here would be a lost item, a 2 one delivered twice.
  for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i], 1) << "item " << i;
  EXPECT_EQ(queue->count, 0);
}
