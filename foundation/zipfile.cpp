/*
 * Wraps minizip's handle calls into one-shot functions that list names, read an entry into a
 * malloc'd block, extract it or compress a single file. Extraction is a name check, then the
 * in-memory read, then a write of the finished block, so the target is untouched until the data
 * has been inflated and its CRC checked. The readers close their handle through UnzCloser on each
 * return, while compression removes its partial archive when a later step fails. No state is
 * shared between calls.
 */
#include "foundation/zipfile.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/file.h"
#include "foundation/timeutil.h"
#include "platform/osdir.h"
#include "platform/osfile.h"

namespace {

constexpr size_t kZipChunk = 8192;
// Cap on the first allocation of zipfileReadEntry. An entry declared as 2.5 MiB starts with 1 MiB,
// grows to 2 MiB, then to exactly 2.5 MiB.
constexpr size_t kZipInitialBlock = 1u << 20;

// Holds the result of unzOpen64 before it has been tested, hence the NULL check in the destructor.
struct UnzCloser {
  unzFile f;
  ~UnzCloser() {
    if (f) unzClose(f);
  }
};

ZipEntryInfo zipfileMakeInfo(const unz_file_info64 &fi) {
  ZipEntryInfo info;
  info.uncompressedSize = fi.uncompressed_size;
  info.compressedSize = fi.compressed_size;
  info.crc32 = static_cast<uint32_t>(fi.crc);
  info.method = static_cast<int32_t>(fi.compression_method);
  info.dosDate = static_cast<uint32_t>(fi.dosDate);
  return info;
}

// An entry name is safe to extract when it is relative and no component
// climbs out ('\' counts as a separator, as the path functions read it).
bool zipfileIsSafeName(const std::string &name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  // A second byte ':' is taken as a drive prefix, so "C:x" is refused although it has no leading
  // separator.
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Whole components are compared, so "a..b" passes while "a/.." fails: the first round tests
    // "a", the second starts at 2 and tests "..".
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// The entry name under which zipfileCompressFile stores a path.
std::string zipfileEntryName(const char *path) {
  std::string name(path);
  for (char &c : name)
    if (c == '\\') c = '/';
  if (name.size() >= 2 && name[1] == ':') name.erase(0, 2);
  // The prefixes can follow one another, so they are stripped until none is left: ".//./a" becomes
  // "/./a", then "./a", then "a".
  for (;;) {
    if (!name.empty() && name[0] == '/') name.erase(0, 1);
    else if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    else break;
  }
  // Reached with "..", for instance: "../logs/a.log" is stored as "a.log".
  if (!zipfileIsSafeName(name)) {
    size_t slash = name.find_last_of('/');
    name = (slash == std::string::npos) ? name : name.substr(slash + 1);
  }
  return name;
}

// The directory part of a target path ("" when it has none).
std::string zipfileParentOf(const char *target) {
  std::string t(target);
  size_t slash = t.find_last_of("/\\");
  // A slash at position 0 means the root directory, which needs no creating, so "/b.txt" gives ""
  // just as "b.txt" does; "out/a/b.txt" gives "out/a".
  if (slash == std::string::npos || slash == 0) return std::string();
  return t.substr(0, slash);
}

}  // namespace

int zipErrorCode(int status) {
  switch (status) {
    case Z_OK:
    case Z_STREAM_END:
    case Z_NEED_DICT: return 0;
    case Z_ERRNO: return ZIPFILE_ERR_ERRNO;
    case Z_STREAM_ERROR: return ZIPFILE_ERR_STREAM;
    case Z_DATA_ERROR: return ZIPFILE_ERR_DATA;
    case Z_MEM_ERROR: return ZIPFILE_ERR_MEMORY;
    case Z_BUF_ERROR: return ZIPFILE_ERR_BUFFER;
    case Z_VERSION_ERROR: return ZIPFILE_ERR_VERSION;
    // minizip's own statuses, such as UNZ_BADZIPFILE, lie outside the zlib codes and end up here.
    default: return ZIPFILE_ERR_OTHER;
  }
}

int zipfileList(const char *archive, char ***pNames, int32_t *pCount, int includeDirectories) {
  if (!archive || !*archive || !pNames || *pNames || !pCount) return ZIPFILE_ERR_ENTRY;
  *pCount = 0;
  UnzCloser uf{unzOpen64(archive)};
  if (!uf.f) return ZIPFILE_ERR_ENTRY;
  unz_global_info64 gi;
  if (unzGetGlobalInfo64(uf.f, &gi) != UNZ_OK) return ZIPFILE_ERR_ENTRY;

  std::vector<char *> names;
  // Until the final array takes the names over, this function owns each copy, so the error returns
  // after this point must call release.
  auto release = [&names] {
    for (char *n : names) free(n);
  };
  // The walk must end at the end of the list: any other result (a damaged
  // central header) means the archive cannot be read, not that it holds
  // fewer entries.
  int rc = unzGoToFirstFile(uf.f);
  for (; rc == UNZ_OK; rc = unzGoToNextFile(uf.f)) {
    unz_file_info64 fi;
    // The first call passes no buffers and only learns the name's length; the second fetches the
    // name. The extra zero byte in the buffer terminates it, whatever its length.
    rc = unzGetCurrentFileInfo64(uf.f, &fi, nullptr, 0, nullptr, 0, nullptr, 0);
    if (rc != UNZ_OK) break;
    std::vector<char> name(fi.size_filename + 1, '\0');
    rc = unzGetCurrentFileInfo64(uf.f, &fi, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                 nullptr, 0);
    if (rc != UNZ_OK) break;
    size_t len = strlen(name.data());
    if (!includeDirectories && len > 0 && name[len - 1] == '/') continue;
    char *copy = strdup(name.data());
    if (!copy) {
      release();
      return ZIPFILE_ERR_MEMORY;
    }
    names.push_back(copy);
  }
  // Skipped directories make the count smaller than number_entry, so only a larger count is
  // refused.
  bool wholeList = rc == UNZ_END_OF_LIST_OF_FILE && names.size() <= gi.number_entry;
  if (!wholeList || names.empty()) {
    release();
    return ZIPFILE_ERR_ENTRY;
  }
  char **array = static_cast<char **>(calloc(names.size(), sizeof(char *)));
  if (!array) {
    release();
    return ZIPFILE_ERR_MEMORY;
  }
  // Ownership of the strings moves with the pointers; release must not run after this.
  memcpy(array, names.data(), names.size() * sizeof(char *));
  *pNames = array;
  *pCount = static_cast<int32_t>(names.size());
  return ZIPFILE_OK;
}

int zipfileReadEntry(const char *archive, const char *entry, unsigned char **ppData, int64_t *pLength,
                     ZipEntryInfo **ppInfo, int caseSensitivity) {
  if (!archive || !*archive || !entry || !*entry || !ppData || *ppData || !pLength)
    return ZIPFILE_ERR_ENTRY;
  *pLength = 0;
  // Tested before opening so that an absent archive and an unreadable one give different codes.
  if (!osFileExists(archive)) return ZIPFILE_ERR_MISSING;
  UnzCloser uf{unzOpen64(archive)};
  if (!uf.f) return ZIPFILE_ERR_SOURCE;
  if (unzLocateFile(uf.f, entry, caseSensitivity) != UNZ_OK) return ZIPFILE_ERR_ENTRY;
  unz_file_info64 fi;
  if (unzGetCurrentFileInfo64(uf.f, &fi, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return ZIPFILE_ERR_ENTRY;
  if (fi.uncompressed_size == 0) return ZIPFILE_ERR_ENTRY;
  // Keeps size + 1 and the doubling of the capacity below from overflowing size_t.
  if (fi.uncompressed_size >= SIZE_MAX / 2) return ZIPFILE_ERR_MEMORY;
  int rc = unzOpenCurrentFile(uf.f);
  // zipErrorCode answers 0 for some nonzero statuses, so the fallback keeps a failed open from
  // being returned as success.
  if (rc != UNZ_OK) return zipErrorCode(rc) ? zipErrorCode(rc) : ZIPFILE_ERR_ENTRY;

  // The block grows as data arrives, up to the size the archive gives, so a
  // header that lies about the size cannot make us allocate it up front.
  size_t size = static_cast<size_t>(fi.uncompressed_size);
  size_t capacity = std::min(size, kZipInitialBlock);
  unsigned char *data = static_cast<unsigned char *>(malloc(capacity + 1));
  if (!data) {
    unzCloseCurrentFile(uf.f);
    return ZIPFILE_ERR_MEMORY;
  }
  size_t got = 0;
  int result = ZIPFILE_OK;
  while (got < size) {
    if (got == capacity) {
      size_t grown = std::min(size, capacity * 2);
      unsigned char *bigger = static_cast<unsigned char *>(realloc(data, grown + 1));
      if (!bigger) {
        result = ZIPFILE_ERR_MEMORY;
        break;
      }
      data = bigger;
      capacity = grown;
    }
    // The block was enlarged above if it was full, so at least one byte is requested here and a
    // return of 0 can only mean that the data ended early.
    size_t want = std::min(kZipChunk, capacity - got);
    int n = unzReadCurrentFile(uf.f, data + got, static_cast<unsigned>(want));
    if (n < 0) {
      result = zipErrorCode(n) ? zipErrorCode(n) : ZIPFILE_ERR_DATA;
      break;
    }
    if (n == 0) {
      result = ZIPFILE_ERR_DATA;  // shorter than the archive says
      break;
    }
    got += static_cast<size_t>(n);
  }
  // Closing checks the CRC once the whole entry was read.
  int closeRc = unzCloseCurrentFile(uf.f);
  // An error met while reading keeps its own code; the close status counts only when all bytes
  // arrived.
  if (result == ZIPFILE_OK && closeRc != UNZ_OK) result = ZIPFILE_ERR_DATA;
  if (result != ZIPFILE_OK) {
    free(data);
    return result;
  }
  // The loop ends with got and capacity both equal to size, and each allocation had one byte more,
  // so this index is inside the block.
  data[size] = 0;
  // The record is optional: if its allocation fails, *ppInfo stays NULL and the read still
  // succeeds.
  if (ppInfo && !*ppInfo) {
    ZipEntryInfo *info = static_cast<ZipEntryInfo *>(malloc(sizeof(ZipEntryInfo)));
    if (info) {
      *info = zipfileMakeInfo(fi);
      *ppInfo = info;
    }
  }
  *ppData = data;
  *pLength = static_cast<int64_t>(size);
  return ZIPFILE_OK;
}

int zipfileExtractEntry(const char *archive, const char *entry, const char *target, ZipEntryInfo **ppInfo,
                        int caseSensitivity, int overwrite) {
  if (!entry || !target || !*target) return ZIPFILE_ERR_ENTRY;
  if (!zipfileIsSafeName(entry)) return ZIPFILE_ERR_UNSAFE_NAME;
  if (!overwrite && osFileExists(target)) return ZIPFILE_ERR_EXISTS;
  unsigned char *data = nullptr;
  int64_t length = 0;
  int rc = zipfileReadEntry(archive, entry, &data, &length, ppInfo, caseSensitivity);
  if (rc != ZIPFILE_OK) return rc;
  std::string parent = zipfileParentOf(target);
  // The result is not checked, because a directory that could not be made shows up as a failed
  // write below.
  if (!parent.empty()) osDirCreateAll(parent.c_str(), 0777);
  int written = fileWriteLocked(target, data, length);
  free(data);
  return written == 1 ? ZIPFILE_OK : ZIPFILE_ERR_OUTPUT;
}

int zipfileCompressFile(const char *path, int overwrite) {
  if (!path || !*path) return ZIPFILE_ERR_ENTRY;
  std::string archive = std::string(path) + ".zip";
  FILE *in = fopen(path, "rb");
  if (!in) return ZIPFILE_ERR_SOURCE;
  struct FileCloser {
    FILE *f;
    ~FileCloser() { fclose(f); }
  } closeIn{in};
  // Comes after opening the source, so an unreadable source is reported even when the archive
  // exists already.
  if (!overwrite && osFileExists(archive.c_str())) return ZIPFILE_ERR_EXISTS;

  OsFileInfo st;
  memset(&st, 0, sizeof st);
  zip_fileinfo zi;
  memset(&zi, 0, sizeof zi);
  if (osFileStat(path, &st) == 0) {
    int64_t mtime = st.mtime;
    struct tm local;
    memset(&local, 0, sizeof local);
    timeLocal(&mtime, &local);
    // Zip dates begin in 1980 and tm_year counts from 1900, hence 80. An earlier or unknown time
    // leaves the year 0 and gets 1 January 1980 below.
    if (local.tm_year >= 80) {
      zi.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
      zi.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
      zi.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
      zi.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
      zi.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
      zi.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    }
  }
  if (zi.tmz_date.tm_year == 0) {
    zi.tmz_date.tm_mday = 1;
    zi.tmz_date.tm_year = 1980;
  }

  std::vector<unsigned char> buffer;
  try {
    buffer.resize(kZipChunk);
  } catch (...) {
    return ZIPFILE_ERR_MEMORY;
  }
  zipFile zf = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return ZIPFILE_ERR_OUTPUT;
  // For failures while the archive is open: it closes the handle before removing the file, since
  // some platforms refuse to delete an open file.
  auto fail = [&](int code) {
    zipClose(zf, nullptr);
    osFileRemove(archive.c_str());
    return code;
  };
  std::string name = zipfileEntryName(path);
  // A size of 0xffffffff or more does not fit the classic 32-bit size fields, so the entry needs
  // the zip64 form.
  int zip64 = st.size >= 0xffffffffLL ? 1 : 0;
  if (zipOpenNewFileInZip64(zf, name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK)
    return fail(ZIPFILE_ERR_CREATE_ENTRY);
  for (;;) {
    size_t n = fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && zipWriteInFileInZip(zf, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK)
      return fail(ZIPFILE_ERR_OUTPUT);
    // A short read means end of file or an error, and ferror tells them apart. A file of exactly
    // 8192 bytes takes a second read that returns 0.
    if (n < buffer.size()) {
      if (ferror(in)) return fail(ZIPFILE_ERR_SOURCE);
      break;
    }
  }
  if (zipCloseFileInZip(zf) != ZIP_OK) return fail(ZIPFILE_ERR_OUTPUT);
  // Closing writes the central directory, so it can still fail. The handle is released by then,
  // which is why fail, with its own zipClose, is not used.
  if (zipClose(zf, nullptr) != ZIP_OK) {
    osFileRemove(archive.c_str());
    return ZIPFILE_ERR_CLOSE;
  }
  return ZIPFILE_OK;
}
