/*
 * Keeps one fixed-size record per node in a memory-mapped file divided into blocks, with the
 * counts in a small header that is held in memory and written at sync points. Loading reads
 * settings, header, data files, record blocks and marker in that order, reverts an interrupted run
 * and rebuilds the document counters. Allocation notes the next id in the marker before raising
 * the count. The nodes of a document lie side by side and share a base id, which deletions and
 * changes follow. Deletions are queued per engine slot and applied at commit, which syncs the
 * files before it moves the last committed id.
 */
#include "engine/store/nodetable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/store/database.h"
#include "engine/store/docrecord.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "engine/store/faultpoint.h"
#include "engine/store/langtype.h"
#include "engine/store/nodetableio.h"
#include "foundation/date.h"
#include "foundation/segmap.h"
#include "foundation/str.h"
#include "foundation/timeutil.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfilesync.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/configsave.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

// Reading and writing the header copies 4 bytes per word through a buffer of NODETABLE_HEADER_SIZE
// bytes, so unequal constants would overrun the buffer or leave part of it unset.
static_assert(sizeof(uint32_t) * NODETABLE_HEADER_WORDS == NODETABLE_HEADER_SIZE, "header is 13 words");

// The layout is fixed by byte offset and not by the struct: six 32-bit words, two single bytes and
// three 16-bit values, 32 bytes in all. The reserved fields are decoded too, so that reading,
// changing and writing back a record preserves them.
void nodetableDecodeRecord(const uint8_t *p, NodeRecord *r) {
  r->offset = leGetU32(p);
  r->baseId = leGetU32(p + 4);
  r->reservedWord = leGetU32(p + 8);
  r->date = leGetU32(p + 12);
  r->agent = leGetU32(p + 16);
  r->size = leGetU32(p + 20);
  r->flags = p[24];
  r->language = p[25];
  r->reservedHalf = leGetU16(p + 26);
  // The cast restores the sign: stored 0xFFFF becomes -1, and nodetableRecountCounters leaves out
  // records with a negative database.
  r->database = static_cast<int16_t>(leGetU16(p + 28));
  r->section = leGetU16(p + 30);
}

// Mirror image of nodetableDecodeRecord; an offset changed in one must be changed in the other, or
// existing files will be misread.
void nodetableEncodeRecord(const NodeRecord *r, uint8_t *p) {
  lePutU32(p, r->offset);
  lePutU32(p + 4, r->baseId);
  lePutU32(p + 8, r->reservedWord);
  lePutU32(p + 12, r->date);
  lePutU32(p + 16, r->agent);
  lePutU32(p + 20, r->size);
  p[24] = r->flags;
  p[25] = r->language;
  lePutU16(p + 26, r->reservedHalf);
  lePutU16(p + 28, static_cast<uint16_t>(r->database));
  lePutU16(p + 30, r->section);
}

namespace {

// The calling thread's nested reads, one per open table.
struct ThreadReadSection {
  const NodeTable *table;
  RwLockReadSection section;
};
constexpr int READ_SECTIONS = 4;
thread_local ThreadReadSection readSections[READ_SECTIONS];

// Returns the calling thread's section for this table, or takes over the first one whose depth is
// 0 and resets it. A section with a depth above 0 is never reassigned, since its pending unlock
// still has to find it. Returns null when none is free.
RwLockReadSection *sectionOf(const NodeTable *table) {
  ThreadReadSection *unused = nullptr;
  for (auto &s : readSections) {
    if (s.table == table) return &s.section;
    if (!unused && s.section.depth == 0) unused = &s;
  }
  if (!unused) return nullptr;
  unused->table = table;
  unused->section = {};
  return &unused->section;
}

std::string pathOf(const char *directory, const char *name) { return std::string(directory) + "/" + name; }

void logInvalid(const NodeTable *t, const char *what, uint32_t id) {
  elogApplication(0, "%s() - Invalid NodeID: %u, nNodes: %u, nNodesMax: %u, nLastCommittedNodeId: %u\n", what, id,
                  t->header[NODETABLE_H_NODES], t->header[NODETABLE_H_NODES_MAX],
                  t->header[NODETABLE_H_LAST_COMMITTED]);
}

// The count is an exclusive bound and id 0 is reserved, so a new table with a count of 1 has no
// valid id. A null table is out of range as well.
bool inRange(const NodeTable *t, uint32_t id) { return t && id >= 1 && id < t->header[NODETABLE_H_NODES]; }

// Builds the counting key from a node record. Additions and removals both go through here, so a
// node is taken out under the same database, section and language it was added with.
DocumentRecord countRecord(const NodeRecord &r) {
  DocumentRecord d{};
  d.database = r.database;
  d.sectionNumber = r.section;
  d.languageCode = r.language;
  d.securityType = 0;
  return d;
}

int writeWhole(int fd, const void *bytes, size_t n, int64_t offset) {
  return osFileWriteAt(fd, bytes, n, offset) == static_cast<int64_t>(n) ? 0 : -1;
}

// Returns 0 without touching the disk when syncing is switched off or the descriptor is negative,
// so success here does not by itself prove that data was synced.
int syncFd(const NodeTable *t, int fd) {
  if (!t->syncEnabled || fd < 0) return 0;
  return osFileSyncData(fd) == OS_OK ? 0 : -1;
}

// Truncates an existing file of that name. The sync is unconditional here, unlike syncFd, which
// obeys the table's syncEnabled.
int createFile(const std::string &name, const void *bytes, size_t n) {
  int fd = -1;
  if (osFileOpen(name.c_str(), OS_OPEN_READWRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, OS_FILE_MODE_DEFAULT, &fd) !=
      OS_OK)
    return -1;
  int rc = n ? writeWhole(fd, bytes, n, 0) : 0;
  if (rc == 0 && osFileSyncData(fd) != OS_OK) rc = -1;
  osFileClose(fd);
  return rc;
}

// The storage options come from the engine settings when there are any, but the read-only state
// comes from engineReadOnly.
NodeTableOptions optionsFromEngine() {
  NodeTableOptions o{0, 0, 0, 0, 1};
  auto s = settingsGet();
  if (s) {
    o.storeContent = s->nodetableStoreContent;
    o.compression = s->nodetableCompression;
    o.fieldLenCompLimit = s->nodetableFieldCompressionLimit;
  }
  o.readOnly = engineReadOnly.load();
  return o;
}

}  // namespace

