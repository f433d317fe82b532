// nodetable: the engine's store of documents. Every document section is a
// node with an id from 1 upward and a 32-byte record (where its stored
// fields lie, its base node, database, date, language, flags, agent values)
// in the record file "nodetable-ndt.db", mapped in blocks of 2 MB through a
// SegmentedMap; the stored fields of each document are one field block in
// the data file "nodetable-ndd.db"; the 52-byte header lives in
// "nodetable-ndi.db" and the indexing marker in "nodetable-nid.db". One
// table is opened at start-up and held for the whole run.
//
// Commit and recovery (see docs/ARCHITECTURE.md, "Node table"): ids handed
// out are recorded in the marker before nNodes rises, so the marker's end id
// is never below an id that any other store (the disk index) may hold
// postings for. A commit syncs the records, the data file and the header and
// only then makes the new nodes visible (nLastCommittedNodeId). A start that
// finds the marker running deletes every id from the first uncommitted one
// up to and including the marker's end id, and sets nNodes to at least end
// id + 1, so no such id is ever handed out again. While no commit intervenes
// the marker keeps the smallest start id (DelayedSync starts many files
// without committing between them).
//
// Dates: a stored node's date is seconds since 1970 and never negative;
// 0xFFFFFFFF (-1) is the deletion mark. nodetableSaveFields clamps a negative
// date to 0, and the document adding code refuses or clamps dates before
// 1970 before it gets there, so that every stored document stays deletable
// and no date reads as deleted.
//
// Deletions: nodetableApplyDeletions, nodetableDeleteDatabase and
// nodetableChangeDocument flush the changed records before they return, so a
// change a command reports as done survives a crash. nodetableDeleteDocument
// alone leaves that to its caller (nodetableFlushRecords).
//
// Threads: the RwLock guards the records and the header; readers nest
// through nodetableReadLock/Unlock, writers (growth, sync, commit, deletions,
// in-place saves, the switch) take it exclusively. Allocation and appending
// saves run on the indexer thread only. The data file is read and written
// with pread/pwrite on one descriptor, so threads never share a position.
// Failures are logged (engine log) and reported through the results; fatal
// creation failures end the process as the engine requires.
#pragma once

#include <cstdint>

#include "foundation/rwlock.h"

struct SegmentedMap;
struct DocumentRecord;
struct XmlFieldTable;
struct LanguageTypeConfig;

// File names, in NodetablePath.
constexpr const char *NODETABLE_SETTINGS_FILE = "nodetable-set.db";
constexpr const char *NODETABLE_HEADER_FILE = "nodetable-ndi.db";
constexpr const char *NODETABLE_RECORD_FILE = "nodetable-ndt.db";
constexpr const char *NODETABLE_DATA_FILE = "nodetable-ndd.db";
constexpr const char *NODETABLE_COMPANION_FILE = "nodetable-nref.db";
constexpr const char *NODETABLE_MARKER_FILE = "nodetable-nid.db";
constexpr const char *NODETABLE_SWITCH_FILE = "nodetable-ndon.db";
constexpr const char *NODETABLE_NEW_FILE = "nodetable-ndnew.db";
constexpr const char *NODETABLE_BACKUP_FILE = "nodetable-ndback.db";

constexpr int32_t NODETABLE_HEADER_WORDS = 13;
constexpr int32_t NODETABLE_HEADER_SIZE = 52;
constexpr int32_t NODETABLE_RECORD_SIZE = 32;
constexpr int32_t NODETABLE_MARKER_SIZE = 12;
constexpr uint32_t NODETABLE_DELETED = 0xFFFFFFFFu;  // the date word of a deleted node
constexpr int32_t NODETABLE_THREADS = 5;             // thread numbers 0-4
constexpr int32_t NODETABLE_BAD_DATABASE = -4;

// Header word indexes.
constexpr int32_t NODETABLE_H_DATA_END = 0;
constexpr int32_t NODETABLE_H_COMPANION_END = 1;
constexpr int32_t NODETABLE_H_SWITCH = 5;
constexpr int32_t NODETABLE_H_LAST_COMMITTED = 6;
constexpr int32_t NODETABLE_H_NODES_MAX = 7;
constexpr int32_t NODETABLE_H_NODES = 8;

// Record flags (byte 24, bits 0-3; the security type in bits 4-7).
constexpr uint8_t NODE_FLAG_LARGE = 1;
constexpr uint8_t NODE_FLAG_INVERTED_AGENT = 2;
constexpr uint8_t NODE_FLAG_LARGE_AGENT = 4;
constexpr uint8_t NODE_FLAG_XML = 8;

