/*
 * Turns a parsed configuration into one heap record of limits, paths and switches and shares it
 * with the rest of the engine through an atomic shared pointer. settingsReadChecked drives a load:
 * it opens the configuration file or falls back to embedded text, reopens the log, has
 * settingsReadConfig fill a fresh record, applies stored index settings, refreshes the thread
 * slots and publishes last. Readers take the current record with settingsGet and keep it alive by
 * holding the pointer, while a reload swaps in a new one. The configuration object, the default
 * text and the global concept parser are plain globals without locking, so loads must not overlap.
 * Concept parsers are built by a separate call, and a load destroys the global one, so
 * settingsCreateConceptParsers has to follow it.
 */
#include "engine/store/enginesettings.h"

#include <strings.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "client/zelhandle.h"
#include "engine/core/enginerun.h"
#include "engine/store/configdb.h"
#include "engine/store/database.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/fieldprop.h"
#include "engine/store/langtype.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/sock.h"
#include "foundation/str.h"
#include "foundation/utf8.h"
#include "platform/osregistry.h"
#include "platform/ossys.h"
#include "platform/osfile.h"
#include "service/config.h"
#include "service/configparse.h"
#include "service/configget.h"
#include "service/globallog.h"
#include "service/logstream.h"
#include "service/serviceutils.h"
#include "text/concept.h"

namespace {

std::atomic<std::shared_ptr<const EngineSettings>> g_current;
ConfigFile *g_config = nullptr;          // the object read last (main worker only)
ConceptParser *g_globalParser = nullptr;  // main worker only
// Borrowed pointer: it is never freed or copied here, and openDefaultConfig parses it again on any
// later load that finds no file.
const char *g_defaultText = nullptr;
int g_usedDefault = 0;

// The embedded configuration, bound to the shell's file name; only when no
// configuration file exists at all (a file that exists but cannot be read
// is an error, never silently replaced).
ConfigFile *openDefaultConfig() {
  if (!g_defaultText) return nullptr;
  char *name = nullptr;
  if (serviceConfigFileName(nullptr, &name) != 0 || !name) return nullptr;
  ConfigFile *cfg = nullptr;
  // The tests run left to right, so an object is created only when both file names are absent. If
  // the text does not parse, the object is freed and the cleared holder makes the function return
  // NULL, which the caller treats as no configuration.
  if (!osFileExists(name) && !osFileExists("ZEL.INI") && configCreateEmpty(&cfg, name) == 0 && cfg &&
      configParseCopy(cfg, g_defaultText) != 0)
    configFree(&cfg);
  std::free(name);
  return cfg;
}

// Every text field of the record, for freeing.
char *EngineSettings::*const kTexts[] = {
    &EngineSettings::dyntermPath,          &EngineSettings::nodetablePath,
    &EngineSettings::mainPath,             &EngineSettings::logPath,
    &EngineSettings::statusPath,           &EngineSettings::languageDirectory,
    &EngineSettings::indexThreadPriorityWord, &EngineSettings::preCompactionBackupPath,
    &EngineSettings::documentDelimiterCsvs, &EngineSettings::killDuplicates,
    &EngineSettings::xmlFieldPrefix,       &EngineSettings::idxFieldPrefix,
    &EngineSettings::idxFieldPathPrefix,   &EngineSettings::cantHaveFieldCsvs,
    &EngineSettings::mustHaveFieldCsvs,    &EngineSettings::combineFieldsCsvs,
    &EngineSettings::dateFormatCsvs,       &EngineSettings::queryClients,
    &EngineSettings::indexClients,         &EngineSettings::defaultLanguageType,
    &EngineSettings::defaultLanguage,      &EngineSettings::indexQueueFile,
    &EngineSettings::statsFile,            &EngineSettings::infoFile,
    &EngineSettings::compactStatusFile,    &EngineSettings::nodetableCompactFile,
};

// Works on a half-filled record too: it comes zeroed from calloc, so fields not reached yet are
// NULL and free ignores them. A new owned text field must also be added to kTexts, or it leaks on
// every reload.
void freeRecord(EngineSettings *s) {
  if (!s) return;
  for (auto field : kTexts) std::free(s->*field);
  // The hash field texts sit in an array and not in kTexts; the second bound keeps the loop inside
  // the array whatever the count says.
  for (int32_t i = 0; i < s->hashFieldCount && i < SETTINGS_MAX_HASH_FIELDS; i++) std::free(s->hashFields[i].fieldSpec);
  std::free(s);
}

// Changes the text in place and accepts NULL. Only a to z are touched, so the bytes of multi-byte
// UTF-8 characters stay intact.
void upperAscii(char *text) {
  for (char *p = text; p && *p; p++)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
}

// Reads one section's keys with the getters of the configuration layer.
struct Reader {
  const ConfigFile *cfg;
  ConversionContext conversion;  // the language directory, for converted texts
  int encoding;

