// The index queue: the record layout on disk, spill files, growth, the
// order and the cut to 200, queue files left by a crash (torn header, zero
// entries, duplicates, bad ids, empty commands, interrupted commands),
// statuses and priorities, the lock order of a growth, and the re-run of
// entries whose delayed commit never came.
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "engine/indexing/indexer.h"
#include "foundation/rwlock.h"
#include "indexfixture.h"

using namespace std::string_literals;

namespace {

int64_t g_fakeNow = 1700000000;
int64_t fakeNow() { return g_fakeNow; }

class IndexQueue : public IndexFixture {
 protected:
  void SetUp() override {
    indexqueueSetClock(fakeNow);
    IndexFixture::SetUp();
  }
  void TearDown() override {
    IndexFixture::TearDown();
    indexqueueSetClock(nullptr);
  }
  std::string spill(int32_t id) { return dir_ + "/Status/" + std::to_string(id) + ".cmd"; }
};

uint32_t word(const std::string &bytes, size_t offset) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
  return v;
}

}  // namespace

TEST_F(IndexQueue, EntriesAreWrittenAtTheirOffsetsInLittleEndian) {
  ASSERT_EQ(indexqueueAdd(7, "/ZELADD?a.idx&PRIORITY=-12x", "127.0.0.1"), INDEXQ_OK);
  std::string file = testReadFile(mainFile("indexq.dat"));
  ASSERT_EQ(file.size(), 10u * 444u);  // a new queue file has 10 slots
  EXPECT_EQ(word(file, 0), 7u);
  EXPECT_EQ(static_cast<int32_t>(word(file, 4)), -12);  // the priority from the command
  EXPECT_EQ(word(file, 8), 0u);
  EXPECT_EQ(static_cast<int32_t>(word(file, 12)), -1);
  EXPECT_EQ(word(file, 28), static_cast<uint32_t>(g_fakeNow));
  EXPECT_EQ(file.substr(32, 10), "127.0.0.1\0"s);
  EXPECT_EQ(std::string(file.c_str() + 49), "/ZELADD?a.idx&PRIORITY=-12x");
  EXPECT_EQ(file.substr(177, 259), std::string(259, '\0'));
  EXPECT_EQ(word(file, 436), 0u);
  EXPECT_EQ(static_cast<int32_t>(word(file, 440)), INDEXQ_STATUS_QUEUED);
  std::string info = testReadFile(mainFile("info.db"));
  EXPECT_EQ(word(info, 4), 10u);
  EXPECT_EQ(word(info, 8), 1u);
}

TEST_F(IndexQueue, PriorityText) {
  struct {
    const char *command;
    int32_t priority;
  } cases[] = {{"/ZELADD?x", 0},         {"/ZELADD?x&PRIORITY=5", 5},   {"/ZELADD?x&PRIORITY=+5&PRIORITY=9", 5},
               {"/ZELADD?x&PRIORITY=-3", -3}, {"/ZELADD?x&priority=4", 0}, {"/ZELADD?x&PRIORITY=99999999999", 2147483647},
               {"/ZELADD?x&PRIORITY=abc", 0}};
  for (const auto &c : cases) EXPECT_EQ(indexqueueParsePriority(c.command), c.priority) << c.command;
}

TEST_F(IndexQueue, LongCommandsAreSpilledAndTheFileGoesWhenTheEntryFinishes) {
  std::string inline126 = "/ZELADD?" + std::string(118, 'a');
  std::string spilled127 = "/ZELADD?" + std::string(119, 'b');
  std::string longer = "/ZELADD?" + std::string(5000, 'c') + "&PRIORITY=3";
  ASSERT_EQ(inline126.size(), 126u);
  ASSERT_EQ(indexqueueAdd(1, inline126.c_str(), "127.0.0.1"), INDEXQ_OK);
  ASSERT_EQ(indexqueueAdd(2, spilled127.c_str(), "127.0.0.1"), INDEXQ_OK);
  ASSERT_EQ(indexqueueAdd(3, longer.c_str(), "127.0.0.1"), INDEXQ_OK);
  EXPECT_FALSE(std::filesystem::exists(spill(1)));
  EXPECT_EQ(testReadFile(spill(2)), spilled127 + "\n");
  EXPECT_EQ(testReadFile(spill(3)), longer + "\n");
  std::vector<IndexQueueEntry> list = entries();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 3);  // the priority found beyond the first 127 characters
  EXPECT_EQ(list[0].spilled, 1);
  EXPECT_EQ(std::string(list[0].command), longer.substr(0, 127));
  // Taking the entry keeps the file; finishing it removes it.
  IndexQueueEntry taken{};
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  std::vector<char> text(65536);
  indexqueueReadCommand(&taken, text.data(), text.size());
  EXPECT_EQ(std::string(text.data()), longer);
  EXPECT_TRUE(std::filesystem::exists(spill(3)));
  indexqueueFinish(3, INDEXQ_STATUS_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(spill(3)));
  EXPECT_TRUE(std::filesystem::exists(spill(2)));
}

