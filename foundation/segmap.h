// segmap: SegmentedMap, a large file mapped into memory in segments of a fixed
// size (a multiple of the allocation granularity). A segment is mapped only
// when asked for (segmapGetSegment), counts its users, and stays at the same
// address until it is unmapped. Asking for a segment beyond the end grows the
// file (never shrinks it; existing views keep their addresses), with the disk
// space reserved: on a full disk the growth fails (NULL, last error
// OS_ERROR_DISK_FULL) instead of handing out a segment whose first store
// would raise SIGBUS. When the owner sets a view limit and more views than
// that are mapped, the least recently used segments that nobody uses (and
// that are not below the first evictable segment) are written back and
// unmapped until the count is back at the limit, before another one is
// mapped. A view whose write-back fails stays mapped, and the failure is
// reported by the next segmapFlush or segmapClose that covers it. Dirty pages
// reach the disk at the owner's sync points (segmapFlush, segmapClose). The
// map holds one file descriptor, whatever the number of views.
//
// Every operation except segmapFlushViews serialises on the map's own lock,
// so the map may be shared between threads. Callers pair each
// segmapGetSegment with a segmapRelease once they no longer use the address:
// a segment in use is never evicted. After segmapClose every operation
// answers -1 (NULL) until the map is opened again through the same holder.
// The node table and the XML structure store of the engine keep their record
// files in segmented maps.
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
constexpr int SEGMAP_ERR_ARG = -1;     // bad or closed map, bad segment number, or a segment not in use
constexpr int SEGMAP_ERR_MEMORY = -2;  // no memory
constexpr int SEGMAP_ERR_IO = -3;      // the file could not be grown (full disk), mapped or written back

// Largest segment size segmapSegmentSize(NULL) rounds the granularity down to.
constexpr int64_t SEGMAP_SEGMENT_BASE = 65536;

struct SegmapSegment {
  void *view;      // first byte of the mapped segment, NULL when not mapped
  OsMap *mapping;  // the platform view behind it
  uint32_t stamp;  // last-use stamp (0 when not mapped)
  int32_t uses;    // users holding the address
  int32_t writeFailed;  // 1 when writing the view back failed and no flush has reported it yet
};

struct SegmentedMap {
  int fd;                  // the open file (shared by every view), -1 when none
  int mapped;              // 1 once the file covers segmentCount segments
  int64_t segmentSize;     // bytes per segment, fixed at creation
  int32_t segmentCount;    // segments the file covers
  int32_t viewCount;       // segments mapped now
  int32_t viewLimit;       // set by the owner: 0 no limit, else evict when more are mapped
  int32_t firstEvictable;  // set by the owner: segments below it are never evicted
  int32_t flags;           // SEGMAP_FLAG_*
  uint32_t stampCounter;   // use-stamp counter
  SegmapSegment *segments; // segmentCount entries
  OsCriticalSection *lock; // held by every operation; NULL once closed
};

// Opens name into a new map (*ppMap holding NULL), opens name again into a
// map that segmapClose closed (it keeps its segment size, view limit and
// first evictable segment), or grows the open map *ppMap holds (the growing
// path; name is then not used): the file covers at least minSegments
// segments afterwards, extended with zero bytes (their space reserved on the
// disk) when it is writable. Without SEGMAP_OPEN_CREATE a missing file gives
// NULL. The segment size of a new map is segmapSegmentSize(NULL) times
// multiplier (>= 1). Returns the map, or NULL; on failure a new map is not
// made (*ppMap stays NULL) and an existing map is left as it was (open or
// closed). The map is closed with segmapClose and then freed by its owner
// with free().
SegmentedMap *segmapOpen(const char *name, SegmentedMap **ppMap, int32_t minSegments, int32_t flags,
                         int32_t multiplier);

// The map's segment size; for NULL the system allocation granularity when it
// is 65536 or more, else the largest multiple of it not above 65536.
int64_t segmapSegmentSize(SegmentedMap *map);

// The address of segment n (mapped now when it is not, the file grown to
// n * 11 / 10 + 10 segments when n lies beyond its end); its use count goes
// up by one. NULL when it cannot be mapped (the use count is then unchanged;
// osErrorGetWin32 gives OS_ERROR_DISK_FULL when the disk could not hold the
// grown file).
void *segmapGetSegment(SegmentedMap *map, int32_t n);

// Lowers segment n's use count by one and returns the new count; -1 for a
// bad map or segment, or a segment nobody uses.
int32_t segmapRelease(SegmentedMap *map, int32_t n);

// Writes segment n's view (every mapped view for -1) back to the file and
// waits for it. 0, -1 for bad arguments, -3 when writing failed now or when
// an earlier write-back of the segment (one of the segments for -1) failed
// since the last flush that covered it (an eviction's, say).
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
// frees it (or opens it again with segmapOpen). 0, -1 for NULL or a closed
// map, -3 when some view could not be written back (now or earlier, unreported).
int segmapClose(SegmentedMap *map);
