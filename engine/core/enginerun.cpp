/*
 * Holds the process-wide state that engine threads share and the calls that change it: stop flags,
 * locks, thread slots and one engine information record. That record is never edited in place: a
 * change copies the current one, alters the copy and stores it, so a reader keeps a consistent
 * snapshot for as long as it holds the pointer. The record must be created before stores or counts
 * can be published into it, and a thread must register its slot before its activity text or lock
 * mode shows there. Stop requests set flags under a mutex and wake the waiter; the pauses consult
 * the idle event and the FastIndex flag.
 */
#include "engine/core/enginerun.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "engine/store/enginesettings.h"
#include "foundation/plat.h"
#include "foundation/rwlock.h"
#include "foundation/stopwatch.h"
#include "foundation/wildcard.h"
#include "platform/oslimit.h"
#include "platform/osnamedevent.h"
#include "platform/ospipe.h"
#include "platform/osstopsignal.h"
#include "platform/ossync.h"
#include "service/logstream.h"

std::atomic<int32_t> engineStopRequested{0};
std::atomic<int32_t> engineShutdown{0};
std::atomic<int32_t> enginePaused{0};
std::atomic<int32_t> engineLowDisk{0};
std::atomic<int32_t> engineReadOnly{0};
std::atomic<int32_t> engineWorkerBusy{0};
std::atomic<int32_t> engineStartedFromWindow{0};
std::atomic<int32_t> engineThreadsStopped{0};
std::atomic<int32_t> engineCompactionRecovering{1};
std::atomic<int32_t> engineReloading{0};
std::atomic<int32_t> engineFastIndex{0};
std::atomic<int32_t> engineUserIdle{0};

namespace {

ThreadSlot g_slots[ENGINE_SLOT_COUNT];
std::mutex g_activityLock;                       // guards every slot's activity text
char g_activity[ENGINE_SLOT_COUNT][ENGINE_ACTIVITY_SIZE];

// The calling thread's own state: its slot and how it holds the engine lock.
thread_local int32_t t_slot = ENGINE_NO_SLOT;
// Decides what engineLock and engineUnlock do. Being thread-local it needs no synchronisation, and
// it also works for a thread that registered no slot.
thread_local int32_t t_lockMode = ENGINE_LOCK_NONE;

RwLock g_indexLock;
RwLock g_actionLock;
OsCriticalSection *g_syncSection = nullptr;
OsCriticalSection *g_attachSection = nullptr;
OsCriticalSection *g_reloadSection = nullptr;
OsCriticalSection *g_queueSection = nullptr;
std::once_flag g_locksOnce;
// Starts at 2 because slots 0 and 1 belong to the worker and the listener. It only grows: the
// first three calls give 2, 3 and 4, and the fourth gives 5, which engineRegisterThread refuses as
// out of range.
int32_t g_attachCounter = ENGINE_SLOT_FIRST_ACTION;  // guarded by g_attachSection

// Publishers copy, change and store while holding g_infoWriteLock. Without it two of them could
// start from the same record, and the later store would drop the earlier one's change. A plain
// load needs no lock.
std::atomic<std::shared_ptr<const EngineInfo>> g_info;
std::mutex g_infoWriteLock;  // serialises the publishers of new records
EngineStores g_stores{};

// Never destroyed: the stop-signal watcher may still wake the run while the
// process ends through exit(), after static destructors have begun.
std::mutex &g_stopLock = *new std::mutex;
std::condition_variable &g_stopWake = *new std::condition_variable;

std::atomic<OsNamedEvent *> g_idleEvent{nullptr};
std::atomic<TextContext *> g_textContext{nullptr};

void onStopSignal(int, void *) { engineStopSignal(); }

}  // namespace

// ---- Thread slots ----

ThreadSlot *engineGetThreadSlots() { return g_slots; }

ThreadSlot *engineGetThreadSlot(int32_t number) {
  return (number >= 0 && number < ENGINE_SLOT_COUNT) ? &g_slots[number] : nullptr;
}

