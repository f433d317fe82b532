// Document records: a fresh record, nodes and their child lists, reuse of
// value buffers after a reset, the 16-bit limits of field ids and section
// starts, the section list's growth limit, joining split fields, taking the
// best-terms nodes, and allocation failures that leave the record whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "allocfail.h"
#include "engine/store/docrecord.h"
#include "foundation/strbuf.h"
#include "foundation/wildcard.h"

namespace {

int32_t add(DocumentRecord *r, int32_t parent, int32_t fieldId, const char *text, uint16_t flags = 0) {
  StringBuffer *value = text ? strbufCreate(text) : nullptr;
  FieldNode t{};
  t.value = value;
  t.fieldId = fieldId;
  t.parent = parent;
  t.flags = flags;
  int32_t index = docAddField(r, &t);
  strbufFree(value);
  return index;
}

std::string valueOf(const DocumentRecord &r, int32_t i) {
  return std::string(r.nodes[i].value->data ? r.nodes[i].value->data : "", r.nodes[i].value->length);
}

}  // namespace

TEST(DocRecord, FreshRecordAndNodes) {
  DocumentRecord r;
  ASSERT_EQ(docInit(&r), DOC_OK);
  EXPECT_EQ(r.nodeCount, 0);
  EXPECT_EQ(r.nodeCapacity, 1);
  EXPECT_EQ(r.sectionCount, 1);
  EXPECT_EQ(r.sectionCapacity, 2);
  EXPECT_EQ(r.sectionStarts[0], 0);
  EXPECT_EQ(r.contentNode, -1);
  EXPECT_EQ(add(&r, 1, 1, "x"), DOC_ERR_ARGUMENT);  // parent equal to the node count
  EXPECT_EQ(r.nodeCount, 0);
  EXPECT_EQ(add(&r, -1, 1, "x"), DOC_ERR_ARGUMENT);
  EXPECT_EQ(add(&r, 0, 1, "root"), 0);  // parent 0 on an empty record
  EXPECT_EQ(r.nodes[0].childCount, 0);  // node 0 is no child of itself
  EXPECT_EQ(add(&r, 0, 2, "a"), 1);
  EXPECT_EQ(r.nodeCapacity, 2);
  EXPECT_EQ(add(&r, 1, 3, nullptr), 2);
  EXPECT_EQ(r.nodeCapacity, 4);
  EXPECT_EQ(r.nodes[2].value->length, 0);  // a node without a text still has a value
  for (int i = 0; i < 5; i++) EXPECT_EQ(add(&r, 0, 4, "b"), 3 + i);
  EXPECT_EQ(r.nodes[0].childCount, 6);
  EXPECT_EQ(r.nodes[0].childCapacity, 8);  // 4, then twice
  EXPECT_EQ(r.nodes[0].children[0], 1);
  EXPECT_EQ(r.nodes[1].children[0], 2);
  EXPECT_EQ(r.nodes[1].valueLength, 1);

  // Binary values are copied whole.
  StringBuffer *bytes = strbufCreateBytes("a\0b", 3);
  FieldNode t{};
  t.value = bytes;
  int32_t bin = docAddField(&r, &t);
  EXPECT_EQ(r.nodes[bin].valueLength, 3);
  EXPECT_EQ(std::memcmp(r.nodes[bin].value->data, "a\0b", 3), 0);
  strbufFree(bytes);

  // A reset keeps the buffers and the fields the Part names.
  r.date = 77;
  r.languageCode = 3;
  r.securityType = 5;
  StringBuffer *kept = r.nodes[1].value;
  docReset(&r);
  EXPECT_EQ(r.nodeCount, 0);
  EXPECT_EQ(r.date, 77);
  EXPECT_EQ(r.languageCode, 3);
  EXPECT_EQ(r.securityType, 0u);
  EXPECT_EQ(r.nodes[0].childCount, 0);
  EXPECT_EQ(add(&r, 0, 1, "again"), 0);
  EXPECT_EQ(add(&r, 0, 1, "reused"), 1);
  EXPECT_EQ(r.nodes[1].value, kept);
  EXPECT_EQ(valueOf(r, 1), "reused");
  docFree(&r);
  EXPECT_EQ(r.nodes, nullptr);
  docFree(&r);
}

