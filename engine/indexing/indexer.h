// indexer: the indexer loop and the dispatch of index commands. After the
// start-up the main worker (slot 0) runs indexerMainLoop: in passes of one
// to two seconds it looks for the stop file "zel.stop", commits delayed
// changes, and, while the user is idle (the named event "tamrix_idle") or
// FastIndex is set, takes the first queued command, dispatches it by name
// and finishes its entry with the handler's result.
//
// Command names: indexerFindCommand is the one parser of a command text.
// The name starts after the first "/ZEL" (matched exactly) and ends at the
// first blank; it is compared with the table's names by their length,
// without regard to case, in the table's order. The index listener uses the
// same function to tell ZELSHUTDOWN and ZELINITIAL, never a substring test.
// Commands whose handlers are not part of this build finish with -5.
//
// Delayed sync: with [Server] DelayedSync on, merges and commits wait until
// MaxSyncDelay seconds have passed or a command needs a committed index;
// entries finished while their changes wait are recorded (indexqueue.h) so
// that a start after a crash runs them again.
//
// Tests replace the clock and the waits (IndexerHooks), so that no pass
// sleeps for real. Everything here runs on the indexer thread except
// indexerFindCommand and indexerCommandMarksChanges, which any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/indexing/indexqueue.h"

// A command's handler: the text after the name and the command id; the
// entry's final status.
typedef int32_t (*IndexCommandHandler)(const char *parameters, int32_t id);

// When a row sets the pending-changes flag.
constexpr int32_t INDEXER_MARKS_NONE = 0;
constexpr int32_t INDEXER_MARKS_AFTER = 1;        // the command changes the index
constexpr int32_t INDEXER_MARKS_BEFORE_SYNC = 2;  // set before the forced sync, which commits it

// One row of the dispatch table.
struct IndexCommand {
  const char *name;           // "ZELADD?" ...
  int32_t syncFirst;          // force the delayed sync before the handler
  int32_t marksChanges;       // INDEXER_MARKS_*
  int32_t available;          // 0: the handler is not part of this build (-5)
  IndexCommandHandler handler;
};

// A handler's result when the engine's stop cut its work short and nothing
// of it was kept: the loop leaves the entry running, so the next start runs
// the command again (as after a crash, once).
constexpr int32_t INDEXER_RESULT_STOPPED = -19;

// indexerFindCommand results (else the row's index).
constexpr int32_t INDEXER_NO_ZEL = -1;        // no "/ZEL" in the command
constexpr int32_t INDEXER_UNRECOGNISED = -2;  // "/ZEL" but no row matches

// Row numbers of the commands the listener and the loop treat specially.
constexpr int32_t INDEXER_CMD_SHUTDOWN = 5;
constexpr int32_t INDEXER_CMD_SYNC = 13;
constexpr int32_t INDEXER_CMD_INITIAL = 14;

// The table (its row count in *count).
const IndexCommand *indexerGetCommands(int32_t *count);

// Parses the command: the row, INDEXER_NO_ZEL or INDEXER_UNRECOGNISED.
// *zel (may be NULL) points at the "/ZEL", *parameters at the text after
// the name, *parametersLength its length up to the first blank.
int32_t indexerFindCommand(const char *command, const char **zel, const char **parameters,
                           size_t *parametersLength);

// Installs the handler of a row by its name ("ZELADD?"; NULL: not
// available again), for the parts of the engine that provide them; called
// during the start-up, before the loop runs. 1, or 0 for an unknown name.
int indexerSetCommandHandler(const char *name, IndexCommandHandler handler);

// The entry the loop is running now into *entry: 1, or 0 between commands.
// Re-initialisation puts it back as the queue's only entry before it lets
// other threads into the new queue. Indexer thread only.
int indexerGetTakenEntry(IndexQueueEntry *entry);

// 1 when the command's row changes the index after its handler ran (what a
// lost delayed commit must run again).
int indexerCommandMarksChanges(const char *command);

// The clock and waits of the loop.
struct IndexerHooks {
  int64_t (*now)();                 // seconds since 1970
  int64_t (*nowMs)();               // a monotonic clock in milliseconds
  void (*sleepMs)(int32_t ms);      // a pause (woken early by a stop)
  int (*waitIdle)(int32_t ms);      // 1 when the idle event came within ms
};
// NULL: the real ones.
void indexerSetHooks(const IndexerHooks *hooks);

// The state the loop keeps between passes.
struct IndexerLoop {
  int32_t pendingChanges;
  int64_t nextCommitTime;
  int32_t reinitialised;
  IndexQueueEntry saved;    // the entry taken in this pass
  int32_t priority;
  int64_t lastDocumentCheck;
};

// Before the first pass: activity "Indexer idle", the slot's indexer words,
// the next commit time and the thread priority.
void indexerStartLoop(IndexerLoop *loop);
// One pass (see the header text). 1 when a command was run.
int indexerRunPass(IndexerLoop *loop);
// Runs one command text with this id (steps 12 to 14 of a pass): its result.
int32_t indexerRunCommand(IndexerLoop *loop, const char *command, int32_t id);
// Passes until a stop is requested, then the forced delayed sync; returns.
void indexerMainLoop();

// The delayed commit: only with DelayedSync on and changes pending; without
// force, only once the next commit time has come.
void indexerDelayedSync(int32_t *pendingChanges, int64_t *nextCommitTime, int force);

// The file of the stop request in the working directory.
constexpr const char *INDEXER_STOP_FILE = "zel.stop";
