/*
 * Maps whole files into memory and keeps a table from view address to mapping, so that callers
 * hold only the plain address and later flush, measure, grow or unmap by it. Growing is built from
 * the other steps: flush the old view, take the engine's write lock, unmap, map again at the new
 * size and clear the added bytes. The table's own lock covers single lookups and changes, not the
 * use of a view. The remaining functions are independent helpers for sentence breaking, conversion
 * errors, disk space, paths and short texts.
 */
#include "engine/store/enginemap.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <unordered_map>

#include "engine/core/enginerun.h"
#include "engine/store/enginesettings.h"
#include "foundation/file.h"
#include "foundation/str.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osmap.h"
#include "service/logstream.h"
#include "service/serviceutils.h"
#include "text/sentencebreak.h"

namespace {

// The mappings behind the views handed out, by view address.
std::mutex g_viewsLock;
std::unordered_map<const void *, OsMap *> &views() {
  // Allocated once and never deleted, so the table still exists for code that runs while the
  // process exits.
  static auto *table = new std::unordered_map<const void *, OsMap *>();
  return *table;
}

// The lock is released before the mapping is used, so the caller must see to it that no other
// thread unmaps the view meanwhile.
OsMap *findView(const void *view) {
  std::lock_guard<std::mutex> hold(g_viewsLock);
  auto it = views().find(view);
  return it == views().end() ? nullptr : it->second;
}

// The system's number and text of the thread's last error.
struct LastError {
  int number;
  char text[256];
  // Build this right after the failing call, because later system calls may change the error
  // number. The text may come back in this buffer or in another place; it is copied only in the
  // second case, as a buffer must not be printed onto itself.
  LastError() : number(osErrorGet()) {
    const char *t = number ? osErrorGetText(number, text, sizeof text) : nullptr;
    if (!t || !*t) std::snprintf(text, sizeof text, "Unknown Error\n");
    else if (t != text) std::snprintf(text, sizeof text, "%s", t);
  }
};

const char *nameOf(const char *name) { return name ? name : "NULL"; }

// Opens and maps the file; the open descriptor is closed again (the mapping
// keeps its own).
OsMap *mapWhole(const char *name, int64_t size) {
  // Read once, so that the open mode, the size check and the mapping mode agree within one call.
  bool readOnly = engineReadOnly.load() != 0;
  int fd = -1;
  if (!name || size <= 0 ||
      osFileOpen(name, readOnly ? OS_OPEN_READ : OS_OPEN_READWRITE, OS_FILE_MODE_DEFAULT, &fd) != OS_OK) {
    // A size of 0 or less never reaches the open, so the message needs an error number of its own.
    if (name && size <= 0) osErrorSet(EINVAL);
    LastError e;
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to open file for memory mapped file %s. CreateFile - %d:%s",
                    nameOf(name), e.number, e.text);
    return nullptr;
  }
  int64_t fileSize = 0;
  int rc = osFileGetSize(fd, &fileSize);
  if (rc == OS_OK) {
    if (readOnly && fileSize < size) {
      // A read-only view past the end of its file would fault its readers.
      osErrorSet(EINVAL);
      rc = OS_ERR_SYSTEM;
    } else if (!readOnly && fileSize < size) {
      // Only the missing tail is reserved: a file of 65536 bytes mapped at 196608 reserves 131072
      // bytes from offset 65536.
      rc = osFileReserve(fd, fileSize, size - fileSize);
    }
  }
  if (rc != OS_OK) {
    // Taken before the descriptor is closed, since closing could replace the error being reported.
    LastError e;
    elogApplication(LOG_LEVEL_ERROR,
                    "Error: Failed to create file mapping for memory mapped file %s. CreateFileMapping - %d:%s",
                    nameOf(name), e.number, e.text);
    osFileClose(fd);
    return nullptr;
  }
  OsMap *map = nullptr;
  if (osMapCreate(&map, fd, 0, size, readOnly ? OS_MAP_READ : OS_MAP_WRITE) != OS_OK) {
    LastError e;
    elogApplication(LOG_LEVEL_ERROR,
                    "Error: Failed to create map view of file for memory mapped file %s. MapViewOfFile - %d:%s",
                    nameOf(name), e.number, e.text);
    osFileClose(fd);
    return nullptr;
  }
  osFileClose(fd);
  return map;
}

