// XML structure store: a new store's files byte for byte, appends into the
// root's list and its doubling, texts, and the store cut back to its last
// commit after a crash (by a child killed at random points, too).
#include "engine/store/xmlstore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crashpoint.h"
#include "engine/store/nodetableio.h"
#include "storetest.h"
#include "testutil.h"

namespace {

// The tests build a store in a directory of their own, append child nodes, and open the store
// again to see which tree is on the disk. xmlstoreSync is the commit: after a close without it,
// the next open goes back to the last synced state. childrenOf copies a node's child ids and frees
// the store's array, giving an empty vector for a node without children. The last test repeats one
// fixed workload in killed children and checks that parents and child lists agree.
std::vector<uint32_t> childrenOf(XmlStore *s, uint32_t id) {
  uint32_t n = 0;
  uint32_t *ids = xmlstoreGetChildren(s, id, &n);
  std::vector<uint32_t> v(ids, ids + (ids ? n : 0));
  free(ids);
  return v;
}

// The files hold little-endian words, so word(1024) is the bytes 00 04 00 00.
std::string word(uint32_t v) {
  std::string s(4, '\0');
  lePutU32(reinterpret_cast<uint8_t *>(&s[0]), v);
  return s;
}

}  // namespace

TEST(XmlStore, NewStoreAndTheRootList) {
  std::string dir = testMakeDir("xmlstore");
  ASSERT_EQ(xmlstoreCreateFiles(dir.c_str()), 0);
  // The first word is 1 while the store is committed, and the 1024 is the length of the table file
  // checked next.
  EXPECT_EQ(testReadFile(dir + "/ns-info.db"), word(1) + word(1024) + word(0) + word(1) + word(0));
  EXPECT_EQ(testReadFile(dir + "/ns-table.db"), std::string(1024, '\0'));
  XmlStore *s = xmlstoreOpenWith(dir.c_str(), 0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->header[XMLSTORE_H_COUNT], 1u);
  EXPECT_EQ(xmlstoreNewChildNode(s, 0, 7), 1u);
  // The root has id 0 and is nobody's child, so 0 can serve as the failure result.
  EXPECT_EQ(xmlstoreNewChildNode(s, 9, 7), 0u);  // no such parent
  // The root's list starts at offset 0 of the table, so its first child's id is in the first four
  // bytes.
  EXPECT_EQ(testReadFile(dir + "/ns-table.db").substr(0, 4), word(1));
  EXPECT_EQ(testReadFile(dir + "/ns-info.db").substr(0, 4), word(0));  // dirty on the disk
  // The first 1024 bytes hold 256 ids of four bytes. Child 257 doubles the capacity to 512 and
  // moves the list behind the old one.
  for (uint32_t i = 2; i <= 257; i++) ASSERT_EQ(xmlstoreNewChildNode(s, 0, 7), i);
  XmlStoreNode root{};
  ASSERT_EQ(xmlstoreGetNode(s, 0, &root), 1);
  EXPECT_EQ(root.childCapacity, 512u);
  EXPECT_EQ(root.childCount, 257u);
  EXPECT_GT(root.listOffset, 1024u);
  xmlstoreSetNodeText(s, 1, "", 0);
  // Setting the text appended a node under node 1, so the newest id is the count less one. It has
  // node 1's field id, and an empty text takes no offset.
  uint32_t textNode = s->header[XMLSTORE_H_COUNT] - 1;
  XmlStoreNode t{};
  xmlstoreGetNode(s, textNode, &t);
  EXPECT_EQ(t.textOffset, XMLSTORE_NO_TEXT);
  EXPECT_EQ(t.textLength, 0u);
  EXPECT_EQ(t.fieldId, 7u);
  xmlstoreSetNodeText(s, 2, "attribute value", 1);
  char *text = xmlstoreGetText(s, 2);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "attribute value");
  free(text);
  // Closing does not commit, so the sync has to come first.
  xmlstoreSync(s);
  xmlstoreClose(&s);
  EXPECT_EQ(s, nullptr);
  s = xmlstoreOpenWith(dir.c_str(), 0, 1);
  ASSERT_NE(s, nullptr);
  std::vector<uint32_t> kids = childrenOf(s, 0);
  ASSERT_EQ(kids.size(), 257u);
  EXPECT_EQ(kids[256], 257u);
  EXPECT_EQ(childrenOf(s, 1), std::vector<uint32_t>{textNode});  // read back from the table
  xmlstoreClose(&s);
}

