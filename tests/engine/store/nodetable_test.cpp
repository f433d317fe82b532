// Node table: allocation across blocks, records and accessors, deletion,
// stored field blocks in both formats (zlib streams checked with Python's
// zlib), the indexing marker's recovery under crashes at random points, and
// the switch to a compacted record file with its restore.
#include "engine/store/nodetable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "allocfail.h"
#include "crashpoint.h"
#include "engine/store/database.h"
#include "engine/store/docrecord.h"
#include "engine/store/nodetableio.h"
#include "engine/store/xmlfields.h"
#include "foundation/strbuf.h"
#include "platform/osfile.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "storetest.h"
#include "testutil.h"

namespace {

// The first three values are content storage, compression and the length above which a value is
// compressed, so this is a table that stores content and never compresses. The aggregate is
// positional, so a reordered options struct would silently change the meaning of each initialiser
// in these tests.
NodeTableOptions plainOptions() { return NodeTableOptions{1, 0, 0, 0, 1}; }

// Sets up the process-wide database table and document counters before the node table is created
// and loaded. Database 0 is "Main" and 1 is "Archive", both writable; a test that makes one
// read-only changes shared state. A test that closes t itself sets it to null, so that neither
// reopen nor the destructor closes the same table twice.
struct Fixture {
  std::string dir;
  NodeTable *t = nullptr;
  explicit Fixture(NodeTableOptions o = plainOptions(), const char *stem = "nodetable") : dir(testMakeDir(stem)) {
    databaseCreateTable(2);
    databaseSetName(0, "Main");
    databaseSetName(1, "Archive");
    databaseSetReadOnly(0, 0);
    databaseSetReadOnly(1, 0);
    docCreateCounters();
    EXPECT_EQ(nodetableCreateFilesWith(dir.c_str(), &o), 0);
    t = nodetableLoadWith(dir.c_str(), &o);
  }
  ~Fixture() { nodetableClose(t); }
  // Stands for a restart in the same directory. It does not commit first, so a test sees
  // afterwards only what had already reached the files, and t is null when the load is refused.
  void reopen(NodeTableOptions o = plainOptions()) {
    nodetableClose(t);
    t = nodetableLoadWith(dir.c_str(), &o);
  }
};

// A document with one value per field id.
void makeDocument(DocumentRecord *d, const std::vector<std::pair<int32_t, std::string>> &fields, int32_t date = 1000) {
  // gtest's fatal assertions work only in a function returning void, so the result goes out
  // through d. A failure here leaves this function but not its caller.
  ASSERT_EQ(docInit(d), DOC_OK);
  FieldNode root{};
  root.fieldId = 0;
  // The root goes in first and becomes node 0. The later nodes keep their zeroed parent, which
  // makes them children of the root, so entry i of the list ends up as node i + 1.
  ASSERT_EQ(docAddField(d, &root), 0);
  for (const auto &f : fields) {
    FieldNode n{};
    n.fieldId = f.first;
    n.value = strbufCreateBytes(f.second.data(), static_cast<int32_t>(f.second.size()));
    EXPECT_GE(docAddField(d, &n), 1);
    // The string made for this node still belongs to this loop after the add, so it is destroyed
    // in each round.
    strbufDestroy(n.value);
  }
  d->date = date;
  d->database = 0;
  d->languageCode = 7;
}

// Allocates an id and saves the fields under it, but does not commit; that is left to the caller.
// On a new table the ids come out as 1, 2, 3, which many tests rely on when they name ids
// directly.
uint32_t addDocument(NodeTable *t, const std::vector<std::pair<int32_t, std::string>> &fields, int32_t date = 1000) {
  uint32_t id = nodetableAllocNode(t);
  DocumentRecord d{};
  makeDocument(&d, fields, date);
  d.nodeId = id;
  nodetableSaveFields(t, id, &d, 0);
  docFree(&d);
  return id;
}

// A null value and an empty one both give an empty string, so a check against "" cannot tell a
// value that was not loaded from one that was stored empty.
std::string valueOf(const DocumentRecord *d, int32_t i) {
  const FieldNode &n = d->nodes[i];
  return n.value ? std::string(n.value->data, n.value->data + n.value->length) : std::string();
}

// The repeated phrase is 20 bytes long, hence the modulus, and compresses well. Random letters
// barely do. Only the random form draws from rng, so a repetitive case leaves the generator where
// it was.
std::string randomText(std::mt19937 &rng, size_t n, bool repetitive) {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; i++)
    s[i] = repetitive ? "the quick brown fox "[i % 20] : static_cast<char>('a' + rng() % 26);
  return s;
}

}  // namespace

TEST(NodeTable, NewTableAllocatesAcrossBlocks) {
  Fixture f;
  ASSERT_NE(f.t, nullptr);
  // The node count is also the next id to hand out. It starts at 1 because id 0 is reserved and
  // stands for no node.
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES], 1u);
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES_MAX], 65536u);
  EXPECT_EQ(nodetableIsDeleted(f.t, 0), 0);  // out of range: logged, 0
  EXPECT_EQ(nodetableAllocNode(f.t), 1u);
  // One block covers ids 0 to 65535. The loop uses up the first block exactly, so the next
  // allocation, 65536, has to add a second block and raises the limit to 2 * 65536 = 131072.
  for (uint32_t id = 2; id < 65536; id++) ASSERT_EQ(nodetableAllocNode(f.t), id);
  EXPECT_EQ(f.t->blockCount, 1);
  EXPECT_EQ(nodetableAllocNode(f.t), 65536u);
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES_MAX], 131072u);
  EXPECT_EQ(f.t->blockCount, 2);
  NodeRecord r{};
  r.baseId = 65536;
  r.date = 77;
  r.database = 1;
  ntPutRecord(f.t, 65536, r);
  // The commit comes before the marker is cleared. With the marker still set, the reload would
  // treat these ids as an interrupted run and revert them.
  nodetableCommit(f.t);
  nodetableMarkIndexingDone(f.t);
  f.reopen();
  ASSERT_NE(f.t, nullptr);
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES], 65537u);
  EXPECT_EQ(f.t->header[NODETABLE_H_LAST_COMMITTED], 65536u);
  EXPECT_EQ(nodetableGetDatabase(f.t, 65536), 1);
  EXPECT_EQ(nodetableAllocNode(f.t), 65537u);
  // The header on the disk is 13 little-endian words.
  std::string header = testReadFile(f.dir + "/" + NODETABLE_HEADER_FILE);
  ASSERT_EQ(header.size(), 52u);
  // The node count is word 8, at byte 32. It still reads 65537 although id 65537 was just handed
  // out: an allocation moves the count in memory, and the header on the disk follows at a sync or
  // commit.
  EXPECT_EQ(leGetU32(reinterpret_cast<const uint8_t *>(header.data()) + 32), 65537u);
}

