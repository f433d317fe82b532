#include "engine/indexing/indexcmdadd.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexjob.h"
#include "engine/indexing/indexqueue.h"
#include "engine/store/database.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "engine/store/langtype.h"
#include "engine/store/xmlfields.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/url.h"
#include "foundation/utf8.h"
#include "foundation/wildcard.h"
#include "service/logstream.h"

namespace {

IndexcmdAddHooks g_hooks{};  // NULL slots: the job runner's own functions

// Where option values end.
constexpr const char *kValueEnd = "&\r\n";
constexpr const char *kDatabaseEnd = "&+% \r\n";
constexpr const char *kPrefixEnd = "&";
// Where the file name ends.
constexpr const char *kFileNameEnd = "&\r\n";
// The separators of the field-spec lists and of the old KILLDUPLICATES form.
constexpr const char *kListSeparators = ",";
constexpr const char *kOldKillSeparators = "_+ ,";

const char *textOf(const char *text) { return text ? text : ""; }

bool hasOption(const char *parameters, const char *key) { return strFindNoCase(parameters, key) != nullptr; }

// The value after the first case-insensitive occurrence of key, up to the
// first byte of ends; false when the key does not occur.
bool findOption(const char *parameters, const char *key, const char *ends, std::string *value) {
  const char *at = strFindNoCase(parameters, key);
  if (!at) return false;
  const char *start = at + std::strlen(key);
  value->assign(start, std::strcspn(start, ends));
  return true;
}

// Field names are compared upper-cased unless they are case-sensitive.
void upperCaseFieldList(std::string *text, int caseSensitive) {
  if (caseSensitive || text->empty()) return;
  int32_t length = charsetUtf8ToUpper(text->data(), text->c_str());
  text->resize(static_cast<size_t>(length));
}

// A field list: the command's value (upper-cased as field names are), else
// the fallback.
std::string fieldListOption(const char *parameters, const char *key, const char *fallback, int caseSensitive) {
  std::string value;
  if (!findOption(parameters, key, kValueEnd, &value)) value = textOf(fallback);
  upperCaseFieldList(&value, caseSensitive);
  return value;
}

struct PatternListFree {
  void operator()(PatternList *list) const { strPatternListFree(&list); }
};
using PatternListPtr = std::unique_ptr<PatternList, PatternListFree>;

PatternList *createEmptyList(int caseSensitive) {
  PatternList *list = static_cast<PatternList *>(memAllocZero(sizeof(PatternList)));
  if (list) list->caseSensitive = caseSensitive ? 1 : 0;
  return list;
}

// Fills the list from a comma-separated text (an empty text leaves it
// empty): false only when memory ran out.
bool fillList(PatternList *list, const std::string &text) {
  if (text.empty()) return true;
  PatternList *holder = list;
  return strPatternListParse(text.c_str(), kListSeparators, &holder) == 1;
}

// The escapes urlDecode turns into one byte each ('%' and two hexadecimal
// digits, read left to right).
size_t countUrlEscapes(const std::string &text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      count++;
      i += 3;
    } else {
      i++;
    }
  }
  return count;
}

int32_t logNoMemory() {
  elogApplication(LOG_LEVEL_ALWAYS, "Indexing Error: Insufficient memory.  Aborting indexing operation\n");
  return INDEXCMD_ADD_NO_MEMORY;
}

int32_t runJob(const IndexcmdAddJob &job) {
  if (g_hooks.runIndexFile) return g_hooks.runIndexFile(g_hooks.ctx, &job);
  return indexerRunIndexFile(job.fileName, job.killDuplicates, job.queueId, job.fieldPrefix, job.excludeFields,
                             job.includeFields, job.documentDelimiters, job.xml, job.database, job.languageType,
                             job.securityType, job.stripXmlWhiteSpace);
}

int32_t detectFormat(const char *fileName) {
  if (g_hooks.detectFileFormat) return g_hooks.detectFileFormat(g_hooks.ctx, fileName);
  return indexerDetectFileFormat(fileName);
}

