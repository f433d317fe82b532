// file: files through the C runtime's buffered streams: the thin stream
// layer of the index stores, opening, sizing, reading and writing whole files
// (with byte-range locks where two processes or threads may meet), deletion,
// moves, temporary names and free disk space. Copies are in filecopy.h, path
// texts in path.h.
//
// A stream (FILE *) belongs to whoever opened it and is closed with fileClose
// or fileCloseStream. Names accept '\' and '/' as separators. Streams are
// opened close-on-exec, and a directory never opens as a file. Locks are
// open-file locks: they exclude other streams of this process (other threads,
// other opens of the file) as well as other processes; fileReadLocked and
// fileWriteLocked use them so that a reader never sees a half-written file.
// Data blocks and strings handed out are malloc'd (free to release). All
// functions are thread-safe on distinct streams; none of them logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- Stream layer ----

// The open stream, NULL on failure. mode as fopen ("rb", "wb", "r+b" ...).
FILE *fileOpenStream(const char *name, const char *mode);

// Closes the stream (not NULL); 0 or EOF.
int fileCloseStream(FILE *stream);

// Reads up to count items; returns the items read times the item size.
size_t fileReadBytes(void *buffer, size_t itemSize, size_t count, FILE *stream);

// Writes count items; returns the items written times the item size.
size_t fileWriteBytes(const void *buffer, size_t itemSize, size_t count, FILE *stream);

// Moves the position (origin 0 start, 1 current position, 2 end); 0, else nonzero.
int fileSeek(FILE *stream, int64_t offset, int origin);

// Flushes the stream's buffers to the file; 0 or EOF.
int fileFlush(FILE *stream);

// Sets the length of the file behind the stream (fileChangeSize).
int fileSetSize(FILE *stream, int64_t length);

// Extends the file with zero bytes or cuts it to length; 0, or -1.
int fileChangeSize(FILE *stream, int64_t length);

// Renames oldName onto newName, replacing a file of that name (atomically);
// 0 on success, -1 when the rename fails; 0 without acting when either name
// is NULL or empty.
int fileRenameReplace(const char *oldName, const char *newName);

// ---- Opening, sizing, reading and writing ----

// The stream; NULL when the name is NULL or empty, the mode NULL or the open fails.
FILE *fileOpen(const char *name, const char *mode);

// fileOpen of fileNativePath(path) (path.h).
FILE *fileOpenNativePath(const char *path, const char *mode);

// Closes the stream; its result, -1 for NULL.
int fileClose(FILE *stream);

// 0 when the file can be opened for reading, -1 when not or for a NULL or
// empty name: the system's test for existence.
int fileCheckReadable(const char *name);

// Size in bytes (opened "rb", measured with fileStreamSize); -1 when it cannot be opened.
int64_t fileGetSize(const char *name);

// Size of the file behind the stream (the position is kept); 0 for NULL.
int64_t fileStreamSize(FILE *stream);

// Size from the file's status record; 0 when it cannot be read.
int64_t fileStatSize(const char *name);

// Reads from the current position to the end into a new zero-filled block of
// size + 2 bytes in *data; returns the bytes read. When nothing was read
// *data is NULL.
int64_t fileReadStream(FILE *stream, char **data);

// Reads a whole file into *data (set to NULL first; the data ends with at
// least two zero bytes); the byte count, 0 on failure or for an empty file.
int64_t fileReadAll(const char *name, char **data);

// As fileReadAll under a shared lock (read without it when the lock cannot
// be had); *length is -1 first, then the byte count. 1 when more than 0
// bytes were read, else 0.
int fileReadLocked(const char *name, char **data, int64_t *length);

// Replaces the file's content by length bytes of data under an exclusive
// lock: the old content is cut only once the lock is held, so a locked
// reader sees either the old or the new content. 1 when all bytes were
// written; when the name is NULL or the file cannot be opened or locked, 1
// only for length 0.
int fileWriteLocked(const char *name, const void *data, int64_t length);

// As fileWriteLocked without a lock.
int fileWriteAll(const char *name, const void *data, int64_t length);

// Appends each source that can be opened to the target (opened "a+b");
// returns the number of sources appended, -1 when the target cannot be opened.
int fileConcatenate(const char *target, const char *const *sources, int count);

// Cuts the file just before the first occurrence of the marker (lines after
// it dropped; the file is kept whole when the marker does not occur), going
// through the temporary file of base "temp" (fileTempName). Any bytes, zero
// bytes too, are kept. 1, or 0 when either file cannot be opened or the
// rewrite fails (the copy is then left in the temporary file).
int fileTruncateAtText(const char *name, const char *marker);

// Win32 file attribute bits of fileSetAttributes.
constexpr uint32_t FILE_ATTRIBUTE_BIT_READONLY = 0x01;

// Sets the file's attributes: with the read-only bit the write permissions
// are removed, without it the owner may write again; other bits have no
// meaning here. Nonzero on success; 0 when the name is NULL, empty or not
// readable, or the change fails.
int fileSetAttributes(const char *name, uint32_t attributes);

// Sets the process's file creation mask so that new files deny reading when
// allowRead is 0 and writing when allowWrite is 0; returns the previous mask.
uint32_t fileSetCreateMask(int allowRead, int allowWrite);

// ---- Byte-range locks (from the stream's position over 0x7fffffff bytes;
// exclusive on a stream open for writing, shared on a read-only one) ----

// Takes the lock, retrying for up to FILE_LOCK_WAIT_MS; 1, or 0 on failure or for NULL.
constexpr int FILE_LOCK_WAIT_MS = 10000;
int fileLock(FILE *stream);

// Same as fileLock (the second argument is not used).
int fileLockWait(FILE *stream, int unused);

// One attempt without waiting; 1, or 0 when the range is locked elsewhere or for NULL.
int fileTryLock(FILE *stream);

// Releases every lock this stream holds on the file; 1 on success, 0 for NULL.
int fileUnlock(FILE *stream, int unused);

// ---- Deletion, moves and temporary names ----

// Deletes the file; 1 on success, 0 on failure or for NULL.
int fileDelete(const char *name);

// 1 when the file is absent (cannot be opened for reading) or was deleted;
// 0 for NULL or when the deletion fails.
int fileDeleteIfPresent(const char *name);

// Renames or moves the file (across file systems too); fails when newName
// exists. Nonzero on success, 0 on failure.
int fileMove(const char *oldName, const char *newName);

// New string "%s%ld%ld.tmp" of the base, the process id and the thread id,
// so each thread of each process has its own temporary file per base; NULL
// when memory is exhausted or base is NULL.
char *fileTempName(const char *base);

// fileOpen of fileTempName(base).
FILE *fileOpenTemp(const char *base, const char *mode);

// Deletes the file named by fileTempName(base); 1 on success.
int fileDeleteTemp(const char *base);

// The C runtime's last error number.
int fileLastErrno();

// New string with the text of an error number; "None" for 0.
char *fileErrorText(int errorNumber);

// ---- Free disk space ----

// Result codes of fileDiskFreeSpace.
constexpr int FILE_DISK_OK = 0;
constexpr int FILE_DISK_ERROR_SYSTEM = -1;  // the call failed; *errorText holds why
constexpr int FILE_DISK_ERROR_PATH = -13;   // NULL or empty path

// Bytes free for the caller on the file system of path into *freeBytes; 0.
// On failure -1 with a new error text in *errorText (when given).
int fileDiskFreeSpace(const char *path, uint64_t *freeBytes, char **errorText);

// Free space of the current directory's file system in megabytes.
int64_t fileDiskFreeMegabytes();
