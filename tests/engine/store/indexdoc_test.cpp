// Document term extraction: small documents indexed through the token
// stream into the index cache, table-tested: fields in one node, IDX
// section passes, number chunks, length cuts that start new section nodes,
// source-field term lists, best terms rarest first, a full cache merged
// into the disk index while a document is indexed, with nothing lost,
// values broken by sentence-break plug-ins (the test plug-ins of
// tests/text) with their cuts in the stored value, token values as agent
// values, and allocation failures that are all reported.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../indexing/mailcorpus.h"
#include "diskindextest.h"
#include "engine/store/docrecord.h"
#include "engine/store/indexcache.h"
#include "engine/store/indexdoc.h"

#include "allocfail.h"
#include "engine/store/database.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "engine/store/xmlfields.h"
#include "foundation/nomemory.h"
#include "foundation/strbuf.h"
#include "foundation/utf8.h"
#include "storetest.h"
#include "text/concept.h"
#include "text/langreg.h"
#include "text/langstart.h"
#include "text/sentencebreak.h"

namespace {

// A word of letters only, distinct for every number, that no stemmer changes.
using mailcorpus::word;

// Nodes handed out base + section number, and the agent values set.
struct Nodes {
  std::vector<std::pair<int32_t, int32_t>> asked;
  std::map<int32_t, std::pair<int32_t, int32_t>> agents;
  static int32_t allocate(void *ctx, int32_t base, int32_t section) {
    static_cast<Nodes *>(ctx)->asked.push_back({base, section});
    return base + section;
  }
  std::vector<std::vector<int32_t>> agentCalls;  // node, count, value of every call
  static void agent(void *ctx, int32_t node, int32_t count, int32_t value) {
    static_cast<Nodes *>(ctx)->agents[node] = {count, value};
    static_cast<Nodes *>(ctx)->agentCalls.push_back({node, count, value});
  }
  std::vector<std::vector<int32_t>> details;
  static void detail(void *ctx, int32_t node, int32_t base, int32_t section) {
    static_cast<Nodes *>(ctx)->details.push_back({node, base, section});
  }
  IndexSectionHooks hooks() { return IndexSectionHooks{this, &allocate, &agent, &detail}; }
};

class IndexDoc : public disktest::Fixture {
 protected:
  void SetUp() override {
    disktest::Fixture::SetUp();
    ASSERT_EQ(langInitialise(), 0);
    ASSERT_EQ(langCreateTextContext(&tc_), 0);
    ASSERT_EQ(langConceptParserCreate(&parser_, tc_), 0);
    ASSERT_EQ(langConceptParserSetLanguage(parser_, "ENG", 1), 0);
    textoptFillProfile(&profile_, 11);
    profile_.flags[TEXTOPT_KEEP_NUMBERS] = 1;  // the language would keep them
    ASSERT_NE(open(), nullptr);
    makeCache(1 << 20);
    ASSERT_EQ(indexcacheCreateFieldList(&list_), 0);
    ASSERT_EQ(docInit(&doc_), DOC_OK);
    options_ = IndexDocumentOptions{parser_, &profile_, nullptr, nullptr, nullptr, nodes_.hooks(), 1, 0, 0,
                                    nullptr, nullptr, nullptr, nullptr};
  }
  void TearDown() override {
    xmlfieldsFree(&fields_);
    docFree(&doc_);
    indexcacheFreeFieldList(&list_);
    indexcacheFreeAccumulator(&acc_);
    indexcacheFree(cache_);
    langConceptParserDestroy(&parser_);
    langDestroyTextContext(&tc_);
    disktest::Fixture::TearDown();
  }
  void makeCache(int64_t pool) {
    indexcacheFreeAccumulator(&acc_);
    indexcacheFree(cache_);
    cache_ = indexcacheCreate(dir_.c_str(), 1000, pool, 10, 100, static_cast<int32_t>(index_->header.textSize), 3,
                              4, 0);
    ASSERT_NE(cache_, nullptr);
    acc_ = indexcacheCreateAccumulator(cache_);
    ASSERT_NE(acc_, nullptr);
    indexcacheResetAccumulator(acc_, 100);
  }
  // A field of the test's field table (made at first use and handed to
  // indexing), with the source property when asked.
  int32_t field(const char *name, bool source) {
    if (!fields_) {
      EXPECT_EQ(xmlfieldsWriteNew(dir_.c_str(), "xmln.db"), 0);
      EXPECT_EQ(xmlfieldsOpen(&fields_, dir_.c_str(), "xmln.db", 0), 0);
      options_.fields = fields_;
    }
    int32_t id = xmlfieldsAddField(fields_, name, 1);
    EXPECT_GT(id, 0) << name;
    if (source && id > 0) const_cast<XmlFieldEntry *>(xmlfieldsGetEntry(fields_, id))->properties |= XMLFIELD_SOURCE;
    return id;
  }
  // An XML document of a root and one body node holding text, indexed as
  // an XML document and then split at its cuts: the term lists in *lists.
  void indexXmlBody(int32_t field, const std::string &text, IndexTermLists *lists) {
    options_.xml = 1;
    FieldNode root{};
    ASSERT_EQ(docAddField(&doc_, &root), 0);
    StringBuffer *value = strbufCreate(text.c_str());
    FieldNode body{value, field, 0, 0, 0, 0, nullptr, 0, {0, 0}};
    ASSERT_EQ(docAddField(&doc_, &body), 1);
    strbufFree(value);
    indexcacheAddFieldEntry(cache_, doc_.nodes[1].value, &doc_, 1, field, 0, list_);
    ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, lists), INDEXDOC_OK);
    ASSERT_EQ(lists->count, 1);
    ASSERT_EQ(indexcacheSplitSectionFields(acc_, &doc_), DOC_OK);
    indexcacheSetSectionFieldRanges(acc_, lists, &doc_);
  }
  void add(int32_t field, int32_t nodeIndex, const std::string &text) {
    indexcacheAddFieldEntry(cache_, strbufCreate(text.c_str()), &doc_, nodeIndex, field, 1, list_);
  }
  // The nodes of a cached term, with the occurrence words after each.
  std::map<uint32_t, int> nodes(const std::string &text) {
    std::map<uint32_t, int> out;
    const IndexCacheTerm *t = indexcacheFindTerm(cache_, text.c_str());
    uint32_t node = 0;
    for (int32_t i = 0; t && i < t->length; i++) {
      if (t->words[i] & 0x80000000u) out[node]++;
      else out[node = t->words[i]] += 0;
    }
    return out;
  }
  std::set<std::string> terms() {
    std::set<std::string> out;
    for (int32_t s = 0; s < cache_->slotCount; s++)
      for (const IndexCacheTerm *t = cache_->slots[s]; t; t = t->next) out.insert(t->text);
    return out;
  }
  TextContext *tc_ = nullptr;
  ConceptParser *parser_ = nullptr;
  TextOptionProfile profile_{};
  IndexCache *cache_ = nullptr;
  IndexAccumulator *acc_ = nullptr;
  IndexFieldList *list_ = nullptr;
  XmlFieldTable *fields_ = nullptr;
  DocumentRecord doc_{};
  Nodes nodes_;
  IndexDocumentOptions options_{};
};

}  // namespace