TEST(DocRecord, SixteenBitLimits) {
  DocumentRecord r;
  ASSERT_EQ(docInit(&r), DOC_OK);
  EXPECT_EQ(add(&r, 0, 65535, "ok"), 0);
  EXPECT_EQ(add(&r, 0, 65536, "alias of 0"), DOC_ERR_RANGE);
  EXPECT_EQ(add(&r, 0, -1, "negative"), DOC_ERR_RANGE);
  EXPECT_EQ(r.nodeCount, 1);
  EXPECT_EQ(docAddSection(&r, 65535), DOC_OK);
  EXPECT_EQ(docAddSection(&r, 65536), DOC_ERR_RANGE);
  EXPECT_EQ(docAddSection(&r, -1), DOC_ERR_RANGE);
  EXPECT_EQ(r.sectionCount, 2);
  EXPECT_EQ(r.sectionStarts[1], 65535);

  // The list grows to 32,684 entries and no further, and says so.
  int32_t added = 2;
  while (docAddSection(&r, added % 65536) == DOC_OK) added++;
  EXPECT_EQ(added, 32684);
  EXPECT_EQ(r.sectionCount, 32684);
  EXPECT_EQ(docAddSection(&r, 1), DOC_ERR_FULL);
  docFree(&r);
}

TEST(DocRecord, JoinSplitFields) {
  DocumentRecord r;
  ASSERT_EQ(docInit(&r), DOC_OK);
  add(&r, 0, 1, "root");
  int32_t body = add(&r, 0, 2, "", 9);
  add(&r, 0, 3, "tail");
  add(&r, body, 2, "first ", 5);
  add(&r, body, 2, "second ", 3);
  add(&r, body, 2, "third", 3);
  ASSERT_EQ(docJoinSplitFields(&r), DOC_OK);
  EXPECT_EQ(r.nodeCount, 3);
  EXPECT_EQ(valueOf(r, body), "first second third");
  EXPECT_EQ(r.nodes[body].valueLength, 18);
  EXPECT_EQ(r.nodes[body].flags, 1);
  EXPECT_EQ(r.nodes[body].childCount, 0);
  EXPECT_EQ(valueOf(r, 2), "tail");
  docFree(&r);
}

TEST(DocRecord, TakeBestTermsFields) {
  constexpr int32_t kBest = 9;
  DocumentRecord r;
  ASSERT_EQ(docInit(&r), DOC_OK);
  add(&r, 0, 1, "root");
  int32_t section = add(&r, 0, 2, "text");
  add(&r, section, kBest, "alpha beta");
  add(&r, 0, kBest, "gamma");
  DocumentRecord *best = docTakeBestTermsFieldsOf(&r, kBest);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->nodeCount, 2);
  EXPECT_EQ(valueOf(*best, 0), "alpha beta");
  EXPECT_EQ(best->nodes[0].parent, section);
  EXPECT_EQ(valueOf(*best, 1), "gamma");
  EXPECT_EQ(r.nodeCount, 2);
  EXPECT_EQ(r.nodes[section].childCount, 0);
  docDestroy(&best);
  EXPECT_EQ(best, nullptr);

  // Without best-terms nodes: an empty record, the source unchanged.
  best = docTakeBestTermsFieldsOf(&r, kBest);
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->nodeCount, 0);
  EXPECT_EQ(r.nodeCount, 2);
  docDestroy(&best);
  docFree(&r);
}

TEST(DocRecord, NameMatchesList) {
  PatternList *list = nullptr;
  ASSERT_EQ(strPatternListParse("*/DOCUMENT", ",", &list), 1);
  EXPECT_EQ(docNameMatchesList("A/DOCUMENT", list), 1);
  EXPECT_EQ(docNameMatchesList("A/OTHER", list), 0);
  EXPECT_EQ(docNameMatchesList("A/DOCUMENT", nullptr), 0);
  strPatternListFree(&list);
}

TEST(DocRecord, AllocationFailuresLeaveTheRecordWhole) {
  for (int failAt = 0; failAt < 8; failAt++) {
    SCOPED_TRACE(failAt);
    DocumentRecord r;
    ASSERT_EQ(docInit(&r), DOC_OK);
    add(&r, 0, 1, "root");
    int32_t before = r.nodeCount;
    StringBuffer *value = strbufCreate("a longer value that needs its own buffer");
    FieldNode t{};
    t.value = value;
    t.parent = 0;
    int32_t rc;
    {
      allocfail::Scope scope(failAt);
      rc = docAddField(&r, &t);
    }
    strbufFree(value);
    if (rc < 0) {
      EXPECT_EQ(r.nodeCount, before);
    } else {
      EXPECT_EQ(valueOf(r, rc), "a longer value that needs its own buffer");
    }
    docFree(&r);
  }
}
