// The node table's indexing marker, its recovery at start-up and the switch
// to a compacted record file (declared in nodetable.h).
#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/faultpoint.h"
#include "engine/store/nodetable.h"
#include "engine/store/nodetableio.h"
#include "foundation/segmap.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

std::string pathOf(const NodeTable *t, const char *name) { return std::string(t->directory) + "/" + name; }

// Stores the flag and both ids as three 32-bit words at offsets 0, 4 and 8. markerRunning changes
// only after the write and the sync call have succeeded, so it does not run ahead of the file; a
// short write ends the process.
void writeMarker(NodeTable *t, uint32_t flag) {
  if (t->readOnly || t->markerFd < 0) return;
  uint8_t bytes[NODETABLE_MARKER_SIZE];
  lePutU32(bytes, flag);
  lePutU32(bytes + 4, t->markerStart);
  lePutU32(bytes + 8, t->markerEnd);
  if (osFileWriteAt(t->markerFd, bytes, sizeof bytes, 0) != static_cast<int64_t>(sizeof bytes) ||
      ntSyncFile(t, t->markerFd) != 0) {
    // Without the marker on the disk, a crash could hand out ids that other
    // stores already hold postings for.
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to write %s\n", pathOf(t, NODETABLE_MARKER_FILE).c_str());
    serviceExit(-1);
  }
  t->markerRunning = static_cast<int32_t>(flag);
}

}  // namespace

void nodetableMarkIndexingStart(NodeTable *t) {
  if (!t) return;
  uint32_t nodes = t->header[NODETABLE_H_NODES];
  // Several files may be indexed between two commits (DelayedSync): the
  // first uncommitted id is the smallest start since the last commit.
  if (!t->markerRunning) {
    // The count is also the next id to be handed out, so both bounds begin there. If one file
    // starts at 100 and another at 150 before a commit, the second call takes the other branch and
    // keeps 100 as the start.
    t->markerStart = nodes;
    t->markerEnd = nodes;
  } else {
    t->markerStart = std::min(t->markerStart, nodes);
    t->markerEnd = std::max(t->markerEnd, nodes);
  }
  writeMarker(t, 1);
  FAULTPOINT("nodetable.marker-start");
}

// nodetableAllocNode calls this before it raises the count, so the count read here is the very id
// being handed out: with a count of 120, id 120 becomes the end. Only the marker's third word is
// rewritten.
void nodetableRecordEndId(NodeTable *t) {
  if (!t || t->readOnly || t->markerFd < 0) return;
  t->markerEnd = std::max(t->markerEnd, t->header[NODETABLE_H_NODES]);
  uint8_t bytes[4];
  lePutU32(bytes, t->markerEnd);
  // Into the page cache at once (a process crash keeps it); to the disk at
  // the next sync point (nodetableSyncMarker), before any store syncs data
  // that names the id.
  if (osFileWriteAt(t->markerFd, bytes, sizeof bytes, 8) != 4) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - unable to write %s\n", pathOf(t, NODETABLE_MARKER_FILE).c_str());
    serviceExit(-1);
  }
}

// Zero means success and is also the answer when there is no writable marker, so nodetableSync can
// use it as an ordinary first step.
int nodetableSyncMarker(NodeTable *t) {
  if (!t || t->readOnly || t->markerFd < 0) return 0;
  return ntSyncFile(t, t->markerFd);
}

// Both ids move up to the present count and the flag returns to 0. On a read-only table only the
// fields in memory change.
void nodetableMarkIndexingDone(NodeTable *t) {
  if (!t) return;
  t->markerStart = t->markerEnd = t->header[NODETABLE_H_NODES];
  if (!t->readOnly) writeMarker(t, 0);
}

// Loads the marker into the table and returns 1 if its flag says a run was still open.
// nodetableRecover depends on the two ids set here, so this has to run first. A file shorter than
// the marker ends the process.
int nodetableCheckInterrupted(NodeTable *t) {
  if (!t) return 0;
  uint8_t bytes[NODETABLE_MARKER_SIZE];
  if (osFileReadAt(t->markerFd, bytes, sizeof bytes, 0) != static_cast<int64_t>(sizeof bytes)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - Corrupt file %s\n", pathOf(t, NODETABLE_MARKER_FILE).c_str());
    serviceExit(1);
  }
  uint32_t flag = leGetU32(bytes);
  t->markerStart = leGetU32(bytes + 4);
  t->markerEnd = leGetU32(bytes + 8);
  t->markerRunning = flag ? 1 : 0;
  if (flag) {
    t->interrupted = 1;
    elogApplication(LOG_LEVEL_ALWAYS, "Indexing was interrupted. Start NodeID = %u - End nodeID = %u\n",
                    t->markerStart, t->markerEnd);
    return 1;
  }
  t->interrupted = 0;
  return 0;
}

