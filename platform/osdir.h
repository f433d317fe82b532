// osdir: directories of the platform layer: walking the names in one
// directory ("." and ".." skipped, order as the file system gives it), making
// and removing directories, and the process working directory. A walk handle
// belongs to one thread at a time; the functions are otherwise thread-safe.
// Results are 0 or negative OS_ERR_* codes with the reason in the thread's
// last error (oserror.h); strings handed out are malloc'd (free to release).
#pragma once

#include <cstdint>

struct OsDir;

// One name of a walk. The name stays valid until the next osDirRead or
// osDirClose on the same walk.
struct OsDirEntry {
  const char *name;   // the entry's name (no directory part)
  int isDir;          // 1 for a directory (a link to one counts, see isLink)
  int isLink;         // 1 when the entry itself is a symbolic link
  int64_t size;       // bytes (0 when it cannot be read)
  int64_t mtime;      // last modification, seconds since 1970 UTC (0 when unknown)
};

// Opens a walk of path into *ppDir (which must hold NULL; stays NULL on
// failure). The walk holds one descriptor (close-on-exec) until it is closed.
int osDirOpen(OsDir **ppDir, const char *path);

// Opens a walk of the subdirectory name of an open walk, relative to that
// directory and never through a symbolic link: a name that is (or has just
// become) a link or no directory fails (ELOOP or ENOTDIR in the last error),
// so that a walk can never be led out of its tree. *ppDir as for osDirOpen.
int osDirOpenAt(OsDir **ppDir, OsDir *parent, const char *name);

// Starts the walk over from its first name.
void osDirRewind(OsDir *dir);

// Removes the entry name of an open walk's directory, relative to it (the
// name is never resolved through the path again): a file or a symbolic link
// (the link itself), or with isDir an empty directory.
int osDirRemoveAt(OsDir *dir, const char *name, int isDir);

// The creation (birth, else status change), last-write and last-access
// times (epoch seconds) of the entry name of an open walk's directory, read
// relative to it; a link reports what it points to. Any holder may be NULL.
int osDirGetTimesAt(OsDir *dir, const char *name, int64_t *created, int64_t *written, int64_t *accessed);

// Reads the next entry: 1 with *entry filled, 0 at the end, negative on error.
int osDirRead(OsDir *dir, OsDirEntry *entry);

// Ends a walk, clears the holder; accepts NULL.
void osDirClose(OsDir **ppDir);

// Calls visit for each entry of path; a non-zero return from visit stops the
// walk and is returned. 0 when every entry was visited, negative on error.
int osDirWalk(const char *path, int (*visit)(void *ctx, const OsDirEntry *entry), void *ctx);

// Makes one directory with the given permission bits (the umask applies).
// An existing directory is an error (EEXIST, Win32 ERROR_ALREADY_EXISTS).
int osDirCreate(const char *path, uint32_t mode);

// Makes a directory and any missing parents; an existing directory is fine.
int osDirCreateAll(const char *path, uint32_t mode);

// Removes an empty directory.
int osDirRemove(const char *path);

// The working directory, malloc'd into *pPath (which must hold NULL).
int osDirGetCurrent(char **pPath);

// Changes the working directory of the process.
int osDirSetCurrent(const char *path);
