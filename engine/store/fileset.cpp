/*
 * Creates, wipes, backs up and restores the files of an index. The functions ending in In work on
 * a set of borrowed directory names and return codes; the wrappers at the end take those names
 * from the current settings, and those for creating and wiping end the service on failure. A
 * backup or restore goes through the file groups in turn, with dirWalk calling copyOne for each
 * matching name and a CopyContext carrying the target and the first error. Files copied before an
 * error stay where they are.
 */
#include "engine/store/fileset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "foundation/filecopy.h"
#include "foundation/str.h"
#include "platform/osfile.h"
#include "platform/osfilemeta.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

constexpr uint32_t kStatsInitial[FILESET_STATS_WORDS] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
constexpr uint32_t kInfoInitial[FILESET_INFO_WORDS] = {1, 10, 0, 0};
constexpr const char *kWipePatterns = "*.db,*.DB,*.data,*.dat,*.stat";
constexpr const char *kMainFiles =
    "config.db,info.db,nodehash.db,stats.db,xmln.db,pref.db,prx.db,indexq.dat,language.dat,security.dat,indexer.dat";

// One group of index files that live in the same directory. dir is a pointer to member, so the
// constant table can be applied to whichever FilesetPaths a caller passes.
struct Group {
  const char *name;
  const char *FilesetPaths::*dir;
  // A flat backup puts the groups into one directory, so these patterns must tell them apart again
  // at a restore. In a grouped backup the subdirectory does that, which is why Main can use the
  // wide "*.*" there.
  const char *plain;    // patterns of a flat backup
  const char *grouped;  // patterns of a grouped backup
  // Takes two %s: the source directory, then the target directory.
  const char *flatMessage;
};

// The log directory has no row here, so log files are not part of a backup.
const Group kGroups[] = {
    {"Main", &FilesetPaths::main, kMainFiles, "*.*", "Copying main files from %s to %s\n"},
    {"Status", &FilesetPaths::status, "*.data", "*.data", "Copying status files from %s to %s\n"},
    {"Dynterm", &FilesetPaths::dynterm, "db*.db", "db*.db", "Copying dynterm files from %s to %s\n"},
    {"Nodetable", &FilesetPaths::nodetable, "nodetable*.db,ns-*.db", "nodetable*.db,ns-*.db",
     "Copying nodetable files from %s to %s\n"},
};

// Writes the words with the low byte first on whatever machine this runs: 10 becomes the bytes 10,
// 0, 0, 0.
bool writeWords(const std::string &path, const uint32_t *words, int32_t count) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // Sized for the longer of the two files, so count must not exceed FILESET_STATS_WORDS.
  uint8_t bytes[4 * FILESET_STATS_WORDS];
  for (int32_t i = 0; i < count; i++)
    for (int32_t b = 0; b < 4; b++) bytes[4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  bool ok = std::fwrite(bytes, 4, static_cast<size_t>(count), f) == static_cast<size_t>(count);
  // fclose comes first in the condition, so the file is closed after a failed write too, and an
  // error while flushing counts as failure.
  return std::fclose(f) == 0 && ok;
}

