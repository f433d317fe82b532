/*
 * Maps a registry key to a directory and the key's values to lines of one text file. The public
 * calls first turn root and key into a path with keyDir. Calls that read or change values then
 * take a KeyLock on that directory, and readValues loads the whole file into Value records. A
 * change edits those records in memory and hands the full list to writeValues, which swaps in a
 * new file. The DWORD and string helpers are layers over osRegSetValue and osRegGetValue. Keys and
 * values are not cached between calls, so changes by other processes are seen.
 */
#include "platform/osregistry.h"

#include "platform/oserror.h"
#include "platform/oslock.h"
#include "platform/osruntime.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSuccess = 0;
constexpr uint32_t kNotFound = 2;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kGenFailure = 31;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kMoreData = 234;

constexpr const char *kValuesFile = "values";
// Kept apart from the values file because writeValues replaces that file by rename: a lock on the
// old file would not hold off a writer that opens the new one.
constexpr const char *kLockFile = ".lock";

// One value as held in memory, unescaped. A DWORD's data is its four bytes in host order; the
// decimal and hex forms exist only in the file.
struct Value {
  std::string name;
  uint32_t type = 0;
  std::string data;  // raw bytes (strings without their terminator)
};

// Independent of the locale; bytes outside a-z, such as those of UTF-8 sequences, pass unchanged.
char foldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(const std::string &a, const std::string &b) {
  // Folding maps one byte to one byte, so strings of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (foldAscii(a[i]) != foldAscii(b[i])) return false;
  return true;
}

// Splits a key path on '\' and '/', dropping empty parts. False for a part
// that could leave the store ("." or "..").
bool splitKey(const char *key, std::vector<std::string> *parts) {
  // "\Software//App\" gives { "Software", "App" }; a key of separators only gives no parts and
  // still succeeds.
  std::string cur;
  // The terminator is handled like a separator, so that the last part is stored before the loop
  // ends.
  for (const char *p = key;; ++p) {
    if (*p == '\\' || *p == '/' || *p == '\0') {
      if (!cur.empty()) {
        if (cur == "." || cur == "..") return false;
        parts->push_back(cur);
      }
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return true;
}

// The name of an existing entry of dir that equals part without regard to
// case, or part itself when none does.
std::string findPart(const std::string &dir, const std::string &part) {
  DIR *d = opendir(dir.c_str());
  // A directory that cannot be opened is no error here; the caller's stat or mkdir on the result
  // reports it.
  if (!d) return part;
  std::string found = part;
  bool exact = false;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    // An exact match ends the search and wins over a differently cased entry seen earlier.
    if (n == part) {
      exact = true;
      break;
    }
    // With "SOFTWARE" on disk, the part "software" resolves to "SOFTWARE", so the first spelling
    // stays in use.
    if (equalsNoCase(n, part)) found = n;
  }
  closedir(d);
  return exact ? part : found;
}

// Resolves root + key to its directory. create: make missing parts.
uint32_t keyDir(int root, const char *key, bool create, std::string *out) {
  if (!key || (root != OS_REG_HKLM && root != OS_REG_HKCU)) return kInvalidParameter;
  std::vector<std::string> parts;
  if (!splitKey(key, &parts)) return kInvalidParameter;
  char *base = nullptr;
  if (osRuntimeGetRegistryDir(&base) != OS_OK) return kGenFailure;
  std::string dir = base;
  free(base);
  // The root's directory is walked like any other part, so it too is made on demand when create is
  // set.
  parts.insert(parts.begin(), root == OS_REG_HKLM ? "HKLM" : "HKCU");
  if (create) {
    // A root made here is the user's own (0700); one that exists keeps the
    // mode its owner gave it.
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec) && !ec) chmod(dir.c_str(), 0700);
  }
  for (const std::string &part : parts) {
    std::string name = findPart(dir, part);
    dir += "/" + name;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      if (!create) return kNotFound;
      // Two creators spelling the part in different case must not make two
      // directories: look again and make it under the parent's lock.
      dir.resize(dir.size() - name.size() - 1);
      // The parent directory itself serves as the lock object, since the new key has no lock file
      // yet. The dir.resize before this took "/" and the name off again, leaving the parent's
      // path.
      int parentFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (parentFd < 0) return errno == EACCES ? kAccessDenied : kGenFailure;
      while (flock(parentFd, LOCK_EX) != 0 && errno == EINTR) {
      }
      // The search must be repeated under the lock: if another creator has just made "App" while
      // this one wants "app", it now yields "App" and both share one directory.
      name = findPart(dir, part);
      dir += "/" + name;
      // An entry that already exists counts as made; the stat further down checks that it is a
      // directory. The error is saved here because close may change errno.
      int made = mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
      close(parentFd);  // releases the lock
      if (made != 0) return made == EACCES ? kAccessDenied : kGenFailure;
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kNotFound;
    } else if (!S_ISDIR(st.st_mode)) {
      return kNotFound;
    }
  }
  *out = dir;
  return kSuccess;
}

