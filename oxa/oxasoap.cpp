/*
 * Recognises SOAP requests, turns their XML bodies into an action name and parameters, wraps
 * replies in SOAP envelopes and generates the WSDL document of the registered actions. On the way
 * in, oxaSoapDetect sets the request's SOAP flag and oxaSoapParseRequest runs expat over the body;
 * its callbacks share one OxaSoapParseState, whose findings move to the request once the whole
 * body has parsed. On the way out, oxaSoapWriteResponse adds the return codes to the response tree
 * before it turns that tree into XML. The namespace from oxaSoapNamespaceText ties the sides
 * together: the WSDL announces it, the parser looks for it and the reply declares it.
 */
#include "oxa/oxasoap.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/mem.h"
#include "foundation/rwlock.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/url.h"
#include "foundation/utf8.h"
#include "oxa/oxaaction.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxatree.h"

namespace {

// Works on ASCII letters alone, whatever the locale: 'a' (97) becomes 'A' (65), while the bytes of
// a UTF-8 sequence pass through unchanged.
char oxaSoapUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool oxaSoapEqualsNoCase(const char *a, const char *b) {
  // A null text equals nothing, not even another null.
  if (!a || !b) return false;
  for (; *a && *b; a++, b++)
    if (oxaSoapUpperChar(*a) != oxaSoapUpperChar(*b)) return false;
  // The loop stops at the end of the shorter text, so equality needs both to end here: "AB"
  // against "ABC" compares the terminator with 'C' and fails.
  return *a == *b;
}

// Prefix "P" gives "uri:P/ACTION=SOAPACTIONwsdl". The parser compares this text byte for byte, so
// a change here also changes which request bodies are understood.
std::string oxaSoapNamespaceText(const OxaServer *server) {
  return std::string("uri:") + (server && server->idPrefix ? server->idPrefix : "") + OXA_SOAP_PATH + "wsdl";
}

// Gives "" rather than null for a missing server or prefix, because the callers build a
// std::string from the result.
const char *oxaSoapPrefix(const OxaServer *server) {
  return server && server->idPrefix ? server->idPrefix : "";
}

// A text escaped for an attribute value in single quotes or for element
// content: markup and quotes as entities, control bytes as blanks; the high
// bytes of a text that is not UTF-8 (a client's Windows-1252 host name) as
// character references, so the document stays UTF-8 whatever arrived.
std::string oxaSoapEscape(std::string_view text) {
  // Judged once for the whole text: a single malformed sequence makes all its high bytes go out as
  // character references. In such a text the byte 0xE9 becomes "&#233;".
  bool utf8 = charsetUtf8IsWellFormed(text.data(), static_cast<int64_t>(text.size())) != 0;
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Tabs and line breaks count as control bytes here too, so an escaped text stays on one
        // line.
        if (c < 0x20 || c == 0x7F) out += ' ';
        else if (c >= 0x80 && !utf8) out += "&#" + std::to_string(c) + ";";
        else out += ch;
    }
  }
  return out;
}

// A name that may stand as an XML name without a namespace prefix (an
// NCName of ASCII characters).
bool oxaSoapIsName(std::string_view name) {
  // The first character must be a letter or '_'; digits, '-' and '.' may follow. "get.v2" passes,
  // "2get" and "a:b" do not.
  if (name.empty()) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  return true;
}

// The name made valid: every byte that may not stand in an NCName becomes
// '_' ("" stays "").
std::string oxaSoapValidName(const char *name) {
  std::string out = name ? name : "";
  if (out.empty()) return out;
  strMakeXmlName(out.data(), '_');
  // A colon would be read as the end of a namespace prefix, so it is replaced as well: "a:b"
  // becomes "a_b".
  for (char &c : out)
    if (c == ':') c = '_';
  return out;
}

using Attributes = std::vector<std::pair<const char *, std::string>>;

// "<" [prefix ":"] name, each attribute as " name='value'" and a newline, then
// ">" (or " />" for an empty element) and a newline. Values are escaped here.
void oxaSoapOpenTag(std::string &out, const char *prefix, const std::string &name,
                    const Attributes &attributes, bool empty = false) {
  out += '<';
  if (prefix && *prefix) out += std::string(prefix) + ":";
  // Names are written without escaping, unlike attribute values, so callers must pass a fixed name
  // or one already checked or made valid.
  out += name;
  for (const auto &a : attributes) {
    out += ' ';
    out += a.first;
    out += "='";
    out += oxaSoapEscape(a.second);
    out += "'\n";
  }
  out += empty ? " />\n" : ">\n";
}

