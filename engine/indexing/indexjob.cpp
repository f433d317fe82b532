/*
 * Runs one index command over an IDX file: a job is set up from the stores and settings, the
 * parser is driven, and each parsed document becomes a node with reference hashes, postings and
 * stored fields. The parser calls back through a JobRun to add, delete, report status, ask whether
 * to stop and close a batch. Adding a document leaves postings in the index cache, and closing the
 * batch merges them to disk and then commits the nodes. Until that commit a document can still be
 * withdrawn or queued for deletion, so failures after a node id is handed out must take one of
 * those ways. The duplicate flags and the deletion operations are process-wide state shared by
 * these steps.
 */
#include "engine/indexing/indexjob.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/indexing/elemlevel.h"
#include "engine/indexing/fieldwalk.h"
#include "engine/indexing/idxparse.h"
#include "engine/indexing/indexcmdadd.h"
#include "engine/indexing/indexqueue.h"
#include "engine/store/database.h"
#include "engine/store/diskindex.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/fieldprop.h"
#include "engine/store/indexcache.h"
#include "engine/store/indexdoc.h"
#include "engine/store/langtype.h"
#include "engine/store/merge.h"
#include "engine/store/nodehash.h"
#include "engine/store/nodetable.h"
#include "engine/store/termcache.h"
#include "engine/store/xmlfields.h"
#include "engine/store/xmlstore.h"
#include "foundation/charset.h"
#include "foundation/date.h"
#include "foundation/file.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "foundation/wildcard.h"
#include "platform/osprocess.h"
#include "platform/osthread.h"
#include "service/logstream.h"
#include "service/serviceutils.h"
#include "text/concept.h"
#include "text/langreg.h"