TEST_F(IndexQueue, ASpillFileThatCannotBeWrittenFailsTheAdd) {
  std::filesystem::remove_all(dir_ + "/Status");
  ASSERT_TRUE(testWriteFile(dir_ + "/Status", "a file where the directory should be"));
  std::string command = "/ZELADD?" + std::string(200, 'x');
  EXPECT_EQ(indexqueueAdd(1, command.c_str(), "127.0.0.1"), INDEXQ_ERR_SPILL);
  EXPECT_EQ(header().count, 0);
  EXPECT_EQ(indexqueueGetStatus(1, 1), INDEXQ_STATUS_NO_ENTRY);
  EXPECT_TRUE(has(log(), "Error: Unable to write the command file")) << log();
  EXPECT_EQ(indexqueueAdd(2, "/ZELSYNC", "127.0.0.1"), INDEXQ_OK);  // short ones still go in
}

TEST_F(IndexQueue, TheTenthAddGrowsTheFileTo110Slots) {
  for (int32_t id = 1; id <= 9; id++) ASSERT_EQ(indexqueueAdd(id, "/ZELSYNC", "127.0.0.1"), INDEXQ_OK);
  EXPECT_EQ(std::filesystem::file_size(mainFile("indexq.dat")), 4440u);
  ASSERT_EQ(indexqueueAdd(10, "/ZELSYNC", "127.0.0.1"), INDEXQ_OK);
  EXPECT_EQ(std::filesystem::file_size(mainFile("indexq.dat")), 48840u);
  EXPECT_EQ(header().capacity, 110);
  EXPECT_EQ(header().count, 10);
  for (int32_t id = 1; id <= 10; id++) EXPECT_EQ(indexqueueGetStatus(id, 1), INDEXQ_STATUS_QUEUED);
}

TEST_F(IndexQueue, OrderStatePrioritySequenceAndId) {
  ASSERT_EQ(indexqueueAdd(1, "/ZELSYNC", "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAdd(2, "/ZELSYNC", "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAdd(3, "/ZELSYNC&PRIORITY=5", "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAddEx(4, "/ZELSYNC&PRIORITY=99", "127.0.0.1", -1, INDEXQ_STATE_FINISHED), 0);
  ASSERT_EQ(indexqueueAddEx(5, "/ZELSYNC&PRIORITY=99", "127.0.0.1", -1, INDEXQ_STATE_FINISHED), 0);
  std::vector<int32_t> ids;
  for (const IndexQueueEntry &e : entries()) ids.push_back(e.id);
  // Queued by priority then id; finished last, most recently finished first.
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 1, 2, 5, 4}));
  IndexQueueEntry a = entry(1, "/x", 0, -7, -1, 0), b = entry(2, "/x", 0, -7, -1, 0);
  EXPECT_EQ(indexqueueCompareEntries(&a, &b), -1);
  EXPECT_EQ(indexqueueCompareEntries(&b, &a), 1);
  EXPECT_EQ(indexqueueCompareEntries(&a, &a), 0);
  // A priority set later is used at the next sort.
  indexqueueSetPriority(2, 50, 1);
  ASSERT_EQ(indexqueueAdd(6, "/ZELSYNC", "127.0.0.1"), 0);
  EXPECT_EQ(entries()[0].id, 2);
}

