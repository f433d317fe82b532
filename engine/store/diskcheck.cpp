/*
 * Compares the stores of an opened disk index and mends what disagrees, taking the term records as
 * the reference. Check::run first loads the entries into memory, then fits lists to extents,
 * raises the end marks, mends hash chains and filters the free lists; each step relies on the ones
 * before it. Entries are changed in the memory copy and marked dirty, while the header, hash slots
 * and free lists are changed in the index itself. When something was repaired and the index is
 * writable, writeBack stores the lot.
 */
#include "engine/store/diskcheck.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "engine/store/diskindex.h"
#include "engine/store/elog.h"
#include "engine/store/enginemap.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfilesync.h"
#include "service/logstream.h"

namespace {

// Bytes of dbd.db from start up to but not including end, owned by one term.
struct Extent {
  uint64_t start, end;
  uint32_t term;
};

// State of one run. The vectors entries, slots and dirty are indexed by term number and hold
// records elements once readRecords has sized them.
struct Check {
  DiskIndex *index;
  // A reference to the index's own header, not a copy: a change made through index->header shows
  // here at once, so the order of reads and updates matters.
  const DiskIndexHeader &h;
  uint32_t records = 0;
  std::vector<TermEntry> entries;
  std::vector<uint32_t> slots;       // hash slot of each record's text
  std::vector<std::string> texts;    // kept only for the log lines of damaged terms
  std::vector<bool> dirty;
  int repairs = 0;

  explicit Check(DiskIndex *i) : index(i), h(i->header) {}

  // Reads one record again just for a log line and gives "?" when that fails. The buffer is large
  // enough because diskindexOpen has refused a textSize above 1024.
  std::string textOf(uint32_t t) {
    uint8_t rec[1024 + DISKINDEX_ENTRY_SIZE];
    if (osFileReadAt(index->termFd, rec, h.recordSize, static_cast<int64_t>(t) * h.recordSize) != h.recordSize)
      return "?";
    return std::string(reinterpret_cast<char *>(rec), strnlen(reinterpret_cast<char *>(rec), h.textSize));
  }

  // The term keeps its text and its place in the hash chain and loses just its list. A sound
  // extent stays with the term for later appends; with dropExtent the class becomes 0, so
  // usedExtents no longer sees the term.
  void emptyList(uint32_t t, bool dropExtent) {
    TermEntry &e = entries[t];
    e.length = 0;
    e.documentCount = 0;
    if (dropExtent) {
      e.offset = 0;
      e.sizeClass = 0;
    }
    dirty[t] = true;
    repairs++;
  }

  int readRecords() {
    int64_t size = 0;
    if (osFileGetSize(index->termFd, &size) != OS_OK) return DISKCHECK_ERR_IO;
    uint64_t n = static_cast<uint64_t>(size) / h.recordSize;
    // The division drops a torn tail: with records of 64 bytes, a file of 200 bytes holds 3 terms.
    // The cap keeps term numbers apart from DISKINDEX_NO_TERM, which ends a chain.
    records = static_cast<uint32_t>(std::min<uint64_t>(n, DISKINDEX_NO_TERM - 1));
    entries.resize(records);
    slots.resize(records);
    dirty.assign(records, false);
    // Reads about 64 KB at a time, and at least one record: 1024 records per read at 64 bytes
    // each.
    uint32_t block = std::max<uint32_t>(1, 65536 / h.recordSize);
    std::vector<uint8_t> buffer(static_cast<size_t>(block) * h.recordSize);
    uint32_t alphaAdded = 0, alphaAll = 0;
    char text[1025];
    for (uint32_t first = 0; first < records; first += block) {
      uint32_t count = std::min(block, records - first);
      int64_t bytes = static_cast<int64_t>(count) * h.recordSize;
      if (osFileReadAt(index->termFd, buffer.data(), static_cast<size_t>(bytes),
                       static_cast<int64_t>(first) * h.recordSize) != bytes)
        return DISKCHECK_ERR_IO;
      for (uint32_t i = 0; i < count; i++) {
        const uint8_t *rec = buffer.data() + static_cast<size_t>(i) * h.recordSize;
        std::memcpy(text, rec, h.textSize);
        // A text may fill its field without a closing zero, so one is added before hashing.
        text[h.textSize] = '\0';
        diskindexDecodeEntry(rec + h.textSize, &entries[first + i]);
        slots[first + i] = diskindexHashText(text) & h.slotMask;
        if (text[0] == 'A') {
          alphaAll++;
          if (first + i >= h.termCount) alphaAdded++;
        }
      }
    }
    if (records != h.termCount) {
      elogApplication(LOG_LEVEL_WARNING,
                      "Repaired: the disk index header held the term count %u; the term records hold %u terms.\n",
                      h.termCount, records);
      // Must come before termCount is updated, since h is the same header. With 10 terms in the
      // header and 12 on disk, the terms 10 and 11 that begin with 'A' are added to the stored
      // count; with fewer records than the header says, the full recount is used.
      index->header.alphaCount = records > h.termCount ? h.alphaCount + alphaAdded : alphaAll;
      index->header.termCount = records;
      repairs++;
    }
    return DISKCHECK_CLEAN;
  }

