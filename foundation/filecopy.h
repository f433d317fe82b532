// filecopy: copying files: plain and appending copies, copies verified by
// re-reading the target (length and zlib crc32), copies to and from gzip
// files (readable by gzip and zcat; files made by gzip read back exactly),
// copies of temporary files and rotating numbered backups. A copy never
// reads and writes the same file: copying a file onto itself fails and
// leaves it as it was. Thread-safe; nothing here logs.
#pragma once

// Result codes of fileCopyVerified and fileCopyGzip.
constexpr int FILE_COPY_OK = 0;
constexpr int FILE_COPY_ERROR_SOURCE = -4;        // the source is missing or cannot be opened
constexpr int FILE_COPY_ERROR_TARGET = -5;        // the target cannot be created or reopened
constexpr int FILE_COPY_ERROR_CHECKSUM = -6;      // the checksums differ
constexpr int FILE_COPY_ERROR_MEMORY = -7;        // no memory for the buffer
constexpr int FILE_COPY_ERROR_LENGTH = -8;        // the lengths differ
constexpr int FILE_COPY_ERROR_CLOSE_SOURCE = -9;  // closing the source failed
constexpr int FILE_COPY_ERROR_CLOSE_TARGET = -10; // closing the target failed
constexpr int FILE_COPY_ERROR_READ = -11;         // reading the source failed
constexpr int FILE_COPY_ERROR_WRITE = -12;        // writing the target failed
constexpr int FILE_COPY_ZLIB_BASE = -90;          // below: a zlib error (zlib error number - 90)

// Buffer sizes fileCopyGzip clamps to.
constexpr int FILE_GZIP_BUFFER_MIN = 16384;
constexpr int FILE_GZIP_BUFFER_MAX = 10485760;

// Copies (mode with "w") or appends (mode with "a") the source to the target
// in pieces of bufferSize - 1 bytes ("b" is added to the mode). 1 when the
// whole source reached the target; 0 for another mode, when either file
// cannot be opened or a read, write or close fails.
int fileCopyBuffered(const char *source, const char *target, const char *mode, int bufferSize);

// fileCopyBuffered with a 2048-byte buffer until it returns 1 or the attempts
// (at least one) are used up; its result.
int fileCopyRetry(const char *source, const char *target, const char *mode, int attempts);

// fileCopyRetry with one attempt ("w"/"wb" copy, "a" append): 1 or 0.
int fileCopy(const char *source, const char *target, const char *mode);

// Copies, then re-reads the target and checks its size and crc32 against the
// bytes read from the source; 0 or a FILE_COPY_ERROR_* code.
int fileCopyVerified(const char *source, const char *target, int bufferSize);

// Compresses (gzip level 6, filtered) when only the target ends in ".gz",
// decompresses when only the source does, else fileCopyVerified. The buffer
// size is clamped to FILE_GZIP_BUFFER_MIN .. FILE_GZIP_BUFFER_MAX. 0 or a
// FILE_COPY_ERROR_* code or a zlib error - 90.
int fileCopyGzip(const char *source, const char *target, int bufferSize);

// fileCopy from the file named by fileTempName(base) to the target.
int fileCopyTemp(const char *base, const char *target, const char *mode);

// Backups "%s%d.bak" of the name: for i from count - 1 down to 1 backup i is
// copied to backup i + 1 when it exists, then the file itself to backup 1.
// 0, or -1 for a NULL or empty name.
int fileRotateBackups(const char *name, int count);
