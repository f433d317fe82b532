/*
 * Holds a configuration as a linked list of sections, each with a linked list of keys, and loads,
 * searches, changes, merges and frees it. Loading reads the whole file, unscrambles it if asked,
 * passes it to one of three parsers chosen by the flags and may then decode the values. A stored
 * string may lie inside the loaded text or on the heap; configFreeString tells which, so it needs
 * the text's bounds until the last section is gone. Names are kept upper-cased for comparing and
 * as written for output. Look-ups return copies and mark the key used.
 */
#include "service/config.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/entity.h"
#include "foundation/file.h"
#include "foundation/path.h"
#include "foundation/scramble.h"
#include "foundation/str.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "service/configparse.h"
#include "service/configxml.h"
#include "service/globallog.h"

namespace {

// The name of a lookup as it is compared: trimmed at both ends.
std::string_view configTrimView(const char *name) {
  // The view points into the caller's string and is valid only as long as that is.
  std::string_view v(name);
  while (!v.empty() && configIsTrimChar(v.front())) v.remove_prefix(1);
  while (!v.empty() && configIsTrimChar(v.back())) v.remove_suffix(1);
  return v;
}

// Compares a stored upper-cased name with a trimmed lookup name, folding the
// lookup name to upper case on the fly.
bool configNameMatches(const char *stored, std::string_view wanted) {
  if (!stored) return false;
  size_t i = 0;
  for (; i < wanted.size(); ++i) {
    if (stored[i] == '\0' || stored[i] != configUpperChar(wanted[i])) return false;
  }
  // Both names must end together: a stored PORT matches the look-up name port, but PORTS does not.
  return stored[i] == '\0';
}

// Look-ups work on a const object yet set this mark, so it is written atomically and several
// threads can look up the same key at once. Relaxed order is enough because no other data depends
// on the mark.
void configMarkUsed(ConfigKey *key) { std::atomic_ref<int32_t>(key->used).store(1, std::memory_order_relaxed); }

bool configIsUsed(const ConfigKey *key) {
  return std::atomic_ref<int32_t>(const_cast<ConfigKey *>(key)->used).load(std::memory_order_relaxed) != 0;
}

void configFreeKey(const ConfigFile *cfg, ConfigKey *key) {
  configFreeString(cfg, key->name);
  configFreeString(cfg, key->nameAsWritten);
  configFreeString(cfg, key->value);
  configClearComments(&key->comments);
  free(key);
}

void configFreeSectionNode(const ConfigFile *cfg, ConfigSection *section) {
  ConfigKey *key = section->firstKey;
  while (key) {
    // The link is read before the node is freed.
    ConfigKey *next = key->next;
    configFreeKey(cfg, key);
    key = next;
  }
  configFreeString(cfg, section->name);
  configFreeString(cfg, section->nameAsWritten);
  configClearComments(&section->comments);
  free(section);
}

// The same rules as the boolean getters: y..., on, true or a non-zero number.
bool configTextIsTrue(const char *text) {
  if (!text || !*text) return false;
  // Ten characters and a zero: more than the longest word tested below needs, so a long value can
  // be cut here. The number test uses the full text.
  char low[11] = {0};
  for (int i = 0; i < 10 && text[i]; ++i) {
    char c = text[i];
    low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view v(low);
  if (v.starts_with("y")) return true;
  if (v.starts_with("n")) return false;
  if (v.starts_with("on")) return true;
  if (v.starts_with("off")) return false;
  if (v.starts_with("true")) return true;
  if (v.starts_with("false")) return false;
  // Text that does not start with a number counts as 0 and so as false; "12abc" gives 12 and is
  // true.
  return strtol(text, nullptr, 10) != 0;
}

// A boolean setting read without marking the key used (the object's own
// switches, not settings of the program).
bool configReadFlag(const ConfigFile *cfg, const char *section, const char *key) {
  // The first section in which the key has a value decides, even when that value is false; Default
  // is asked only when there is none.
  for (const char *sec : {section, "Default"}) {
    ConfigKey *k = configFindKey(configFindSection(cfg, sec), key);
    if (k && k->value) return configTextIsTrue(k->value);
  }
  return false;
}

// The directory part of a file name: up to its last '\' or '/', or the current
// directory when there is none; NULL when that would be empty.
char *configDirectoryOf(const char *fileName) {
  // With both kinds of separator the later one counts: "conf/app.ini" gives "conf", "a\b/c.ini"
  // gives "a\b", and "/app.ini" gives NULL. The caller frees the result.
  const char *slash = strrchr(fileName, '/');
  const char *back = strrchr(fileName, '\\');
  const char *last = (slash && back) ? (slash > back ? slash : back) : (slash ? slash : back);
  if (last) {
    if (last == fileName) return nullptr;
    return configCopyBytes(fileName, static_cast<int>(last - fileName));
  }
  char *cwd = nullptr;
  if (osDirGetCurrent(&cwd) != OS_OK || !cwd || !cwd[0]) {
    free(cwd);
    return nullptr;
  }
  return cwd;
}

// calloc leaves the lists empty and the switches at 0. A missing directory is accepted and stays
// NULL; only a failed copy of the file name makes this fail.
ConfigFile *configNewObject(const char *fileName) {
  ConfigFile *cfg = static_cast<ConfigFile *>(calloc(1, sizeof(ConfigFile)));
  if (!cfg) return nullptr;
  cfg->fileName = configCopyBytes(fileName, static_cast<int>(strlen(fileName)));
  if (!cfg->fileName) {
    free(cfg);
    return nullptr;
  }
  cfg->directory = configDirectoryOf(fileName);
  return cfg;
}

// Replaces every value by its entity-decoded form: 0, -2.
int configDecodeValues(ConfigFile *cfg) {
  for (ConfigSection *s = cfg->firstSection; s; s = s->next) {
    for (ConfigKey *k = s->firstKey; k; k = k->next) {
      if (!k->value) continue;
      // The decoded copy is made before the old value is released. If memory runs out halfway,
      // decoded and undecoded values stand side by side, and configFreeObject can release both
      // kinds.
      char *decoded = entityDecodeString(k->value);
      if (!decoded) return CONFIG_ERR_MEMORY;
      configFreeString(cfg, k->value);
      k->value = decoded;
    }
  }
  return CONFIG_OK;
}

// The sections go before the text, because configFreeString compares each string's address with
// the text's bounds.
void configFreeObject(ConfigFile *cfg) {
  ConfigSection *s = cfg->firstSection;
  while (s) {
    ConfigSection *next = s->next;
    configFreeSectionNode(cfg, s);
    s = next;
  }
  configClearComments(&cfg->trailingComments);
  free(cfg->text);
  free(cfg->fileName);
  free(cfg->directory);
  free(cfg);
}

// The first bytes of scrambled files: a plain configuration text starts with
// a section header, a comment, or the XML form's first tag.
bool configIsScrambleMarker(unsigned char first) {
  // The three plain opening characters are scrambled here and compared with the first byte of the
  // file, so this follows whatever scrambleBytes does.
  unsigned char starts[3] = {'[', '/', '<'};
  scrambleBytes(starts, sizeof starts);
  return first == starts[0] || first == starts[1] || first == starts[2];
}

}  // namespace

// A negative length is treated as 0 and gives an empty string. The result is a heap string for the
// caller to free.
char *configCopyBytes(const char *text, int length) { return strDupN(text, length < 0 ? 0 : length); }

// Trims both ends before copying and can fold to upper case, the form that configNameMatches
// expects of stored names: " Port " becomes "PORT". NULL when memory runs out.
char *configCopyTrimmed(const char *text, int length, bool upper) {
  int start = 0, end = length;
  while (start < end && configIsTrimChar(text[start])) ++start;
  while (end > start && configIsTrimChar(text[end - 1])) --end;
  char *copy = configCopyBytes(text + start, end - start);
  if (copy && upper) {
    for (char *p = copy; *p; ++p) *p = configUpperChar(*p);
  }
  return copy;
}

void configFreeString(const ConfigFile *cfg, char *text) {
  if (!text) return;
  if (cfg && cfg->text) {
    auto p = reinterpret_cast<uintptr_t>(text);
    auto base = reinterpret_cast<uintptr_t>(cfg->text);
    // The extra 1 takes in the byte behind the text, where an empty string at the very end would
    // point. For a text of 10 bytes at address 1000, the addresses 1000 to 1010 are inside and are
    // left alone.
    if (p >= base && p < base + static_cast<uintptr_t>(cfg->textBytes) + 1) return;
  }
  free(text);
}

// Leaves the list empty and ready for use, so clearing it twice does no harm.
void configClearComments(CommentList *list) {
  if (!list) return;
  for (int i = 0; i < list->count; ++i) free(list->lines[i]);
  free(list->lines);
  list->lines = nullptr;
  list->count = 0;
}

// Trims only the end, so the indentation of a comment survives. A line with nothing left is
// skipped and still counts as success.
int configAddComment(CommentList *list, const char *text, int length) {
  while (length > 0 && configIsTrimChar(text[length - 1])) --length;
  if (length <= 0) return CONFIG_OK;
  char *copy = configCopyBytes(text, length);
  if (!copy) return CONFIG_ERR_MEMORY;
  // The result goes into a separate pointer: when realloc fails, the old array is still valid and
  // the list stays as it was.
  char **grown = static_cast<char **>(realloc(list->lines, sizeof(char *) * static_cast<size_t>(list->count + 1)));
  if (!grown) {
    free(copy);
    return CONFIG_ERR_MEMORY;
  }
  list->lines = grown;
  list->lines[list->count++] = copy;
  return CONFIG_OK;
}

// Builds the new list apart and swaps it in at the end, so the target keeps its old comments when
// memory runs out. A NULL source empties the target.
int configCopyComments(CommentList *target, const CommentList *source) {
  CommentList fresh = {0, nullptr};
  for (int i = 0; source && i < source->count; ++i) {
    const char *line = source->lines[i];
    if (configAddComment(&fresh, line, static_cast<int>(strlen(line))) != CONFIG_OK) {
      configClearComments(&fresh);
      return CONFIG_ERR_MEMORY;
    }
  }
  configClearComments(target);
  *target = fresh;
  return CONFIG_OK;
}

namespace {

// configLoad; *scrambledXml is set when the XML form was asked for and the
// text starts with a scramble marker: it is then not parsed (and no damage
// is reported), so that configOpen can load it again unscrambled.
int configLoadText(ConfigFile **out, const char *fileName, int flags, bool *scrambledXml) {
  if (!out || *out || !fileName) return CONFIG_ERR_ARGUMENT;
  std::string name = fileName;
  if (flags == CONFIG_OPEN_NATIVE_PATH) {
    char *native = fileNativePath(fileName);
    if (!native) return CONFIG_ERR_MEMORY;
    name = native;
    free(native);
  }
  int result = CONFIG_ERR_MISSING;
  char *data = nullptr;
  int64_t length = -1;
  // Another process may be replacing or locking the file, so a failed check or read is tried up to
  // five times; the last failure decides the error code. With CONFIG_OPEN_MISSING_OK a missing or
  // empty file ends the loop at once with an empty object.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (fileCheckReadable(name.c_str()) != 0 || fileStatSize(name.c_str()) == 0) {
      if (flags & CONFIG_OPEN_MISSING_OK) {
        ConfigFile *cfg = configNewObject(name.c_str());
        if (!cfg) return CONFIG_ERR_MEMORY;
        // An object without a text still remembers the switches it was opened with.
        cfg->readOnly = (flags & CONFIG_OPEN_WRITABLE) ? 0 : 1;
        cfg->enciphered = (flags & CONFIG_OPEN_ENCIPHERED) ? 1 : 0;
        cfg->xml = (flags & CONFIG_OPEN_XML) ? 1 : 0;
        cfg->encodedValues = (flags & CONFIG_OPEN_ENCODED) ? 1 : 0;
        cfg->validate = (flags & CONFIG_OPEN_VALIDATE) ? 1 : 0;
        *out = cfg;
        return CONFIG_OK;
      }
      result = CONFIG_ERR_MISSING;
      continue;
    }
    if (fileReadLocked(name.c_str(), &data, &length) && data && length > 0) break;
    // A failed read may have left a buffer or none; free accepts both, and the reset keeps the
    // test after the loop right.
    free(data);
    data = nullptr;
    result = CONFIG_ERR_ARGUMENT;
  }
  if (!data) return result;
  // The size is kept in int32_t fields, so the length must fit with a little room for additions to
  // it.
  if (length > 0x7ffffff0) {  // far beyond any configuration text
    free(data);
    return CONFIG_ERR_ARGUMENT;
  }

