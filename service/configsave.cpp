#include "service/configsave.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/entity.h"
#include "foundation/scramble.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/osprocess.h"
#include "platform/osthread.h"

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

// Writes bytes to a temporary file beside path, flushes it to the disk and
// renames it over path, so that the file is always either the old or the new
// one, whole. A symbolic link is followed (its target is replaced) and an
// existing file keeps its permission bits. 0 or -1.
int configWriteReplace(const char *path, const char *data, size_t length) {
  if (!path || !*path) return CONFIG_ERR_ARGUMENT;
  std::string target = configSystemName(path);
  OsFileInfo info = {};
  bool exists = osFileStat(target.c_str(), &info) == OS_OK;
  if (exists && info.isLink) {
    char *real = nullptr;
    if (osFileGetRealPath(target.c_str(), &real) == OS_OK && real) target = real;
    free(real);
  }
  std::string temp = target + "." + std::to_string(osProcessGetId()) + "-" +
                     std::to_string(osThreadGetCurrentId()) + ".tmp";
  int fd = -1;
  uint32_t mode = exists ? (info.mode & 07777) : OS_FILE_MODE_DEFAULT;
  int flags = OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_TRUNCATE;
  if (osFileOpen(temp.c_str(), flags, mode, &fd) != OS_OK) return CONFIG_ERR_ARGUMENT;
  bool ok = length == 0 || osFileWrite(fd, data, length) == static_cast<int64_t>(length);
  ok = ok && osFileSync(fd) == OS_OK;
  if (osFileClose(fd) != OS_OK) ok = false;
  if (ok && exists) osFileSetMode(temp.c_str(), mode);
  if (ok) ok = osFileReplace(temp.c_str(), target.c_str()) == OS_OK;
  if (!ok) {
    osFileRemove(temp.c_str());
    return CONFIG_ERR_ARGUMENT;
  }
  return CONFIG_OK;
}

void configRenderSection(const ConfigFile *cfg, const ConfigSection *section, std::string &out) {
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
        char *encoded = entityEscapeString(k->value);
        out += encoded ? encoded : k->value;
        free(encoded);
      } else {
        out += k->value;
      }
    }
    out += "\r\n";
  }
  out += "\r\n";
}

char *configToText(ConfigFile *cfg) { return configToTextSection(cfg, nullptr); }

char *configToTextSection(ConfigFile *cfg, const char *section) {
  if (!cfg) return nullptr;
  std::string out;
  for (const ConfigSection *s = cfg->firstSection; s; s = s->next) {
    if (section) {
      if (!configMatchesName(s->name, section)) continue;
      configRenderSection(cfg, s, out);
      return configDetach(cfg, out);
    }
    configRenderSection(cfg, s, out);
  }
  if (!section) configRenderComments(cfg->trailingComments, out);
  return configDetach(cfg, out);
}

int configSave(ConfigFile *cfg) {
  if (!cfg || !cfg->fileName) return CONFIG_ERR_ARGUMENT;
  if (cfg->readOnly) return CONFIG_ERR_READONLY;
  // The XML form is written by its own module; this library writes text.
  if (cfg->xml) return CONFIG_ERR_ARGUMENT;
  char *text = configToText(cfg);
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
}
