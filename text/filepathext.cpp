/*
 * Compares the last dot's position with the last separators' and answers a pointer into the
 * caller's own string: "x.tar.gz" gives "gz", "a.b/c" the empty end.
 */
#include "text/filepathext.h"

#include <cstring>

const char *filePathExtension(const char *fileName) {
  if (fileName == nullptr) return nullptr;
  size_t length = strlen(fileName);
  const char *end = fileName + length;
  if (length > 0 && (end[-1] == '/' || end[-1] == '\\')) return end - 1;
  const char *dot = strrchr(fileName, '.');
  if (dot == nullptr) return end;
  const char *slash = strrchr(fileName, '/');
  const char *backslash = strrchr(fileName, '\\');
  if ((slash != nullptr && slash > dot) || (backslash != nullptr && backslash > dot)) return end;
  return dot + 1;
}
