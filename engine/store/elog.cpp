/*
 * Passes printf-style messages from any thread into one shared set of log streams, and builds,
 * replaces and closes that set. The four writers made by the macro differ only in the type bit
 * they hand to elogWriteV, which adds the thread's slot number and writes under the read lock.
 * Configuring and closing take the same lock for writing, so they wait for messages in progress.
 * While no set exists, messages are dropped.
 */
#include "engine/store/elog.h"

#include <mutex>

#include "engine/core/enginerun.h"
#include "foundation/rwlock.h"
#include "service/globallog.h"
#include "service/logconfig.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

const char *const kTypeNames[] = {"APPLICATION", "QUERY", "INDEX", "QUERYTERMS"};
// Matched to kTypeNames by position; both arrays must keep the length 4 that elogConfigure passes
// on.
const uint32_t kTypeBits[] = {ELOG_APPLICATION, ELOG_QUERY, ELOG_INDEX, ELOG_QUERYTERMS};

LogStreamSet *g_set = nullptr;  // guarded by the log lock

// The log lock, ready on first use (the start-up creates it before the
// settings are read; tests write without an engine start).
RwLock *logLock() {
  static RwLock lock;
  static std::once_flag once;
  std::call_once(once, [] { rwlockInit(&lock); });
  return &lock;
}

}  // namespace

void elogWriteV(uint32_t typeBit, int32_t level, const char *format, va_list args) {
  if (!format) return;
  RwLock *lock = logLock();
  rwlockReadLock(lock);
  // The read lock is held through the whole write, not just the test of g_set, so the set cannot
  // be closed midway.
  if (g_set) logWriteV(g_set, level, typeBit, engineCurrentSlotNumber(), format, args);
  rwlockReadUnlock(lock);
}

#define ELOG_WRITER(name, bit)                          \
  void name(int32_t level, const char *format, ...) {   \
    va_list args;                                       \
    va_start(args, format);                             \
    elogWriteV(bit, level, format, args);               \
    va_end(args);                                       \
  }
ELOG_WRITER(elogApplication, ELOG_APPLICATION)
ELOG_WRITER(elogQuery, ELOG_QUERY)
ELOG_WRITER(elogIndex, ELOG_INDEX)
ELOG_WRITER(elogQueryTerms, ELOG_QUERYTERMS)
#undef ELOG_WRITER

int elogConfigure(const ConfigFile *cfg) {
  RwLock *lock = logLock();
  rwlockWriteLock(lock);
  // The old set goes first, so a failed configuration has no earlier streams to fall back on.
  if (g_set) logCloseAll(&g_set);
  int rc = logConfigure(&g_set, cfg, kTypeNames, kTypeBits, 4);
  // Failures go to the global log, since the writers above would ask for the lock this thread
  // already holds.
  if (rc == LOG_ERR_DIRECTORY) {
    logPrintf("Error: Unable to create log streams. Cannot create log directory. Exiting\n");
  } else if (rc == LOG_ERR_ARG) {
    logPrintf("Error: Unable to create log streams. Bad parameter. Exiting\n");
  } else if (rc != 0) {
    logPrintf("Error: Unable to create log streams. Internal Error %d. Exiting\n", rc);
  } else if (logAddHistoryStream(g_set, ELOG_HISTORY_NAME, ELOG_HISTORY_SIZE) != 0) {
    logPrintf("Error: Unable to create log stream for history list\n");
  }
  rwlockWriteUnlock(lock);
  return rc;
}

void elogOpen(const ConfigFile *cfg) {
  if (elogConfigure(cfg) != 0) serviceExit(-1);
}

void elogClose() {
  RwLock *lock = logLock();
  rwlockWriteLock(lock);
  if (g_set) logCloseAll(&g_set);
  rwlockWriteUnlock(lock);
}

LogStreamSet *elogGetHandle() {
  RwLock *lock = logLock();
  rwlockReadLock(lock);
  LogStreamSet *set = g_set;
  rwlockReadUnlock(lock);
  return set;
}