// Field block: node flag of a compressed value, and the load selection bits.
constexpr uint32_t NODETABLE_LOAD_ALL = 0x01;
constexpr uint32_t NODETABLE_LOAD_TITLE = 0x02;
constexpr uint32_t NODETABLE_LOAD_PRINT = 0x04;
constexpr uint32_t NODETABLE_LOAD_INDEX = 0x08;
constexpr uint32_t NODETABLE_LOAD_IDS = 0x10;
constexpr uint32_t NODETABLE_LOAD_REFERENCE = 0x20;
constexpr uint32_t NODETABLE_LOAD_BEST_TERMS = 0x40;
constexpr uint32_t NODETABLE_LOAD_SOURCE = 0x80;

// nodetableChangeDocument modes and results.
constexpr int32_t NODETABLE_CHANGE_DATE = 0;
constexpr int32_t NODETABLE_CHANGE_DATABASE = 2;
constexpr int32_t NODETABLE_CHANGE_OK = 0;
constexpr int32_t NODETABLE_CHANGE_BAD_INPUT = -1;
constexpr int32_t NODETABLE_CHANGE_BAD_MODE = -5;

// nodetableSwitch results.
constexpr int32_t NODETABLE_SWITCH_OK = 0;
constexpr int32_t NODETABLE_SWITCH_FAILED = -1;

// One node record as it is decoded from its 32 bytes.
struct NodeRecord {
  uint32_t offset;        // field block offset in the data file
  uint32_t baseId;        // the document's first section
  uint32_t reservedWord;  // carried unchanged
  uint32_t date;          // seconds since 1970; NODETABLE_DELETED: deleted
  uint32_t agent;         // count bits 0-14, query value bits 15-31
  uint32_t size;          // field block bytes
  uint8_t flags;          // NODE_FLAG_* | security type << 4
  uint8_t language;
  uint16_t reservedHalf;  // carried unchanged
  int16_t database;
  uint16_t section;       // 0 for a base node
};

void nodetableDecodeRecord(const uint8_t *bytes, NodeRecord *record);
void nodetableEncodeRecord(const NodeRecord *record, uint8_t *bytes);

// What shapes a table and how it is opened; nodetableLoad takes them from the
// engine's settings and flags, tests give them directly.
struct NodeTableOptions {
  int32_t storeContent;      // documents stored whole
  int32_t compression;       // 1: values longer than fieldLenCompLimit are compressed
  int32_t fieldLenCompLimit;
  int32_t readOnly;          // the engine runs read-only
  int32_t syncEnabled;       // 0 skips fdatasync/msync (benchmarks only)
};

struct NodeTable {
  uint32_t header[NODETABLE_HEADER_WORDS];  // as in "nodetable-ndi.db"
  uint8_t **blocks;                          // mapped block addresses, blockCount entries
  int headerFd;
  int dataFd;                                // pread/pwrite, every thread
  int companionFd;
  RwLock lock;
  void *deletionLists[NODETABLE_THREADS + 1];  // per thread number; the last for threads without one
  int32_t interrupted;
  uint32_t markerStart, markerEnd;
  int32_t markerRunning;                     // the marker's flag word as last written
  int markerFd;
  char *directory;
  int32_t *renumberTable;                    // old id -> new id or -1
  int32_t renumberCount;
  int32_t compression, fieldLenCompLimit, storeContent;
  int64_t bytesSaved;
  int32_t blockCount;
  SegmentedMap *map;
  int64_t blockSize;
  int32_t recordsPerBlock;
  int32_t securityUpdated;
  int32_t readOnly, syncEnabled;
  uint32_t recovered;                        // ids reverted by the last recovery
  const XmlFieldTable *fieldTable;           // decides the kept fields when StoreContent is off (not owned)
};

// ---- Lifecycle ----

// Creates the files of an empty table in directory (the settings file from
// the engine's settings). A file that cannot be created ends the process.
void nodetableCreateFiles(const char *directory);
// The same with explicit options; 0, or -1 after the log line (no exit).
int nodetableCreateFilesWith(const char *directory, const NodeTableOptions *options);
// Writes "nodetable-set.db" from the table's settings; the configuration
// layer's result (0 done).
int nodetableWriteSettings(NodeTable *table, const char *directory);
// Loads the table in directory (engine settings and flags), NULL on failure.
NodeTable *nodetableLoad(const char *directory);
NodeTable *nodetableLoadWith(const char *directory, const NodeTableOptions *options);
void nodetableClose(NodeTable *table);
// Flushes the data file, every block and the header (under the write lock).
void nodetableSync(NodeTable *table);
// Applies the thread's deletions, syncs, then makes the new nodes visible.
void nodetableCommit(NodeTable *table);
uint8_t **nodetableMapBlocks(NodeTable *table, int64_t byteSize);
void nodetableUnmapBlocks(NodeTable *table);
int nodetableOpenThreadFiles(NodeTable *table);
void nodetableCloseThreadFiles(NodeTable *table);
// Writes the changed records to the disk (msync of every block): 0, -1.
int nodetableFlushRecords(NodeTable *table);

// ---- Nodes ----