// Holds an OFD lock on the key's lock file for its lifetime.
class KeyLock {
 public:
  // Each KeyLock opens the lock file anew. An OFD lock belongs to the open file description, so
  // two threads of one process exclude each other as two processes do.
  KeyLock(const std::string &dir, bool exclusive) {
    // Opened for writing even for a shared lock, as the same descriptor must also be able to carry
    // an exclusive one.
    fd_ = open((dir + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    if (osLockWait(fd_, 0, 0, exclusive ? OS_LOCK_EXCLUSIVE : OS_LOCK_SHARED) != OS_OK) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~KeyLock() {
    if (fd_ >= 0) close(fd_);  // closing the descriptor releases an OFD lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Keeps the file's separators out of names and strings: a tab becomes the two characters \t and a
// newline \n. The backslash is doubled, so that a literal backslash followed by n is not read back
// as a newline.
std::string escape(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == 0) out += "\\0";
    else out += static_cast<char>(c);
  }
  return out;
}

// Reverses escape. An unknown escape yields the character after the backslash, which also covers
// the doubled backslash; a lone backslash at the end is kept.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
  }
  return out;
}


// Reads the values file: one value a line, "type<TAB>name<TAB>data", with
// the name and data escaped; dwords in decimal, binary data in hex. A key
// without the file has no values; a file that cannot be read is an error
// (kSuccess or a failure code), so that no rewrite drops the values in it.
uint32_t readValues(const std::string &dir, std::vector<Value> *pValues) {
  std::vector<Value> &values = *pValues;
  values.clear();
  std::string text;
  int fd = open((dir + "/" + kValuesFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kSuccess;
    return errno == EACCES ? kAccessDenied : kGenFailure;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal has delivered nothing, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return kGenFailure;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline is still read.
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // A line with fewer than two tabs is no value and is passed over.
    if (t2 == std::string::npos) continue;
    Value v;
    std::string type = line.substr(0, t1);
    v.name = unescape(line.substr(t1 + 1, t2 - t1 - 1));
    std::string data = line.substr(t2 + 1);
    if (type == "sz") {
      v.type = OS_REG_SZ;
      v.data = unescape(data);
    } else if (type == "dword") {
      v.type = OS_REG_DWORD;
      // The decimal text becomes the four bytes a caller expects: "258" gives 02 01 00 00 on a
      // little-endian machine.
      uint32_t d = static_cast<uint32_t>(strtoul(data.c_str(), nullptr, 10));
      v.data.assign(reinterpret_cast<const char *>(&d), 4);
    } else if (type.rfind("binary", 0) == 0) {
      // The number after "binary:" starts at offset 7, so "binary:7" gives type 7; a bare "binary"
      // means OS_REG_BINARY.
      v.type = type.size() > 7 ? static_cast<uint32_t>(strtoul(type.c_str() + 7, nullptr, 10)) : OS_REG_BINARY;
      // Two hex digits make one byte: "0aff" gives 0a and ff. An odd digit at the end is ignored.
      for (size_t i = 0; i + 1 < data.size(); i += 2)
        v.data += static_cast<char>(strtoul(data.substr(i, 2).c_str(), nullptr, 16));
    } else {
      continue;
    }
    values.push_back(v);
  }
  return kSuccess;
}

// Writes the complete list to a temporary file and renames it over the old one. The caller must
// hold the exclusive lock from before readValues until this returns, or a value set by another
// writer in between is lost.
uint32_t writeValues(const std::string &dir, const std::vector<Value> &values) {
  std::string text;
  for (const Value &v : values) {
    std::string data;
    if (v.type == OS_REG_SZ) {
      text += "sz\t";
      data = escape(v.data);
    } else if (v.type == OS_REG_DWORD) {
      text += "dword\t";
      uint32_t d = 0;
      // Copies at most four bytes into a zeroed number, so shorter data cannot cause a read past
      // its end.
      memcpy(&d, v.data.data(), v.data.size() < 4 ? v.data.size() : 4);
      data = std::to_string(d);
    } else {
      // Every type other than string and DWORD is stored as hex with its number, so that it comes
      // back with the same type.
      text += "binary:" + std::to_string(v.type) + "\t";
      static const char *hex = "0123456789abcdef";
      // The unsigned type keeps the shift from giving a negative index: the byte af gives 10 and
      // 15, so "af".
      for (unsigned char c : v.data) {
        data += hex[c >> 4];
        data += hex[c & 15];
      }
    }
    text += escape(v.name) + "\t" + data + "\n";
  }
  // Process id and counter together keep temporary names distinct between processes and between
  // threads.
  static std::atomic<unsigned> counter{0};
  std::string tmp = dir + "/" + kValuesFile + ".tmp." + std::to_string(getpid()) + "." +
                    std::to_string(counter.fetch_add(1));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EACCES ? kAccessDenied : kGenFailure;
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return kGenFailure;
    }
    // write may take only part of the text; the loop goes on with the rest.
    p += w;
    left -= static_cast<size_t>(w);
  }
  // The order matters: the data is flushed before the rename, so that after a crash the name does
  // not point at a file whose content never reached the disk. If a step fails, the old values file
  // stays in place.
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), (dir + "/" + kValuesFile).c_str()) != 0) {
    unlink(tmp.c_str());
    return kGenFailure;
  }
  return kSuccess;
}

}  // namespace

