// logconfig: configuring a LogStreamSet from a configuration object: the
// [Logging] section names up to 64 stream sections by the keys "0" ... "63";
// each stream's settings come from its own section and, where absent there,
// from [Logging]. Files live in the log directory ([Logging] LogDirectory,
// else [PATHS] LOGPATH, default "./logs", made absolute). Streams that cannot
// be made are skipped with a warning in the global log; the others work.
// Called once at start-up; the set it makes is thread-safe as logstream.h says.
#pragma once

#include <cstdint>

struct ConfigFile;
struct LogStreamSet;

// Creates the set in *ppSet (which must hold NULL) with the streams the
// configuration names, for the message types given by name and bit. 0 when at
// least one stream was made; -1 for bad arguments (a full holder, no cfg, a
// type count outside 1..63) or when no stream could be made; -2 when the log
// directory is unusable. *ppSet stays NULL on failure.
int logConfigure(LogStreamSet **ppSet, const ConfigFile *cfg, const char *const *typeNames,
                 const uint32_t *typeBits, int32_t typeCount);

// Typed reads of a stream setting: from the stream section when the key is
// there (or in "Default"), else from [Logging] with the default.
void logSectionGetString(const ConfigFile *cfg, const char *section, const char *key, char **out,
                         const char *defaultValue);
void logSectionGetBool(const ConfigFile *cfg, const char *section, const char *key, int *out, int defaultValue);
void logSectionGetInt(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                      int32_t defaultValue);
