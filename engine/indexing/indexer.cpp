/*
 * Runs queued index commands one at a time on the indexer thread and finishes each entry with its
 * handler's result. indexerMainLoop prepares the loop state, repeats indexerRunPass until a stop
 * is requested, then forces a last delayed commit. A pass takes an entry, reads its text and gives
 * it to indexerRunCommand, which finds the table row and calls its handler. Changes that wait for
 * a commit are carried from pass to pass in IndexerLoop, and indexerDelayedSync clears the flag
 * once they are committed.
 */
#include "engine/indexing/indexer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "engine/core/enginemain.h"
#include "engine/core/enginerun.h"
#include "engine/indexing/indexerdb.h"
#include "engine/indexing/indexjob.h"
#include "engine/store/nodetable.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "foundation/file.h"
#include "foundation/plat.h"
#include "platform/osnamedevent.h"
#include "platform/ostime.h"
#include "platform/oswindow.h"
#include "service/logstream.h"

namespace {

// A handler of a command whose work is not part of this build: the entry
// finishes as unrecognised, never as done.
int32_t commandUnavailable(const char *, int32_t) { return INDEXQ_STATUS_BAD_COMMAND; }

// Nothing is left to do here: the row marks changes and forces the delayed sync, so with delayed
// sync on the commit is over before this is called.
int32_t commandShutdown(const char *, int32_t) { return INDEXQ_STATUS_SUCCESS; }

// The row has syncFirst set, so pending delayed changes are committed before the mapped files are
// synced.
int32_t commandSync(const char *, int32_t) {
  elogIndex(LOG_LEVEL_NORMAL, "Sync Mapped Files...\n");
  engineSyncMappedFiles();
  elogIndex(LOG_LEVEL_NORMAL, "Sync Mapped Files...Completed\n");
  return INDEXQ_STATUS_SUCCESS;
}

int32_t commandInitial(const char *parameters, int32_t) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  return indexerInitialise(parameters, s ? s->backupCompress : 0, s ? s->backupGrouped : 0);
}

// In the order of comparison. The rows whose handlers other parts of the
// engine provide are wired here as those parts are built.
IndexCommand kCommands[] = {
    {"ZELADD?", 0, INDEXER_MARKS_AFTER, 0, commandUnavailable},
    {"ZELCOMPACT", 1, INDEXER_MARKS_BEFORE_SYNC, 0, commandUnavailable},
    {"ZELEXPIRE", 0, INDEXER_MARKS_NONE, 0, commandUnavailable},
    {"ZELDELETEREF?", 1, INDEXER_MARKS_AFTER, 0, commandUnavailable},
    {"ZELDELETEDOC?", 1, INDEXER_MARKS_AFTER, 0, commandUnavailable},
    {"ZELSHUTDOWN", 1, INDEXER_MARKS_BEFORE_SYNC, 1, commandShutdown},
    {"ZELFILEDEL?", 0, INDEXER_MARKS_NONE, 0, commandUnavailable},
    {"ZELDELDBASE?", 1, INDEXER_MARKS_NONE, 0, commandUnavailable},
    {"ZELREMOVEDBASE?", 1, INDEXER_MARKS_NONE, 0, commandUnavailable},
    {"ZELCREATEDBASE?", 0, INDEXER_MARKS_NONE, 0, commandUnavailable},
    {"ZELCHANGEMETA?", 0, INDEXER_MARKS_NONE, 0, commandUnavailable},
    {"ZELRESET", 1, INDEXER_MARKS_BEFORE_SYNC, 0, commandUnavailable},
    {"ZELREPLACE?", 0, INDEXER_MARKS_AFTER, 0, commandUnavailable},
    {"ZELSYNC", 1, INDEXER_MARKS_NONE, 1, commandSync},
    {"ZELINITIAL", 1, INDEXER_MARKS_NONE, 1, commandInitial},
    {"ZELBACKUP?", 1, INDEXER_MARKS_BEFORE_SYNC, 0, commandUnavailable},
};
constexpr int32_t kCommandCount = static_cast<int32_t>(sizeof kCommands / sizeof kCommands[0]);
// INDEXER_CMD_SHUTDOWN, INDEXER_CMD_SYNC and INDEXER_CMD_INITIAL are positions in this table (5,
// 13 and 14), so a row added or moved means checking them. The assertion checks the count alone,
// not the order.
static_assert(kCommandCount == 16);

