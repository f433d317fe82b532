// osmap: memory-mapped files that grow. A mapping shows length bytes of a file
// from an offset, shared with the file (MAP_SHARED): stores reach the file,
// read-only mappings see the file's current bytes. Writable mappings grow the
// file when it is shorter than the mapping, with the space reserved on the
// disk (osFileReserve, posix_fallocate): a full disk fails the call with
// ENOSPC instead of a store into the mapping raising SIGBUS later. A mapped
// file is never shrunk (a shrunk mapped file faults its readers).
// osMapGrow may move the mapping: callers re-read osMapGetData afterwards and
// keep no pointers into the old view. osMapSync writes the dirty pages to the
// disk (msync MS_SYNC) at the caller's sync points. A mapping holds its own
// duplicate of the descriptor, so the caller may close its descriptor at once,
// unless OS_MAP_BORROW_FD asks it to use the caller's (for owners of many
// views of one file: one descriptor for all of them).
// One mapping object belongs to one thread at a time (callers lock around
// growing); results are 0 or negative OS_ERR_* codes (oserror.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct OsMap;

// Mapping modes.
constexpr int OS_MAP_READ = 0;   // read-only view; the file must be long enough
constexpr int OS_MAP_WRITE = 1;  // read-write view; the file is grown to fit
// Added to a mode: the mapping uses the caller's descriptor instead of a
// duplicate; the caller keeps it open for as long as the mapping lives.
constexpr int OS_MAP_BORROW_FD = 0x100;

// Maps length bytes of the open file fd from offset (any offset: alignment to
// pages is handled here) into *ppMap (which must hold NULL; stays NULL on
// failure). length 0 maps from offset to the current end of the file (which
// must then be past offset). fd must be open for reading, and for writing too
// with OS_MAP_WRITE.
int osMapCreate(OsMap **ppMap, int fd, int64_t offset, int64_t length, int mode);

// Unmaps (without a sync: the pages still reach the file in time, as with any
// shared mapping), closes the duplicate descriptor (a borrowed one stays
// open), clears the holder; accepts NULL.
void osMapDestroy(OsMap **ppMap);

// The first mapped byte (offset of the file) and the mapped length.
void *osMapGetData(OsMap *map);
int64_t osMapGetLength(OsMap *map);

// Makes the mapping newLength bytes long (no change when not longer): a
// writable mapping grows the file first (ftruncate, never shrinking it); a
// read-only one needs the file to be that long already. The file grows with
// its space reserved (ENOSPC when the disk is full). Every byte mapped
// before keeps its value; the data pointer may change.
int osMapGrow(OsMap *map, int64_t newLength);

// Writes the dirty pages of the whole mapping (or of length bytes from
// offset within it) to the disk and waits for them (msync MS_SYNC).
int osMapSync(OsMap *map);
int osMapSyncRange(OsMap *map, int64_t offset, int64_t length);

// The granularity of mapping offsets (the page size).
int64_t osMapGetPageSize();
