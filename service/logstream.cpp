/*
 * Keeps a set of log streams and sends each message to the ones whose level and type filters
 * accept it. A write formats the text separately for each accepting stream, stores it in that
 * stream's ring of history slots, may echo it to the console, then sends it to a file or an event
 * log, rotating the file through logRotate when it has grown too big. Streams on the same file
 * share one counted LogFile with its own lock. Locks nest in the order set, stream, file, with the
 * console lock taken and dropped inside the stream lock; taking the set lock while holding a
 * stream lock could deadlock with logCloseStream.
 */
#include "service/logstream.h"

#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/path.h"
#include "foundation/random.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/strformat.h"
#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "platform/osfile.h"
#include "platform/osfileextra.h"
#include "platform/ossync.h"
#include "service/eventlog.h"
#include "service/logrotate.h"
#include "service/serviceutils.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>


namespace {

// Holds a critical section for one scope.
struct LogHold {
  OsCriticalSection *lock;
  explicit LogHold(OsCriticalSection *l) : lock(l) { osCriticalSectionEnter(lock); }
  ~LogHold() { osCriticalSectionLeave(lock); }
  // A copy would leave the critical section a second time when it is destroyed.
  LogHold(const LogHold &) = delete;
  LogHold &operator=(const LogHold &) = delete;
};

// Streams are published by raising the count after they are set up, and
// leave service by clearing inUse under their lock; writers read both
// without the set lock.
int32_t logStreamCount(LogStreamSet *set) { return osInterlockedRead(&set->count); }
// Without the stream lock the answer can be out of date at once, so logWriteV tests inUse again
// after it has the lock.
bool logStreamInUse(LogStream *s) { return osInterlockedRead(&s->inUse) != 0; }

// Bounds the index by the published count, so a slot that logAddStream is still filling is refused
// just like a closed one.
bool logIsStream(LogStreamSet *set, int32_t index) {
  return set && index >= 0 && index < logStreamCount(set) && logStreamInUse(&set->streams[index]);
}

// Folds ASCII letters only, so matching the configuration words does not depend on the locale.
char logFold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool logEqualNoCase(const char *a, const char *b) {
  if (!a || !b) return false;
  for (; *a && *b; a++, b++)
    if (logFold(*a) != logFold(*b)) return false;
  // The loop stops at the end of the shorter text, so equality here means that both ended: "Less"
  // against "LessThan" compares the terminator with 'T' and fails. A null text equals nothing,
  // which gives logWordIndex its fallback.
  return *a == *b;
}

// Index of name in words (case-insensitive), or fallback.
int32_t logWordIndex(const char *name, const char *const *words, int32_t count, int32_t fallback) {
  for (int32_t i = 0; i < count; i++)
    if (logEqualNoCase(name, words[i])) return i;
  return fallback;
}

bool logErrorQueuePresent() { return serviceErrorQueuePresent(); }

// Hands a copy of text to the service error queue, which owns or frees it.
void logPushErrorQueue(const char *prefix, const char *message) {
  char *text = strFormatAlloc("%s%s", prefix, message);
  if (!text) return;
  serviceErrorQueuePut(&text);
  free(text);  // NULL once the queue has taken or freed it
}

// The identity of an open stream's file; false when it cannot be had.
bool logFileIdentity(FILE *stream, uint64_t *device, uint64_t *inode) {
  OsFileInfo info{};
  if (!stream || osFileStatFd(osFileStreamDescriptor(stream), &info) != 0) return false;
  *device = info.device;
  *inode = info.inode;
  return true;
}

// Drops one user of a file; the last one flushes (unless read-only) and
// closes it and frees it. Clears the holder.
void logFileRelease(LogFile **pFile) {
  // Callers hold the set lock, so logFindOpenFile cannot pick up this file between the drop of the
  // count to zero and the free below.
  LogFile *f = *pFile;
  *pFile = nullptr;
  if (!f) return;
  bool last;
  {
    LogHold hold(f->lock);
    last = --f->users == 0;
    if (last && f->stream) {
      if (!f->readOnly) fileFlush(f->stream);
      fileClose(f->stream);
      f->stream = nullptr;
    }
  }
  if (!last) return;
  // The lock is destroyed only after the scope above has left it, because it belongs to the
  // structure being freed.
  osCriticalSectionDestroy(&f->lock);
  free(f->path);
  free(f);
}

// Frees what a stream owns and clears it (the lock stays for the set).
void logReleaseStream(LogStream *s) {
  // The pointers are cleared after the frees, so releasing the same stream twice does nothing the
  // second time. Callers hold the stream lock, and clearing inUse last makes a writer waiting for
  // that lock skip the stream.
  logFileRelease(&s->file);
  free(s->history);
  free(s->path);
  free(s->archiveDirectory);
  free(s->buffer);
  s->history = nullptr;
  s->path = nullptr;
  s->archiveDirectory = nullptr;
  s->buffer = nullptr;
  osInterlockedExchange(&s->inUse, 0);
}

// The open file of another stream of the set that is the file at path (same
// device and inode), with one more user; NULL when there is none. The set
// lock is held.
LogFile *logFindOpenFile(LogStreamSet *set, const char *path) {
  char *native = fileNativePath(path);
  OsFileInfo info{};
  // A file that does not exist yet has no identity to compare, so it cannot be shared and the
  // caller opens it anew.
  bool exists = native && osFileStat(native, &info) == 0;
  free(native);
  if (!exists) return nullptr;
  for (int32_t i = 0; i < set->count; i++) {
    LogFile *f = set->streams[i].file;
    // The file pointers are read without the stream locks. This holds because they change only
    // under the set lock, in adding and closing streams.
    if (!f || !set->streams[i].inUse) continue;
    LogHold hold(f->lock);
    // The stream test comes first because a failed reopen after a rotation leaves the old device
    // and inode in place with no open file behind them.
    if (f->stream && f->device == info.device && f->inode == info.inode) {
      f->users++;
      return f;
    }
  }
  return nullptr;
}

// Opens the stream's file as logAddStream says, or shares the one another
// stream of the set has open; false when it cannot be opened.
bool logOpenFile(LogStreamSet *set, LogStream *s) {
  if (LogFile *shared = logFindOpenFile(set, s->path)) {
    s->file = shared;
    s->readOnly = shared->readOnly;
    return true;
  }
  LogFile *f = static_cast<LogFile *>(memAllocZero(sizeof(LogFile)));
  if (!f) return false;
  f->path = strDup(s->path);
  if (!f->path || osCriticalSectionCreate(&f->lock) != 0) {
    free(f->path);
    free(f);
    return false;
  }
  // "r+b" needs write access but neither creates nor truncates, so it tells a writable file from
  // one that exists but can only be read. A new file or a writable one is then opened for append;
  // one that exists but refused the probe is opened for reading and marked read-only.
  FILE *probe = fileOpen(s->path, "r+b");
  char *native = fileNativePath(s->path);
  bool exists = probe != nullptr || (native && osFileExists(native) == 1);
  free(native);
  if (probe) fileClose(probe);
  if (!exists || probe) {
    f->stream = fileOpen(s->path, "ab");
    f->readOnly = 0;
  } else {
    f->stream = fileOpen(s->path, "rb");
    f->readOnly = f->stream ? 1 : 0;
  }
  if (!f->stream) {
    osCriticalSectionDestroy(&f->lock);
    free(f->path);
    free(f);
    return false;
  }
  // Recorded so that a later stream whose path leads to the same file, even under another
  // spelling, finds this one in logFindOpenFile.
  logFileIdentity(f->stream, &f->device, &f->inode);
  f->users = 1;
  s->file = f;
  s->readOnly = f->readOnly;
  return true;
}

// Makes the directories of the path.
void logCreateDirectories(const char *path) {
  char *drive = nullptr, *dir = nullptr;
  fileSplitPath(path, &drive, &dir, nullptr, nullptr);
  std::string directory = std::string(drive ? drive : "") + (dir ? dir : "");
  free(drive);
  free(dir);
  if (!directory.empty()) dirCreatePath(directory.c_str());
}

// The line prefix of the stream at time now.
void logFormatPrefix(const LogStream *s, int32_t threadId, char *out, size_t size) {
  // A stream without the time flag gets an empty prefix, and the thread number is left out along
  // with the time. With it, the day comes first: "19/12/2026 14:05:09 [12] " for thread 12.
  out[0] = '\0';
  if (!s->time) return;
  int64_t now = timeGetCurrent();
  struct tm t {};
  timeLocal(&now, &t);
  if (threadId != LOG_NO_THREAD)
    snprintf(out, size, "%02d/%02d/%4d %02d:%02d:%02d [%d] ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
             t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(threadId));
  else
    snprintf(out, size, "%02d/%02d/%4d %02d:%02d:%02d ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
             t.tm_min, t.tm_sec);
}

// Writes prefix + message to the stream's event log.
void logWriteEvent(LogStreamSet *set, const char *prefix, const char *text) {
  if (set->eventSink) eventsinkWrite(set->eventSink, 8, "%s%s", prefix, text);
}

// Writes prefix + message to the stream's file or event log, then rotates
// the file when it passed the stream's limit. The stream lock is held; a
// file's lock is taken for the write and the rotation, which every stream
// sharing the file then sees.
void logWriteOut(LogStreamSet *set, LogStream *s, const char *prefix, const char *message) {
  if ((!s->file && !s->sysLog) || s->readOnly) return;
  char *cipher = nullptr;
  if (s->encryption) {
    // Only the message is encrypted, led by a random number and the time in double braces; the
    // line prefix is still written as plain text.
    char *plain = strFormatAlloc("{{%ld-%lld}}%s", static_cast<long>(static_cast<int32_t>(platRandom())),
                                 static_cast<long long>(timeGetCurrent()), message);
    bool ok = plain && set->key && teaEncryptString(set->key, plain, &cipher) == TEA_OK && cipher;
    free(plain);
    if (!ok) {
      free(cipher);
      return;  // only this line's output is lost
    }
  }
  if (s->sysLog) {
    logWriteEvent(set, prefix, cipher ? cipher : message);
    free(cipher);
    return;
  }
  LogFile *f = s->file;
  LogHold fileHold(f->lock);
  if (f->stream) {
    if (cipher) {
      // The encrypted text gets a line end here, while the plain branch writes the message as it
      // came, so a plain message must bring its own.
      fprintf(f->stream, "%s%s\n", prefix, cipher);
    } else {
      fputs(prefix, f->stream);
      fputs(message, f->stream);
    }
  }
  free(cipher);
  if (!f->stream) return;
  fileFlush(f->stream);
  // The size is checked after the write, so a file passes its limit by its last line: with a limit
  // of 1000, a file at 998 stays, and the line that takes it to 1010 causes the rotation. A
  // maxSize of -1 never rotates. For a shared file, the limit and rotation settings are those of
  // the stream that is writing.
  if (s->maxSize > 0 && fileStreamSize(f->stream) > s->maxSize) {
    fileClose(f->stream);
    f->stream = nullptr;
    logRotate(f->path, s->expireAction, s->oldFileAction, s->archiveDirectory, s->maxOldFiles);
    f->stream = fileOpen(f->path, "ab");  // NULL: the file's streams go on without it
    // The reopened file is usually a new one, so its identity is read again; otherwise streams
    // added later would be compared with the rotated file.
    logFileIdentity(f->stream, &f->device, &f->inode);
  }
}

}  // namespace

