// fileset: the directories and the two small status files of an index.
// An index lives in five directories named by the settings (DyntermPath,
// NodetablePath, MainPath, LogPath, StatusPath). A new index gets
// "stats.db" (12 little-endian words: 0 0 1 0 1 1 0 1 0 1 0 1) and
// "info.db" (the index queue header: next id 1, capacity 10, count 0, last
// done sequence 0) in MainPath. A directory or status file that cannot be
// made ends the process (serviceExit), after its line in the log.
// Runs on the start-up and the indexer thread, with the stores closed or the
// engine write lock held by the caller.
#pragma once

#include <cstdint>

constexpr int32_t FILESET_STATS_SIZE = 48;
constexpr int32_t FILESET_INFO_SIZE = 16;

// Creates the five directories with their missing parents ("Creating
// directory %s").
void filesetCreateDirectories();

// Writes the initial stats.db and info.db (replacing what was there).
void filesetCreateInfoFiles();

// 1 when both status files exist with their sizes.
int filesetInfoFilesExist();

// In DyntermPath, NodetablePath, StatusPath and MainPath deletes every file
// matching "*.db,*.DB,*.data,*.dat,*.stat" and the queue file, then creates
// the directories and the status files again. 0.
int32_t filesetWipe();
