#include "foundation/dir.h"

#include "foundation/wildcard.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/str.h"
#include "foundation/strlist.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfileextra.h"
#include "platform/osthread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string name;
  bool isDir;  // a real directory (links are never walked into)
};

std::mutex g_hookLock;
DirTestHooks g_hooks = {nullptr, nullptr, nullptr};
bool g_hooksSet = false;

DirTestHooks dirCurrentHooks() {
  std::lock_guard<std::mutex> hold(g_hookLock);
  return g_hooksSet ? g_hooks : DirTestHooks{nullptr, nullptr, nullptr};
}

bool dirIsSeparator(char c) { return c == '/' || c == '\\'; }

std::string dirSystemName(const std::string &path) {
  std::string r(path);
  for (char &c : r)
    if (c == '\\') c = '/';
  return r;
}

std::string dirWithSeparator(const char *path) {
  std::string r(path);
  if (r.empty() || !dirIsSeparator(r.back())) r += '/';
  return r;
}

// Lists a directory, sorted by name; 0 or the Win32-style code of the failure.
uint32_t dirReadEntries(const std::string &path, std::vector<Entry> &out) {
  out.clear();
  OsDir *d = nullptr;
  if (osDirOpen(&d, dirSystemName(path).c_str()) != 0) {
    uint32_t code = osErrorGetWin32();
    if (code == OS_ERROR_FILE_NOT_FOUND) code = OS_ERROR_PATH_NOT_FOUND;
    return code ? code : OS_ERROR_GEN_FAILURE;
  }
  OsDirEntry e;
  int rc;
  while ((rc = osDirRead(d, &e)) == 1) out.push_back({e.name, e.isDir && !e.isLink});
  osDirClose(&d);
  if (rc < 0) {
    uint32_t code = osErrorGetWin32();
    return code ? code : OS_ERROR_GEN_FAILURE;
  }
  std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
  return 0;
}

bool dirMatchFile(const char *patterns, const std::string &name) {
  return strMatchListNoCase(patterns, name.c_str(), ",") != 0;
}

}  // namespace

int dirWalk(const char *directory, const char *patterns, DirWalkCallback callback, void *context, int recursive) {
  // An empty name is no directory: with the separator added it would name
  // the root of the file system (and a tree deletion would start there).
  if (!directory || !*directory || !callback) return -1;
  std::string given(directory);
  std::string withSep = dirWithSeparator(directory);
  std::vector<Entry> entries;
  if (dirReadEntries(withSep, entries) != 0) return -1;
  for (const Entry &e : entries) {
    if (e.isDir) {
      if (recursive && !dirIsDotEntry(e.name.c_str())) dirWalk((withSep + e.name).c_str(), patterns, callback, context, 1);
    } else if (dirMatchFile(patterns, e.name)) {
      callback(given.c_str(), e.name.c_str(), context);
    }
  }
  callback(given.c_str(), "", context);
  return 0;
}

uint32_t dirWalkWithTimes(const char *directory, const char *patterns, DirWalkTimesCallback callback,
                          void *context, int recursive, const char *includeDirs) {
  return dirWalkWithTimesEx(directory, patterns, callback, context, recursive, includeDirs, nullptr, 0, nullptr);
}

