/*
 * Turns the [Logging] settings into a working set of log streams. logConfigure first reads what
 * the streams share, the encryption keys and the directory, then creates the set and passes each
 * section named by a numbered key to logConfigureStream. That function gathers settings through
 * the logSectionGet readers, adds the stream and applies the options that need its index. The
 * cipher key and the event sink belong to the set and are made when a stream first needs them. The
 * caller receives the set only if at least one stream was made.
 */
#include "service/logconfig.h"

#include "foundation/dir.h"
#include "foundation/path.h"
#include "foundation/plat.h"
#include "foundation/str.h"
#include "foundation/strquote.h"
#include "foundation/strsplit.h"
#include "foundation/tea.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/eventlog.h"
#include "service/globallog.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char *LOG_SECTION = "Logging";

// Owns one malloc'd string.
struct LogText {
  // Handed out as &p to functions that store a new string in it. Fill it only once, since an
  // earlier string would not be released; copying is disabled because two owners would free the
  // same memory.
  char *p = nullptr;
  LogText() = default;
  LogText(const LogText &) = delete;
  LogText &operator=(const LogText &) = delete;
  ~LogText() { free(p); }
  bool empty() const { return !p || !*p; }
  const char *c() const { return p ? p : ""; }
};

// Tests the pointer, not the text: a key that yields an empty, non-NULL value counts as present
// and keeps the reader from falling back to [Logging].
bool logKeyInSection(const ConfigFile *cfg, const char *section, const char *key) {
  char *value = configLookup(cfg, section, key);
  bool present = value != nullptr;
  free(value);
  return present;
}

bool logIsComponent() { return serviceIsComponent(); }

// The program's name: the service's name when the shell has one, else the
// name the process was started by.
std::string logProgramName() {
  const char *name = serviceGetName();
  if (name && *name) return name;
  char buffer[PLAT_NAME_SIZE] = {0};
  platProgramName(buffer, nullptr);
  return buffer;
}

// The type mask of a list of type names separated by commas or blanks.
uint32_t logTypeMask(const char *list, const char *const *names, const uint32_t *bits, int32_t count) {
  // Works on a copy because the tokenizer writes into its text. Names must match in full but in
  // any case, and unknown words are ignored: with "Index" as bit 1 and "Query" as bit 2,
  // "query,INDEX,foo" gives 3.
  if (!list) return 0;
  std::string copy(list);
  uint32_t mask = 0;
  char *position = nullptr;
  for (char *word = strTokenize(copy.data(), ", \t", &position); word;
       word = strTokenize(nullptr, ", \t", &position)) {
    for (int32_t i = 0; i < count; i++) {
      const char *a = word, *b = names[i];
      if (!b) continue;
      while (*a && *b && configUpperChar(*a) == configUpperChar(*b)) a++, b++;
      if (!*a && !*b) mask |= bits[i];
    }
  }
  return mask;
}

// The log directory, absolute; "" when unusable.
std::string logDirectory(const ConfigFile *cfg) {
  // An empty LogDirectory counts as absent and falls back to LOGPATH, while an empty LOGPATH makes
  // the directory unusable. A directory that does not exist is created.
  LogText configured, fallback, absolute;
  configGetString(cfg, LOG_SECTION, "LogDirectory", &configured.p, nullptr);
  if (configured.empty()) {
    configGetString(cfg, "PATHS", "LOGPATH", &fallback.p, "./logs");
    if (fallback.empty()) return "";
  }
  const char *chosen = configured.empty() ? fallback.c() : configured.c();
  if (fileAbsolutePath(chosen, nullptr, &absolute.p) != PATH_OK || absolute.empty()) return "";
  if (!dirExists(absolute.c()) && !dirCreatePath(absolute.c())) return "";
  return absolute.c();
}

void logStreamDisabled(const char *section) {
  logPrintf("WARNING : Failed to initialize log stream %s, this stream has been disabled.\n", section);
}