int64_t realNow() {
  int64_t seconds = 0;
  int32_t millis = 0;
  osTimeWallClock(&seconds, &millis);
  return seconds;
}
int64_t realNowMs() { return osTimeMonotonicMs(); }
void realSleep(int32_t ms) { engineWaitForStop(ms); }
// Without an idle event it returns 0 at once, without waiting; the pause then comes from the
// pass's own sleep.
int realWaitIdle(int32_t ms) {
  OsNamedEvent *event = engineGetIdleEvent();
  return event && osNamedEventWait(event, ms) == 0 ? 1 : 0;
}

const IndexerHooks kRealHooks = {realNow, realNowMs, realSleep, realWaitIdle};
std::atomic<const IndexerHooks *> g_hooks{&kRealHooks};

const IndexerHooks &hooks() { return *g_hooks.load(); }

// The entry the loop runs now (only the indexer thread reads or writes it).
IndexQueueEntry g_taken{};
// Tells whether g_taken is valid. It is set after g_taken is filled and cleared once the entry is
// finished or left for the next start.
bool g_hasTaken = false;

bool stopped() { return engineStopRequested.load() || engineShutdown.load(); }

// With the status path "/st", id 12 and ".data" the result is "/st/12.data"; without settings or a
// status path it is empty.
std::string spillOrDataName(int32_t id, const char *suffix) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s || !s->statusPath) return "";
  char name[64];
  std::snprintf(name, sizeof name, "/%d%s", id, suffix);
  return std::string(s->statusPath) + name;
}

}  // namespace

const IndexCommand *indexerGetCommands(int32_t *count) {
  if (count) *count = kCommandCount;
  return kCommands;
}

int32_t indexerFindCommand(const char *command, const char **zel, const char **parameters,
                           size_t *parametersLength) {
  // Example: in "GET /ZELADD?a.idx HTTP/1.0" the name starts at the Z and runs 12 characters to
  // the blank. "ZELADD?" takes 7, so row 0 is returned with *parameters at "a.idx" and a length of
  // 5. The pointers lead into the caller's text, which is not terminated at the blank, so callers
  // need the length.
  const char *found = command ? std::strstr(command, "/ZEL") : nullptr;
  if (zel) *zel = found;
  if (parameters) *parameters = nullptr;
  if (parametersLength) *parametersLength = 0;
  if (!found) return INDEXER_NO_ZEL;
  const char *name = found + 1;
  size_t length = std::strcspn(name, " ");
  for (int32_t i = 0; i < kCommandCount; i++) {
    size_t n = std::strlen(kCommands[i].name);
    // This is a prefix test and the first match wins: a name that begins with another row's name
    // would have to stand before it. "ZELSYNCX" selects ZELSYNC with the parameter text "X".
    if (length >= n && strncasecmp(name, kCommands[i].name, n) == 0) {
      if (parameters) *parameters = name + n;
      if (parametersLength) *parametersLength = length - n;
      return i;
    }
  }
  return INDEXER_UNRECOGNISED;
}

int indexerCommandMarksChanges(const char *command) {
  // Both failure results are negative, so the row must be tested before it is used as an index.
  int32_t row = indexerFindCommand(command, nullptr, nullptr, nullptr);
  // By the row alone: the queue asks at load, before the start-up has
  // installed the handlers (a row without one never finishes with success,
  // so it is never run again for this).
  return row >= 0 && kCommands[row].marksChanges == INDEXER_MARKS_AFTER ? 1 : 0;
}

int indexerGetTakenEntry(IndexQueueEntry *entry) {
  if (!g_hasTaken) return 0;
  if (entry) *entry = g_taken;
  return 1;
}

int indexerSetCommandHandler(const char *name, IndexCommandHandler handler) {
  for (IndexCommand &c : kCommands) {
    if (!name || std::strcmp(c.name, name) != 0) continue;
    // The handler and the available flag change together, because indexerRunCommand looks at the
    // flag before it passes parameters on.
    c.handler = handler ? handler : commandUnavailable;
    c.available = handler ? 1 : 0;
    return 1;
  }
  return 0;
}

// Keeps the pointer, not a copy: the table must outlive its use.
void indexerSetHooks(const IndexerHooks *h) { g_hooks = h ? h : &kRealHooks; }

