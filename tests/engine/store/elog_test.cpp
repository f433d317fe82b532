// The engine log: four writers into one configured stream set, each line
// with the writing thread's slot number, the in-memory history, the
// messages of a set that cannot be made, and writers that keep writing
// while the set is rebuilt.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "foundation/strbuf.h"
#include "service/config.h"
#include "service/configparse.h"
#include "service/globallog.h"
#include "service/logstream.h"
#include "testutil.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Only non-fatal checks fit here, because a fatal one needs a function returning void. The
// configuration comes back even after a failed parse, and the caller frees it with configFree.
ConfigFile *parse(const std::string &text) {
  ConfigFile *cfg = nullptr;
  EXPECT_EQ(configCreateEmpty(&cfg, "engine.cfg"), 0);
  EXPECT_EQ(configParseCopy(cfg, text.c_str()), 0);
  return cfg;
}

// One file per message type in dir.
std::string fourStreams(const std::string &dir) {
  // The numbered keys 0 to 3 name the sections that describe the streams, and their order gives
  // the stream numbers. Three streams take every level; the queryterms stream starts at Warning,
  // so that a filtered message can be tested.
  return "[Logging]\nLogDirectory=" + dir +
         "\n0=A\n1=Q\n2=I\n3=T\n"
         "[A]\nLogFile=application.log\nLogTypeCSVs=APPLICATION\nLogLevel=Full\n"
         "[Q]\nLogFile=query.log\nLogTypeCSVs=QUERY\nLogLevel=Full\n"
         "[I]\nLogFile=index.log\nLogTypeCSVs=INDEX\nLogLevel=Full\n"
         "[T]\nLogFile=queryterms.log\nLogTypeCSVs=QUERYTERMS\nLogLevel=Warning\n";
}

class Elog : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override {
    dir_ = testMakeDir("elog");
    cfg_ = parse(fourStreams(dir_));
    ASSERT_EQ(elogConfigure(cfg_), 0);
  }
  void TearDown() override {
    elogClose();
    configFree(&cfg_);
  }
  // Reads the file while the stream set is still open, so the tests count on a line being in the
  // file once the log call has returned.
  std::string file(const char *name) { return testReadFile(dir_ + "/" + name); }
  std::string dir_;
  ConfigFile *cfg_ = nullptr;
};

}  // namespace

TEST_F(Elog, EachTypeGoesToItsStreamWithTheThreadNumber) {
  // Registration belongs to the calling thread, so it has to come first in the thread that logs.
  // Each thread is joined before any file is read.
  std::thread listener([] {
    engineRegisterThread(ENGINE_SLOT_LISTENER);
    elogIndex(LOG_LEVEL_NORMAL, "queued %d\n", 7);
  });
  listener.join();
  std::thread action([] {
    engineRegisterThread(3);
    elogQuery(LOG_LEVEL_NORMAL, "query from %s\n", "127.0.0.1");
    elogQueryTerms(LOG_LEVEL_ERROR, "terms %s\n", "a b");
    // NORMAL lies below this stream's Warning level, while the ERROR line just above it passes.
    elogQueryTerms(LOG_LEVEL_NORMAL, "below the stream's level\n");
  });
  action.join();
  std::thread outsider([] { elogApplication(LOG_LEVEL_ALWAYS, "from a thread of no slot\n"); });
  outsider.join();
  engineRegisterThread(ENGINE_SLOT_WORKER);
  elogApplication(LOG_LEVEL_ALWAYS, "%s Startup Successful.\n", "PZEL");

  std::string app = file("application.log"), query = file("query.log"), index = file("index.log"),
              terms = file("queryterms.log");
  EXPECT_TRUE(has(index, "[1] queued 7\n")) << index;
  EXPECT_TRUE(has(query, "[3] query from 127.0.0.1\n")) << query;
  EXPECT_TRUE(has(terms, "[3] terms a b\n")) << terms;
  EXPECT_FALSE(has(terms, "below the stream's level"));
  EXPECT_TRUE(has(app, "[0] PZEL Startup Successful.\n")) << app;
  // A thread without a slot writes no number (and never slot 0's).
  EXPECT_TRUE(has(app, " from a thread of no slot\n")) << app;
  EXPECT_FALSE(has(app, "] from a thread of no slot")) << app;
  // No message strays into another type's file.
  EXPECT_FALSE(has(app, "queued") || has(app, "query from") || has(index, "Startup") || has(query, "terms"));
}

