// oxarequest: action requests. The parser turns a request head (request line
// and headers, HTTP style) and an optional body into an OxaRequest: method,
// path, header list, parameter list and the action name, with POST form data
// and multipart/form-data bodies (uploaded files go to OXA_UPLOAD_DIRECTORY
// under names the server makes). Encrypted requests ("ACTION=ENCRYPTED&DATA="
// in the head, or "DATA=" in the body) are deciphered with the server's TEA key
// and spliced back into plain form before parsing. Handlers read parameters
// through the typed readers, which URL-decode and trim as their flags say.
//
// Names of parameters and headers are upper-cased when parsed (those of
// uploaded files keep their case); values are stored as received (still
// URL-escaped). A request owns its head buffer; parameter nodes from the body
// point into the caller's body text, which must outlive the request. Strings
// handed out are malloc'd (free to release). Parsing touches only the
// request's own buffers, so any number of threads parse at once; decryption
// only reads the server's key. Results: OXA_ codes of oxatypes.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oxa/oxatypes.h"

struct StringBuffer;

// Where uploaded files of multipart requests are written.
#define OXA_UPLOAD_DIRECTORY "./temp"

// The names of an uploaded file's sub-list.
#define OXA_UPLOAD_ORIGINAL_NAME "FILEUPLOAD_ORIGINALFILENAME"
#define OXA_UPLOAD_CONTENT_TYPE "FILEUPLOAD_CONTENTTYPE"

// List selectors of the readers.
constexpr int OXA_LIST_PARAMS = 0;
constexpr int OXA_LIST_HEADERS = 1;

// Flags of oxaRequestGetString (bit 0 also for the other readers).
constexpr int OXA_GET_KEEP_CASE = 0x1;    // look the name up as given (not upper-cased)
constexpr int OXA_GET_NO_TRIM = 0x2;      // keep blanks, CR, LF and tabs at both ends
constexpr int OXA_GET_NO_DECODE = 0x4;    // do not URL-decode
constexpr int OXA_GET_ESCAPES = 0x8;      // backslash-n, -r, -t become LF, CR, tab
constexpr int OXA_GET_UPPER = 0x100;      // upper-case the result

// Flag of oxaRequestParseList / oxaRequestParseItem.
constexpr int OXA_PARSE_DECODE = 0x1;     // URL-decode each value

// Parses the request. head is a malloc'd text that the request takes over
// whenever it is created (the caller gives up its pointer); body (may be
// NULL) is bodyLength bytes with body[bodyLength] == 0, as a StringBuffer
// holds it; it is changed in place and nodes point into it. *ppRequest must
// hold NULL; the request is created even when the result is -3, and the
// caller always frees it. 0 when the head had a path containing '='; -3
// otherwise (also for a NULL or empty head), and -3 without a request (head
// not taken) when ppRequest is NULL or full. -7 when memory ran out on the
// way: the request (created unless its own allocation failed, head then not
// taken) is incomplete and must not be served.
int oxaServerParseRequest(OxaServer *server, char *head, char *body, int32_t bodyLength,
                          OxaRequest **ppRequest);

// Deletes the files uploaded with the request (the parameters whose upload
// sub-list starts with FILEUPLOAD_ORIGINALFILENAME); files already gone are
// no matter. Needs no memory.
void oxaRequestRemoveUploads(const OxaRequest *request);

// Frees the request with its lists, texts and head buffer; clears the
// holder. 0; -3 when there is none.
int oxaServerFreeRequest(OxaRequest **ppRequest);

// Splits text in place into nodes: each byte of separators ends an item (runs
// are skipped); each item goes through oxaRequestParseItem. *ppList must hold
// NULL. 0; -3 for an empty text, a full list holder or when no item gave a
// node; -7 (and no list) when memory ran out for a node.
int oxaRequestParseList(char *text, const char *separators, const char *itemSeparator, int flags,
                        OxaParam **ppList);