  // Presetting v to the default means a getter that leaves it untouched still yields a defined
  // value; flag does the same.
  int32_t integer(const char *section, const char *key, int32_t def) const {
    int32_t v = def;
    configGetLong(cfg, section, key, &v, def);
    return v;
  }
  // Any non-zero value becomes 1, so the record's switches can be compared with 1 directly.
  int32_t flag(const char *section, const char *key, int def) const {
    int v = def;
    configGetBool(cfg, section, key, &v, def);
    return v ? 1 : 0;
  }
  // The caller owns the returned string and must free it. NULL is possible, so callers test the
  // pointer before they read it.
  char *text(const char *section, const char *key, const char *def) const {
    char *value = nullptr;
    configGetString(cfg, section, key, &value, def);
    return value;
  }
  // A text converted from the configuration encoding to UTF-8; the value as
  // written when it cannot be converted.
  char *converted(const char *section, const char *key, const char *def) const {
    // Needs encoding and conversion set beforehand. settingsReadConfig fills both before its first
    // call, and settingsReadDatabases, which leaves them empty, uses only the plain getters.
    char *v = nullptr;
    configGetStringConverted(cfg, section, key, &v, def, encoding, 1, &conversion);
    return v ? v : text(section, key, def);
  }
};

const char *orNull(const char *t) { return t ? t : "NULL"; }

// A [Paths]-style directory made absolute into *field, with its message.
void readPath(const Reader &r, const char *section, const char *key, const char *name, const char *def,
              char **field) {
  // Whatever happens, the field ends up with its own string: the absolute path on success, an
  // empty text on failure. A missing text skips the normalising call and is reported as a bad
  // argument.
  char *configured = r.text(section, key, def);
  char *absolute = nullptr;
  int rc = configured ? engineNormalisePath(configured, &absolute) : ENGINE_PATH_BAD_ARGUMENT;
  if (rc == ENGINE_PATH_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Converted %s \"%s\" to absolute path \"%s\".\n", name, orNull(configured),
                    orNull(absolute));
    *field = absolute;
  } else {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to convert %s \"%s\" to absolute path \"%s\".\n", name,
                    orNull(configured), orNull(absolute));
    std::free(absolute);
    *field = strDup("");
  }
  std::free(configured);
}

// A NULL directory counts as empty, while name must not be NULL. An empty name gives a trailing
// slash, which is how "DOCUMENT" becomes the prefix "DOCUMENT/".
char *joinPath(const char *directory, const char *name) {
  std::string s = std::string(directory ? directory : "") + "/" + name;
  return strDup(s.c_str());
}

// The unsigned clamp of the cache sizes: a negative value is a large number.
int32_t clampCacheKb(int32_t value) {
  // Compared unsigned, -1 is 4294967295 and gives 16384, while 0 gives 1024. The default of 102400
  // passed by both callers therefore also ends at 16384.
  uint32_t u = static_cast<uint32_t>(value);
  if (u < 1024) return 1024;
  if (u > 16384) return 16384;
  return value;
}

// A host list resolved to addresses, with its message when it changed.
char *readClients(const Reader &r, const char *key) {
  // There is no default, so an unset key returns NULL and an empty one returns the empty text;
  // neither is looked up.
  char *list = r.text("Server", key, nullptr);
  if (list && *list) {
    char *resolved = strDup(list);
    // Only the result 1 counts as resolved. The lookup works on a second copy, so on any other
    // result that copy is dropped and the list as configured is returned. Either way exactly one
    // string passes to the caller.
    if (resolved && sockResolveHostList(list, &resolved) == 1) {
      if (std::strcmp(resolved, list) != 0)
        elogApplication(LOG_LEVEL_NORMAL, "Performed hostname lookup and converted %s from [%s] -> [%s].\n", key,
                        list, resolved);
      std::free(list);
      return resolved;
    }
    std::free(resolved);
  }
  return list;
}

