#include "service/cfglog.h"

#include "foundation/str.h"
#include "service/logstream.h"

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// The one configuration log of the process, guarded by its own mutex so that
// open, write and close may come from any thread.
std::mutex cfglogMutex;
LogStreamSet *cfglogSet = nullptr;

constexpr int64_t CFGLOG_MAX_SIZE = 4194304;
constexpr int32_t CFGLOG_LEVEL_STOPPED = 3;

// Writes one message; the mutex is held and the log is open.
void cfglogWriteLocked(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void cfglogWriteLocked(int32_t level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  logWriteV(cfglogSet, level, 1, 0, format, args);
  va_end(args);
}

void cfglogCloseLocked() {
  if (!cfglogSet) return;
  cfglogWriteLocked(CFGLOG_LEVEL_STOPPED, "Logging stopped\n");
  logCloseAll(&cfglogSet);
}

}  // namespace

int cfglogOpen(const char *programName) {
  if (!programName || !*programName) return -1;
  std::string name(programName);
  if (const char *exe = strFindNoCase(programName, ".exe")) name.resize(static_cast<size_t>(exe - programName));
  name += "cfg.log";

  std::lock_guard<std::mutex> hold(cfglogMutex);
  cfglogCloseLocked();
  LogStreamSet *set = nullptr;
  int rc = logCreateSet(&set);
  if (rc != LOG_OK) return rc;
  rc = logAddStream(set, name.c_str(), 0, LOG_MATCH_GREATER_OR_EQUAL, 1, CFGLOG_MAX_SIZE, 1, 1, 1, 0);
  if (rc < 0) {
    logCloseAll(&set);
    return rc;
  }
  cfglogSet = set;
  return 0;
}

void cfglogWrite(int32_t level, const char *format, ...) {
  std::lock_guard<std::mutex> hold(cfglogMutex);
  if (!cfglogSet) return;
  va_list args;
  va_start(args, format);
  logWriteV(cfglogSet, level, 1, 0, format, args);
  va_end(args);
}

void cfglogClose() {
  std::lock_guard<std::mutex> hold(cfglogMutex);
  cfglogCloseLocked();
}