  ConfigFile *cfg = configNewObject(name.c_str());
  if (!cfg) {
    free(data);
    return CONFIG_ERR_MEMORY;
  }
  // From here on the object owns the buffer, and configFreeObject is enough to clean up after a
  // failure.
  cfg->text = data;
  cfg->textBytes = static_cast<int32_t>(length);
  cfg->textSize = static_cast<int32_t>(length);
  if (flags & CONFIG_OPEN_ENCIPHERED) {
    // Unscrambled in place before a parser sees it, because the parsed strings may point into this
    // buffer.
    scrambleBytes(cfg->text, static_cast<size_t>(length));
    cfg->enciphered = 1;
  }
  cfg->validate = (flags & CONFIG_OPEN_VALIDATE) ? 1 : 0;
  // The text may hold zero bytes: the parsers stop at the first one, which
  // is where a text file ends anyway.
  if (flags & CONFIG_OPEN_XML) {
    // Names and values are copies; the object keeps the text all the same.
    cfg->xml = 1;
    cfg->readOnly = (flags & CONFIG_OPEN_WRITABLE) ? 0 : 1;
    if (!(flags & CONFIG_OPEN_ENCIPHERED) && configIsScrambleMarker(static_cast<unsigned char>(cfg->text[0]))) {
      *scrambledXml = true;
      // Any result but CONFIG_OK makes the object be freed below; the caller learns the real
      // reason from scrambledXml.
      result = CONFIG_ERR_ARGUMENT;
    } else {
      result = configParseXml(cfg, cfg->text);
    }
  } else if (flags & CONFIG_OPEN_WRITABLE) {
    result = configParseCopy(cfg, cfg->text);
  } else {
    result = configParseInPlace(cfg, cfg->text);
    // Read once at load time; configLookup then reports each time it falls back to the Default
    // section.
    cfg->listDefaults = configReadFlag(cfg, "ConfigHelp", "ListDefaults") ? 1 : 0;
  }
  if (result == CONFIG_OK) {
    // Decoding follows parsing, so decoded characters cannot be taken for syntax.
    if (flags & CONFIG_OPEN_ENCODED) {
      cfg->encodedValues = 1;
      result = configDecodeValues(cfg);
    } else {
      cfg->encodedValues = 0;
    }
  }
  if (result != CONFIG_OK) {
    configFreeObject(cfg);
    return result;
  }
  *out = cfg;
  return CONFIG_OK;
}

}  // namespace