TEST(NodeTable, RecordCodecIsLittleEndianAt32Bytes) {
  // Six 32-bit words take bytes 0 to 23, then come two single bytes and three 16-bit values. Each
  // multi-byte value has distinct bytes or a sign, so a swapped order shows: 0xC3D4 is stored as
  // D4 C3 and -2 as FE FF.
  NodeRecord r{0x01020304, 5, 6, 7, 8, 9, 0xA1, 0xB2, 0xC3D4, -2, 3};
  uint8_t b[NODETABLE_RECORD_SIZE];
  nodetableEncodeRecord(&r, b);
  const uint8_t want[32] = {4, 3, 2, 1, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0,
                            8, 0, 0, 0, 9, 0, 0, 0, 0xA1, 0xB2, 0xD4, 0xC3, 0xFE, 0xFF, 3, 0};
  EXPECT_EQ(0, memcmp(b, want, 32));
  NodeRecord back{};
  nodetableDecodeRecord(b, &back);
  EXPECT_EQ(back.database, -2);
  EXPECT_EQ(back.reservedHalf, 0xC3D4);
}

TEST(NodeTable, SectionsDeleteTogetherAndReadOnlyDatabasesStay) {
  Fixture f;
  uint32_t base = addDocument(f.t, {{2, "alpha"}});
  uint32_t s1 = nodetableAllocSectionNode(f.t, base, 1);
  // The base and the section get different agent values before the copy, so that the checks below
  // can tell whose values survived it.
  nodetableSetAgentBITVs(f.t, base, 9, 40);
  nodetableSetAgentBITVs(f.t, s1, 3, 7);
  nodetableCopyAsSection(f.t, base, s1, 1);
  // The section takes the base's record but keeps its own agent values.
  EXPECT_EQ(nodetableGetAgentBITV(f.t, s1, 1), 3u);
  EXPECT_EQ(nodetableGetAgentQBITV(f.t, s1, 1), 7u);
  EXPECT_EQ(nodetableGetAgentBITV(f.t, base, 1), 9u);
  uint32_t other = addDocument(f.t, {{2, "beta"}});
  // Id 999 was never allocated, so there is no base to attach a section to, and the answer is 0,
  // the id that is no node.
  EXPECT_EQ(nodetableAllocSectionNode(f.t, 999, 1), 0u);
  nodetableCommit(f.t);
  EXPECT_EQ(nodetableGetSectionID(f.t, s1), 1);
  EXPECT_EQ(nodetableGetBaseNodeID(f.t, s1), base);
  // Deleting through the section takes the base with it, so the result counts two nodes. The
  // repeat finds nothing left to delete and returns 0.
  EXPECT_EQ(nodetableDeleteDocument(f.t, s1), 2);
  EXPECT_EQ(nodetableDeleteDocument(f.t, s1), 0);
  EXPECT_FALSE(nodetableNodeExists(f.t, base));
  EXPECT_TRUE(nodetableNodeExists(f.t, other));
  databaseSetReadOnly(0, 1);
  EXPECT_EQ(nodetableDeleteDocument(f.t, other), 0);
  databaseSetReadOnly(0, 0);
  // A queued deletion is on the disk when it is reported: a fresh load sees it.
  EXPECT_EQ(nodetableQueueDeletion(f.t, other), 1);
  EXPECT_EQ(nodetableQueueDeletion(f.t, 12345), 0);
  EXPECT_EQ(nodetableApplyDeletions(f.t), 1);
  // The cast binds the temporary options to a reference so that their address can be taken. They
  // live until the end of this full expression, which covers the whole call.
  NodeTable *second = nodetableLoadWith(f.dir.c_str(), &(const NodeTableOptions &)plainOptions());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(nodetableIsDeleted(second, other));
  nodetableClose(second);
}

TEST(NodeTable, AgentValuesAndFlags) {
  Fixture f;
  uint32_t id = addDocument(f.t, {{2, "x"}});
  EXPECT_EQ(nodetableSetAgentBITVs(f.t, id, 100, 5), 1);
  EXPECT_EQ(nodetableGetAgentBITV(f.t, id, 1), 100u);
  EXPECT_EQ(nodetableGetAgentQBITV(f.t, id, 1), 5u);
  // The agent value is capped at 40000, so 40001 is stored as 40000 and the call still returns 1.
  EXPECT_EQ(nodetableSetAgentBITVs(f.t, id, 40001, 10), 1);
  EXPECT_EQ(nodetableGetAgentBITV(f.t, id, 1), 40000u);
  // With 0 as the last argument the getter answers 0 even though 5 is stored; the same call with 1
  // above returns the 5.
  EXPECT_EQ(nodetableGetAgentQBITV(f.t, id, 0), 0u);
  // Setting values on the reserved id 0 returns 1 as well, so the return value alone does not show
  // that a node was changed.
  EXPECT_EQ(nodetableSetAgentBITVs(f.t, 0, 1, 1), 1);
  EXPECT_EQ(nodetableGetDatabase(f.t, 0), NODETABLE_BAD_DATABASE);
}