// Drops one trailing separator; a path of a single character stays, so "/" doesn't become empty.
std::string trimSlash(const char *path) {
  std::string p = path;
  if (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return p;
}

// "/data/idx/main/" gives "main", the name of that group's subdirectory in a grouped backup.
std::string lastComponent(const char *path) {
  std::string p = trimSlash(path);
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? p : p.substr(cut + 1);
}

// True when dir is one of path's directories or path itself (by identity).
bool containsPath(const OsFileIdentity &dir, const char *path) {
  // Resolves links first, then climbs from the path to the root, comparing identities instead of
  // names. For "/data/idx/main" it tests that, "/data/idx", "/data" and "/". A path that is
  // missing or can't be resolved gives false.
  char *real = nullptr;
  if (!path || !*path || osFileGetRealPath(path, &real) != 0 || !real) {
    std::free(real);
    return false;
  }
  std::string p = real;
  std::free(real);
  for (;;) {
    OsFileIdentity id{};
    if (osFileGetIdentity(p.c_str(), &id) == 0 && osFileIsSameIdentity(id, dir)) return true;
    size_t cut = p.find_last_of('/');
    if (cut == std::string::npos || p == "/") return false;
    // With the slash at position 0 the parent is the root itself, not an empty name; the test
    // above ends the loop there.
    p = cut == 0 ? "/" : p.substr(0, cut);
  }
}

// The backup directory must not be, or hold, an index directory or the
// working directory: a backup there would copy files onto themselves or a
// restore would read the index it replaces.
bool isIndexOrWorkingDirectory(const FilesetPaths *paths, const std::string &backup) {
  OsFileIdentity id{};
  if (osFileGetIdentity(backup.c_str(), &id) != 0) return false;
  for (const char *dir : {paths->dynterm, paths->nodetable, paths->main, paths->log, paths->status})
    if (containsPath(id, dir)) return true;
  char cwd[4096];
  return dirGetCurrent(cwd, sizeof cwd) && containsPath(id, cwd);
}

// Compares two files byte for byte: true when equal.
bool sameBytes(const std::string &a, const std::string &b) {
  // fclose is not called for a file that failed to open, since unique_ptr skips its deleter on
  // NULL.
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> fa(std::fopen(a.c_str(), "rb"), std::fclose);
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> fb(std::fopen(b.c_str(), "rb"), std::fclose);
  if (!fa || !fb) return false;
  std::vector<char> x(65536), y(65536);
  for (;;) {
    size_t n = std::fread(x.data(), 1, x.size(), fa.get());
    size_t m = std::fread(y.data(), 1, y.size(), fb.get());
    // Files of different length show up here as different read counts.
    if (n != m || std::memcmp(x.data(), y.data(), n) != 0) return false;
    // A short read means the end or an error, so both streams are checked. A file of exactly 65536
    // bytes takes a second round that reads 0.
    if (n < x.size()) return !std::ferror(fa.get()) && !std::ferror(fb.get());
  }
}

// Travels through dirWalk as the ctx pointer. One context serves a whole run: copyGroup changes
// the target, while error stays once set.
struct CopyContext {
  std::string target;  // target directory
  int error = 0;       // code of the first failed copy
  int gzip = 0;
  int restoring = 0;
};

// Copies source to target through a verified temporary file: 0 or a code.
int copyVerified(const std::string &source, const std::string &target, bool compress, bool inflate) {
  // The copy is made beside the target and takes its name after it has succeeded, so a failed copy
  // leaves the previous target in place.
  std::string temp = target + ".tmp~";
  osFileRemove(temp.c_str());
  int rc;
  if (compress || inflate) {
    // The gzip copy names its direction by the ".gz" suffix.
    std::string tempName = compress ? temp + ".gz" : temp;
    // Compressing to info.db.gz writes info.db.gz.tmp~.gz first; inflating to info.db writes
    // info.db.tmp~ directly.
    rc = fileCopyGzip(source.c_str(), tempName.c_str(), BACKUP_BUFFER_SIZE);
    if (rc == FILE_COPY_OK && compress) {
      // Checks the compressed file by inflating it again and comparing that with the source. The
      // target directory needs room for this extra full-size file.
      std::string check = temp + ".check~";
      rc = fileCopyGzip(tempName.c_str(), check.c_str(), BACKUP_BUFFER_SIZE);
      if (rc == FILE_COPY_OK && !sameBytes(source, check)) rc = FILE_COPY_ERROR_CHECKSUM;
      osFileRemove(check.c_str());
    }
    // Gives the compressed file the common temporary name, so the final replacement below is the
    // same for each kind of copy.
    if (compress && rc == FILE_COPY_OK && osFileReplace(tempName.c_str(), temp.c_str()) != 0)
      rc = FILE_COPY_ERROR_TARGET;
    if (compress && rc != FILE_COPY_OK) osFileRemove(tempName.c_str());
  } else {
    rc = fileCopyVerified(source.c_str(), temp.c_str(), BACKUP_BUFFER_SIZE);
  }
  if (rc == FILE_COPY_OK) {
    if (osFileExists(target.c_str()) && osFileAccess(target.c_str(), OS_ACCESS_WRITE) != 0)
      elogApplication(LOG_LEVEL_ERROR,
                      "Previous backup of \"%s\" exists and could not be deleted. Backup will attempt to "
                      "overwrite.\n",
                      target.c_str());
    if (osFileReplace(temp.c_str(), target.c_str()) != 0) rc = FILE_COPY_ERROR_TARGET;
  }
  if (rc != FILE_COPY_OK) osFileRemove(temp.c_str());
  return rc;
}

// The callback for dirWalk. It returns 0 even on failure and reports through the context; after an
// error the remaining names are passed over.
int copyOne(const char *directory, const char *name, void *ctx) {
  CopyContext *c = static_cast<CopyContext *>(ctx);
  if (c->error || !name || !*name) return 0;
  std::string n = name;
  // Temporary files of an interrupted copy of ours are never copied.
  if (n.find(".tmp~") != std::string::npos || n.find(".check~") != std::string::npos) return 0;
  std::string source = trimSlash(directory) + "/" + n;
  bool compress = c->gzip && !c->restoring;
  // A restore decides by the name of each file, not by the gzip flag. The length test keeps a file
  // named just ".gz" from getting an empty target name.
  bool inflate = c->restoring && n.size() > 3 && strEndsWithNoCase(n.c_str(), ".gz");
  // A backup turns info.db into info.db.gz; a restore turns it back.
  std::string targetName = compress ? n + ".gz" : inflate ? n.substr(0, n.size() - 3) : n;
  std::string target = c->target + "/" + targetName;
  int rc = copyVerified(source, target, compress, inflate);
  if (rc != FILE_COPY_OK) {
    elogApplication(LOG_LEVEL_ERROR, "Cannot copy %s to %s: %s\n", source.c_str(), target.c_str(),
                    backupCopyReason(rc));
    c->error = rc;
  }
  return 0;
}

// Skips the whole walk once an earlier group has failed.
void copyGroup(CopyContext &c, const std::string &from, const std::string &to, const char *patterns) {
  c.target = to;
  if (!c.error) dirWalk(from.c_str(), patterns, &copyOne, &c, 0);
}

// The patterns with ".gz" after each.
std::string gzPatterns(const char *patterns) {
  // "nodetable*.db,ns-*.db" becomes "nodetable*.db.gz,ns-*.db.gz"; empty items are dropped.
  std::string out, item;
  for (const char *p = patterns;; p++) {
    // The terminating zero is handled like a comma, so the last item is added before the loop
    // ends.
    if (*p == ',' || !*p) {
      if (!item.empty()) out += (out.empty() ? "" : ",") + item + ".gz";
      item.clear();
      if (!*p) break;
    } else {
      item += *p;
    }
  }
  return out;
}

}  // namespace

