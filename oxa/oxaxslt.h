// oxaxslt: XSLT stylesheets as response templates, through libxslt loaded
// at run time ("libxslt.so.1", found in the system library directories and
// loaded by full path through the foundation's loader). The server set-up
// calls oxaXsltLoad when [SERVER] XSLTEMPLATES is on; a missing library or
// entry point leaves the server in tag mode (a warning is logged by the
// caller).
//
// What it guarantees:
// - Stylesheets may read files only inside the template directory (xsl:import,
//   xsl:include, document() and external entities alike); they may not write
//   files, create directories or use the network: those are refused through
//   libxslt's security preferences and the parser's external entity loader.
// - libxslt and libxml2 report errors through process-wide callbacks; this
//   module installs one callback that writes to a thread-local target, which
//   parsing and applying set around their calls, so an error lands on the
//   response of the request that caused it and never on another thread's.
// - Document values reach the page escaped: the captured XML's escaped
//   markup characters ("&lt;", "&gt;", "&amp;", "&quot;", "&apos;") pass the
//   transformation as private-use characters (U+E001 to U+E005) and are
//   written escaped afterwards, so that the unescaping of "&lt;", "&gt;",
//   "&amp;" and "&quot;" in the serialized result gives live markup only
//   for what the stylesheet itself wrote, whatever its output method.
//
// Thread safety: the function table is filled once before workers start and
// then only read. Results: 0 or the negative codes below.
#pragma once

#include <cstdint>
#include <string>

#include "oxa/oxatypes.h"

constexpr int OXA_XSLT_MISSING = -16;  // the library or one of its entry points is missing

// The library's SONAME and the directories it is looked for in.
#define OXA_XSLT_LIBRARY "libxslt.so.1"

// Loads the library and its entry points, sets the security preferences
// and the error and entity routing, and sets the server's XSLT flag. 0;
// -16 (flag cleared) when the library or an entry point is missing; -7; -3
// without a server. Loading again after success only sets the flag.
int oxaXsltLoad(OxaServer *server);

// Parses the stylesheet file; its errors become response errors (1009).
// The stylesheet, or NULL.
void *oxaXsltParseFile(OxaServer *server, OxaResponse *response, const char *path);

// Frees a stylesheet; accepts NULL.
void oxaXsltFreeStylesheet(void *stylesheet);

// Applies the stylesheet to the captured response XML and puts the page into
// out (the "vorn:" prefixes removed first; the result unescaped and its
// "OXAVAR(" markers expanded). 0, or the error number to report: 1008 (no
// XML in the text), 1005 (the XML does not parse), 1006 (the transformation
// failed); -7.
int oxaXsltTransform(OxaServer *server, OxaResponse *response, OxaRequest *request, void *stylesheet,
                     const char *xml, int32_t length, std::string &out);

// The transformation's raw serialized result without any of the server's
// own processing, for comparing with other XSLT processors: 0 or as above.
int oxaXsltApplyRaw(OxaServer *server, OxaResponse *response, void *stylesheet, const char *xml,
                    size_t length, std::string &out);

// For tests: look for the library only in this directory (NULL or "": the
// system directories). Takes effect for a load that has not yet succeeded.
void oxaXsltSetLibraryDirectory(const char *directory);