// May run again in the same process: timers already made are kept, and the conversion's table id
// is reset only where no table directory is present. A timer that cannot be made is logged and
// start-up goes on, so its pointer can stay NULL.
void engineInitThreadSlots() {
  // Pointers to members let one loop create the three timers of a slot, each with its own name and
  // error text.
  static const struct {
    const char *name;
    Stopwatch *ThreadSlot::*field;
    const char *message;
  } timers[] = {
      {"nodetable", &ThreadSlot::nodetableTimer, "Error: Unable to create high resolution nodetable timer for thread %d.\n"},
      {"reference nodetable", &ThreadSlot::referenceTimer,
       "Error: Unable to create high resolution reference nodetable timer for thread %d.\n"},
      {"diskindex", &ThreadSlot::diskindexTimer, "Error: Unable to create high resolution diskindex timer for thread %d.\n"},
  };
  for (int32_t i = 0; i < ENGINE_SLOT_COUNT; i++) {
    ThreadSlot &slot = g_slots[i];
    slot.lockMode = ENGINE_LOCK_NONE;
    slot.number = i;
    slot.inUse = (i == ENGINE_SLOT_WORKER || i == ENGINE_SLOT_LISTENER) ? 1 : 0;
    slot.indexerWords[1] = 0;
    std::memset(slot.conversionState, 0, sizeof slot.conversionState);
    if (!slot.conversion.tableDirectory) slot.conversion.languageType = -1;
    for (const auto &t : timers) {
      if (slot.*t.field) continue;  // made by an earlier start
      if (stopwatchCreate(&(slot.*t.field), t.name, i, 0) != 0)
        elogApplication(LOG_LEVEL_ERROR, t.message, i);
    }
  }
}

// A refused number leaves an earlier registration of the thread as it was. Because t_slot changes
// only here, it is either ENGINE_NO_SLOT or a valid index, which engineSetActivity relies on when
// it indexes g_activity.
int engineRegisterThread(int32_t number) {
  ThreadSlot *slot = engineGetThreadSlot(number);
  if (!slot) return 0;
  t_slot = number;
  threadSetContext(slot);
  return 1;
}

int32_t engineCurrentSlotNumber() { return t_slot; }

ThreadSlot *engineCurrentSlot() { return engineGetThreadSlot(t_slot); }

void engineSetActivity(const char *text) {
  if (t_slot == ENGINE_NO_SLOT) return;
  std::lock_guard<std::mutex> hold(g_activityLock);
  // Text longer than 255 characters is cut, and NULL clears the activity.
  std::snprintf(g_activity[t_slot], ENGINE_ACTIVITY_SIZE, "%s", text ? text : "");
}

void engineGetActivity(int32_t number, char *out, int32_t size) {
  if (!out || size < 1) return;
  // Emptied before the range check, so a caller that passes a bad number still gets a terminated
  // string.
  out[0] = '\0';
  if (number < 0 || number >= ENGINE_SLOT_COUNT) return;
  std::lock_guard<std::mutex> hold(g_activityLock);
  std::snprintf(out, static_cast<size_t>(size), "%s", g_activity[number]);
}

// ---- Locks ----

void engineInitLocks() {
  // call_once makes concurrent first callers wait until all the locks exist. The getters below
  // come through here too, so they can be used in any order, even before start-up calls this.
  std::call_once(g_locksOnce, [] {
    rwlockInit(&g_indexLock);
    rwlockInit(&g_actionLock);
    osCriticalSectionCreate(&g_syncSection);
    osCriticalSectionCreate(&g_attachSection);
    osCriticalSectionCreate(&g_reloadSection);
    osCriticalSectionCreate(&g_queueSection);
  });
}

RwLock *engineGetIndexLock() {
  engineInitLocks();
  return &g_indexLock;
}
RwLock *engineGetActionLock() {
  engineInitLocks();
  return &g_actionLock;
}
OsCriticalSection *engineGetSyncSection() {
  engineInitLocks();
  return g_syncSection;
}
OsCriticalSection *engineGetReloadSection() {
  engineInitLocks();
  return g_reloadSection;
}
OsCriticalSection *engineGetIndexQueueSection() {
  engineInitLocks();
  return g_queueSection;
}

// Since holds are not counted, nested calls collapse into one: after two engineLock calls the
// first engineUnlock releases the lock. A thread that holds it for reading and asks for writing
// keeps the read hold, so it must unlock first to gain write access.
void engineLock(int32_t mode) {
  if (mode != ENGINE_LOCK_READ && mode != ENGINE_LOCK_WRITE) return;
  if (t_lockMode != ENGINE_LOCK_NONE) return;  // held already: not counted
  RwLock *lock = engineGetIndexLock();
  if (mode == ENGINE_LOCK_READ) rwlockReadLock(lock);
  else rwlockWriteLock(lock);
  // Recorded only once the lock is really held; a thread still waiting shows ENGINE_LOCK_NONE.
  t_lockMode = mode;
  if (ThreadSlot *slot = engineCurrentSlot()) slot->lockMode = mode;
}

