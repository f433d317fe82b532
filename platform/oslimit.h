// oslimit: the process's limit of open descriptors (RLIMIT_NOFILE), the
// stand-in for the C runtime's maximum of open files. Raising never passes
// the hard limit and never lowers the soft one. Thread-safe (the limit is
// process-wide; the call is one system call). Results are 0 or OS_ERR_*.
#pragma once

#include <cstdint>

// Raises the soft limit to want (capped at the hard limit; a limit already
// higher stays); *now (may be NULL) receives the soft limit in force
// afterwards, -1 when it cannot be read.
int osLimitRaiseOpenFiles(int64_t want, int64_t *now);

// The soft limit in force now, -1 when it cannot be read.
int64_t osLimitGetOpenFiles();
