/*
 * Collects the result of an action (a tree of values, a list of errors, HTTP headers) in a
 * response object and sends it through the response's write callback as an HTTP reply with an XML
 * or plain text envelope. oxaResponseCreate comes first, then the add functions, then
 * oxaServerWriteResponse once or several times, with finalWrite on the last, then
 * oxaServerCloseEnvelope and oxaResponseFree. The fields headWritten, errorsWritten, writeFailed
 * and outputMode carry the progress from one write to the next, so that the head goes out once and
 * later writes add only new content. Helpers that build text throw std::bad_alloc, and the public
 * writers turn it into a result code.
 */
#include "oxa/oxaresponse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "foundation/date.h"
#include "foundation/encoding.h"
#include "foundation/entity.h"
#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "oxa/oxarequest.h"
#include "oxa/oxatemplate.h"
#include "oxa/oxatree.h"

namespace {

// Both closing tags are written by oxaServerCloseEnvelope, but their sizes are already counted in
// the Content-Length that oxaServerWriteResponse announces. Both places use these constants, so a
// changed tag stays consistent.
constexpr std::string_view kCloseData = "</responsedata>";
constexpr std::string_view kCloseEnvelope = "</vornresponse>";
constexpr const char *kNamespace = OXA_SCHEMA_HOST "/oxa/";
// Stands in for the body piece when enciphering fails. It goes out in the clear and holds none of
// the reply's own data.
constexpr const char *kEncryptionFailedBody =
    "<vornresponse><response>ERRORENCRYPTIONFAILED</response><responsedata><errorstring>"
    "Encryption Failed.</errorstring></responsedata></vornresponse>";
// The same for a server without an encryption context: the client asked for an encrypted reply and
// gets this message instead of the clear text.
constexpr const char *kNoEncryptionBody =
    "<vornresponse><response>OXASERVER_ERRORBADPARAMETER</response><responsedata><errorstring>"
    "Encryption Failed. Bad Parameter(s).</errorstring></responsedata></vornresponse>";

// The reply texts are built in std::string and StringBuffer. A buffer whose
// growth failed is left without storage (strbuf.h): every text taken from a
// buffer goes through oxaResponseTakeText, which turns that into
// std::bad_alloc, as a failing std::string does. The writers catch it and
// answer -7, so that exhausted memory never passes for a complete reply.
using BufferHolder = std::unique_ptr<StringBuffer, void (*)(StringBuffer *)>;

// Hands out an empty buffer that owns its storage and is freed on every way out, exceptions
// included. A buffer object without storage counts as a failure here too, so callers may append
// without a check and test only when they take the text.
BufferHolder oxaResponseNewBuffer() {
  BufferHolder b(strbufCreate(""), strbufFree);
  if (!b || !b->data) throw std::bad_alloc();
  return b;
}

// The buffer's text; std::bad_alloc when its storage was lost.
std::string oxaResponseTakeText(const StringBuffer *b) {
  if (!b || !b->data) throw std::bad_alloc();
  // The length is taken from the buffer and not from a terminator, so zero bytes inside the text
  // survive.
  return std::string(b->data, static_cast<size_t>(b->length));
}

// XML-escaped text (markup and quotes).
std::string oxaResponseEscape(const char *text) {
  if (!text || !*text) return std::string();
  BufferHolder b = oxaResponseNewBuffer();
  strbufAppendXmlEscaped(b.get(), text, 1);
  return oxaResponseTakeText(b.get());
}

// Declared ahead because the encoding helpers below need these two before their definitions.
int oxaResponseBool(const OxaRequest *request, const char *name, int defaultValue);
bool oxaResponseIsEncodingName(const char *name);

// The encoding id of a name, IANA ("UTF-8") or internal ("UTF8"); -1 when unknown.
int oxaResponseEncodingId(const char *name) {
  int id = charsetGetEncodingIdFromIana(name);
  return id >= 0 ? id : charsetGetEncodingId(name);
}

// Two names match when they are spelled alike apart from case, or when both resolve to the same
// known id, as "UTF-8" and "UTF8" do. The test for id >= 0 matters: two different unknown names
// both give -1 and must not count as equal.
bool oxaResponseSameEncoding(const char *a, const char *b) {
  if (strcasecmp(a, b) == 0) return true;
  int id = oxaResponseEncodingId(a);
  return id >= 0 && id == oxaResponseEncodingId(b);
}

// The encoding named in the XML declaration (see oxaResponseWriteXmlHeader):
// the one the reply is written in, in the request's spelling when it asked
// for that one.
const char *oxaResponseDeclaredEncoding(const OxaServer *server, const OxaRequest *request,
                                        const OxaResponse *response) {
  // The order of precedence is the tree's output encoding, then the server's configured one, then
  // UTF-8. The returned pointer belongs to the tree, the server or the request (or is a literal),
  // so the caller must not free it and must not keep it beyond their lifetime.
  const char *written = "UTF-8";
  if (response && response->tree && response->tree->outputEncodingName &&
      *response->tree->outputEncodingName)
    written = response->tree->outputEncodingName;
  else if (server && server->xmlEncoding && *server->xmlEncoding)
    written = server->xmlEncoding;
  // The request's name is used only if it is a well-formed encoding name, as it is placed between
  // quotes in the declaration, and only if it means the encoding really written. With "UTF-8"
  // written, a request for "utf-8" gets its own spelling back, while a request for "ISO-8859-1"
  // leaves the declaration at "UTF-8".
  if (request && oxaResponseIsEncodingName(request->xmlEncoding) &&
      oxaResponseSameEncoding(request->xmlEncoding, written))
    return request->xmlEncoding;
  return written;
}

// The reply is read as UTF-8: declared so, or no declaration at all.
bool oxaResponseReadsAsUtf8(const OxaServer *server, const OxaRequest *request,
                            const OxaResponse *response) {
  // An XML document without a declaration is read as UTF-8 by the XML standard, unless something
  // outside it says otherwise.
  if (oxaResponseBool(request, "SUPPRESSXMLHEADER", 0)) return true;
  return strcasecmp(oxaResponseDeclaredEncoding(server, request, response), "UTF-8") == 0;
}

// Walks the text one character at a time: the lead byte fixes the number of continuation bytes and
// the first payload bits, and the finished code point is then checked for range. An empty text
// passes.
bool oxaResponseIsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t extra;
    uint32_t code;
    // C0 and C1 could only start overlong two-byte forms, so the range begins at C2, and the later
    // range check needs to cover only the three- and four-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The character needs extra + 1 bytes. A text ending in the lead byte C3 has 1 byte left with
    // extra 1, so 1 <= 1 rejects it before the loop could read past the end. The subtraction
    // cannot wrap, because i is below the size here.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; k++) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For E2 82 AC the code starts at 2, becomes (2 << 6)
      // | 0x02 = 0x82 and then (0x82 << 6) | 0x2C = 0x20AC.
      code = (code << 6) | (d & 0x3F);
    }
    // No overlong forms, surrogates or code points beyond U+10FFFF.
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    i += extra + 1;
  }
  return true;
}