// The stream's level is the right-hand side: a message of level 4 on a stream of level 3 passes
// GREATER and the default, but not LESS. An unknown levelMatch acts as greater or equal.
int logLevelPasses(int32_t level, int32_t streamLevel, int32_t levelMatch) {
  switch (levelMatch) {
    case LOG_MATCH_EQUAL: return level == streamLevel;
    case LOG_MATCH_LESS: return level < streamLevel;
    case LOG_MATCH_LESS_OR_EQUAL: return level <= streamLevel;
    case LOG_MATCH_GREATER: return level > streamLevel;
    default: return level >= streamLevel;
  }
}

int32_t logLevelFromName(const char *name) {
  static const char *const words[] = {"Full", "Normal", "Warning", "Error", "Always"};
  // Levels count from 1 while word indexes count from 0: "Warning" is index 2 and gives 3. The
  // fallback is lowered by one first, so an unknown or null name comes out as LOG_LEVEL_NORMAL.
  return logWordIndex(name, words, 5, LOG_LEVEL_NORMAL - 1) + 1;
}

int32_t logMatchFromName(const char *name) {
  static const char *const words[] = {"Equal", "LessThan", "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual"};
  return logWordIndex(name, words, 5, LOG_MATCH_GREATER_OR_EQUAL);
}