TEST_F(IndexDoc, FieldsWithoutSectionsStayInTheBaseNode) {
  add(3, 2, "gamma delta");
  add(1, 1, "alpha beta");
  add(2, 3, "beta");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_EQ(list_->count, 0);
  EXPECT_EQ(acc_->sectionCount, 0);
  EXPECT_TRUE(nodes_.asked.empty());
  EXPECT_EQ(terms(), (std::set<std::string>{"AALPHA", "ABETA", "AGAMMA", "ADELTA"}));
  EXPECT_EQ(nodes("ABETA"), (std::map<uint32_t, int>{{100, 2}}));
  // Sorted by field: field 1's words come first (positions 0, 1), then field 2, then 3.
  const IndexCacheTerm *gamma = indexcacheFindTerm(cache_, "AGAMMA");
  ASSERT_NE(gamma, nullptr);
  EXPECT_EQ(gamma->words[1] & 0xFFFFFFu, 3u);
}

// Every indexed token's value v > 0 adds v to its field's value sum and v²
// to its sum of squares; each field with a sum of squares above 0 sets the
// current node's agent values: count = integer of the square root, query
// value = the sum (both capped at the largest 32-bit value).
TEST_F(IndexDoc, TokenValuesGiveEachFieldsAgentValues) {
  const int32_t most = 2147483647;
  struct Case {
    std::vector<std::string> fields;
    std::vector<std::vector<int32_t>> calls;  // node, count, value
  } cases[] = {
      {{"eps[3] eta[4] zeta"}, {{100, 5, 7}}},
      {{"eps zeta"}, {}},
      {{"eps[0] eta[-5] zeta[2]"}, {{100, 2, 2}}},
      // A bracket group without a term is no token to index.
      {{"[5] eps[3]"}, {{100, 3, 3}}},
      // A number token's value counts once, whatever its chunks.
      {{"1234567[3] eps[1]"}, {{100, 3, 4}}},
      {{"eps[2147483647] eta[2147483647]"}, {{100, most, most}}},
      {{"eps[46341] eta[46341]"}, {{100, 65536, 92682}}},
      // Each field has sums of its own.
      {{"eps[3]", "eta[4]", "zeta"}, {{100, 3, 3}, {100, 4, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fields[0]);
    nodes_.agentCalls.clear();
    indexcacheReset(cache_);
    for (size_t f = 0; f < c.fields.size(); f++)
      add(static_cast<int32_t>(f + 1), static_cast<int32_t>(f + 1), c.fields[f]);
    ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
    EXPECT_EQ(nodes_.agentCalls, c.calls);
  }
  EXPECT_EQ(nodes("AEPS"), (std::map<uint32_t, int>{{100, 1}}));
}

// Through the node table: the values land on the node current at the end
// of the field, the section node when the field was cut.
TEST_F(IndexDoc, AgentValuesReachTheNodeTable) {
  databaseCreateTable(1);
  docCreateCounters();
  std::string tableDir = testMakeDir("nodetable");
  NodeTableOptions o{1, 0, 0, 0, 0};
  ASSERT_EQ(nodetableCreateFilesWith(tableDir.c_str(), &o), 0);
  NodeTable *table = nodetableLoadWith(tableDir.c_str(), &o);
  ASSERT_NE(table, nullptr);
  uint32_t base = nodetableAllocNode(table);
  ASSERT_GT(base, 0u);
  options_.hooks = IndexSectionHooks{
      table,
      [](void *t, int32_t b, int32_t section) {
        return static_cast<int32_t>(nodetableAllocSectionNode(static_cast<NodeTable *>(t), static_cast<uint32_t>(b),
                                                              static_cast<uint16_t>(section)));
      },
      [](void *t, int32_t node, int32_t count, int32_t value) {
        nodetableSetAgentBITVs(static_cast<NodeTable *>(t), static_cast<uint32_t>(node), static_cast<uint32_t>(count),
                               static_cast<uint32_t>(value));
      },
      nullptr};
  indexcacheResetAccumulator(acc_, static_cast<int32_t>(base));
  add(1, 1, "eps[3] eta[4] zeta");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_EQ(nodetableGetAgentBITV(table, base, 1), 5u);
  EXPECT_EQ(nodetableGetAgentQBITV(table, base, 1), 7u);
  // A field cut into three sections: its values go to the node of the last.
  indexcacheResetAccumulator(acc_, static_cast<int32_t>(base));
  acc_->maxSectionLength = 10;
  acc_->minFieldLength = 1;
  add(1, 1, "eps[6] eta[8] zeta theta iota");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  ASSERT_EQ(acc_->sectionCount, 2);
  uint32_t section = static_cast<uint32_t>(acc_->sectionNodeIds[1]);
  EXPECT_EQ(nodetableGetBaseNodeID(table, section), base);
  EXPECT_EQ(nodetableGetAgentBITV(table, section, 1), 10u);
  EXPECT_EQ(nodetableGetAgentQBITV(table, section, 1), 14u);
  EXPECT_EQ(nodetableGetAgentBITV(table, static_cast<uint32_t>(acc_->sectionNodeIds[0]), 1), 0u);
  nodetableClose(table);
}

// A number that starts a new section restarts the running position.
TEST_F(IndexDoc, ANumberThatStartsASectionRestartsThePositions) {
  acc_->maxSectionLength = 10;
  acc_->minFieldLength = 1;
  add(1, 1, "qbb qcc qdd 123 qff");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  ASSERT_EQ(acc_->sectionCount, 1);
  EXPECT_EQ(acc_->sectionOffsets[0], 12);
  struct Case {
    const char *term;
    uint32_t node, position;
  } cases[] = {{"AQDD", 100, 2}, {"A1231Z", 101, 0}, {"AQFF", 101, 1}};
  for (const Case &c : cases) {
    const IndexCacheTerm *t = indexcacheFindTerm(cache_, c.term);
    ASSERT_NE(t, nullptr) << c.term;
    EXPECT_EQ(t->words[0], c.node) << c.term;
    EXPECT_EQ(t->words[1] & 0xFFFFFFu, c.position) << c.term;
  }
}

TEST_F(IndexDoc, IdxSectionPassesIndexOtherFieldsOncePerSection) {
  options_.useZelSection = 1;
  acc_->sectionContentFieldId = 9;
  acc_->sectionPasses = 3;
  add(1, 1, "zulu");
  add(2, 2, "kilo");
  add(9, 3, "first");
  add(9, 4, "second");
  add(9, 5, "third");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_EQ(nodes_.asked, (std::vector<std::pair<int32_t, int32_t>>{{100, 1}, {100, 2}}));
  struct Case {
    const char *term;
    std::map<uint32_t, int> nodes;
  } cases[] = {
      {"AZULU", {{100, 1}, {101, 1}, {102, 1}}},
      {"AKILO", {{100, 1}, {101, 1}, {102, 1}}},
      {"AFIRST", {{100, 1}}},
      {"ASECOND", {{101, 1}}},
      {"ATHIRD", {{102, 1}}},
  };
  for (const Case &c : cases) EXPECT_EQ(nodes(c.term), c.nodes) << c.term;
  // The sections' nodes carry the document's reference hashes too.
  std::string hashDir = testMakeDir("refhashes");
  nodehashCreate(hashDir.c_str(), 2);
  ASSERT_EQ(nodehashLoad(hashDir.c_str(), 0, 0, 0), 0);
  const uint32_t hashes[2] = {nodehashHashReference("DOC-1"), 0x5678u};
  indexcacheCommitSections(acc_, hashes, &options_.hooks);
  EXPECT_EQ(nodes_.details, (std::vector<std::vector<int32_t>>{{101, 100, 1}, {102, 100, 2}}));
  for (uint32_t id : {101u, 102u}) {
    EXPECT_EQ(nodehashGetHash(id, 0), hashes[0]) << id;
    EXPECT_EQ(nodehashGetHash(id, 1), hashes[1]) << id;
  }
  EXPECT_EQ(nodehashGetHash(100, 0), 0u);  // the base node's own hashes are the adding step's
  indexcacheCommitSections(acc_, nullptr, &options_.hooks);  // no hashes: details only
  nodehashClose();
  // XML documents have no passes.
  options_.xml = 1;
  indexcacheResetAccumulator(acc_, 200);
  acc_->sectionPasses = 3;
  add(9, 3, "oscar");
  add(9, 4, "papa");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_EQ(nodes("AOSCAR"), (std::map<uint32_t, int>{{200, 1}}));
  EXPECT_EQ(nodes("APAPA"), (std::map<uint32_t, int>{{200, 1}}));
}

TEST_F(IndexDoc, NumberChunks) {
  struct Case {
    const char *text;
    std::vector<std::string> terms;
  } cases[] = {
      {"1234567", {"A5671", "A2342", "A13Z"}},
      {"123", {"A1231Z"}},
      {"1234", {"A2341", "A12Z"}},
      {"ab12cd", {"A12CD1", "AAB2Z"}},  // digits and letters: chunk 4
  };
  for (const Case &c : cases) {
    indexcacheReset(cache_);
    indexcacheResetAccumulator(acc_, 100);
    add(1, 1, std::string(c.text) + " word");
    ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
    std::set<std::string> expect(c.terms.begin(), c.terms.end());
    expect.insert("AWORD");
    EXPECT_EQ(terms(), expect) << c.text;
    // All chunks share the token's position; the next word is one further.
    for (const std::string &t : c.terms) {
      const IndexCacheTerm *term = indexcacheFindTerm(cache_, t.c_str());
      ASSERT_NE(term, nullptr) << t;
      EXPECT_EQ(term->words[1] & 0xFFFFFFu, 0u) << t;
    }
    EXPECT_EQ(indexcacheFindTerm(cache_, "AWORD")->words[1] & 0xFFFFFFu, 1u) << c.text;
  }
  // With number splitting off the number is one term.
  indexcacheReset(cache_);
  options_.splitNumbers = 0;
  add(1, 1, "1234567");
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_EQ(terms(), std::set<std::string>{"A1234567"});
}

TEST_F(IndexDoc, LengthCutsStartSectionNodes) {
  acc_->maxSectionLength = 1000;
  acc_->minFieldLength = 100;
  std::string text;
  for (int i = 0; text.size() < 5000; i++) text += word(i) + " ";
  text.resize(5000);
  add(1, 1, text);
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  ASSERT_EQ(acc_->sectionCount, 4);
  for (int32_t s = 0; s < acc_->sectionCount; s++) {
    EXPECT_EQ(acc_->sectionNodeIds[s], 101 + s);
    EXPECT_EQ(acc_->sectionFieldNodes[s], 1);
    EXPECT_NEAR(acc_->sectionOffsets[s], 1000 * (s + 1), 12) << s;
  }
  // The first word is in the base node at position 0; the first word of
  // each new section restarts at position 0.
  EXPECT_EQ(nodes("AQB"), (std::map<uint32_t, int>{{100, 1}}));
  int restarted = 0;
  for (int32_t s = 0; s < cache_->slotCount; s++)
    for (const IndexCacheTerm *t = cache_->slots[s]; t; t = t->next)
      if (t->words[0] > 100 && (t->words[1] & 0xFFFFFFu) == 0) restarted++;
  EXPECT_EQ(restarted, 4);
  // Without length cuts one node holds it all.
  makeCache(1 << 20);
  nodes_.asked.clear();
  add(1, 1, text);
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_TRUE(nodes_.asked.empty());
}

TEST_F(IndexDoc, SourceFieldsGiveTermListsAndBestTermsRarestFirst) {
  int32_t source = field("DOC/BODY", true);
  int32_t plain = field("DOC/TITLE", false);
  add(source, 1, "nqn tqc tqb oqx nqn");
  add(plain, 2, "zulu");
  IndexTermLists out{};
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, &out), INDEXDOC_OK);
  ASSERT_EQ(out.count, 1);
  EXPECT_EQ(out.nodeIndexes[0], 1);
  IndexTermList *terms = out.lists[0];
  ASSERT_EQ(terms->count, 5);
  EXPECT_STREQ(terms->items[0].text, "ANQN");

  // Disk counts: NQN 9, TQC and TQB 3, OQX 1.
  disktest::Cache disk;
  for (uint32_t n = 1; n <= 9; n++) disk.add("ANQN", n);
  for (uint32_t n = 1; n <= 3; n++) disk.add("ATQC", n), disk.add("ATQB", n);
  disk.add("AOQX", 1);
  ASSERT_EQ(merge(disk), MERGE_OK);
  StringBuffer *best = nullptr;
  struct Case {
    int32_t termsPerDoc;
    const char *expect;
  } cases[] = {{2, "OQX,TQB,"}, {3, "OQX,TQB,TQC,"}, {10, "OQX,TQB,TQC,NQN,"}, {0, ""}};
  for (const Case &c : cases) {
    EXPECT_EQ(indexcacheSelectBestTerms(index_, c.termsPerDoc, terms->items, 0, terms->count, &best),
              static_cast<int32_t>(std::count(c.expect, c.expect + std::strlen(c.expect), ',')));
    ASSERT_NE(best, nullptr);
    EXPECT_STREQ(best->data, c.expect) << c.termsPerDoc;
  }
  strbufFree(best);
  indexcacheFreeTermLists(&out);
}