uint32_t osRegCreateKey(int root, const char *key) {
  std::string dir;
  return keyDir(root, key, true, &dir);
}

uint32_t osRegOpenKey(int root, const char *key) {
  std::string dir;
  return keyDir(root, key, false, &dir);
}

uint32_t osRegSetValue(int root, const char *key, const char *name, uint32_t type, const void *data,
                       uint32_t size) {
  // NULL is accepted only with size 0, which stores an empty value.
  if (!data && size > 0) return kInvalidParameter;
  std::string dir;
  uint32_t rc = keyDir(root, key, true, &dir);
  if (rc != kSuccess) return rc;
  Value nv;
  nv.name = name ? name : "";
  nv.type = type;
  nv.data.assign(static_cast<const char *>(data), size);
  if (type == OS_REG_SZ) {
    // Cuts the string at its first zero byte, so "abc" given with size 3 or 4 is stored the same.
    size_t z = nv.data.find('\0');
    if (z != std::string::npos) nv.data.resize(z);
  } else if (type == OS_REG_DWORD && size != 4) {
    return kInvalidParameter;
  }
  // Held until return, so that reading, changing and rewriting the file form one step for other
  // writers.
  KeyLock lock(dir, true);
  if (!lock.held()) return kGenFailure;
  std::vector<Value> values;
  rc = readValues(dir, &values);
  if (rc != kSuccess) return rc;
  bool replaced = false;
  for (Value &v : values) {
    if (equalsNoCase(v.name, nv.name)) {
      // Keeps the name as first written: setting "PATH" over a stored "Path" leaves "Path".
      nv.name = v.name;
      v = nv;
      replaced = true;
    }
  }
  if (!replaced) values.push_back(nv);
  return writeValues(dir, values);
}

uint32_t osRegGetValue(int root, const char *key, const char *name, uint32_t *pType, void *data,
                       uint32_t *pSize) {
  if (data && !pSize) return kInvalidParameter;
  std::string dir;
  uint32_t rc = keyDir(root, key, false, &dir);
  if (rc != kSuccess) return rc;
  KeyLock lock(dir, false);
  std::vector<Value> values;
  rc = readValues(dir, &values);
  if (rc != kSuccess) return rc;
  // A NULL name means the value with the empty name, as in osRegSetValue and osRegDeleteValue.
  std::string want = name ? name : "";
  for (const Value &v : values) {
    if (!equalsNoCase(v.name, want)) continue;
    std::string bytes = v.data;
    // Puts back the terminator that is not stored: "abc" is reported as 4 bytes.
    if (v.type == OS_REG_SZ) bytes += '\0';
    if (pType) *pType = v.type;
    if (!pSize) return kSuccess;
    uint32_t need = static_cast<uint32_t>(bytes.size());
    if (!data) {
      *pSize = need;
      return kSuccess;
    }
    // *pSize is the buffer's capacity on entry. When that is too small nothing is copied, but the
    // type has already been set.
    if (*pSize < need) {
      *pSize = need;
      return kMoreData;
    }
    memcpy(data, bytes.data(), need);
    *pSize = need;
    return kSuccess;
  }
  return kNotFound;
}

