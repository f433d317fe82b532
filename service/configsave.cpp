#include "service/configsave.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/entity.h"
#include "foundation/file.h"
#include "foundation/scramble.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osfilemeta.h"
#include "service/configxml.h"

namespace {

const char *configDisplayName(const char *asWritten, const char *upper) { return asWritten ? asWritten : upper; }

void configRenderComments(const CommentList &list, std::string &out) {
  for (int i = 0; i < list.count; ++i) {
    out += "//";
    out += list.lines[i];
    out += "\r\n";
  }
}

char *configDetach(ConfigFile *cfg, const std::string &text) {
  cfg->textSize = static_cast<int32_t>(text.size());
  return configCopyBytes(text.data(), static_cast<int>(text.size()));
}

bool configMatchesName(const char *stored, const char *wanted) {
  if (!stored) return false;
  std::string_view w(wanted);
  while (!w.empty() && configIsTrimChar(w.front())) w.remove_prefix(1);
  while (!w.empty() && configIsTrimChar(w.back())) w.remove_suffix(1);
  size_t i = 0;
  for (; i < w.size(); ++i) {
    if (!stored[i] || stored[i] != configUpperChar(w[i])) return false;
  }
  return stored[i] == '\0';
}

// The name as the system takes it: '\' separators become '/', as everywhere
// the files of a configuration are opened for reading.
std::string configSystemName(const char *path) {
  std::string name(path);
  for (char &c : name)
    if (c == '\\') c = '/';
  return name;
}

// Reads a whole file through the platform layer: true with its bytes.
bool configReadWhole(const char *path, std::string &out) {
  int fd = -1;
  if (osFileOpen(configSystemName(path).c_str(), OS_OPEN_READ, 0, &fd) != OS_OK) return false;
  out.clear();
  char buffer[65536];
  int64_t n;
  while ((n = osFileRead(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  osFileClose(fd);
  return n == 0;
}

}  // namespace

namespace {

// Writes the bytes to a new file beside target, under a name nobody can
// predict (created exclusively, never through a link), flushed to the disk.
// The new file gets the given mode and, when it differs from what a file of
// this process gets, the given owner; false with nothing left behind when
// any step fails. *ownerKept tells whether the owner could be given.
bool configWriteTemporary(const std::string &target, const char *data, size_t length, uint32_t mode,
                          const OsFileIdentity *owner, std::string &temp, bool *ownerKept) {
  *ownerKept = true;
  char *name = nullptr;
  int fd = -1;
  if (osFileCreateUnique((target + ".").c_str(), ".tmp", &name, &fd) != OS_OK) return false;
  try {
    temp = name;
  } catch (...) {  // no memory for the name: nothing may stay behind
    osFileClose(fd);
    osFileRemove(name);
    free(name);
    return false;
  }
  free(name);
  bool ok = length == 0 || osFileWrite(fd, data, length) == static_cast<int64_t>(length);
  ok = ok && osFileSetModeFd(fd, mode) == OS_OK;
  if (ok && owner) {
    OsFileIdentity mine = {};
    if (osFileGetIdentityFd(fd, &mine) != OS_OK) {
      ok = false;
    } else if ((mine.uid != owner->uid || mine.gid != owner->gid) &&
               osFileSetOwnerFd(fd, owner->uid, owner->gid) != OS_OK) {
      *ownerKept = false;
      ok = false;
    } else if (mine.uid != owner->uid || mine.gid != owner->gid) {
      // Giving a file away clears its set-id bits: set the mode again.
      ok = osFileSetModeFd(fd, mode) == OS_OK;
    }
  }
  ok = ok && osFileSync(fd) == OS_OK;
  if (osFileClose(fd) != OS_OK) ok = false;
  if (!ok) osFileRemove(temp.c_str());
  return ok;
}

}  // namespace

// Writes bytes to a temporary file beside path, flushes it to the disk and
// renames it over path, so that the file is always either the old or the new
// one, whole. A symbolic link is followed (its target is replaced). An
// existing file must be one this process may write: the replacement never
// does what a write to the file itself could not. It keeps the file's
// permission bits and owner; where the owner cannot be given to a new file,
// the file is rewritten in place under its lock instead. 0 or -1.
int configWriteReplace(const char *path, const char *data, size_t length) {
  if (!path || !*path) return CONFIG_ERR_ARGUMENT;
  try {
    std::string target = configSystemName(path);
    OsFileInfo info = {};
    bool exists = osFileStat(target.c_str(), &info) == OS_OK;
    if (exists && info.isLink) {
      char *real = nullptr;
      if (osFileGetRealPath(target.c_str(), &real) == OS_OK && real) target = real;
      free(real);
    }
    OsFileIdentity owner = {};
    uint32_t mode = 0;
    if (exists) {
      // Only a regular file is replaced (opening a pipe to probe it would wait).
      if (!info.isRegular) return CONFIG_ERR_ARGUMENT;
      if (osFileGetIdentity(target.c_str(), &owner) != OS_OK) return CONFIG_ERR_ARGUMENT;
      // A file the process cannot open for writing (read-only, or another
      // user's that it cannot even read) is refused, not replaced.
      int probe = -1;
      if (osFileOpen(target.c_str(), OS_OPEN_WRITE, 0, &probe) != OS_OK) return CONFIG_ERR_ARGUMENT;
      osFileClose(probe);
      mode = owner.mode;
    } else {
      uint32_t mask = 022;
      osFileGetCreateMask(&mask);
      mode = OS_FILE_MODE_DEFAULT & ~mask;
    }
    std::string temp;
    bool ownerKept = true;
    if (!configWriteTemporary(target, data, length, mode, exists ? &owner : nullptr, temp, &ownerKept)) {
      if (ownerKept) return CONFIG_ERR_ARGUMENT;
      // The file belongs to another user (the process may write it, but not
      // give a new file that owner): rewrite it in place.
      return fileWriteLocked(target.c_str(), data, static_cast<int64_t>(length)) == 1 ? CONFIG_OK
                                                                                     : CONFIG_ERR_ARGUMENT;
    }
    if (osFileReplace(temp.c_str(), target.c_str()) != OS_OK) {
      osFileRemove(temp.c_str());
      return CONFIG_ERR_ARGUMENT;
    }
    return CONFIG_OK;
  } catch (...) {  // no memory for a name
    return CONFIG_ERR_ARGUMENT;
  }
}

bool configRenderSection(const ConfigFile *cfg, const ConfigSection *section, std::string &out) {
  configRenderComments(section->comments, out);
  const char *name = configDisplayName(section->nameAsWritten, section->name);
  out += "[";
  out += name ? name : "";
  out += "]\r\n";
  for (const ConfigKey *k = section->firstKey; k; k = k->next) {
    const char *keyName = configDisplayName(k->nameAsWritten, k->name);
    if (!keyName) continue;
    configRenderComments(k->comments, out);
    out += keyName;
    out += "=";
    if (k->value) {
      if (cfg->encodedValues && *k->value) {
        std::unique_ptr<char, decltype(&free)> encoded(entityEscapeString(k->value), &free);
        if (!encoded) return false;  // the raw value would read back as another
        out += encoded.get();
      } else {
        out += k->value;
      }
    }
    out += "\r\n";
  }
  out += "\r\n";
  return true;
}

char *configToText(ConfigFile *cfg) { return configToTextSection(cfg, nullptr); }

char *configToTextSection(ConfigFile *cfg, const char *section) {
  if (!cfg) return nullptr;
  try {
    std::string out;
    for (const ConfigSection *s = cfg->firstSection; s; s = s->next) {
      if (section) {
        if (!configMatchesName(s->name, section)) continue;
        return configRenderSection(cfg, s, out) ? configDetach(cfg, out) : nullptr;
      }
      if (!configRenderSection(cfg, s, out)) return nullptr;
    }
    if (!section) configRenderComments(cfg->trailingComments, out);
    return configDetach(cfg, out);
  } catch (...) {  // no memory for the text
    return nullptr;
  }
}

int configSave(ConfigFile *cfg) {
  if (!cfg || !cfg->fileName) return CONFIG_ERR_ARGUMENT;
  if (cfg->readOnly) return CONFIG_ERR_READONLY;
  if (cfg->xml && !cfg->firstSection) return CONFIG_ERR_READONLY;  // nothing to write
  char *text = cfg->xml ? configToXml(cfg) : configToText(cfg);
  if (!text) return CONFIG_ERR_ARGUMENT;
  size_t length = strlen(text);
  if (length == 0) {
    free(text);
    return CONFIG_ERR_READONLY;
  }
  if (cfg->enciphered) scrambleBytes(text, length);
  int rc = configWriteReplace(cfg->fileName, text, length);
  free(text);
  return rc;
}

int configSaveAs(ConfigFile *cfg, const char *newName) {
  if (!cfg || !newName || !*newName) return CONFIG_ERR_ARGUMENT;
  char *name = configCopyBytes(newName, static_cast<int>(strlen(newName)));
  if (!name) return CONFIG_ERR_MEMORY;
  free(cfg->fileName);
  cfg->fileName = name;
  return configSave(cfg);
}

int configRemoveSectionFromFile(const char *fileName, const char *section) {
  if (!fileName || !section) return 0;
  try {
    std::string text;
    if (!configReadWhole(fileName, text)) return 0;
    std::string header = std::string("[") + section + "]";
    std::string out;
    out.reserve(text.size());
    bool found = false, skipping = false;
    size_t pos = 0;
    while (pos < text.size()) {
      // One line with its own line end (CR LF, LF or CR).
      size_t end = pos;
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
      if (end < text.size()) {
        if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        ++end;
      }
      std::string_view line(text.data() + pos, end - pos);
      pos = end;
      if (skipping) {
        if (!line.empty() && line[0] == '[') {
          skipping = false;
        } else {
          continue;
        }
      } else if (!found && line.size() >= header.size()) {
        bool match = true;
        for (size_t i = 0; i < header.size() && match; ++i) match = configUpperChar(line[i]) == configUpperChar(header[i]);
        if (match) {
          found = skipping = true;
          continue;
        }
      }
      out.append(line);
    }
    if (!found) return 0;
    return configWriteReplace(fileName, out.data(), out.size()) == CONFIG_OK ? 1 : 0;
  } catch (...) {  // no memory for the text: the file is left as it was
    return 0;
  }
}
