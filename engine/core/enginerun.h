// enginerun: the runtime services every engine thread leans on: the
// process-wide flags, the engine index lock and the action lock, the
// critical sections, the five thread slots with their per-thread records,
// the shared engine information record, the numbering of action threads,
// the client-list check, the reply writer of the index listener, the stop
// signals and the stop wait, the status-file syncs, the configuration
// reload, the open-file limit and the idle-aware pauses.
//
// Threads and slots: the main worker is slot 0, the index listener slot 1,
// action threads 2 to 4 in the order they attach. Every thread that enters
// the engine registers its slot (engineRegisterThread); a thread that did
// not has no slot (engineCurrentSlotNumber gives -1), never slot 0's.
// What decides correctness per thread (how it holds the engine lock) is
// thread-local; the slots' copies serve the status displays only.
//
// Flags are atomics: single writes, read without locks. The engine
// information record is published as an immutable snapshot: readers hold a
// shared pointer to the copy they got; a change publishes a new copy and the
// old one is freed when its last reader lets go.
//
// Lock order where several are taken: the action lock, then the engine index
// lock (both for writing), then the index queue's critical section, then the
// mapped-file sync section or the reload critical section.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/encoding.h"

struct RwLock;
struct Stopwatch;
struct ConceptParser;
struct TextContext;
struct OsCriticalSection;
struct OsNamedEvent;
struct OsPipeConn;

// ---- Flags (1 = set) ----

extern std::atomic<int32_t> engineStopRequested;      // a stop was asked for; long work aborts
extern std::atomic<int32_t> engineShutdown;           // the process is to end
extern std::atomic<int32_t> enginePaused;             // index commands are refused
extern std::atomic<int32_t> engineLowDisk;            // free disk space ran short
extern std::atomic<int32_t> engineReadOnly;           // the index cannot be opened for update
extern std::atomic<int32_t> engineWorkerBusy;         // the main worker runs
extern std::atomic<int32_t> engineStartedFromWindow;  // the process entry started the worker
extern std::atomic<int32_t> engineThreadsStopped;     // the engine's threads have ended
extern std::atomic<int32_t> engineCompactionRecovering;  // starts set; cleared by the compaction resume
extern std::atomic<int32_t> engineReloading;          // a configuration reload is under way

// The settings' FastIndex word (HKCU "SOFTWARE\tamrix" "FastIndex"): set, no
// thread waits for the user to be idle. The user-idle word: the idle event
// was signalled at the last idle-aware pause. Both change while the indexer
// reads them, so they live here beside the settings snapshot.
extern std::atomic<int32_t> engineFastIndex;
extern std::atomic<int32_t> engineUserIdle;

// ---- Thread slots ----

constexpr int32_t ENGINE_SLOT_COUNT = 5;
constexpr int32_t ENGINE_SLOT_WORKER = 0;    // main worker: shell, start-up, indexer
constexpr int32_t ENGINE_SLOT_LISTENER = 1;  // index listener
constexpr int32_t ENGINE_SLOT_FIRST_ACTION = 2;
constexpr int32_t ENGINE_NO_SLOT = -1;       // the thread did not enter the engine

// Lock modes of engineLock / a thread's hold.
constexpr int32_t ENGINE_LOCK_READ = 0;
constexpr int32_t ENGINE_LOCK_WRITE = 1;
constexpr int32_t ENGINE_LOCK_NONE = 2;

constexpr int32_t ENGINE_ACTIVITY_SIZE = 256;

struct ThreadSlot {
  int32_t number;                   // the slot's own number
  std::atomic<int32_t> inUse;       // 1 for slots 0 and 1; action threads set theirs when they attach
  int32_t indexerWords[2];          // cleared at start-up and by the indexer loop
  ConceptParser *conceptParser;     // the thread's own text parser (enginesettings.h)
  ConversionContext conversion;     // language directory copy and table id (-1: none)
  uint8_t conversionState[8];       // character conversion state of stored-document printing
  Stopwatch *nodetableTimer;        // "nodetable"
  Stopwatch *referenceTimer;        // "reference nodetable"
  Stopwatch *diskindexTimer;        // "diskindex"
  std::atomic<int32_t> lockMode;    // the owner's hold of the engine lock, for status displays
};