int32_t logExpireFromName(const char *name) {
  static const char *const words[] = {"PREVIOUS", "CONSECUTIVE", "DATESTAMP", "COMPRESS"};
  return logWordIndex(name, words, 4, LOG_EXPIRE_PREVIOUS);
}

int32_t logOldActionFromName(const char *name) {
  static const char *const words[] = {"DELETE", "MOVE"};
  return logWordIndex(name, words, 2, LOG_OLD_DELETE);
}

int logCreateSet(LogStreamSet **ppSet) {
  // The holder must be null on entry, so an existing set is not overwritten and lost.
  if (!ppSet || *ppSet) return LOG_ERR_ARG;
  LogStreamSet *set = static_cast<LogStreamSet *>(memAllocZero(sizeof(LogStreamSet)));
  if (!set) return LOG_ERR_MEMORY;
  if (osCriticalSectionCreate(&set->consoleLock) != 0 || osCriticalSectionCreate(&set->setLock) != 0) {
    osCriticalSectionDestroy(&set->consoleLock);
    free(set);
    return LOG_ERR_MEMORY;
  }
  // Asked once here; a queue that appears later is not used by this set.
  set->errorQueue = logErrorQueuePresent() ? 1 : 0;
  *ppSet = set;
  return LOG_OK;
}