void setOperatorTable(EngineSettings *s) {
  // The first index is the level and the three numbers are the operator codes on it. Four of the
  // six levels are filled; the memsets leave the last two with a count of 0, and a reader must use
  // the count because unused cells also hold 0.
  static const int32_t rows[4][3] = {{4, 1, 3}, {0, 12, 13}, {5, 11, 14}, {9, 10, 2}};
  std::memset(s->operatorCounts, 0, sizeof s->operatorCounts);
  std::memset(s->operatorRows, 0, sizeof s->operatorRows);
  for (int i = 0; i < 4; i++) {
    s->operatorCounts[i] = 3;
    for (int j = 0; j < 3; j++) s->operatorRows[i][j] = rows[i][j];
  }
}

}  // namespace

char *settingsBaseDirectory() {
  std::string base;
  const char *data = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and the home directory is used, so the default paths do
  // not depend on the working directory. With "/home/user" and no variable, the base starts with
  // "/home/user/.local/share".
  if (data && *data == '/') {
    base = data;
  } else {
    char *home = nullptr;
    if (osSysGetHomeDir(&home) == 0 && home && *home) base = std::string(home) + "/.local/share";
    std::free(home);
  }
  if (base.empty()) return strDup(".");
  base += "/tamrix/pzel4";
  return strDup(base.c_str());
}

int settingsReadDatabases(const ConfigFile *cfg, EngineSettings *s) {
  Reader r{cfg, {nullptr, -1}, 0};
  // A missing NumDBs means no databases. The count is cut to the range 0 to 16 before it is
  // stored, because it bounds the writes into the fixed array below.
  int32_t count = r.integer("Databases", "NumDBs", 0);
  if (count > SETTINGS_MAX_DATABASES) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Maximum number of databases exceeded. Any databases after %d will be ignored\n",
                    SETTINGS_MAX_DATABASES);
    count = SETTINGS_MAX_DATABASES;
  }
  if (count < 0) count = 0;
  s->databaseCount = count;
  for (int32_t i = 0; i < count; i++) {
    // Entries are keyed by their number: with NumDBs=2 the keys "0" and "1" are read. A gap keeps
    // its place and is still counted, with an empty name, so later databases keep their index.
    std::string key = std::to_string(i);
    char *name = r.text("Databases", key.c_str(), "");
    if (name && *name) {
      // Each name is checked against the entries before it, ignoring case, so "News" at 0 and
      // "NEWS" at 1 are refused. Unnamed entries are skipped. On this return the record is partly
      // filled, and settingsReadConfig frees it.
      for (int32_t j = 0; j < i; j++) {
        if (s->databases[j].name[0] && strcasecmp(s->databases[j].name, name) == 0) {
          elogApplication(LOG_LEVEL_ERROR, "Cannot have two databases with the same name (%s)\n", name);
          elogApplication(LOG_LEVEL_ERROR, "Edit config file and restart %s\n", "PZEL");
          std::free(name);
          return SETTINGS_ERR_DUPLICATE_DB;
        }
      }
      std::snprintf(s->databases[i].name, sizeof s->databases[i].name, "%s", name);
      // The read-only switch comes from a section named after the database itself, not from
      // [Databases].
      s->databases[i].readOnly = r.flag(name, "DatabaseReadOnly", 0);
    }
    std::free(name);
  }
  return SETTINGS_OK;
}