// With 2048 records per block, id 5000 falls in block 2 at position 904. The check is against the
// mapped blocks and not the count, because allocation and recovery write records that are not
// counted yet. The pointer is good only until the blocks are unmapped.
uint8_t *ntRecordAddress(NodeTable *t, uint32_t id) {
  if (!t || !t->blocks || t->recordsPerBlock <= 0) return nullptr;
  uint32_t block = id / static_cast<uint32_t>(t->recordsPerBlock);
  if (block >= static_cast<uint32_t>(t->blockCount)) return nullptr;
  return t->blocks[block] + static_cast<int64_t>(id % t->recordsPerBlock) * NODETABLE_RECORD_SIZE;
}

// Takes no lock, so it can be used by callers that already hold one. When the id is not mapped it
// returns 0 and leaves the record alone, which is why callers pass one that is already zeroed.
int nodetableGetRecord(NodeTable *table, uint32_t id, NodeRecord *record) {
  uint8_t *p = ntRecordAddress(table, id);
  if (!p) return 0;
  nodetableDecodeRecord(p, record);
  return 1;
}

// An id outside the mapped blocks is ignored without a sign to the caller, so the range has to be
// checked beforehand.
void ntPutRecord(NodeTable *t, uint32_t id, const NodeRecord &r) {
  uint8_t *p = ntRecordAddress(t, id);
  if (p) nodetableEncodeRecord(&r, p);
}

// Writes all header words in one piece and then syncs. Returns -1 for a missing descriptor, a
// short write or a failed sync; until this runs, changes to the counts exist only in memory.
int ntWriteHeader(NodeTable *t) {
  uint8_t bytes[NODETABLE_HEADER_SIZE];
  for (int i = 0; i < NODETABLE_HEADER_WORDS; i++) lePutU32(bytes + 4 * i, t->header[i]);
  if (t->headerFd < 0 || writeWhole(t->headerFd, bytes, sizeof bytes, 0) != 0) return -1;
  return syncFd(t, t->headerFd);
}

int ntSyncFile(const NodeTable *t, int fd) { return syncFd(t, fd); }

// ---- Lifecycle ----

int nodetableWriteSettings(NodeTable *table, const char *directory) {
  if (!table || !directory) return -1;
  ConfigFile *cfg = nullptr;
  std::string name = pathOf(directory, NODETABLE_SETTINGS_FILE);
  int rc = configCreateEmpty(&cfg, name.c_str());
  if (rc != CONFIG_OK) return rc;
  // nodetableLoadWith opens this file with CONFIG_OPEN_ENCIPHERED, so the two have to agree.
  cfg->enciphered = 1;
  std::string compression = std::to_string(table->compression);
  std::string limit = std::to_string(table->fieldLenCompLimit);
  // The chain stops at the first failure and keeps its code in rc, so the file is saved only if
  // every value was set. The version matters to the loader: it reads StoreContent only from
  // version 2 and otherwise assumes it is on.
  if ((rc = configSetString(cfg, "Settings", "Version", "2")) == CONFIG_OK &&
      (rc = configSetString(cfg, "Settings", "StoreContent", table->storeContent ? "on" : "off")) == CONFIG_OK &&
      (rc = configSetString(cfg, "Settings", "Compression", compression.c_str())) == CONFIG_OK &&
      (rc = configSetString(cfg, "Settings", "FieldLenCompLimit", limit.c_str())) == CONFIG_OK &&
      (rc = configSetString(cfg, "Settings", "SecurityUpdated", "on")) == CONFIG_OK)
    rc = configSave(cfg);
  configFree(&cfg);
  if (rc == CONFIG_OK) table->securityUpdated = 1;
  return rc;
}

// Writes a fresh, empty table and truncates the header, record, marker and data files if they
// exist. It stops at the first failure, and the files made before that stay in the directory.
int nodetableCreateFilesWith(const char *directory, const NodeTableOptions *options) {
  if (!directory || !options) return -1;
  NodeTable settings{};
  settings.storeContent = options->storeContent;
  settings.compression = options->compression;
  settings.fieldLenCompLimit = options->fieldLenCompLimit;
  if (nodetableWriteSettings(&settings, directory) != CONFIG_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Couldn't open %s for write\n", pathOf(directory, NODETABLE_SETTINGS_FILE).c_str());
    return -1;
  }
  uint8_t header[NODETABLE_HEADER_SIZE] = {};
  // This value only helps to size the first mapping; nodetableMapBlocks replaces it with the
  // number of records it really mapped.
  lePutU32(header + 4 * NODETABLE_H_NODES_MAX, static_cast<uint32_t>(ENGINE_MAP_GRANULARITY / 4));
  // The count starts at 1 because id 0 is reserved, so the first allocated node gets id 1. The
  // marker below matches it: no run open, start and end both 1.
  lePutU32(header + 4 * NODETABLE_H_NODES, 1);
  uint8_t records[8] = {};
  uint8_t marker[NODETABLE_MARKER_SIZE];
  lePutU32(marker, 0);
  lePutU32(marker + 4, 1);
  lePutU32(marker + 8, 1);
  struct {
    const char *name;
    const void *bytes;
    size_t n;
  } files[] = {{NODETABLE_HEADER_FILE, header, sizeof header},
               {NODETABLE_RECORD_FILE, records, sizeof records},
               {NODETABLE_MARKER_FILE, marker, sizeof marker},
               {NODETABLE_DATA_FILE, nullptr, 0},
               {NODETABLE_COMPANION_FILE, nullptr, 0}};
  for (const auto &f : files) {
    std::string name = pathOf(directory, f.name);
    if (createFile(name, f.bytes, f.n) != 0) {
      elogApplication(LOG_LEVEL_ALWAYS, "Couldn't open %s for write\n", name.c_str());
      return -1;
    }
  }
  return 0;
}