TEST(NodeTable, DatesBeforeNineteenSeventyAreClampedWhenSaved) {
  Fixture f;
  // Dates of one second and one day before 1970 must both be saved as 0, and the documents must
  // still count as existing and be deletable.
  uint32_t minusOne = addDocument(f.t, {{2, "a"}}, -1);
  uint32_t early = addDocument(f.t, {{2, "b"}}, -86400);
  nodetableCommit(f.t);
  for (uint32_t id : {minusOne, early}) {
    EXPECT_TRUE(nodetableNodeExists(f.t, id)) << id;
    // date starts at 5 so that the 0 expected below can only have come from the call.
    int32_t db = 0, date = 5, lang = 0;
    uint32_t base = 0;
    EXPECT_EQ(nodetableGetNodeInfo(f.t, id, &db, &date, &lang, &base), 1);
    EXPECT_EQ(date, 0);
    EXPECT_EQ(nodetableDeleteDocument(f.t, id), 1);  // still deletable
  }
}

TEST(NodeTable, ChangeDocumentDateAndDatabase) {
  Fixture f;
  uint32_t base = addDocument(f.t, {{2, "a"}});
  uint32_t s1 = nodetableAllocSectionNode(f.t, base, 1);
  nodetableCopyAsSection(f.t, base, s1, 1);
  nodetableCommit(f.t);
  // Only the section is named, yet the base must change too: a change reaches the whole document,
  // whichever of its nodes is given.
  uint32_t ids[] = {s1};
  EXPECT_EQ(nodetableChangeDocument(f.t, ids, 1, NODETABLE_CHANGE_DATE, "NOW"), 0);
  int32_t db, d1, d2, lang;
  uint32_t b;
  nodetableGetNodeInfo(f.t, base, &db, &d1, &lang, &b);
  nodetableGetNodeInfo(f.t, s1, &db, &d2, &lang, &b);
  // One thousand million seconds falls in September 2001, so a larger value shows that "NOW" was
  // taken from the clock and did not stay at the 1000 the document was saved with.
  EXPECT_GT(d1, 1000000000);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(nodetableChangeDocument(f.t, ids, 1, NODETABLE_CHANGE_DATABASE, "Archive"), 0);
  EXPECT_EQ(nodetableGetDatabase(f.t, base), 1);
  // Base and section both moved to database 1, so its section count is 2.
  EXPECT_EQ(databaseGetSectionCount(1), 2);
  EXPECT_EQ(nodetableChangeDocument(f.t, ids, 1, 1, "x"), NODETABLE_CHANGE_BAD_MODE);
  EXPECT_EQ(nodetableChangeDocument(f.t, ids, 0, 0, "x"), NODETABLE_CHANGE_BAD_INPUT);
}

TEST(NodeTable, SettingsFileVersionsAndStoredSettingsWin) {
  // The log is declared before the fixture so that it also captures what is logged while the table
  // is created and loaded, and is destroyed after it.
  StoreLog log;
  Fixture f(NodeTableOptions{1, 1, 50, 0, 1});
  ASSERT_NE(f.t, nullptr);
  // These options contradict the ones the table was created with. The values checked next,
  // compression 1 and limit 50, must therefore come from the settings file.
  f.reopen(NodeTableOptions{0, 0, 0, 0, 1});
  ASSERT_NE(f.t, nullptr);
  EXPECT_EQ(f.t->compression, 1);
  EXPECT_EQ(f.t->fieldLenCompLimit, 50);
  EXPECT_EQ(f.t->storeContent, 1);
  EXPECT_TRUE(storeHas(log.text(), "NodeTableCompression=1"));
  // Version 3 is refused.
  ConfigFile *cfg = nullptr;
  std::string name = f.dir + "/" + NODETABLE_SETTINGS_FILE;
  ASSERT_EQ(configCreateEmpty(&cfg, name.c_str()), 0);
  cfg->enciphered = 1;
  configSetString(cfg, "Settings", "Version", "3");
  ASSERT_EQ(configSave(cfg), 0);
  configFree(&cfg);
  NodeTableOptions o = plainOptions();
  EXPECT_EQ(nodetableLoadWith(f.dir.c_str(), &o), nullptr);
  // The logged text ties the failed load to the version, since a null result alone could have some
  // other cause.
  EXPECT_TRUE(storeHas(log.text(), "incorrect version [3]"));
}

// ---- Stored field data ----

