// Index commands end to end through the engine program: an IDX file sent
// with ZELADD on the index pipe, run from the queue by the program's
// indexer on its built-in configuration; pause and cancel through the
// entry's status word in the queue file; ZELINITIAL, empty and from a
// backup; delayed sync and a kill before the delayed commit. After each
// step the program is stopped and the test opens the program's stores
// itself (nothing can query them yet): the disk index's lists per term, the
// node table's records and stored fields. Then the program is started
// again on the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../store/diskindextest.h"
#include "engine/core/enginemain.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/idxparse.h"
#include "engine/indexing/indexerdb.h"
#include "engine/store/database.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fileset.h"
#include "engine/store/nodetable.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "indexprogram.h"
#include "mailcorpus.h"
#include "platform/osregistry.h"
#include "service/config.h"
#include "service/configparse.h"
#include "text/langreg.h"
#include "text/langstart.h"

namespace {

std::string replaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool startsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

// The stores of a stopped program, opened in the test process on the
// program's own built-in configuration (its index directories made
// absolute, its engine log kept apart).
class ProgramStores {
 public:
  ProgramStores(const std::string &programDir, const std::string &logDir) {
    std::filesystem::create_directories(logDir);
    std::string text = replaceAll(engineDefaultConfig(), "./index/", programDir + "/index/");
    text = replaceAll(text, "./logs", logDir);
    engineInitLocks();
    engineCreateInfo();
    ConfigFile *cfg = nullptr;
    EXPECT_EQ(configCreateEmpty(&cfg, (logDir + "/engine.cfg").c_str()), 0);
    EXPECT_EQ(configParseCopy(cfg, text.c_str()), 0);
    EXPECT_EQ(elogConfigure(cfg), 0);
    EXPECT_EQ(langInitialise(), 0);
    EngineSettings *s = nullptr;
    EXPECT_EQ(settingsReadConfig(cfg, &s), SETTINGS_OK);
    settingsPublish(s);
    configFree(&cfg);
    databaseLoadFromSettings(settingsGet().get());
    docCreateCounters();
    if (!engineGetTextContext()) {
      TextContext *context = nullptr;
      EXPECT_EQ(langCreateTextContext(&context), 0);
      engineSetTextContext(context);
    }
    settingsCreateConceptParsers();
    indexerOpenDatabase();
  }
  ~ProgramStores() {
    indexerCloseDatabase();
    docFreeCounters();
  }
  NodeTable *table() { return engineGetStores()->nodeTable; }
  uint32_t lastCommitted() { return nodetableGetLastCommittedNodeId(table()); }
  bool live(uint32_t id) { return id >= 1 && id <= lastCommitted() && !nodetableIsDeleted(table(), id); }
  // The live node ids a term's list names.
  std::vector<uint32_t> liveNodes(const std::string &term) {
    std::vector<uint32_t> out;
    for (uint32_t id : disktest::nodesOf(engineGetStores()->diskIndex, term))
      if (live(id)) out.push_back(id);
    return out;
  }
  // The value of the field with this short name in the stored document.
  std::string storedValue(uint32_t id, const std::string &shortName) {
    DocumentRecord *d = nodetableLoadDocument(table(), id, 1);
    std::string out = "<none>";
    for (int32_t i = 0; d && i < d->nodeCount; i++) {
      const char *name = xmlfieldsGetShortName(engineGetStores()->xmlFields, d->nodes[i].fieldId);
      if (name && shortName == name && d->nodes[i].value) {
        out.assign(d->nodes[i].value->data, static_cast<size_t>(d->nodes[i].value->length));
        break;
      }
    }
    docDestroy(&d);
    return out;
  }
  // Every live document: its reference with its node id.
  std::multimap<std::string, uint32_t> liveReferences() {
    std::multimap<std::string, uint32_t> out;
    for (uint32_t id = 1; id <= lastCommitted(); id++)
      if (live(id)) out.emplace(storedValue(id, "ZELREFERENCE"), id);
    return out;
  }
  int32_t dateOf(uint32_t id) {
    int32_t database = -1, date = 0, language = 0;
    uint32_t base = 0;
    nodetableGetNodeInfo(table(), id, &database, &date, &language, &base);
    return date;
  }
};

using mailcorpus::termOf;
using mailcorpus::word;

// The words of document d of a generated file: its own word and a few
// shared ones.
std::vector<int32_t> wordsOf(int32_t d) {
  return {100000 + d, d % 7, 10 + d % 13, 30 + d % 29};
}

class EndToEnd : public IndexProgram {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ASSERT_EQ(osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 1), 0u);
    run_ = testMakeDir("run");
  }
  void TearDown() override {
    IndexProgram::TearDown();
    osRegSetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", 0);
  }
  // Starts (or starts again) the program in the test's directory; its
  // configuration file stays from the first start.
  void startProgram(const std::string &config = "") {
    std::filesystem::remove(run_ + "/stdout.txt");
    start(config, {}, nullptr, run_);
  }
  // A clean stop (the program's own end).
  void stopProgram() {
    ASSERT_TRUE(stopWith(SIGTERM, 60)) << indexLog();
    ASSERT_TRUE(exitedCleanly()) << status_ << "\n" << appLog();
  }
  std::string writeFile(const std::string &name, const std::string &text) {
    std::string path = run_ + "/" + name;
    EXPECT_TRUE(testWriteFile(path, text));
    return path;
  }
  // A file of n generated documents "<prefix>-<d>" (see wordsOf), written
  // with the system's IDX writer.
  std::string writeDocuments(const std::string &name, const std::string &prefix, int32_t n, int32_t first = 0) {
    StringBuffer *out = strbufCreate("");
    for (int32_t d = first; d < first + n; d++) {
      std::string content;
      for (int32_t w : wordsOf(d)) content += word(w) + " ";
      std::string reference = prefix + "-" + std::to_string(d);
      std::string title = "Document " + std::to_string(d);
      IdxWriteDocument doc{};
      doc.reference = reference.c_str();
      doc.title = title.c_str();
      doc.titleLength = -1;
      doc.date = "2005/02/27";
      doc.database = "Default";
      doc.content = content.c_str();
      doc.contentLength = -1;
      idxWriteDocument(out, &doc);
    }
    idxWriteEnd(out);
    std::string path = writeFile(name, std::string(out->data, static_cast<size_t>(out->length)));
    strbufFree(out);
    return path;
  }
  std::string dumpQueue() {
    std::string out;
    for (const IndexQueueEntry &e : queueFile())
      out += "\n" + std::to_string(e.id) + " " + e.command + " state " + std::to_string(e.state) + " status " +
             std::to_string(e.status);
    return out;
  }
  // Queues the command; its index id (-1 when not accepted).
  int32_t queue(const std::string &command) { return indexIdOf(curlIndex(command)); }
  // Runs the command to its end: its final status.
  int32_t runCommand(const std::string &command) {
    int32_t id = queue(command);
    EXPECT_GT(id, 0) << command;
    return id > 0 ? awaitFinished(id) : INDEXQ_STATUS_NO_ENTRY;
  }
  // Waits until the entry runs its job (running, a percentage status).
  bool awaitRunning(int32_t id) {
    return await([this, id] {
      IndexQueueEntry e = entryOf(id);
      return e.state == INDEXQ_STATE_RUNNING && e.status >= 0 && e.status <= 100;
    });
  }
  // Writes the status until the indexer has kept it for a second (a running
  // job writes its progress every 1% of the file, a few milliseconds, and
  // a write that came between its read and its progress write is lost):
  // true when it holds while the entry still runs.
  bool holdStatus(int32_t id, int32_t status) {
    for (int attempt = 0; attempt < 20; attempt++) {
      if (entryOf(id).state != INDEXQ_STATE_RUNNING || !writeStatus(id, status)) return false;
      bool replaced = await([this, id, status] { return entryOf(id).status != status; }, 1);
      if (!replaced) return entryOf(id).state == INDEXQ_STATE_RUNNING;
    }
    return false;
  }
  // The generated documents [first, first + n) with prefix: "" when the
  // stores hold each exactly once, with exactly its terms among the live
  // documents of that prefix.
  std::string verify(ProgramStores &stores, const std::string &prefix, int32_t n, int32_t first = 0) {
    std::multimap<std::string, uint32_t> refs = stores.liveReferences();
    std::map<int32_t, uint32_t> nodeOf;
    for (const auto &[ref, id] : refs) {
      if (ref.compare(0, prefix.size() + 1, prefix + "-") != 0) continue;
      int32_t d = std::atoi(ref.c_str() + prefix.size() + 1);
      if (nodeOf.count(d)) return ref + " is live twice";
      nodeOf[d] = id;
    }
    if (static_cast<int32_t>(nodeOf.size()) != n)
      return std::to_string(nodeOf.size()) + " live documents " + prefix + "-* of " + std::to_string(n);
    for (int32_t d = first; d < first + n; d++) {
      if (!nodeOf.count(d)) return prefix + "-" + std::to_string(d) + " is missing";
      std::vector<uint32_t> own = stores.liveNodes(termOf(word(100000 + d)));
      if (own != std::vector<uint32_t>{nodeOf[d]}) return "the own word of " + prefix + "-" + std::to_string(d);
    }
    return "";
  }
  std::string run_;
};

