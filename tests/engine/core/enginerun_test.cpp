// The engine's runtime services: client lists, the document-count
// logarithm over a mapped stats record, the engine lock held per thread,
// the attach numbers of action threads, the stop latch, the open-file
// limit, the idle and settings events set by another process, and the
// status information the shell asks for.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/enginemain.h"
#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "foundation/rwlock.h"
#include "foundation/stopwatch.h"
#include "platform/oslimit.h"
#include "platform/osnamedevent.h"
#include "platform/ospipe.h"
#include "platform/osregistry.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configparse.h"
#include "testutil.h"

namespace {

bool await(const std::function<bool()> &condition, int seconds = 20) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Runs fn in a child process; true when it ended with 0.
bool inChild(const std::function<bool()> &fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = -1;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The engine log into a file of its own.
struct LogFile {
  std::string dir = testMakeDir("runlog");
  ConfigFile *cfg = nullptr;
  LogFile() {
    configCreateEmpty(&cfg, "engine.cfg");
    configParseCopy(cfg, ("[Logging]\nLogDirectory=" + dir + "\n0=A\n[A]\nLogFile=all.log\nLogLevel=Full\n").c_str());
    elogConfigure(cfg);
  }
  ~LogFile() {
    elogClose();
    configFree(&cfg);
  }
  std::string text() { return testReadFile(dir + "/all.log"); }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(EngineRun, ClientLists) {
  struct Case {
    const char *address, *list;
    int allowed;
  } cases[] = {
      {"127.0.0.1", "10.0.0.*|127.0.0.1", 1}, {"10.0.0.7", "10.0.0.*|127.0.0.1", 1},
      {"10.0.1.7", "10.0.0.*|127.0.0.1", 0},  {"10.0.1.7", "", 1},
      {"10.0.1.7", nullptr, 1},               {"10.0.0.7", "10.0.0.*,127.0.0.1", 1},
      {"127.0.0.1", "10.0.0.* 127.0.0.1", 1}, {"127.0.0.10", "127.0.0.1", 0},  // whole text
      {"127.0.0.1", "127.0.0.?", 1},          {"127.0.0.1", "||,  ,", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(engineClientAllowed(c.address, c.list), c.allowed) << c.address << " in " << (c.list ? c.list : "NULL");
  // Only the first 2047 characters of a list count.
  std::string longList(2047, ',');
  EXPECT_EQ(engineClientAllowed("127.0.0.1", (longList + "127.0.0.1").c_str()), 0);
  EXPECT_EQ(engineClientAllowed("127.0.0.1", (longList.substr(1) + "*").c_str()), 1);

  LogFile log;
  EXPECT_EQ(engineCheckClient("10.0.1.7", "10.0.0.*", 1), 0);
  EXPECT_EQ(engineCheckClient("10.0.0.7", "10.0.0.*", 0), 1);
  EXPECT_TRUE(has(log.text(), "Index connection refused to: 10.0.1.7")) << log.text();
  EXPECT_TRUE(has(log.text(), "Query connection granted to: 10.0.0.7")) << log.text();
}

TEST(EngineRun, DocumentCountOverTheMappedStatsRecord) {
  LogFile log;
  EXPECT_FALSE(engineGetInfo());
  EXPECT_TRUE(has(log.text(), "Error: Info Structure uninitialized.")) << log.text();
  engineCreateInfo();
  ASSERT_TRUE(engineGetInfo());
  EXPECT_EQ(engineGetDocumentCount(engineGetInfo().get()), -1);  // nothing mapped
  std::string stats = testMakeDir("stats") + "/stats.db";
  ASSERT_TRUE(testWriteFile(stats, std::string(48, '\0')));
  struct Case {
    int32_t count;
    double logarithm;
  } cases[] = {{0, std::log(500000.0)}, {1, std::log(500000.0)}, {2, std::log(3.0)}, {99, std::log(100.0)}};
  for (const Case &c : cases) {
    std::string record(48, '\0');
    for (int b = 0; b < 4; b++) record[8 + b] = static_cast<char>((static_cast<uint32_t>(c.count) >> (8 * b)) & 0xFF);
    ASSERT_TRUE(testWriteFile(stats, record));  // the same file, rewritten in place
    engineUpdateInfoCounts(stats.c_str());
    std::shared_ptr<const EngineInfo> info = engineGetInfo();
    EXPECT_EQ(engineGetDocumentCount(info.get()), c.count);
    EXPECT_DOUBLE_EQ(info->logDocumentCount, c.logarithm) << c.count;
  }
  engineSetDocumentCount(1);  // the logarithm stays
  EXPECT_EQ(engineGetDocumentCount(engineGetInfo().get()), 1);
  EXPECT_DOUBLE_EQ(engineGetInfo()->logDocumentCount, std::log(100.0));
  std::shared_ptr<const EngineInfo> before = engineGetInfo();
  engineSetDocumentCount(5);
  EXPECT_DOUBLE_EQ(engineGetInfo()->logDocumentCount, std::log(6.0));
  EXPECT_DOUBLE_EQ(before->logDocumentCount, std::log(100.0));  // a reader keeps its copy
  engineSyncStatusFiles();
  EXPECT_EQ(static_cast<unsigned char>(testReadFile(stats)[8]), 5u);  // the count reached the file
}

TEST(EngineRun, TheEngineLockIsHeldPerThread) {
  engineRegisterThread(ENGINE_SLOT_WORKER);
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_NONE);
  engineUnlock();  // nothing held: nothing happens
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_NONE);
  engineLock(7);
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_NONE);
  engineLock(ENGINE_LOCK_READ);
  engineLock(ENGINE_LOCK_READ);  // not counted
  engineLock(ENGINE_LOCK_WRITE);  // held already: not counted either
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_READ);
  EXPECT_EQ(engineGetThreadSlot(0)->lockMode.load(), ENGINE_LOCK_READ);
  std::atomic<int> writerIn{0};
  std::thread writer([&] {
    engineLock(ENGINE_LOCK_WRITE);
    writerIn = 1;
    engineUnlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(writerIn.load(), 0);  // the read hold keeps the writer out
  engineUnlock();                 // one unlock releases the single hold
  EXPECT_TRUE(await([&] { return writerIn.load() == 1; }));
  writer.join();
  EXPECT_EQ(engineLockMode(), ENGINE_LOCK_NONE);
  EXPECT_EQ(engineGetThreadSlot(0)->lockMode.load(), ENGINE_LOCK_NONE);
}

TEST(EngineRun, AttachNumbersAndSlots) {
  std::thread([] { EXPECT_EQ(engineCurrentSlotNumber(), ENGINE_NO_SLOT); }).join();
  std::vector<std::thread> threads;
  std::mutex lock;
  std::set<int32_t> numbers;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      int32_t n = engineNextAttachNumber();
      std::lock_guard<std::mutex> hold(lock);
      numbers.insert(n);
    });
  for (auto &t : threads) t.join();
  ASSERT_EQ(numbers.size(), 8u);
  EXPECT_EQ(*numbers.begin(), 2);
  EXPECT_EQ(*numbers.rbegin(), 9);
  // The third action thread to attach is slot 4; numbers past the slots have none.
  EXPECT_EQ(engineRegisterThread(4), 1);
  EXPECT_EQ(engineCurrentSlotNumber(), 4);
  EXPECT_EQ(engineRegisterThread(5), 0);
  EXPECT_EQ(engineCurrentSlotNumber(), 4);
  engineInitThreadSlots();
  EXPECT_EQ(engineGetThreadSlot(0)->inUse.load(), 1);
  EXPECT_EQ(engineGetThreadSlot(1)->inUse.load(), 1);
  EXPECT_EQ(engineGetThreadSlot(2)->inUse.load(), 0);
  EXPECT_NE(engineGetThreadSlot(3)->diskindexTimer, nullptr);
  EXPECT_STREQ(engineGetThreadSlot(3)->referenceTimer->name, "reference nodetable");
  engineSetActivity("Indexer idle");
  char text[ENGINE_ACTIVITY_SIZE];
  engineGetActivity(4, text, sizeof text);
  EXPECT_STREQ(text, "Indexer idle");
}

TEST(EngineRun, StopLatchAndOpenFileLimit) {
  LogFile log;
  EXPECT_EQ(engineWaitForStop(0), 0);
  std::thread waiter([] { EXPECT_EQ(engineWaitForStop(-1), 1); });
  EXPECT_EQ(engineStopSignal(), 1);
  waiter.join();
  EXPECT_EQ(engineStopRequested.load(), 1);
  EXPECT_EQ(engineShutdown.load(), 1);
  EXPECT_EQ(engineWaitForStop(-1), 1);
  engineThreadsStopped = 1;
  EXPECT_EQ(engineStop(), 1);  // already stopped: at once

  engineRaiseOpenFileLimit();
  int64_t now = osLimitGetOpenFiles();
  EXPECT_GE(now, 1);
  EXPECT_TRUE(has(log.text(), "Current maximum open files: " + std::to_string(now))) << log.text();
}

// The host product sets the events from its own process.
TEST(EngineRun, IdleAndSettingsEventsSetByAnotherProcess) {
  // Fresh objects: an event left behind by a process that died inside a set
  // can stay unusable (its condition variable's internal lock taken).
  osNamedEventRemove("tamrix_idle");
  osNamedEventRemove("tamrix_settings");
  OsNamedEvent *idle = nullptr;
  ASSERT_EQ(osNamedEventCreate("tamrix_idle", 1, 0, &idle, nullptr), 0);
  osNamedEventReset(idle);
  engineSetIdleEvent(idle);
  engineFastIndex = 0;
  engineIdlePauseChoice(0, 0);
  EXPECT_EQ(engineUserIdle.load(), 0);
  ASSERT_TRUE(inChild([] {
    OsNamedEvent *e = nullptr;
    return osNamedEventOpen("tamrix_idle", &e) == 0 && osNamedEventSet(e) == 0;
  }));
  engineIdlePauseChoice(0, 0);
  EXPECT_EQ(engineUserIdle.load(), 1);
  osNamedEventReset(idle);
  engineIdlePause(1);
  EXPECT_EQ(engineUserIdle.load(), 0);
  ASSERT_TRUE(inChild([] {
    OsNamedEvent *e = nullptr;
    return osNamedEventOpen("tamrix_idle", &e) == 0 && osNamedEventSet(e) == 0;
  }));
  engineFastIndex = 1;  // nobody waits for idleness: the word is not touched
  engineIdlePauseChoice(0, 0);
  EXPECT_EQ(engineUserIdle.load(), 0);
  osNamedEventReset(idle);

  // The host product writes FastIndex and sets "tamrix_settings" (before the
  // watcher starts: this process forks no child once it has more threads).
  engineFastIndex = 0;
  ASSERT_TRUE(inChild([] {
    OsNamedEvent *e = nullptr;
    return osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1) == 0 &&
           osNamedEventCreate("tamrix_settings", 1, 0, &e, nullptr) == 0 && osNamedEventSet(e) == 0;
  }));
  EXPECT_EQ(engineFastIndex.load(), 0);
  std::thread(engineSettingsWatchThread, nullptr).detach();
  EXPECT_TRUE(await([] { return engineFastIndex.load() == 1; }));
  OsNamedEvent *settings = nullptr;
  ASSERT_EQ(osNamedEventOpen("tamrix_settings", &settings), 0);
  osNamedEventReset(settings);
  osNamedEventClose(&settings);
  osNamedEventClose(&idle);
}

