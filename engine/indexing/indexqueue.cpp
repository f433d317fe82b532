/*
 * Keeps index commands in two mapped views, an array of fixed-size records and a small header that
 * counts them, both reached through file-level pointers that the queue critical section guards.
 * The header has to be mapped before the load, which checks both views and repairs the records;
 * adds, takes and finishes come after that. A command is appended behind the entries in use,
 * sorted towards slot 0, marked running there, and later found again by its id to be finished.
 * Functions ending in Locked expect the caller to hold the critical section. A separate small
 * state file remembers which finished commands still wait for a commit, so that a load can queue
 * them again.
 */
#include "engine/indexing/indexqueue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/enginerun.h"
#include "engine/indexing/indexer.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "foundation/file.h"
#include "foundation/lecodec.h"
#include "foundation/str.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/ossync.h"
#include "platform/ostime.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

static_assert(sizeof(int32_t) == 4);
// With 127 command characters this is 49 + 127 + 1 = 177, so the text and its terminator end well
// before the spilled word at 436. Raising the command size past that point would let the two
// fields overwrite one another.
static_assert(49 + INDEXQ_COMMAND_SIZE + 1 <= 436, "the command ends before the spilled word");

// Guarded by the queue critical section.
uint8_t *g_header = nullptr;    // 16 bytes of info.db
uint8_t *g_entries = nullptr;   // capacity x 444 bytes
// Decides how the view is released: free for the calloc'd form, unmapping for the file form. It
// also turns off flushing and growing.
bool g_inMemory = false;        // the read-only form: g_entries is malloc'd
std::string g_headerFile;
std::string g_queueFile;

// Atomic because the getter and setter use it without the critical section; -1 means that no
// command is running.
std::atomic<int32_t> g_currentId{-1};
std::atomic<IndexQueueClock> g_clock{nullptr};


// Header words.
constexpr int kNextId = 0, kCapacity = 4, kCount = 8, kLastDone = 12;

// Reads straight from the mapping, so g_header must have been tested for null before the call.
int32_t headerWord(int offset) { return leGetI32(g_header + offset); }
void setHeaderWord(int offset, int32_t value) { lePutI32(g_header + offset, value); }

// No range check: the caller keeps the index below the capacity and tests the view first. Slot 2
// starts at byte 888. The product is formed in size_t so that a large index cannot overflow 32
// bits.
uint8_t *slot(int32_t index) { return g_entries + static_cast<size_t>(index) * INDEXQ_ENTRY_SIZE; }

// Without settings or a main path the name is relative to the working directory.
std::string mainFile(const char *name) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  std::string dir = s && s->mainPath ? s->mainPath : ".";
  return dir + "/" + name;
}

void readEntry(int32_t index, IndexQueueEntry *entry) { indexqueueDecodeEntry(slot(index), entry); }
void writeEntry(int32_t index, const IndexQueueEntry &entry) { indexqueueEncodeEntry(&entry, slot(index)); }

// The index of the entry with this id among the entries in use, or -1.
int32_t findEntry(int32_t id) {
  // Answering -1 for a missing view as well lets callers treat an index of 0 or more as proof that
  // both views exist. The index holds only until the next sort, so it must not be kept after the
  // critical section is left.
  if (!g_header || !g_entries || id < 0) return -1;
  int32_t count = headerWord(kCount);
  for (int32_t i = 0; i < count; i++)
    if (leGetI32(slot(i)) == id) return i;
  return -1;
}

// Entries go first, then the header whose count covers them. The in-memory form returns at once,
// which skips the header too.
void flushLocked() {
  if (g_inMemory) return;
  if (g_entries) engineFlushMapFile(g_queueFile.c_str(), g_entries);
  if (g_header) engineFlushMapFile(g_headerFile.c_str(), g_header);
}