int logAddStream(LogStreamSet *set, const char *path, int32_t level, int32_t levelMatch, uint32_t typeMask,
                 int64_t maxSize, int32_t historySize, int timeFlag, int echo, int sysLog) {
  if (!set) return LOG_ERR_ARG;
  LogHold hold(set->setLock);
  if (set->count >= LOG_MAX_STREAMS) return LOG_ERR_ARG;
  LogStream *s = &set->streams[set->count];
  // A failed add leaves the lock in its slot without raising the count, so the next add takes the
  // same slot and reuses that lock.
  if (!s->lock && osCriticalSectionCreate(&s->lock) != 0) return LOG_ERR_MEMORY;
  if (historySize < 1) historySize = 1;
  if (historySize > LOG_HISTORY_MAX) historySize = LOG_HISTORY_MAX;
  s->level = level;
  s->levelMatch = levelMatch;
  s->typeMask = typeMask;
  // Zero chooses the default limit, and a negative size becomes -1, which turns rotation off.
  s->maxSize = maxSize == 0 ? LOG_DEFAULT_MAX_SIZE : (maxSize < 0 ? -1 : maxSize);
  // Below 1 the clean-up after a rotation returns at once, so rotated files pile up until
  // logSetMaxOldFiles gives a number.
  s->maxOldFiles = -1;
  s->time = timeFlag ? 1 : 0;
  s->echo = echo ? 1 : 0;
  s->sysLog = sysLog ? 1 : 0;
  s->historySize = historySize;
  s->historyPos = 0;
  s->history = static_cast<char *>(memCalloc(static_cast<size_t>(historySize), LOG_HISTORY_SLOT));
  s->buffer = static_cast<char *>(memAllocZero(LOG_BUFFER_SIZE));
  s->archiveDirectory = strDup("archive");
  if (path && *path) s->path = strDup(path);
  if (!s->history || !s->buffer || !s->archiveDirectory || (path && *path && !s->path)) {
    logReleaseStream(s);
    return LOG_ERR_MEMORY;
  }
  if (s->path) {
    logCreateDirectories(s->path);
    // A stream with sysLog set may go on without its file, since logWriteOut sends its lines to
    // the event log instead.
    if (!logOpenFile(set, s) && !s->sysLog) {
      logReleaseStream(s);
      return LOG_ERR_OPEN;
    }
  }
  // inUse is set before the count is raised, so a writer that sees the new count finds a finished
  // stream. The index returned is the new count less one: the first stream gets 0.
  osInterlockedExchange(&s->inUse, 1);
  return osInterlockedIncrement(&set->count) - 1;
}