void engineUnlock() {
  if (t_lockMode == ENGINE_LOCK_NONE) return;
  RwLock *lock = engineGetIndexLock();
  // The release must match the way the lock was taken, so the recorded mode picks the call and is
  // cleared only afterwards.
  if (t_lockMode == ENGINE_LOCK_READ) rwlockReadUnlock(lock);
  else rwlockWriteUnlock(lock);
  t_lockMode = ENGINE_LOCK_NONE;
  if (ThreadSlot *slot = engineCurrentSlot()) slot->lockMode = ENGINE_LOCK_NONE;
}

int32_t engineLockMode() { return t_lockMode; }

int32_t engineNextAttachNumber() {
  engineInitLocks();
  osCriticalSectionEnter(g_attachSection);
  int32_t n = g_attachCounter++;
  osCriticalSectionLeave(g_attachSection);
  return n;
}

// ---- The engine information record ----

double engineLogDocumentCount(int32_t count) {
  // A count of 2 gives ln(3), about 1.0986. Counts of 1, 0 and the -1 of an unmapped stats record
  // all give the fixed 13.12.
  return count > 1 ? std::log(static_cast<double>(count) + 1.0) : ENGINE_LOG_DOCUMENTS_EMPTY;
}

void engineCreateInfo() {
  auto info = std::make_shared<EngineInfo>();
  std::lock_guard<std::mutex> hold(g_infoWriteLock);
  g_info.store(std::move(info));
}

EngineStores *engineGetStores() { return &g_stores; }

// Does nothing before engineCreateInfo has run. Fields not assigned here, such as the stats
// mapping and the settings, carry over from the current record.
void enginePublishStores() {
  std::lock_guard<std::mutex> hold(g_infoWriteLock);
  std::shared_ptr<const EngineInfo> current = g_info.load();
  if (!current) return;
  auto fresh = std::make_shared<EngineInfo>(*current);
  fresh->diskIndex = g_stores.diskIndex;
  fresh->indexCache = g_stores.indexCache;
  fresh->termCache = g_stores.termCache;
  fresh->nodeTable = g_stores.nodeTable;
  fresh->xmlFields = g_stores.xmlFields;
  fresh->xmlStore = g_stores.xmlStore;
  g_info.store(fresh);
}

// Refreshes lazily: a reload does not publish a record itself, so the first call after it notices
// the changed settings or parser and publishes a copy. Further calls return that same record
// without allocating.
std::shared_ptr<const EngineInfo> engineGetInfo() {
  std::lock_guard<std::mutex> hold(g_infoWriteLock);
  std::shared_ptr<const EngineInfo> current = g_info.load();
  if (!current) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Info Structure uninitialized.\n");
    return nullptr;
  }
  // The objects that a re-initialisation replaces are taken as they stand now.
  std::shared_ptr<const EngineSettings> settings = settingsGet();
  ConceptParser *parser = settingsGetGlobalConceptParser();
  // A newly created record has a NULL threadSlots, so the first call fills it in even when
  // settings and parser are still NULL.
  if (current->settings == settings && current->conceptParser == parser && current->threadSlots == g_slots)
    return current;
  std::shared_ptr<EngineInfo> fresh;
  try {
    fresh = std::make_shared<EngineInfo>(*current);
  } catch (const std::bad_alloc &) {
    return current;  // the record as it stands; callers may hold store locks
  }
  fresh->settings = settings;
  // Pointer and count come from the same settings snapshot that the record now holds, so they
  // belong together.
  fresh->hashFields = settings ? settings->hashFields : nullptr;
  fresh->hashFieldCount = settings ? settings->hashFieldCount : 0;
  fresh->threadSlots = g_slots;
  fresh->conceptParser = parser;
  g_info.store(fresh);
  return fresh;
}