int settingsReadConfig(const ConfigFile *cfg, EngineSettings **out) {
  if (!out) return SETTINGS_ERR_MEMORY;
  *out = nullptr;
  // Zeroed memory matters: fields without a key keep 0 or NULL, empty database names mark unnamed
  // entries, and freeRecord can run at any point. The record is released with free, so it must
  // stay a plain struct without constructors.
  auto *s = static_cast<EngineSettings *>(std::calloc(1, sizeof(EngineSettings)));
  if (!s) return SETTINGS_ERR_MEMORY;
  Reader r{cfg, {nullptr, -1}, 0};

  // [Paths] under the base directory.
  char *base = settingsBaseDirectory();
  // Each row ties a key to the name used in log messages, the default subdirectory and the member
  // to fill. "main" under base "/a" gives the default "/a/main".
  struct {
    const char *key, *name, *under;
    char *EngineSettings::*field;
  } paths[] = {{"DyntermPath", "DynTermPath", "dynterm", &EngineSettings::dyntermPath},
               {"NodetablePath", "NodetablePath", "nodetable", &EngineSettings::nodetablePath},
               {"MainPath", "MainPath", "main", &EngineSettings::mainPath},
               {"LogPath", "LogPath", "logs", &EngineSettings::logPath},
               {"StatusPath", "StatusPath", "Status", &EngineSettings::statusPath}};
  for (const auto &p : paths) {
    std::string def = std::string(base ? base : ".") + "/" + p.under;
    readPath(r, "Paths", p.key, p.name, def.c_str(), &(s->*p.field));
  }
  std::free(base);

  // The language directory.
  char *langDir = r.text("LanguageTypes", "LanguageDirectory", "./langfiles");
  // A missing directory is only a warning, and reading goes on. The value is checked as
  // configured, and then read once more by readPath to be made absolute.
  if (!langDir || !dirExists(langDir))
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Warning \"LanguageDirectory\" specified in \"LanguageTypes\" section does not exist: %s. Some "
                    "settings may not be read in correctly.\n",
                    orNull(langDir));
  std::free(langDir);
  readPath(r, "LanguageTypes", "LanguageDirectory", "LanguageDirectory", "./langfiles", &s->languageDirectory);
  // Borrowed from the record, so Reader must not free it and must not outlive s. It has to be set
  // before the first converted call.
  r.conversion.tableDirectory = s->languageDirectory;

  // The file names in MainPath.
  s->indexQueueFile = joinPath(s->mainPath, "indexq.dat");
  s->statsFile = joinPath(s->mainPath, "stats.db");
  s->infoFile = joinPath(s->mainPath, "info.db");
  s->compactStatusFile = joinPath(s->mainPath, "compactstatus.db");
  s->nodetableCompactFile = joinPath(s->mainPath, "nodetablecompact.db");

  // [Logging], [Server], [Schedule] and the caches.
  s->queryLogTruncateLength = r.integer("Logging", "QueryLogTruncateLength", 3999);
  // The default equals the lower bound, so the setting can only raise the length: 100 gives 3999
  // and 20000 gives 15999.
  if (s->queryLogTruncateLength < 3999) s->queryLogTruncateLength = 3999;
  if (s->queryLogTruncateLength > 15999) s->queryLogTruncateLength = 15999;

  char *encodingName = r.text("Server", "ConfigurationEncoding", "");
  if (encodingName && *encodingName) {
    int id = charsetGetEncodingId(encodingName);
    if (id < 0) {
      elogApplication(LOG_LEVEL_ALWAYS,
                      "The configuration encoding setting is invalid. The default will be used (ascii)\n");
      id = 0;
    }
    s->configurationEncoding = id;
  }
  std::free(encodingName);
  // Set before any converted text is read; moving those reads above this line would convert them
  // with encoding 0 whatever was configured.
  r.encoding = s->configurationEncoding;

  char *compactTime = r.text("Schedule", "CompactTime", "");
  if (compactTime) {
    std::string hourMinute(compactTime);
    size_t colon = hourMinute.find(':');
    // atoi stops at the colon, so "2:30" gives hour 2 and minute 30. "2" gives minute 0, and an
    // empty value gives 0:00.
    s->scheduleHour = std::atoi(hourMinute.c_str());
    s->scheduleMinute = colon == std::string::npos ? 0 : std::atoi(hourMinute.c_str() + colon + 1);
    std::free(compactTime);
  }
  s->scheduleInterval = 86400;
  s->preCompactionBackup = r.flag("Schedule", "PreCompactionBackup", 1);
  s->preCompactionBackupPath = r.text("Schedule", "PreCompactionBackupPath", "./internalbackup");
  s->compactScheduled = r.flag("Schedule", "Compact", 0);

  s->indexThreadPriorityWord = r.text("Server", "IndexThreadPriority", "LOWER");
  // Upper-casing first lets "lower" match below.
  upperAscii(s->indexThreadPriorityWord);
  const char *word = s->indexThreadPriorityWord ? s->indexThreadPriorityWord : "";
  if (std::strcmp(word, "LOWER") == 0) {
    s->indexThreadPriority = -1;
  } else if (std::strcmp(word, "HIGHER") == 0) {
    s->indexThreadPriority = 1;
  } else {
    s->indexThreadPriority = 0;
    if (std::strcmp(word, "NORMAL") != 0) {
      // An unknown word is replaced in the record too, so that the stored word and the number 0
      // agree.
      std::free(s->indexThreadPriorityWord);
      s->indexThreadPriorityWord = strDup("NORMAL");
    }
  }
  s->encryption = r.integer("Server", "Encryption", 2);
  s->roundDays = r.flag("Server", "RoundDays", 0);
  s->refLog = r.flag("Server", "RefLog", 0);

  s->termsPerDoc = r.integer("Server", "TermsPerDoc", 50);
  if (s->termsPerDoc > 50) {
    s->termsPerDoc = 50;
    elogApplication(LOG_LEVEL_WARNING, "TermsPerDoc Saturated at %d\n", s->termsPerDoc);
  }
  s->termSize = r.integer("Server", "TermSize", 20);
  s->maxQueryTerms = r.integer("Server", "MaxQueryTerms", 250);
  s->maxBestTermsToExamine = r.integer("Server", "MaxBestTermsToExamine", 200);
  if (s->termSize >= 127) {
    s->termSize = 127;
    elogApplication(LOG_LEVEL_WARNING, "TERMSIZE saturated at %d\n", s->termSize);
  }
  s->queryClients = readClients(r, "QueryClients");
  s->indexClients = readClients(r, "IndexClients");
  s->dateFormatCsvs = r.text("Server", "DateFormatCSVs", "YYYY/MM/DD");
  s->extendedDateRange = r.flag("Server", "ExtendedDateRange", 0);
  s->maxResults = r.integer("Server", "MaxResults", -1);
  // Zero and negative values mean the default of 20, not an unlimited count.
  if (s->maxResults <= 0) s->maxResults = 20;
  char *bias = r.text("Server", "MaxBiasWeight", "15000.0");
  // The weights are read as text because Reader has no getter for fractions; strtod yields 0 for a
  // text that does not start with a number.
  s->maxBiasWeight = bias ? std::strtod(bias, nullptr) : 15000.0;
  std::free(bias);
  bias = r.text("Server", "MaxBiasRange", "0.9");
  s->maxBiasRange = bias ? std::strtod(bias, nullptr) : 0.9;
  std::free(bias);
  s->totalResultsPredictionThreshold = r.integer("Server", "TotalResultsPredictionThreshold", 500);
  s->deleteAfterAdd = r.flag("Server", "DeleteAfterAdd", 0);
  s->combineFieldsCsvs = r.converted("Server", "CombineFieldsCSVs", "*/ZELREFERENCE");
  upperAscii(s->combineFieldsCsvs);
  s->combineSections = r.flag("Server", "CombineSections", 1);
  s->addFieldIfNotFound = r.flag("Server", "AddFieldIfNotFound", 1);
  s->actionsPrintAllSections = r.flag("Server", "ActionsPrintAllSections", 0);
  s->logQueryTimes = r.integer("Server", "LogQueryTimes", 0);
  s->refHashes = r.integer("Server", "RefHashes", 5000);
  s->refDocs = r.integer("Server", "RefDocs", 2);
  s->preAllocateDiskSpace = r.flag("Server", "PreAllocateDiskSpace", 0);
  s->diskHash = 100000;

  s->indexCacheHashSize = 1000;
  s->indexCacheMaxSize = clampCacheKb(r.integer("IndexCache", "IndexCacheMaxSize", 102400));
  elogApplication(LOG_LEVEL_FULL, "[IndexCache] MaxSize set to %dKb\n", s->indexCacheMaxSize);
  s->indexCacheWriteLockIterator = r.integer("IndexCache", "IndexCacheWriteLockIterator", 2);
  s->indexCacheWriteLockIteratorIdle = r.integer("IndexCache", "IndexCacheWriteLockIteratorIdle", 100);
  s->termCacheMaxSize = clampCacheKb(r.integer("TermCache", "TermCacheMaxSize", 102400));
  elogApplication(LOG_LEVEL_FULL, "[TermCache] MaxSize set to %dKb\n", s->termCacheMaxSize);
  s->termCacheHash = r.integer("TermCache", "TermCacheHash", 512);

  s->noSuggestNums = r.flag("Server", "NoSuggestNums", 0);
  s->suggestTerms = r.integer("Server", "SuggestTerms", 40);
  s->queryPort = r.integer("Server", "QueryPort", 7000);
  s->indexPort = r.integer("Server", "IndexPort", 7001);
  s->servicePort = serviceGetPort();
  s->recvTimeOut = r.integer("Server", "RecvTimeOut", 10);
  s->documentDelimiterCsvs = r.converted("Server", "DocumentDelimiterCSVs", "*/DOCUMENT");
  // Takes the holder and not the text, so the field may point to another string afterwards; do not
  // keep an earlier copy of the pointer.
  charsetUtf8ToUpperReplace(&s->documentDelimiterCsvs);
  s->killDuplicates = r.text("Server", "KillDuplicates", "*/ZELREFERENCE");
  upperAscii(s->killDuplicates);
  s->idxFieldPrefix = r.text("Server", "IDXFieldPrefix", "DOCUMENT");
  // An empty value is treated like a missing one, since the path prefix built next from it would
  // otherwise be a bare "/".
  if (!s->idxFieldPrefix || !*s->idxFieldPrefix) {
    std::free(s->idxFieldPrefix);
    s->idxFieldPrefix = strDup("DOCUMENT");
  }
  s->idxFieldPathPrefix = joinPath(s->idxFieldPrefix, "");
  s->xmlFieldPrefix = r.text("Server", "XMLFieldPrefix", "/");
  char *format = r.text("Server", "DefaultDocumentFormat", "XML");
  // Only the first three letters count, in either case: "idx" and "IDX2" give 0, and everything
  // else, including a missing text, gives 1.
  s->defaultDocumentFormat = (format && strncasecmp(format, "IDX", 3) == 0) ? 0 : 1;
  std::free(format);

  s->minFieldLength = r.integer("SectionBreaking", "MinFieldLength", 100);
  s->maxSectionLength = r.integer("SectionBreaking", "MaxSectionLength", 1000);
  if (s->maxSectionLength < 200) {
    elogApplication(LOG_LEVEL_WARNING, "The minimum value for the maximum section length is 200 bytes.\n");
    s->maxSectionLength = 200;
  }
  s->idxUseZelSection = r.flag("SectionBreaking", "IDXUseZELSection", 1);
  s->delayedSync = r.flag("Server", "DelayedSync", 0);
  s->maxSyncDelay = r.integer("Server", "MaxSyncDelay", 120);
  // A value outside the range is not moved to the nearest bound: 4000 becomes 120, not 3600.
  if (s->maxSyncDelay < 5 || s->maxSyncDelay > 3600) {
    elogApplication(LOG_LEVEL_WARNING,
                    "Warning the MaxSyncDelay parameter must be withing the range 5 - 3600 seconds. Defaulting to "
                    "120\n");
    s->maxSyncDelay = 120;
  }
  s->cantHaveFieldCsvs = r.converted("Server", "CantHaveFieldCSVs", "");
  s->mustHaveFieldCsvs = r.converted("Server", "MustHaveFieldCSVs", "");
  charsetUtf8ToUpperReplace(&s->cantHaveFieldCsvs);
  charsetUtf8ToUpperReplace(&s->mustHaveFieldCsvs);
  s->stripXmlWhiteSpace = r.flag("Server", "StripXMLWhiteSpace", 1);
  s->showResults = r.flag("Server", "ShowResults", 1);

  setOperatorTable(s);
  // From here on the step can fail, so each error path has to free the record before it returns;
  // *out is still NULL then.
  int rc = settingsReadDatabases(cfg, s);
  if (rc != SETTINGS_OK) {
    freeRecord(s);
    return rc;
  }

  // The language types, then the field properties: the properties look the
  // types up, and make the hash field rows anew (the single "*/ZELREFERENCE"
  // row when no Reference property names fields).
  if (!langtypeConfigure(cfg, s)) {
    freeRecord(s);
    return SETTINGS_ERR_LANGUAGE;
  }
  fieldpropReadConfig(cfg, s);

  // [SERVER] threads.
  s->serverPort = r.integer("SERVER", "Port", -1);
  // An override from the service layer wins over the configured port; -1 means there is none.
  if (serviceGetOxaPortOverride() != -1) s->serverPort = serviceGetOxaPortOverride();
  s->queryThreadCount = r.integer("SERVER", "MaximumThreads", -1);
  // MaximumThreads wins and Threads is asked only when it gives -1.
  if (s->queryThreadCount == -1) s->queryThreadCount = r.integer("SERVER", "Threads", 10);
  s->actionServer = (s->serverPort != -1 && s->queryThreadCount != -1) ? 1 : 0;
  s->extraThreadCount = 0;
  s->totalThreadCount = s->queryThreadCount + s->extraThreadCount + 2;
  // Two threads are added to the query threads, so 3 of them pass (3 + 0 + 2 = 5) and 4 are
  // refused with 6. The number is not cut down; the whole load fails.
  if (s->totalThreadCount > SETTINGS_MAX_THREADS) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Number of query threads too high.\n");
    freeRecord(s);
    return SETTINGS_ERR_THREADS;
  }
  *out = s;
  return SETTINGS_OK;
}

