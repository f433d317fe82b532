// oslock: byte-range file locks between descriptors, threads and processes.
// The locks are open-file-description locks (fcntl F_OFD_*): a lock belongs
// to the descriptor's open file, so it excludes another descriptor of the
// same process (another thread, another open of the same file) as well as
// other processes, and it is released only by osLockRelease or by closing the
// last descriptor of that open file (not by closing some other descriptor of
// the file, as plain POSIX record locks would be). Descriptors that carry
// locks must be close-on-exec (osFileOpen makes them so) so that a spawned
// program never inherits a lock. Results are 0 or negative OS_ERR_* codes,
// OS_ERR_BUSY when a try finds the range taken (Win32 ERROR_LOCK_VIOLATION).
#pragma once

#include <cstdint>

// Lock modes.
constexpr int OS_LOCK_SHARED = 0;     // many holders may share the range (readers)
constexpr int OS_LOCK_EXCLUSIVE = 1;  // one holder (writer); needs a descriptor open for writing

// Takes a lock on length bytes from offset (length 0: to the end of the file
// and beyond) without waiting: OS_ERR_BUSY when another open file holds a
// conflicting lock. Locking again a range this open file holds changes its mode.
int osLockTry(int fd, int64_t offset, int64_t length, int mode);

// Takes the lock, waiting as long as it takes.
int osLockWait(int fd, int64_t offset, int64_t length, int mode);

// Takes the lock, waiting at most timeoutMs (OS_INFINITE: for ever; 0: try once):
// OS_ERR_TIMEOUT when it stays taken.
int osLockWaitTimed(int fd, int64_t offset, int64_t length, int mode, int32_t timeoutMs);

// Releases the range (ranges not held are ignored).
int osLockRelease(int fd, int64_t offset, int64_t length);

// Marks a descriptor close-on-exec (for descriptors not opened by osFileOpen).
int osLockSetCloseOnExec(int fd);
