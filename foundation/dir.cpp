/*
 * Walks directory trees, and lists, deletes and creates directories on top of the platform layer.
 * A walk opens the top by its path and then goes down through open directories: dirReadEntries
 * takes a sorted snapshot of one directory, files are reported to a callback, subdirectories are
 * walked in turn, and at the end the directory itself is reported with an empty name. The list
 * functions collect these reports through callbacks, while dirDeleteTree has a walk of its own.
 * The test hooks are the state shared between calls, kept under g_hookLock.
 */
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
DirTestHooks g_hooks = {nullptr, nullptr, nullptr, nullptr};
bool g_hooksSet = false;

DirTestHooks dirCurrentHooks() {
  std::lock_guard<std::mutex> hold(g_hookLock);
  return g_hooksSet ? g_hooks : DirTestHooks{nullptr, nullptr, nullptr, nullptr};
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

// The Win32-style code of the failure the platform layer just reported.
uint32_t dirLastFailure() {
  // Has to run right after the failing call. A code of 0 becomes a general failure, because the
  // callers use 0 for success.
  uint32_t code = osErrorGetWin32();
  if (code == OS_ERROR_FILE_NOT_FOUND) code = OS_ERROR_PATH_NOT_FOUND;
  return code ? code : OS_ERROR_GEN_FAILURE;
}

// Opens the top directory of a walk (by its path, as the caller names it);
// 0 or the Win32-style code of the failure.
uint32_t dirOpenTop(const std::string &path, OsDir **d) {
  return osDirOpen(d, dirSystemName(path).c_str()) == 0 ? 0 : dirLastFailure();
}

// Lists an open directory from its start, sorted by name; 0 or the
// Win32-style code of the failure. path is the directory as the walk names
// it (for the test hook).
uint32_t dirReadEntries(OsDir *d, const std::string &path, std::vector<Entry> &out) {
  out.clear();
  // A retry in dirWalkTimesOpen lists the same open directory again, so reading has to start from
  // the beginning.
  osDirRewind(d);
  OsDirEntry e;
  // A link to a directory is recorded as not a directory; the walks report or delete it by name
  // like a file and do not go into it.
  int rc;
  while ((rc = osDirRead(d, &e)) == 1) out.push_back({e.name, e.isDir && !e.isLink});
  if (rc < 0) return dirLastFailure();
  // Names sort by their bytes. dirWalkTimesOpen depends on this order to find its place again
  // after a failure.
  std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
  DirTestHooks hooks = dirCurrentHooks();
  if (hooks.afterList) hooks.afterList(hooks.ctx, path.c_str());
  return 0;
}

bool dirMatchFile(const char *patterns, const std::string &name) {
  return strMatchListNoCase(patterns, name.c_str(), ",") != 0;
}

// The walks go down the tree through open directories: each subdirectory is
// opened relative to its parent and never through a symbolic link
// (osDirOpenAt), so a directory swapped for a link after its parent was
// listed cannot lead a walk, or a deletion, outside the tree. One descriptor
// is open per level of the tree being walked.

int dirWalkOpen(OsDir *d, const std::string &given, const char *patterns, DirWalkCallback callback,
                void *context, int recursive) {
  std::string withSep = dirWithSeparator(given.c_str());
  std::vector<Entry> entries;
  // The directory is read completely before the first callback, so a callback may add or delete
  // entries without disturbing this listing.
  if (dirReadEntries(d, withSep, entries) != 0) return -1;
  for (const Entry &e : entries) {
    if (e.isDir) {
      if (!recursive || dirIsDotEntry(e.name.c_str())) continue;
      OsDir *sub = nullptr;
      if (osDirOpenAt(&sub, d, e.name.c_str()) != 0) continue;  // gone, unreadable or now a link
      dirWalkOpen(sub, withSep + e.name, patterns, callback, context, 1);
      osDirClose(&sub);
    } else if (dirMatchFile(patterns, e.name)) {
      callback(given.c_str(), e.name.c_str(), context);
    }
  }
  // Reported last, after everything beneath it, so a callback can remove the directory once it is
  // empty. For a recursive walk of "a" holding "b/x" the calls are ("a/b", "x"), ("a/b", "") and
  // ("a", "").
  callback(given.c_str(), "", context);
  return 0;
}

// Differs from dirWalkOpen in passing file times, in filtering subdirectories by path and in
// retrying. A failure that counts as retryable leads to a pause and a new listing of the same open
// directory, up to DIR_WALK_RETRY_LIMIT times per directory; entries handled before are skipped,
// so none is reported twice.
uint32_t dirWalkTimesOpen(OsDir *d, const std::string &given, const char *patterns, DirWalkTimesCallback callback,
                          void *context, int recursive, const char *includeDirs, const char *excludeDirs,
                          int retryCount, const uint32_t *retryCodes) {
  std::string withSep = dirWithSeparator(given.c_str());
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
    uint32_t failure = dirReadEntries(d, withSep, entries);
    if (failure == 0) {
      listed = true;
      for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        // Sorted order makes one remembered name enough: after a failure at "c" in a, b, c the
        // name is "b", and the next listing skips a and b and goes on with c. A name that appeared
        // meanwhile and sorts before "b" is left out.
        if (haveRemembered && e.name <= remembered) continue;
        if (hooks.failRead) {
          failure = hooks.failRead(hooks.ctx, withSep.c_str(), static_cast<int>(i));
          if (failure != 0) break;
        }
        remembered = e.name;
        haveRemembered = true;
        int64_t created = 0, written = 0, accessed = 0;
        osDirGetTimesAt(d, e.name.c_str(), &created, &written, &accessed);
        lastCreated = created;
        if (e.isDir) {
          if (!recursive || dirIsDotEntry(e.name.c_str())) continue;
          // The directory filters see the whole path with a closing slash, such as "docs/old/",
          // not the bare name.
          std::string sub = withSep + e.name + "/";
          // A missing or empty include list admits everything, and exclusion overrides inclusion.
          // A refused subdirectory is not entered, so what lies beneath it is not tested at all.
          // Includes are matched with regard to case, excludes without.
          bool include = !includeDirs || !*includeDirs || strMatchList(includeDirs, sub.c_str(), ",");
          bool exclude = excludeDirs && *excludeDirs && strMatchListNoCase(excludeDirs, sub.c_str(), ",");
          if (!include || exclude) continue;
          OsDir *subDir = nullptr;
          if (osDirOpenAt(&subDir, d, e.name.c_str()) != 0) {
            result = dirLastFailure();  // gone, unreadable or now a link: not walked
            continue;
          }
          result = dirWalkTimesOpen(subDir, sub, patterns, callback, context, 1, includeDirs, excludeDirs,
                                    retryCount, retryCodes);
          osDirClose(&subDir);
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
  // Happens even after a final failure if one listing succeeded. The directory has its separator
  // here, while files are reported with the name as passed in; the time is that of the entry
  // looked at last.
  if (listed) callback(withSep.c_str(), "", lastCreated, 0, 0, context);
  return result;
}

// Deletes what an open directory holds (its subdirectories' contents too
// when recursive; the emptied subdirectories with removeDirs), every name
// removed relative to the open directory.
void dirDeleteOpen(OsDir *d, const std::string &path, int recursive, int removeDirs) {
  std::string withSep = dirWithSeparator(path.c_str());
  std::vector<Entry> entries;
  if (dirReadEntries(d, withSep, entries) != 0) return;
  for (const Entry &e : entries) {
    if (!e.isDir) {
      if (dirMatchFile("*", e.name)) osDirRemoveAt(d, e.name.c_str(), 0);
      continue;
    }
    if (!recursive || dirIsDotEntry(e.name.c_str())) continue;
    OsDir *sub = nullptr;
    if (osDirOpenAt(&sub, d, e.name.c_str()) != 0) {
      // No longer a directory we may enter (a link or a file took its
      // place): the entry itself goes, as links in the tree do; a real
      // directory that could not be opened stays (unlinking it fails).
      osDirRemoveAt(d, e.name.c_str(), 0);
      continue;
    }
    dirDeleteOpen(sub, withSep + e.name, 1, removeDirs);
    osDirClose(&sub);
    if (removeDirs) osDirRemoveAt(d, e.name.c_str(), 1);
  }
}

}  // namespace

int dirWalk(const char *directory, const char *patterns, DirWalkCallback callback, void *context, int recursive) {
  // An empty name is no directory: with the separator added it would name
  // the root of the file system (and a tree deletion would start there).
  if (!directory || !*directory || !callback) return -1;
  OsDir *d = nullptr;
  if (dirOpenTop(dirWithSeparator(directory), &d) != 0) return -1;
  int rc = dirWalkOpen(d, directory, patterns, callback, context, recursive);
  osDirClose(&d);
  return rc;
}

uint32_t dirWalkWithTimes(const char *directory, const char *patterns, DirWalkTimesCallback callback,
                          void *context, int recursive, const char *includeDirs) {
  return dirWalkWithTimesEx(directory, patterns, callback, context, recursive, includeDirs, nullptr, 0, nullptr);
}

uint32_t dirWalkWithTimesEx(const char *directory, const char *patterns, DirWalkTimesCallback callback,
                            void *context, int recursive, const char *includeDirs, const char *excludeDirs,
                            int retryCount, const uint32_t *retryCodes) {
  if (!directory || !*directory || !callback) return OS_ERROR_INVALID_PARAMETER;
  OsDir *d = nullptr;
  uint32_t failure = dirOpenTop(dirWithSeparator(directory), &d);
  if (failure != 0) return failure;
  uint32_t result = dirWalkTimesOpen(d, directory, patterns, callback, context, recursive, includeDirs,
                                     excludeDirs, retryCount, retryCodes);
  osDirClose(&d);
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

// Returns 1 if the directory exists at the end and 0 otherwise, unlike dirCreate with its 0 and
// -1.
int dirCreatePath(const char *path) {
  if (!path || !*path) return 0;
  std::string p(path);
  // A network path ("\\\\server\\share", "//server/share") and a drive letter
  // ("C:\\docs") name nothing here: made as they stand they would become
  // "/server/share" at the root or a directory named "C:".
  bool network = p.size() >= 2 && dirIsSeparator(p[0]) && dirIsSeparator(p[1]);
  bool drive = p.size() >= 2 && p[1] == ':' &&
               ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (network || drive) {
    osErrorFailArg();
    return 0;
  }
  // prefix grows by one component per round, and a run of separators of either kind counts as one:
  // "a//b\c" tries "a", "a/b" and "a/b/c".
  std::string prefix;
  if (dirIsSeparator(p[0])) prefix = "/";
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
    // The outcome of a single creation is not looked at; the dirExists at the end decides for the
    // whole path.
    if (osFileStat(prefix.c_str(), &info) != 0) osDirCreate(prefix.c_str(), 0777);
    prefix += '/';
  }
  if (!any) return dirExists(prefix.c_str());
  return dirExists(prefix.c_str());
}

// Fits the order of dirWalk, which names files before their directory. context points to an int;
// if that is not 0 the directory is removed too, provided its path contains a separator, so a bare
// "docs" is kept.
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

// Returns 1 in each case, also when the directory could not be opened, so the result says nothing
// about what was deleted.
int dirDeleteTree(const char *directory, int recursive, int removeDirs) {
  if (!directory || !*directory) return 1;  // never the root
  OsDir *d = nullptr;
  if (dirOpenTop(dirWithSeparator(directory), &d) != 0) return 1;
  dirDeleteOpen(d, directory, recursive, removeDirs);
  osDirClose(&d);
  // The top has no open parent to be removed from, so it goes by path, after its own handle is
  // closed.
  if (removeDirs && std::strpbrk(directory, "/\\")) dirRemove(directory);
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

// Lists the caller already has are kept and added to; missing ones are created and stay with the
// caller through the holders, even if the other one could not be created.
static int dirEnsureLists(StringList **dirs, StringList **files) {
  if (!dirs || !files) return -1;
  if (!*dirs) *dirs = strlistCreate(0);
  if (!*files) *files = strlistCreate(0);
  return *dirs && *files ? 0 : -1;
}

int dirListEx(const char *directory, int recursive, StringList **dirs, StringList **files) {
  if (dirEnsureLists(dirs, files) != 0) return -1;
  DirListContext c = {*dirs, *files};
  // The result of the walk is ignored: a directory that cannot be opened adds nothing and still
  // gives 0. Without recursion dirs receives just the directory itself, since dirWalk does not
  // report subdirectories then.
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
    // On failure realloc leaves the old block in place, and list->entries still points to it for
    // dirListSorted to free. Capacity grows 4, 8, 16 and so on.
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
  // count has not been raised yet, so the clean-up in dirListSorted does not touch this entry and
  // both strings are freed here; free accepts NULL.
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
    // The walk's closing call added the directory with an empty name, which sorts before the file
    // names. After a failure this step is skipped, and neither list receives anything.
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
    // A path that does not fit with its terminator is not cut; the buffer stays empty. With size 5
    // "/usr" fits and "/home" does not.
    if (n < static_cast<size_t>(size)) std::memcpy(buffer, cwd, n + 1);
  }
  std::free(cwd);
  return buffer;
}

int dirSetCurrent(const char *path) {
  if (!path || !*path) return 0;
  return osDirSetCurrent(dirSystemName(path).c_str()) == 0 ? 1 : 0;
}

// The table is copied, so the caller's struct may go out of use after the call, but what ctx
// points to has to live as long as hooks can run.
void dirSetTestHooks(const DirTestHooks *hooks) {
  std::lock_guard<std::mutex> hold(g_hookLock);
  if (hooks) {
    g_hooks = *hooks;
    g_hooksSet = true;
  } else {
    g_hooks = DirTestHooks{nullptr, nullptr, nullptr, nullptr};
    g_hooksSet = false;
  }
}
