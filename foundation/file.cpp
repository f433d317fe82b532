#include "foundation/file.h"

#include "foundation/str.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfileextra.h"
#include "platform/osfilemeta.h"
#include "platform/oslock.h"
#include "platform/osprocess.h"
#include "platform/ossys.h"
#include "platform/osthread.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int64_t kLockLength = 0x7fffffff;

// The name as the system takes it: '\' separators become '/'.
std::string fileSystemName(const char *name) {
  std::string r(name);
  for (char &c : r)
    if (c == '\\') c = '/';
  return r;
}

// The mode with close-on-exec added ('e'), so spawned programs never inherit
// a stream or the locks on it.
std::string fileModeCloseOnExec(const char *mode) {
  std::string m(mode);
  if (m.find('e') == std::string::npos) m += 'e';
  return m;
}

FILE *fileOpenChecked(const char *name, const char *mode) {
  if (!name || !*name || !mode || !*mode) return nullptr;
  std::string n = fileSystemName(name);
  std::string m = fileModeCloseOnExec(mode);
  FILE *f = std::fopen(n.c_str(), m.c_str());
  if (!f) return nullptr;
  // A directory opens for reading on this system, never as a file.
  OsFileInfo info;
  if (osFileStatFd(osFileStreamDescriptor(f), &info) == 0 && info.isDir) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

// Takes the lock on the stream's range: exclusive on a stream open for
// writing, shared on a read-only one. timeoutMs 0: one attempt.
int fileLockRange(FILE *stream, int32_t timeoutMs) {
  if (!stream) return 0;
  int fd = osFileStreamDescriptor(stream);
  if (fd < 0) return 0;
  long pos = std::ftell(stream);
  if (pos < 0) pos = 0;
  int mode = osFileDescriptorWritable(fd) ? OS_LOCK_EXCLUSIVE : OS_LOCK_SHARED;
  int rc = timeoutMs == 0 ? osLockTry(fd, pos, kLockLength, mode)
                          : osLockWaitTimed(fd, pos, kLockLength, mode, timeoutMs);
  return rc == 0 ? 1 : 0;
}

// Opens the file for writing only, created when missing and never cut (the
// content is cut under the lock), so a file the process may write but not
// read is written too. NULL on failure.
FILE *fileOpenForReplace(const char *name) {
  if (!name || !*name) return nullptr;
  int fd = -1;
  if (osFileOpen(fileSystemName(name).c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE, OS_FILE_MODE_DEFAULT, &fd) != 0)
    return nullptr;
  FILE *f = fdopen(fd, "wb");  // fdopen never cuts the file
  if (!f) osFileClose(fd);
  return f;
}

// Writes length bytes from the start of a stream held open for writing and
// cuts the file to what was written; 1 when all bytes were written.
int fileReplaceContent(FILE *f, const void *data, int64_t length) {
  if (fileChangeSize(f, 0) != 0) return 0;
  std::rewind(f);
  size_t written = 0;
  if (length > 0) written = std::fwrite(data, 1, static_cast<size_t>(length), f);
  if (std::fflush(f) != 0) return 0;
  if (fileChangeSize(f, static_cast<int64_t>(written)) != 0) return 0;
  if (std::fflush(f) != 0) return 0;
  return static_cast<int64_t>(written) == length ? 1 : 0;
}

}  // namespace

// ---- Stream layer ----

FILE *fileOpenStream(const char *name, const char *mode) { return fileOpenChecked(name, mode); }

int fileCloseStream(FILE *stream) { return stream ? std::fclose(stream) : EOF; }

size_t fileReadBytes(void *buffer, size_t itemSize, size_t count, FILE *stream) {
  if (!buffer || !stream || itemSize == 0) return 0;
  return std::fread(buffer, itemSize, count, stream) * itemSize;
}

size_t fileWriteBytes(const void *buffer, size_t itemSize, size_t count, FILE *stream) {
  if (!buffer || !stream || itemSize == 0) return 0;
  return std::fwrite(buffer, itemSize, count, stream) * itemSize;
}

int fileSeek(FILE *stream, int64_t offset, int origin) {
  if (!stream) return -1;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return std::fseek(stream, static_cast<long>(offset), whence);
}

int fileFlush(FILE *stream) { return stream ? std::fflush(stream) : EOF; }

int fileSetSize(FILE *stream, int64_t length) { return fileChangeSize(stream, length); }