// Loads strictly as the flags say: the marker is dropped, and a scrambled file is not opened a
// second time.
int configLoad(ConfigFile **out, const char *fileName, int flags) {
  bool scrambledXml = false;
  return configLoadText(out, fileName, flags, &scrambledXml);
}

// Opens a file without the caller knowing whether it is scrambled. The text is loaded as plain
// first; when its first byte is a scramble marker, that attempt is thrown away and the file is
// loaded once more with CONFIG_OPEN_ENCIPHERED. As the second load goes through configLoad, there
// is no third.
int configOpen(ConfigFile **out, const char *fileName, int flags) {
  if (!out || *out || !fileName) return CONFIG_ERR_ARGUMENT;
  bool scrambledXml = false;
  int result = configLoadText(out, fileName, flags, &scrambledXml);
  if (scrambledXml) return configLoad(out, fileName, flags | CONFIG_OPEN_ENCIPHERED);
  if (result != CONFIG_OK || !*out) return result;
  ConfigFile *cfg = *out;
  if (!(flags & CONFIG_OPEN_ENCIPHERED) && cfg->text && cfg->textBytes > 0 &&
      configIsScrambleMarker(static_cast<unsigned char>(cfg->text[0]))) {
    // The pointer has to be NULL again, because configLoad refuses a holder that is in use.
    configFreeObject(cfg);
    *out = nullptr;
    return configLoad(out, fileName, flags | CONFIG_OPEN_ENCIPHERED);
  }
  return result;
}

