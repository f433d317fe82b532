// logstream: LogStreamSet, the configured log streams of a program (at most
// 64). Each stream is a file (or the system event log, or only an in-memory
// history) with its own level filter, type mask, line prefix, size limit and
// rotation; every subsystem writes its messages through logWriteV with a level
// and a type bit. The engine configures its set once from [Logging]
// (logConfigure, logconfig.h); the service shell and the configuration log
// (cfglog.h) make one-stream sets with logCreateSet and logAddStream.
//
// Lines: with the time flag each line begins "DD/MM/YYYY HH:MM:SS " (and
// "[thread] " when a thread id other than -1 is given); the file receives the
// prefix and the whole message (messages carry their own line end), the
// history keeps the first 1020 characters. A file that passes its size limit
// is closed, rotated (logrotate.h) and opened again.
//
// Streams of one set that name one file (the same device and inode, however
// the paths are spelt: a [Logging] LogFile inherited by several stream
// sections) share one open handle (LogFile) and so one rotation: the stream
// whose line takes the file past its own size limit rotates it by its own
// expire and old-file actions, and every stream then writes to the new file.
//
// Thread safety: any thread may write. Each stream has its own lock, held
// from its history slot to the end of its write, so lines of one stream never
// interleave; a shared file's lock is taken after the stream lock for the
// write and the rotation, so lines of streams sharing a file never interleave
// either; the console echo takes the set's console lock after a stream lock;
// adding and closing streams take the set lock first. Streams are only added while the set
// lives. Error-level messages also go to the service shell's error queue when
// the program has one. Strings handed out are malloc'd (free to release).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct OsCriticalSection;
struct StringBuffer;
struct TeaKey;
struct EventSink;

// Message levels.
constexpr int32_t LOG_LEVEL_FULL = 1;     // "Full"
constexpr int32_t LOG_LEVEL_NORMAL = 2;   // "Normal"
constexpr int32_t LOG_LEVEL_WARNING = 3;  // "Warning"
constexpr int32_t LOG_LEVEL_ERROR = 4;    // "Error"
constexpr int32_t LOG_LEVEL_ALWAYS = 5;   // "Always"

// How a stream's level is compared with a message's level.
constexpr int32_t LOG_MATCH_EQUAL = 0;               // "Equal": message level equal
constexpr int32_t LOG_MATCH_LESS = 1;                // "LessThan": message level below
constexpr int32_t LOG_MATCH_LESS_OR_EQUAL = 2;       // "LessThanOrEqual"
constexpr int32_t LOG_MATCH_GREATER = 3;             // "GreaterThan"
constexpr int32_t LOG_MATCH_GREATER_OR_EQUAL = 4;    // "GreaterThanOrEqual" (the default)

// What happens to a full file.
constexpr int32_t LOG_EXPIRE_PREVIOUS = 0;     // "PREVIOUS": renamed to path + ".previous"
constexpr int32_t LOG_EXPIRE_CONSECUTIVE = 1;  // "CONSECUTIVE": path + ".previous<n>", n one past the highest present
constexpr int32_t LOG_EXPIRE_DATESTAMP = 2;    // "DATESTAMP": path + "." + date and time
constexpr int32_t LOG_EXPIRE_COMPRESS = 3;     // "COMPRESS": as DATESTAMP, then zipped

// What happens to rotated files beyond the kept number.
constexpr int32_t LOG_OLD_DELETE = 0;  // "DELETE"
constexpr int32_t LOG_OLD_MOVE = 1;    // "MOVE": into the archive directory

// Results.
constexpr int LOG_OK = 0;
constexpr int LOG_ERR_ARG = -1;        // bad arguments, no set, no free stream
constexpr int LOG_ERR_DIRECTORY = -2;  // the log directory is unusable (logConfigure)
constexpr int LOG_ERR_MEMORY = -3;     // no memory
constexpr int LOG_ERR_OPEN = -4;       // the file cannot be opened (not an event-log stream)

// Sizes.
constexpr int32_t LOG_MAX_STREAMS = 64;
constexpr int32_t LOG_HISTORY_MAX = 500;          // history lines per stream at most
constexpr int32_t LOG_HISTORY_SLOT = 1024;        // bytes per history line
constexpr int32_t LOG_HISTORY_TEXT_MAX = 1020;    // characters kept of a line
constexpr int32_t LOG_BUFFER_SIZE = 16384;        // message buffer per stream
constexpr int32_t LOG_MESSAGE_LIMIT = 16000;      // bytes a message is formatted into
constexpr int64_t LOG_DEFAULT_MAX_SIZE = 1048576; // size limit given as 0
constexpr int32_t LOG_NO_THREAD = -1;             // thread id of messages without one

// An open log file, shared by every stream of the set that names it.
struct LogFile {
  FILE *stream;             // open for appending ("rb" when read-only), NULL when reopening failed
  char *path;               // the path it was first opened by (rotation and reopening use it)
  int32_t readOnly;         // opened for reading only: nothing is written
  int32_t users;            // streams sharing it
  uint64_t device, inode;   // identity of the open file
  OsCriticalSection *lock;  // held for each write and rotation, after the stream lock
};