const char *kReports =
    "#ZELREFERENCE report-1\n"
    "#ZELTITLE Quarterly report\n"
    "#ZELDATE 2005/02/27\n"
    "#ZELDBNAME Default\n"
    "#ZELCONTENT\n"
    "zulu kilo\n"
    "##ZELENDDATA stays text\n"
    "#ZELENDDOC\n"
    "#ZELREFERENCE report-2\n"
    "#ZELTITLE Yearly report\n"
    "#ZELDATE 2006/01/02 03:04:05\n"
    "#ZELDBNAME Default\n"
    "#ZELCONTENT\n"
    "kilo hotel\n"
    "#ZELENDDOC\n"
    "#ZELENDDATA\n";

// ZELADD of a plain IDX file on the built-in configuration: its documents
// reach every store, and a start over the index opens it as it is.
TEST_F(EndToEnd, APlainIdxFileIsIndexedAndKeptOverARestart) {
  startProgram();
  std::string path = writeFile("reports.idx", kReports);
  EXPECT_EQ(runCommand("ZELADD?" + path), -1) << indexLog();
  EXPECT_TRUE(has(indexLog(), "Done Indexing")) << indexLog();
  stopProgram();
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass == 0 ? "as indexed" : "after a restart and the same file again");
    {
      ProgramStores stores(run_, run_ + "/testlog");
      std::multimap<std::string, uint32_t> refs = stores.liveReferences();
      ASSERT_EQ(refs.size(), 2u);
      ASSERT_EQ(refs.count("report-1"), 1u);
      ASSERT_EQ(refs.count("report-2"), 1u);
      uint32_t one = refs.find("report-1")->second, two = refs.find("report-2")->second;
      EXPECT_EQ(stores.liveNodes("AZULU"), std::vector<uint32_t>{one});
      std::vector<uint32_t> kilo = stores.liveNodes("AKILO");
      std::sort(kilo.begin(), kilo.end());
      EXPECT_EQ(kilo, (std::vector<uint32_t>{std::min(one, two), std::max(one, two)}));
      EXPECT_EQ(stores.liveNodes("AHOTEL"), std::vector<uint32_t>{two});
      EXPECT_EQ(stores.liveNodes("AREPORT").size(), 2u);  // the titles are indexed
      EXPECT_EQ(stores.storedValue(one, "ZELTITLE"), "Quarterly report\n");
      EXPECT_EQ(stores.storedValue(one, "ZELCONTENT"), "zulu kilo\n#ZELENDDATA stays text\n");
      EXPECT_EQ(stores.dateOf(one), 1109462400);  // 2005-02-27 UTC
      EXPECT_EQ(stores.dateOf(two), 1136171045);  // 2006-01-02 03:04:05 UTC
      EXPECT_EQ(nodetableGetDatabase(stores.table(), one), 0);
    }
    if (pass == 1) break;
    size_t before = appLog().size();
    startProgram();
    EXPECT_FALSE(has(appLog().substr(before), "No Database found.")) << appLog();
    // The same file again: the references replace their older copies.
    EXPECT_EQ(runCommand("ZELADD?" + path), -1) << indexLog();
    stopProgram();
  }
}