int configOpenFlags(ConfigFile **out, const char *fileName, int flags) { return configOpen(out, fileName, flags); }

int configOpenReadOnly(ConfigFile **out, const char *fileName) { return configOpen(out, fileName, 0); }

int configOpenWritable(ConfigFile **out, const char *fileName) {
  return configOpen(out, fileName, CONFIG_OPEN_WRITABLE);
}

// Does not touch the disk. All switches stay 0, so the object is writable and plain.
int configCreateEmpty(ConfigFile **out, const char *fileName) {
  if (!out || *out || !fileName || !*fileName) return CONFIG_ERR_ARGUMENT;
  ConfigFile *cfg = configNewObject(fileName);
  if (!cfg) return CONFIG_ERR_MEMORY;
  *out = cfg;
  return CONFIG_OK;
}

int configFree(ConfigFile **cfg) {
  if (!cfg || !*cfg) return CONFIG_ERR_ARGUMENT;
  // The report needs the keys and their used marks, so it comes before the release. configReadFlag
  // sets no mark itself and so does not distort the report.
  if (configReadFlag(*cfg, "ConfigHelp", "ListUnused")) configLogUsage(*cfg);
  configFreeObject(*cfg);
  *cfg = nullptr;
  return CONFIG_OK;
}

// Both sides are compared trimmed and in upper case. Of several sections with the same name the
// first in the list is found.
ConfigSection *configFindSection(const ConfigFile *cfg, const char *name) {
  if (!cfg || !name) return nullptr;
  std::string_view wanted = configTrimView(name);
  for (ConfigSection *s = cfg->firstSection; s; s = s->next) {
    if (configNameMatches(s->name, wanted)) return s;
  }
  return nullptr;
}

