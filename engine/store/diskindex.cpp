/*
 * Stores terms and their occurrence lists in a set of files: fixed-size term records chained by
 * hash slot, and lists kept in power-of-two extents of one list file. Lookups walk a chain through
 * diskindexFindTerm; appends encode new units, move a list to a larger extent when it is full, and
 * write through one buffer. An append changes only the caller's TermRecord, which has to be
 * written back later. Extents freed while frees are held wait until diskindexSync has put data,
 * entries and header on disk, in that order.
 */
#include "engine/store/diskindex.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/core/enginerun.h"
#include "engine/store/diskcheck.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "engine/store/faultpoint.h"
#include "foundation/lecodec.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfilesync.h"
#include "service/logstream.h"

namespace {

const char *const fileNames[DISKINDEX_FILE_COUNT] = {"dba.db", "dbb.db", "dbc.db", "dbd.db",
                                                     "dbe.db", "dbf.db", "dbq.db"};
char *builtNames[DISKINDEX_FILE_COUNT];

// Number of bits needed for a byte value: 0 gives 0, 1 gives 1, 5 gives 3, 255 gives 8.
uint8_t bitLengths[256];
bool tablesBuilt = false;

void buildTables() {
  if (tablesBuilt) return;
  for (int v = 0; v < 256; v++) {
    int n = 0;
    while ((v >> n) != 0) n++;
    bitLengths[v] = static_cast<uint8_t>(n);
  }
  dyntermInitWeightTable();
  tablesBuilt = true;
}


// For log lines, which may need a name before the paths are built.
const char *nameOf(DiskIndexFile f) { return builtNames[f] ? builtNames[f] : fileNames[f]; }

// The calling thread's read sections, one per open index it reads.
struct ThreadReadSection {
  const DiskIndex *index;
  RwLockReadSection section;
};
constexpr int READ_SECTIONS = 8;
thread_local ThreadReadSection readSections[READ_SECTIONS];

// Looks for this index's own section first, because a nested read must enter the one it already
// holds. Otherwise a section of depth 0 is taken over; one with a higher depth belongs to a read
// in progress. With all eight in use the answer is null.
RwLockReadSection *sectionOf(const DiskIndex *index) {
  ThreadReadSection *unused = nullptr;
  for (auto &s : readSections) {
    if (s.index == index) return &s.section;
    if (!unused && s.section.depth == 0) unused = &s;
  }
  if (!unused) return nullptr;
  unused->index = index;
  unused->section = {};
  return &unused->section;
}

// Counts as done when syncing is switched off or the file is not open.
int syncFd(const DiskIndex *index, int fd) {
  if (!index->syncEnabled || fd < 0) return DISKINDEX_OK;
  return osFileSyncData(fd) == OS_OK ? DISKINDEX_OK : DISKINDEX_ERR_IO;
}

// Writes straight to dbd.db, raising the written end.
int writeDirect(DiskIndex *index, int64_t offset, const void *data, int32_t bytes) {
  int64_t n = osFileWriteAt(index->listFd, data, static_cast<size_t>(bytes), offset);
  if (n != bytes) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write %d bytes to dynterm file. Wrote only %d.\n", bytes,
                    n < 0 ? 0 : static_cast<int>(n));
    // Stays set here after a failed write, so the failure can still be seen once the return code
    // is gone.
    index->writeFailed = true;
    return DISKINDEX_ERR_WRITE;
  }
  // Raised only after a complete write; diskindexBufferedWrite uses it to tell written space from
  // new.
  if (offset + bytes > index->header.writtenEnd) index->header.writtenEnd = static_cast<uint32_t>(offset + bytes);
  return DISKINDEX_OK;
}

// Smallest class that holds need units, or -1 when even class 31 is too small. A need of 17 gives
// class 6, which holds 32.
int32_t newListClass(int64_t need) {
  int32_t c = 1;
  while (c <= 31 && diskindexGetClassCapacity(c) < need) c++;
  return c <= 31 ? c : -1;
}

// Files an extent under its class: in the mapped free list while there is room, otherwise in a
// memory list that is gone after closing. Once the memory list has an entry, further frees go
// there too until diskindexAllocList has emptied it.
void applyFree(DiskIndex *index, uint32_t offset, uint32_t units) {
  int32_t k = diskindexGetSizeClass(units);
  if (k <= 0 || k >= DISKINDEX_CLASSES) return;
  uint32_t &count = index->freeLists[k];
  if (index->spareFrees[k].empty() && count < static_cast<uint32_t>(DISKINDEX_FREE_SLOTS)) {
    index->freeLists[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * k + count] = offset;
    count++;
  } else {
    try {
      index->spareFrees[k].push_back(offset);
    } catch (const std::bad_alloc &) {
      // The extent is not reused (its space is lost until a compaction);
      // nothing that is stored is touched.
      elogApplication(LOG_LEVEL_WARNING, "Warning: no memory to keep a free extent of %u units.\n", units);
    }
  }
}

int openFile(DiskIndexFile f, bool readOnly, int *fd) {
  return osFileOpen(builtNames[f], readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE, OS_FILE_MODE_DEFAULT, fd);
}

// The leading integer of the version line; 1 when it cannot be read.
int readVersion() {
  char text[101] = "1";
  int fd = -1;
  if (builtNames[DISKINDEX_DBF] && osFileOpen(builtNames[DISKINDEX_DBF], OS_OPEN_READ, 0, &fd) == OS_OK) {
    int64_t n = osFileReadAt(fd, text, 100, 0);
    text[n > 0 ? n : 0] = '\0';
    // The line above has cut the text to nothing when nothing was read, so the default is put
    // back.
    if (n <= 0) std::strcpy(text, "1");
    osFileClose(fd);
  }
  return std::atoi(text);
}

// Replaces the file's content and syncs it whatever syncEnabled says. A size of 0 makes an empty
// file, and data may then be null.
int writeAll(const char *name, const void *data, size_t size) {
  int fd = -1;
  if (osFileOpen(name, OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, OS_FILE_MODE_DEFAULT, &fd) != OS_OK) return 0;
  bool ok = size == 0 || osFileWriteAt(fd, data, size, 0) == static_cast<int64_t>(size);
  ok = ok && osFileSyncData(fd) == OS_OK;
  osFileClose(fd);
  return ok ? 1 : 0;
}

}  // namespace

