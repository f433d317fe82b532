// ossignal: process-wide signal settings of the platform layer. A write to a
// pipe or socket whose reader has gone must fail with an error (EPIPE), not
// end the process as SIGPIPE would by default. Thread-safe.
#pragma once

// Ignores SIGPIPE for the whole process: 0, or OS_ERR_SYSTEM.
int osSignalIgnorePipe();