// One item of the old KILLDUPLICATES form as a field spec, with its comma.
void appendOldKillItem(std::string item, std::string *out) {
  // A REFERENCEMATCH item names a percentage, not a field: its digits
  // (also a final '2') stay as they are.
  if (item.rfind("REFERENCEMATCH", 0) == 0) {
    *out += item;
    *out += ',';
    return;
  }
  bool anyDatabase = false;
  if (item.back() == '2' && !(item.size() >= 2 && item[item.size() - 2] == '=')) {
    item.pop_back();
    anyDatabase = true;
  }
  if (item == "REFERENCE") *out += "*/ZELREFERENCE";
  else if (item[0] != '*' && !(item.size() >= 2 && item[1] == '/')) *out += "*/" + item;
  else *out += item[0] == '/' ? item.substr(1) : item;
  if (anyDatabase) *out += "=2";
  *out += ',';
}

std::string settleKillDuplicates(const char *parameters, const char *configured) {
  std::string text;
  if (!findOption(parameters, "&KILLDUPLICATES=", kValueEnd, &text)) {
    text = configured;
  } else if (text.rfind("NOOP", 0) == 0) {
    text = configured;
    elogIndex(LOG_LEVEL_FULL, "Detected NOOP killmode, using default killmode in cfg file: %s\n", configured);
  }
  if (text.empty() || hasOption(parameters, "&v4")) return text;
  elogIndex(LOG_LEVEL_FULL, "Transforming old format KILLDUPLICATES: %s\n", text.c_str());
  std::string result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of(kOldKillSeparators, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) appendOldKillItem(text.substr(start, end - start), &result);
    start = end + 1;
  }
  elogIndex(LOG_LEVEL_FULL, "New KILLDUPLICATES: %s\n", result.c_str());
  return result;
}

