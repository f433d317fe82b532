// The indexer loop: the command-name parser and its table, passes under a
// clock of the test's own (no pass sleeps for real), idleness through a
// named event and FastIndex through the registry store and the settings
// event, the results of the dispatch, entries without text, the stop file,
// re-initialisation refused without a complete backup, the delayed commit;
// and the engine program: index commands sent with curl and a raw client,
// ZELINITIAL, ZELSHUTDOWN, a restart over queue files with entries in every
// state.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "engine/core/enginemain.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexlistener.h"
#include "foundation/dir.h"
#include "indexfixture.h"
#include "indexprogram.h"
#include "platform/osnamedevent.h"
#include "platform/osregistry.h"

namespace {

std::atomic<int64_t> g_nowMs{1700000000000};
std::atomic<int64_t> g_slept{0};
int64_t fakeNow() { return g_nowMs.load() / 1000; }
int64_t fakeNowMs() { return g_nowMs.load(); }
void fakeSleep(int32_t ms) {
  g_nowMs += ms;
  g_slept += ms;
}
// The idle event is looked at without waiting; a wait that would have run
// out moves the clock instead.
int fakeWaitIdle(int32_t ms) {
  OsNamedEvent *event = engineGetIdleEvent();
  if (event && osNamedEventWait(event, 0) == 0) return 1;
  fakeSleep(ms);
  return 0;
}
const IndexerHooks kFakeHooks = {fakeNow, fakeNowMs, fakeSleep, fakeWaitIdle};

class Indexer : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    indexerSetHooks(&kFakeHooks);
    indexqueueSetClock(fakeNow);
    // An idle event of this test's own name: other test processes set the
    // real one.
    eventName_ = "tamrix_idle_test_" + std::to_string(getpid());
    ASSERT_EQ(osNamedEventCreate(eventName_.c_str(), 1, 0, &idle_, nullptr), 0);
    osNamedEventReset(idle_);
    engineSetIdleEvent(idle_);
    indexerStartLoop(&loop_);
  }
  void TearDown() override {
    engineSetIdleEvent(nullptr);
    osNamedEventClose(&idle_);
    osNamedEventRemove(eventName_.c_str());
    indexerSetHooks(nullptr);
    indexqueueSetClock(nullptr);
    IndexFixture::TearDown();
  }
  int32_t add(const std::string &command) {
    int32_t id = indexqueueNextId();
    EXPECT_EQ(indexqueueAdd(id, command.c_str(), "127.0.0.1"), INDEXQ_OK);
    return id;
  }
  std::string eventName_;
  OsNamedEvent *idle_ = nullptr;
  IndexerLoop loop_{};
};

bool awaitTrue(const std::function<bool()> &condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until && !condition())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return condition();
}

std::string g_handled;
int32_t recordingHandler(const char *parameters, int32_t id) {
  g_handled = std::string(parameters) + "#" + std::to_string(id);
  return -1;
}

}  // namespace

TEST(IndexerCommands, NamesAreParsedOnceByTheTable) {
  struct {
    const char *command;
    int32_t row;
    const char *parameters;
  } cases[] = {
      {"/ZELADD?x.idx&ZELDBNAME=News", 0, "x.idx&ZELDBNAME=News"},
      {"/ZELadd?x", 0, "x"},                           // the name ignores case
      {"/zeladd?x", INDEXER_NO_ZEL, nullptr},          // "/ZEL" must stand as it is
      {"/ZELADDDATA?x", INDEXER_UNRECOGNISED, nullptr},
      {"/ZELCOMPACT HTTP/1.0", 1, ""},                 // cut at the blank
      {"/VORN/ZELSYNC", INDEXER_CMD_SYNC, ""},
      {"/ZELSHUTDOWN", INDEXER_CMD_SHUTDOWN, ""},
      {"/ZELINITIAL?/backups/monday", INDEXER_CMD_INITIAL, "?/backups/monday"},
      {"/ZELADD?c:\\ZELSHUTDOWN\\a.idx", 0, "c:\\ZELSHUTDOWN\\a.idx"},
      {"/ZELDELDBASE?zeldbname=a", 7, "zeldbname=a"},
      {"/ZELREMOVEDBASE?dbnum=2", 8, "dbnum=2"},
      {"/ZELBACKUP?/x", 15, "/x"},
      {"/hello", INDEXER_NO_ZEL, nullptr},
      {"", INDEXER_NO_ZEL, nullptr},
  };
  for (const auto &c : cases) {
    const char *parameters = nullptr;
    size_t length = 0;
    EXPECT_EQ(indexerFindCommand(c.command, nullptr, &parameters, &length), c.row) << c.command;
    if (c.parameters) {
      EXPECT_EQ(std::string(parameters, length), c.parameters) << c.command;
    }
  }
  EXPECT_EQ(indexerFindCommand(nullptr, nullptr, nullptr, nullptr), INDEXER_NO_ZEL);
  int32_t count = 0;
  const IndexCommand *table = indexerGetCommands(&count);
  ASSERT_EQ(count, 16);
  EXPECT_STREQ(table[INDEXER_CMD_SHUTDOWN].name, "ZELSHUTDOWN");
  EXPECT_STREQ(table[INDEXER_CMD_SYNC].name, "ZELSYNC");
  EXPECT_STREQ(table[INDEXER_CMD_INITIAL].name, "ZELINITIAL");
}