constexpr int32_t kManyDocuments = 2000;

// A cancelled entry finishes with -18; none of its documents ever becomes
// visible, not after another file's commit nor after a restart.
TEST_F(EndToEnd, ACancelledAddLeavesNothingVisible) {
  startProgram();
  std::string many = writeDocuments("many.idx", "mail", kManyDocuments);
  int32_t id = queue("ZELADD?" + many + "&KILLDUPLICATES=NOTHING");
  ASSERT_TRUE(awaitRunning(id)) << indexLog();
  // The cancel is read before the next line; a progress write that came
  // between the read and the cancel is answered with the cancel again.
  ASSERT_TRUE(await([&] {
    IndexQueueEntry e = entryOf(id);
    if (e.state == INDEXQ_STATE_RUNNING && e.status != INDEXQ_STATUS_CANCEL) writeStatus(id, INDEXQ_STATUS_CANCEL);
    return e.state == INDEXQ_STATE_FINISHED;
  }));
  EXPECT_EQ(entryOf(id).status, INDEXQ_STATUS_CANCEL) << indexLog();
  EXPECT_TRUE(has(indexLog(), "Indexing Cancelled")) << indexLog();
  // Another file indexed and committed after it.
  std::string late = writeDocuments("late.idx", "late", 2, 50000);
  EXPECT_EQ(runCommand("ZELADD?" + late), -1) << indexLog();
  stopProgram();
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass == 0 ? "as stopped" : "after a restart");
    {
      ProgramStores stores(run_, run_ + "/testlog");
      EXPECT_EQ(verify(stores, "late", 2, 50000), "");
      EXPECT_EQ(stores.liveReferences().size(), 2u);
      EXPECT_EQ(stores.liveNodes(termOf(word(100000))), std::vector<uint32_t>{});
    }
    if (pass == 1) break;
    startProgram();
    EXPECT_EQ(runCommand("ZELSYNC"), -1);
    EXPECT_EQ(entryOf(id).status, INDEXQ_STATUS_CANCEL);  // finished: not run again
    stopProgram();
  }
  // The file indexed in full afterwards holds each document once.
  startProgram();
  EXPECT_EQ(runCommand("ZELADD?" + many + "&KILLDUPLICATES=NOTHING"), -1) << indexLog();
  stopProgram();
  ProgramStores stores(run_, run_ + "/testlog");
  EXPECT_EQ(verify(stores, "mail", kManyDocuments), "");
  EXPECT_EQ(verify(stores, "late", 2, 50000), "");
}

