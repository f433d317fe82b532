// The XML field-name table: names and ids, attribute fields, field lists,
// the properties applied from field property tables and hash field rows,
// the file written, scrambled, read back by our own unscrambler, saves that
// fail or die half-way, the 16-bit id limit, and readers that look names up
// while a writer adds them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "allocfail.h"
#include "engine/store/enginesettings.h"
#include "engine/store/fieldprop.h"
#include "engine/store/xmlfields.h"
#include "foundation/scramble.h"
#include "foundation/strbuf.h"
#include "foundation/strsplit.h"
#include "platform/oshook.h"
#include "storetest.h"

namespace {

// Most tests here work on a Table, which writes a new field-name file into a directory of its own,
// opens it and frees the table at the end. Names go in through xmlfieldsAddField, and results are
// checked by id, by field list, or by reading the saved file back through unscrambled() or a
// second open. Field properties come from a published table shared by the whole process, so the
// test that changes it resets and publishes it again. Tests that make writing fail or kill the
// save compare the file with a copy read before.
struct Table {
  std::string dir;
  XmlFieldTable *table = nullptr;
  explicit Table(int caseSensitive = 0) : dir(testMakeDir("xmln")) {
    // The file has to exist first: opening a missing one gives XMLFIELDS_ERR_READ.
    EXPECT_EQ(xmlfieldsWriteNew(dir.c_str(), XMLFIELDS_FILE_NAME), XMLFIELDS_OK);
    EXPECT_EQ(xmlfieldsOpen(&table, dir.c_str(), XMLFIELDS_FILE_NAME, caseSensitive), XMLFIELDS_OK);
  }
  ~Table() { xmlfieldsFree(&table); }
  std::string path() const { return dir + "/" + XMLFIELDS_FILE_NAME; }
};

// The file's text with the value scrambler undone (XOR of every byte).
std::string unscrambled(const std::string &path) {
  std::string text = testReadFile(path);
  // XOR with the same byte is its own inverse, so one pass over the scrambled bytes gives the
  // text.
  for (char &c : text) c = static_cast<char>(c ^ scrambleGetValueByte());
  return text;
}

// A list that matches nothing comes back as NULL and becomes an empty vector; otherwise the ids
// are copied and the caller-owned array is freed.
std::vector<int32_t> matchList(const XmlFieldTable *t, const char *fieldList) {
  int32_t count = -1;
  int32_t *ids = xmlfieldsMatchFieldList(t, fieldList, &count);
  std::vector<int32_t> out(ids, ids + (ids ? count : 0));
  std::free(ids);
  return out;
}

}  // namespace

TEST(XmlFields, NamesAndIds) {
  Table t;
  EXPECT_EQ(xmlfieldsGetCount(t.table), 1);
  EXPECT_STREQ(xmlfieldsGetName(t.table, 0), "");  // the reserved entry has no name to callers
  // The reserved name stands in the file for id 0, but looking it up finds nothing.
  EXPECT_EQ(xmlfieldsAddField(t.table, XMLFIELDS_INVALID_NAME, 0), XMLFIELDS_ERR_ABSENT);
  // With 0 as last argument a name is only looked up; 1 also adds it when it is absent.
  EXPECT_EQ(xmlfieldsAddField(t.table, "document/title", 0), XMLFIELDS_ERR_ABSENT);
  // Id 0 is reserved, so the first name added gets 1.
  int32_t id = xmlfieldsAddField(t.table, "document/title", 1);
  EXPECT_EQ(id, 1);
  EXPECT_STREQ(xmlfieldsGetName(t.table, id), "DOCUMENT/TITLE");
  EXPECT_EQ(xmlfieldsAddField(t.table, "DOCUMENT/TITLE", 1), id);
  EXPECT_EQ(xmlfieldsAddField(t.table, "Document/Title", 0), id);
  EXPECT_EQ(xmlfieldsAddField(t.table, "dokument/öl", 1), 2);  // upper-cased as UTF-8
  EXPECT_STREQ(xmlfieldsGetName(t.table, 2), "DOKUMENT/ÖL");
  // The short name is what follows the last slash, or the whole name when there is none; an
  // unknown id gives an empty string, not NULL.
  EXPECT_STREQ(xmlfieldsGetShortName(t.table, id), "TITLE");
  EXPECT_STREQ(xmlfieldsGetShortName(t.table, 99), "");
  int32_t plain = xmlfieldsAddField(t.table, "plain", 1);
  EXPECT_STREQ(xmlfieldsGetShortName(t.table, plain), "PLAIN");

  // The _ATTR_ prefix on the last part marks the field as an attribute, and the rest of that part
  // is the attribute's name.
  int32_t attr = xmlfieldsAddField(t.table, "doc/a/_ATTR_href", 1);
  EXPECT_TRUE(xmlfieldsGetProperties(t.table, attr) & XMLFIELD_ATTRIBUTE);
  EXPECT_STREQ(xmlfieldsGetAttributeName(t.table, attr), "HREF");
  EXPECT_FALSE(xmlfieldsGetProperties(t.table, id) & XMLFIELD_ATTRIBUTE);
  EXPECT_STREQ(xmlfieldsGetAttributeName(t.table, id), "");

  // The old content shows that a copy replaces the buffer's text and that a failed copy empties
  // it.
  StringBuffer *buffer = strbufCreate("old");
  EXPECT_EQ(xmlfieldsCopyName(t.table, id, buffer), 1);
  EXPECT_STREQ(buffer->data, "DOCUMENT/TITLE");
  EXPECT_EQ(xmlfieldsCopyName(t.table, 0, buffer), 0);
  EXPECT_EQ(buffer->length, 0);
  strbufFree(buffer);

  // A name that would not read back from the file is refused.
  EXPECT_EQ(xmlfieldsAddField(t.table, "doc/a\nb", 1), XMLFIELDS_ERR_NAME);
  EXPECT_EQ(xmlfieldsAddField(nullptr, "x", 1), XMLFIELDS_ERR_ABSENT);
}