void indexerDelayedSync(int32_t *pendingChanges, int64_t *nextCommitTime, int force) {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  // Without delayed sync it returns with the pending flag as it was. force skips the time test
  // below, not this one.
  if (!s || !s->delayedSync || !pendingChanges || !*pendingChanges) return;
  int64_t now = hooks().now();
  if (!force && nextCommitTime && now < *nextCommitTime) return;
  elogIndex(LOG_LEVEL_FULL, "Delayed sync mode: Starting commit\n");
  engineSetActivity("Doing delayed sync stage 1");
  EngineStores *stores = engineGetStores();
  if (stores->indexCache && stores->diskIndex)
    indexerFlushIndexCache(stores->indexCache, stores->diskIndex, stores->termCache, stores->nodeTable);
  engineSetActivity("Doing delayed sync stage 2");
  if (stores->nodeTable) {
    nodetableCommit(stores->nodeTable);
    nodetableMarkIndexingDone(stores->nodeTable);
  }
  // Reached only after the cache flush and the node table commit. A crash before this point leaves
  // the finished entries recorded as uncommitted, so they are run again.
  indexqueueMarkCommitted();
  elogIndex(LOG_LEVEL_FULL, "Delayed sync mode: Finished commit\n");
  // The clock is read again, so the delay counts from the end of the commit. With a delay of 60
  // and a commit ending at 1000, unforced calls do nothing until 1060.
  if (nextCommitTime) *nextCommitTime = hooks().now() + s->maxSyncDelay;
  *pendingChanges = 0;
}

void indexerStartLoop(IndexerLoop *loop) {
  std::memset(loop, 0, sizeof *loop);
  engineSetActivity("Indexer idle");
  if (ThreadSlot *slot = engineCurrentSlot()) slot->indexerWords[0] = slot->indexerWords[1] = 0;
  // The resume of an interrupted compaction joins here with the compaction.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  // Without this the time would stay 0 and the first pending change would be committed on the next
  // pass instead of after a full delay.
  if (s && s->delayedSync) loop->nextCommitTime = hooks().now() + s->maxSyncDelay;
  elogApplication(LOG_LEVEL_ALWAYS, "Setting index thread priority to: %s\n",
                  s && s->indexThreadPriorityWord ? s->indexThreadPriorityWord : "");
  loop->priority = s ? s->indexThreadPriority : 0;
  loop->lastDocumentCheck = hooks().now();
}

int32_t indexerRunCommand(IndexerLoop *loop, const char *command, int32_t id) {
  const char *zel = nullptr, *parameters = nullptr;
  size_t parametersLength = 0;
  int32_t row = indexerFindCommand(command, &zel, &parameters, &parametersLength);
  if (row == INDEXER_NO_ZEL) {
    elogIndex(LOG_LEVEL_NORMAL, "Index command not recognised: \"%s\".\n", command);
    return INDEXQ_STATUS_BAD_COMMAND;
  }
  char activity[ENGINE_ACTIVITY_SIZE];
  std::snprintf(activity, sizeof activity, "Indexer :%.64s", zel);
  engineSetActivity(activity);
  std::string nameAndParameters(zel + 1, std::strcspn(zel + 1, " "));
  if (row != INDEXER_CMD_SHUTDOWN)
    elogIndex(LOG_LEVEL_NORMAL, "Index Queue Command: %.3996s\n", nameAndParameters.c_str());
  if (row == INDEXER_UNRECOGNISED) {
    elogIndex(LOG_LEVEL_WARNING, "Warning: Index command not recognised: \"%s\".\n", command);
    return INDEXQ_STATUS_BAD_COMMAND;
  }
  const IndexCommand &c = kCommands[row];
  // Returns before the flag and the sync are touched, so a row without a handler neither commits
  // nor marks anything.
  if (!c.available) {
    elogIndex(LOG_LEVEL_WARNING, "Warning: Index command %s is not available in this build: \"%s\".\n", c.name,
              command);
    return c.handler(nullptr, id);
  }
  // Must come before the sync, which does nothing while the flag is 0; this way the commit runs
  // even when no earlier command left changes.
  if (c.marksChanges == INDEXER_MARKS_BEFORE_SYNC) loop->pendingChanges = 1;
  if (c.syncFirst) indexerDelayedSync(&loop->pendingChanges, &loop->nextCommitTime, 1);
  // The copy ends at the first blank, giving the handler a terminated text without whatever
  // follows the command.
  std::string text(parameters, parametersLength);
  int32_t result = c.handler(text.c_str(), id);
  // Set whatever the result is, so a handler that failed still leads to a commit.
  if (c.marksChanges == INDEXER_MARKS_AFTER) loop->pendingChanges = 1;
  if (row == INDEXER_CMD_INITIAL && result == INDEXER_INIT_OK) loop->reinitialised = 1;
  // Without delayed sync the node deletions this thread queued are applied
  // (and on the disk) before the entry is finished.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!(s && s->delayedSync) && engineGetStores()->nodeTable) nodetableApplyDeletions(engineGetStores()->nodeTable);
  return result;
}

