// enginesettings: EngineSettings, the record every engine component reads
// its limits, paths and switches from, filled from the engine's
// configuration at start-up and on every reload; the database list
// ([Databases]), the hash field table, the Boolean operator precedence table,
// the per-thread concept parsers and the dump of one configuration section.
//
// Publication: the record is immutable once published. settingsGet hands
// out a shared pointer to the current record; readers take no lock and keep
// the record they got for as long as they hold the pointer; settingsRead
// publishes a new record and the old one is freed when its last reader lets
// go. The FastIndex and user-idle words change while the engine runs and
// live beside the record (enginerun.h).
//
// Errors: settingsReadConfig reports the failures the engine cannot survive
// as result codes after their log lines; settingsRead ends the process on
// them (serviceExit), as the engine's start-up and reload require. Out-of-
// range numbers are clamped with their messages; unknown words fall back.
// The configuration object read last stays open (settingsGetConfig) and is
// bound to the file actually opened, so that saves go back to that file.
#pragma once

#include <cstdint>
#include <memory>

struct ConfigFile;

// settingsReadConfig results.
constexpr int SETTINGS_OK = 0;
constexpr int SETTINGS_ERR_THREADS = -1;         // more than five threads in all
constexpr int SETTINGS_ERR_DUPLICATE_DB = -2;    // two databases of one name
constexpr int SETTINGS_ERR_MEMORY = -3;          // no memory for the record
constexpr int SETTINGS_ERR_LANGUAGE = -4;        // the language types could not be configured

constexpr int32_t SETTINGS_MAX_DATABASES = 16;
constexpr int32_t SETTINGS_DATABASE_NAME_SIZE = 64;  // names up to 63 characters
constexpr int32_t SETTINGS_MAX_HASH_FIELDS = 32;
constexpr int32_t SETTINGS_MAX_THREADS = 5;
constexpr int32_t SETTINGS_OPERATOR_LEVELS = 6;
constexpr int32_t SETTINGS_OPERATOR_ROW = 10;

// One row of the hash field table.
struct HashFieldEntry {
  char *fieldSpec;         // field patterns of a reference field (owned)
  int32_t trimSpaces;      // the property's TrimSpaces flag
  int32_t killDuplicates;  // of the running index job
  int32_t anyDatabase;     // of the running index job
  int32_t reserved;
};

// One entry of [Databases], as the database table takes it over.
struct SettingsDatabase {
  char name[SETTINGS_DATABASE_NAME_SIZE];  // empty: an unnamed entry
  int32_t readOnly;                        // [<name>] DatabaseReadOnly
};

struct EngineSettings {
  int32_t configurationEncoding;   // [Server] ConfigurationEncoding id, 0 when unset or unknown
  char *dyntermPath;               // absolute directories ([Paths])
  char *nodetablePath;
  char *mainPath;
  char *logPath;
  char *statusPath;
  char *languageDirectory;         // [LanguageTypes] LanguageDirectory, absolute
  int32_t refLog;
  int32_t logQueryTimes;
  int32_t compactScheduled;        // [Schedule] Compact
  int32_t expiryScheduled;         // no key: 0
  int32_t scheduleHour, scheduleMinute;  // [Schedule] CompactTime
  int64_t nextCompactionTime;      // the schedules compute it (0 until then)
  int32_t scheduleInterval;        // 86400
  int64_t nextExpiryTime;          // 0 until the schedules first run
  int32_t indexThreadPriority;     // -1 lower, 0 normal, 1 higher
  char *indexThreadPriorityWord;   // upper-cased
  int32_t preCompactionBackup;
  char *preCompactionBackupPath;
  int32_t backupGrouped, backupCompress;  // no key: 0
  int32_t backupScheduled;         // no key: 0
  int64_t nextBackupTime;          // 0 until the schedules first run
  int32_t delayedSync;
  int32_t maxSyncDelay;            // seconds, 5 to 3600
  int32_t termsPerDoc;             // at most 50
  int32_t termSize;                // at most 127
  int32_t deleteAfterAdd;
  int32_t diskHash;                // always 100000
  int32_t refHashes, refDocs;
  char *documentDelimiterCsvs;     // upper-cased UTF-8
  char *killDuplicates;            // upper-cased
  char *xmlFieldPrefix;
  char *idxFieldPrefix;
  char *idxFieldPathPrefix;        // idxFieldPrefix + "/"
  int32_t defaultDocumentFormat;   // 0 IDX, 1 XML
  char *cantHaveFieldCsvs, *mustHaveFieldCsvs;  // upper-cased UTF-8
  int32_t addFieldIfNotFound, actionsPrintAllSections;
  int32_t printFieldsPresent;      // no key: set by the XML field-name table
  int32_t stripXmlWhiteSpace, preAllocateDiskSpace;
  int32_t nodetableCompression, nodetableFieldCompressionLimit, nodetableStoreContent;  // no key
  int32_t maxResults, totalResultsPredictionThreshold, maxQueryTerms, maxBestTermsToExamine;
  int32_t combineSections;
  char *combineFieldsCsvs;         // upper-cased
  int32_t showResults;
  int32_t numericChunkSize, alphanumericChunkSize, fieldChecksum;  // no key
  int32_t noSuggestNums, suggestTerms;
  double maxBiasWeight, maxBiasRange;
  int32_t indexCacheHashSize;      // always 1000
  int32_t indexCacheMaxSize, indexCacheWriteLockIterator, indexCacheWriteLockIteratorIdle;  // KB, 1024..16384
  int32_t termCacheHash, termCacheMaxSize;  // KB, 1024..16384
  int32_t caseSensitiveFieldNames;  // no key: 0
  char *dateFormatCsvs;
  int32_t roundDays, extendedDateRange;
  int32_t queryPort, indexPort;    // configured; no port is listened on
  int32_t servicePort;             // the service shell's, -1 without a service object
  char *queryClients, *indexClients;  // address lists after host-name resolution
  int32_t extraThreadCount;        // always 0
  int32_t minFieldLength, maxSectionLength, idxUseZelSection;
  char *defaultLanguageType, *defaultLanguage;  // filled by the language type configuration
  int32_t defaultEncoding, defaultLanguageCode;
  int32_t actionServer;            // 1 when [SERVER] Port and the thread count are both configured
  int32_t serverPort;              // [SERVER] Port (or "-oxaport"), -1 when unset
  int32_t queryThreadCount;        // [SERVER] MaximumThreads, else Threads
  int32_t totalThreadCount;        // query threads + extra + 2, at most 5
  int32_t queryLogTruncateLength;  // 3999 to 15999
  int32_t bestTermsFieldId, referenceFieldId;  // set by the database opening
  int32_t recvTimeOut;             // [Server] RecvTimeOut, seconds
  int32_t encryption;              // [Server] Encryption: the request-path scrambling mode

