/*
 * Holds up to DATABASE_MAX database slots and two tables of per-code counters in static memory,
 * and adds new databases to the configuration on command. Settings come in through
 * databaseLoadFromSettings, which sizes the table and then fills in names and flags; counts come
 * in through docCountersAdd and docCountersRemove, which share one routine. A slot number is
 * tested against g_count before it is used as an index, and a bad one gets a neutral answer.
 * createInConfig tests the command first, then edits and saves the configuration, and on reload
 * rebuilds the table from the fresh settings.
 */
#include "engine/store/database.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "foundation/rwlock.h"
#include "foundation/url.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "service/logstream.h"

namespace {

DatabaseEntry g_entries[DATABASE_MAX];
std::atomic<int32_t> g_count{0};
// Zero in its fields, so readOnly and expiryTarget are 0 here, while databaseIsReadOnly and
// databaseGetExpiryTarget answer 1 and n for the same bad number.
const DatabaseEntry g_none{};

// The lock is set up on first use, whichever caller comes first; call_once keeps two threads from
// initialising it twice.
RwLock *tableLock() {
  static RwLock lock;
  static std::once_flag once;
  std::call_once(once, [] { rwlockInit(&lock); });
  return &lock;
}

// First index is the table, security or language, second is the code itself. Index 0 is never
// counted, because codes start at 1.
DocCounterPair g_counters[2][DOC_COUNTERS_CODES];
std::atomic<int32_t> g_countersLive{0};

// Tests against the count of the moment: a number that passes now can fail after a rebuild with
// fewer slots, so it is tested again at each use.
bool valid(int32_t n) { return n >= 0 && n < g_count.load(); }

// Adds step (1 or -1) for one section. Section 0 stands for the document as a whole, so a document
// stored as sections 0, 1 and 2 raises the section counts by three and the document counts by one.
// A record with a bad database number is still counted by security type and language.
void count(const DocumentRecord *d, int32_t step) {
  if (!d) return;
  bool top = d->sectionNumber == 0;
  RwLock *lock = tableLock();
  rwlockWriteLock(lock);
  if (valid(d->database)) {
    g_entries[d->database].sectionCount += step;
    if (top) g_entries[d->database].documentCount += step;
  }
  if (g_countersLive.load()) {
    auto bump = [&](int32_t table, uint32_t code) {
      if (code < 1 || code >= static_cast<uint32_t>(DOC_COUNTERS_CODES)) return;
      DocCounterPair &p = g_counters[table][code];
      // The counters are unsigned, so a step of -1 becomes 4294967295 and the sum wraps: 5 plus
      // that gives 4.
      p.sections += static_cast<uint32_t>(step);
      if (top) p.documents += static_cast<uint32_t>(step);
    };
    bump(DOC_COUNTERS_SECURITY, d->securityType);
    // A negative language code turns into a very large unsigned value here, and the upper limit in
    // bump drops it.
    bump(DOC_COUNTERS_LANGUAGE, static_cast<uint32_t>(d->languageCode));
  }
  rwlockWriteUnlock(lock);
}

// Sections the engine reads for itself; a database section of such a name
// would change the engine's own settings.
const char *const kEngineSections[] = {"Paths",       "Logging",         "Server",          "Schedule",
                                       "IndexCache",  "TermCache",       "SectionBreaking", "SERVER",
                                       "Databases",   "LanguageTypes",   "FieldProcessing", "Default",
                                       "Service",     "OXAEncryption",   "OXAModules",      "ConfigHelp"};

// True when the name is one of the fixed sections or a section that a
// numbered list of the configuration points at (language types, field
// property entries and their property sections, log streams).
bool isEngineSection(const ConfigFile *cfg, const char *name) {
  for (const char *s : kEngineSections)
    if (strcasecmp(s, name) == 0) return true;
  // Keys are read as "0", "1", "2" and so on until one is absent or empty, so a gap ends the list:
  // entries after it are not seen. The values looked up are freed on each way out.
  for (const char *list : {"LanguageTypes", "FieldProcessing", "Logging"}) {
    for (int32_t i = 0;; i++) {
      char key[16];
      std::snprintf(key, sizeof key, "%d", i);
      char *value = configLookupInSection(cfg, list, key);
      if (!value || !*value) {
        std::free(value);
        break;
      }
      bool hit = strcasecmp(value, name) == 0;
      // A field entry names a section of its own, whose Property key names a further one. Both
      // levels count as taken, so a database can use neither name.
      if (!hit && std::strcmp(list, "FieldProcessing") == 0) {
        char *property = configLookupInSection(cfg, value, "Property");
        hit = property && strcasecmp(property, name) == 0;
        std::free(property);
      }
      std::free(value);
      if (hit) return true;
    }
  }
  return false;
}

// The name is written both as a value in [Databases] and as a section name when keys are given, so
// characters that shape section headings and key lines are refused. The limit of 63 bytes leaves
// room for the closing zero in DatabaseEntry::name.
bool acceptableName(const std::string &name) {
  if (name.empty() || name.size() >= static_cast<size_t>(DATABASE_NAME_SIZE)) return false;
  if (strcasecmp(name.c_str(), DATABASE_DELETED_NAME) == 0) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '[' || c == ']' || c == '=') return false;
  // Names are trimmed when the configuration is read back.
  return name.front() != ' ' && name.back() != ' ';
}

