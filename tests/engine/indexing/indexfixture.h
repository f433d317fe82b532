// An engine of the test's own for the indexing tests: settings whose index
// directories lie in a fresh temporary directory, one log file with every
// message, the status files and the index queue loaded. Everything is
// undone at the end, so each test starts from empty files.
// indexfixtureOpenEngine opens such an engine on any configuration text
// (the program crash test opens the engine program's index with it).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/indexing/indexerdb.h"
#include "engine/indexing/indexqueue.h"
#include "engine/store/database.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fileset.h"
#include "foundation/file.h"
#include "service/config.h"
#include "service/configparse.h"
#include "enginelanguages.h"
#include "testutil.h"
#include "text/langreg.h"
#include "text/langstart.h"

// The fields of a plain IDX document: the reference, date and database by
// their keywords, title and content indexed and kept as source text; one
// database "Default" and a read-only one "Archive"; every field stored.
inline const char *kIdxFieldConfig =
    "[Databases]\nNumDBs=2\n0=Default\n1=Archive\n[Archive]\nDatabaseReadOnly=yes\n"
    "[FieldProcessing]\n0=SetRef\n1=SetDate\n2=SetDb\n3=SetIndex\n4=SetTitle\n5=SetStored\n"
    "[SetRef]\nPropertyFieldCSVs=*/ZELREFERENCE\nProperty=RefFields\n[RefFields]\nReferenceType=true\nTrimSpaces=true\n"
    "[SetDate]\nPropertyFieldCSVs=*/ZELDATE\nProperty=DateFields\n[DateFields]\nDateType=true\n"
    "[SetDb]\nPropertyFieldCSVs=*/ZELDBNAME\nProperty=DbFields\n[DbFields]\nDatabaseType=true\n"
    "[SetIndex]\nPropertyFieldCSVs=*/ZELTITLE,*/ZELCONTENT\nProperty=IndexFields\n[IndexFields]\nIndex=true\n"
    "SourceType=true\n"
    "[SetTitle]\nPropertyFieldCSVs=*/ZELTITLE\nProperty=TitleFields\n[TitleFields]\nTitleType=true\n"
    "[SetStored]\nPropertyFieldCSVs=*\nProperty=StoredFields\n[StoredFields]\nStoredType=true\n";

// Opens an engine of the test process on a configuration text (named
// configPath, which is not read): its logs, settings, databases and counters,
// the index directories (new info files when fresh) and the memory.
// Failures are recorded as fatal failures of the test.
inline void indexfixtureOpenEngine(const std::string &configPath, const std::string &text, bool fresh) {
  engineInitLocks();
  engineCreateInfo();
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, configPath.c_str()), 0);
  ASSERT_EQ(configParseCopy(cfg, text.c_str()), 0);
  ASSERT_EQ(elogConfigure(cfg), 0);
  EngineSettings *s = nullptr;
  ASSERT_EQ(langInitialise(), 0);
  ASSERT_EQ(settingsReadConfig(cfg, &s), SETTINGS_OK);
  settingsPublish(s);
  databaseLoadFromSettings(settingsGet().get());
  docCreateCounters();
  configFree(&cfg);
  filesetCreateDirectories();
  if (fresh) filesetCreateInfoFiles();
  engineLock(ENGINE_LOCK_WRITE);
  engineInitMemory();
  engineUnlock();
}

// Undoes indexfixtureOpenEngine: the queue closed, the counts released, the
// engine's run flags cleared.
inline void indexfixtureCloseEngine() {
  indexqueueClose();
  engineReleaseInfoCounts();
  engineReadOnly = 0;
  enginePaused = 0;
  engineLowDisk = 0;
  engineShutdown = 0;
  engineStopRequested = 0;
  engineFastIndex = 0;
}

class IndexFixture : public ::testing::Test {
 protected:
  // Extra keys of [Server] ("DelayedSync=1\n") and extra sections, set
  // before SetUp.
  std::string extraServer_;
  std::string extraConfig_;

  void SetUp() override { openEngine(); }
  void TearDown() override { closeEngine(); }

