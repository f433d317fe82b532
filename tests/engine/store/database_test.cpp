// The database table and the document counters: lookups and their neutral
// answers for bad numbers, counting documents per database, security type
// and language code, a rebuild that keeps the counts of remaining slots, and
// ZELCREATEDBASE: reuse of "_DELETED_" slots, appending, the limit of 16,
// and the names and keys it refuses without touching the configuration.
#include <gtest/gtest.h>

#include <string>

#include "engine/store/database.h"
#include "engine/store/docrecord.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "storetest.h"

namespace {

// Slots are numbered from 0 in the order given. The table is shared by the whole process, and a
// rebuild keeps counts of slots that stay, so a test sets its own names and resets the counters
// before it counts.
void setTable(std::initializer_list<const char *> names) {
  databaseCreateTable(static_cast<int32_t>(names.size()));
  int32_t i = 0;
  for (const char *n : names) databaseSetName(i++, n);
}

// Just the four fields the counters look at are set; the rest is zero. Section number 0 marks the
// document itself, and a higher number adds to the section count alone.
DocumentRecord doc(int16_t database, uint16_t section, int32_t language, uint32_t security) {
  DocumentRecord d{};
  d.database = database;
  d.sectionNumber = section;
  d.languageCode = language;
  d.securityType = security;
  return d;
}

// A configuration file with the databases given, opened writable.
struct Config {
  // Kept so that value() can open the saved file again.
  std::string path;
  // Owned here and released by the destructor; null until the open succeeds.
  ConfigFile *cfg = nullptr;
  // Besides the databases, the file holds a language type, a property with its entry, and a log
  // stream. They give the refusal test section names that are already taken by other settings.
  explicit Config(const std::string &databases) {
    path = testMakeDir("dbcfg") + "/engine.cfg";
    std::string text = "[Databases]\n" + databases +
                       "\n[LanguageTypes]\n0=englishASCII\n[englishASCII]\nLanguage=ENGLISH\n"
                       "[FieldProcessing]\n0=SetIndex\n[SetIndex]\nProperty=IndexFields\n[IndexFields]\nIndex=on\n"
                       "[Logging]\n0=Stream0\n[Stream0]\nLogFile=a.log\n";
    EXPECT_TRUE(testWriteFile(path, text));
    EXPECT_EQ(configOpenWritable(&cfg, path.c_str()), 0);
  }
  ~Config() { configFree(&cfg); }
  // Reads through a fresh read-only handle, so the answer is what reached the disk and not what
  // cfg holds in memory. A missing key gives "(none)", which an empty value could not be told from
  // otherwise.
  std::string value(const char *section, const char *key) {
    ConfigFile *again = nullptr;
    EXPECT_EQ(configOpenReadOnly(&again, path.c_str()), 0);
    char *v = configLookupInSection(again, section, key);
    std::string out = v ? v : "(none)";
    // The looked-up text belongs to the caller; freeing null for a missing key is harmless.
    std::free(v);
    configFree(&again);
    return out;
  }
};

}  // namespace