TEST(NodeFields, SaveAndLoadInBothFormatsWithAndWithoutCompression) {
  // The fixed seed gives the same texts in each run, so a failing case can be repeated.
  std::mt19937 rng(7);
  struct Case {
    const char *name;
    int32_t compression, limit;
    size_t valueSize;  // 70,000 forces the large format
    bool repetitive;
  } cases[] = {{"normal plain", 0, 0, 300, false},
               {"normal compressed", 1, 100, 3000, true},
               {"large plain", 0, 0, 70000, false},
               {"large compressed", 1, 100, 70000, true},
               {"large by compression off", 1, 1000000, 70000, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(NodeTableOptions{1, c.compression, c.limit, 0, 1});
    std::string big = randomText(rng, c.valueSize, c.repetitive);
    std::vector<std::pair<int32_t, std::string>> fields = {{2, "title text"}, {3, big}, {4, ""}, {5, "tail"}};
    uint32_t id = addDocument(f.t, fields);
    nodetableCommit(f.t);
    NodeRecord r{};
    nodetableGetRecord(f.t, id, &r);
    // The format follows the length before compression. In "large compressed" the 70,000
    // repetitive bytes shrink to a small stream, and the block is still expected to be large.
    bool large = c.valueSize >= 65535;
    EXPECT_EQ((r.flags & NODE_FLAG_LARGE) != 0, large);
    // This is the first block in an empty data file, so it starts at 0 and its size equals the end
    // of the data.
    EXPECT_EQ(r.offset, 0u);
    EXPECT_EQ(r.size, f.t->header[NODETABLE_H_DATA_END]);
    f.reopen(NodeTableOptions{1, c.compression, c.limit, 0, 1});
    XmlFieldTable *xf = nullptr;
    xmlfieldsCreateFile(f.dir.c_str(), "xmln.db");
    ASSERT_EQ(xmlfieldsOpen(&xf, f.dir.c_str(), "xmln.db", 0), 0);
    DocumentRecord *d = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
    ASSERT_NE(d, nullptr);
    // Four fields and the root make five nodes. The empty field keeps its node, so the positions
    // of the others do not shift.
    ASSERT_EQ(d->nodeCount, 5);
    EXPECT_EQ(d->nodes[0].childCount, 4);
    for (int i = 1; i <= 4; i++) {
      EXPECT_EQ(valueOf(d, i), fields[i - 1].second) << i;
      EXPECT_EQ(d->nodes[i].parent, 0);
      // Loading inflates the values and clears the flag with them. The flag and the bytes must
      // change together, because the same record is saved again below.
      EXPECT_EQ(d->nodes[i].flags & DOC_NODE_COMPRESSED, 0);
    }
    EXPECT_EQ(d->date, 1000);
    EXPECT_EQ(d->languageCode, 7);
    // Saving the loaded document again compresses once: the block is the same size.
    uint32_t again = nodetableAllocNode(f.t);
    d->nodeId = again;
    nodetableSaveFields(f.t, again, d, 0);
    NodeRecord r2{};
    nodetableGetRecord(f.t, again, &r2);
    EXPECT_EQ(r2.size, r.size);
    docDestroy(&d);
    xmlfieldsFree(&xf);
  }
}

TEST(NodeFields, CompressedValuesInflateWithPythonZlib) {
  Fixture f(NodeTableOptions{1, 1, 100, 0, 1});
  // With a limit of 100 these two lengths sit on either side of the boundary: 101 bytes are
  // compressed, and exactly 100 bytes are stored as they are.
  std::string exact(101, 'q'), under(100, 'r');
  uint32_t id = addDocument(f.t, {{2, exact}, {3, under}});
  nodetableCommit(f.t);
  NodeRecord r{};
  nodetableGetRecord(f.t, id, &r);
  std::string block = testReadFile(f.dir + "/" + NODETABLE_DATA_FILE).substr(r.offset, r.size);
  const auto *b = reinterpret_cast<const uint8_t *>(block.data());
  // Normal format: S, count, then 8 bytes per node and its children.
  uint32_t s = leGetU32(b);
  ASSERT_EQ(leGetU16(b + 4), 3);
  // The nodes start at byte 6. The root takes 8 bytes plus 2 for each of its two children, so node
  // 1 is at byte 18, and node 2 follows at 26 because node 1 has no children.
  const uint8_t *node1 = b + 6 + 8 + 2 * 2;  // the root has two children
  EXPECT_EQ(leGetU16(node1 + 2) & DOC_NODE_COMPRESSED, DOC_NODE_COMPRESSED);
  // The node holds the stored length, so for a compressed value this is the length of the zlib
  // stream, not the 101 bytes it inflates to.
  uint16_t len1 = leGetU16(node1 + 4);
  const uint8_t *node2 = node1 + 8;
  EXPECT_EQ(leGetU16(node2 + 2) & DOC_NODE_COMPRESSED, 0);
  EXPECT_EQ(leGetU16(node2 + 4), 100);
  // The values begin at byte 4 + S and follow each other in node order without gaps, which is why
  // the second one is looked for at 4 + S + len1 below.
  std::string stream = block.substr(4 + s, len1);
  std::string path = f.dir + "/value.z";
  FILE *out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fwrite(stream.data(), 1, stream.size(), out);
  fclose(out);
  // An independent zlib reads the stream, so an error shared by this program's own compressing and
  // inflating code cannot hide. Python exits with a nonzero status if the stream is malformed or
  // cut short, and pclose reports that.
  std::string cmd = "python3 -c \"import sys,zlib; sys.stdout.write(zlib.decompress(open('" + path +
                    "','rb').read()).decode())\"";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string inflated;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) inflated.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(inflated, exact);
  EXPECT_EQ(block.substr(4 + s + len1, 100), under);
}

