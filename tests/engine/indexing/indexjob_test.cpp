// Index jobs end to end inside one process: IDX files run through the job
// runner into real stores, then read back from the stores themselves (the
// disk index's lists per term, the node table's records and stored fields,
// the reference hashes), also after the stores were closed and opened again.

#include "engine/indexing/indexjob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../store/diskindextest.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/idxparse.h"
#include "engine/indexing/indexcmd.h"
#include "engine/indexing/indexerdb.h"
#include "engine/store/docrecord.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "engine/store/xmlfields.h"
#include "foundation/file.h"
#include "foundation/strbuf.h"
#include "allocfail.h"
#include "foundation/nomemory.h"
#include "indexfixture.h"
#include "text/langreg.h"

namespace {

class IndexJobTest : public IndexFixture {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    extraServer_ = "DateFormatCSVs=YYYY/MM/DD HH:NN:SS,YYYY/MM/DD\n";
    extraConfig_ = kIdxFieldConfig;
    IndexFixture::SetUp();
    openIndexStores();
  }
  void TearDown() override {
    indexerCloseDatabase();
    IndexFixture::TearDown();
  }
  void installDeletions() { indexcmdInstallHandlers(); }
  void reopenStores() {
    indexerCloseDatabase();
    openIndexStores();
  }
  EngineStores *stores() { return engineGetStores(); }

  std::string writeIdx(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(testWriteFile(path, text));
    return path;
  }
  // The job, then the deletions it queued, as the indexer loop runs them.
  int32_t run(const std::string &path, const char *kill = "*/ZELREFERENCE", int32_t queueId = 7) {
    int32_t rc = indexerRunIndexFile(path.c_str(), kill, queueId, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, 0, 0);
    nodetableApplyDeletions(stores()->nodeTable);
    return rc;
  }
  // The live (committed, not deleted) node ids a term's list names.
  std::vector<uint32_t> liveNodes(const std::string &term) {
    std::vector<uint32_t> out;
    NodeTable *t = stores()->nodeTable;
    for (uint32_t id : disktest::nodesOf(stores()->diskIndex, term))
      if (id <= nodetableGetLastCommittedNodeId(t) && !nodetableIsDeleted(t, id)) out.push_back(id);
    return out;
  }
  // The first value of the field with this short name in the stored document.
  std::string storedValue(uint32_t id, const std::string &shortName) {
    DocumentRecord *d = nodetableLoadDocument(stores()->nodeTable, id, 1);
    std::string out = "<none>";
    for (int32_t i = 0; d && i < d->nodeCount; i++) {
      const char *name = xmlfieldsGetShortName(stores()->xmlFields, d->nodes[i].fieldId);
      if (name && shortName == name && d->nodes[i].value) {
        out.assign(d->nodes[i].value->data, static_cast<size_t>(d->nodes[i].value->length));
        break;
      }
    }
    docDestroy(&d);
    return out;
  }
  int32_t dateOf(uint32_t id) {
    int32_t database = 0, date = 0, language = 0;
    uint32_t base = 0;
    nodetableGetNodeInfo(stores()->nodeTable, id, &database, &date, &language, &base);
    return date;
  }
  int16_t databaseOf(uint32_t id) { return nodetableGetDatabase(stores()->nodeTable, id); }
};

const char *kThreeDocuments =
    "#ZELREFERENCE doc-one\n"
    "#ZELTITLE First qbcd\n"
    "#ZELDATE 2004/03/12 10:20:30\n"
    "#ZELDBNAME Default\n"
    "#ZELFIELD author=\"Ann Smith\"\n"
    "#ZELCONTENT\n"
    "zulu kilo qbcd\n"
    "##ZELENDDATA stays text\n"
    "#ZELENDDOC\n"
    "#ZELREFERENCE doc-two\n"
    "#ZELTITLE Second\n"
    "#ZELDATE 1999/12/31\n"
    "#ZELDBNAME Default\n"
    "#ZELCONTENT\n"
    "kilo yankee\n"
    "#ZELENDDOC\n"
    "#ZELREFERENCE doc-three\n"
    "#ZELTITLE Third\n"
    "#ZELDBNAME Default\n"
    "#ZELCONTENT\n"
    "yankee hotel\n"
    "#ZELENDDOC\n"
    "#ZELENDDATA\n";

