/*
 * Copies files in three ways: raw with a caller-given open mode, raw with a read-back check by
 * length and CRC-32, and packed or unpacked through zlib when just one of the two names ends in
 * ".gz". fileCopy, fileCopyTemp and fileRotateBackups all end in fileCopyBuffered, which answers 1
 * or 0; the verified and gzip copies answer with FILE_COPY_ codes. Source and target are compared
 * by file identity before the target is opened, since opening with 'w' would empty a source that
 * is the same file.
 */
#include "foundation/filecopy.h"

#include "foundation/file.h"
#include "platform/osfile.h"
#include "platform/osfilemeta.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string copySystemName(const char *name) {
  std::string r(name);
  for (char &c : r)
    if (c == '\\') c = '/';
  return r;
}

// The length test keeps the pointer from starting before the text. Case counts: "a.gz" matches
// ".gz", "a.GZ" does not.
bool copyEndsWith(const char *text, const char *suffix) {
  size_t a = std::strlen(text), b = std::strlen(suffix);
  return a >= b && std::memcmp(text + a - b, suffix, b) == 0;
}

// 1 when both names lead to one existing file: the same device and inode,
// so a hard link or a bind mount is one file however its names read.
bool copySameFile(const char *a, const char *b) {
  return osFileIsSameFile(copySystemName(a).c_str(), copySystemName(b).c_str()) == 1;
}

// False also when the status cannot be read, so a missing source is left for gzopen to refuse.
bool copyIsDirectory(const char *name) {
  OsFileInfo info;
  return osFileStat(copySystemName(name).c_str(), &info) == 0 && info.isDir;
}

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

// Null for size 0 as well as for exhausted memory, so callers need one test for both. The block
// comes from calloc, hence FreeDeleter.
Buffer copyAllocate(size_t size) {
  return Buffer(size > 0 ? static_cast<unsigned char *>(std::calloc(size, 1)) : nullptr);
}

// Must run before gzclose, which frees the state gzerror reads. Z_DATA_ERROR (-3), for example,
// becomes FILE_COPY_ZLIB_BASE - 3.
int copyZlibError(gzFile gz) {
  int err = Z_OK;
  gzerror(gz, &err);
  return err + FILE_COPY_ZLIB_BASE;
}

// gzread hands through data without a gzip header unchanged, so a plain file named ".gz" is copied
// as it is.
int copyFromGzip(const char *source, const char *target, unsigned char *buf, int size) {
  if (copyIsDirectory(source)) return FILE_COPY_ERROR_SOURCE;
  gzFile gz = gzopen(copySystemName(source).c_str(), "rbe");
  if (!gz) return FILE_COPY_ERROR_SOURCE;
  FILE *out = fileOpen(target, "wb");
  if (!out) {
    int rc = FILE_COPY_ERROR_TARGET;
    if (gzclose(gz) != Z_OK) rc = FILE_COPY_ERROR_CLOSE_SOURCE;
    return rc;
  }
  int rc = FILE_COPY_OK;
  for (;;) {
    int n = gzread(gz, buf, static_cast<unsigned>(size));
    if (n < 0) {
      rc = copyZlibError(gz);
      break;
    }
    if (n == 0) {
      // The reader ends a cut or damaged stream like a whole one and keeps
      // the reason (Z_BUF_ERROR: unexpected end of file) for gzerror.
      int err = Z_OK;
      gzerror(gz, &err);
      if (err != Z_OK) rc = err + FILE_COPY_ZLIB_BASE;
      break;
    }
    if (std::fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      rc = FILE_COPY_ERROR_WRITE;
      break;
    }
  }
  // Closing a source whose stream was cut repeats the read error: the read
  // error is the one reported.
  bool readFailed = rc <= FILE_COPY_ZLIB_BASE;
  // zlib's error codes are negative, so a failed read has put rc below the base.
  if (gzclose(gz) != Z_OK && !readFailed) rc = FILE_COPY_ERROR_CLOSE_SOURCE;
  // fclose writes out the last buffered bytes, so a full disk may show only here.
  if (std::fclose(out) != 0) rc = FILE_COPY_ERROR_CLOSE_TARGET;
  // Part of a file is no copy: a failed copy leaves no target.
  if (rc != FILE_COPY_OK) osFileRemove(copySystemName(target).c_str());
  return rc;
}