void *addView(OsMap *map) {
  void *view = osMapGetData(map);
  std::lock_guard<std::mutex> hold(g_viewsLock);
  views()[view] = map;
  return view;
}

// Removes the entry before the caller destroys the mapping. In the other order, a new mapping
// placed at the same address by another thread could lose its entry.
OsMap *takeView(const void *view) {
  std::lock_guard<std::mutex> hold(g_viewsLock);
  auto it = views().find(view);
  if (it == views().end()) return nullptr;
  OsMap *map = it->second;
  views().erase(it);
  return map;
}

}  // namespace

void *engineMapFile(const char *name, int64_t size) {
  OsMap *map = mapWhole(name, size);
  return map ? addView(map) : nullptr;
}

void engineFlushMapFile(const char *name, void *view) {
  OsMap *map = findView(view);
  // An address that is not in the table counts as a failed flush and so ends the process too.
  int rc = map ? osMapSync(map) : (osErrorSet(EINVAL), OS_ERR_SYSTEM);
  if (rc == OS_OK) return;
  LastError e;
  elogApplication(LOG_LEVEL_ERROR, "Error: Failed to flush memory mapped file to disk %s - %d:%s", nameOf(name),
                  e.number, e.text);
  serviceExit(-1);
}

// The name serves only the message. Unmapping an unknown view, or the same one twice, logs an
// error and touches no mapping; the result is 0 either way.
int engineUnmapFile(const char *name, void *view) {
  OsMap *map = takeView(view);
  if (!map) {
    osErrorSet(EINVAL);
    LastError e;
    elogApplication(LOG_LEVEL_ERROR, "Error: Failed to un-map memory mapped file %s - %d:%s", nameOf(name), e.number,
                    e.text);
    return 0;
  }
  osMapDestroy(&map);
  return 0;
}

int64_t engineGetMapSize(const void *view) {
  OsMap *map = findView(view);
  return map ? osMapGetLength(map) : -1;
}

void *engineGrowMapFile(const char *name, int64_t oldSize, int64_t newSize, void *view, int releaseReadLock,
                        int alreadyWriteLocked) {
  // From here until the write lock is taken other threads may change the engine's state, so the
  // caller must read again whatever it learned under its read lock.
  if (releaseReadLock && !alreadyWriteLocked) engineUnlock();
  char saved[ENGINE_ACTIVITY_SIZE];
  int32_t slot = engineCurrentSlotNumber();
  engineGetActivity(slot, saved, sizeof saved);
  char line[ENGINE_ACTIVITY_SIZE];
  std::snprintf(line, sizeof line, "Memory mapped file sync: %s, %" PRId64 "Kb\n", nameOf(name), oldSize / 1024);
  engineSetActivity(line);
  if (oldSize > 1000) elogIndex(LOG_LEVEL_FULL, "%s", line);
  // Flushed before the write lock is requested, so that a slow disk does not hold up the other
  // threads, unless the caller already had that lock.
  engineFlushMapFile(name, view);
  if (oldSize > 1000) elogIndex(LOG_LEVEL_FULL, "Memory mapped file sync: %s COMPLETED\n", nameOf(name));
  if (!alreadyWriteLocked) engineLock(ENGINE_LOCK_WRITE);
  // Restored only once the lock is held, so the sync text also stands while this thread waits for
  // it.
  engineSetActivity(saved);
  engineUnmapFile(name, view);
  // The old view is already gone here. A new size of 0 or less skips the mapping and ends in the
  // message below.
  OsMap *map = newSize > 0 ? mapWhole(name, newSize) : nullptr;
  if (!map) {
    elogApplication(LOG_LEVEL_ALWAYS,
                    "Unable to memory map file: \"%s\" of size %" PRId64 "Kb. Possible cause: Memory fragmentation.\n",
                    nameOf(name), newSize / 1024);
    return nullptr;
  }
  void *fresh = addView(map);
  // Growing from 65536 to 131072 clears bytes 65536 to 131071. This matters when the file was
  // already longer than oldSize, as its old contents would show there. Shrinking, or a negative
  // oldSize, clears nothing.
  if (newSize > oldSize && oldSize >= 0) std::memset(static_cast<char *>(fresh) + oldSize, 0, newSize - oldSize);
  return fresh;
}