TEST_F(IndexQueue, StatusesOfUnknownIdsAndTheCurrentId) {
  EXPECT_EQ(indexqueueGetStatus(42, 1), INDEXQ_STATUS_NO_ENTRY);
  EXPECT_EQ(indexqueueGetStatus(-3, 0), INDEXQ_STATUS_NO_ENTRY);
  indexqueueSetStatus(42, 50, 1);  // ignored
  EXPECT_EQ(header().count, 0);
  ASSERT_EQ(indexqueueAdd(1, "/ZELSYNC", "127.0.0.1"), 0);
  indexqueueSetStatus(1, 40, 1);
  EXPECT_EQ(indexqueueGetStatus(1, 0), 40);
  indexqueueSetCurrentId(-5);
  EXPECT_EQ(indexqueueGetCurrentId(), -1);
  indexqueueSetCurrentId(9);
  EXPECT_EQ(indexqueueGetCurrentId(), 9);
  indexqueueSetCurrentId(-1);
  EXPECT_EQ(indexqueueNextId(), 1);
  EXPECT_EQ(indexqueueNextId(), 2);
}

// Loads keep every queued entry and the most recently finished ones up to 200.
TEST_F(IndexQueue, TheLoadCutsTheOldestFinishedEntriesBeyond200) {
  struct {
    int32_t queued, finished;
    size_t kept;
  } cases[] = {{150, 100, 200}, {250, 10, 260}, {0, 300, 200}};
  for (const auto &c : cases) {
    std::vector<IndexQueueEntry> list;
    int32_t id = 1;
    for (int32_t i = 0; i < c.finished; i++) list.push_back(entry(id++, "/ZELSYNC", 2, -1, i));
    for (int32_t i = 0; i < c.queued; i++) list.push_back(entry(id++, "/ZELSYNC", 0, -7));
    writeRawAndLoad({id, static_cast<int32_t>(list.size()), static_cast<int32_t>(list.size()), c.finished}, list);
    std::vector<IndexQueueEntry> got = entries();
    ASSERT_EQ(got.size(), c.kept) << c.queued << "/" << c.finished;
    int32_t queued = 0;
    for (const IndexQueueEntry &e : got) queued += e.state == 0;
    EXPECT_EQ(queued, c.queued);
    if (c.finished > 0 && c.kept - static_cast<size_t>(c.queued) > 0) {
      EXPECT_EQ(got.back().sequence, c.finished - static_cast<int32_t>(c.kept - static_cast<size_t>(c.queued)));
    }
  }
}

// Queue files a crash or a power loss can leave.
TEST_F(IndexQueue, CrashStatesAreRepairedAtLoad) {
  std::vector<IndexQueueEntry> list = {
      entry(5, "/ZELSYNC", 0, -7),
      entry(5, "/ZELSYNC duplicate", 0, -7),       // dropped
      entry(0, "/ZELSYNC", 0, -7),                  // dropped
      entry(-4, "/ZELSYNC", 1, 50),                 // dropped
      entry(6, "", 0, -7),                          // finished with -5
      entry(7, "/ZELADD?a", 1, 30),                 // retried
      entry(8, "/ZELADD?b", 1, 30, -1, 0, 1),       // retried before: finished with -10
      entry(9, "/ZELBACKUP?/tmp/x", 1, 0),          // never retried: -10
      entry(10, "/ZELSYNC", 7, 0),                  // a state that does not exist: -10
      entry(11, "/ZELSYNC", 2, -1, 3),
  };
  // A torn header: next id behind the ids in use, a count past the file's
  // slots and a capacity the file does not back.
  writeRawAndLoad({2, 100000000, 10 + 5, 0}, list, 10);
  EXPECT_TRUE(has(log(), "does not match")) << log();
  IndexQueueHeader h{};
  std::vector<IndexQueueEntry> got = entries(&h);
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(h.count, 7);
  EXPECT_LT(h.capacity, 1000);
  EXPECT_GE(h.nextId, 12);
  EXPECT_GE(h.lastDoneSequence, 4 + 4);
  EXPECT_LT(std::filesystem::file_size(mainFile("indexq.dat")), 1000u * 444u);
  auto find = [&](int32_t id) {
    for (const IndexQueueEntry &e : got)
      if (e.id == id) return e;
    return entry(-1, "", -1, 0);
  };
  EXPECT_EQ(find(5).state, 0);
  EXPECT_EQ(std::string(find(5).command), "/ZELSYNC");
  EXPECT_EQ(find(6).state, 2);
  EXPECT_EQ(find(6).status, INDEXQ_STATUS_BAD_COMMAND);
  EXPECT_EQ(find(7).state, 0);
  EXPECT_EQ(find(7).status, INDEXQ_STATUS_RETRYING);
  EXPECT_EQ(find(7).retries, 1);
  EXPECT_EQ(find(8).status, INDEXQ_STATUS_INTERRUPTED);
  EXPECT_EQ(find(9).status, INDEXQ_STATUS_INTERRUPTED);
  EXPECT_EQ(find(10).status, INDEXQ_STATUS_INTERRUPTED);
  EXPECT_EQ(find(11).status, -1);
  EXPECT_TRUE(has(log(), "Retrying index command 7")) << log();
  // The sequences of the finished entries are all different.
  std::set<int32_t> sequences;
  for (const IndexQueueEntry &e : got)
    if (e.state == 2) {
      EXPECT_TRUE(sequences.insert(e.sequence).second) << e.id;
    }
  // A new id never meets an old one.
  int32_t next = indexqueueNextId();
  EXPECT_EQ(find(next).id, -1);
  ASSERT_EQ(indexqueueAdd(next, "/ZELSYNC", "127.0.0.1"), INDEXQ_OK);
}