// ---- Codecs ----

void diskindexEncodeHeader(const DiskIndexHeader *h, uint8_t out[DISKINDEX_HEADER_SIZE]) {
  // Eight fields in file order, then nine reserved words that are carried over from h, so values
  // read by diskindexDecodeHeader survive a rewrite.
  const uint32_t words[17] = {h->allocationEnd, h->writtenEnd, h->termCount, h->hashSlots, h->slotMask,
                              h->textSize,      h->recordSize, h->alphaCount, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 17; i++) lePutU32(out + 4 * i, i < 8 ? words[i] : h->reserved[i - 8]);
}

void diskindexDecodeHeader(const uint8_t in[DISKINDEX_HEADER_SIZE], DiskIndexHeader *h) {
  h->allocationEnd = leGetU32(in);
  h->writtenEnd = leGetU32(in + 4);
  h->termCount = leGetU32(in + 8);
  h->hashSlots = leGetU32(in + 12);
  h->slotMask = leGetU32(in + 16);
  h->textSize = leGetU32(in + 20);
  h->recordSize = leGetU32(in + 24);
  h->alphaCount = leGetU32(in + 28);
  for (int i = 0; i < 9; i++) h->reserved[i] = leGetU32(in + 32 + 4 * i);
}

// The layout is fixed by the files on disk. diskindexFindTerm writes next by itself at byte 20 of
// the entry, so that position has to stay in step with it.
void diskindexEncodeEntry(const TermEntry *e, uint8_t out[DISKINDEX_ENTRY_SIZE]) {
  lePutU32(out, e->offset);
  lePutU32(out + 4, e->documentCount);
  lePutU32(out + 8, e->length);
  lePutU32(out + 12, e->extra);
  out[16] = e->sizeClass;
  out[17] = e->flags;
  out[18] = static_cast<uint8_t>(e->reserved);
  out[19] = static_cast<uint8_t>(e->reserved >> 8);
  lePutU32(out + 20, e->next);
}

void diskindexDecodeEntry(const uint8_t in[DISKINDEX_ENTRY_SIZE], TermEntry *e) {
  e->offset = leGetU32(in);
  e->documentCount = leGetU32(in + 4);
  e->length = leGetU32(in + 8);
  e->extra = leGetU32(in + 12);
  e->sizeClass = in[16];
  e->flags = in[17];
  e->reserved = static_cast<uint16_t>(in[18] | in[19] << 8);
  e->next = leGetU32(in + 20);
}

// The bit length of units, found from its highest byte that is not zero. 256 gives 8 + 1 = 9, and
// class 9 holds 256. But 300 gives 9 as well and would not fit, so sizes passed for an extent must
// be class capacities already.
int32_t diskindexGetSizeClass(uint32_t units) {
  buildTables();
  for (int shift = 24; shift >= 0; shift -= 8) {
    uint32_t byte = (units >> shift) & 0xFF;
    if (byte) return shift + bitLengths[byte];
  }
  return 0;
}

// Class c holds 2 to the power c - 1 units: class 1 holds 1, class 6 holds 32. Class 0 means no
// extent, and it and numbers above 32 give 0.
uint32_t diskindexGetClassCapacity(int32_t sizeClass) {
  return sizeClass >= 1 && sizeClass <= 32 ? 1u << (sizeClass - 1) : 0;
}

uint32_t diskindexHashText(const char *text) { return diskindexHashTextN(text, UINT32_MAX); }

// Each step multiplies by 131 and adds the byte, wrapping at 32 bits: "AB" gives 65 * 131 + 66 =
// 8581, which is slot 389 of 1024. Bytes from 0x80 up count as negative on any platform, whatever
// the sign of char. The stored chains depend on this result, so a change here would make existing
// terms unfindable.
uint32_t diskindexHashTextN(const char *text, uint32_t size) {
  uint32_t h = 0;
  for (uint32_t i = 0; text && i < size && text[i]; i++)
    h = h * 131 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
  return h;
}

// ---- Files ----

int diskindexSetFileNamesFromPath(const char *directory) {
  for (auto &n : builtNames) {
    std::free(n);
    n = nullptr;
  }
  if (!directory || !*directory) return 0;
  for (int f = 0; f < DISKINDEX_FILE_COUNT; f++) {
    builtNames[f] = strFormatAlloc("%s/%s", directory, fileNames[f]);
    if (!builtNames[f]) return 0;
  }
  return 1;
}

int diskindexSetFileNames(const EngineSettings *settings) {
  return diskindexSetFileNamesFromPath(settings ? settings->dyntermPath : nullptr);
}

const char *diskindexGetFileName(DiskIndexFile file) {
  return file >= 0 && file < DISKINDEX_FILE_COUNT ? builtNames[file] : nullptr;
}

// Asks for dba.db because creation writes it last: its presence means the other files were
// completed.
int diskindexExists() { return builtNames[DISKINDEX_DBA] && osFileAccess(builtNames[DISKINDEX_DBA], OS_ACCESS_READ) == 0; }

// Opens the file for writing and closes it again, which tests the real access instead of the mode
// bits.
int diskindexIsWritable() {
  int fd = -1;
  if (!builtNames[DISKINDEX_DBA] || osFileOpen(builtNames[DISKINDEX_DBA], OS_OPEN_READWRITE, 0, &fd) != OS_OK) return 0;
  osFileClose(fd);
  return 1;
}

int diskindexCreateFiles(const EngineSettings *settings, const char *version, const char *build) {
  if (!settings) return 0;
  return diskindexCreateFilesSized(settings->diskHash, settings->termSize, version, build);
}