// Sorts the entries in use in a private copy and writes them back whole; then
// cuts the oldest finished entries beyond the last 200.
void sortAndCutLocked() {
  // Slots are in no particular order after an append or a status change, so this has to run before
  // slot 0 can be relied on as the next command.
  int32_t count = headerWord(kCount);
  if (count > 1) {
    std::vector<IndexQueueEntry> copy(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; i++) readEntry(i, &copy[static_cast<size_t>(i)]);
    std::stable_sort(copy.begin(), copy.end(), [](const IndexQueueEntry &a, const IndexQueueEntry &b) {
      return indexqueueCompareEntries(&a, &b) < 0;
    });
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * INDEXQ_ENTRY_SIZE);
    for (int32_t i = 0; i < count; i++)
      indexqueueEncodeEntry(&copy[static_cast<size_t>(i)], bytes.data() + static_cast<size_t>(i) * INDEXQ_ENTRY_SIZE);
    std::memcpy(g_entries, bytes.data(), bytes.size());
  }
  // Finished entries sort last and newest first, so when slot 200 holds a finished one, everything
  // behind it is finished and older. With 3 queued and 198 finished entries the count is 201, slot
  // 200 is the oldest finished one, and the count drops to 200. If slot 200 is still queued or
  // running, nothing is cut.
  if (count > INDEXQ_KEEP_FINISHED && leGetI32(slot(INDEXQ_KEEP_FINISHED) + 8) == INDEXQ_STATE_FINISHED) {
    // The cut entries' slots are cleared, so nothing of them is read again.
    std::memset(slot(INDEXQ_KEEP_FINISHED), 0, static_cast<size_t>(count - INDEXQ_KEEP_FINISHED) * INDEXQ_ENTRY_SIZE);
    setHeaderWord(kCount, INDEXQ_KEEP_FINISHED);
  }
}

// Grows the queue file by 100 slots while the next add would fill it. Called
// outside the critical section: it takes the engine write lock, then the
// critical section, as the lock order says.
void growIfFull() {
  indexqueueLock();
  // Growth starts one slot early: with capacity 10 it happens at a count of 9, so the add that
  // follows still finds room.
  bool full = g_header && g_entries && !g_inMemory && headerWord(kCount) + 1 >= headerWord(kCapacity);
  indexqueueUnlock();
  if (!full) return;
  // A caller that already holds the write lock keeps it; only a lock taken here is given back at
  // the end.
  bool held = engineLockMode() == ENGINE_LOCK_WRITE;
  if (!held) engineLock(ENGINE_LOCK_WRITE);
  indexqueueLock();
  // The test is repeated because the critical section was left in between, and another thread may
  // have grown the file meanwhile. Growing from 10 to 110 slots takes the file from 4,440 to
  // 48,840 bytes.
  if (g_header && g_entries && headerWord(kCount) + 1 >= headerWord(kCapacity)) {
    int32_t oldCapacity = headerWord(kCapacity);
    int32_t newCapacity = oldCapacity + INDEXQ_GROWTH;
    int64_t oldSize = static_cast<int64_t>(oldCapacity) * INDEXQ_ENTRY_SIZE;
    int64_t newSize = static_cast<int64_t>(newCapacity) * INDEXQ_ENTRY_SIZE;
    void *fresh = engineGrowMapFile(g_queueFile.c_str(), oldSize, newSize, g_entries, 0, 1);
    // The old pointer is replaced even by null, so that after a failed growth the other operations
    // see no entry view instead of using a stale address.
    g_entries = static_cast<uint8_t *>(fresh);
    if (!fresh) {
      elogApplication(LOG_LEVEL_ALWAYS, "Unable to grow file %s to %d, out of memory\n", g_queueFile.c_str(),
                      static_cast<int32_t>(newSize));
      indexqueueUnlock();
      serviceExit(-1);
      return;
    }
    // The header learns the new capacity only once the larger view exists.
    setHeaderWord(kCapacity, newCapacity);
    flushLocked();
  }
  indexqueueUnlock();
  if (!held) engineUnlock();
}

// Writes the whole command and a line feed to the spill file, durably.
bool writeSpill(const char *name, const char *command) {
  int fd = -1;
  if (osFileOpen(name, OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, 0600, &fd) != OS_OK) return false;
  size_t length = std::strlen(command);
  // Both writes and the sync must succeed before the caller may queue an entry that depends on
  // this file. A partial file is removed, so a cut command cannot be read back later.
  bool ok = osFileWrite(fd, command, length) == static_cast<int64_t>(length) && osFileWrite(fd, "\n", 1) == 1 &&
            osFileSync(fd) == OS_OK;
  osFileClose(fd);
  if (!ok) osFileRemove(name);
  return ok;
}

bool readSyncState(int32_t *pending, int32_t *sequence) {
  char *data = nullptr;
  int64_t n = fileReadAll(mainFile(INDEXQ_SYNC_STATE_FILE).c_str(), &data);
  // The length is compared first, so the bytes are looked at only when all 12 are there. A missing
  // file, another length or another version all count as no state, and the outputs keep the values
  // the caller gave them.
  bool ok = n == INDEXQ_SYNC_STATE_SIZE && leGetI32(reinterpret_cast<uint8_t *>(data)) == 1;
  if (ok) {
    *pending = leGetI32(reinterpret_cast<uint8_t *>(data) + 4);
    *sequence = leGetI32(reinterpret_cast<uint8_t *>(data) + 8);
  }
  std::free(data);
  return ok;
}

