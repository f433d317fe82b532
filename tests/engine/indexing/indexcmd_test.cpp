// Deletion commands over a small real index (every store created and opened
// the way the start-up does, in a temporary directory): the parameter
// readers, deletion by id and by reference with their edge cases, the
// reference normalisation, uncommitted and excluded nodes, the deferred
// list, database deletion and removal from the configuration, files of
// deletions with their progress, durability across a reopen, the
// similar-document pass and failing allocations.
#include "engine/indexing/indexcmd.h"
#include "engine/indexing/indexerdb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "allocfail.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexqueue.h"
#include "engine/store/database.h"
#include "engine/store/diskindex.h"
#include "engine/store/docrecord.h"
#include "engine/store/indexcache.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "engine/store/termcache.h"
#include "engine/store/xmlfields.h"
#include "engine/store/xmlstore.h"
#include "foundation/ptrstack.h"
#include "foundation/strbuf.h"
#include "engine/store/storetest.h"
#include "foundation/nomemory.h"
#include "indexfixture.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configparse.h"
#include "service/configsave.h"

namespace {

// Two reference fields: ZELREFERENCE (hash row 0) and URL (row 1, trimmed);
// three databases, the last read-only.
const char *kConfig =
    "DelayedSync=0\n"
    "[Databases]\nNumDBs=3\n0=Main\n1=Archive\n2=Frozen\n[Frozen]\nDatabaseReadOnly=1\n"
    "[FieldProcessing]\n0=SetRef\n1=SetUrl\n"
    "[SetRef]\nPropertyFieldCSVs=*/ZELREFERENCE\nProperty=RefType\n[RefType]\nReferenceType=true\n"
    "[SetUrl]\nPropertyFieldCSVs=*/URL\nProperty=UrlType\n[UrlType]\nReferenceType=true\nTrimSpaces=true\n";

using Fields = std::vector<std::pair<std::string, std::string>>;

// Each test works on the engine's global stores: add() or addRef() write documents, a command
// marks some for deletion, apply() does the indexer loop's part, and deleted() reads the outcome.
// Reference and id deletions are read after apply() or a commit, while the database deletion tests
// read directly.
class IndexCmd : public IndexFixture {
 protected:
  // The configuration text has to be in extraServer_ before the base SetUp runs, because the
  // settings are read straight after it. The index is then created empty and opened, in that
  // order, so every test starts with no documents.
  void SetUp() override {
    extraServer_ = kConfig;
    IndexFixture::SetUp();
    databaseLoadFromSettings(settingsGet().get());
    docCreateCounters();
    indexerCreateEmptyDatabase();
    indexerOpenDatabase();
    ASSERT_NE(table(), nullptr);
    // Two hash rows are assumed throughout: add() fills a two-slot array, and the tests name row 0
    // and row 1 directly.
    ASSERT_EQ(settingsGet()->hashFieldCount, 2);
  }
  // The similar-document finder is a global setting, so one installed by a test is taken out here.
  // Waiting deletions are applied while the node table is still open; the base class cleans up
  // only after the stores are closed.
  void TearDown() override {
    dedupSetSimilarFinder(nullptr);
    nodetableApplyDeletions(engineGetStores()->nodeTable);
    indexerCloseDatabase();
    IndexFixture::TearDown();
  }

  static NodeTable *table() { return engineGetStores()->nodeTable; }
  static XmlFieldTable *fields() { return engineGetStores()->xmlFields; }