namespace {

// Bits of a field's property word, each tested on its own, so one field can have several roles:
// 0x6 is both a reference and a date.
constexpr uint32_t kReferenceType = 0x2;
constexpr uint32_t kDateType = 0x4;
constexpr uint32_t kExpireDateType = 0x8;
constexpr uint32_t kSectionBreakType = 0x10;
constexpr uint32_t kDatabaseType = 0x20;
constexpr uint32_t kLanguageType = 0x800;
constexpr uint32_t kInvertedAgentType = 0x40000;

// Longest reference in bytes; a longer value is cut to this before it is hashed or returned, so
// two references that differ only after it count as the same.
constexpr size_t kMaxReference = 65534;
// Characters taken from the file at a time when its format is detected; a longer line is looked at
// in pieces of this size.
constexpr int32_t kDetectLine = 498;

// Field short names whose values are never converted.
const char *const kReservedNames[] = {"ZELREFERENCE",    "ZELDATE",    "ZELDBNAME", "ZELWORDCOUNT",
                                      "ZELDOCTYPE",      "ZELTYPE",    "ZELSTORECONTENT", "ZELSECTION",
                                      "ZELDOCID",        "ZELLANGUAGETYPE", "ZELSECURITYTYPE"};

// Indexed by hash row, cleared and filled by runIndexFile and read by addDocument. There is one
// set for the process, so two jobs running at once would overwrite each other's choices.
IndexJobHashFlags g_hashFlags{};
// Empty until indexerSetDeletionOps is called; each use tests its pointer first, so a job can run
// with some or none of the operations installed.
IndexJobDeletionOps g_deletionOps{};

// Copies by the stored length, not up to a zero byte; a field without a buffer or data reads as
// empty.
std::string valueOf(const FieldNode &n) {
  if (!n.value || !n.value->data) return std::string();
  return std::string(n.value->data, static_cast<size_t>(n.value->length));
}

// Creates the buffer when the node has none and keeps valueLength equal to the buffer's length. If
// no buffer can be had, the node stays as it was.
void setValue(FieldNode &n, const std::string &text) {
  if (!n.value) n.value = strbufCreate("");
  if (!n.value) return;
  strbufClear(n.value);
  strbufAppendBytes(n.value, text.data(), static_cast<int32_t>(text.size()));
  n.valueLength = n.value->length;
}

// Cuts blanks at both ends and keeps inner ones: for "  ab " b is 2 and e is 3, which gives "ab".
// A value of blanks alone gives an empty string.
std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Changes a to z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
void upperAscii(std::string &s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool containsText(const std::string &value, const char *word) { return value.find(word) != std::string::npos; }

// Without a field table the answer is 0, which means that the field has no role at all.
uint32_t propertiesOf(const XmlFieldTable *fields, int32_t id) { return fields ? xmlfieldsGetProperties(fields, id) : 0; }

// The result is always a usable index below rows: an unknown field, one with no hash row, or a row
// beyond the configured count falls back to row 0. Callers must pass rows of at least 1.
int32_t hashFieldOf(const XmlFieldTable *fields, int32_t id, int32_t rows) {
  const XmlFieldEntry *e = fields ? xmlfieldsGetEntry(fields, id) : nullptr;
  int32_t h = e ? e->hashField.load() : -1;
  return h >= 0 && h < rows ? h : 0;
}

// ---- The node table as the term extraction sees it ----

int32_t sectionAllocate(void *ctx, int32_t base, int32_t section) {
  // The hooks carry ids as signed numbers and the context untyped; this and the next two adapters
  // cast both back for the node table.
  uint32_t id = nodetableAllocSectionNode(static_cast<NodeTable *>(ctx), static_cast<uint32_t>(base),
                                          static_cast<uint16_t>(section));
  return static_cast<int32_t>(id);
}

void sectionAgents(void *ctx, int32_t node, int32_t count, int32_t value) {
  nodetableSetAgentBITVs(static_cast<NodeTable *>(ctx), static_cast<uint32_t>(node), static_cast<uint32_t>(count),
                         static_cast<uint32_t>(value));
}

// The hook gets the new node first and the base second, while the node table's call takes the base
// first; mind the swap when changing either.
void sectionDetails(void *ctx, int32_t node, int32_t base, int32_t section) {
  nodetableCopyAsSection(static_cast<NodeTable *>(ctx), static_cast<uint32_t>(base), static_cast<uint32_t>(node),
                         static_cast<uint16_t>(section));
}

// Without a table the three function pointers are null too, so none of them can be called with a
// null context.
IndexSectionHooks sectionHooks(NodeTable *table) {
  return IndexSectionHooks{table, table ? &sectionAllocate : nullptr, table ? &sectionAgents : nullptr,
                           table ? &sectionDetails : nullptr};
}

const char *languageNameOf(int32_t code) { return langtypeGetLanguage(code); }

// A merge may not make postings durable whose ids the marker on the disk
// does not cover; when the marker cannot be synced the process ends (as any
// failed sync of the node table does) and the next start recovers.
void syncMarkerBeforeMerge(void *table) {
  if (nodetableSyncMarker(static_cast<NodeTable *>(table)) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table's indexing marker\n");
    serviceExit(-1);
  }
}

// ---- The IDX parser's side of a job ----

struct JobRun {
  // Owned by runIndexFile, as is the accumulator; a JobRun lives on its stack and is valid only
  // while idxParseFile runs.
  IndexJob *job;
  IndexAccumulator *accumulator;
  void *deferred;  // the deferred delete list of the file
};

// Takes database, language and security type from the job. The last two arguments, xml 0 and
// convert 1, mean that the texts of an IDX document are converted to UTF-8 before they are
// indexed.
int32_t runAdd(void *ctx, DocumentRecord *document, ElementLevel *level) {
  auto *run = static_cast<JobRun *>(ctx);
  IndexJob *job = run->job;
  int32_t rc = indexerAddDocument(level, document, job->fields, job->indexCache, job->nodeTable, job->diskIndex,
                                  job->termCache, job->mergeArgument, job->fieldList, run->accumulator,
                                  job->database, job->languageType, job->securityType, 0, 1);
  if (rc < 0 && job->error == 0) job->error = rc;
  return rc;
}

int32_t runDeleteReference(void *ctx, const char *parameters) {
  auto *run = static_cast<JobRun *>(ctx);
  // With no operation installed the command is answered with -5 instead of being dropped silently.
  if (!g_deletionOps.deleteReferenceInline) return -5;
  return g_deletionOps.deleteReferenceInline(run->deferred, parameters);
}

// The context is unused, since this deletion is carried out at once and not put on the deferred
// list.
int32_t runDeleteDocument(void *, const char *parameters) {
  if (!g_deletionOps.deleteDocumentInline) return -5;
  return g_deletionOps.deleteDocumentInline(parameters);
}

int32_t runGetStatus(void *ctx) { return indexqueueGetStatus(static_cast<JobRun *>(ctx)->job->queueId, 1); }

void runSetStatus(void *ctx, int32_t percent) { indexqueueSetStatus(static_cast<JobRun *>(ctx)->job->queueId, percent, 1); }

// A job whose adds can no longer get node ids stops as a stop request
// would: what was added is merged and committed, the rest is left.
int runStopRequested(void *ctx) {
  // The parser sees the same 1 for both reasons; runIndexFile tells them apart afterwards by
  // job.error and job.stopped.
  return engineStopRequested.load() || static_cast<JobRun *>(ctx)->job->error == INDEXJOB_ERR_NODE ? 1 : 0;
}

// The free-disk-space test of ZELADD, repeated while a file is parsed: the
// low-disk flag follows it (the listener refuses commands while it is set).
int runCheckDiskLow(void *) {
  // The flag is written on each check, so it is also cleared again once enough space has come
  // back.
  int low = indexcmdAddCheckFreeSpace() ? 0 : 1;
  engineLowDisk = low;
  return low;
}

// The counterpart is nodetableMarkIndexingDone at the end of indexerMergeWithDisk; an end of the
// process between the two leaves the run marked, and the next open recovers it.
void runMarkStart(void *ctx) { nodetableMarkIndexingStart(static_cast<JobRun *>(ctx)->job->nodeTable); }

// A batch that is given up is withdrawn: its nodes (stored fields saved,
// postings waiting in the index cache) are deleted before any later commit
// could make them visible. A stop skips the merge and the commit, so a
// batch closed under a stop is given up as well and its file runs again.
void runCloseBatch(void *ctx, int cancelled) {
  auto *run = static_cast<JobRun *>(ctx);
  IndexJob *job = run->job;
  // A batch cancelled by the parser is not also counted as stopped, so job->stopped stays 0 and
  // the result is not turned into the stopped one.
  bool stopped = !cancelled && engineStopRequested.load() && job->error != INDEXJOB_ERR_NODE;
  if (cancelled || stopped) {
    // firstNodeId was the next free id before parsing began: if it was 501, the nodes from 501 up
    // belong to this job and go, and older ones stay. The counters are recounted after the
    // withdrawal so that they reflect it.
    nodetableWithdrawFrom(job->nodeTable, job->firstNodeId);
    nodetableRecountCounters(job->nodeTable);
    if (stopped) {
      job->stopped = 1;
      elogIndex(LOG_LEVEL_NORMAL, "Indexing of \"%s\" stopped: its documents are withdrawn and the file runs again.\n",
                job->fileName ? job->fileName : "");
    }
    // Leaving here skips the merge and also the deferred deletions, so a withdrawn batch does not
    // remove documents that it was meant to replace.
    return;
  }
  indexerMergeWithDisk(run->job, 0, 0);
  // The deferred deletions follow the merge, when the batch's own documents have been handled.
  if (run->deferred && g_deletionOps.runDeferredList) g_deletionOps.runDeferredList(run->deferred);
}

// Appends one line to the log. A file that cannot be opened is passed over without a message,
// since the indexing result does not depend on it; without a log path the current directory is
// used.
void appendTimeLog(uint32_t total, uint32_t added, int64_t seconds) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  std::string path = std::string(s && s->logPath ? s->logPath : ".") + "/indextime.log";
  FILE *f = fileOpen(path.c_str(), "ab");
  if (!f) return;
  std::fprintf(f, "Total Docs: %d. Added %d Docs in %ld seconds\n", static_cast<int>(total), static_cast<int>(added),
               static_cast<long>(seconds));
  fileClose(f);
}

}  // namespace