  // File names in MainPath.
  char *indexQueueFile, *statsFile, *infoFile, *compactStatusFile, *nodetableCompactFile;

  int32_t databaseCount;           // entries read from [Databases]
  SettingsDatabase databases[SETTINGS_MAX_DATABASES];
  int32_t hashFieldCount;
  HashFieldEntry hashFields[SETTINGS_MAX_HASH_FIELDS];
  int32_t operatorCounts[SETTINGS_OPERATOR_LEVELS];
  int32_t operatorRows[SETTINGS_OPERATOR_LEVELS][SETTINGS_OPERATOR_ROW];
};

// The base directory of the default paths: $XDG_DATA_HOME (else
// ~/.local/share) + "/tamrix/pzel4"; "." when neither can be had. New string.
char *settingsBaseDirectory();

// Fills a new record from cfg (its messages go to the engine log): SETTINGS_OK
// with *out set, or a SETTINGS_ERR_* code after its message with *out NULL.
// Touches nothing outside the record (no directories, no flags).
int settingsReadConfig(const ConfigFile *cfg, EngineSettings **out);

// Frees a record that was never published, and clears the holder.
void settingsFreeRecord(EngineSettings **settings);

// Publishes a record (taking it over); readers of the old one keep theirs.
void settingsPublish(EngineSettings *settings);
// The field ids the database opening finds (ZELBESTTERMS and the
// reference field) written into the published record; a record published
// later by a configuration reload takes them over while its own are 0.
// Called under the engine write lock or before other threads run; a
// negative value leaves that id as it is.
void settingsSetFieldIds(int32_t bestTermsFieldId, int32_t referenceFieldId);

// The current record (NULL before the first settingsRead).
std::shared_ptr<const EngineSettings> settingsGet();

// Opens the engine's configuration (the shell's "%s.cfg", else "ZEL.INI"),
// reopens the engine log from it, reads and publishes the settings, clears
// the low-disk flag, refreshes the thread slots' text contexts and the
// engine client's scrambling mode. Failures the engine cannot survive end
// the process. An index whose "config.db" exists in MainPath has its stored
// structural settings applied to the record before it is published (a
// stored file that cannot be read ends the process). Returns 1.
int settingsRead();
// settingsRead, with the stored-settings check only when checkStored is set
// (a re-initialisation writes a new "config.db" from the settings instead).
int settingsReadChecked(int checkStored);

// The configuration text used when neither the shell's configuration file
// nor "ZEL.INI" exists (NULL: none; the text is not copied and must live as
// long as the process). The object made from it is bound to the shell's
// file name, so a later save creates that file.
void settingsSetDefaultConfig(const char *text);
// 1 when the last settingsRead used that text.
int settingsUsedDefaultConfig();

// Unpublishes the record (readers keep theirs) and clears the slots' text
// contexts.
void settingsFree();

// The configuration object settingsRead opened (it stays open), NULL before.
ConfigFile *settingsGetConfig();
// The name of the file it was read from.
const char *settingsGetConfigFileName();

// Reads [Databases] into the record: SETTINGS_OK or SETTINGS_ERR_DUPLICATE_DB.
int settingsReadDatabases(const ConfigFile *cfg, EngineSettings *settings);

// For each thread slot, then the global parser: a new concept parser bound
// to the engine's text context (the old one destroyed). A failure logs
// "Error cannot create concept parser (%d).Exiting\n" and ends the process
// with -1.
void settingsCreateConceptParsers();

// The engine's global concept parser, NULL before settingsCreateConceptParsers.
struct ConceptParser *settingsGetGlobalConceptParser();

// The six counts and the six rows of ten operator codes of the current
// record (NULL before settingsRead).
void settingsGetOperatorLevels(const int32_t **counts, const int32_t (**rows)[SETTINGS_OPERATOR_ROW]);

// New text: "[section]" and then "key=value\n" per key in file order; NULL
// when the file cannot be opened or has no such section.
char *settingsDumpSection(const char *fileName, const char *section);
// The same from a configuration object in memory (NULL without the section).
char *settingsDumpConfigSection(const ConfigFile *cfg, const char *section);
