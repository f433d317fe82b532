// segmap: SegmentedMap, a large file mapped into memory in segments of a fixed
// size (a multiple of the allocation granularity). A segment is mapped only
// when asked for (segmapGetSegment), counts its users, and stays at the same
// address until it is unmapped. Asking for a segment beyond the end grows the
// file (never shrinks it; existing views keep their addresses). When the owner
// sets a view limit and more views than that are mapped, the least recently
// used segment that nobody uses (and that is not below the first evictable
// segment) is written back and unmapped before another one is mapped. Dirty
// pages reach the disk at the owner's sync points (segmapFlush, segmapClose).
//
// Every operation except segmapFlushViews serialises on the map's own lock,
// so the map may be shared between threads. Callers pair each
// segmapGetSegment with a segmapRelease once they no longer use the address:
// a segment in use is never evicted. The node table and the XML structure
// store of the engine keep their record files in segmented maps.
#pragma once

#include <cstdint>

struct OsMap;
struct OsCriticalSection;

// Open flags of segmapOpen.
constexpr int32_t SEGMAP_OPEN_CREATE = 0x1;    // create the file anew (an existing writable one is emptied)
constexpr int32_t SEGMAP_OPEN_READONLY = 0x2;  // map for reading only

// Map flags (SegmentedMap::flags).
constexpr int32_t SEGMAP_FLAG_READONLY = 0x1;

// Results of the int-valued operations.
constexpr int SEGMAP_OK = 0;           // done
constexpr int SEGMAP_ERR_ARG = -1;     // bad map or segment number, or a segment not in use
constexpr int SEGMAP_ERR_MEMORY = -2;  // no memory
constexpr int SEGMAP_ERR_IO = -3;      // the file could not be grown, mapped or written back

// Largest segment size segmapSegmentSize(NULL) rounds the granularity down to.
constexpr int64_t SEGMAP_SEGMENT_BASE = 65536;

struct SegmapSegment {
  void *view;      // first byte of the mapped segment, NULL when not mapped
  OsMap *mapping;  // the platform view behind it
  uint32_t stamp;  // last-use stamp (0 when not mapped)
  int32_t uses;    // users holding the address
};

struct SegmentedMap {
  int fd;                  // the open file, -1 when none
  int mapped;              // 1 once the file covers segmentCount segments
  int64_t segmentSize;     // bytes per segment, fixed at creation
  int32_t segmentCount;    // segments the file covers
  int32_t viewCount;       // segments mapped now
  int32_t viewLimit;       // set by the owner: 0 no limit, else evict when more are mapped
  int32_t firstEvictable;  // set by the owner: segments below it are never evicted
  int32_t flags;           // SEGMAP_FLAG_*
  uint32_t stampCounter;   // use-stamp counter
  SegmapSegment *segments; // segmentCount entries
  OsCriticalSection *lock; // held by every operation
};

// Opens name into a new map (*ppMap holding NULL) or grows the map *ppMap
// holds (name NULL, the growing path): the file covers at least minSegments
// segments afterwards, extended with zero bytes when it is writable. Without
// SEGMAP_OPEN_CREATE a missing file gives NULL. The segment size of a new map
// is segmapSegmentSize(NULL) times multiplier (>= 1). Returns the map, or
// NULL; on failure a new map is not made (*ppMap stays NULL) and an existing
// map is left as it was. The map is closed with segmapClose and then freed
// by its owner with free().
SegmentedMap *segmapOpen(const char *name, SegmentedMap **ppMap, int32_t minSegments, int32_t flags,
                         int32_t multiplier);

// The map's segment size; for NULL the system allocation granularity when it
// is 65536 or more, else the largest multiple of it not above 65536.
int64_t segmapSegmentSize(SegmentedMap *map);

// The address of segment n (mapped now when it is not, the file grown to
// n * 11 / 10 + 10 segments when n lies beyond its end); its use count goes
// up by one. NULL when it cannot be mapped (the use count is then unchanged).
void *segmapGetSegment(SegmentedMap *map, int32_t n);

// Lowers segment n's use count by one and returns the new count; -1 for a
// bad map or segment, or a segment nobody uses.
int32_t segmapRelease(SegmentedMap *map, int32_t n);

// Writes segment n's view (every mapped view for -1) back to the file and
// waits for it. 0, -1 for bad arguments, -3 when writing failed.
int segmapFlush(SegmentedMap *map, int32_t n);

// The same without taking the lock (for use inside the other operations).
int segmapFlushViews(SegmentedMap *map, int32_t n);

// Unmaps segment n's view (whatever its use count), clears its address and
// stamp and lowers the mapped-view count. 0, or -1 for bad arguments.
int segmapUnmapSegment(SegmentedMap *map, int32_t n);

// Maps segment n of the map *ppMap holds, growing the file first when n lies
// beyond its end; nothing when it is mapped already. 0, -1, -2 or -3.
int segmapMapSegment(SegmentedMap **ppMap, int32_t n);

// Flushes and unmaps every view, frees the per-segment array, closes the file
// and deletes the lock. The SegmentedMap itself stays with its owner, who
// frees it. 0, -1 for NULL, -3 when some view could not be written back.
int segmapClose(SegmentedMap *map);