// The code point of a Windows-1252 byte (undefined bytes keep their value).
uint32_t oxaResponseCp1252Code(unsigned char c) {
  // Indexed by the byte minus 0x80. Only this block of 32 differs from Latin-1; bytes from 0xA0 on
  // equal their code points and are returned as they are.
  static const uint16_t high[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  return c >= 0x80 && c <= 0x9F ? high[c - 0x80] : c;
}

// A text from the request or an error as it goes into the XML: escaped, and
// converted to the output encoding like the tree when the response converts.
// Unconverted bytes that a UTF-8 reader would reject (a client's Windows-1252
// action name, say) are written as character references instead.
std::string oxaResponseXmlText(const OxaServer *server, const OxaRequest *request,
                               const OxaResponse *response, const char *text) {
  // Escaping comes first, while the text is still in its original bytes. The character references
  // added at the end hold an '&' of their own, which a later escape would turn into "&amp;".
  std::string escaped = oxaResponseEscape(text);
  if (escaped.empty()) return escaped;
  if (response && response->tree) {
    BufferHolder b = oxaResponseNewBuffer();
    int converted = oxaTreeConvertText(b.get(), response->tree, escaped.data(),
                                       static_cast<int32_t>(escaped.size()));
    // Taken before the result is looked at, so that a buffer which lost its storage during the
    // conversion throws instead of passing for "not converted". When nothing was converted the
    // text is dropped and the escaped original is used below.
    std::string out = oxaResponseTakeText(b.get());
    if (converted) return out;
  }
  // Well-formed UTF-8 passes unchanged, and so do foreign bytes when the declaration names another
  // encoding, since the reader then does not decode them as UTF-8.
  if (oxaResponseIsUtf8(escaped) || !oxaResponseReadsAsUtf8(server, request, response))
    return escaped;
  std::string out;
  for (char ch : escaped) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Once the text as a whole has failed the UTF-8 test, each byte from 0x80 up is taken for one
    // Windows-1252 character. Byte E9 becomes "&#233;" and byte 80 becomes "&#8364;". The result
    // is pure ASCII and so reads the same in any encoding that extends ASCII.
    if (c < 0x80)
      out += ch;
    else
      out += "&#" + std::to_string(oxaResponseCp1252Code(c)) + ";";
  }
  return out;
}

int oxaResponseBool(const OxaRequest *request, const char *name, int defaultValue) {
  // Preset because oxaRequestGetBool leaves the variable untouched for a parameter that is present
  // without a value. Such a parameter, a missing one and a NULL request all give the default.
  int value = defaultValue;
  if (request) oxaRequestGetBool(request, OXA_LIST_PARAMS, 0, 0, name, &value, defaultValue);
  return value;
}

bool oxaResponseIsXml(const OxaRequest *request) {
  // XML is the default form; plain text has to be asked for with a false XMLRESPONSE.
  return oxaResponseBool(request, "XMLRESPONSE", 1) != 0;
}

// The request names a template that it may use.
bool oxaResponseUsesTemplate(const OxaRequest *request) {
  if (!request || !request->templatesAllowed) return false;
  // With a NULL default a missing parameter leaves name at NULL, and an empty value counts as no
  // template as well. Lack of memory is thrown, because treating it as "no template" would send
  // the wrong kind of reply.
  char *name = nullptr;
  if (oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "TEMPLATE", &name, nullptr) ==
      OXA_ERROR_NO_MEMORY)
    throw std::bad_alloc();
  bool named = name && *name;
  free(name);
  return named;
}

// An XML EncName: [A-Za-z] ([A-Za-z0-9._] | '-')*.
bool oxaResponseIsEncodingName(const char *name) {
  // NULL and empty names are refused here, so callers may pass a request field without testing it
  // first.
  if (!name || !*name || strlen(name) >= 256) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!alpha(name[0])) return false;
  for (const char *p = name + 1; *p; p++)
    if (!alpha(*p) && !(*p >= '0' && *p <= '9') && *p != '.' && *p != '_' && *p != '-')
      return false;
  return true;
}

void oxaResponseLogEncryptFailure(const OxaServer *server, const char *what, int code) {
  char *text = nullptr;
  // When no text can be had for the code, or there is no memory for it, the log line falls back to
  // the bare number.
  if (teaErrorText(code, &text) && text)
    oxaServerLog(server, "ERROR : Failed to encrypt OXA %s. Error message is \"%s\" [Code is %d]",
                 what, text, code);
  else
    oxaServerLog(server, "ERROR : Failed to encrypt OXA %s. Error code is %d", what, code);
  free(text);
}