// Version 1, pending flag, first uncommitted sequence: written to a
// temporary file, synced and renamed over the old one.
int writeSyncState(int32_t pending, int32_t sequence) {
  uint8_t bytes[INDEXQ_SYNC_STATE_SIZE];
  lePutI32(bytes, 1);
  lePutI32(bytes + 4, pending);
  lePutI32(bytes + 8, sequence);
  std::string name = mainFile(INDEXQ_SYNC_STATE_FILE);
  std::string temp = name + ".tmp";
  int fd = -1;
  if (osFileOpen(temp.c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE, 0600, &fd) != OS_OK) return -1;
  bool ok = osFileWrite(fd, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes) && osFileSync(fd) == OS_OK;
  osFileClose(fd);
  // The old state file stays in place until the rename, so a failure up to that point leaves the
  // previous record intact and only the temporary file has to go.
  if (!ok || osFileReplace(temp.c_str(), name.c_str()) != OS_OK) {
    osFileRemove(temp.c_str());
    return -1;
  }
  return 0;
}

// Entries that finished while their changes waited for a commit the process
// never made go back to the queue.
void requeueUncommittedLocked() {
  // Runs at load, after the header words have been set, because it relies on the count and the
  // last done sequence.
  int32_t pending = 0, first = 0;
  if (!readSyncState(&pending, &first) || !pending) return;
  int32_t count = headerWord(kCount);
  std::vector<char> text(65536);
  for (int32_t i = 0; i < count; i++) {
    IndexQueueEntry e;
    readEntry(i, &e);
    // With a first uncommitted sequence of 12, an entry finished at 11 stays finished, while
    // successful ones at 12 and 13 are candidates. Commands that failed are not run again.
    if (e.state != INDEXQ_STATE_FINISHED || e.sequence < first || e.status != INDEXQ_STATUS_SUCCESS) continue;
    indexqueueReadCommand(&e, text.data(), text.size());
    // The full text is needed for this test, so a spilled command is read from its file; that is
    // why the file is kept while a commit is pending.
    if (!indexerCommandMarksChanges(text.data())) continue;
    e.state = INDEXQ_STATE_QUEUED;
    // Queued entries share the sequence -1. The sequence is compared before the priority, so a
    // leftover value would push this entry ahead of commands with a higher priority.
    e.sequence = -1;
    e.status = INDEXQ_STATUS_RETRYING;
    e.endTime = 0;
    e.startTime = 0;
    writeEntry(i, e);
    elogIndex(LOG_LEVEL_NORMAL, "Retrying index command %d\n", e.id);
  }
  // Clearing the mark keeps the next load from queueing the same entries again. Commands that
  // finish from now on get sequences at or after the one stored here.
  writeSyncState(0, headerWord(kLastDone));
}

}  // namespace

// ---- Codecs ----

void indexqueueEncodeEntry(const IndexQueueEntry *e, uint8_t out[INDEXQ_ENTRY_SIZE]) {
  // The zero fill supplies the terminators at 48 and 176 and the unused bytes between the command
  // and the spilled word, since the copies below leave out the terminators.
  std::memset(out, 0, INDEXQ_ENTRY_SIZE);
  lePutI32(out + 0, e->id);
  lePutI32(out + 4, e->priority);
  lePutI32(out + 8, e->state);
  lePutI32(out + 12, e->sequence);
  lePutI32(out + 16, e->retries);
  lePutI32(out + 20, e->endTime);
  lePutI32(out + 24, e->startTime);
  lePutI32(out + 28, e->receivedTime);
  std::memcpy(out + 32, e->client, strnlen(e->client, INDEXQ_CLIENT_SIZE));
  std::memcpy(out + 49, e->command, strnlen(e->command, INDEXQ_COMMAND_SIZE));
  lePutI32(out + 436, e->spilled);
  lePutI32(out + 440, e->status);
}

void indexqueueDecodeEntry(const uint8_t in[INDEXQ_ENTRY_SIZE], IndexQueueEntry *e) {
  // The struct's arrays are one byte longer than the copies below can fill, so this zero fill is
  // what terminates them.
  std::memset(e, 0, sizeof *e);
  e->id = leGetI32(in + 0);
  e->priority = leGetI32(in + 4);
  e->state = leGetI32(in + 8);
  e->sequence = leGetI32(in + 12);
  e->retries = leGetI32(in + 16);
  e->endTime = leGetI32(in + 20);
  e->startTime = leGetI32(in + 24);
  e->receivedTime = leGetI32(in + 28);
  // The terminators on disk may be missing in a damaged file; the copies
  // here are always terminated.
  std::memcpy(e->client, in + 32, strnlen(reinterpret_cast<const char *>(in + 32), INDEXQ_CLIENT_SIZE));
  std::memcpy(e->command, in + 49, strnlen(reinterpret_cast<const char *>(in + 49), INDEXQ_COMMAND_SIZE));
  e->spilled = leGetI32(in + 436);
  e->status = leGetI32(in + 440);
}

