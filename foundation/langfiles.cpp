#include "foundation/langfiles.h"

#include <cstdint>
#include <mutex>

#include "foundation/file.h"
#include "foundation/strsplit.h"
#include "foundation/zipfile.h"

// Defined by the build (foundation/tables/tables.cmake).
extern "C" const unsigned char langfilesArchiveData[];
extern "C" const uint32_t langfilesArchiveSize;

namespace {

const char kProbeFile[] = "TB_chsimplified_ucs2.txt";
const char kArchiveFile[] = "langfiles.zip";

std::mutex gUnpackLock;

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
  if (!fileWriteAll(kArchiveFile, langfilesArchiveData, langfilesArchiveSize))
    return 0;
  char **names = nullptr;
  int32_t count = 0;
  if (zipfileList(kArchiveFile, &names, &count, 0) != ZIPFILE_OK) {
    fileDelete(kArchiveFile);
    return 0;
  }
  for (int32_t i = 0; i < count; i++) {
    if (names[i] != nullptr)
      zipfileExtractEntry(kArchiveFile, names[i], names[i], nullptr, 1, 0);
  }
  fileDelete(kArchiveFile);
  strArrayFree(&count, &names);
  return 0;
}