void nodetableCreateFiles(const char *directory) {
  NodeTableOptions o = optionsFromEngine();
  if (nodetableCreateFilesWith(directory, &o) != 0) serviceExit(0);
}

// For a writable table both files are set to the end recorded in the header, which drops bytes
// appended after the header was last written: with an end of 4096, a file of 5000 bytes is cut to
// 4096. The header must therefore be loaded first. Returns 1, or 0 with both files closed again.
int nodetableOpenThreadFiles(NodeTable *t) {
  int mode = t->readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE;
  struct {
    const char *name;
    int *fd;
    uint32_t end;
  } files[] = {{NODETABLE_DATA_FILE, &t->dataFd, t->header[NODETABLE_H_DATA_END]},
               {NODETABLE_COMPANION_FILE, &t->companionFd, t->header[NODETABLE_H_COMPANION_END]}};
  for (auto &f : files) {
    std::string name = pathOf(t->directory, f.name);
    if (osFileOpen(name.c_str(), mode, OS_FILE_MODE_DEFAULT, f.fd) != OS_OK ||
        (!t->readOnly && osFileSetSize(*f.fd, f.end) != OS_OK)) {
      elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to open %s for thread %d\n", name.c_str(), 0);
      nodetableCloseThreadFiles(t);
      return 0;
    }
  }
  return 1;
}

void nodetableCloseThreadFiles(NodeTable *t) {
  if (!t) return;
  osFileClose(t->dataFd);
  osFileClose(t->companionFd);
  t->dataFd = t->companionFd = -1;
}

// Maps enough whole blocks for byteSize, at least one, and derives NODETABLE_H_NODES_MAX from
// them: 70000 bytes in blocks of 65536 give 2 blocks. The table's block array, block count and
// maximum change only once every block is mapped. An earlier array is overwritten, not freed, so
// nodetableUnmapBlocks must come before a second mapping.
uint8_t **nodetableMapBlocks(NodeTable *t, int64_t byteSize) {
  if (!t) return nullptr;
  std::string name = pathOf(t->directory, NODETABLE_RECORD_FILE);
  if (!t->map) {
    int64_t segment = segmapSegmentSize(nullptr) * 32;
    int32_t segments = static_cast<int32_t>(std::max<int64_t>(1, (byteSize + segment - 1) / segment));
    if (!segmapOpen(name.c_str(), &t->map, segments, t->readOnly ? SEGMAP_OPEN_READONLY : 0, 32)) {
      elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to memory map nodetable file\n");
      free(t->map);
      t->map = nullptr;
      return nullptr;
    }
  }
  // Once the map is open its own segment size counts, not the estimate used above for opening it.
  t->blockSize = segmapSegmentSize(t->map);
  t->recordsPerBlock = static_cast<int32_t>(t->blockSize / NODETABLE_RECORD_SIZE);
  int32_t count = static_cast<int32_t>(std::max<int64_t>(1, (byteSize + t->blockSize - 1) / t->blockSize));
  auto **blocks = static_cast<uint8_t **>(calloc(static_cast<size_t>(count), sizeof(uint8_t *)));
  if (!blocks) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to memory map nodetable file\n");
    return nullptr;
  }
  for (int32_t i = 0; i < count; i++) {
    blocks[i] = static_cast<uint8_t *>(segmapGetSegment(t->map, i));
    if (!blocks[i]) {
      elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to memory map nodetable block %d\n", i);
      // The blocks obtained before the failing one are released, so none stays held without an
      // entry in the table.
      for (int32_t j = 0; j < i; j++) segmapRelease(t->map, j);
      free(blocks);
      return nullptr;
    }
  }
  t->blocks = blocks;
  t->blockCount = count;
  t->header[NODETABLE_H_NODES_MAX] = static_cast<uint32_t>(count) * static_cast<uint32_t>(t->recordsPerBlock);
  return blocks;
}

// Releases the segments before closing the map they belong to, and also copes with a table that
// was never mapped. Addresses from ntRecordAddress are dead afterwards, so users of the records
// must be kept out.
void nodetableUnmapBlocks(NodeTable *t) {
  if (!t) return;
  if (t->map) {
    for (int32_t i = 0; i < t->blockCount; i++)
      if (t->blocks && t->blocks[i]) segmapRelease(t->map, i);
    segmapClose(t->map);
    free(t->map);
    t->map = nullptr;
  }
  free(t->blocks);
  t->blocks = nullptr;
  t->blockCount = 0;
}

// A missing map is an error, while a read-only table or disabled syncing counts as success with
// nothing done.
int nodetableFlushRecords(NodeTable *t) {
  if (!t || !t->map) return -1;
  if (!t->syncEnabled || t->readOnly) return 0;
  return segmapFlush(t->map, -1) == SEGMAP_OK ? 0 : -1;
}

// Releases everything but writes nothing: header changes since the last sync and deletions still
// queued are dropped. It also serves as the clean-up for each failed step of nodetableLoadWith, so
// it has to work on a half-built table.
void nodetableClose(NodeTable *t) {
  if (!t) return;
  free(t->renumberTable);
  for (void *&list : t->deletionLists) {
    delete static_cast<std::vector<uint32_t> *>(list);
    list = nullptr;
  }
  rwlockDestroy(&t->lock);
  nodetableCloseThreadFiles(t);
  osFileClose(t->markerFd);
  osFileClose(t->headerFd);
  nodetableUnmapBlocks(t);
  free(t->directory);
  free(t);
}

NodeTable *nodetableLoad(const char *directory) {
  NodeTableOptions o = optionsFromEngine();
  return nodetableLoadWith(directory, &o);
}