void indexqueueEncodeHeader(const IndexQueueHeader *h, uint8_t out[INDEXQ_HEADER_SIZE]) {
  lePutI32(out + kNextId, h->nextId);
  lePutI32(out + kCapacity, h->capacity);
  lePutI32(out + kCount, h->count);
  lePutI32(out + kLastDone, h->lastDoneSequence);
}

void indexqueueDecodeHeader(const uint8_t in[INDEXQ_HEADER_SIZE], IndexQueueHeader *h) {
  h->nextId = leGetI32(in + kNextId);
  h->capacity = leGetI32(in + kCapacity);
  h->count = leGetI32(in + kCount);
  h->lastDoneSequence = leGetI32(in + kLastDone);
}

// Queued (0) sorts before running (1) and finished (2). Queued entries all have sequence -1, so
// priority decides among them and then the smaller id: priority 5 comes before 0, and id 7 before
// id 9 when equal. Finished entries have distinct sequences in normal use, so the latest comes
// first.
int indexqueueCompareEntries(const IndexQueueEntry *a, const IndexQueueEntry *b) {
  auto cmp = [](int32_t x, int32_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a->state, b->state)) return c;
  if (int c = cmp(b->sequence, a->sequence)) return c;
  if (int c = cmp(b->priority, a->priority)) return c;
  return cmp(a->id, b->id);
}

// Digits are read up to the first other character: "&PRIORITY=-12x" gives -12, and a missing
// number gives 0. The clamp inside the loop keeps the 64-bit value small however many digits
// follow, so 99999999999 becomes 2147483647.
int32_t indexqueueParsePriority(const char *command) {
  const char *p = command ? std::strstr(command, "&PRIORITY=") : nullptr;
  if (!p) return 0;
  p += std::strlen("&PRIORITY=");
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  int64_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (*p++ - '0');
    if (value > 2147483647) value = 2147483647;  // clamped, never wrapped
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// ---- Clock ----

void indexqueueSetClock(IndexQueueClock clock) { g_clock = clock; }

int64_t indexqueueNow() {
  if (IndexQueueClock clock = g_clock.load()) return clock();
  int64_t seconds = 0;
  int32_t millis = 0;
  osTimeWallClock(&seconds, &millis);
  return seconds;
}

// ---- Lock ----

void indexqueueLock() { osCriticalSectionEnter(engineGetIndexQueueSection()); }
void indexqueueUnlock() { osCriticalSectionLeave(engineGetIndexQueueSection()); }

// ---- Mapping and loading ----

int indexqueueMapHeader(const char *infoFile) {
  indexqueueLock();
  // The old view is released under the name it was mapped with, so this must come before
  // g_headerFile changes. If the new mapping fails, the header stays null and the queue counts as
  // closed.
  if (g_header) engineUnmapFile(g_headerFile.c_str(), g_header);
  g_headerFile = infoFile ? infoFile : "";
  g_header = static_cast<uint8_t *>(engineMapFile(infoFile, INDEXQ_HEADER_SIZE));
  int rc = g_header ? 0 : -1;
  indexqueueUnlock();
  return rc;
}

void indexqueueClose() {
  indexqueueLock();
  if (g_entries) {
    // The two forms come from different allocators, so the flag has to be read before it is reset
    // below.
    if (g_inMemory) std::free(g_entries);
    else engineUnmapFile(g_queueFile.c_str(), g_entries);
  }
  g_entries = nullptr;
  g_inMemory = false;
  if (g_header) engineUnmapFile(g_headerFile.c_str(), g_header);
  g_header = nullptr;
  indexqueueUnlock();
}

int indexqueueIsOpen() {
  indexqueueLock();
  int open = g_header && g_entries ? 1 : 0;
  indexqueueUnlock();
  return open;
}

void indexqueueCreateInMemory() {
  indexqueueLock();
  if (g_entries && g_inMemory) std::free(g_entries);
  else if (g_entries) engineUnmapFile(g_queueFile.c_str(), g_entries);
  g_entries = nullptr;
  int32_t capacity = g_header ? headerWord(kCapacity) : INDEXQ_FIRST_CAPACITY;
  // The header word has not been checked against a file here, so it is bounded before it sizes the
  // allocation. At least one slot is asked for, even when the word is zero or negative.
  capacity = std::clamp(capacity, 1, INDEXQ_MAX_SLOTS);
  g_entries = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(capacity), INDEXQ_ENTRY_SIZE));
  g_inMemory = g_entries != nullptr;
  indexqueueUnlock();
}