int fileChangeSize(FILE *stream, int64_t length) {
  if (!stream || length < 0) return -1;
  if (std::fflush(stream) != 0) return -1;
  int fd = osFileStreamDescriptor(stream);
  return osFileSetSize(fd, length) == 0 ? 0 : -1;
}

int fileRenameReplace(const char *oldName, const char *newName) {
  if (!oldName || !*oldName || !newName || !*newName) return 0;
  // One atomic rename: the target is replaced without a moment in which
  // neither file exists.
  return osFileReplace(fileSystemName(oldName).c_str(), fileSystemName(newName).c_str()) == 0 ? 0 : -1;
}

// ---- Opening, sizing, reading and writing ----

FILE *fileOpen(const char *name, const char *mode) { return fileOpenChecked(name, mode); }

FILE *fileOpenNativePath(const char *path, const char *mode) {
  // fileOpen already takes both separators; this is fileNativePath + fileOpen.
  return fileOpenChecked(path, mode);
}

int fileClose(FILE *stream) { return stream ? std::fclose(stream) : -1; }

int fileCheckReadable(const char *name) {
  FILE *f = fileOpenChecked(name, "rb");
  if (!f) return -1;
  std::fclose(f);
  return 0;
}

int64_t fileGetSize(const char *name) {
  FILE *f = fileOpenChecked(name, "rb");
  if (!f) return -1;
  int64_t size = fileStreamSize(f);
  std::fclose(f);
  return size;
}