// Takes the code as the copy functions return it, before backupCopyIndexIn shifts it by
// BACKUP_COPY_OFFSET.
const char *backupCopyReason(int code) {
  switch (code) {
    case -4: return "cannot open source file";
    case -5: return "cannot open target file";
    case -6: return "CRC mismatch";
    case -7: return "out of memory";
    case -8: return "file size mismatch";
    case -9: return "cannot close source file";
    case -10: return "cannot close target file";
    case -11: return "file read error file";
    case -12: return "file write error file";
    case -91: return "file error";
    case -92: return "stream error";
    case -93: return "data error";
    case -94: return "insufficient memory";
    case -95: return "buffer error";
    case -96: return "incompatible version";
    default: return "unknown error";
  }
}

// Copies pointers, not texts, so the caller must hold the settings as long as it uses the result.
// Without settings the names are all NULL.
FilesetPaths filesetGetPaths(const EngineSettings *s) {
  if (!s) return FilesetPaths{};
  return FilesetPaths{s->dyntermPath, s->nodetablePath, s->mainPath, s->logPath, s->statusPath};
}

// A name that is NULL counts as a failure, like a directory that can't be made. The first failure
// ends the loop; directories made before it stay.
int filesetCreateDirectoriesIn(const FilesetPaths *paths) {
  for (const char *dir : {paths->dynterm, paths->nodetable, paths->main, paths->log, paths->status}) {
    if (dir && dirExists(dir)) continue;
    if (dir) elogApplication(LOG_LEVEL_NORMAL, "Creating directory %s\n", dir);
    if (!dir || !dirCreatePath(dir)) {
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot create or open directory %s. Exiting\n", dir ? dir : "");
      return -1;
    }
  }
  return 0;
}

