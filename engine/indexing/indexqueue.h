// indexqueue: the persistent queue of index commands. Every command that
// reaches the engine (the index listener, the schedules) becomes one entry
// of "indexq.dat" (MainPath), an array of 444-byte records mapped
// read-write; its header (next id, capacity, count, last done sequence) is
// the first 16 bytes of "info.db". The indexer loop takes the first queued
// entry, runs it and finishes it with its result; the handlers write their
// progress into the entry's status; the status action lists, pauses and
// re-prioritises entries. A command of 127 characters or more keeps its
// first 127 in the entry and its whole text in a spill file
// "<StatusPath>/<id>.cmd", deleted when the entry finishes.
//
// Order: state ascending, then sequence descending, priority descending,
// id ascending: the first entry is the queued command of the highest
// priority, the oldest among equals. Sorting works on a private copy that is
// written back whole.
//
// Files from a crash are repaired at load: the header is checked against
// the file's size (a capacity the file does not back is never used to size
// the mapping; a count beyond it is cut), entries with an id of 0 or less or
// a duplicate id are dropped, entries with an empty command are finished
// with -5, running ones are retried once (backups never) or finished with
// -10, and finished ones beyond the last 200 are cut.
//
// Threads: every operation runs under the queue critical section (enginerun,
// re-entrant); the get/set operations take it when asked to. The lock order
// is action, engine, queue, reload: growing the queue file needs the engine
// write lock, so an add grows the file before it enters the critical section
// (a caller that already holds the critical section must hold the engine
// write lock too). Records on disk are fixed-width little-endian fields
// written through the codecs below.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of one entry and of the header.
constexpr int32_t INDEXQ_ENTRY_SIZE = 444;
constexpr int32_t INDEXQ_HEADER_SIZE = 16;
constexpr int32_t INDEXQ_COMMAND_SIZE = 127;   // characters kept in the entry
constexpr int32_t INDEXQ_CLIENT_SIZE = 16;
constexpr int32_t INDEXQ_FIRST_CAPACITY = 10;  // slots of a new queue file
constexpr int32_t INDEXQ_GROWTH = 100;         // slots added at each growth
constexpr int32_t INDEXQ_KEEP_FINISHED = 200;  // entries kept once finished ones sort past them
// The largest queue file the load maps (slots); a larger file is read up to here.
constexpr int32_t INDEXQ_MAX_SLOTS = 1000000;

// Entry states.
constexpr int32_t INDEXQ_STATE_QUEUED = 0;
constexpr int32_t INDEXQ_STATE_RUNNING = 1;
constexpr int32_t INDEXQ_STATE_FINISHED = 2;

// Status values with a meaning of their own (0 to 100 is progress; other
// values are the handler's result, -1 the usual success).
constexpr int32_t INDEXQ_STATUS_SUCCESS = -1;
constexpr int32_t INDEXQ_STATUS_BAD_COMMAND = -5;   // bad or unrecognised command
constexpr int32_t INDEXQ_STATUS_QUEUED = -7;
constexpr int32_t INDEXQ_STATUS_NO_ENTRY = -8;      // returned by indexqueueGetStatus only
constexpr int32_t INDEXQ_STATUS_INTERRUPTED = -10;  // running at load, not retried
constexpr int32_t INDEXQ_STATUS_RETRYING = -12;     // running at load, put back once
constexpr int32_t INDEXQ_STATUS_PAUSE = -16;
constexpr int32_t INDEXQ_STATUS_RESUME = -17;
constexpr int32_t INDEXQ_STATUS_CANCEL = -18;       // also: cancelled, backup failed

// indexqueueAddEx results.
constexpr int INDEXQ_OK = 0;
constexpr int INDEXQ_ERR_READ_ONLY = -1;   // the engine runs read-only: nothing added
constexpr int INDEXQ_ERR_NO_QUEUE = -2;    // no entry view (logged)
constexpr int INDEXQ_ERR_SPILL = -3;       // the spill file could not be written (logged): nothing added
constexpr int INDEXQ_ERR_ARGUMENT = -4;    // no command text

// One entry, decoded. On disk (little-endian): id 0, priority 4, state 8,
// sequence 12, retries 16, end time 20, start time 24, received time 28,
// client 32 (16 characters + a zero at 48), command 49 (127 characters + a
// zero at 176), zeros 177..435, spilled 436, status 440.
struct IndexQueueEntry {
  int32_t id;
  int32_t priority;
  int32_t state;
  int32_t sequence;       // -1 until finished
  int32_t retries;
  int32_t endTime;        // seconds since 1970
  int32_t startTime;
  int32_t receivedTime;
  char client[INDEXQ_CLIENT_SIZE + 1];
  char command[INDEXQ_COMMAND_SIZE + 1];
  int32_t spilled;
  int32_t status;
};

// The queue header, decoded.
struct IndexQueueHeader {
  int32_t nextId;
  int32_t capacity;
  int32_t count;
  int32_t lastDoneSequence;
};

