// zipfile: zip archives through minizip: listing entry names, reading an
// entry into memory, extracting one to a file (refusing entry names that
// would reach outside the place they are extracted to), and compressing one
// file into "<path>.zip" (the rotated-log archives).
//
// Results are 0 or the negative ZIPFILE_ codes below. Data, names and
// records handed out are malloc'd: names with strArrayFree (strsplit.h) or free
// of each and of the array, data and information records with free.
// Holders must hold NULL on entry. Functions are re-entrant: each call opens
// and closes its own archive handle.
#pragma once

#include <cstdint>

// Result codes.
constexpr int ZIPFILE_OK = 0;
constexpr int ZIPFILE_ERR_MEMORY = -1;        // memory exhausted
constexpr int ZIPFILE_ERR_ENTRY = -2;         // archive not listable, entry missing or empty, bad holder or path
constexpr int ZIPFILE_ERR_OUTPUT = -3;        // writing the output failed, archive not creatable
constexpr int ZIPFILE_ERR_EXISTS = -4;        // the target exists and overwriting is off
constexpr int ZIPFILE_ERR_SOURCE = -5;        // archive not openable, or source file unreadable
constexpr int ZIPFILE_ERR_MISSING = -6;       // archive missing (read)
constexpr int ZIPFILE_ERR_UNSAFE_NAME = -7;   // entry name absolute or holding "..": not extracted
constexpr int ZIPFILE_ERR_CREATE_ENTRY = -8;  // entry cannot be created
constexpr int ZIPFILE_ERR_CLOSE = -10;        // archive cannot be closed
// zlib statuses of the reader, mapped by zipErrorCode.
constexpr int ZIPFILE_ERR_ERRNO = -21;
constexpr int ZIPFILE_ERR_STREAM = -22;
constexpr int ZIPFILE_ERR_DATA = -23;         // corrupt data, also a checksum mismatch
constexpr int ZIPFILE_ERR_BUFFER = -24;
constexpr int ZIPFILE_ERR_VERSION = -25;
constexpr int ZIPFILE_ERR_OTHER = -99;

// What the archive says about one entry.
struct ZipEntryInfo {
  uint64_t uncompressedSize;
  uint64_t compressedSize;
  uint32_t crc32;
  int32_t method;    // 0 stored, 8 deflated
  uint32_t dosDate;  // modification time in MS-DOS form
};

// Lists the entry names in archive order into a new array (*pNames must
// hold NULL) and its length; names ending in '/' (directories) only when
// includeDirectories is set. 0 when at least one name was listed; -2 when
// none was or the archive cannot be opened or read (also when a damaged
// central header ends the walk early: no partial list); -1 memory.
int zipfileList(const char *archive, char ***pNames, int32_t *pCount, int includeDirectories);

// Reads one entry whole into a new block (*ppData must hold NULL; one zero
// byte follows the data, not counted in *pLength). caseSensitivity is
// minizip's: 0 the platform's default, 1 exact, 2 ignoring case. The entry's
// record goes to *ppInfo when ppInfo is given and holds NULL. 0; -6 archive
// missing, -5 not openable, -2 entry missing or empty, -1 memory, or a
// mapped zlib status (-23 for corrupt data or a checksum mismatch).
int zipfileReadEntry(const char *archive, const char *entry, unsigned char **ppData, int64_t *pLength,
                     ZipEntryInfo **ppInfo, int caseSensitivity);

// Extracts one entry to the target path, creating the target's directories.
// -7 when the entry name is absolute or has a ".." component (outside input
// never chooses where a file lands); -4 when the target exists and overwrite
// is 0 (the file is left); 0, -3 when writing fails, or the code of
// zipfileReadEntry.
int zipfileExtractEntry(const char *archive, const char *entry, const char *target, ZipEntryInfo **ppInfo,
                        int caseSensitivity, int overwrite);

// Writes "<path>.zip" holding the file as one deflated entry at the default
// level. The entry is named by the path as given, made relative ('\' read as
// '/', leading '/' and "./" dropped; a path with ".." gives its file name).
// -2 NULL or empty path, -5 file unreadable, -4 archive exists and overwrite
// is 0, -1 memory, -3 archive not creatable or not writable, -8 entry not
// creatable, -10 closing failed; 0. A failed call leaves no archive behind.
int zipfileCompressFile(const char *path, int overwrite);

// The code of a zlib status: Z_ERRNO -21, Z_STREAM_ERROR -22, Z_DATA_ERROR
// -23, Z_MEM_ERROR -1, Z_BUF_ERROR -24, Z_VERSION_ERROR -25; Z_OK,
// Z_STREAM_END and Z_NEED_DICT 0; anything else -99.
int zipErrorCode(int status);