TEST(NodeFields, SelectionLoadsChosenValuesAndKeepsTheTree) {
  Fixture f;
  XmlFieldTable *xf = nullptr;
  xmlfieldsCreateFile(f.dir.c_str(), "xmln.db");
  ASSERT_EQ(xmlfieldsOpen(&xf, f.dir.c_str(), "xmln.db", 0), 0);
  int32_t ref = xmlfieldsAddField(xf, "*/REF", 1), title = xmlfieldsAddField(xf, "*/TITLE", 1);
  // Loading by kind goes by the properties in the field table, not by the field's name, so the
  // test sets them on the entry directly and casts away the const of the getter.
  const_cast<XmlFieldEntry *>(xmlfieldsGetEntry(xf, ref))->properties = XMLFIELD_REFERENCE;
  const_cast<XmlFieldEntry *>(xmlfieldsGetEntry(xf, title))->properties = XMLFIELD_TITLE;
  uint32_t id = addDocument(f.t, {{title, "the title"}, {ref, "REF-1"}});
  nodetableCommit(f.t);
  DocumentRecord *d = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_REFERENCE, 0, nullptr);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->nodeCount, 3);
  // A node that was not selected stays in its place with an empty value, so node 2 is still the
  // reference field.
  EXPECT_EQ(valueOf(d, 1), "");
  EXPECT_EQ(valueOf(d, 2), "REF-1");
  docDestroy(&d);
  int32_t ids[] = {title};
  // Loading by ids with an empty list is refused with null rather than returning a tree without
  // values.
  EXPECT_EQ(nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_IDS, 0, nullptr), nullptr);
  d = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_IDS, 1, ids);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(valueOf(d, 1), "the title");
  docDestroy(&d);
  // StoreContent off keeps reference and stored fields only, flat.
  f.t->storeContent = 0;
  // With content off, the save itself needs the field table to know which fields to keep, so it
  // has to be set before the document is added.
  f.t->fieldTable = xf;
  uint32_t kept = addDocument(f.t, {{title, "dropped"}, {ref, "REF-2"}});
  nodetableCommit(f.t);
  d = nodetableLoadFields(f.t, xf, kept, NODETABLE_LOAD_ALL, 0, nullptr);
  ASSERT_NE(d, nullptr);
  // The root and the title are both dropped, so the reference field moves up to node 0.
  ASSERT_EQ(d->nodeCount, 1);
  EXPECT_EQ(valueOf(d, 0), "REF-2");
  EXPECT_EQ(d->nodes[0].childCount, 0);
  docDestroy(&d);
  // A corrupted block is refused, not read past its end.
  NodeRecord r{};
  nodetableGetRecord(f.t, id, &r);
  // Read as a little-endian word this is a structure size of 65535, far more than this small block
  // holds.
  uint8_t junk[4] = {0xFF, 0xFF, 0, 0};
  ASSERT_EQ(osFileWriteAt(f.t->dataFd, junk, 4, r.offset), 4);
  EXPECT_EQ(nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr), nullptr);
  xmlfieldsFree(&xf);
}

// ---- Marker recovery under crashes ----