TEST_F(Indexer, ACommandWaitsForIdlenessOrFastIndex) {
  int32_t id = add("/ZELSYNC");
  g_slept = 0;
  EXPECT_EQ(indexerRunPass(&loop_), 0);
  EXPECT_EQ(indexqueueGetStatus(id, 1), INDEXQ_STATUS_QUEUED);
  EXPECT_EQ(g_slept.load(), 2000);  // the idle wait and the pause, on the test's clock
  EXPECT_EQ(engineUserIdle.load(), 0);
  // The host product says the user is idle.
  ASSERT_EQ(osNamedEventSet(idle_), 0);
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(engineUserIdle.load(), 1);
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  EXPECT_TRUE(has(log(), "Sync Mapped Files...Completed")) << log();
  EXPECT_TRUE(has(log(), "Index command finished. Took 0 Seconds")) << log();
  osNamedEventReset(idle_);

  // FastIndex written to the registry store and announced by "tamrix_settings".
  int32_t second = add("/ZELSYNC");
  EXPECT_EQ(indexerRunPass(&loop_), 0);
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1), 0u);
  // (A settings event of this test's own name: other processes set the real one.)
  static std::string settingsName;
  settingsName = "tamrix_settings_test_" + std::to_string(getpid());
  OsNamedEvent *settings = nullptr;
  ASSERT_EQ(osNamedEventCreate(settingsName.c_str(), 1, 0, &settings, nullptr), 0);
  ASSERT_EQ(osNamedEventSet(settings), 0);
  std::thread(engineSettingsWatchThread, const_cast<char *>(settingsName.c_str())).detach();
  EXPECT_TRUE(awaitTrue([] { return engineFastIndex.load() == 1; }));
  osNamedEventReset(settings);
  osNamedEventClose(&settings);
  osNamedEventRemove(settingsName.c_str());
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(second, 1), -1);
  EXPECT_EQ(loop_.priority, 0);  // FastIndex runs at normal priority
  osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0);
}

