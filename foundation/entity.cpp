/*
 * Turns special bytes into entities and entities back into bytes. When escaping, entityInSet picks
 * the bytes to replace and entityWriteChar the text for each, while strbufAppendEscapedSet copies
 * the stretches between them; the functions that return a string measure the result first through
 * entityEscapedLength. Reading back has two strengths: strbufXmlUnescape shrinks a buffer in place
 * and knows five names, whereas entityDecodeString finds entities with entityLength and lets
 * entityCharValue turn names and decimal numbers into bytes. The tables are constant, so calls
 * share no changing state.
 */
#include "foundation/entity.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/strbuf.h"

namespace {

// One name and the Windows-1252 byte it yields. Names are stored without '&' and ';', because
// entityCharValue strips both before it compares.
struct EntityRow {
  const char *name;
  unsigned char code;
};

// The HTML 4 Latin-1 entity names of the codes 161 to 255, in code order.
const char *const kLatin1Names[95] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",
    "plusmn", "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",
    "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",
    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash",
    "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave",
    "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash",
    "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Rows of the exact-case table before the Latin-1 names; searched in order,
// so the first "tilde" (126) wins over the second (152).
const EntityRow kExactHead[] = {
    {"nbsp", 32},    {"sp", 32},      {"excl", 33},   {"quot", 34},    {"num", 35},
    {"dollar", 36},  {"percnt", 37},  {"amp", 38},    {"apos", 39},    {"lpar", 40},
    {"rpar", 41},    {"ast", 42},     {"plus", 43},   {"comma", 44},   {"hyphen", 45},
    {"period", 46},  {"sol", 47},     {"colon", 58},  {"semi", 59},    {"lt", 60},
    {"equals", 61},  {"gt", 62},      {"quest", 63},  {"commat", 64},  {"lsqb", 91},
    {"bsol", 92},    {"rsqb", 93},    {"circ", 94},   {"lowbar", 95},  {"grave", 96},
    {"lcub", 123},   {"verbar", 124}, {"rcub", 125},  {"tilde", 126},  {"euro", 128},
    {"lsquor", 130}, {"fnof", 131},   {"ldquor", 132}, {"hellip", 133}, {"dagger", 134},
    {"Dagger", 135}, {"permil", 137}, {"Scaron", 138}, {"lsaquo", 139}, {"OElig", 140},
    {"lsquo", 145},  {"rsquo", 146},  {"ldquo", 147}, {"rdquo", 148},  {"bull", 149},
    {"ndash", 150},  {"mdash", 151},  {"tilde", 152}, {"trade", 153},  {"scaron", 154},
    {"rsaquo", 155}, {"oelig", 156},  {"Yuml", 159}};

// Rows of the upper-case table before the codes 192 to 255 (whose rows are
// the upper-cased Latin-1 names); every row is tried and the last match wins.
const EntityRow kUpperHead[] = {
    {"QUOT", 34},    {"AMP", 38},     {"LT", 60},      {"GT", 62},      {"NBSP", 32},
    {"IEXCL", 161},  {"CENT", 162},   {"POUND", 163},  {"CURREN", 164}, {"YEN", 165},
    {"BRVBAR", 166}, {"SECT", 167},   {"UML", 168},    {"COPY", 169},   {"ORDF", 170},
    {"LAQNO", 171},  {"NOT", 172},    {"SHY", 173},    {"REG", 174},    {"HIBAR", 175},
    {"DEG", 176},    {"PLUSMN", 177}, {"SUP2", 178},   {"SUP3", 179},   {"ACUTE", 180},
    {"MICRO", 181},  {"PARA", 182},   {"MIDDOT", 183}, {"CEDIL", 184},  {"SUP1", 185},
    {"ORDM", 186},   {"RAQUO", 187},  {"FRAQ14", 188}, {"FRAQ12", 189}, {"FRAQ34", 190},
    {"IQUEST", 191}};

// The 95 and 64 stand for the Latin-1 rows that entityCharValue takes from kLatin1Names. That
// array must keep exactly 95 names in code order, since a name's position gives its code: a
// dropped name would still compile, but shift the later codes and leave a null last entry.
static_assert(sizeof(kExactHead) / sizeof(kExactHead[0]) + 95 == 153, "exact-case table rows");
static_assert(sizeof(kUpperHead) / sizeof(kUpperHead[0]) + 64 == 100, "upper-case table rows");

// True when a and b are equal after ASCII upper-casing of both (no copies are
// made, so looking an entity up never allocates).
bool sameUpperCased(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    // The cast matters because toupper is undefined for negative values, which bytes above 127
    // would be where char is signed.
    int x = std::toupper(static_cast<unsigned char>(a[i]));
    int y = std::toupper(static_cast<unsigned char>(b[i]));
    if (x != y) return false;
  }
  return true;
}