namespace {

// What a child leaves for its parent: the ids that other stores may hold
// postings for (written, synced, after each allocation), and the commit
// marks before and after each completed commit.
struct CrashLog {
  std::string dir;
  // Each entry is opened, written, synced and closed on its own, so it outlives a process killed
  // at any later point.
  void append(const char *file, uint32_t v) const {
    int fd = -1;
    std::string name = dir + "/" + file;
    if (osFileOpen(name.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE | OS_OPEN_APPEND, 0600, &fd) != 0) return;
    uint8_t b[4];
    lePutU32(b, v);
    (void)!osFileWrite(fd, b, 4);
    osFileSync(fd);
    osFileClose(fd);
  }
  std::vector<uint32_t> read(const char *file) const {
    std::string s = testReadFile(dir + "/" + file);
    std::vector<uint32_t> v;
    // A last entry cut off by a crash is ignored: a file of 10 bytes yields two values and the 2
    // spare bytes are skipped.
    for (size_t i = 0; i + 4 <= s.size(); i += 4) v.push_back(leGetU32(reinterpret_cast<const uint8_t *>(&s[i])));
    return v;
  }
};

// Files of 1-5 documents; every second file commits (DelayedSync between).
int indexingRun(const std::string &dir, unsigned seed) {
  NodeTableOptions o = plainOptions();
  NodeTable *t = nodetableLoadWith(dir.c_str(), &o);
  if (!t) return 1;
  CrashLog log{dir};
  // The seed alone decides how many documents and syncs there are, so two runs with the same seed
  // pass the same fault points in the same order. The counting run and the crash runs depend on
  // that.
  std::mt19937 rng(seed);
  for (int file = 0; file < 6; file++) {
    nodetableMarkIndexingStart(t);
    int docs = 1 + static_cast<int>(rng() % 5);
    for (int i = 0; i < docs; i++) {
      uint32_t id = nodetableAllocNode(t);
      if (!id) return 2;
      nodetableSyncMarker(t);    // what a merge does before it syncs postings
      // The id is logged only after the marker covering it is synced. In the other order a crash
      // between the two could leave a posted id that recovery knows nothing about and that could
      // be handed out again.
      log.append("posted", id);  // the disk index may now hold postings for it
      DocumentRecord d{};
      makeDocument(&d, {{2, "doc " + std::to_string(id)}});
      d.nodeId = id;
      nodetableSaveFields(t, id, &d, 0);
      docFree(&d);
      if (rng() % 3 == 0) nodetableSync(t);  // a merge in the middle of a file
    }
    if (file % 2 == 1) {
      // The mark is logged before the commit as "pending" and after it as "done". A crash in
      // between leaves pending ahead of done, and the ids between them may have been committed or
      // not.
      log.append("pending", t->header[NODETABLE_H_NODES] - 1);
      // The marker may be cleared only once the commit is complete; otherwise a crash between the
      // two would leave uncommitted ids with nothing to revert them.
      nodetableCommit(t);
      nodetableMarkIndexingDone(t);
      log.append("done", t->header[NODETABLE_H_NODES] - 1);
    }
  }
  nodetableClose(t);
  return 0;
}

void checkAfterCrash(const std::string &dir) {
  CrashLog log{dir};
  NodeTableOptions o = plainOptions();
  NodeTable *t = nodetableLoadWith(dir.c_str(), &o);
  ASSERT_NE(t, nullptr);
  std::vector<uint32_t> posted = log.read("posted"), pending = log.read("pending"), done = log.read("done");
  uint32_t doneMark = done.empty() ? 0 : done.back();
  uint32_t pendingMark = pending.empty() ? 0 : pending.back();
  XmlFieldTable *xf = nullptr;
  xmlfieldsCreateFile(dir.c_str(), "xmln.db");
  ASSERT_EQ(xmlfieldsOpen(&xf, dir.c_str(), "xmln.db", 0), 0);
  for (uint32_t id : posted) {
    // With done at 5 and pending at 9, ids up to 5 must exist with their text, ids from 10 on must
    // be gone, and 6 to 9 are not checked because the crash may have hit either side of their
    // commit.
    if (id <= doneMark) {
      ASSERT_TRUE(nodetableNodeExists(t, id)) << id;
      DocumentRecord *d = nodetableLoadFields(t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
      ASSERT_NE(d, nullptr) << id;
      EXPECT_EQ(valueOf(d, 1), "doc " + std::to_string(id));
      docDestroy(&d);
    } else if (id > pendingMark) {
      ASSERT_FALSE(nodetableNodeExists(t, id)) << id;
    }
  }
  uint32_t maxPosted = posted.empty() ? 0 : *std::max_element(posted.begin(), posted.end());
  uint32_t next = nodetableAllocNode(t);
  // Another store may still hold postings for a reverted id. Handing that id out again would make
  // the old postings point at a new document, so the next id must lie above every posted one.
  EXPECT_GT(next, maxPosted);
  xmlfieldsFree(&xf);
  nodetableClose(t);
}

}  // namespace

TEST(NodeTableCrash, DelayedSyncKeepsTheFirstUncommittedStart) {
  Fixture f;
  addDocument(f.t, {{2, "committed"}});
  nodetableCommit(f.t);
  nodetableMarkIndexingDone(f.t);
  nodetableMarkIndexingStart(f.t);
  uint32_t a = addDocument(f.t, {{2, "a"}});
  nodetableSync(f.t);
  // The second start must not move the marker's start from 2 to 3, or a crash would leave document
  // a in the table although it was never committed.
  nodetableMarkIndexingStart(f.t);  // the next file, no commit between
  uint32_t b = addDocument(f.t, {{2, "b"}});
  EXPECT_EQ(f.t->markerStart, a);
  EXPECT_EQ(f.t->markerEnd, b);
  // A crash now: the header counts a (synced), the marker reaches b.
  std::string marker = testReadFile(f.dir + "/" + NODETABLE_MARKER_FILE);
  std::string header = testReadFile(f.dir + "/" + NODETABLE_HEADER_FILE);
  nodetableClose(f.t);
  f.t = nullptr;
  // The marker bytes read before the close are put back, so the reload finds the marker as it
  // stood while indexing was running.
  FILE *m = fopen((f.dir + "/" + NODETABLE_MARKER_FILE).c_str(), "wb");
  fwrite(marker.data(), 1, marker.size(), m);
  fclose(m);
  StoreLog log;
  f.reopen();
  ASSERT_NE(f.t, nullptr);
  EXPECT_TRUE(storeHas(log.text(), "Indexing was interrupted. Start NodeID = 2 - End nodeID = 3"));
  EXPECT_TRUE(nodetableNodeExists(f.t, 1));
  EXPECT_FALSE(nodetableNodeExists(f.t, a));
  EXPECT_FALSE(nodetableNodeExists(f.t, b));
  // Reverted ids are skipped, not reused: 2 and 3 are gone and the next id is 4.
  EXPECT_EQ(nodetableAllocNode(f.t), b + 1);
}

TEST(NodeTableCrash, RecoveryCoversIdsTheHeaderNeverCounted) {
  Fixture f;
  addDocument(f.t, {{2, "one"}});
  nodetableCommit(f.t);
  nodetableMarkIndexingDone(f.t);
  nodetableMarkIndexingStart(f.t);
  for (int i = 0; i < 5; i++) addDocument(f.t, {{2, "x"}});  // ids 2-6, header still at nNodes 2
  nodetableClose(f.t);  // no sync: as a crash would leave it
  f.t = nullptr;
  // nodetableClose wrote nothing; the header on the disk says nNodes 2.
  f.reopen();
  ASSERT_NE(f.t, nullptr);
  // The header counts only up to id 1, so the five ids 2 to 6 can be known from the marker alone.
  EXPECT_EQ(f.t->recovered, 5u);
  for (uint32_t id = 2; id <= 6; id++) EXPECT_FALSE(nodetableNodeExists(f.t, id)) << id;
  EXPECT_EQ(nodetableAllocNode(f.t), 7u);
  // The marker stays set until done: a second crash reverts 7 too, and 8 comes next.
  f.reopen();
  EXPECT_FALSE(nodetableNodeExists(f.t, 7));
  EXPECT_EQ(nodetableAllocNode(f.t), 8u);
}

TEST(NodeTableCrash, RandomKillPointsNeverReuseOrShowUncommittedIds) {
#ifndef TAMRIX_FAULT_POINTS
  GTEST_SKIP() << "needs the fault points of the test build";
#endif
  std::string base = testMakeDir("nodecrash");
  // Gives each run its own directory and resets the shared database table and counters, so that no
  // run sees what an earlier one left behind.
  auto fresh = [&](int n) {
    std::string dir = base + "/" + std::to_string(n);
    EXPECT_EQ(osFileExists(dir.c_str()) ? 0 : mkdir(dir.c_str(), 0700), 0);
    databaseCreateTable(1);
    databaseSetName(0, "Main");
    databaseSetReadOnly(0, 0);
    docCreateCounters();
    NodeTableOptions o = plainOptions();
    EXPECT_EQ(nodetableCreateFilesWith(dir.c_str(), &o), 0);
    return dir;
  };
  std::string countDir = fresh(0);
  // A complete run first counts the fault points it passes. The crash runs then pick one of them
  // by number, which works because they use the same seed.
  long points = crashpoint::countPoints("", [&] { return indexingRun(countDir, 1); });
  ASSERT_GT(points, 20);
  std::mt19937 rng(12345);
  int runs = 0;
  for (int i = 1; i <= 60; i++) {
    std::string dir = fresh(i);
    // Hits are numbered from 1, so the remainder is shifted to cover 1 up to and including points.
    long hit = 1 + static_cast<long>(rng() % static_cast<unsigned long>(points));
    auto ending = (i % 2) ? crashpoint::Ending::Kill : crashpoint::Ending::Exit;
    crashpoint::Outcome out = crashpoint::run({"", hit, ending}, [&] { return indexingRun(dir, 1); });
    ASSERT_TRUE(out.crashed || (out.completed && out.result == 0)) << "hit " << hit;
    SCOPED_TRACE("hit " + std::to_string(hit));
    checkAfterCrash(dir);
    // A fatal assertion inside checkAfterCrash returns only from that function, so the loop has to
    // ask for it and stop here.
    if (HasFatalFailure()) return;
    runs++;
  }
  EXPECT_EQ(runs, 60);
}

// ---- The switch ----

namespace {
// Writes the new count, the old count and then one word per old id. The position is the old id,
// the value its new id, and -1 means the node has no place in the new file.
void writeSwitchFile(const std::string &dir, uint32_t newCount, const std::vector<int32_t> &map) {
  std::string bytes(8 + 4 * map.size(), '\0');
  auto *b = reinterpret_cast<uint8_t *>(&bytes[0]);
  lePutU32(b, newCount);
  lePutU32(b + 4, static_cast<uint32_t>(map.size()));
  for (size_t i = 0; i < map.size(); i++) lePutU32(b + 8 + 4 * i, static_cast<uint32_t>(map[i]));
  FILE *f = fopen((dir + "/" + NODETABLE_SWITCH_FILE).c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}
void writeNewRecords(const std::string &dir, uint32_t count) {
  std::string bytes(count * 32, '\0');
  // Slot 0 stays zeroed because id 0 is no node, so a count of 4 gives the records 1 to 3. The
  // dates 501 to 503 show later which file a record came from.
  for (uint32_t id = 1; id < count; id++) {
    NodeRecord r{};
    r.baseId = id;
    r.date = 500 + id;
    nodetableEncodeRecord(&r, reinterpret_cast<uint8_t *>(&bytes[id * 32]));
  }
  FILE *f = fopen((dir + "/" + NODETABLE_NEW_FILE).c_str(), "wb");
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}
}  // namespace

TEST(NodeTableSwitch, SwitchesReloadsAfterRestartAndRefusesBadTables) {
  Fixture f;
  for (int i = 0; i < 4; i++) addDocument(f.t, {{2, "d"}});
  nodetableDeleteDocument(f.t, 2);
  nodetableCommit(f.t);
  nodetableMarkIndexingDone(f.t);
  // An old count that is not nNodes fails and leaves the table as it was.
  writeSwitchFile(f.dir, 4, {-1, 1, -1, 2});
  writeNewRecords(f.dir, 4);
  EXPECT_EQ(nodetableSwitch(f.t), NODETABLE_SWITCH_FAILED);
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES], 5u);
  EXPECT_TRUE(nodetableNodeExists(f.t, 4));
  // The right table switches.
  writeSwitchFile(f.dir, 4, {-1, 1, -1, 2, 3});
  // The new record file was written only once, before the refused attempt, so this also shows that
  // the refusal left it in place.
  EXPECT_EQ(nodetableSwitch(f.t), NODETABLE_SWITCH_OK);
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES], 4u);
  EXPECT_EQ(f.t->header[NODETABLE_H_SWITCH], 1u);
  EXPECT_EQ(f.t->renumberCount, 5);
  EXPECT_EQ(f.t->renumberTable[4], 3);
  int32_t db, date, lang;
  uint32_t b;
  EXPECT_EQ(nodetableGetNodeInfo(f.t, 3, &db, &date, &lang, &b), 1);
  // 503 is the date given to record 3 of the new file; the old records were saved with 1000.
  EXPECT_EQ(date, 503);
  EXPECT_FALSE(osFileExists((f.dir + "/" + NODETABLE_BACKUP_FILE).c_str()));
  // A restart reloads the renumber table.
  f.reopen();
  ASSERT_NE(f.t, nullptr);
  EXPECT_EQ(f.t->renumberCount, 5);
  EXPECT_EQ(f.t->renumberTable[3], 2);
  // A renumber table whose new count is not nNodes makes the load fail.
  nodetableClose(f.t);
  f.t = nullptr;
  writeSwitchFile(f.dir, 9, {-1, 1, -1, 2, 3});
  NodeTableOptions o = plainOptions();
  EXPECT_EQ(nodetableLoadWith(f.dir.c_str(), &o), nullptr);
}