// A paused entry waits and goes on where it stopped once the pause is
// lifted; every document is then in the index once, also after a restart.
TEST_F(EndToEnd, APausedAddResumesWithoutLosingALine) {
  startProgram();
  std::string many = writeDocuments("many.idx", "mail", kManyDocuments);
  int32_t id = queue("ZELADD?" + many + "&KILLDUPLICATES=NOTHING");
  ASSERT_TRUE(awaitRunning(id)) << indexLog();
  ASSERT_TRUE(holdStatus(id, INDEXQ_STATUS_PAUSE)) << entryOf(id).status << "\n" << indexLog();
  EXPECT_FALSE(has(indexLog(), "Done Indexing"));
  ASSERT_TRUE(writeStatus(id, INDEXQ_STATUS_RESUME));
  EXPECT_EQ(awaitFinished(id), -1) << indexLog();
  stopProgram();
  {
    ProgramStores stores(run_, run_ + "/testlog");
    EXPECT_EQ(verify(stores, "mail", kManyDocuments), "");
  }
  startProgram();
  EXPECT_EQ(runCommand("ZELSYNC"), -1);
  stopProgram();
  ProgramStores stores(run_, run_ + "/testlog");
  EXPECT_EQ(verify(stores, "mail", kManyDocuments), "");
}

