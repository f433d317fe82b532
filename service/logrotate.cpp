#include "service/logrotate.h"

#include "foundation/date.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/strlist.h"
#include "foundation/timeutil.h"
#include "foundation/zipfile.h"
#include "platform/osfile.h"
#include "service/logstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

bool logIsDigit(char c) { return c >= '0' && c <= '9'; }
bool logIsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool logExists(const std::string &path) { return osFileExists(path.c_str()) == 1; }

// One or more digits make up the whole text.
bool logAllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!logIsDigit(c)) return false;
  return true;
}

// "DD Mon YY HH.NN.SS", optionally followed by "-<digits>".
bool logIsStamp(std::string_view s) {
  static const char shape[] = "99 aaa 99 99.99.99";
  const size_t n = sizeof shape - 1;
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++) {
    char want = shape[i];
    if (want == '9' ? !logIsDigit(s[i]) : want == 'a' ? !logIsLetter(s[i]) : s[i] != want) return false;
  }
  std::string_view rest = s.substr(n);
  return rest.empty() || (rest[0] == '-' && logAllDigits(rest.substr(1)));
}

// The date stamp of now (the test clock when one is set).
std::string logStampNow() {
  char *text = nullptr;
  if (dateFormat(LOG_DATESTAMP_FORMAT, timeGetCurrent(), &text) != 0 || !text) return "00 Jan 70 00.00.00";
  std::string stamp(text);
  free(text);
  return stamp;
}

// Moves from to to without replacing anything; true when moved.
bool logMoveNoReplace(const std::string &from, const std::string &to) {
  return fileMove(from.c_str(), to.c_str()) != 0;
}

// Renames the file to path + "." + stamp, adding "-1", "-2" ... when a file
// of that name (or its ".zip" archive) is there already, so that two
// rotations in the same second keep both files. The new name, or "" when the
// rename failed.
std::string logRenameStamped(const std::string &path) {
  std::string base = path + "." + logStampNow();
  for (int n = 0; n < 10000; n++) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    if (logExists(name) || logExists(name + ".zip")) continue;
    if (logMoveNoReplace(path, name)) return name;
    if (!logExists(name)) return "";  // not a name clash: the rename itself fails
  }
  return "";
}

struct LogOldFile {
  std::string path;
  std::string name;
  int64_t mtime;
  int32_t mtimeNsec;
  int64_t order;  // the time of a date stamp, the number of ".previous<n>", else -1
};

// What the rotated name itself tells of its age (-1 when nothing).
int64_t logNameOrder(const std::string &liveName, const std::string &name) {
  std::string rest = name.substr(std::min(name.size(), liveName.size() + 1));
  if (rest.size() > 4 && rest.compare(rest.size() - 4, 4, ".zip") == 0) rest.resize(rest.size() - 4);
  if (rest.compare(0, 8, "previous") == 0 && logAllDigits(std::string_view(rest).substr(8)))
    return std::strtoll(rest.c_str() + 8, nullptr, 10);
  if (logIsStamp(rest)) {
    int64_t t = -1;
    if (dateParse(nullptr, rest.substr(0, 18).c_str(), LOG_DATESTAMP_FORMAT, &t) == 1) return t;
  }
  return -1;
}