  void openEngine(bool fresh = true) {
    if (fresh) dir_ = testMakeDir("index");
    std::filesystem::create_directories(dir_ + "/logs");
    std::string text = "[Paths]\nDyntermPath=" + dir_ + "/dynterm\nNodetablePath=" + dir_ +
                       "/nodetable\nMainPath=" + dir_ + "/main\nLogPath=" + dir_ + "/logs\nStatusPath=" + dir_ +
                       "/Status\n[Server]\nMaximumThreads=3\n" + extraServer_ + "[Logging]\nLogDirectory=" + dir_ +
                       "/logs\n0=All\n[All]\nLogFile=all.log\nLogLevel=Full\n" + kEngineLanguages + extraConfig_;
    indexfixtureOpenEngine(dir_ + "/engine.cfg", text, fresh);
  }
  void closeEngine() { indexfixtureCloseEngine(); }
  // The stores as the engine opens them: the text context and the concept
  // parsers, an empty index created when there is none, every store opened
  // (indexerCloseDatabase closes them); FastIndex on, so nothing pauses.
  void openIndexStores() {
    prepareTextContext();
    openStoresOnDisk();
  }
  // The text context (made once) and concept parsers of the settings.
  void prepareTextContext() {
    if (!engineGetTextContext()) {
      TextContext *context = nullptr;
      ASSERT_EQ(langCreateTextContext(&context), 0);
      engineSetTextContext(context);
    }
    settingsCreateConceptParsers();
    engineFastIndex = 1;
  }
  // Creates the index when there is none and opens every store.
  void openStoresOnDisk() {
    std::shared_ptr<const EngineSettings> s = settingsGet();
    if (fileCheckReadable((std::string(s->dyntermPath) + "/dba.db").c_str()) != 0) indexerCreateEmptyDatabase();
    indexerOpenDatabase();
  }
  // Closes and opens again on the same files (a restart).
  void restart() {
    closeEngine();
    openEngine(false);
  }

  std::string mainFile(const std::string &name) const { return dir_ + "/main/" + name; }
  std::string log() const { return testReadFile(dir_ + "/logs/all.log"); }
  static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

  std::vector<IndexQueueEntry> entries(IndexQueueHeader *header = nullptr) {
    std::vector<IndexQueueEntry> all(2000);
    int32_t n = 0;
    IndexQueueHeader h{};
    indexqueueSnapshot(&h, all.data(), static_cast<int32_t>(all.size()), &n);
    if (header) *header = h;
    all.resize(static_cast<size_t>(n));
    return all;
  }
  IndexQueueHeader header() {
    IndexQueueHeader h{};
    indexqueueSnapshot(&h, nullptr, 0, nullptr);
    return h;
  }

  // Raw queue files: the header words and the entries, written as they stand
  // (the queue must be closed: see writeRawAndLoad).
  void writeRaw(const IndexQueueHeader &h, const std::vector<IndexQueueEntry> &list, int32_t fileSlots = -1) {
    uint8_t head[INDEXQ_HEADER_SIZE];
    indexqueueEncodeHeader(&h, head);
    ASSERT_TRUE(testWriteFile(mainFile("info.db"), std::string(reinterpret_cast<char *>(head), sizeof head)));
    int32_t slots = fileSlots >= 0 ? fileSlots : static_cast<int32_t>(list.size());
    std::string bytes(static_cast<size_t>(slots) * INDEXQ_ENTRY_SIZE, '\0');
    for (size_t i = 0; i < list.size() && i < static_cast<size_t>(slots); i++)
      indexqueueEncodeEntry(&list[i], reinterpret_cast<uint8_t *>(&bytes[i * INDEXQ_ENTRY_SIZE]));
    ASSERT_TRUE(testWriteFile(mainFile("indexq.dat"), bytes));
  }
  void writeRawAndLoad(const IndexQueueHeader &h, const std::vector<IndexQueueEntry> &list, int32_t fileSlots = -1) {
    closeEngine();
    writeRaw(h, list, fileSlots);
    openEngine(false);
  }

 public:
  static IndexQueueEntry entry(int32_t id, const char *command, int32_t state, int32_t status, int32_t sequence = -1,
                               int32_t priority = 0, int32_t retries = 0) {
    IndexQueueEntry e{};
    e.id = id;
    e.priority = priority;
    e.state = state;
    e.sequence = sequence;
    e.retries = retries;
    e.status = status;
    std::snprintf(e.command, sizeof e.command, "%s", command);
    std::snprintf(e.client, sizeof e.client, "127.0.0.1");
    return e;
  }

 protected:
  std::string dir_;
};
