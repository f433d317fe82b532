// oxaresponse: what a handler answers and how the server writes it. An
// OxaResponse collects a data tree (oxatree.h), errors, reply headers and a
// status code; the writer sends the HTTP-style status line and headers, the
// XML declaration and the "vornresponse" envelope with "action", "response"
// and "responsedata" holding the tree (XML or text lines) or the errors,
// optionally encrypted with the server's TEA key, piece by piece through the
// response's write callback. Handlers may flush the tree while they work; each
// write frees the nodes it wrote. A complete reply written in one final write
// carries a Content-Length equal to the bytes after the blank line.
//
// Every text that comes from a request or an error and lands in XML is
// escaped, so each reply is well-formed XML; when such a text is not
// converted and is not UTF-8 while the reply reads as UTF-8, its high bytes
// are written as character references of their Windows-1252 characters. A response belongs to one worker
// thread and has no lock. Results: OXA_ codes of oxatypes.h (0, -3 for a
// missing response, request or node, -12 once the client has gone).
#pragma once

#include <cstdint>

#include "oxa/oxatypes.h"

struct StringBuffer;

// Return codes of response errors (names by oxaServerReturnCodeText).
constexpr int32_t OXA_RETURN_SUCCESS = 0;
constexpr int32_t OXA_RETURN_ERROR = 1;
constexpr int32_t OXA_RETURN_OVERFLOW = 2;
constexpr int32_t OXA_RETURN_FILENOTFOUND = 4;
constexpr int32_t OXA_RETURN_INTERNAL = 5;
constexpr int32_t OXA_RETURN_NOTIMPLEMENTED = 6;
constexpr int32_t OXA_RETURN_DEPRECATED = 7;
constexpr int32_t OXA_RETURN_CONFIGURATION = 8;
constexpr int32_t OXA_RETURN_DISKSPACE = 9;
constexpr int32_t OXA_RETURN_MEMORY = 10;
constexpr int32_t OXA_RETURN_TIMEOUT = 11;
constexpr int32_t OXA_RETURN_PERMISSION = 12;
constexpr int32_t OXA_RETURN_DIVIDE = 13;
constexpr int32_t OXA_RETURN_PARAMBAD = 14;
constexpr int32_t OXA_RETURN_PARAMMISSING = 15;
constexpr int32_t OXA_RETURN_PARAMINVALID = 16;
constexpr int32_t OXA_RETURN_PARAMOUTOFRANGE = 17;
constexpr int32_t OXA_RETURN_NOTARGETMATCHED = 18;
constexpr int32_t OXA_RETURN_ENCRYPTIONFAILED = 19;

// Output modes of a response.
constexpr int32_t OXA_OUTPUT_FULL = 0;            // status line, headers and body (pipe)
constexpr int32_t OXA_OUTPUT_BODY = 1;            // body only (queued requests)
constexpr int32_t OXA_OUTPUT_TEMPLATE_PAGE = -100;// a template page was written

// The schema host of the envelope's namespace (xmlns:vorn is this + "/oxa/").
#define OXA_SCHEMA_HOST "http://schemas.tamrix.net"

// ---- Building ----

// New response for the request in *ppResponse (must hold NULL): an empty
// tree, the request's SOAP flag, output mode 0. 0; -3 for a missing request
// or a NULL or full holder; -7 when memory is exhausted.
int oxaResponseCreate(OxaRequest *request, OxaResponse **ppResponse);

// Frees errors, headers, tree and response; clears the holder. 0; -3 when
// there is none.
int oxaResponseFree(OxaResponse **ppResponse);

// Frees the error list. 0; -3 when there is no response.
int oxaResponseClearErrors(OxaResponse **ppResponse);

// Appends an error (copies of the texts; NULL counts as empty) stamped with
// the current time. 0; -3 for a missing response or return code 0; -7.
int oxaResponseAddError(OxaResponse *response, int32_t returnCode, int32_t number, const char *text,
                        const char *description);

// The tree operations of oxatree.h on the response's tree (same flags and
// results; -3 for a missing response).
int oxaResponseAddString(OxaResponse *response, int flags, const char *path, const char *name,
                         const char *value);
int oxaResponseAddBool(OxaResponse *response, int flags, const char *path, const char *name,
                       int value);
int oxaResponseAddLong(OxaResponse *response, int flags, const char *path, const char *name,
                       long value);
int oxaResponseAddInt(OxaResponse *response, int flags, const char *path, const char *name,
                      int32_t value);
int oxaResponseAddDouble(OxaResponse *response, int flags, const char *path, const char *name,
                         double value, int32_t decimals);
int oxaResponseAddStringNode(OxaResponse *response, int flags, const char *path, const char *name,
                             const char *value, OxaTreeNode **ppNode);
int oxaResponseAddIntNode(OxaResponse *response, int flags, const char *path, const char *name,
                          int32_t value, OxaTreeNode **ppNode);