  // A document with these fields in database db, its reference hashes
  // stored as the adding code stores them (trimmed when the row trims,
  // ASCII upper-cased); committed unless asked otherwise.
  uint32_t add(const Fields &values, int16_t db = 0, bool commit = true) {
    // The id comes first because the saved fields and the reference hashes are both stored under
    // it. In a fresh index the first document gets id 1, the next id 2, and some tests count on
    // that.
    uint32_t id = nodetableAllocNode(table());
    DocumentRecord d{};
    EXPECT_EQ(docInit(&d), DOC_OK);
    FieldNode root{};
    EXPECT_EQ(docAddField(&d, &root), 0);
    // One slot per reference row; a document without a value for a row keeps 0 there.
    std::vector<uint32_t> hashes(2, 0);
    for (const auto &[name, value] : values) {
      FieldNode n{};
      // This also makes the field name known to the field table. Until a document has used a
      // field, commands that name it are refused, which the deferred deletion test depends on.
      n.fieldId = xmlfieldsAddField(fields(), name.c_str(), 1);
      n.value = strbufCreateBytes(value.data(), static_cast<int32_t>(value.size()));
      // The root took position 0, so every real field must land at 1 or later.
      EXPECT_GE(docAddField(&d, &n), 1);
      strbufDestroy(n.value);
      const XmlFieldEntry *e = xmlfieldsGetEntry(fields(), n.fieldId);
      int32_t row = e->hashField.load();
      // Ordinary fields such as TITLE have no reference property or no row, so they are saved with
      // the document but never hashed.
      if (!(e->properties.load() & XMLFIELD_REFERENCE) || row < 0) continue;
      std::string v = value;
      if (settingsGet()->hashFields[row].trimSpaces) {
        v.erase(0, v.find_first_not_of(" \t"));
        v.erase(v.find_last_not_of(" \t") + 1);
      }
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can hold for bytes above 127.
      for (char &c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      hashes[static_cast<size_t>(row)] = nodehashHashReference(v.c_str());
    }
    d.date = 1000;
    d.database = db;
    d.languageCode = 1;
    d.nodeId = id;
    nodetableSaveFields(table(), id, &d, 0);
    docFree(&d);
    nodehashStoreNode(id, hashes.data());
    // The commit takes the whole table, not this one node, so any node left uncommitted earlier is
    // committed by the next add() that commits. A test that needs a pending node must add it last.
    if (commit) nodetableCommit(table());
    return id;
  }
  // The extra TITLE makes that field known without making it a reference field, so a command
  // naming it is refused for that reason and not as an unknown field.
  uint32_t addRef(const std::string &ref, int16_t db = 0, bool commit = true) {
    return add({{"DOCUMENT/ZELREFERENCE", ref}, {"DOCUMENT/TITLE", "title of " + ref}}, db, commit);
  }
  // What the indexer loop does after a handler.
  static void apply() { nodetableApplyDeletions(table()); }
  // Ids start at 1 and the header's node count is an exclusive bound: 14 documents have ids 1 to
  // 14.
  static std::set<uint32_t> deleted() {
    std::set<uint32_t> out;
    uint32_t nodes = table()->header[NODETABLE_H_NODES];
    for (uint32_t id = 1; id < nodes; id++)
      if (nodetableIsDeleted(table(), id)) out.insert(id);
    return out;
  }
  // Looks a reference up in one hash row and returns the matching ids. It also checks on each call
  // that the returned number equals the count and that no match leaves the array null. The
  // defaults mean any database, committed nodes only, no unescaping and row 0.
  static std::vector<uint32_t> found(const char *ref, int32_t db = -1, int uncommitted = 0, int unescape = 0,
                                     int32_t row = 0, const std::vector<uint32_t> &excluded = {}) {
    uint32_t *ids = nullptr;
    int32_t capacity = 0, count = 0;
    int32_t n = DocIdsfromField(ref, db, &ids, &capacity, &count, uncommitted, excluded.data(),
                                static_cast<int32_t>(excluded.size()), unescape, 1, 0, nullptr, row, 1);
    EXPECT_EQ(n, count);
    // With no match ids is null, and null plus 0 is a valid empty range.
    std::vector<uint32_t> v(ids, ids + (ids ? count : 0));
    if (!n) {
      EXPECT_EQ(ids, nullptr);
    }
    std::free(ids);
    return v;
  }
  // Gives a handler a real queue entry whose status can be read afterwards. Tests that don't look
  // at the status pass -1 as the id instead.
  static int32_t newEntry(const char *command) {
    int32_t id = indexqueueNextId();
    EXPECT_EQ(indexqueueAdd(id, command, "127.0.0.1"), 0);
    return id;
  }
};

std::string param(const char *text, const char *key, int32_t length, int *rc = nullptr) {
  char *value = nullptr;
  int r = indexcmdGetParam(text, key, length, &value);
  if (rc) *rc = r;
  std::string out = value ? std::string(value) : std::string("<none>");
  std::free(value);
  return out;
}

// The array belongs to the caller and is freed here once copied; a null array gives an empty
// vector.
std::vector<uint32_t> idList(const char *text, int *rc = nullptr) {
  uint32_t *ids = nullptr;
  int32_t count = 0;
  int r = indexcmdParseIdList(text, &ids, &count);
  if (rc) *rc = r;
  std::vector<uint32_t> v(ids, ids + (ids ? count : 0));
  std::free(ids);
  return v;
}

}  // namespace

// The key is found in any letter case and anywhere in the text, so "dbname=" also matches inside
// "zeldbname=". A value ends at &, a blank, a tab or a line end, but not at +, which separates
// items. A missing key is no error: the result is 0 and the holder stays null.
TEST(IndexCmdParams, ValuesEndWhereTheParserEndsThem) {
  struct Case {
    const char *text, *key;
    int32_t length;
    std::string value;
    int rc;
  } cases[] = {
      {"docs=A+B&field=URL", "docs=", 5, "A+B", 0},
      {"DOCS=A+B&field=URL", "docs=", 5, "A+B", 0},
      {"x&field=URL\r\n", "field=", 6, "URL", 0},
      {"docs=A\tB", "docs=", 5, "A", 0},
      {"docs=A B", "docs=", 5, "A", 0},
      {"docs=", "docs=", 5, "", 0},
      {"zeldbname=Main", "dbname=", 7, "Main", 0},
      {"nothing here", "docs=", 5, "<none>", 0},
      {"docs=A", "docs=", 3, "s=A", 0},  // the key's first 3 bytes
      {"", "docs=", 5, "<none>", INDEXCMD_ERR_ARGUMENT},
      {nullptr, "docs=", 5, "<none>", INDEXCMD_ERR_ARGUMENT},
      {"docs=A", "", 0, "<none>", INDEXCMD_ERR_ARGUMENT},
      {"docs=A", "docs=", 0, "<none>", INDEXCMD_ERR_ARGUMENT},
      {"docs=A", nullptr, 5, "<none>", INDEXCMD_ERR_ARGUMENT},
  };
  for (const Case &c : cases) {
    int rc = 99;
    EXPECT_EQ(param(c.text, c.key, c.length, &rc), c.value) << (c.text ? c.text : "NULL");
    EXPECT_EQ(rc, c.rc) << (c.text ? c.text : "NULL");
  }
  // A holder that already points somewhere is refused and left as it was, so the caller's pointer
  // is not lost.
  char held[] = "x";
  char *value = held;
  EXPECT_EQ(indexcmdGetParam("docs=A", "docs=", 5, &value), INDEXCMD_ERR_ARGUMENT);
  EXPECT_EQ(value, held);
  EXPECT_EQ(indexcmdGetParam("docs=A", "docs=", 5, nullptr), INDEXCMD_ERR_ARGUMENT);
}

// Items are split at + or a blank, and duplicates are kept. Words that are not plain numbers, and
// ranges that are reversed, half empty or unclosed, add nothing while the rest of the list still
// counts.
TEST(IndexCmdParams, IdListsWithRangesAndTheirLimit) {
  StoreLog log;
  using V = std::vector<uint32_t>;
  struct Case {
    const char *text;
    V ids;
  } cases[] = {
      {"3+range=[10,12]", {3, 10, 11, 12}},
      {"RANGE=[1,3] 7", {1, 2, 3, 7}},
      {"range=[12,10]", {}},
      {"range=[5]", {}},
      {"range=[5,]", {}},
      {"range=[,5]", {}},
      {"range=[5,6", {}},
      {"range=[4,4]", {4}},
      {"x+y+-3+", {}},
      {"9+9", {9, 9}},
      {"range=[0,99999999999999]", {}},  // beyond the limit
  };
  for (const Case &c : cases) EXPECT_EQ(idList(c.text), c.ids) << c.text;
  // One item: the array starts at two slots, so a range may add 4997 more.
  EXPECT_EQ(idList("range=[1,4998]").size(), 4998u);
  // One value more than the limit drops the whole range; it is not cut to 4998 values. The warning
  // quotes the text from the upper bound on, hence "4999]".
  EXPECT_TRUE(idList("range=[1,4999]").empty());
  EXPECT_TRUE(storeHas(log.text(), "Warning: maximum size of integer array exceeded; ignoring 4999]\n"));
  // The limit counts the whole list: two ranges that fit alone do not together.
  EXPECT_EQ(idList("range=[1,3000]+range=[1,3000]").size(), 3000u);
  int rc = 0;
  EXPECT_TRUE(idList("", &rc).empty());
  EXPECT_EQ(rc, INDEXCMD_ERR_ARGUMENT);
  EXPECT_TRUE(idList(nullptr, &rc).empty());
  EXPECT_EQ(rc, INDEXCMD_ERR_ARGUMENT);
  uint32_t one = 1, *held = &one;
  int32_t count = 0;
  EXPECT_EQ(indexcmdParseIdList("1", &held, &count), INDEXCMD_ERR_ARGUMENT);
}

// Fourteen documents get ids 1 to 14. An incomplete range gives -5, yet other items are still
// carried out: "RANGE=[5,x]+6" deletes 6. An unknown id such as 99 is only logged and the result
// stays -1.
TEST_F(IndexCmd, DeleteDocQueuesIdsAndRanges) {
  for (int i = 1; i <= 14; i++) addRef("R" + std::to_string(i));
  struct Case {
    const char *parameters;
    int32_t result;
    std::set<uint32_t> deleted;
  } cases[] = {
      {"docs=3+range=[10,12]", -1, {3, 10, 11, 12}},
      {"docs=range=[12,10]", -1, {}},
      {"docs=range=[5]", -5, {}},
      {"docs=RANGE=[5,x]+6", -5, {6}},
      {"docs=abc+range=[x,3]", -1, {}},
      {"DOCS=2", -1, {2}},
      {"docs=99", -1, {}},
      {"docs=range=[13,4000000000]", -1, {13, 14}},  // stops at the table's end
      {"docs=", -1, {}},
      {"nodocs", -5, {}},
      {"", -5, {}},
      {nullptr, -5, {}},
  };
  // The cases share one index and deletions pile up, so each case is compared only with the ids
  // that became deleted since the one before.
  std::set<uint32_t> before = deleted();
  for (const Case &c : cases) {
    EXPECT_EQ(indexcmdDeleteDoc(c.parameters, -1, 1), c.result) << (c.parameters ? c.parameters : "NULL");
    apply();
    std::set<uint32_t> now = deleted(), added;
    for (uint32_t id : now)
      if (!before.count(id)) added.insert(id);
    EXPECT_EQ(added, c.deleted) << (c.parameters ? c.parameters : "NULL");
    before = now;
  }
  EXPECT_TRUE(has(log(), "Deleting documents 10 through to 12\n"));
  EXPECT_TRUE(has(log(), "3 Documents Deleted\n"));
  EXPECT_TRUE(has(log(), "Failed to delete document 99.\n"));
}

// Two documents share the reference A in different databases, which shows that naming a database
// confines the deletion to it. A reference nobody has gives -1, while an unknown field or
// database, or no references at all, gives -5 and deletes nothing.
TEST_F(IndexCmd, DeleteRefByReferencesFieldsAndDatabases) {
  uint32_t a = addRef("A"), b = addRef("B"), c = addRef("C");
  uint32_t archived = addRef("A", 1);
  uint32_t url = add({{"DOCUMENT/URL", "http://x/1"}});
  struct Case {
    const char *parameters;
    int32_t result;
    std::set<uint32_t> deleted;
  } cases[] = {
      {"docs=A+B&zeldbname=Main", -1, {a, b}},
      {"docs=A&dbname=archive", -1, {archived}},
      {"docs=NOSUCH", -1, {}},
      {"docs=C&field=TITLE", -5, {}},                       // a field that is no reference field
      {"docs=C&field=NOSUCH", -5, {}},                      // no field at all
      {"docs=C&zeldbname=Nowhere", -5, {}},                 // no such database
      {"docs=http://x/1&field=zelreference", -1, {}},       // the value is in another field
      {"docs=HTTP://X/1&field=url", -1, {url}},             // lower-case pattern of the second row
      {"field=URL", -5, {}},
      {"docs=", -5, {}},
      {"", -5, {}},
      {nullptr, -5, {}},
  };
  for (const Case &k : cases) {
    std::set<uint32_t> before = deleted();
    EXPECT_EQ(indexcmdDeleteRef(k.parameters, -1), k.result) << (k.parameters ? k.parameters : "NULL");
    apply();
    std::set<uint32_t> added;
    for (uint32_t id : deleted())
      if (!before.count(id)) added.insert(id);
    EXPECT_EQ(added, k.deleted) << (k.parameters ? k.parameters : "NULL");
  }
  // C is named only in the cases that are refused, so it must outlive them all.
  EXPECT_FALSE(nodetableIsDeleted(table(), c));
  std::string text = log();
  EXPECT_TRUE(has(text, "DOCUMENT/TITLE does not correspond to a reference field\n") ||
              has(text, "TITLE does not correspond to a reference field\n"));
  EXPECT_TRUE(has(text, "No fields match the specified reference field \"NOSUCH\". No documents were deleted.\n"));
  EXPECT_TRUE(has(text, "Warning: No valid docID's specified.\n"));
  // A reference that matched nothing must leave no line claiming a deletion.
  EXPECT_FALSE(has(text, "matched by NOSUCH"));
}

// Both sides of a comparison must reach the same form. "C:\Docs\A.TXT" gets forward slashes and
// upper case, "C:/DOCS/A.TXT", which is what add() hashed for "c:/docs/a.txt". With unescaping on,
// %3A and %5C are decoded before the backslashes are turned.
TEST_F(IndexCmd, ReferencesAreComparedNormalised) {
  uint32_t doc = addRef("c:/docs/a.txt");
  uint32_t spaced = add({{"DOCUMENT/URL", "  http://y/2 "}});
  EXPECT_EQ(found("C:\\Docs\\A.TXT"), std::vector<uint32_t>{doc});
  EXPECT_EQ(found("C%3A%5CDocs%5CA.TXT", -1, 0, 1), std::vector<uint32_t>{doc});
  EXPECT_TRUE(found("C%3A%5CDocs%5CA.TXT").empty());  // not decoded unless asked
  // A prefix of a stored reference is no match.
  EXPECT_TRUE(found("c:/docs/a.tx").empty());
  // The URL row trims: its stored value is found with or without blanks.
  EXPECT_EQ(found("http://Y/2", -1, 0, 0, 1), std::vector<uint32_t>{spaced});
  EXPECT_EQ(found(" http://y/2", -1, 0, 0, 1), std::vector<uint32_t>{spaced});
  EXPECT_TRUE(found("http://y/2", -1, 0, 0, 0).empty());  // not in row 0
  uint32_t *ids = nullptr;
  int32_t cap = 0, count = 0;
  // The exclusion list may be null when its count is 0.
  EXPECT_EQ(DocIdsfromField("http://y/2", -1, &ids, &cap, &count, 0, nullptr, 0, 0, 0, 0, nullptr, 1, 0), 1);
  std::free(ids);
  // The second argument is the database: the document is in 0, so asking for 1 gives -1 and not an
  // id.
  EXPECT_EQ(indexcmdFirstDocIdFromRef("C:\\DOCS\\A.TXT", 0, 0, 0, 0, nullptr, 0, 0), static_cast<int32_t>(doc));
  EXPECT_EQ(indexcmdFirstDocIdFromRef("C:\\DOCS\\A.TXT", 1, 0, 0, 0, nullptr, 0, 0), -1);
  EXPECT_TRUE(has(log(), "DocIdsfromField: Before unescpe 'C%3A%5CDocs%5CA.TXT'\n"));
  EXPECT_TRUE(has(log(), "DocIdsfromField: After unescpe 'C:\\Docs\\A.TXT'\n"));
  // All steps at once: the outer blanks are trimmed, the backslash becomes a slash, %20 becomes a
  // blank and the letters go to upper case. The caller frees the result.
  char *n = indexcmdNormaliseReference(" a\\b%20c ", 1, 1);
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "A/B C");
  std::free(n);
  // Lower-case references reach the upper-cased hashes too.
  uint32_t *list = nullptr;
  int32_t listed = 0;
  // The list is split at + and both rows are searched; "nothing" matches no document and takes no
  // place in the result.
  ASSERT_EQ(indexcmdRefsToIds("c:/docs/A.txt+nothing", &list, &listed), INDEXCMD_OK);
  ASSERT_EQ(listed, 1);
  EXPECT_EQ(list[0], doc);
  // The list and count still hold the first result, and the new id goes behind it. A caller
  // wanting a fresh list must free and reset both, as is done below.
  ASSERT_EQ(indexcmdRefsToIds("http://y/2", &list, &listed), INDEXCMD_OK);  // appended
  ASSERT_EQ(listed, 2);
  EXPECT_EQ(list[1], spaced);
  std::free(list);
  list = nullptr;
  listed = 0;
  EXPECT_EQ(indexcmdRefsToIds("", &list, &listed), INDEXCMD_ERR_ARGUMENT);
  EXPECT_EQ(indexcmdRefsToIds(nullptr, &list, &listed), INDEXCMD_ERR_ARGUMENT);
}