TEST_F(Elog, TheHistoryKeepsTheLastHundredMessages) {
  // Messages 0 to 149 go in and a hundred stay, so 150 - 100 = 50 is the oldest one left and 49
  // the newest one dropped.
  for (int i = 0; i < 150; i++) elogApplication(LOG_LEVEL_NORMAL, "message %d\n", i);
  LogStreamSet *set = elogGetHandle();
  ASSERT_NE(set, nullptr);
  StringBuffer *buffer = strbufCreate(nullptr);
  ASSERT_EQ(logGetHistory(set, 4, buffer, 0), 0);  // after the four file streams
  std::string history = buffer->data;
  strbufFree(buffer);
  EXPECT_TRUE(has(history, "message 149")) << history;
  EXPECT_TRUE(has(history, "message 50\n")) << history;
  EXPECT_FALSE(has(history, "message 49\n")) << history;
}

TEST_F(Elog, WritersCarryOnWhileTheSetIsRebuilt) {
  std::string second = testMakeDir("elog2");
  ConfigFile *other = parse(fourStreams(second));
  std::atomic<bool> done{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    engineRegisterThread(2);
    // The counter rises only after a log call has returned, so the main thread can read it as
    // proof of progress.
    while (!done) {
      elogApplication(LOG_LEVEL_NORMAL, "tick %d\n", written.load());
      written++;
    }
  });
  // Even passes take the second configuration and odd ones the fixture's, so pass 20 leaves the
  // second in force. After each rebuild the loop waits for five more finished calls. The first may
  // have begun before the rebuild, but the later ones ran after it, so a writer stuck on a
  // replaced set would hang the test here.
  for (int i = 0; i <= 20; i++) {  // ends on the second directory's set
    ASSERT_EQ(elogConfigure(i % 2 ? cfg_ : other), 0);
    int before = written.load();
    while (written.load() < before + 5) std::this_thread::yield();
  }
  done = true;
  writer.join();
  // The last set is the second directory's: new lines go there.
  elogApplication(LOG_LEVEL_NORMAL, "after the rebuild\n");
  EXPECT_TRUE(has(testReadFile(second + "/application.log"), "after the rebuild"));
  EXPECT_FALSE(has(testReadFile(dir_ + "/application.log"), "after the rebuild"));
  configFree(&other);
}

// Needs no fixture: no set may exist here, and the reasons go to the global log, which is set up
// without any stream set.
TEST(ElogFailures, SetsThatCannotBeMadeSayWhyInTheGlobalLog) {
  std::string dir = testMakeDir("elogfail");
  std::string global = dir + "/engine.log";
  logSetGlobalPath(global.c_str(), 1);
  // A regular file stands where the first case needs a directory, so creating a directory beneath
  // it fails whatever the user's rights. The second case fails because its section lists no
  // stream.
  ASSERT_TRUE(testWriteFile(dir + "/blocked", "x"));
  struct Case {
    std::string config;
    int rc;
    const char *line;
  } cases[] = {
      {"[Logging]\nLogDirectory=" + dir + "/blocked/logs\n0=A\n[A]\nLogFile=a.log\n", LOG_ERR_DIRECTORY,
       "Error: Unable to create log streams. Cannot create log directory. Exiting\n"},
      {"[Logging]\nLogDirectory=" + dir + "\n", LOG_ERR_ARG,
       "Error: Unable to create log streams. Bad parameter. Exiting\n"},
  };
  for (const Case &c : cases) {
    ConfigFile *cfg = parse(c.config);
    EXPECT_EQ(elogConfigure(cfg), c.rc);
    EXPECT_EQ(elogGetHandle(), nullptr);
    // Both cases write to the same global log, but their texts differ, so neither can pass on the
    // other's line.
    EXPECT_TRUE(has(testReadFile(global), c.line)) << testReadFile(global);
    elogApplication(LOG_LEVEL_ALWAYS, "written into no set\n");  // harmless
    configFree(&cfg);
  }
}