// Reverts the ids from the marker's start to its end: counted ones through
// nodetableDeleteDocument, later ones by writing fresh deleted records. The record blocks must
// already be mapped. The document counters need no care here, because nodetableLoadWith recounts
// them afterwards.
void nodetableRecover(NodeTable *t) {
  if (!t || t->readOnly) return;
  elogApplication(LOG_LEVEL_ALWAYS, "Recovering nodetable.\n");
  rwlockWriteLock(&t->lock);
  uint32_t nodes = t->header[NODETABLE_H_NODES];
  uint32_t start = std::max<uint32_t>(1, t->markerStart);
  // The ids up to the marker's end may already have postings in the disk
  // index although the header never counted them: none is handed out again.
  uint32_t last = std::max(nodes - 1, t->markerEnd);
  // An allocation grows the record file before it records its id, so an end
  // id beyond the file is no id that was ever handed out (a damaged marker).
  int64_t fileRecords = t->map ? static_cast<int64_t>(t->map->segmentCount) * t->recordsPerBlock : 0;
  // With 2 segments of 2048 records the file holds ids 0 to 4095, so an end id of 9000 is cut to
  // 4095. The result still covers every id the header counts. Without a map the test is skipped.
  if (static_cast<int64_t>(last) >= fileRecords && fileRecords > 0) {
    elogApplication(LOG_LEVEL_ALWAYS, "Warning: the marker's end id %u lies beyond %s; reverting up to %lld\n", last,
                    pathOf(t, NODETABLE_RECORD_FILE).c_str(), static_cast<long long>(fileRecords - 1));
    last = std::max(nodes - 1, static_cast<uint32_t>(fileRecords - 1));
  }
  uint32_t visited = 0;
  // A run that allocated nothing still gives up one id: with a count of 50 and a marker of 50 to
  // 50, last is 50, id 50 becomes a deleted node and the count goes to 51.
  if (last >= start) {
    uint32_t newNodes = last + 1;
    // Map the records the header did not count yet.
    while (newNodes > t->header[NODETABLE_H_NODES_MAX]) {
      auto **blocks = static_cast<uint8_t **>(realloc(t->blocks, sizeof(uint8_t *) * (t->blockCount + 1)));
      void *block = blocks ? segmapGetSegment(t->map, t->blockCount) : nullptr;
      // realloc may already have freed the old array, so the new pointer is kept even when mapping
      // the segment failed.
      if (blocks) t->blocks = blocks;
      if (!block) {
        elogApplication(LOG_LEVEL_ALWAYS, "Fatal Error - cant map %s\n", pathOf(t, NODETABLE_RECORD_FILE).c_str());
        rwlockWriteUnlock(&t->lock);
        serviceExit(-1);
      }
      t->blocks[t->blockCount++] = static_cast<uint8_t *>(block);
      t->header[NODETABLE_H_NODES_MAX] += static_cast<uint32_t>(t->recordsPerBlock);
    }
    // Deleting one id deletes its whole document, including nodes below start if the document
    // began there. visited counts the ids passed over, not the nodes that changed.
    for (uint32_t id = start; id < nodes && id <= last; id++, visited++) nodetableDeleteDocument(t, id);
    // Records beyond the header's count were never counted or committed:
    // whatever they hold, they become deleted nodes of their own.
    for (uint32_t id = std::max(start, nodes); id <= last; id++, visited++) {
      NodeRecord r{};
      r.baseId = id;
      r.date = NODETABLE_DELETED;
      ntPutRecord(t, id, r);
    }
    t->header[NODETABLE_H_NODES] = std::max(nodes, newNodes);
  }
  // The last committed id may not exceed the highest counted one. Loading raises a count of 0 to
  // 1, so the subtraction cannot wrap.
  if (t->header[NODETABLE_H_LAST_COMMITTED] > t->header[NODETABLE_H_NODES] - 1)
    t->header[NODETABLE_H_LAST_COMMITTED] = t->header[NODETABLE_H_NODES] - 1;
  rwlockWriteUnlock(&t->lock);
  // The reverted range is on the disk before anything new is allocated. The
  // run stays marked as interrupted: the stores opened after the node table
  // recover the same range, and the opening closes the run when all have.
  int32_t interrupted = t->interrupted;
  // nodetableSync takes the write lock itself, so it is called after the unlock, and it sets
  // interrupted to 0, which is why the value is saved and put back around it.
  nodetableSync(t);
  t->interrupted = interrupted;
  t->recovered = visited;
  elogApplication(LOG_LEVEL_ALWAYS, "Nodetable recovery complete %u nodes reverted.\n", visited);
}

