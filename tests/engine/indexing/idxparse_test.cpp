// The IDX parser and writer: the hand-written fixture of every line kind,
// the field filter, sections joined to their document, inline deletes
// honoured between documents and refused inside one, the writer's escaping
// read back byte for byte, pause, cancel, stop and progress through the
// status slots, the disk-space test's rhythm, and random input under the
// sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "allocfail.h"
#include "engine/indexing/elemlevel.h"
#include "engine/indexing/idxparse.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "foundation/wildcard.h"
#include "service/config.h"
#include "service/configparse.h"
#include "foundation/nomemory.h"
#include "testutil.h"

namespace {

struct Node {
  std::string name;
  std::string value;
  int32_t parent;
  uint16_t flags;
};

struct Doc {
  std::vector<Node> nodes;
  int32_t contentNode;
  int32_t sectionCount;
};

// Collects every document handed over, the deletes, the statuses written
// and the calls of the other slots; getStatus plays a script of statuses.
struct Collector {
  XmlFieldTable *table = nullptr;
  std::vector<Doc> docs;
  std::vector<std::string> deletes;
  std::vector<int32_t> written;
  std::vector<int32_t> script;  // statuses returned in turn; after the end: the last one, or 0
  size_t scriptPos = 0;
  int waits = 0;
  int diskTests = 0;
  int marks = 0;
  int closed = -1;              // the cancelled argument of closeBatch
  int stopAfterDocs = -1;       // stop requested once this many documents were added
  int failAfter = -1;           // status reads before C++ allocations fail
};

int32_t collectAdd(void *context, DocumentRecord *document, ElementLevel *level) {
  auto *c = static_cast<Collector *>(context);
  EXPECT_EQ(level->nodeId, -1);
  Doc d;
  d.contentNode = document->contentNode;
  d.sectionCount = document->sectionCount;
  for (int32_t i = 0; i < document->nodeCount; i++) {
    const FieldNode &n = document->nodes[i];
    const char *name = xmlfieldsGetName(c->table, n.fieldId);
    d.nodes.push_back({name ? name : "?", std::string(n.value->data ? n.value->data : "", n.valueLength),
                       n.parent, n.flags});
  }
  c->docs.push_back(d);
  level->nodeId = static_cast<int32_t>(c->docs.size());
  return 0;
}

int32_t collectDeleteRef(void *context, const char *parameters) {
  static_cast<Collector *>(context)->deletes.push_back(std::string("REF ") + parameters);
  return 0;
}

int32_t collectDeleteDoc(void *context, const char *parameters) {
  static_cast<Collector *>(context)->deletes.push_back(std::string("DOC ") + parameters);
  return 0;
}

int32_t collectGetStatus(void *context) {
  auto *c = static_cast<Collector *>(context);
  if (c->scriptPos < c->script.size()) return c->script[c->scriptPos++];
  return c->script.empty() ? 0 : c->script.back();
}

void collectSetStatus(void *context, int32_t percent) { static_cast<Collector *>(context)->written.push_back(percent); }
void collectWait(void *context) { static_cast<Collector *>(context)->waits++; }
int collectStop(void *context) {
  auto *c = static_cast<Collector *>(context);
  return c->stopAfterDocs >= 0 && static_cast<int>(c->docs.size()) >= c->stopAfterDocs;
}
int collectDisk(void *context) {
  static_cast<Collector *>(context)->diskTests++;
  return 1;
}
void collectMark(void *context) { static_cast<Collector *>(context)->marks++; }
void collectClose(void *context, int cancelled) { static_cast<Collector *>(context)->closed = cancelled; }

class IdxParse : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testMakeDir("idxparse");
    ASSERT_EQ(xmlfieldsWriteNew(dir_.c_str(), XMLFIELDS_FILE_NAME), XMLFIELDS_OK);
    ASSERT_EQ(xmlfieldsOpen(&table_, dir_.c_str(), XMLFIELDS_FILE_NAME, 0), XMLFIELDS_OK);
    std::string log = "[Logging]\nLogDirectory=" + dir_ +
                      "\n0=I\n[I]\nLogFile=index.log\nLogTypeCSVs=INDEX\nLogLevel=Full\n";
    ASSERT_EQ(configCreateEmpty(&cfg_, "engine.cfg"), 0);
    ASSERT_EQ(configParseCopy(cfg_, log.c_str()), 0);
    ASSERT_EQ(elogConfigure(cfg_), 0);
    c_.table = table_;
    callbacks_ = {&c_, collectAdd, collectDeleteRef, collectDeleteDoc, collectGetStatus, collectSetStatus,
                  collectWait, collectStop, nullptr, collectMark, collectClose};
    options_.fields = table_;
    options_.useSections = 1;
  }
  void TearDown() override {
    elogClose();
    configFree(&cfg_);
    xmlfieldsFree(&table_);
    strPatternListFree(&include_);
    strPatternListFree(&exclude_);
  }
  int32_t parseText(const std::string &text) {
    std::string path = dir_ + "/in.idx";
    EXPECT_TRUE(testWriteFile(path, text));
    return parsePath(path);
  }
  int32_t parsePath(const std::string &path) {
    options_.fileName = path.c_str();
    return idxParseFile(&options_, &callbacks_);
  }
  std::string log() { return testReadFile(dir_ + "/index.log"); }

  std::string dir_;
  XmlFieldTable *table_ = nullptr;
  ConfigFile *cfg_ = nullptr;
  PatternList *include_ = nullptr;
  PatternList *exclude_ = nullptr;
  Collector c_;
  IdxParseCallbacks callbacks_{};
  IdxParseOptions options_{};
};