void engineUpdateInfoCounts(const char *statsPath) {
  std::lock_guard<std::mutex> hold(g_infoWriteLock);
  std::shared_ptr<const EngineInfo> current = g_info.load();
  if (!current) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: Info Structure uninitialized\n");
    return;
  }
  auto fresh = std::make_shared<EngineInfo>(*current);
  // An existing mapping is kept and statsPath is then ignored; to map the file anew,
  // engineReleaseInfoCounts must run first. If mapping fails, stats stays NULL, the count reads -1
  // and the logarithm takes its fixed value.
  if (!fresh->stats) fresh->stats = static_cast<uint32_t *>(engineMapFile(statsPath, ENGINE_STATS_SIZE));
  fresh->logDocumentCount = engineLogDocumentCount(engineGetDocumentCount(fresh.get()));
  g_info.store(fresh);
}

void engineReleaseInfoCounts() {
  std::lock_guard<std::mutex> hold(g_infoWriteLock);
  std::shared_ptr<const EngineInfo> current = g_info.load();
  if (!current || !current->stats) return;
  auto fresh = std::make_shared<EngineInfo>(*current);
  std::shared_ptr<const EngineSettings> s = settingsGet();
  // Older snapshots still carry this address, and holding their shared pointer does not keep the
  // mapping alive. That is why the caller must keep readers out with the engine write lock.
  engineUnmapFile(s ? s->statsFile : "stats.db", fresh->stats);
  fresh->stats = nullptr;
  fresh->logDocumentCount = ENGINE_LOG_DOCUMENTS_EMPTY;
  g_info.store(fresh);
}

int32_t engineGetDocumentCount(const EngineInfo *info) {
  if (!info || !info->stats) return -1;
  // Atomic because engineSetDocumentCount may store the word while another thread reads it.
  return static_cast<int32_t>(std::atomic_ref<uint32_t>(info->stats[ENGINE_STATS_DOCUMENT_WORD]).load());
}

void engineSetDocumentCount(int32_t count) {
  std::lock_guard<std::mutex> hold(g_infoWriteLock);
  std::shared_ptr<const EngineInfo> current = g_info.load();
  if (!current || !current->stats) return;
  // Written straight into the mapping, so snapshots sharing it see the new count at once, whereas
  // the logarithm reaches only those who fetch a record published afterwards.
  std::atomic_ref<uint32_t>(current->stats[ENGINE_STATS_DOCUMENT_WORD]).store(static_cast<uint32_t>(count));
  if (count <= 1) return;
  try {
    auto fresh = std::make_shared<EngineInfo>(*current);
    fresh->logDocumentCount = std::log(static_cast<double>(count) + 1.0);
    g_info.store(fresh);
  } catch (const std::bad_alloc &) {
    // The count is stored; its logarithm waits for the next change. Callers
    // hold store locks: nothing may escape from here.
  }
}

// ---- Client lists ----

int engineClientAllowed(const char *address, const char *list) {
  if (!list || !*list) return 1;
  if (!address) return 0;
  std::string copy(list, strnlen(list, 2047));
  size_t start = 0;
  // For "ab*, cd" the cuts give "ab*", then an empty entry between comma and blank, which is
  // skipped, then "cd"; start becomes 8, past the size of 7, and the loop ends. A list of
  // separators alone has no entries and so refuses everyone, unlike an empty list.
  while (start <= copy.size()) {
    size_t end = copy.find_first_of("|, ", start);
    if (end == std::string::npos) end = copy.size();
    std::string entry = copy.substr(start, end - start);
    if (!entry.empty() && strWildcardMatch(entry.c_str(), address)) return 1;
    start = end + 1;
  }
  return 0;
}

int engineCheckClient(const char *address, const char *list, int isIndex) {
  int allowed = engineClientAllowed(address, list);
  // Passing NULL to %s is undefined, so a missing address is logged as empty text. It can still be
  // granted when the list is empty.
  const char *who = address ? address : "";
  if (isIndex) {
    if (allowed) elogIndex(LOG_LEVEL_NORMAL, "Index connection granted to: %s\n", who);
    else elogIndex(LOG_LEVEL_ERROR, "Index connection refused to: %s\n", who);
  } else {
    if (allowed) elogQuery(LOG_LEVEL_NORMAL, "Query connection granted to: %s\n", who);
    else elogQuery(LOG_LEVEL_ERROR, "Query connection refused to: %s\n", who);
  }
  return allowed;
}

// ---- Replies ----

int engineSendReply(OsPipeConn *conn, const char *text) {
  static const char kHead[] = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n";
  std::string reply;
  try {
    reply = std::string(kHead) + (text ? text : "");
  } catch (...) {
    return -1;
  }
  return osPipeConnWrite(conn, reply.data(), reply.size()) == 0 ? 0 : -1;
}

