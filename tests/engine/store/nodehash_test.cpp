// Reference hash store: the hash (checked against a Python rendering of
// it), the file's header checks, growth, the committed word and recovery of
// an interrupted pass (end id included), and the in-memory index answering
// exactly what a scan of every node answers on random data.
#include "engine/store/nodehash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/store/database.h"
#include "engine/store/nodetable.h"
#include "engine/store/nodetableio.h"
#include "storetest.h"
#include "testutil.h"

namespace {

std::vector<uint32_t> taken(uint32_t *ids, int32_t n) {
  std::vector<uint32_t> v(ids, ids + (ids ? n : 0));
  free(ids);
  return v;
}

void writeHeader(const std::string &dir, uint32_t nodes, uint32_t hashes, uint32_t committed) {
  uint8_t b[12];
  lePutU32(b, nodes);
  lePutU32(b + 4, hashes);
  lePutU32(b + 8, committed);
  FILE *f = fopen((dir + "/" + NODEHASH_FILE).c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fwrite(b, 1, 12, f);
  fclose(f);
}

std::vector<uint32_t> findAll(const char *ref) {
  uint32_t *ids = nullptr;
  int32_t n = 0;
  int searched = 0;
  EXPECT_EQ(nodehashFindByReference(ref, &ids, &n, &searched), 0);
  EXPECT_EQ(searched, 1);
  return taken(ids, n);
}

}  // namespace

TEST(NodeHash, HashOfReferences) {
  // python3: h=0; for c in b'AB/c\xe9': c-=256*(c>127); h=(h*131+c)&0xffffffff
  EXPECT_EQ(nodehashHashReference("AB/c\xe9"), 2111819200u);
  EXPECT_EQ(nodehashHashReference("AB\\c\xe9"), 2111819200u);
  EXPECT_EQ(nodehashHashReference(""), 0u);
  EXPECT_EQ(nodehashHashReference("A"), 65u);
}

TEST(NodeHash, HeaderChecksGrowthAndCommittedWord) {
  StoreLog log;
  std::string dir = testMakeDir("nodehash");
  nodehashCreate(dir.c_str(), 0);  // out of range: one hash per node
  std::string file = testReadFile(dir + "/" + NODEHASH_FILE);
  EXPECT_EQ(file, std::string("\0\0\0\0\1\0\0\0\1\0\0\0", 12));
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);
  uint32_t h = 77;
  nodehashStoreNode(1024, &h);  // capacity 1,024 grows to 2,048
  uint32_t nodes, hashes, committed;
  nodehashGetHeader(&nodes, &hashes, &committed);
  EXPECT_EQ(nodes, 1025u);
  EXPECT_EQ(committed, 0u);
  nodehashClose();
  EXPECT_EQ(testReadFile(dir + "/" + NODEHASH_FILE).size(), 12u + 1025 * 4);
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(nodehashGetHash(1024, 0), 77u);
  nodehashStoreNode(3, &h);
  // A crash now leaves committed 0: refused without recovery.
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), -1);
  EXPECT_TRUE(storeHas(log.text(), "committed = 0"));
  for (uint32_t bad : {0u, 513u}) {
    writeHeader(dir, 1025, bad, 1);
    EXPECT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), -1);
  }
  EXPECT_TRUE(storeHas(log.text(), "corrupt header ( nodes = 1025, hashcodes = 513 )"));
  // A header claiming more nodes than the file holds is refused before any sizing.
  writeHeader(dir, 2000000000, 1, 1);
  EXPECT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), -1);
  EXPECT_TRUE(storeHas(log.text(), "smaller than expected"));
}

TEST(NodeHash, RecoveryZeroesTheInterruptedRangeWithItsEndId) {
  std::string dir = testMakeDir("nodehash");
  nodehashCreate(dir.c_str(), 2);
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);
  for (uint32_t id = 1; id <= 9; id++) {
    uint32_t h[2] = {id * 10, id * 10 + 1};
    nodehashStoreNode(id, h);
  }
  nodehashSync();
  uint32_t late[2] = {555, 556};
  nodehashStoreNode(12, late);  // the pass reached id 12 before the crash
  ASSERT_EQ(nodehashLoad(dir.c_str(), 1, 5, 12), 0);
  for (uint32_t id = 1; id <= 4; id++) EXPECT_EQ(nodehashGetHash(id, 1), id * 10 + 1);
  for (uint32_t id = 5; id <= 12; id++) EXPECT_EQ(nodehashGetHash(id, 0), 0u) << id;
  EXPECT_TRUE(findAll("x").empty());
  uint32_t *ids = nullptr;
  EXPECT_EQ(nodehashFindNodesWithHash(0, "", &ids), 0);
  // Recovery left the file committed and zeroed on the disk too.
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(nodehashGetHash(12, 0), 0u);
  EXPECT_EQ(nodehashGetHash(4, 0), 40u);
  nodehashClose();
}