NodeTable *nodetableLoadWith(const char *directory, const NodeTableOptions *options) {
  if (!directory || !options) return nullptr;
  auto *t = static_cast<NodeTable *>(calloc(1, sizeof(NodeTable)));
  if (!t) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - out of memory, could not allocate %d bytes for node table\n",
                    static_cast<int>(sizeof(NodeTable)));
    return nullptr;
  }
  // calloc left these at 0, which is a valid descriptor; -1 marks them as not open, so that an
  // early nodetableClose does not close a descriptor belonging to someone else.
  t->headerFd = t->dataFd = t->companionFd = t->markerFd = -1;
  t->storeContent = options->storeContent;
  t->compression = options->compression;
  t->fieldLenCompLimit = options->fieldLenCompLimit;
  t->readOnly = options->readOnly;
  t->syncEnabled = options->syncEnabled;
  t->directory = strDup(directory);
  // The lock is set up before the first possible call of nodetableClose, which destroys it.
  rwlockInit(&t->lock);
  if (!t->directory) {
    nodetableClose(t);
    return nullptr;
  }

  // The stored settings win over the configured ones.
  std::string setName = pathOf(directory, NODETABLE_SETTINGS_FILE);
  ConfigFile *cfg = nullptr;
  // If the settings file cannot be opened, the options passed in stay in force.
  if (configOpenFlags(&cfg, setName.c_str(), CONFIG_OPEN_ENCIPHERED) == CONFIG_OK && cfg) {
    int32_t version = 0, compression = 0, limit = 0;
    int storeContent = 1, security = 0;
    configGetInt(cfg, "Settings", "Version", &version, 0);
    // A file without a version yields the default 0 and is refused here too.
    if (version != 1 && version != 2) {
      elogApplication(LOG_LEVEL_ERROR,
                      "Error - nodetable consistency file, reports incorrect version [%d]. Was this index created "
                      "with this version of the %s ?\n",
                      version, "PZEL");
      configFree(&cfg);
      nodetableClose(t);
      return nullptr;
    }
    configGetInt(cfg, "Settings", "Compression", &compression, 0);
    configGetInt(cfg, "Settings", "FieldLenCompLimit", &limit, 0);
    if (version == 2) configGetBool(cfg, "Settings", "StoreContent", &storeContent, 1);
    configGetBool(cfg, "Settings", "SecurityUpdated", &security, 0);
    configFree(&cfg);
    if (compression != t->compression)
      elogApplication(LOG_LEVEL_ERROR,
                      "Error - nodetable was initially created with \"NodeTableCompression=%d\". This setting cannot "
                      "be changed without initialising %s. Using original setting\n",
                      compression, "PZEL");
    if ((storeContent != 0) != (t->storeContent != 0))
      elogApplication(LOG_LEVEL_ERROR,
                      "Error - nodetable was initially created with \"NodeTableStoreContent=%s\". This setting "
                      "cannot be changed without initialising %s. Using original setting\n",
                      storeContent ? "TRUE" : "FALSE", "PZEL");
    t->compression = compression;
    t->fieldLenCompLimit = limit;
    t->storeContent = storeContent ? 1 : 0;
    t->securityUpdated = security;
  }

  std::string headerName = pathOf(directory, NODETABLE_HEADER_FILE);
  uint8_t header[NODETABLE_HEADER_SIZE];
  if (osFileOpen(headerName.c_str(), t->readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE, OS_FILE_MODE_DEFAULT,
                 &t->headerFd) != OS_OK ||
      osFileReadAt(t->headerFd, header, sizeof header, 0) != static_cast<int64_t>(sizeof header)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - cant load %s\n", headerName.c_str());
    nodetableClose(t);
    return nullptr;
  }
  for (int i = 0; i < NODETABLE_HEADER_WORDS; i++) t->header[i] = leGetU32(header + 4 * i);
  // Other code computes the count minus 1 in unsigned arithmetic; a count of 0 would wrap to the
  // largest id.
  if (t->header[NODETABLE_H_NODES] < 1) t->header[NODETABLE_H_NODES] = 1;

  // This needs the header, because the renumber table is checked against its node count.
  if (t->header[NODETABLE_H_SWITCH] && nodetableReloadRenumberTable(t) != 0) {
    nodetableClose(t);
    return nullptr;
  }
  if (!nodetableOpenThreadFiles(t)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to open nodetable files.\n");
    nodetableClose(t);
    return nullptr;
  }
  // Taking the larger of the two values ensures that every counted id has a mapped record, even if
  // the stored maximum is behind the count.
  int64_t want = static_cast<int64_t>(std::max(t->header[NODETABLE_H_NODES_MAX], t->header[NODETABLE_H_NODES])) *
                 NODETABLE_RECORD_SIZE;
  if (!nodetableMapBlocks(t, want)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - cant map %s\n", pathOf(directory, NODETABLE_RECORD_FILE).c_str());
    nodetableClose(t);
    return nullptr;
  }
  if (!t->readOnly) {
    // Record 0 is marked as deleted so that a scan starting at 0 does not take it for a document.
    // Its remaining fields are read first and written back unchanged.
    NodeRecord zero{};
    nodetableGetRecord(t, 0, &zero);
    zero.date = NODETABLE_DELETED;
    zero.offset = zero.size = 0;
    zero.flags = zero.language = 0;
    zero.section = 0;
    ntPutRecord(t, 0, zero);
    // With a count of 40 and a last committed id of 45, the latter becomes 39, so the recount
    // below does not go past the counted nodes.
    if (t->header[NODETABLE_H_LAST_COMMITTED] > t->header[NODETABLE_H_NODES] - 1)
      t->header[NODETABLE_H_LAST_COMMITTED] = t->header[NODETABLE_H_NODES] - 1;
  }
  std::string markerName = pathOf(directory, NODETABLE_MARKER_FILE);
  if (osFileOpen(markerName.c_str(), t->readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE, OS_FILE_MODE_DEFAULT,
                 &t->markerFd) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to open %s\n", markerName.c_str());
    nodetableClose(t);
    return nullptr;
  }
  // Recovery rewrites records, so it has to follow the mapping, and it precedes the recount, which
  // then leaves the reverted nodes out. A read-only table is opened without looking at the marker.
  if (!t->readOnly && nodetableCheckInterrupted(t)) nodetableRecover(t);
  nodetableRecountCounters(t);
  return t;
}

