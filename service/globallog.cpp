#include "service/globallog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/timeutil.h"
#include "platform/oserror.h"
#include "platform/osfile.h"

namespace {

std::mutex g_globalLogLock;  // guards the name only, never held while writing
std::string g_globalLogName;

std::string logGetGlobalName() {
  std::lock_guard<std::mutex> hold(g_globalLogLock);
  return g_globalLogName;
}

// Appends the bytes to the file with one write(2) on a descriptor opened
// with O_APPEND, so that the kernel puts each message whole at the end of
// the file, whatever its length and whatever other threads and processes
// write at the same time (stdio would cut a long message into pieces at its
// buffer size). '\\' separators of a configured name are read as '/', and
// the descriptor is never inherited by a spawned program.
void logAppendToFile(const std::string &name, const std::string &bytes) {
  char *native = fileNativePath(name.c_str());
  if (!native) return;
  int fd = -1;
  int rc = osFileOpen(native, OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_APPEND, OS_FILE_MODE_DEFAULT, &fd);
  free(native);
  if (rc != OS_OK) return;
  osFileWrite(fd, bytes.data(), bytes.size());
  osFileClose(fd);
}

}  // namespace

void logSetGlobalPath(const char *name, int append) {
  if (!name || strlen(name) >= static_cast<size_t>(LOG_GLOBAL_PATH_MAX)) return;
  {
    std::lock_guard<std::mutex> hold(g_globalLogLock);
    g_globalLogName = name;
  }
  FILE *f = fileOpen(name, append ? "a" : "w");
  if (f) fileClose(f);
}

void logWriteGlobalV(FILE *echo, const char *format, va_list args) {
  std::string name = logGetGlobalName();
  if (name.empty()) return;
  std::string message;
  if (!format) {
    message = "NULL\n";
  } else {
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed > 0) {
      message.resize(static_cast<size_t>(needed) + 1);
      vsnprintf(message.data(), message.size(), format, args);
      message.resize(static_cast<size_t>(needed));
    }
  }
  char *stamp = platDateTimeString();
  std::string line = std::string(stamp ? stamp : "") + ":" + message;
  free(stamp);
  logAppendToFile(name, line);
  if (echo) {
    fwrite(message.data(), 1, message.size(), echo);
    fflush(echo);
  }
}

void logPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  logWriteGlobalV(nullptr, format, args);
  va_end(args);
}

void logLine(const char *text) { logPrintf("%s\n", text ? text : ""); }

char *logGetGlobalDirectory() { return static_cast<char *>(calloc(1, 1)); }