TEST(NodeHash, IndexAnswersAsTheScanOnRandomData) {
  std::string dir = testMakeDir("nodehash");
  nodehashCreate(dir.c_str(), 3);
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);
  std::mt19937 rng(99);
  std::vector<std::string> refs;
  for (int i = 0; i < 40; i++) refs.push_back("REF-" + std::to_string(i));
  auto check = [&] {
    for (const std::string &r : refs) {
      uint32_t *a = nullptr, *b = nullptr;
      int32_t na = 0, nb = 0;
      int searched = 0;
      ASSERT_EQ(nodehashFindByReference(r.c_str(), &a, &na, &searched), 0);
      ASSERT_EQ(nodehashScanByReference(r.c_str(), &b, &nb), 0);
      EXPECT_EQ(taken(a, na), taken(b, nb)) << r;
      for (int32_t f = 0; f < 3; f++) {
        int32_t ca = nodehashFindNodesWithHash(f, r.c_str(), &a);
        int32_t cb = nodehashScanNodesWithHash(f, r.c_str(), &b);
        EXPECT_EQ(taken(a, ca), taken(b, cb)) << r << " field " << f;
      }
    }
  };
  // Stores in random order, rewrites of earlier nodes, values removed.
  for (int i = 0; i < 3000; i++) {
    uint32_t id = (rng() % 4 == 0) ? rng() % 2500 : static_cast<uint32_t>(i);
    uint32_t h[3];
    for (uint32_t &x : h) x = (rng() % 5 == 0) ? 0 : nodehashHashReference(refs[rng() % refs.size()].c_str());
    nodehashStoreNode(id, h);
  }
  check();
  nodehashSync();
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);  // the index rebuilt from the file
  check();
  ASSERT_EQ(nodehashLoad(dir.c_str(), 1, 100, 900), 0);
  check();
  EXPECT_EQ(nodehashFindByReference("", nullptr, nullptr, nullptr), -1);
  // Share test: two nodes with the same value in field 1.
  uint32_t same[3] = {0, 42, 7}, other[3] = {0, 42, 8};
  nodehashStoreNode(5000, same);
  nodehashStoreNode(5001, other);
  int32_t f1[] = {1}, f0[] = {0, 600};
  EXPECT_EQ(nodehashNodesShareHash(5000, 5001, f1, 1), 1);
  EXPECT_EQ(nodehashNodesShareHash(5000, 5001, f0, 2), 0);
  nodehashClose();
}

TEST(NodeHash, CompactAndSwitchFollowTheNodeTable) {
  databaseCreateTable(1);
  databaseSetName(0, "Main");
  databaseSetReadOnly(0, 0);
  docCreateCounters();
  std::string dir = testMakeDir("nodehash");
  NodeTableOptions o{1, 0, 0, 0, 1};
  ASSERT_EQ(nodetableCreateFilesWith(dir.c_str(), &o), 0);
  NodeTable *t = nodetableLoadWith(dir.c_str(), &o);
  ASSERT_NE(t, nullptr);
  nodehashCreate(dir.c_str(), 1);
  ASSERT_EQ(nodehashLoad(dir.c_str(), 0, 0, 0), 0);
  for (uint32_t i = 1; i <= 4; i++) {
    uint32_t id = nodetableAllocNode(t);
    NodeRecord r{};
    r.baseId = id;
    ntPutRecord(t, id, r);
    uint32_t h = 100 + id;
    nodehashStoreNode(id, &h);
  }
  nodetableDeleteDocument(t, 2);
  std::string compact = dir + "/nodehash.compact";
  ASSERT_EQ(nodehashWriteCompact(compact.c_str(), t), 0);
  ASSERT_EQ(nodehashSwitch(compact.c_str()), 0);
  uint32_t nodes, hashes, committed;
  nodehashGetHeader(&nodes, &hashes, &committed);
  EXPECT_EQ(nodes, 4u);  // node 0, then 1, 3, 4 renumbered 1-3
  EXPECT_EQ(committed, 1u);
  EXPECT_EQ(nodehashGetHash(2, 0), 103u);
  nodehashClose();
  nodetableClose(t);
}