size_t countOf(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

}  // namespace

TEST_F(IdxParse, TheFixtureGivesItsDocumentsFieldsAndDeletes) {
  int32_t referenceId = -1;
  options_.referenceFieldId = &referenceId;
  ASSERT_EQ(parsePath(testDataPath("idx/grammar.idx")), IDX_DONE);
  EXPECT_EQ(c_.marks, 1);
  EXPECT_EQ(c_.closed, 0);
  ASSERT_EQ(c_.docs.size(), 2u);  // doc-3 lacks its end line; nothing after the end-of-data line
  EXPECT_EQ(referenceId, xmlfieldsAddField(table_, "DOCUMENT/ZELREFERENCE", 0));

  const std::vector<Node> first = {
      {"DOCUMENT", "", 0, 0},
      {"DOCUMENT/ZELREFERENCE", "doc-1", 0, 0},
      {"DOCUMENT/ZELTITLE", "Quarterly report\r\nsecond title line\n", 0, 0},
      {"DOCUMENT/ZELDATE", "2005/02/27", 0, 0},
      {"DOCUMENT/ZELDBNAME", "News", 0, 0},
      {"DOCUMENT/AUTHOR", "Smith", 0, 0},
      {"DOCUMENT/TITLE", "a \"quoted\" word", 0, 0},
      {"DOCUMENT/_ST", "first", 0, 0},
      {"DOCUMENT/OPEN", "to the end\r\n", 0, 0},
      {"DOCUMENT/ZELCONTENT", "Line one\r\n\nLine three\n", 0, 0},
  };
  const Doc &d1 = c_.docs[0];
  ASSERT_EQ(d1.nodes.size(), first.size());
  for (size_t i = 0; i < first.size(); i++) {
    SCOPED_TRACE(first[i].name);
    EXPECT_EQ(d1.nodes[i].name, first[i].name);
    EXPECT_EQ(d1.nodes[i].value, first[i].value);
    EXPECT_EQ(d1.nodes[i].parent, 0);
  }
  EXPECT_EQ(d1.contentNode, 9);

  // The second: the refused delete stays text of the content, the escaped
  // line reads back unescaped, the repeated field keeps its last value.
  const Doc &d2 = c_.docs[1];
  ASSERT_EQ(d2.nodes.size(), 5u);
  EXPECT_EQ(d2.nodes[1].value, "doc-2");
  EXPECT_EQ(d2.nodes[2].name, "DOCUMENT/ZELCONTENT");
  EXPECT_EQ(d2.nodes[2].value, "first\n#ZELDELETEREF?ref=doc-1\n#ZELENDDATA was escaped\n");
  EXPECT_EQ(d2.contentNode, 2);
  EXPECT_EQ(d2.nodes[3].name, "DOCUMENT/AUTHOR");
  EXPECT_EQ(d2.nodes[3].value, "B");
  EXPECT_EQ(d2.nodes[4].value, "Mail");

  // Deletes between documents (also before the first, and "DELETEDOC?" in
  // any case) are run; the two inside doc-2 are refused and logged.
  EXPECT_EQ(c_.deletes, (std::vector<std::string>{"DOC docs=5", "DOC docs=7", "REF ref=doc-9"}));
  std::string text = log();
  EXPECT_EQ(countOf(text, "Inline DELETEREF command inside a document refused."), 1u) << text;
  EXPECT_EQ(countOf(text, "Inline DELETEDOC command inside a document refused."), 1u) << text;
  EXPECT_EQ(countOf(text, "Inline delete command inside a document refused."), 0u) << text;
  EXPECT_EQ(countOf(text, "Inline DELETEDOC command encountered."), 2u) << text;
  EXPECT_EQ(countOf(text, "Done Indexing"), 1u) << text;
}

