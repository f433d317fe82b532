// path: joining, splitting and normalising path texts. Both '\' and '/' are
// separators on input; the paths these functions write use '/' throughout
// (every '\' of the result becomes '/'). A drive ("C:") and the network form
// ("\\server\share") are recognised where noted and carry no other meaning on
// this platform. Pure text functions: thread-safe, no file system access
// except the current directory of fileAbsolutePath. New strings are malloc'd
// (free to release).
#pragma once

// Result codes of fileAbsolutePath.
constexpr int PATH_OK = 0;
constexpr int PATH_ERROR_MEMORY = -2;   // memory exhausted
constexpr int PATH_ERROR_CURRENT = -4;  // the current directory cannot be read
constexpr int PATH_ERROR_ARGS = -6;     // NULL or empty path, NULL holder

// New copy of the path in this platform's form: every '\' becomes '/'; NULL for NULL.
char *fileNativePath(const char *path);

// New string: directory + '/' (none when the directory ends in '\' or '/') +
// name without one leading separator; NULL when either is NULL.
char *filePathJoin(const char *directory, const char *name);

// Absolute form of path in *out (any string it holds is freed first): a path
// "./rest" becomes base + "/" + rest; a relative path (no ':' as its second
// character, no leading separator) becomes base + "/" + path; others are
// copied. The base is the given directory, or the current directory when it
// is NULL or empty. One trailing separator is removed.
int fileAbsolutePath(const char *path, const char *base, char **out);

// Splits path into new strings of its drive ("C:"), directory (up to and
// including the last separator), name and extension (from the last '.' of the
// last component, with the '.'). Holders may be NULL (that part is skipped).
// 1; 0 with every given holder NULL for a NULL path.
int fileSplitPath(const char *path, char **drive, char **dir, char **name, char **ext);

// Removes one trailing '\' or '/' in place; 1 when one was removed, else 0.
int fileStripTrailingSlash(char *path);

// New copy ending in a separator ('/' added unless it already ends in one);
// NULL for a NULL or empty path.
char *fileAddTrailingSlash(const char *path);

// New string with the last component (a trailing separator ignored, then the
// part after the last '\' or '/'); the whole path when there is none; NULL
// for a NULL or empty path.
char *fileBaseName(const char *path);