int engineBreakSentences(ConceptParser *parser, const char *language, const char *text, const char **result,
                         int *allocated, ElogFunction log) {
  if (!result || !allocated) return 2;
  *allocated = 0;
  if (!text || !*text) {
    *result = text;
    return 0;
  }
  const char *out = nullptr;
  int broken = 0;
  int rc = sentenceBreakText(parser, text, &out, &broken);
  if (rc == SENTENCEBREAK_OK) {
    *result = out;
    *allocated = broken;
    return 0;
  }
  // A failed breaker may still have left a new text. It is freed only when flagged as allocated
  // and different from the input, so the caller's own text is never released.
  if (broken && out && out != text) free(const_cast<char *>(out));
  *result = text;
  const char *why = nullptr;
  // Each reason starts with a full stop because it follows the quoted language name: -27 for
  // "english" ends in: language "english". Invalid UTF8 in input. Other codes get the message
  // without a reason.
  switch (rc) {
    case -32: why = ". Sentence breaking library not configured in cfg file"; break;
    case -27: why = ". Invalid UTF8 in input"; break;
    case -26: why = ". Incompatible conversion types"; break;
    case -25: why = ". Missing unicode conversion table file"; break;
    case -18: why = ". Sentence breaking library not found"; break;
    case -15: why = ". I/O Error"; break;
    case -8: why = ". Bad parameter"; break;
    default: break;
  }
  if (log) {
    if (why) {
      log(LOG_LEVEL_ERROR, "Error: Unable to break sentence, for language \"%s\"%s.\n", language ? language : "", why);
    } else {
      log(LOG_LEVEL_ERROR, "Error: Unable to break sentence, for language \"%s\"\n", language ? language : "");
    }
  }
  return 2;
}

int engineReportConversionError(int code, ElogFunction log, const char *languageDirectory, int64_t length) {
  if (code == 0 || !log) return 0;
  switch (code) {
    case -1: log(LOG_LEVEL_ERROR, "Unspecified unicode conversion error.\n"); break;
    case -2: log(LOG_LEVEL_ERROR, "Unknown encoding. Cannot convert document text.\n"); break;
    case -3:
      log(LOG_LEVEL_ERROR,
          "Error reading unicode table files, please ensure that all \"TB*.txt\" files are in the language files "
          "directory %s.  Cannot convert document text.\n",
          languageDirectory ? languageDirectory : "");
      break;
    case -4: log(LOG_LEVEL_ERROR, "Incompatible conversion types. Cannot convert document text.\n"); break;
    case -5: log(LOG_LEVEL_ERROR, "Invalid UTF8 in input. Cannot convert document text.\n"); break;
    case -6: log(LOG_LEVEL_ERROR, "Invalid parameter. Cannot convert document text.\n"); break;
    case -7:
      // The cast matches %lld on platforms where int64_t is a plain long.
      log(LOG_LEVEL_ERROR, "Memory allocation error. Length = %lld. Cannot convert document text.\n",
          static_cast<long long>(length));
      break;
    default: log(LOG_LEVEL_ERROR, "Unknown unicode conversion error.\n"); break;
  }
  return 0;
}

