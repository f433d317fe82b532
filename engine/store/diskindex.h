// diskindex: the persistent half of the inverted index: the vocabulary of
// every term and, per term, its dynterm list of the nodes that hold it, in
// the files "dba.db" (header), "dbb.db" (term hash, mapped), "dbc.db" (term
// records), "dbd.db" (lists), "dbe.db" (free lists, mapped) and "dbf.db"
// (version text) of the DyntermPath directory; "dbq.db" is only named.
//
// Files: each data file has one descriptor, shared by all threads and used
// only with positioned reads and writes (no stdio streams, no file
// position). Every integer on disk is little-endian and goes through the
// codecs below.
//
// Commit protocol (a merge, or any writer, then diskindexSync): list data
// (dbd.db) first, then the term entries (dbc.db), then the header (dba.db),
// each written and synced (fdatasync) in that order, then the two mapped
// files (msync). Extents released while a merge runs are kept in memory and
// go to the free lists only after the header is synced, so no extent is
// handed out again while a committed entry may still point at it. At open
// the stores are checked against each other and repaired from the
// vocabulary (allocation end, term count, hash chains, shared extents, free
// lists), each repair logged. With syncs switched off (benchmarks) the
// order stays, the waits go.
//
// Threads: readers (queries, the term cache, the indexer) use the
// re-entrant read section (diskindexReadLock/Unlock), whose depth is kept
// per thread and per index; writers (the merge, insertions, compaction) take
// the store's RwLock for writing. Results are 0 or 1 as given per function,
// or negative DISKINDEX_ERR_* codes; every failure is logged with the
// engine's texts. Arrays handed out are malloc'd and belong to the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/store/dynterm.h"
#include "foundation/rwlock.h"

struct EngineSettings;

// Result codes.
constexpr int DISKINDEX_OK = 0;
constexpr int DISKINDEX_ERR_IO = -1;         // a read or write failed or stopped short
constexpr int DISKINDEX_ERR_NO_MEMORY = -2;  // an allocation failed
constexpr int DISKINDEX_ERR_INVALID = -3;    // bad argument or data that cannot be stored
constexpr int DISKINDEX_ERR_WRITE = -4;      // a buffered write failed
constexpr int DISKINDEX_ERR_FULL = -5;       // the list file's 32-bit offsets are used up
constexpr int DISKINDEX_ERR_DENIED = -6;     // an append was refused (relocation failed)

// Sizes of the formats.
constexpr int32_t DISKINDEX_HEADER_SIZE = 68;
constexpr int32_t DISKINDEX_ENTRY_SIZE = 24;
constexpr int32_t DISKINDEX_CLASSES = 33;          // size classes 0-32
constexpr int32_t DISKINDEX_FREE_SLOTS = 500;      // offsets per class in dbe.db
constexpr int32_t DISKINDEX_FREE_WORDS = 16533;    // 33 counts + 33 x 500 offsets
constexpr int32_t DISKINDEX_FREE_SIZE = 66132;     // bytes of dbe.db
constexpr int32_t DISKINDEX_WRITE_BUFFER_SIZE = 32768;
constexpr int32_t DISKINDEX_UNIT_SIZE = 2;         // bytes per list unit
constexpr uint32_t DISKINDEX_NO_TERM = 0xFFFFFFFFu;  // end of a chain, empty hash slot
constexpr int32_t DISKINDEX_MIN_VERSION = 4;       // oldest readable version text
constexpr int32_t DISKINDEX_MOVED_START = 100;     // first capacity of the moved-term list
constexpr uint8_t DISKINDEX_FLAG_RENUMBERED = 1;   // entry flag: renumbered by compaction
constexpr uint8_t DISKINDEX_FLAG_COMMITTED = 2;    // entry flag: committed
constexpr const char *DISKINDEX_VERSION = "4.5.1";

// The seven files, in the order of their names.
enum DiskIndexFile { DISKINDEX_DBA, DISKINDEX_DBB, DISKINDEX_DBC, DISKINDEX_DBD, DISKINDEX_DBE, DISKINDEX_DBF,
                     DISKINDEX_DBQ, DISKINDEX_FILE_COUNT };

// dba.db, 17 words.
struct DiskIndexHeader {
  uint32_t allocationEnd;   // byte offset in dbd.db of the next new extent
  uint32_t writtenEnd;      // highest byte offset written so far
  uint32_t termCount;       // next term number
  uint32_t hashSlots;       // power of two
  uint32_t slotMask;        // hashSlots - 1
  uint32_t textSize;        // TermSize + 1
  uint32_t recordSize;      // textSize + 24
  uint32_t alphaCount;      // terms whose text begins with 'A'
  uint32_t reserved[9];     // written 0
};
static_assert(sizeof(DiskIndexHeader) == DISKINDEX_HEADER_SIZE);