// Syncs in the order of dependence: the marker, the data the records point to, the records, and
// last the header that counts them. After a failure the later steps are skipped, so the header is
// not written over missing data, and the process ends.
void nodetableSync(NodeTable *t) {
  if (!t || t->readOnly) return;
  rwlockWriteLock(&t->lock);
  int rc = nodetableSyncMarker(t);
  if (rc == 0) rc = ntSyncFile(t, t->dataFd);
  if (rc == 0) rc = ntSyncFile(t, t->companionFd);
  FAULTPOINT("nodetable.sync-data");
  if (rc == 0) rc = nodetableFlushRecords(t);
  FAULTPOINT("nodetable.sync-records");
  if (rc == 0) rc = ntWriteHeader(t);
  FAULTPOINT("nodetable.sync-header");
  t->interrupted = 0;
  rwlockWriteUnlock(&t->lock);
  if (rc != 0) {
    // A commit point that did not reach the disk cannot be reported as done.
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table in %s\n", t->directory);
    serviceExit(-1);
  }
}

void nodetableCommit(NodeTable *t) {
  if (!t || t->readOnly) return;
  // Queued deletions are applied first so that the sync includes them. nodetableSync locks by
  // itself, so the lock is taken here only for the header.
  nodetableApplyDeletions(t);
  nodetableSync(t);
  rwlockWriteLock(&t->lock);
  // The last committed id moves in a second header write, after all it covers has been synced. A
  // crash between the two leaves the previous commit point in force. A count of 1 gives 0, meaning
  // no committed node.
  t->header[NODETABLE_H_LAST_COMMITTED] = t->header[NODETABLE_H_NODES] - 1;
  int rc = ntWriteHeader(t);
  rwlockWriteUnlock(&t->lock);
  FAULTPOINT("nodetable.committed");
  if (rc != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table in %s\n", t->directory);
    serviceExit(-1);
  }
}

// ---- Nodes ----

uint32_t nodetableAllocNode(NodeTable *t) {
  // The return value 0 means failure, which is unambiguous because id 0 is never handed out.
  if (!t || t->readOnly) return 0;
  // The table grows by one block when the next id has no mapped record: with 2048 records mapped
  // and a count of 2048, a second block raises the maximum to 4096. The write lock covers this
  // because realloc may move the block array while readers use it.
  if (t->header[NODETABLE_H_NODES] >= t->header[NODETABLE_H_NODES_MAX]) {
    rwlockWriteLock(&t->lock);
    int64_t newSize = (static_cast<int64_t>(t->header[NODETABLE_H_NODES_MAX]) + t->recordsPerBlock) *
                      NODETABLE_RECORD_SIZE;
    std::string name = pathOf(t->directory, NODETABLE_RECORD_FILE);
    auto **blocks = static_cast<uint8_t **>(realloc(t->blocks, sizeof(uint8_t *) * (t->blockCount + 1)));
    if (!blocks) {
      elogApplication(LOG_LEVEL_ALWAYS, "Unable to grow file %s to %lld, out of memory\n", name.c_str(),
                      static_cast<long long>(newSize));
      rwlockWriteUnlock(&t->lock);
      return 0;
    }
    // Kept at once, since the old array may be gone even if the segment below cannot be had.
    // blockCount rises only when its entry is filled.
    t->blocks = blocks;
    void *block = segmapGetSegment(t->map, t->blockCount);
    if (!block) {
      elogApplication(LOG_LEVEL_ALWAYS, "Unable to grow file %s to %lld, out of memory\n", name.c_str(),
                      static_cast<long long>(newSize));
      rwlockWriteUnlock(&t->lock);
      return 0;
    }
    t->blocks[t->blockCount++] = static_cast<uint8_t *>(block);
    t->header[NODETABLE_H_NODES_MAX] += static_cast<uint32_t>(t->recordsPerBlock);
    rwlockWriteUnlock(&t->lock);
  }
  uint32_t id = t->header[NODETABLE_H_NODES];
  NodeRecord zero{};
  // The bytes may hold leftovers from a run that never counted them, so the record is cleared
  // before the id becomes valid.
  ntPutRecord(t, id, zero);
  // This must precede raising the count: it reads the count as the id, and a crash in between then
  // leaves an id that recovery can still see in the marker.
  nodetableRecordEndId(t);
  FAULTPOINT("nodetable.alloc-recorded");
  t->header[NODETABLE_H_NODES] = id + 1;
  return id;
}

// Creates a node holding nothing but its base and section number; nodetableCopyAsSection supplies
// the rest later. Returns 0 if the base is not a counted node or the allocation fails.
uint32_t nodetableAllocSectionNode(NodeTable *t, uint32_t baseId, uint16_t section) {
  if (!inRange(t, baseId)) return 0;
  uint32_t id = nodetableAllocNode(t);
  if (!id) return 0;
  NodeRecord r{};
  r.baseId = baseId;
  r.section = section;
  ntPutRecord(t, id, r);
  return id;
}

void nodetableCopyAsSection(NodeTable *t, uint32_t baseId, uint32_t nodeId, uint16_t section) {
  if (!inRange(t, baseId) || !inRange(t, nodeId)) return;
  NodeRecord r{}, own{};
  nodetableGetRecord(t, baseId, &r);
  // The section's own record is read before it is overwritten, because its agent word and flag
  // have to survive.
  nodetableGetRecord(t, nodeId, &own);
  r.section = section;
  r.baseId = baseId;
  // The section keeps the agent values its own text gave it.
  r.agent = own.agent;
  // agentPart multiplies by 32 when this flag is set, so the flag has to travel with the agent
  // word. With the base's flag, a section's stored 1000 could be read as 32000.
  r.flags = static_cast<uint8_t>((r.flags & ~NODE_FLAG_LARGE_AGENT) | (own.flags & NODE_FLAG_LARGE_AGENT));
  ntPutRecord(t, nodeId, r);
  // The section enters the counters here and not at allocation, so a second call for the same node
  // would count it twice.
  DocumentRecord d = countRecord(r);
  docCountersAdd(&d);
}

void nodetableRecountCounters(NodeTable *t) {
  if (!t) return;
  // The counters are not tied to one table, so this wipes whatever they held. Nodes beyond the
  // last committed id are left out, and the lock is taken for one record at a time so that writers
  // can get in between.
  docCountersReset();
  for (uint32_t id = 1; id <= t->header[NODETABLE_H_LAST_COMMITTED]; id++) {
    nodetableReadLock(t);
    NodeRecord r{};
    int ok = nodetableGetRecord(t, id, &r);
    nodetableReadUnlock(t);
    if (!ok || r.date == NODETABLE_DELETED || r.database < 0) continue;
    DocumentRecord d = countRecord(r);
    docCountersAdd(&d);
  }
}