// Three documents share one reference, and each lookup changes one condition: uncommitted nodes,
// the database, or an excluded id. The pending one is added last so that no later commit takes it
// in.
TEST_F(IndexCmd, UncommittedExcludedAndOtherDatabasesAreLeftOut) {
  uint32_t committed = addRef("SAME");
  uint32_t archived = addRef("SAME", 1);
  uint32_t pending = addRef("SAME", 0, false);
  EXPECT_EQ(found("same"), (std::vector<uint32_t>{committed, archived}));
  EXPECT_EQ(found("same", -1, 1), (std::vector<uint32_t>{committed, archived, pending}));
  EXPECT_EQ(found("same", 0, 1), (std::vector<uint32_t>{committed, pending}));
  EXPECT_EQ(found("same", -1, 1, 0, 0, {archived}), (std::vector<uint32_t>{committed, pending}));
  // The new document keeps itself: duplicates go, in every database.
  EXPECT_EQ(engineDeleteMatchingNodes(static_cast<int32_t>(pending), "SAME", -1, 0, 0, nullptr, 0, 0), 1);
  // The commit makes the pending node visible to ordinary lookups, and the deletions are read
  // after it without a call to apply().
  nodetableCommit(table());
  EXPECT_EQ(deleted(), (std::set<uint32_t>{committed, archived}));
  EXPECT_EQ(found("same"), std::vector<uint32_t>{pending});
  // Only the kept node still carries the reference, so a repeat finds nothing to delete and
  // returns 0.
  EXPECT_EQ(engineDeleteMatchingNodes(static_cast<int32_t>(pending), "SAME", -1, 0, 0, nullptr, 0, 0), 0);
  EXPECT_TRUE(has(log(), "Deleting node (" + std::to_string(committed) + ") - matched by SAME\n"));
}