// Loads the renumber table again when the header says a switch took place. The file holds the new
// count, the old count and one 32-bit word per old node. The header already carries the new count
// here, whereas nodetableSwitch compares its header with the old one. Returns 0, or -1 with the
// previous table untouched.
int nodetableReloadRenumberTable(NodeTable *t) {
  std::string name = pathOf(t, NODETABLE_SWITCH_FILE);
  int fd = -1;
  if (osFileOpen(name.c_str(), OS_OPEN_READ, OS_FILE_MODE_DEFAULT, &fd) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal error: Missing file %s\n", name.c_str());
    return -1;
  }
  uint8_t counts[8];
  int rc = -1;
  if (osFileReadAt(fd, counts, sizeof counts, 0) != 8) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal error: Unable to read new nodes from renumber table.\n");
  } else {
    uint32_t newCount = leGetU32(counts), oldCount = leGetU32(counts + 4);
    elogApplication(LOG_LEVEL_FULL, "Compact interruption detected; reloading node details\n");
    elogApplication(LOG_LEVEL_FULL, "Reloading %u Node details\n", oldCount);
    // The upper bound of 1073741824 entries also keeps the count within the signed renumberCount.
    if (oldCount == 0 || newCount != t->header[NODETABLE_H_NODES] || oldCount > (1u << 30)) {
      elogApplication(LOG_LEVEL_ALWAYS, "Fatal error: Validation check failed on renumber table: %u/%u, %u/%u\n",
                      oldCount, oldCount, newCount, t->header[NODETABLE_H_NODES]);
    } else {
      size_t bytes = static_cast<size_t>(oldCount) * 4;
      auto *table = static_cast<int32_t *>(malloc(bytes));
      auto *raw = static_cast<uint8_t *>(malloc(bytes));
      if (!table || !raw) {
        elogApplication(LOG_LEVEL_ALWAYS, "Fatal error: Could not allocate %zu bytes for renumber table\n", bytes);
      } else if (osFileReadAt(fd, raw, bytes, 8) != static_cast<int64_t>(bytes)) {
        elogApplication(LOG_LEVEL_ALWAYS, "Fatal error: Could not read renumber table\n");
      } else {
        for (uint32_t i = 0; i < oldCount; i++) table[i] = static_cast<int32_t>(leGetU32(raw + 4 * i));
        free(t->renumberTable);
        t->renumberTable = table;
        t->renumberCount = static_cast<int32_t>(oldCount);
        // The node table owns the array from here on; clearing the local pointer keeps the shared
        // free below from releasing it.
        table = nullptr;
        rc = 0;
      }
      free(table);
      free(raw);
    }
  }
  osFileClose(fd);
  return rc;
}