TEST(XmlStore, CutBackToTheLastCommit) {
  StoreLog log;
  std::string dir = testMakeDir("xmlstore");
  ASSERT_EQ(xmlstoreCreateFiles(dir.c_str()), 0);
  XmlStore *s = xmlstoreOpenWith(dir.c_str(), 0, 1);
  for (int i = 0; i < 4; i++) xmlstoreNewChildNode(s, 0, 3);  // nodes 1-4
  xmlstoreSync(s);
  for (int i = 0; i < 5; i++) xmlstoreNewChildNode(s, 1, 3);  // nodes 5-9 under node 1, its list moves
  for (int i = 0; i < 300; i++) xmlstoreNewChildNode(s, 0, 3);  // the root's list moves past the synced end
  xmlstoreClose(&s);  // no sync: what a crash leaves
  s = xmlstoreOpenWith(dir.c_str(), 0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(storeHas(log.text(), "XML Structure DB not committed. Recovering"));
  // The root and the four synced nodes remain; the 305 later ones are dropped.
  EXPECT_EQ(s->header[XMLSTORE_H_COUNT], 5u);
  EXPECT_EQ(childrenOf(s, 0), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(childrenOf(s, 1).empty());
  // New appends never land on a list that is still in use.
  for (int i = 0; i < 50; i++) xmlstoreNewChildNode(s, 1, 4);
  xmlstoreSync(s);
  xmlstoreClose(&s);
  s = xmlstoreOpenWith(dir.c_str(), 0, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(childrenOf(s, 0), (std::vector<uint32_t>{1, 2, 3, 4}));
  std::vector<uint32_t> kids = childrenOf(s, 1);
  ASSERT_EQ(kids.size(), 50u);
  // Ids continue at the recovered count, so the dropped ids from 5 on are given out again.
  for (uint32_t i = 0; i < 50; i++) EXPECT_EQ(kids[i], 5 + i);
  xmlstoreClose(&s);
}

TEST(XmlStore, RandomKillPointsKeepTheCommittedTree) {
#ifndef TAMRIX_FAULT_POINTS
  GTEST_SKIP() << "needs the fault points of the test build";
#endif
  std::string base = testMakeDir("xmlcrash");
  auto work = [](const std::string &dir) {
    XmlStore *s = xmlstoreOpenWith(dir.c_str(), 0, 1);
    if (!s) return 1;
    // The fixed seed makes each run perform the same operations, so a point number from the
    // counting run means the same place in a killed run.
    std::mt19937 rng(5);
    for (int round = 0; round < 6; round++) {
      for (int i = 0; i < 40; i++) {
        uint32_t count = s->header[XMLSTORE_H_COUNT];
        uint32_t parent = rng() % 3 == 0 ? 0 : rng() % count;
        XmlStoreNode p{};
        xmlstoreGetNode(s, parent, &p);
        // A node without room for a child list cannot take children, so the root stands in for it.
        if (p.childCapacity == 0) parent = 0;
        uint32_t id = xmlstoreNewChildNode(s, parent, 1 + rng() % 9);
        if (rng() % 4 == 0) xmlstoreSetNodeText(s, id, "text", 0);
      }
      // Committing after every 40 appends lets a kill fall inside a commit as well as between two.
      xmlstoreSync(s);
    }
    xmlstoreClose(&s);
    return 0;
  };
  std::string countDir = base + "/count";
  ASSERT_EQ(mkdir(countDir.c_str(), 0700), 0);
  ASSERT_EQ(xmlstoreCreateFiles(countDir.c_str()), 0);
  long points = crashpoint::countPoints("", [&] { return work(countDir); });
  ASSERT_GT(points, 100);
  std::mt19937 rng(77);
  for (int i = 0; i < 30; i++) {
    std::string dir = base + "/" + std::to_string(i);
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(xmlstoreCreateFiles(dir.c_str()), 0);
    // Points are numbered from 1, so this covers the first to the last one counted.
    long hit = 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
    crashpoint::Outcome out = crashpoint::run({"", hit, crashpoint::Ending::Kill}, [&] { return work(dir); });
    ASSERT_TRUE(out.crashed || out.completed);
    // This open does the recovery, and the tree is checked as it leaves it.
    XmlStore *s = xmlstoreOpenWith(dir.c_str(), 0, 1);
    ASSERT_NE(s, nullptr) << hit;
    uint32_t count = s->header[XMLSTORE_H_COUNT];
    // Every node's parent lists it exactly once, and every listed child exists.
    std::vector<int> listed(count, 0);
    for (uint32_t id = 0; id < count; id++)
      for (uint32_t c : childrenOf(s, id)) {
        // This must stop the test, because c is used as an index into listed below.
        ASSERT_LT(c, count) << "hit " << hit;
        XmlStoreNode n{};
        xmlstoreGetNode(s, c, &n);
        EXPECT_EQ(n.parent, id);
        listed[c]++;
      }
    // The loop starts at 1 because the root is in no list.
    for (uint32_t id = 1; id < count; id++) EXPECT_EQ(listed[id], 1) << "hit " << hit << " node " << id;
    xmlstoreClose(&s);
  }
}
