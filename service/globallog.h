// globallog: the one plain-text log file of the whole process. Free functions
// that need no log set: the configuration library's warnings, the log
// set-up's own warnings, the character-table loader, the stoplist reader and
// the engine's start-up messages write here. Each message is one line
// "DD/MM/YYYY  HH:MM:SS:" + text; the file is opened, appended to and closed
// on every call, never rotated and has no size limit.
// Thread safety: any thread may write at any time; each message goes to the
// file in a single write(2) on a descriptor opened for appending, so
// messages of concurrent writers (threads or processes) never mix, however
// long they are. Failures are silent: a file that cannot be opened loses the message.
// The file name takes both '\' and '/' as separators.
#pragma once

#include <cstdarg>
#include <cstdio>

// Longest accepted file name is one less than this.
constexpr int LOG_GLOBAL_PATH_MAX = 300;

// Makes name the global log file; ignored for NULL or a name of 300 characters
// or more. The file is opened once and closed again: with append set it is
// kept ("a"), else it is emptied ("w").
void logSetGlobalPath(const char *name, int append);

// Appends the date and time and the formatted message (which carries its own
// line end; "NULL\n" for a NULL format) to the global log, and writes the
// message also to echo when given. Nothing when no file name is set.
void logWriteGlobalV(FILE *echo, const char *format, va_list args);

// logWriteGlobalV without an echo stream.
void logPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes text as one line (logPrintf with "%s\n").
void logLine(const char *text);

// A new empty string (free to release): the global log has no directory of
// its own.
char *logGetGlobalDirectory();