TEST_F(IndexDoc, AFullCacheIsMergedWhileIndexingAndNothingIsLost) {
  makeCache(16 * 1024);
  options_.index = index_;
  std::map<std::string, std::set<uint32_t>> expect;
  for (int32_t f = 0; f < 40; f++) {
    std::string text;
    for (int32_t w = 0; w < 30; w++) text += word(f * 100 + w) + " ";
    add(f, f, text);
  }
  ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
  EXPECT_TRUE(storeHas(log(), "Merging with disk during doc indexing\n"));
  MergeSource source = indexcacheGetMergeSource(cache_);
  ASSERT_EQ(diskindexFlushIndexCache(&source, index_, nullptr), MERGE_OK);
  for (int32_t f = 0; f < 40; f++)
    for (int32_t w = 0; w < 30; w++) {
      std::string term = "A" + word(f * 100 + w);
      for (char &c : term) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(disktest::nodesOf(index_, term), std::vector<uint32_t>{100}) << term;
    }
  EXPECT_EQ(disktest::checkInvariants(index_), std::vector<std::string>{});
}

TEST_F(IndexDoc, XmlSectionMappingSplitsFieldNodesAndSlicesTermLists) {
  int32_t source = field("DOC/BODY", true);
  acc_->maxSectionLength = 1000;
  acc_->minFieldLength = 100;
  std::string text;
  for (int i = 0; text.size() < 5000; i++) text += word(i) + " ";
  IndexTermLists lists{};
  ASSERT_NO_FATAL_FAILURE(indexXmlBody(source, text, &lists));
  ASSERT_EQ(acc_->sectionCount, 4);

  const FieldNode &split = doc_.nodes[1];
  EXPECT_EQ(split.flags, 9);
  EXPECT_EQ(split.value->length, 0);
  ASSERT_EQ(split.childCount, 5);
  EXPECT_EQ(doc_.sectionCount, 1 + 4);
  std::string joined;
  uint32_t items = 0;
  for (int32_t c = 0; c < split.childCount; c++) {
    const FieldNode &child = doc_.nodes[split.children[c]];
    EXPECT_EQ(child.flags, c == 0 ? 5 : 3) << c;
    EXPECT_EQ(child.fieldId, source);
    if (c > 0) {
      EXPECT_EQ(doc_.sectionStarts[c], split.children[c]);
    }
    joined += std::string(child.value->data, static_cast<size_t>(child.value->length));
    // The child's slice starts with its own first word.
    EXPECT_EQ(child.indexingWords[0], items) << c;
    std::string first(child.value->data, std::strcspn(child.value->data, " "));
    if (first.empty()) first = std::string(child.value->data + 1, std::strcspn(child.value->data + 1, " "));
    for (char &ch : first) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_LT(child.indexingWords[0], static_cast<uint32_t>(lists.lists[0]->count));
    EXPECT_EQ(lists.lists[0]->items[child.indexingWords[0]].text, "A" + first) << c;
    items += child.indexingWords[1];
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(items, static_cast<uint32_t>(lists.lists[0]->count));
  indexcacheFreeTermLists(&lists);
}

namespace {

// Loads a sentence-break test plug-in (tests/text/sentencebreak_plugin.cpp:
// a blank after every character; "chinese" takes GB2312 and hands
// traditional characters back simplified, "utf8" takes the text as it is,
// "overlong" answers longer than its buffer) for Chinese.
void loadBreaker(TextContext *tc, const char *form) {
  std::string tables = std::string(TAMRIX_SOURCE_DIR) + "/foundation/tables";
  int rc = langSetDirectory(tc, "ZHO", 1, tables.c_str());
  ASSERT_TRUE(rc == 0 || rc == SENTENCEBREAK_UNCHANGED) << rc;
  rc = sentenceBreakSetLibrary(tc, "ZHO", 1, testBinPath(std::string("sbtest_") + form + ".so").c_str());
  ASSERT_TRUE(rc == SENTENCEBREAK_OK || rc == SENTENCEBREAK_UNCHANGED) << rc;
}

}  // namespace

const char *languageOf(int32_t code) { return code == 2 ? "ZHO" : code == 1 ? "ENG" : nullptr; }

// The section cuts of a value land on offsets of the stored value, also when
// a breaker handed back a longer text or other forms of its characters; with
// no breaker for the language the value is tokenized as it is.
TEST_F(IndexDoc, BrokenValuesAreCutAtOffsetsOfTheStoredValue) {
  struct Case {
    const char *language;
    const char *breaker;  // NULL: none
    const char *text;
    std::vector<int32_t> cuts;
    std::set<std::string> terms;
  } cases[] = {
      {"ENG", nullptr, "alpha beta", {6}, {"AALPHA", "ABETA"}},
      {"ZHO", "utf8", "中國", {3}, {"A中", "A國"}},
      // GB2312 and back: 國 comes back as 国, a blank after each character.
      {"ZHO", "chinese", "中國人", {3, 6}, {"A中", "A国", "A人"}},
      // Blanks between double-byte characters are dropped before breaking.
      {"ZHO", "chinese", "中 國 人", {4, 8}, {"A中", "A国", "A人"}},
      {"ZHO", "chinese", "中國 ab", {3, 7, 8}, {"A中", "A国", "AA", "AB"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.breaker) loadBreaker(tc_, c.breaker);
    ASSERT_EQ(langConceptParserSetLanguage(parser_, c.language, 1), 0);
    indexcacheReset(cache_);
    indexcacheResetAccumulator(acc_, 100);
    acc_->maxSectionLength = acc_->minFieldLength = 0;  // a cut before every word but the first
    add(1, 1, c.text);
    ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, nullptr), INDEXDOC_OK);
    EXPECT_EQ(terms(), c.terms);
    EXPECT_EQ(std::vector<int32_t>(acc_->sectionOffsets, acc_->sectionOffsets + acc_->sectionCount), c.cuts);
  }
}