const IndexJobHashFlags *indexerGetHashFlags() { return &g_hashFlags; }

// The table is copied, so the caller's struct may go away afterwards; passing null removes the
// installed operations.
void indexerSetDeletionOps(const IndexJobDeletionOps *ops) { g_deletionOps = ops ? *ops : IndexJobDeletionOps{}; }

// Gives 1 for XML, 0 for IDX and -1 when the file cannot be opened or shows neither mark. Reading
// ends at the first line that decides.
int32_t indexerDetectFileFormat(const char *fileName) {
  FILE *f = fileName ? fileOpen(fileName, "rb") : nullptr;
  if (!f) return -1;
  char line[kDetectLine + 1];
  int32_t result = -1;
  while (std::fgets(line, sizeof line, f)) {
    bool xml = std::strstr(line, "<?xml version") != nullptr;
    bool idx = std::strstr(line, "#ZEL") != nullptr;
    if (xml || idx) {
      // A line holding both marks counts as XML.
      result = xml ? 1 : 0;
      break;
    }
  }
  fileClose(f);
  return result;
}

// Merges the cached postings into the disk index and passes on the merge's result.
// MERGE_ERR_COMMIT from the marker check means that the merge was not begun.
int indexerFlushIndexCache(IndexCache *cache, DiskIndex *index, TermCache *termCache, NodeTable *table) {
  // Every id the cache holds postings for is in the marker file on the disk
  // before the merge can make any of those postings durable.
  if (table && nodetableSyncMarker(table) != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table's indexing marker\n");
    return MERGE_ERR_COMMIT;
  }
  // The source and the hook live on this stack frame and are handed over by address, so they serve
  // for this one call; without a term cache the merge gets a null hook.
  MergeSource source = indexcacheGetMergeSource(cache);
  MergeTermCache hook{};
  if (termCache) hook = termcacheGetMergeHook(termCache);
  return diskindexFlushIndexCache(&source, index, termCache ? &hook : nullptr);
}

// Gives the first non-empty reference field as the document spells it, without the upper-casing
// used for hashing, or null when there is none. The string comes from strdup, so the caller frees
// it.
char *indexerDocumentReference(const DocumentRecord *document, const XmlFieldTable *fields) {
  if (!document) return nullptr;
  for (int32_t i = 0; i < document->nodeCount; i++) {
    const FieldNode &n = document->nodes[i];
    if (!(propertiesOf(fields, n.fieldId) & kReferenceType)) continue;
    std::string v = valueOf(n);
    if (v.empty()) continue;
    if (v.size() > kMaxReference) v.resize(kMaxReference);
    return strdup(v.c_str());
  }
  return nullptr;
}

// Brings the values to UTF-8 in place, going by the encoding tied to the document's language code.
// That code must therefore be settled first, which is why addDocument calls this after its
// defaults.
void indexerConvertDocumentText(DocumentRecord *document, ThreadSlot *slot) {
  if (!document) return;
  int32_t code = document->languageCode;
  // Codes outside 1 to 255 are not looked up; they leave the language null and the document
  // unconverted.
  int32_t from = code >= 1 && code <= 255 ? langtypeGetEncoding(code) : -1;
  const char *language = code >= 1 && code <= 255 ? langtypeGetLanguage(code) : nullptr;
  if (!language) return;
  int languageId = -1;
  int rc = langGetLanguageId(engineGetTextContext(), language, &languageId);
  if (rc == 2) {
    elogIndex(LOG_LEVEL_ERROR, "Error unknown language.  Cannot convert document text.\n");
    return;
  }
  if (rc != 0) {
    elogIndex(LOG_LEVEL_ERROR, "Error unable to determine language.  Cannot convert document text.\n");
    return;
  }
  // Text already in UTF-8 is left alone, as a second conversion would garble it.
  if (languageId == -1 || from < 0 || from == CHARSET_UTF8) return;
  const XmlFieldTable *fields = engineGetStores()->xmlFields;
  // A thread with a slot uses the slot's context from one document to the next; a caller without
  // one gets a temporary context.
  ConversionContext local{};
  ConversionContext *context = slot ? &slot->conversion : &local;
  for (int32_t i = 0; i < document->nodeCount; i++) {
    FieldNode &n = document->nodes[i];
    if (!n.value || n.value->length <= 0) continue;
    // Reserved fields are recognised by short name, so the prefix in front of it does not matter.
    const char *shortName = fields ? xmlfieldsGetShortName(fields, n.fieldId) : nullptr;
    bool reserved = false;
    for (const char *name : kReservedNames)
      if (shortName && std::strcmp(shortName, name) == 0) reserved = true;
    if (reserved) continue;
    char *out = nullptr;
    int outLength = 0;
    // The context outlives this call when it belongs to the slot, so the language is set for this
    // one conversion and put back to -1 before the result is even looked at.
    context->languageType = languageId;
    int crc = charsetConvert(from, CHARSET_UTF8, n.value->data, n.value->length, &out, &outLength, context);
    context->languageType = -1;
    // A failed conversion costs only this field: its original bytes stay and the loop goes on with
    // the next one.
    if (crc != 0) {
      engineReportConversionError(crc, elogIndex, context->tableDirectory, n.value->length);
      continue;
    }
    // The text is copied into the node before the converter's buffer is freed.
    setValue(n, std::string(out ? out : "", static_cast<size_t>(outLength)));
    std::free(out);
  }
}