// Accepts a NULL section, so the result of configFindSection can be passed in unchecked.
ConfigKey *configFindKey(const ConfigSection *section, const char *name) {
  if (!section || !name) return nullptr;
  std::string_view wanted = configTrimView(name);
  for (ConfigKey *k = section->firstKey; k; k = k->next) {
    if (configNameMatches(k->name, wanted)) return k;
  }
  return nullptr;
}

char *configLookupInSection(const ConfigFile *cfg, const char *section, const char *key) {
  ConfigKey *k = configFindKey(configFindSection(cfg, section), key);
  // A key without a value counts as not found and is not marked used.
  if (!k || !k->value) return nullptr;
  configMarkUsed(k);
  return configCopyBytes(k->value, static_cast<int>(strlen(k->value)));
}

// Asks the named section first and then Default. The result is a copy that the caller frees, so it
// stays valid after the key is changed or the object is freed.
char *configLookup(const ConfigFile *cfg, const char *section, const char *key) {
  if (!cfg || !key) return nullptr;
  char *value = configLookupInSection(cfg, section, key);
  if (value) return value;
  value = configLookupInSection(cfg, "Default", key);
  if (cfg->listDefaults) {
    if (value) {
      logPrintf("Using %s from default section\n", key);
    } else {
      logPrintf("Failed to find %s in default section\n", key);
    }
  }
  return value;
}