// An XML field broken by a plug-in splits into children of whole
// characters, each with the items of its own stretch.
TEST_F(IndexDoc, BrokenXmlValuesSplitBetweenCharacters) {
  loadBreaker(tc_, "chinese");
  ASSERT_EQ(langConceptParserSetLanguage(parser_, "ZHO", 1), 0);
  int32_t source = field("DOC/BODY", true);
  acc_->maxSectionLength = acc_->minFieldLength = 0;
  IndexTermLists lists{};
  ASSERT_NO_FATAL_FAILURE(indexXmlBody(source, "中國 ab", &lists));
  const FieldNode &split = doc_.nodes[1];
  struct Part {
    const char *text;
    int flags;
    std::vector<std::string> items;
  } parts[] = {{"中", 5, {"A中"}}, {"國 ", 3, {"A国"}}, {"a", 3, {"AA"}}, {"b", 3, {"AB"}}};
  ASSERT_EQ(split.childCount, 4);
  for (int32_t c = 0; c < split.childCount; c++) {
    const FieldNode &child = doc_.nodes[split.children[c]];
    EXPECT_EQ(std::string(child.value->data, static_cast<size_t>(child.value->length)), parts[c].text) << c;
    EXPECT_EQ(child.flags, parts[c].flags) << c;
    std::vector<std::string> items;
    for (uint32_t i = 0; i < child.indexingWords[1]; i++)
      items.push_back(lists.lists[0]->items[child.indexingWords[0] + i].text);
    EXPECT_EQ(items, parts[c].items) << c;
  }
  indexcacheFreeTermLists(&lists);
}