uint32_t nodetableGetLastCommittedNodeId(const NodeTable *t) { return t ? t->header[NODETABLE_H_LAST_COMMITTED] : 0; }

uint32_t nodetableGetNextNodeId(const NodeTable *t) { return t ? t->header[NODETABLE_H_NODES] : 0; }

// ---- Deletion ----

int32_t nodetableDeleteDocument(NodeTable *t, uint32_t id) {
  // Deletes the whole document that id belongs to, whether id is its base or a section, and
  // returns the number of nodes newly marked. It takes no lock; its callers here hold the write
  // lock.
  if (!inRange(t, id)) return 0;
  NodeRecord r{};
  nodetableGetRecord(t, id, &r);
  // A base id of 0 means that the node is its own base.
  uint32_t base = r.baseId ? r.baseId : id;
  if (base >= t->header[NODETABLE_H_NODES]) base = id;
  int32_t deleted = 0;
  // Walks up from the base until a node with another base appears. If 10 is a base and 11 and 12
  // name it, deleting 12 marks all three and stops at 13. This relies on a document's nodes being
  // consecutive.
  for (uint32_t n = base; n < t->header[NODETABLE_H_NODES]; n++) {
    nodetableGetRecord(t, n, &r);
    uint32_t rb = r.baseId ? r.baseId : n;
    if (rb != base) break;
    // Skipping nodes already deleted keeps the counters from being reduced twice. Nodes in a
    // read-only database stay as they are, but the walk goes on.
    if (static_cast<int32_t>(r.date) < 0 || databaseIsReadOnly(r.database)) continue;
    r.date = NODETABLE_DELETED;
    ntPutRecord(t, n, r);
    DocumentRecord d = countRecord(r);
    docCountersRemove(&d);
    deleted++;
  }
  return deleted;
}

int32_t nodetableWithdrawFrom(NodeTable *t, uint32_t firstId) {
  if (!t || t->readOnly) return 0;
  int32_t deleted = 0;
  rwlockWriteLock(&t->lock);
  // An id in the middle of a document withdraws the nodes before it as well. Later ids of the same
  // document then add 0, so the total counts each node once.
  for (uint32_t id = std::max<uint32_t>(firstId, 1); id < t->header[NODETABLE_H_NODES]; id++)
    deleted += nodetableDeleteDocument(t, id);
  rwlockWriteUnlock(&t->lock);
  // A failed flush is only logged here, while nodetableApplyDeletions ends the process for it.
  if (deleted > 0 && nodetableFlushRecords(t) != 0)
    elogApplication(LOG_LEVEL_ALWAYS, "Error: the withdrawn nodes of %s could not be written\n", t->directory);
  return deleted;
}

namespace {
// Returns a reference so that callers can create or clear the list in place. Callers without a
// valid slot number share the entry at index NODETABLE_THREADS, so the array needs one entry more
// than that constant.
std::vector<uint32_t> *&listOf(NodeTable *t) {
  int32_t slot = engineCurrentSlotNumber();
  if (slot < 0 || slot >= NODETABLE_THREADS) slot = NODETABLE_THREADS;
  return reinterpret_cast<std::vector<uint32_t> *&>(t->deletionLists[slot]);
}
}  // namespace

int32_t nodetableQueueDeletion(NodeTable *t, uint32_t id) {
  if (!inRange(t, id)) return 0;
  // Nothing is marked yet: the id waits in the current slot's list until nodetableApplyDeletions
  // runs in the same slot. Queuing an id twice does no harm, as the second deletion finds nothing
  // left to mark.
  std::vector<uint32_t> *&list = listOf(t);
  try {
    if (!list) list = new std::vector<uint32_t>();
    list->push_back(id);
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_FULL, "Error: Unable to allocate memory for node deletion list\n");
    return 0;
  }
  return 1;
}

int32_t nodetableApplyDeletions(NodeTable *t) {
  if (!t) return 0;
  std::vector<uint32_t> *&list = listOf(t);
  if (!list) return 0;
  // Counts the queued ids that had an effect, not nodes: if 10 and 11 belong to one document, the
  // first deletes both and the result is 1.
  int32_t applied = 0;
  rwlockWriteLock(&t->lock);
  for (uint32_t id : *list)
    if (nodetableDeleteDocument(t, id) > 0) applied++;
  int rc = applied ? nodetableFlushRecords(t) : 0;
  rwlockWriteUnlock(&t->lock);
  delete list;
  list = nullptr;
  if (rc != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table in %s\n", t->directory);
    serviceExit(-1);
  }
  return applied;
}

int32_t nodetableDeleteDatabase(NodeTable *t, int32_t database) {
  if (!t) return 0;
  rwlockWriteLock(&t->lock);
  uint32_t nodes = t->header[NODETABLE_H_NODES];
  // Progress is logged about every 5 percent: 1000 nodes give a step of 50. The lower bound of 1
  // prevents a modulo by zero when there are fewer than 20 nodes.
  uint32_t step = std::max<uint32_t>(1, nodes / 20);
  int32_t deleted = 0;
  for (uint32_t id = 0; id < nodes; id++) {
    if (id % step == 0)
      elogIndex(LOG_LEVEL_NORMAL, "Delete Database %d%% complete\n",
                static_cast<int>(100.0 * id / static_cast<double>(nodes)));
    NodeRecord r{};
    nodetableGetRecord(t, id, &r);
    // Id 0 and nodes already deleted may match as well, but nodetableDeleteDocument returns 0 for
    // them. It also leaves nodes of a read-only database alone, so such a database loses nothing
    // here.
    if (r.database == database) deleted += nodetableDeleteDocument(t, id);
  }
  int rc = deleted ? nodetableFlushRecords(t) : 0;
  rwlockWriteUnlock(&t->lock);
  elogIndex(LOG_LEVEL_NORMAL, "%d documents were deleted\n", deleted);
  if (rc != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table in %s\n", t->directory);
    serviceExit(-1);
  }
  return deleted;
}