// A deletion asked for inline is kept in a list and carried out only by indexcmdDeleteListRun, so
// it reaches documents added after the command was given.
TEST_F(IndexCmd, DeferredDeletesRunOnceTheDocumentIsCommitted) {
  DeferredDeleteList *list = nullptr;
  ASSERT_EQ(indexcmdDeleteListInit(&list), INDEXCMD_OK);
  EXPECT_EQ(indexcmdDeleteListInit(&list), INDEXCMD_ERR_ARGUMENT);  // the holder is in use
  EXPECT_EQ(indexcmdDeleteRefEx(list, "docs=LATER+LATER%20TOO", -1, 1), -1);
  // Two references times two rows, ordered by reference and then by row: entries 0 and 1 hold
  // LATER, entries 2 and 3 hold LATER%20TOO. The text is stored still escaped and is decoded when
  // the list runs.
  ASSERT_EQ(list->count, 4);  // each reference, for both rows
  EXPECT_STREQ(list->entries[2].reference, "LATER%20TOO");
  EXPECT_EQ(list->entries[3].hashFieldIndex, 1);
  // A field that no document has had yet names no field: refused, not deferred.
  EXPECT_EQ(indexcmdDeleteRefEx(list, "docs=ELSE&field=URL", -1, 1), -5);
  // This document makes URL a known field, so the command refused above is now accepted. It adds a
  // single entry, for row 1 alone, since the field is named.
  uint32_t someone = add({{"DOCUMENT/URL", "someone"}});
  EXPECT_EQ(indexcmdDeleteRefEx(list, "docs=ELSE&field=URL", -1, 1), -1);
  ASSERT_EQ(list->count, 5);
  EXPECT_EQ(list->entries[4].hashFieldIndex, 1);
  EXPECT_STREQ(list->entries[4].fieldSpec, "URL");
  EXPECT_EQ(indexcmdDeleteRefEx(list, "docs=OTHER", -1, 0), -1);  // not inline: nothing deferred
  EXPECT_EQ(list->count, 5);
  // "later" is hit through row 0 and "later too" through row 1, so both kinds of entry are
  // exercised; "kept" matches none.
  uint32_t later = addRef("later"), too = add({{"DOCUMENT/URL", "later too"}}), kept = addRef("kept");
  // Added directly because the command itself would refuse an unknown field; it shows that running
  // the list logs such an entry and carries on.
  indexcmdDeleteListAdd(list, "x", -1, 0, "NOSUCHFIELD");
  indexcmdDeleteListRun(list);
  EXPECT_EQ(list->count, 0);
  apply();
  EXPECT_EQ(deleted(), (std::set<uint32_t>{later, too}));
  EXPECT_FALSE(nodetableIsDeleted(table(), kept));
  EXPECT_FALSE(nodetableIsDeleted(table(), someone));
  std::string text = log();
  EXPECT_TRUE(has(text, "No fields match NOSUCHFIELD. No documents were deleted\n"));
  EXPECT_TRUE(has(text, "Failed to delete document [ELSE].\n"));
  // Growth keeps every entry.
  for (int i = 0; i < 100; i++)
    ASSERT_EQ(indexcmdDeleteListAdd(list, std::to_string(i).c_str(), i, 0, nullptr), INDEXCMD_OK);
  EXPECT_GE(list->capacity, 108);
  // The run emptied the list, so entry i sits at index i. Each string passed in was a temporary
  // that is gone by now, so the list must hold its own copies.
  for (int i = 0; i < 100; i++) EXPECT_EQ(list->entries[i].reference, std::to_string(i));
  EXPECT_EQ(indexcmdDeleteListAdd(list, nullptr, 0, 0, "X"), INDEXCMD_ERR_ARGUMENT);
  EXPECT_EQ(indexcmdDeleteListAdd(nullptr, "r", 0, 0, "X"), INDEXCMD_ERR_ARGUMENT);
  // Freeing goes through the address of the pointer and sets it to null, which makes a second call
  // do nothing. Null arguments are accepted as well.
  indexcmdDeleteListFree(&list);
  EXPECT_EQ(list, nullptr);
  indexcmdDeleteListFree(&list);
  indexcmdDeleteListFree(nullptr);
  indexcmdDeleteListRun(nullptr);
  indexcmdDeleteListClear(nullptr);
}