int copyToGzip(const char *source, const char *target, unsigned char *buf, int size) {
  FILE *in = fileOpen(source, "rb");
  if (!in) return FILE_COPY_ERROR_SOURCE;
  // Level 6 with the filtered strategy ('f'); 'e' sets close-on-exec, which fileOpen would
  // otherwise add.
  gzFile gz = gzopen(copySystemName(target).c_str(), "wb6fe");
  if (!gz) {
    std::fclose(in);
    return FILE_COPY_ERROR_TARGET;
  }
  int rc = FILE_COPY_OK;
  for (;;) {
    size_t n = std::fread(buf, 1, static_cast<size_t>(size), in);
    if (n > 0 && gzwrite(gz, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      rc = copyZlibError(gz);
      break;
    }
    // A short piece means end of file or a read error, and ferror tells which. A source that fills
    // its last piece exactly takes one more round with n = 0.
    if (n < static_cast<size_t>(size)) {
      if (std::ferror(in)) rc = FILE_COPY_ERROR_READ;
      break;
    }
  }
  if (std::fclose(in) != 0) rc = FILE_COPY_ERROR_CLOSE_SOURCE;
  // gzclose compresses what is still pending and writes the gzip trailer, so the target is
  // complete only if this succeeds.
  if (gzclose(gz) != Z_OK) rc = FILE_COPY_ERROR_CLOSE_TARGET;
  if (rc != FILE_COPY_OK) osFileRemove(copySystemName(target).c_str());
  return rc;
}

}  // namespace

int fileCopyBuffered(const char *source, const char *target, const char *mode, int bufferSize) {
  if (!mode || (!std::strchr(mode, 'w') && !std::strchr(mode, 'a'))) return 0;
  if (!source || !*source || !target || !*target) return 0;
  if (copySameFile(source, target)) return 0;
  FILE *in = fileOpen(source, "rb");
  if (!in) return 0;
  // At most 10 characters of the mode are used; "w" becomes "wb" here.
  std::string m(mode, strnlen(mode, 10));
  if (m.find('b') == std::string::npos) m += 'b';
  FILE *out = fileOpen(target, m.c_str());
  if (!out) {
    std::fclose(in);
    return 0;
  }
  // A size of 1 would leave a piece of 0 bytes, for which copyAllocate gives no buffer. The
  // default 2048 reads pieces of 2047.
  if (bufferSize < 2) bufferSize = 2048;
  size_t piece = static_cast<size_t>(bufferSize) - 1;
  Buffer buf = copyAllocate(piece);
  bool ok = buf != nullptr;
  while (ok) {
    size_t got = std::fread(buf.get(), 1, piece, in);
    if (got > 0 && std::fwrite(buf.get(), 1, got, out) != got) ok = false;
    if (got < piece) {
      if (std::ferror(in)) ok = false;
      break;
    }
  }
  if (std::fclose(in) != 0) ok = false;
  if (std::fclose(out) != 0) ok = false;
  return ok ? 1 : 0;
}

// Stops at the first success; fewer than one attempt counts as one.
int fileCopyRetry(const char *source, const char *target, const char *mode, int attempts) {
  if (attempts < 1) attempts = 1;
  int r = 0;
  for (int i = 0; i < attempts && r != 1; ++i) r = fileCopyBuffered(source, target, mode, 2048);
  return r;
}

int fileCopy(const char *source, const char *target, const char *mode) {
  return fileCopyRetry(source, target, mode, 1);
}