// The body piece as written for an encrypted reply.
std::string oxaResponseEncryptBody(const OxaServer *server, const std::string &body) {
  // Checked before enciphering so that a server without encryption gets its own message and log
  // line. The caller has made sure that server is not NULL.
  if (!server->encryption) {
    oxaServerLog(server,
                 "ERROR : Failed to encrypt OXA response. Please check your configuration settings");
    return kNoEncryptionBody;
  }
  char *cipher = nullptr;
  // The variant with a length is used because a body may hold zero bytes, at which a C string
  // would end.
  int rc = oxaServerEncryptBytes(server, body.data(), body.size(), &cipher);
  if (rc == TEA_NO_MEMORY) throw std::bad_alloc();  // not a cipher failure: no reply yet
  // A cipher failure never falls back to the clear body. The client gets a fixed error text and
  // the code goes to the log.
  if (rc != 0 || !cipher) {
    free(cipher);
    oxaResponseLogEncryptFailure(server, "response", rc);
    return kEncryptionFailedBody;
  }
  // Every body piece gets its own pair of these tags, so a reply written in several steps holds
  // several separately enciphered parts, each to be deciphered alone.
  std::string out = "<vorn:encrypteddata>";
  out += cipher;
  out += "</vorn:encrypteddata>";
  free(cipher);
  return out;
}

// The XML declaration as oxaResponseWriteXmlHeader writes it.
std::string oxaResponseDeclaration(const OxaServer *server, const OxaRequest *request,
                                   const OxaResponse *response) {
  StringBuffer *decl = nullptr;
  int rc = oxaResponseWriteXmlHeader(&decl, server, request, response);
  // The holder takes the buffer before the result is checked: oxaResponseWriteXmlHeader may have
  // created one even though it reports a failure.
  BufferHolder holder(decl, strbufFree);
  if (rc != OXA_OK) throw std::bad_alloc();
  return oxaResponseTakeText(decl);
}

// The envelope head: declaration, start tag, action and response (or their
// encrypted form) and the opening of responsedata.
std::string oxaResponseEnvelopeHead(const OxaServer *server, OxaRequest *request,
                                    OxaResponse *response, bool xml) {
  std::string head;
  if (xml) {
    if (!oxaResponseBool(request, "SUPPRESSXMLHEADER", 0)) head += oxaResponseDeclaration(server, request, response);
    // The prefix vorn has to be bound here, since the encrypted header and the encrypted body
    // pieces use it in their tag names.
    head += "<vornresponse xmlns:vorn='";
    head += kNamespace;
    head += "'>";
  }
  const char *action = request && request->actionName ? request->actionName : "";
  std::string inner = "<action>";
  // Plain text replies carry the action name as it came, without escaping or conversion.
  inner += xml ? oxaResponseXmlText(server, request, response, action) : std::string(action);
  inner += "</action><response>";
  inner += response->errors ? "ERROR" : "SUCCESS";
  inner += "</response>";
  // The action and result are enciphered together as one text, while the tags around them stay
  // readable. Without an encryption context this part is left clear, and the first body piece then
  // says that encryption failed.
  if (request && request->encryptResponse && server->encryption) {
    char *cipher = nullptr;
    int rc = oxaServerEncrypt(server, inner.c_str(), &cipher);
    // Running out of memory is kept apart from a cipher failure: it abandons this write, whereas a
    // cipher failure is answered with a text.
    if (rc == TEA_NO_MEMORY) throw std::bad_alloc();
    if (rc == 0 && cipher) {
      inner = "<vorn:encryptedheader>";
      inner += cipher;
      inner += "</vorn:encryptedheader>";
    } else {
      oxaResponseLogEncryptFailure(server, "header", rc);
      // The real action and result are dropped, so that they do not appear in the clear in a reply
      // that was to be encrypted.
      inner = "<action>ENCRYPTION</action><response>FAILED</response>";
    }
    free(cipher);
  }
  head += inner;
  // Left open on purpose: body pieces follow from this and later writes, and
  // oxaServerCloseEnvelope writes the closing tag.
  head += "<responsedata>\r\n";
  return head;
}

// The status line and headers up to the blank line.
std::string oxaResponseHttpHead(OxaResponse *response, bool xml, bool withLength, size_t length) {
  BufferHolder b = oxaResponseNewBuffer();
  oxaResponseWriteStatusLine(b.get(), response);
  std::string out = oxaResponseTakeText(b.get());
  // The caller asks for a length only on a final write. In a streamed reply later pieces are still
  // to come, so the total is not known when the head goes out.
  if (withLength) out += "Content-Length: " + std::to_string(length) + "\r\n";
  bool contentType = false;
  for (const OxaTreeNode *h = response->headers; h; h = h->next) {
    if (!h->name) continue;
    out += h->name;
    out += ": ";
    out += h->value ? h->value : "";
    out += "\r\n";
    // A header stored under exactly this name takes the place of the default type that is
    // otherwise added below.
    if (strcmp(h->name, "Content-Type") == 0) contentType = true;
  }
  if (!contentType) out += xml ? "Content-Type: text/xml\r\n" : "Content-Type: text/plain\r\n";
  out += "\r\n";
  return out;
}

int oxaResponseWriteText(OxaResponse *response, const std::string &text) {
  if (text.empty()) return 0;
  return oxaResponseWriteBytes(response, text.data(), static_cast<int32_t>(text.size()));
}

// Header names and values must stay on one line, because a line break inside would end the header
// early and start another. CR and LF each become a blank, so "a\r\nb" gives "a  b" with two
// blanks. The result is malloc'd, or NULL when the copy failed.
char *oxaResponseCopyLine(const char *text) {
  char *copy = strDup(text);
  for (char *p = copy; p && *p; p++)
    if (*p == '\r' || *p == '\n') *p = ' ';
  return copy;
}

}  // namespace

// ---- Building ----

