#include "foundation/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nomemory.h"

namespace {

int32_t load(int32_t &word) { return std::atomic_ref<int32_t>(word).load(); }

// Waits (yielding, bounded) until the condition holds; false when it never did.
template <typename F> bool eventually(F cond) {
  for (long i = 0; i < 20000000; i++) {
    if (cond()) return true;
    std::this_thread::yield();
  }
  return false;
}

struct LockFixture : ::testing::Test {
  RwLock lock{};
  void SetUp() override { rwlockInit(&lock); }
  void TearDown() override { rwlockDestroy(&lock); }
};

}  // namespace

TEST(RwLock, InitAndDestroyAcceptNullAndClearTheEvent) {
  rwlockInit(nullptr);
  rwlockDestroy(nullptr);
  RwLock l{};
  rwlockInit(&l);
  EXPECT_NE(l.event, nullptr);
  EXPECT_EQ(l.state, 0);
  rwlockDestroy(&l);
  EXPECT_EQ(l.event, nullptr);
}

TEST_F(LockFixture, TwoReadersHoldAtOnceAndAWriterMarksTheState) {
  std::atomic<int> inside{0}, checked{0};
  auto reader = [&] {
    rwlockReadLock(&lock);
    inside++;
    ASSERT_TRUE(eventually([&] { return inside.load() == 2; }));  // both inside together
    EXPECT_EQ(load(lock.state), 2);
    checked++;
    ASSERT_TRUE(eventually([&] { return checked.load() == 2; }));
    rwlockReadUnlock(&lock);
  };
  std::thread a(reader), b(reader);
  a.join();
  b.join();
  EXPECT_EQ(lock.state, 0);
  rwlockWriteLock(&lock);
  EXPECT_EQ(lock.state, RWLOCK_WRITER_MARK);
  rwlockWriteUnlock(&lock);
  EXPECT_EQ(lock.state, 0);
  EXPECT_EQ(lock.waiters, 0);
  EXPECT_EQ(lock.writersWaiting, 0);
}

TEST_F(LockFixture, WriterWaitsForBothReadersAndTheLastReleaseWakesIt) {
  rwlockReadLock(&lock);
  rwlockReadLock(&lock);  // a second reader (same thread, no writer waiting yet)
  std::atomic<bool> writerIn{false};
  std::thread w([&] {
    rwlockWriteLock(&lock);
    writerIn = true;
    rwlockWriteUnlock(&lock);
  });
  ASSERT_TRUE(eventually([&] { return load(lock.writersWaiting) == 1; }));
  rwlockReadUnlock(&lock);
  EXPECT_FALSE(writerIn.load());  // one reader still holds it
  EXPECT_EQ(load(lock.state), 1);
  rwlockReadUnlock(&lock);
  w.join();
  EXPECT_TRUE(writerIn.load());
}

TEST_F(LockFixture, ReaderArrivingWhileAWriterWaitsYieldsToIt) {
  std::mutex orderLock;
  std::string order;
  rwlockReadLock(&lock);
  std::thread w([&] {
    rwlockWriteLock(&lock);
    { std::lock_guard<std::mutex> g(orderLock); order += "W"; }
    rwlockWriteUnlock(&lock);
  });
  ASSERT_TRUE(eventually([&] { return load(lock.writersWaiting) == 1; }));
  std::thread r([&] {
    rwlockReadLock(&lock);
    { std::lock_guard<std::mutex> g(orderLock); order += "R"; }
    rwlockReadUnlock(&lock);
  });
  ASSERT_TRUE(eventually([&] { return load(lock.waiters) == 2; }));
  EXPECT_EQ(load(lock.state), 1);  // the new reader did not get in
  rwlockReadUnlock(&lock);
  w.join();
  r.join();
  EXPECT_EQ(order, "WR");
}

