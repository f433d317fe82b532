// oxasoap: SOAP 1.1 requests and replies (RPC style, SOAP encoding) and the
// WSDL 1.1 document that describes every registered action (the built-in
// action GETWSD). The request parser calls oxaSoapDetect and
// oxaSoapParseRequest for POST bodies; the response writer calls
// oxaSoapWriteResponse for responses whose SOAP flag is set, in place of the
// "vornresponse" envelope, and only at its final write, so a handler that
// flushes its tree early still gets one envelope per reply.
//
// Names: with P the server's id prefix, the SOAP namespace is
// "uri:" + P + "/ACTION=SOAPACTION" + "wsdl"; the port type P + "SoapPort",
// the binding P + "SoapBinding", the service P; addresses are
// "http://HOST:PORT/ACTION=SOAPACTION" and, per operation,
// "http://HOST:PORT/action/NAME". The host is the one the client named in
// its Host header, for that request only; every text taken from a request
// or a registration is escaped, and names that could not stand in the
// document as XML names are made valid or left out, so every reply and WSDL
// is well-formed XML.
//
// Bodies are read with expat (namespace separator '|'). Everything here works
// on the request's and response's own data; the action table is read under
// its lock. Strings handed out are malloc'd (free to release). Results: OXA_
// codes of oxatypes.h.
#pragma once

#include <cstdint>

#include "oxa/oxatypes.h"

struct StringBuffer;

// The namespaces every SOAP 1.1 reply and WSDL 1.1 document names.
#define OXA_SOAP_ENVELOPE_NS "http://schemas.xmlsoap.org/soap/envelope/"
#define OXA_SOAP_ENCODING_NS "http://schemas.xmlsoap.org/soap/encoding/"
#define OXA_SOAP_HTTP_TRANSPORT "http://schemas.xmlsoap.org/soap/http"
#define OXA_WSDL_NS "http://schemas.xmlsoap.org/wsdl/"
#define OXA_WSDL_SOAP_NS "http://schemas.xmlsoap.org/wsdl/soap/"
#define OXA_XSD_NS "http://www.w3.org/2001/XMLSchema"
#define OXA_XSI_NS "http://www.w3.org/2001/XMLSchema-instance"
#define OXA_XSD_2000_NS "http://www.w3.org/2000/10/XMLSchema"

// The path the SOAP service is posted to.
#define OXA_SOAP_PATH "/ACTION=SOAPACTION"

// The host named when a request gives none.
#define OXA_SOAP_DEFAULT_HOST "127.0.0.1"

// The state of one SOAP body parse.
struct OxaSoapParseState {
  int32_t actionScope;     // -1 until the action element is seen, then the namespace depth there
  char *soapNamespace;     // the SOAP namespace followed by '|' (owned)
  int32_t namespaceDepth;  // namespace declarations in force
  char *currentElement;    // expanded name of the element whose text is collected (owned), or NULL
  StringBuffer *text;      // text of the current element
  int32_t elementDepth;
  OxaParam *added;         // parameters read so far (owned until the parse succeeds)
  OxaParam *addedLast;
  char *actionName;        // the action element's local name when it names the action (owned)
  int32_t noMemory;        // an allocation failed
  OxaRequest *request;
  OxaServer *server;
};

// Whether the request is a SOAP request: a non-blank "SOAPACTION" header; else
// a "MAN" header whose "ns=" prefix names a header PREFIX-SOAPACTION; else a
// body holding "<SOAP-ENV". 1 (and the request's SOAP flag set) or 0. When
// given, *ppHeaderValue gets the deciding header's value (pointing into the
// request) and *ppBodyMark the place of "<SOAP-ENV" in the body.
int oxaSoapDetect(OxaRequest *request, const char *body, const char **ppHeaderValue,
                  const char **ppBodyMark);

// Parses a SOAP body (bodyLength bytes): the element in the SOAP namespace
// names the action (when the request names none, or names SOAPACTION) and
// each leaf element inside it becomes an owned parameter appended to the
// request, named by its upper-cased name and valued by its text, stored
// URL-encoded as parameters arrive in requests (the readers decode it back
// to the text exactly). 0; -3 for a missing request, an empty body or
// malformed XML (the request is then left as it was and its SOAP flag
// cleared); -7 when memory ran out (the request is left as it was).
int oxaSoapParseRequest(OxaServer *server, OxaRequest *request, const char *body,
                        int32_t bodyLength);

// Adds the return codes of the response's first error ("SUCCESS" without
// errors) to its tree under "vorn_return_codes" and appends the SOAP reply
// for the tree to the buffer. The declaration names the encoding the tree is
// written in (UTF-8 unless the response converts). 0; -3 when an argument is
// missing; -7 when memory ran out (the buffer is unchanged).
int oxaSoapWriteResponse(OxaServer *server, OxaRequest *request, OxaResponse *response,
                         StringBuffer *buffer);

// The WSDL document of the server's actions, for the server's host (the
// default host when it has none), in a new text in *ppText (must hold NULL).
// 0; -3 for a missing server or a NULL or full holder, or when no text could
// be made.
int oxaSoapWriteWsdl(OxaServer *server, char **ppText);

// The same for the given host (the default host for NULL or empty).
int oxaSoapWriteWsdlForHost(OxaServer *server, const char *host, char **ppText);

// The handler of GETWSD: the WSDL for the host of the request's Host header
// (cut before its port; "127.0.0.1" without one) as the extra text, raw, with
// the content type text/xml. Returns 1.
int oxaSoapActionGetWsd(OxaServer *server, OxaRequest *request, StringBuffer *body,
                        OxaResponse *response, char **ppExtra);

// Replaces the text in *ppText (freed) by a new copy of the server's SOAP
// namespace. 0; -3 for a NULL holder; -7.
int oxaSoapNamespace(const OxaServer *server, char **ppText);