// Tells whether the byte is replaced under the set. Tab, LF and CR are left out of the control
// range, so they pass unchanged in every set. The limit of 125 must agree with the "above 124"
// tests in entityEscapedLength and entityWriteChar; a byte chosen here but not there would be
// written as itself.
bool entityInSet(unsigned char c, int set) {
  bool markup = c == '<' || c == '>' || c == '&';
  bool quote = c == '\'' || c == '"';
  bool control = (c >= 1 && c <= 8) || c == 11 || c == 12 || (c >= 14 && c <= 31);
  bool high = c >= 125;
  switch (set) {
    case ENTITY_SET_XML_QUOTES: return markup || quote || control;
    case ENTITY_SET_XML: return markup || control;
    case ENTITY_SET_CONFIG: return markup || quote || high;
    case ENTITY_SET_ALL: return markup || quote || control || high;
    default: return markup;
  }
}

// Length of the escaped form entityWriteChar writes for the byte.
int32_t entityEscapedLength(unsigned char c) {
  switch (c) {
    case '"': case '\'': return 6;
    case '&': return 5;
    case '<': case '>': return 4;
    // Numeric references start at 125, so they have three digits and six characters, as in
    // "&#233;". Any other byte takes one, including a control byte, which becomes a blank.
    default: return c > 124 ? 6 : 1;
  }
}

// New string: the text escaped with the set; NULL for a NULL or empty text or
// exhausted memory (a buffer that failed to grow on the way never yields a
// shortened result).
char *entityEscapeToString(const char *text, int set) {
  if (!text || !*text) return nullptr;
  int64_t expected = 0;
  for (auto *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
    expected += entityInSet(*p, set) ? entityEscapedLength(*p) : 1;
  // Leaves room for the 16 spare bytes added below, so the cast to int32_t cannot overflow.
  if (expected > INT32_MAX - 64) return nullptr;
  StringBuffer *b = strbufCreateCapacity(int32_t(expected) + 16, nullptr);
  if (!b) return nullptr;
  strbufAppendEscapedSet(b, text, set);
  // A length other than the measured one means that an append failed. This works only while
  // entityEscapedLength matches entityWriteChar: "a<b" measures 1 + 4 + 1 = 6 and must come out as
  // the six bytes "a&lt;b".
  if (b->length != expected) {
    strbufFree(b);
    return nullptr;
  }
  return strbufDetach(b);
}

// Length of the entity starting at the '&' of p ("&name;" or "&#number;"),
// 0 when the bytes there do not form one.
size_t entityLength(const char *p) {
  auto *u = reinterpret_cast<const unsigned char *>(p);
  size_t i = 1;
  if (u[i] == '#') {
    i++;
    if (u[i] == 'x' || u[i] == 'X') {
      i++;
      size_t start = i;
      while (std::isxdigit(u[i])) i++;
      if (i == start) return 0;
    } else {
      size_t start = i;
      while (std::isdigit(u[i])) i++;
      if (i == start) return 0;
    }
  } else {
    if (!std::isalpha(u[i])) return 0;
    while (std::isalnum(u[i])) i++;
  }
  return u[i] == ';' ? i + 1 : 0;
}

}  // namespace

void entityWriteChar(StringBuffer *buffer, unsigned char c) {
  if (!buffer) return;
  switch (c) {
    case '"': strbufAppend(buffer, "&quot;"); return;
    case '&': strbufAppend(buffer, "&amp;"); return;
    case '\'': strbufAppend(buffer, "&apos;"); return;
    case '<': strbufAppend(buffer, "&lt;"); return;
    case '>': strbufAppend(buffer, "&gt;"); return;
    default: break;
  }
  if (c > 124) {
    // The longest reference, "&#255;", needs seven bytes with its terminator.
    char ref[8];
    std::snprintf(ref, sizeof ref, "&#%d;", int(c));
    strbufAppend(buffer, ref);
    return;
  }
  // The replacement by a blank is one-way: reading the text back yields the blank, not the control
  // byte.
  char one = (c >= 32 || c == '\t' || c == '\n' || c == '\r') ? static_cast<char>(c) : ' ';
  strbufAppendBytes(buffer, &one, 1);
}

void strbufAppendEscapedSet(StringBuffer *buffer, const char *text, int set) {
  if (!buffer || !text || !*text) return;
  const char *run = text;
  const char *p = text;
  for (; *p; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (!entityInSet(c, set)) continue;
    // Writes the pending stretch before the entity to keep the order. For "a<b" this appends "a",
    // then "&lt;" follows, run moves to the "b", and the append after the loop writes it.
    if (p > run) strbufAppendBytes(buffer, run, int32_t(p - run));
    entityWriteChar(buffer, c);
    run = p + 1;
  }
  if (p > run) strbufAppendBytes(buffer, run, int32_t(p - run));
}