int32_t addFile(const char *parameters, int32_t id) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  int caseSensitive = s ? s->caseSensitiveFieldNames : 0;

  // 1. The exclude, include-only and delimiter lists, empty.
  PatternListPtr exclude(createEmptyList(caseSensitive));
  PatternListPtr include(createEmptyList(caseSensitive));
  PatternListPtr delimiters(createEmptyList(caseSensitive));
  if (!exclude || !include || !delimiters) return logNoMemory();

  // 2. The file name.
  std::string fileName(parameters, std::strcspn(parameters, kFileNameEnd));
  if (fileName.empty()) {
    elogIndex(LOG_LEVEL_ERROR, "Indexing Error: No valid filename was supplied\n");
    return INDEXCMD_ADD_REFUSED;
  }

  // 3. Room for the job on the index volumes.
  if (!indexcmdAddCheckFreeSpace()) {
    elogApplication(LOG_LEVEL_ALWAYS, "Indexing Error: Insufficient disk space.  Aborting indexing operation\n");
    engineLowDisk = 1;
    return INDEXCMD_ADD_NO_DISK_SPACE;
  }
  engineLowDisk = 0;

  // 4. The name is URL text. A "%00" would end it early and name another
  // file than the one asked for: such a name opens nothing.
  size_t decodedLength = fileName.size() - 2 * countUrlEscapes(fileName);
  urlDecode(fileName.data());
  bool cutShort = std::strlen(fileName.c_str()) != decodedLength;
  fileName.resize(std::strlen(fileName.c_str()));
  const char *name = fileName.c_str();
  FILE *probe = cutShort ? nullptr : fileOpen(name, "rb");
  if (!probe) {
    elogIndex(LOG_LEVEL_ERROR, "Indexing Error: Cannot open index file \"%s\"\n", name);
    return INDEXCMD_ADD_NOT_OPENED;
  }
  fileClose(probe);

  // 5.
  bool deleteAsked = hasOption(parameters, "&DELETE");

  // 6. A cancel that came while the command waited.
  if (indexqueueGetStatus(id, 1) == INDEXQ_STATUS_CANCEL) {
    elogIndex(LOG_LEVEL_NORMAL, "Indexing of \"%s\" aborted. Status set to cancelled.\n", name);
    return INDEXCMD_ADD_CANCELLED;
  }
  indexqueueSetStatus(id, 0, 1);

  // 7. The document format.
  int xml = 0;
  if (hasOption(parameters, "&DOCUMENTFORMAT=XML")) {
    xml = 1;
  } else if (hasOption(parameters, "&DOCUMENTFORMAT=IDX")) {
    xml = 0;
  } else {
    int32_t detected = detectFormat(name);
    if (detected == 0) {
      elogIndex(LOG_LEVEL_NORMAL, "Autodetect index file format: Index file \"%s\" is IDX format\n", name);
    } else if (detected == 1) {
      elogIndex(LOG_LEVEL_NORMAL, "Autodetect index file format: Index file \"%s\" is XML format\n", name);
    } else {
      elogIndex(LOG_LEVEL_WARNING,
                "Indexing Warning: Unable to autodetect format of index file \"%s\", using default from "
                "configuration file\n",
                name);
    }
    xml = detected == 1 || (detected != 0 && s && s->defaultDocumentFormat == 1);
  }

  // 8. The target database. A deleted slot is no database: its name is
  // that of every deleted slot.
  int32_t database = -1;
  std::string databaseName;
  if (findOption(parameters, "&ZELDBNAME=", kDatabaseEnd, &databaseName)) {
    if (!databaseName.empty()) {
      database = databaseFind(databaseName.c_str());
      if (database == DATABASE_NOT_FOUND || databaseIsDeleted(database)) {
        elogIndex(LOG_LEVEL_ERROR, "Database (%s) not found. Not indexing\n", databaseName.c_str());
        return INDEXCMD_ADD_NO_DATABASE;
      }
    }
    if (databaseIsReadOnly(database)) {
      elogIndex(LOG_LEVEL_ERROR, "Database (%s) is read-only. Not indexing\n", databaseGetRecord(database)->name);
      return INDEXCMD_ADD_REFUSED;
    }
  }

  // 9. The field prefix, the field lists, the exclude and include-only lists.
  std::string fieldPrefix;
  if (!findOption(parameters, "&IDXFIELDPREFIX=", kPrefixEnd, &fieldPrefix))
    fieldPrefix = textOf(s ? (xml ? s->xmlFieldPrefix : s->idxFieldPrefix) : nullptr);
  std::string indexFields = fieldListOption(parameters, "&INDEXFIELDS=", nullptr, caseSensitive);
  std::string dateFields = fieldListOption(parameters, "&DATEFIELDS=", nullptr, caseSensitive);
  std::string databaseFields = fieldListOption(parameters, "&DATABASEFIELDS=", nullptr, caseSensitive);
  std::string expiryDateFields = fieldListOption(parameters, "&EXPIRYDATEFIELDS=", nullptr, caseSensitive);
  std::string sectionFields = fieldListOption(parameters, "&SECTIONFIELDS=", nullptr, caseSensitive);
  std::string flattenFields = fieldListOption(parameters, "&FLATTENINDEXFIELDS=", nullptr, caseSensitive);
  std::string languageFields = fieldListOption(parameters, "&LANGUAGEFIELDS=", nullptr, caseSensitive);
  std::string cantHave =
      fieldListOption(parameters, "&CANTHAVEFIELDS=", s ? s->cantHaveFieldCsvs : nullptr, caseSensitive);
  std::string mustHave =
      fieldListOption(parameters, "&MUSTHAVEFIELDS=", s ? s->mustHaveFieldCsvs : nullptr, caseSensitive);
  // A list that could not be made would let the job index what it excludes.
  if (!fillList(exclude.get(), cantHave) || !fillList(include.get(), mustHave)) return logNoMemory();

  // 10. The language type of every document.
  int32_t languageType = 0;
  std::string languageName;
  if (findOption(parameters, "&LANGUAGETYPE=", kValueEnd, &languageName)) {
    if (!languageName.empty()) {
      elogApplication(LOG_LEVEL_ALWAYS, "LanguageType set to %s.\n", languageName.c_str());
      languageType = langtypeCodeForName(languageName.c_str());
    }
    if (languageType == 0) {
      elogIndex(LOG_LEVEL_ERROR, "LanguageType (%s) not found. Not indexing\n", languageName.c_str());
      return INDEXCMD_ADD_NO_LANGUAGE_TYPE;
    }
  }

  // 11. The security type: the engine has none, so any is refused.
  std::string securityName;
  if (findOption(parameters, "&SECURITYTYPE=", kValueEnd, &securityName)) {
    if (!securityName.empty()) elogApplication(LOG_LEVEL_ALWAYS, "SecurityType set to %s.\n", securityName.c_str());
    elogIndex(LOG_LEVEL_ERROR, "SecurityType (%s) not found. Not indexing\n", securityName.c_str());
    return INDEXCMD_ADD_NO_SECURITY_TYPE;
  }

  // 12. The title lists and the document delimiters. The security and ACL
  // lists of a command have no field property to replace.
  std::string titleFields = fieldListOption(parameters, "&TITLEFIELDS=", nullptr, caseSensitive);
  std::string delimiterList = fieldListOption(parameters, "&DOCUMENTDELIMITERS=",
                                              s ? s->documentDelimiterCsvs : nullptr, caseSensitive);
  if (!fillList(delimiters.get(), delimiterList)) return logNoMemory();

  // 13. The command's field properties.
  xmlfieldsApplyProperties(engineGetStores()->xmlFields, indexFields.c_str(), dateFields.c_str(),
                           expiryDateFields.c_str(), sectionFields.c_str(), databaseFields.c_str(),
                           flattenFields.c_str(), languageFields.c_str(), 0, 0, titleFields.c_str(), 0);
  elogIndex(LOG_LEVEL_FULL,
            "XML Index Field options: IndexFields='%s' DateFields='%s' ExpiryDateFields='%s' SectionFields='%s' "
            "DatabaseFields='%s' CantHaveFields='%s' MustHaveFields='%s'\n",
            indexFields.c_str(), dateFields.c_str(), expiryDateFields.c_str(), sectionFields.c_str(),
            databaseFields.c_str(), cantHave.c_str(), mustHave.c_str());

  // 14.
  std::string killDuplicates = settleKillDuplicates(parameters, textOf(s ? s->killDuplicates : nullptr));

  // 15. The job.
  IndexcmdAddJob job{name,         killDuplicates.c_str(), id,       fieldPrefix.c_str(),
                     exclude.get(), include.get(),         delimiters.get(), xml,
                     database,     languageType,           0,        s ? s->stripXmlWhiteSpace : 0};
  int32_t result = runJob(job);

  // 16. The file goes only once its documents are in the index; after a
  // failure it stays for the command to be run again.
  if (deleteAsked || (s && s->deleteAfterAdd)) {
    if (result == INDEXCMD_ADD_SUCCESS) {
      // With delayed sync the documents wait in the index cache for a later
      // commit; until it is made the file is their only durable copy, which
      // a start after a crash would need to run the command again.
      if (s && s->delayedSync) {
        int32_t pending = 1;
        indexerDelayedSync(&pending, nullptr, 1);
      }
      elogIndex(LOG_LEVEL_NORMAL, "Deleting index file \"%s\"\n", name);
      if (!fileDelete(name)) elogIndex(LOG_LEVEL_WARNING, "Indexing Warning: Unable to delete index file \"%s\"\n", name);
    } else {
      elogIndex(LOG_LEVEL_NORMAL, "Index file \"%s\" kept: the indexing did not succeed (%d)\n", name,
                static_cast<int>(result));
    }
  }
  return result;
}

}  // namespace