TEST_F(Indexer, ResultsOfTheDispatch) {
  engineFastIndex = 1;
  struct {
    const char *command;
    int32_t status;
    const char *logged;
  } cases[] = {
      {"/ZELSYNC", -1, "Index Queue Command: ZELSYNC"},
      {"/zeladd?x", -5, "Index command not recognised: \"/zeladd?x\"."},
      {"/ZELADDDATA?x", -5, "Warning: Index command not recognised: \"/ZELADDDATA?x\"."},
      {"/ZELADD?x.idx", -5, "Warning: Index command ZELADD? is not available in this build"},
      {"/ZELCOMPACT HTTP/1.0", -5, "Index Queue Command: ZELCOMPACT"},
      {"/ZELBACKUP?/tmp/b", -5, "Warning: Index command ZELBACKUP? is not available in this build"},
      {"/hello", -5, "Index command not recognised: \"/hello\"."},
      {"/ZELINITIAL?/no/such/backup", INDEXER_INIT_NO_BACKUP, "Recover from backup failed"},
  };
  for (const auto &c : cases) {
    int32_t id = add(c.command);
    EXPECT_EQ(indexerRunPass(&loop_), 1) << c.command;
    EXPECT_EQ(indexqueueGetStatus(id, 1), c.status) << c.command;
    EXPECT_TRUE(has(log(), c.logged)) << c.command << "\n" << log();
  }
  // Nothing of the index was thrown away by the refused re-initialisation.
  EXPECT_EQ(header().count, 8);
  // ZELSHUTDOWN finishes with -1 and is not logged as a queue command.
  int32_t id = add("/ZELSHUTDOWN");
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  EXPECT_FALSE(has(log(), "Index Queue Command: ZELSHUTDOWN")) << log();
  // An installed handler gets the text after the name and the id.
  indexerSetCommandHandler("ZELADD?", recordingHandler);
  id = add("/ZELADD?a.idx&DELETE HTTP/1.1");
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(g_handled, "a.idx&DELETE#" + std::to_string(id));
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  indexerSetCommandHandler("ZELADD?", nullptr);
}

TEST_F(Indexer, AnEntryWhoseTextIsGoneFinishesAsABadCommand) {
  engineFastIndex = 1;
  int32_t id = add("/ZELADD?" + std::string(300, 'q'));
  std::filesystem::remove(dir_ + "/Status/" + std::to_string(id) + ".cmd");
  int32_t next = add("/ZELSYNC");
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(id, 1), INDEXQ_STATUS_BAD_COMMAND);
  // It does not block the queue.
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(next, 1), -1);
}

int32_t stoppedHandler(const char *, int32_t) { return INDEXER_RESULT_STOPPED; }

// A command cut short by the stop stays running, so the next start runs it
// again; whether a command changes the index does not wait for its handler.
TEST_F(Indexer, ACommandCutShortByTheStopRunsAgainAtTheNextStart) {
  engineFastIndex = 1;
  indexerSetCommandHandler("ZELADD?", stoppedHandler);
  int32_t id = add("/ZELADD?" + std::string(200, 'a'));  // spilled: the file stays for the retry
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(entries()[0].state, INDEXQ_STATE_RUNNING);
  EXPECT_TRUE(has(log(), "was cut short by the stop")) << log();
  indexerSetCommandHandler("ZELADD?", nullptr);
  EXPECT_EQ(indexerCommandMarksChanges("/ZELADD?x"), 1);
  EXPECT_EQ(indexerCommandMarksChanges("/ZELSYNC"), 0);
  restart();
  EXPECT_EQ(indexqueueGetStatus(id, 1), INDEXQ_STATUS_RETRYING);
  indexerSetCommandHandler("ZELADD?", recordingHandler);
  engineFastIndex = 1;
  indexerStartLoop(&loop_);
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(g_handled, std::string(200, 'a') + "#" + std::to_string(id));
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  indexerSetCommandHandler("ZELADD?", nullptr);
}

TEST_F(Indexer, AQueueWhoseFirstEntryRunsTakesNothing) {
  engineFastIndex = 1;
  add("/ZELSYNC");
  IndexQueueEntry taken{};
  ASSERT_EQ(indexqueueTakeFirst(&taken), 1);
  int32_t second = add("/ZELSYNC&PRIORITY=-1");
  EXPECT_EQ(entries()[0].state, 0);  // the add sorted the running one back
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(second, 1), -1);
}

TEST_F(Indexer, TheStopFileStopsAfterThePass) {
  char cwd[4096] = ".";
  ASSERT_NE(dirGetCurrent(cwd, sizeof cwd), nullptr);
  std::string old = cwd;
  ASSERT_EQ(dirSetCurrent(dir_.c_str()), 1);
  engineFastIndex = 1;
  int32_t id = add("/ZELSYNC");
  ASSERT_TRUE(testWriteFile(dir_ + "/zel.stop", ""));
  EXPECT_EQ(indexerRunPass(&loop_), 1);  // the command of the pass still runs
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  EXPECT_EQ(engineShutdown.load(), 1);
  EXPECT_TRUE(has(log(), "PZEL Stopping because file zel.stop exists...")) << log();
  indexerMainLoop();  // returns at once
  dirSetCurrent(old.c_str());
}

