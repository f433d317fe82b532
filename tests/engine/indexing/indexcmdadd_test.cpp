// ZELADD: the duplicate-removal text and its old form; the handler's file
// name, options, refusals and document format with the job runner replaced
// by a recorder (what it was handed, what it returns); the deletion of the
// file after a successful job only; exhausted memory and malformed texts;
// the handler installed in the dispatch table and run by the indexer loop.
#include "engine/indexing/indexcmdadd.h"

#include <filesystem>
#include <string>
#include <vector>

#include "engine/indexing/indexer.h"
#include "engine/indexing/indexerdb.h"
#include "engine/store/database.h"
#include "engine/store/langtype.h"
#include "engine/store/nodetable.h"
#include "foundation/file.h"
#include "foundation/heaptext.h"
#include "foundation/nomemory.h"
#include "foundation/wildcard.h"
#include "indexfixture.h"
#include "platform/oshook.h"
#include "text/langreg.h"

namespace {

std::string settle(const std::string &parameters, const char *configured = "*/ZELREFERENCE") {
  char *out = nullptr;
  EXPECT_EQ(indexcmdSettleKillDuplicates(parameters.c_str(), configured, &out), INDEXCMD_KILL_OK);
  std::string text = out ? out : "<null>";
  std::free(out);
  return text;
}

// The texts only; the handler's tests read the log lines.
TEST(KillDuplicates, SettlesTheCommandsValueAndRewritesTheOldForm) {
  struct Case {
    const char *parameters;
    const char *configured;
    const char *expected;
  } cases[] = {
      // No value: the setting, rewritten like any other text.
      {"x.idx", "*/ZELREFERENCE", "*/ZELREFERENCE,"},
      {"x.idx", "TITLE", "*/TITLE,"},
      {"x.idx", nullptr, ""},
      // NOOP takes the setting.
      {"x.idx&KILLDUPLICATES=NOOP", "*/ZELREFERENCE", "*/ZELREFERENCE,"},
      {"x.idx&KILLDUPLICATES=NOOPS&ZELDBNAME=a", "TITLE2", "*/TITLE=2,"},
      {"x.idx&KILLDUPLICATES=NOOP", "", ""},
      // The examples of the old form.
      {"x.idx&KILLDUPLICATES=REFERENCE", "", "*/ZELREFERENCE,"},
      {"x.idx&KILLDUPLICATES=REFERENCE2", "", "*/ZELREFERENCE=2,"},
      {"x.idx&KILLDUPLICATES=TITLE+REFERENCEMATCH80", "", "*/TITLE,REFERENCEMATCH80,"},
      // A percentage ending in 2 stays the percentage.
      {"x.idx&KILLDUPLICATES=REFERENCEMATCH82", "", "REFERENCEMATCH82,"},
      // "=2" is already the new form; specs with '*' or '/' second stay.
      {"x.idx&KILLDUPLICATES=TITLE=2", "", "*/TITLE=2,"},
      {"x.idx&KILLDUPLICATES=*/A/B", "", "*/A/B,"},
      {"x.idx&KILLDUPLICATES=X/Y2", "", "X/Y=2,"},
      {"x.idx&KILLDUPLICATES=//X", "", "/X,"},
      // Every separator of the old form, empty items dropped.
      {"x.idx&KILLDUPLICATES=A_B C,,D++E", "", "*/A,*/B,*/C,*/D,*/E,"},
      // The value ends at '&' (and the loop's texts hold no CR or LF).
      {"x.idx&KILLDUPLICATES=TITLE&DELETE", "", "*/TITLE,"},
      {"x.idx&KILLDUPLICATES=TITLE\r\nX", "", "*/TITLE,"},
      // The key is found without regard to case.
      {"x.idx&killduplicates=REFERENCE", "", "*/ZELREFERENCE,"},
      // "&v4" anywhere keeps the value (or the setting) as it stands.
      {"x.idx&v4&KILLDUPLICATES=REFERENCE", "", "REFERENCE"},
      {"x.idx&KILLDUPLICATES=A_B+C&V4", "", "A_B+C"},
      {"x.idx&v4", "*/ZELREFERENCE", "*/ZELREFERENCE"},
      // An empty value means no duplicate removal.
      {"x.idx&KILLDUPLICATES=", "*/ZELREFERENCE", ""},
      {"x.idx&KILLDUPLICATES=&v4", "*/ZELREFERENCE", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(settle(c.parameters, c.configured), c.expected) << c.parameters;
}

TEST(KillDuplicates, HolderMustBeEmpty) {
  char *out = nullptr;
  EXPECT_EQ(indexcmdSettleKillDuplicates("x", "A", nullptr), INDEXCMD_KILL_BAD_ARGUMENT);
  char kept[] = "old";
  out = kept;
  EXPECT_EQ(indexcmdSettleKillDuplicates("x", "A", &out), INDEXCMD_KILL_BAD_ARGUMENT);
  EXPECT_EQ(out, kept);
  out = nullptr;
  EXPECT_EQ(indexcmdSettleKillDuplicates(nullptr, nullptr, &out), INDEXCMD_KILL_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "");
  std::free(out);
}

TEST(KillDuplicates, ExhaustedMemoryLeavesTheHolderEmpty) {
  char *out = nullptr;
  std::string parameters = "a-long-file-name-of-an-index-file.idx&KILLDUPLICATES=TITLE+REFERENCE2+BODY_TEXT";
  {
    nomemory::Scope scope;
    EXPECT_EQ(indexcmdSettleKillDuplicates(parameters.c_str(), "*/ZELREFERENCE", &out), INDEXCMD_KILL_NO_MEMORY);
  }
  EXPECT_EQ(out, nullptr);
}

// What the recorder saw of one job.
struct Recorded {
  int calls = 0;
  int32_t result = INDEXCMD_ADD_SUCCESS;  // what the runner returns
  int32_t detected = -1;                  // what the format detection answers
  int detections = 0;
  int32_t statusAtRun = 99;               // the entry's status when the job ran
  std::string fileName, killDuplicates, fieldPrefix;
  std::vector<std::string> exclude, include, delimiters;
  int xml = -1;
  int32_t database = -2, languageType = -2, securityType = -2, queueId = -2, strip = -2;
};

std::vector<std::string> patternsOf(const PatternList *list) {
  std::vector<std::string> out;
  if (!list) {
    out.push_back("<null>");
    return out;
  }
  for (int32_t i = 0; i < list->count; i++) out.push_back(list->patterns[i]);
  return out;
}

int32_t recordJob(void *ctx, const IndexcmdAddJob *job) {
  auto *r = static_cast<Recorded *>(ctx);
  r->calls++;
  r->fileName = job->fileName;
  r->killDuplicates = job->killDuplicates;
  r->fieldPrefix = job->fieldPrefix;
  r->exclude = patternsOf(job->excludeFields);
  r->include = patternsOf(job->includeFields);
  r->delimiters = patternsOf(job->documentDelimiters);
  r->xml = job->xml;
  r->database = job->database;
  r->languageType = job->languageType;
  r->securityType = job->securityType;
  r->queueId = job->queueId;
  r->strip = job->stripXmlWhiteSpace;
  r->statusAtRun = indexqueueGetStatus(job->queueId, 1);
  return r->result;
}

int32_t recordDetection(void *ctx, const char *) {
  auto *r = static_cast<Recorded *>(ctx);
  r->detections++;
  return r->detected;
}

// A full disk as the free-space query reports it.
void noSpace(void *, const char *, uint64_t *available, uint64_t *, uint64_t *) {
  if (available) *available = 0;
}

class AddCommand : public IndexFixture {
 protected:
  void SetUp() override {
    extraServer_ += "[Databases]\nNumDBs=3\n0=News\n1=Archive\n2=_DELETED_\n[Archive]\nDatabaseReadOnly=1\n";
    IndexFixture::SetUp();
    ASSERT_EQ(databaseLoadFromSettings(settingsGet().get()), 1);
    IndexcmdAddHooks hooks{recordJob, recordDetection, &rec_};
    indexcmdAddSetHooks(&hooks);
    file_ = dir_ + "/docs.idx";
    ASSERT_TRUE(testWriteFile(file_, "#ZELREFERENCE a\n#ZELENDDOC\n"));
  }
  void TearDown() override {
    indexcmdAddSetHooks(nullptr);
    osHookSet(nullptr);
    IndexFixture::TearDown();
  }
  // Runs the command text under a queued entry of its own: the result.
  int32_t add(const std::string &parameters) {
    id_ = indexqueueNextId();
    EXPECT_EQ(indexqueueAdd(id_, ("/ZELADD?" + parameters).c_str(), "127.0.0.1"), INDEXQ_OK);
    HeapText text(parameters);
    return indexcmdAdd(text.p, id_);
  }
  bool fileExists(const std::string &path) const { return std::filesystem::exists(path); }

  Recorded rec_;
  std::string file_;
  int32_t id_ = 0;
};

TEST_F(AddCommand, HandsTheJobWithTheSettingsDefaults) {
  rec_.detected = 0;
  EXPECT_EQ(add(file_), INDEXCMD_ADD_SUCCESS);
  ASSERT_EQ(rec_.calls, 1);
  EXPECT_EQ(rec_.fileName, file_);
  EXPECT_EQ(rec_.queueId, id_);
  EXPECT_EQ(rec_.statusAtRun, 0);  // the waiting status is replaced before the job runs
  EXPECT_EQ(rec_.xml, 0);
  EXPECT_EQ(rec_.fieldPrefix, "DOCUMENT");
  EXPECT_EQ(rec_.killDuplicates, "*/ZELREFERENCE,");
  EXPECT_EQ(rec_.exclude, std::vector<std::string>{});
  EXPECT_EQ(rec_.include, std::vector<std::string>{});
  EXPECT_EQ(rec_.delimiters, std::vector<std::string>{"*/DOCUMENT"});
  EXPECT_EQ(rec_.database, -1);
  EXPECT_EQ(rec_.languageType, 0);
  EXPECT_EQ(rec_.securityType, 0);
  EXPECT_EQ(rec_.strip, settingsGet()->stripXmlWhiteSpace);
  EXPECT_TRUE(fileExists(file_));  // no "&DELETE", no DeleteAfterAdd
  std::string text = log();
  EXPECT_TRUE(has(text, "Autodetect index file format: Index file \"" + file_ + "\" is IDX format")) << text;
  EXPECT_TRUE(has(text, "XML Index Field options: IndexFields='' DateFields='' ExpiryDateFields='' "
                        "SectionFields='' DatabaseFields='' CantHaveFields='' MustHaveFields=''"));
  EXPECT_TRUE(has(text, "Transforming old format KILLDUPLICATES: */ZELREFERENCE"));
  EXPECT_TRUE(has(text, "New KILLDUPLICATES: */ZELREFERENCE,"));
}

TEST_F(AddCommand, FileNameIsUrlText) {
  std::string spaced = dir_ + "/a b.idx";
  ASSERT_TRUE(testWriteFile(spaced, "#ZELREFERENCE a\n"));
  EXPECT_EQ(add(dir_ + "/a%20b.idx&DELETE"), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(rec_.fileName, spaced);
  EXPECT_FALSE(fileExists(spaced));
  ASSERT_TRUE(testWriteFile(spaced, "#ZELREFERENCE a\n"));
  EXPECT_EQ(add(dir_ + "/a+b.idx"), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(rec_.fileName, spaced);
  // The name ends at the first '&', CR or LF.
  for (const char *tail : {"\rmore", "\nmore", "&more"}) {
    rec_.fileName.clear();
    EXPECT_EQ(add(file_ + tail), INDEXCMD_ADD_SUCCESS);
    EXPECT_EQ(rec_.fileName, file_);
  }
  // A "%00" would name another file than the one asked for.
  int calls = rec_.calls;
  EXPECT_EQ(add(file_ + "%00.other"), INDEXCMD_ADD_NOT_OPENED);
  EXPECT_EQ(rec_.calls, calls);
  // "%2500" is the text "%00", not a zero byte.
  std::string percent = dir_ + "/p%00.idx";
  ASSERT_TRUE(testWriteFile(percent, "#ZELREFERENCE a\n"));
  EXPECT_EQ(add(dir_ + "/p%2500.idx"), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(rec_.fileName, percent);
}

TEST_F(AddCommand, RefusalsRunNoJobAndKeepTheFile) {
  struct Case {
    std::string parameters;
    int32_t result;
    std::string line;
  } cases[] = {
      {"", INDEXCMD_ADD_REFUSED, "Indexing Error: No valid filename was supplied"},
      {"&DELETE&ZELDBNAME=News", INDEXCMD_ADD_REFUSED, "Indexing Error: No valid filename was supplied"},
      {"\r\n" + file_, INDEXCMD_ADD_REFUSED, "Indexing Error: No valid filename was supplied"},
      {dir_ + "/missing.idx&DELETE", INDEXCMD_ADD_NOT_OPENED,
       "Indexing Error: Cannot open index file \"" + dir_ + "/missing.idx\""},
      {dir_ + "&DELETE", INDEXCMD_ADD_NOT_OPENED, "Indexing Error: Cannot open index file"},  // a directory
      {file_ + "&ZELDBNAME=Nothing&DELETE", INDEXCMD_ADD_NO_DATABASE, "Database (Nothing) not found. Not indexing"},
      {file_ + "&ZELDBNAME=_DELETED_&DELETE", INDEXCMD_ADD_NO_DATABASE,
       "Database (_DELETED_) not found. Not indexing"},
      {file_ + "&ZELDBNAME=Archive&DELETE", INDEXCMD_ADD_REFUSED, "Database (Archive) is read-only. Not indexing"},
      {file_ + "&ZELDBNAME=archive+x", INDEXCMD_ADD_REFUSED, "Database (Archive) is read-only. Not indexing"},
      {file_ + "&ZELDBNAME=&DELETE", INDEXCMD_ADD_REFUSED, "Database () is read-only. Not indexing"},
      {file_ + "&LANGUAGETYPE=klingon&DELETE", INDEXCMD_ADD_NO_LANGUAGE_TYPE,
       "LanguageType (klingon) not found. Not indexing"},
      {file_ + "&LANGUAGETYPE=&DELETE", INDEXCMD_ADD_NO_LANGUAGE_TYPE, "LanguageType () not found. Not indexing"},
      {file_ + "&SECURITYTYPE=public&DELETE", INDEXCMD_ADD_NO_SECURITY_TYPE,
       "SecurityType (public) not found. Not indexing"},
      {file_ + "&SECURITYTYPE=&DELETE", INDEXCMD_ADD_NO_SECURITY_TYPE, "SecurityType () not found. Not indexing"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(add(c.parameters), c.result) << c.parameters;
    EXPECT_TRUE(has(log(), c.line)) << c.parameters;
  }
  EXPECT_EQ(rec_.calls, 0);
  EXPECT_TRUE(fileExists(file_));
  std::string text = log();
  EXPECT_TRUE(has(text, "LanguageType set to klingon."));
  EXPECT_TRUE(has(text, "SecurityType set to public."));
  EXPECT_FALSE(has(text, "SecurityType set to ."));
  EXPECT_FALSE(has(text, "Deleting index file"));
}

TEST_F(AddCommand, TargetDatabaseAndLanguageType) {
  EXPECT_EQ(add(file_ + "&ZELDBNAME=news"), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(rec_.database, 0);
  // The name ends at '&', '+', '%' or a blank.
  for (const char *tail : {"News&x", "News+Archive", "News%20x"}) {
    rec_.database = -2;
    EXPECT_EQ(add(file_ + "&ZELDBNAME=" + tail), INDEXCMD_ADD_SUCCESS) << tail;
    EXPECT_EQ(rec_.database, 0) << tail;
  }
  int32_t code = langtypeCodeForName("englishUTF8");
  ASSERT_GT(code, 0);
  EXPECT_EQ(add(file_ + "&LanguageType=englishUTF8"), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(rec_.languageType, code);
}

TEST_F(AddCommand, CancelledBeforeTheStart) {
  id_ = indexqueueNextId();
  ASSERT_EQ(indexqueueAdd(id_, "/ZELADD?x", "127.0.0.1"), INDEXQ_OK);
  indexqueueSetStatus(id_, INDEXQ_STATUS_CANCEL, 1);
  std::string parameters = file_ + "&DELETE";
  EXPECT_EQ(indexcmdAdd(parameters.c_str(), id_), INDEXCMD_ADD_CANCELLED);
  EXPECT_EQ(rec_.calls, 0);
  EXPECT_EQ(rec_.detections, 0);
  EXPECT_TRUE(fileExists(file_));
  EXPECT_TRUE(has(log(), "Indexing of \"" + file_ + "\" aborted. Status set to cancelled."));
}

TEST_F(AddCommand, LowDiskIsRefusedAndClearedOnceThereIsRoom) {
  OsHookTable hooks{};
  hooks.afterDiskSpace = noSpace;
  osHookSet(&hooks);
  EXPECT_EQ(indexcmdAddCheckFreeSpace(), 0);
  EXPECT_EQ(add(file_ + "&DELETE"), INDEXCMD_ADD_NO_DISK_SPACE);
  EXPECT_EQ(engineLowDisk.load(), 1);
  EXPECT_EQ(rec_.calls, 0);
  EXPECT_TRUE(fileExists(file_));
  EXPECT_TRUE(has(log(), "Indexing Error: Insufficient disk space.  Aborting indexing operation"));
  osHookSet(nullptr);
  EXPECT_EQ(indexcmdAddCheckFreeSpace(), 1);
  EXPECT_EQ(add(file_), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(engineLowDisk.load(), 0);
}

TEST_F(AddCommand, DocumentFormatAndFieldPrefix) {
  struct Case {
    std::string options;
    int32_t detected;
    int xml;
    const char *prefix;
    int detections;
  } cases[] = {
      {"&DOCUMENTFORMAT=XML", 0, 1, "/", 0},
      {"&documentformat=idx", 1, 0, "DOCUMENT", 0},
      {"&DOCUMENTFORMAT=IDX&DOCUMENTFORMAT=XML", 0, 1, "/", 0},  // XML is looked for first
      {"", 1, 1, "/", 1},
      {"", 0, 0, "DOCUMENT", 1},
      {"", -1, 1, "/", 1},  // undecided: DefaultDocumentFormat (XML)
      {"&IDXFIELDPREFIX=my+pre%20fix&KILLDUPLICATES=x", 0, 0, "my+pre%20fix", 1},  // ends at '&' only
      {"&IDXFIELDPREFIX=", 1, 1, "", 1},
  };
  for (const Case &c : cases) {
    rec_ = Recorded{};
    rec_.detected = c.detected;
    EXPECT_EQ(add(file_ + c.options), INDEXCMD_ADD_SUCCESS) << c.options;
    EXPECT_EQ(rec_.xml, c.xml) << c.options;
    EXPECT_EQ(rec_.fieldPrefix, c.prefix) << c.options;
    EXPECT_EQ(rec_.detections, c.detections) << c.options;
  }
  EXPECT_TRUE(has(log(), "Autodetect index file format: Index file \"" + file_ + "\" is XML format"));
  EXPECT_TRUE(has(log(), "Indexing Warning: Unable to autodetect format of index file \"" + file_ +
                             "\", using default from configuration file"));
}

TEST_F(AddCommand, FieldListsAreCutAndUpperCased) {
  EXPECT_EQ(add(file_ +
                "&INDEXFIELDS=title,body&DATEFIELDS=when&EXPIRYDATEFIELDS=gone&SECTIONFIELDS=part"
                "&DATABASEFIELDS=db&CANTHAVEFIELDS=*/secret,*/private&MUSTHAVEFIELDS=*/body"
                "&DOCUMENTDELIMITERS=*/mail,*/post&FLATTENINDEXFIELDS=flat&TITLEFIELDS=t"
                "&KILLDUPLICATES=reference2"),
            INDEXCMD_ADD_SUCCESS);
  EXPECT_TRUE(has(log(), "XML Index Field options: IndexFields='TITLE,BODY' DateFields='WHEN' "
                         "ExpiryDateFields='GONE' SectionFields='PART' DatabaseFields='DB' "
                         "CantHaveFields='*/SECRET,*/PRIVATE' MustHaveFields='*/BODY'"))
      << log();
  EXPECT_EQ(rec_.exclude, (std::vector<std::string>{"*/SECRET", "*/PRIVATE"}));
  EXPECT_EQ(rec_.include, (std::vector<std::string>{"*/BODY"}));
  EXPECT_EQ(rec_.delimiters, (std::vector<std::string>{"*/MAIL", "*/POST"}));
  // The duplicate-removal value is the job runner's to upper-case.
  EXPECT_EQ(rec_.killDuplicates, "*/reference=2,");
  // "&INDEXFIELDS=" is not the tail of "&FLATTENINDEXFIELDS=".
  EXPECT_EQ(add(file_ + "&FLATTENINDEXFIELDS=flat"), INDEXCMD_ADD_SUCCESS);
  EXPECT_TRUE(has(log(), "XML Index Field options: IndexFields='' DateFields=''"));
}

TEST_F(AddCommand, FileIsDeletedOnlyAfterASuccessfulJob) {
  // The job runner's results: success, not opened, not well formed,
  // cancelled, no node id, no field list.
  for (int32_t result : {-1, -3, -11, -18, -2, 0}) {
    ASSERT_TRUE(testWriteFile(file_, "#ZELREFERENCE a\n"));
    rec_.result = result;
    EXPECT_EQ(add(file_ + "&DELETE"), result);
    EXPECT_EQ(fileExists(file_), result != INDEXCMD_ADD_SUCCESS) << result;
  }
  std::string text = log();
  EXPECT_TRUE(has(text, "Deleting index file \"" + file_ + "\""));
  EXPECT_TRUE(has(text, "Index file \"" + file_ + "\" kept: the indexing did not succeed (-3)"));
  // Without "&DELETE" the file stays after a success too.
  ASSERT_TRUE(testWriteFile(file_, "#ZELREFERENCE a\n"));
  rec_.result = INDEXCMD_ADD_SUCCESS;
  EXPECT_EQ(add(file_ + "&ZELDBNAME=News"), INDEXCMD_ADD_SUCCESS);
  EXPECT_TRUE(fileExists(file_));
}

class AddCommandDeleteAfterAdd : public AddCommand {
 protected:
  void SetUp() override {
    extraServer_ = "DeleteAfterAdd=1\n";
    AddCommand::SetUp();
  }
};

TEST_F(AddCommandDeleteAfterAdd, SettingDeletesAfterSuccessOnly) {
  rec_.result = -3;
  EXPECT_EQ(add(file_), -3);
  EXPECT_TRUE(fileExists(file_));
  rec_.result = INDEXCMD_ADD_SUCCESS;
  EXPECT_EQ(add(file_), INDEXCMD_ADD_SUCCESS);
  EXPECT_FALSE(fileExists(file_));
}

TEST_F(AddCommand, ExhaustedMemoryIsARefusal) {
  std::string parameters = file_ + "&INDEXFIELDS=title,body&KILLDUPLICATES=REFERENCE&DELETE";
  id_ = indexqueueNextId();
  ASSERT_EQ(indexqueueAdd(id_, "/ZELADD?x", "127.0.0.1"), INDEXQ_OK);
  int32_t result = 0;
  {
    nomemory::Scope scope;
    result = indexcmdAdd(parameters.c_str(), id_);
  }
  EXPECT_EQ(result, INDEXCMD_ADD_NO_MEMORY);
  EXPECT_EQ(rec_.calls, 0);
  EXPECT_TRUE(fileExists(file_));
}

TEST_F(AddCommand, MalformedTextsGiveAResult) {
  std::string longName(70000, 'a');
  std::string texts[] = {
      "&", "&&&&", "%", "%%%", "%0", "%g0", "+", "\r", "\n", "&ZELDBNAME", "x&ZELDBNAME",
      file_ + "&ZELDBNAME", file_ + "&ZELDBNAME=%", file_ + "&KILLDUPLICATES=2", file_ + "&KILLDUPLICATES=_+ ,",
      file_ + "&KILLDUPLICATES", file_ + "&LANGUAGETYPE", file_ + "&IDXFIELDPREFIX", file_ + "&CANTHAVEFIELDS=,,,",
      file_ + "&MUSTHAVEFIELDS=&DOCUMENTDELIMITERS=", file_ + "&DOCUMENTFORMAT=", longName,
      file_ + "&INDEXFIELDS=" + longName, std::string("\xff\xfe\xc3", 3), file_ + "&TITLEFIELDS=\xe2\x82",
  };
  for (const std::string &t : texts) {
    int32_t result = add(t);
    EXPECT_TRUE(result == INDEXCMD_ADD_SUCCESS || result == INDEXCMD_ADD_REFUSED ||
                result == INDEXCMD_ADD_NOT_OPENED || result == INDEXCMD_ADD_NO_DATABASE ||
                result == INDEXCMD_ADD_NO_LANGUAGE_TYPE)
        << t.substr(0, 80) << " gave " << result;
  }
  EXPECT_EQ(indexcmdAdd(nullptr, 0), INDEXCMD_ADD_REFUSED);
}

TEST_F(AddCommand, InstalledAsTheHandlerTheLoopRuns) {
  indexcmdAddInstallHandler();
  int32_t count = 0;
  const IndexCommand *commands = indexerGetCommands(&count);
  bool found = false;
  for (int32_t i = 0; i < count; i++) {
    if (std::strcmp(commands[i].name, "ZELADD?") != 0) continue;
    found = true;
    EXPECT_EQ(commands[i].available, 1);
    EXPECT_EQ(commands[i].handler, &indexcmdAdd);
  }
  EXPECT_TRUE(found);
  IndexerLoop loop{};
  id_ = indexqueueNextId();
  ASSERT_EQ(indexqueueAdd(id_, "/ZELADD?x", "127.0.0.1"), INDEXQ_OK);
  EXPECT_EQ(indexerRunCommand(&loop, ("/ZELADD?" + file_ + "&ZELDBNAME=News").c_str(), id_), INDEXCMD_ADD_SUCCESS);
  EXPECT_EQ(rec_.database, 0);
  EXPECT_EQ(rec_.fileName, file_);
  EXPECT_EQ(indexerRunCommand(&loop, ("/ZELADD?" + dir_ + "/none.idx").c_str(), id_), INDEXCMD_ADD_NOT_OPENED);
  indexerSetCommandHandler("ZELADD?", nullptr);
}

// The real job runner over real stores.
class AddCommandJob : public IndexFixture {
 protected:
  void SetUp() override {
    extraConfig_ = kIdxFieldConfig;
    IndexFixture::SetUp();
    openIndexStores();
  }
  void TearDown() override {
    indexerCloseDatabase();
    IndexFixture::TearDown();
  }
  int32_t add(const std::string &parameters) {
    int32_t id = indexqueueNextId();
    EXPECT_EQ(indexqueueAdd(id, ("/ZELADD?" + parameters).c_str(), "127.0.0.1"), INDEXQ_OK);
    return indexcmdAdd(parameters.c_str(), id);
  }
  uint32_t committed() { return nodetableGetLastCommittedNodeId(engineGetStores()->nodeTable); }
};

TEST_F(AddCommandJob, IndexesTheFileAndDeletesItOnlyAfterSuccess) {
  std::string path = dir_ + "/two docs.idx";
  std::string text =
      "#ZELREFERENCE one\n#ZELDBNAME Default\n#ZELCONTENT\nalpha\n#ZELENDDOC\n"
      "#ZELREFERENCE two\n#ZELDBNAME Default\n#ZELCONTENT\nbravo\n#ZELENDDOC\n#ZELENDDATA\n";
  ASSERT_TRUE(testWriteFile(path, text));
  // A job that fails (no XML indexer in this build) keeps the file.
  EXPECT_NE(add(dir_ + "/two%20docs.idx&DOCUMENTFORMAT=XML&DELETE"), INDEXCMD_ADD_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(committed(), 0u);
  // Detected as IDX, indexed, deleted.
  EXPECT_EQ(add(dir_ + "/two%20docs.idx&ZELDBNAME=Default&DELETE"), INDEXCMD_ADD_SUCCESS) << log();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(committed(), 2u);
  EXPECT_TRUE(has(log(), "Index file \"" + path + "\" is IDX format")) << log();
  EXPECT_TRUE(has(log(), "Deleting index file \"" + path + "\""));
  // Into the read-only database: refused before anything is read.
  ASSERT_TRUE(testWriteFile(path, text));
  EXPECT_EQ(add(dir_ + "/two%20docs.idx&ZELDBNAME=Archive&DELETE"), INDEXCMD_ADD_REFUSED);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(committed(), 2u);
}

class AddCommandJobDelayedSync : public AddCommandJob {
 protected:
  void SetUp() override {
    extraServer_ = "DelayedSync=1\nMaxSyncDelay=3600\n";
    AddCommandJob::SetUp();
  }
};

TEST_F(AddCommandJobDelayedSync, FileIsDeletedOnlyOnceItsDocumentsAreCommitted) {
  std::string path = dir_ + "/one.idx";
  ASSERT_TRUE(testWriteFile(path, "#ZELREFERENCE one\n#ZELDBNAME Default\n#ZELCONTENT\nalpha\n#ZELENDDOC\n"));
  // Kept: the commit waits for the delayed sync.
  EXPECT_EQ(add(path), INDEXCMD_ADD_SUCCESS) << log();
  EXPECT_EQ(committed(), 0u);
  // Deleted: committed first.
  EXPECT_EQ(add(path + "&KILLDUPLICATES=REFERENCE&DELETE"), INDEXCMD_ADD_SUCCESS) << log();
  EXPECT_GE(committed(), 1u);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(has(log(), "Delayed sync mode: Finished commit")) << log();
}

TEST_F(AddCommandJob, FormatOfAnXmlFileIsDetected) {
  std::string path = dir_ + "/doc.xml";
  ASSERT_TRUE(testWriteFile(path, "<?xml version=\"1.0\"?>\n<DOCUMENT><ZELREFERENCE>x</ZELREFERENCE></DOCUMENT>\n"));
  add(path);
  EXPECT_TRUE(has(log(), "Index file \"" + path + "\" is XML format")) << log();
  std::string undecided = dir_ + "/plain.txt";
  ASSERT_TRUE(testWriteFile(undecided, "no markers here\n"));
  add(undecided);
  EXPECT_TRUE(has(log(), "Unable to autodetect format of index file \"" + undecided + "\"")) << log();
}

}  // namespace