void indexqueueLoad() {
  elogIndex(LOG_LEVEL_FULL, "Loading index queue...\n");
  std::shared_ptr<const EngineSettings> s = settingsGet();
  indexqueueLock();
  // A view from an earlier load is released before g_queueFile is set again, because unmapping
  // needs the old name.
  if (g_entries) {
    if (g_inMemory) std::free(g_entries);
    else engineUnmapFile(g_queueFile.c_str(), g_entries);
    g_entries = nullptr;
  }
  g_inMemory = false;
  g_queueFile = s && s->indexQueueFile ? s->indexQueueFile : "indexq.dat";
  if (!g_header) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to load index queue.\n");
    indexqueueUnlock();
    return;
  }
  int64_t fileSize = fileCheckReadable(g_queueFile.c_str()) == 0 ? fileStatSize(g_queueFile.c_str()) : -1;
  if (fileSize < 0) {
    FILE *f = fileOpen(g_queueFile.c_str(), "wb");
    if (f) {
      fileClose(f);
      fileSize = 0;
      // A new queue file has no records, so the header left from an earlier one is reset with it;
      // otherwise its count would describe entries that do not exist.
      IndexQueueHeader fresh{1, INDEXQ_FIRST_CAPACITY, 0, 0};
      indexqueueEncodeHeader(&fresh, g_header);
    }
  }
  // The header is checked against the file: only slots the file holds are
  // trusted, and the mapping is sized from them, never from the header alone.
  IndexQueueHeader h;
  indexqueueDecodeHeader(g_header, &h);
  // Whole records only: a partial record at the end of the file is not counted.
  int64_t fileSlots = fileSize > 0 ? fileSize / INDEXQ_ENTRY_SIZE : 0;
  if (fileSlots > INDEXQ_MAX_SLOTS) fileSlots = INDEXQ_MAX_SLOTS;
  int32_t count = std::clamp<int64_t>(h.count, 0, fileSlots);
  int32_t capacity = static_cast<int32_t>(std::max<int64_t>(fileSlots, INDEXQ_FIRST_CAPACITY));
  // Keeps room for the next add. A 4,440-byte file holds 10 slots; with 9 in use, 9 + 1 reaches
  // the capacity, so it becomes 9 + 1 + 100 = 110.
  if (count + 1 >= capacity) capacity = count + 1 + INDEXQ_GROWTH;
  if (h.count != count || h.capacity != capacity)
    elogApplication(LOG_LEVEL_WARNING,
                    "Warning: index queue header (count %d, capacity %d) does not match %s; using count %d, "
                    "capacity %d.\n",
                    h.count, h.capacity, g_queueFile.c_str(), count, capacity);
  g_entries = static_cast<uint8_t *>(engineMapFile(g_queueFile.c_str(), static_cast<int64_t>(capacity) * INDEXQ_ENTRY_SIZE));
  if (!g_entries) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to load index queue.\n");
    indexqueueUnlock();
    return;
  }
  // Slots past the entries in use hold nothing.
  if (capacity > count)
    std::memset(slot(count), 0, static_cast<size_t>(capacity - count) * INDEXQ_ENTRY_SIZE);

  // Entries: drop those without a valid or with a duplicate id; finish those
  // without a command; retry or finish the interrupted ones.
  // Numbers from the file are bounded, so that nothing counted on from them
  // can overflow.
  constexpr int32_t kLimit = 2000000000;
  // The limit leaves about 147 million below the largest 32-bit value, while at most a million
  // entries can be numbered on from here, so lastDone cannot overflow in this load.
  int32_t lastDone = std::clamp(h.lastDoneSequence, 0, kLimit);
  int32_t maxId = 0;
  std::vector<IndexQueueEntry> kept;
  std::unordered_set<int32_t> ids;
  for (int32_t i = 0; i < count; i++) {
    IndexQueueEntry e;
    readEntry(i, &e);
    // Of several entries with the same id the first slot wins. Ids must be unique because lookups
    // and spill file names go by id alone.
    if (e.id <= 0 || e.id > kLimit || !ids.insert(e.id).second) {
      elogIndex(LOG_LEVEL_WARNING, "Warning: dropping index queue entry %d (slot %d): its id is %s.\n", e.id, i,
                e.id <= 0 || e.id > kLimit ? "not valid" : "a duplicate");
      continue;
    }
    maxId = std::max(maxId, e.id);
    if (e.state == INDEXQ_STATE_FINISHED) {
      e.sequence = std::clamp(e.sequence, 0, kLimit - count);
      // The header word is the next sequence to hand out, so it must lie above every sequence
      // already used. With a header word of 5 and a finished entry at 8, it becomes 9.
      lastDone = std::max(lastDone, e.sequence + 1);
    }
    kept.push_back(e);
  }
  for (IndexQueueEntry &e : kept) {
    bool empty = e.command[0] == '\0';
    if (e.state == INDEXQ_STATE_FINISHED && !empty) continue;
    if (e.state == INDEXQ_STATE_QUEUED && !empty) {
      e.sequence = -1;
      continue;
    }
    // The retry count is stored in the entry, so a command that is interrupted a second time fails
    // this test and is finished below instead of being started at every load.
    if (e.state == INDEXQ_STATE_RUNNING && !empty && e.retries < 1 && !std::strstr(e.command, "ZELBACKUP?")) {
      e.retries++;
      e.state = INDEXQ_STATE_QUEUED;
      e.sequence = -1;
      e.status = INDEXQ_STATUS_RETRYING;
      elogIndex(LOG_LEVEL_FULL, "Retrying index command %d\n", e.id);
      continue;
    }
    // Reached by entries with an empty command, by running ones that may not be retried, and by
    // those whose state is none of the three known values.
    int32_t status = empty ? INDEXQ_STATUS_BAD_COMMAND : INDEXQ_STATUS_INTERRUPTED;
    if (e.state == INDEXQ_STATE_FINISHED) status = e.status;  // an empty finished entry keeps its result
    if (e.state != INDEXQ_STATE_FINISHED) {
      e.state = INDEXQ_STATE_FINISHED;
      e.sequence = lastDone++;
      if (e.endTime == 0) e.endTime = static_cast<int32_t>(indexqueueNow());
    }
    e.status = status;
    // These entries will not run again, so their spill files are removed with them.
    if (char *spill = indexqueueSpillName(e.id)) {
      fileDeleteIfPresent(spill);
      std::free(spill);
    }
  }
  // Entries that were dropped leave no gap: the kept ones are packed from slot 0, which fits
  // because there are at most count of them.
  for (size_t i = 0; i < kept.size(); i++) writeEntry(static_cast<int32_t>(i), kept[i]);
  int32_t used = static_cast<int32_t>(kept.size());
  if (used < count) std::memset(slot(used), 0, static_cast<size_t>(count - used) * INDEXQ_ENTRY_SIZE);
  setHeaderWord(kCount, used);
  setHeaderWord(kCapacity, capacity);
  setHeaderWord(kLastDone, lastDone);
  // An id still present in the queue must not be handed out again. With a header value of 5 and a
  // largest kept id of 9, the next id is 10.
  setHeaderWord(kNextId, std::max({std::min(h.nextId, kLimit), maxId + 1, 1}));
  // Must come before the sort, since it turns finished entries back into queued ones that belong
  // at the front.
  requeueUncommittedLocked();
  sortAndCutLocked();
  flushLocked();
  indexqueueUnlock();
  elogIndex(LOG_LEVEL_FULL, "Index queue successfully loaded\n");
}