int engineWriteHandle(OsPipeConn *conn, const void *bytes, int32_t length) {
  if (conn && bytes && length > 0) osPipeConnWrite(conn, bytes, static_cast<size_t>(length));
  return 0;
}

// ---- Stop ----

void engineRequestStop(int shutdown) {
  {
    std::lock_guard<std::mutex> hold(g_stopLock);
    engineStopRequested = 1;
    if (shutdown) engineShutdown = 1;
    // Under the lock: the waiter that sees the flag has seen the wake-up too.
    g_stopWake.notify_all();
  }
}

// Takes a mutex through engineRequestStop, so it has to run on an ordinary thread and not inside
// an asynchronous signal handler.
int engineStopSignal() {
  engineRequestStop(1);
  return 1;
}

int engineInstallSignalHandlers() { return osStopSignalInstall(onStopSignal, nullptr) == 0 ? 1 : 0; }

// Returns at once when the flag is already set, and 0 ms merely polls. The predicate also absorbs
// spurious wake-ups, so 0 means the time ran out without a request.
int engineWaitForStop(int32_t ms) {
  std::unique_lock<std::mutex> hold(g_stopLock);
  auto stopped = [] { return engineStopRequested.load() != 0; };
  if (ms < 0) g_stopWake.wait(hold, stopped);
  else g_stopWake.wait_for(hold, std::chrono::milliseconds(ms), stopped);
  return stopped() ? 1 : 0;
}

// ---- Status files, reload, limits ----

void engineSyncStatusFiles() {
  std::shared_ptr<const EngineInfo> info = g_info.load();
  OsCriticalSection *section = engineGetSyncSection();
  osCriticalSectionEnter(section);
  if (info && info->stats) {
    std::shared_ptr<const EngineSettings> s = settingsGet();
    engineFlushMapFile(s ? s->statsFile : "stats.db", info->stats);
  }
  osCriticalSectionLeave(section);
}

// The section covers only the flag changes, not the reading between them, so another thread can
// enter it during a reload and find engineReloading at 1.
void engineReloadConfig() {
  OsCriticalSection *section = engineGetReloadSection();
  osCriticalSectionEnter(section);
  engineReloading = 1;
  osCriticalSectionLeave(section);
  settingsRead();
  settingsCreateConceptParsers();
  osCriticalSectionEnter(section);
  engineReloading = 0;
  osCriticalSectionLeave(section);
}

void engineRaiseOpenFileLimit() {
  // The -1 is what gets logged if the call supplies no value; a limit beyond the int range is
  // logged as 2147483647 to fit %d.
  int64_t now = -1;
  osLimitRaiseOpenFiles(2048, &now);
  int limit = now > 2147483647 ? 2147483647 : static_cast<int>(now);
  elogApplication(LOG_LEVEL_NORMAL, "Current maximum open files: %d\n", limit);
}

// ---- Pauses ----

void engineSetIdleEvent(OsNamedEvent *event) { g_idleEvent = event; }
OsNamedEvent *engineGetIdleEvent() { return g_idleEvent.load(); }

void engineSleepSeconds(int32_t seconds) {
  if (seconds > 0) platSleep(static_cast<uint32_t>(seconds) * 1000u);
}

// With 500 ms the call sleeps 500 and then waits up to 500 more, about a second at most. With 0 it
// only tests the event. While FastIndex is set, engineUserIdle keeps its previous value.
void engineIdlePause(int32_t ms) {
  if (engineFastIndex.load()) return;
  if (ms > 0) platSleep(static_cast<uint32_t>(ms));
  OsNamedEvent *event = g_idleEvent.load();
  engineUserIdle = (event && osNamedEventWait(event, ms > 0 ? ms : 0) == 0) ? 1 : 0;
}

void engineIdlePauseChoice(int32_t idleMs, int32_t busyMs) {
  if (engineFastIndex.load()) return;
  OsNamedEvent *event = g_idleEvent.load();
  int idle = (event && osNamedEventWait(event, 0) == 0) ? 1 : 0;
  engineUserIdle = idle;
  int32_t ms = idle ? idleMs : busyMs;
  if (ms > 0) platSleep(static_cast<uint32_t>(ms));
}

// ---- Text library ----

void engineSetTextContext(TextContext *context) { g_textContext = context; }
TextContext *engineGetTextContext() { return g_textContext.load(); }