void logSetMaxOldFiles(LogStreamSet *set, int32_t index, int32_t value) {
  if (!logIsStream(set, index)) return;
  LogHold hold(set->streams[index].lock);
  set->streams[index].maxOldFiles = value;
}

void logSetArchiveDirectory(LogStreamSet *set, int32_t index, const char *directory) {
  if (!logIsStream(set, index)) return;
  LogStream *s = &set->streams[index];
  LogHold hold(s->lock);
  char *copy = directory ? strDup(directory) : nullptr;
  // The copy is made before the old value is freed, so running out of memory keeps the old
  // directory. A null directory is stored as null, and the clean-up then falls back to "archive".
  if (directory && !copy) return;
  free(s->archiveDirectory);
  s->archiveDirectory = copy;
}

void logSetEncryption(LogStreamSet *set, int32_t index, int32_t value) {
  if (!logIsStream(set, index)) return;
  LogHold hold(set->streams[index].lock);
  set->streams[index].encryption = value ? 1 : 0;
}

void logSetOldFileAction(LogStreamSet *set, int32_t index, int32_t value) {
  if (!logIsStream(set, index)) return;
  LogHold hold(set->streams[index].lock);
  // The clean-up moves files only for LOG_OLD_MOVE; any other value deletes them.
  set->streams[index].oldFileAction = value;
}

void logSetExpireAction(LogStreamSet *set, int32_t index, int32_t value) {
  if (!logIsStream(set, index)) return;
  LogHold hold(set->streams[index].lock);
  set->streams[index].expireAction = value;
}

int logAddHistoryStream(LogStreamSet *set, const char *name, int32_t historySize) {
  (void)name;
  // With neither path nor event log, logWriteOut returns at once and the messages live only in the
  // history. The index is not handed back, just success or LOG_ERR_ARG whatever the failure was.
  int index = logAddStream(set, nullptr, LOG_LEVEL_FULL, LOG_MATCH_GREATER_OR_EQUAL, 0xffffffffu, 0, historySize,
                           1, 0, 0);
  return index >= 0 ? LOG_OK : LOG_ERR_ARG;
}

int logWriteV(LogStreamSet *set, int32_t level, uint32_t typeBit, int32_t threadId, const char *format,
              va_list args) {
  if (!set) return LOG_ERR_ARG;
  if (!format) return LOG_OK;
  bool queued = false, echoed = false;
  int32_t count = logStreamCount(set);
  for (int32_t i = 0; i < count; i++) {
    LogStream *s = &set->streams[i];
    if (!logStreamInUse(s) || !logLevelPasses(level, s->level, s->levelMatch) || (typeBit & s->typeMask) == 0)
      continue;
    LogHold hold(s->lock);
    if (!s->inUse) continue;  // closed meanwhile
    // historyPos names the slot to fill next, which is the oldest one once the ring is full.
    char *slot = s->history + static_cast<size_t>(s->historyPos) * LOG_HISTORY_SLOT;
    char prefix[64];
    logFormatPrefix(s, threadId, prefix, sizeof prefix);

    // Each stream formats its own copy: a consumed argument list is never reused.
    va_list copy;
    va_copy(copy, args);
    strVsnprintf(s->buffer, LOG_MESSAGE_LIMIT, format, copy);
    va_end(copy);

    // The flags let the first accepting stream feed the error queue and the first accepting stream
    // with echo print, so a message that several streams take appears once in each place.
    if (!queued) {
      queued = true;
      if (set->errorQueue && level == LOG_LEVEL_ERROR) logPushErrorQueue(prefix, s->buffer);
    }
    // The history line is cut to LOG_HISTORY_TEXT_MAX characters, and the echo prints this cut
    // line; the file or event log gets the text from the buffer.
    snprintf(slot, LOG_HISTORY_TEXT_MAX + 1, "%s%s", prefix, s->buffer);
    if (s->echo && !echoed) {
      echoed = true;
      LogHold console(set->consoleLock);
      fputs(slot, stdout);
      fflush(stdout);
    }
    logWriteOut(set, s, prefix, s->buffer);
    s->historyPos = (s->historyPos + 1) % s->historySize;
  }
  return LOG_OK;
}