  void checkLists(int64_t listSize) {
    for (uint32_t t = 0; t < records; t++) {
      TermEntry &e = entries[t];
      uint64_t cap = diskindexGetClassCapacity(e.sizeClass);
      // Offsets are 32-bit, so an extent has to end within that range. The sum is made in 64 bits
      // and cannot wrap.
      bool badExtent = e.sizeClass > 31 || e.offset + cap * DISKINDEX_UNIT_SIZE > 0xFFFFFFFFull;
      // Just the used part of the list has to be in the file; the rest of an extent may lie past
      // its end, as space is handed out before it is written. Class 3 holds 4 units, so a length
      // of 5 there is emptied while the extent is kept.
      bool badList = e.length > cap ||
                     (e.length > 0 && e.offset + static_cast<uint64_t>(e.length) * DISKINDEX_UNIT_SIZE >
                                          static_cast<uint64_t>(listSize));
      if (badExtent || badList) {
        elogApplication(LOG_LEVEL_WARNING,
                        "Repaired: the list of term %s did not fit its extent or the list file; it was emptied.\n",
                        textOf(t).c_str());
        emptyList(t, badExtent);
      }
    }
    // Overlapping extents: the later term's list goes (its data may be the
    // other's); repeat until none overlap.
    for (bool again = true; again;) {
      again = false;
      std::vector<Extent> used = usedExtents();
      // Neighbours are enough: when no extent starts before the end of the one ahead of it in
      // start order, no two overlap.
      for (size_t i = 1; i < used.size(); i++) {
        if (used[i].start >= used[i - 1].end) continue;
        uint32_t a = used[i - 1].term, b = used[i].term, later = std::max(a, b);
        elogApplication(LOG_LEVEL_WARNING, "Repaired: terms %s and %s shared list space; the list of %s was emptied.\n",
                        textOf(a).c_str(), textOf(b).c_str(), textOf(later).c_str());
        emptyList(later, true);
        again = true;
        break;
      }
    }
  }

  // A term with an empty list still owns its extent and is included. Callers depend on the order
  // by start.
  std::vector<Extent> usedExtents() {
    std::vector<Extent> used;
    for (uint32_t t = 0; t < records; t++) {
      uint64_t cap = diskindexGetClassCapacity(entries[t].sizeClass);
      if (cap > 0) used.push_back({entries[t].offset, entries[t].offset + cap * DISKINDEX_UNIT_SIZE, t});
    }
    std::sort(used.begin(), used.end(), [](const Extent &x, const Extent &y) { return x.start < y.start; });
    return used;
  }