TEST(Database, TableLookups) {
  setTable({"News", "Sport", "_DELETED_"});
  EXPECT_EQ(databaseGetCount(), 3);
  // Names match without regard to case, and the answer is the slot number.
  EXPECT_EQ(databaseFind("NEWS"), 0);
  EXPECT_EQ(databaseFind("_deleted_"), 2);
  EXPECT_EQ(databaseFind("none"), DATABASE_NOT_FOUND);
  EXPECT_EQ(databaseFind(nullptr), DATABASE_NOT_FOUND);
  EXPECT_TRUE(databaseIsDeleted(2));
  EXPECT_FALSE(databaseIsDeleted(0));
  EXPECT_FALSE(databaseIsDeleted(3));
  // A number outside the table yields a record with an empty name, not null, so callers may read
  // the name without a check.
  EXPECT_STREQ(databaseGetRecord(-1)->name, "");
  EXPECT_STREQ(databaseGetRecord(3)->name, "");
  // A slot that does not exist counts as read-only, whereas an existing one is writable until it
  // is set otherwise.
  EXPECT_EQ(databaseIsReadOnly(7), 1);
  databaseSetReadOnly(1, 1);
  EXPECT_EQ(databaseIsReadOnly(1), 1);
  EXPECT_EQ(databaseIsReadOnly(0), 0);
  EXPECT_EQ(databaseGetExpiryTarget(0), DATABASE_EXPIRY_NONE);
  // A number outside the table comes back unchanged as its own target; slot 0 exists but has no
  // target set, hence DATABASE_EXPIRY_NONE.
  EXPECT_EQ(databaseGetExpiryTarget(9), 9);
  EXPECT_EQ(databaseGetExpirySeconds(0), 0);
  EXPECT_FALSE(databaseExpiryDeletes(0));
  // Longer names are cut to 63 characters: 100 go in, 63 come out.
  databaseSetName(0, std::string(100, 'x').c_str());
  EXPECT_EQ(std::string(databaseGetRecord(0)->name), std::string(63, 'x'));
  databaseCreateTable(-20);  // |count|, at most 16
  EXPECT_EQ(databaseGetCount(), 16);
}

TEST(Database, Counters) {
  setTable({"News", "Sport", "_DELETED_"});
  docCreateCounters();
  // Clears what earlier tests may have left, since creating a table does not zero the slots it
  // keeps.
  docCountersReset();
  // top and section differ just in the section number, to tell the two counts apart. The last two
  // pair a deleted slot and a missing database with language codes, to show which counters such
  // records still reach.
  DocumentRecord top = doc(1, 0, 3, 2), section = doc(1, 1, 3, 2), noLanguage = doc(0, 0, 0, 0),
                 deleted = doc(2, 0, 300, 256), none = doc(-1, 0, 5, 0);
  for (const DocumentRecord *d : {&top, &section, &noLanguage, &deleted, &none}) docCountersAdd(d);
  EXPECT_EQ(databaseGetDocumentCount(1), 1);
  // The document itself counts as a section too: top and section make 2 sections but 1 document.
  EXPECT_EQ(databaseGetSectionCount(1), 2);
  EXPECT_EQ(databaseGetDocumentCount(0), 1);
  EXPECT_EQ(databaseTotalDocuments(), 2);  // the deleted slot is not counted
  // Slot 1 gives 2 sections and slot 0 gives 1; the record in the deleted slot is left out, as in
  // the document total.
  EXPECT_EQ(databaseTotalSections(), 3);
  // This pointer is read again after the removals, so it relies on the counters staying in place
  // until docFreeCounters.
  const DocCounterPair *lang3 = docGetCounter(DOC_COUNTERS_LANGUAGE, 3);
  ASSERT_NE(lang3, nullptr);
  EXPECT_EQ(lang3->sections.load(), 2u);
  EXPECT_EQ(lang3->documents.load(), 1u);
  EXPECT_EQ(docGetCounter(DOC_COUNTERS_SECURITY, 2)->documents.load(), 1u);
  EXPECT_EQ(docGetCounter(DOC_COUNTERS_LANGUAGE, 5)->documents.load(), 1u);  // no database, still a language
  // Code 0 and code 256 have no counter, and neither does the kind 2; the answer is null, so
  // callers must check before they read.
  EXPECT_EQ(docGetCounter(DOC_COUNTERS_LANGUAGE, 0), nullptr);
  EXPECT_EQ(docGetCounter(DOC_COUNTERS_LANGUAGE, 256), nullptr);
  EXPECT_EQ(docGetCounter(2, 3), nullptr);

  // A rebuild keeps the counts of the slots that stay.
  databaseCreateTable(2);
  EXPECT_EQ(databaseGetDocumentCount(1), 1);
  // Slot 2 was dropped by the smaller table and starts again at zero, while slot 1 kept its count
  // through the change.
  databaseCreateTable(3);
  EXPECT_EQ(databaseGetDocumentCount(2), 0);

  docCountersRemove(&top);
  docCountersRemove(&section);
  EXPECT_EQ(databaseGetDocumentCount(1), 0);
  EXPECT_EQ(lang3->sections.load(), 0u);
  docCountersRemove(&top);  // never counted: below zero
  EXPECT_EQ(databaseGetDocumentCount(1), -1);
  // The reset covers the database counts as well as the language and security ones, and brings the
  // -1 back to 0.
  docCountersReset();
  EXPECT_EQ(databaseGetDocumentCount(1), 0);
  docFreeCounters();
  EXPECT_EQ(docGetCounter(DOC_COUNTERS_LANGUAGE, 3), nullptr);
}