TEST(NodeTableSwitch, AMissingNewFileRestoresTheOldRecords) {
  Fixture f;
  for (int i = 0; i < 3; i++) addDocument(f.t, {{2, "d"}});
  nodetableCommit(f.t);
  // The table itself fits the four ids, so the switch gets past that check and fails on the file.
  // It would have dropped id 3, whose survival below shows that the old records are back.
  writeSwitchFile(f.dir, 3, {-1, 1, 2, -1});
  EXPECT_EQ(nodetableSwitch(f.t), NODETABLE_SWITCH_FAILED);  // no "-ndnew" file
  EXPECT_EQ(f.t->header[NODETABLE_H_NODES], 4u);
  EXPECT_TRUE(nodetableNodeExists(f.t, 3));
  EXPECT_TRUE(osFileExists((f.dir + "/" + NODETABLE_RECORD_FILE).c_str()));
  EXPECT_EQ(nodetableAllocNode(f.t), 4u);
}

TEST(NodeTableCrash, ADamagedMarkerEndStaysWithinTheRecordFile) {
  StoreLog log;
  Fixture f;
  addDocument(f.t, {{2, "one"}});
  nodetableCommit(f.t);
  nodetableMarkIndexingDone(f.t);
  nodetableClose(f.t);
  f.t = nullptr;
  uint8_t marker[12];
  lePutU32(marker, 1);
  lePutU32(marker + 4, 2);
  // The marker claims ids from 2 up to 0x7FFFFFF0, while the table holds only id 1. At 32 bytes a
  // record, believing that end would mean a record file of about 64 GB.
  lePutU32(marker + 8, 0x7FFFFFF0);
  FILE *m = fopen((f.dir + "/" + NODETABLE_MARKER_FILE).c_str(), "wb");
  fwrite(marker, 1, 12, m);
  fclose(m);
  f.reopen();
  ASSERT_NE(f.t, nullptr);
  EXPECT_TRUE(storeHas(log.text(), "lies beyond"));
  EXPECT_TRUE(nodetableNodeExists(f.t, 1));
  uint32_t next = nodetableAllocNode(f.t);
  EXPECT_GT(next, 1u);
  // The next id stays far below the damaged end, so recovery did not take the marker at its word.
  EXPECT_LT(next, 0x7FFFFFF0u);
}