// Must be given the same prefix and name as the matching oxaSoapOpenTag call; a tag opened as
// empty gets no closing tag.
void oxaSoapCloseTag(std::string &out, const char *prefix, const std::string &name) {
  out += "</";
  if (prefix && *prefix) out += std::string(prefix) + ":";
  out += name + ">\n";
}

// The message parts of one description table: names made valid, empty and
// repeated names left out (a message cannot name a part twice).
void oxaSoapWriteParts(std::string &out, int32_t count, char *const *names, char *const *types,
                       const int32_t *flags) {
  // Holds the names after they were made valid, since two different names can end up alike: of
  // "a:b" and "a_b" the second is dropped.
  std::set<std::string> seen;
  for (int32_t i = 0; i < count; i++) {
    if (flags[i] & OXA_PARAM_NO_WSDL) continue;
    std::string name = oxaSoapValidName(names[i]);
    if (name.empty() || !seen.insert(name).second) continue;
    oxaSoapOpenTag(out, nullptr, "part", {{"name", name}, {"type", types[i] ? types[i] : ""}}, true);
  }
}

// Needs a non-null server; oxaSoapWriteWsdlForHost checks that before the call. Running out of
// memory leaves here as std::bad_alloc, which the same caller catches.
std::string oxaSoapBuildWsdl(OxaServer *server, const std::string &host) {
  const std::string ns = oxaSoapNamespaceText(server);
  const std::string prefix = oxaSoapPrefix(server);
  // The host goes in unescaped at this point. The base is used further down solely in attribute
  // values, which oxaSoapOpenTag escapes; written anywhere else it would need escaping first.
  const std::string base = "http://" + host + ":" + std::to_string(server->port);
  std::string out = "<?xml version='1.0' encoding='UTF-8' ?>\n";
  Attributes definitions;
  // The name attribute is optional in WSDL, so a server without a prefix leaves it out instead of
  // writing an empty one.
  if (!prefix.empty()) definitions.push_back({"name", prefix});
  // The prefix "vorn" is bound to the target namespace itself, so references such as "vorn:NAME"
  // below resolve to the messages, port type and binding of this same document. The default
  // namespace is WSDL's, which lets the WSDL elements go without a prefix.
  definitions.insert(definitions.end(), {{"targetNamespace", ns},
                                         {"xmlns:wsdl", OXA_WSDL_NS},
                                         {"xmlns:soap", OXA_WSDL_SOAP_NS},
                                         {"xmlns:xsd", OXA_XSD_NS},
                                         {"xmlns:vorn", ns},
                                         {"xmlns:soapenc", OXA_SOAP_ENCODING_NS},
                                         {"xmlns", OXA_WSDL_NS}});
  oxaSoapOpenTag(out, nullptr, "definitions", definitions);
  out += "<types><xsd:schema targetNamespace='" + oxaSoapEscape(ns) + "' xmlns='" OXA_XSD_2000_NS
         "' xmlns:SOAP-ENC='" OXA_SOAP_ENCODING_NS "' xmlns:wsdl='" OXA_WSDL_NS "'></xsd:schema></types>\n";

  // The actions in registration order; one whose name cannot be an XML name
  // cannot be called by name either, and is left out.
  std::vector<const OxaAction *> actions;
  // The lock has no guard object, so each way out of the block must release it. The pointers are
  // gathered in one pass and the loops below share that list, which keeps messages, operations and
  // bindings in step.
  rwlockReadLock(&server->tableLock);
  try {
    for (int32_t i = 0; i < server->actionCount && i < OXA_MAX_ACTIONS; i++)
      if (server->actions[i] && server->actions[i]->name && oxaSoapIsName(server->actions[i]->name))
        actions.push_back(server->actions[i]);
  } catch (...) {
    // push_back may throw when memory runs out; without this release the table would stay locked
    // for reading.
    rwlockReadUnlock(&server->tableLock);
    throw;
  }
  rwlockReadUnlock(&server->tableLock);

  // Each action gives two messages, NAME for the request and NAMEResponse for the reply. The input
  // and output elements of the port type refer to them by exactly these names.
  for (const OxaAction *a : actions) {
    oxaSoapOpenTag(out, nullptr, "message", {{"name", a->name}});
    oxaSoapWriteParts(out, a->paramCount, a->paramNames, a->paramTypes, a->paramFlags);
    oxaSoapCloseTag(out, nullptr, "message");
    oxaSoapOpenTag(out, nullptr, "message", {{"name", std::string(a->name) + "Response"}});
    oxaSoapWriteParts(out, a->returnCount, a->returnNames, a->returnTypes, a->returnFlags);
    oxaSoapCloseTag(out, nullptr, "message");
  }
  // The port type, the binding and the service port form a chain of references: with prefix "P"
  // the port names "vorn:PSoapBinding", whose type is "vorn:PSoapPort". The names must be changed
  // together.
  oxaSoapOpenTag(out, nullptr, "portType", {{"name", prefix + "SoapPort"}});
  for (const OxaAction *a : actions) {
    oxaSoapOpenTag(out, nullptr, "operation", {{"name", a->name}});
    oxaSoapOpenTag(out, nullptr, "input", {{"message", std::string("vorn:") + a->name}}, true);
    oxaSoapOpenTag(out, nullptr, "output", {{"message", std::string("vorn:") + a->name + "Response"}}, true);
    oxaSoapCloseTag(out, nullptr, "operation");
  }
  oxaSoapCloseTag(out, nullptr, "portType");
  oxaSoapOpenTag(out, nullptr, "binding", {{"name", prefix + "SoapBinding"}, {"type", "vorn:" + prefix + "SoapPort"}});
  oxaSoapOpenTag(out, "soap", "binding", {{"style", "rpc"}, {"transport", OXA_SOAP_HTTP_TRANSPORT}}, true);
  const Attributes body = {{"use", "encoded"}, {"namespace", ns}, {"encodingStyle", OXA_SOAP_ENCODING_NS}};
  for (const OxaAction *a : actions) {
    oxaSoapOpenTag(out, nullptr, "operation", {{"name", a->name}});
    oxaSoapOpenTag(out, "soap", "operation", {{"soapAction", base + "/action/" + a->name}}, true);
    // Request and reply are encoded alike, so both directions get the same soap:body.
    for (const char *direction : {"input", "output"}) {
      oxaSoapOpenTag(out, nullptr, direction, {});
      oxaSoapOpenTag(out, "soap", "body", body, true);
      oxaSoapCloseTag(out, nullptr, direction);
    }
    oxaSoapCloseTag(out, nullptr, "operation");
  }
  oxaSoapCloseTag(out, nullptr, "binding");
  // A service needs a name: the id prefix, or "tamrix" for a server without one.
  oxaSoapOpenTag(out, nullptr, "service", {{"name", prefix.empty() ? std::string("tamrix") : prefix}});
  oxaSoapOpenTag(out, nullptr, "port", {{"name", prefix + "SoapPort"}, {"binding", "vorn:" + prefix + "SoapBinding"}});
  oxaSoapOpenTag(out, "soap", "address", {{"location", base + OXA_SOAP_PATH}}, true);
  oxaSoapCloseTag(out, nullptr, "port");
  oxaSoapCloseTag(out, nullptr, "service");
  oxaSoapCloseTag(out, nullptr, "definitions");
  return out;
}