int fileCopyVerified(const char *source, const char *target, int bufferSize) {
  if (!source || !*source) return FILE_COPY_ERROR_SOURCE;
  if (!target || !*target) return FILE_COPY_ERROR_TARGET;
  if (copySameFile(source, target)) return FILE_COPY_ERROR_TARGET;
  FILE *in = fileOpen(source, "rb");
  if (!in) return FILE_COPY_ERROR_SOURCE;
  FILE *out = fileOpen(target, "wb");
  if (!out) {
    std::fclose(in);
    return FILE_COPY_ERROR_TARGET;
  }
  // A bufferSize of 0 or less gives no buffer and so ends as FILE_COPY_ERROR_MEMORY.
  Buffer buf = copyAllocate(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0);
  if (!buf) {
    std::fclose(in);
    std::fclose(out);
    return FILE_COPY_ERROR_MEMORY;
  }
  size_t size = static_cast<size_t>(bufferSize);
  uLong crc = crc32(0L, Z_NULL, 0);
  int64_t count = 0;
  int rc = FILE_COPY_OK;
  for (;;) {
    size_t got = std::fread(buf.get(), 1, size, in);
    if (got > 0) {
      crc = crc32(crc, buf.get(), static_cast<uInt>(got));
      count += static_cast<int64_t>(got);
      if (std::fwrite(buf.get(), 1, got, out) != got) {
        rc = FILE_COPY_ERROR_WRITE;
        break;
      }
    }
    // With 10000 bytes and a buffer of 4096 the reads give 4096, 4096 and 1808; the short third
    // ends the loop.
    if (got < size) {
      if (std::ferror(in)) rc = FILE_COPY_ERROR_READ;
      break;
    }
  }
  if (std::fclose(in) != 0) rc = FILE_COPY_ERROR_CLOSE_SOURCE;
  if (std::fclose(out) != 0) rc = FILE_COPY_ERROR_CLOSE_TARGET;
  if (rc != FILE_COPY_OK) return rc;

  // Reopened only after the writing stream was closed, so its buffered bytes have reached the file
  // before they are compared.
  FILE *check = fileOpen(target, "rb");
  if (!check) return FILE_COPY_ERROR_TARGET;
  if (fileStreamSize(check) != count) {
    std::fclose(check);
    return FILE_COPY_ERROR_LENGTH;
  }
  uLong crcBack = crc32(0L, Z_NULL, 0);
  int64_t back = 0;
  size_t got;
  while ((got = std::fread(buf.get(), 1, size, check)) > 0) {
    crcBack = crc32(crcBack, buf.get(), static_cast<uInt>(got));
    back += static_cast<int64_t>(got);
  }
  std::fclose(check);
  // Also catches a read error while checking: the loop then ends early and back stays below count.
  if (back != count) return FILE_COPY_ERROR_LENGTH;
  if (crcBack != crc) return FILE_COPY_ERROR_CHECKSUM;
  return FILE_COPY_OK;
}

int fileCopyGzip(const char *source, const char *target, int bufferSize) {
  if (!source || !*source || !target || !*target) return FILE_COPY_ERROR_SOURCE;
  if (bufferSize < FILE_GZIP_BUFFER_MIN) bufferSize = FILE_GZIP_BUFFER_MIN;
  if (bufferSize > FILE_GZIP_BUFFER_MAX) bufferSize = FILE_GZIP_BUFFER_MAX;
  bool fromGz = copyEndsWith(source, ".gz");
  bool toGz = copyEndsWith(target, ".gz");
  // Both names or neither end in ".gz": the bytes are copied unchanged, and fileCopyVerified makes
  // its own same-file test.
  if (fromGz == toGz) return fileCopyVerified(source, target, bufferSize);
  if (copySameFile(source, target)) return FILE_COPY_ERROR_TARGET;
  Buffer buf = copyAllocate(static_cast<size_t>(bufferSize));
  if (!buf) return FILE_COPY_ERROR_MEMORY;
  return fromGz ? copyFromGzip(source, target, buf.get(), bufferSize)
                : copyToGzip(source, target, buf.get(), bufferSize);
}

// The name holds the process and thread id, so this must run on the thread that created the
// temporary file.
int fileCopyTemp(const char *base, const char *target, const char *mode) {
  char *name = fileTempName(base);
  if (!name) return 0;
  int r = fileCopy(name, target, mode);
  std::free(name);
  return r;
}

// With count 3, name2.bak goes to name3.bak, name1.bak to name2.bak, then name to name1.bak. The
// file itself stays, as these are copies. A count of 1 or less refreshes name1.bak only.
int fileRotateBackups(const char *name, int count) {
  if (!name || !*name) return -1;
  auto backup = [name](int i) { return std::string(name) + std::to_string(i) + ".bak"; };
  // Highest number first: going upwards would overwrite each backup before it had been passed on.
  for (int i = count - 1; i >= 1; --i) {
    std::string from = backup(i);
    if (fileCheckReadable(from.c_str()) == 0) fileCopy(from.c_str(), backup(i + 1).c_str(), "wb+");
  }
  fileCopy(name, backup(1).c_str(), "wb+");
  return 0;
}
