#include "foundation/langfiles.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "foundation/dir.h"
#include "foundation/encoding.h"
#include "foundation/file.h"
#include "foundation/strsplit.h"
#include "foundation/zipfile.h"
#include "platform/osdir.h"
#include "platform/osprocess.h"
#include "platform/osruntime.h"

// Defined by the build (foundation/tables/tables.cmake).
extern "C" const unsigned char langfilesArchiveData[];
extern "C" const uint32_t langfilesArchiveSize;

namespace {

const char kProbeFile[] = "TB_chsimplified_ucs2.txt";
const char kArchiveFile[] = "langfiles.zip";

std::mutex gUnpackLock;
bool gLoadedFamilies[CHARSET_COUNT];

// Writes the archive into the directory (an empty string: the current one)
// and extracts every entry missing there under its own name, then deletes the
// archive again. False when the archive cannot be written or listed.
bool unpackInto(const std::string &directory) {
  std::string prefix = directory.empty() ? std::string() : directory + "/";
  std::string archive = prefix + kArchiveFile;
  if (!fileWriteAll(archive.c_str(), langfilesArchiveData, langfilesArchiveSize))
    return false;
  char **names = nullptr;
  int32_t count = 0;
  if (zipfileList(archive.c_str(), &names, &count, 0) != ZIPFILE_OK) {
    fileDelete(archive.c_str());
    return false;
  }
  for (int32_t i = 0; i < count; i++) {
    if (names[i] != nullptr)
      zipfileExtractEntry(archive.c_str(), names[i], (prefix + names[i]).c_str(), nullptr, 1, 0);
  }
  fileDelete(archive.c_str());
  strArrayFree(&count, &names);
  return true;
}

// A new directory of this process's own below the runtime directory.
std::string createPrivateDirectory() {
  char *runtime = nullptr;
  if (osRuntimeGetDir(&runtime) != 0 || runtime == nullptr)
    return std::string();
  std::string base = std::string(runtime) + "/tables-" + std::to_string(osProcessGetId()) + "-";
  free(runtime);
  for (int n = 0; n < 100; n++) {
    std::string path = base + std::to_string(n);
    if (osDirCreate(path.c_str(), 0700) == 0)
      return path;
  }
  return std::string();
}

} // namespace

const unsigned char *langfilesArchive(size_t *length) {
  if (length != nullptr)
    *length = langfilesArchiveSize;
  return langfilesArchiveData;
}

int langfilesUnpack(void) {
  std::lock_guard<std::mutex> hold(gUnpackLock);
  if (fileCheckReadable(kProbeFile) == 0)
    return 0;
  unpackInto(std::string());
  return 0;
}

namespace {

int loadTablesUnguarded(int encodingId) {
  if (encodingId == CHARSET_UTF8 || encodingId == CHARSET_UCS2)
    return 0;
  // The Japanese encodings without tables of their own convert through
  // Shift-JIS.
  int loadId = encodingId == CHARSET_JIS || encodingId == CHARSET_EUC ? CHARSET_SHIFTJIS
                                                                        : charsetGetLoadId(encodingId);
  if (loadId < 0 || loadId >= CHARSET_COUNT)
    return -1;
  std::lock_guard<std::mutex> hold(gUnpackLock);
  if (gLoadedFamilies[loadId])
    return 0;
  std::string directory = createPrivateDirectory();
  if (directory.empty())
    return -1;
  // The directory goes again however the load ends.
  struct Remove {
    const std::string &directory;
    ~Remove() {
      dirDeleteTree(directory.c_str(), 1, 1);
      osDirRemove(directory.c_str());
    }
  } remove{directory};
  int result = unpackInto(directory) ? charsetLoadTables(loadId, directory.c_str()) : -1;
  if (result != 0)
    return -1;
  gLoadedFamilies[loadId] = true;
  return 0;
}

} // namespace

int langfilesLoadTables(int encodingId) {
  try {
    return loadTablesUnguarded(encodingId);
  } catch (...) { // no memory for the paths
    return -1;
  }
}