void indexqueueEncodeEntry(const IndexQueueEntry *entry, uint8_t out[INDEXQ_ENTRY_SIZE]);
void indexqueueDecodeEntry(const uint8_t in[INDEXQ_ENTRY_SIZE], IndexQueueEntry *entry);
void indexqueueEncodeHeader(const IndexQueueHeader *header, uint8_t out[INDEXQ_HEADER_SIZE]);
void indexqueueDecodeHeader(const uint8_t in[INDEXQ_HEADER_SIZE], IndexQueueHeader *header);

// The order of the entries: -1, 0 or 1.
int indexqueueCompareEntries(const IndexQueueEntry *a, const IndexQueueEntry *b);

// The priority of a command text: the decimal number (optional sign, leading
// digits) after its first "&PRIORITY=", else 0.
int32_t indexqueueParsePriority(const char *command);

// ---- The mapped queue ----

// Maps the header (the first 16 bytes of infoFile, which must exist): 0, or
// -1 after the mapping's error line. Replaces a header mapped before.
int indexqueueMapHeader(const char *infoFile);

// Opens or creates the queue file named by the settings and repairs it (see
// above); a failure leaves no entry view after "Error: Failed to load index
// queue.". Needs the header (indexqueueMapHeader).
void indexqueueLoad();

// The read-only form: a zeroed in-memory queue of the header's capacity
// (bounded), never a file.
void indexqueueCreateInMemory();

// Unmaps the entry view and the header (re-initialisation, tests).
void indexqueueClose();

// 1 while an entry view and a header exist.
int indexqueueIsOpen();

// Under the critical section: the header's next id, then one more.
int32_t indexqueueNextId();

// indexqueueAddEx with status -7 and state queued.
int indexqueueAdd(int32_t id, const char *command, const char *client);
// Appends one entry: the command from its first character (cut to 127 in the
// entry, spilled whole when longer), the client cut to 16 characters, the
// priority from the command; state finished sets the start and end times.
int indexqueueAddEx(int32_t id, const char *command, const char *client, int32_t status, int32_t state);

// Status and priority of the entry with this id (a linear search over the
// entries in use); takeLock enters the critical section around it. The
// getter answers -8 when there is no such entry, no queue or a negative id.
void indexqueueSetStatus(int32_t id, int32_t status, int takeLock);
int32_t indexqueueGetStatus(int32_t id, int takeLock);
void indexqueueSetPriority(int32_t id, int32_t priority, int takeLock);

// The id of the command now being run; a negative value reads as -1.
void indexqueueSetCurrentId(int32_t id);
int32_t indexqueueGetCurrentId();

// ---- What the indexer loop and the status action use ----

// The queue critical section (re-entrant).
void indexqueueLock();
void indexqueueUnlock();

// Under the lock: the header and a copy of the entries in use (entries
// NULL: only the header; max entries at most). 0, or -1 without a queue.
int indexqueueSnapshot(IndexQueueHeader *header, IndexQueueEntry *entries, int32_t max, int32_t *count);

// Under the lock: when the first entry is queued, marks it running (start
// time now), copies it into *taken, flushes the queue file and returns 1;
// 0 when nothing can be taken; -1 without a queue.
int indexqueueTakeFirst(IndexQueueEntry *taken);

// The command text of a taken entry into text (size bytes): the spill file's
// first line when the entry is spilled (empty when it cannot be read), else
// the entry's command. The spill file stays until the entry finishes.
void indexqueueReadCommand(const IndexQueueEntry *entry, char *text, size_t size);

// Under the lock: finishes the entry with this id (end time now, state
// finished, the next sequence, the status), deletes its spill file, sorts,
// cuts to the last 200 finished, flushes. The entry's sequence, or -1 when
// there is no such entry.
int32_t indexqueueFinish(int32_t id, int32_t status);

// Under the lock (the indexer's re-initialisation): the queue becomes this
// one entry and the next id 2.
void indexqueueReseed(const IndexQueueEntry *entry);

// Flushes the entry view and the header (nothing without them).
void indexqueueFlush();

// The spill file name of an id ("%s/%d.cmd" with StatusPath); NULL without
// settings or memory. New string.
char *indexqueueSpillName(int32_t id);

// The clock the queue stamps its entries with (seconds since 1970); tests
// set their own (NULL: the wall clock).
typedef int64_t (*IndexQueueClock)();
void indexqueueSetClock(IndexQueueClock clock);
int64_t indexqueueNow();

// ---- Commits of delayed changes ----
//
// With delayed sync, an entry that changed the index finishes before its
// changes are merged and committed. The file "syncstate.dat" (MainPath)
// records whether finished entries wait for a commit and the sequence of
// the first of them: at load, when it says some did, every entry finished
// with success at or after that sequence whose command changes the index is
// put back to the queue (status -12), since its changes were lost with the
// process.

constexpr const char *INDEXQ_SYNC_STATE_FILE = "syncstate.dat";
constexpr int32_t INDEXQ_SYNC_STATE_SIZE = 12;

// Records that entries finished from sequence on wait for a commit (when
// nothing waited yet): 0, or -1 when the file cannot be written durably.
int indexqueueMarkUncommitted(int32_t sequence);
// Records that everything finished so far is committed.
int indexqueueMarkCommitted();
// 1 when the state file says finished entries wait for a commit; *sequence
// the first of them.
int indexqueueReadSyncState(int32_t *sequence);
