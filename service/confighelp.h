// confighelp: the configuration-help generator. A HelpTemplate is a header,
// an item repeated per setting descriptor and a footer; the item holds tags
// "<!--CFGTAG_NAME-->" that rendering replaces by the descriptor's fields.
// The "-help" switch (cfghelpMain) writes the help for the registered
// descriptors as HTML pages, as "cfghelp.txt" ("-text") or as "cfghelp.xml"
// ("-xml"); the CONFIGHELP action renders its own descriptors through the
// same templates.
//
// Escaping follows the template's flags: backslash escaping, backslash
// escaping with sigils, XML (every value entity-escaped, quotes included,
// bytes from 128 written as character references of their Windows-1252
// character, so the document is well-formed whatever the texts hold), or
// HTML (every value entity-escaped, quotes included; then the markers
// "\otag" and "\ctag" that descriptor authors write become "<" and ">"; then
// lines are wrapped at 70 columns). Without a flag only the help texts
// (descriptions and comments) are entity-escaped.
//
// Ownership: rendered texts are new strings (free). Templates are read-only
// while rendering, so one template may be rendered on several threads.
#pragma once

#include <cstdint>

struct SettingDescriptor;

struct HelpTemplate {
  char *header;      // owned; "" when none was given
  char *footer;      // owned; "" when none was given
  char *item;        // owned: the part repeated per descriptor
  int32_t tagCount;  // tags in the item
  char **pieces;     // tagCount + 1 literal pieces of the item
  char **tags;       // tagCount tag names (the NAME of "<!--CFGTAG_NAME-->")
  int32_t headerLength;
  int32_t footerLength;
  int32_t itemLength;
  int32_t escapeBackslash;  // values through strEscapeBackslash
  int32_t escapeSigils;     // values through strEscapeBackslashSigils
  int32_t xml;              // values escaped for XML content
  int32_t html;             // the last flag word: values escaped for HTML, markers turned into tags, wrapped
};

// Width at which cfghelpWrap breaks lines.
constexpr int CFGHELP_WRAP_WIDTH = 70;

// A new template from copies of the texts (NULL header or footer: none), the
// item cut at its tags (a marker without its "-->" stays text); NULL without
// an item or memory.
HelpTemplate *cfghelpCreateTemplate(const char *header, const char *item, const char *footer);
// Frees the template and clears the holder; nothing for NULL.
void cfghelpFreeTemplate(HelpTemplate **tmpl);

// Renders the header (document tags replaced), then the item for every
// descriptor (index -1) or only the one at the index, then the footer, into
// *out (a new string; nothing is written for bad arguments). moduleToShow and
// subsectionToShow fill MODULETOSHOW and SUBSECTIONTOSHOW (nothing for
// NULL). 1 when the item holds tags, else 0 (the item is then written once,
// as it stands).
int cfghelpRender(int32_t count, const SettingDescriptor *descriptors, int32_t index, const HelpTemplate *tmpl,
                  char **out, const char *moduleToShow, const char *subsectionToShow);
// cfghelpRender with both texts NULL.
int cfghelpRenderDefault(int32_t count, const SettingDescriptor *descriptors, int32_t index,
                         const HelpTemplate *tmpl, char **out);
// cfghelpRender of all descriptors with both texts NULL.
int cfghelpRenderAll(int32_t count, const SettingDescriptor *descriptors, const HelpTemplate *tmpl, char **out);

// A new string: the text with each line longer than the width broken at its
// last blank within the width (the blank becomes a LF); a word longer than
// the width stays whole. NULL for NULL.
char *cfghelpWrap(const char *text, int width);

// Help forms of cfghelpWriteFiles.
constexpr int CFGHELP_FORM_HTML = 0;  // main.html, cfgindex.html, cfghelp.html, morvenda.css, cfghelpguide.html
constexpr int CFGHELP_FORM_TEXT = 1;  // cfghelp.txt
constexpr int CFGHELP_FORM_XML = 2;   // cfghelp.xml

// Writes the help of the descriptors in that form into the directory (NULL:
// the current directory): 0, -1 (bad arguments or a file that cannot be
// written).
int cfghelpWriteFiles(int form, int32_t count, const SettingDescriptor *descriptors, const char *directory);

// New string in *out: the XML help ("<configsettingdescriptors>" ...) of the
// descriptors; 1, or 0 (nothing written) without descriptors or memory.
int cfghelpXml(int32_t count, const SettingDescriptor *descriptors, char **out);

// The "-help" switch: when descriptors are registered and an argument is
// "-help", writes the help files into the current directory ("-text": text,
// "-xml": XML, else HTML) and ends the process with code 0. Otherwise
// returns 0 at once.
int cfghelpMain(int argc, char **argv);

// cfghelpXml of the registered descriptors: 1, or 0 without any.
int cfghelpRegisteredXml(char **out);