// A value the breaker fails on adds nothing, loses its term list and leaves
// the running position as it was; the document's other values are indexed.
TEST_F(IndexDoc, AValueTheBreakerFailsOnIsLeftOut) {
  int32_t first = field("DOC/A", true), broken = field("DOC/B", true), last = field("DOC/C", false);
  ASSERT_LT(first, broken);
  ASSERT_LT(broken, last);
  options_.languageName = languageOf;
  doc_.languageCode = 1;
  DocumentRecord chinese{};
  chinese.languageCode = 2;
  struct Case {
    const char *breaker;  // NULL: none configured
    const char *message;
  } cases[] = {
      {nullptr,
       "Error: Unable to break sentence, for language \"ZHO\". Sentence breaking library not configured in cfg file.\n"},
      {"overlong", "Error: Unable to break sentence, for language \"ZHO\". I/O Error.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    if (c.breaker) loadBreaker(tc_, c.breaker);
    indexcacheReset(cache_);
    add(first, 1, "alpha beta");
    indexcacheAddFieldEntry(cache_, strbufCreate("中文 words"), &chinese, 2, broken, 1, list_);
    add(last, 3, "gamma");
    IndexTermLists out{};
    ASSERT_EQ(indexcacheIndexDocument(cache_, acc_, list_, &options_, &out), INDEXDOC_OK);
    EXPECT_TRUE(storeHas(log(), c.message));
    EXPECT_EQ(terms(), (std::set<std::string>{"AALPHA", "ABETA", "AGAMMA"}));
    const IndexCacheTerm *gamma = indexcacheFindTerm(cache_, "AGAMMA");
    ASSERT_NE(gamma, nullptr);
    EXPECT_EQ(gamma->words[1] & 0xFFFFFFu, 2u);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.nodeIndexes[0], 1);
    EXPECT_EQ(out.lists[0]->count, 2);
    indexcacheFreeTermLists(&out);
  }
}