uint32_t dirWalkWithTimesEx(const char *directory, const char *patterns, DirWalkTimesCallback callback,
                            void *context, int recursive, const char *includeDirs, const char *excludeDirs,
                            int retryCount, const uint32_t *retryCodes) {
  if (!directory || !*directory || !callback) return OS_ERROR_INVALID_PARAMETER;
  std::string given(directory);
  std::string withSep = dirWithSeparator(directory);
  DirTestHooks hooks = dirCurrentHooks();
  auto retryable = [&](uint32_t code) {
    if (code == DIR_WALK_NETWORK_ERROR) return true;
    for (int i = 0; retryCodes && i < retryCount; ++i)
      if (retryCodes[i] == code) return true;
    return false;
  };

  uint32_t result = 0;
  std::string remembered;  // the last name seen, for going on after a restart
  bool haveRemembered = false;
  bool listed = false;
  int retries = 0;
  int64_t lastCreated = 0;
  for (;;) {
    std::vector<Entry> entries;
    uint32_t failure = dirReadEntries(withSep, entries);
    if (failure == 0) {
      listed = true;
      for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        if (haveRemembered && e.name <= remembered) continue;
        if (hooks.failRead) {
          failure = hooks.failRead(hooks.ctx, withSep.c_str(), static_cast<int>(i));
          if (failure != 0) break;
        }
        remembered = e.name;
        haveRemembered = true;
        std::string full = withSep + e.name;
        int64_t created = 0, written = 0, accessed = 0;
        osFileGetTimes(dirSystemName(full).c_str(), &created, &written, &accessed);
        lastCreated = created;
        if (e.isDir) {
          if (!recursive || dirIsDotEntry(e.name.c_str())) continue;
          std::string sub = full + "/";
          bool include = !includeDirs || !*includeDirs || strMatchList(includeDirs, sub.c_str(), ",");
          bool exclude = excludeDirs && *excludeDirs && strMatchListNoCase(excludeDirs, sub.c_str(), ",");
          if (include && !exclude)
            result = dirWalkWithTimesEx(sub.c_str(), patterns, callback, context, 1, includeDirs, excludeDirs,
                                        retryCount, retryCodes);
        } else if (dirMatchFile(patterns, e.name)) {
          callback(given.c_str(), e.name.c_str(), created, written, accessed, context);
        }
      }
    }
    if (failure == 0 || failure == DIR_WALK_NO_MORE_FILES) break;
    if (!retryable(failure) || ++retries > DIR_WALK_RETRY_LIMIT) {
      result = failure;
      break;
    }
    if (hooks.sleepMs)
      hooks.sleepMs(hooks.ctx, DIR_WALK_RETRY_PAUSE_MS);
    else
      osThreadSleep(DIR_WALK_RETRY_PAUSE_MS);
  }
  if (listed) callback(withSep.c_str(), "", lastCreated, 0, 0, context);
  return result;
}

int dirIsDotEntry(const char *name) {
  return name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) ? 1 : 0;
}

int dirExists(const char *path) {
  if (!path || !*path) return 0;
  OsFileInfo info;
  if (osFileStat(dirSystemName(path).c_str(), &info) != 0) return 0;
  return info.isDir ? 1 : 0;
}

int dirCreate(const char *path, int /*mode*/) {
  if (!path || !*path) return -1;
  return osDirCreate(dirSystemName(path).c_str(), 0777) == 0 ? 0 : -1;
}

int dirRemove(const char *path) {
  if (!path || !*path) return -1;
  return osDirRemove(dirSystemName(path).c_str()) == 0 ? 0 : -1;
}

int dirCreatePath(const char *path) {
  if (!path || !*path) return 0;
  std::string p(path);
  std::string prefix;
  if (p.size() >= 2 && dirIsSeparator(p[0]) && dirIsSeparator(p[1]))
    prefix = "//";  // a network path keeps its two separators
  else if (dirIsSeparator(p[0]))
    prefix = "/";
  size_t i = 0;
  bool any = false;
  while (i < p.size()) {
    while (i < p.size() && dirIsSeparator(p[i])) ++i;
    size_t start = i;
    while (i < p.size() && !dirIsSeparator(p[i])) ++i;
    if (i == start) break;
    prefix.append(p, start, i - start);
    any = true;
    OsFileInfo info;
    if (osFileStat(prefix.c_str(), &info) != 0) osDirCreate(prefix.c_str(), 0777);
    prefix += '/';
  }
  if (!any) return dirExists(prefix.c_str());
  return dirExists(prefix.c_str());
}

int dirDeleteTreeCallback(const char *directory, const char *name, void *context) {
  if (!directory || !name) return 0;
  if (*name) {
    char *path = filePathJoin(directory, name);
    if (path) fileDelete(path);
    std::free(path);
  } else if (context && *static_cast<int *>(context) && std::strpbrk(directory, "/\\")) {
    dirRemove(directory);
  }
  return 0;
}

int dirDeleteTree(const char *directory, int recursive, int removeDirs) {
  int flag = removeDirs;
  dirWalk(directory, "*", dirDeleteTreeCallback, &flag, recursive);
  return 1;
}

int dirDeleteFiles(const char *directory, int recursive) { return dirDeleteTree(directory, recursive, 0); }

