// osfilemeta: what the portable osfile layer leaves out of a file's status:
// its identity (device and inode, so that two names of one file, hard links
// or bind mounts, are known to be one file), its owner, setting the mode and
// owner through an open descriptor, creating a file of an unpredictable name
// exclusively, and the process's file creation mask read without changing it.
// Functions return 0 or a negative OS_ERR_* code with the reason in the
// thread's last error (oserror.h). Thread-safe.
#pragma once

#include <cstdint>

// Identity, owner and permission bits of a file.
struct OsFileIdentity {
  uint64_t device;  // device of the file system holding the file
  uint64_t inode;   // the file's number on that device
  uint32_t uid;     // owner
  uint32_t gid;     // group
  uint32_t mode;    // permission bits (07777)
};

// Identity of a path (symbolic links followed) or of an open descriptor.
int osFileGetIdentity(const char *path, OsFileIdentity *out);
int osFileGetIdentityFd(int fd, OsFileIdentity *out);

// 1 when both describe one file (same device and inode), else 0.
inline int osFileIsSameIdentity(const OsFileIdentity &a, const OsFileIdentity &b) {
  return a.device == b.device && a.inode == b.inode ? 1 : 0;
}

// 1 when both paths name one existing file (links followed), 0 when not or
// when either cannot be looked up.
int osFileIsSameFile(const char *a, const char *b);

// Sets the permission bits, or the owner and group, of an open file.
int osFileSetModeFd(int fd, uint32_t mode);
int osFileSetOwnerFd(int fd, uint32_t uid, uint32_t gid);

// Creates a new file prefix + six random characters + suffix, exclusively
// (never through an existing name or a symbolic link), mode 0600,
// close-on-exec, open for writing. *pPath receives the name (malloc'd; must
// hold NULL), *pFd the descriptor; both are left NULL / -1 on failure.
int osFileCreateUnique(const char *prefix, const char *suffix, char **pPath, int *pFd);

// The process's file creation mask, read without changing it (a change,
// even a brief one, would race with every thread creating files).
// OS_ERR_SYSTEM when the system does not report it.
int osFileGetCreateMask(uint32_t *mask);
