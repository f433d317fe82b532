/*
 * Turns a ConfigFile into XML text and reads such text back. For writing, configToXml walks the
 * sections and their keys and gathers everything in one StringBuffer; the first failing step ends
 * the walk and the partial text is dropped. For reading, configParseXml has expat build a tree of
 * XmlNode, which one of two readers turns into a separate object inside ConfigXmlBuilder. Only
 * when that has succeeded do the sections and comments move to the caller's object. Failures
 * during reading travel as exceptions, which configParseXml turns into result codes.
 */
#include "service/configxml.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base64.h"
#include "foundation/entity.h"
#include "foundation/strbuf.h"
#include "foundation/utf8.h"
#include "service/globallog.h"

namespace {

// ---- writing ----

// A text that XML can carry as it stands: UTF-8 of XML characters only
// (tab and LF are the only control bytes; CR would read back as LF).
bool configXmlIsPlain(const char *text) {
  size_t n = strlen(text);
  if (!charsetUtf8IsWellFormed(text, static_cast<int64_t>(n))) return false;
  // U+FFFE is EF BF BE and U+FFFF is EF BF BF in UTF-8; clearing the lowest bit of the third byte
  // makes both BE, so one comparison finds either.
  for (size_t i = 0; i < n; i++) {
    // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be negative and
    // pass for control bytes below 0x20.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n') return false;
    // U+FFFE and U+FFFF are not XML characters.
    if (c == 0xEF && i + 2 < n && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  return true;
}

// Callers must stop at the first false: the failed buffer is empty, and a later append that
// succeeds would hide the lost beginning.
bool configXmlAppend(StringBuffer *buffer, const char *text) {
  strbufAppend(buffer, text);
  return buffer->data != nullptr;
}

int configXmlComments(StringBuffer *buffer, const CommentList &comments) {
  for (int i = 0; i < comments.count; i++) {
    int rc = configXmlElement(buffer, "comment", comments.lines[i]);
    if (rc != CONFIG_OK) return rc;
  }
  return CONFIG_OK;
}

// Each step runs only while rc is still CONFIG_OK, so the first error code is the one returned.
// The buffer then holds half a section and must be thrown away by the caller.
int configXmlSection(StringBuffer *buffer, const ConfigFile *cfg, const ConfigSection *s) {
  int rc = configXmlOpenTag(buffer, "section");
  if (rc == CONFIG_OK && !configXmlAppend(buffer, "\n")) rc = CONFIG_ERR_MEMORY;
  if (rc == CONFIG_OK) rc = configXmlComments(buffer, s->comments);
  // The spelling as written comes first because the other name is the upper-cased copy; a section
  // with neither still gets an empty element.
  if (rc == CONFIG_OK)
    rc = configXmlElement(buffer, "sectionname", s->nameAsWritten ? s->nameAsWritten : s->name ? s->name : "");
  for (const ConfigKey *k = s->firstKey; k && rc == CONFIG_OK; k = k->next) {
    rc = configXmlOpenTag(buffer, "key");
    if (rc == CONFIG_OK && !configXmlAppend(buffer, "\n")) rc = CONFIG_ERR_MEMORY;
    if (rc == CONFIG_OK) rc = configXmlComments(buffer, k->comments);
    if (rc == CONFIG_OK)
      rc = configXmlElement(buffer, "keyname", k->nameAsWritten ? k->nameAsWritten : k->name ? k->name : "");
    // A null value writes no element while "" writes an empty one; that difference is what lets
    // the reader tell a key without value from an empty value.
    if (rc == CONFIG_OK && k->value) {
      // Values stored encoded are written encoded, as the text form does.
      std::unique_ptr<char, decltype(&free)> encoded(nullptr, &free);
      // This encoding comes on top of the XML escaping in configXmlElement. Parsing undoes only
      // the outer layer, so configXmlReadWritten stores the value still encoded.
      if (cfg->encodedValues && *k->value) {
        encoded.reset(entityEscapeString(k->value));
        if (!encoded) return CONFIG_ERR_MEMORY;
      }
      rc = configXmlElement(buffer, "keyvalue", encoded ? encoded.get() : k->value);
    }
    if (rc == CONFIG_OK) rc = configXmlCloseTag(buffer, "key");
    if (rc == CONFIG_OK && !configXmlAppend(buffer, "\n")) rc = CONFIG_ERR_MEMORY;
  }
  if (rc == CONFIG_OK) rc = configXmlCloseTag(buffer, "section");
  if (rc == CONFIG_OK && !configXmlAppend(buffer, "\n\n")) rc = CONFIG_ERR_MEMORY;
  return rc;
}

// ---- reading ----

// One element of the document: its name, its own text and its children.
struct XmlNode {
  std::string name;
  bool base64 = false;
  // Holds only the character data directly inside this element, including blanks between its
  // children; text of a child goes to the child.
  std::string text;
  std::vector<XmlNode> children;
};

struct XmlReader {
  XmlNode root;
  // The path from the root to the element being read. The pointers stay valid although they point
  // into vectors: a new child is added only to the innermost open node, so a vector that grows
  // holds closed elements only.
  std::vector<XmlNode *> open;
  // Set in place of letting bad_alloc pass through expat's C code. Afterwards the callbacks do
  // nothing, so the tree may be incomplete and must not be used.
  bool noMemory = false;
};

void XMLCALL configXmlStart(void *data, const XML_Char *name, const XML_Char **attributes) {
  auto *reader = static_cast<XmlReader *>(data);
  if (reader->noMemory) return;
  try {
    XmlNode *parent = reader->open.empty() ? &reader->root : reader->open.back();
    // The first element is the wrapper added by configParseXml. It becomes the root itself, so the
    // elements of the file are the root's children.
    if (reader->open.empty()) {
      reader->root.name = name;
      reader->open.push_back(&reader->root);
      return;
    }
    parent->children.emplace_back();
    XmlNode *node = &parent->children.back();
    node->name = name;
    // expat passes attributes as name, value, name, value and ends the array with a null pointer,
    // hence the step of two.
    for (int i = 0; attributes && attributes[i] && attributes[i + 1]; i += 2)
      if (strcmp(attributes[i], "encoding") == 0 && strcmp(attributes[i + 1], "base64") == 0) node->base64 = true;
    reader->open.push_back(node);
  } catch (const std::bad_alloc &) {
    reader->noMemory = true;
  }
}

void XMLCALL configXmlEnd(void *data, const XML_Char *) {
  auto *reader = static_cast<XmlReader *>(data);
  if (!reader->noMemory && !reader->open.empty()) reader->open.pop_back();
}

void XMLCALL configXmlCharacters(void *data, const XML_Char *text, int length) {
  auto *reader = static_cast<XmlReader *>(data);
  if (reader->noMemory || reader->open.empty()) return;
  try {
    // expat may hand over one text in several calls, for example around entities and line ends,
    // and without a closing zero; so the parts are appended by length.
    reader->open.back()->text.append(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc &) {
    reader->noMemory = true;
  }
}

// Thrown inside the reader for a document that cannot become an object.
struct ConfigXmlRefused {
  // Only the pointer is carried, so it must outlive the unwinding, as a string literal does.
  const char *why;
};

// The text of a node as the object keeps it: Base64 decoded; a text with a
// zero byte, CR or LF would not read back as itself and is refused.
std::string configXmlValue(const XmlNode &node, bool trim) {
  std::string text = node.text;
  if (node.base64) {
    char *decoded = nullptr;
    int32_t n = base64Decode(text.c_str(), &decoded);
    if (!decoded) throw std::bad_alloc();
    // The length comes from the decoder, not from strlen, so that a decoded zero byte stays in the
    // text and is found by the check below.
    text.assign(decoded, static_cast<size_t>(n));
    free(decoded);
  }
  // Trimming comes before the check, so only line ends that survive it lead to a refusal. If three
  // characters are all trimmed, start stops at 3, equal to end, and the result is empty.
  if (trim) {
    size_t start = 0, end = text.size();
    while (start < end && configIsTrimChar(text[start])) start++;
    while (end > start && configIsTrimChar(text[end - 1])) end--;
    text = text.substr(start, end - start);
  }
  // The explicit length 3 makes the zero byte part of the searched set; built from the bare
  // literal, the string would end before it.
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw ConfigXmlRefused{"a name or value holds a line end or a zero byte"};
  return text;
}

// With several children of that name the first counts. The pointer leads into the node and is
// valid only as long as the tree.
const XmlNode *configXmlChild(const XmlNode &node, const char *name) {
  for (const XmlNode &c : node.children)
    if (c.name == name) return &c;
  return nullptr;
}

// Appends nodes to an unlinked object of its own; moved into the target
// only when the whole document was read.
struct ConfigXmlBuilder {
  ConfigFile *cfg = nullptr;
  ConfigSection *section = nullptr;
  ConfigKey *lastKey = nullptr;

  // Runs on success as well as on a throw. What has been moved to the caller's object must
  // therefore be unhooked from cfg first.
  ~ConfigXmlBuilder() { configFree(&cfg); }

  static void check(int rc) {
    if (rc == CONFIG_ERR_MEMORY) throw std::bad_alloc();
  }

  void addSection(const std::string &name, const CommentList *comments) {
    auto *s = static_cast<ConfigSection *>(calloc(1, sizeof(ConfigSection)));
    if (!s) throw std::bad_alloc();
    // Linked before it is filled, so that a throw further down leaves the section to the builder's
    // destructor instead of leaking it.
    configAppendSection(cfg, s);
    s->name = configCopyTrimmed(name.data(), static_cast<int>(name.size()), true);
    s->nameAsWritten = configCopyBytes(name.data(), static_cast<int>(name.size()));
    if (!s->name || !s->nameAsWritten) throw std::bad_alloc();
    if (comments) check(configCopyComments(&s->comments, comments));
    section = s;
    // Without this reset the first key of the new section would be chained to the last key of the
    // previous one.
    lastKey = nullptr;
  }

  // Needs an earlier addSection, since the first key is hung on section. It does not look for an
  // equal name: the written form keeps repeated keys, and configXmlReadSimple searches before it
  // calls this.
  ConfigKey *addKey(const std::string &name) {
    auto *k = static_cast<ConfigKey *>(calloc(1, sizeof(ConfigKey)));
    if (!k) throw std::bad_alloc();
    k->prev = lastKey;
    if (lastKey) lastKey->next = k;
    else section->firstKey = k;
    lastKey = k;
    k->name = configCopyTrimmed(name.data(), static_cast<int>(name.size()), true);
    k->nameAsWritten = configCopyBytes(name.data(), static_cast<int>(name.size()));
    if (!k->name || !k->nameAsWritten) throw std::bad_alloc();
    return k;
  }

  // A null pointer leaves the key without value. The old value is freed first, so a repeated key
  // can be set again.
  static void setValue(ConfigKey *k, const std::string *value) {
    free(k->value);
    k->value = nullptr;
    if (!value) return;
    k->value = configCopyBytes(value->data(), static_cast<int>(value->size()));
    if (!k->value) throw std::bad_alloc();
  }

  void addComments(CommentList *list, const XmlNode &node) {
    for (const XmlNode &c : node.children) {
      if (c.name != "vorn:comment") continue;
      std::string line = configXmlValue(c, false);
      check(configAddComment(list, line.data(), static_cast<int>(line.size())));
    }
  }
};

// The written form: sections, keys, values and comments exactly.
void configXmlReadWritten(ConfigXmlBuilder &b, const std::vector<XmlNode> &items) {
  for (const XmlNode &item : items) {
    if (item.name == "vorn:comment") {
      std::string line = configXmlValue(item, false);
      // Parked as a trailing comment until it is known whether a section follows. For comment A,
      // section S, comment B, the swap below gives A to S, and B stays trailing.
      ConfigXmlBuilder::check(configAddComment(&b.cfg->trailingComments, line.data(), static_cast<int>(line.size())));
      continue;
    }
    if (item.name != "vorn:section") continue;
    // Comments before a section that stand after an earlier one belong to it.
    CommentList comments = {0, nullptr};
    std::swap(comments, b.cfg->trailingComments);
    // Between the swap and the end of this round no object owns the list, and several calls here
    // can throw. addSection copies the comments, so freeing them here is right on success too.
    struct Guard {
      CommentList *list;
      ~Guard() { configClearComments(list); }
    } guard{&comments};
    // Adds to the parked comments, so those standing before the section come ahead of its own.
    b.addComments(&comments, item);
    const XmlNode *name = configXmlChild(item, "vorn:sectionname");
    b.addSection(name ? configXmlValue(*name, false) : std::string(), &comments);
    for (const XmlNode &key : item.children) {
      if (key.name != "vorn:key") continue;
      const XmlNode *keyName = configXmlChild(key, "vorn:keyname");
      // A key element without a name element is skipped together with its value and comments.
      if (!keyName) continue;
      ConfigKey *k = b.addKey(configXmlValue(*keyName, false));
      b.addComments(&k->comments, key);
      const XmlNode *value = configXmlChild(key, "vorn:keyvalue");
      if (value) {
        std::string text = configXmlValue(*value, false);
        ConfigXmlBuilder::setValue(k, &text);
      }
    }
  }
}

// The simple layout: elements with children are sections, their children
// keys; top-level leaves are keys of a section "Default".
void configXmlReadSimple(ConfigXmlBuilder &b, const std::vector<XmlNode> &items) {
  // True while the current section is a "Default" opened for leaves, so neighbouring leaves share
  // it. A leaf, a section element and another leaf give three sections: Default, the named one,
  // and a second Default.
  bool inDefault = false;
  for (const XmlNode &item : items) {
    if (item.children.empty()) {
      if (!inDefault) b.addSection("Default", nullptr);
      inDefault = true;
    } else {
      inDefault = false;
      b.addSection(item.name, nullptr);
    }
    // Wraps a leaf in a list of one, so that the loop below handles it like the children of a
    // section element.
    const std::vector<XmlNode> single = item.children.empty() ? std::vector<XmlNode>{item} : std::vector<XmlNode>{};
    for (const XmlNode &key : item.children.empty() ? single : item.children) {
      // Only the key's own text counts; elements nested deeper are ignored.
      std::string value = configXmlValue(key, true);
      // A repeated key replaces the earlier value: p with 1 and then p with 2 leaves one key
      // holding 2, and an empty repeat leaves it without value.
      ConfigKey *k = configFindKey(b.section, key.name.c_str());
      if (!k) k = b.addKey(key.name);
      ConfigXmlBuilder::setValue(k, value.empty() ? nullptr : &value);
    }
  }
}

// The element that wraps the text while it is parsed, so that several
// top-level elements make one document.
const char kWrapper[] = "configxml-document";

}  // namespace

namespace {

// Appends the piece in one step: a buffer whose growth failed is left empty,
// so a piece made of several appends could go on after a lost part.
int configXmlAppendPiece(StringBuffer *buffer, const std::string &piece) {
  strbufAppendBytes(buffer, piece.data(), static_cast<int32_t>(piece.size()));
  return buffer->data ? CONFIG_OK : CONFIG_ERR_MEMORY;
}

// The text escaped by entityEscape (markup as entities, control bytes as blanks; "" for an empty text).
bool configXmlEscaped(const char *text, std::string &out) {
  if (!text || !*text) return true;
  std::unique_ptr<char, decltype(&free)> escaped(entityEscape(text), &free);
  if (!escaped) return false;
  out += escaped.get();
  return true;
}

}  // namespace

// The name goes into the tag unescaped, so it must already be a valid XML name; only a missing or
// empty one is refused.
int configXmlOpenTag(StringBuffer *buffer, const char *name) {
  if (!buffer || !name || !*name) return CONFIG_ERR_ARGUMENT;
  try {
    return configXmlAppendPiece(buffer, std::string("<vorn:") + name + ">");
  } catch (const std::bad_alloc &) {
    return CONFIG_ERR_MEMORY;
  }
}

int configXmlCloseTag(StringBuffer *buffer, const char *name) {
  if (!buffer || !name || !*name) return CONFIG_ERR_ARGUMENT;
  try {
    return configXmlAppendPiece(buffer, std::string("</vorn:") + name + ">");
  } catch (const std::bad_alloc &) {
    return CONFIG_ERR_MEMORY;
  }
}

// Unlike configXmlElement this has no Base64 path: control bytes come out as blanks, so text that
// must read back exactly belongs in configXmlElement.
int configXmlText(StringBuffer *buffer, const char *text) {
  if (!buffer) return CONFIG_ERR_ARGUMENT;
  try {
    std::string piece;
    if (!configXmlEscaped(text, piece)) return CONFIG_ERR_MEMORY;
    return configXmlAppendPiece(buffer, piece);
  } catch (const std::bad_alloc &) {
    return CONFIG_ERR_MEMORY;
  }
}

int configXmlElement(StringBuffer *buffer, const char *name, const char *text) {
  if (!buffer || !name || !*name) return CONFIG_ERR_ARGUMENT;
  if (!text) text = "";
  try {
    std::string piece = std::string("<vorn:") + name;
    if (configXmlIsPlain(text)) {
      piece += ">";
      if (!configXmlEscaped(text, piece)) return CONFIG_ERR_MEMORY;
    } else {
      char *raw = nullptr;
      base64EncodeString(text, &raw, 0);
      std::unique_ptr<char, decltype(&free)> encoded(raw, &free);
      if (!encoded) return CONFIG_ERR_MEMORY;
      // configXmlStart looks for exactly this attribute and value, so the two must change
      // together. Base64 uses no markup characters and needs no escaping; the single byte 0x01
      // becomes AQ==.
      piece += " encoding='base64'>";
      piece += encoded.get();
    }
    piece += std::string("</vorn:") + name + ">\n";
    return configXmlAppendPiece(buffer, piece);
  } catch (const std::bad_alloc &) {
    return CONFIG_ERR_MEMORY;
  }
}

char *configToXml(ConfigFile *cfg) {
  if (!cfg || !cfg->firstSection) return nullptr;
  StringBuffer *buffer = strbufCreate("<?xml version='1.0' encoding='UTF-8' ?>\n<vorn:configuration xmlns:vorn='" CONFIG_XML_NAMESPACE "'>\n");
  if (!buffer) return nullptr;
  int rc = buffer->data ? CONFIG_OK : CONFIG_ERR_MEMORY;
  for (const ConfigSection *s = cfg->firstSection; s && rc == CONFIG_OK; s = s->next)
    rc = configXmlSection(buffer, cfg, s);
  if (rc == CONFIG_OK) rc = configXmlComments(buffer, cfg->trailingComments);
  if (rc == CONFIG_OK && !configXmlAppend(buffer, "</vorn:configuration>\n")) rc = CONFIG_ERR_MEMORY;
  if (rc != CONFIG_OK) {
    strbufFree(buffer);
    return nullptr;
  }
  char *text = strbufDetach(buffer);
  // Set only once the text exists, so a failed call leaves the earlier size in place.
  if (text) cfg->textSize = static_cast<int32_t>(strlen(text));
  return text;
}

int configParseXml(ConfigFile *cfg, const char *text) {
  if (!cfg || !text) return CONFIG_ERR_ARGUMENT;
  const char *file = cfg->fileName ? cfg->fileName : "";
  try {
    // A byte-order mark and the XML declaration stay in front of the
    // wrapping element; the rest goes inside it, on the same lines.
    std::string_view all(text);
    // The mark is dropped, not copied; expat assumes UTF-8 without it when no encoding is
    // declared.
    if (all.size() >= 3 && all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    std::string document;
    // XML allows the declaration only at the very start, so it must come before the wrapper. One
    // without its closing "?>" ends up inside the wrapper and expat refuses the document.
    if (all.substr(0, 5) == "<?xml") {
      size_t end = all.find("?>");
      if (end != std::string_view::npos) {
        document.append(all.substr(0, end + 2));
        all.remove_prefix(end + 2);
      }
    }
    // No line break is added, so reported line numbers match the file; columns on this line
    // include the 20 characters of the tag. A DOCTYPE falls inside the element, where XML forbids
    // it, and is refused.
    document += std::string("<") + kWrapper + ">";
    document.append(all);
    document += std::string("</") + kWrapper + ">";

    XmlReader reader;
    // Made without namespace processing: names arrive as typed, prefix included, and the
    // comparisons with "vorn:section" and the like rely on that.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) return CONFIG_ERR_MEMORY;
    XML_SetUserData(parser, &reader);
    XML_SetElementHandler(parser, configXmlStart, configXmlEnd);
    XML_SetCharacterDataHandler(parser, configXmlCharacters);
    enum XML_Status status = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1);
    // Error and position belong to the parser and must be fetched before it is freed.
    enum XML_Error error = XML_GetErrorCode(parser);
    unsigned long line = XML_GetCurrentLineNumber(parser);
    unsigned long column = XML_GetCurrentColumnNumber(parser);
    XML_ParserFree(parser);
    // Checked before the status, because expat can finish without error although a callback ran
    // out of memory and dropped nodes.
    if (reader.noMemory || error == XML_ERROR_NO_MEMORY) return CONFIG_ERR_MEMORY;
    if (status != XML_STATUS_OK) {
      logPrintf("ERROR: configuration file \"%s\" is not well-formed XML (line %lu, column %lu: %s); "
                "nothing was read\n", file, line, column, XML_ErrorString(error));
      return CONFIG_ERR_ARGUMENT;
    }
    const std::vector<XmlNode> &top = reader.root.children;
    if (top.empty()) {
      logPrintf("ERROR: configuration file \"%s\" holds no XML element\n", file);
      return CONFIG_ERR_ARGUMENT;
    }
    ConfigXmlBuilder b;
    if (configCreateEmpty(&b.cfg, "xml") != CONFIG_OK) return CONFIG_ERR_MEMORY;
    // Sections standing at the top without the root element are also read as the written form; the
    // written reader then skips top-level elements it does not know.
    if (top.size() == 1 && top[0].name == "vorn:configuration") {
      configXmlReadWritten(b, top[0].children);
    } else {
      bool written = false;
      for (const XmlNode &n : top) written = written || n.name == "vorn:section";
      if (written) configXmlReadWritten(b, top);
      else configXmlReadSimple(b, top);
    }
    // Everything was read: the sections and comments move to the object.
    while (ConfigSection *s = b.cfg->firstSection) {
      // Each section is taken off the front with both links cleared, which keeps the order. The
      // caller's object changes from here on, so steps that can fail belong above this loop.
      b.cfg->firstSection = s->next;
      if (s->next) s->next->prev = nullptr;
      s->next = s->prev = nullptr;
      configAppendSection(cfg, s);
    }
    configClearComments(&cfg->trailingComments);
    cfg->trailingComments = b.cfg->trailingComments;
    // The comment lines now belong to cfg; without this reset the builder's destructor would free
    // them a second time.
    b.cfg->trailingComments = {0, nullptr};
  } catch (const std::bad_alloc &) {
    return CONFIG_ERR_MEMORY;
  } catch (const ConfigXmlRefused &refused) {
    logPrintf("ERROR: configuration file \"%s\": %s; nothing was read\n", file, refused.why);
    return CONFIG_ERR_ARGUMENT;
  }
  return CONFIG_OK;
}