TEST_F(LockFixture, WriteUnlockLetsAllWaitingReadersInTogether) {
  constexpr int kReaders = 6;
  rwlockWriteLock(&lock);
  std::atomic<int> inside{0};
  std::atomic<bool> together{true};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; i++)
    readers.emplace_back([&] {
      rwlockReadLock(&lock);
      inside++;
      // Holding the lock, wait for all the others: only possible when they
      // were let in together.
      if (!eventually([&] { return inside.load() == kReaders; })) together = false;
      rwlockReadUnlock(&lock);
    });
  ASSERT_TRUE(eventually([&] { return load(lock.waiters) == kReaders; }));
  EXPECT_EQ(inside.load(), 0);  // a held write lock keeps every reader out
  rwlockWriteUnlock(&lock);
  for (auto &t : readers) t.join();
  EXPECT_TRUE(together.load());
  EXPECT_EQ(lock.state, 0);
}

// Many readers and writers: writers are alone, readers never see a writer.
TEST_F(LockFixture, StressKeepsWritersExclusive) {
  constexpr int kReaders = 8, kWriters = 3, kWrites = 300;
  std::atomic<int> readersIn{0}, writersIn{0}, writersDone{0};
  std::atomic<bool> broken{false};
  long a = 0, b = 0;  // changed only under the write lock, always equal outside it
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; i++)
    threads.emplace_back([&] {
      while (writersDone.load() < kWriters) {
        rwlockReadLock(&lock);
        readersIn++;
        if (writersIn.load() != 0 || a != b) broken = true;
        readersIn--;
        rwlockReadUnlock(&lock);
      }
    });
  for (int i = 0; i < kWriters; i++)
    threads.emplace_back([&] {
      for (int k = 0; k < kWrites; k++) {
        rwlockWriteLock(&lock);
        if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) broken = true;
        a++;
        std::this_thread::yield();
        b++;
        writersIn--;
        rwlockWriteUnlock(&lock);
      }
      writersDone++;
    });
  for (auto &t : threads) t.join();
  EXPECT_FALSE(broken.load());
  EXPECT_EQ(a, long(kWriters) * kWrites);
  EXPECT_EQ(a, b);
  EXPECT_EQ(lock.state, 0);
  EXPECT_EQ(lock.waiters, 0);
}

// Readers that hand the lock on to each other, so that some reader always
// holds it (each leaves only once a reader entered after it: the newest one
// is always inside), would keep a writer out for ever if new readers did not
// yield to a waiting writer. With that
// precedence the readers arriving behind a waiting writer wait, the relay
// breaks and every writer gets its turns; the readers give up only after
// far more rounds than the writers need (and then report starvation).
TEST_F(LockFixture, StreamOfOverlappingReadersDoesNotStarveAWriter) {
  constexpr int kReaders = 6, kWriters = 2, kWrites = 200;
  constexpr long kReaderRounds = 200000;
  std::atomic<int> active{kReaders}, writersDone{0};
  std::atomic<long> entries{0};
  std::atomic<bool> starved{false};
  // A reader is blocked inside the lock call (it yielded to a writer); seen
  // twice, so that a writer caught between its own two counter updates does
  // not count.
  auto readerBlocked = [&] {
    for (int i = 0; i < 2; i++) {
      if (load(lock.waiters) - load(lock.writersWaiting) <= 0) return false;
      std::this_thread::yield();
    }
    return true;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; i++)
    threads.emplace_back([&] {
      for (long n = 0; writersDone.load() < kWriters; n++) {
        if (n > kReaderRounds) {
          starved = true;
          break;
        }
        rwlockReadLock(&lock);
        long mine = ++entries;
        while (entries.load() == mine && !readerBlocked() && writersDone.load() < kWriters &&
               active.load() > 1 && !starved.load())
          std::this_thread::yield();
        rwlockReadUnlock(&lock);
      }
      active--;
    });
  for (int i = 0; i < kWriters; i++)
    threads.emplace_back([&] {
      for (int k = 0; k < kWrites; k++) {
        rwlockWriteLock(&lock);
        rwlockWriteUnlock(&lock);
      }
      writersDone++;
    });
  for (auto &t : threads) t.join();
  EXPECT_FALSE(starved.load());
  EXPECT_EQ(writersDone.load(), kWriters);
  EXPECT_EQ(lock.state, 0);
  EXPECT_EQ(lock.waiters, 0);
}