TEST_F(IdxParse, TheFieldListsFilterFieldLinesOnly) {
  const std::string text =
      "#ZELREFERENCE r\n#ZELTITLE t\n#ZELDATE 2001/01/01\n#ZELDBNAME d\n"
      "#ZELFIELD author=\"a\"\n#ZELFIELD editor=\"e\"\n#ZELCONTENT\nc\n#ZELENDDOC\n";
  struct Case {
    const char *include;
    const char *exclude;
    std::vector<std::string> fields;  // FIELD names kept
  } cases[] = {
      {nullptr, nullptr, {"DOCUMENT/AUTHOR", "DOCUMENT/EDITOR"}},
      {"*/author", nullptr, {"DOCUMENT/AUTHOR"}},
      {nullptr, "*/AUTHOR", {"DOCUMENT/EDITOR"}},
      {nullptr, "*", {}},
      {"*/AUTHOR", "*/AUTHOR", {"DOCUMENT/AUTHOR"}},  // the include-only list wins
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.include ? k.include : "-") + " / " + (k.exclude ? k.exclude : "-"));
    strPatternListFree(&include_);
    strPatternListFree(&exclude_);
    if (k.include) {
      ASSERT_EQ(strPatternListParse(k.include, ",", &include_), 1);
    }
    if (k.exclude) {
      ASSERT_EQ(strPatternListParse(k.exclude, ",", &exclude_), 1);
    }
    options_.includeFields = include_;
    options_.excludeFields = exclude_;
    c_.docs.clear();
    ASSERT_EQ(parseText(text), IDX_DONE);
    ASSERT_EQ(c_.docs.size(), 1u);
    std::vector<std::string> kept;
    for (const Node &n : c_.docs[0].nodes)
      if (n.name == "DOCUMENT/AUTHOR" || n.name == "DOCUMENT/EDITOR") kept.push_back(n.name);
    EXPECT_EQ(kept, k.fields);
    EXPECT_EQ(c_.docs[0].nodes.size(), 6 + k.fields.size());  // root, the four keywords and content always
  }
}

