/*
 * Turns the terms of an in-memory cache into disk index data by passing one array of work records
 * through lookup, append and entry write-back. The array of pointers to them is sorted twice, by
 * list offset before the appends and by term number before the write-back, while the records stay
 * put. Each record's appended flag carries success from one stage to the next, and clearing it
 * takes the term out of the write-back. The cache must not be reset until the last stage has used
 * its texts.
 */
#include "engine/store/merge.h"

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/core/enginerun.h"
#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "engine/store/faultpoint.h"
#include "service/logstream.h"

namespace {

// One term's way through the merge. The term part points into the cache, so it is usable only
// until the cache is reset; the record part is a copy of the index entry, made at lookup and
// changed by the append.
struct WorkRecord {
  TermRecord record;
  DiskIndexCacheTerm term;
  uint32_t sortKey;
  bool appended;  // its new entry is to be written back
};

void resetCache(const MergeSource *cache) {
  if (cache->reset) cache->reset(cache->ctx);
}

// Looks every cached term up (inserting the new ones) in short holds of the
// write lock. Fills work and returns the number of records.
int32_t lookUpTerms(const MergeSource *cache, DiskIndex *index, WorkRecord *work, int32_t room, MergeResult *r) {
  int32_t busyLimit = 2, idleLimit = 100;
  if (std::shared_ptr<const EngineSettings> s = settingsGet()) {
    busyLimit = s->indexCacheWriteLockIterator;
    idleLimit = s->indexCacheWriteLockIteratorIdle;
  }
  int32_t slots = cache->getSlotCount ? cache->getSlotCount(cache->ctx) : 0;
  int32_t n = 0, underHold = 0, reported = 0;
  int64_t lastReport = static_cast<int64_t>(std::time(nullptr));
  rwlockWriteLock(&index->lock);
  for (int32_t slot = 0; slot < slots; slot++) {
    DiskIndexCacheTerm term;
    // The room test keeps the writes inside work, which was sized from the cache's own term count.
    // A failed lookup does not raise n, so the next term takes its place.
    for (int32_t i = 0; n < room && cache->getSlotTerm(cache->ctx, slot, i, &term) == 1; i++) {
      if (!term.words || !term.text) {
        elogApplication(LOG_LEVEL_WARNING, "Warning: Skipping index cache entry with NULL data. Term: %s, Entries: %d\n",
                        term.text ? term.text : "", term.wordCount);
        r->skipped++;
        continue;
      }
      WorkRecord &w = work[n];
      int rc = diskindexFindTerm(index, term.text, &w.record, 1, term.documentCount);
      underHold++;
      if (rc < 0) {
        elogApplication(LOG_LEVEL_ERROR, "Error: Unable to read term info. Term: %s, Entries: %d\n", term.text,
                        term.wordCount);
        r->failed++;
      } else {
        w.term = term;
        // The top bit of the offset plays no part in the order: 0x80000010 sorts as 0x10.
        w.sortKey = w.record.entry.offset & 0x7FFFFFFFu;
        w.appended = false;
        n++;
      }
      // Failed lookups count too. With a limit of 2 the test first succeeds at 3, so the lock is
      // released after the third lookup, and before the pause, so that queries can run during it.
      if (underHold > (engineUserIdle.load() ? idleLimit : busyLimit)) {
        rwlockWriteUnlock(&index->lock);
        engineIdlePauseChoice(30, 300);
        underHold = 0;
        rwlockWriteLock(&index->lock);
      }
    }
    // The work records still point at this slot's texts and words, so clearSlot must leave them
    // valid.
    if (cache->clearSlot) cache->clearSlot(cache->ctx, slot);
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (slot - reported > 100 && now - lastReport >= 120) {
      elogIndex(LOG_LEVEL_NORMAL, "Looking up terms: %d%% Complete\n",
                static_cast<int>(static_cast<int64_t>(slot) * 100 / slots));
      reported = slot;
      lastReport = now;
    }
  }
  rwlockWriteUnlock(&index->lock);
  FAULTPOINT("merge.looked-up");
  return n;
}

// Writes the entries of the appended records back, in blocks of whole term
// records. Keeps each record's hash link as it is on the disk now: a term
// inserted into the chain during this merge changed it after the lookup.
void writeEntries(DiskIndex *index, WorkRecord **order, int32_t n, MergeResult *r, bool *blockFailed) {
  const uint32_t recordSize = index->header.recordSize, textSize = index->header.textSize;
  // With 64-byte records the span is 1024. The loop below accepts a distance equal to the span, so
  // a block can hold 1025 records, or 65,600 bytes; the extra recordSize in the allocation is for
  // that last one.
  const uint32_t span = std::max<uint32_t>(1, 65536 / recordSize);
  auto *block = static_cast<uint8_t *>(std::malloc(65536 + recordSize));
  int32_t i = 0, done = 0;
  while (i < n) {
    if (!order[i]->appended) {
      i++;
      continue;
    }
    uint32_t first = static_cast<uint32_t>(order[i]->record.termNumber);
    // The block ends at the last appended record, not at the last one in range. For terms 10, 12
    // (not appended) and 15 it covers six records, 10 to 15; those in between go back as they were
    // read.
    int32_t j = i, last = i;
    for (; j < n && static_cast<uint32_t>(order[j]->record.termNumber) - first <= span; j++)
      if (order[j]->appended) last = j;
    uint32_t count = static_cast<uint32_t>(order[last]->record.termNumber) - first + 1;
    bool ok = block && diskindexReadTermRecords(index, first, count, block) == DISKINDEX_OK;
    if (ok) {
      for (int32_t k = i; k <= last; k++) {
        if (!order[k]->appended) continue;
        uint8_t *at = block + static_cast<size_t>(order[k]->record.termNumber - first) * recordSize + textSize;
        TermEntry onDisk;
        diskindexDecodeEntry(at, &onDisk);
        TermEntry e = order[k]->record.entry;
        e.next = onDisk.next;
        diskindexEncodeEntry(&e, at);
        if (++done % 32 == 0) engineIdlePause(10);
      }
      ok = diskindexWriteTermRecords(index, first, count, block) == DISKINDEX_OK;
    }
    if (!block) elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for the term vocab block.\n",
                                static_cast<int>(65536 + recordSize));
    // A block succeeds or fails as a whole. blockFailed makes the caller keep released extents out
    // of reuse, since entries on the disk may still name them.
    for (int32_t k = i; k <= last; k++) {
      if (!order[k]->appended) continue;
      if (ok) r->merged++;
      else r->failed++, order[k]->appended = false, *blockFailed = true;
    }
    r->blocks += ok ? 1 : 0;
    FAULTPOINT("merge.block-written");
    i = j;
  }
  std::free(block);
}

}  // namespace

