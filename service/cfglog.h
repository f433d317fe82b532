// cfglog: the configuration log, where the validation of typed settings writes
// its findings. One process-wide one-stream log set: the file is the program
// name cut at its first ".exe" followed by "cfg.log" in the current directory
// (app.exe logs to appcfg.log), every line carries the time and "[0] " and is
// echoed on the console. Levels: 0 information, 1 warning, 2 error, 3 for
// "Logging stopped". Open, write and close may be called from any thread.
#pragma once

#include <cstdint>

// Opens the configuration log of the program (a log already open is closed
// first). 0; -1 for a NULL or empty name; otherwise the result of the stream
// set-up (logAddStream), and the log stays closed.
int cfglogOpen(const char *programName);

// Writes one message at the level (type 1, thread id 0); nothing when the log
// is not open.
void cfglogWrite(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Writes "Logging stopped\n" at level 3 and closes the log; nothing when it
// is not open.
void cfglogClose();