TEST(Database, CreateReusesDeletedSlotsThenAppends) {
  StoreLog log("dblog");
  Config c("NUMDBS=3\n0=News\n1=Sport\n2=_DELETED_\n");
  setTable({"News", "Sport", "_DELETED_"});
  // The text is the name followed by settings joined with '&'; the settings land in a section
  // called after the database. Slot 2 is reused, so NUMDBS stays 3.
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "zeldbname=Archive&DatabaseReadOnly=on", 0), DATABASE_CREATED);
  EXPECT_EQ(c.value("Databases", "2"), "Archive");
  EXPECT_EQ(c.value("Databases", "NUMDBS"), "3");
  EXPECT_EQ(c.value("Archive", "DatabaseReadOnly"), "on");

  // The table is brought in line with the file by hand before the next call, which therefore finds
  // no deleted slot and appends at index 3.
  setTable({"News", "Sport", "Archive"});
  // The key word matches in either case and the name is percent-decoded: "My%20Mail" is stored as
  // "My Mail".
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "ZELDBNAME=My%20Mail", 0), DATABASE_CREATED);
  EXPECT_EQ(c.value("Databases", "3"), "My Mail");
  EXPECT_EQ(c.value("Databases", "NUMDBS"), "4");
  // "news" equals "News" without regard to case, and a taken name has its own answer, distinct
  // from a refusal.
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "zeldbname=news", 0), DATABASE_EXISTS);
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "", 0), DATABASE_REFUSED);
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "zeldbname=&DatabaseReadOnly=on", 0), DATABASE_REFUSED);
  EXPECT_TRUE(storeHas(log.text(), "Error: ZELCREATEDBASE No database name supplied\n"));
  // A name without the key word is the whole first token.
  setTable({"News", "Sport", "Archive", "My Mail"});
  // A line break separates the tokens just as '&' does.
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "Plain\r\nDatabaseReadOnly=off", 0), DATABASE_CREATED);
  EXPECT_EQ(c.value("Databases", "4"), "Plain");
  EXPECT_EQ(c.value("Plain", "DatabaseReadOnly"), "off");
}

