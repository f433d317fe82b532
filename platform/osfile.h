// osfile: the file system calls of the platform layer, on plain int file
// descriptors. Every descriptor opened here is close-on-exec. Reads and writes
// retry interrupted and partial transfers, so a short count only means end of
// file. Functions return 0 (or a byte count, or 1/0 for tests) on success and
// a negative OS_ERR_* code on failure with the reason in the thread's last
// error (oserror.h); a failed call leaves no partial result behind where the
// system allows (a no-replace rename never touches an existing target).
// Strings handed out are malloc'd (free to release). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

// Open flags (combine with |). One of READ / WRITE / READWRITE is required.
constexpr int OS_OPEN_READ = 0x01;      // read access
constexpr int OS_OPEN_WRITE = 0x02;     // write access
constexpr int OS_OPEN_READWRITE = 0x03; // both
constexpr int OS_OPEN_CREATE = 0x04;    // create when missing
constexpr int OS_OPEN_EXCLUSIVE = 0x08; // with CREATE: fail when it exists (Win32 ERROR_FILE_EXISTS)
constexpr int OS_OPEN_TRUNCATE = 0x10;  // cut to length 0 (needs write access)
constexpr int OS_OPEN_APPEND = 0x20;    // every write goes to the end
constexpr int OS_OPEN_DIRECTORY = 0x40; // with READ only: open a directory (to sync it after a rename)

// Default mode for created files (the umask applies).
constexpr uint32_t OS_FILE_MODE_DEFAULT = 0666;

// Seek origins.
constexpr int OS_SEEK_SET = 0;
constexpr int OS_SEEK_CUR = 1;
constexpr int OS_SEEK_END = 2;

// Access checks for osFileAccess (combine with |; 0 = exists).
constexpr int OS_ACCESS_EXISTS = 0;
constexpr int OS_ACCESS_READ = 4;
constexpr int OS_ACCESS_WRITE = 2;
constexpr int OS_ACCESS_EXECUTE = 1;

// What osFileStat reports.
struct OsFileInfo {
  int64_t size;       // bytes
  int64_t mtime;      // last modification, seconds since 1970 UTC
  int32_t mtimeNsec;  // nanoseconds within mtime
  uint32_t mode;      // permission bits (07777)
  uint32_t uid;       // the owner's user id
  int isDir;          // 1 for a directory
  int isRegular;      // 1 for a regular file
  int isLink;         // 1 when the path itself is a symbolic link (the rest describes its target)
  uint64_t device;    // the file's device and inode: two names lead to one file
  uint64_t inode;     // exactly when both are equal
};

// Opens path; *pFd receives the descriptor (left -1 on failure). As on
// Windows, a directory is not opened as a file (EISDIR, Win32
// ERROR_ACCESS_DENIED) unless OS_OPEN_DIRECTORY asks for one, and then only
// a directory is opened (ENOTDIR otherwise).
int osFileOpen(const char *path, int flags, uint32_t mode, int *pFd);

// Closes a descriptor (-1 accepted and ignored).
int osFileClose(int fd);

// Reads up to size bytes at the current position: count read (0 at end of file).
int64_t osFileRead(int fd, void *buf, size_t size);

// Writes all size bytes at the current position: size, or a negative code.
int64_t osFileWrite(int fd, const void *buf, size_t size);

// Positional forms; the file position is not moved.
int64_t osFileReadAt(int fd, void *buf, size_t size, int64_t offset);
int64_t osFileWriteAt(int fd, const void *buf, size_t size, int64_t offset);

// Moves the position; returns the new position or a negative code.
int64_t osFileSeek(int fd, int64_t offset, int origin);

// Size of an open file.
int osFileGetSize(int fd, int64_t *pSize);

// Sets the size of an open file (grows with zero bytes, or cuts). Never use it
// to shrink a file that is mapped (osmap).
int osFileSetSize(int fd, int64_t size);

// Reserves the disk space of length bytes from offset (posix_fallocate),
// growing the file when they reach past its end (never shrinking it). Once
// reserved, stores into a shared mapping of that range cannot fail for want
// of space (a sparse file grown by osFileSetSize can: the store then raises
// SIGBUS). A full disk fails with OS_ERR_SYSTEM and ENOSPC (Win32
// ERROR_DISK_FULL), and the file keeps the size it had. Goes through the
// resize hook of oshook.h.
int osFileReserve(int fd, int64_t offset, int64_t length);

// Flushes the file's data and metadata to the disk.
int osFileSync(int fd);

// Status of a path (follows links) or of an open descriptor.
int osFileStat(const char *path, OsFileInfo *info);
int osFileStatFd(int fd, OsFileInfo *info);

// 1 when the path names anything (file, directory ...), 0 when not.
int osFileExists(const char *path);

// 0 when the calling process may access path as asked (OS_ACCESS_*).
int osFileAccess(const char *path, int how);

// Removes a file (not a directory).
int osFileRemove(const char *path);

// Moves from to to and fails when to exists (EEXIST, Win32 ERROR_ALREADY_EXISTS),
// leaving both untouched. Across file systems the file is copied and the
// source removed; where the kernel lacks a no-replace rename, link + unlink.
int osFileMove(const char *from, const char *to);

// Renames from onto to, replacing to atomically when it exists (the last step
// of a temporary-file-then-rename save). Same file system only.
int osFileReplace(const char *from, const char *to);

// Copies the bytes, permission bits and modification time of a regular file.
// With failIfExists an existing target is an error (EEXIST, Win32
// ERROR_FILE_EXISTS), otherwise it is overwritten; a file is never copied onto
// itself (EBUSY, ERROR_SHARING_VIOLATION). A failed copy leaves no target.
int osFileCopy(const char *from, const char *to, int failIfExists);

// Sets the permission bits.
int osFileSetMode(const char *path, uint32_t mode);

// The absolute, link-free form of an existing path, malloc'd into *pOut
// (which must hold NULL).
int osFileGetRealPath(const char *path, char **pOut);