// ---- parsing ----

void oxaSoapFreeState(OxaSoapParseState *state) {
  // Frees whatever the state still owns. Anything handed to the request must first be set to null
  // in the state, or it would be freed here while the request still uses it.
  free(state->soapNamespace);
  free(state->currentElement);
  free(state->actionName);
  strbufFree(state->text);
  oxaTreeFreeNodes(&state->added);
  state->addedLast = nullptr;
}

// Expat reports an element's namespace declarations before its start and their end after its end.
// If the envelope declares two namespaces and the action element one, the scope is 3; after the
// action element closes, the depth falls to 2 and later elements no longer count as parameters.
bool oxaSoapInScope(const OxaSoapParseState *state) {
  return state->actionScope >= 0 && state->actionScope <= state->namespaceDepth;
}

// Counts single declarations, not elements: an element that declares three namespaces raises the
// depth by three, and the end handler takes them off one at a time.
void XMLCALL oxaSoapNamespaceStart(void *data, const XML_Char *, const XML_Char *) {
  static_cast<OxaSoapParseState *>(data)->namespaceDepth++;
}

void XMLCALL oxaSoapNamespaceEnd(void *data, const XML_Char *) {
  static_cast<OxaSoapParseState *>(data)->namespaceDepth--;
}

void XMLCALL oxaSoapElementStart(void *data, const XML_Char *name, const XML_Char **) {
  auto *state = static_cast<OxaSoapParseState *>(data);
  // The handlers do not stop the parser when memory runs out; they skip their work from then on,
  // and oxaSoapParseRequest looks at the flag afterwards.
  if (state->noMemory) return;
  // Expat gives names as "URI|local". The stored namespace ends in '|', so the comparison covers
  // the whole URI and the rest of the name is the local name.
  size_t nsLength = strlen(state->soapNamespace);
  if (strncmp(name, state->soapNamespace, nsLength) == 0) {
    // The action element: the parameters are the leaf elements inside it.
    state->actionScope = state->namespaceDepth;
    // The first element in the SOAP namespace supplies the action name; a later one moves the
    // scope but keeps that name.
    if (!state->actionName) {
      state->actionName = strDup(name + nsLength);
      if (!state->actionName) state->noMemory = 1;
    }
    return;
  }
  if (!oxaSoapInScope(state)) return;
  // A child start replaces the name of its parent, and the child's end clears it, so the parent's
  // end finds none and adds nothing. For an outer element A holding B with text "1", the result is
  // the one parameter B.
  free(state->currentElement);
  state->currentElement = strDup(name);
  if (!state->currentElement) state->noMemory = 1;
  strbufClear(state->text);
  state->elementDepth++;
}