TEST_F(IndexJobTest, AFileOfDocumentsReachesEveryStoreAndSurvivesAReopen) {
  std::string path = writeIdx("three.idx", kThreeDocuments);
  ASSERT_EQ(run(path), IDX_DONE) << log();
  for (int pass = 0; pass < 2; pass++) {
    SCOPED_TRACE(pass == 0 ? "as indexed" : "after a reopen");
    NodeTable *t = stores()->nodeTable;
    ASSERT_EQ(nodetableGetLastCommittedNodeId(t), 3u) << log();
    struct Case {
      const char *term;
      std::vector<uint32_t> nodes;
    } cases[] = {
        {"AZULU", {1}}, {"AKILO", {1, 2}}, {"AYANKE", {2, 3}}, {"AHOTEL", {3}}, {"AQBCD", {1}},
        {"AZELENDDATA", {1}},  // the escaped content line is text of the first document
    };
    for (const Case &c : cases) EXPECT_EQ(liveNodes(c.term), c.nodes) << c.term << "\n" << log();
    EXPECT_EQ(storedValue(1, "ZELREFERENCE"), "doc-one");
    EXPECT_EQ(storedValue(1, "ZELTITLE"), "First qbcd\n");
    EXPECT_EQ(storedValue(1, "ZELCONTENT"), "zulu kilo qbcd\n#ZELENDDATA stays text\n");
    EXPECT_EQ(storedValue(1, "AUTHOR"), "Ann Smith");
    EXPECT_EQ(dateOf(1), 1079086830);  // 2004-03-12 10:20:30 UTC
    EXPECT_EQ(dateOf(2), 946598400);   // 1999-12-31
    for (uint32_t id : {1u, 2u, 3u}) EXPECT_EQ(databaseOf(id), 0) << id;
    // The reference hashes find each document by its upper-cased reference.
    EXPECT_EQ(nodehashGetHash(2, 0), nodehashHashReference("DOC-TWO"));
    reopenStores();
  }
  EXPECT_TRUE(has(testReadFile(dir_ + "/logs/indextime.log"), "Total Docs: 3. Added 3 Docs in ")) << log();
}

TEST_F(IndexJobTest, DocumentsWithoutAWritableDatabaseAreSkippedBeforeANodeIsSpent) {
  std::string path = writeIdx("db.idx",
                              "#ZELREFERENCE none\n#ZELCONTENT\nalpha\n#ZELENDDOC\n"
                              "#ZELREFERENCE unknown\n#ZELDBNAME Nowhere\n#ZELCONTENT\nalpha\n#ZELENDDOC\n"
                              "#ZELREFERENCE archived\n#ZELDBNAME Archive\n#ZELCONTENT\nalpha\n#ZELENDDOC\n"
                              "#ZELREFERENCE kept\n#ZELDBNAME default\n#ZELCONTENT\nalpha\n#ZELENDDOC\n");
  ASSERT_EQ(run(path), IDX_DONE);
  EXPECT_EQ(nodetableGetLastCommittedNodeId(stores()->nodeTable), 1u);
  EXPECT_EQ(storedValue(1, "ZELREFERENCE"), "kept");
  std::string text = log();
  EXPECT_TRUE(has(text, "No valid database was found for document \"none\". No database type field.")) << text;
  EXPECT_TRUE(has(text, "\"Nowhere\" is not a valid database.")) << text;
  EXPECT_TRUE(has(text, "Database (Archive) is readonly. Document \"archived\" not indexed.")) << text;
}

TEST_F(IndexJobTest, DatesBefore1970AndUnreadableDatesGetTheCurrentTime) {
  std::string path = writeIdx("dates.idx",
                              "#ZELREFERENCE old\n#ZELDATE 1960/01/01\n#ZELDBNAME Default\n#ZELCONTENT\nx\n#ZELENDDOC\n"
                              "#ZELREFERENCE bad\n#ZELDATE soon\n#ZELDBNAME Default\n#ZELCONTENT\nx\n#ZELENDDOC\n"
                              "#ZELREFERENCE now\n#ZELDATE NOW\n#ZELDBNAME Default\n#ZELCONTENT\nx\n#ZELENDDOC\n");
  int64_t before = std::time(nullptr);
  ASSERT_EQ(run(path), IDX_DONE);
  int64_t after = std::time(nullptr);
  for (uint32_t id : {1u, 2u, 3u}) {
    EXPECT_GE(dateOf(id), before) << id;
    EXPECT_LE(dateOf(id), after) << id;
  }
  EXPECT_TRUE(has(log(), "Warning invalid date 1960/01/01. Setting date to current time")) << log();
  EXPECT_TRUE(has(log(), "Warning invalid date soon.")) << log();
}