namespace {

int32_t addDocument(ElementLevel *level, DocumentRecord *doc, XmlFieldTable *fields, IndexCache *cache,
                    NodeTable *table, DiskIndex *index, TermCache *termCache, IndexFieldList *fieldList,
                    IndexAccumulator *accumulator, int32_t database, int32_t languageType, int32_t securityType,
                    int xml, int convert, uint32_t *allocated) {
  // Holding the shared pointer keeps this settings object alive until the document is finished,
  // even if newer settings are published meanwhile.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  // The level and the term cache are not required here; later steps test both before use.
  if (!doc || !fields || !cache || !table || !fieldList || !accumulator || !s) return INDEXJOB_ERR_MEMORY;
  ThreadSlot *slot = engineCurrentSlot();
  // At least one row exists even when no hash fields are configured, so row 0 can always be
  // written and a reference always has a place.
  const int32_t rows = std::max<int32_t>(1, s->hashFieldCount);
  std::vector<uint32_t> hashes(static_cast<size_t>(rows), 0);
  const int64_t now64 = timeGetCurrent();
  // Kept one below the never-expires value, so that the current time still fits the signed 32-bit
  // fields and cannot be taken for "never".
  const int32_t now = static_cast<int32_t>(std::clamp<int64_t>(now64, 0, INDEXJOB_NEVER_EXPIRES - 1));

  // 1. The command's metadata.
  doc->database = static_cast<int16_t>(database);
  // Zero means not set yet; step 3 fills it if no expiry field does.
  doc->expiryDate = 0;
  doc->date = now;
  doc->securityType = static_cast<uint32_t>(securityType);
  doc->languageCode = languageType;
  if (xml) doc->xmlFlag = 1;

  // 2. Metadata from the fields.
  const int32_t fieldCount = xmlfieldsGetCount(fields);
  bool sawDatabaseField = false;
  std::string databaseName;
  for (int32_t i = 0; i < doc->nodeCount; i++) {
    const FieldNode &n = doc->nodes[i];
    // Field ids run from 1 to the count less one: with a count of 10, ids 1 to 9 pass. Empty
    // values are skipped, so they cannot override the command's metadata.
    if (n.fieldId < 1 || n.fieldId > fieldCount - 1 || !n.value || n.value->length <= 0) continue;
    uint32_t props = propertiesOf(fields, n.fieldId);
    std::string value = valueOf(n);
    if (props & kSectionBreakType) {
      // Takes the first run of digits and ignores the rest: "Part 12b3" gives 12. A value without
      // digits gives section 0.
      size_t d = value.find_first_of("0123456789");
      uint32_t number = 0;
      for (size_t k = d; d != std::string::npos && k < value.size() && std::isdigit(static_cast<unsigned char>(value[k])); k++)
        number = number * 10 + static_cast<uint32_t>(value[k] - '0');
      doc->sectionNumber = static_cast<uint16_t>(number);
    }
    if (props & kDateType) {
      int64_t date = 0;
      // "NOW" is looked for anywhere in the value, in capitals; other values go through the
      // configured date formats, and date stays 0 if none sets it.
      if (containsText(value, "NOW")) date = now;
      else dateParseList(value.c_str(), s->dateFormatCsvs, &date);
      // A date before 1970, or one the stored 32-bit word cannot hold, would
      // make the document undeletable or read as deleted: it is refused.
      if (date <= 0 || date >= INDEXJOB_NEVER_EXPIRES) {
        elogIndex(LOG_LEVEL_WARNING, "Warning invalid date %s. Setting date to current time %d\n", value.c_str(),
                  doc->date);
        date = now;
      }
      doc->date = static_cast<int32_t>(date);
    }
    if (props & kExpireDateType) {
      int64_t expiry = 0;
      if (containsText(value, "NEVER")) expiry = INDEXJOB_NEVER_EXPIRES;
      else dateParseList(value.c_str(), s->dateFormatCsvs, &expiry);
      // Unlike a document date, an expiry may equal the never-expires value, since that is what
      // "NEVER" has just produced.
      if (expiry <= 0 || expiry > INDEXJOB_NEVER_EXPIRES) {
        elogIndex(LOG_LEVEL_WARNING, "Warning invalid expiry date %s. Setting date to current time %d\n",
                  value.c_str(), doc->expiryDate);
        expiry = INDEXJOB_NEVER_EXPIRES;
      }
      doc->expiryDate = static_cast<int32_t>(expiry);
    }
    // The field counts only when the command named no database. With several such fields the last
    // one decides, and databaseName keeps its text for the warning in step 5.
    if ((props & kDatabaseType) && database < 0) {
      databaseName = trimmed(value);
      sawDatabaseField = true;
      doc->database = static_cast<int16_t>(databaseFind(databaseName.c_str()));
    }
    // The first language field that yields a positive code settles it, because later ones then
    // fail this test; a language given with the command wins over all of them.
    if ((props & kLanguageType) && doc->languageCode <= 0) {
      // The value is tried first against the field's own language mapping, then as a language
      // name, and at last the default code is taken.
      int32_t code = fieldpropLanguageCodeForValue(n.fieldId, value.c_str());
      if (code < 1 || code > 255) code = langtypeCodeForName(value.c_str());
      if (code < 1 || code > 255) {
        code = s->defaultLanguageCode;
        elogIndex(LOG_LEVEL_WARNING, "Warning invalid language type %s.\n", value.c_str());
      }
      doc->languageCode = code;
    }
    if ((props & kInvertedAgentType) && value[0] == '1') doc->invertedAgent = 1;
  }

  // 3. Defaults.
  if (doc->expiryDate == 0) {
    // The sum is made in 64 bits and capped before it is narrowed, so a long period cannot wrap
    // into the past. A period of 86400 expires the document one day after now; no period, or no
    // database, means never.
    int64_t period = doc->database >= 0 ? databaseGetExpirySeconds(doc->database) : 0;
    int64_t expiry = period > 0 ? now64 + period : INDEXJOB_NEVER_EXPIRES;
    doc->expiryDate = static_cast<int32_t>(std::min<int64_t>(expiry, INDEXJOB_NEVER_EXPIRES));
  }
  // This must come before step 4, which chooses the source encoding by the language code.
  if (doc->languageCode == 0 || doc->languageCode == -1) doc->languageCode = s->defaultLanguageCode;

  // 4. The texts in UTF-8.
  if (!xml && convert) indexerConvertDocumentText(doc, slot);

  // 5. The database.
  if (doc->database < 0 || databaseIsReadOnly(doc->database)) {
    // The refusal comes before a node id is allocated, so there is nothing to undo. The reference
    // is fetched for the message alone and freed below.
    char *reference = indexerDocumentReference(doc, fields);
    const char *name = reference ? reference : "UNKNOWN";
    if (doc->database < 0 && !sawDatabaseField)
      elogIndex(LOG_LEVEL_WARNING,
                "Warning - No valid database was found for document \"%s\". No database type field.\n", name);
    else if (doc->database < 0)
      elogIndex(LOG_LEVEL_WARNING,
                "Warning - No valid database was found for document \"%s\". \"%s\" is not a valid database.\n", name,
                databaseName.c_str());
    else {
      const DatabaseEntry *entry = databaseGetRecord(doc->database);
      elogIndex(LOG_LEVEL_WARNING, "Database (%s) is readonly. Document \"%s\" not indexed.\n",
                entry ? entry->name : "", name);
    }
    std::free(reference);
    return INDEXJOB_SKIPPED;
  }

  // 6. The node id.
  uint32_t id = nodetableAllocNode(table);
  // Id 0 means that none was handed out. The result differs from the memory error because going on
  // to further documents would be pointless, and the job ends as on a stop.
  if (id == 0) {
    elogIndex(LOG_LEVEL_ERROR, "Error: no node id could be allocated; indexing stops.\n");
    return INDEXJOB_ERR_NODE;
  }
  // From here on a node exists. Passing its id out through allocated lets indexerAddDocument queue
  // its deletion when memory runs out; the error returns below queue it themselves.
  if (level) level->nodeId = static_cast<int32_t>(id);
  *allocated = id;

  // 7. References, with duplicate removal when the job asks for it.
  int32_t emptyReferenceNode = -1;
  bool haveReference = false;
  for (int32_t i = 0; i < doc->nodeCount; i++) {
    FieldNode &n = doc->nodes[i];
    if (!(propertiesOf(fields, n.fieldId) & kReferenceType)) continue;
    int32_t row = hashFieldOf(fields, n.fieldId, rows);
    std::string value = valueOf(n);
    if (value.size() > kMaxReference) value.resize(kMaxReference);
    if (value.empty()) {
      // The first empty reference field is remembered so that step 8 can fill it instead of adding
      // a second one.
      if (emptyReferenceNode < 0) emptyReferenceNode = i;
      continue;
    }
    // rows may be 1 while hashFieldCount is 0, so the row is checked against the real count before
    // hashFields is read.
    if (row < s->hashFieldCount && s->hashFields[row].trimSpaces) value = trimmed(value);
    // Works on the copy: references match without regard to ASCII case, while the stored field
    // keeps its spelling.
    upperAscii(value);
    // Only section 0 triggers the removal; a document carrying section number 3, for instance,
    // leaves its matches alone.
    if (g_hashFlags.killDuplicates[row] && doc->sectionNumber == 0 && g_deletionOps.deleteMatchingNodes) {
      int32_t matched = 0;
      int32_t *ids = row < s->hashFieldCount
                         ? xmlfieldsMatchFieldList(fields, s->hashFields[row].fieldSpec, &matched)
                         : nullptr;
      // Passes -1 to look in any database, else the document's own. The id list is freed straight
      // after, so the operation must not keep the pointer.
      g_deletionOps.deleteMatchingNodes(static_cast<int32_t>(id), value.c_str(),
                                        g_hashFlags.anyDatabase[row] ? -1 : doc->database, 0, matched, ids, row, 0);
      std::free(ids);
    }
    elogIndex(LOG_LEVEL_FULL, "Adding index %s for node %u\n", value.c_str(), id);
    // Each hash row holds one hash, so of two references that share a row the later one is kept;
    // references in different rows stand side by side.
    hashes[static_cast<size_t>(row)] = nodehashHashReference(value.c_str());
    haveReference = true;
  }

  // 8. A generated reference for a document without one.
  if (!haveReference) {
    // Built from seconds, node id, microseconds and process id to keep it distinct: node 42 could
    // get "1700000000-VORN-GENERATED-REF-42-250-77".
    TimeOfDay t{};
    timeNow(&t);
    char text[128];
    std::snprintf(text, sizeof text, "%ld-VORN-GENERATED-REF-%d-%ld-%u", static_cast<long>(t.seconds),
                  static_cast<int>(id), static_cast<long>(t.microseconds),
                  static_cast<unsigned>(osProcessGetId()));
    int32_t row = 0;
    // Tries three places in turn: an empty reference field of this document, a reference field the
    // table already knows, and last a newly created one.
    if (emptyReferenceNode >= 0) {
      setValue(doc->nodes[emptyReferenceNode], text);
      row = hashFieldOf(fields, doc->nodes[emptyReferenceNode].fieldId, rows);
    } else {
      // Zero stands for not found, which works because field ids begin at 1; the loop stops at the
      // first match.
      int32_t fieldId = 0;
      for (int32_t f = 1; f < xmlfieldsGetCount(fields) && !fieldId; f++)
        if (propertiesOf(fields, f) & kReferenceType) fieldId = f;
      if (fieldId) {
        row = hashFieldOf(fields, fieldId, rows);
      } else {
        // The new field goes under the document's first field name, so a root "DOCUMENT" gives
        // "DOCUMENT/ZELREFERENCE"; the configured prefix is used when the document has no named
        // first node.
        std::string root = doc->nodeCount > 0 && xmlfieldsGetName(fields, doc->nodes[0].fieldId)
                               ? xmlfieldsGetName(fields, doc->nodes[0].fieldId)
                               : (s->idxFieldPrefix ? s->idxFieldPrefix : "DOCUMENT");
        fieldId = xmlfieldsAddField(fields, (root + "/ZELREFERENCE").c_str(), 1);
        if (const XmlFieldEntry *e = fieldId > 0 ? xmlfieldsGetEntry(fields, fieldId) : nullptr) {
          // The new field is the reference field of hash row 0 from now on.
          auto *entry = const_cast<XmlFieldEntry *>(e);
          // Once the bit is in the entry's properties, later documents find this field through the
          // search above and do not create another.
          entry->hashField = 0;
          entry->defaultProps.fetch_or(kReferenceType);
          entry->properties.fetch_or(kReferenceType);
        }
      }
      // Added before the tree walk and the save, so both see the generated reference as part of
      // the document.
      if (fieldId > 0) {
        StringBuffer *v = strbufCreate(text);
        FieldNode node{};
        node.value = v;
        node.fieldId = fieldId;
        node.parent = 0;
        docAddField(doc, &node);
        strbufFree(v);
      }
    }
    std::string generated = text;
    // Upper-cased as in step 7, so given and generated references are hashed under the same rule.
    upperAscii(generated);
    elogIndex(LOG_LEVEL_FULL, "Adding internally generated index %s for node %u\n", text, id);
    hashes[static_cast<size_t>(row)] = nodehashHashReference(generated.c_str());
  }

  // 9. The reference hashes (without them the document could not be found
  // by its reference, so it is not indexed).
  if (nodehashStoreNode(id, hashes.data()) != NODEHASH_OK) {
    // The node id is already taken, so the node is queued for deletion; otherwise the next commit
    // would bring it out without its hashes.
    nodetableQueueDeletion(table, id);
    elogIndex(LOG_LEVEL_ERROR, "Indexing Error: the reference of node %u could not be stored; the document is not indexed.\n",
              id);
    return INDEXJOB_ERR_MEMORY;
  }

  // 10. The field list.
  doc->nodeId = id;
  // The accumulator is shared by the documents of a job and must be emptied before the walk fills
  // it, or it would still hold the previous document's data.
  indexcacheResetAccumulator(accumulator, static_cast<int32_t>(id));
  // Zero or a negative setting means no limit, written as INDEXDOC_NO_CUTS; the same goes for the
  // minimum below.
  accumulator->maxSectionLength = s->maxSectionLength > 0 ? s->maxSectionLength : INDEXDOC_NO_CUTS;
  accumulator->minFieldLength = s->minFieldLength > 0 ? s->minFieldLength : INDEXDOC_NO_CUTS;
  FieldWalkContext walk{cache, accumulator, fieldList, fields};
  // The walk starts at node 0, so a document without nodes must be kept out.
  if (doc->nodeCount > 0) indexerWalkFieldTree(&walk, doc, 0, 0, 0, 0);

  // 11. The content field of an IDX document.
  if (!xml && doc->contentFieldId == 0) {
    // Reached only if no content field has been set so far; the first match is taken.
    int32_t matched = 0;
    int32_t *ids = xmlfieldsMatchFieldList(fields, "*/ZELCONTENT", &matched);
    if (ids && matched > 0) doc->contentFieldId = static_cast<uint32_t>(ids[0]);
    std::free(ids);
  }
  accumulator->sectionPasses = doc->sectionCount;
  // The document marks a missing content field with 0, the accumulator with -1.
  accumulator->sectionContentFieldId = doc->contentFieldId ? static_cast<int32_t>(doc->contentFieldId) : -1;

  // 12. The terms.
  MergeTermCache termHook{};
  // termHook is declared at function level because options keeps its address until the document is
  // indexed.
  if (termCache) termHook = termcacheGetMergeHook(termCache);
  IndexDocumentOptions options{};
  options.parser = settingsGetGlobalConceptParser();
  options.profile = langtypeGetIndexProfile();
  options.fields = fields;
  options.index = index;
  options.termCache = termCache ? &termHook : nullptr;
  options.hooks = sectionHooks(table);
  // Either chunk size alone is enough to turn number splitting on.
  options.splitNumbers = s->numericChunkSize > 0 || s->alphanumericChunkSize > 0;
  options.useZelSection = s->idxUseZelSection;
  options.xml = xml;
  options.languageName = &languageNameOf;
  options.defaultLanguage = s->defaultLanguage;
  // A full cache merged while the document is indexed names this node id:
  // the marker reaches the disk before the merge does.
  options.beforeMerge = &syncMarkerBeforeMerge;
  // The hook casts this back to a NodeTable, so it must stay the same table that supplies the node
  // ids.
  options.beforeMergeContext = table;
  IndexTermLists lists{};
  indexcacheIndexDocument(cache, accumulator, fieldList, &options, &lists);
  indexerAttachTermLists(doc, &lists);
  if (xml) {
    indexcacheSplitSectionFields(accumulator, doc);
    indexcacheSetSectionFieldRanges(accumulator, &lists, doc);
  }

  // 13. Best terms.
  BestTermsOptions best{index, s->termsPerDoc, s->bestTermsFieldId};
  // Reads the term lists, so it has to run before they are freed on the next line.
  indexerBestTerms(doc, &lists, &best);
  indexerFreeTermLists(&lists);

  // 14. The stored fields. A document whose fields could not be written
  // must not become visible as an empty one: it is deleted at the commit.
  if (nodetableSaveFields(table, id, doc, 0) != NODETABLE_SAVE_OK) {
    // Returning here also leaves out step 16, so the sections of such a document are not
    // committed.
    nodetableQueueDeletion(table, id);
    elogIndex(LOG_LEVEL_ERROR, "Indexing Error: the fields of node %u could not be stored; the document is not indexed.\n",
              id);
    return INDEXJOB_ERR_MEMORY;
  }

  // 15. Background indexing adds at most ten documents a second.
  if (!engineFastIndex.load()) osThreadSleep(100);

  // 16. The sections.
  indexcacheCommitSections(accumulator, hashes.data(), &options.hooks);

  // 17. A full cache goes to the disk.
  if (indexcacheNeedsFlush(cache)) {
    // This moves postings only. The nodes are not committed here, so the documents wait for
    // indexerMergeWithDisk.
    elogIndex(LOG_LEVEL_NORMAL, "Merging with disk\n");
    indexerFlushIndexCache(cache, index, termCache, table);
    elogIndex(LOG_LEVEL_NORMAL, "Done\n");
  }
  return INDEXJOB_ADDED;
}

}  // namespace