// Sets the attribute name="value" on a node, replacing one of that name;
// quotes and markup in the value are escaped. -3 for a missing node or name.
int oxaResponseAddAttribute(OxaTreeNode *node, int flags, const char *name, const char *value);
int oxaResponseAddAttributeInt(OxaTreeNode *node, int flags, const char *name, int32_t value);

// Adds the reply header line "name: value" (stored as given; CR and LF become
// blanks so that a header cannot end early). Of the tree flags, replace,
// append, front, lower-case name and take-value apply. -3 for a missing
// response, an empty name or a NULL value.
int oxaResponseAddHeader(OxaResponse *response, int flags, int reserved, const char *name,
                         const char *value);

// Sets the tree's conversion (oxaTreeSetEncoding); nothing without a
// context. 0; -3 for a missing response, and -3 (nothing set: the reply
// stays UTF-8) for UCS-2 output: the envelope, the error elements and the
// closing texts are ASCII, and the pipe transport ends a reply at its first
// zero byte, so a reply cannot be written in a 16-bit encoding.
int oxaResponseSetEncoding(OxaResponse *response, int32_t sourceId, int32_t outputId,
                           const ConversionContext *context);

// Passes the bytes to the write callback: 0 on success; 0 without doing
// anything when a write has failed before, the bytes are NULL or the length
// is below 1; -1 without callback; -12 when the callback fails (later writes
// are then skipped); -3 for a missing response.
int oxaResponseWriteBytes(OxaResponse *response, const char *bytes, int32_t length);

// ---- Writing ----

// Writes what the response holds so far (see the header comment). finalWrite
// is set by the server's own last call: it adds Content-Length when nothing
// was written before. extra (may be NULL) is written as the whole body:
// extraLength bytes, or all of it when extraLength is negative. raw (or the
// response's raw flag) leaves the envelope out. Not final and a template
// named: nothing (templates do not stream). 0, the first failed write's
// result (-12; also when an earlier write failed), 0 for a missing server or
// response; -7 when memory for the reply texts is exhausted (the tree is
// then kept when its text could not be made).
int oxaServerWriteResponse(OxaServer *server, int finalWrite, OxaRequest *request,
                           OxaResponse *response, const char *extra, int32_t extraLength,
                           int32_t reserved, int raw);

// Writes "</responsedata>" and, in XML mode, "</vornresponse>"; nothing for
// raw, SOAP, failed or template-page responses. 0 or the write's result; -3
// for a missing response.
int oxaServerCloseEnvelope(OxaRequest *request, int raw, OxaResponse *response);

// Writes the 403 reply (with the XML declaration unless SUPPRESSXMLHEADER,
// also when XMLRESPONSE is false) and logs "Action forbidden by client (%s): \"%s\"".
// 0 or the write's result; -3 for a missing response.
int oxaServerWriteForbidden(OxaServer *server, OxaRequest *request, OxaResponse *response,
                            int32_t threadIndex);

// Appends "HTTP/1.1 %d %s\r\n" for the response's status code when it has a
// reason phrase, else "HTTP/1.1 200 OK\r\n".
void oxaResponseWriteStatusLine(StringBuffer *buffer, const OxaResponse *response);

// The reason phrase of RFC 2616 for 100-101, 200-206, 300-307, 400-417 and
// 500-505 ("(Unused)" for 306); NULL for other codes.
const char *oxaServerReasonPhrase(int32_t statusCode);

// Appends "<?xml version='1.0' encoding='%s' ?>" to *ppBuffer (created when it
// holds NULL) of the encoding the reply is written in: the tree's output
// encoding when it converts, else the server's XMLENCODING, else "UTF-8".
// The request's XMLENCODING (a valid encoding name shorter than 256 bytes)
// gives the spelling when it names that same encoding; a request naming
// another encoding cannot change what is written, and is not declared.
// 0; -3 for a NULL holder; -7.
int oxaResponseWriteXmlHeader(StringBuffer **ppBuffer, const OxaServer *server,
                              const OxaRequest *request, const OxaResponse *response);

// Appends the error list as "error" elements (xml nonzero; texts escaped) or
// as "[errorN]" text sections. 0; -3 for a missing response or buffer.
int oxaResponseWriteErrors(const OxaServer *server, const OxaRequest *request,
                           const OxaResponse *response, StringBuffer *buffer, int xml);

// Appends the error id "%s%s%ld": the server's id prefix, the request's
// action name and the number. 0; -3 for a missing buffer.
int oxaResponseFormatErrorId(const OxaServer *server, const OxaRequest *request, long number,
                             StringBuffer *buffer);

// The name of a return code ("SUCCESS", "ERRORPARAMMISSING", ...;
// "UNKNOWN" for codes without one).
const char *oxaServerReturnCodeText(int32_t code);

// Writes that name with a terminator into buffer (at most size - 1 bytes);
// returns the name's length, or -3 for a NULL buffer or size below 1.
int oxaServerReturnCodeName(int32_t code, char *buffer, int32_t size);
