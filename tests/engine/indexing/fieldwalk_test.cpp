// Field walking: small documents walked into the index cache's field list
// (which values are indexed, under which field id, with flattening and the
// checksum exclusions taken from the field table's properties), and best
// terms built per section from term-list slices attached to the nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/indexing/fieldwalk.h"
#include "engine/store/docrecord.h"
#include "engine/store/indexcache.h"
#include "engine/store/indexdoc.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "testutil.h"

namespace {

// Field ids 1..7 with these properties.
constexpr uint32_t kProps[] = {0, 0x0, 0x1, 0x0, 0x81, 0x1, 0x21, 0x0};

class FieldWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testMakeDir("fwalk");
    std::string text = "[XMLTags]\n0=tag_0\n";
    for (int i = 1; i < 8; ++i) text += std::to_string(i) + "=tag_" + std::to_string(i) + "\n";
    text += "\n[tag_0]\nTagName=_$INVALID$_\n";
    for (int i = 1; i < 8; ++i)
      text += "[tag_" + std::to_string(i) + "]\nTagName=f" + std::to_string(i) + "\nDefaultProps=" +
              std::to_string(kProps[i]) + "\n";
    std::ofstream(dir_ + "/fields.db") << text;
    ASSERT_EQ(xmlfieldsOpen(&fields_, dir_.c_str(), "fields.db", 0), XMLFIELDS_OK);
    ASSERT_EQ(indexcacheCreateFieldList(&list_), 0);
    ASSERT_EQ(docInit(&doc_), DOC_OK);
  }
  void TearDown() override {
    docFree(&doc_);
    indexcacheFreeFieldList(&list_);
    indexcacheFreeAccumulator(&acc_);
    indexcacheFree(cache_);
    xmlfieldsFree(&fields_);
  }
  // indexer.dat keeps the first checksum setting of a directory: each cache gets its own.
  void makeCache(int32_t checksum) {
    std::string dir = testMakeDir("fwcache");
    cache_ = indexcacheCreate(dir.c_str(), 1000, 1 << 20, 10, 100, 64, 3, 4, checksum);
    ASSERT_NE(cache_, nullptr);
    acc_ = indexcacheCreateAccumulator(cache_);
    ASSERT_NE(acc_, nullptr);
    indexcacheResetAccumulator(acc_, 100);
  }
  int32_t node(int32_t field, const char *value, int32_t parent, uint16_t flags) {
    StringBuffer *v = strbufCreate(value);
    FieldNode n{};
    n.value = v;
    n.fieldId = field;
    n.flags = flags;
    n.parent = parent;
    int32_t index = docAddField(&doc_, &n);
    strbufFree(v);
    return index;
  }
  std::vector<std::pair<int32_t, int32_t>> walk() {
    FieldWalkContext context{cache_, acc_, list_, fields_};
    indexerWalkFieldTree(&context, &doc_, 0, 0, 0, 0);
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < list_->count; ++i) out.push_back({list_->entries[i]->nodeIndex, list_->entries[i]->fieldId});
    return out;
  }
  std::string dir_;
  XmlFieldTable *fields_ = nullptr;
  IndexCache *cache_ = nullptr;
  IndexAccumulator *acc_ = nullptr;
  IndexFieldList *list_ = nullptr;
  DocumentRecord doc_{};
};

using Entries = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(FieldWalk, IndexedFieldsAndFlattenedSubtreesGiveTheirEntries) {
  makeCache(0);
  // 0 root(f1) -> 1 title(f2, text) "alpha", 2 note(f3) "skip", 3 group(f4 flatten) "g"
  //   group -> 4 a(f5, text) "x", 5 b(f3, text) "y", 6 c(f5) "c" -> 7 d(f2, text) "z"; 8 empty(f2) ""
  ASSERT_EQ(node(1, "", 0, 0), 0);
  ASSERT_EQ(node(2, "alpha", 0, 1), 1);
  ASSERT_EQ(node(3, "skip", 0, 1), 2);
  ASSERT_EQ(node(4, "g", 0, 0), 3);
  ASSERT_EQ(node(5, "x", 3, 1), 4);
  ASSERT_EQ(node(3, "y", 3, 1), 5);
  ASSERT_EQ(node(5, "c", 3, 0), 6);
  ASSERT_EQ(node(2, "z", 6, 1), 7);
  ASSERT_EQ(node(2, "", 0, 1), 8);
  Entries expected{{1, 2}, {4, 4}, {7, 4}, {6, 4}, {3, 4}};
  EXPECT_EQ(walk(), expected);
}