// Each allocation of indexing a document fails in turn (one at a time):
// every run either gives what a run without failures gives, or logs an
// error; what it does give is part of that, and nothing leaks.
TEST_F(IndexDoc, EveryAllocationFailureIsReportedAndLosesNothingElse) {
  loadBreaker(tc_, "chinese");
  int32_t source = field("DOC/BODY", true), plain = field("DOC/TITLE", false);
  options_.languageName = languageOf;
  doc_.languageCode = 1;
  DocumentRecord chinese{};
  chinese.languageCode = 2;
  // Hooks that allocate nothing themselves.
  static int32_t calls[16][3];
  static int32_t callCount;
  options_.hooks.setAgentValues = [](void *, int32_t node, int32_t count, int32_t value) {
    if (callCount < 16) {
      calls[callCount][0] = node, calls[callCount][1] = count, calls[callCount][2] = value;
      callCount++;
    }
  };
  options_.hooks.allocateNode = [](void *, int32_t base, int32_t section) { return base + section; };
  options_.hooks.setSectionDetails = nullptr;
  struct Outcome {
    std::map<std::string, std::map<uint32_t, int>> terms;
    std::vector<std::string> items;
    std::vector<std::vector<int32_t>> agents;
    int32_t sections = 0;
    bool operator==(const Outcome &) const = default;
  };
  // One run; spare < 0: no failure. *failed: an allocation was refused.
  auto run = [&](long spare, bool *failed) {
    indexcacheReset(cache_);
    indexcacheResetAccumulator(acc_, 100);
    acc_->maxSectionLength = 12;
    acc_->minFieldLength = 1;
    callCount = 0;
    add(source, 1, "alpha 1234567[2] beta[3] gamma delta");
    indexcacheAddFieldEntry(cache_, strbufCreate("中國人 ab 中文"), &chinese, 2, source, 1, list_);
    add(plain, 3, "epsilon[4]");
    IndexTermLists out{};
    int rc;
    if (spare >= 0) {
      allocfail::Scope scope(spare, true);
      rc = indexcacheIndexDocument(cache_, acc_, list_, &options_, &out);
      *failed = scope.failed();
    } else {
      rc = indexcacheIndexDocument(cache_, acc_, list_, &options_, &out);
      *failed = false;
    }
    EXPECT_TRUE(rc == INDEXDOC_OK || (*failed && rc == INDEXDOC_ERR_MEMORY)) << rc;
    EXPECT_EQ(list_->count, 0);
    Outcome o;
    for (const std::string &t : terms()) o.terms[t] = nodes(t);
    for (int32_t l = 0; l < out.count; l++)
      for (int32_t i = 0; i < out.lists[l]->count; i++) o.items.push_back(out.lists[l]->items[i].text);
    for (int32_t c = 0; c < callCount; c++) o.agents.push_back({calls[c][0], calls[c][1], calls[c][2]});
    o.sections = acc_->sectionCount;
    indexcacheFreeTermLists(&out);
    return o;
  };
  bool failed = false;
  Outcome whole = run(-1, &failed);
  ASSERT_EQ(whole.items.size(), 14u);
  ASSERT_GE(whole.sections, 2);
  int32_t reported = 0;
  for (long spare = 0; spare < 20000; spare++) {
    size_t before = log().size();
    Outcome o = run(spare, &failed);
    if (!failed) break;
    std::string said = log().substr(before);
    if (o == whole) continue;
    SCOPED_TRACE("allocation " + std::to_string(spare));
    EXPECT_TRUE(storeHas(said, "Error")) << said;
    reported++;
    for (const auto &t : o.terms) EXPECT_TRUE(whole.terms.count(t.first)) << t.first;
    for (const std::string &item : o.items)
      EXPECT_NE(std::find(whole.items.begin(), whole.items.end(), item), whole.items.end()) << item;
  }
  EXPECT_FALSE(failed);
  EXPECT_GT(reported, 0);
  docFree(&chinese);
}