// Writes a full set of empty stores. The term size limits give a textSize of 2 to 1024, the range
// that diskindexOpen accepts. A failure part way leaves the files made so far, without a header.
int diskindexCreateFilesSized(int32_t diskHash, int32_t termSize, const char *version, const char *build) {
  if (!builtNames[DISKINDEX_DBA] || termSize < 1 || termSize > 1023) return 0;
  // Rounds up to a power of two, so that slotMask can pick a slot from a hash: 1000 gives 1024,
  // zero or less gives 1, and the top is 2 to the power 30.
  uint32_t slots = 1;
  while (slots < static_cast<uint32_t>(diskHash > 0 ? diskHash : 0) && slots < (1u << 30)) slots <<= 1;
  // The header is written last: a creation cut short leaves no dba.db, and
  // the next start creates the index again.
  osFileRemove(builtNames[DISKINDEX_DBA]);
  std::unique_ptr<uint8_t[]> hash(new (std::nothrow) uint8_t[static_cast<size_t>(slots) * 4]);
  if (!hash) return 0;
  // Sets each slot to all one bits, the mark of an empty chain.
  std::memset(hash.get(), 0xFF, static_cast<size_t>(slots) * 4);
  if (!writeAll(builtNames[DISKINDEX_DBB], hash.get(), static_cast<size_t>(slots) * 4)) return 0;
  char *text = strFormatAlloc("%s%s\n", version ? version : DISKINDEX_VERSION, build ? build : "");
  int ok = text && writeAll(builtNames[DISKINDEX_DBF], text, std::strlen(text));
  std::free(text);
  if (!ok) return 0;
  // The trailing parentheses zero the array, so the free list counts start at 0.
  std::unique_ptr<uint8_t[]> freeLists(new (std::nothrow) uint8_t[DISKINDEX_FREE_SIZE]());
  if (!freeLists || !writeAll(builtNames[DISKINDEX_DBE], freeLists.get(), DISKINDEX_FREE_SIZE)) return 0;
  if (!writeAll(builtNames[DISKINDEX_DBC], nullptr, 0)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to create new disk index list file [%s]\n", builtNames[DISKINDEX_DBC]);
    return 0;
  }
  if (!writeAll(builtNames[DISKINDEX_DBD], nullptr, 0)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Unable to create new disk index term file [%s]\n", builtNames[DISKINDEX_DBD]);
    return 0;
  }
  DiskIndexHeader h{};
  h.hashSlots = slots;
  h.slotMask = slots - 1;
  h.textSize = static_cast<uint32_t>(termSize) + 1;
  h.recordSize = h.textSize + DISKINDEX_ENTRY_SIZE;
  uint8_t bytes[DISKINDEX_HEADER_SIZE];
  diskindexEncodeHeader(&h, bytes);
  return writeAll(builtNames[DISKINDEX_DBA], bytes, sizeof bytes);
}

// The stages sit in a loop that runs once: a failure breaks out to the single cleanup below, where
// diskindexClose copes with an index that is half built. The caller owns the result and ends it
// with diskindexClose.
DiskIndex *diskindexOpen() {
  buildTables();
  if (!builtNames[DISKINDEX_DBA]) return nullptr;
  if (readVersion() < DISKINDEX_MIN_VERSION) {
    elogApplication(LOG_LEVEL_ALWAYS, "No %s v4.0+ compatible database found.\n", "PZEL");
    return nullptr;
  }
  auto *index = new (std::nothrow) DiskIndex;
  if (!index) return nullptr;
  rwlockInit(&index->lock);
  // Fixed for the life of this index; a later change of engineReadOnly does not reach it.
  index->readOnly = engineReadOnly.load() != 0;
  bool ok = false;
  do {
    if (openFile(DISKINDEX_DBA, index->readOnly, &index->headerFd) != OS_OK) {
      elogApplication(LOG_LEVEL_ALWAYS, "Missing file : %s\n", nameOf(DISKINDEX_DBA));
      break;
    }
    uint8_t bytes[DISKINDEX_HEADER_SIZE];
    if (osFileReadAt(index->headerFd, bytes, sizeof bytes, 0) != DISKINDEX_HEADER_SIZE) {
      elogApplication(LOG_LEVEL_ALWAYS, "Missing file : %s\n", nameOf(DISKINDEX_DBA));
      break;
    }
    diskindexDecodeHeader(bytes, &index->header);
    DiskIndexHeader &h = index->header;
    // Checked before anything is sized by it: hashSlots sets the mapped length below, and the
    // textSize limit is what lets diskindexFindTerm and diskcheck use fixed record buffers.
    // hashSlots & slotMask is 0 just when the slot count is a power of two.
    if (h.hashSlots == 0 || (h.hashSlots & h.slotMask) != 0 || h.slotMask != h.hashSlots - 1 ||
        h.hashSlots > (1u << 30) || h.textSize < 2 || h.textSize > 1024 ||
        h.recordSize != h.textSize + DISKINDEX_ENTRY_SIZE) {
      elogApplication(LOG_LEVEL_ALWAYS, "Error: The disk index header %s is damaged.\n", nameOf(DISKINDEX_DBA));
      break;
    }
    if (h.alphaCount == 0) h.alphaCount = h.termCount;
    index->hash = static_cast<uint32_t *>(engineMapFile(builtNames[DISKINDEX_DBB], static_cast<int64_t>(h.hashSlots) * 4));
    if (!index->hash) {
      elogApplication(LOG_LEVEL_ALWAYS, "Missing file : %s\n", nameOf(DISKINDEX_DBB));
      break;
    }
    bool streams = true;
    for (DiskIndexFile f : {DISKINDEX_DBC, DISKINDEX_DBD}) {
      int *fd = f == DISKINDEX_DBC ? &index->termFd : &index->listFd;
      if (openFile(f, index->readOnly, fd) != OS_OK) {
        elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to open %s for thread %d\n", nameOf(f), 0);
        streams = false;
        break;
      }
    }
    if (!streams) {
      elogApplication(LOG_LEVEL_ALWAYS, "Error opening term storage files.\n");
      break;
    }
    index->freeLists = static_cast<uint32_t *>(engineMapFile(builtNames[DISKINDEX_DBE], DISKINDEX_FREE_SIZE));
    if (!index->freeLists) {
      elogApplication(LOG_LEVEL_ALWAYS, "Missing file : %s\n", nameOf(DISKINDEX_DBE));
      break;
    }
    index->buffer = static_cast<uint8_t *>(std::malloc(DISKINDEX_WRITE_BUFFER_SIZE));
    if (!index->buffer) {
      elogApplication(LOG_LEVEL_ALWAYS, "Unable to allocate memory for Dynamic Term Buffer, %dBytes\n",
                      DISKINDEX_WRITE_BUFFER_SIZE);
      break;
    }
    index->bufferCapacity = DISKINDEX_WRITE_BUFFER_SIZE;
    index->moved = static_cast<DiskIndexMovedTerm *>(std::malloc(DISKINDEX_MOVED_START * sizeof(DiskIndexMovedTerm)));
    if (!index->moved) {
      elogApplication(LOG_LEVEL_ALWAYS, "Unable to malloc memory for Moving Term Buffer, %dBytes\n", 800);
      break;
    }
    index->movedCapacity = DISKINDEX_MOVED_START;
    // Runs last because it needs the files, maps and header in place. Repairs let the open go on;
    // a check that could not finish refuses the index.
    if (diskcheckRepair(index) < 0) break;
    ok = true;
  } while (false);
  if (!ok) {
    diskindexClose(index);
    return nullptr;
  }
  return index;
}