int dirListCallback(const char *directory, const char *name, void *context) {
  DirListContext *c = static_cast<DirListContext *>(context);
  if (!c || !directory || !name) return 0;
  if (!*name) {
    strlistAdd(c->dirs, directory);
  } else {
    char *path = filePathJoin(directory, name);
    if (path) strlistAdd(c->files, path);
    std::free(path);
  }
  return 0;
}

static int dirEnsureLists(StringList **dirs, StringList **files) {
  if (!dirs || !files) return -1;
  if (!*dirs) *dirs = strlistCreate(0);
  if (!*files) *files = strlistCreate(0);
  return *dirs && *files ? 0 : -1;
}

int dirListEx(const char *directory, int recursive, StringList **dirs, StringList **files) {
  if (dirEnsureLists(dirs, files) != 0) return -1;
  DirListContext c = {*dirs, *files};
  dirWalk(directory, "*", dirListCallback, &c, recursive);
  return 0;
}

int dirList(const char *directory, StringList **dirs, StringList **files) {
  return dirListEx(directory, 0, dirs, files);
}

int dirListSortedCallback(const char *directory, const char *name, int64_t created, int64_t written,
                          int64_t accessed, void *context) {
  DirEntryList *list = static_cast<DirEntryList *>(context);
  if (!list || list->failed) return 0;
  if (list->count >= list->capacity) {
    int32_t capacity = list->capacity < 4 ? 4 : list->capacity * 2;
    void *grown = std::realloc(list->entries, sizeof(DirEntry) * static_cast<size_t>(capacity));
    if (!grown) {
      list->failed = 1;
      return 0;
    }
    list->entries = static_cast<DirEntry *>(grown);
    list->capacity = capacity;
  }
  DirEntry &e = list->entries[list->count];
  e.directory = strDup(directory ? directory : "");
  e.name = strDup(name ? name : "");
  e.created = created;
  e.written = written;
  e.accessed = accessed;
  e.tag = list->tag;
  if (!e.directory || !e.name) {
    std::free(e.directory);
    std::free(e.name);
    list->failed = 1;
    return 0;
  }
  list->count++;
  return 0;
}

int dirEntryCompareName(const void *a, const void *b) {
  const DirEntry *x = static_cast<const DirEntry *>(a);
  const DirEntry *y = static_cast<const DirEntry *>(b);
  return std::strcmp(x->name, y->name);
}

int dirListSorted(const char *directory, const char *patterns, int32_t tag, StringList **dirs, StringList **files) {
  if (dirEnsureLists(dirs, files) != 0) return -1;
  DirEntryList list = {nullptr, 0, 0, tag, 0};
  dirWalkWithTimes(directory, patterns, dirListSortedCallback, &list, 0, "*");
  int rc = list.failed ? -2 : 0;
  if (!list.failed && list.count > 0) {
    std::qsort(list.entries, static_cast<size_t>(list.count), sizeof(DirEntry), dirEntryCompareName);
    for (int32_t i = 0; i < list.count; ++i) {
      DirEntry &e = list.entries[i];
      if (!*e.name) {
        strlistAdd(*dirs, e.directory);
      } else {
        char *path = filePathJoin(e.directory, e.name);
        if (path) strlistAdd(*files, path);
        std::free(path);
      }
    }
  }
  for (int32_t i = 0; i < list.count; ++i) {
    std::free(list.entries[i].directory);
    std::free(list.entries[i].name);
  }
  std::free(list.entries);
  return rc;
}

char *dirGetCurrent(char *buffer, int size) {
  if (!buffer || size < 1) return buffer;
  buffer[0] = '\0';
  char *cwd = nullptr;
  if (osDirGetCurrent(&cwd) == 0 && cwd) {
    size_t n = std::strlen(cwd);
    if (n < static_cast<size_t>(size)) std::memcpy(buffer, cwd, n + 1);
  }
  std::free(cwd);
  return buffer;
}

int dirSetCurrent(const char *path) {
  if (!path || !*path) return 0;
  return osDirSetCurrent(dirSystemName(path).c_str()) == 0 ? 1 : 0;
}

void dirSetTestHooks(const DirTestHooks *hooks) {
  std::lock_guard<std::mutex> hold(g_hookLock);
  if (hooks) {
    g_hooks = *hooks;
    g_hooksSet = true;
  } else {
    g_hooks = DirTestHooks{nullptr, nullptr, nullptr};
    g_hooksSet = false;
  }
}