void strbufAppendXmlEscaped(StringBuffer *buffer, const char *text, int quotes) {
  strbufAppendEscapedSet(buffer, text, quotes ? ENTITY_SET_XML_QUOTES : ENTITY_SET_XML);
}

char *entityEscape(const char *text) { return entityEscapeToString(text, ENTITY_SET_XML); }

char *entityEscapeQuotes(const char *text, int quotes) {
  return entityEscapeToString(text, quotes ? ENTITY_SET_XML_QUOTES : ENTITY_SET_XML);
}

// Stored values need entityDecodeString to read them back: byte 233 is written as "&#233;", which
// entityUnescape would leave as it stands.
char *entityEscapeString(const char *text) {
  return entityEscapeToString(text, ENTITY_SET_CONFIG);
}

void strbufXmlUnescape(StringBuffer *buffer) {
  if (!buffer || !buffer->data || buffer->length <= 0) return;
  static const struct {
    const char *text;
    size_t length;
    char byte;
  } kEntities[] = {{"&amp;", 5, '&'},   {"&lt;", 4, '<'},    {"&gt;", 4, '>'},
                   {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
  char *data = buffer->data;
  size_t n = size_t(buffer->length);
  // The write position w never passes the read position r, since every entity is longer than its
  // byte; that is what makes working in place possible.
  size_t r = 0, w = 0;
  while (r < n) {
    if (data[r] == '&') {
      bool replaced = false;
      for (auto &e : kEntities) {
        // The length test comes first so that memcmp stays inside the buffer when an entity is cut
        // off at its end.
        if (n - r >= e.length && std::memcmp(data + r, e.text, e.length) == 0) {
          data[w++] = e.byte;
          // Reading goes on after the entity, so a produced '&' is not looked at again: "&amp;lt;"
          // becomes "&lt;", not "<".
          r += e.length;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    data[w++] = data[r++];
  }
  // When nothing was replaced, w equals the old length, so the storage must have room for one byte
  // beyond it.
  data[w] = '\0';
  buffer->length = int32_t(w);
}

char *entityUnescape(const char *text) {
  if (!text || !*text) return nullptr;
  StringBuffer *b = strbufCreate(text);
  if (!b) return nullptr;
  if (!b->data) {
    strbufFree(b);
    return nullptr;
  }
  strbufXmlUnescape(b);
  return strbufDetach(b);
}

char *entityDecodeString(const char *text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  // The text's own size is enough, because an entity of at least three bytes becomes one. An empty
  // text gives a new empty string here, not NULL as in entityUnescape.
  auto *out = static_cast<char *>(std::malloc(len + 1));
  if (!out) return nullptr;
  char *w = out;
  for (const char *p = text; *p;) {
    size_t n = *p == '&' ? entityLength(p) : 0;
    // With the blank flag set, the value is never 0, so an entity such as "&#0;" becomes a blank
    // and cannot end the result early.
    if (n > 0) {
      // the entity's ';' is the first one after its '&'
      *w++ = static_cast<char>(entityCharValue(p, 1));
      p += n;
    } else {
      *w++ = *p++;
    }
  }
  *w = '\0';
  return out;
}

// Skips the first byte without checking it, then takes the name up to the ';', or to the end of
// the text when there is none. Exact spelling is tried before the upper-case search so that
// "Eacute" (201) and "eacute" (233) stay distinct.
int entityCharValue(const char *entity, int blank) {
  if (!entity || entity[0] == '\0') return ' ';
  const char *start = entity + 1;
  const char *end = std::strchr(start, ';');
  std::string_view name(start, end ? size_t(end - start) : std::strlen(start));
  if (!name.empty() && name[0] == '#') {
    // strtol stops at the ';' (or earlier), so it reads only the entity's own
    // bytes.
    errno = 0;
    long value = std::strtol(start + 1, nullptr, 10);
    // Rejects numbers that do not fit a byte: "&#300;" gives a blank or 0, depending on the flag.
    if (errno == 0 && value >= 1 && value <= 255) return int(value);
    return blank ? ' ' : 0;
  }
  for (const EntityRow &row : kExactHead)
    if (name == row.name) return row.code;
  for (int i = 0; i < 95; i++)
    if (name == kLatin1Names[i]) return 161 + i;
  // Later matches overwrite earlier ones. "EACUTE" has no exact row; it matches "Eacute" at 201
  // and then "eacute" at 233, so the result is 233. Stopping at the first match would give 201.
  int found = -1;
  for (const EntityRow &row : kUpperHead)
    if (sameUpperCased(name, row.name)) found = row.code;
  for (int code = 192; code <= 255; code++)
    if (sameUpperCased(name, kLatin1Names[code - 161])) found = code;
  // An unknown name gives a blank whatever the flag says, since blank affects only numeric
  // references.
  return found >= 0 ? found : ' ';
}