TEST_F(IdxParse, SectionBlocksJoinTheirDocument) {
  const std::string text =
      "#ZELREFERENCE a\n#ZELSECTION 0\n#ZELCONTENT\none\n#ZELENDDOC\n"
      "#ZELREFERENCE a\n#ZELSECTION 1\n#ZELFIELD dropped=\"x\"\n#ZELCONTENT\ntwo\n#ZELENDDOC\n"
      "#ZELREFERENCE a\n#ZELSECTION 2\n#ZELCONTENT\nthree\n#ZELENDDOC\n"
      "#ZELREFERENCE a\n#ZELCONTENT\nfour\n#ZELENDDOC\n"  // the counter is still above 0
      "#ZELREFERENCE b\n#ZELSECTION\n#ZELCONTENT\nfive\n#ZELENDDOC\n";
  ASSERT_EQ(parseText(text), IDX_DONE);
  ASSERT_EQ(c_.docs.size(), 2u);
  const Doc &d = c_.docs[0];
  ASSERT_EQ(d.contentNode, 2);
  EXPECT_EQ(d.nodes[2].value, "");
  EXPECT_EQ(d.nodes[2].flags, 0);
  ASSERT_EQ(d.nodes.size(), 7u);
  const char *texts[] = {"one\n", "two\n", "three\n", "four\n"};
  for (int i = 0; i < 4; i++) {
    const Node &n = d.nodes[3 + i];
    EXPECT_EQ(n.value, texts[i]);
    EXPECT_EQ(n.parent, 2);
    EXPECT_EQ(n.flags, i == 0 ? 5 : 3);
    EXPECT_EQ(n.name, "DOCUMENT/ZELCONTENT");
  }
  EXPECT_EQ(d.sectionCount, 4);
  EXPECT_EQ(c_.docs[1].nodes[1].value, "b");

  // Without sections every block is a document; a section without a base
  // document is dropped with a warning.
  options_.useSections = 0;
  c_.docs.clear();
  ASSERT_EQ(parseText(text), IDX_DONE);
  EXPECT_EQ(c_.docs.size(), 5u);
  options_.useSections = 1;
  c_.docs.clear();
  ASSERT_EQ(parseText("#ZELREFERENCE x\n#ZELSECTION 3\n#ZELCONTENT\nlost\n#ZELENDDOC\n"), IDX_DONE);
  EXPECT_TRUE(c_.docs.empty());
  EXPECT_NE(log().find("Warning IDX file corruption. ZELSECTION did not start at 0."), std::string::npos);
}

TEST_F(IdxParse, RepeatsKeepTheLastValueAndDocumentsWithoutReferenceHaveNoRoot) {
  ASSERT_EQ(parseText("#ZELTITLE one\n#ZELCONTENT\nfirst\n#ZELTITLE two\n#ZELCONTENT\nsecond\n"
                      "#ZELENDDOC\n#ZELREFERENCE z\n#ZELENDDOC\n"),
            IDX_DONE);
  ASSERT_EQ(c_.docs.size(), 2u);
  const Doc &d = c_.docs[0];
  ASSERT_EQ(d.nodes.size(), 2u);
  EXPECT_EQ(d.nodes[0].name, "DOCUMENT/ZELTITLE");
  EXPECT_EQ(d.nodes[0].value, "two\n");
  EXPECT_EQ(d.nodes[1].value, "second\n");
  EXPECT_EQ(d.contentNode, 1);
}

TEST_F(IdxParse, TheWriterEscapesTextSoThatItReadsBackUnchanged) {
  const std::string texts[] = {
      "",
      "plain line\n",
      "#ZELENDDATA\n",
      "#ZELREFERENCE forged\n#ZELCONTENT\n#ZELENDDOC\n",
      "#ZELDELETEDOC?docs=1\n#zeldeletedoc?docs=2\n#ZELdeletedoc?docs=3\n",
      "##ZELENDDOC\n###ZEL\n#ZE\n#\n##\n#ZEL",
      "crlf\r\n#ZELENDDOC\r\n\r\n\n",
      std::string("bytes \0\x01\xff\n", 11),
      "no final line end",
      std::string(200000, 'x') + "\n#ZELENDDATA\n",
  };
  for (const std::string &t : texts) {
    SCOPED_TRACE(t.substr(0, 40));
    StringBuffer *out = strbufCreate("");
    IdxWriteField fields[] = {{"note", "two\nlines"}, {"quote", "a \"b\" c"}};
    IdxWriteDocument doc{};
    doc.reference = "ref\r\n1";
    doc.title = t.c_str();
    doc.titleLength = static_cast<int64_t>(t.size());
    doc.date = "2005/02/27";
    doc.database = "News";
    doc.fields = fields;
    doc.fieldCount = 2;
    doc.content = t.c_str();
    doc.contentLength = static_cast<int64_t>(t.size());
    ASSERT_EQ(idxWriteDocument(out, &doc), IDX_WRITE_OK);
    ASSERT_EQ(idxWriteDocument(out, &doc), IDX_WRITE_OK);
    ASSERT_EQ(idxWriteEnd(out), IDX_WRITE_OK);
    std::string written(out->data, out->length);
    strbufFree(out);
    // No text line of the file begins with "#ZEL" but the writer's own.
    size_t keywordLines = 0;
    for (size_t at = 0; at < written.size();) {
      size_t lf = written.find('\n', at);
      if (written.compare(at, 4, "#ZEL") == 0) keywordLines++;
      at = lf == std::string::npos ? written.size() : lf + 1;
    }
    EXPECT_EQ(keywordLines, 2u * 8 + 1);
    c_.docs.clear();
    c_.deletes.clear();
    ASSERT_EQ(parseText(written), IDX_DONE);
    ASSERT_EQ(c_.docs.size(), 2u);
    std::string expected = t.empty() || t.back() == '\n' ? t : t + "\n";
    for (const Doc &d : c_.docs) {
      ASSERT_EQ(d.nodes.size(), 8u);
      EXPECT_EQ(d.nodes[1].value, "ref  1");
      EXPECT_EQ(d.nodes[2].value, expected);
      EXPECT_EQ(d.nodes[5].value, "two lines");
      EXPECT_EQ(d.nodes[6].value, "a \"b\" c");
      EXPECT_EQ(d.nodes[7].value, expected);
    }
    EXPECT_TRUE(c_.deletes.empty());
  }
}