// Compares two names, runs of digits by their number ("previous2" before
// "previous10"); a trailing ".zip" is not part of the comparison.
int logCompareNatural(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    return s.size() > 4 && s.substr(s.size() - 4) == ".zip" ? s.substr(0, s.size() - 4) : s;
  };
  a = strip(a);
  b = strip(b);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (logIsDigit(a[i]) && logIsDigit(b[j])) {
      size_t i2 = i, j2 = j;
      while (i2 < a.size() && logIsDigit(a[i2])) i2++;
      while (j2 < b.size() && logIsDigit(b[j2])) j2++;
      std::string_view da = a.substr(i, i2 - i), db = b.substr(j, j2 - j);
      while (da.size() > 1 && da[0] == '0') da.remove_prefix(1);
      while (db.size() > 1 && db[0] == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (int c = da.compare(db)) return c;
      i = i2;
      j = j2;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    i++;
    j++;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j ? -1 : 1;
  return 0;
}

// Where an old file goes in the archive directory: its own name, or with
// "-1", "-2" ... when the archive holds that name already.
std::string logArchiveName(const std::string &archive, const std::string &name) {
  std::string base = archive;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  base += name;
  for (int n = 0; n < 10000; n++) {
    std::string target = n == 0 ? base : base + "-" + std::to_string(n);
    if (!logExists(target)) return target;
  }
  return "";
}

// The rotated files of the log liveName in directory: every name of the
// directory tested with the rotation's own name test (the live name is never
// read as a pattern, so ',' or " AND " in it mean nothing special). Joined
// paths and names.
std::vector<std::pair<std::string, std::string>> logListRotated(const std::string &directory,
                                                                const std::string &liveName) {
  std::vector<std::pair<std::string, std::string>> found;
  StringList *dirs = nullptr, *files = nullptr;
  dirList(directory.empty() ? "." : directory.c_str(), &dirs, &files);
  for (int32_t i = 0; files && i < files->count; i++) {
    const char *full = files->strings[i];
    if (!full) continue;
    const char *slash = std::max(strrchr(full, '/'), strrchr(full, '\\'));
    const char *base = slash ? slash + 1 : full;
    if (logIsRotatedName(liveName.c_str(), base)) found.emplace_back(full, base);
  }
  strlistFree(dirs);
  strlistFree(files);
  return found;
}

// The number the next ".previous<n>" file of the log at path takes: one past
// the highest one present (0 when there is none), so that the numbers follow
// the order of the rotations even after the clean-up removed the lowest.
int64_t logNextConsecutive(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string liveName = slash == std::string::npos ? path : path.substr(slash + 1);
  int64_t next = 0;
  for (const auto &entry : logListRotated(directory, liveName)) {
    std::string_view rest = std::string_view(entry.second).substr(liveName.size() + 1);
    if (rest.size() <= 8 || rest.substr(0, 8) != "previous" || rest.size() > 8 + 15) continue;
    next = std::max<int64_t>(next, std::strtoll(entry.second.c_str() + liveName.size() + 9, nullptr, 10) + 1);
  }
  return next;
}

// logCleanOldFiles, with the file the rotation has just made (when given)
// counted as the newest whatever its time stamp says.
int logCleanOldFilesKeeping(const char *path, int32_t oldFileAction, const char *archiveDirectory,
                            int32_t maxOldFiles, const std::string &newest);

}  // namespace

int logIsRotatedName(const char *liveName, const char *name) {
  if (!liveName || !name || !*liveName) return 0;
  std::string_view live(liveName), n(name);
  if (n.size() <= live.size() + 1 || n.substr(0, live.size()) != live || n[live.size()] != '.') return 0;
  std::string_view rest = n.substr(live.size() + 1);
  if (rest == "previous") return 1;
  if (rest.substr(0, 8) == "previous" && logAllDigits(rest.substr(8))) return 1;
  if (rest.size() > 4 && rest.substr(rest.size() - 4) == ".zip") rest.remove_suffix(4);
  return logIsStamp(rest) ? 1 : 0;
}

int logCleanOldFiles(const char *path, int32_t oldFileAction, const char *archiveDirectory, int32_t maxOldFiles) {
  return logCleanOldFilesKeeping(path, oldFileAction, archiveDirectory, maxOldFiles, "");
}