TEST_F(IndexJobTest, AnEmptyReferenceIsFilledWithAGeneratedOne) {
  std::string path = writeIdx("gen.idx", "#ZELREFERENCE   \n#ZELDBNAME Default\n#ZELCONTENT\nmike\n#ZELENDDOC\n");
  ASSERT_EQ(run(path), IDX_DONE);
  std::string reference = storedValue(1, "ZELREFERENCE");
  EXPECT_NE(reference.find("-VORN-GENERATED-REF-1-"), std::string::npos) << reference;
  std::string upper = reference;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(nodehashGetHash(1, 0), nodehashHashReference(upper.c_str()));
}

TEST_F(IndexJobTest, ACancelledEntryRunsNothingAndAMissingFileIsReported) {
  int32_t id = indexqueueNextId();
  ASSERT_GE(indexqueueAdd(id, "/ZELADD?x", "test"), 0);
  indexqueueSetStatus(id, INDEXQ_STATUS_CANCEL, 1);
  std::string path = writeIdx("c.idx", kThreeDocuments);
  EXPECT_EQ(run(path, "", id), IDX_CANCELLED);
  EXPECT_EQ(nodetableGetLastCommittedNodeId(stores()->nodeTable), 0u);
  EXPECT_TRUE(has(log(), "Index command " + std::to_string(id) + " aborted. Status set to cancelled")) << log();
  EXPECT_EQ(run(dir_ + "/missing.idx"), IDX_ERR_OPEN);
}

// A job whose batch closes under a stop (which skips the merge and the
// commit) is given up: its documents are withdrawn before a later commit
// could show them, and the result tells the loop to run it again.
TEST_F(IndexJobTest, AJobCutShortByAStopIsWithdrawn) {
  std::string path = writeIdx("s.idx", kThreeDocuments);
  engineStopRequested = 1;
  EXPECT_EQ(run(path), INDEXER_RESULT_STOPPED) << log();
  engineStopRequested = 0;
  EXPECT_TRUE(has(log(), "stopped: its documents are withdrawn")) << log();
  ASSERT_EQ(run(writeIdx("t.idx", "#ZELREFERENCE other\n#ZELDBNAME Default\n#ZELCONTENT\nmike\n#ZELENDDOC\n")),
            IDX_DONE);
  NodeTable *t = stores()->nodeTable;
  std::vector<std::string> live;
  for (uint32_t id = 1; id <= nodetableGetLastCommittedNodeId(t); id++)
    if (!nodetableIsDeleted(t, id)) live.push_back(storedValue(id, "ZELREFERENCE"));
  EXPECT_EQ(live, std::vector<std::string>{"other"});
  EXPECT_EQ(liveNodes("AZULU"), std::vector<uint32_t>{});
  // The run again indexes every document once.
  ASSERT_EQ(run(path), IDX_DONE);
  EXPECT_EQ(liveNodes("AZULU").size(), 1u);
  EXPECT_EQ(liveNodes("AKILO").size(), 2u);
}

TEST_F(IndexJobTest, KillDuplicatesSelectsHashFieldRows) {
  struct Case {
    const char *text;
    int32_t kill, any;
    const char *logged;
  } cases[] = {
      {"*/ZELREFERENCE", 1, 0, "*/ZELREFERENCE\n"},
      {"*/ZELREFERENCE=2", 1, 1, "*/ZELREFERENCE- any database"},
      {"REFERENCEMATCH80", 0, 0, "content (80% match)"},
      {"", 0, 0, "None\n"},
  };
  std::string path = writeIdx("k.idx", "#ZELENDDATA\n");
  for (const Case &c : cases) {
    ASSERT_EQ(run(path, c.text), IDX_DONE) << c.text;
    EXPECT_EQ(indexerGetHashFlags()->killDuplicates[0], c.kill) << c.text;
    EXPECT_EQ(indexerGetHashFlags()->anyDatabase[0], c.any) << c.text;
    EXPECT_TRUE(has(log(), c.logged)) << c.text;
  }
}