// Handles dbc.db and dbd.db; other files give DISKINDEX_ERR_INVALID. Takes no lock, since
// diskindexSync calls it with the write lock held.
int diskindexSyncFile(DiskIndex *index, DiskIndexFile file) {
  if (!index) return DISKINDEX_ERR_INVALID;
  int fd = file == DISKINDEX_DBC ? index->termFd : file == DISKINDEX_DBD ? index->listFd : -1;
  if (fd < 0) return DISKINDEX_ERR_INVALID;
  if (syncFd(index, fd) != DISKINDEX_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to sync %s.\n", nameOf(file));
    return DISKINDEX_ERR_IO;
  }
  return DISKINDEX_OK;
}

// Commits in the order of dependence: list data, then the entries that point to it, then the
// header that counts them. A failure skips the later steps and leaves held extents held for the
// next try. Bytes still in the write buffer are not written here, so diskindexFlushWriteBuffer has
// to run first.
int diskindexSync(DiskIndex *index) {
  if (!index) return DISKINDEX_ERR_INVALID;
  if (index->readOnly) return DISKINDEX_OK;
  rwlockWriteLock(&index->lock);
  int rc = diskindexSyncFile(index, DISKINDEX_DBD);
  FAULTPOINT("diskindex.sync-data");
  if (rc == DISKINDEX_OK) rc = diskindexSyncFile(index, DISKINDEX_DBC);
  FAULTPOINT("diskindex.sync-entries");
  if (rc == DISKINDEX_OK) {
    uint8_t bytes[DISKINDEX_HEADER_SIZE];
    diskindexEncodeHeader(&index->header, bytes);
    if (osFileWriteAt(index->headerFd, bytes, sizeof bytes, 0) != DISKINDEX_HEADER_SIZE ||
        syncFd(index, index->headerFd) != DISKINDEX_OK) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write the disk index header %s.\n", nameOf(DISKINDEX_DBA));
      rc = DISKINDEX_ERR_IO;
    }
  }
  FAULTPOINT("diskindex.sync-header");
  if (rc == DISKINDEX_OK) {
    if (index->syncEnabled) engineFlushMapFile(builtNames[DISKINDEX_DBB], index->hash);
    // The header is on the disk: the entries that no longer point at the
    // held extents are committed, so the extents may be handed out again.
    for (const DiskIndexExtent &x : index->heldFrees) applyFree(index, x.offset, x.units);
    index->heldFrees.clear();
    FAULTPOINT("diskindex.sync-frees");
    // Flushed after the held extents have been filed, so the free lists on disk include them.
    if (index->syncEnabled) engineFlushMapFile(builtNames[DISKINDEX_DBE], index->freeLists);
  }
  rwlockWriteUnlock(&index->lock);
  return rc;
}

void diskindexSetSyncEnabled(DiskIndex *index, int enabled) {
  if (index) index->syncEnabled = enabled != 0;
}

// Accepts an index that was opened just in part. It neither flushes the write buffer nor writes
// the header: work to be kept needs a flush and a diskindexSync before.
void diskindexClose(DiskIndex *index) {
  if (!index) return;
  uint64_t unused = 0;
  // Extents in the memory lists are not stored anywhere, so their space is lost with this index;
  // the sum tells how much.
  for (int32_t c = 0; c < DISKINDEX_CLASSES; c++)
    unused += static_cast<uint64_t>(index->spareFrees[c].size()) * diskindexGetClassCapacity(c) * DISKINDEX_UNIT_SIZE;
  if (unused > 0) {
    elogApplication(LOG_LEVEL_WARNING,
                    "Warning: %" PRIu64 " bytes of released dynterm space left unused: their free lists are full.\n",
                    unused);
  }
  if (index->hash) engineUnmapFile(builtNames[DISKINDEX_DBB], index->hash);
  if (index->freeLists) engineUnmapFile(builtNames[DISKINDEX_DBE], index->freeLists);
  osFileClose(index->headerFd);
  osFileClose(index->termFd);
  osFileClose(index->listFd);
  std::free(index->workspace);
  diskindexClearMovedTerms(index);
  std::free(index->moved);
  std::free(index->buffer);
  rwlockDestroy(&index->lock);
  delete index;
}

// ---- Read section ----

void diskindexReadLock(DiskIndex *index) {
  if (!index) return;
  RwLockReadSection *s = sectionOf(index);
  if (s) rwlockReadSectionEnter(&index->lock, s);
  else rwlockReadLock(&index->lock);  // more indexes than sections: an unnested hold
}

void diskindexReadUnlock(DiskIndex *index) {
  if (!index) return;
  // A section with depth above 0 means the hold was entered through it. If none is found, it was a
  // plain hold and is released as one.
  for (auto &s : readSections) {
    if (s.index == index && s.section.depth > 0) {
      rwlockReadSectionLeave(&index->lock, &s.section);
      return;
    }
  }
  rwlockReadUnlock(&index->lock);
}

// ---- Terms ----