// Runs on the decoded text, so a line break that was sent as %0A is refused as well. An empty
// value passes.
bool acceptableValue(const std::string &value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// Decodes in a writable copy with its own closing zero, because urlDecode works in place. The
// result ends at the first zero byte.
std::string decoded(const std::string &text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back('\0');
  urlDecode(copy.data());
  return std::string(copy.data());
}

}  // namespace

// Counts survive just in slots that exist both before and after. Going from 3 to 5 slots keeps 0
// to 2 and zeroes the rest; going from 5 to 3 also keeps 0 to 2, so a later growth starts slot 3
// at zero. Names and flags are cleared in all slots, and the caller has to set them again.
int databaseCreateTable(int32_t n) {
  if (n < 0) n = -n;
  if (n > DATABASE_MAX) n = DATABASE_MAX;
  RwLock *lock = tableLock();
  rwlockWriteLock(lock);
  int32_t old = g_count.load();
  for (int32_t i = 0; i < DATABASE_MAX; i++) {
    DatabaseEntry &e = g_entries[i];
    std::memset(e.name, 0, sizeof e.name);
    e.readOnly = 0;
    e.expiryTarget = DATABASE_EXPIRY_NONE;
    e.expiryPeriod = 0;
    if (i >= old || i >= n) {  // documents keep their database numbers: counts stay with their slot
      e.sectionCount = 0;
      e.documentCount = 0;
    }
  }
  g_count = n;
  rwlockWriteUnlock(lock);
  return 1;
}

int databaseLoadFromSettings(const EngineSettings *s) {
  int32_t n = s ? s->databaseCount : 0;
  // Also bounds the loop below, which reads s->databases up to n.
  if (n > SETTINGS_MAX_DATABASES) n = SETTINGS_MAX_DATABASES;
  if (!databaseCreateTable(n)) return 0;
  for (int32_t i = 0; i < n; i++) {
    databaseSetName(i, s->databases[i].name);
    databaseSetReadOnly(i, s->databases[i].readOnly);
  }
  return 1;
}

// A null name becomes an empty one. Such a slot is not deleted, so it still enters the totals.
void databaseSetName(int32_t n, const char *name) {
  if (!valid(n)) return;
  std::snprintf(g_entries[n].name, sizeof g_entries[n].name, "%s", name ? name : "");
}

void databaseSetReadOnly(int32_t n, int32_t flag) {
  if (valid(n)) g_entries[n].readOnly = flag;
}

int32_t databaseGetCount() { return g_count.load(); }

const DatabaseEntry *databaseGetRecord(int32_t n) { return valid(n) ? &g_entries[n] : &g_none; }

int databaseIsDeleted(int32_t n) { return valid(n) && std::strcmp(g_entries[n].name, DATABASE_DELETED_NAME) == 0; }

int databaseIsReadOnly(int32_t n) { return valid(n) ? g_entries[n].readOnly : 1; }