TEST_F(LockFixture, ReadSectionCountsNestedReadsAndTakesTheLockOnce) {
  RwLockReadSection s{};
  rwlockReadSectionEnter(&lock, &s);
  rwlockReadSectionEnter(&lock, &s);
  rwlockReadSectionEnter(&lock, &s);
  EXPECT_EQ(s.depth, 3);
  EXPECT_EQ(lock.state, 1);
  rwlockReadSectionLeave(&lock, &s);
  rwlockReadSectionLeave(&lock, &s);
  EXPECT_EQ(lock.state, 1);
  rwlockReadSectionLeave(&lock, &s);
  EXPECT_EQ(s.depth, 0);
  EXPECT_EQ(lock.state, 0);
  rwlockReadSectionLeave(&lock, &s);  // an unmatched leave changes nothing
  EXPECT_EQ(lock.state, 0);
}

// A thread that keeps a nested read open lets a waiting writer in after more
// than 100 reads under one hold.
TEST_F(LockFixture, LongNestedReadYieldsToAWaitingWriter) {
  RwLockReadSection s{};
  rwlockReadSectionEnter(&lock, &s);
  std::atomic<bool> writerDone{false};
  std::thread w([&] {
    rwlockWriteLock(&lock);
    rwlockWriteUnlock(&lock);
    writerDone = true;
  });
  ASSERT_TRUE(eventually([&] { return load(lock.writersWaiting) == 1; }));
  long reads = 0;
  while (!writerDone.load() && reads < 1000000) {
    rwlockReadSectionEnter(&lock, &s);
    rwlockReadSectionLeave(&lock, &s);
    reads++;
    if (reads <= RWLOCK_READS_PER_HOLD) {
      EXPECT_EQ(load(lock.writersWaiting), 1);
    }
  }
  EXPECT_TRUE(writerDone.load());
  EXPECT_GT(reads, RWLOCK_READS_PER_HOLD);
  EXPECT_EQ(s.depth, 1);
  rwlockReadSectionLeave(&lock, &s);
  w.join();
  EXPECT_EQ(lock.state, 0);
}

// A lock initialised without memory for its wait object still blocks and
// wakes correctly, also beside another such lock that shares the wait object.
TEST(RwLock, WorksWithoutItsOwnWaitObject) {
  RwLock a{}, b{};
  {
    nomemory::Scope scope;
    rwlockInit(&a);
    rwlockInit(&b);
  }
  ASSERT_EQ(a.event, nullptr);
  ASSERT_EQ(b.event, nullptr);

  // a reader waits while a writer holds the lock, untouched by the other lock
  rwlockWriteLock(&a);
  std::atomic<int> got{0};
  std::thread reader([&] {
    rwlockReadLock(&a);
    got = 1;
    rwlockReadUnlock(&a);
  });
  EXPECT_TRUE(eventually([&] { return load(a.waiters) == 1; }));
  rwlockReadLock(&b);
  rwlockReadUnlock(&b);
  rwlockWriteLock(&b);
  rwlockWriteUnlock(&b);
  EXPECT_EQ(got.load(), 0);
  rwlockWriteUnlock(&a);
  reader.join();
  EXPECT_EQ(got.load(), 1);

  // a writer waits for a reader; the read release wakes it
  rwlockReadLock(&a);
  std::thread writer([&] {
    rwlockWriteLock(&a);
    got = 2;
    rwlockWriteUnlock(&a);
  });
  EXPECT_TRUE(eventually([&] { return load(a.writersWaiting) == 1; }));
  EXPECT_EQ(got.load(), 1);
  rwlockReadUnlock(&a);
  writer.join();
  EXPECT_EQ(got.load(), 2);
  EXPECT_EQ(a.state, 0);
  rwlockDestroy(&a);
  rwlockDestroy(&b);
}