// ---- Accessors ----

namespace {
// Reads id's record under the read lock; false (after the message) for an
// id outside 1 .. nNodes - 1.
bool readChecked(NodeTable *t, uint32_t id, const char *what, NodeRecord *r) {
  if (!t) return false;
  if (!inRange(t, id)) {
    logInvalid(t, what, id);
    return false;
  }
  nodetableReadLock(t);
  nodetableGetRecord(t, id, r);
  nodetableReadUnlock(t);
  return true;
}
}  // namespace

// An invalid id also yields 0, so 0 does not prove that the node exists; nodetableNodeExists
// checks the range as well.
int nodetableIsDeleted(NodeTable *t, uint32_t id) {
  NodeRecord r{};
  return readChecked(t, id, "nodetableIsDeleted", &r) && r.date == NODETABLE_DELETED;
}

// Nodes allocated since the last commit do not exist by this test, although the plain accessors
// can already read them.
int nodetableNodeExists(NodeTable *t, uint32_t id) {
  if (!t || id < 1 || id > t->header[NODETABLE_H_LAST_COMMITTED]) return 0;
  return !nodetableIsDeleted(t, id);
}

// Each output may be null. For an id that is not committed it returns 0, with defaults in
// database, date and language but base left untouched. A deleted node still returns 1, and its
// date then holds the deletion mark.
int nodetableGetNodeInfo(NodeTable *t, uint32_t id, int32_t *database, int32_t *date, int32_t *language,
                         uint32_t *base) {
  if (database) *database = NODETABLE_BAD_DATABASE;
  if (date) *date = 0;
  if (language) *language = 0;
  if (!t || id < 1 || id > t->header[NODETABLE_H_LAST_COMMITTED]) return 0;
  NodeRecord r{};
  nodetableReadLock(t);
  nodetableGetRecord(t, id, &r);
  nodetableReadUnlock(t);
  if (database) *database = r.database;
  if (date) *date = static_cast<int32_t>(r.date);
  if (language) *language = r.language;
  if (base) *base = r.baseId;
  return 1;
}

uint16_t nodetableGetSectionID(NodeTable *t, uint32_t id) {
  NodeRecord r{};
  return readChecked(t, id, "nodetableGetSectionID", &r) ? r.section : 0;
}

// Returns the stored word as it is, so a node that is its own base may give 0, just as an invalid
// id does.
uint32_t nodetableGetBaseNodeID(NodeTable *t, uint32_t id) {
  NodeRecord r{};
  return readChecked(t, id, "nodetableGetBaseNodeID", &r) ? r.baseId : 0;
}

int16_t nodetableGetDatabase(NodeTable *t, uint32_t id) {
  NodeRecord r{};
  return readChecked(t, id, "nodetableGetDatabase", &r) ? r.database : NODETABLE_BAD_DATABASE;
}

uint8_t nodetableGetLanguageCode(NodeTable *t, uint32_t id) {
  NodeRecord r{};
  return readChecked(t, id, "nodetableGetLanguageCode", &r) ? r.language : 0;
}

// Null covers several cases: a deleted or uncommitted node, language code 0, or whatever the
// lookup returns for its code.
const LanguageTypeConfig *nodetableGetLanguageType(NodeTable *t, uint32_t id) {
  if (!nodetableNodeExists(t, id)) return nullptr;
  uint8_t code = nodetableGetLanguageCode(t, id);
  return code >= 1 ? langtypeGetByCode(code) : nullptr;
}

namespace {
uint32_t agentPart(NodeTable *t, uint32_t id, int lock, const char *what, bool query) {
  if (!t) return 0;
  if (!inRange(t, id)) {
    logInvalid(t, what, id);
    return 0;
  }
  NodeRecord r{};
  if (lock) nodetableReadLock(t);
  nodetableGetRecord(t, id, &r);
  if (lock) nodetableReadUnlock(t);
  // One word holds two values: the low 15 bits and the 17 bits above them. A word of 98404 is 3 *
  // 32768 + 100, so the query part is 3 and the other 100; with the flag set they read as 96 and
  // 3200. Passing lock as 0 is for callers that hold the lock already.
  uint32_t v = query ? r.agent >> 15 : r.agent & 0x7FFF;
  return (r.flags & NODE_FLAG_LARGE_AGENT) ? v * 32 : v;
}
}  // namespace

uint32_t nodetableGetAgentBITV(NodeTable *t, uint32_t id, int lock) {
  return agentPart(t, id, lock, "nodetableGetAgentBITV", false);
}

uint32_t nodetableGetAgentQBITV(NodeTable *t, uint32_t id, int lock) {
  return agentPart(t, id, lock, "nodetableGetAgentQBITV", true);
}

int nodetableSetLargeAgentBITVFlag(NodeTable *t, uint32_t id, int on) {
  if (!t) return 0;
  if (!inRange(t, id)) {
    logInvalid(t, "nodetableSetLargeAgentBITVFlag", id);
    return 0;
  }
  NodeRecord r{};
  nodetableGetRecord(t, id, &r);
  // Only the flag changes. The stored word is not rescaled, so both agent values read 32 times
  // larger or smaller afterwards.
  r.flags = static_cast<uint8_t>(on ? (r.flags | NODE_FLAG_LARGE_AGENT) : (r.flags & ~NODE_FLAG_LARGE_AGENT));
  ntPutRecord(t, id, r);
  return on;
}