TEST(Database, CreateRefusesWhatWouldChangeTheEngine) {
  StoreLog log("dbrefuse");
  Config c("NUMDBS=2\n0=News\n1=Sport\n");
  setTable({"News", "Sport"});
  std::string before = testReadFile(c.path);
  // Names are decoded before they are judged, so %5B, %3D and %0A arrive as '[', '=' and a line
  // break, which would alter the structure of the file. "Paths" and "server" are refused although
  // this file has no such sections. DatabaseReadOnly is a permitted key; its row fails because of
  // the line break in the value.
  struct Row {
    const char *text;
    const char *message;
  } rows[] = {
      {"zeldbname=Paths&MainPath=/tmp/elsewhere", "The database name \"Paths\" cannot be used"},
      {"zeldbname=server", "The database name \"server\" cannot be used"},
      {"zeldbname=englishASCII", "The database name \"englishASCII\" cannot be used"},   // a language type
      {"zeldbname=IndexFields", "The database name \"IndexFields\" cannot be used"},     // a property section
      {"zeldbname=SetIndex", "The database name \"SetIndex\" cannot be used"},           // a property entry
      {"zeldbname=Stream0", "The database name \"Stream0\" cannot be used"},             // a log stream
      {"zeldbname=a%5Bb", "The database name \"a[b\" cannot be used"},
      {"zeldbname=a%3Db", "The database name \"a=b\" cannot be used"},
      {"zeldbname=a%0Ab", "cannot be used"},
      {"zeldbname=_DELETED_", "The database name \"_DELETED_\" cannot be used"},
      {"zeldbname=Mail&SentenceBreaking=/tmp/evil.so", "The key \"SentenceBreaking\" cannot be set for a database"},
      {"zeldbname=Mail&DyntermPath=/etc", "The key \"DyntermPath\" cannot be set for a database"},
      {"zeldbname=Mail&DatabaseReadOnly=o%0An", "The key \"DatabaseReadOnly\" cannot be set for a database"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(databaseCreateInConfig(c.cfg, r.text, 0), DATABASE_REFUSED);
    EXPECT_TRUE(storeHas(log.text(), r.message));
  }
  // 64 characters is one more than a table name keeps, so the name would be cut.
  std::string tooLong = "zeldbname=" + std::string(64, 'n');
  EXPECT_EQ(databaseCreateInConfig(c.cfg, tooLong.c_str(), 0), DATABASE_REFUSED);
  EXPECT_EQ(testReadFile(c.path), before);
  // The open configuration must be unchanged as well: a "Mail" section left behind by a refused
  // key would reach the disk with the next successful save.
  EXPECT_EQ(configFindSection(c.cfg, "Mail"), nullptr);
}

TEST(Database, CreateRefusesASeventeenthDatabase) {
  StoreLog log("db17");
  std::string list = "NUMDBS=16\n";
  for (int i = 0; i < 16; i++) list += std::to_string(i) + "=D" + std::to_string(i) + "\n";
  Config c(list);
  databaseCreateTable(16);
  for (int i = 0; i < 16; i++) databaseSetName(i, ("D" + std::to_string(i)).c_str());
  std::string before = testReadFile(c.path);
  // D16 is a new, valid name, so the limit is the one reason left to refuse it.
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "zeldbname=D16", 0), DATABASE_REFUSED);
  EXPECT_TRUE(storeHas(log.text(), "Error: ZELCREATEDBASE The maximum of 16 databases is reached\n"));
  EXPECT_EQ(testReadFile(c.path), before);
  // With a deleted slot the 17th name fits.
  databaseSetName(5, "_DELETED_");
  // The slot was marked deleted in the table alone, while the file still says 5=D5, so the table
  // decides which slot is reused.
  EXPECT_EQ(databaseCreateInConfig(c.cfg, "zeldbname=D16", 0), DATABASE_CREATED);
  EXPECT_EQ(c.value("Databases", "5"), "D16");
}

TEST(Database, CreateReportsAFailedSave) {
  StoreLog log("dbsave");
  Config c("NUMDBS=1\n0=News\n");
  setTable({"News"});
  ConfigFile *readOnly = nullptr;
  // A second handle on the same file, so that the refusal comes from the way it was opened and
  // c.cfg stays writable for the next step.
  ASSERT_EQ(configOpenReadOnly(&readOnly, c.path.c_str()), 0);
  EXPECT_EQ(databaseCreateInConfig(readOnly, "zeldbname=Mail", 0), DATABASE_REFUSED);
  configFree(&readOnly);
  EXPECT_TRUE(storeHas(log.text(), "Error: ZELCREATEDBASE Could not write to configuration file, file is read-only\n"));
  // The save goes through the crash-safe rewrite: a failing write leaves the file.
  std::string before = testReadFile(c.path);
  OsHookTable hooks{};
  // Each write reports an error while the hook is set; the other hooks stay null.
  hooks.beforeWrite = [](void *, int, size_t) -> int { return 28; };
  osHookSet(&hooks);
  int32_t rc = databaseCreateInConfig(c.cfg, "zeldbname=Mail", 0);
  // The hook is removed before the result is checked, because it would make later writes in this
  // process fail too.
  osHookSet(nullptr);
  EXPECT_EQ(rc, DATABASE_REFUSED);
  EXPECT_TRUE(storeHas(log.text(), "Error: ZELCREATEDBASE Could not write new configuration file\n"));
  EXPECT_EQ(testReadFile(c.path), before);
}