TEST_F(IndexQueue, AHeaderWithZeroEntriesOverAFullFile) {
  std::vector<IndexQueueEntry> list = {entry(1, "/ZELSYNC", 0, -7), entry(2, "/ZELSYNC", 0, -7)};
  writeRawAndLoad({3, 10, 0, 0}, list, 10);
  EXPECT_EQ(header().count, 0);
  // The slots are cleared, and the ids stay ahead of the header's.
  ASSERT_EQ(indexqueueAdd(indexqueueNextId(), "/ZELSYNC", "127.0.0.1"), INDEXQ_OK);
  std::vector<IndexQueueEntry> got = entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 3);
}

TEST_F(IndexQueue, AMissingOrShortQueueFileStartsEmpty) {
  closeEngine();
  std::filesystem::remove(mainFile("indexq.dat"));
  openEngine(false);
  EXPECT_EQ(header().count, 0);
  EXPECT_EQ(header().nextId, 1);
  ASSERT_EQ(indexqueueAdd(indexqueueNextId(), "/ZELSYNC", "127.0.0.1"), 0);
  // A file cut inside its first entry: the header's count is not believed.
  closeEngine();
  std::filesystem::resize_file(mainFile("indexq.dat"), 100);
  openEngine(false);
  EXPECT_EQ(header().count, 0);
  EXPECT_GE(header().nextId, 2);
}

TEST_F(IndexQueue, ARestartKeepsEveryState) {
  ASSERT_EQ(indexqueueAdd(1, "/ZELSYNC", "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAdd(2, "/ZELADD?x", "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAdd(3, "/ZELADD?y", "127.0.0.1"), 0);
  IndexQueueEntry taken{};
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  indexqueueFinish(taken.id, -1);
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);  // stays running: the process "dies"
  int32_t runningId = taken.id;
  restart();
  std::vector<IndexQueueEntry> got = entries();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].state, 0);
  EXPECT_EQ(got[2].state, 2);
  EXPECT_EQ(got[2].id, 1);
  EXPECT_EQ(indexqueueGetStatus(runningId, 1), INDEXQ_STATUS_RETRYING);
  EXPECT_EQ(indexqueueGetStatus(3, 1), runningId == 3 ? INDEXQ_STATUS_RETRYING : INDEXQ_STATUS_QUEUED);
}