int32_t databaseFind(const char *name) {
  if (!name) return DATABASE_NOT_FOUND;
  int32_t n = g_count.load();
  for (int32_t i = 0; i < n; i++)
    if (strcasecmp(g_entries[i].name, name) == 0) return i;
  return DATABASE_NOT_FOUND;
}

int32_t databaseGetDocumentCount(int32_t n) { return valid(n) ? g_entries[n].documentCount.load() : 0; }
int32_t databaseGetSectionCount(int32_t n) { return valid(n) ? g_entries[n].sectionCount.load() : 0; }

int32_t databaseTotalDocuments() {
  int32_t total = 0, n = g_count.load();
  for (int32_t i = 0; i < n; i++)
    if (!databaseIsDeleted(i)) total += g_entries[i].documentCount.load();
  return total;
}

int32_t databaseTotalSections() {
  int32_t total = 0, n = g_count.load();
  for (int32_t i = 0; i < n; i++)
    if (!databaseIsDeleted(i)) total += g_entries[i].sectionCount.load();
  return total;
}

int32_t databaseGetExpirySeconds(int32_t n) { return valid(n) ? g_entries[n].expiryPeriod : 0; }
int32_t databaseGetExpiryTarget(int32_t n) { return valid(n) ? g_entries[n].expiryTarget : n; }
int databaseExpiryDeletes(int32_t n) { return valid(n) && g_entries[n].expiryTarget == DATABASE_EXPIRY_DELETE; }

void docCountersAdd(const DocumentRecord *document) { count(document, 1); }
void docCountersRemove(const DocumentRecord *document) { count(document, -1); }

// Covers all slots, also those past g_count, and works whether or not the code counters are in
// use.
void docCountersReset() {
  RwLock *lock = tableLock();
  rwlockWriteLock(lock);
  for (DatabaseEntry &e : g_entries) {
    e.sectionCount = 0;
    e.documentCount = 0;
  }
  for (auto &table : g_counters)
    for (DocCounterPair &p : table) {
      p.sections = 0;
      p.documents = 0;
    }
  rwlockWriteUnlock(lock);
}

void docCreateCounters() {
  RwLock *lock = tableLock();
  rwlockWriteLock(lock);
  for (auto &table : g_counters)
    for (DocCounterPair &p : table) {
      p.sections = 0;
      p.documents = 0;
    }
  // Set after the zeroing and under the same lock that count takes, so no step lands in a table
  // that is about to be cleared.
  g_countersLive = 1;
  rwlockWriteUnlock(lock);
}

// Stops the counting and hides the tables from docGetCounter. The storage stays, so a pair fetched
// earlier can still be read; its numbers just stand still.
void docFreeCounters() { g_countersLive = 0; }

const DocCounterPair *docGetCounter(int32_t table, int32_t code) {
  if (!g_countersLive.load() || table < 0 || table > 1 || code < 1 || code >= DOC_COUNTERS_CODES) return nullptr;
  return &g_counters[table][code];
}

