// osfilesync: the data-only flush of an open file (fdatasync): the file's
// bytes and the size that reads need reach the disk, other metadata (times)
// may not. What a store calls at a commit point for its data files. Goes
// through the sync hook of oshook.h, so tests can make it fail. Thread-safe;
// 0 or a negative OS_ERR_* code with the reason in the thread's last error.
#pragma once

// Flushes the data of the open file fd and waits until it is on the disk.
int osFileSyncData(int fd);
