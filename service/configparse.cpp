/*
 * Turns configuration text into the linked sections, keys and comments of a ConfigFile. Both
 * parsers take the same path: configForEachLine yields trimmed ranges, configClassifyLine finds
 * the parts of each line, and ConfigBuilder appends the nodes. One parser lets names and values
 * point into the text, the other copies them. Comments gather in the builder until a section or
 * key takes them, and finish() must run after the last line to hand over the rest.
 */
#include "service/configparse.h"

#include <cstdlib>
#include <cstring>

#include "service/globallog.h"

namespace {

// One trimmed line of the text: [start, end) within the text.
struct ConfigLine {
  int start;
  int end;
};

// Walks the text line by line, handing each non-empty trimmed line to visit,
// which returns 0 to go on or a negative code to stop.
template <typename Visit>
int configForEachLine(const char *text, int length, Visit visit) {
  int pos = 0;
  if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    pos = 3;
  }
  while (pos < length) {
    int start = pos;
    while (pos < length && text[pos] != '\r' && text[pos] != '\n') ++pos;
    int end = pos;
    // At the end of the text this leaves pos at length + 1, which ends the loop; the size limit in
    // the parsers keeps that sum within int.
    ++pos;  // past the line end; further CR and LF make empty lines, skipped below
    while (start < end && configIsTrimChar(text[start])) ++start;
    while (end > start && configIsTrimChar(text[end - 1])) --end;
    if (start == end) continue;
    int rc = visit(ConfigLine{start, end});
    if (rc != 0) return rc;
  }
  return 0;
}

enum class LineKind { Section, Key, Comment, Dropped };

// What a trimmed line is, and where its parts lie.
struct LineParts {
  LineKind kind;
  int nameStart, nameEnd;    // section or key name
  int valueStart, valueEnd;  // key value; comment text
};

// All offsets count from the start of the whole text, not of the line. A line that fails one test
// falls through to the next: "[abc" is neither a key start nor "//", so it stays Dropped.
LineParts configClassifyLine(const char *text, ConfigLine line, bool sectionOpen) {
  LineParts p{LineKind::Dropped, 0, 0, 0, 0};
  const char *s = text + line.start;
  int n = line.end - line.start;
  if (s[0] == '[') {
    const void *close = memchr(s, ']', static_cast<size_t>(n));
    if (close) {
      p.kind = LineKind::Section;
      p.nameStart = line.start + 1;
      p.nameEnd = line.start + static_cast<int>(static_cast<const char *>(close) - s);
      while (p.nameStart < p.nameEnd && configIsTrimChar(text[p.nameStart])) ++p.nameStart;
      while (p.nameEnd > p.nameStart && configIsTrimChar(text[p.nameEnd - 1])) --p.nameEnd;
      return p;
    }
  }
  if (sectionOpen && configIsKeyStartChar(s[0])) {
    // The first '=' splits the line, so "a = b=c" gives the name "a" and the value "b=c".
    const void *eq = memchr(s, '=', static_cast<size_t>(n));
    if (eq) {
      p.kind = LineKind::Key;
      p.nameStart = line.start;
      p.nameEnd = line.start + static_cast<int>(static_cast<const char *>(eq) - s);
      p.valueStart = p.nameEnd + 1;
      p.valueEnd = line.end;
      while (p.nameEnd > p.nameStart && (text[p.nameEnd - 1] == ' ' || text[p.nameEnd - 1] == '\t')) --p.nameEnd;
      while (p.valueStart < p.valueEnd && (text[p.valueStart] == ' ' || text[p.valueStart] == '\t')) ++p.valueStart;
      return p;
    }
  }
  if (n >= 2 && s[0] == '/' && s[1] == '/') {
    p.kind = LineKind::Comment;
    p.valueStart = line.start + 2;
    p.valueEnd = line.end;
  }
  return p;
}

// Looks for the two characters '^' and 'M', not for a carriage return. It warns at most once per
// line, and the line is parsed all the same.
void configWarnCaretM(const char *text, ConfigLine line) {
  for (int i = line.start; i + 1 < line.end; ++i) {
    if (text[i] == '^' && text[i + 1] == 'M') {
      logPrintf("WARNING: ^M characters in line\n");
      return;
    }
  }
}

// Appends nodes at the ends of the object's lists.
struct ConfigBuilder {
  ConfigFile *cfg;
  ConfigSection *section = nullptr;  // the open section
  ConfigKey *lastKey = nullptr;
  CommentList pending = {0, nullptr};

  // Starts at the tail of what the object already holds, so a second parse appends, and keys ahead
  // of its first section line join the last existing section.
  explicit ConfigBuilder(ConfigFile *c) : cfg(c) {
    for (ConfigSection *s = cfg->firstSection; s; s = s->next) section = s;
    for (ConfigKey *k = section ? section->firstKey : nullptr; k; k = k->next) lastKey = k;
  }
  ~ConfigBuilder() { configClearComments(&pending); }

  int addSection(char *name, char *nameAsWritten) {
    ConfigSection *s = static_cast<ConfigSection *>(calloc(1, sizeof(ConfigSection)));
    if (!s) {
      configFreeString(cfg, name);
      configFreeString(cfg, nameAsWritten);
      return CONFIG_ERR_MEMORY;
    }
    s->name = name;
    s->nameAsWritten = nameAsWritten;
    s->comments = pending;
    // The node now owns the comment lines; without this reset the destructor would free them too.
    pending = {0, nullptr};
    configAppendSection(cfg, s);
    section = s;
    lastKey = nullptr;
    // A failed name copy is reported only after the node is linked, so the object owns the node
    // and whatever was copied.
    return (name && nameAsWritten) ? CONFIG_OK : CONFIG_ERR_MEMORY;
  }