// INDEXERGETSTATUS holds the engine read lock and then asks the queue; an add
// that must grow the file takes the engine write lock. The add grows before
// it enters the queue, so the two never wait for each other.
TEST_F(IndexQueue, AGrowthNeverWaitsInsideTheQueueForTheEngineLock) {
  for (int32_t id = 1; id <= 9; id++) ASSERT_EQ(indexqueueAdd(id, "/ZELSYNC", "127.0.0.1"), 0);
  std::promise<void> readerHolds;
  std::promise<void> releaseReader;
  std::thread reader([&] {
    engineLock(ENGINE_LOCK_READ);
    readerHolds.set_value();
    releaseReader.get_future().wait();
    EXPECT_EQ(indexqueueGetStatus(1, 1), INDEXQ_STATUS_QUEUED);
    engineUnlock();
  });
  readerHolds.get_future().wait();
  auto adder = std::async(std::launch::async, [] {
    int rc = indexqueueAdd(10, "/ZELSYNC", "127.0.0.1");  // the tenth add: growth
    return rc;
  });
  // Once the adder waits for the engine lock, the reader asks the queue.
  RwLock *lock = engineGetIndexLock();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (__atomic_load_n(&lock->writersWaiting, __ATOMIC_SEQ_CST) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GT(__atomic_load_n(&lock->writersWaiting, __ATOMIC_SEQ_CST), 0);
  releaseReader.set_value();
  ASSERT_EQ(adder.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(adder.get(), INDEXQ_OK);
  reader.join();
  EXPECT_EQ(header().capacity, 110);
}

// With delayed sync, entries finished after the last commit run again when
// the process ended before the commit.
TEST_F(IndexQueue, EntriesFinishedAfterTheLastCommitAreQueuedAgain) {
  indexerSetCommandHandler("ZELADD?", [](const char *, int32_t) { return INDEXQ_STATUS_SUCCESS; });
  std::string longAdd = "/ZELADD?" + std::string(300, 'p');
  ASSERT_EQ(indexqueueAdd(1, "/ZELADD?committed", "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAdd(2, longAdd.c_str(), "127.0.0.1"), 0);
  ASSERT_EQ(indexqueueAdd(3, "/ZELSYNC", "127.0.0.1"), 0);
  IndexQueueEntry taken{};
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  indexqueueFinish(1, -1);
  ASSERT_EQ(indexqueueMarkCommitted(), 0);
  EXPECT_EQ(indexqueueReadSyncState(nullptr), 0);
  ASSERT_EQ(indexqueueMarkUncommitted(header().lastDoneSequence), 0);
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  indexqueueFinish(2, -1);
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  indexqueueFinish(3, -1);
  EXPECT_TRUE(std::filesystem::exists(spill(2)));  // kept until the commit
  int32_t first = -1;
  EXPECT_EQ(indexqueueReadSyncState(&first), 1);
  EXPECT_EQ(first, 1);
  restart();
  EXPECT_EQ(indexqueueGetStatus(1, 1), -1);
  EXPECT_EQ(indexqueueGetStatus(2, 1), INDEXQ_STATUS_RETRYING);
  EXPECT_EQ(indexqueueGetStatus(3, 1), -1);  // ZELSYNC changed nothing
  EXPECT_EQ(indexqueueReadSyncState(nullptr), 0);
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  EXPECT_EQ(taken.id, 2);
  std::vector<char> text(65536);
  indexqueueReadCommand(&taken, text.data(), text.size());
  EXPECT_EQ(std::string(text.data()), longAdd);
  // A commit lets the kept texts go.
  ASSERT_EQ(indexqueueMarkUncommitted(header().lastDoneSequence), 0);
  indexqueueFinish(2, -1);
  EXPECT_TRUE(std::filesystem::exists(spill(2)));
  ASSERT_EQ(indexqueueMarkCommitted(), 0);
  EXPECT_FALSE(std::filesystem::exists(spill(2)));
  indexerSetCommandHandler("ZELADD?", nullptr);
}

TEST_F(IndexQueue, ReadOnlyAddsNothingAndKeepsAnInMemoryQueue) {
  closeEngine();
  engineReadOnly = 1;
  openEngine(false);
  std::string before = testReadFile(mainFile("indexq.dat"));
  EXPECT_EQ(indexqueueAdd(1, "/ZELSYNC", "127.0.0.1"), INDEXQ_ERR_READ_ONLY);
  EXPECT_EQ(indexqueueIsOpen(), 1);
  EXPECT_EQ(indexqueueGetStatus(1, 1), INDEXQ_STATUS_NO_ENTRY);
  EXPECT_EQ(testReadFile(mainFile("indexq.dat")), before);
}

// Numbers at the top of their range in a damaged file are bounded, so the ids
// and sequences counted on from them never overflow.
TEST_F(IndexQueue, NumbersAtTheEndOfTheirRangeAreBounded) {
  std::vector<IndexQueueEntry> list = {entry(2147483647, "/ZELSYNC", 0, -7), entry(3, "/ZELSYNC", 2, -1, 2147483647),
                                       entry(4, "/ZELSYNC", 1, 0)};
  writeRawAndLoad({2147483647, 10, 3, 2147483647}, list, 10);
  IndexQueueHeader h = header();
  EXPECT_EQ(h.count, 2);  // the id past the bound is dropped
  EXPECT_LE(h.nextId, 2000000000);
  EXPECT_LE(h.lastDoneSequence, 2000000000);
  int32_t id = indexqueueNextId();
  ASSERT_EQ(indexqueueAdd(id, "/ZELSYNC", "127.0.0.1"), INDEXQ_OK);
  IndexQueueEntry taken{};
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  EXPECT_GE(indexqueueFinish(taken.id, -1), 0);
}