// The slot array (ENGINE_SLOT_COUNT records, set up by engineInitThreadSlots).
ThreadSlot *engineGetThreadSlots();
ThreadSlot *engineGetThreadSlot(int32_t number);  // NULL out of range

// Sets the five slots up (numbers, in-use flags, timers; "Error: Unable to
// create high resolution ... timer for thread %d." when one cannot be made).
void engineInitThreadSlots();

// Registers the calling thread as the slot's owner (also its thread
// context). 1, or 0 for a number out of range.
int engineRegisterThread(int32_t number);
// The calling thread's slot number, ENGINE_NO_SLOT when it registered none.
int32_t engineCurrentSlotNumber();
ThreadSlot *engineCurrentSlot();

// What the slot's thread is doing now ("Indexer idle", ...). The setter
// writes the calling thread's own slot (nothing without one); the getter
// copies the text into out (size bytes, always terminated).
void engineSetActivity(const char *text);
void engineGetActivity(int32_t number, char *out, int32_t size);

// ---- Locks ----

// The three reader-writer locks and the four critical sections, made once
// (later calls do nothing): the log lock is elog's own; here the engine
// index lock and the action lock, then the critical sections of the
// mapped-file sync, the attach counter, the reload and the index queue.
void engineInitLocks();
RwLock *engineGetIndexLock();
RwLock *engineGetActionLock();
OsCriticalSection *engineGetSyncSection();
OsCriticalSection *engineGetReloadSection();
OsCriticalSection *engineGetIndexQueueSection();

// Takes the engine index lock for reading (0) or writing (1) and records the
// mode for the calling thread; other modes, or a thread that already holds
// it, do nothing (a second lock in the same thread is not counted).
void engineLock(int32_t mode);
// Releases the lock in the recorded mode; nothing when none is held.
void engineUnlock();
// The calling thread's hold: ENGINE_LOCK_READ, _WRITE or _NONE.
int32_t engineLockMode();

// 2, 3, 4, ... under the attach-counter critical section.
int32_t engineNextAttachNumber();

// ---- The engine information record ----

struct DiskIndex;
struct TermCache;
struct IndexCache;
struct NodeTable;
struct EngineSettings;
struct XmlFieldTable;
struct XmlStore;
struct HashFieldEntry;
struct LanguageTypeConfigTable;

// Word 2 of the mapped stats record is the index-wide document count.
constexpr int32_t ENGINE_STATS_SIZE = 48;
constexpr int32_t ENGINE_STATS_DOCUMENT_WORD = 2;
// ln(500000): the document-count logarithm of an index of one document or none.
constexpr double ENGINE_LOG_DOCUMENTS_EMPTY = 13.122363377404328;

struct EngineInfo {
  uint32_t *stats;                  // the mapped 48-byte stats record, or NULL
  double logDocumentCount;          // ln(count + 1); ln(500000) while the count is 1 or less
  DiskIndex *diskIndex;
  TermCache *termCache;
  IndexCache *indexCache;
  NodeTable *nodeTable;
  std::shared_ptr<const EngineSettings> settings;
  XmlFieldTable *xmlFields;
  XmlStore *xmlStore;
  const HashFieldEntry *hashFields;
  int32_t hashFieldCount;
  ThreadSlot *threadSlots;
  ConceptParser *conceptParser;     // the global parser
  LanguageTypeConfigTable *languageTypes;
};

// The open stores of the index. They are opened by the start-up and
// replaced only by the re-initialisation, both under the engine write lock
// (or before any other thread runs); every other thread reads them while it
// holds the engine lock, or through the engine information record.
struct EngineStores {
  DiskIndex *diskIndex;
  IndexCache *indexCache;
  TermCache *termCache;
  NodeTable *nodeTable;
  XmlFieldTable *xmlFields;
  XmlStore *xmlStore;
};
// The process-wide record (never NULL).
EngineStores *engineGetStores();
// Copies the stores into a newly published engine information record (after
// they were opened or replaced).
void enginePublishStores();