// Existing files are truncated and rewritten with the initial words. The main directory must exist
// already.
int filesetCreateInfoFilesIn(const FilesetPaths *paths) {
  try {
    if (!paths->main) return -1;
    std::string stats = std::string(paths->main) + "/stats.db", info = std::string(paths->main) + "/info.db";
    if (!writeWords(stats, kStatsInitial, FILESET_STATS_WORDS)) {
      elogApplication(LOG_LEVEL_FULL, "Unable to open %s with write permissions\n", stats.c_str());
      return -1;
    }
    if (!writeWords(info, kInfoInitial, FILESET_INFO_WORDS)) {
      elogApplication(LOG_LEVEL_FULL, "Unable to open %s with write permissions\n", info.c_str());
      return -1;
    }
    return 0;
  } catch (...) {  // no memory for a text or an array
    return -1;
  }
}

// Removes the index files, then makes the directories and initial files anew. The log directory is
// not emptied.
int filesetWipeIn(const FilesetPaths *paths) {
  try {
    // Captures nothing, so that it converts to the plain function pointer dirWalk takes.
    auto remove = [](const char *directory, const char *name, void *) -> int {
      if (name && *name) osFileRemove((trimSlash(directory) + "/" + name).c_str());
      return 0;
    };
    for (const char *dir : {paths->dynterm, paths->nodetable, paths->status, paths->main})
      if (dir && dirExists(dir)) dirWalk(dir, kWipePatterns, remove, nullptr, 0);
    if (paths->main) osFileRemove((std::string(paths->main) + "/indexq.dat").c_str());
    // The order is fixed: the wipe patterns match stats.db and info.db, so these are written after
    // it, and into directories that exist by then.
    if (filesetCreateDirectoriesIn(paths) != 0) return -1;
    return filesetCreateInfoFilesIn(paths);
  } catch (...) {  // no memory for a text or an array
    return -1;
  }
}