// ---- Operations ----

int32_t indexqueueNextId() {
  indexqueueLock();
  int32_t id = -1;
  if (g_header) {
    id = headerWord(kNextId);
    // Not flushed here; the next operation that flushes carries it along. The load also moves the
    // number past the largest id it finds.
    setHeaderWord(kNextId, id + 1);
  }
  indexqueueUnlock();
  return id;
}

int indexqueueAdd(int32_t id, const char *command, const char *client) {
  return indexqueueAddEx(id, command, client, INDEXQ_STATUS_QUEUED, INDEXQ_STATE_QUEUED);
}

int indexqueueAddEx(int32_t id, const char *command, const char *client, int32_t status, int32_t state) {
  if (engineReadOnly.load()) return INDEXQ_ERR_READ_ONLY;
  if (!command) return INDEXQ_ERR_ARGUMENT;
  // Done before the critical section is entered, because growing may take the engine write lock,
  // which comes earlier in the lock order.
  growIfFull();
  indexqueueLock();
  // Checked again under the lock, since growth may have failed or other adds may have used the
  // free slot in the meantime.
  if (!g_entries || !g_header || headerWord(kCount) + 1 > headerWord(kCapacity)) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Invalid index queue, abandoning add.\n");
    indexqueueUnlock();
    return INDEXQ_ERR_NO_QUEUE;
  }
  IndexQueueEntry e{};
  e.id = id;
  e.sequence = -1;
  int64_t now = indexqueueNow();
  e.receivedTime = static_cast<int32_t>(now);
  std::snprintf(e.command, sizeof e.command, "%s", command);
  std::snprintf(e.client, sizeof e.client, "%s", client ? client : "");
  // A full 127 characters after the copy means the command had 127 or more. One of exactly 127 is
  // spilled as well, one of 126 is not. The file is written before the entry, so no entry is added
  // without its full text.
  if (std::strlen(e.command) == static_cast<size_t>(INDEXQ_COMMAND_SIZE)) {
    char *name = indexqueueSpillName(id);
    bool ok = name && writeSpill(name, command);
    if (!ok) {
      elogApplication(LOG_LEVEL_ERROR, "Error: Unable to write the command file %s, abandoning add.\n",
                      name ? name : "(no status path)");
      std::free(name);
      indexqueueUnlock();
      return INDEXQ_ERR_SPILL;
    }
    std::free(name);
    e.spilled = 1;
  }
  // Parsed from the full text, so a priority placed beyond the first 127 characters still counts.
  e.priority = indexqueueParsePriority(command);
  if (state == INDEXQ_STATE_FINISHED) {
    e.startTime = static_cast<int32_t>(now);
    e.endTime = static_cast<int32_t>(now);
    // The header word is the number to use now, and it is then moved on: at 7 the entry gets 7 and
    // the word becomes 8.
    e.sequence = headerWord(kLastDone);
    setHeaderWord(kLastDone, e.sequence + 1);
  }
  e.state = state;
  e.retries = 0;
  e.status = status;
  int32_t count = headerWord(kCount);
  writeEntry(count, e);
  setHeaderWord(kCount, count + 1);
  if (count + 1 > 1) sortAndCutLocked();
  flushLocked();
  indexqueueUnlock();
  return INDEXQ_OK;
}

