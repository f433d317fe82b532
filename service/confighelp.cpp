/*
 * Turns setting descriptors into help documents (plain text, XML or a set of HTML pages) by
 * filling templates that carry markers of the form <!--CFGTAG_NAME-->. A template's item text is
 * cut once into literal pieces and tag names, and rendering then alternates pieces with tag values
 * for each descriptor, while header and footer only get a few document-wide tags replaced by plain
 * search. The flags of the template choose how values are escaped; creation leaves them at zero,
 * so a caller sets them before it renders. On top of this sit the fixed templates, the functions
 * that write the help files, and a command-line hook that writes them and ends the process.
 */
#include "service/confighelp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/entity.h"
#include "foundation/file.h"
#include "foundation/str.h"
#include "foundation/strquote.h"
#include "service/settings.h"

namespace {

// The tag name is whatever stands between these two marks, with no trimming and no change of case.
// cfghelpDocument spells the markers out in full, so a change here has to be made there and in all
// the templates too.
constexpr std::string_view cfghelpOpen = "<!--CFGTAG_";
constexpr std::string_view cfghelpClose = "-->";

// The names of the help documents; they stay empty in this system.
const char *const cfghelpAppName = "";
const char *const cfghelpProductName = "";
const char *const cfghelpProductVersion = "";
const char *const cfghelpProductBuild = "";

// A std::string cannot be built from a null pointer, so descriptor fields that are NULL pass
// through here and become empty text.
std::string cfghelpText(const char *text) { return text ? text : ""; }

// Joins the lines with single blanks, up to the first NULL or SETTING_MAX_LINES, so a completely
// filled array needs no closing NULL. An empty line in the middle still brings its blank: "a", "",
// "b" gives "a", two blanks, "b".
std::string cfghelpLines(const char *const *lines) {
  std::string out;
  for (int i = 0; i < SETTING_MAX_LINES && lines[i]; ++i) {
    if (!out.empty()) out += ' ';
    out += lines[i];
  }
  return out;
}

std::string cfghelpFlag(int32_t flag) { return flag ? "true" : "false"; }

// The decision rests on the type name text alone. The four range tags use it, so the numeric
// limits of a descriptor of another type show as empty text and not as 0.
bool cfghelpIsLong(const SettingDescriptor &d) { return d.typeName && strcmp(d.typeName, "configLong") == 0; }

// KEYNAME: the key without a leading '.', cut at its last '_'.
std::string cfghelpKeyName(const char *key) {
  // Example: ".Max_Rows_0" loses the dot and then "_0", giving "Max_Rows"; "Port" stays as it is.
  // Different keys can end up with the same short name, so links use KEYNAMEINTERNAL, the full
  // key.
  std::string name = cfghelpText(key);
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  size_t cut = name.rfind('_');
  if (cut != std::string::npos) name.erase(cut);
  return name;
}

// The key made a valid XML element name, valid with namespaces too: ':'
// (which would make the part before it an undeclared prefix) becomes '_'
// like every other character a name cannot hold.
std::string cfghelpXmlName(const char *key) {
  std::string name = cfghelpText(key);
  // The name is used for both the start and the end tag of an element, which cannot be empty.
  if (name.empty()) return "_";
  // The name is edited inside the string's own buffer, so its length stays that of the key. The
  // check for "xml" below has to come after the replacements, because only then is the beginning
  // of the name final: "xml:a" becomes "xml_a" and then "_xml_a".
  strMakeXmlName(name.data(), '_');
  for (char &c : name)
    if (c == ':') c = '_';
  // Names beginning with "xml" (any case) are reserved.
  if (name.size() >= 3 && strncasecmp(name.c_str(), "xml", 3) == 0) name = "_" + name;
  return name;
}

// The Unicode character of a Windows-1252 byte from 128 up (0xFFFD for the
// five bytes the code page leaves undefined).
unsigned cfghelpWindows1252(unsigned char c) {
  // Indexed by c - 0x80, so the caller must pass 0x80 or more; a smaller byte would index before
  // the table. From 0xA0 up the code page and Unicode have the same numbers, and the byte is
  // returned unchanged.
  static const unsigned high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  return c < 0xA0 ? high[c - 0x80] : c;
}

// Escapes every markup byte and quote; control bytes other than tab, LF and
// CR become blanks; with references, bytes from 128 become "&#N;".
std::string cfghelpEscape(std::string_view text, bool references) {
  std::string out;
  out.reserve(text.size() + 16);
  // The bytes are taken as unsigned: where char is signed, bytes from 128 up would be negative and
  // would fall under the control byte test.
  for (unsigned char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      // The numeric form is used since the result goes into both HTML and XML, and HTML 4 does not
      // define the name &apos;.
      case '\'': out += "&#39;"; break;
      default:
        // XML 1.0 does not allow these control bytes even as numeric references, so a blank takes
        // their place.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += ' ';
        } else if (c >= 0x80 && references) {
          // Example: byte 0x80 maps to 0x20AC and is written as "&#8364;". Without references the
          // byte goes out as it is, which fits the HTML pages because they declare the
          // windows-1252 charset.
          out += "&#" + std::to_string(cfghelpWindows1252(c)) + ";";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. The searched text must not be empty, as an empty one would
// be found at every step without end.
void cfghelpReplaceAll(std::string &text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Takes over a malloc'ed text and releases it. NULL becomes an empty string, so a caller that has
// to notice a failure must test the pointer before it calls this.
std::string cfghelpFree(char *text) {
  std::string out = text ? text : "";
  free(text);
  return out;
}

// A tag value passed through the template's escaping.
std::string cfghelpEscapeValue(const HelpTemplate &t, const std::string &value, bool helpText) {
  // Escaping comes first and the \otag and \ctag words second; the other way round, the brackets
  // they stand for would be escaped as well. A help text "\otagb\ctag a<b" gives "<b> a&lt;b".
  // Wrapping comes last and therefore counts the escaped length; the line feeds it puts in are
  // ordinary white space to a browser.
  if (t.html) {
    std::string out = cfghelpEscape(value, false);
    cfghelpReplaceAll(out, "\\otag", "<");
    cfghelpReplaceAll(out, "\\ctag", ">");
    return cfghelpFree(cfghelpWrap(out.c_str(), CFGHELP_WRAP_WIDTH));
  }
  // The flags are tested in a fixed order and the first one set decides alone: html, xml,
  // escapeSigils, escapeBackslash.
  if (t.xml) return cfghelpEscape(value, true);
  if (t.escapeSigils) return cfghelpFree(strEscapeBackslashSigils(value.c_str()));
  if (t.escapeBackslash) return cfghelpFree(strEscapeBackslash(value.c_str()));
  // With no flag set, only the description, short description and comment get markup escaping;
  // other values are passed on untouched.
  if (helpText) return cfghelpEscape(value, false);
  return value;
}

// The raw value of one tag for a descriptor; helpText is set for the help
// texts. False for an unknown tag (which renders as nothing).
bool cfghelpTagValue(const SettingDescriptor &d, const std::string &tag, const char *moduleToShow,
                     const char *subsectionToShow, std::string *value, bool *helpText) {
  *helpText = false;
  struct TextTag {
    const char *name;
    const char *SettingDescriptor::*field;
  };
  // Tags that simply copy a text field of the descriptor. A new text field needs only a row here;
  // values that must be computed go into the chain below.
  static const TextTag texts[] = {
      {"MODULE", &SettingDescriptor::module},
      {"SUBSECTION", &SettingDescriptor::subsection},
      {"SUBSECTIONINTERNAL", &SettingDescriptor::subsection},
      {"ALLOWEDSECTIONS", &SettingDescriptor::allowedSections},
      {"TYPE", &SettingDescriptor::typeName},
      {"VALIDATION", &SettingDescriptor::validation},
      {"EXAMPLE", &SettingDescriptor::example},
      {"DEFAULT", &SettingDescriptor::defaultValue},
      {"SEEALSO", &SettingDescriptor::seeAlso},
      {"REQUIRED", &SettingDescriptor::required},
      {"ADDITIONALREQUIREDDESC", &SettingDescriptor::additionalRequiredDesc},
      {"ALLOWEDWILD", &SettingDescriptor::allowedPatterns},
      {"ALLOWEDNOTWILD", &SettingDescriptor::allowedNotPatterns},
      {"ALLOWEDALERT", &SettingDescriptor::allowedAlert},
      {"RECOMMENDEDWILD", &SettingDescriptor::recommendedPatterns},
      {"RECOMMENDEDNOTWILD", &SettingDescriptor::recommendedNotPatterns},
      {"RECOMMENDEDALERT", &SettingDescriptor::recommendedAlert},
      {"ALLOWEDSELECTORTOKENS", &SettingDescriptor::selectorTokens},
      {"ALLOWEDFLAGTOKENS", &SettingDescriptor::flagTokens},
      {"ALLOWEDFLAGVALUES", &SettingDescriptor::flagValues},
      {"ACTIONPARAMSCSV", &SettingDescriptor::actionParams},
      {"ACTIONPARAMSDESCCSV", &SettingDescriptor::actionParamsDesc},
      {"ACTIONPARAMSREQUIREDCSV", &SettingDescriptor::actionParamsRequired},
  };
  // The comparison is exact and case-sensitive, so "Module" does not find "MODULE".
  for (const TextTag &t : texts) {
    if (tag == t.name) {
      *value = cfghelpText(d.*t.field);
      return true;
    }
  }
  // Values that are computed or do not come from a plain text field. The three that join line
  // arrays also set helpText, which matters to a template without flags.
  if (tag == "KEYNAME") {
    *value = cfghelpKeyName(d.keyName);
  } else if (tag == "KEYNAMEINTERNAL") {
    *value = cfghelpText(d.keyName);
  } else if (tag == "KEYNAMEXML") {
    *value = cfghelpXmlName(d.keyName);
  } else if (tag == "DESCRIPTION") {
    *value = cfghelpLines(d.description);
    *helpText = true;
  } else if (tag == "SHORTDESCRIPTION") {
    *value = cfghelpLines(d.shortDescription);
    *helpText = true;
  } else if (tag == "CFGCOMMENT") {
    *value = cfghelpLines(d.comment);
    *helpText = true;
  } else if (tag == "STRUCTURAL") {
    *value = cfghelpFlag(d.structural);
  } else if (tag == "NUMBERED") {
    *value = cfghelpFlag(d.numbered);
  } else if (tag == "ALLOWEDMIN") {
    *value = cfghelpIsLong(d) ? std::to_string(d.allowedMin) : "";
  } else if (tag == "ALLOWEDMAX") {
    *value = cfghelpIsLong(d) ? std::to_string(d.allowedMax) : "";
  } else if (tag == "RECOMMENDEDMIN") {
    *value = cfghelpIsLong(d) ? std::to_string(d.recommendedMin) : "";
  } else if (tag == "RECOMMENDEDMAX") {
    *value = cfghelpIsLong(d) ? std::to_string(d.recommendedMax) : "";
  } else if (tag == "MODULETOSHOW") {
    *value = cfghelpText(moduleToShow);
  } else if (tag == "SUBSECTIONTOSHOW") {
    *value = cfghelpText(subsectionToShow);
  } else {
    // The document tags, such as NUMKEYS and APPNAME, also end here when they stand in an item,
    // because only cfghelpDocument knows them.
    value->clear();
    return false;
  }
  return true;
}

// The header or footer with the document tags replaced.
std::string cfghelpDocument(const HelpTemplate &t, const char *text, int32_t count) {
  // Just these five tags are replaced. An item tag placed in a header or footer stays in the
  // output as the literal marker.
  std::string out = cfghelpText(text);
  // Names go through the same escaping as item values; the count needs none, being only digits.
  auto name = [&t](const char *v) { return cfghelpEscapeValue(t, v, false); };
  cfghelpReplaceAll(out, "<!--CFGTAG_NUMKEYS-->", std::to_string(count));
  cfghelpReplaceAll(out, "<!--CFGTAG_APPNAME-->", name(cfghelpAppName));
  cfghelpReplaceAll(out, "<!--CFGTAG_PRODUCTNAME-->", name(cfghelpProductName));
  cfghelpReplaceAll(out, "<!--CFGTAG_PRODUCTVERSION-->", name(cfghelpProductVersion));
  cfghelpReplaceAll(out, "<!--CFGTAG_PRODUCTBUILD-->", name(cfghelpProductBuild));
  return out;
}

void cfghelpRenderItem(const HelpTemplate &t, const SettingDescriptor &source, const char *moduleToShow,
                       const char *subsectionToShow, std::string &out) {
  // Works on a copy because the source is const and the recommended maximum may have to be
  // lowered. With allowedMax 100 and recommendedMax 5000 the help shows 100 for both. The copy is
  // shallow, so its texts are still those of the source.
  SettingDescriptor d = source;
  if (d.recommendedMax > d.allowedMax) d.recommendedMax = d.allowedMax;
  // Each tag has the literal piece with the same index before it. A tag without a value adds
  // nothing, but the pieces around it are still written.
  for (int32_t i = 0; i < t.tagCount; ++i) {
    out += t.pieces[i];
    std::string value;
    bool helpText = false;
    if (cfghelpTagValue(d, t.tags[i], moduleToShow, subsectionToShow, &value, &helpText)) {
      out += cfghelpEscapeValue(t, value, helpText);
    }
  }
  // There is one piece more than there are tags; this is the text behind the last tag, or the
  // whole item when it has no tags.
  out += t.pieces[t.tagCount];
}

}  // namespace

// Cuts the item into pieces and tags: "Key: <!--CFGTAG_TYPE-->;" gives the pieces "Key: " and ";"
// and the tag "TYPE". The result is NULL without an item or without memory; otherwise the caller
// owns it and releases it with cfghelpFreeTemplate.
HelpTemplate *cfghelpCreateTemplate(const char *header, const char *item, const char *footer) {
  if (!item) return nullptr;
  std::vector<std::string> pieces;
  std::vector<std::string> tags;
  std::string_view rest(item);
  // Collects text for the next piece across several rounds, since a marker without an end of its
  // own is added here and the scan goes on.
  std::string literal;
  for (;;) {
    size_t at = rest.find(cfghelpOpen);
    if (at == std::string_view::npos) break;
    size_t end = rest.find(cfghelpClose, at + cfghelpOpen.size());
    // With no closing mark anywhere behind it, this marker and everything after it are literal
    // text.
    if (end == std::string_view::npos) break;
    // A marker whose "-->" comes only after the next marker has no end of its
    // own: it stays text, and the next marker is read as a tag of its own.
    size_t next = rest.find(cfghelpOpen, at + cfghelpOpen.size());
    if (next != std::string_view::npos && next < end) {
      // The skipped part, unfinished marker included, is kept for the next piece. The search for
      // the next marker began behind the current one, so at least one marker length is removed and
      // the loop always moves forward.
      literal.append(rest.substr(0, next));
      rest.remove_prefix(next);
      continue;
    }
    literal.append(rest.substr(0, at));
    pieces.push_back(literal);
    literal.clear();
    tags.emplace_back(rest.substr(at + cfghelpOpen.size(), end - at - cfghelpOpen.size()));
    rest.remove_prefix(end + cfghelpClose.size());
  }
  literal.append(rest);
  // Pushed even when empty, which keeps the rule that pieces number exactly tags plus one.
  // Rendering and freeing both rely on it.
  pieces.push_back(literal);

  // Zeroed memory leaves all escaping flags off and all pointers NULL, so a half-built template
  // can be handed to cfghelpFreeTemplate.
  auto *t = static_cast<HelpTemplate *>(calloc(1, sizeof(HelpTemplate)));
  if (!t) return nullptr;
  t->header = strDup(header ? header : "");
  t->footer = strDup(footer ? footer : "");
  t->item = strDup(item);
  // Set before the arrays are filled, because cfghelpFreeTemplate uses it to walk them when a
  // later allocation fails.
  t->tagCount = static_cast<int32_t>(tags.size());
  t->pieces = static_cast<char **>(calloc(pieces.size(), sizeof(char *)));
  // One extra element avoids a request for zero bytes, for which calloc may return NULL; a
  // template without tags would then look like a lack of memory.
  t->tags = static_cast<char **>(calloc(tags.size() + 1, sizeof(char *)));
  bool ok = t->header && t->footer && t->item && t->pieces && t->tags;
  // Both loops stop at the first failed copy; the entries not reached stay NULL, which free
  // accepts.
  for (size_t i = 0; ok && i < pieces.size(); ++i) ok = (t->pieces[i] = strDup(pieces[i].c_str())) != nullptr;
  for (size_t i = 0; ok && i < tags.size(); ++i) ok = (t->tags[i] = strDup(tags[i].c_str())) != nullptr;
  if (!ok) {
    cfghelpFreeTemplate(&t);
    return nullptr;
  }
  t->headerLength = static_cast<int32_t>(strlen(t->header));
  t->footerLength = static_cast<int32_t>(strlen(t->footer));
  t->itemLength = static_cast<int32_t>(strlen(t->item));
  return t;
}

// Accepts a NULL holder or a holder of NULL, and clears the caller's pointer so that a second call
// does nothing.
void cfghelpFreeTemplate(HelpTemplate **tmpl) {
  if (!tmpl || !*tmpl) return;
  HelpTemplate *t = *tmpl;
  if (t->pieces) {
    // The bound is inclusive because of the one piece more than tags.
    for (int32_t i = 0; i <= t->tagCount; ++i) free(t->pieces[i]);
  }
  if (t->tags) {
    for (int32_t i = 0; i < t->tagCount; ++i) free(t->tags[i]);
  }
  free(t->pieces);
  free(t->tags);
  free(t->header);
  free(t->footer);
  free(t->item);
  free(t);
  *tmpl = nullptr;
}

// Renders header, items and footer into a new string in *out. An index of -1 takes all
// descriptors, an index from 0 just that one. The result is 1 only when the item has tags: a
// tagless template returns 0 although *out was written, so callers here look at the text pointer
// to detect a failure.
int cfghelpRender(int32_t count, const SettingDescriptor *descriptors, int32_t index, const HelpTemplate *tmpl,
                  char **out, const char *moduleToShow, const char *subsectionToShow) {
  // For refused arguments *out is left alone, so callers start it at NULL. With a count of 0 the
  // index 0 is still accepted and gives just header and footer for an item with tags.
  if (!tmpl || !out || count < 0 || (count > 0 && !descriptors) || index < -1 || index >= std::max(count, 1)) {
    return 0;
  }
  std::string text = cfghelpDocument(*tmpl, tmpl->header, count);
  // An item without tags would be the same for every descriptor, so it is written once, whatever
  // the count. The frame page and the head of the index page depend on this.
  if (tmpl->tagCount == 0) {
    text += tmpl->item;
  } else if (index >= 0) {
    // The test matters for count 0 with index 0, where descriptors may be NULL.
    if (index < count) cfghelpRenderItem(*tmpl, descriptors[index], moduleToShow, subsectionToShow, text);
  } else {
    for (int32_t i = 0; i < count; ++i) cfghelpRenderItem(*tmpl, descriptors[i], moduleToShow, subsectionToShow, text);
  }
  text += cfghelpDocument(*tmpl, tmpl->footer, count);
  *out = strDup(text.c_str());
  return tmpl->tagCount > 0 ? 1 : 0;
}

// Without names to show, the tags MODULETOSHOW and SUBSECTIONTOSHOW render as empty text.
int cfghelpRenderDefault(int32_t count, const SettingDescriptor *descriptors, int32_t index,
                         const HelpTemplate *tmpl, char **out) {
  return cfghelpRender(count, descriptors, index, tmpl, out, nullptr, nullptr);
}

int cfghelpRenderAll(int32_t count, const SettingDescriptor *descriptors, const HelpTemplate *tmpl, char **out) {
  return cfghelpRender(count, descriptors, -1, tmpl, out, nullptr, nullptr);
}

// Breaks lines by turning blanks into line feeds, so the length never changes. With width 5, "aaa
// bbb ccc" reaches offset 5 inside "bbb", breaks at the blank at 3, then does the same at 7,
// giving three lines. A word longer than the width is never split; its line ends at the next
// blank.
char *cfghelpWrap(const char *text, int width) {
  if (!text) return nullptr;
  if (width < 1) return strDup(text);
  std::string out(text);
  size_t lineStart = 0;
  size_t lastBlank = std::string::npos;
  for (size_t i = 0; i < out.size(); ++i) {
    // An existing line feed starts a new line, and a blank remembered from the line before must
    // not be used for it.
    if (out[i] == '\n') {
      lineStart = i + 1;
      lastBlank = std::string::npos;
      continue;
    }
    if (out[i] == ' ') lastBlank = i;
    // A blank standing at the very start of a line is not used, since breaking there would only
    // make an empty line.
    if (i - lineStart >= static_cast<size_t>(width) && lastBlank != std::string::npos && lastBlank > lineStart) {
      out[lastBlank] = '\n';
      // No blank lies between the break and i, because the break was at the latest one. The
      // remembered position can therefore be dropped and the scan continues without going back.
      lineStart = lastBlank + 1;
      lastBlank = std::string::npos;
    }
  }
  return strDup(out.c_str());
}

// ---- The help files ----

namespace {

// Headers and footers may use only the tags that cfghelpDocument replaces.
const char cfghelpTextHeader[] =
    "Configuration Settings for <!--CFGTAG_APPNAME-->, version: <!--CFGTAG_PRODUCTVERSION-->\n"
    "This module supports the following configuration settings:\n\n";

// One block per setting. The tag names must match those in cfghelpTagValue exactly, as a misspelt
// one gives no error and just leaves its place empty. For a type other than configLong the range
// lines show only the word "to".
const char cfghelpTextItem[] =
    "    Key: <!--CFGTAG_KEYNAME-->\n"
    "    Module: <!--CFGTAG_MODULE-->\n"
    "    SubSection: <!--CFGTAG_SUBSECTION-->\n"
    "    Description: <!--CFGTAG_DESCRIPTION-->\n"
    "    ShortDescription: <!--CFGTAG_SHORTDESCRIPTION-->\n"
    "    Type: <!--CFGTAG_TYPE-->\n"
    "    Structural: <!--CFGTAG_STRUCTURAL-->\n"
    "    Default Value: <!--CFGTAG_DEFAULT-->\n"
    "    Allowed in Section: <!--CFGTAG_ALLOWEDSECTIONS-->\n"
    "    Allowed Range: <!--CFGTAG_ALLOWEDMIN--> to <!--CFGTAG_ALLOWEDMAX-->\n"
    "    Allowed Selector Tokens: <!--CFGTAG_ALLOWEDSELECTORTOKENS-->\n"
    "    Allowed Flag Tokens: <!--CFGTAG_ALLOWEDFLAGTOKENS-->\n"
    "    Allowed Flag Values: <!--CFGTAG_ALLOWEDFLAGVALUES-->\n"
    "    Allowed Values: Must Match <!--CFGTAG_ALLOWEDWILD-->  Can't Match <!--CFGTAG_ALLOWEDNOTWILD-->\n"
    "    Allowed Comments: <!--CFGTAG_ALLOWEDALERT-->\n"
    "    Recommended Range: <!--CFGTAG_RECOMMENDEDMIN--> to <!--CFGTAG_RECOMMENDEDMAX-->\n"
    "    Recommended Values: Must Match <!--CFGTAG_RECOMMENDEDWILD-->  Can't Match "
    "<!--CFGTAG_RECOMMENDEDNOTWILD-->\n"
    "    Recommended Comments: <!--CFGTAG_RECOMMENDEDALERT-->\n"
    "\n"
    "    Numbered: <!--CFGTAG_NUMBERED-->\n"
    "\n"
    "    See Also: <!--CFGTAG_SEEALSO-->\n"
    "\n\n";

// There is no XML declaration, so readers take the document as UTF-8. This is why values in XML
// templates write bytes from 128 up as character references.
const char cfghelpXmlHeader[] = "<configsettingdescriptors>\n";
const char cfghelpXmlFooter[] = "</configsettingdescriptors>\n";
// KEYNAMEXML appears in both the first and the last line, so start and end tag always agree. The
// outer angle brackets belong to the element and become part of the literal pieces.
const char cfghelpXmlItem[] =
    "<<!--CFGTAG_KEYNAMEXML-->>\n"
    "<module><!--CFGTAG_MODULE--></module>\n"
    "<subsection><!--CFGTAG_SUBSECTION--></subsection>\n"
    "<description><!--CFGTAG_DESCRIPTION--></description>\n"
    "<shortdescription><!--CFGTAG_SHORTDESCRIPTION--></shortdescription>\n"
    "<example><!--CFGTAG_EXAMPLE--></example>\n"
    "<type><!--CFGTAG_TYPE--></type>\n"
    "<structural><!--CFGTAG_STRUCTURAL--></structural>\n"
    "<default><!--CFGTAG_DEFAULT--></default>\n"
    "<allowedsections><!--CFGTAG_ALLOWEDSECTIONS--></allowedsections>\n"
    "<allowedmin><!--CFGTAG_ALLOWEDMIN--></allowedmin>\n"
    "<allowedmax><!--CFGTAG_ALLOWEDMAX--></allowedmax>\n"
    "<allowedselectortokens><!--CFGTAG_ALLOWEDSELECTORTOKENS--></allowedselectortokens>\n"
    "<allowedflagtokens><!--CFGTAG_ALLOWEDFLAGTOKENS--></allowedflagtokens>\n"
    "<allowedflagvalues><!--CFGTAG_ALLOWEDFLAGVALUES--></allowedflagvalues>\n"
    "<allowedwild><!--CFGTAG_ALLOWEDWILD--></allowedwild>\n"
    "<allowednotwild><!--CFGTAG_ALLOWEDNOTWILD--></allowednotwild>\n"
    "<allowedalert><!--CFGTAG_ALLOWEDALERT--></allowedalert>\n"
    "<recommendedmin><!--CFGTAG_RECOMMENDEDMIN--></recommendedmin>\n"
    "<recommendedmax><!--CFGTAG_RECOMMENDEDMAX--></recommendedmax>\n"
    "<recommendedwild><!--CFGTAG_RECOMMENDEDWILD--></recommendedwild>\n"
    "<recommendednotwild><!--CFGTAG_RECOMMENDEDNOTWILD--></recommendednotwild>\n"
    "<recommendedalert><!--CFGTAG_RECOMMENDEDALERT--></recommendedalert>\n"
    "<numbered><!--CFGTAG_NUMBERED--></numbered>\n"
    "<seealso><!--CFGTAG_SEEALSO--></seealso>\n"
    "</<!--CFGTAG_KEYNAMEXML-->>\n";

// Leaves the head element open: each user adds its title, closes the head and opens the body. The
// declared charset must stay in step with cfghelpEscapeValue, which puts bytes from 128 up into
// HTML unchanged.
const char cfghelpHtmlHead[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
    "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
    "<link rel=\"stylesheet\" type=\"text/css\" href=\"morvenda.css\">\n";

// The frame sources must be the file names that cfghelpWriteFiles uses, and the frame name
// "Settings" is the target of the links in the index.
const char cfghelpMainPage[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Frameset//EN\">\n"
    "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
    "<title>Configuration Settings for <!--CFGTAG_APPNAME-->, version <!--CFGTAG_PRODUCTVERSION--></title>\n"
    "</head>\n"
    "<frameset cols=\"350,*\">\n"
    "<frame name=\"Index\" src=\"cfgindex.html\">\n"
    "<frame name=\"Settings\" src=\"cfghelp.html\">\n"
    "<noframes><body><p><a href=\"cfgindex.html\">Index</a> <a href=\"cfghelp.html\">Settings</a></p></body>"
    "</noframes>\n"
    "</frameset>\n</html>\n";

// The link uses the full key, the same tag that cfghelpPageItem uses for its anchor, while the
// visible text is the shortened name. The two group cells take the names passed to cfghelpRender,
// not the descriptor's own, so they can be left blank.
const char cfghelpIndexItem[] =
    "<tr><td class=\"module\"><!--CFGTAG_MODULETOSHOW--></td>"
    "<td class=\"subsection\"><!--CFGTAG_SUBSECTIONTOSHOW--></td>"
    "<td class=\"key\"><a href=\"cfghelp.html#<!--CFGTAG_KEYNAMEINTERNAL-->\" target=\"Settings\">"
    "<!--CFGTAG_KEYNAME--></a></td></tr>\n";

// One table per setting, opened by the anchor that the index links to. Unlike the text and XML
// items, this one also shows CFGCOMMENT.
const char cfghelpPageItem[] =
    "<a name=\"<!--CFGTAG_KEYNAMEINTERNAL-->\"></a>\n"
    "<table class=\"setting\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n"
    "<tr><th class=\"key\" colspan=\"2\"><!--CFGTAG_KEYNAME--></th></tr>\n"
    "<tr><td class=\"label\">Module</td><td class=\"value\"><!--CFGTAG_MODULE--></td></tr>\n"
    "<tr><td class=\"label\">SubSection</td><td class=\"value\"><!--CFGTAG_SUBSECTION--></td></tr>\n"
    "<tr><td class=\"label\">Description</td><td class=\"value\"><!--CFGTAG_DESCRIPTION--></td></tr>\n"
    "<tr><td class=\"label\">Short Description</td><td class=\"value\"><!--CFGTAG_SHORTDESCRIPTION--></td></tr>\n"
    "<tr><td class=\"label\">Example</td><td class=\"value\"><!--CFGTAG_EXAMPLE--></td></tr>\n"
    "<tr><td class=\"label\">Type</td><td class=\"value\"><!--CFGTAG_TYPE--></td></tr>\n"
    "<tr><td class=\"label\">Structural</td><td class=\"value\"><!--CFGTAG_STRUCTURAL--></td></tr>\n"
    "<tr><td class=\"label\">Default Value</td><td class=\"value\"><!--CFGTAG_DEFAULT--></td></tr>\n"
    "<tr><td class=\"label\">Allowed in Section</td><td class=\"value\"><!--CFGTAG_ALLOWEDSECTIONS--></td></tr>\n"
    "<tr><td class=\"label\">Allowed Range</td><td class=\"value\"><!--CFGTAG_ALLOWEDMIN--> to "
    "<!--CFGTAG_ALLOWEDMAX--></td></tr>\n"
    "<tr><td class=\"label\">Allowed Selector Tokens</td><td class=\"value\"><!--CFGTAG_ALLOWEDSELECTORTOKENS-->"
    "</td></tr>\n"
    "<tr><td class=\"label\">Allowed Flag Tokens</td><td class=\"value\"><!--CFGTAG_ALLOWEDFLAGTOKENS--></td></tr>\n"
    "<tr><td class=\"label\">Allowed Flag Values</td><td class=\"value\"><!--CFGTAG_ALLOWEDFLAGVALUES--></td></tr>\n"
    "<tr><td class=\"label\">Allowed Values</td><td class=\"value\">Must Match <!--CFGTAG_ALLOWEDWILD-->"
    "<br>Can't Match <!--CFGTAG_ALLOWEDNOTWILD--></td></tr>\n"
    "<tr><td class=\"label\">Allowed Comments</td><td class=\"value\"><!--CFGTAG_ALLOWEDALERT--></td></tr>\n"
    "<tr><td class=\"label\">Recommended Range</td><td class=\"value\"><!--CFGTAG_RECOMMENDEDMIN--> to "
    "<!--CFGTAG_RECOMMENDEDMAX--></td></tr>\n"
    "<tr><td class=\"label\">Recommended Values</td><td class=\"value\">Must Match <!--CFGTAG_RECOMMENDEDWILD-->"
    "<br>Can't Match <!--CFGTAG_RECOMMENDEDNOTWILD--></td></tr>\n"
    "<tr><td class=\"label\">Recommended Comments</td><td class=\"value\"><!--CFGTAG_RECOMMENDEDALERT--></td></tr>\n"
    "<tr><td class=\"label\">Numbered</td><td class=\"value\"><!--CFGTAG_NUMBERED--></td></tr>\n"
    "<tr><td class=\"label\">Comment</td><td class=\"value\"><!--CFGTAG_CFGCOMMENT--></td></tr>\n"
    "<tr><td class=\"label\">See Also</td><td class=\"value\"><!--CFGTAG_SEEALSO--></td></tr>\n"
    "</table>\n<br>\n";

// The class names are those used in the index, settings and guide pages; renaming one means
// changing it in those texts as well.
const char cfghelpStyleSheet[] =
    "body { font-family: Verdana, Arial, sans-serif; font-size: 10pt; background: #ffffff; color: #000000; }\n"
    "h1 { font-size: 14pt; }\n"
    "table.index { border-collapse: collapse; }\n"
    "table.setting { border-collapse: collapse; margin-bottom: 8px; }\n"
    "th.key { background: #336699; color: #ffffff; text-align: left; }\n"
    "td.label { background: #e6eef7; font-weight: bold; width: 25%; vertical-align: top; }\n"
    "td.value { vertical-align: top; }\n"
    "td.module { font-weight: bold; }\n"
    "td.subsection { font-style: italic; }\n"
    "td.key { padding-left: 8px; }\n";

// Explains the rows of cfghelpPageItem, so a row added there needs an entry here. It begins inside
// the head element and must follow cfghelpHtmlHead; it is written without rendering, so tags in it
// would not be replaced.
const char cfghelpGuidePage[] =
    "<title>Configuration Help Guide</title>\n</head>\n<body>\n"
    "<h1>Configuration Help Guide</h1>\n"
    "<table class=\"setting\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n"
    "<tr><td class=\"label\">Module</td><td class=\"value\">The part of the program that reads the setting."
    "</td></tr>\n"
    "<tr><td class=\"label\">SubSection</td><td class=\"value\">The group of settings within the module.</td></tr>\n"
    "<tr><td class=\"label\">Description</td><td class=\"value\">What the setting does.</td></tr>\n"
    "<tr><td class=\"label\">Short Description</td><td class=\"value\">A one-line summary.</td></tr>\n"
    "<tr><td class=\"label\">Example</td><td class=\"value\">A sample line for the configuration file.</td></tr>\n"
    "<tr><td class=\"label\">Type</td><td class=\"value\">How the value is read: configString, configBool, "
    "configLong, configSelector, configFlag or configURL.</td></tr>\n"
    "<tr><td class=\"label\">Structural</td><td class=\"value\">Whether an existing index keeps the value it was "
    "created with; a different configured value is replaced by the stored one.</td></tr>\n"
    "<tr><td class=\"label\">Default Value</td><td class=\"value\">The value used when the key is absent."
    "</td></tr>\n"
    "<tr><td class=\"label\">Allowed in Section</td><td class=\"value\">The sections (patterns) in which the key "
    "may stand.</td></tr>\n"
    "<tr><td class=\"label\">Allowed Range</td><td class=\"value\">The lowest and highest accepted number; values "
    "outside are clamped.</td></tr>\n"
    "<tr><td class=\"label\">Allowed Selector Tokens</td><td class=\"value\">The only accepted words.</td></tr>\n"
    "<tr><td class=\"label\">Allowed Flag Tokens</td><td class=\"value\">Accepted flag words.</td></tr>\n"
    "<tr><td class=\"label\">Allowed Flag Values</td><td class=\"value\">Accepted flag bits; a number sharing a "
    "bit with one of them is accepted.</td></tr>\n"
    "<tr><td class=\"label\">Allowed Values</td><td class=\"value\">Patterns a value must match (and, for "
    "information, patterns it must not match); other values are replaced by the default.</td></tr>\n"
    "<tr><td class=\"label\">Allowed Comments</td><td class=\"value\">The note shown when a value is not allowed."
    "</td></tr>\n"
    "<tr><td class=\"label\">Recommended Range</td><td class=\"value\">The normal lowest and highest number; "
    "values outside are kept with a warning.</td></tr>\n"
    "<tr><td class=\"label\">Recommended Values</td><td class=\"value\">Patterns of the normal values.</td></tr>\n"
    "<tr><td class=\"label\">Recommended Comments</td><td class=\"value\">The note shown when a value is not a "
    "normal one.</td></tr>\n"
    "<tr><td class=\"label\">Numbered</td><td class=\"value\">Whether the key is read as a numbered family "
    "(Key0, Key1, ...).</td></tr>\n"
    "<tr><td class=\"label\">Comment</td><td class=\"value\">Further notes.</td></tr>\n"
    "<tr><td class=\"label\">See Also</td><td class=\"value\">Related settings.</td></tr>\n"
    "</table>\n</body>\n</html>\n";

// Renders with a template made of the texts; false when that fails.
bool cfghelpRenderWith(const char *header, const char *item, const char *footer, int xml, int html,
                       int32_t count, const SettingDescriptor *descriptors, std::string *out) {
  HelpTemplate *t = cfghelpCreateTemplate(header, item, footer);
  if (!t) return false;
  // The flags have to be set between creation and rendering, as creation leaves them zero and
  // values are escaped during rendering.
  t->xml = xml;
  t->html = html;
  char *text = nullptr;
  // The result is not used because it is 0 for items without tags too; whether text was produced
  // is what tells success.
  cfghelpRenderAll(count, descriptors, t, &text);
  cfghelpFreeTemplate(&t);
  if (!text) return false;
  *out = cfghelpFree(text);
  return true;
}

// The index page: keys grouped by module and subsection, each group's names
// shown once at its first key.
bool cfghelpIndexPage(int32_t count, const SettingDescriptor *descriptors, std::string *out) {
  std::string header = std::string(cfghelpHtmlHead) +
                       "<title>Configuration Settings for <!--CFGTAG_APPNAME--></title>\n</head>\n<body>\n"
                       "<h1>Configuration Settings for <!--CFGTAG_APPNAME-->, version "
                       "<!--CFGTAG_PRODUCTVERSION--></h1>\n"
                       "<p><!--CFGTAG_NUMKEYS--> settings. <a href=\"cfghelpguide.html\" target=\"Settings\">"
                       "Guide</a></p>\n<table class=\"index\">\n";
  // Without header and footer each call of cfghelpRender yields one bare table row. The page
  // around the rows is rendered separately at the end.
  HelpTemplate *t = cfghelpCreateTemplate(nullptr, cfghelpIndexItem, nullptr);
  if (!t) return false;
  t->html = 1;
  // Sorts positions instead of descriptors, which are const and belong to the caller. The count
  // must not be negative.
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
  auto key = [descriptors](int32_t i) {
    return std::make_pair(cfghelpText(descriptors[i].module), cfghelpText(descriptors[i].subsection));
  };
  // Orders by module, then subsection, then full key, comparing bytes, so upper case comes before
  // lower case. Settings of one group must be neighbours, or the group's names would appear again
  // for each separate run; equal entries keep their given order.
  std::stable_sort(order.begin(), order.end(), [&key, descriptors](int32_t a, int32_t b) {
    auto ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return cfghelpText(descriptors[a].keyName) < cfghelpText(descriptors[b].keyName);
  });
  std::string body;
  bool ok = true;
  std::string lastModule, lastSubsection;
  for (size_t n = 0; ok && n < order.size(); ++n) {
    auto [module, subsection] = key(order[n]);
    bool newModule = n == 0 || module != lastModule;
    // A new module always shows its subsection again, even if the name is unchanged. For the rows
    // A/x, A/x, B/x the first and third show both names and the second shows neither.
    bool newSubsection = newModule || subsection != lastSubsection;
    char *row = nullptr;
    // NULL stands for a name already shown and renders as an empty cell.
    cfghelpRender(count, descriptors, order[n], t, &row, newModule ? module.c_str() : nullptr,
                  newSubsection ? subsection.c_str() : nullptr);
    if (!row) ok = false;
    body += cfghelpFree(row);
    lastModule = module;
    lastSubsection = subsection;
  }
  // Released before the result is looked at, so the failure return below does not leak the
  // template.
  cfghelpFreeTemplate(&t);
  // The page around the rows: the header's document tags filled in.
  std::string head;
  // The empty item has no tags, so this render yields just the header with its document tags
  // filled in, among them the number of settings.
  if (!ok || !cfghelpRenderWith(header.c_str(), "", nullptr, 0, 1, count, descriptors, &head)) return false;
  *out = head + body + "</table>\n</body>\n</html>\n";
  return true;
}

// With no directory, NULL or empty, the bare name is used and the file goes to the current
// directory.
bool cfghelpWriteOne(const char *directory, const char *name, const std::string &text) {
  std::string path = directory && *directory ? std::string(directory) + "/" + name : std::string(name);
  return fileWriteAll(path.c_str(), text.data(), static_cast<int64_t>(text.size())) == 1;
}

}  // namespace

// Needs at least one descriptor, unlike cfghelpWriteFiles, which also writes documents for none.
// On success *out is a new string that the caller releases with free.
int cfghelpXml(int32_t count, const SettingDescriptor *descriptors, char **out) {
  if (!out || count < 1 || !descriptors) return 0;
  std::string text;
  if (!cfghelpRenderWith(cfghelpXmlHeader, cfghelpXmlItem, cfghelpXmlFooter, 1, 0, count, descriptors, &text)) {
    return 0;
  }
  *out = strDup(text.c_str());
  return *out ? 1 : 0;
}

// Returns 0 when all files of the form were written and -1 for bad arguments, an unknown form or
// any failure. The text and XML forms make one file each, the HTML form five.
int cfghelpWriteFiles(int form, int32_t count, const SettingDescriptor *descriptors, const char *directory) {
  if (count < 0 || (count > 0 && !descriptors)) return -1;
  std::string text;
  if (form == CFGHELP_FORM_TEXT) {
    if (!cfghelpRenderWith(cfghelpTextHeader, cfghelpTextItem, nullptr, 0, 0, count, descriptors, &text)) return -1;
    return cfghelpWriteOne(directory, "cfghelp.txt", text) ? 0 : -1;
  }
  if (form == CFGHELP_FORM_XML) {
    if (!cfghelpRenderWith(cfghelpXmlHeader, cfghelpXmlItem, cfghelpXmlFooter, 1, 0, count, descriptors, &text)) {
      return -1;
    }
    return cfghelpWriteOne(directory, "cfghelp.xml", text) ? 0 : -1;
  }
  if (form != CFGHELP_FORM_HTML) return -1;
  // Each step runs only if those before it succeeded. After a failure the files already written
  // remain, so the directory can hold part of the set.
  bool ok = true;
  // The frame page holds no item tags: it is written once as it stands.
  ok = ok && cfghelpRenderWith(cfghelpMainPage, "", nullptr, 0, 1, count, descriptors, &text) &&
       cfghelpWriteOne(directory, "main.html", text);
  ok = ok && cfghelpIndexPage(count, descriptors, &text) && cfghelpWriteOne(directory, "cfgindex.html", text);
  std::string pageHeader = std::string(cfghelpHtmlHead) +
                           "<title>Configuration Settings for <!--CFGTAG_APPNAME--></title>\n</head>\n<body>\n"
                           "<h1>Configuration Settings for <!--CFGTAG_APPNAME-->, version "
                           "<!--CFGTAG_PRODUCTVERSION--></h1>\n";
  ok = ok && cfghelpRenderWith(pageHeader.c_str(), cfghelpPageItem, "</body>\n</html>\n", 0, 1, count, descriptors,
                               &text) &&
       cfghelpWriteOne(directory, "cfghelp.html", text);
  // This name must equal the one in the link element of cfghelpHtmlHead, or the pages lose their
  // styling.
  ok = ok && cfghelpWriteOne(directory, "morvenda.css", cfghelpStyleSheet);
  ok = ok && cfghelpWriteOne(directory, "cfghelpguide.html", std::string(cfghelpHtmlHead) + cfghelpGuidePage);
  return ok ? 0 : -1;
}

// Has to be called after the settings are registered; with none registered it returns 0 and
// "-help" has no effect.
int cfghelpMain(int argc, char **argv) {
  if (settingRegisteredCount() < 1 || !argv) return 0;
  bool help = false, text = false, xml = false;
  // Arguments must match as a whole, in any order. "-text" and "-xml" only choose the form and do
  // nothing without "-help"; if both are given, text wins.
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) continue;
    if (strcmp(argv[i], "-help") == 0) help = true;
    if (strcmp(argv[i], "-text") == 0) text = true;
    if (strcmp(argv[i], "-xml") == 0) xml = true;
  }
  if (!help) return 0;
  int form = text ? CFGHELP_FORM_TEXT : xml ? CFGHELP_FORM_XML : CFGHELP_FORM_HTML;
  if (cfghelpWriteFiles(form, settingRegisteredCount(), settingRegistered(), nullptr) != 0) {
    fprintf(stderr, "Could not write the configuration help files\n");
  }
  // A request for help does not return to the caller. The exit status is 0 even when the files
  // could not be written; the message on stderr is then the only sign.
  exit(0);
}

// Gives 0 when no setting is registered, since cfghelpXml refuses a count below 1.
int cfghelpRegisteredXml(char **out) { return cfghelpXml(settingRegisteredCount(), settingRegistered(), out); }
