// database: the database table and the document counters. Every document
// belongs to one of at most 16 named databases; the table holds their
// names, read-only flags, expiry fields and live document and section
// counts, and is filled from the settings' [Databases] list at start-up and
// after every configuration reload. ZELCREATEDBASE (databaseCreate) adds a
// database to the engine's configuration and reloads it. The counters keep,
// beside the per-database counts, documents and sections per security type
// and per language code for the status actions.
//
// Storage and threads: the table's 16 entries and the counters live in
// static storage that is never freed, so a reader never follows a pointer
// into released memory; counts are atomics changed under the table's write
// lock, read without one. A rebuild (databaseCreateTable) keeps the counts of
// the slots that stay, since documents keep their database numbers; it runs
// while the action and engine locks keep other work out.
//
// What ZELCREATEDBASE accepts: a name of at most 63 bytes without control
// characters, brackets or '=', not "_DELETED_", that names no section the
// engine reads for itself; of the keys only DatabaseReadOnly (the one key the
// engine reads for a database); and a 17th database only into a slot named
// "_DELETED_". Anything else is refused before the configuration changes.
#pragma once

#include <atomic>
#include <cstdint>

struct ConfigFile;
struct EngineSettings;
struct DocumentRecord;

constexpr int32_t DATABASE_MAX = 16;
constexpr int32_t DATABASE_NAME_SIZE = 64;
constexpr const char *DATABASE_DELETED_NAME = "_DELETED_";
constexpr int32_t DATABASE_EXPIRY_DELETE = -1;  // expired documents are deleted
constexpr int32_t DATABASE_EXPIRY_NONE = -4;    // no expiry (initial)
constexpr int32_t DATABASE_NOT_FOUND = -4;      // databaseFind

// databaseCreate results (index command statuses).
constexpr int32_t DATABASE_CREATED = -1;
constexpr int32_t DATABASE_REFUSED = -5;  // no name, a refused name or key, no room, or the save failed
constexpr int32_t DATABASE_EXISTS = -6;

// Counter tables.
constexpr int32_t DOC_COUNTERS_SECURITY = 0;
constexpr int32_t DOC_COUNTERS_LANGUAGE = 1;
constexpr int32_t DOC_COUNTERS_CODES = 256;

struct DatabaseEntry {
  char name[DATABASE_NAME_SIZE];  // "_DELETED_": a free slot
  int32_t readOnly;
  int32_t expiryTarget;           // database number; -1 delete; -4 none
  int32_t expiryPeriod;           // seconds
  std::atomic<int32_t> sectionCount;
  std::atomic<int32_t> documentCount;
};

struct DocCounterPair {
  std::atomic<uint32_t> sections;
  std::atomic<uint32_t> documents;
};

// ---- The table ----

// Makes the table |count| slots (at most 16) with expiry target -4; slots
// beyond the old count start at zero counts: 1.
int databaseCreateTable(int32_t count);
// databaseCreateTable and the names and read-only flags of the settings'
// database list.
int databaseLoadFromSettings(const EngineSettings *settings);
void databaseSetName(int32_t n, const char *name);  // ignored for a bad number; cut to 63 bytes
void databaseSetReadOnly(int32_t n, int32_t flag);
int32_t databaseGetCount();
// The entry, or a static record with an empty name for a bad number.
const DatabaseEntry *databaseGetRecord(int32_t n);
int databaseIsDeleted(int32_t n);
int databaseIsReadOnly(int32_t n);    // 1 for a bad number
// The first slot whose name equals name case-insensitively (deleted slots by
// their name); DATABASE_NOT_FOUND otherwise.
int32_t databaseFind(const char *name);
int32_t databaseGetDocumentCount(int32_t n);
int32_t databaseGetSectionCount(int32_t n);
int32_t databaseTotalDocuments();  // over slots not deleted
int32_t databaseTotalSections();
int32_t databaseGetExpirySeconds(int32_t n);
int32_t databaseGetExpiryTarget(int32_t n);  // n itself for a bad number
int databaseExpiryDeletes(int32_t n);

// ---- The counters ----

void docCountersAdd(const DocumentRecord *document);
void docCountersRemove(const DocumentRecord *document);
// Under the table lock: every database count and both code tables to zero.
void docCountersReset();
// Zeroed tables, in use from now on.
void docCreateCounters();
void docFreeCounters();
// The pair of table 0 (security type) or 1 (language code) for a code
// 1..255; NULL otherwise or before docCreateCounters.
const DocCounterPair *docGetCounter(int32_t table, int32_t code);

// ---- ZELCREATEDBASE ----

// Adds the database the command text names (after the command word:
// "zeldbname=NAME&key=value...", URL-encoded) to cfg and saves cfg under
// the action lock and the engine lock (reloading the engine's configuration
// within them when reload is set): DATABASE_CREATED, _EXISTS or _REFUSED,
// each refusal with its line in the INDEX log.
int32_t databaseCreateInConfig(ConfigFile *cfg, const char *commandText, int reload);
// databaseCreateInConfig on the engine's configuration, with the reload.
int32_t databaseCreate(const char *commandText, int32_t indexId);
