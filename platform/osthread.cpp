/*
 * Runs a routine on a pthread and keeps its outcome in a small record that the handle and the
 * thread share by shared_ptr, so either side may go first. osThreadCreate fills the record before
 * the thread starts; threadMain stores the exit code and the done flag under the record's lock and
 * then wakes the waiters. Waiting and reading the exit code use only this record, which is why
 * they can be repeated; pthread_join or pthread_detach comes once, in osThreadDestroy.
 */
#include "platform/osthread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "platform/oserror.h"
#include "platform/oshook.h"

namespace {

// What the thread and its handle share; the last of the two frees it.
struct ThreadState {
  std::mutex lock;
  std::condition_variable ended;
  // Set together with exitCode under lock; exitCode means nothing before this is true.
  bool done = false;
  uint32_t exitCode = 0;
  OsThreadRoutine routine = nullptr;
  void *arg = nullptr;
};

// Moves the reference out of the heap box that osThreadCreate made and frees the box, so the
// record lives until this function returns even if the handle is destroyed first.
void *threadMain(void *p) {
  std::shared_ptr<ThreadState> *holder = static_cast<std::shared_ptr<ThreadState> *>(p);
  std::shared_ptr<ThreadState> state = std::move(*holder);
  delete holder;
  uint32_t code = state->routine(state->arg);
  {
    std::lock_guard<std::mutex> guard(state->lock);
    state->done = true;
    state->exitCode = code;
  }
  // Several threads may wait on the same handle, so all are woken.
  state->ended.notify_all();
  return nullptr;
}

}  // namespace

struct OsThread {
  pthread_t id;
  std::shared_ptr<ThreadState> state;
};

int osThreadCreate(OsThread **pp, OsThreadRoutine routine, void *arg, size_t stackSize) {
  if (!pp || *pp || !routine) return osErrorFailArg();
  if (int err = osHookBeforeThreadCreate()) return osErrorFailErrno(err);
  std::unique_ptr<OsThread> t(new (std::nothrow) OsThread);
  auto *holder = new (std::nothrow) std::shared_ptr<ThreadState>;
  if (!t || !holder) {
    delete holder;
    return osErrorFailErrno(ENOMEM);
  }
  try {
    t->state = std::make_shared<ThreadState>();
  } catch (...) {
    delete holder;
    return osErrorFailErrno(ENOMEM);
  }
  t->state->routine = routine;
  t->state->arg = arg;
  *holder = t->state;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize > 0) {
    long page = sysconf(_SC_PAGESIZE);
    size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
    size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = stackSize < minimum ? minimum : stackSize;
    // Rounds up to whole pages: with 4096-byte pages a size of 20000 becomes 20480.
    size = (size + pageSize - 1) / pageSize * pageSize;
    int err = pthread_attr_setstacksize(&attr, size);
    if (err != 0) {
      pthread_attr_destroy(&attr);
      delete holder;
      osErrorSet(err);
      return OS_ERR_SYSTEM;
    }
  }
  int err = pthread_create(&t->id, &attr, threadMain, holder);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    // threadMain never ran, so the box is still owned here.
    delete holder;
    osErrorSet(err);
    return err == ENOMEM || err == EAGAIN ? OS_ERR_MEMORY : OS_ERR_SYSTEM;
  }
  *pp = t.release();
  return OS_OK;
}

int osThreadWait(OsThread *t, int32_t timeoutMs) {
  if (!t) return osErrorFailArg();
  ThreadState &s = *t->state;
  std::unique_lock<std::mutex> guard(s.lock);
  if (timeoutMs < 0) {
    s.ended.wait(guard, [&] { return s.done; });
    return OS_OK;
  }
  // The steady clock keeps the deadline unaffected by changes of the wall clock.
  if (s.ended.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs),
                         [&] { return s.done; }))
    return OS_OK;
  return osErrorFailTimeout();
}

int osThreadGetExitCode(OsThread *t, uint32_t *pCode) {
  if (!t || !pCode) return osErrorFailArg();
  std::lock_guard<std::mutex> guard(t->state->lock);
  if (!t->state->done) {
    osErrorSetWin32(EBUSY, OS_ERROR_INVALID_PARAMETER);
    return OS_ERR_BUSY;
  }
  *pCode = t->state->exitCode;
  return OS_OK;
}

void osThreadDestroy(OsThread **pp) {
  if (!pp || !*pp) return;
  OsThread *t = *pp;
  bool done;
  {
    // A thread that ends just after this check is simply detached, which releases it as well.
    std::lock_guard<std::mutex> guard(t->state->lock);
    done = t->state->done;
  }
  // An ended thread is joined at once (it has at most its last few
  // instructions left); a running one is detached and cleans up after itself.
  if (done)
    pthread_join(t->id, nullptr);
  else
    pthread_detach(t->id);
  delete t;
  *pp = nullptr;
}

int osThreadIsCurrent(OsThread *t) { return t && pthread_equal(t->id, pthread_self()) ? 1 : 0; }

uint64_t osThreadGetCurrentId() { return static_cast<uint64_t>(gettid()); }

void osThreadSleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
  // nanosleep writes the remaining time back to ts, so a sleep interrupted by a signal goes on
  // with the rest.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
