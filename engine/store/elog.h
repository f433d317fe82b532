// elog: the engine's log front end. All engine messages go through four
// writers, one per message type (APPLICATION 1, QUERY 2, INDEX 4,
// QUERYTERMS 8), into one LogStreamSet configured from the engine's
// configuration ([Logging] and its stream sections), plus an in-memory
// history of the last 100 messages ("zellog_history_stream"). Each line
// carries the writing thread's engine slot number (enginerun.h): 0 for the
// main worker, 1 for the index listener, 2 and up for action threads; a
// thread that never entered the engine writes no number.
//
// Threads: any thread may write at any time. Writers share the log lock;
// elogOpen and elogClose hold it exclusively, so no message is written into
// a half-built or closing set: a writer during a reload waits and then writes
// into the new streams. The stream layer serialises the files themselves.
// Writing never fails towards the caller. Formats are printf-style and the
// callers end their messages with "\n".
#pragma once

#include <cstdarg>
#include <cstdint>

struct ConfigFile;
struct LogStreamSet;

// The type bits of the four message types.
constexpr uint32_t ELOG_APPLICATION = 1;
constexpr uint32_t ELOG_QUERY = 2;
constexpr uint32_t ELOG_INDEX = 4;
constexpr uint32_t ELOG_QUERYTERMS = 8;

// Name and size of the history stream.
constexpr const char *ELOG_HISTORY_NAME = "zellog_history_stream";
constexpr int32_t ELOG_HISTORY_SIZE = 100;

void elogApplication(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void elogQuery(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void elogIndex(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void elogQueryTerms(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// One message of the given type bit; what the four writers call.
void elogWriteV(uint32_t typeBit, int32_t level, const char *format, va_list args);

// A log function of the form the engine hands to its helpers (sentence
// breaking, conversion errors): level, printf format, arguments.
typedef void (*ElogFunction)(int32_t level, const char *format, ...);

// Replaces the stream set by one configured from cfg, with the history
// stream: 0; otherwise the stream layer's code (-2 log directory, -1 bad
// parameter or no stream, others internal), after the matching line in the
// global log, with no set in place. A missing history stream is noted in the
// global log and is no failure.
int elogConfigure(const ConfigFile *cfg);

// elogConfigure; a failure ends the process (serviceExit (-1)), since no
// stream exists to carry the message.
void elogOpen(const ConfigFile *cfg);

// Closes every stream of the set, when there is one.
void elogClose();

// The current stream set (NULL before the first elogOpen). It stays valid
// until the next elogClose, which a configuration reload performs.
LogStreamSet *elogGetHandle();