  // Needs an open section; configClassifyLine yields Key only when there is one. valueWanted tells
  // a value that is null on purpose from one whose copy failed for lack of memory.
  int addKey(char *name, char *nameAsWritten, char *value, bool valueWanted) {
    ConfigKey *k = static_cast<ConfigKey *>(calloc(1, sizeof(ConfigKey)));
    if (!k) {
      configFreeString(cfg, name);
      configFreeString(cfg, nameAsWritten);
      configFreeString(cfg, value);
      return CONFIG_ERR_MEMORY;
    }
    k->name = name;
    k->nameAsWritten = nameAsWritten;
    k->value = value;
    k->comments = pending;
    pending = {0, nullptr};
    k->prev = lastKey;
    if (lastKey) {
      lastKey->next = k;
    } else {
      section->firstKey = k;
    }
    lastKey = k;
    return (name && nameAsWritten && (value || !valueWanted)) ? CONFIG_OK : CONFIG_ERR_MEMORY;
  }

  int addComment(const char *text, int length) { return configAddComment(&pending, text, length); }

  // Replaces the trailing comments of an earlier parse. The parsers call it after an error too, so
  // comments read up to then are kept.
  void finish() {
    configClearComments(&cfg->trailingComments);
    cfg->trailingComments = pending;
    pending = {0, nullptr};
  }
};

}  // namespace

bool configIsKeyStartChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero, so '\0' has to be excluded first.
  return c != '\0' && strchr("$%.-&,'_", c) != nullptr;
}

int configParseInPlace(ConfigFile *cfg, char *text) {
  if (!cfg || !text) return CONFIG_ERR_ARGUMENT;
  size_t size = strlen(text);
  if (size > 0x7ffffff0u) return CONFIG_ERR_ARGUMENT;
  if (!cfg->text) {
    cfg->text = text;  // taken over: freed with the object
    cfg->textBytes = static_cast<int32_t>(size);
    cfg->textSize = static_cast<int32_t>(size);
  } else if (text < cfg->text || text > cfg->text + cfg->textBytes) {
    return CONFIG_ERR_ARGUMENT;  // names and values must lie in the object's own text
  }
  int length = static_cast<int>(size);
  ConfigBuilder b(cfg);
  cfg->readOnly = 1;
  int rc = configForEachLine(text, length, [&](ConfigLine line) -> int {
    configWarnCaretM(text, line);
    LineParts p = configClassifyLine(text, line, b.section != nullptr);
    switch (p.kind) {
      case LineKind::Section: {
        // The spelling as written must be copied before the loop below upper-cases the name in
        // place.
        char *written = configCopyBytes(text + p.nameStart, p.nameEnd - p.nameStart);
        // Overwrites the ']' or a blank before it. The scan is already past this line and runs to
        // a length measured beforehand, so added zeros do not stop it.
        text[p.nameEnd] = '\0';
        for (int i = p.nameStart; i < p.nameEnd; ++i) text[i] = configUpperChar(text[i]);
        return b.addSection(text + p.nameStart, written);
      }
      case LineKind::Key: {
        char *written = configCopyBytes(text + p.nameStart, p.nameEnd - p.nameStart);
        text[p.nameEnd] = '\0';
        // Hits a line end, a trimmed blank or the text's own terminator. For "a=" valueStart
        // equals valueEnd, so the value becomes "".
        text[p.valueEnd] = '\0';
        for (int i = p.nameStart; i < p.nameEnd; ++i) text[i] = configUpperChar(text[i]);
        return b.addKey(text + p.nameStart, written, text + p.valueStart, true);
      }
      case LineKind::Comment: return b.addComment(text + p.valueStart, p.valueEnd - p.valueStart);
      case LineKind::Dropped: return 0;
    }
    return 0;
  });
  b.finish();
  return rc;
}

int configParseCopy(ConfigFile *cfg, const char *text) {
  if (!cfg || !text) return CONFIG_ERR_ARGUMENT;
  size_t size = strlen(text);
  if (size > 0x7ffffff0u) return CONFIG_ERR_ARGUMENT;
  int length = static_cast<int>(size);
  ConfigBuilder b(cfg);
  int rc = configForEachLine(text, length, [&](ConfigLine line) -> int {
    configWarnCaretM(text, line);
    LineParts p = configClassifyLine(text, line, b.section != nullptr);
    switch (p.kind) {
      case LineKind::Section: {
        int n = p.nameEnd - p.nameStart;
        return b.addSection(configCopyTrimmed(text + p.nameStart, n, true),
                            configCopyBytes(text + p.nameStart, n));
      }
      case LineKind::Key: {
        int n = p.nameEnd - p.nameStart;
        int v = p.valueEnd - p.valueStart;
        // An empty range passes null with valueWanted false, so "a=" gives a key without a value
        // here, not the "" of configParseInPlace.
        return b.addKey(configCopyTrimmed(text + p.nameStart, n, true), configCopyBytes(text + p.nameStart, n),
                        v > 0 ? configCopyBytes(text + p.valueStart, v) : nullptr, v > 0);
      }
      case LineKind::Comment: return b.addComment(text + p.valueStart, p.valueEnd - p.valueStart);
      case LineKind::Dropped: return 0;
    }
    return 0;
  });
  b.finish();
  return rc;
}