// A stop while an entry is paused ends the program; the start after it runs
// the interrupted file again, and so does the start after a kill.
TEST_F(EndToEnd, AStopOrAKillWhilePausedRunsTheFileAgainAtTheNextStart) {
  startProgram();
  std::string many = writeDocuments("many.idx", "mail", kManyDocuments);
  int32_t id = queue("ZELADD?" + many + "&KILLDUPLICATES=NOTHING&DELETE");
  ASSERT_TRUE(awaitRunning(id)) << indexLog();
  ASSERT_TRUE(holdStatus(id, INDEXQ_STATUS_PAUSE)) << indexLog();
  stopProgram();
  EXPECT_TRUE(std::filesystem::exists(many)) << "the unfinished file is kept";
  EXPECT_EQ(entryOf(id).state, INDEXQ_STATE_RUNNING);
  startProgram();
  EXPECT_EQ(awaitFinished(id), -1) << indexLog();
  EXPECT_EQ(entryOf(id).retries, 1);
  stopProgram();
  EXPECT_FALSE(std::filesystem::exists(many));
  {
    ProgramStores stores(run_, run_ + "/testlog");
    EXPECT_EQ(verify(stores, "mail", kManyDocuments), "");
  }
  // A kill while paused.
  startProgram();
  many = writeDocuments("more.idx", "more", kManyDocuments, 10000);
  id = queue("ZELADD?" + many + "&KILLDUPLICATES=NOTHING");
  ASSERT_TRUE(awaitRunning(id)) << indexLog();
  ASSERT_TRUE(holdStatus(id, INDEXQ_STATUS_PAUSE)) << indexLog();
  ASSERT_TRUE(stopWith(SIGKILL, 20));
  startProgram();
  EXPECT_EQ(awaitFinished(id), -1) << indexLog();
  stopProgram();
  ProgramStores stores(run_, run_ + "/testlog");
  EXPECT_EQ(verify(stores, "more", kManyDocuments, 10000), "");
  EXPECT_EQ(verify(stores, "mail", kManyDocuments), "");
}