int32_t indexerAddDocument(ElementLevel *level, DocumentRecord *doc, XmlFieldTable *fields, IndexCache *cache,
                           NodeTable *table, DiskIndex *index, TermCache *termCache, int32_t, IndexFieldList *fieldList,
                           IndexAccumulator *accumulator, int32_t database, int32_t languageType, int32_t securityType,
                           int xml, int convert) {
  // Declared outside the try block so that the handler can see whether an id had been handed out;
  // 0 means there is nothing to delete.
  uint32_t allocated = 0;
  try {
    return addDocument(level, doc, fields, cache, table, index, termCache, fieldList, accumulator, database,
                       languageType, securityType, xml, convert, &allocated);
  } catch (const std::bad_alloc &) {
    // A node handed out for a document that could not be finished must not
    // become a visible, empty document at the commit.
    if (allocated) nodetableQueueDeletion(table, allocated);
    elogIndex(LOG_LEVEL_ERROR, "Indexing Error: Insufficient memory; document not indexed.\n");
    return INDEXJOB_ERR_MEMORY;
  }
}

// Closes a batch in a fixed order: merge, commit, sync of the stores, removal of similar
// documents, and last the end mark.
void indexerMergeWithDisk(IndexJob *job, int xml, int parseError) {
  if (!job) return;
  // Read once, so that a stop request arriving midway cannot skip the merge and still mark the run
  // as done, or the reverse.
  bool stop = engineStopRequested.load() != 0;
  if (stop) {
    elogApplication(LOG_LEVEL_ALWAYS, "Stop requested. Aborting index.\n");
  } else if (!job->delayedSync) {
    elogIndex(LOG_LEVEL_NORMAL, "Merging with disk\n");
    // The postings go to disk before the commit, so that committed nodes do not appear ahead of
    // the terms that find them.
    indexerFlushIndexCache(job->indexCache, job->diskIndex, job->termCache, job->nodeTable);
    nodetableCommit(job->nodeTable);
  }
  // These syncs also run after a stop or with delayed sync, when the merge and commit were left
  // out.
  diskindexSync(job->diskIndex);
  nodehashSync();
  if (job->fields) xmlfieldsSave(job->fields);
  if (job->referenceMatch > 0) {
    elogIndex(LOG_LEVEL_NORMAL, "Removing similar documents.....\n");
    if (g_deletionOps.removeSimilar) g_deletionOps.removeSimilar(job->nodeTable, job->referenceMatch);
  }
  if (xml) xmlstoreSync(engineGetStores()->xmlStore);
  // Last on purpose: if the process ends earlier, the run still counts as interrupted and is
  // recovered at the next open. A stop, delayed sync or an XML parse error leaves the mark
  // standing.
  if (!stop && !job->delayedSync && (!xml || parseError == 0)) nodetableMarkIndexingDone(job->nodeTable);
}