TEST_F(IndexCmd, AReportedDeletionIsOnTheDiskAfterTheLoopApplied) {
  uint32_t doc = addRef("DURABLE"), other = addRef("STAYS");
  int32_t id = newEntry("/ZELDELETEREF?docs=DURABLE");
  EXPECT_EQ(indexcmdDeleteRef("docs=DURABLE", id), -1);
  // The status is already 0 here, before the deletion has been applied.
  EXPECT_EQ(indexqueueGetStatus(id, 1), 0);
  apply();
  EngineStores *st = engineGetStores();
  // The table is closed and loaded again from its file, so what is read below comes from the disk
  // and not from the old mapping. The new pointer has to be put in the stores and published,
  // because table() and TearDown use it.
  nodetableClose(st->nodeTable);
  st->nodeTable = nodetableLoad(settingsGet()->nodetablePath);
  enginePublishStores();
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(nodetableIsDeleted(table(), doc));
  EXPECT_FALSE(nodetableIsDeleted(table(), other));
}

// The documents are added straight to the node table, so even the read-only Frozen can hold one.
// Deleting from Frozen logs a warning and returns -1, and its document stays.
TEST_F(IndexCmd, DatabaseDeletionAndReadOnlyDatabases) {
  uint32_t main1 = addRef("M1"), main2 = addRef("M2");
  uint32_t arch = addRef("A1", 1);
  uint32_t frozen = addRef("F1", 2);
  int32_t id = newEntry("/ZELDELDBASE?zeldbname=Frozen");
  EXPECT_EQ(indexcmdDeleteDatabase("zeldbname=Frozen", id, 0), -1);
  EXPECT_FALSE(nodetableIsDeleted(table(), frozen));
  EXPECT_TRUE(has(log(), "Warning: ZELDELDBASE database (Frozen) is read-only.\n"));
  // Items are handled one by one: the unknown name makes the result -4, but dbnum=1 is still
  // carried out and empties Archive.
  EXPECT_EQ(indexcmdDeleteDatabase("zeldbname=Nowhere+dbnum=1", id, 0), -4);
  EXPECT_TRUE(has(log(), "Warning: ZELDELDBASE database (zeldbname=Nowhere) not found.\n"));
  EXPECT_EQ(deleted(), std::set<uint32_t>{arch});
  EXPECT_TRUE(has(log(), "Emptied database 1: Archive containing 1 documents.\n"));
  // None of these names a usable database. _DELETED_ is the name left in the slot of a removed
  // database, so it can't be chosen either.
  for (const char *bad : {"", "junk", "dbnum=99", "dbnum=x", "zeldbname=_DELETED_"}) {
    EXPECT_EQ(indexcmdDeleteDatabase(bad, id, 0), -4) << bad;
  }
  EXPECT_EQ(indexcmdDeleteDatabase(nullptr, id, 0), -4);
  EXPECT_TRUE(has(log(), "Warning: ZELDELDBASE database (NULL) not found.\n"));
  EXPECT_EQ(indexcmdDeleteDatabase("dbnum=0", id, 0), -1);
  EXPECT_EQ(deleted(), (std::set<uint32_t>{main1, main2, arch}));
  EXPECT_EQ(indexqueueGetStatus(id, 1), 0);
}

