#include "foundation/segmap.h"

#include "foundation/mem.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osmap.h"
#include "platform/ossync.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Holds the map's lock for one scope (the lock is re-entrant).
struct SegmapHold {
  OsCriticalSection *lock;
  explicit SegmapHold(SegmentedMap *map) : lock(map->lock) { osCriticalSectionEnter(lock); }
  ~SegmapHold() { osCriticalSectionLeave(lock); }
  SegmapHold(const SegmapHold &) = delete;
  SegmapHold &operator=(const SegmapHold &) = delete;
};

bool segmapIsSegment(SegmentedMap *map, int32_t n) { return n >= 0 && n < map->segmentCount; }

// A map that is open: closing deletes the lock.
bool segmapIsOpen(SegmentedMap *map) { return map && map->lock; }

// Opens the file of a map as the flags ask: create-always with the create
// flag (emptying a writable file), else open-always.
int segmapOpenFile(const char *name, int32_t flags, int *pFd) {
  bool readOnly = (flags & SEGMAP_OPEN_READONLY) != 0;
  int how = readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE;
  how |= OS_OPEN_CREATE;
  if ((flags & SEGMAP_OPEN_CREATE) && !readOnly) how |= OS_OPEN_TRUNCATE;
  return osFileOpen(name, how, OS_FILE_MODE_DEFAULT, pFd);
}

// Makes the segment array hold count entries and the file cover count
// segments, in that order, so that a failure leaves the file as it was. A
// writable file grows (never shrinks) with the space of the new segments
// reserved; a read-only file must be long enough already.
int segmapCover(SegmentedMap *map, int32_t count) {
  int64_t size = 0;
  if (osFileGetSize(map->fd, &size) != OS_OK) return SEGMAP_ERR_IO;
  int64_t needed = static_cast<int64_t>(count) * map->segmentSize;
  if (size < needed && (map->flags & SEGMAP_FLAG_READONLY)) return SEGMAP_ERR_IO;
  if (count > map->segmentCount) {
    // Entries beyond segmentCount are zero whenever they are not in use, so
    // an array grown here for a file growth that then fails stays valid.
    size_t oldBytes = static_cast<size_t>(map->segmentCount) * sizeof(SegmapSegment);
    size_t newBytes = static_cast<size_t>(count) * sizeof(SegmapSegment);
    void *grown = memReallocZero(map->segments, newBytes, oldBytes);
    if (!grown) return SEGMAP_ERR_MEMORY;
    map->segments = static_cast<SegmapSegment *>(grown);
  }
  if (size < needed && osFileReserve(map->fd, size, needed - size) != OS_OK) return SEGMAP_ERR_IO;
  if (count > map->segmentCount) map->segmentCount = count;
  map->mapped = 1;
  return SEGMAP_OK;
}