TEST_F(Indexer, NoQueueMeansAPausedIndexer) {
  indexqueueClose();
  g_slept = 0;
  EXPECT_EQ(indexerRunPass(&loop_), 0);
  EXPECT_TRUE(has(log(), "Error: Invalid index queue, index thread paused...")) << log();
  EXPECT_EQ(g_slept.load(), 1000);
}

class DelayedIndexer : public Indexer {
 protected:
  void SetUp() override {
    extraServer_ = "DelayedSync=1\nMaxSyncDelay=60\n";
    Indexer::SetUp();
  }
};

// Changes wait for the commit; one lost with the process runs again.
TEST_F(DelayedIndexer, CommitsWaitAndALostCommitRunsTheCommandAgain) {
  engineFastIndex = 1;
  indexerSetCommandHandler("ZELADD?", recordingHandler);
  int32_t id = add("/ZELADD?a.idx");
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  EXPECT_EQ(loop_.pendingChanges, 1);
  EXPECT_EQ(indexqueueReadSyncState(nullptr), 1);
  EXPECT_FALSE(has(log(), "Delayed sync mode: Starting commit"));
  // The process ends here without its commit: the start runs the command again.
  restart();
  EXPECT_EQ(indexqueueGetStatus(id, 1), INDEXQ_STATUS_RETRYING);
  engineFastIndex = 1;
  indexerStartLoop(&loop_);
  EXPECT_EQ(indexerRunPass(&loop_), 1);
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);
  // Before MaxSyncDelay nothing is committed; after it the next pass commits.
  g_nowMs += 30000;
  indexerRunPass(&loop_);
  EXPECT_EQ(loop_.pendingChanges, 1);
  g_nowMs += 31000;
  indexerRunPass(&loop_);
  EXPECT_EQ(loop_.pendingChanges, 0);
  EXPECT_TRUE(has(log(), "Delayed sync mode: Finished commit")) << log();
  EXPECT_EQ(indexqueueReadSyncState(nullptr), 0);
  restart();
  EXPECT_EQ(indexqueueGetStatus(id, 1), -1);  // committed: not run again
  indexerSetCommandHandler("ZELADD?", nullptr);
}

// ---- The engine program ----

TEST_F(IndexProgram, IndexCommandsWithCurlAndARawClient) {
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1), 0u);
  start();
  EXPECT_TRUE(has(output_, "Index pipe ready for index commands at " + indexPipe())) << output_;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/index/main/info.db"));
  EXPECT_TRUE(has(appLog(), "No Database found.")) << appLog();
  EXPECT_EQ(curlIndex("ZELSYNC"), "\n\nINDEXID=1\n\n\n");
  EXPECT_TRUE(await([this] { return has(indexLog(), "Sync Mapped Files...Completed"); })) << indexLog();
  EXPECT_EQ(send("/ZELADD?c:\\docs\\a.idx"), "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n\n\nINDEXID=2\n\n\n");
  EXPECT_TRUE(await([this] { return has(indexLog(), "Indexing Error: Cannot open index file \"c:\\docs\\a.idx\""); }))
      << indexLog();
  // A file that is there is indexed and then deleted.
  std::string idx = dir_ + "/one.idx";
  ASSERT_TRUE(testWriteFile(idx, "#ZELREFERENCE one\n#ZELDBNAME Default\n#ZELCONTENT\nalpha\n#ZELENDDOC\n#ZELENDDATA\n"));
  EXPECT_EQ(curlIndex("ZELADD?" + idx + "&DELETE"), "\n\nINDEXID=3\n\n\n");
  EXPECT_TRUE(await([this, idx] { return has(indexLog(), "Deleting index file \"" + idx + "\""); })) << indexLog();
  EXPECT_FALSE(std::filesystem::exists(idx));
  // Re-initialisation: the queue holds only that command, finished; ids restart.
  EXPECT_EQ(send("/ZELINITIAL"), "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n\n\nINDEXID=1\n\n\n");
  EXPECT_TRUE(await([this] {
    std::vector<IndexQueueEntry> q = queueFile();
    return q.size() == 1 && q[0].state == 2;
  })) << appLog();
  std::vector<IndexQueueEntry> q = queueFile();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_STREQ(q[0].command, "/ZELINITIAL");
  EXPECT_EQ(q[0].status, -1);
  EXPECT_EQ(header_.nextId, 2);
  EXPECT_TRUE(has(appLog(), "Starting database with 0 Documents")) << appLog();
  EXPECT_EQ(curlIndex("ZELSYNC"), "\n\nINDEXID=2\n\n\n");
  // ZELSHUTDOWN ends the program cleanly.
  EXPECT_EQ(curlIndex("ZELSHUTDOWN"), "\n\nINDEXID=3\n\n\n");
  EXPECT_TRUE(waitExit(30));
  EXPECT_TRUE(exitedCleanly()) << status_;
  EXPECT_TRUE(has(appLog(), "Finished .")) << appLog();
  osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0);
}