// Reads and checks the renumber table while the old records are still mapped, then swaps the files
// under the write lock and maps the new one. A failed return leaves renumberTable null and the old
// record file in use; where that cannot be restored, the process ends.
int32_t nodetableSwitch(NodeTable *t) {
  if (!t) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error. Invalid nodetable. Unable to switch nodetable.\n");
    return NODETABLE_SWITCH_FAILED;
  }
  free(t->renumberTable);
  t->renumberTable = nullptr;
  t->renumberCount = 0;
  std::string switchName = pathOf(t, NODETABLE_SWITCH_FILE);
  int fd = -1;
  if (osFileOpen(switchName.c_str(), OS_OPEN_READ, OS_FILE_MODE_DEFAULT, &fd) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Cannot open file %s\n", switchName.c_str());
    return NODETABLE_SWITCH_FAILED;
  }
  uint8_t counts[8];
  if (osFileReadAt(fd, counts, 8, 0) != 8) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to read number of nodes from %s\n", switchName.c_str());
    osFileClose(fd);
    return NODETABLE_SWITCH_FAILED;
  }
  uint32_t newCount = leGetU32(counts), oldCount = leGetU32(counts + 4);
  // The renumber table must describe exactly the nodes present, and compaction can only shrink:
  // for 100 old nodes, 80 new ones are accepted, while 0 or 120 are refused.
  if (oldCount != t->header[NODETABLE_H_NODES] || newCount < 1 || newCount > oldCount) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: renumber table %s holds %u old nodes (%u new), the node table %u\n",
                    switchName.c_str(), oldCount, newCount, t->header[NODETABLE_H_NODES]);
    osFileClose(fd);
    return NODETABLE_SWITCH_FAILED;
  }
  size_t bytes = static_cast<size_t>(oldCount) * 4;
  auto *table = static_cast<int32_t *>(malloc(bytes));
  auto *raw = static_cast<uint8_t *>(malloc(bytes));
  if (!table || !raw) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to allocated %zu bytes for node details\n", bytes);
    free(table);
    free(raw);
    osFileClose(fd);
    return NODETABLE_SWITCH_FAILED;
  }
  elogApplication(LOG_LEVEL_FULL, "Loading %u Node details\n", oldCount);
  bool read = osFileReadAt(fd, raw, bytes, 8) == static_cast<int64_t>(bytes);
  osFileClose(fd);
  if (!read) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to read %u node details from %s\n", oldCount, switchName.c_str());
    free(table);
    free(raw);
    return NODETABLE_SWITCH_FAILED;
  }
  for (uint32_t i = 0; i < oldCount; i++) table[i] = static_cast<int32_t>(leGetU32(raw + 4 * i));
  free(raw);
  t->renumberTable = table;
  t->renumberCount = static_cast<int32_t>(oldCount);

  std::string records = pathOf(t, NODETABLE_RECORD_FILE);
  std::string fresh = pathOf(t, NODETABLE_NEW_FILE);
  std::string backup = pathOf(t, NODETABLE_BACKUP_FILE);
  rwlockWriteLock(&t->lock);
  // The files are renamed only after the mapping is gone. Unmapping leaves NODETABLE_H_NODES_MAX
  // alone, and the failure path at the end needs it to map the old file at its former size.
  nodetableUnmapBlocks(t);
  if (osFileExists(backup.c_str()) && osFileRemove(backup.c_str()) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to remove backup file %s\n", backup.c_str());
  } else if (osFileMove(records.c_str(), backup.c_str()) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to rename %s to %s\n", records.c_str(), backup.c_str());
  } else if (osFileMove(fresh.c_str(), records.c_str()) != OS_OK) {
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to rename %s to %s\n", fresh.c_str(), records.c_str());
    // The old records were already moved aside, so they get their name back before they are mapped
    // again below.
    osFileMove(backup.c_str(), records.c_str());
  } else {
    FAULTPOINT("nodetable.switch-renamed");
    if (nodetableMapBlocks(t, static_cast<int64_t>(newCount) * NODETABLE_RECORD_SIZE)) {
      // nodetableRecountCounters takes the read lock for each record, so the write lock is
      // released before it is called.
      rwlockWriteUnlock(&t->lock);
      t->header[NODETABLE_H_NODES] = newCount;
      // A non-zero word makes nodetableLoadWith read the renumber table again at the next opening.
      t->header[NODETABLE_H_SWITCH] = 1;
      t->header[NODETABLE_H_LAST_COMMITTED] = newCount - 1;
      nodetableRecountCounters(t);
      if (ntWriteHeader(t) != 0) {
        elogApplication(LOG_LEVEL_ALWAYS, "Fatal problem: Unable to write the header of %s\n", records.c_str());
        serviceExit(-1);
      }
      // The old records are kept until the header with the new count is written. A leftover backup
      // is only a warning, since the next switch removes it first.
      if (osFileRemove(backup.c_str()) != OS_OK)
        elogApplication(LOG_LEVEL_WARNING, "Warning: unable to remove %s\n", backup.c_str());
      return NODETABLE_SWITCH_OK;
    }
    elogApplication(LOG_LEVEL_ALWAYS, "Unable to map new file %s, size %u\n", records.c_str(),
                    newCount * NODETABLE_RECORD_SIZE);
    elogApplication(LOG_LEVEL_ALWAYS, "Attempting backup of old nodetable\n");
    if (osFileRemove(records.c_str()) != OS_OK) {
      elogApplication(LOG_LEVEL_ALWAYS, "Fatal problem: Unable to remove %s\n", records.c_str());
      serviceExit(-1);
    }
    if (osFileMove(backup.c_str(), records.c_str()) != OS_OK) {
      elogApplication(LOG_LEVEL_ALWAYS, "Fatal problem: Unable to rename %s to %s\n", backup.c_str(), records.c_str());
      serviceExit(-1);
    }
  }
  // Every failure after the unmapping maps the old record file again.
  if (!nodetableMapBlocks(t, static_cast<int64_t>(t->header[NODETABLE_H_NODES_MAX]) * NODETABLE_RECORD_SIZE)) {
    elogApplication(LOG_LEVEL_ALWAYS, "Fatal problem: Unable to map %s, size %u\n", records.c_str(),
                    t->header[NODETABLE_H_NODES_MAX] * NODETABLE_RECORD_SIZE);
    serviceExit(-1);
  }
  rwlockWriteUnlock(&t->lock);
  // The table maps to ids of the compacted file, which is not in use after a failure, so it must
  // not stay visible.
  free(t->renumberTable);
  t->renumberTable = nullptr;
  t->renumberCount = 0;
  return NODETABLE_SWITCH_FAILED;
}