int diskindexFindTerm(DiskIndex *index, const char *text, TermRecord *record, int insert, int32_t documentCount) {
  if (!index || !text || !record) return DISKINDEX_ERR_INVALID;
  const DiskIndexHeader &h = index->header;
  uint8_t rec[1024 + DISKINDEX_ENTRY_SIZE];
  uint32_t slot = diskindexHashTextN(text, h.textSize) & h.slotMask;
  uint32_t t = index->hash[slot], last = DISKINDEX_NO_TERM;
  for (uint32_t steps = 0; t != DISKINDEX_NO_TERM; steps++) {
    // A sound chain visits a record at most once, so more steps than there are terms mean a loop.
    // Without this test a damaged chain would never end.
    if (t >= h.termCount || steps > h.termCount) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Damaged hash chain in term list file at term %u.\n", t);
      return DISKINDEX_ERR_IO;
    }
    int64_t n = osFileReadAt(index->termFd, rec, h.recordSize, static_cast<int64_t>(t) * h.recordSize);
    if (n != h.recordSize) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to read %d bytes from term list file. Read only %d.\n",
                      static_cast<int>(h.recordSize), n < 0 ? 0 : static_cast<int>(n));
      return DISKINDEX_ERR_IO;
    }
    TermEntry e;
    diskindexDecodeEntry(rec + h.textSize, &e);
    if (std::strncmp(reinterpret_cast<const char *>(rec), text, h.textSize) == 0) {
      record->entry = e;
      record->termNumber = t;
      return 1;
    }
    // Remembers the tail of the chain, where a new record will be linked.
    last = t;
    t = e.next;
  }
  record->termNumber = -1;
  if (!insert) return 0;
  if (index->readOnly) return DISKINDEX_ERR_INVALID;
  if (h.termCount >= DISKINDEX_NO_TERM - 1) {
    elogApplication(LOG_LEVEL_ERROR, "Error: The term list file holds the most terms it can.\n");
    return DISKINDEX_ERR_FULL;
  }
  // Room for three units per expected document and two more. For 5 documents that is 17 units, so
  // class 6 with 32 units or 64 bytes.
  int32_t c = newListClass(3 * static_cast<int64_t>(documentCount > 0 ? documentCount : 0) + 2);
  if (c < 0) return DISKINDEX_ERR_INVALID;
  int64_t offset = diskindexAllocList(index, diskindexGetClassCapacity(c));
  if (offset < 0) return DISKINDEX_ERR_FULL;
  TermEntry e{static_cast<uint32_t>(offset), 0, 0, 0, static_cast<uint8_t>(c),
              DISKINDEX_FLAG_RENUMBERED | DISKINDEX_FLAG_COMMITTED, 0, DISKINDEX_NO_TERM};
  // The field is zeroed, then strncpy fills in at most textSize bytes; a text of that length or
  // more has no closing zero, which strncmp above allows for.
  std::memset(rec, 0, h.textSize);
  std::strncpy(reinterpret_cast<char *>(rec), text, h.textSize);
  diskindexEncodeEntry(&e, rec + h.textSize);
  uint32_t number = h.termCount;
  // The record goes first, then the link to it: a reader never follows a
  // link to a record that is not there.
  int64_t n = osFileWriteAt(index->termFd, rec, h.recordSize, static_cast<int64_t>(number) * h.recordSize);
  if (n != h.recordSize) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write %d bytes to term list file. Wrote only %d.\n",
                    static_cast<int>(h.recordSize), n < 0 ? 0 : static_cast<int>(n));
    diskindexFreeList(index, e.offset, diskindexGetClassCapacity(c));
    return DISKINDEX_ERR_IO;
  }
  FAULTPOINT("diskindex.insert-record");
  if (last == DISKINDEX_NO_TERM) {
    // An empty chain: the slot in the mapped hash file takes the number directly.
    index->hash[slot] = number;
  } else {
    uint8_t link[4];
    lePutU32(link, number);
    // Overwrites just the next field of the former tail, so the rest of that record is untouched.
    n = osFileWriteAt(index->termFd, link, 4, static_cast<int64_t>(last) * h.recordSize + h.textSize + 20);
    if (n != 4) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write %d bytes to term list file. Wrote only %d.\n", 4,
                      n < 0 ? 0 : static_cast<int>(n));
      // termCount has not moved, so the next insert writes over this record and the extent can be
      // given back.
      diskindexFreeList(index, e.offset, diskindexGetClassCapacity(c));
      return DISKINDEX_ERR_IO;
    }
  }
  // Raised in memory once the link stands; diskindexSync brings it to disk. If that does not
  // happen, diskcheckRepair takes the count from the record file at the next open.
  index->header.termCount++;
  if (text[0] == 'A') index->header.alphaCount++;
  record->entry = e;
  record->termNumber = number;
  return 0;
}

// An error and a missing term look the same to the caller: 0, with the count set to 0.
int diskindexGetDocumentCount(DiskIndex *index, const char *text, uint32_t *count) {
  if (count) *count = 0;
  TermRecord r;
  if (diskindexFindTerm(index, text, &r, 0, 0) != 1) return 0;
  if (count) *count = r.entry.documentCount;
  return 1;
}

// Gives 1 with the decoded words, 0 when the term is missing or its list is empty, or a negative
// error. *words must be null on entry. The list comes from the file, so units that still wait in
// the write buffer are not seen until it is flushed.
int diskindexReadTermList(DiskIndex *index, const DyntermRenumberTable *renumber, const char *text,
                          uint32_t *documentCount, int64_t *wordCount, uint32_t **words, uint32_t *extra,
                          int64_t *termNumber) {
  if (!index || !text || !words || *words) return DISKINDEX_ERR_INVALID;
  diskindexReadLock(index);
  TermRecord r;
  int found = diskindexFindTerm(index, text, &r, 0, 0);
  if (found != 1 || r.entry.length == 0) {
    diskindexReadUnlock(index);
    return found < 0 ? found : 0;
  }
  const TermEntry &e = r.entry;
  // Checked before the length is used to size memory; a longer list would also run into the space
  // of another term.
  if (e.length > diskindexGetClassCapacity(e.sizeClass)) {
    diskindexReadUnlock(index);
    elogApplication(LOG_LEVEL_ERROR, "Error: The list of term %s is longer than its extent.\n", text);
    return DISKINDEX_ERR_IO;
  }
  int64_t bytes = static_cast<int64_t>(e.length) * DISKINDEX_UNIT_SIZE;
  auto *units = static_cast<uint16_t *>(std::malloc(static_cast<size_t>(bytes)));
  if (!units) {
    diskindexReadUnlock(index);
    elogIndex(LOG_LEVEL_ALWAYS, "Warning. Unable to allocate memory for term '%s' (size %d)\n", text,
              static_cast<int>(bytes));
    return DISKINDEX_ERR_NO_MEMORY;
  }
  // The read lock is still held from the lookup, so a writer that takes the lock cannot change the
  // record between finding the offset and reading the list.
  int64_t n = osFileReadAt(index->listFd, units, static_cast<size_t>(bytes), e.offset);
  if (n != bytes) {
    diskindexReadUnlock(index);
    std::free(units);
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to read %d bytes from dynterm file. Read only %d.\n",
                    static_cast<int>(bytes), n < 0 ? 0 : static_cast<int>(n));
    return DISKINDEX_ERR_IO;
  }
  int64_t unitCount = e.length;
  for (int64_t i = 0; i < unitCount; i++) {
    // Units are little-endian on disk.
    auto *b = reinterpret_cast<uint8_t *>(&units[i]);
    // Both bytes are taken before the unit is stored, so the change works in place; on a
    // little-endian machine the value stays the same.
    units[i] = static_cast<uint16_t>(b[0] | b[1] << 8);
  }
  // Lists that carry the renumbered flag are left as they are. The call passes the index, so it is
  // made before the lock is released.
  if (renumber && !(e.flags & DISKINDEX_FLAG_RENUMBERED)) {
    int64_t nodes = 0;
    uint16_t *fresh = dyntermRenumberList(index, renumber, units, &unitCount, &nodes);
    std::free(units);
    if (!fresh) {
      diskindexReadUnlock(index);
      return DISKINDEX_ERR_NO_MEMORY;
    }
    units = fresh;
  }
  // units is now a private copy and e refers to the local record, so decoding can go on without
  // holding up writers.
  diskindexReadUnlock(index);
  int64_t count = dyntermDecodeList(units, unitCount, words);
  std::free(units);
  if (count < 0) return DISKINDEX_ERR_NO_MEMORY;
  if (documentCount) *documentCount = e.documentCount;
  if (wordCount) *wordCount = count;
  if (extra) *extra = e.extra;
  if (termNumber) *termNumber = r.termNumber;
  return 1;
}

