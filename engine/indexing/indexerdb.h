// indexerdb: bringing the index into being. indexerCreateEmptyDatabase
// writes the files of a new, empty index; indexerOpenDatabase opens the
// stores in their fixed order; indexerInitialise throws the index away at
// run time and starts again, empty (a backup restore is refused unless the
// backup holds a complete set, and the index is then left as it is).
// engineInitMemory maps the queue header and the stats record and loads the
// queue; engineSyncMappedFiles is ZELSYNC's flush of every mapped file.
//
// The stores are added to these routines as they are built: each routine
// names the place where a store's create, open, close or sync call goes
// (see docs/ARCHITECTURE.md). What exists now: the index directories, the
// status files "stats.db" and "info.db", the index queue and its files.
//
// Threads: the start-up and the indexer thread. indexerInitialise holds the
// action lock and the engine index lock (both for writing), then the queue
// critical section and briefly the reload critical section, so no other
// thread touches a store or the queue while they are closed.
#pragma once

#include <cstdint>

// indexerInitialise results.
constexpr int32_t INDEXER_INIT_OK = -1;          // the index was re-initialised (the entry's success)
constexpr int32_t INDEXER_INIT_NO_BACKUP = -18;  // the backup is missing, incomplete or cannot be restored: nothing changed

// The disk index header file whose presence tells that an index exists.
constexpr const char *INDEXER_INDEX_MARKER = "dba.db";

// Writes every file of an empty index (each creator ends the process when
// it cannot write its file).
void indexerCreateEmptyDatabase();

// Opens every store; a store that cannot be opened ends the process with
// its DBError.
void indexerOpenDatabase();

// Closes every store (the order of the re-initialisation) and forgets it;
// the files stay. For a clean end of tests and tools; the engine itself
// leaves its stores open to the end of the process.
void indexerCloseDatabase();

// The database checks of the start-up: no index (no "dba.db" in
// DyntermPath) logs "No Database found.", writes the status files and
// creates an empty index; one that cannot be opened for update turns on
// read-only mode ("Starting in read only mode."). Also the status files
// when they are missing.
void indexerCheckDatabase();

// Re-initialises the index from the text after "ZELINITIAL" ("" or "?dir").
int32_t indexerInitialise(const char *parameters, int32_t gzip, int32_t grouped);

// 1 when dir holds a complete backup set (flat, or the grouped layout of
// the configured directories' last names).
int indexerBackupIsComplete(const char *dir);

// Under the engine write lock (the caller's): maps info.db and stats.db,
// updates the counts, loads the queue (read-only: the in-memory queue) and
// logs "Initialized memory.". 0.
int32_t engineInitMemory();

// ZELSYNC: under the mapped-file sync section, flushes the queue file,
// stats.db and info.db (and the stores' syncs as they join).
void engineSyncMappedFiles();