TEST_F(IdxParse, PauseResumeCancelStopAndProgress) {
  std::string text;
  for (int i = 0; i < 50; i++) text += "#ZELREFERENCE r" + std::to_string(i) + "\n#ZELCONTENT\ntext\n#ZELENDDOC\n";
  // Paused on the first line, resumed after two waits: nothing is lost.
  c_.script = {0, -16, -16, -16, -17};
  ASSERT_EQ(parseText(text), IDX_DONE);
  EXPECT_EQ(c_.docs.size(), 50u);
  EXPECT_EQ(c_.waits, 2);
  ASSERT_FALSE(c_.written.empty());
  for (size_t i = 1; i < c_.written.size(); i++) EXPECT_GT(c_.written[i], c_.written[i - 1]);
  EXPECT_LE(c_.written.back(), 100);
  EXPECT_GE(c_.written.back(), 95);

  // Cancelled after some lines: nothing more is added, no merge.
  c_ = Collector{};
  c_.table = table_;
  c_.script = std::vector<int32_t>(40, 0);
  c_.script.push_back(-18);
  ASSERT_EQ(parseText(text), IDX_CANCELLED);
  // 40 passes (three a block: the content lines are read by the CONTENT
  // pass): 13 blocks end, the last of them stays pending and is dropped.
  EXPECT_EQ(c_.docs.size(), 12u);
  EXPECT_EQ(c_.closed, 1);
  EXPECT_NE(log().find("Indexing Cancelled"), std::string::npos);

  // Cancelled while paused.
  c_ = Collector{};
  c_.table = table_;
  c_.script = {-16, -16, -18};
  ASSERT_EQ(parseText(text), IDX_CANCELLED);
  EXPECT_TRUE(c_.docs.empty());

  // A stop ends the loop, but the pending document is added and the batch closed.
  c_ = Collector{};
  c_.table = table_;
  c_.stopAfterDocs = 3;
  ASSERT_EQ(parseText(text), IDX_DONE);
  EXPECT_EQ(c_.docs.size(), 4u);
  EXPECT_EQ(c_.closed, 0);

  // A stop ends a pause that nothing else would lift.
  c_ = Collector{};
  c_.table = table_;
  c_.script = {0, -16};
  callbacks_.stopRequested = [](void *context) -> int {
    return static_cast<Collector *>(context)->waits >= 3 ? 1 : 0;
  };
  ASSERT_EQ(parseText(text), IDX_DONE);
  EXPECT_EQ(c_.waits, 3);
  EXPECT_EQ(c_.closed, 0);
}

TEST_F(IdxParse, TheDiskTestRunsOncePerThousandAndOneLines) {
  callbacks_.checkDiskLow = collectDisk;
  std::string text(2003, '\n');
  ASSERT_EQ(parseText(text), IDX_DONE);
  EXPECT_EQ(c_.diskTests, 2);  // passes 1,002 and 2,003
  EXPECT_NE(log().find("Indexing Error: Insufficient disk space.  Pausing indexing operation"), std::string::npos);
  c_.diskTests = 0;
  ASSERT_EQ(parseText(std::string(2002, '\n')), IDX_DONE);
  EXPECT_EQ(c_.diskTests, 1);
}