uint32_t osRegSetDword(int root, const char *key, const char *name, uint32_t value) {
  return osRegSetValue(root, key, name, OS_REG_DWORD, &value, 4);
}

uint32_t osRegGetDword(int root, const char *key, const char *name, uint32_t *pValue) {
  if (!pValue) return kInvalidParameter;
  // The first query fetches only type and size, so a value of another kind is refused before its
  // bytes are copied.
  uint32_t type = 0, v = 0, size = 0;
  uint32_t rc = osRegGetValue(root, key, name, &type, nullptr, &size);
  if (rc != kSuccess) return rc;
  if (type != OS_REG_DWORD || size != 4) return kInvalidParameter;
  // size is 4 here, the capacity of v; a value that has grown since the first query gives
  // kMoreData and does not overrun v.
  rc = osRegGetValue(root, key, name, &type, &v, &size);
  if (rc != kSuccess) return rc;
  *pValue = v;
  return kSuccess;
}

uint32_t osRegSetString(int root, const char *key, const char *name, const char *value) {
  if (!value) return kInvalidParameter;
  return osRegSetValue(root, key, name, OS_REG_SZ, value, static_cast<uint32_t>(strlen(value) + 1));
}

uint32_t osRegGetString(int root, const char *key, const char *name, char **pValue) {
  if (!pValue || *pValue) return kInvalidParameter;
  uint32_t type = 0, size = 0;
  uint32_t rc = osRegGetValue(root, key, name, &type, nullptr, &size);
  if (rc != kSuccess) return rc;
  if (type != OS_REG_SZ) return kInvalidParameter;
  // The value can grow between the size query and the read. If 4 bytes were expected and 9 are now
  // needed, the read gives kMoreData and the next round allocates 10. Four such rounds in a row
  // end in kGenFailure.
  for (int attempt = 0; attempt < 4; ++attempt) {
    // One byte more than the value needs, so the zero written at buf[got] is within the buffer.
    char *buf = static_cast<char *>(malloc(size + 1));
    if (!buf) return kGenFailure;
    uint32_t got = size;
    rc = osRegGetValue(root, key, name, &type, buf, &got);
    if (rc == kSuccess) {
      buf[got] = '\0';
      *pValue = buf;
      return kSuccess;
    }
    free(buf);
    if (rc != kMoreData) return rc;
    size = got;  // changed meanwhile: try again with the new size
  }
  return kGenFailure;
}

uint32_t osRegDeleteValue(int root, const char *key, const char *name) {
  std::string dir;
  uint32_t rc = keyDir(root, key, false, &dir);
  if (rc != kSuccess) return rc;
  KeyLock lock(dir, true);
  if (!lock.held()) return kGenFailure;
  std::vector<Value> values;
  rc = readValues(dir, &values);
  if (rc != kSuccess) return rc;
  std::string want = name ? name : "";
  size_t before = values.size();
  std::erase_if(values, [&](const Value &v) { return equalsNoCase(v.name, want); });
  // Nothing matched, so the file is left as it is and not rewritten.
  if (values.size() == before) return kNotFound;
  return writeValues(dir, values);
}

uint32_t osRegDeleteKey(int root, const char *key) {
  std::string dir;
  uint32_t rc = keyDir(root, key, false, &dir);
  if (rc != kSuccess) return rc;
  std::vector<std::string> parts;
  // Splits again only to see whether there are parts; the result needs no check because keyDir has
  // already accepted this key.
  splitKey(key, &parts);
  if (parts.empty()) return kInvalidParameter;  // never the root itself
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ec ? kGenFailure : kSuccess;
}