TEST_F(IndexCmd, RemoveDatabaseRewritesItsConfigurationFile) {
  uint32_t arch = addRef("A1", 1);
  std::string file = dir_ + "/engine.cfg";
  ASSERT_TRUE(testWriteFile(file, "[Databases]\nNumDBs=3\n0=Main\n1=Archive\n2=Frozen\n[Archive]\nExpiry=1\n"
                                  "[Frozen]\nDatabaseReadOnly=1\n"));
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpen(&cfg, file.c_str(), 1), 0);
  // The flag is set by hand on a file written as plain text; the checks below expect readable text
  // after the rewrite.
  cfg->enciphered = 1;
  EXPECT_EQ(indexcmdDeleteDatabaseIn(cfg, "zeldbname=Archive", -1, 1, 0), -1);
  EXPECT_TRUE(nodetableIsDeleted(table(), arch));
  std::string text = testReadFile(file);
  // The slot stays, under the placeholder name, and only the section of its own database goes.
  // Closing the gap would give Frozen the number 1, while documents carry their database as a
  // number.
  EXPECT_TRUE(has(text, "1=_DELETED_")) << text;
  EXPECT_FALSE(has(text, "[Archive]")) << text;
  EXPECT_TRUE(has(text, "[Frozen]")) << text;
  EXPECT_TRUE(has(log(), "ZELREMOVEDBASE: Successfully updated config file and wrote to disk.\n"));
  configFree(&cfg);
  // A configuration that cannot be written: -5, the documents still go.
  uint32_t main1 = addRef("M1");
  // The directory in this path does not exist, so writing the configuration must fail.
  ASSERT_EQ(configCreateEmpty(&cfg, (dir_ + "/missing/dir/engine.cfg").c_str()), 0);
  EXPECT_EQ(indexcmdDeleteDatabaseIn(cfg, "dbnum=0", -1, 1, 0), -5);
  EXPECT_TRUE(nodetableIsDeleted(table(), main1));
  EXPECT_TRUE(has(log(), "Error: ZELREMOVEDBASE could not write new configuration file.\n"));
  configFree(&cfg);
  EXPECT_EQ(indexcmdDeleteDatabaseIn(nullptr, "dbnum=0", -1, 1, 0), -5);
}