// The segment count a file of size bytes asks for, with at least minimum.
int32_t segmapCountFor(SegmentedMap *map, int64_t size, int32_t minimum) {
  int64_t fromFile = size / map->segmentSize;
  int64_t count = std::max<int64_t>({static_cast<int64_t>(map->segmentCount), fromFile, minimum});
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

void segmapUnmapLocked(SegmentedMap *map, int32_t n) {
  SegmapSegment &s = map->segments[n];
  if (!s.view) return;
  osMapDestroy(&s.mapping);
  s.view = nullptr;
  s.stamp = 0;
  map->viewCount--;
}

// Writes segment n's view back; a failure is recorded in the segment for the
// next flush that covers it. True when written (or not mapped).
bool segmapWriteBackLocked(SegmentedMap *map, int32_t n) {
  SegmapSegment &s = map->segments[n];
  if (!s.mapping) return true;
  if (osMapSync(s.mapping) == OS_OK) return true;
  s.writeFailed = 1;
  return false;
}

// Writes segments first to last back and reports what failed, now or since
// the last flush that covered them (the failure counts as reported then; a
// view that could not be written stays mapped and is tried again next time).
int segmapFlushRange(SegmentedMap *map, int32_t first, int32_t last) {
  int result = SEGMAP_OK;
  for (int32_t i = first; i <= last; i++) {
    SegmapSegment &s = map->segments[i];
    if (!segmapWriteBackLocked(map, i) || s.writeFailed) result = SEGMAP_ERR_IO;
    s.writeFailed = 0;
  }
  return result;
}

// Writes back and unmaps the least recently used segment nobody uses, from
// the first evictable one on (the lowest-numbered on ties). False when no
// segment could be evicted: none is free, or writing it back failed (it then
// stays mapped).
bool segmapEvictLocked(SegmentedMap *map) {
  int32_t victim = -1;
  for (int32_t i = std::max(map->firstEvictable, 0); i < map->segmentCount; i++) {
    const SegmapSegment &s = map->segments[i];
    if (!s.view || s.uses != 0) continue;
    if (victim < 0 || s.stamp < map->segments[victim].stamp) victim = i;
  }
  if (victim < 0 || !segmapWriteBackLocked(map, victim)) return false;
  segmapUnmapLocked(map, victim);
  return true;
}

// Gives segment n the newest stamp. When the counter is exhausted the mapped
// evictable segments are renumbered 1, 2, 3 ... in their present order of use.
void segmapStampLocked(SegmentedMap *map, int32_t n) {
  SegmapSegment &s = map->segments[n];
  if (s.stamp == map->stampCounter) return;
  if (map->stampCounter == UINT32_MAX) {
    try {
      std::vector<int32_t> order;
      for (int32_t i = std::max(map->firstEvictable, 0); i < map->segmentCount; i++)
        if (map->segments[i].view) order.push_back(i);
      std::stable_sort(order.begin(), order.end(),
                       [map](int32_t x, int32_t y) { return map->segments[x].stamp < map->segments[y].stamp; });
      uint32_t next = 0;
      for (int32_t i : order) map->segments[i].stamp = ++next;
      map->stampCounter = next;
    } catch (const std::bad_alloc &) {
      // No memory to keep the order: every mapped view starts equal.
      for (int32_t i = 0; i < map->segmentCount; i++)
        if (map->segments[i].view) map->segments[i].stamp = 1;
      map->stampCounter = 1;
    }
  }
  s.stamp = ++map->stampCounter;
}

// Opens the file into a map without one (new, or closed by segmapClose) and
// covers it. On failure the map is closed again as it came (lock deleted,
// nothing else kept).
bool segmapOpenInto(SegmentedMap *map, const char *name, int32_t minSegments, int32_t flags) {
  if (osCriticalSectionCreate(&map->lock) != OS_OK) return false;
  osCriticalSectionEnter(map->lock);
  map->fd = -1;
  map->segments = nullptr;
  map->segmentCount = 0;
  map->viewCount = 0;
  map->mapped = 0;
  map->flags = (flags & SEGMAP_OPEN_READONLY) ? SEGMAP_FLAG_READONLY : 0;
  int64_t size = 0;
  bool ok = segmapOpenFile(name, flags, &map->fd) == OS_OK && osFileGetSize(map->fd, &size) == OS_OK;
  int32_t count = ok ? segmapCountFor(map, size, minSegments) : 0;
  ok = ok && count >= 1 && segmapCover(map, count) == SEGMAP_OK;
  if (ok) map->stampCounter = 1;
  if (!ok) {
    int err = osErrorGet();
    uint32_t win32 = osErrorGetWin32();
    osFileClose(map->fd);
    map->fd = -1;
    free(map->segments);
    map->segments = nullptr;
    map->segmentCount = 0;
    map->mapped = 0;
    osErrorSetWin32(err, win32);
  }
  osCriticalSectionLeave(map->lock);
  if (!ok) osCriticalSectionDestroy(&map->lock);
  return ok;
}

}  // namespace

int64_t segmapSegmentSize(SegmentedMap *map) {
  if (map) return map->segmentSize;
  int64_t granularity = osMapGetPageSize();
  if (granularity <= 0) granularity = 4096;
  if (granularity >= SEGMAP_SEGMENT_BASE) return granularity;
  return SEGMAP_SEGMENT_BASE / granularity * granularity;
}

SegmentedMap *segmapOpen(const char *name, SegmentedMap **ppMap, int32_t minSegments, int32_t flags,
                         int32_t multiplier) {
  if (!ppMap) return nullptr;
  if (!(flags & SEGMAP_OPEN_CREATE) && name && !osFileExists(name)) return nullptr;
  if (minSegments < 0) minSegments = 0;

  if (SegmentedMap *map = *ppMap) {
    if (!segmapIsOpen(map)) {
      // A map closed by segmapClose, opened again: it keeps its segment size
      // and the owner's view limit and first evictable segment.
      if (!name || map->segmentSize <= 0) return nullptr;
      return segmapOpenInto(map, name, minSegments, flags) ? map : nullptr;
    }
    // The growing path: the map keeps its file and segment size.
    SegmapHold hold(map);
    if (map->fd < 0) return nullptr;
    int64_t size = 0;
    if (osFileGetSize(map->fd, &size) != OS_OK) return nullptr;
    int32_t count = segmapCountFor(map, size, minSegments);
    if (count < 1 || segmapCover(map, count) != SEGMAP_OK) return nullptr;
    return map;
  }

  if (!name || multiplier < 1) return nullptr;
  int64_t segmentSize = segmapSegmentSize(nullptr) * multiplier;
  if (segmentSize > INT32_MAX) return nullptr;
  SegmentedMap *map = static_cast<SegmentedMap *>(memAllocZero(sizeof(SegmentedMap)));
  if (!map) return nullptr;
  map->segmentSize = segmentSize;
  if (!segmapOpenInto(map, name, minSegments, flags)) {
    free(map);
    return nullptr;
  }
  *ppMap = map;
  return map;
}

