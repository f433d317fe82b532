// osfilereserve: reserving disk blocks for a byte range of a file before a
// mapping grows over it. A file grown only with ftruncate is sparse: stores
// into its mapping fault (SIGBUS) when the disk is full. Reserving the range
// first (posix_fallocate) turns a full disk into an error at the call.
// Thread-safe; results are 0 or negative OS_ERR_* codes with the reason in
// the thread's last error (ENOSPC for a full disk).
#pragma once

#include <cstdint>

// Reserves the blocks of [offset, offset + length) of the open file fd,
// growing the file when the range passes its end (never shrinking it).
// The resize hook of oshook.h is asked first (with offset + length).
int osFileReserve(int fd, int64_t offset, int64_t length);