// Expat may deliver one run of text in several calls, so the pieces are appended. Blanks between
// parameters are ignored, because no element is current there.
void XMLCALL oxaSoapCharacters(void *data, const XML_Char *text, int length) {
  auto *state = static_cast<OxaSoapParseState *>(data);
  if (state->noMemory || !state->currentElement || !oxaSoapInScope(state)) return;
  strbufAppendBytes(state->text, text, length);
  if (!state->text->data) state->noMemory = 1;
}

void XMLCALL oxaSoapElementEnd(void *data, const XML_Char *) {
  auto *state = static_cast<OxaSoapParseState *>(data);
  if (state->noMemory || !state->currentElement || !oxaSoapInScope(state)) return;
  // The zeroed memory leaves the next link null, which ends the list at this node. A leaf without
  // text still becomes a parameter, with an empty value.
  auto *node = static_cast<OxaParam *>(memAllocZero(sizeof(OxaParam)));
  if (!node) {
    state->noMemory = 1;
    return;
  }
  node->owned = 1;
  // The name moves to the node without a copy. Clearing the state's pointer prevents a second free
  // and marks that no element is being collected.
  node->name = state->currentElement;
  state->currentElement = nullptr;
  for (char *p = node->name; *p; p++) *p = oxaSoapUpperChar(*p);
  // Stored as request parameters arrive (URL-encoded), so that the readers,
  // which decode, give back the text exactly ('+' and '%' included).
  node->value = urlEncode(state->text->data ? state->text->data : "");
  // Appending at the end keeps the parameters in document order.
  if (state->addedLast) state->addedLast->next = node;
  else state->added = node;
  state->addedLast = node;
  // Checked after the node is linked, so a node without a value is still released with the list
  // when the parse is given up.
  if (!node->value) state->noMemory = 1;
  state->elementDepth--;
}

}  // namespace