// The 24 bytes behind a term's text in dbc.db.
struct TermEntry {
  uint32_t offset;         // byte offset of the list in dbd.db
  uint32_t documentCount;  // nodes in the list
  uint32_t length;         // list length in units
  uint32_t extra;          // written 0, kept as stored
  uint8_t sizeClass;       // the extent holds 2^(c-1) units (class 0: none)
  uint8_t flags;           // DISKINDEX_FLAG_*
  uint16_t reserved;       // 0
  uint32_t next;           // next term of the hash chain, DISKINDEX_NO_TERM at the end
};
static_assert(sizeof(TermEntry) == DISKINDEX_ENTRY_SIZE);

// What a lookup gives: the entry and the term number (-1: not found).
struct TermRecord {
  TermEntry entry;
  int64_t termNumber;
};

// One term of the index cache as an append takes it: the text (as stored,
// upper-cased and cut by the cache), its occurrence words (node ids each
// followed by their occurrence words) and the number of nodes among them.
struct DiskIndexCacheTerm {
  const char *text;
  const uint32_t *words;
  int32_t wordCount;
  int32_t documentCount;
};

// A term whose list moved during the current merge, with the entry the
// merge will write back (the term scans read it from here until then).
struct DiskIndexMovedTerm {
  char *text;
  const TermEntry *entry;
};

struct DiskIndexExtent {
  uint32_t offset;
  uint32_t units;
};

struct DiskIndex {
  RwLock lock;
  int headerFd = -1, termFd = -1, listFd = -1;  // dba.db, dbc.db, dbd.db
  bool readOnly = false;
  bool syncEnabled = true;                      // fdatasync / msync at commit points
  DiskIndexHeader header{};
  uint32_t *hash = nullptr;                     // mapped dbb.db, hashSlots words
  uint32_t *freeLists = nullptr;                // mapped dbe.db, DISKINDEX_FREE_WORDS words
  // Dynterm write buffer.
  int64_t bufferOffset = -1;                    // file offset of byte 0, -1 = empty
  uint8_t *buffer = nullptr;
  int32_t bufferCapacity = 0;
  int32_t bufferWrites = 0;
  int32_t bufferFill = 0;
  // Merge statistics (reset by every merge).
  int64_t relocatedBytes = 0;
  int32_t relocatedLists = 0;
  // Moved-term list.
  int32_t movedCount = 0, movedCapacity = 0;
  DiskIndexMovedTerm *moved = nullptr;
  // List encoding workspace.
  uint16_t *workspace = nullptr;
  int32_t workspaceCapacity = 0;
  int32_t unitSize = DISKINDEX_UNIT_SIZE;
  // Frees held back while a merge runs (applied after the header sync).
  bool holdFrees = false;
  std::vector<DiskIndexExtent> heldFrees;
  // Released extents of classes whose free list in dbe.db is full.
  std::vector<uint32_t> spareFrees[DISKINDEX_CLASSES];
  // Set when a list write of the current merge failed: the merge then
  // writes no entry back (their data may be missing).
  bool writeFailed = false;
};

// ---- Codecs ----
void diskindexEncodeHeader(const DiskIndexHeader *header, uint8_t out[DISKINDEX_HEADER_SIZE]);
void diskindexDecodeHeader(const uint8_t in[DISKINDEX_HEADER_SIZE], DiskIndexHeader *header);
void diskindexEncodeEntry(const TermEntry *entry, uint8_t out[DISKINDEX_ENTRY_SIZE]);
void diskindexDecodeEntry(const uint8_t in[DISKINDEX_ENTRY_SIZE], TermEntry *entry);

// Bit length of a size (0 for 0, 1 for 1, 2 for 2-3 ...): its size class.
int32_t diskindexGetSizeClass(uint32_t units);
// Units of an extent of a class (0 for class 0 and above 32).
uint32_t diskindexGetClassCapacity(int32_t sizeClass);
// The term hash of a text (before masking).
uint32_t diskindexHashText(const char *text);

// ---- Files ----

