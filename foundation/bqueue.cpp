/*
 * Passes pointers between threads through a ring whose state is tracked twice: by two semaphores,
 * and by count under the mutex. A put takes a free-slot count, stores the item and then signals
 * it; a get does the same in the opposite direction. A count is posted only after the ring has
 * changed, so whoever takes it finds the ring ready. The shutdown flag is read before the mutex is
 * taken, so a call already past that test still completes.
 */
#include "foundation/bqueue.h"

#include "foundation/mem.h"
#include "platform/oserror.h"
#include "platform/ossync.h"

#include <cstdlib>

namespace {

bool bqueueIsShutDown(BoundedQueue *queue) { return osInterlockedRead(&queue->shutdown) != 0; }

// Polls a semaphore: true when a count was taken.
bool bqueueTryTake(OsSemaphore *semaphore) { return osSemaphoreWait(semaphore, 0) == OS_OK; }

}  // namespace

int bqueueCreate(BoundedQueue **ppQueue, int32_t capacity, int32_t extra) {
  if (!ppQueue || *ppQueue || capacity < 1 || extra < 1) return BQUEUE_ERR_ARG;
  BoundedQueue *queue = static_cast<BoundedQueue *>(memAllocZero(sizeof(BoundedQueue)));
  if (!queue) return BQUEUE_ERR_MEMORY;
  queue->capacity = capacity;
  queue->extra = extra;
  queue->slots = static_cast<void **>(memCalloc(static_cast<size_t>(capacity), sizeof(void *)));
  if (!queue->slots || osMutexCreate(&queue->mutex) != OS_OK ||
      osSemaphoreCreate(&queue->freeSlots, capacity, BQUEUE_SEMAPHORE_MAX) != OS_OK ||
      osSemaphoreCreate(&queue->items, 0, BQUEUE_SEMAPHORE_MAX) != OS_OK) {
    // The block came zeroed, so whatever was not created is still null here; this path depends on
    // the destroy calls accepting that.
    bqueueDestroy(&queue);
    return BQUEUE_ERR_MEMORY;
  }
  *ppQueue = queue;
  return BQUEUE_OK;
}

void bqueueDestroy(BoundedQueue **ppQueue) {
  if (!ppQueue || !*ppQueue) return;
  BoundedQueue *queue = *ppQueue;
  osSemaphoreDestroy(&queue->items);
  osSemaphoreDestroy(&queue->freeSlots);
  osMutexDestroy(&queue->mutex);
  free(queue->slots);
  free(queue);
  *ppQueue = nullptr;
}

int bqueuePut(BoundedQueue *queue, void *item) {
  if (!queue || !item) return BQUEUE_ERR_ARG;
  // The flag is tested first, so a queue that is shut down loses no semaphore count to a refused
  // call.
  if (bqueueIsShutDown(queue) || !bqueueTryTake(queue->freeSlots)) return BQUEUE_ERR_NOWAIT;
  osMutexWait(queue->mutex, OS_INFINITE);
  if (queue->count >= queue->capacity) {
    // The semaphore and the ring disagree; give the slot count back so that
    // they do not drift further apart.
    osMutexRelease(queue->mutex);
    osSemaphoreRelease(queue->freeSlots, 1, nullptr);
    return BQUEUE_ERR_RING;
  }
  queue->slots[queue->putIndex] = item;
  // Wraps at the end of the ring: with capacity 4, index 3 is followed by 0.
  queue->putIndex = (queue->putIndex + 1) % queue->capacity;
  queue->count++;
  osMutexRelease(queue->mutex);
  osSemaphoreRelease(queue->items, 1, nullptr);
  return BQUEUE_OK;
}

int bqueueGet(BoundedQueue *queue, void **pItem) {
  if (!queue || !pItem || *pItem) return BQUEUE_ERR_ARG;
  if (bqueueIsShutDown(queue) || !bqueueTryTake(queue->items)) return BQUEUE_ERR_NOWAIT;
  osMutexWait(queue->mutex, OS_INFINITE);
  if (queue->count <= 0) {
    osMutexRelease(queue->mutex);
    // Gives the item count back, as bqueuePut does with the slot count when the two disagree.
    osSemaphoreRelease(queue->items, 1, nullptr);
    return BQUEUE_ERR_RING;
  }
  *pItem = queue->slots[queue->getIndex];
  queue->slots[queue->getIndex] = nullptr;
  queue->getIndex = (queue->getIndex + 1) % queue->capacity;
  queue->count--;
  osMutexRelease(queue->mutex);
  osSemaphoreRelease(queue->freeSlots, 1, nullptr);
  return BQUEUE_OK;
}

int bqueueForEach(BoundedQueue *queue, int32_t *pVisited, BqueueVisitFn fn, void *user1, void *user2,
                  void *user3) {
  if (!queue || !pVisited || !fn) return BQUEUE_ERR_ARG;
  if (bqueueIsShutDown(queue)) return BQUEUE_ERR_NOWAIT;
  int result = BQUEUE_OK;
  int32_t visited = 0;
  osMutexWait(queue->mutex, OS_INFINITE);
  // Walks in queue order across the wrap: with capacity 4, getIndex 3 and count 2, it visits slots
  // 3 and 0. Nothing is removed.
  for (int32_t i = 0; i < queue->count; i++) {
    void *item = queue->slots[(queue->getIndex + i) % queue->capacity];
    if (!item) continue;
    if (fn(item, user1, user2, user3, visited) != 0) {
      result = BQUEUE_ERR_STOPPED;
      break;
    }
    visited++;
  }
  osMutexRelease(queue->mutex);
  *pVisited = visited;
  return result;
}

void bqueueShutdown(BoundedQueue *queue) {
  if (queue) osInterlockedExchange(&queue->shutdown, 1);
}
