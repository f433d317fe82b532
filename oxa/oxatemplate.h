// oxatemplate: response templates. A request that names a template
// ("template") is answered with a page rendered from the response data tree
// instead of the XML envelope. Templates are files "<name>.tmpl" in the
// server's template directory, written in a small tag language whose tags
// begin with "<vorn_" ("tag:" node values with optional functions, IF/ENDIF
// conditions, "foreach:" blocks, "getoxavar:" and "setoxavar:"); when the
// server's XSLT flag is on they are XSLT stylesheets applied to the
// response XML instead (oxaxslt.h). Parsed templates are cached per name
// until a refresh, an upload or a delete of that name. The four template
// actions (TEMPLATEUPLOAD, TEMPLATELIST, TEMPLATESHOW, TEMPLATEDELETE) manage
// the files.
//
// What it guarantees:
// - Template names hold only letters, digits, '_', '-' and '.', never "..",
//   1 to 127 characters; they are used lower-cased (cache keys and file
//   names alike), so no action or request reaches a file outside the
//   template directory.
// - Every value a template inserts from the response tree (document data)
//   or from the request ("getoxavar:") is written XML-escaped for the page;
//   only the text the template itself holds (its literals) is written as it
//   stands. The functions work on the unescaped value and escape what they
//   write.
//
// Locking: the server's template RwLock guards the cache and the template
// directory (shared for lookups, listing and showing; exclusive for loading,
// uploading and deleting). A template found in the cache is used under the
// shared lock. Results: OXA_ codes of oxatypes.h; handlers as
// OxaActionHandler. No exception leaves the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxa/oxatypes.h"

// The longest template name.
constexpr int32_t OXA_TEMPLATE_NAME_MAX = 127;

// One parsed template; a foreach block is a nested template.
struct OxaTemplate {
  std::string name;                  // the (lower-case) name it was loaded under
  std::vector<std::string> literals; // the texts between tags: tags.size() + 1 of them
  std::vector<std::string> tags;     // the tag texts (between "<vorn_" and ">")
  std::string foreachPath;           // a nested template's foreach path
  void *stylesheet = nullptr;        // XSLT mode: the parsed stylesheet (oxaxslt.h)
  std::vector<int32_t> ifMap;        // per tag: an IF's matching ENDIF index, else 0
  std::vector<OxaTemplate *> nested; // foreach blocks, in the order of their tags
};

// Capture context of the two output callbacks.
struct OxaTemplateCapture {
  std::string text;            // what was captured
  OxaWriteCallback write;      // the tee's onward callback (NULL for capture only)
  void *writeContext;
  int32_t failed;              // capturing ran out of memory
};

// 1 when the name is a valid template name (see above), else 0.
int oxaTemplateIsValidName(const char *name);

// Parses the tag-language text into the template (its literals, tags and
// nested templates); "tag:" texts are appended comma-separated to fields;
// "setoxavar:" pairs are added to the request (when given) unless it has a
// non-empty parameter of that name. 0; -7 when memory runs out.
int oxaTemplateParse(const char *text, size_t length, OxaTemplate *tmpl, std::string &fields,
                     OxaRequest *request);

// Fills the if maps of the template and its nested templates.
void oxaTemplateMatchConditions(OxaTemplate *tmpl);

// Splits the text after "tag:": "[FUNCTION ARGUMENT]NODE" or "NODE".
void oxaTemplateSplitFunction(const std::string &tagText, std::string *function, std::string *argument,
                              std::string *node);

// Renders the template over the response tree into out: literal 0, then each
// tag's effect and the literal after it. prefix is "" at the top level;
// start is the tree node the search starts from. 0; -7.
int oxaTemplateRender(const std::string &prefix, int32_t index, OxaResponse *response,
                      OxaRequest *request, OxaTreeNode *start, std::string &out, const OxaTemplate *tmpl);

// Loads the named template (from the cache, else from its file, then cached).
// "forcetemplaterefresh" true reads the file afresh. The template, or NULL
// when it cannot be read or parsed (a later apply then answers "Template not
// found"). The pointer stays valid until the name is refreshed, uploaded or
// deleted; callers use it only through oxaTemplateApply.
OxaTemplate *oxaTemplateLoad(OxaServer *server, OxaResponse *response, OxaRequest *request,
                             const char *name);

// Applies the named template to the response and sets "vorn:templatedata"
// (see oxaresponse.h for how the page is written). In XSLT mode captured is
// the response XML. 0; -5 when the template is not cached (the error is
// added); -7.
int oxaTemplateApply(OxaServer *server, OxaResponse *response, OxaRequest *request, const char *name,
                     const char *captured, int32_t capturedLength);

// Frees a template with its nested templates and stylesheet; clears the holder.
void oxaTemplateFree(OxaTemplate **ppTemplate);

// Frees the server's template cache (at server destruction).
void oxaTemplateFreeCache(OxaServer *server);

// Write callbacks: capture appends to the context's text only; tee appends
// and passes the bytes on to the callback saved in the context. Nonzero on
// success (a failed onward write is passed back as 0).
int oxaTemplateCaptureOutput(const char *bytes, int32_t length, void *context);
int oxaTemplateTeeOutput(const char *bytes, int32_t length, void *context);

// The handlers of the four template actions.
int oxaTemplateActionUpload(OxaServer *server, OxaRequest *request, StringBuffer *body,
                            OxaResponse *response, char **ppExtra);
int oxaTemplateActionList(OxaServer *server, OxaRequest *request, StringBuffer *body,
                          OxaResponse *response, char **ppExtra);
int oxaTemplateActionShow(OxaServer *server, OxaRequest *request, StringBuffer *body,
                          OxaResponse *response, char **ppExtra);
int oxaTemplateActionDelete(OxaServer *server, OxaRequest *request, StringBuffer *body,
                            OxaResponse *response, char **ppExtra);