// Progress is lines done times 100 divided by the number of lines plus one: three lines end at 300
// / 4 = 75, one at 100 / 2 = 50, two at 200 / 3 = 66. Lines that match nothing count too, and the
// last line needs no line end.
TEST_F(IndexCmd, FileOfDeletionsReportsItsProgress) {
  uint32_t a = addRef("FA"), b = addRef("FB"), c = addRef("FC"), d = addRef("FD");
  std::string file = dir_ + "/dels.txt";
  struct Case {
    std::string content;
    int64_t start;
    int32_t status;
  } cases[] = {
      {"docs=FA\r\ndocs=FB\ndocs=NONE\n", 0, 75},
      {"docs=FC", 0, 50},
      {"docs=NONE\ndocs=NONE", 0, 66},
      {"", 0, INDEXQ_STATUS_QUEUED},  // no line: no progress
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(testWriteFile(file, k.content));
    // A new entry for each case, so that the empty file can be seen to leave the status as queued.
    int32_t id = newEntry("/ZELFILEDEL?x");
    EXPECT_EQ(indexcmdFileDel(file.c_str(), k.start, id), -1) << k.content;
    EXPECT_EQ(indexqueueGetStatus(id, 1), k.status) << k.content;
  }
  apply();
  EXPECT_EQ(deleted(), (std::set<uint32_t>{a, b, c}));
  EXPECT_TRUE(has(log(), "Del: 'docs=FA'\n"));
  // From an offset, and deleted afterwards with "&DELETE".
  ASSERT_TRUE(testWriteFile(file, "docs=NONE\ndocs=FD\n"));
  int32_t id = newEntry("/ZELFILEDEL?x");
  // "docs=NONE" and its line end take 10 bytes, so reading starts at the second line. Only the
  // lines from there on are counted, which gives 50 and not 33.
  EXPECT_EQ(indexcmdFileDel((file + "&DELETE").c_str(), 10, id), -1);
  EXPECT_EQ(indexqueueGetStatus(id, 1), 50);
  apply();
  EXPECT_TRUE(nodetableIsDeleted(table(), d));
  EXPECT_EQ(testReadFile(file), "");
  EXPECT_TRUE(has(log(), "Deleting index file " + file + "\n"));
  EXPECT_EQ(indexcmdFileDel((dir_ + "/nothing.txt").c_str(), 0, id), -3);
  EXPECT_EQ(indexcmdFileDel(nullptr, 0, id), -3);
  EXPECT_TRUE(has(log(), "File '" + dir_ + "/nothing.txt' not found\n"));
  // A line is run whole: a long reference never deletes the document whose
  // reference is its first 506 bytes.
  std::string prefix(506, 'p');
  uint32_t shorter = addRef(prefix);
  ASSERT_TRUE(testWriteFile(file, "docs=" + prefix + std::string(100, 'q') + "\n"));
  EXPECT_EQ(indexcmdFileDel(file.c_str(), 0, id), -1);
  apply();
  EXPECT_FALSE(nodetableIsDeleted(table(), shorter));
  // A line longer than the limit is skipped whole, never run cut short.
  uint32_t e = addRef("FE");
  ASSERT_TRUE(testWriteFile(file, "docs=FE" + std::string(INDEXCMD_MAX_LINE, 'x') + "\ndocs=NONE\n"));
  FILE *f = std::fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // The overlong line counts as one line like any other. The count also puts the file position
  // back to 0, so reading can follow on the same handle.
  EXPECT_EQ(indexcmdCountLines(f), 2);
  EXPECT_EQ(std::ftell(f), 0);
  std::fclose(f);
  EXPECT_EQ(indexcmdFileDel(file.c_str(), 0, id), -1);
  apply();
  EXPECT_FALSE(nodetableIsDeleted(table(), e));
  EXPECT_TRUE(has(log(), "is longer than"));
}

// Progress lines are thinned out for larger batches: 7 nodes log 7 lines, one each, but 40 nodes
// log only 20, one for every two.
TEST_F(IndexCmd, SimilarDocumentPassOverTheBatch) {
  struct Case {
    int nodes;
    size_t lines;
  } cases[] = {{7, 7}, {40, 20}};
  for (const Case &c : cases) {
    // Ending the old batch and starting a new one limits the pass to the nodes added below;
    // otherwise the second case would also cover the seven of the first.
    nodetableMarkIndexingDone(table());
    nodetableMarkIndexingStart(table());
    // The log keeps growing over the cases, so the lines are counted before and after and the
    // difference is compared.
    size_t before = 0;
    for (size_t at = log().find("Removing similar documents: "); at != std::string::npos;
         at = log().find("Removing similar documents: ", at + 1))
      before++;
    for (int i = 0; i < c.nodes; i++) addRef("S" + std::to_string(i), 0, false);
    dedupRemoveSimilar(table(), 80);
    size_t after = 0;
    std::string text = log();
    for (size_t at = text.find("Removing similar documents: "); at != std::string::npos;
         at = text.find("Removing similar documents: ", at + 1))
      after++;
    EXPECT_EQ(after - before, c.lines) << c.nodes;
    nodetableCommit(table());
  }
  EXPECT_TRUE(has(log(), "Removing similar documents: 95% complete\n"));
  EXPECT_TRUE(deleted().empty());  // the engine's finder lists nothing
  // A finder that lists a node: it is queued and logged.
  dedupSetSimilarFinder([](uint32_t id, int32_t, PointerStack *stack) {
    // The stack holds ids written as pointer values, not addresses. For document 5 this pushes 4,
    // so node 4 is the one deleted. The lambda captures nothing, as it has to serve as a plain
    // function.
    return ptrstackPush(stack, reinterpret_cast<void *>(static_cast<uintptr_t>(id - 1)));
  });
  dedupDeleteByDocId(table(), 80, 5);
  apply();
  EXPECT_EQ(deleted(), std::set<uint32_t>{4});
  EXPECT_TRUE(has(log(), "Deleted node (4) - matched by DocID 5\n"));
  dedupRemoveSimilar(nullptr, 80);
}