int diskindexFlushIndexCache(const MergeSource *cache, DiskIndex *index, const MergeTermCache *termCache,
                             const DyntermFieldWeights *weights, MergeResult *result) {
  MergeResult local{};
  MergeResult *r = result ? result : &local;
  *r = {};
  if (!cache || !cache->getSlotTerm) return MERGE_ERR_INVALID;
  if (!index) {
    resetCache(cache);
    return MERGE_ERR_INVALID;
  }
  int32_t terms = cache->getTermCount ? cache->getTermCount(cache->ctx) : 0;
  r->terms = terms;
  elogIndex(LOG_LEVEL_FULL, "%d terms in indexer\n", terms);
  if (terms <= 0) {
    resetCache(cache);
    return MERGE_OK;
  }
  auto *work = static_cast<WorkRecord *>(std::malloc(static_cast<size_t>(terms) * sizeof(WorkRecord)));
  auto *order = static_cast<WorkRecord **>(std::malloc(static_cast<size_t>(terms) * sizeof(WorkRecord *)));
  if (!work || !order) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to allocate %d bytes for disk term array. Terms = %d\n",
                    static_cast<int>(terms * (sizeof(WorkRecord) + sizeof(WorkRecord *))), terms);
    std::free(work);
    std::free(order);
    r->failed = terms;
    resetCache(cache);
    return MERGE_ERR_NO_MEMORY;
  }
  if (cache->clearBlockFreeLists) cache->clearBlockFreeLists(cache->ctx);
  // From here on, extents freed by relocated lists are held back, because the entries on the disk
  // point at them until the write-back.
  diskindexHoldFrees(index, 1);

  elogIndex(LOG_LEVEL_FULL, "Looking up terms\n");
  int32_t n = lookUpTerms(cache, index, work, terms, r);
  for (int32_t i = 0; i < n; i++) order[i] = &work[i];

  elogIndex(LOG_LEVEL_FULL, "Sorting \n");
  engineIdlePause(100);
  std::sort(order, order + n, [](const WorkRecord *a, const WorkRecord *b) { return a->sortKey < b->sortKey; });
  engineIdlePause(100);

  elogIndex(LOG_LEVEL_FULL, "Flushing %d terms on disk\n", n);
  index->relocatedBytes = 0;
  index->relocatedLists = 0;
  // A writeFailed left over from an earlier merge would make this one drop all its entries.
  rwlockWriteLock(&index->lock);
  diskindexResetWriteBuffer(index);
  index->writeFailed = false;
  rwlockWriteUnlock(&index->lock);
  for (int32_t i = 0; i < n; i++) {
    rwlockWriteLock(&index->lock);
    int rc = diskindexAppendOccurrences(index, &order[i]->term, &order[i]->record, weights);
    rwlockWriteUnlock(&index->lock);
    if (rc == DISKINDEX_OK) order[i]->appended = true;
    else r->failed++;
    if (i % 64 == 0) engineIdlePause(10);
    FAULTPOINT("merge.appended");
  }
  rwlockWriteLock(&index->lock);
  if (diskindexFlushWriteBuffer(index) != DISKINDEX_OK)
    elogApplication(LOG_LEVEL_ERROR, "Error: Disk index buffered flush failed.\n");
  bool dataFailed = index->writeFailed;
  rwlockWriteUnlock(&index->lock);
  FAULTPOINT("merge.data-written");
  // The list data reach the disk before any entry points at them.
  if (!dataFailed && diskindexSyncFile(index, DISKINDEX_DBD) != DISKINDEX_OK) dataFailed = true;
  FAULTPOINT("merge.data-synced");
  if (dataFailed) {
    elogApplication(LOG_LEVEL_ERROR,
                    "Error: The list data of this merge could not be written; no term entry was changed.\n");
    // With the flags cleared, writeEntries finds nothing to write, and the entries on the disk
    // keep naming the lists as they were.
    for (int32_t i = 0; i < n; i++)
      if (order[i]->appended) order[i]->appended = false, r->failed++;
  }
  engineIdlePause(100);

  elogIndex(LOG_LEVEL_FULL, "Written data, sorting vocab list.\n");
  // writeEntries measures distances from the first term number of a block, so it needs ascending
  // order.
  std::sort(order, order + n, [](const WorkRecord *a, const WorkRecord *b) {
    return a->record.termNumber < b->record.termNumber;
  });
  engineIdlePause(100);

  elogIndex(LOG_LEVEL_FULL, "Writing term vocab list.\n");
  bool blockFailed = false;
  writeEntries(index, order, n, r, &blockFailed);
  elogIndex(LOG_LEVEL_FULL, "Wrote %d terms in %d disk blocks.\n", r->merged, r->blocks);
  engineIdlePause(100);

  r->moved = index->movedCount;
  elogIndex(LOG_LEVEL_FULL, "%d moved terms.\n", index->movedCount);
  rwlockWriteLock(&index->lock);
  diskindexClearMovedTerms(index);
  if (dataFailed || blockFailed) {
    // Entries that were not written back still point at the extents their
    // relocation released: those stay out of the free lists.
    if (!index->heldFrees.empty())
      elogApplication(LOG_LEVEL_WARNING, "Warning: %d released dynterm extents left unused after a failed merge.\n",
                      static_cast<int>(index->heldFrees.size()));
    index->heldFrees.clear();
  }
  rwlockWriteUnlock(&index->lock);

  elogIndex(LOG_LEVEL_FULL, "Updating term cache.\n");
  // Must run before resetCache, after which the texts are no longer valid. Terms whose append or
  // write-back failed are invalidated as well.
  if (termCache && termCache->invalidate)
    for (int32_t i = 0; i < n; i++) termCache->invalidate(termCache->ctx, order[i]->term.text);

  elogIndex(LOG_LEVEL_FULL, "Done\n");
  elogIndex(LOG_LEVEL_FULL, "sync\n");
  resetCache(cache);
  std::free(order);
  std::free(work);
  engineIdlePause(100);
  int rc = diskindexSync(index);
  diskindexHoldFrees(index, 0);
  if (rc != DISKINDEX_OK) {
    // Nothing of this merge is committed for sure: keep the held extents out.
    index->heldFrees.clear();
    return MERGE_ERR_COMMIT;
  }
  // The codes are ranked: a failed sync hides a data failure, which in turn hides single failed
  // terms. MergeResult still counts those.
  if (dataFailed) return MERGE_ERR_DATA;
  return r->failed > 0 ? MERGE_ERR_TERMS : MERGE_OK;
}