void indexqueueSetStatus(int32_t id, int32_t status, int takeLock) {
  if (takeLock) indexqueueLock();
  int32_t i = findEntry(id);
  // Writes the one field in place, leaving the rest of the record untouched, and does not flush.
  // An unknown id is ignored.
  if (i >= 0) lePutI32(slot(i) + 440, status);
  if (takeLock) indexqueueUnlock();
}

int32_t indexqueueGetStatus(int32_t id, int takeLock) {
  if (takeLock) indexqueueLock();
  int32_t i = findEntry(id);
  int32_t status = i >= 0 ? leGetI32(slot(i) + 440) : INDEXQ_STATUS_NO_ENTRY;
  if (takeLock) indexqueueUnlock();
  return status;
}

void indexqueueSetPriority(int32_t id, int32_t priority, int takeLock) {
  if (takeLock) indexqueueLock();
  int32_t i = findEntry(id);
  // The entry stays where it is; the new priority affects the order at the next sort, which an
  // add, a finish or a load brings.
  if (i >= 0) lePutI32(slot(i) + 4, priority);
  if (takeLock) indexqueueUnlock();
}

void indexqueueSetCurrentId(int32_t id) { g_currentId = id; }

int32_t indexqueueGetCurrentId() {
  int32_t id = g_currentId.load();
  return id < 0 ? -1 : id;
}

int indexqueueSnapshot(IndexQueueHeader *header, IndexQueueEntry *entries, int32_t max, int32_t *count) {
  indexqueueLock();
  if (!g_header || !g_entries) {
    indexqueueUnlock();
    if (count) *count = 0;
    return -1;
  }
  IndexQueueHeader h;
  indexqueueDecodeHeader(g_header, &h);
  if (header) *header = h;
  int32_t n = 0;
  // Without an entries array n stays 0, so *count tells how many were copied, not how many exist;
  // that number is in the header.
  if (entries)
    for (; n < h.count && n < max; n++) readEntry(n, &entries[n]);
  if (count) *count = n;
  indexqueueUnlock();
  return 0;
}

int indexqueueTakeFirst(IndexQueueEntry *taken) {
  indexqueueLock();
  if (!g_header || !g_entries) {
    indexqueueUnlock();
    return -1;
  }
  // Only slot 0 is looked at, which is enough because sorting puts the best queued entry there. No
  // sort follows the take, so the running entry stays in slot 0 until an add or finish moves it;
  // it must then be found by id.
  if (headerWord(kCount) < 1 || leGetI32(slot(0) + 8) != INDEXQ_STATE_QUEUED) {
    indexqueueUnlock();
    return 0;
  }
  IndexQueueEntry e;
  readEntry(0, &e);
  e.startTime = static_cast<int32_t>(indexqueueNow());
  e.state = INDEXQ_STATE_RUNNING;
  writeEntry(0, e);
  if (taken) *taken = e;
  flushLocked();
  indexqueueUnlock();
  return 1;
}