  void checkEnds(const std::vector<Extent> &used, int64_t listSize) {
    uint64_t end = 0;
    for (const Extent &x : used) end = std::max(end, x.end);
    // Raised but not lowered. With an end that is too low, diskindexAllocList would hand out space
    // that a term already owns.
    if (end > index->header.allocationEnd) {
      elogApplication(LOG_LEVEL_WARNING,
                      "Repaired: the dynterm allocation end was %u; the term entries use the list file up to %llu.\n",
                      index->header.allocationEnd, static_cast<unsigned long long>(end));
      index->header.allocationEnd = static_cast<uint32_t>(end);
      repairs++;
    }
    uint64_t written = std::min<uint64_t>(static_cast<uint64_t>(listSize), 0xFFFFFFFFull);
    if (written > index->header.writtenEnd) {
      index->header.writtenEnd = static_cast<uint32_t>(written);
      repairs++;
    }
  }

  void checkChains(bool canWrite) {
    std::vector<bool> reached(records, false);
    uint32_t cut = 0, linked = 0;
    for (uint32_t s = 0; s < h.hashSlots; s++) {
      uint32_t prev = DISKINDEX_NO_TERM, t = index->hash[s];
      while (t != DISKINDEX_NO_TERM) {
        // The range test comes first because the other two index by t. A record already reached
        // means a loop or two chains that meet; a record of another slot would not be found by a
        // lookup of its text.
        if (t >= records || reached[t] || slots[t] != s) {
          cut++;
          if (canWrite) {
            // The rest of a cut chain is not lost: its records stay unreached and are linked again
            // in the next loop.
            if (prev == DISKINDEX_NO_TERM) index->hash[s] = DISKINDEX_NO_TERM;
            else entries[prev].next = DISKINDEX_NO_TERM, dirty[prev] = true;
          }
          break;
        }
        reached[t] = true;
        prev = t;
        t = entries[t].next;
      }
    }
    for (uint32_t t = 0; t < records; t++) {
      if (reached[t]) continue;
      linked++;
      if (canWrite) {
        // With slot 5 starting at term 7, an unreached term 9 of that slot gets next 7 and becomes
        // the head. No loop can arise, since t is in no chain yet.
        entries[t].next = index->hash[slots[t]];
        index->hash[slots[t]] = t;
        dirty[t] = true;
      }
    }
    if (cut) elogApplication(LOG_LEVEL_WARNING, "Repaired: %u broken hash chain links were cut.\n", cut);
    if (linked) elogApplication(LOG_LEVEL_WARNING, "Repaired: %u term records that no hash chain reached were linked again.\n", linked);
    repairs += static_cast<int>(cut + linked);
  }

  void checkFreeLists(const std::vector<Extent> &used, bool canWrite) {
    uint32_t *fl = index->freeLists;
    uint32_t dropped = 0;
    std::map<uint64_t, uint64_t> free;  // accepted free extents, start -> end
    // The extent before the lower bound has the highest start below end, and as used extents do
    // not overlap it also reaches furthest, so one comparison decides. This needs the sorted,
    // disjoint list that checkLists leaves.
    auto overlapsUsed = [&](uint64_t start, uint64_t end) {
      auto it = std::lower_bound(used.begin(), used.end(), end, [](const Extent &x, uint64_t v) { return x.start < v; });
      return it != used.begin() && std::prev(it)->end > start;
    };
    auto overlapsFree = [&](uint64_t start, uint64_t end) {
      auto it = free.lower_bound(end);
      return it != free.begin() && std::prev(it)->second > start;
    };
    for (int32_t c = 0; c < DISKINDEX_CLASSES; c++) {
      uint32_t count = fl[c];
      if (count > static_cast<uint32_t>(DISKINDEX_FREE_SLOTS)) {
        dropped += count - DISKINDEX_FREE_SLOTS;
        count = DISKINDEX_FREE_SLOTS;
      }
      uint64_t cap = static_cast<uint64_t>(diskindexGetClassCapacity(c)) * DISKINDEX_UNIT_SIZE;
      uint32_t kept = 0;
      for (uint32_t i = 0; i < count; i++) {
        // The store begins with one count per class, followed by a row of DISKINDEX_FREE_SLOTS
        // offsets for each class.
        uint32_t off = fl[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * c + i];
        uint64_t end = off + cap;
        bool bad = cap > 0 && (end > index->header.allocationEnd || overlapsUsed(off, end) || overlapsFree(off, end));
        if (bad) {
          dropped++;
          continue;
        }
        if (cap > 0) free[off] = end;
        // Kept offsets move down over dropped ones. As kept never passes i, no offset is
        // overwritten before it is read.
        if (canWrite) fl[DISKINDEX_CLASSES + DISKINDEX_FREE_SLOTS * c + kept] = off;
        kept++;
      }
      if (canWrite) fl[c] = kept;
    }
    if (dropped) {
      elogApplication(LOG_LEVEL_WARNING,
                      "Repaired: %u extents in use, out of range or listed twice were taken off the free lists.\n",
                      dropped);
      repairs += static_cast<int>(dropped);
    }
  }