namespace {

int32_t runIndexFile(const char *fileName, const char *killDuplicates, int32_t queueId, const char *fieldPrefix,
                     const PatternList *excludeFields, const PatternList *includeFields,
                     const PatternList *documentDelimiters, int xml, int32_t database, int32_t languageType,
                     int32_t securityType, int32_t stripXmlWhiteSpace) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  EngineStores *stores = engineGetStores();
  const int64_t started = timeGetCurrent();
  // Kept for the time log, which reports the difference from the last committed id after the run.
  const uint32_t firstCommitted = nodetableGetLastCommittedNodeId(stores->nodeTable);
  // A command cancelled while it waited ends here, before the duplicate flags are touched or the
  // file is opened.
  if (indexqueueGetStatus(queueId, 1) == INDEXQ_STATUS_CANCEL) {
    elogIndex(LOG_LEVEL_NORMAL, "Index command %d aborted. Status set to cancelled\n", queueId);
    return IDX_CANCELLED;
  }

  // Duplicate removal of this job.
  g_hashFlags = IndexJobHashFlags{};
  IndexJob job{};
  std::string kill = killDuplicates ? killDuplicates : "";
  // Field names are compared in capitals unless they are case-sensitive; in that case the list,
  // the REFERENCEMATCH keyword included, must be written exactly.
  if (!(s && s->caseSensitiveFieldNames)) upperAscii(kill);
  elogIndex(LOG_LEVEL_NORMAL, "Removing duplicates by the following field(s):\n");
  bool selected = false;
  size_t pos = 0;
  // Splits the list at blanks, plus signs and commas. "ZELREFERENCE=2+REFERENCEMATCH80" is cut at
  // position 14 and gives the item "ZELREFERENCE=2", then "REFERENCEMATCH80".
  while (pos < kill.size()) {
    size_t end = kill.find_first_of(" +,", pos);
    if (end == std::string::npos) end = kill.size();
    std::string item = kill.substr(pos, end - pos);
    pos = end + 1;
    // Two separators in a row leave an empty item, which is passed over.
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string spec = item.substr(0, eq);
    std::string option = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    if (item.compare(0, 14, "REFERENCEMATCH") == 0) {
      // The keyword has 14 letters, so the number starts right after it: "REFERENCEMATCH80" gives
      // 80, used as a percentage after the commit.
      job.referenceMatch = std::atoi(item.c_str() + 14);
      elogIndex(LOG_LEVEL_NORMAL, "content (%d%% match)\n", job.referenceMatch);
      selected = true;
      continue;
    }
    // The loop does not end at the first hit, so one item may switch on several hash rows.
    for (int32_t row = 0; s && row < s->hashFieldCount; row++) {
      const char *rowSpec = s->hashFields[row].fieldSpec;
      if (!rowSpec || !strMatchList(rowSpec, spec.c_str(), ", ")) continue;
      g_hashFlags.killDuplicates[row] = 1;
      // Option 2, as in "ZELREFERENCE=2", widens the removal from the document's own database to
      // any database.
      if (!option.empty() && option[0] == '2') g_hashFlags.anyDatabase[row] = 1;
      elogIndex(LOG_LEVEL_NORMAL, "%s%s\n", rowSpec, g_hashFlags.anyDatabase[row] ? "- any database" : "");
      selected = true;
    }
  }
  if (!selected) elogIndex(LOG_LEVEL_NORMAL, "None\n");

