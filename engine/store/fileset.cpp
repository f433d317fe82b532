#include "engine/store/fileset.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/elog.h"
#include "engine/store/enginesettings.h"
#include "foundation/dir.h"
#include "foundation/file.h"
#include "service/logstream.h"
#include "service/serviceutils.h"

namespace {

void putWords(uint8_t *out, const uint32_t *words, int n) {
  for (int i = 0; i < n; i++)
    for (int b = 0; b < 4; b++) out[i * 4 + b] = static_cast<uint8_t>(words[i] >> (8 * b));
}

void writeOrExit(const char *name, const uint8_t *bytes, size_t size) {
  FILE *f = fileOpen(name, "wb");
  bool ok = f && fileWriteBytes(bytes, 1, size, f) == size;
  if (f && fileClose(f) != 0) ok = false;
  if (!ok) {
    elogApplication(LOG_LEVEL_FULL, "Unable to open %s with write permissions\n", name ? name : "");
    serviceExit(SERVICE_EXIT_FAILURE);
  }
}

int deleteMatching(const char *, const char *name, void *context) {
  if (name && *name) static_cast<std::vector<std::string> *>(context)->push_back(name);
  return 0;
}

}  // namespace

void filesetCreateDirectories() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return;
  for (const char *dir : {s->dyntermPath, s->nodetablePath, s->mainPath, s->logPath, s->statusPath}) {
    if (!dir || !*dir || dirExists(dir)) continue;
    elogApplication(LOG_LEVEL_NORMAL, "Creating directory %s\n", dir);
    if (!dirCreatePath(dir) || !dirExists(dir)) {
      elogApplication(LOG_LEVEL_ALWAYS, "Cannot create or open directory %s. Exiting\n", dir);
      serviceExit(SERVICE_EXIT_FAILURE);
    }
  }
}

void filesetCreateInfoFiles() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return;
  static const uint32_t kStats[12] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
  static const uint32_t kInfo[4] = {1, 10, 0, 0};
  uint8_t stats[FILESET_STATS_SIZE], info[FILESET_INFO_SIZE];
  static_assert(sizeof stats == sizeof kStats && sizeof info == sizeof kInfo);
  putWords(stats, kStats, 12);
  putWords(info, kInfo, 4);
  writeOrExit(s->statsFile, stats, sizeof stats);
  writeOrExit(s->infoFile, info, sizeof info);
}

int filesetInfoFilesExist() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return 0;
  return fileStatSize(s->statsFile) >= FILESET_STATS_SIZE && fileStatSize(s->infoFile) >= FILESET_INFO_SIZE ? 1 : 0;
}

int32_t filesetWipe() {
  std::shared_ptr<const EngineSettings> s = settingsGet();
  if (!s) return 0;
  for (const char *dir : {s->dyntermPath, s->nodetablePath, s->statusPath, s->mainPath}) {
    if (!dir || !*dir) continue;
    std::vector<std::string> names;
    dirWalk(dir, "*.db,*.DB,*.data,*.dat,*.stat", deleteMatching, &names, 0);
    for (const std::string &name : names) fileDeleteIfPresent((std::string(dir) + "/" + name).c_str());
  }
  fileDeleteIfPresent(s->indexQueueFile);
  filesetCreateDirectories();
  filesetCreateInfoFiles();
  return 0;
}