int segmapMapSegment(SegmentedMap **ppMap, int32_t n) {
  if (!ppMap || !segmapIsOpen(*ppMap) || n < 0) return SEGMAP_ERR_ARG;
  SegmentedMap *map = *ppMap;
  SegmapHold hold(map);
  if (n >= map->segmentCount) {
    int64_t wanted = static_cast<int64_t>(n) * 11 / 10 + 10;
    if (wanted > INT32_MAX) return SEGMAP_ERR_ARG;
    // Every view is written back before the file grows; a failure stays
    // recorded in its segment for the owner's next flush.
    for (int32_t i = 0; i < map->segmentCount; i++) segmapWriteBackLocked(map, i);
    int32_t keep = (map->flags & SEGMAP_FLAG_READONLY) ? SEGMAP_OPEN_READONLY : 0;
    if (!segmapOpen(nullptr, ppMap, static_cast<int32_t>(wanted), keep, 1)) return SEGMAP_ERR_IO;
    if (n >= map->segmentCount) return SEGMAP_ERR_IO;
  }
  SegmapSegment &s = map->segments[n];
  if (s.view) return SEGMAP_OK;
  // Every view maps through the map's one descriptor.
  int mode = ((map->flags & SEGMAP_FLAG_READONLY) ? OS_MAP_READ : OS_MAP_WRITE) | OS_MAP_BORROW_FD;
  int r = osMapCreate(&s.mapping, map->fd, static_cast<int64_t>(n) * map->segmentSize, map->segmentSize, mode);
  if (r != OS_OK) return r == OS_ERR_MEMORY ? SEGMAP_ERR_MEMORY : SEGMAP_ERR_IO;
  s.view = osMapGetData(s.mapping);
  map->viewCount++;
  return SEGMAP_OK;
}

void *segmapGetSegment(SegmentedMap *map, int32_t n) {
  if (!segmapIsOpen(map) || n < 0) return nullptr;
  SegmapHold hold(map);
  if (!segmapIsSegment(map, n) || !map->segments[n].view) {
    // Back under the limit first, however many views a burst of holders left.
    while (map->viewLimit > 0 && map->viewCount > map->viewLimit)
      if (!segmapEvictLocked(map)) break;
    SegmentedMap *holder = map;
    if (segmapMapSegment(&holder, n) != SEGMAP_OK) return nullptr;
  }
  SegmapSegment &s = map->segments[n];
  if (!s.view) return nullptr;
  segmapStampLocked(map, n);
  s.uses++;
  return s.view;
}

int32_t segmapRelease(SegmentedMap *map, int32_t n) {
  if (!segmapIsOpen(map)) return SEGMAP_ERR_ARG;
  SegmapHold hold(map);
  if (!segmapIsSegment(map, n) || map->segments[n].uses <= 0) return SEGMAP_ERR_ARG;
  return --map->segments[n].uses;
}

int segmapFlushViews(SegmentedMap *map, int32_t n) {
  if (!map || !map->segments) return SEGMAP_ERR_ARG;
  if (n == -1) return map->segmentCount > 0 ? segmapFlushRange(map, 0, map->segmentCount - 1) : SEGMAP_OK;
  if (!segmapIsSegment(map, n)) return SEGMAP_ERR_ARG;
  return segmapFlushRange(map, n, n);
}

int segmapFlush(SegmentedMap *map, int32_t n) {
  if (!segmapIsOpen(map)) return SEGMAP_ERR_ARG;
  SegmapHold hold(map);
  return segmapFlushViews(map, n);
}

int segmapUnmapSegment(SegmentedMap *map, int32_t n) {
  if (!segmapIsOpen(map)) return SEGMAP_ERR_ARG;
  SegmapHold hold(map);
  if (!segmapIsSegment(map, n)) return SEGMAP_ERR_ARG;
  segmapUnmapLocked(map, n);
  return SEGMAP_OK;
}

int segmapClose(SegmentedMap *map) {
  if (!segmapIsOpen(map)) return SEGMAP_ERR_ARG;
  int result;
  {
    SegmapHold hold(map);
    result = segmapFlushViews(map, -1);
    for (int32_t i = 0; i < map->segmentCount; i++) segmapUnmapLocked(map, i);
    free(map->segments);
    map->segments = nullptr;
    map->segmentCount = 0;
    map->viewCount = 0;
    map->mapped = 0;
    osFileClose(map->fd);
    map->fd = -1;
  }
  osCriticalSectionDestroy(&map->lock);
  return result;
}