TEST_F(FieldWalk, ChecksumsSkipExcludedFieldsButNotUnindexedOnes) {
  struct Case {
    int32_t field;
    int32_t checksum;
    int32_t terms;
  } cases[] = {{3, 1, 1}, {2, 1, 1}, {6, 1, 0}, {3, 0, 0}, {2, 0, 0}};
  for (const Case &c : cases) {
    indexcacheFreeAccumulator(&acc_);
    indexcacheFree(cache_);
    cache_ = nullptr;
    docReset(&doc_);
    makeCache(c.checksum);
    node(1, "", 0, 0);
    node(c.field, "value text", 0, 1);
    walk();
    EXPECT_EQ(cache_->termCount, c.terms) << "field " << c.field << " checksum " << c.checksum;
    indexcacheFreeFieldList(&list_);
    ASSERT_EQ(indexcacheCreateFieldList(&list_), 0);
  }
}

// Term lists made by hand: item texts are type letter + word.
IndexTermList *makeList(std::vector<std::string> words, int32_t cuts) {
  auto *list = static_cast<IndexTermList *>(std::calloc(1, sizeof(IndexTermList)));
  list->items = static_cast<IndexTermItem *>(std::calloc(words.size() + 1, sizeof(IndexTermItem)));
  for (size_t i = 0; i < words.size(); ++i) list->items[i].text = strdup(("A" + words[i]).c_str());
  list->count = list->capacity = static_cast<int32_t>(words.size());
  list->cuts = cuts;
  return list;
}

TEST_F(FieldWalk, BestTermsPerSectionUnderTheLastNodeWithTerms) {
  // 0 root, 1 title (terms), 2 body split (flag 8) -> 3 first part, 4 second part starting a section (flag 2),
  // 5 trailer without terms.
  node(1, "", 0, 0);
  node(2, "t", 0, 1);
  node(2, "", 0, 9);
  node(2, "p", 2, 5);
  node(2, "q", 2, 3);
  node(3, "r", 0, 1);
  IndexTermLists lists{};
  lists.count = 2;
  lists.lists = static_cast<IndexTermList **>(std::calloc(2, sizeof(IndexTermList *)));
  lists.nodeIndexes = static_cast<int32_t *>(std::calloc(2, sizeof(int32_t)));
  lists.lists[0] = makeList({"ttt"}, 0);
  lists.nodeIndexes[0] = 1;
  lists.lists[1] = makeList({"ppp", "ooo", "qqq"}, 1);
  lists.nodeIndexes[1] = 2;
  indexerAttachTermLists(&doc_, &lists);
  EXPECT_EQ(doc_.nodes[1].indexingWords[1], 1u);
  EXPECT_EQ(doc_.nodes[2].indexingWords[1], 0u);  // split: slices go to the parts
  doc_.nodes[3].indexingWords[0] = 0;
  doc_.nodes[3].indexingWords[1] = 2;
  doc_.nodes[4].indexingWords[0] = 2;
  doc_.nodes[4].indexingWords[1] = 1;
  BestTermsOptions options{nullptr, 10, 7};
  EXPECT_EQ(indexerBestTerms(&doc_, &lists, &options), 2);
  ASSERT_EQ(doc_.nodeCount, 8);
  EXPECT_EQ(doc_.nodes[6].fieldId, 7);
  EXPECT_EQ(doc_.nodes[6].flags, 1);
  EXPECT_EQ(doc_.nodes[6].parent, 3);
  EXPECT_STREQ(doc_.nodes[6].value->data, "ooo,ppp,ttt,");
  EXPECT_EQ(doc_.nodes[7].parent, 4);
  EXPECT_STREQ(doc_.nodes[7].value->data, "qqq,");
  indexerFreeTermLists(&lists);
  indexerFreeTermLists(&lists);
  indexerFreeTermLists(nullptr);
}

TEST_F(FieldWalk, NoTermListsGiveNoBestTerms) {
  node(1, "", 0, 0);
  node(2, "t", 0, 1);
  IndexTermLists lists{};
  BestTermsOptions options{nullptr, 10, 7};
  EXPECT_EQ(indexerBestTerms(&doc_, &lists, &options), 0);
  EXPECT_EQ(doc_.nodeCount, 2);
}

}  // namespace