TEST_F(IdxParse, AMissingFileIsReportedAndAnEmptyOneIsDone) {
  EXPECT_EQ(parsePath(dir_ + "/missing.idx"), IDX_ERR_OPEN);
  EXPECT_EQ(c_.marks, 0);
  EXPECT_NE(log().find("Can't open index file " + dir_ + "/missing.idx"), std::string::npos);
  EXPECT_EQ(parseText(""), IDX_DONE);
  EXPECT_TRUE(c_.docs.empty());
  EXPECT_EQ(idxParseFile(nullptr, nullptr), IDX_ERR_OPEN);
  // A directory opens but cannot be read: the read error is logged.
  int32_t rc = parsePath(dir_);
  if (rc == IDX_DONE) EXPECT_NE(log().find("Error reading index file at byte 0"), std::string::npos);
  else EXPECT_EQ(rc, IDX_ERR_OPEN);
}

TEST_F(IdxParse, RandomLinesNeverCrash) {
  const char *pieces[] = {"#ZELREFERENCE", "#ZELTITLE", "#ZELDATE", "#ZELDBNAME", "#ZELFIELD", "#ZELSECTION",
                          "#ZELCONTENT",   "#ZELENDDOC", "#ZELTYPE", "#ZELDELETEREF?", "#ZELDELETEDOC?",
                          "##ZEL",         "#ZEL",      "=",        "\"",          " ",
                          "0",             "7",         "\r",       "\n",          "x"};
  std::mt19937 random(29);
  for (int round = 0; round < 200; round++) {
    std::string text;
    int n = static_cast<int>(random() % 200);
    for (int i = 0; i < n; i++) {
      if (random() % 8 == 0) text += static_cast<char>(random() % 256);
      else text += pieces[random() % (sizeof pieces / sizeof *pieces)];
    }
    options_.useSections = static_cast<int>(random() % 2);
    c_.docs.clear();
    int32_t rc = parseText(text);
    EXPECT_EQ(rc, IDX_DONE);
    for (const Doc &d : c_.docs) {
      EXPECT_GE(d.contentNode, -1);
      EXPECT_LE(d.contentNode, static_cast<int32_t>(d.nodes.size()));
    }
  }
}

// Every allocation of a parse refused in turn (the C allocator and, through
// nomemory.h, operator new): the parse ends with a result, never a crash or
// a leak, and a parse after it reads everything.
TEST_F(IdxParse, EveryFailedAllocationIsSurvived) {
  std::string path = testDataPath("idx/grammar.idx");
  options_.fileName = path.c_str();
  int32_t referenceId = -1;
  options_.referenceFieldId = &referenceId;
  callbacks_.addDocument = nullptr;  // the collector allocates
  for (long spare = 0;; spare++) {
    bool failed;
    int32_t rc;
    {
      allocfail::Scope scope(spare, true);
      rc = idxParseFile(&options_, &callbacks_);
      failed = scope.failed();
    }
    EXPECT_TRUE(rc == IDX_DONE || rc == IDX_ERR_OPEN) << spare;
    if (!failed) break;
  }
  // C++ allocations refused from the n-th status read on, until the batch
  // is closed: the line and value strings cannot grow.
  callbacks_.getStatus = [](void *context) -> int32_t {
    auto *c = static_cast<Collector *>(context);
    if (c->failAfter >= 0 && c->failAfter-- == 0) nomemory::failing = true;
    return 0;
  };
  callbacks_.closeBatch = [](void *context, int cancelled) {
    nomemory::failing = false;
    static_cast<Collector *>(context)->closed = cancelled;
  };
  for (int n = 0; n < 45; n++) {
    c_.failAfter = n;
    int32_t rc = idxParseFile(&options_, &callbacks_);
    nomemory::failing = false;
    EXPECT_EQ(rc, IDX_DONE) << n;
  }
  EXPECT_NE(log().find("Error: Out of memory reading index file"), std::string::npos);
  callbacks_.getStatus = collectGetStatus;
  callbacks_.closeBatch = collectClose;
  callbacks_.addDocument = collectAdd;
  ASSERT_EQ(idxParseFile(&options_, &callbacks_), IDX_DONE);
  EXPECT_EQ(c_.docs.size(), 2u);
}