int nodetableSetAgentBITVs(NodeTable *t, uint32_t id, uint32_t count, uint32_t queryValue) {
  if (!t) return 1;
  if (!inRange(t, id)) {
    logInvalid(t, "nodetableSetAgentBITVs", id);
    return 1;
  }
  // The value can only grow: a count no higher than the present one changes nothing, and
  // queryValue is then ignored too. The return value is 1 on every path, so it does not tell
  // whether anything was stored.
  if (count <= nodetableGetAgentBITV(t, id, 1)) return 1;
  NodeRecord r{};
  nodetableGetRecord(t, id, &r);
  // Exact storage needs the count to fit 15 bits and the query value 17. Once a node has the flag,
  // it stays in units of 32 even for small values.
  if (count < 32768 && queryValue < 131072 && !(r.flags & NODE_FLAG_LARGE_AGENT)) {
    r.agent = queryValue * 32768 + count;
  } else {
    r.flags |= NODE_FLAG_LARGE_AGENT;
    // Both values are rounded down to units of 32: a count of 40000 is stored as 1250 and reads
    // back as 40000, but a query value of 200 is stored as 6 and reads back as 192. The count is
    // capped at 32767 units, or 1048544.
    r.agent = (queryValue / 32) * 32768 + std::min<uint32_t>(count / 32, 0x7FFF);
  }
  ntPutRecord(t, id, r);
  return 1;
}

int nodetableGetXMLDocumentFlag(NodeTable *t, uint32_t id) {
  NodeRecord r{};
  return readChecked(t, id, "nodetableGetXMLDocumentFlag", &r) && (r.flags & NODE_FLAG_XML) ? 1 : 0;
}

// ---- Documents ----

int32_t nodetableChangeDocument(NodeTable *t, const uint32_t *ids, int32_t count, int32_t mode, const char *value) {
  // Changes the date or database of whole documents, whichever of their nodes is named. Ids that
  // are invalid, uncommitted or deleted are passed over with a warning and do not affect the
  // result.
  if (!t || !value || !*value || !ids || count < 1) return NODETABLE_CHANGE_BAD_INPUT;
  auto settings = settingsGet();
  int32_t result = NODETABLE_CHANGE_OK;
  bool changed = false;
  rwlockWriteLock(&t->lock);
  for (int32_t i = 0; i < count && result == NODETABLE_CHANGE_OK; i++) {
    uint32_t id = ids[i];
    NodeRecord r{};
    if (id < 1 || id > t->header[NODETABLE_H_LAST_COMMITTED] || !nodetableGetRecord(t, id, &r) ||
        static_cast<int32_t>(r.date) < 0) {
      elogIndex(LOG_LEVEL_WARNING, "Warning - invalid document %u specified.\n", id);
      continue;
    }
    uint32_t base = r.baseId ? r.baseId : id;
    if (mode == NODETABLE_CHANGE_DATE) {
      int64_t when = 0;
      // Any value containing NOW selects the current time, not only that word alone.
      if (strstr(value, "NOW")) {
        when = timeGetCurrent();
      } else {
        dateParseList(value, settings && settings->dateFormatCsvs ? settings->dateFormatCsvs : "", &when);
        if (when < 1) {
          when = timeGetCurrent();
          elogIndex(LOG_LEVEL_WARNING, "Warning invalid date %s. Setting date to current time %lld\n", value,
                    static_cast<long long>(when));
        }
      }
      // A date that does not fit the signed word is clamped, never the deletion mark.
      when = std::clamp<int64_t>(when, 0, INT32_MAX);
      // The walk over the document is the one nodetableDeleteDocument uses. Deleted nodes are
      // passed over, because a new date would overwrite the deletion mark and bring them back.
      for (uint32_t n = base; n < t->header[NODETABLE_H_NODES]; n++) {
        nodetableGetRecord(t, n, &r);
        if ((r.baseId ? r.baseId : n) != base) break;
        if (r.date == NODETABLE_DELETED) continue;
        r.date = static_cast<uint32_t>(when);
        ntPutRecord(t, n, r);
        changed = true;
      }
    } else if (mode == NODETABLE_CHANGE_DATABASE) {
      int32_t target = databaseFind(value);
      if (target < 0) {
        elogIndex(LOG_LEVEL_WARNING, "Warning - \"%s\" is not a valid database. Database will not be changed\n", value);
        continue;
      }
      if (databaseIsReadOnly(target)) {
        elogIndex(LOG_LEVEL_WARNING,
                  "Warning - new database specified is read-only \"%s\". Database will not be changed.\n", value);
        continue;
      }
      // id may be a section, so the base is read again, and its database decides for the whole
      // document.
      nodetableGetRecord(t, base, &r);
      if (databaseIsReadOnly(r.database)) {
        elogIndex(LOG_LEVEL_WARNING,
                  "Warning - document is in a read-only database \"%d\". Database will not be changed.\n",
                  r.database);
        continue;
      }
      for (uint32_t n = base; n < t->header[NODETABLE_H_NODES]; n++) {
        nodetableGetRecord(t, n, &r);
        if ((r.baseId ? r.baseId : n) != base) break;
        if (r.date == NODETABLE_DELETED) continue;
        // The node leaves the counters under its old database before the field changes and joins
        // them under the new one; otherwise the old database's count would stay too high.
        DocumentRecord d = countRecord(r);
        docCountersRemove(&d);
        r.database = static_cast<int16_t>(target);
        d.database = r.database;
        docCountersAdd(&d);
        ntPutRecord(t, n, r);
        changed = true;
      }
    } else {
      // The mode is looked at only for an id that passed the checks above, and an unknown one ends
      // the loop.
      result = NODETABLE_CHANGE_BAD_MODE;
    }
  }
  // The records are flushed once for the whole batch, still under the write lock, and not at all
  // if nothing changed.
  int rc = changed ? nodetableFlushRecords(t) : 0;
  rwlockWriteUnlock(&t->lock);
  if (rc != 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to sync the node table in %s\n", t->directory);
    serviceExit(-1);
  }
  return result;
}

// ---- Locking ----

void nodetableReadLock(NodeTable *t) {
  if (!t) return;
  // The section belongs to the calling thread and carries its nesting depth, so a thread that is
  // already reading the table can enter again.
  RwLockReadSection *s = sectionOf(t);
  if (s) rwlockReadSectionEnter(&t->lock, s);
}

void nodetableReadUnlock(NodeTable *t) {
  if (!t) return;
  // Looks for an entered section directly instead of through sectionOf, which might claim an
  // unused one. An unlock without a matching lock finds nothing and has no effect.
  for (auto &s : readSections)
    if (s.table == t && s.section.depth > 0) {
      rwlockReadSectionLeave(&t->lock, &s.section);
      return;
    }
}