namespace {

int logCleanOldFilesKeeping(const char *path, int32_t oldFileAction, const char *archiveDirectory,
                            int32_t maxOldFiles, const std::string &newest) {
  if (!path || maxOldFiles < 1) return 0;
  char *drive = nullptr, *dir = nullptr, *name = nullptr, *ext = nullptr;
  fileSplitPath(path, &drive, &dir, &name, &ext);
  std::string directory = std::string(drive ? drive : "") + (dir ? dir : "");
  std::string liveName = std::string(name ? name : "") + (ext ? ext : "");
  bool usable = dir && *dir && name && *name && ext && *ext;
  free(drive);
  free(dir);
  free(name);
  free(ext);
  if (!usable) return 0;

  // The rotated files of this log, so another stream's file is never touched.
  std::vector<LogOldFile> old;
  bool newestSeen = false;
  for (const auto &[full, base] : logListRotated(directory, liveName)) {
    if (!newest.empty() && newest == base) {
      newestSeen = true;
      continue;
    }
    OsFileInfo info{};
    if (osFileStat(full.c_str(), &info) != 0 || !info.isRegular) continue;
    old.push_back({full, base, info.mtime, info.mtimeNsec, logNameOrder(liveName, base)});
  }
  int64_t keep = maxOldFiles - (newestSeen ? 1 : 0);
  if (static_cast<int64_t>(old.size()) <= keep) return 0;

  // Oldest first: by the time the file was last written (a rename keeps it);
  // files written within the same clock tick (a whole second on some file
  // systems) by the date or number in their names, which follow the order of
  // the rotations, then by name with numbers compared as numbers.
  std::sort(old.begin(), old.end(), [](const LogOldFile &a, const LogOldFile &b) {
    if (a.mtime != b.mtime) return a.mtime < b.mtime;
    if (a.mtimeNsec != b.mtimeNsec) return a.mtimeNsec < b.mtimeNsec;
    if (a.order != b.order) return a.order < b.order;
    return logCompareNatural(a.name, b.name) < 0;
  });
  size_t excess = old.size() - static_cast<size_t>(keep);
  std::string archive = archiveDirectory && *archiveDirectory ? archiveDirectory : "archive";
  if (oldFileAction == LOG_OLD_MOVE) dirCreatePath(archive.c_str());
  int removed = 0;
  for (size_t i = 0; i < excess; i++) {
    if (oldFileAction == LOG_OLD_MOVE) {
      std::string target = logArchiveName(archive, old[i].name);
      if (!target.empty() && logMoveNoReplace(old[i].path, target)) removed++;
    } else if (fileDelete(old[i].path.c_str())) {
      removed++;
    }
  }
  return removed;
}

// The file name part of a path.
std::string logBaseName(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int logRotate(const char *pathText, int32_t expireAction, int32_t oldFileAction, const char *archiveDirectory,
              int32_t maxOldFiles) {
  if (!pathText || !*pathText) return -1;
  std::string path(pathText);
  if (!logExists(path)) return 0;
  int result = 0;
  std::string made;  // the rotated file this call makes
  switch (expireAction) {
    case LOG_EXPIRE_CONSECUTIVE: {
      result = -1;
      for (int64_t n = logNextConsecutive(path), tries = 0; tries < 100000; n++, tries++) {
        std::string name = path + ".previous" + std::to_string(n);
        if (logExists(name)) continue;
        if (logMoveNoReplace(path, name)) {
          result = 0;
          made = name;
          break;
        }
        if (!logExists(name)) break;
      }
      break;
    }
    case LOG_EXPIRE_DATESTAMP:
      made = logRenameStamped(path);
      if (made.empty()) result = -1;
      break;
    case LOG_EXPIRE_COMPRESS: {
      std::string stamped = logRenameStamped(path);
      if (stamped.empty()) {
        result = -1;
        break;
      }
      // The archive is written next to the rotated file; only a complete
      // archive replaces the text.
      made = stamped;
      if (zipfileCompressFile(stamped.c_str(), 0) == ZIPFILE_OK && fileDelete(stamped.c_str())) made += ".zip";
      std::string previous = path + ".previous";
      if (logExists(previous)) fileDelete(previous.c_str());
      break;
    }
    default: {
      // PREVIOUS and any other action: one previous file, replaced.
      std::string previous = path + ".previous";
      if (fileRenameReplace(path.c_str(), previous.c_str()) != 0) result = -1;
      made = previous;
      break;
    }
  }
  if (result == 0) logCleanOldFilesKeeping(pathText, oldFileAction, archiveDirectory, maxOldFiles, logBaseName(made));
  return result;
}
