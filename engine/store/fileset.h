// fileset: the five directories of an index (DyntermPath, NodetablePath,
// MainPath, LogPath, StatusPath), the two status files of a new index
// ("stats.db", "info.db"), wiping an index, and copying a whole index to a
// backup directory and back (backupCopyIndex), plain or gzip-compressed,
// flat (every file side by side) or grouped (one subdirectory per group,
// named after the group directory's last component).
//
// Safety: the backup directory comes from an index command, so it is
// refused when it is, or contains, one of the index directories or the
// working directory (same device and inode, not equal strings). Every file
// is copied to a temporary name beside its target and verified first (plain:
// length and CRC-32; gzip: the compressed file inflated again and compared
// with the source); only then does it replace the old file by a rename, so
// an old backup or an index file is never lost to a failed copy.
//
// Threads: the indexer thread, with the stores synced and quiesced.
// Results are codes; the forms without paths read the published settings
// and, for the directory and status-file steps, end the process on failure
// (serviceExit) as the start-up requires.
#pragma once

#include <cstdint>

struct EngineSettings;

// backupCopyIndex results (a failed copy gives its FILESET_COPY_* code - 16).
constexpr int BACKUP_OK = 0;
constexpr int BACKUP_ERR_TARGET = -3;     // invalid target directory (missing, or an index or working directory)
constexpr int BACKUP_ERR_SOURCE = -4;     // invalid source directory
constexpr int BACKUP_ERR_PATHS = -5;      // a path is missing
constexpr int BACKUP_COPY_OFFSET = 16;

constexpr int32_t BACKUP_BUFFER_SIZE = 5242880;
constexpr int32_t FILESET_STATS_WORDS = 12;
constexpr int32_t FILESET_INFO_WORDS = 4;

// The directories an index lives in.
struct FilesetPaths {
  const char *dynterm, *nodetable, *main, *log, *status;
};

// The paths of a settings record.
FilesetPaths filesetGetPaths(const EngineSettings *settings);

// Creates the five directories with missing parents: 0, or -1 after
// "Cannot create or open directory %s. Exiting\n".
int filesetCreateDirectoriesIn(const FilesetPaths *paths);
// Writes the initial stats.db and info.db into MainPath: 0 or -1 (logged).
int filesetCreateInfoFilesIn(const FilesetPaths *paths);
// Deletes the index files of the four index directories, then creates the
// directories and the status files: 0, or -1 when those fail.
int filesetWipeIn(const FilesetPaths *paths);
// Mode 0 backs the index up into target; mode 1 restores it from directory
// (the other argument is then only checked to exist).
int backupCopyIndexIn(const FilesetPaths *paths, const char *directory, const char *target, int mode, int gzip,
                      int grouped);

// The same on the published settings; the first two end the process on
// failure.
void filesetCreateDirectories();
void filesetCreateInfoFiles();
int filesetWipe();
// 1 when stats.db and info.db both exist with at least their initial sizes.
int filesetInfoFilesExist();
int backupCopyIndex(const char *directory, const char *target, int mode, int gzip, int grouped);

// The reason text of a copy failure code.
const char *backupCopyReason(int code);