// Not for a published record: the shared pointer's deleter frees that one, and a second free would
// follow.
void settingsFreeRecord(EngineSettings **settings) {
  if (!settings) return;
  freeRecord(*settings);
  *settings = nullptr;
}

void settingsPublish(EngineSettings *settings) {
  // Id 0 stands for "not set yet". The ids are found when the databases are opened, not in the
  // configuration, so without this copy a reload would lose them. An id the new record already has
  // is kept.
  if (std::shared_ptr<const EngineSettings> previous = g_current.load(); previous && settings) {
    if (settings->bestTermsFieldId == 0) settings->bestTermsFieldId = previous->bestTermsFieldId;
    if (settings->referenceFieldId == 0) settings->referenceFieldId = previous->referenceFieldId;
  }
  // The custom deleter is needed because the record comes from calloc and owns its texts; a plain
  // delete would be wrong for both. It runs in whichever thread drops the last reference.
  std::shared_ptr<const EngineSettings> fresh(settings, [](const EngineSettings *s) {
    freeRecord(const_cast<EngineSettings *>(s));
  });
  g_current.store(std::move(fresh));
}

std::shared_ptr<const EngineSettings> settingsGet() { return g_current.load(); }

void settingsSetFieldIds(int32_t bestTermsFieldId, int32_t referenceFieldId) {
  // The local pointer keeps the record alive during the writes, even if another one is published
  // meanwhile.
  std::shared_ptr<const EngineSettings> current = g_current.load();
  if (!current) return;
  // The record was made writable and is shared read-only; these two words
  // are written only while no reader looks at them (see the header).
  auto *s = const_cast<EngineSettings *>(current.get());
  if (bestTermsFieldId >= 0) s->bestTermsFieldId = bestTermsFieldId;
  if (referenceFieldId >= 0) s->referenceFieldId = referenceFieldId;
}

