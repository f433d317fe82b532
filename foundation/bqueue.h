// bqueue: BoundedQueue, a fixed-size ring of pointers shared between threads
// (the service shell's error queue is one). Putting and taking never wait: a
// free-slot and an item semaphore are polled with a zero time-out, so a full
// or empty queue is reported at once; the mutex is held only while the ring is
// updated. Every function may be called from any thread. The queue never owns
// its items: the owner drains it (bqueueGet) before bqueueDestroy.
// Results are 0 or the negative codes below.
#pragma once

#include <cstdint>

struct OsMutex;
struct OsSemaphore;

constexpr int BQUEUE_OK = 0;            // done
constexpr int BQUEUE_ERR_ARG = -1;      // bad argument
constexpr int BQUEUE_ERR_MEMORY = -2;   // memory or a synchronisation object could not be had
constexpr int BQUEUE_ERR_STOPPED = -5;  // a bqueueForEach callback answered nonzero
constexpr int BQUEUE_ERR_NOWAIT = -9;   // shut down, or no free slot / no item signalled
constexpr int BQUEUE_ERR_RING = -10;    // the ring was full (put) or empty (get) after all

// Largest count of either semaphore.
constexpr int32_t BQUEUE_SEMAPHORE_MAX = 0x7fffffff;

struct BoundedQueue {
  void **slots;             // capacity pointers
  int32_t count;            // items in the queue
  int32_t putIndex;         // next slot to fill (modulo capacity)
  int32_t getIndex;         // oldest item (modulo capacity)
  int32_t capacity;         // at least 1
  int32_t extra;            // at least 1; kept for the owner
  OsMutex *mutex;           // guards the fields above
  OsSemaphore *freeSlots;   // initial count = capacity
  OsSemaphore *items;       // initial count 0
  volatile int32_t shutdown;  // when set every operation answers BQUEUE_ERR_NOWAIT
};

// Called by bqueueForEach with each queued item (oldest first), the three
// user values and the item's ordinal among those visited so far (from 0);
// nonzero stops the walk.
typedef int (*BqueueVisitFn)(void *item, void *user1, void *user2, void *user3, int32_t ordinal);

// Creates an empty queue into *ppQueue (which must hold NULL; stays NULL on
// failure). 0; -1 for a bad holder, capacity < 1 or extra < 1; -2 when memory
// or a synchronisation object cannot be had.
int bqueueCreate(BoundedQueue **ppQueue, int32_t capacity, int32_t extra);

// Frees the ring and its synchronisation objects (not the items still in it)
// and clears the holder; accepts NULL. No other thread may use the queue.
void bqueueDestroy(BoundedQueue **ppQueue);

// Appends item (not NULL) without waiting: 0; -9 when shut down or full;
// -10 when the ring proved full after all; -1 for a NULL queue or item.
int bqueuePut(BoundedQueue *queue, void *item);

// Takes the oldest item into *pItem (which must hold NULL) without waiting:
// 0; -9 when shut down or empty; -10 when the ring proved empty after all;
// -1 for bad arguments.
int bqueueGet(BoundedQueue *queue, void **pItem);

// Under the mutex, calls fn for each queued non-NULL item from the oldest;
// *pVisited receives the number of items for which fn answered 0. 0; -5 at
// the first callback that answers nonzero; -9 when shut down; -1 for bad
// arguments. fn must not call back into the same queue.
int bqueueForEach(BoundedQueue *queue, int32_t *pVisited, BqueueVisitFn fn, void *user1, void *user2,
                  void *user3);

// Marks the queue shut down: from then on every operation answers -9.
void bqueueShutdown(BoundedQueue *queue);
