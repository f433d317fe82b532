// dir: directories: walks over directory trees with callbacks (the engine
// deletes and copies index file sets with them, the service lists rotated
// logs), listing, creating and deleting directories, and the working
// directory. Both '\' and '/' are separators on input; paths the walks build
// use '/'. Entries of one directory are reported in byte order of their
// names. A symbolic link is reported as a file and never followed into, so a
// walk stays inside its tree (deleting a tree deletes links, not what they
// point to). Walks of distinct trees may run on several threads; nothing here
// logs. Strings and lists handed out are malloc'd.
//
// Test hook: dirSetTestHooks can make the enumeration fail and replaces the
// pause between retries of dirWalkWithTimesEx.
#pragma once

#include <cstdint>

struct StringList;

// Called for each matching file with the directory path as the walk was
// given it and the file name, then once per directory, after its entries
// and subdirectories, with an empty name. The result is ignored.
typedef int (*DirWalkCallback)(const char *directory, const char *name, void *context);

// As DirWalkCallback with the file's creation, last-write and last-access
// times (epoch seconds); the closing call passes the path with the separator
// the walk added, the creation time of the last entry read and 0, 0.
typedef int (*DirWalkTimesCallback)(const char *directory, const char *name, int64_t created, int64_t written,
                                    int64_t accessed, void *context);

// Win32-style codes of dirWalkWithTimesEx.
constexpr uint32_t DIR_WALK_OK = 0;
constexpr uint32_t DIR_WALK_NO_MORE_FILES = 18;     // the enumeration ended normally
constexpr uint32_t DIR_WALK_NETWORK_ERROR = 59;     // retried: an unexpected network error
constexpr int DIR_WALK_RETRY_PAUSE_MS = 5000;       // pause before a retry
constexpr int DIR_WALK_RETRY_LIMIT = 5;             // retries before the walk gives up

// Walks the directory: subdirectories (not "." and "..") are walked in turn
// as they are met when recursive is set, each file whose name matches the
// comma-separated patterns (case-insensitive) is reported, then the closing
// call. 0; -1 with nothing reported when the directory cannot be enumerated
// or its name is NULL or empty (an empty name never stands for the root).
int dirWalk(const char *directory, const char *patterns, DirWalkCallback callback, void *context, int recursive);

// dirWalkWithTimesEx without exclude patterns and without extra retry codes.
uint32_t dirWalkWithTimes(const char *directory, const char *patterns, DirWalkTimesCallback callback,
                          void *context, int recursive, const char *includeDirs);

// Walks with times. A subdirectory is walked (recursive set) as
// path + separator + name + '/' when the include patterns are empty or match
// that path (case-sensitive) and the exclude patterns are empty or do not
// match it (case-insensitive). An enumeration that fails with 59 or one of
// the retry codes pauses, restarts and goes on after the last name seen;
// after DIR_WALK_RETRY_LIMIT retries it ends with that code. Returns 0, or
// the Win32-style code that ended the walk (3 when the directory is missing,
// 5 when it may not be read, 87 for a NULL or empty name or callback; then
// nothing is reported).
uint32_t dirWalkWithTimesEx(const char *directory, const char *patterns, DirWalkTimesCallback callback,
                            void *context, int recursive, const char *includeDirs, const char *excludeDirs,
                            int retryCount, const uint32_t *retryCodes);

// 1 for "." and "..", else 0.
int dirIsDotEntry(const char *name);

// 1 when the path names an existing, accessible directory; 0 otherwise and for NULL.
int dirExists(const char *path);

// Creates one directory (mode not used: 0777 less the creation mask); 0, or -1.
int dirCreate(const char *path, int mode);

// Removes one empty directory; 0, or -1.
int dirRemove(const char *path);

// Creates every missing directory along the path (a leading separator makes
// it absolute); 1 when the directory exists afterwards; 0 when it does not,
// for a NULL or empty path, and for a network path (two leading separators,
// "\\\\server\\share") or a drive letter ("C:..."), which name nothing on
// this system (the last error then holds EINVAL).
int dirCreatePath(const char *path);

// Deletes the files below the directory (recursive: of its subdirectories
// too) and, with removeDirs, the emptied directories and the directory itself
// (when its path holds a separator). Returns 1.
int dirDeleteTree(const char *directory, int recursive, int removeDirs);

// The callback of dirDeleteTree; context points to the removeDirs flag (int).
int dirDeleteTreeCallback(const char *directory, const char *name, void *context);

// dirDeleteTree keeping the directories.
int dirDeleteFiles(const char *directory, int recursive);

// Context of dirListCallback.
struct DirListContext {
  StringList *dirs;
  StringList *files;
};

// Adds the joined path of every file to *files and every directory walked
// (at its closing call) to *dirs; a holder holding NULL gets a new list.
// 0; -1 for NULL holders or when a list cannot be created.
int dirListEx(const char *directory, int recursive, StringList **dirs, StringList **files);

// dirListEx of one level.
int dirList(const char *directory, StringList **dirs, StringList **files);

// The callback of dirListEx; context is a DirListContext.
int dirListCallback(const char *directory, const char *name, void *context);

// One entry collected by dirListSorted.
struct DirEntry {
  char *directory;
  char *name;
  int64_t created;
  int64_t written;
  int64_t accessed;
  int32_t tag;
};

// The growing array of dirListSortedCallback (capacity starts at 4, doubles).
struct DirEntryList {
  DirEntry *entries;
  int32_t count;
  int32_t capacity;
  int32_t tag;
  int32_t failed;  // set when memory ran out
};

// Walks one level (files matching the patterns), sorts the entries by name
// (bytes), adds the directory to *dirs and each file's joined path to *files,
// in that order. 0; -1 for NULL holders, -2 when memory is exhausted.
int dirListSorted(const char *directory, const char *patterns, int32_t tag, StringList **dirs, StringList **files);

// The callback of dirListSorted; context is a DirEntryList.
int dirListSortedCallback(const char *directory, const char *name, int64_t created, int64_t written,
                          int64_t accessed, void *context);

// qsort comparison of two DirEntry by name (plain bytes).
int dirEntryCompareName(const void *a, const void *b);

// Writes the working directory into buffer (an empty text when it cannot be
// read or does not fit); returns buffer.
char *dirGetCurrent(char *buffer, int size);

// Changes the working directory; 1, or 0 on failure.
int dirSetCurrent(const char *path);

// Test hooks of the walks; NULL slots stay inactive.
struct DirTestHooks {
  // Before the entry at index of a listing of path is read: 0 to go on, or a
  // Win32-style code to make the enumeration stop with it.
  uint32_t (*failRead)(void *ctx, const char *path, int index);
  // Replaces the pause before a retry.
  void (*sleepMs)(void *ctx, int ms);
  void *ctx;
  // After the names of a directory of a walk (path as the walk names it,
  // with its separator) were listed and before they are used: lets a test
  // change the tree in between, as another process could.
  void (*afterList)(void *ctx, const char *path);
};

// Installs a copy of the hooks; NULL removes them. Set while no walk runs.
void dirSetTestHooks(const DirTestHooks *hooks);