int oxaResponseCreate(OxaRequest *request, OxaResponse **ppResponse) {
  // The holder must be empty, so that an existing response is not overwritten and leaked.
  if (!request || !ppResponse || *ppResponse) return OXA_ERROR_BAD_ARGUMENT;
  // Zeroed memory is the valid start state: no errors, no headers, nothing written, no failure and
  // no write callback. The callback and its context have to be set before the first write.
  auto *response = static_cast<OxaResponse *>(memAllocZero(sizeof(OxaResponse)));
  if (!response) return OXA_ERROR_NO_MEMORY;
  if (oxaTreeCreate(&response->tree) != 0) {
    free(response);
    return OXA_ERROR_NO_MEMORY;
  }
  // Borrowed, not copied. The writers fall back to this request when they are given none, so it
  // must live as long as the response is being written.
  response->request = request;
  response->soap = request->soap;
  response->outputMode = OXA_OUTPUT_FULL;
  *ppResponse = response;
  return OXA_OK;
}

int oxaResponseClearErrors(OxaResponse **ppResponse) {
  if (!ppResponse || !*ppResponse) return OXA_ERROR_BAD_ARGUMENT;
  OxaError *error = (*ppResponse)->errors;
  while (error) {
    // Read before the node is freed, as the link lies inside it.
    OxaError *next = error->next;
    free(error->text);
    free(error->description);
    free(error);
    error = next;
  }
  (*ppResponse)->errors = nullptr;
  (*ppResponse)->errorsWritten = 0;
  // errorsWritten counts positions in the list just emptied, which is why it goes back to zero
  // with it. Otherwise the next errors added would be skipped as already sent.
  return OXA_OK;
}

int oxaResponseFree(OxaResponse **ppResponse) {
  if (!ppResponse || !*ppResponse) return OXA_ERROR_BAD_ARGUMENT;
  // Uses the holder, so it has to run before the holder is cleared. The request is not freed, as
  // the response does not own it.
  oxaResponseClearErrors(ppResponse);
  OxaResponse *response = *ppResponse;
  oxaTreeFreeNodes(&response->headers);
  oxaTreeDestroy(&response->tree);
  free(response);
  *ppResponse = nullptr;
  return OXA_OK;
}

int oxaResponseAddError(OxaResponse *response, int32_t returnCode, int32_t number, const char *text,
                        const char *description) {
  // An entry in the error list alone makes the reply an "ERROR", so a success code is not accepted
  // here.
  if (!response || returnCode == OXA_RETURN_SUCCESS) return OXA_ERROR_BAD_ARGUMENT;
  auto *error = static_cast<OxaError *>(memAllocZero(sizeof(OxaError)));
  if (!error) return OXA_ERROR_NO_MEMORY;
  // NULL texts are stored as empty ones. The error is linked in only when both copies exist, so
  // the list never holds a half-made entry.
  error->text = strDup(text ? text : "");
  error->description = strDup(description ? description : "");
  if (!error->text || !error->description) {
    free(error->text);
    free(error->description);
    free(error);
    return OXA_ERROR_NO_MEMORY;
  }
  error->returnCode = returnCode;
  error->number = number;
  // The time reported to the client is when the error was added, not when it was written.
  error->time = timeGetCurrent();
  // New errors go to the end. errorsWritten depends on this order: it skips that many entries from
  // the front, and an insertion elsewhere would make a later write repeat one error and miss
  // another. Going through the link's address covers the empty list without a special case.
  OxaError **tail = &response->errors;
  while (*tail) tail = &(*tail)->next;
  *tail = error;
  return OXA_OK;
}

int oxaResponseAddString(OxaResponse *response, int flags, const char *path, const char *name,
                         const char *value) {
  return oxaResponseAddStringNode(response, flags, path, name, value, nullptr);
}

int oxaResponseAddStringNode(OxaResponse *response, int flags, const char *path, const char *name,
                             const char *value, OxaTreeNode **ppNode) {
  if (!response) {
    // With OXA_TREE_TAKE_VALUE the value has been handed over even if the call fails, so it is
    // released here and the caller must not free it again.
    if (flags & OXA_TREE_TAKE_VALUE) free(const_cast<char *>(value));
    return OXA_ERROR_BAD_ARGUMENT;
  }
  return oxaTreeAddString(response->tree, flags, path, name, value, ppNode);
}

int oxaResponseAddBool(OxaResponse *response, int flags, const char *path, const char *name,
                       int value) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  return oxaTreeAddBool(response->tree, flags, path, name, value, nullptr);
}

int oxaResponseAddLong(OxaResponse *response, int flags, const char *path, const char *name,
                       long value) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  return oxaTreeAddLong(response->tree, flags, path, name, value, nullptr);
}

int oxaResponseAddInt(OxaResponse *response, int flags, const char *path, const char *name,
                      int32_t value) {
  return oxaResponseAddIntNode(response, flags, path, name, value, nullptr);
}

int oxaResponseAddIntNode(OxaResponse *response, int flags, const char *path, const char *name,
                          int32_t value, OxaTreeNode **ppNode) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  return oxaTreeAddInt(response->tree, flags, path, name, value, ppNode);
}

int oxaResponseAddDouble(OxaResponse *response, int flags, const char *path, const char *name,
                         double value, int32_t decimals) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  return oxaTreeAddDouble(response->tree, flags, path, name, value, decimals, nullptr);
}

int oxaResponseAddAttribute(OxaTreeNode *node, int flags, const char *name, const char *value) {
  if (!node || !name || !*name) {
    if (flags & OXA_TREE_TAKE_VALUE) free(const_cast<char *>(value));
    return OXA_ERROR_BAD_ARGUMENT;
  }
  // XML allows an attribute name only once in a tag, so an append request is removed and
  // replacement is forced. Attributes have no path, hence the NULL arguments.
  int rc = oxaTreeSetInList(&node->attributes, nullptr,
                            (flags & ~OXA_TREE_APPEND) | OXA_TREE_REPLACE | OXA_TREE_QUOTES,
                            nullptr, name, value, nullptr);
  return rc == OXA_TREE_OK ? OXA_OK : rc;
}