uint32_t nodetableAllocNode(NodeTable *table);
uint32_t nodetableAllocSectionNode(NodeTable *table, uint32_t baseId, uint16_t section);
void nodetableCopyAsSection(NodeTable *table, uint32_t baseId, uint32_t nodeId, uint16_t section);
void nodetableRecountCounters(NodeTable *table);
uint32_t nodetableGetLastCommittedNodeId(const NodeTable *table);
// The id the next allocation hands out (0 without a table). Indexer thread.
uint32_t nodetableGetNextNodeId(const NodeTable *table);
// The record of id (no range check beyond the mapped slots): 1, or 0.
int nodetableGetRecord(NodeTable *table, uint32_t id, NodeRecord *record);

// ---- Deletion ----

int32_t nodetableDeleteDocument(NodeTable *table, uint32_t id);
int32_t nodetableQueueDeletion(NodeTable *table, uint32_t id);
int32_t nodetableApplyDeletions(NodeTable *table);
int32_t nodetableDeleteDatabase(NodeTable *table, int32_t database);
// Withdraws an index run that is given up (cancelled or cut short): every
// node from firstId up to the last one handed out is deleted and the
// records are flushed, so no later commit makes any of them visible and no
// id is handed out twice. firstId is nodetableGetNextNodeId at the run's
// start, so the uncommitted nodes of earlier runs (delayed sync) stay.
// Indexer thread; the number of nodes deleted.
int32_t nodetableWithdrawFrom(NodeTable *table, uint32_t firstId);

// ---- Accessors ----

int nodetableIsDeleted(NodeTable *table, uint32_t id);
int nodetableNodeExists(NodeTable *table, uint32_t id);
int nodetableGetNodeInfo(NodeTable *table, uint32_t id, int32_t *database, int32_t *date, int32_t *language,
                         uint32_t *base);
uint16_t nodetableGetSectionID(NodeTable *table, uint32_t id);
uint32_t nodetableGetBaseNodeID(NodeTable *table, uint32_t id);
int16_t nodetableGetDatabase(NodeTable *table, uint32_t id);
uint8_t nodetableGetLanguageCode(NodeTable *table, uint32_t id);
const LanguageTypeConfig *nodetableGetLanguageType(NodeTable *table, uint32_t id);
uint32_t nodetableGetAgentBITV(NodeTable *table, uint32_t id, int lock);
uint32_t nodetableGetAgentQBITV(NodeTable *table, uint32_t id, int lock);
int nodetableSetLargeAgentBITVFlag(NodeTable *table, uint32_t id, int on);
int nodetableSetAgentBITVs(NodeTable *table, uint32_t id, uint32_t count, uint32_t queryValue);
int nodetableGetXMLDocumentFlag(NodeTable *table, uint32_t id);

// ---- Documents ----

int32_t nodetableChangeDocument(NodeTable *table, const uint32_t *ids, int32_t count, int32_t mode, const char *value);

// ---- Locking ----

void nodetableReadLock(NodeTable *table);
void nodetableReadUnlock(NodeTable *table);

// ---- Stored field data (nodefields.cpp) ----

// Writes the document's field block and its record: NODETABLE_SAVE_OK, or
// NODETABLE_SAVE_FAILED after the log line (the record is left as it was).
constexpr int32_t NODETABLE_SAVE_OK = 0;
constexpr int32_t NODETABLE_SAVE_FAILED = -1;
int32_t nodetableSaveFields(NodeTable *table, uint32_t id, DocumentRecord *document, int inPlace);
int32_t nodetableCompressFields(NodeTable *table, DocumentRecord *document, uint32_t id, int32_t *large,
                                int32_t *uncompressedSize);
int nodetableNeedsLargeMode(const DocumentRecord *document, uint32_t id);
int32_t docKeepStoredFields(DocumentRecord *document, const XmlFieldTable *fields, int32_t bestTermsFieldId);
DocumentRecord *nodetableLoadFields(NodeTable *table, const XmlFieldTable *fields, uint32_t id, uint32_t selection,
                                    int32_t idCount, const int32_t *ids);
// nodetableLoadFields with the engine's field-name table and no id list.
DocumentRecord *nodetableLoadDocument(NodeTable *table, uint32_t id, uint32_t selection);
int32_t nodetableReadValue(NodeTable *table, DocumentRecord *document, int32_t nodeIndex, int64_t offset);

// ---- Marker, recovery and switch (noderecover.cpp) ----

void nodetableMarkIndexingStart(NodeTable *table);
void nodetableRecordEndId(NodeTable *table);
void nodetableMarkIndexingDone(NodeTable *table);
// Syncs the marker file (its end id reaches the disk): 0, -1. nodetableSync
// does it first; a store that syncs data naming new node ids (the disk
// index's merge) calls it before its own sync.
int nodetableSyncMarker(NodeTable *table);
int nodetableCheckInterrupted(NodeTable *table);
void nodetableRecover(NodeTable *table);
int32_t nodetableSwitch(NodeTable *table);
// Reloads the renumber table at load time: 0, -1 after its message.
int nodetableReloadRenumberTable(NodeTable *table);
