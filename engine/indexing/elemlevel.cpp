/*
 * Sets up, reuses and releases an ElementLevel. The value buffer is made once at init, only
 * emptied when the level is set for another element, and released by the free.
 */
#include "engine/indexing/elemlevel.h"

#include <cstring>

#include "foundation/strbuf.h"

namespace {

void elemlevelClearNumbers(ElementLevel *level) {
  level->fieldId = 0;
  level->fieldNode = 0;
  level->parentFieldNode = 0;
  level->storeNode = 0;
  level->parentStoreNode = 0;
}

}  // namespace

int elemlevelInit(ElementLevel *level) {
  if (!level) return ELEMLEVEL_ERR_MEMORY;
  std::memset(level, 0, sizeof *level);
  level->nodeId = -1;
  level->value = strbufCreateCapacity(ELEMLEVEL_VALUE_CAPACITY, "");
  return level->value ? ELEMLEVEL_OK : ELEMLEVEL_ERR_MEMORY;
}

void elemlevelSet(ElementLevel *level, const char *name, int32_t nodeId) {
  if (!level) return;
  size_t n = name ? std::strlen(name) : 0;
  // A 2,000-byte name is cut to 1,023 bytes, so the terminator lands at index 1,023, the last of
  // the array.
  if (n > static_cast<size_t>(ELEMLEVEL_NAME_SIZE - 1)) n = ELEMLEVEL_NAME_SIZE - 1;
  if (n) std::memcpy(level->name, name, n);
  level->name[n] = 0;
  level->nodeId = nodeId;
  elemlevelClearNumbers(level);
  if (level->value) strbufClear(level->value);
}

void elemlevelFree(ElementLevel *level) {
  if (!level) return;
  strbufFree(level->value);
  std::memset(level, 0, sizeof *level);
  level->nodeId = -1;
}