// Reads and adds the stream of one section; true when it was made.
bool logConfigureStream(LogStreamSet *set, const ConfigFile *cfg, const char *section, const std::string &dir,
                        const char *defaultTypes, const char *const *names, const uint32_t *bits, int32_t count,
                        const std::vector<int32_t> &keys) {
  LogText file, levelWord, matchWord, types, archive, oldWord, expireDefault, expireWord;
  int sysLog = 0, encryption = 0, echo = 0, timeFlag = 1;
  int32_t maxKb = 1024, maxOld = -1, history = 100;
  logSectionGetString(cfg, section, "LogFile", &file.p, nullptr);
  logSectionGetString(cfg, section, "LogLevel", &levelWord.p, "Normal");
  logSectionGetString(cfg, section, "LogLevelMatch", &matchWord.p, "GreaterThanOrEqual");
  // Read from the stream's own section without the [Logging] fallback, so a stream that names no
  // types takes all of them.
  configGetString(cfg, section, "LogTypeCSVs", &types.p, defaultTypes);
  logSectionGetBool(cfg, section, "LogSysLog", &sysLog, 0);
  logSectionGetBool(cfg, section, "LogEncryption", &encryption, 0);
  logSectionGetBool(cfg, section, "LogEcho", &echo, 0);
  logSectionGetBool(cfg, section, "LogTime", &timeFlag, 1);
  logSectionGetInt(cfg, section, "LogMaxSizeKBs", &maxKb, 1024);
  // The second spelling is consulted while the size still equals the default, so a different value
  // under LogMaxSizeKBs takes precedence.
  if (maxKb == 1024) logSectionGetInt(cfg, section, "MaxLogSizeKbs", &maxKb, 1024);
  logSectionGetInt(cfg, section, "LogMaxOldFiles", &maxOld, -1);
  logSectionGetString(cfg, section, "LogArchiveDirectory", &archive.p, "archive");
  logSectionGetInt(cfg, section, "LogHistorySize", &history, 100);
  logSectionGetString(cfg, section, "LogOldAction", &oldWord.p, nullptr);
  // Read first because it supplies the default for LogExpireAction in the next read; DATESTAMP
  // applies when neither key is found.
  logSectionGetString(cfg, section, "oldlogfileaction", &expireDefault.p, "DATESTAMP");
  logSectionGetString(cfg, section, "LogExpireAction", &expireWord.p, expireDefault.c());

  uint32_t mask = logTypeMask(types.p, names, bits, count);
  // A stream needs somewhere to write, a file or the system log, and at least one known message
  // type.
  if ((file.empty() && !sysLog) || mask == 0) {
    logStreamDisabled(section);
    return false;
  }
  std::string path;
  // The program's name is put in front for a component: directory "/var/logs", program "alpha" and
  // file "query.log" give "/var/logs/alpha_query.log". For a stream with the system log alone the
  // path stays empty and is passed as NULL.
  if (!file.empty())
    path = logIsComponent() ? dir + "/" + logProgramName() + "_" + file.c() : dir + "/" + file.c();
  // Kilobytes to bytes, widened before the multiplication so that large settings do not overflow:
  // 10 gives 10240. Negative values all become -1.
  int64_t maxSize = maxKb <= -1 ? -1 : static_cast<int64_t>(maxKb) * 1024;
  if (history > LOG_HISTORY_MAX) history = LOG_HISTORY_MAX;
  int index = logAddStream(set, path.empty() ? nullptr : path.c_str(), logLevelFromName(levelWord.p),
                           logMatchFromName(matchWord.p), mask, maxSize, history, timeFlag, echo, sysLog);
  if (index < 0) {
    logStreamDisabled(section);
    return false;
  }
  // The setters address the stream by its index, so they can run only after logAddStream has
  // succeeded.
  logSetOldFileAction(set, index, logOldActionFromName(oldWord.p));
  logSetMaxOldFiles(set, index, maxOld);
  logSetArchiveDirectory(set, index, archive.c());
  logSetEncryption(set, index, encryption);
  // The set has one key for all its streams, so later encrypted streams reuse it. Without exactly
  // four numbers, or if the key cannot be made, encryption is switched off again for this stream,
  // which goes on in plain text.
  if (encryption && !set->key) {
    bool made = false;
    if (keys.size() == 4) {
      uint32_t words[4];
      for (int k = 0; k < 4; k++) words[k] = static_cast<uint32_t>(keys[k]);
      made = teaKeyCreate(&set->key, words) == 1;
    }
    if (!made) {
      logSetEncryption(set, index, 0);
      logPrintf("WARNING : Failed to initialize log file encryption for stream %s. Check your configuration "
                "settings. Log file encryption will be disabled\n",
                section);
    }
  }
  // One sink serves the whole set, so it is opened only if no earlier stream did so.
  if (sysLog && !set->eventSink) eventsinkOpen(&set->eventSink, logProgramName().c_str());
  logSetExpireAction(set, index, logExpireFromName(expireWord.p));
  return true;
}

}  // namespace