int logGetHistory(LogStreamSet *set, int32_t index, StringBuffer *buffer, int form) {
  if (!buffer || !logIsStream(set, index)) return LOG_ERR_ARG;
  LogStream *s = &set->streams[index];
  LogHold hold(s->lock);
  for (int32_t k = 1; k <= s->historySize; k++) {
    // Walks back from the newest line. Adding the size keeps a negative remainder in range: with
    // size 4 and historyPos 1, k = 1 to 4 visits slots 0, 3, 2 and 1. Slots not yet written are
    // empty and skipped.
    int32_t slot = ((s->historyPos - k) % s->historySize + s->historySize) % s->historySize;
    const char *line = s->history + static_cast<size_t>(slot) * LOG_HISTORY_SLOT;
    if (!*line) continue;
    if (form == 1) {
      strbufAppend(buffer, "<TR><TD>");
      strbufAppend(buffer, line);
      strbufAppend(buffer, "</TR></TD>\n");
    } else {
      strbufAppend(buffer, line);
    }
  }
  return LOG_OK;
}

char *logGetDirectory(LogStreamSet *set) {
  // An explicit directory of the set wins over the first stream's path. A path without a directory
  // part gives ".", which becomes "./" below. The result is a fresh copy that the caller frees.
  if (!set) return nullptr;
  std::string dir;
  if (set->directory) {
    dir = set->directory;
  } else {
    if (set->count < 1 || !set->streams[0].path) return nullptr;
    char *drive = nullptr, *part = nullptr;
    fileSplitPath(set->streams[0].path, &drive, &part, nullptr, nullptr);
    dir = std::string(drive ? drive : "") + (part ? part : "");
    free(drive);
    free(part);
    if (dir.empty()) dir.push_back('.');
  }
  if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
  return strDup(dir.c_str());
}

int logCloseStream(LogStreamSet *set, int32_t index) {
  if (!set || index < 0 || index >= logStreamCount(set)) return LOG_ERR_ARG;
  LogStream *s = &set->streams[index];
  if (!s->lock) return LOG_ERR_ARG;
  LogHold setHold(set->setLock);  // a stream being added may be looking at this one's file
  LogHold hold(s->lock);
  // The count is not lowered, so the indexes of the other streams stay valid and this slot is not
  // used again. The lock stays too, for writers that may be waiting on it.
  logReleaseStream(s);
  return LOG_OK;
}

int logCloseAll(LogStreamSet **ppSet) {
  if (!ppSet || !*ppSet) return LOG_ERR_ARG;
  LogStreamSet *set = *ppSet;
  {
    LogHold hold(set->setLock);
    // Goes through every slot and not just the counted ones, because a failed add can leave a lock
    // beyond the count.
    for (int32_t i = 0; i < LOG_MAX_STREAMS; i++) {
      LogStream *s = &set->streams[i];
      if (!s->lock) continue;
      {
        LogHold streamHold(s->lock);
        logReleaseStream(s);
      }
      osCriticalSectionDestroy(&s->lock);
    }
    free(set->directory);
    set->directory = nullptr;
    if (set->eventSink) eventsinkClose(&set->eventSink);
    teaKeyDestroy(&set->key);
  }
  // No other thread may still be using the set: its locks are destroyed here and its memory is
  // freed next.
  osCriticalSectionDestroy(&set->consoleLock);
  osCriticalSectionDestroy(&set->setLock);
  free(set);
  *ppSet = nullptr;
  return LOG_OK;
}