// Returns the existing section when the name is already there, so callers can use it as
// find-or-create. Only a new name is checked for line ends.
ConfigSection *configAddSection(ConfigFile *cfg, const char *name) {
  if (!cfg || !name) return nullptr;
  ConfigSection *found = configFindSection(cfg, name);
  if (found) return found;
  if (configHasLineEnd(name)) return nullptr;
  ConfigSection *s = static_cast<ConfigSection *>(calloc(1, sizeof(ConfigSection)));
  if (!s) return nullptr;
  int length = static_cast<int>(strlen(name));
  s->name = configCopyTrimmed(name, length, true);
  s->nameAsWritten = configCopyTrimmed(name, length, false);
  if (!s->name || !s->nameAsWritten) {
    free(s->name);
    free(s->nameAsWritten);
    free(s);
    return nullptr;
  }
  configAppendSection(cfg, s);
  cfg->textSize += length + 4;
  return s;
}

// Takes the node over into the object's list without looking for another section of the same name.
// The whole list is walked, as no pointer to its end is kept.
int configAppendSection(ConfigFile *cfg, ConfigSection *section) {
  if (!cfg || !section) return CONFIG_ERR_ARGUMENT;
  section->next = nullptr;
  ConfigSection *last = cfg->firstSection;
  while (last && last->next) last = last->next;
  section->prev = last;
  if (last) {
    last->next = section;
  } else {
    cfg->firstSection = section;
  }
  return CONFIG_OK;
}

// Works like configAddSection within one section. A new key has a NULL value, so look-ups pass
// over it until a value is stored.
ConfigKey *configAddKey(ConfigSection *section, const char *name) {
  if (!section || !name) return nullptr;
  ConfigKey *found = configFindKey(section, name);
  if (found) return found;
  if (configHasLineEnd(name)) return nullptr;
  ConfigKey *k = static_cast<ConfigKey *>(calloc(1, sizeof(ConfigKey)));
  if (!k) return nullptr;
  int length = static_cast<int>(strlen(name));
  k->name = configCopyTrimmed(name, length, true);
  // Kept untrimmed, unlike the name as written of a section made by configAddSection; comparisons
  // use the trimmed upper-case name.
  k->nameAsWritten = configCopyBytes(name, length);
  if (!k->name || !k->nameAsWritten) {
    free(k->name);
    free(k->nameAsWritten);
    free(k);
    return nullptr;
  }
  ConfigKey *last = section->firstKey;
  while (last && last->next) last = last->next;
  k->prev = last;
  if (last) {
    last->next = k;
  } else {
    section->firstKey = k;
  }
  return k;
}

int configDeleteKey(ConfigFile *cfg, const char *section, const char *key) {
  if (!cfg || !section || !key) return CONFIG_ERR_ARGUMENT;
  if (cfg->readOnly) return CONFIG_ERR_READONLY;
  ConfigSection *s = configFindSection(cfg, section);
  // A missing section gives a NULL key here, so the single test below covers both cases.
  ConfigKey *k = configFindKey(s, key);
  if (!k) return CONFIG_ERR_ARGUMENT;
  // Without a predecessor the key is the first one, and the section's head pointer has to move on
  // instead.
  if (k->prev) {
    k->prev->next = k->next;
  } else {
    s->firstKey = k->next;
  }
  if (k->next) k->next->prev = k->prev;
  configFreeKey(cfg, k);
  return CONFIG_OK;
}