TEST(EngineRun, StatusInformation) {
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, "status.cfg"), 0);
  EXPECT_EQ(engineStatusInfo(nullptr, cfg), 0);
  char *text = nullptr;
  configGetString(cfg, "StatusInfo", "ProductVersion", &text, "");
  EXPECT_STREQ(text, "4.5.1");
  free(text);
  text = nullptr;
  configGetString(cfg, "StatusInfo", "ProductBuild", &text, "");
  EXPECT_STREQ(text, "62322");
  free(text);
  int32_t pid = 0;
  configGetLong(cfg, "StatusInfo", "ProcessID", &pid, 0);
  EXPECT_EQ(pid, getpid());
  text = nullptr;
  configGetString(cfg, "StatusInfo", "Directory", &text, "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_STREQ(text, cwd);
  free(text);
  configFree(&cfg);
}

// The index listener's reply: the HTTP/1.0 head and the text, whole, with
// no terminating NUL on the wire; a client that curl-like reads to the end
// gets exactly that.
TEST(EngineRun, RepliesOfTheIndexListener) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("engine_reply_test", &server), 0);
  std::thread serving([server] {
    for (const char *text : {"ZELADD queued", ""}) {
      OsPipeConn *conn = nullptr;
      ASSERT_EQ(osPipeServerAccept(server, 10000, &conn), 0);
      char buffer[256];
      osPipeConnReadMessage(conn, buffer, sizeof buffer, 5000);
      EXPECT_EQ(engineSendReply(conn, text), 0);
      osPipeConnClose(&conn);
    }
  });
  for (const std::string &want : {std::string("ZELADD queued"), std::string()}) {
    char *reply = nullptr;
    size_t length = 0;
    ASSERT_EQ(osPipeClientCall("engine_reply_test", "ZELSTATUS", 9, 10000, &reply, &length), 0);
    std::string head = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n";
    EXPECT_EQ(std::string(reply, length), head + want);
    EXPECT_EQ(length, 44 + want.size());
    free(reply);
  }
  serving.join();
  osPipeServerDestroy(&server);
}