int oxaSoapDetect(OxaRequest *request, const char *body, const char **ppHeaderValue,
                  const char **ppBodyMark) {
  if (!request) return 0;
  const char *value = nullptr;
  bool soap = false;
  // The mere presence of this header settles the question: with a blank value the result is 0, and
  // neither the MAN header nor the body is looked at.
  if (oxaRequestFindValue(request, OXA_LIST_HEADERS, 0, "SOAPACTION", &value) == OXA_OK) {
    // 1. The SOAPAction header decides: SOAP unless its value is blank.
    for (const char *p = value; p && *p && !soap; p++) soap = *p != ' ' && *p != '\t';
    if (ppHeaderValue) *ppHeaderValue = value;
  } else if (oxaRequestFindValue(request, OXA_LIST_HEADERS, 0, "MAN", &value) == OXA_OK) {
    // 2. The HTTP extension framework: "ns=NN" names the prefix of the
    //    header that carries the SOAP action.
    const char *ns = value ? strstr(value, "ns=") : nullptr;
    if (ns) {
      ns += 3;
      // The prefix ends at a blank, tab, semicolon, comma or quote: from ns=01; the two characters
      // "01" are taken and the header looked up is "01-SOAPAction". An empty prefix finds nothing.
      size_t n = strcspn(ns, "; ,\"\t");
      std::string name(ns, n);
      name += "-SOAPAction";
      const char *action = nullptr;
      if (n > 0 && oxaRequestFindValue(request, OXA_LIST_HEADERS, 0, name.c_str(), &action) == OXA_OK) {
        soap = true;
        if (ppHeaderValue) *ppHeaderValue = action;
      }
    }
  } else if (body) {
    // 3. A body that holds an envelope in the usual prefix.
    const char *mark = strstr(body, "<SOAP-ENV");
    // The search reads up to a terminating zero, so the body must be a terminated string here,
    // while oxaSoapParseRequest goes by a length.
    if (mark) {
      soap = true;
      if (ppBodyMark) *ppBodyMark = mark;
    }
  }
  // A result of 0 leaves the flag as it was instead of clearing it.
  if (soap) request->soap = 1;
  return soap ? 1 : 0;
}