int configDeleteSection(ConfigFile *cfg, ConfigSection **section) {
  if (!cfg || !section || !*section) return CONFIG_ERR_ARGUMENT;
  // Walks the list to make sure that the node belongs to this object; a section of another object
  // is refused and not unlinked.
  ConfigSection *s = cfg->firstSection;
  while (s && s != *section) s = s->next;
  if (!s) return CONFIG_ERR_ARGUMENT;
  if (s->prev) {
    s->prev->next = s->next;
  } else {
    cfg->firstSection = s->next;
  }
  if (s->next) s->next->prev = s->prev;
  configFreeSectionNode(cfg, s);
  *section = nullptr;
  return CONFIG_OK;
}

int configRenameSection(ConfigFile *cfg, const char *section, const char *newName) {
  if (!cfg || !section || !newName || configHasLineEnd(newName)) return CONFIG_ERR_ARGUMENT;
  if (cfg->readOnly) return CONFIG_ERR_READONLY;
  ConfigSection *s = configFindSection(cfg, section);
  if (!s) return CONFIG_ERR_ARGUMENT;
  int length = static_cast<int>(strlen(newName));
  // Both new strings are made before the old ones are released, so the section keeps its name when
  // memory runs out.
  char *upper = configCopyTrimmed(newName, length, true);
  char *written = configCopyBytes(newName, length);
  if (!upper || !written) {
    free(upper);
    free(written);
    return CONFIG_ERR_MEMORY;
  }
  configFreeString(cfg, s->name);
  configFreeString(cfg, s->nameAsWritten);
  s->name = upper;
  s->nameAsWritten = written;
  return CONFIG_OK;
}

// Makes a detached copy whose strings are all on the heap, independent of the source's text.
// Returns the summed length of the copied names and values, or a negative error: a section A/a
// with one key K/k of value "10" gives 1 + 1 + 1 + 1 + 2 = 6.
int configCopySection(ConfigSection **out, const ConfigSection *section) {
  if (!out || *out || !section) return CONFIG_ERR_ARGUMENT;
  auto dup = [](const char *text, int *size) -> char * {
    if (!text) return nullptr;
    int length = static_cast<int>(strlen(text));
    *size += length;
    return configCopyBytes(text, length);
  };
  int size = 0;
  bool failed = false;
  ConfigSection *copy = static_cast<ConfigSection *>(calloc(1, sizeof(ConfigSection)));
  if (!copy) return CONFIG_ERR_MEMORY;
  copy->name = dup(section->name, &size);
  copy->nameAsWritten = dup(section->nameAsWritten, &size);
  failed = (section->name && !copy->name) || (section->nameAsWritten && !copy->nameAsWritten);
  ConfigKey *last = nullptr;
  for (const ConfigKey *k = section->firstKey; k && !failed; k = k->next) {
    ConfigKey *c = static_cast<ConfigKey *>(calloc(1, sizeof(ConfigKey)));
    if (!c) {
      failed = true;
      break;
    }
    // Linked in before it is filled, so that the cleanup below also reaches a half-copied key.
    c->prev = last;
    if (last) {
      last->next = c;
    } else {
      copy->firstKey = c;
    }
    last = c;
    c->name = dup(k->name, &size);
    c->nameAsWritten = dup(k->nameAsWritten, &size);
    c->value = dup(k->value, &size);
    // A NULL string in the source is allowed and stays NULL; only a copy that is missing where the
    // source has text is a failure.
    failed = (k->name && !c->name) || (k->nameAsWritten && !c->nameAsWritten) || (k->value && !c->value) ||
             configCopyComments(&c->comments, &k->comments) != CONFIG_OK;
  }
  if (failed) {
    // No object is passed because none of these strings lies inside a loaded text, so each one is
    // freed.
    configFreeSectionNode(nullptr, copy);
    return CONFIG_ERR_MEMORY;
  }
  *out = copy;
  return size;
}