int oxaResponseAddAttributeInt(OxaTreeNode *node, int flags, const char *name, int32_t value) {
  // The longest text, "-2147483648", needs 11 characters and the terminator.
  char text[16];
  snprintf(text, sizeof text, "%d", static_cast<int>(value));
  // The text lies on the stack, so the flag that would hand it over for freeing has to be removed.
  return oxaResponseAddAttribute(node, flags & ~OXA_TREE_TAKE_VALUE, name, text);
}

int oxaResponseAddHeader(OxaResponse *response, int flags, int reserved, const char *name,
                         const char *value) {
  (void)reserved;
  // A value handed over is freed here, whatever happens; headers are stored
  // as given (never escaped) and have no path.
  char *takenValue = (flags & OXA_TREE_TAKE_VALUE) ? const_cast<char *>(value) : nullptr;
  if (!response || !name || !*name || !value) {
    free(takenValue);
    return OXA_ERROR_BAD_ARGUMENT;
  }
  char *cleanName = oxaResponseCopyLine(name);
  char *cleanValue = oxaResponseCopyLine(value);
  // The value can go at this point because the cleaned copy is independent of it, and the error
  // paths below then have nothing more to release for the caller.
  free(takenValue);
  if (!cleanName || !cleanValue) {
    free(cleanName);
    free(cleanValue);
    return OXA_ERROR_NO_MEMORY;
  }
  // Only these four flags of the caller reach the list. The cleaned value is handed over with
  // OXA_TREE_TAKE_VALUE, so it is not freed afterwards, unlike the cleaned name.
  int listFlags = (flags & (OXA_TREE_REPLACE | OXA_TREE_APPEND | OXA_TREE_FRONT |
                            OXA_TREE_LOWER_NAME)) |
                  OXA_TREE_ESCAPED | OXA_TREE_TAKE_VALUE;
  int rc = oxaTreeSetInList(&response->headers, nullptr, listFlags, nullptr, cleanName, cleanValue,
                            nullptr);
  free(cleanName);
  return rc == OXA_TREE_OK ? OXA_OK : OXA_ERROR_NO_MEMORY;
}

int oxaResponseSetEncoding(OxaResponse *response, int32_t sourceId, int32_t outputId,
                           const ConversionContext *context) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  // Having no conversion context is not an error: the response simply keeps its present encoding.
  if (!context) return OXA_OK;
  // The reply around the tree is ASCII: it cannot be written in UCS-2.
  if (outputId == CHARSET_UCS2) return OXA_ERROR_BAD_ARGUMENT;
  int rc = oxaTreeSetEncoding(response->tree, sourceId, outputId, context);
  return rc == OXA_TREE_OK ? OXA_OK : OXA_ERROR_NO_MEMORY;
}

int oxaResponseWriteBytes(OxaResponse *response, const char *bytes, int32_t length) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  // After a failed write all further output is quietly dropped with OXA_OK, so this function
  // reports the failure once. Empty pieces also succeed without reaching the callback.
  if (response->writeFailed || !bytes || length < 1) return OXA_OK;
  // A missing callback or context is not recorded as a failed write, so output can still work once
  // both are set.
  if (!response->write || !response->writeContext) return OXA_ERROR_FAILED;
  // The callback reports success with a non-zero result. A zero marks the response for good,
  // because the client has then received an incomplete reply.
  if (!response->write(bytes, length, response->writeContext)) {
    response->writeFailed = 1;
    return OXA_ERROR_WRITE_FAILED;
  }
  return OXA_OK;
}

// ---- Writing ----

// Appends the text, or leaves the buffer without storage (as every failed
// append of strbuf does) so that the caller can tell.
static void oxaResponseAppendOrLose(StringBuffer *buffer, const std::string &text) {
  strbufAppendBytes(buffer, text.data(), static_cast<int32_t>(text.size()));
}

void oxaResponseWriteStatusLine(StringBuffer *buffer, const OxaResponse *response) {
  if (!buffer) return;
  // A NULL response and a code without a phrase both end in "200 OK". This includes the status 0
  // of a freshly created response, so handlers need to set a code only when it is to differ.
  const char *phrase = response ? oxaServerReasonPhrase(response->statusCode) : nullptr;
  // The longest line from the table, the one for 416, takes 46 characters and the terminator.
  char line[64];
  if (phrase)
    snprintf(line, sizeof line, "HTTP/1.1 %d %s\r\n", static_cast<int>(response->statusCode), phrase);
  else
    snprintf(line, sizeof line, "HTTP/1.1 200 OK\r\n");
  strbufAppend(buffer, line);
}

// The phrases are constants and must not be freed. NULL for a code outside the table makes
// oxaResponseWriteStatusLine send 200, so a new code needs an entry here before it can be sent.
const char *oxaServerReasonPhrase(int32_t statusCode) {
  switch (statusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "(Unused)";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return nullptr;
  }
}