// Builds the seven names from the settings' DyntermPath ("%s/dba.db" ...).
// The names live in a process-wide table; building again frees the old.
// 1, or 0 when no path is set or memory runs out.
int diskindexSetFileNames(const EngineSettings *settings);
// Same, from a directory.
int diskindexSetFileNamesFromPath(const char *directory);
// The built name of a file (NULL before the names are built).
const char *diskindexGetFileName(DiskIndexFile file);
// True when the dba.db name is set and the file opens for reading.
int diskindexExists();
// True when dba.db exists and opens for reading and writing.
int diskindexIsWritable();
// Writes an empty disk index (hash of the smallest power of two >= DiskHash
// slots, text size TermSize + 1, the version text of version and build).
// 1 on success, 0 otherwise.
int diskindexCreateFiles(const EngineSettings *settings, const char *version, const char *build);
// Same, from the two sizes.
int diskindexCreateFilesSized(int32_t diskHash, int32_t termSize, const char *version, const char *build);

// Opens the index of the built names (read-only while the engine runs
// read-only), checks the stores against each other and repairs them (see
// above). The open index, or NULL (logged).
DiskIndex *diskindexOpen();
// Syncs as the commit protocol says and applies the frees held back: 0, or
// a negative code when data or header could not be written or synced (the
// frees then stay held).
int diskindexSync(DiskIndex *index);
// Closes and frees everything; NULL accepted. The names stay built.
void diskindexClose(DiskIndex *index);
// Switches the syncs of the commit points off (0) or on (1); for benchmarks.
void diskindexSetSyncEnabled(DiskIndex *index, int enabled);
// Syncs one data file (DISKINDEX_DBC or DISKINDEX_DBD): 0 or DISKINDEX_ERR_IO.
int diskindexSyncFile(DiskIndex *index, DiskIndexFile file);

// ---- Read section ----
void diskindexReadLock(DiskIndex *index);
void diskindexReadUnlock(DiskIndex *index);

// ---- Terms ----

// Looks the text up; with insert set (the caller holds the write lock) a
// missing term is added with a list sized for documentCount nodes. 1 found,
// 0 inserted or not found (record->termNumber -1 when not found), or a
// negative code (I/O: logged).
int diskindexFindTerm(DiskIndex *index, const char *text, TermRecord *record, int insert, int32_t documentCount);
// 1 and the document count when the term exists, 0 when not. No lock.
int diskindexGetDocumentCount(DiskIndex *index, const char *text, uint32_t *count);
// Reads and decodes a term's list (renumbered first through renumber when
// given and the entry is not yet renumbered). 1 with the outputs (*words
// must hold NULL and receives a malloc'd array), 0 when the term does not
// exist or has no list, a negative code on failure (logged).
int diskindexReadTermList(DiskIndex *index, const DyntermRenumberTable *renumber, const char *text,
                          uint32_t *documentCount, int64_t *wordCount, uint32_t **words, uint32_t *extra,
                          int64_t *termNumber);
// Whole term records (record size bytes each) into or from buffer.
int diskindexReadTermRecords(DiskIndex *index, uint32_t first, uint32_t count, uint8_t *buffer);
int diskindexWriteTermRecords(DiskIndex *index, uint32_t first, uint32_t count, const uint8_t *buffer);
// Puts a term at the head of its chain in hash (a separate array of
// hashSlots words): entry->next takes the old head.
void diskindexLinkTerm(DiskIndex *index, TermEntry *entry, const char *text, uint32_t termNumber, uint32_t *hash);

// ---- Extents ----

// Byte offset of an extent of units (a class capacity), from the class's
// free list (last released first) or the allocation end; -1 when the 32-bit
// offsets are used up.
int64_t diskindexAllocList(DiskIndex *index, uint32_t units);
// Releases an extent; held back while a merge runs. A class whose list in
// dbe.db is full keeps further extents in memory while the index is open.
void diskindexFreeList(DiskIndex *index, uint32_t offset, uint32_t units);
// Zeroes the counts of classes 0-31 (and forgets the extents kept in memory).
void diskindexClearFreeLists(DiskIndex *index);
// Starts and ends holding frees back (the merge); ending applies nothing:
// diskindexSync does.
void diskindexHoldFrees(DiskIndex *index, int hold);

// ---- Write buffer ----
void diskindexResetWriteBuffer(DiskIndex *index);
int diskindexFlushWriteBuffer(DiskIndex *index);
int diskindexBufferedWrite(DiskIndex *index, int64_t offset, const void *data, int32_t bytes);

// ---- Appends ----

// Appends a cache term's occurrences to the list of its entry (record, found
// or inserted for it; updated in place). The caller holds the write lock.
// 0, or a negative code with the entry unchanged (logged).
int diskindexAppendOccurrences(DiskIndex *index, const DiskIndexCacheTerm *term, TermRecord *record,
                               const DyntermFieldWeights *weights);
// Empties the moved-term list.
void diskindexClearMovedTerms(DiskIndex *index);