int indexerRunPass(IndexerLoop *loop) {
  const IndexerHooks &h = hooks();
  std::shared_ptr<const EngineSettings> s = settingsGet();
  int32_t wanted = engineFastIndex.load() ? 0 : (s ? s->indexThreadPriority : 0);
  if (wanted != loop->priority) loop->priority = wanted;
  // The attach count of the action server ("PortAttached") joins here with
  // the engine's action server.
  int64_t passStartMs = h.nowMs();
  // The pass does not end here: the request takes effect when indexerMainLoop tests for a stop
  // between passes.
  if (fileCheckReadable(INDEXER_STOP_FILE) == 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "%s Stopping because file zel.stop exists...\n", ENGINE_PRODUCT);
    engineRequestStop(1);
    enginePostToMainWindow(OS_WM_DESTROY);
  }
  indexqueueSetCurrentId(-1);
  engineSetActivity("Indexer idle");
  // The schedules run here once they are built; they may queue commands.
  loop->reinitialised = 0;
  indexerDelayedSync(&loop->pendingChanges, &loop->nextCommitTime, 0);
  if (!indexqueueIsOpen()) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Invalid index queue, index thread paused...\n");
    h.sleepMs(1000);
    return 0;
  }
  // The wait for the idle event is made outside the queue's critical
  // section, so the listener is never held up by it.
  engineUserIdle = h.waitIdle(1000);
  IndexQueueEntry taken{};
  // FastIndex takes an entry even when the user is not idle, though the wait above is still made.
  int got = (engineUserIdle.load() || engineFastIndex.load()) ? indexqueueTakeFirst(&taken) : 0;
  if (got != 1) {
    h.sleepMs(1000);
    return 0;
  }
  int32_t id = taken.id;
  indexqueueSetCurrentId(id);
  loop->saved = taken;
  g_taken = taken;
  g_hasTaken = true;
  engineSyncStatusFiles();
  // The buffer starts zeroed, so a read that stores nothing leaves the empty text tested below.
  std::vector<char> command(65536);
  indexqueueReadCommand(&taken, command.data(), command.size());
  int32_t result;
  if (command[0] == '\0') {
    // A spill file that is gone leaves nothing to run: the entry finishes
    // as a bad command instead of staying "running".
    elogIndex(LOG_LEVEL_WARNING, "Warning: index command %d has no text (its command file is missing).\n", id);
    result = INDEXQ_STATUS_BAD_COMMAND;
  } else {
    result = indexerRunCommand(loop, command.data(), id);
  }
  // Must be tested before the cleanup: the entry is not finished and its ".data" file stays for
  // the repeated run.
  if (result == INDEXER_RESULT_STOPPED) {
    elogIndex(LOG_LEVEL_NORMAL, "Index command %d was cut short by the stop: it runs again at the next start.\n", id);
    g_hasTaken = false;
    engineSyncStatusFiles();
    return 1;
  }
  fileDeleteIfPresent(spillOrDataName(id, ".data").c_str());
  // Recorded before indexqueueFinish, so a crash between the two cannot leave a finished entry
  // whose waiting changes are unknown. The sequence is therefore the last one done before this
  // entry. Failed commands are not recorded, nor are those such as ZELCOMPACT whose row is not
  // INDEXER_MARKS_AFTER.
  if (s && s->delayedSync && loop->pendingChanges && result == INDEXQ_STATUS_SUCCESS &&
      indexerCommandMarksChanges(command.data())) {
    IndexQueueHeader header{};
    indexqueueSnapshot(&header, nullptr, 0, nullptr);
    indexqueueMarkUncommitted(header.lastDoneSequence);
  }
  indexqueueFinish(id, result);
  g_hasTaken = false;
  engineSyncStatusFiles();
  // Counted from the start of the pass, so the idle wait is included, and cut to whole seconds:
  // 2999 ms is logged as 2.
  elogIndex(LOG_LEVEL_NORMAL, "Index command finished. Took %ld Seconds\n",
            static_cast<long>((h.nowMs() - passStartMs) / 1000));
  // The document count written to the registry ("IndexedDoc") joins here
  // with the database table.
  return 1;
}

void indexerMainLoop() {
  IndexerLoop loop;
  indexerStartLoop(&loop);
  while (!stopped()) indexerRunPass(&loop);
  // Forced, because changes still waiting for their commit time would otherwise stay uncommitted
  // when the loop ends.
  indexerDelayedSync(&loop.pendingChanges, &loop.nextCommitTime, 1);
  indexqueueSetCurrentId(-1);
}