namespace {

// Example: "?zeldbname=News&DatabaseReadOnly=1" splits into two tokens; the name starts after the
// '=' of the first, and the second becomes a key of section News. Tests that refuse the command
// run before the first configuration change.
int32_t createInConfig(ConfigFile *cfg, const char *commandText, int reload) {
  std::vector<std::string> tokens;
  std::string current;
  for (const char *p = commandText ? commandText : "";; ++p) {
    // Splitting comes before decoding, so an '&' sent as %26 stays inside a name or value. Empty
    // pieces, as between two '&', are dropped.
    if (*p == '\0' || *p == '&' || *p == '\r' || *p == '\n') {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
      if (!*p) break;
    } else {
      current += *p;
    }
  }
  std::string name;
  if (!tokens.empty()) {
    const std::string &first = tokens[0];
    size_t at = std::string::npos;
    // The prefix may stand anywhere in the first token, so text ahead of it is skipped. Without
    // the prefix the whole token is taken as the name.
    for (size_t i = 0; i + 10 <= first.size(); i++)
      if (strncasecmp(first.c_str() + i, "zeldbname=", 10) == 0) {
        at = i + 10;
        break;
      }
    name = decoded(at == std::string::npos ? first : first.substr(at));
  }
  if (name.empty()) {
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE No database name supplied\n");
    return DATABASE_REFUSED;
  }
  if (!cfg) {
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE Could not write new configuration file\n");
    return DATABASE_REFUSED;
  }
  // Tested ahead of the name rules, so a name in the table gives DATABASE_EXISTS and no log line.
  if (databaseFind(name.c_str()) != DATABASE_NOT_FOUND) return DATABASE_EXISTS;
  if (!acceptableName(name) || isEngineSection(cfg, name.c_str())) {
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE The database name \"%s\" cannot be used\n", name.c_str());
    return DATABASE_REFUSED;
  }
  std::vector<std::pair<std::string, std::string>> keys;
  for (size_t i = 1; i < tokens.size(); i++) {
    size_t eq = tokens[i].find('=');
    // A token without '=' is passed over, not refused.
    if (eq == std::string::npos) continue;
    std::string key = decoded(tokens[i].substr(0, eq));
    std::string value = decoded(tokens[i].substr(eq + 1));
    if (strcasecmp(key.c_str(), "DatabaseReadOnly") != 0 || !acceptableValue(value)) {
      elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE The key \"%s\" cannot be set for a database\n",
                key.c_str());
      return DATABASE_REFUSED;
    }
    keys.emplace_back("DatabaseReadOnly", value);
  }
  // The first deleted slot is reused before the table grows. With slots 0 to 2 and slot 1 deleted,
  // key "1" is overwritten and NUMDBS stays 3; with none deleted, key "3" is added and NUMDBS
  // becomes 4.
  int32_t slot = DATABASE_NOT_FOUND;
  int32_t n = databaseGetCount();
  for (int32_t i = 0; i < n && slot < 0; i++)
    if (databaseIsDeleted(i)) slot = i;
  bool append = slot < 0;
  if (append && n >= DATABASE_MAX) {
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE The maximum of %d databases is reached\n", DATABASE_MAX);
    return DATABASE_REFUSED;
  }
  if (append) slot = n;

  char number[16];
  std::snprintf(number, sizeof number, "%d", slot);
  // The first failure sticks in rc: later settings and the save are skipped, and the result is
  // chosen from it below.
  int rc = CONFIG_OK;
  if (append) rc = configSetLong(cfg, "Databases", "NUMDBS", n + 1);
  if (rc == CONFIG_OK) rc = configSetString(cfg, "Databases", number, name.c_str());
  for (auto &kv : keys)
    if (rc == CONFIG_OK) rc = configSetString(cfg, name.c_str(), kv.first.c_str(), kv.second.c_str());

  // The locks are set up before the action lock is fetched. The action lock is taken first and the
  // engine lock second, and they are released in reverse; taking them in another order elsewhere
  // could deadlock.
  engineInitLocks();
  RwLock *actionLock = engineGetActionLock();
  if (actionLock) rwlockWriteLock(actionLock);
  engineLock(ENGINE_LOCK_WRITE);
  if (rc == CONFIG_OK) {
    cfg->enciphered = 0;
    rc = configSave(cfg);
  }
  int32_t result = DATABASE_CREATED;
  if (rc == CONFIG_ERR_READONLY) {
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE Could not write to configuration file, file is read-only\n");
    result = DATABASE_REFUSED;
  } else if (rc != CONFIG_OK) {
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE Could not write new configuration file\n");
    result = DATABASE_REFUSED;
  } else if (reload) {
    // The table is rebuilt while both locks are held, so work that takes them does not meet slots
    // whose names are still cleared.
    engineReloadConfig();
    std::shared_ptr<const EngineSettings> settings = settingsGet();
    databaseLoadFromSettings(settings.get());
  }
  engineUnlock();
  if (actionLock) rwlockWriteUnlock(actionLock);
  return result;
}

}  // namespace

int32_t databaseCreateInConfig(ConfigFile *cfg, const char *commandText, int reload) {
  try {
    return createInConfig(cfg, commandText, reload);
  } catch (...) {  // no memory for the command's texts: nothing was changed
    elogIndex(LOG_LEVEL_ERROR, "Error: ZELCREATEDBASE Could not write new configuration file\n");
    return DATABASE_REFUSED;
  }
}

int32_t databaseCreate(const char *commandText, int32_t) {
  return databaseCreateInConfig(settingsGetConfig(), commandText, 1);
}