// ZELINITIAL: a restore only from a complete backup (a missing or incomplete
// one keeps the index, -18); from a complete one the backup's documents;
// without a directory an empty index whose queue starts again.
TEST_F(EndToEnd, ReinitialisationEmptyAndFromBackups) {
  startProgram();
  EXPECT_EQ(runCommand("ZELADD?" + writeDocuments("first.idx", "first", 3)), -1) << indexLog();
  stopProgram();
  // The backup of the stopped program's index, and a copy without one file.
  std::string backup = testMakeDir("backup"), partial = testMakeDir("partial");
  std::string dyn = run_ + "/index/dynterm", nodes = run_ + "/index/nodetable", main = run_ + "/index/main",
              logs = run_ + "/logs", status = run_ + "/index/Status";
  FilesetPaths paths{dyn.c_str(), nodes.c_str(), main.c_str(), logs.c_str(), status.c_str()};
  ASSERT_EQ(backupCopyIndexIn(&paths, ".", backup.c_str(), 0, 0, 0), BACKUP_OK);
  std::filesystem::copy(backup, partial, std::filesystem::copy_options::recursive |
                                             std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(std::filesystem::remove(partial + "/nodetable-ndt.db"));

  startProgram();
  EXPECT_EQ(runCommand("ZELADD?" + writeDocuments("second.idx", "second", 2, 1000)), -1) << indexLog();
  struct Refused {
    std::string directory;
  } refused[] = {{partial}, {run_ + "/no-such-backup"}};
  for (const Refused &r : refused) {
    std::string reply = curlIndex("ZELINITIAL?" + r.directory);
    EXPECT_EQ(reply, "\n\nINDEXID=1\n\n\n");
    auto finished = [&] {
      for (const IndexQueueEntry &e : queueFile())
        if (e.state == INDEXQ_STATE_FINISHED && startsWith(e.command, "/ZELINITIAL?" + r.directory + " "))
          return e.status;
      return INDEXQ_STATUS_NO_ENTRY;
    };
    EXPECT_TRUE(await([&] { return finished() != INDEXQ_STATUS_NO_ENTRY; })) << r.directory << dumpQueue();
    EXPECT_EQ(finished(), INDEXER_INIT_NO_BACKUP) << r.directory;
  }
  EXPECT_TRUE(has(appLog(), "Recover from backup failed")) << appLog();
  stopProgram();
  {
    ProgramStores stores(run_, run_ + "/testlog");
    EXPECT_EQ(verify(stores, "first", 3), "");
    EXPECT_EQ(verify(stores, "second", 2, 1000), "");
  }

  // The complete backup: the index as it was backed up.
  startProgram();
  EXPECT_EQ(queue("ZELINITIAL?" + backup), 1);
  EXPECT_TRUE(await([this, &backup] {
    std::vector<IndexQueueEntry> q = queueFile();
    return q.size() == 1 && q[0].state == INDEXQ_STATE_FINISHED && startsWith(q[0].command, "/ZELINITIAL?" + backup);
  })) << appLog() << dumpQueue();
  EXPECT_EQ(entryOf(1).status, INDEXER_INIT_OK);
  EXPECT_EQ(header_.nextId, 2);
  EXPECT_TRUE(has(appLog(), "Recovering from backup...")) << appLog();
  EXPECT_TRUE(has(appLog(), "Starting database with 3 Documents")) << appLog();
  stopProgram();
  {
    ProgramStores stores(run_, run_ + "/testlog");
    EXPECT_EQ(verify(stores, "first", 3), "");
    EXPECT_EQ(verify(stores, "second", 0, 1000), "");
  }

  // Without a directory: empty, and the queue starts again.
  startProgram();
  EXPECT_EQ(queue("ZELINITIAL"), 1);
  EXPECT_TRUE(await([this] {
    std::vector<IndexQueueEntry> q = queueFile();
    return q.size() == 1 && q[0].state == INDEXQ_STATE_FINISHED && startsWith(q[0].command, "/ZELINITIAL ");
  })) << appLog() << dumpQueue();
  EXPECT_EQ(entryOf(1).status, INDEXER_INIT_OK);
  EXPECT_TRUE(has(appLog(), "Starting database with 0 Documents")) << appLog();
  EXPECT_EQ(queue("ZELSYNC"), 2);
  EXPECT_EQ(awaitFinished(2), -1);
  stopProgram();
  ProgramStores stores(run_, run_ + "/testlog");
  EXPECT_EQ(stores.lastCommitted(), 0u);
  EXPECT_EQ(stores.liveReferences().size(), 0u);
  EXPECT_EQ(databaseTotalSections(), 0);
}

// With delayed sync an add is finished before its commit; a kill before the
// commit makes the next start run it again, and the document is indexed
// once. ZELSYNC forces the commit first.
TEST_F(EndToEnd, DelayedSyncRunsALostAddAgainAndZelsyncCommits) {
  std::string config = replaceAll(engineDefaultConfig(), "[SERVER]\n", "[SERVER]\nDelayedSync=1\nMaxSyncDelay=3600\n");
  startProgram(config);
  std::string path = writeDocuments("delayed.idx", "delayed", 3);
  int32_t id = queue("ZELADD?" + path + "&KILLDUPLICATES=NOTHING");
  EXPECT_EQ(awaitFinished(id), -1) << indexLog();
  auto pending = [this] {
    std::string state = testReadFile(run_ + "/index/main/syncstate.dat");
    return state.size() == 12 && state[4] == 1;
  };
  EXPECT_TRUE(pending()) << "the add waits for its commit";
  ASSERT_TRUE(stopWith(SIGKILL, 20));
  size_t before = indexLog().size();
  startProgram();
  std::string retried = "Retrying index command " + std::to_string(id) + "\n";
  EXPECT_TRUE(has(indexLog().substr(before), retried)) << indexLog();
  EXPECT_TRUE(await([&] { return has(indexLog().substr(before), "Done Indexing"); })) << indexLog();
  EXPECT_EQ(awaitFinished(id), -1) << indexLog();
  EXPECT_TRUE(pending());
  int32_t sync = queue("ZELSYNC");
  EXPECT_EQ(awaitFinished(sync), -1);
  EXPECT_FALSE(pending()) << "ZELSYNC commits first";
  // A kill now loses nothing: the next start does not run the add again.
  ASSERT_TRUE(stopWith(SIGKILL, 20));
  before = indexLog().size();
  startProgram();
  EXPECT_EQ(runCommand("ZELSYNC"), -1);
  EXPECT_FALSE(has(indexLog().substr(before), retried)) << indexLog();
  EXPECT_EQ(entryOf(id).status, -1);
  stopProgram();
  ProgramStores stores(run_, run_ + "/testlog");
  EXPECT_EQ(verify(stores, "delayed", 3), "");
  EXPECT_EQ(stores.liveReferences().size(), 3u);
}

}  // namespace
