// logrotate: what happens to a log stream's file when it passes its size
// limit. The file is renamed by the stream's expire action (".previous",
// ".previous<n>" with n one past the highest number present, so that the
// numbers follow the order of the rotations, a date stamp, or a date stamp
// archived into "<name>.zip"), then the rotated files beyond the kept number
// are deleted or moved to the archive directory, oldest first: by the time
// of their last write, and within one clock tick by the order of the
// rotations (the number or date stamp of the name).
//
// Guarantees: a rotation never overwrites a file it should keep (two
// rotations in the same second get distinct names; moves never replace), and
// the clean-up only ever touches the rotated files of this one log (names the
// rotation itself makes from the live file's name; every name of the
// directory is tested, the live name is never read as a pattern), never the
// live file or another stream's file that happens to share the name's
// beginning. The
// caller holds the stream lock and has closed the file. Nothing here logs.
#pragma once

#include <cstdint>

// Local-time form of the date stamp of rotated names ("19 Dec 26 14.05.09").
constexpr const char *LOG_DATESTAMP_FORMAT = "DD SHORTMONTH YY HH.NN.SS";

// Rotates the file at path (nothing when it does not exist), then cleans old
// files. 0; -1 when the file could not be renamed (it is then left as it was).
int logRotate(const char *path, int32_t expireAction, int32_t oldFileAction, const char *archiveDirectory,
              int32_t maxOldFiles);

// When the path has a directory, a name and an extension and maxOldFiles is
// at least 1: keeps the newest maxOldFiles rotated files of the log at path
// and deletes (LOG_OLD_DELETE) or moves into archiveDirectory (LOG_OLD_MOVE)
// the others. Returns the number of files removed from the log directory.
int logCleanOldFiles(const char *path, int32_t oldFileAction, const char *archiveDirectory, int32_t maxOldFiles);

// 1 when name is a file name the rotation makes from liveName (liveName +
// ".previous", ".previous<digits>", "." + date stamp with an optional
// "-<digits>", each of the stamped ones optionally followed by ".zip").
int logIsRotatedName(const char *liveName, const char *name);