  if (ConceptParser *parser = settingsGetGlobalConceptParser(); parser && s && s->defaultLanguage)
    langConceptParserSetLanguage(parser, s->defaultLanguage, CHARSET_UTF8);

  // This value stands if the field list or the accumulator cannot be created, since nothing below
  // then replaces it.
  int32_t result = INDEXJOB_NO_FIELD_LIST;
  IndexFieldList *list = nullptr;
  IndexAccumulator *accumulator = nullptr;
  // The accumulator is created only after the field list has succeeded; a failure of either skips
  // the parse.
  if (indexcacheCreateFieldList(&list) != 0 || !list ||
      !(accumulator = indexcacheCreateAccumulator(stores->indexCache))) {
    elogIndex(LOG_LEVEL_ERROR, "Unable to create index accumulator\n");
  } else {
    job.delayedSync = s ? s->delayedSync : 0;
    job.fileName = fileName;
    job.fieldPrefix = fieldPrefix;
    job.excludeFields = excludeFields;
    job.includeFields = includeFields;
    job.documentDelimiters = documentDelimiters;
    job.database = database;
    job.languageType = languageType;
    job.securityType = securityType;
    job.queueId = queueId;
    job.stripXmlWhiteSpace = stripXmlWhiteSpace;
    job.fields = stores->xmlFields;
    job.indexCache = stores->indexCache;
    job.nodeTable = stores->nodeTable;
    job.diskIndex = stores->diskIndex;
    job.termCache = stores->termCache;
    job.fieldList = list;
    // Must be read before the first document is added, because a given-up batch is withdrawn from
    // this id on.
    job.firstNodeId = nodetableGetNextNodeId(stores->nodeTable);
    if (xml) {
      elogIndex(LOG_LEVEL_ERROR, "Indexing Error: XML documents are not indexed by this build: \"%s\"\n",
                fileName ? fileName : "");
      result = INDEXQ_STATUS_BAD_COMMAND;
    } else {
      // The callbacks get the address of this local, so it has to outlive idxParseFile, and it
      // does.
      JobRun run{&job, accumulator, nullptr};
      if (g_deletionOps.createDeferredList) run.deferred = g_deletionOps.createDeferredList();
      IdxParseCallbacks callbacks{};
      callbacks.context = &run;
      callbacks.addDocument = &runAdd;
      callbacks.deleteReference = &runDeleteReference;
      callbacks.deleteDocument = &runDeleteDocument;
      callbacks.getStatus = &runGetStatus;
      callbacks.setStatus = &runSetStatus;
      callbacks.stopRequested = &runStopRequested;
      callbacks.checkDiskLow = &runCheckDiskLow;
      callbacks.markIndexingStart = &runMarkStart;
      callbacks.closeBatch = &runCloseBatch;
      IdxParseOptions options{};
      options.fileName = fileName;
      options.fieldPrefix = fieldPrefix;
      options.excludeFields = excludeFields;
      options.includeFields = includeFields;
      options.useSections = s ? s->idxUseZelSection : 1;
      options.fields = stores->xmlFields;
      // The whole file is worked through inside this call; adding, merging and committing happen
      // in the callbacks.
      result = idxParseFile(&options, &callbacks);
      // Freed only now, because runCloseBatch may still run the list during the parse.
      if (run.deferred && g_deletionOps.freeDeferredList) g_deletionOps.freeDeferredList(run.deferred);
      // An add that could not go on is the command's failure, not a success.
      if (result == IDX_DONE && job.error == INDEXJOB_ERR_NODE) result = INDEXJOB_ERR_NODE;
      // Like the line above, this replaces only IDX_DONE, so a failure or cancellation reported by
      // the parser is kept.
      if (result == IDX_DONE && job.stopped) result = INDEXER_RESULT_STOPPED;
    }
  }
  indexcacheFreeAccumulator(&accumulator);
  indexcacheFreeFieldList(&list);
  uint32_t committed = nodetableGetLastCommittedNodeId(stores->nodeTable);
  // The added count comes from ids: a last committed id of 1150 before and 1200 after is logged as
  // 50.
  appendTimeLog(committed, committed - firstCommitted, timeGetCurrent() - started);
  return result;
}

}  // namespace

int32_t indexerRunIndexFile(const char *fileName, const char *killDuplicates, int32_t queueId, const char *fieldPrefix,
                            const PatternList *excludeFields, const PatternList *includeFields,
                            const PatternList *documentDelimiters, int xml, int32_t database, int32_t languageType,
                            int32_t securityType, int32_t stripXmlWhiteSpace) {
  try {
    // indexerAddDocument already catches bad_alloc for a single document, so what arrives here
    // comes from the job's set-up, the parsing or the other callbacks, and it ends the command.
    return runIndexFile(fileName, killDuplicates, queueId, fieldPrefix, excludeFields, includeFields,
                        documentDelimiters, xml, database, languageType, securityType, stripXmlWhiteSpace);
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ALWAYS, "Indexing Error: Insufficient memory.  Aborting indexing operation\n");
    return INDEXJOB_ERR_MEMORY;
  }
}