void settingsSetDefaultConfig(const char *text) { g_defaultText = text; }
int settingsUsedDefaultConfig() { return g_usedDefault; }

ConfigFile *settingsGetConfig() { return g_config; }

// The name belongs to the configuration object, so it is valid only until the next load frees that
// object.
const char *settingsGetConfigFileName() { return g_config ? g_config->fileName : nullptr; }

void settingsFree() {
  // Drops just the engine's own reference. The configuration object and the concept parsers are
  // not touched here.
  g_current.store(nullptr);
  for (int32_t i = 0; i < ENGINE_SLOT_COUNT; i++) {
    ThreadSlot *slot = engineGetThreadSlot(i);
    if (!slot) continue;
    // The slot owns its directory string, so it is freed here and cleared to keep a second call
    // harmless.
    std::free(slot->conversion.tableDirectory);
    slot->conversion.tableDirectory = nullptr;
    slot->conversion.languageType = -1;
  }
}

int settingsRead() { return settingsReadChecked(1); }

int settingsReadChecked(int checkStored) {
  // The old parser and configuration go first, so pointers obtained earlier from
  // settingsGetGlobalConceptParser or settingsGetConfig must not be used after a load starts.
  if (g_globalParser) langConceptParserDestroy(&g_globalParser);
  configFree(&g_config);
  if (serviceOpenConfig(&g_config, nullptr, 1) != 0 || !g_config) {
    // The shell's own name failed: the engine's fallback name.
    configFree(&g_config);
    if (serviceOpenConfig(&g_config, "ZEL.INI", 1) != 0 || !g_config) configFree(&g_config);
  }
  g_usedDefault = 0;
  if (!g_config) {
    g_config = openDefaultConfig();
    if (g_config) {
      g_usedDefault = 1;
    } else {
      // No log stream exists yet: the line goes to the global log as well.
      elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to read config file %s\n", "ZEL.INI");
      logPrintf("Error: Unable to read config file %s\n", "ZEL.INI");
      serviceExit(SERVICE_EXIT_FAILURE);
    }
  }
  // The log is reopened from the new configuration before the settings are read, so that the
  // messages of settingsReadConfig go to the log it describes.
  elogClose();
  elogOpen(g_config);
  if (g_usedDefault)
    elogApplication(LOG_LEVEL_ALWAYS, "No configuration file %s: using the built-in configuration.\n",
                    settingsGetConfigFileName());

  EngineSettings *s = nullptr;
  int rc = settingsReadConfig(g_config, &s);
  // A start that cannot go on never ends with 0.
  if (rc != SETTINGS_OK) serviceExit(SERVICE_EXIT_FAILURE);
  // Reached only with a complete record, since serviceExit is relied on not to return. The record
  // is still private to this function, so the steps up to settingsPublish may change it.
  databaseLoadFromSettings(s);
  // An index that exists keeps the structural settings it was made with.
  if (checkStored) {
    std::string stored = std::string(s->mainPath ? s->mainPath : ".") + "/" + CONFIGDB_FILE_NAME;
    // Without a readable stored file, as with a new index, the configured values stand as they
    // are.
    if (fileCheckReadable(stored.c_str()) == 0) configdbCheck(s, s->mainPath, nullptr);
  }

  engineLowDisk = 0;
  for (int32_t i = 0; i < ENGINE_SLOT_COUNT; i++) {
    ThreadSlot *slot = engineGetThreadSlot(i);
    if (!slot) continue;
    std::free(slot->conversion.tableDirectory);
    // Each slot gets its own copy, because the record and its string may be freed by a later
    // reload while the slot lives on.
    slot->conversion.tableDirectory = strDup(s->languageDirectory);
    slot->conversion.languageType = -1;
  }
  // A value that cannot be read counts as 0, so a setting from before a reload does not linger.
  uint32_t fast = 0;
  if (osRegGetDword(OS_REG_HKCU, "SOFTWARE\\tamrix", "FastIndex", &fast) == 0) engineFastIndex = static_cast<int32_t>(fast);
  else engineFastIndex = 0;
  engineUserIdle = 0;
  if (ZelHandle *client = engineGetClient()) zelSetEncryption(client, s->encryption);
  // Must come last: ownership passes to the shared pointer and other threads can see the record
  // from here on, so s is not touched again.
  settingsPublish(s);
  return 1;
}

