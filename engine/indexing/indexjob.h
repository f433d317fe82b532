// indexjob: one ZELADD job from its parameters to the stores. The job runner
// (indexerRunIndexFile) settles the duplicate removal of the job, runs the
// IDX parser (or the XML indexer) over the file and writes the indexing
// time log; indexerAddDocument makes one parsed document a document of the
// index (metadata, node id, reference hashes, terms, best terms, stored
// fields, sections); indexerMergeWithDisk closes a batch: the index cache
// merged into the disk index, the node table committed and the stores
// synced.
//
// Commit order of a batch (what a crash may cut): every allocated node id is
// in the node table's marker file before any posting naming it can reach the
// disk (nodetableSyncMarker before each merge); the disk index is merged and
// synced, then the node table commits (deletions applied, new nodes visible),
// then the reference hashes and the field-name table are synced, and the
// marker is cleared last. A start after a cut reverts the uncommitted id
// range, so a document is either committed whole or gone, and the queue runs
// the command again.
//
// Threads: the indexer thread (and a re-index thread); the stores take
// their own locks. The hash field rows' job flags are the indexer thread's.
#pragma once

#include <cstdint>

#include "engine/indexing/indexer.h"
#include "engine/store/enginesettings.h"

struct DiskIndex;
struct DocumentRecord;
struct ElementLevel;
struct IndexAccumulator;
struct IndexCache;
struct IndexFieldList;
struct NodeTable;
struct PatternList;
struct TermCache;
struct ThreadSlot;
struct XmlFieldTable;

// The expiry of a document that never expires.
constexpr int32_t INDEXJOB_NEVER_EXPIRES = 2147483645;

// Results of indexerRunIndexFile besides the parser's.
constexpr int32_t INDEXJOB_NO_FIELD_LIST = 0;  // the field list could not be made; nothing parsed

// Results of indexerAddDocument (0 and the node id in level->nodeId when
// added).
constexpr int32_t INDEXJOB_ADDED = 0;
constexpr int32_t INDEXJOB_SKIPPED = 1;            // no valid or a read-only database (logged)
constexpr int32_t INDEXJOB_ERR_NODE = -2;          // no node id could be allocated (logged): the add stops
constexpr int32_t INDEXJOB_ERR_MEMORY = -9;        // out of memory (logged); also a job's result

// The work of one ZELADD command.
struct IndexJob {
  int32_t delayedSync;
  const char *fileName;
  const char *fieldPrefix;
  const PatternList *excludeFields;
  const PatternList *includeFields;
  const PatternList *documentDelimiters;
  int32_t database;          // -1: the command named none
  int32_t languageType;      // 0: none
  int32_t securityType;      // 0: none
  int32_t queueId;
  int32_t referenceMatch;    // REFERENCEMATCH percentage, 0 when not asked
  int32_t stripXmlWhiteSpace;
  XmlFieldTable *fields;
  IndexCache *indexCache;
  NodeTable *nodeTable;
  DiskIndex *diskIndex;
  TermCache *termCache;
  int32_t mergeArgument;
  IndexFieldList *fieldList;
  // Of the run: the first add error that stopped the job (0 none), the node
  // id the job's first document received or would have received, and 1 when
  // a stop cut the job short (its batch withdrawn).
  int32_t error;
  uint32_t firstNodeId;
  int32_t stopped;
};

// The job flags of the hash field rows (set by indexerRunIndexFile from the
// KILLDUPLICATES text, read by indexerAddDocument).
struct IndexJobHashFlags {
  int32_t killDuplicates[SETTINGS_MAX_HASH_FIELDS];
  int32_t anyDatabase[SETTINGS_MAX_HASH_FIELDS];
};
const IndexJobHashFlags *indexerGetHashFlags();

// The deletions a job makes are provided by the deletion commands, which
// install them at start-up (NULL members: not done).
struct IndexJobDeletionOps {
  // Queues for deletion every node other than keepNodeId whose reference
  // fields hold the reference: 1 when any was queued.
  int (*deleteMatchingNodes)(int32_t keepNodeId, const char *reference, int32_t database, int unescape,
                             int32_t fieldCount, const int32_t *fieldIds, int32_t hashFieldIndex, int trim);
  // An inline delete by reference (references not found yet go into the
  // file's deferred list) and by document id: the command's result.
  int32_t (*deleteReferenceInline)(void *deferredList, const char *parameters);
  int32_t (*deleteDocumentInline)(const char *parameters);
  void *(*createDeferredList)();
  void (*runDeferredList)(void *deferredList);
  void (*freeDeferredList)(void *deferredList);
  // The similar-document pass over the batch's new nodes.
  void (*removeSimilar)(NodeTable *table, int32_t percentage);
};
void indexerSetDeletionOps(const IndexJobDeletionOps *ops);

// Runs one file: the parser's result (-1 finished, -3 not opened, -11 XML
// not well formed, -18 cancelled), -18 when the entry was cancelled before,
// INDEXJOB_NO_FIELD_LIST; an add that could not allocate a node id makes
// the result INDEXJOB_ERR_NODE, memory that ran out INDEXJOB_ERR_MEMORY. The
// lists stay the caller's.
//
// A job that is given up withdraws its documents (nodetableWithdrawFrom):
// a cancelled one (-18), and one whose batch closes while the engine's stop
// is requested, whose merge and commit the stop skips. The latter answers
// INDEXER_RESULT_STOPPED: its entry is left running, so the next start runs
// the file again, as after a crash; the file itself is kept.
int32_t indexerRunIndexFile(const char *fileName, const char *killDuplicates, int32_t queueId,
                            const char *fieldPrefix, const PatternList *excludeFields,
                            const PatternList *includeFields, const PatternList *documentDelimiters, int xml,
                            int32_t database, int32_t languageType, int32_t securityType, int32_t stripXmlWhiteSpace);

// 1 XML, 0 IDX, -1 undecided (no file, no memory, or no marker at all).
int32_t indexerDetectFileFormat(const char *fileName);

// Adds one document (see INDEXJOB_*); level->nodeId receives the node id.
int32_t indexerAddDocument(ElementLevel *level, DocumentRecord *document, XmlFieldTable *fields,
                           IndexCache *cache, NodeTable *table, DiskIndex *index, TermCache *termCache,
                           int32_t mergeArgument, IndexFieldList *fieldList, IndexAccumulator *accumulator,
                           int32_t database, int32_t languageType, int32_t securityType, int xml, int convert);

// Closes a batch (see the header text).
void indexerMergeWithDisk(IndexJob *job, int xml, int parseError);

// Merges the index cache into the disk index now (the node table's marker
// synced first): the merge's result.
int indexerFlushIndexCache(IndexCache *cache, DiskIndex *index, TermCache *termCache, NodeTable *table);

// Converts an IDX document's field texts into UTF-8 in place.
void indexerConvertDocumentText(DocumentRecord *document, ThreadSlot *slot);

// The first non-empty reference value (at most 65,534 bytes), new string, or
// NULL.
char *indexerDocumentReference(const DocumentRecord *document, const XmlFieldTable *fields);
