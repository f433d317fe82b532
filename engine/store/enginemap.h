// enginemap: the services the engine's stores and indexing share: mapping,
// growing, flushing and unmapping memory-mapped files with the engine's
// error messages; the texts of character conversion errors; the free disk
// space check; and small string helpers for paths and field names.
//
// Mapped files: a view maps a whole existing file read-write, or read-only
// while the engine runs read-only. A read-only view never reaches past the
// end of its file (the file must be that long), and a read-write view that
// is larger than its file first reserves the disk blocks it grows over, so a
// full disk is an error here and never a fault when the view is written.
// Growing a view may move it: callers keep no pointer into the old view and,
// having released the engine lock, copy out what they need.
//
// Threads: views are shared by the engine's threads; engineGrowMapFile is the
// one place that remaps, under the engine lock held for writing. The table
// of views has a lock of its own. A flush that fails ends the process
// (serviceExit (-1)): a commit point that did not reach the disk cannot be
// reported as done. Strings handed out are malloc'd (free to release).
#pragma once

struct ConceptParser;

#include <cstdint>

#include "engine/store/elog.h"

// The allocation granularity the stores size their files in (64 KiB on every
// machine, not the page size).
constexpr int64_t ENGINE_MAP_GRANULARITY = 65536;

// engineNormalisePath results.
constexpr int ENGINE_PATH_OK = 0;
constexpr int ENGINE_PATH_NO_MEMORY = -2;
constexpr int ENGINE_PATH_NO_CURRENT_DIR = -4;
constexpr int ENGINE_PATH_BAD_ARGUMENT = -6;

// Maps the existing file whole (size bytes) and returns the view, or NULL
// after the matching error line (APPLICATION, level 4): the file cannot be
// opened, a read-only file is shorter than size, or no mapping can be made.
void *engineMapFile(const char *name, int64_t size);

// Flushes the view, takes the engine lock for writing (releasing the
// caller's read hold first when releaseReadLock is set and alreadyWriteLocked
// is not), remaps at newSize and zeroes the bytes from oldSize on. The lock
// stays held for writing on return, also when NULL is returned after
// "Unable to memory map file: ..." (the old view is then gone).
void *engineGrowMapFile(const char *name, int64_t oldSize, int64_t newSize, void *view, int releaseReadLock,
                        int alreadyWriteLocked);

// Writes the view's dirty pages to the disk and waits for them; a failure is
// logged and ends the process.
void engineFlushMapFile(const char *name, void *view);

// Unmaps the view (a failure is logged): 0.
int engineUnmapFile(const char *name, void *view);

// The mapped length of a view made here, -1 for an unknown view.
int64_t engineGetMapSize(const void *view);

// Breaks text into sentences with the sentence breaker of the parser's
// language (its plug-in). *result (must be NULL) receives the text itself with
// *allocated 0, or a new broken text with *allocated 1 (the caller frees it).
// An empty text succeeds with nothing to do. Any failure of the breaker is
// logged through log at level 4 with the language name and its reason, the
// text is left unbroken and the result is 2; 0 on success.
int engineBreakSentences(ConceptParser *parser, const char *language, const char *text, const char **result,
                         int *allocated, ElogFunction log);

// Logs the text of a character conversion error at level 4 through log (the
// language directory for -3, the length for -7); nothing for 0. Returns 0.
int engineReportConversionError(int code, ElogFunction log, const char *languageDirectory, int64_t length);

// 1 when the volume of the folder ("./" means the current directory) has at
// least required bytes free; 0 after a warning (too little) or an error line
// (the free space cannot be read).
int engineCheckDiskSpace(const char *folder, int64_t required);

// The absolute form of a "./" path into *out (its old value freed first),
// without one trailing separator; other paths are copied (also without it).
int engineNormalisePath(const char *path, char **out);

// Ends the text at its first CR or LF.
void engineCutAtLineEnd(char *text);

// New text of a format holding one "%s" filled with text; NULL when either is
// missing or empty, or the format holds another conversion than one "%s".
char *engineAllocPrintf(const char *format, const char *text);

// True when the field name begins (without regard to case) with "*/", "/"
// or the IDX field prefix of the current settings followed by "/".
int engineIsFieldPath(const char *name);