void settingsCreateConceptParsers() {
  TextContext *context = engineGetTextContext();
  // Destroys an existing parser before making the new one, so the function can be called again
  // after each reload. Slots and the global parser share one text context.
  auto make = [context](ConceptParser **holder) {
    if (*holder) langConceptParserDestroy(holder);
    int rc = langConceptParserCreate(holder, context);
    if (rc != 0) {
      elogApplication(LOG_LEVEL_ALWAYS, "Error cannot create concept parser (%d).Exiting\n", rc);
      serviceExit(-1);
    }
  };
  for (int32_t i = 0; i < ENGINE_SLOT_COUNT; i++) {
    ThreadSlot *slot = engineGetThreadSlot(i);
    if (slot) make(&slot->conceptParser);
  }
  make(&g_globalParser);
}

ConceptParser *settingsGetGlobalConceptParser() { return g_globalParser; }

void settingsGetOperatorLevels(const int32_t **counts, const int32_t (**rows)[SETTINGS_OPERATOR_ROW]) {
  // The table is the same in every record; a static copy outlives them all.
  static EngineSettings table;
  static std::once_flag once;
  std::call_once(once, [] { setOperatorTable(&table); });
  if (counts) *counts = table.operatorCounts;
  if (rows) *rows = table.operatorRows;
}