int engineCheckDiskSpace(const char *folder, int64_t required) {
  std::string path = folder ? folder : "";
  if (path.rfind("./", 0) == 0) {
    char *cwd = nullptr;
    // Dropping only the dot keeps the slash: "./data" under "/srv/app" becomes "/srv/app/data",
    // and the closing slash is added below. If the current directory cannot be read, the relative
    // path is used as it is.
    if (osDirGetCurrent(&cwd) == OS_OK && cwd) path = std::string(cwd) + path.substr(1);
    std::free(cwd);
  }
  if (path.empty() || path.back() != '/') path += '/';
  uint64_t freeBytes = 0;
  char *why = nullptr;
  if (fileDiskFreeSpace(path.c_str(), &freeBytes, &why) != FILE_DISK_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Error: Unable to determine disk free space for folder %s : \"%s\"\n",
                    path.c_str(), why && *why ? why : "Unknown error");
    std::free(why);
    return 0;
  }
  std::free(why);
  // A negative requirement counts as 0 and so passes; cast directly it would become a huge
  // unsigned number.
  uint64_t need = required > 0 ? static_cast<uint64_t>(required) : 0;
  if (freeBytes < need) {
    elogApplication(LOG_LEVEL_WARNING,
                    "Warning: The drive on which %s is mounted has only %lld MB disk space remaining. The folder "
                    "requires at least %lld MB free space.\n",
                    path.c_str(), static_cast<long long>(freeBytes / 1048576),
                    static_cast<long long>(need / 1048576));
    return 0;
  }
  return 1;
}

int engineNormalisePath(const char *path, char **out) {
  if (!path || !out) return ENGINE_PATH_BAD_ARGUMENT;
  // The old value must be NULL or malloc'd, and path must not point into it, since path is read
  // after this. Later failures leave *out NULL.
  std::free(*out);
  *out = nullptr;
  std::string result;
  // At least one character must follow "./", so "./" alone is copied like other paths and ends up
  // as ".". With "/srv" as current directory, "./data/" becomes "/srv/data/" and then loses its
  // last slash.
  if (std::strlen(path) >= 3 && std::strncmp(path, "./", 2) == 0) {
    char *cwd = nullptr;
    int rc = osDirGetCurrent(&cwd);
    if (rc != OS_OK || !cwd) {
      std::free(cwd);
      return rc == OS_ERR_MEMORY ? ENGINE_PATH_NO_MEMORY : ENGINE_PATH_NO_CURRENT_DIR;
    }
    result = std::string(cwd) + "/" + (path + 2);
    std::free(cwd);
  } else {
    result = path;
  }
  if (!result.empty() && (result.back() == '/' || result.back() == '\\')) result.pop_back();
  *out = strDup(result.c_str());
  return *out ? ENGINE_PATH_OK : ENGINE_PATH_NO_MEMORY;
}

void engineCutAtLineEnd(char *text) {
  if (!text) return;
  // Without a line end strcspn gives the text's length, so the write lands on the existing
  // terminator.
  text[std::strcspn(text, "\r\n")] = '\0';
}

char *engineAllocPrintf(const char *format, const char *text) {
  if (!format || !*format || !text || !*text) return nullptr;
  // Only one "%s" (and "%%") may stand in the format.
  int conversions = 0;
  // One argument is passed later, so any further conversion would read one that is not there.
  // "100%% %s" counts one conversion and is accepted; "%5s", "%d" and a lone "%" at the end are
  // refused.
  for (const char *p = format; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
    } else if (p[1] == 's') {
      conversions++;
      p++;
    } else {
      return nullptr;
    }
  }
  if (conversions != 1) return nullptr;
  // The first pass only measures; the count leaves out the terminator, hence the added 1 below.
  int n = std::snprintf(nullptr, 0, format, text);
  if (n < 0) return nullptr;
  auto *result = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
  if (result) std::snprintf(result, static_cast<size_t>(n) + 1, format, text);
  return result;
}

int engineIsFieldPath(const char *name) {
  if (!name) return 0;
  if (std::strncmp(name, "*/", 2) == 0 || name[0] == '/') return 1;
  // Holding the shared pointer keeps the prefix text alive during the comparison, even if the
  // settings are replaced meanwhile.
  std::shared_ptr<const EngineSettings> s = settingsGet();
  const char *prefix = s && s->idxFieldPathPrefix ? s->idxFieldPathPrefix : "DOCUMENT/";
  size_t n = std::strlen(prefix);
  // An empty prefix must match nothing, but comparing 0 characters would report a match for every
  // name. With the default prefix, "document/title" matches.
  return n > 0 && strncasecmp(name, prefix, n) == 0;
}
