// diskcheck: the check of an opened disk index's stores against each other,
// and their repair from the vocabulary (the term records of dbc.db), run by
// diskindexOpen before the index is handed out.
//
// What is checked and repaired, each repair logged (APPLICATION, level 3):
// - the term count is the number of whole records in dbc.db (terms inserted
//   after the last header sync are kept; a torn record at the end is not a
//   term); the alphanumeric count follows;
// - every hash chain leads through existing records whose text hashes to the
//   chain's slot, without loops; a broken link is cut, and a record no chain
//   reaches is linked at the head of its chain;
// - an entry whose list does not fit its extent or the list file is emptied;
//   two entries whose extents overlap: the later term's list is emptied;
// - the allocation end is at least every extent's end, the written end at
//   least the list file's size;
// - the free lists hold counts of at most 500, and no extent that is in use,
//   that overlaps another free extent or that lies past the allocation end.
// Repairs are written back at once (entries, header, mapped files synced)
// unless the index is read-only, where they stay in memory.
//
// Threads: runs before the index is shared; takes no lock. Cost: one pass
// over dbc.db and memory for 28 bytes per term.
#pragma once

#include <cstdint>

struct DiskIndex;

// Results.
constexpr int DISKCHECK_CLEAN = 0;          // nothing to repair
constexpr int DISKCHECK_REPAIRED = 1;       // repairs were made (and logged)
constexpr int DISKCHECK_ERR_IO = -1;        // the stores could not be read or the repairs written
constexpr int DISKCHECK_ERR_NO_MEMORY = -2; // no memory for the check

// Checks and repairs the open index.
int diskcheckRepair(DiskIndex *index);