int oxaResponseWriteXmlHeader(StringBuffer **ppBuffer, const OxaServer *server,
                              const OxaRequest *request, const OxaResponse *response) {
  if (!ppBuffer) return OXA_ERROR_BAD_ARGUMENT;
  // A buffer created here belongs to the caller, even when the function fails afterwards. A buffer
  // passed in is appended to.
  if (!*ppBuffer) {
    *ppBuffer = strbufCreate("");
    if (!*ppBuffer) return OXA_ERROR_NO_MEMORY;
  }
  const char *encoding = oxaResponseDeclaredEncoding(server, request, response);
  try {
    oxaResponseAppendOrLose(*ppBuffer, std::string("<?xml version='1.0' encoding='") + encoding + "' ?>");
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
  // A failed append leaves no return value to test; it shows only in the missing storage.
  return (*ppBuffer)->data ? OXA_OK : OXA_ERROR_NO_MEMORY;
}

int oxaResponseFormatErrorId(const OxaServer *server, const OxaRequest *request, long number,
                             StringBuffer *buffer) {
  if (!buffer) return OXA_ERROR_BAD_ARGUMENT;
  try {
    // Prefix, action and number are joined without separators: prefix "OX", action "LOGIN" and
    // number 12 give "OXLOGIN12". Missing parts count as empty. The text is neither escaped nor
    // converted here; the XML error writer does that afterwards.
    oxaResponseAppendOrLose(buffer, std::string(server && server->idPrefix ? server->idPrefix : "") +
                                        (request && request->actionName ? request->actionName : "") +
                                        std::to_string(number));
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
  return buffer->data ? OXA_OK : OXA_ERROR_NO_MEMORY;
}

// Appends the errors of the list from the one numbered first on.
static int oxaResponseWriteErrorsUnguarded(const OxaServer *server, const OxaRequest *request,
                                           const OxaResponse *response, StringBuffer *buffer,
                                           int xml, int32_t first = 0) {
  if (!response || !buffer) return OXA_ERROR_BAD_ARGUMENT;
  // All of the list, or nothing: the buffer gets the text at the end.
  std::string all;
  // Counts the skipped errors as well, so the numbering of plain text entries continues over
  // several writes. With first at 2, the first entry written is "[error2]".
  int counter = 0;
  for (const OxaError *e = response->errors; e; e = e->next) {
    if (counter < first) {
      counter++;
      continue;
    }
    BufferHolder id = oxaResponseNewBuffer();
    if (oxaResponseFormatErrorId(server, request, e->number, id.get()) != OXA_OK) throw std::bad_alloc();
    std::string idText = oxaResponseTakeText(id.get());
    const char *codeName = oxaServerReturnCodeText(e->returnCode);
    if (xml) {
      char *time = nullptr;
      // The one result treated as lack of memory. Other failures may leave the time at NULL, which
      // oxaResponseEscape turns into an empty element.
      if (dateFormat("DD SHORTMONTH YY HH:NN:SS", e->time, &time) == -2) throw std::bad_alloc();
      std::unique_ptr<char, decltype(&free)> timeHolder(time, &free);
      // The id contains the action name from the request and the two texts may hold anything, so
      // all three are escaped and converted. The code name is a constant of plain letters and
      // needs neither.
      std::string text = "<error>\n<errorid>" + oxaResponseXmlText(server, request, response, idText.c_str()) +
                         "</errorid>\n<errorstring>" + oxaResponseXmlText(server, request, response, e->text) +
                         "</errorstring>\n<errordescription>" +
                         oxaResponseXmlText(server, request, response, e->description) +
                         "</errordescription>\n<errorcode>" + codeName +
                         "</errorcode>\n<errortime>" + oxaResponseEscape(time) +
                         "</errortime>\n</error>\n";
      all += text;
    } else {
      all += "[error" + std::to_string(counter) + "]errorid=" + idText + "\nerrorstring=" +
             (e->text ? e->text : "") + "\nerrordescription=" + (e->description ? e->description : "") +
             "\nerrorcode=" + codeName + "\n";
    }
    counter++;
  }
  // A single append at the end means that an exception while the entries are built leaves the
  // caller's buffer untouched.
  strbufAppendBytes(buffer, all.data(), static_cast<int32_t>(all.size()));
  if (!buffer->data) return OXA_ERROR_NO_MEMORY;
  return OXA_OK;
}

int oxaResponseWriteErrors(const OxaServer *server, const OxaRequest *request,
                           const OxaResponse *response, StringBuffer *buffer, int xml) {
  try {
    // Starts at the first error whatever has been sent before, and does not change errorsWritten.
    // Only oxaServerWriteResponse keeps that count.
    return oxaResponseWriteErrorsUnguarded(server, request, response, buffer, xml);
  } catch (const std::bad_alloc &) {  // no memory for the reply texts
    return OXA_ERROR_NO_MEMORY;
  }
}

// Applies the named template; writes the page when it is one (then -13, or
// the write's result). 1 when the normal reply follows.
static int oxaResponseWriteTemplatePage(OxaServer *server, OxaRequest *request, OxaResponse *response,
                                        const char *extra, int32_t extraLength) {
  char *name = nullptr;
  if (oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "TEMPLATE", &name, nullptr) == OXA_ERROR_NO_MEMORY)
    throw std::bad_alloc();
  std::unique_ptr<char, decltype(&free)> nameHolder(name, &free);
  // A negative length means that extra is a terminated string.
  int32_t capturedLength = extra ? (extraLength >= 0 ? extraLength : static_cast<int32_t>(strlen(extra))) : 0;
  // The collected source is passed on only in XSLT mode. Apart from lack of memory the result is
  // not examined: the errors on the response and the node looked up below show what came of it.
  int rc = oxaTemplateApply(server, response, request, name, server->xsltEnabled ? extra : nullptr, capturedLength);
  if (rc == OXA_ERROR_NO_MEMORY) throw std::bad_alloc();
  // Errors from the template have to reach the client in the normal envelope. Without XSLT the
  // page replaces the envelope only if DirectTemplate is set; otherwise the changed tree is
  // written as usual.
  if (response->errors || !(server->xsltEnabled || oxaResponseBool(request, "DirectTemplate", 0))) return 1;
  OxaTreeNode *node = oxaTreeFind(response->tree->first, response->tree->first, nullptr, nullptr,
                                  "vorn:templatedata", 0, 0);
  if (!node) return 1;  // nothing rendered (no template cache, an empty page): the usual reply
  std::string out;
  // In full mode the page brings a head of its own, typed as HTML. In the other modes just the
  // page text is sent.
  if (response->outputMode == OXA_OUTPUT_FULL) {
    BufferHolder line = oxaResponseNewBuffer();
    oxaResponseWriteStatusLine(line.get(), response);
    out = oxaResponseTakeText(line.get()) + "Content-Type: text/html\r\n\r\n";
  }
  if (node->value) out += node->value;
  // Both marks are set before the write: the mode keeps oxaServerCloseEnvelope from adding closing
  // tags to the page, and headWritten keeps a later write from starting a second head.
  response->outputMode = OXA_OUTPUT_TEMPLATE_PAGE;
  response->headWritten = 1;
  rc = oxaResponseWriteText(response, out);
  // OXA_ERROR_TEMPLATE_PAGE is no failure here; it tells the caller that a page has gone out in
  // place of the envelope. A real write error takes precedence over it.
  return rc != 0 ? rc : OXA_ERROR_TEMPLATE_PAGE;
}

static int oxaServerWriteResponseUnguarded(OxaServer *server, int finalWrite,
                                           OxaRequest *request, OxaResponse *response,
                                           const char *extra, int32_t extraLength,
                                           int32_t reserved, int raw) {
  (void)reserved;
  if (!server || !response) return OXA_OK;
  if (!request) request = response->request;
  // 1. Templates do not stream.
  if (!finalWrite && oxaResponseUsesTemplate(request)) return OXA_OK;
  // oxaResponseWriteBytes answers OK after its first failure, so this test is what lets a
  // streaming caller learn on each further call that the client is gone.
  if (response->writeFailed) return OXA_ERROR_WRITE_FAILED;
  // 3. The template (tag mode, or XSLT with the collected source as extra):
  //    a page replaces the envelope. A reply the client asked to be
  //    encrypted is never turned into a page in the clear.
  if (!response->errors && oxaResponseUsesTemplate(request) && (!server->xsltEnabled || extra) &&
      !request->encryptResponse) {
    int rc = oxaResponseWriteTemplatePage(server, request, response, extra, extraLength);
    if (rc != 1) return rc;
    if (server->xsltEnabled) extra = nullptr;  // the errors of the transformation are the reply
  }
  bool xml = oxaResponseIsXml(request);
  // A bare reply has neither envelope head nor closing tags. oxaServerCloseEnvelope tests the same
  // three sources, so both calls need the same raw argument, or the tags and the announced length
  // no longer agree.
  bool bare = raw || response->raw || response->soap;

  // 2.-4. The body: the extra text, else the tree, else the errors.
  std::string body;
  bool fromTree = false;
  int32_t errorCount = -1;  // the errors now written, when the body holds them
  if (extra) {
    // Extra text is sent as it is, even when errors exist. The tree and the errors then stay where
    // they are, unsent.
    body = extraLength >= 0 ? std::string(extra, static_cast<size_t>(extraLength)) : std::string(extra);
  } else if (!response->errors) {
    BufferHolder b = oxaResponseNewBuffer();
    int rc = xml ? oxaTreeToXml(response->tree, b.get()) : oxaTreeToText(&response->tree->first, b.get());
    // Without memory for the text the tree is kept for a later write.
    if (rc != 0) return OXA_ERROR_NO_MEMORY;
    body = oxaResponseTakeText(b.get());
    fromTree = true;
  } else {
    // Only the errors no earlier write of this reply has sent.
    BufferHolder b = oxaResponseNewBuffer();
    int rc = oxaResponseWriteErrorsUnguarded(server, request, response, b.get(), xml,
                                             response->errorsWritten);
    if (rc != OXA_OK) return rc;
    body = oxaResponseTakeText(b.get());
    // This write covers everything up to the end of the list, so the new mark is the full count.
    // With 2 errors sent and 3 in the list, only the third is written and the mark becomes 3.
    errorCount = 0;
    for (const OxaError *e = response->errors; e; e = e->next) errorCount++;
  }
  // 6. The head, once (built before the body is enciphered, so that the
  //    header's cipher comes first).
  std::string out;
  bool writeHead = !response->headWritten;
  // A bare reply still passes through here with an empty text, so that the HTTP head can be put in
  // front of it and headWritten gets set.
  if (writeHead) out = bare ? std::string() : oxaResponseEnvelopeHead(server, request, response, xml);
  // 7. An encrypted reply enciphers each body piece on its own.
  //    Without any encryption the first write says so even when it has no
  //    body, so that the client never takes a clear reply for what it asked.
  if (request && request->encryptResponse &&
      (!body.empty() || (writeHead && !server->encryption)))
    body = oxaResponseEncryptBody(server, body);
  if (writeHead && response->outputMode == OXA_OUTPUT_FULL) {
    // The length includes the tags that oxaServerCloseEnvelope sends later, 15 characters each. An
    // XML envelope head of 120 bytes and a body of 50 give 120 + 50 + 30 = 200. The body must
    // already be enciphered at this point, since its size changes with that.
    size_t closing = bare ? 0 : kCloseData.size() + (xml ? kCloseEnvelope.size() : 0);
    out = oxaResponseHttpHead(response, xml, finalWrite != 0, out.size() + body.size() + closing) + out;
  }
  // Every text is made: from here on nothing needs memory. 5. What is
  // written leaves the tree (and errors are sent once).
  if (fromTree) {
    // Removing the written nodes is what makes streaming work: the next write finds only nodes
    // added since. The tail pointer has to be cleared too, as it would otherwise refer to a freed
    // node. The nodes are gone even if the write below fails.
    oxaTreeFreeNodes(&response->tree->first);
    response->tree->last = nullptr;
  }
  if (errorCount >= 0) response->errorsWritten = errorCount;
  if (writeHead) {
    // An empty head text counts as written. After a failure headWritten stays unset and the body
    // is not attempted.
    int rc = oxaResponseWriteText(response, out);
    if (rc != 0) return rc;
    response->headWritten = 1;
  }
  return oxaResponseWriteText(response, body);
}

int oxaServerWriteResponse(OxaServer *server, int finalWrite, OxaRequest *request,
                           OxaResponse *response, const char *extra, int32_t extraLength,
                           int32_t reserved, int raw) {
  // On the envelope path the progress fields change only after the last text is made, so a result
  // for lack of memory there means that nothing has been sent by this call and the same content
  // can be written again.
  try {
    return oxaServerWriteResponseUnguarded(server, finalWrite, request, response, extra,
                                           extraLength, reserved, raw);
  } catch (const std::bad_alloc &) {  // no memory for the reply texts
    return OXA_ERROR_NO_MEMORY;
  }
}

static int oxaServerCloseEnvelopeUnguarded(OxaRequest *request, int raw, OxaResponse *response) {
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  if (!request) request = response->request;
  // Replies without an envelope have nothing to close, and after a failed write nothing more is
  // sent; both count as success. No mark is kept that the tags were written, so a second call
  // would send them again.
  if (raw || response->raw || response->soap || response->writeFailed ||
      response->outputMode == OXA_OUTPUT_TEMPLATE_PAGE)
    return OXA_OK;
  std::string text(kCloseData);
  // The plain text head opens no vornresponse element, so only responsedata is closed there.
  if (oxaResponseIsXml(request)) text += kCloseEnvelope;
  return oxaResponseWriteText(response, text);
}

int oxaServerCloseEnvelope(OxaRequest *request, int raw, OxaResponse *response) {
  try {
    return oxaServerCloseEnvelopeUnguarded(request, raw, response);
  } catch (const std::bad_alloc &) {  // no memory for the reply texts
    return OXA_ERROR_NO_MEMORY;
  }
}

static int oxaServerWriteForbiddenUnguarded(OxaServer *server, OxaRequest *request,
                                            OxaResponse *response, int32_t threadIndex) {
  (void)threadIndex;
  if (!response) return OXA_ERROR_BAD_ARGUMENT;
  if (!request) request = response->request;
  oxaServerLog(server, "Action forbidden by client (%s): \"%s\"",
               request && request->clientAddress ? request->clientAddress : "NONE",
               request && request->path ? request->path : "NONE");
  // In body mode the status line is not this module's to write, so only a short sentence is sent.
  if (response->outputMode == OXA_OUTPUT_BODY)
    return oxaResponseWriteText(response, "Action forbidden by your client");
  bool xml = oxaResponseIsXml(request);
  // The status is fixed and does not come from statusCode, and the headers stored on the response
  // are not sent.
  std::string out = "HTTP/1.1 403 Forbidden\r\n";
  out += xml ? "Content-Type: text/xml\r\n\r\n" : "Content-Type: text/plain\r\n\r\n";
  if (!oxaResponseBool(request, "SUPPRESSXMLHEADER", 0)) out += oxaResponseDeclaration(server, request, response);
  // An empty action name is shown as "NONE" as well, unlike in the normal envelope, where it stays
  // empty.
  const char *action = request && request->actionName && *request->actionName
                           ? request->actionName
                           : "NONE";
  // This reply is complete in itself: it opens and closes its own envelope, so a call of
  // oxaServerCloseEnvelope after it would add stray closing tags.
  out += "<vornresponse><action>";
  out += xml ? oxaResponseXmlText(server, request, response, action) : std::string(action);
  out += "</action><response>The action you attempted is forbidden by your client</response>"
         "</vornresponse>";
  int rc = oxaResponseWriteText(response, out);
  // Keeps a later oxaServerWriteResponse from sending a second status line and envelope head after
  // this page.
  if (rc == 0) response->headWritten = 1;
  return rc;
}

int oxaServerWriteForbidden(OxaServer *server, OxaRequest *request, OxaResponse *response,
                            int32_t threadIndex) {
  try {
    return oxaServerWriteForbiddenUnguarded(server, request, response, threadIndex);
  } catch (const std::bad_alloc &) {  // no memory for the reply texts
    return OXA_ERROR_NO_MEMORY;
  }
}

// Never gives NULL: codes without an entry, 3 among them, read "UNKNOWN". The error writer and
// oxaServerReturnCodeName use the result without a test, so this has to stay so. The names are
// constants and must not be freed.
const char *oxaServerReturnCodeText(int32_t code) {
  switch (code) {
    case 0: return "SUCCESS";
    case 1: return "ERROR";
    case 2: return "ERROROVERFLOW";
    case 4: return "ERRORFILENOTFOUND";
    case 5: return "ERRORINTERNAL";
    case 6: return "ERRORNOTIMPLEMENTED";
    case 7: return "ERRORDEPRECATED";
    case 8: return "ERRORCONFIGURATION";
    case 9: return "ERRORDISKSPACE";
    case 10: return "ERRORMEMORY";
    case 11: return "ERRORTIMEOUT";
    case 12: return "ERRORPERMISSION";
    case 13: return "ERRORDIVIDE";
    case 14: return "ERRORPARAMBAD";
    case 15: return "ERRORPARAMMISSING";
    case 16: return "ERRORPARAMINVALID";
    case 17: return "ERRORPARAMOUTOFRANGE";
    case 18: return "ERRORNOTARGETMATCHED";
    case 19: return "ERRORENCRYPTIONFAILED";
    default: return "UNKNOWN";
  }
}

int oxaServerReturnCodeName(int32_t code, char *buffer, int32_t size) {
  if (!buffer || size < 1) return OXA_ERROR_BAD_ARGUMENT;
  const char *name = oxaServerReturnCodeText(code);
  strCopyN(buffer, name, size - 1);
  // The length of the full name, whatever the size of the buffer. For code 4 and a size of 8 the
  // result is 17, so a result of size or more tells the caller that the name did not fit.
  return static_cast<int32_t>(strlen(name));
}