TEST(NodeFields, EveryFailedAllocationOfASaveAndALoadIsSurvived) {
  XmlFieldTable *xf = nullptr;
  std::string text(500, 'z');
  // spare rises by one each round, which moves the failure one allocation further, until neither
  // the save nor the load meets one. The bound of 200 below stops the test if that never happens.
  for (long spare = 0;; spare++) {
    Fixture f(NodeTableOptions{1, 1, 100, 0, 1});
    // The field table is opened once, in the first round's directory, and shared by all rounds.
    // The node table is new each time, so a failed save cannot affect the next round.
    if (!xf) {
      xmlfieldsCreateFile(f.dir.c_str(), "xmln.db");
      ASSERT_EQ(xmlfieldsOpen(&xf, f.dir.c_str(), "xmln.db", 0), 0);
    }
    uint32_t id = nodetableAllocNode(f.t);
    DocumentRecord d{};
    makeDocument(&d, {{2, text}, {3, "short"}});
    d.nodeId = id;
    bool saveFailed;
    {
      allocfail::Scope scope(spare, true);
      nodetableSaveFields(f.t, id, &d, 0);
      // The result is read inside the block because the scope ends with it; the commit and the
      // checks that follow must run with allocation working normally.
      saveFailed = scope.failed();
    }
    docFree(&d);
    nodetableCommit(f.t);
    DocumentRecord *loaded = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
    ASSERT_NE(loaded, nullptr);
    // A save is all or nothing: the record has either no nodes or all three with their full
    // values.
    if (loaded->nodeCount > 0) {  // a save that could not build its block wrote nothing
      ASSERT_EQ(loaded->nodeCount, 3);
      EXPECT_EQ(valueOf(loaded, 1), text);
      EXPECT_EQ(valueOf(loaded, 2), "short");
    }
    docDestroy(&loaded);
    bool loadFailed;
    {
      allocfail::Scope scope(spare, true);
      loaded = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
      loadFailed = scope.failed();
    }
    // A load that runs out of memory may return null or a record, but never one with more nodes
    // than were saved.
    if (loaded) {
      EXPECT_LE(loaded->nodeCount, 3);
    }
    docDestroy(&loaded);
    if (!saveFailed && !loadFailed) break;
    ASSERT_LT(spare, 200);
  }
  xmlfieldsFree(&xf);
}

TEST(NodeFields, FormatByNodeCountInPlaceSavesAndEmptyBlocks) {
  Fixture f;
  XmlFieldTable *xf = nullptr;
  xmlfieldsCreateFile(f.dir.c_str(), "xmln.db");
  ASSERT_EQ(xmlfieldsOpen(&xf, f.dir.c_str(), "xmln.db", 0), 0);
  // The counts include the root and sit on either side of the limit: 65534 nodes still fit the
  // normal format, and 65535 take the large one. The values are one byte long, so only the node
  // count can decide.
  for (int32_t nodes : {65534, 65535}) {
    std::vector<std::pair<int32_t, std::string>> fields(static_cast<size_t>(nodes - 1), {2, "v"});
    uint32_t id = addDocument(f.t, fields);
    NodeRecord r{};
    nodetableGetRecord(f.t, id, &r);
    EXPECT_EQ((r.flags & NODE_FLAG_LARGE) != 0, nodes == 65535) << nodes;
    nodetableCommit(f.t);
    DocumentRecord *d = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nodeCount, nodes);
    EXPECT_EQ(d->nodes[0].childCount, nodes - 1);
    docDestroy(&d);
  }
  // In place: a block that did not grow overwrites the old one.
  uint32_t id = addDocument(f.t, {{2, "original value"}});
  nodetableCommit(f.t);
  uint32_t end = f.t->header[NODETABLE_H_DATA_END];
  DocumentRecord d{};
  makeDocument(&d, {{2, "shorter"}});
  d.nodeId = id;
  // The last argument 1 asks for a save in place. The new value has 7 bytes against 14, so the
  // block fits where the old one was and the end of the data does not move.
  nodetableSaveFields(f.t, id, &d, 1);
  docFree(&d);
  EXPECT_EQ(f.t->header[NODETABLE_H_DATA_END], end);
  DocumentRecord *loaded = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(valueOf(loaded, 1), "shorter");
  docDestroy(&loaded);
  // A block whose structure size is 0 loads as a record without nodes.
  NodeRecord r{};
  nodetableGetRecord(f.t, id, &r);
  // A size of 0 is a valid empty block and gives a record, unlike a size that runs past the block,
  // which makes the load return null.
  uint8_t zero[4] = {};
  ASSERT_EQ(osFileWriteAt(f.t->dataFd, zero, 4, r.offset), 4);
  loaded = nodetableLoadFields(f.t, xf, id, NODETABLE_LOAD_ALL, 0, nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->nodeCount, 0);
  docDestroy(&loaded);
  xmlfieldsFree(&xf);
}