// Mode 0 backs up, taking the files from the directories in paths; directory is merely checked
// then. Mode 1 restores from directory into those in paths, and target is merely checked.
int backupCopyIndexIn(const FilesetPaths *paths, const char *directory, const char *target, int mode, int gzip,
                      int grouped) {
  try {
    if (!directory || !*directory || !target || !*target) {
      elogApplication(LOG_LEVEL_ERROR, "Error copying database - invalid paths: in=%s out=%s.\n",
                      directory ? directory : "", target ? target : "");
      return BACKUP_ERR_PATHS;
    }
    std::string in = trimSlash(directory), out = trimSlash(target);
    if (!dirExists(in.c_str())) {
      elogApplication(LOG_LEVEL_ERROR, "Error copying database - invalid source directory %s\n", in.c_str());
      return BACKUP_ERR_SOURCE;
    }
    if (!dirExists(out.c_str())) {
      elogApplication(LOG_LEVEL_ERROR, "Error copying database - invalid target directory %s\n", out.c_str());
      return BACKUP_ERR_TARGET;
    }
    // The side that holds the backup: the target when backing up, the source when restoring. An
    // error below is reported for that same side.
    const std::string &backup = mode == 0 ? out : in;
    if (isIndexOrWorkingDirectory(paths, backup)) {
      elogApplication(LOG_LEVEL_ERROR,
                      "Error copying database - the backup directory %s is or contains an index or the working "
                      "directory\n",
                      backup.c_str());
      return mode == 0 ? BACKUP_ERR_TARGET : BACKUP_ERR_SOURCE;
    }
    CopyContext c;
    c.gzip = gzip;
    c.restoring = mode == 1;
    if (mode == 0) {
      for (const Group &g : kGroups) {
        const char *dir = paths->*(g.dir);
        if (!dir) continue;
        if (grouped) {
          std::string sub = out + "/" + lastComponent(dir);
          if (!dirExists(sub.c_str())) {
            elogApplication(LOG_LEVEL_NORMAL, "Backing up \"%s\" files into new directory '%s'\n", g.name, sub.c_str());
            if (!dirCreatePath(sub.c_str())) {
              elogApplication(LOG_LEVEL_ERROR, "Failure Backing up \"%s\" files : Unable to create %s\n", g.name,
                              sub.c_str());
              continue;
            }
          }
          elogApplication(LOG_LEVEL_FULL, "Copying \"%s\" files from %s to %s\n", g.name, dir, sub.c_str());
          copyGroup(c, dir, sub, g.grouped);
        } else {
          elogApplication(LOG_LEVEL_FULL, g.flatMessage, dir, out.c_str());
          copyGroup(c, dir, out, g.plain);
        }
      }
    } else {
      // A restore finds the layout from the backup itself and ignores grouped. The subdirectories
      // of main, nodetable and dynterm must all be there; status isn't required.
      bool layoutGrouped = paths->main && paths->nodetable && paths->dynterm &&
                           dirExists((in + "/" + lastComponent(paths->main)).c_str()) &&
                           dirExists((in + "/" + lastComponent(paths->nodetable)).c_str()) &&
                           dirExists((in + "/" + lastComponent(paths->dynterm)).c_str());
      for (const Group &g : kGroups) {
        const char *dir = paths->*(g.dir);
        if (!dir) continue;
        if (layoutGrouped) {
          std::string sub = in + "/" + lastComponent(dir);
          elogApplication(LOG_LEVEL_FULL, "Copying \"%s\" files from %s to %s\n", g.name, sub.c_str(), dir);
          // Takes every name, since the files may carry ".gz"; copyOne inflates those that do.
          copyGroup(c, sub, dir, "*");
        } else {
          elogApplication(LOG_LEVEL_FULL, g.flatMessage, in.c_str(), dir);
          // gzip must be given as it was for the backup, because it selects the names to look for.
          // The temporary string lives until copyGroup returns.
          copyGroup(c, in, dir, gzip ? gzPatterns(g.plain).c_str() : g.plain);
        }
      }
    }
    if (c.error) {
      elogApplication(LOG_LEVEL_ERROR, "Error copying files in database\n");
      return c.error - BACKUP_COPY_OFFSET;
    }
    return BACKUP_OK;
  } catch (...) {  // no memory for a text or an array
    return BACKUP_ERR_PATHS;
  }
}

void filesetCreateDirectories() {
  // Held in a local until the work is done, since p points into these settings; the other wrappers
  // do the same.
  auto s = settingsGet();
  FilesetPaths p = filesetGetPaths(s.get());
  if (filesetCreateDirectoriesIn(&p) != 0) serviceExit(-1);
}

void filesetCreateInfoFiles() {
  auto s = settingsGet();
  FilesetPaths p = filesetGetPaths(s.get());
  if (filesetCreateInfoFilesIn(&p) != 0) serviceExit(-1);
}

int filesetWipe() {
  auto s = settingsGet();
  FilesetPaths p = filesetGetPaths(s.get());
  if (filesetWipeIn(&p) != 0) serviceExit(-1);
  return 0;
}

// Unlike the wrappers above, returns the code and lets the service run on.
int backupCopyIndex(const char *directory, const char *target, int mode, int gzip, int grouped) {
  auto s = settingsGet();
  FilesetPaths p = filesetGetPaths(s.get());
  return backupCopyIndexIn(&p, directory, target, mode, gzip, grouped);
}

// Checks sizes, not contents: 4 bytes per word, as writeWords lays them out. A longer file passes;
// without settings the answer is 0.
int filesetInfoFilesExist() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return 0;
  return fileStatSize(s->statsFile) >= 4 * FILESET_STATS_WORDS && fileStatSize(s->infoFile) >= 4 * FILESET_INFO_WORDS ? 1 : 0;
}