// The caller's buffer needs count times recordSize bytes. A range that runs past the last record
// comes back short and is an error, not a partial result.
int diskindexReadTermRecords(DiskIndex *index, uint32_t first, uint32_t count, uint8_t *buffer) {
  if (!index || !buffer) return DISKINDEX_ERR_INVALID;
  int64_t bytes = static_cast<int64_t>(count) * index->header.recordSize;
  diskindexReadLock(index);
  int64_t n = osFileReadAt(index->termFd, buffer, static_cast<size_t>(bytes),
                           static_cast<int64_t>(first) * index->header.recordSize);
  diskindexReadUnlock(index);
  if (n != bytes) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to read %d bytes from term list file. Read only %d.\n",
                    static_cast<int>(bytes), n < 0 ? 0 : static_cast<int>(n));
    return DISKINDEX_ERR_IO;
  }
  return DISKINDEX_OK;
}

// Replaces whole records, next links included: a link changed after the buffer was filled would be
// overwritten by the older one. The term count is not raised.
int diskindexWriteTermRecords(DiskIndex *index, uint32_t first, uint32_t count, const uint8_t *buffer) {
  if (!index || !buffer || index->readOnly) return DISKINDEX_ERR_INVALID;
  int64_t bytes = static_cast<int64_t>(count) * index->header.recordSize;
  rwlockWriteLock(&index->lock);
  int64_t n = osFileWriteAt(index->termFd, buffer, static_cast<size_t>(bytes),
                            static_cast<int64_t>(first) * index->header.recordSize);
  rwlockWriteUnlock(&index->lock);
  if (n != bytes) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write %d bytes to term list file. Wrote only %d.\n",
                    static_cast<int>(bytes), n < 0 ? 0 : static_cast<int>(n));
    return DISKINDEX_ERR_IO;
  }
  return DISKINDEX_OK;
}

// Puts the term at the head of its chain in the caller's hash array. If the slot held 7 and the
// term is 9, entry->next becomes 7 and the slot 9. Nothing is written to disk; the entry still has
// to be stored.
void diskindexLinkTerm(DiskIndex *index, TermEntry *entry, const char *text, uint32_t termNumber, uint32_t *hash) {
  if (!index || !entry || !text || !hash) return;
  uint32_t slot = diskindexHashTextN(text, index->header.textSize) & index->header.slotMask;
  entry->next = hash[slot];
  hash[slot] = termNumber;
}

// ---- Extents ----

int64_t diskindexAllocList(DiskIndex *index, uint32_t units) {
  if (!index) return -1;
  int32_t k = diskindexGetSizeClass(units);
  if (k >= 1 && k < DISKINDEX_CLASSES) {
    if (!index->spareFrees[k].empty()) {
      uint32_t offset = index->spareFrees[k].back();
      index->spareFrees[k].pop_back();
      return offset;
    }
    uint32_t &count = index->freeLists[k];
    // A count above the row's size would index into the next class, so such a list is passed over.
    if (count > 0 && count <= static_cast<uint32_t>(DISKINDEX_FREE_SLOTS)) {
      count--;
      return index->freeLists[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * k + count];
    }
  }
  // Entries store 32-bit offsets, which limits the file. With an end of 1000, a request for 32
  // units returns 1000 and moves the end to 1064.
  uint64_t end = static_cast<uint64_t>(index->header.allocationEnd) + static_cast<uint64_t>(units) * DISKINDEX_UNIT_SIZE;
  if (end > 0xFFFFFFFFull) {
    elogApplication(LOG_LEVEL_ERROR, "Error: The dynterm file %s is full.\n", nameOf(DISKINDEX_DBD));
    return -1;
  }
  int64_t offset = index->header.allocationEnd;
  index->header.allocationEnd = static_cast<uint32_t>(end);
  return offset;
}

// While frees are held, the extent waits in heldFrees: the entry on disk may still point to it,
// and handing it out early would let new data overwrite a committed list. Zero units, the capacity
// of class 0, are ignored.
void diskindexFreeList(DiskIndex *index, uint32_t offset, uint32_t units) {
  if (!index || units == 0) return;
  if (!index->holdFrees) {
    applyFree(index, offset, units);
    return;
  }
  try {
    index->heldFrees.push_back({offset, units});
  } catch (const std::bad_alloc &) {
    // Not freed at all rather than freed before the merge is committed.
    elogApplication(LOG_LEVEL_WARNING, "Warning: no memory to keep a free extent of %u units.\n", units);
  }
}