// Without a section, or when the key is not there, the value comes from [Logging]; the default
// applies only if that has none either. The two readers below follow the same order.
void logSectionGetString(const ConfigFile *cfg, const char *section, const char *key, char **out,
                         const char *defaultValue) {
  if (!cfg || !out) return;
  if (section && logKeyInSection(cfg, section, key))
    configGetString(cfg, section, key, out, defaultValue);
  else
    configGetString(cfg, LOG_SECTION, key, out, defaultValue);
}

void logSectionGetBool(const ConfigFile *cfg, const char *section, const char *key, int *out, int defaultValue) {
  if (!cfg || !out) return;
  if (section && logKeyInSection(cfg, section, key))
    configGetBool(cfg, section, key, out, defaultValue);
  else
    configGetBool(cfg, LOG_SECTION, key, out, defaultValue);
}

void logSectionGetInt(const ConfigFile *cfg, const char *section, const char *key, int32_t *out,
                      int32_t defaultValue) {
  if (!cfg || !out) return;
  if (section && logKeyInSection(cfg, section, key))
    configGetInt(cfg, section, key, out, defaultValue);
  else
    configGetInt(cfg, LOG_SECTION, key, out, defaultValue);
}

int logConfigure(LogStreamSet **ppSet, const ConfigFile *cfg, const char *const *typeNames,
                 const uint32_t *typeBits, int32_t typeCount) {
  // The holder must be empty, because a set already in it would be lost when the new one is
  // stored.
  if (!ppSet || *ppSet || !cfg || !typeNames || !typeBits || typeCount < 1 || typeCount > 63) return LOG_ERR_ARG;

  std::vector<int32_t> keys;
  int32_t keyCount = 0;
  int32_t *keyArray = nullptr;
  configGetIntList(cfg, LOG_SECTION, "LogEncryptionKeys", &keyCount, &keyArray);
  // Copied into a vector so that the array can be released at once and the later returns need not
  // free it.
  if (keyArray) keys.assign(keyArray, keyArray + keyCount);
  free(keyArray);
  // A wrong number of keys is reported once here but does not stop the set-up; each stream that
  // asks for encryption then falls back to plain text.
  if (!keys.empty() && keys.size() != 4)
    logPrintf("WARNING Encrypted logging is not enabled. Check your configuration settings\n");

  std::string dir = logDirectory(cfg);
  if (dir.empty()) return LOG_ERR_DIRECTORY;

  LogText defaultTypes;
  // Joins all the given type names into one list, which serves as the default for LogTypeCSVs.
  strJoinComma(typeCount, const_cast<char *const *>(typeNames), &defaultTypes.p);

  LogStreamSet *set = nullptr;
  int rc = logCreateSet(&set);
  if (rc != LOG_OK) return rc;
  set->directory = strDup(dir.c_str());

  bool any = false;
  for (int32_t i = 0; i < LOG_MAX_STREAMS; i++) {
    std::string key = std::to_string(i);
    LogText section;
    configGetString(cfg, LOG_SECTION, key.c_str(), &section.p, nullptr);
    // Gaps in the numbering are allowed: with only "0" and "5" present, both streams are made.
    if (section.empty()) continue;
    if (logConfigureStream(set, cfg, section.c(), dir, defaultTypes.c(), typeNames, typeBits, typeCount, keys))
      any = true;
  }
  // Closes the empty set before failing, so *ppSet is still NULL and the caller has nothing to
  // release.
  if (!any) {
    logCloseAll(&set);
    return LOG_ERR_ARG;
  }
  *ppSet = set;
  return LOG_OK;
}