// Publishes a zeroed record (start-up, after the settings).
void engineCreateInfo();
// The current record with the engine's current objects, or NULL (after
// "Error: Info Structure uninitialized." in the log) when none exists.
std::shared_ptr<const EngineInfo> engineGetInfo();
// Maps the stats record (statsPath, 48 bytes) and recomputes the logarithm;
// "Error: Info Structure uninitialized" without a record.
void engineUpdateInfoCounts(const char *statsPath);
// Unmaps the stats record and publishes a record without it (the
// re-initialisation, before the file is written again; its caller holds the
// engine write lock, so no reader is inside the old record).
void engineReleaseInfoCounts();
// Word 2 of the mapped stats record; -1 when none is mapped.
int32_t engineGetDocumentCount(const EngineInfo *info);
// Sets word 2; above 1 also the logarithm, ln(count + 1).
void engineSetDocumentCount(int32_t count);
// The logarithm of a document count as the record keeps it.
double engineLogDocumentCount(int32_t count);

// ---- Client lists ----

// 1 when the address matches an entry of the list (entries cut at '|', ','
// and blanks from its first 2047 characters; wildcard patterns, whole text,
// case-sensitive); an empty or missing list allows every client.
int engineClientAllowed(const char *address, const char *list);
// engineClientAllowed with its log line (INDEX for the index list, else QUERY).
int engineCheckClient(const char *address, const char *list, int isIndex);

// ---- Replies of the index listener ----

// Writes "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n" + text in one
// write: 0 written, -1 when memory runs out or the connection fails.
int engineSendReply(OsPipeConn *conn, const char *text);
// One write of the bytes; 0.
int engineWriteHandle(OsPipeConn *conn, const void *bytes, int32_t length);

// ---- Stop ----

// Sets the stop-requested and shutdown flags and wakes engineWaitForStop: 1.
int engineStopSignal();
// Sets the stop-requested flag (and the shutdown flag with shutdown set) and
// wakes engineWaitForStop.
void engineRequestStop(int shutdown);
// Turns SIGTERM and SIGINT into engineStopSignal through the platform layer
// (SIGILL is not trapped: a handler that returns re-runs the instruction).
// 1 installed, 0 not.
int engineInstallSignalHandlers();
// Waits up to ms (< 0: without limit) for a stop request: 1 when one is set.
int engineWaitForStop(int32_t ms);

// ---- Status files, reload, limits ----

// Flushes the mapped stats record under the mapped-file sync section.
void engineSyncStatusFiles();
// Reads the settings again (and creates the concept parsers again) with the
// reloading flag set under the reload critical section.
void engineReloadConfig();
// Raises the open-file limit to 2048 and logs "Current maximum open files: %d".
void engineRaiseOpenFileLimit();

// ---- Pauses ----

// The idle event "tamrix_idle" the pauses look at (NULL: never idle).
void engineSetIdleEvent(OsNamedEvent *event);
OsNamedEvent *engineGetIdleEvent();
// Sleeps seconds x 1000 ms.
void engineSleepSeconds(int32_t seconds);
// Nothing while FastIndex is set; else sleeps ms, then waits up to ms more
// for the idle event; the user-idle word tells whether it came.
void engineIdlePause(int32_t ms);
// Nothing while FastIndex is set; else tests the idle event without waiting,
// sets the user-idle word, and sleeps idleMs when idle, else busyMs.
void engineIdlePauseChoice(int32_t idleMs, int32_t busyMs);

// ---- Text library ----

// The engine's text context (made at start-up; its language types are set
// by the language type configuration). NULL before.
void engineSetTextContext(TextContext *context);
TextContext *engineGetTextContext();

// ---- The engine's own client handle ----

// The handle the engine keeps for the loopback address (created by the
// start-up; its scrambling mode follows [Server] Encryption).
struct ZelHandle;
ZelHandle *engineGetClient();