// Adds what the target lacks and overwrites values it already has, together with the comments of
// those keys; its other keys stay. Returns 1 on success and 0 on failure, and what was merged
// before a failure remains in the target.
int configMerge(ConfigFile *target, const ConfigFile *source) {
  if (!target || !source || target->readOnly) return 0;
  for (const ConfigSection *s = source->firstSection; s; s = s->next) {
    const char *sectionName = s->nameAsWritten ? s->nameAsWritten : (s->name ? s->name : "");
    ConfigSection *ts = configAddSection(target, sectionName);
    if (!ts) return 0;
    for (const ConfigKey *k = s->firstKey; k; k = k->next) {
      const char *keyName = k->nameAsWritten ? k->nameAsWritten : k->name;
      // A key whose name is missing or empty after trimming is skipped.
      if (!keyName || !configTrimView(keyName).size()) continue;
      ConfigKey *tk = configAddKey(ts, keyName);
      if (!tk) return 0;
      // A key without a value arrives as an empty string, so look-ups in the target do find it.
      const char *value = k->value ? k->value : "";
      char *copy = configCopyBytes(value, static_cast<int>(strlen(value)));
      if (!copy) return 0;
      configFreeString(target, tk->value);
      tk->value = copy;
      if (configCopyComments(&tk->comments, &k->comments) != CONFIG_OK) return 0;
    }
  }
  if (configCopyComments(&target->trailingComments, &source->trailingComments) != CONFIG_OK) return 0;
  return 1;
}

// A NULL prefix counts every section, even one without a name. An empty prefix counts only those
// that have a name.
int configCountSectionsWithPrefix(const ConfigFile *cfg, const char *prefix) {
  if (!cfg) return 0;
  int count = 0;
  size_t n = prefix ? strlen(prefix) : 0;
  for (const ConfigSection *s = cfg->firstSection; s; s = s->next) {
    if (!prefix) {
      ++count;
      continue;
    }
    if (!s->name) continue;
    size_t i = 0;
    while (i < n && s->name[i] && configUpperChar(s->name[i]) == configUpperChar(prefix[i])) ++i;
    // The whole prefix was matched: "db" counts DB and DB1, but not D.
    if (i == n) ++count;
  }
  return count;
}

// The array alternates names and values and ends with a NULL name. Names are compared without
// regard to case but not trimmed. The result is a copy for the caller to free.
char *configPairLookup(char *const *pairs, const char *name) {
  if (!pairs || !name) return nullptr;
  for (int i = 0; pairs[i]; i += 2) {
    const char *a = pairs[i];
    const char *b = name;
    while (*a && *b && configUpperChar(*a) == configUpperChar(*b)) ++a, ++b;
    if (*a == '\0' && *b == '\0') {
      const char *value = pairs[i + 1];
      return value ? configCopyBytes(value, static_cast<int>(strlen(value))) : nullptr;
    }
    // A NULL in a value's place ends the list too; reading on would step past the end of the
    // array.
    if (!pairs[i + 1]) break;
  }
  return nullptr;
}

// The array ends with a NULL pointer; its strings and the array itself are freed.
void configFreeStringArray(char **array) {
  if (!array) return;
  for (int i = 0; array[i]; ++i) free(array[i]);
  free(array);
}

void configLogUsage(const ConfigFile *cfg) {
  if (!cfg) return;
  logPrintf("Config entries used this run:\n");
  for (const ConfigSection *s = cfg->firstSection; s; s = s->next) {
    // Sections without keys have nothing to report and are left out.
    if (!s->firstKey) continue;
    logPrintf("Section: %s\n", s->nameAsWritten ? s->nameAsWritten : (s->name ? s->name : ""));
    for (const ConfigKey *k = s->firstKey; k; k = k->next) {
      // Y marks a key that a look-up has read since loading, N one that none has; the name is
      // shown as written if there is one.
      logPrintf("  %s %s\n", configIsUsed(k) ? "Y" : "N", k->nameAsWritten ? k->nameAsWritten : (k->name ? k->name : ""));
    }
  }
}