// Sets the counts to 0 and leaves the old offsets in place, as they are not read without a count.
void diskindexClearFreeLists(DiskIndex *index) {
  if (!index) return;
  for (int32_t c = 0; c < 32; c++) {
    index->freeLists[c] = 0;
    index->spareFrees[c].clear();
  }
}

// Switching the hold off does not release what has gathered; the next successful diskindexSync
// does that.
void diskindexHoldFrees(DiskIndex *index, int hold) {
  if (index) index->holdFrees = hold != 0;
}

// ---- Write buffer ----

void diskindexResetWriteBuffer(DiskIndex *index) {
  if (!index) return;
  index->bufferOffset = -1;
  index->bufferFill = 0;
  index->bufferWrites = 0;
}

int diskindexFlushWriteBuffer(DiskIndex *index) {
  if (!index) return DISKINDEX_ERR_INVALID;
  int rc = DISKINDEX_OK;
  if (index->bufferOffset >= 0 && index->bufferFill > 0)
    rc = writeDirect(index, index->bufferOffset, index->buffer, index->bufferFill);
  // Also reached after a failed write: the bytes are given up and not tried again, and the caller
  // learns of it from rc.
  diskindexResetWriteBuffer(index);
  return rc;
}

// The buffer mirrors one unbroken range of the list file, starting at bufferOffset. It gathers
// writes at the growing end; writes to older space go straight to the file. DISKINDEX_OK may mean
// that the bytes are still in memory, so a flush is needed before they are read from the file.
int diskindexBufferedWrite(DiskIndex *index, int64_t offset, const void *data, int32_t bytes) {
  if (!index || !data || offset < 0 || bytes < 0) return DISKINDEX_ERR_INVALID;
  if (bytes == 0) return DISKINDEX_OK;
  if (index->bufferOffset < 0) {
    if (offset < index->header.writtenEnd) return writeDirect(index, offset, data, bytes);
    index->bufferOffset = offset;
    index->bufferFill = 0;
  }
  if (offset < index->bufferOffset) return writeDirect(index, offset, data, bytes);
  int64_t rel = offset - index->bufferOffset, end = rel + bytes;
  // The range would outgrow the buffer, so it is flushed and a new range starts at this offset.
  // Data larger than the whole buffer bypasses it, after the flush.
  if (end > index->bufferCapacity) {
    if (diskindexFlushWriteBuffer(index) != DISKINDEX_OK) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Disk index buffered flush failed.\n");
      return DISKINDEX_ERR_WRITE;
    }
    if (bytes > index->bufferCapacity) return writeDirect(index, offset, data, bytes);
    index->bufferOffset = offset;
    rel = 0;
    end = bytes;
  }
  // Example: the buffer starts at 1000 and holds 64 bytes, and 20 bytes come for offset 1100. Then
  // rel is 100, the 36 bytes from 1064 on are read from the file, and the fill becomes 120.
  if (rel > index->bufferFill) {
    // The bytes between the buffered ones belong to other lists: they go
    // back to the file unchanged when the buffer is flushed.
    int64_t gap = rel - index->bufferFill;
    int64_t n = osFileReadAt(index->listFd, index->buffer + index->bufferFill, static_cast<size_t>(gap),
                             index->bufferOffset + index->bufferFill);
    if (n < 0) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to read %d bytes from dynterm file. Read only %d.\n",
                      static_cast<int>(gap), 0);
      index->writeFailed = true;
      return DISKINDEX_ERR_WRITE;
    }
    // A short read means that the file ends inside the gap; the rest is zeroed so that no stale
    // buffer content reaches the disk.
    std::memset(index->buffer + index->bufferFill + n, 0, static_cast<size_t>(gap - n));
  }
  std::memcpy(index->buffer + rel, data, static_cast<size_t>(bytes));
  index->bufferWrites++;
  if (end > index->bufferFill) index->bufferFill = static_cast<int32_t>(end);
  return DISKINDEX_OK;
}

// ---- Appends ----

void diskindexClearMovedTerms(DiskIndex *index) {
  if (!index) return;
  for (int32_t i = 0; i < index->movedCount; i++) std::free(index->moved[i].text);
  index->movedCount = 0;
}

namespace {

// Notes a term whose list has a new place. When memory runs out the term is logged and left out,
// while the append itself still counts as done. The text is copied, but entry is kept as a
// pointer, so the caller's record must outlive the list.
void addMovedTerm(DiskIndex *index, const char *text, const TermEntry *entry) {
  if (index->movedCount == index->movedCapacity) {
    int32_t grown = index->movedCapacity > 0 ? index->movedCapacity * 2 : DISKINDEX_MOVED_START;
    void *p = std::realloc(index->moved, static_cast<size_t>(grown) * sizeof(DiskIndexMovedTerm));
    if (!p) {
      elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for moved term list (%d Bytes)\n",
                static_cast<int>(grown * sizeof(DiskIndexMovedTerm)));
      return;
    }
    index->moved = static_cast<DiskIndexMovedTerm *>(p);
    index->movedCapacity = grown;
  }
  char *copy = strDup(text);
  if (!copy) {
    elogIndex(LOG_LEVEL_ERROR, "Error: Unable to allocate memory for moved term list (%d Bytes)\n",
              static_cast<int>(std::strlen(text) + 1));
    return;
  }
  index->moved[index->movedCount++] = {copy, entry};
}

void denyAppend(const char *text, int64_t bytes) {
  elogIndex(LOG_LEVEL_WARNING, "Warning: Writing of %d bytes for dynterm entries for term \"%s\" denied.\n",
            static_cast<int>(bytes), text);
}