void indexqueueReadCommand(const IndexQueueEntry *entry, char *text, size_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  if (!entry) return;
  if (!entry->spilled) {
    std::snprintf(text, size, "%s", entry->command);
    engineCutAtLineEnd(text);
    return;
  }
  char *name = indexqueueSpillName(entry->id);
  FILE *f = name ? fileOpen(name, "rb") : nullptr;
  std::free(name);
  if (!f) return;
  // fgets stops after the line feed that writeSpill appended or when the buffer is full, so a
  // command longer than size - 1 characters arrives cut.
  if (!std::fgets(text, static_cast<int>(size), f)) text[0] = '\0';
  fileClose(f);
  engineCutAtLineEnd(text);
}

int32_t indexqueueFinish(int32_t id, int32_t status) {
  indexqueueLock();
  int32_t i = findEntry(id);
  if (i < 0) {
    indexqueueUnlock();
    return -1;
  }
  IndexQueueEntry e;
  readEntry(i, &e);
  e.endTime = static_cast<int32_t>(indexqueueNow());
  e.state = INDEXQ_STATE_FINISHED;
  e.sequence = headerWord(kLastDone);
  setHeaderWord(kLastDone, e.sequence + 1);
  e.status = status;
  writeEntry(i, e);
  // A command whose changes wait for a commit keeps its text until the
  // commit: it is run again if the commit never comes.
  int32_t pending = 0, first = 0;
  // The state file must already carry the mark when this runs for the text to be kept. With a
  // first waiting sequence of 12, an entry finishing as 12 or later keeps its spill file until
  // indexqueueMarkCommitted removes it.
  bool waits = readSyncState(&pending, &first) && pending && e.sequence >= first;
  if (e.spilled && !waits) {
    if (char *spill = indexqueueSpillName(id)) {
      fileDeleteIfPresent(spill);
      std::free(spill);
    }
  }
  sortAndCutLocked();
  flushLocked();
  indexqueueUnlock();
  // Taken from the local copy, because after the sort slot i may hold another entry.
  return e.sequence;
}

void indexqueueReseed(const IndexQueueEntry *entry) {
  indexqueueLock();
  if (g_header && g_entries && entry) {
    writeEntry(0, *entry);
    // A count of 1 puts the other slots out of use without clearing them. The last done sequence
    // is left as it was, so later finishes continue the numbering.
    setHeaderWord(kCount, 1);
    setHeaderWord(kNextId, 2);
    flushLocked();
  }
  indexqueueUnlock();
}

void indexqueueFlush() {
  indexqueueLock();
  flushLocked();
  indexqueueUnlock();
}

char *indexqueueSpillName(int32_t id) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s || !s->statusPath || !*s->statusPath) return nullptr;
  // The first call only measures. For "/var/q" and id 42 the name "/var/q/42.cmd" has 13
  // characters, so 14 bytes are allocated. The caller frees the result.
  int n = std::snprintf(nullptr, 0, "%s/%d.cmd", s->statusPath, id);
  auto *name = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (name) std::snprintf(name, static_cast<size_t>(n) + 1, "%s/%d.cmd", s->statusPath, id);
  return name;
}

// ---- Commits of delayed changes ----

int indexqueueMarkUncommitted(int32_t sequence) {
  int32_t pending = 0, first = 0;
  // The earliest mark is the one that counts: after marks at 12 and then 15 the file still says
  // 12, so a load covers both.
  if (readSyncState(&pending, &first) && pending) return 0;
  return writeSyncState(1, sequence);
}

int indexqueueMarkCommitted() {
  int32_t pending = 0, first = 0;
  if (readSyncState(&pending, &first) && !pending) return 0;
  indexqueueLock();
  int32_t lastDone = g_header ? headerWord(kLastDone) : 0;
  int rc = writeSyncState(0, lastDone);
  // The texts kept for a re-run are no longer needed.
  int32_t count = g_header && g_entries ? headerWord(kCount) : 0;
  // Texts go only once the committed state is safely written. After a failed write a restart would
  // still queue these entries again and need their files. If no state could be read, first is 0
  // and the spill files of all finished entries in use are removed.
  for (int32_t i = 0; rc == 0 && i < count; i++) {
    IndexQueueEntry e;
    readEntry(i, &e);
    if (e.state != INDEXQ_STATE_FINISHED || !e.spilled || e.sequence < first) continue;
    if (char *spill = indexqueueSpillName(e.id)) {
      fileDeleteIfPresent(spill);
      std::free(spill);
    }
  }
  indexqueueUnlock();
  return rc;
}

int indexqueueReadSyncState(int32_t *sequence) {
  int32_t pending = 0, first = 0;
  if (!readSyncState(&pending, &first)) return 0;
  if (sequence) *sequence = first;
  return pending ? 1 : 0;
}