TEST_F(IndexProgram, ARestartOverEntriesInEveryState) {
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0), 0u);
  std::string dir = testMakeDir("run");
  // A first start creates the index; the queue is then written over its own.
  start("", {}, nullptr, dir);
  ASSERT_TRUE(stopWith(SIGTERM, 20));
  std::vector<IndexQueueEntry> list = {
      IndexFixture::entry(1, "/ZELSYNC", 2, -1, 0),        // finished
      IndexFixture::entry(2, "/ZELSYNC", 1, 40),           // running: retried
      IndexFixture::entry(3, "/ZELSYNC", 1, 40, -1, 0, 1), // running, retried before
      IndexFixture::entry(4, "/ZELBACKUP?/b", 1, 0),       // running backup
      IndexFixture::entry(5, "/ZELSYNC", 0, -7),           // queued
      IndexFixture::entry(5, "/ZELSYNC", 0, -7),           // a duplicate
  };
  uint8_t head[16];
  IndexQueueHeader h{6, 10, 6, 1};
  indexqueueEncodeHeader(&h, head);
  ASSERT_TRUE(testWriteFile(dir + "/index/main/info.db", std::string(reinterpret_cast<char *>(head), 16)));
  std::string bytes(10 * 444, '\0');
  for (size_t i = 0; i < list.size(); i++)
    indexqueueEncodeEntry(&list[i], reinterpret_cast<uint8_t *>(&bytes[i * 444]));
  ASSERT_TRUE(testWriteFile(dir + "/index/main/indexq.dat", bytes));
  ASSERT_TRUE(testWriteFile(dir + "/index/main/stats.db", std::string(48, '\0')));
  start("", {}, nullptr, dir);
  EXPECT_TRUE(stopWith(SIGTERM, 20));
  std::vector<IndexQueueEntry> q = queueFile();
  ASSERT_EQ(q.size(), 5u);
  auto find = [&](int32_t id) {
    for (const IndexQueueEntry &e : q)
      if (e.id == id) return e;
    return IndexFixture::entry(-1, "", -1, 0);
  };
  EXPECT_EQ(find(1).status, -1);
  EXPECT_EQ(find(2).retries, 1);
  // Queued again, or already run when another test made the user idle.
  EXPECT_TRUE(find(2).status == INDEXQ_STATUS_RETRYING || find(2).status == -1) << find(2).status;
  EXPECT_EQ(find(3).status, INDEXQ_STATUS_INTERRUPTED);
  EXPECT_EQ(find(4).status, INDEXQ_STATUS_INTERRUPTED);
  EXPECT_TRUE(find(5).status == INDEXQ_STATUS_QUEUED || find(5).status == -1) << find(5).status;
  // With FastIndex the queued ones run at the next start.
  ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1), 0u);
  // The first run's output must not pass for the second's announcement.
  std::filesystem::remove(dir + "/stdout.txt");
  start("", {}, nullptr, dir);
  EXPECT_TRUE(await([this] {
    std::vector<IndexQueueEntry> now = queueFile();
    int finished = 0;
    for (const IndexQueueEntry &e : now) finished += e.state == 2;
    return now.size() == 5 && finished == 5;
  })) << indexLog();
  EXPECT_EQ(header_.nextId, 6);
  EXPECT_TRUE(stopWith(SIGTERM, 20));
  osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0);
}