int32_t indexcmdAdd(const char *parameters, int32_t id) {
  try {
    return addFile(parameters ? parameters : "", id);
  } catch (const std::exception &) {  // no memory for a text of the command
    return logNoMemory();
  }
}

int indexcmdSettleKillDuplicates(const char *parameters, const char *configured, char **out) {
  if (!out || *out) return INDEXCMD_KILL_BAD_ARGUMENT;
  try {
    std::string text = settleKillDuplicates(parameters ? parameters : "", textOf(configured));
    *out = strDup(text.c_str());
  } catch (const std::exception &) {
    *out = nullptr;
  }
  return *out ? INDEXCMD_KILL_OK : INDEXCMD_KILL_NO_MEMORY;
}

int indexcmdAddCheckFreeSpace() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return 1;
  for (const char *dir : {s->dyntermPath, s->nodetablePath, s->mainPath})
    if (dir && *dir && !engineCheckDiskSpace(dir, INDEXCMD_ADD_MIN_FREE_BYTES)) return 0;
  return 1;
}

void indexcmdAddInstallHandler() { indexerSetCommandHandler("ZELADD?", indexcmdAdd); }

void indexcmdAddSetHooks(const IndexcmdAddHooks *hooks) { g_hooks = hooks ? *hooks : IndexcmdAddHooks{}; }