struct LogStream {
  int32_t readOnly;          // the file exists but cannot be written: nothing goes to it
  int32_t inUse;
  int32_t sysLog;            // lines go to the event log instead of the file
  LogFile *file;             // the open file (shared with streams on the same file), or NULL
  int32_t level;             // 1 to 5
  int32_t levelMatch;        // LOG_MATCH_*
  uint32_t typeMask;         // a message passes when its type bit shares a bit with it
  int32_t maxOldFiles;       // rotated files kept; -1 keeps all
  int32_t echo;              // lines are also printed on the console
  int32_t encryption;        // lines are enciphered with the set's key
  int32_t time;              // lines begin with the date-time prefix
  char *archiveDirectory;    // where LOG_OLD_MOVE puts old files
  char *path;                // the file, or NULL
  int64_t maxSize;           // bytes; -1 no limit
  int32_t historyPos;        // next history slot
  int32_t historySize;       // 1 to 500
  char *history;             // historySize slots of LOG_HISTORY_SLOT bytes
  int32_t expireAction;      // LOG_EXPIRE_*
  int32_t oldFileAction;     // LOG_OLD_*
  OsCriticalSection *lock;   // the stream lock
  char *buffer;              // LOG_BUFFER_SIZE bytes for the formatted message
};

struct LogStreamSet {
  LogStream streams[LOG_MAX_STREAMS];
  char *directory;               // the log directory, or NULL
  int32_t count;                 // streams added
  int32_t errorQueue;            // set when the service error queue existed at creation
  TeaKey *key;                   // the log-encryption key, or NULL
  EventSink *eventSink;          // the event-log sink, or NULL
  OsCriticalSection *consoleLock;
  OsCriticalSection *setLock;
};

// Creates an empty set into *ppSet (which must hold NULL). 0; -1 without a
// holder or with a full one; -3 when memory or a lock cannot be had.
int logCreateSet(LogStreamSet **ppSet);

// Adds a stream and returns its index: path NULL or empty makes a stream
// without a file. maxSize 0 means 1048576, -1 no limit; historySize below 1
// means 1, above 500 means 500. The path's directories are created. A file
// that is missing or writable is opened for appending; one that exists but
// cannot be written is opened for reading and the stream is read-only. A file
// that another stream of the set has open already is shared with it.
// -1 (no set, or 64 streams already), -3 (no memory), -4 (the file cannot be
// opened and the stream is not an event-log stream).
int logAddStream(LogStreamSet *set, const char *path, int32_t level, int32_t levelMatch, uint32_t typeMask,
                 int64_t maxSize, int32_t historySize, int timeFlag, int echo, int sysLog);

// Set one field of an in-use stream; nothing for a bad set or index.
void logSetMaxOldFiles(LogStreamSet *set, int32_t index, int32_t value);
void logSetArchiveDirectory(LogStreamSet *set, int32_t index, const char *directory);  // copied
void logSetEncryption(LogStreamSet *set, int32_t index, int32_t value);
void logSetOldFileAction(LogStreamSet *set, int32_t index, int32_t value);
void logSetExpireAction(LogStreamSet *set, int32_t index, int32_t value);

// Adds a stream without a file that takes every message (level 1,
// GreaterThanOrEqual, all types, time prefix) and keeps only its history
// (the engine's query history). The name is not used. 0, or -1.
int logAddHistoryStream(LogStreamSet *set, const char *name, int32_t historySize);

// Writes one message to every stream whose level test and type mask accept
// it. threadId LOG_NO_THREAD (-1) leaves the thread out of the prefix. 0, or
// -1 without a set; nothing for a NULL format or an empty set. The argument
// list is only copied (each stream formats its own copy), so the caller may
// still use it afterwards.
int logWriteV(LogStreamSet *set, int32_t level, uint32_t typeBit, int32_t threadId, const char *format,
              va_list args);

// Appends the stream's history lines, newest first, to buffer: form 0 each
// line as it stands, form 1 as "<TR><TD>" + line + "</TR></TD>\n". Slots never
// written are skipped. 0, or -1 for a bad set, index or buffer, or a stream
// not in use.
int logGetHistory(LogStreamSet *set, int32_t index, StringBuffer *buffer, int form);

// New string: the set's log directory, else the directory of the first
// stream's file ("./" when that has none), ending in '/' or '\'; NULL when
// there is neither or memory is short.
char *logGetDirectory(LogStreamSet *set);

// Flushes (unless read-only) and closes the stream's file (a shared file once
// its last stream is closed) and frees its history, path, archive directory
// and buffer; the stream takes no more messages. 0, or -1 for a bad set or
// index.
int logCloseStream(LogStreamSet *set, int32_t index);

// Under the set lock closes every stream, frees the directory, closes the
// event-log sink and the key, deletes the locks, frees the set and clears
// the holder. 0, or -1 for a NULL holder or set.
int logCloseAll(LogStreamSet **ppSet);

// The level of a level word ("Full" ... "Always", case-insensitive); 2
// (Normal) for any other word or NULL.
int32_t logLevelFromName(const char *name);
// The operator of a match word ("Equal" ... "GreaterThanOrEqual"); 4 for others.
int32_t logMatchFromName(const char *name);
// The expire action of a word ("PREVIOUS" ... "COMPRESS"); 0 for others.
int32_t logExpireFromName(const char *name);
// The old-file action of a word ("DELETE", "MOVE"); 0 for others.
int32_t logOldActionFromName(const char *name);

// 1 when a message of level passes a stream of streamLevel under the operator.
int logLevelPasses(int32_t level, int32_t streamLevel, int32_t levelMatch);

#include "service/cfglog.h"