TEST(XmlFields, CaseSensitiveTable) {
  Table t(1);
  int32_t lower = xmlfieldsAddField(t.table, "doc/title", 1);
  int32_t upper = xmlfieldsAddField(t.table, "DOC/TITLE", 1);
  EXPECT_NE(lower, upper);
  EXPECT_STREQ(xmlfieldsGetName(t.table, lower), "doc/title");
  // Case is kept in the list as well, so "title" does not match DOC/TITLE.
  EXPECT_EQ(matchList(t.table, "title"), std::vector<int32_t>{lower});
}

TEST(XmlFields, FieldLists) {
  Table t;
  int32_t title = xmlfieldsAddField(t.table, "DOCUMENT/TITLE", 1);
  int32_t date = xmlfieldsAddField(t.table, "DOCUMENT/DATE", 1);
  int32_t subTitle = xmlfieldsAddField(t.table, "DOCUMENT/PART/TITLE", 1);
  int32_t otherDate = xmlfieldsAddField(t.table, "OTHER/DOCUMENT/DATE", 1);
  struct Row {
    const char *fieldList;
    std::vector<int32_t> ids;
  } rows[] = {
      {"TITLE, /DOCUMENT/DATE", {title, subTitle, date}},
      {"title", {title, subTitle}},
      {"*DATE", {date, otherDate}},
      {"/DOCUMENT/*", {title, date, subTitle}},
      {"TITLE%2C/DOCUMENT/DATE", {title, subTitle, date}},  // URL-decoded first
      {"title+date", {title, subTitle, date, otherDate}},
      {"TITLE,TITLE", {title, subTitle, title, subTitle}},   // one entry per matching token
      {"NOSUCH", {}},
      {"", {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.fieldList);
    EXPECT_EQ(matchList(t.table, r.fieldList), r.ids);
  }
  // The 5 must be overwritten: no match means a NULL array and a count of 0.
  int32_t count = 5;
  EXPECT_EQ(xmlfieldsMatchFieldList(t.table, "NOSUCH", &count), nullptr);
  EXPECT_EQ(count, 0);

  HashFieldEntry rows2[2] = {};
  rows2[0].fieldSpec = const_cast<char *>("*/ZELREFERENCE");
  rows2[1].fieldSpec = const_cast<char *>("*/TITLE,DOCUMENT/DATE");  // a field path gets no "*/"
  int32_t hashIndex = -1, n = 0;
  int32_t *ids = nullptr;
  ASSERT_EQ(xmlfieldsResolveFieldListIn(t.table, rows2, 2, "TITLE,DOCUMENT/DATE", &hashIndex, &n, &ids), 1);
  EXPECT_EQ(hashIndex, 1);
  EXPECT_EQ(n, 3);
  std::free(ids);
  // A list that fits no row and no field still succeeds, with row 0 and a NULL id array. Only the
  // missing list below returns 0.
  ASSERT_EQ(xmlfieldsResolveFieldListIn(t.table, rows2, 2, "NOSUCH", &hashIndex, &n, &ids), 1);
  EXPECT_EQ(hashIndex, 0);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(xmlfieldsResolveFieldListIn(t.table, rows2, 2, nullptr, &hashIndex, &n, &ids), 0);
}

TEST(XmlFields, Paths) {
  int32_t count = 0;
  char **prefixes = nullptr;
  // Each element is the path up to one more slash, and the last is the whole path.
  ASSERT_EQ(xmlfieldsSplitPath("A/B/C", &count, &prefixes), 1);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(prefixes[0], "A");
  EXPECT_STREQ(prefixes[1], "A/B");
  EXPECT_STREQ(prefixes[2], "A/B/C");
  strArrayFree(&count, &prefixes);

  Table t;
  int32_t a = xmlfieldsAddField(t.table, "A", 1);
  int32_t *ids = nullptr, *created = nullptr;
  // Prefixes not yet in the table are added on the way. A was there, so its created flag is 0,
  // while A/B and A/B/C are new and have 1. Both arrays belong to the caller.
  ASSERT_EQ(xmlfieldsResolvePathIn(t.table, "a/b/c", &count, &ids, &created), 1);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(ids[0], a);
  EXPECT_EQ(created[0], 0);
  EXPECT_EQ(created[1], 1);
  EXPECT_EQ(created[2], 1);
  EXPECT_STREQ(xmlfieldsGetName(t.table, ids[2]), "A/B/C");
  std::free(ids);
  std::free(created);
  EXPECT_EQ(xmlfieldsResolvePathIn(t.table, "", &count, &ids, &created), 0);
}

TEST(XmlFields, PropertiesApplied) {
  // The property set is shared by the process, so the test starts from an empty one to get exactly
  // the four properties counted below.
  fieldpropReset();
  int32_t index = fieldpropAdd();
  fieldpropSetFields(index, "*/TITLE,*/BODY");
  fieldpropSetIndex(index, 1);
  fieldpropSetWeight(index, 150);
  int32_t date = fieldpropAdd();
  fieldpropSetFields(date, "*/DATE");
  fieldpropSetDate(date, 1);
  // This property names TITLE a second time, so that field has to collect the bits of two
  // properties.
  int32_t print = fieldpropAdd();
  fieldpropSetFields(print, "*/TITLE");
  fieldpropSetPrint(print, 1);
  int32_t best = fieldpropAdd();
  fieldpropSetFields(best, FIELDPROP_BEST_TERMS_FIELD);
  fieldpropSetBestTerms(best, 1);
  // The table fetched below shows the edits once they are published.
  fieldpropPublish();
  // Holding the shared pointer keeps this table alive while props.get() is in use further down.
  std::shared_ptr<const FieldPropertyTable> props = fieldpropGetTable();
  ASSERT_EQ(props->count, 4);

  Table t;
  int32_t title = xmlfieldsAddField(t.table, "DOC/TITLE", 1);  // the current properties apply on adding
  // DOC/TITLE matches the first and third property: the bits are combined, and the weight of 150
  // from the first is kept.
  EXPECT_EQ(xmlfieldsGetProperties(t.table, title), XMLFIELD_INDEXED | XMLFIELD_PRINTED);
  EXPECT_EQ(xmlfieldsGetEntry(t.table, title)->weight.load(), 150);
  EXPECT_EQ(xmlfieldsPrintFieldsPresent(), 1);
  int32_t bestId = xmlfieldsAddField(t.table, "ZELBESTTERMS", 1);
  // Only the best-terms flag was set on the property; the hidden bit comes along with it.
  EXPECT_EQ(xmlfieldsGetProperties(t.table, bestId), XMLFIELD_BEST_TERMS | XMLFIELD_HIDDEN);
  int32_t ref = xmlfieldsAddField(t.table, "DOC/ZELREFERENCE", 1);
  int32_t day = xmlfieldsAddField(t.table, "DOC/DATE", 1);
  EXPECT_EQ(xmlfieldsGetProperties(t.table, day), XMLFIELD_DATE);
  // No hash field row has been applied yet, and -1 means none.
  EXPECT_EQ(xmlfieldsGetEntry(t.table, ref)->hashField.load(), -1);

  // A job's date list replaces the property's own; hash field rows give the
  // reference bit to fields that have none yet.
  HashFieldEntry rows[2] = {};
  rows[0].fieldSpec = const_cast<char *>("*/NOTHING");
  rows[1].fieldSpec = const_cast<char *>("*/ZELREFERENCE");
  // No property matches DOC/CREATED, so the date bit it has later can only come from the override.
  int32_t created = xmlfieldsAddField(t.table, "DOC/CREATED", 1);
  XmlFieldOverrides o{};
  o.date = "*/CREATED";
  xmlfieldsApplyPropertiesWith(t.table, props.get(), rows, 2, &o);
  EXPECT_TRUE(xmlfieldsGetProperties(t.table, created) & XMLFIELD_DATE);
  // The number stored is the index of the matching row, here 1, as row 0 matches nothing.
  EXPECT_EQ(xmlfieldsGetEntry(t.table, ref)->hashField.load(), 1);
  EXPECT_TRUE(xmlfieldsGetProperties(t.table, ref) & XMLFIELD_REFERENCE);
  // Bits once applied are kept as the stored bits (they persist in the file).
  EXPECT_TRUE(xmlfieldsGetProperties(t.table, day) & XMLFIELD_DATE);
  EXPECT_EQ(xmlfieldsGetEntry(t.table, day)->defaultProps.load(), xmlfieldsGetProperties(t.table, day));
  // Added names take on the published properties, so leaving these in place would change the
  // results of tests that run later in the same process.
  fieldpropReset();
  fieldpropPublish();
}

TEST(XmlFields, FileRoundTrip) {
  Table t;
  // A new file: tag_0 only, scrambled.
  std::string raw = testReadFile(t.path());
  ASSERT_FALSE(raw.empty());
  // A plain file would begin with the bracket of [XMLTags].
  EXPECT_NE(raw[0], '[');
  EXPECT_EQ(unscrambled(t.path()),
            "[XMLTags]\n0=tag_0\n\n[tag_0]\nTagName=_$INVALID$_\nDefaultProps=0\nHashField=0\nNumDocs=0\n"
            "AverageByteLen=0\n\n\n");
  for (int i = 1; i < 1000; i++) {
    // Every third name is an attribute field, for example DOC/F3/_ATTR_X, so the saved properties
    // differ between entries.
    std::string name = "DOC/F" + std::to_string(i) + (i % 3 ? "" : "/_ATTR_X");
    ASSERT_EQ(xmlfieldsAddField(t.table, name.c_str(), 1), i);
  }
  ASSERT_EQ(xmlfieldsSave(t.table), XMLFIELDS_OK);
  std::string text = unscrambled(t.path());
  EXPECT_TRUE(storeHas(text, "[XMLTags]\n0=tag_0\n1=tag_1\n"));
  // A name added without a matching hash row is saved with HashField=-1, unlike the reserved
  // entry's 0.
  EXPECT_TRUE(storeHas(text, "\n[tag_3]\nTagName=DOC/F3/_ATTR_X\nDefaultProps=64\nHashField=-1\nNumDocs=0\n"));
  // The index section lists all ids before the first entry's section begins.
  EXPECT_TRUE(storeHas(text, "999=tag_999\n\n[tag_0]\n"));

  XmlFieldTable *again = nullptr;
  ASSERT_EQ(xmlfieldsOpen(&again, t.dir.c_str(), XMLFIELDS_FILE_NAME, 0), XMLFIELDS_OK);
  ASSERT_EQ(xmlfieldsGetCount(again), 1000);
  for (int32_t id = 1; id < 1000; id++) {
    EXPECT_STREQ(xmlfieldsGetName(again, id), xmlfieldsGetName(t.table, id));
    EXPECT_EQ(xmlfieldsGetProperties(again, id), xmlfieldsGetProperties(t.table, id));
    // Looking up without adding shows that names can be found by text after the read, not just by
    // id.
    EXPECT_EQ(xmlfieldsAddField(again, xmlfieldsGetName(t.table, id), 0), id);
  }
  xmlfieldsFree(&again);
  EXPECT_EQ(again, nullptr);
  xmlfieldsFree(&again);  // NULL is fine

  // The carried numbers come back as written.
  std::string edited = "[XMLTags]\n0=tag_0\n1=tag_7\n\n[tag_0]\nTagName=_$INVALID$_\n[tag_7]\nTagName=doc/x\n"
                       "DefaultProps=4\nHashField=2\nNumDocs=12\nAverageByteLen=345\n";
  ASSERT_TRUE(testWriteFile(t.dir + "/edited.db", edited));
  ASSERT_EQ(xmlfieldsOpen(&again, t.dir.c_str(), "edited.db", 0), XMLFIELDS_OK);
  const XmlFieldEntry *e = xmlfieldsGetEntry(again, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "DOC/X");
  EXPECT_EQ(e->numDocs, 12);
  EXPECT_EQ(e->averageByteLen, 345);
  EXPECT_EQ(e->hashField.load(), 2);
  EXPECT_EQ(e->defaultProps.load(), 4u);
  xmlfieldsFree(&again);
}

TEST(XmlFields, FilesThatCannotBeRead) {
  std::string dir = testMakeDir("xmlbad");
  XmlFieldTable *table = nullptr;
  EXPECT_EQ(xmlfieldsOpen(&table, dir.c_str(), "missing.db", 0), XMLFIELDS_ERR_READ);
  EXPECT_EQ(table, nullptr);
  // The tag_0 section alone is not enough: [XMLTags] lists no entry, so the file counts as empty.
  ASSERT_TRUE(testWriteFile(dir + "/empty.db", "[XMLTags]\n\n[tag_0]\nTagName=x\n"));
  EXPECT_EQ(xmlfieldsOpen(&table, dir.c_str(), "empty.db", 0), XMLFIELDS_ERR_EMPTY);
  EXPECT_EQ(table, nullptr);
  ASSERT_TRUE(testWriteFile(dir + "/only0.db", "[XMLTags]\n0=tag_0\n[tag_0]\nTagName=_$INVALID$_\n"));
  EXPECT_EQ(xmlfieldsOpen(&table, dir.c_str(), "only0.db", 0), XMLFIELDS_OK);
  EXPECT_EQ(xmlfieldsGetCount(table), 1);
  // Both pointers refer to the same table and the refused open leaves it alone, so it is freed
  // just once, through table.
  XmlFieldTable *second = table;
  EXPECT_EQ(xmlfieldsOpen(&second, dir.c_str(), "only0.db", 0), XMLFIELDS_ERR_ABSENT);  // holder must be NULL
  xmlfieldsFree(&table);
}

TEST(XmlFields, FailedSaveIsReportedAndKeepsTheFile) {
  StoreLog log("xmlsavelog");
  Table t;
  xmlfieldsAddField(t.table, "DOC/KEPT", 1);
  ASSERT_EQ(xmlfieldsSave(t.table), XMLFIELDS_OK);
  std::string before = testReadFile(t.path());
  // This name exists only in memory, so a save that got through would change the file.
  xmlfieldsAddField(t.table, "DOC/LOST", 1);
  OsHookTable hooks{};
  // The value returned by the hook is the error number the write fails with.
  hooks.beforeWrite = [](void *, int, size_t) -> int { return 28; };  // ENOSPC
  osHookSet(&hooks);
  int rc = xmlfieldsSave(t.table);
  // The hook table is a local variable, and the checks should run with normal file access, so it
  // is taken out right after the save.
  osHookSet(nullptr);
  EXPECT_EQ(rc, XMLFIELDS_ERR_WRITE);
  EXPECT_EQ(testReadFile(t.path()), before);
  EXPECT_TRUE(storeHas(log.text(), "Error: Unable to save the field names to "));
}

TEST(XmlFields, CrashBetweenTemporaryFileAndRenameKeepsTheOldFile) {
  Table t;
  xmlfieldsAddField(t.table, "DOC/KEPT", 1);
  ASSERT_EQ(xmlfieldsSave(t.table), XMLFIELDS_OK);
  std::string before = testReadFile(t.path());
  for (int i = 0; i < 500; i++) xmlfieldsAddField(t.table, ("DOC/NEW" + std::to_string(i)).c_str(), 1);
  // The child saves its own forked copy of the table. The parent still has all names in memory, so
  // the file must be opened again to see what survived.
  EXPECT_TRUE(storeKillAtFirstSync([&] { xmlfieldsSave(t.table); }));
  EXPECT_EQ(testReadFile(t.path()), before);
  XmlFieldTable *again = nullptr;
  ASSERT_EQ(xmlfieldsOpen(&again, t.dir.c_str(), XMLFIELDS_FILE_NAME, 0), XMLFIELDS_OK);
  // The reserved entry and DOC/KEPT, with none of the 500 new names.
  EXPECT_EQ(xmlfieldsGetCount(again), 2);
  EXPECT_EQ(xmlfieldsAddField(again, "DOC/KEPT", 0), 1);
  xmlfieldsFree(&again);
}

TEST(XmlFields, IdsStopAtSixteenBits) {
  StoreLog log("xmlfulllog");
  Table t;
  char name[32];
  // Ids 1 to 65535 are handed out here; with the reserved entry the count becomes 65536 and the
  // last id is the largest that fits in 16 bits.
  for (int32_t i = 1; i < XMLFIELDS_MAX_ENTRIES; i++) {
    std::snprintf(name, sizeof name, "F%d", i);
    ASSERT_EQ(xmlfieldsAddField(t.table, name, 1), i);
  }
  EXPECT_EQ(xmlfieldsGetCount(t.table), 65536);
  EXPECT_STREQ(xmlfieldsGetName(t.table, 65535), "F65535");
  EXPECT_EQ(xmlfieldsAddField(t.table, "ONE/TOO/MANY", 1), XMLFIELDS_ERR_FULL);
  EXPECT_EQ(xmlfieldsAddField(t.table, "F65535", 1), 65535);  // existing names are still found
  EXPECT_EQ(xmlfieldsGetCount(t.table), 65536);
  // The message counts names without the reserved entry, hence 65535 and not 65536.
  EXPECT_TRUE(storeHas(log.text(), "the field-name table is full (65535 names)"));
}

TEST(XmlFields, ReadersLookUpNamesWhileAWriterAdds) {
  Table t;
  constexpr int kNames = 20000;
  std::vector<std::string> names;
  // The list is complete before any thread starts and is only read afterwards, so it needs no
  // lock. The name at index i must get id i + 1.
  for (int i = 0; i < kNames; i++) names.push_back("DOC/SECTION" + std::to_string(i % 97) + "/F" + std::to_string(i));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; r++) {
    readers.emplace_back([&, r] {
      unsigned seed = 12345u + static_cast<unsigned>(r);
      while (!done.load()) {
        // The count is read once per pass and serves as the limit for that pass, whatever the
        // writer adds meanwhile. Below 2 there is only the reserved entry.
        int32_t count = xmlfieldsGetCount(t.table);
        if (count < 2) continue;
        seed = seed * 1103515245u + 12345u;
        // With a count of 10 this picks an id from 1 to 9.
        int32_t id = 1 + static_cast<int32_t>(seed % static_cast<unsigned>(count - 1));
        // Every id below the count is whole: its name is there and finds it.
        const char *name = xmlfieldsGetName(t.table, id);
        if (names[id - 1] != name || xmlfieldsAddField(t.table, name, 0) != id) bad++;
        // A name not yet added is absent or already has its own id.
        int32_t ahead = std::min<int32_t>(count + 5, kNames) - 1;
        int32_t found = xmlfieldsAddField(t.table, names[ahead].c_str(), 0);
        // The writer may reach the name between the two calls, so both answers are right; any
        // other id would be a half-made entry.
        if (found != XMLFIELDS_ERR_ABSENT && found != ahead + 1) bad++;
      }
    });
  }
  for (int i = 0; i < kNames; i++) ASSERT_EQ(xmlfieldsAddField(t.table, names[i].c_str(), 1), i + 1);
  done = true;
  for (std::thread &th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(XmlFields, AllocationFailuresWhileAddingLeaveTheTableWhole) {
  StoreLog log("xmlalloc");
  Table t;
  xmlfieldsAddField(t.table, "DOC/FIRST", 1);
  // Each round moves the failure to another allocation, so that an add is interrupted at different
  // stages.
  for (int failAt = 0; failAt < 12; failAt++) {
    SCOPED_TRACE(failAt);
    std::string name = "DOC/NEW" + std::to_string(failAt);
    int32_t before = xmlfieldsGetCount(t.table);
    int32_t id;
    {
      // The scope ends with this block, so the checks below, which may allocate themselves, run
      // normally.
      allocfail::Scope scope(failAt);
      id = xmlfieldsAddField(t.table, name.c_str(), 1);
    }
    // An add may also succeed, for instance when it needs fewer allocations than failAt; then it
    // must be complete.
    if (id > 0) {
      EXPECT_EQ(xmlfieldsGetCount(t.table), before + 1);
      EXPECT_STREQ(xmlfieldsGetName(t.table, id), name.c_str());
    } else {
      EXPECT_EQ(id, XMLFIELDS_ERR_MEMORY);
      EXPECT_EQ(xmlfieldsGetCount(t.table), before);
      // A failed add must not leave the name behind for lookups while the count stays the same.
      EXPECT_EQ(xmlfieldsAddField(t.table, name.c_str(), 0), XMLFIELDS_ERR_ABSENT);
    }
  }
  EXPECT_EQ(xmlfieldsAddField(t.table, "DOC/FIRST", 0), 1);
}