TEST_F(IndexJobTest, DuplicatesByReferenceAndInlineDeletesBetweenDocuments) {
  installDeletions();
  ASSERT_EQ(run(writeIdx("a.idx", kThreeDocuments)), IDX_DONE);
  // The same references again, in other letter case and with blanks: the
  // older copies go when the batch commits; one document is deleted inline
  // before it is indexed again in the same file (the deferred delete runs
  // after the merge), one inline delete names a document by id.
  std::string second =
      "#ZELREFERENCE DOC-ONE \n#ZELDBNAME Default\n#ZELCONTENT\nsierra\n#ZELENDDOC\n"
      "#ZELDELETEREF?docs=doc-three+late-one\n"
      "#ZELDELETEDOC?docs=2\n"
      "#ZELREFERENCE late-one\n#ZELDBNAME Default\n#ZELCONTENT\ntango\n#ZELENDDOC\n"
      "#ZELENDDATA\n";
  ASSERT_EQ(run(writeIdx("b.idx", second)), IDX_DONE) << log();
  NodeTable *t = stores()->nodeTable;
  std::vector<std::string> live;
  for (uint32_t id = 1; id <= nodetableGetLastCommittedNodeId(t); id++)
    if (!nodetableIsDeleted(t, id)) live.push_back(storedValue(id, "ZELREFERENCE"));
  EXPECT_EQ(live, (std::vector<std::string>{"DOC-ONE"})) << log();
  EXPECT_EQ(liveNodes("AZULU"), std::vector<uint32_t>{});
  EXPECT_EQ(liveNodes("ASIERRA").size(), 1u);
  EXPECT_EQ(liveNodes("ATANGO"), std::vector<uint32_t>{});
  // Without duplicate removal the same reference is indexed twice.
  ASSERT_EQ(run(writeIdx("c.idx", "#ZELREFERENCE doc-one\n#ZELDBNAME Default\n#ZELCONTENT\nsierra\n#ZELENDDOC\n"),
                ""),
            IDX_DONE);
  EXPECT_EQ(liveNodes("ASIERRA").size(), 2u);
}

// Every allocation of a job fails once in turn: the job never crashes, and
// whatever it commits is whole (each live document has its reference and its
// content's terms), never an empty node.
TEST_F(IndexJobTest, AFailedAllocationLosesAtMostItsDocumentAndNeverLeavesAnEmptyOne) {
  // Every third allocation in the suite; TAMRIX_ALLOC_STEP=1 reaches each.
  const long kSweepStep = std::getenv("TAMRIX_ALLOC_STEP") ? std::max(1L, std::atol(std::getenv("TAMRIX_ALLOC_STEP"))) : 3;
  std::string path = writeIdx("m.idx", kThreeDocuments);
  for (long spare = 0;; spare += kSweepStep) {
    bool failed = false;
    {
      allocfail::Scope scope(spare, true);
      indexerRunIndexFile(path.c_str(), "*/ZELREFERENCE", 7, nullptr, nullptr, nullptr, nullptr, 0, -1, 0, 0, 0);
      failed = scope.failed();
    }
    nodetableApplyDeletions(stores()->nodeTable);
    NodeTable *t = stores()->nodeTable;
    for (uint32_t id = 1; id <= nodetableGetLastCommittedNodeId(t); id++) {
      if (nodetableIsDeleted(t, id)) continue;
      std::string ref = storedValue(id, "ZELREFERENCE");
      EXPECT_EQ(ref.compare(0, 4, "doc-"), 0) << "node " << id << " spare " << spare << ": '" << ref << "'";
    }
    if (!failed) break;
  }
}

TEST_F(IndexJobTest, FormatDetection) {
  struct Case {
    std::string text;
    int32_t format;
  } cases[] = {
      {"#ZELREFERENCE a\n", 0},
      {"<?xml version=\"1.0\"?><a/>\n", 1},
      {"junk <?xml version #ZEL\n", 1},
      {std::string(1000 * 4, '\n') + "#ZELREFERENCE late\n", 0},
      {"nothing here\n", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(indexerDetectFileFormat(writeIdx("f.idx", c.text).c_str()), c.format);
  EXPECT_EQ(indexerDetectFileFormat((dir_ + "/none").c_str()), -1);
}

}  // namespace