char *settingsDumpSection(const char *fileName, const char *section) {
  ConfigFile *cfg = nullptr;
  // Either argument may be NULL. The holder is freed on the failure path as well, in case opening
  // left an object behind.
  if (!fileName || !section || configOpenFlags(&cfg, fileName, 0) != 0 || !cfg) {
    configFree(&cfg);
    return nullptr;
  }
  // The text is a separate copy, so the configuration can be closed before it is returned. The
  // caller frees it.
  char *result = settingsDumpConfigSection(cfg, section);
  configFree(&cfg);
  return result;
}

char *settingsDumpConfigSection(const ConfigFile *cfg, const char *section) {
  if (!cfg || !section) return nullptr;
  // A section without keys still gives its heading line, so NULL tells a missing section from an
  // empty one.
  ConfigSection *found = configFindSection(cfg, section);
  char *result = nullptr;
  if (found) {
    std::string text("[");
    // The heading uses the spelling in the file rather than the one asked for, and falls back to
    // the argument when none was kept.
    text.append(found->nameAsWritten ? found->nameAsWritten : section).append("]\n");
    for (ConfigKey *k = found->firstKey; k; k = k->next)
      text.append(k->nameAsWritten ? k->nameAsWritten : "").append("=").append(k->value ? k->value : "").append("\n");
    result = strDup(text.c_str());
  }
  return result;
}