// Little-endian copy of n units.
void unitsToDisk(const uint16_t *in, uint8_t *out, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    uint16_t v = in[i];
    out[2 * i] = static_cast<uint8_t>(v);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace

// Encodes the new occurrences and puts them behind the term's list, moving the list when its
// extent is full. The entry fields change only after the writes have been accepted, so after an
// error the record still describes the old list. The caller stores the changed record.
int diskindexAppendOccurrences(DiskIndex *index, const DiskIndexCacheTerm *term, TermRecord *record,
                               const DyntermFieldWeights *weights) {
  if (!index || !term || !term->text || !record) return DISKINDEX_ERR_INVALID;
  int32_t units = dyntermEncodeList(term->words, term->wordCount, &index->workspace, &index->workspaceCapacity, weights);
  // The limit keeps the size in bytes, at two per unit, inside the 32-bit count passed to the
  // buffered write.
  if (units > (1 << 29)) {
    denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
    return DISKINDEX_ERR_DENIED;
  }
  if (units <= 0) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Error: Invalid data. Unable to index term occurrence info for term %s.  Entries = %d.\n",
                    term->text, term->wordCount);
    return DISKINDEX_ERR_INVALID;
  }
  // The units go to the disk in little-endian order, in place.
  unitsToDisk(index->workspace, reinterpret_cast<uint8_t *>(index->workspace), units);
  TermEntry &e = record->entry;
  const TermEntry saved = e;
  uint64_t sum = static_cast<uint64_t>(e.length) + static_cast<uint64_t>(units);
  bool relocated = false;
  uint32_t newOffset = 0;
  int32_t newClass = e.sizeClass;
  if (sum > diskindexGetClassCapacity(e.sizeClass)) {
    // The search starts at the present class. 28 units in class 6 plus 10 new ones make 38, so the
    // list moves to class 7 with 64 units.
    int32_t c = e.sizeClass > 0 ? e.sizeClass : 1;
    while (c <= 31 && diskindexGetClassCapacity(c) < sum) c++;
    int64_t oldBytes = static_cast<int64_t>(e.length) * DISKINDEX_UNIT_SIZE;
    // Denied when no class is large enough, and also when the stored length already exceeds its
    // extent, since copying that list would take in bytes of others.
    if (c > 31 || e.length > diskindexGetClassCapacity(e.sizeClass)) {
      elogIndex(LOG_LEVEL_WARNING, "Warning: Unable to allocate %d bytes for dynterm entries for term \"%s\".\n",
                static_cast<int>(sum * DISKINDEX_UNIT_SIZE), term->text);
      denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
      return DISKINDEX_ERR_DENIED;
    }
    uint8_t *old = nullptr;
    if (oldBytes > 0) {
      // Lists the buffer still holds are read from it, so flush it first.
      if (index->bufferOffset >= 0 && e.offset < index->bufferOffset + index->bufferFill &&
          e.offset + oldBytes > index->bufferOffset && diskindexFlushWriteBuffer(index) != DISKINDEX_OK) {
        elogApplication(LOG_LEVEL_ERROR, "Error: Disk index buffered flush failed.\n");
        denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
        return DISKINDEX_ERR_WRITE;
      }
      old = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(oldBytes)));
      if (!old) {
        elogIndex(LOG_LEVEL_WARNING, "Warning: Unable to allocate %d bytes for dynterm entries for term \"%s\".\n",
                  static_cast<int>(oldBytes), term->text);
        denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
        return DISKINDEX_ERR_NO_MEMORY;
      }
      int64_t n = osFileReadAt(index->listFd, old, static_cast<size_t>(oldBytes), e.offset);
      if (n != oldBytes) {
        elogApplication(LOG_LEVEL_ERROR, "Error: Unable to read %d bytes from dynterm file. Read only %d.\n",
                        static_cast<int>(oldBytes), n < 0 ? 0 : static_cast<int>(n));
        std::free(old);
        denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
        return DISKINDEX_ERR_IO;
      }
    }
    // The new extent is taken while the old one is still in use, so the two cannot be the same
    // space.
    int64_t offset = diskindexAllocList(index, diskindexGetClassCapacity(c));
    if (offset < 0) {
      elogIndex(LOG_LEVEL_WARNING, "Warning: Unable to allocate %d bytes for dynterm entries for term \"%s\".\n",
                static_cast<int>(diskindexGetClassCapacity(c) * DISKINDEX_UNIT_SIZE), term->text);
      std::free(old);
      denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
      return DISKINDEX_ERR_FULL;
    }
    int rc = old ? diskindexBufferedWrite(index, offset, old, static_cast<int32_t>(oldBytes)) : DISKINDEX_OK;
    std::free(old);
    if (rc != DISKINDEX_OK) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Disk index buffered write failed.\n");
      diskindexFreeList(index, static_cast<uint32_t>(offset), diskindexGetClassCapacity(c));
      denyAppend(term->text, static_cast<int64_t>(units) * DISKINDEX_UNIT_SIZE);
      return DISKINDEX_ERR_WRITE;
    }
    relocated = true;
    newOffset = static_cast<uint32_t>(offset);
    newClass = c;
    index->relocatedBytes += oldBytes;
    index->relocatedLists++;
  }
  uint32_t at = relocated ? newOffset : e.offset;
  // The new units go right behind the existing ones. After a move of 28 units, that is 56 bytes
  // into the new extent.
  int rc = diskindexBufferedWrite(index, static_cast<int64_t>(at) + static_cast<int64_t>(e.length) * DISKINDEX_UNIT_SIZE,
                                  index->workspace, units * DISKINDEX_UNIT_SIZE);
  if (rc != DISKINDEX_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Disk index buffered write of expanded dynterm failed.\n");
    if (relocated) diskindexFreeList(index, newOffset, diskindexGetClassCapacity(newClass));
    e = saved;
    return DISKINDEX_ERR_WRITE;
  }
  if (relocated) {
    // The old extent stays in use by the committed entry until the merge
    // has written this one back; it is released (held back) only now.
    diskindexFreeList(index, saved.offset, diskindexGetClassCapacity(saved.sizeClass));
    e.offset = newOffset;
    e.sizeClass = static_cast<uint8_t>(newClass);
    addMovedTerm(index, term->text, &e);
  }
  // Counted now that the units are accepted; readers of the entry take length as the number of
  // valid units.
  e.length += static_cast<uint32_t>(units);
  e.documentCount += static_cast<uint32_t>(term->documentCount > 0 ? term->documentCount : 0);
  // Compares the count of a term starting with 'A' with the engine's document count and raises the
  // latter when the term has more. Without engine info, or with a count beyond the signed range,
  // nothing is changed.
  if (term->text[0] == 'A') {
    std::shared_ptr<const EngineInfo> info = engineGetInfo();
    int32_t most = info ? engineGetDocumentCount(info.get()) : -1;
    if (most >= 0 && e.documentCount > static_cast<uint32_t>(most) && e.documentCount <= INT32_MAX)
      engineSetDocumentCount(static_cast<int32_t>(e.documentCount));
  }
  return DISKINDEX_OK;
}