int64_t fileStreamSize(FILE *stream) {
  if (!stream) return 0;
  long pos = std::ftell(stream);
  if (pos < 0) return 0;
  if (std::fseek(stream, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(stream);
  std::fseek(stream, pos, SEEK_SET);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

int64_t fileStatSize(const char *name) {
  if (!name || !*name) return 0;
  OsFileInfo info;
  if (osFileStat(fileSystemName(name).c_str(), &info) != 0) return 0;
  return info.size;
}

int64_t fileReadStream(FILE *stream, char **data) {
  if (!data) return 0;
  *data = nullptr;
  if (!stream) return 0;
  int64_t size = fileStreamSize(stream);
  if (size <= 0) return 0;
  char *block = static_cast<char *>(std::calloc(static_cast<size_t>(size) + 2, 1));
  if (!block) return 0;
  size_t got = std::fread(block, 1, static_cast<size_t>(size), stream);
  if (got == 0) {
    std::free(block);
    return 0;
  }
  *data = block;
  return static_cast<int64_t>(got);
}

int64_t fileReadAll(const char *name, char **data) {
  if (!data) return 0;
  *data = nullptr;
  FILE *f = fileOpenChecked(name, "rb");
  if (!f) return 0;
  int64_t n = fileReadStream(f, data);
  std::fclose(f);
  return n;
}

int fileReadLocked(const char *name, char **data, int64_t *length) {
  if (length) *length = -1;
  if (!data) return 0;
  *data = nullptr;
  FILE *f = fileOpenChecked(name, "rb");
  if (!f) return 0;
  int locked = fileLock(f);
  int64_t n = fileReadStream(f, data);
  if (locked) fileUnlock(f, 0);
  std::fclose(f);
  if (length) *length = n;
  return n > 0 ? 1 : 0;
}

int fileWriteLocked(const char *name, const void *data, int64_t length) {
  int emptyResult = length == 0 ? 1 : 0;
  if (!name || !*name || length < 0) return emptyResult;
  if (!data && length > 0) return 0;
  // Created when missing, an existing one not cut: the old content is cut
  // only once the lock is held.
  FILE *f = fileOpenForReplace(name);
  if (!f) return emptyResult;
  if (!fileLock(f)) {
    std::fclose(f);
    return emptyResult;
  }
  int ok = fileReplaceContent(f, data, length);
  fileUnlock(f, 0);
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

int fileWriteAll(const char *name, const void *data, int64_t length) {
  int emptyResult = length == 0 ? 1 : 0;
  if (!name || !*name || length < 0) return emptyResult;
  if (!data && length > 0) return 0;
  FILE *f = fileOpenChecked(name, "r+b");
  if (!f) f = fileOpenChecked(name, "wb");
  if (!f) return emptyResult;
  int ok = fileReplaceContent(f, data, length);
  if (std::fclose(f) != 0) ok = 0;
  return ok;
}

int fileConcatenate(const char *target, const char *const *sources, int count) {
  FILE *out = fileOpenChecked(target, "a+b");
  if (!out) return -1;
  OsFileInfo targetInfo;
  OsFileIdentity targetId;
  bool targetKnown = osFileGetIdentityFd(osFileStreamDescriptor(out), &targetId) == 0;
  int appended = 0;
  char piece[512];
  for (int i = 0; sources && i < count; ++i) {
    FILE *in = fileOpenChecked(sources[i], "rb");
    if (!in) continue;
    if (std::fflush(out) != 0 || osFileStatFd(osFileStreamDescriptor(out), &targetInfo) != 0) {
      std::fclose(in);
      break;
    }
    // A source is read to its end: its size says nothing for a pipe or a
    // /proc file, and a file that shrinks meanwhile ends early. The target
    // itself is the exception: only what it holds now is appended, so that it
    // cannot grow without end, and it must give all of that.
    OsFileIdentity sourceId;
    bool self = targetKnown && osFileGetIdentityFd(osFileStreamDescriptor(in), &sourceId) == 0 &&
                osFileIsSameIdentity(sourceId, targetId);
    int64_t left = self ? targetInfo.size : -1;
    bool ok = true;
    while (left != 0) {
      size_t want = left < 0 || left > static_cast<int64_t>(sizeof piece) ? sizeof piece : static_cast<size_t>(left);
      size_t got = std::fread(piece, 1, want, in);
      if (got > 0 && std::fwrite(piece, 1, got, out) != got) {
        ok = false;
        break;
      }
      if (left > 0) left -= static_cast<int64_t>(got);
      if (got < want) {
        if (std::ferror(in) || left > 0) ok = false;  // a read error, or the target shrank
        break;
      }
    }
    std::fclose(in);
    if (std::fflush(out) != 0) ok = false;
    if (ok) {
      ++appended;
    } else if (fileChangeSize(out, targetInfo.size) != 0) {
      break;  // the failed source's bytes could not be taken back
    }
  }
  std::fclose(out);
  return appended;
}

int fileTruncateAtText(const char *name, const char *marker) {
  if (!name || !*name || !marker || !*marker) return 0;
  char *temp = fileTempName("temp");
  if (!temp) return 0;
  int result = 0;
  bool rewriting = false;  // the file itself is being rewritten: keep the copy on failure
  FILE *src = fileOpenChecked(name, "rb");
  // The temporary name is predictable: clear what a crash may have left and
  // create the copy exclusively, so it never follows a link planted there.
  if (src) osFileRemove(fileSystemName(temp).c_str());
  FILE *copy = src ? fileOpenChecked(temp, "w+bx") : nullptr;
  if (src && copy) {
    char piece[4096];
    size_t got;
    bool ok = true;
    while ((got = std::fread(piece, 1, sizeof piece, src)) > 0)
      if (std::fwrite(piece, 1, got, copy) != got) ok = false;
    std::fclose(src);
    src = nullptr;
    FILE *out = ok && std::fflush(copy) == 0 ? fileOpenChecked(name, "wb") : nullptr;
    if (out) {
      rewriting = true;
      std::rewind(copy);
      // Lines are read in pieces of up to 2046 bytes with their lengths
      // counted, so that zero bytes inside a line are kept like any other.
      // The end of a piece that may begin the marker is held back and
      // searched again with the next piece of the same line, so a marker
      // that spans two pieces is found too.
      const size_t carry = std::min<size_t>(std::strlen(marker) - 1, 2046);
      char line[2046 + 2046];
      size_t held = 0;  // bytes at the start of line carried over from the last piece
      bool written = true;
      for (;;) {
        size_t n = held;
        int ch = 0;
        bool lineEnds = false;
        while (n < held + 2046 && (ch = std::getc(copy)) != EOF) {
          line[n++] = static_cast<char>(ch);
          if (ch == '\n') {
            lineEnds = true;
            break;
          }
        }
        if (n == held) lineEnds = true;  // end of the file
        size_t hit = std::string_view(line, n).find(marker);
        size_t keep = hit != std::string_view::npos ? hit
                      : lineEnds                    ? n
                      : n - std::min(n, carry);
        if (keep > 0 && std::fwrite(line, 1, keep, out) != keep) written = false;
        if (hit != std::string_view::npos || !written || n == held) break;
        held = n - keep;
        std::memmove(line, line + keep, held);
      }
      result = std::fclose(out) == 0 && written && !std::ferror(copy) ? 1 : 0;
    }
  }
  if (src) std::fclose(src);
  if (copy) {
    std::fclose(copy);
    if (result || !rewriting) osFileRemove(fileSystemName(temp).c_str());
  }
  std::free(temp);
  return result;
}

int fileSetAttributes(const char *name, uint32_t attributes) {
  if (!name || !*name || fileCheckReadable(name) != 0) return 0;
  std::string n = fileSystemName(name);
  OsFileInfo info;
  if (osFileStat(n.c_str(), &info) != 0) return 0;
  uint32_t mode = info.mode;
  if (attributes & FILE_ATTRIBUTE_BIT_READONLY)
    mode &= ~0222u;
  else
    mode |= 0200u;
  return osFileSetMode(n.c_str(), mode) == 0 ? 1 : 0;
}

uint32_t fileSetCreateMask(int allowRead, int allowWrite) {
  // The mask is read without changing it: setting a temporary mask to learn
  // the old one would give every file another thread creates meanwhile the
  // temporary mask's permissions.
  uint32_t previous = 0;
  if (osFileGetCreateMask(&previous) != 0) {
    // The system does not report the mask: the only way left to learn it is
    // to set one; the gap lasts two system calls.
    previous = osFileSetCreateMask(022);
  }
  // Denying takes the right from everybody; allowing gives it back to the
  // owner only, so group and other restrictions already in place stay.
  uint32_t mask = previous;
  mask = allowRead ? (mask & ~0400u) : (mask | 0444u);
  mask = allowWrite ? (mask & ~0200u) : (mask | 0222u);
  osFileSetCreateMask(mask);
  return previous;
}

// ---- Locks ----

int fileLock(FILE *stream) { return fileLockRange(stream, FILE_LOCK_WAIT_MS); }

int fileLockWait(FILE *stream, int /*unused*/) { return fileLockRange(stream, FILE_LOCK_WAIT_MS); }

int fileTryLock(FILE *stream) { return fileLockRange(stream, 0); }

int fileUnlock(FILE *stream, int /*unused*/) {
  if (!stream) return 0;
  int fd = osFileStreamDescriptor(stream);
  if (osFileDescriptorWritable(fd)) std::fflush(stream);
  return osLockRelease(fd, 0, 0) == 0 ? 1 : 0;
}

// ---- Deletion, moves and temporary names ----

int fileDelete(const char *name) {
  if (!name || !*name) return 0;
  return osFileRemove(fileSystemName(name).c_str()) == 0 ? 1 : 0;
}

int fileDeleteIfPresent(const char *name) {
  if (!name) return 0;
  if (fileCheckReadable(name) != 0) return 1;
  return fileDelete(name);
}

int fileMove(const char *oldName, const char *newName) {
  if (!oldName || !*oldName || !newName || !*newName) return 0;
  return osFileMove(fileSystemName(oldName).c_str(), fileSystemName(newName).c_str()) == 0 ? 1 : 0;
}

char *fileTempName(const char *base) {
  if (!base) return nullptr;
  std::string r = base;
  r += std::to_string(static_cast<long long>(osProcessGetId()));
  r += std::to_string(static_cast<unsigned long long>(osThreadGetCurrentId()));
  r += ".tmp";
  return strDup(r.c_str());
}

FILE *fileOpenTemp(const char *base, const char *mode) {
  char *name = fileTempName(base);
  if (!name) return nullptr;
  FILE *f = fileOpen(name, mode);
  std::free(name);
  return f;
}

int fileDeleteTemp(const char *base) {
  char *name = fileTempName(base);
  if (!name) return 0;
  int r = fileDelete(name);
  std::free(name);
  return r;
}

int fileLastErrno() { return errno; }

char *fileErrorText(int errorNumber) {
  if (errorNumber == 0) return strDup("None");
  char buf[256];
  return strDup(osErrorGetText(errorNumber, buf, sizeof buf));
}

// ---- Free disk space ----

int fileDiskFreeSpace(const char *path, uint64_t *freeBytes, char **errorText) {
  if (!path || !*path || !freeBytes) return FILE_DISK_ERROR_PATH;
  uint64_t available = 0;
  if (osSysGetDiskSpace(fileSystemName(path).c_str(), &available, nullptr, nullptr) != 0) {
    if (errorText) {
      char buf[256];
      *errorText = strDup(osErrorGetText(osErrorGet(), buf, sizeof buf));
    }
    return FILE_DISK_ERROR_SYSTEM;
  }
  *freeBytes = available;
  return FILE_DISK_OK;
}

int64_t fileDiskFreeMegabytes() {
  uint64_t available = 0;
  if (osSysGetDiskSpace(".", &available, nullptr, nullptr) != 0) return 0;
  return static_cast<int64_t>(available / 1048576);
}