  int writeBack() {
    for (uint32_t t = 0; t < records; t++) {
      if (!dirty[t]) continue;
      uint8_t bytes[DISKINDEX_ENTRY_SIZE];
      diskindexEncodeEntry(&entries[t], bytes);
      if (osFileWriteAt(index->termFd, bytes, sizeof bytes, static_cast<int64_t>(t) * h.recordSize + h.textSize) !=
          DISKINDEX_ENTRY_SIZE)
        return DISKCHECK_ERR_IO;
    }
    // Entries are synced before the header is written, so the header on disk does not run ahead of
    // the records it describes.
    if (diskindexSyncFile(index, DISKINDEX_DBC) != DISKINDEX_OK) return DISKCHECK_ERR_IO;
    uint8_t bytes[DISKINDEX_HEADER_SIZE];
    diskindexEncodeHeader(&index->header, bytes);
    if (osFileWriteAt(index->headerFd, bytes, sizeof bytes, 0) != DISKINDEX_HEADER_SIZE) return DISKCHECK_ERR_IO;
    if (index->syncEnabled && osFileSyncData(index->headerFd) != OS_OK) return DISKCHECK_ERR_IO;
    if (index->syncEnabled) {
      engineFlushMapFile(diskindexGetFileName(DISKINDEX_DBB), index->hash);
      engineFlushMapFile(diskindexGetFileName(DISKINDEX_DBE), index->freeLists);
    }
    return DISKCHECK_CLEAN;
  }

  int run() {
    int64_t listSize = 0;
    if (osFileGetSize(index->listFd, &listSize) != OS_OK) return DISKCHECK_ERR_IO;
    if (int rc = readRecords(); rc < 0) return rc;
    bool canWrite = !index->readOnly;
    checkLists(listSize);
    // Taken after checkLists, when the extents are disjoint; the free list check also needs the
    // allocation end that checkEnds raises.
    std::vector<Extent> used = usedExtents();
    checkEnds(used, listSize);
    checkChains(canWrite);
    checkFreeLists(used, canWrite);
    if (!repairs) return DISKCHECK_CLEAN;
    if (!canWrite) {
      elogApplication(LOG_LEVEL_WARNING, "Warning: The disk index is open read-only; its repairs are not written.\n");
      return DISKCHECK_REPAIRED;
    }
    if (writeBack() != DISKCHECK_CLEAN) {
      elogApplication(LOG_LEVEL_ALWAYS, "Error: The repaired disk index could not be written back.\n");
      return DISKCHECK_ERR_IO;
    }
    return DISKCHECK_REPAIRED;
  }
};

}  // namespace

int diskcheckRepair(DiskIndex *index) {
  if (!index) return DISKCHECK_ERR_IO;
  try {
    Check check(index);
    int rc = check.run();
    if (rc == DISKCHECK_ERR_IO)
      elogApplication(LOG_LEVEL_ALWAYS, "Error: The disk index stores could not be checked.\n");
    return rc;
  } catch (const std::bad_alloc &) {
    elogApplication(LOG_LEVEL_ALWAYS, "Error: No memory to check the disk index stores.\n");
    return DISKCHECK_ERR_NO_MEMORY;
  }
}