// One item: NULL when it is not longer than the separator. In place (copy 0)
// the name is the item, cut at the first separator, and the value the rest
// after blanks (none without a separator); with copy both are copied and the
// node is owned (an item without a separator then gives a node with neither).
// The name is upper-cased; OXA_PARSE_DECODE URL-decodes the value.
OxaParam *oxaRequestParseItem(char *item, const char *itemSeparator, int flags, int copy);

// The stored value (not a copy; NULL for a name without value) of the first
// node of the list whose name equals the name (upper-cased unless
// OXA_GET_KEEP_CASE). 0; -5 when none matches; -3 for a NULL request, an
// empty name, a NULL or full holder.
int oxaRequestFindValue(const OxaRequest *request, int list, int flags, const char *name,
                        const char **ppValue);

// A new copy of the value, trimmed and URL-decoded unless the flags say
// otherwise: 0. A name present without a value: 0, *ppOut untouched. A
// missing name (or a NULL request or empty name): 1 and a copy of the
// default, trimmed and decoded likewise (NULL stays NULL). -3 when ppOut is
// NULL or holds a text.
int oxaRequestGetString(const OxaRequest *request, int list, int flags, int reserved,
                        const char *name, char **ppOut, const char *defaultValue);

// The value as stored (not URL-decoded) read by configParseBool: 0. Missing:
// 1 and the default. Present without a value: 0, *out untouched. -3 (out
// untouched) for a NULL request or out, or an empty name.
int oxaRequestGetBool(const OxaRequest *request, int list, int flags, int reserved,
                      const char *name, int *out, int defaultValue);

// As oxaRequestGetBool, the value read as a decimal number by the C runtime's
// atol / atoi rules (0 when there is none).
int oxaRequestGetLong(const OxaRequest *request, int list, int flags, int reserved,
                      const char *name, long *out, long defaultValue);
int oxaRequestGetInt(const OxaRequest *request, int list, int flags, int reserved,
                     const char *name, int32_t *out, int32_t defaultValue);

// As oxaRequestGetBool, the value read by the C runtime's atof rules.
int oxaRequestGetDouble(const OxaRequest *request, int list, int flags, int reserved,
                        const char *name, double *out, double defaultValue);

// Deciphers an encrypted request in place, before parsing: the head form
// "ACTION=ENCRYPTED&DATA=<data>" (not at the start of the head; the data ends
// at the first '&', blank, CR or LF) or, for a head that names the action
// ENCRYPTED, a body holding "DATA=<data>". The data is URL-decoded and
// deciphered with the server's key; failures are logged and leave both texts
// as they were. 1 when the head or the body was deciphered and spliced back,
// else 0 (always 0 without an encryption context). *code gets -3 when
// nothing was tried, else the decryption's result.
int oxaServerDecryptRequest(OxaServer *server, StringBuffer *head, StringBuffer *body, int *code);

// The server's TEA message functions with its key (teaDecryptString,
// teaEncryptString): their result; -3 for a missing server, encryption
// context, key, text or holder, or a full holder; -4 when the configured
// cipher is not TEA.
int oxaServerDecrypt(const OxaServer *server, const char *text, char **ppOut);
int oxaServerEncrypt(const OxaServer *server, const char *text, char **ppOut);
// oxaServerEncrypt of exactly length bytes (zero bytes included).
int oxaServerEncryptBytes(const OxaServer *server, const char *bytes, size_t length, char **ppOut);

// Reads a multipart/form-data body of bodyLength bytes (binary parts
// allowed): plain fields become owned parameters (names upper-cased; a field
// "ACTION" also names the action), files are written to OXA_UPLOAD_DIRECTORY
// as "fileupload_<n>_<pid><tid>.tmp" (created exclusively, mode 0600; a
// numbered variant of the name when that one is taken) and become parameters with the field
// name as sent, the written path as value and the upload sub-list. 1 when
// the request has a Content-Type header naming "multipart/form-data" (whatever
// the body held), else 0. The upload directory is created with mode 0700
// when missing; an existing one that is not a real directory of this user
// with mode 0700 is refused, and file parts are then dropped.
int oxaRequestParseMultipart(OxaRequest **ppRequest, const char *body, int32_t bodyLength);