int oxaSoapParseRequest(OxaServer *server, OxaRequest *request, const char *body,
                        int32_t bodyLength) {
  if (!request) return OXA_ERROR_BAD_ARGUMENT;
  if (!body || bodyLength < 1) {
    request->soap = 0;
    return OXA_ERROR_BAD_ARGUMENT;
  }
  OxaSoapParseState state{};
  // The zeroed state would have scope 0 at depth 0 and so count as being inside the action; -1
  // means that no action element has been seen.
  state.actionScope = -1;
  state.request = request;
  state.server = server;
  // Releases the state on each return below, whether the parse failed or succeeded.
  struct StateGuard {
    OxaSoapParseState *state;
    ~StateGuard() { oxaSoapFreeState(state); }
  } guard{&state};
  try {
    // The added '|' must be the same character as the separator given to XML_ParserCreateNS, or no
    // action element would ever match.
    std::string ns = oxaSoapNamespaceText(server) + "|";
    state.soapNamespace = strDup(ns.c_str());
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
  state.text = strbufCreate("");
  if (!state.soapNamespace || !state.text || !state.text->data) return OXA_ERROR_NO_MEMORY;

  XML_Parser parser = XML_ParserCreateNS(nullptr, '|');
  if (!parser) return OXA_ERROR_NO_MEMORY;
  XML_SetUserData(parser, &state);
  XML_SetElementHandler(parser, oxaSoapElementStart, oxaSoapElementEnd);
  XML_SetCharacterDataHandler(parser, oxaSoapCharacters);
  XML_SetNamespaceDeclHandler(parser, oxaSoapNamespaceStart, oxaSoapNamespaceEnd);
  // The last argument marks this as the final piece, so a body that breaks off before its root
  // element is closed is reported as an error.
  enum XML_Status status = XML_Parse(parser, body, bodyLength, 1);
  // The error code belongs to the parser and must be read before the parser is freed.
  enum XML_Error error = XML_GetErrorCode(parser);
  XML_ParserFree(parser);
  // Tested before the syntax error, since a failed allocation in a handler leaves expat's own
  // status untouched and may come with a successful parse.
  if (state.noMemory || (status != XML_STATUS_OK && error == XML_ERROR_NO_MEMORY))
    return OXA_ERROR_NO_MEMORY;
  if (status != XML_STATUS_OK) {
    // Nothing of a broken body is kept: the request goes on as it named itself.
    request->soap = 0;
    return OXA_ERROR_BAD_ARGUMENT;
  }
  // The whole body parsed: its action and parameters join the request.
  if (state.actionName && (!request->actionName || !*request->actionName ||
                           oxaSoapEqualsNoCase(request->actionName, "SOAPACTION"))) {
    // Ownership of the name passes to the request; clearing the state's pointer keeps the guard
    // from freeing it.
    free(request->actionName);
    request->actionName = state.actionName;
    state.actionName = nullptr;
  }
  if (state.added) {
    // Points at the link to fill rather than at a node, so an empty list needs no special case.
    // Parameters the request already had stay in front of those from the body.
    OxaParam **tail = &request->params;
    while (*tail) tail = &(*tail)->next;
    *tail = state.added;
    state.added = state.addedLast = nullptr;
  }
  request->soap = 1;
  return OXA_OK;
}

namespace {

// Reports the first error of the response, or number 0, "SUCCESS" and "NONE" texts when there is
// none.
int oxaSoapAddReturnCodes(OxaServer *server, OxaRequest *request, OxaResponse *response) {
  const OxaError *e = response->errors;
  StringBuffer *id = strbufCreate("");
  if (!id) return OXA_ERROR_NO_MEMORY;
  int rc = oxaResponseFormatErrorId(server, request, e ? e->number : 0, id);
  // A copy of the id, so the buffer can be released at once on success and failure alike. A failed
  // format leaves it null and is reported as lack of memory.
  std::unique_ptr<char, decltype(&free)> idText(rc == OXA_OK ? strDup(id->data ? id->data : "") : nullptr, &free);
  strbufFree(id);
  if (!idText) return OXA_ERROR_NO_MEMORY;
  const char *code = e ? oxaServerReturnCodeText(e->returnCode) : "SUCCESS";
  const char *text = e && e->text && *e->text ? e->text : "NONE";
  const char *description = e && e->description && *e->description ? e->description : "NONE";
  const char *path = "vorn_return_codes";
  OxaTreeNode *node = nullptr;
  // The chain stops at the first call that fails. The group node comes first because the type
  // attribute is set on it and the four strings are added under the same path.
  if (oxaResponseAddStringNode(response, 0, path, nullptr, "", &node) != 0 || !node ||
      oxaResponseAddAttribute(node, 0, "type", "vorn:vorn_error_response") != 0 ||
      oxaResponseAddString(response, 0, path, "errordescription", description) != 0 ||
      oxaResponseAddString(response, 0, path, "errorstring", text) != 0 ||
      oxaResponseAddString(response, 0, path, "errorid", idText.get()) != 0 ||
      oxaResponseAddString(response, 0, path, "errorcode", code) != 0)
    return OXA_ERROR_NO_MEMORY;
  return OXA_OK;
}

}  // namespace

int oxaSoapWriteResponse(OxaServer *server, OxaRequest *request, OxaResponse *response,
                         StringBuffer *buffer) {
  if (!server || !response || !buffer) return OXA_ERROR_BAD_ARGUMENT;
  if (!request) request = response->request;
  // Has to run before the tree is turned into XML below, or the reply would lack its return codes.
  int rc = oxaSoapAddReturnCodes(server, request, response);
  if (rc != OXA_OK) return rc;
  StringBuffer *tree = strbufCreate("");
  StringBuffer *declaration = nullptr;
  // Holds the addresses of the two pointers, not their values, because the declaration buffer is
  // created after this guard.
  struct Buffers {
    StringBuffer **a, **b;
    ~Buffers() {
      strbufFree(*a);
      strbufFree(*b);
    }
  } guard{&tree, &declaration};
  if (!tree || oxaTreeToXml(response->tree, tree) != 0 || !tree->data) return OXA_ERROR_NO_MEMORY;
  // The declaration names the encoding the tree is written in.
  if (oxaResponseWriteXmlHeader(&declaration, server, request, response) != OXA_OK) return OXA_ERROR_NO_MEMORY;
  try {
    std::string out(declaration->data ? declaration->data : "");
    out += "\n";
    oxaSoapOpenTag(out, nullptr, "SOAP-ENV:Envelope",
                   {{"SOAP-ENV:encodingStyle", OXA_SOAP_ENCODING_NS},
                    {"xmlns:SOAP-ENV", OXA_SOAP_ENVELOPE_NS},
                    {"xmlns:vorn", OXA_SCHEMA_HOST "/oxa/"},
                    {"xmlns:soap", OXA_WSDL_SOAP_NS},
                    {"xmlns:xsd", OXA_XSD_NS},
                    {"xmlns:xsi", OXA_XSI_NS}});
    oxaSoapOpenTag(out, nullptr, "SOAP-ENV:Body", {});
    // The reply element is named after the action: a registered name that
    // is not an XML name is made one.
    std::string element = "SOAPVORN:" + oxaSoapValidName(request && request->actionName && *request->actionName
                                                             ? request->actionName
                                                             : "NONE") +
                          "Response";
    // The prefix is joined on after the name was made valid, since oxaSoapValidName would turn its
    // colon into '_'. Action "a:b" is answered by "SOAPVORN:a_bResponse", and no action name at
    // all by "SOAPVORN:NONEResponse".
    oxaSoapOpenTag(out, nullptr, element, {{"xmlns:SOAPVORN", oxaSoapNamespaceText(server)}});
    // The tree is already XML, so it goes in without escaping.
    out.append(tree->data, static_cast<size_t>(tree->length));
    if (!out.empty() && out.back() != '\n') out += '\n';
    oxaSoapCloseTag(out, nullptr, element);
    oxaSoapCloseTag(out, nullptr, "SOAP-ENV:Body");
    oxaSoapCloseTag(out, nullptr, "SOAP-ENV:Envelope");
    int32_t before = buffer->length;
    // The reply is put together in a local string and appended in one call, so running out of
    // memory while building it leaves nothing half-written in the caller's buffer.
    strbufAppendBytes(buffer, out.data(), static_cast<int32_t>(out.size()));
    if (!buffer->data) return OXA_ERROR_NO_MEMORY;
    (void)before;
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
  return OXA_OK;
}

int oxaSoapWriteWsdlForHost(OxaServer *server, const char *host, char **ppText) {
  // A holder that already has a text is refused, because overwriting the pointer would leak that
  // text.
  if (!server || !ppText || *ppText) return OXA_ERROR_BAD_ARGUMENT;
  try {
    std::string text = oxaSoapBuildWsdl(server, host && *host ? host : OXA_SOAP_DEFAULT_HOST);
    *ppText = strDup(text.c_str());
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_BAD_ARGUMENT;
  }
  return *ppText ? OXA_OK : OXA_ERROR_BAD_ARGUMENT;
}

int oxaSoapWriteWsdl(OxaServer *server, char **ppText) {
  // A null server is passed on without reading its host; the called function rejects it.
  return oxaSoapWriteWsdlForHost(server, server ? server->host : nullptr, ppText);
}

int oxaSoapActionGetWsd(OxaServer *server, OxaRequest *request, StringBuffer *, OxaResponse *response,
                        char **ppExtra) {
  // The host the client named, for this answer only: one client's Host
  // header never reaches the document another client gets.
  const char *value = nullptr;
  std::string host;
  try {
    if (oxaRequestFindValue(request, OXA_LIST_HEADERS, 0, "HOST", &value) == OXA_OK && value) {
      std::string_view v(value);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      // Cut before the port; a bracketed IPv6 address keeps its colons.
      size_t cut = v.find(':');
      // "myhost:8080" is cut to "myhost" and "[::1]:8080" to "[::1]". A bracket that is never
      // closed leaves the text uncut.
      if (!v.empty() && v.front() == '[') {
        size_t close = v.find(']');
        cut = close == std::string_view::npos ? std::string_view::npos : close + 1;
      }
      host = std::string(v.substr(0, cut));
    }
  } catch (const std::bad_alloc &) {
    // Lack of memory here is not an error yet: the empty host makes the document name the default
    // one.
    host.clear();
  }
  char *wsdl = nullptr;
  if (oxaSoapWriteWsdlForHost(server, host.empty() ? nullptr : host.c_str(), &wsdl) != OXA_OK) {
    oxaResponseAddError(response, OXA_RETURN_MEMORY, 0, "Unable to write the service description", "");
    return 1;
  }
  response->raw = 1;
  oxaResponseAddHeader(response, OXA_TREE_REPLACE, 0, "Content-Type", "text/xml");
  // The earlier extra text is released once the new document exists; after a failure above it
  // stays in place.
  free(*ppExtra);
  *ppExtra = wsdl;
  return 1;
}

int oxaSoapNamespace(const OxaServer *server, char **ppText) {
  if (!ppText) return OXA_ERROR_BAD_ARGUMENT;
  char *copy = nullptr;
  try {
    // The copy is made before the old text is touched, so a failure leaves the caller's text as it
    // was. The holder must contain null or a malloc'd text, as it is freed below.
    copy = strDup(oxaSoapNamespaceText(server).c_str());
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
  if (!copy) return OXA_ERROR_NO_MEMORY;
  free(*ppText);
  *ppText = copy;
  return OXA_OK;
}