TEST_F(IndexCmd, FailedAllocationsReportAndLoseNothing) {
  DeferredDeleteList *list = nullptr;
  // Each round lets one more allocation succeed before the failure, until the call gets through,
  // so every allocation it makes has failed once.
  for (long spare = 0;; spare++) {
    int rc;
    {
      // The scope closes before the checks, so that the test framework's own allocations are not
      // hit.
      allocfail::Scope fail(spare);
      rc = indexcmdDeleteListInit(&list);
    }
    if (rc == INDEXCMD_OK) break;
    EXPECT_EQ(rc, INDEXCMD_ERR_MEMORY);
    EXPECT_EQ(list, nullptr);
  }
  for (int i = 0; i < 7; i++) ASSERT_EQ(indexcmdDeleteListAdd(list, "r", 0, 0, "S"), INDEXCMD_OK);
  // The call must succeed within three rounds, or the count of 8 below is not reached. Until then
  // a failed add must leave the seven entries and the count alone.
  for (long spare = 0; spare < 3; spare++) {
    int rc;
    {
      allocfail::Scope fail(spare, true);
      rc = indexcmdDeleteListAdd(list, "grow", 0, 0, "SPEC");
    }
    if (rc == INDEXCMD_OK) break;
    EXPECT_EQ(rc, INDEXCMD_ERR_MEMORY);
    EXPECT_EQ(list->count, 7);
  }
  EXPECT_EQ(list->count, 8);
  EXPECT_STREQ(list->entries[7].reference, "grow");
  indexcmdDeleteListFree(&list);
  // Readers: a failed copy leaves the holders empty.
  char *value = nullptr;
  {
    allocfail::Scope fail(0);
    EXPECT_EQ(indexcmdGetParam("docs=A", "docs=", 5, &value), INDEXCMD_ERR_MEMORY);
  }
  EXPECT_EQ(value, nullptr);
  uint32_t *ids = nullptr;
  int32_t count = 0;
  {
    allocfail::Scope fail(0);
    EXPECT_EQ(indexcmdParseIdList("1+2", &ids, &count), INDEXCMD_ERR_MEMORY);
  }
  EXPECT_EQ(ids, nullptr);
  // C++ allocations failing inside the handlers: a clear status, no exception out.
  uint32_t kept = addRef("KEPT");
  DeferredDeleteList *pending = nullptr;
  ASSERT_EQ(indexcmdDeleteListInit(&pending), INDEXCMD_OK);
  ASSERT_EQ(indexcmdDeleteListAdd(pending, "KEPT", -1, 0, "*/ZELREFERENCE"), INDEXCMD_OK);
  std::string file = dir_ + "/dels.txt";
  ASSERT_TRUE(testWriteFile(file, "docs=KEPT\n"));
  int32_t results[4];
  {
    // Here C++ allocations fail, so everything the calls need, the file name and its contents
    // included, is prepared beforehand, and the results go into a plain array that needs no
    // memory.
    nomemory::Scope fail;
    indexcmdDeleteListRun(pending);
    results[0] = indexcmdDeleteRef("docs=KEPT", -1);
    results[1] = indexcmdDeleteDoc("docs=1", -1, 1);
    results[2] = indexcmdDeleteDatabase("dbnum=0", -1, 0);
    results[3] = indexcmdFileDel(file.c_str(), 0, -1);
  }
  // The list is emptied even though its deletion could not be carried out.
  EXPECT_EQ(pending->count, 0);
  indexcmdDeleteListFree(&pending);
  for (int32_t r : results) EXPECT_EQ(r, -5);
  // KEPT is document 1 in database 0, so each command above was aimed at it. Applying now shows
  // that none of them left a deletion waiting.
  apply();
  EXPECT_FALSE(nodetableIsDeleted(table(), kept));
  // The finder with no memory for its list finds nothing and keeps the holders straight.
  uint32_t doc = addRef("MEM");
  // Wherever the failure falls, the lookup either finds the document or finds nothing and leaves
  // the array null; a count without a matching array must not occur.
  for (long spare = 0; spare < 40; spare++) {
    uint32_t *found = nullptr;
    int32_t capacity = 0, n = 0;
    int32_t r;
    {
      allocfail::Scope fail(spare, true);
      r = DocIdsfromField("MEM", -1, &found, &capacity, &n, 0, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    }
    EXPECT_EQ(r, n);
    if (r) {
      EXPECT_EQ(found[0], doc);
    } else {
      EXPECT_EQ(found, nullptr);
    }
    std::free(found);
  }
}

TEST_F(IndexCmd, HandlersAreInstalledInTheIndexer) {
  indexcmdInstallHandlers();
  int32_t n = 0;
  const IndexCommand *commands = indexerGetCommands(&n);
  std::set<std::string> available;
  // The table lists a command whether or not it has a handler, so only those marked available are
  // collected.
  for (int32_t i = 0; i < n; i++)
    if (commands[i].available) available.insert(commands[i].name);
  for (const char *name : {"ZELDELETEREF?", "ZELDELETEDOC?", "ZELFILEDEL?", "ZELDELDBASE?", "ZELREMOVEDBASE?"})
    EXPECT_TRUE(available.count(name)) << name;
  uint32_t doc = addRef("VIA-LOOP");
  IndexerLoop loop{};
  // The command text starts with a slash and carries its parameters after the question mark, while
  // the table's names run from the first letter to the question mark.
  EXPECT_EQ(indexerRunCommand(&loop, "/ZELDELETEREF?docs=VIA-LOOP", -1), -1);
  apply();
  EXPECT_TRUE(nodetableIsDeleted(table(), doc));
  // The handlers are taken out again because the command table outlives the test.
  for (const char *name : {"ZELDELETEREF?", "ZELDELETEDOC?", "ZELFILEDEL?", "ZELDELDBASE?", "ZELREMOVEDBASE?"})
    indexerSetCommandHandler(name, nullptr);
}
