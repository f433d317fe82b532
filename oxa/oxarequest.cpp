#include "oxa/oxarequest.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/strsplit.h"
#include "foundation/tea.h"
#include "foundation/url.h"
#include "oxa/oxasoap.h"
#include "oxa/oxatree.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "platform/osfile.h"
#include "platform/ossys.h"
#include "service/configget.h"

namespace {

char oxaRequestUpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

char oxaRequestLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void oxaRequestUpperText(char *text) {
  for (char *p = text; p && *p; p++) *p = oxaRequestUpperChar(*p);
}

// Case-insensitive search over a byte range; npos when absent.
size_t oxaRequestFindNoCase(std::string_view text, std::string_view pattern, size_t from = 0) {
  if (pattern.empty()) return from <= text.size() ? from : std::string_view::npos;
  if (text.size() < pattern.size()) return std::string_view::npos;
  for (size_t i = from; i + pattern.size() <= text.size(); i++) {
    size_t k = 0;
    while (k < pattern.size() && oxaRequestLowerChar(text[i + k]) == oxaRequestLowerChar(pattern[k]))
      k++;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

void oxaRequestAppendNode(OxaParam **ppList, OxaParam *node) {
  if (!*ppList) {
    *ppList = node;
    return;
  }
  OxaParam *tail = *ppList;
  while (tail->next) tail = tail->next;
  tail->next = node;
}

void oxaRequestAppendList(OxaParam **ppList, OxaParam *list) {
  if (list) oxaRequestAppendNode(ppList, list);
}

OxaParam *oxaRequestNewOwnedNode(const char *name, const char *value, size_t valueLength) {
  auto *node = static_cast<OxaParam *>(memAllocZero(sizeof(OxaParam)));
  if (!node) return nullptr;
  node->owned = 1;
  node->name = strDup(name);
  node->value = strDupN(value ? value : "", static_cast<int32_t>(valueLength));
  if (!node->name || !node->value) {
    OxaParam *n = node;
    oxaTreeFreeNodes(&n);
    return nullptr;
  }
  return node;
}

// Puts the new text into the buffer (the old storage is freed).
void oxaRequestSwapBuffer(StringBuffer *buffer, StringBuffer *fresh) {
  StringBuffer old = *buffer;
  *buffer = *fresh;
  *fresh = old;
  strbufFree(fresh);
}

// Replaces the buffer's content; false when memory runs out, and the buffer
// then keeps what it held.
bool oxaRequestSetBuffer(StringBuffer *buffer, const std::string &text) {
  StringBuffer *fresh = strbufCreateBytes(text.data(), static_cast<int32_t>(text.size()));
  if (!fresh) return false;
  oxaRequestSwapBuffer(buffer, fresh);
  return true;
}

// The end of encrypted data: the first '&', blank, CR or LF; npos when none.
size_t oxaRequestDataEnd(std::string_view text, size_t from) {
  return text.find_first_of("& \r\n", from);
}

void oxaRequestLogDecryptFailure(const OxaServer *server, const char *where, int code) {
  if (!server->encryption->key || server->encryption->cipherType != OXA_CIPHER_TEA) {
    oxaServerLog(server,
                 "ERROR : Failed to decrypt encrypted OXA %s request. Encryption is not initialized",
                 where);
    return;
  }
  char *text = nullptr;
  if (teaErrorText(code, &text) && text) {
    oxaServerLog(server,
                 "ERROR : Failed to decrypt encrypted OXA %s request. Error message is \"%s\" "
                 "[Code is %d]",
                 where, text, code);
  } else {
    oxaServerLog(server, "ERROR : Failed to decrypt encrypted OXA %s request. Error code is %d",
                 where, code);
  }
  free(text);
}

// URL-decodes and deciphers data; 0 and the plain text, or the code.
int oxaRequestDecipher(const OxaServer *server, std::string_view data, std::string *plain) {
  // Both texts are freed also when memory runs out on the way.
  std::unique_ptr<char, decltype(&free)> cipher(
      strDupN(data.data(), static_cast<int32_t>(data.size())), &free);
  if (!cipher) return OXA_ERROR_NO_MEMORY;
  urlDecode(cipher.get());
  char *decrypted = nullptr;
  int rc = oxaServerDecrypt(server, cipher.get(), &decrypted);
  std::unique_ptr<char, decltype(&free)> text(decrypted, &free);
  if (rc != 0) return rc;
  if (!text || !*text) return TEA_DECRYPTION_FAILED;
  plain->assign(text.get());
  return 0;
}

// Replaces every case-insensitive occurrence of pattern.
std::string oxaRequestReplaceNoCase(std::string_view text, std::string_view pattern,
                                    std::string_view replacement) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t hit = oxaRequestFindNoCase(text, pattern, at);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(at, hit - at));
    out.append(replacement);
    at = hit + pattern.size();
  }
  out.append(text.substr(at));
  return out;
}

// "DATA=" at the start of the body or of an item; npos when absent.
size_t oxaRequestFindDataItem(std::string_view body) {
  size_t at = 0;
  while ((at = oxaRequestFindNoCase(body, "DATA=", at)) != std::string_view::npos) {
    if (at == 0 || strchr("&\r\n ", body[at - 1])) return at;
    at++;
  }
  return std::string_view::npos;
}

// Transforms a text read by oxaRequestGetString in place.
void oxaRequestShapeValue(char *text, int flags, bool isValue) {
  // Decoding first, so that escaped blanks at the ends are trimmed too.
  if (!(flags & OXA_GET_NO_DECODE)) urlDecode(text);
  if (!(flags & OXA_GET_NO_TRIM)) strTrim(text);
  if (!isValue) return;
  if (flags & OXA_GET_ESCAPES) {
    char *w = text;
    for (const char *r = text; *r; r++) {
      if (r[0] == '\\' && (r[1] == 'n' || r[1] == 'r' || r[1] == 't')) {
        *w++ = r[1] == 'n' ? '\n' : (r[1] == 'r' ? '\r' : '\t');
        r++;
      } else {
        *w++ = *r;
      }
    }
    *w = '\0';
  }
  if (flags & OXA_GET_UPPER) oxaRequestUpperText(text);
}

// Finds the value of a quoted attribute ("name=\"...\"") of a disposition line,
// where the attribute name starts a word; false when absent.
bool oxaRequestQuotedAttribute(std::string_view line, std::string_view attribute,
                               std::string_view *value) {
  std::string pattern = std::string(attribute) + "=\"";
  size_t at = 0;
  while ((at = oxaRequestFindNoCase(line, pattern, at)) != std::string_view::npos) {
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ';' || line[at - 1] == '\t') {
      size_t start = at + pattern.size();
      size_t end = line.find('"', start);
      if (end == std::string_view::npos) return false;
      *value = line.substr(start, end - start);
      return true;
    }
    at++;
  }
  return false;
}

// The text of a header line that begins with the label, trimmed.
bool oxaRequestHeaderLine(std::string_view headers, std::string_view label, size_t from,
                          std::string_view *value) {
  size_t at = oxaRequestFindNoCase(headers, label, from);
  while (at != std::string_view::npos && at != 0 && headers[at - 1] != '\n')
    at = oxaRequestFindNoCase(headers, label, at + 1);
  if (at == std::string_view::npos) return false;
  size_t start = at + label.size();
  size_t end = headers.find("\r\n", start);
  std::string_view text = headers.substr(start, end == std::string_view::npos ? end : end - start);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  *value = text;
  return true;
}

// The upload directory, ready for files: created (mode 0700) when missing;
// one that exists must be a real directory of this process's user with no
// access for anybody else, or another local user could plant links in it or
// read the uploads. False when it is missing and cannot be made, or refused.
bool oxaRequestUploadDirectoryReady() {
  osDirCreate(OXA_UPLOAD_DIRECTORY, 0700);  // an existing one is checked below
  OsFileInfo info{};
  if (osFileStat(OXA_UPLOAD_DIRECTORY, &info) != 0) return false;
  return !info.isLink && info.isDir && info.uid == osSysGetEuid() && (info.mode & 0777) == 0700;
}

// Creates the upload file exclusively (never through a link or over a file
// already there) and writes the data. The name is fileTempName's of the base;
// when that name is taken (a file left over, or planted), a numbered variant.
// The path in *pPath (malloc'd), or false with nothing left behind.
bool oxaRequestWriteUploadFile(const char *base, std::string_view data, char **pPath,
                               bool *noMemory) {
  std::unique_ptr<char, decltype(&free)> first(fileTempName(base), &free);
  if (!first) {
    *noMemory = true;
    return false;
  }
  std::string name = first.get();
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string path = attempt == 0 ? name : name + "." + std::to_string(attempt);
    int fd = -1;
    if (osFileOpen(path.c_str(), OS_OPEN_WRITE | OS_OPEN_CREATE | OS_OPEN_EXCLUSIVE, 0600, &fd) != 0) {
      if (osErrorGet() == EEXIST) continue;
      return false;
    }
    bool written = osFileWrite(fd, data.data(), data.size()) == static_cast<int64_t>(data.size());
    if (osFileClose(fd) != 0) written = false;
    if (written) {
      *pPath = strDup(path.c_str());
      if (*pPath) return true;
      *noMemory = true;
    }
    osFileRemove(path.c_str());
    return false;
  }
  return false;
}

// Writes one uploaded file and makes its parameter node; NULL when the file
// cannot be written (the part is then dropped), or when memory runs out
// (*noMemory set).
OxaParam *oxaRequestSaveUpload(std::string_view field, std::string_view fileName,
                               std::string_view contentType, std::string_view data, int index,
                               bool *noMemory) {
  // The work copies first, so that no file is left behind when memory runs out.
  std::string fieldName(field);
  std::string original(fileName);
  std::string type(contentType);
  if (!oxaRequestUploadDirectoryReady()) return nullptr;
  std::unique_ptr<char, decltype(&free)> base(
      strFormatAlloc("%s/fileupload_%d_", OXA_UPLOAD_DIRECTORY, index), &free);
  if (!base) {
    *noMemory = true;
    return nullptr;
  }
  char *path = nullptr;
  if (!oxaRequestWriteUploadFile(base.get(), data, &path, noMemory)) return nullptr;
  OxaParam *node = oxaRequestNewOwnedNode(fieldName.c_str(), path, strlen(path));
  OxaParam *nameNode = oxaRequestNewOwnedNode(OXA_UPLOAD_ORIGINAL_NAME, original.c_str(), original.size());
  OxaParam *typeNode = oxaRequestNewOwnedNode(OXA_UPLOAD_CONTENT_TYPE, type.c_str(), type.size());
  if (!node || !nameNode || !typeNode) {
    oxaTreeFreeNodes(&node);
    oxaTreeFreeNodes(&nameNode);
    oxaTreeFreeNodes(&typeNode);
    osFileRemove(path);
    free(path);
    *noMemory = true;
    return nullptr;
  }
  free(path);
  nameNode->next = typeNode;
  node->attributes = nameNode;
  return node;
}

}  // namespace

// ---- Lists and items ----

namespace {

// oxaRequestParseItem; *noMemory is set when the item gave no node for lack
// of memory (rather than for being too short).
OxaParam *oxaRequestParseItemChecked(char *item, const char *itemSeparator, int flags, int copy,
                                     bool *noMemory) {
  if (!item || !itemSeparator) return nullptr;
  size_t separatorLength = strlen(itemSeparator);
  if (strlen(item) <= separatorLength || separatorLength == 0) return nullptr;
  char *at = strstr(item, itemSeparator);
  auto *node = static_cast<OxaParam *>(memAllocZero(sizeof(OxaParam)));
  if (!node) {
    *noMemory = true;
    return nullptr;
  }
  if (!copy) {
    node->name = item;
    if (at) {
      *at = '\0';
      char *value = at + separatorLength;
      while (*value == ' ' || *value == '\t') value++;
      node->value = value;
    }
  } else {
    node->owned = 1;
    if (at) {
      node->name = strDupN(item, static_cast<int32_t>(at - item));
      char *value = at + separatorLength;
      while (*value == ' ' || *value == '\t') value++;
      node->value = strDup(value);
      if (!node->name || !node->value) {
        oxaTreeFreeNodes(&node);
        *noMemory = true;
        return nullptr;
      }
    }
  }
  oxaRequestUpperText(node->name);
  if ((flags & OXA_PARSE_DECODE) && node->value) urlDecode(node->value);
  return node;
}

}  // namespace

OxaParam *oxaRequestParseItem(char *item, const char *itemSeparator, int flags, int copy) {
  bool noMemory = false;
  return oxaRequestParseItemChecked(item, itemSeparator, flags, copy, &noMemory);
}

int oxaRequestParseList(char *text, const char *separators, const char *itemSeparator, int flags,
                        OxaParam **ppList) {
  if (!text || !*text || !separators || !ppList || *ppList) return OXA_ERROR_BAD_ARGUMENT;
  OxaParam *list = nullptr;
  char *position = nullptr;
  bool noMemory = false;
  for (char *item = strTokenize(text, separators, &position); item && !noMemory;
       item = strTokenize(nullptr, separators, &position)) {
    OxaParam *node = oxaRequestParseItemChecked(item, itemSeparator, flags, 0, &noMemory);
    if (node) oxaRequestAppendNode(&list, node);
  }
  if (noMemory) {
    // A list with items missing is no list: nothing is handed out.
    oxaTreeFreeNodes(&list);
    return OXA_ERROR_NO_MEMORY;
  }
  if (!list) return OXA_ERROR_BAD_ARGUMENT;
  *ppList = list;
  return OXA_OK;
}

// ---- The request ----

namespace {

bool oxaRequestParseMultipartChecked(OxaRequest *request, const char *body, int32_t bodyLength,
                                     bool *noMemory);

// A list parse whose result tells of exhausted memory.
bool oxaRequestListFailed(int rc) { return rc == OXA_ERROR_NO_MEMORY; }

}  // namespace

int oxaServerParseRequest(OxaServer *server, char *head, char *body, int32_t bodyLength,
                          OxaRequest **ppRequest) {
  if (!ppRequest || *ppRequest) return OXA_ERROR_BAD_ARGUMENT;
  auto *request = static_cast<OxaRequest *>(memAllocZero(sizeof(OxaRequest)));
  if (!request) return OXA_ERROR_NO_MEMORY;
  *ppRequest = request;
  // 1. The request owns the head from here on.
  request->method = head;
  if (!head || !*head) return OXA_ERROR_BAD_ARGUMENT;
  // Any allocation that fails makes the result no memory: a request with its
  // path, headers or parameters partly missing must not pass for a whole one.
  bool noMemory = false;

  // 2. The earlier of the first '?' and the first '/'.
  char *cut = strpbrk(head, "?/");
  if (!cut) {
    request->actionName = strDup(head);
    if (!request->actionName) return OXA_ERROR_NO_MEMORY;
    strTrim(urlDecode(request->actionName));
    return OXA_ERROR_BAD_ARGUMENT;
  }
  // 3. The method is the text before the cut, up to its first blank.
  *cut = '\0';
  char *blank = strchr(head, ' ');
  if (blank) *blank = '\0';
  char *path = cut + 1;

  // 4. The end of the request line: " HTTP/" on that line, else the line end
  //    (CR LF, LF or a lone CR).
  char *lineEnd = strpbrk(path, "\r\n");
  char *headers = nullptr;
  char *protocol = strstr(path, " HTTP/");
  if (protocol && (!lineEnd || protocol < lineEnd)) {
    *protocol = '\0';
    char *newline = strchr(protocol + 1, '\n');
    headers = newline ? newline + 1 : nullptr;
  } else if (lineEnd) {
    headers = lineEnd + ((lineEnd[0] == '\r' && lineEnd[1] == '\n') ? 2 : 1);
    *lineEnd = '\0';
  }
  request->path = strDup(path);
  if (!request->path) return OXA_ERROR_NO_MEMORY;
  strTrim(request->path);

  // 5. Headers.
  if (headers && *headers &&
      oxaRequestListFailed(oxaRequestParseList(headers, "\r\n", ":", 0, &request->headers)))
    noMemory = true;

  // 6. The action name runs from the first '=' to the next '&'; parameters follow.
  int result = OXA_OK;
  char *equals = strchr(path, '=');
  if (!equals) {
    result = OXA_ERROR_BAD_ARGUMENT;
  } else {
    char *value = equals + 1;
    char *amp = strchr(value, '&');
    request->actionName = amp ? strDupN(value, static_cast<int32_t>(amp - value)) : strDup(value);
    // An empty name ("/action=&x") is copied as nothing: only a missing copy is a failure.
    if (!request->actionName && (amp ? amp > value : *value != '\0')) noMemory = true;
    if (amp && amp[1] &&
        oxaRequestListFailed(oxaRequestParseList(amp + 1, "&", "=", 0, &request->params)))
      noMemory = true;
  }

  // 7. The body: multipart, else a SOAP request or POST form data.
  if (body && bodyLength > 0 && *body) {
    if (!oxaRequestParseMultipartChecked(request, body, bodyLength, &noMemory) &&
        strstr(request->method, "POST") && oxaSoapDetect(request, body, nullptr, nullptr)) {
      // A SOAP body names the action and its parameters itself.
      request->post = 1;
      int soap = oxaSoapParseRequest(server, request, body, bodyLength);
      if (soap == OXA_ERROR_NO_MEMORY) noMemory = true;
      else result = soap;
    } else if (!request->multipart && strstr(request->method, "POST")) {
      request->post = 1;
      for (int32_t i = 0; i < bodyLength && body[i]; i++)
        if (body[i] == '\r' || body[i] == '\n') body[i] = '&';
      size_t pathLength = strlen(request->path), bodyTextLength = strlen(body);
      char *joined = static_cast<char *>(malloc(pathLength + 1 + bodyTextLength + 1));
      if (!joined) return OXA_ERROR_NO_MEMORY;  // a POST body: no uploads
      memcpy(joined, request->path, pathLength);
      joined[pathLength] = '&';
      memcpy(joined + pathLength + 1, body, bodyTextLength + 1);
      free(request->path);
      request->path = joined;
      OxaParam *bodyParams = nullptr;
      if (oxaRequestListFailed(oxaRequestParseList(body, "&", "=", 0, &bodyParams))) noMemory = true;
      oxaRequestAppendList(&request->params, bodyParams);
    }
  } else if (body && bodyLength > 0) {
    // A body that starts with a zero byte holds no form data, but may be multipart.
    oxaRequestParseMultipartChecked(request, body, bodyLength, &noMemory);
  }
  if (noMemory) {
    // The request is not served: its uploaded files go now.
    oxaRequestRemoveUploads(request);
    return OXA_ERROR_NO_MEMORY;
  }

  // 8. Else the first parameter named exactly "ACTION".
  if (!request->actionName) {
    for (const OxaParam *p = request->params; p; p = p->next) {
      if (p->name && strcmp(p->name, "ACTION") == 0) {
        request->actionName = strDup(p->value ? p->value : "");
        if (!request->actionName) {
          oxaRequestRemoveUploads(request);
          return OXA_ERROR_NO_MEMORY;
        }
        break;
      }
    }
  }
  // 9. Upper-case the action; read XMLENCODING and ENCRYPTRESPONSE.
  oxaRequestUpperText(request->actionName);
  if (oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "XMLENCODING", &request->xmlEncoding,
                          nullptr) == OXA_ERROR_NO_MEMORY) {
    oxaRequestRemoveUploads(request);
    return OXA_ERROR_NO_MEMORY;
  }
  int encrypt = 0;
  oxaRequestGetBool(request, OXA_LIST_PARAMS, 0, 0, "ENCRYPTRESPONSE", &encrypt, 0);
  request->encryptResponse = encrypt ? 1 : 0;
  // 10. Decode and trim the action name.
  if (request->actionName) strTrim(urlDecode(request->actionName));
  return result;
}

void oxaRequestRemoveUploads(const OxaRequest *request) {
  if (!request) return;
  for (const OxaParam *p = request->params; p; p = p->next) {
    const OxaParam *sub = p->attributes;
    if (sub && sub->name && strcmp(sub->name, OXA_UPLOAD_ORIGINAL_NAME) == 0 && p->value)
      osFileRemove(p->value);  // needs no memory; a file already gone is no matter
  }
}

int oxaServerFreeRequest(OxaRequest **ppRequest) {
  if (!ppRequest || !*ppRequest) return OXA_ERROR_BAD_ARGUMENT;
  OxaRequest *request = *ppRequest;
  oxaTreeFreeNodes(&request->headers);
  oxaTreeFreeNodes(&request->params);
  free(request->path);
  free(request->actionName);
  free(request->xmlEncoding);
  free(request->clientAddress);
  free(request->method);
  free(request);
  *ppRequest = nullptr;
  return OXA_OK;
}

// ---- Readers ----

int oxaRequestFindValue(const OxaRequest *request, int list, int flags, const char *name,
                        const char **ppValue) {
  if (!request || !name || !*name || !ppValue || *ppValue) return OXA_ERROR_BAD_ARGUMENT;
  if (list != OXA_LIST_PARAMS && list != OXA_LIST_HEADERS) return OXA_ERROR_BAD_ARGUMENT;
  // The name as looked up: upper-cased unless the case is kept (compared
  // byte by byte, so that the lookup needs no memory).
  const bool keepCase = (flags & OXA_GET_KEEP_CASE) != 0;
  auto sameName = [name, keepCase](const char *stored) {
    size_t i = 0;
    for (; name[i]; i++)
      if (stored[i] != (keepCase ? name[i] : oxaRequestUpperChar(name[i]))) return false;
    return stored[i] == '\0';
  };
  for (const OxaParam *p = list == OXA_LIST_PARAMS ? request->params : request->headers; p;
       p = p->next) {
    if (p->name && sameName(p->name)) {
      *ppValue = p->value;
      return OXA_OK;
    }
  }
  return OXA_ERROR_NOT_FOUND;
}

int oxaRequestGetString(const OxaRequest *request, int list, int flags, int reserved,
                        const char *name, char **ppOut, const char *defaultValue) {
  (void)reserved;
  if (!ppOut || *ppOut) return OXA_ERROR_BAD_ARGUMENT;
  const char *value = nullptr;
  int rc = OXA_ERROR_BAD_ARGUMENT;
  if (request && name && *name) rc = oxaRequestFindValue(request, list, flags, name, &value);
  if (rc == OXA_OK) {
    if (!value) return OXA_OK;
    char *text = strDup(value);
    if (!text) return OXA_ERROR_NO_MEMORY;
    oxaRequestShapeValue(text, flags, true);
    *ppOut = text;
    return OXA_OK;
  }
  if (defaultValue) {
    char *text = strDup(defaultValue);
    if (!text) return OXA_ERROR_NO_MEMORY;
    oxaRequestShapeValue(text, flags, false);
    *ppOut = text;
  }
  return 1;
}

namespace {

// The stored value for the numeric and Boolean readers: 0 with *value (NULL
// for a name without value), 1 missing, -3 refused.
int oxaRequestRawValue(const OxaRequest *request, int list, int flags, const char *name,
                       const void *out, const char **value) {
  if (!request || !name || !*name || !out) return OXA_ERROR_BAD_ARGUMENT;
  int rc = oxaRequestFindValue(request, list, flags, name, value);
  if (rc == OXA_OK) return OXA_OK;
  return rc == OXA_ERROR_NOT_FOUND ? 1 : rc;
}

// atol's reading (leading blanks, a sign, digits), without its overflow.
long oxaRequestReadLong(const char *text) { return strtol(text, nullptr, 10); }

}  // namespace

int oxaRequestGetBool(const OxaRequest *request, int list, int flags, int reserved,
                      const char *name, int *out, int defaultValue) {
  (void)reserved;
  const char *value = nullptr;
  int rc = oxaRequestRawValue(request, list, flags, name, out, &value);
  if (rc == 1) *out = defaultValue;
  else if (rc == OXA_OK && value) *out = configParseBool(value);
  return rc;
}

int oxaRequestGetLong(const OxaRequest *request, int list, int flags, int reserved,
                      const char *name, long *out, long defaultValue) {
  (void)reserved;
  const char *value = nullptr;
  int rc = oxaRequestRawValue(request, list, flags, name, out, &value);
  if (rc == 1) *out = defaultValue;
  else if (rc == OXA_OK && value) *out = oxaRequestReadLong(value);
  return rc;
}

int oxaRequestGetInt(const OxaRequest *request, int list, int flags, int reserved,
                     const char *name, int32_t *out, int32_t defaultValue) {
  (void)reserved;
  const char *value = nullptr;
  int rc = oxaRequestRawValue(request, list, flags, name, out, &value);
  if (rc == 1) {
    *out = defaultValue;
  } else if (rc == OXA_OK && value) {
    long number = oxaRequestReadLong(value);
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;
    *out = static_cast<int32_t>(number);
  }
  return rc;
}

int oxaRequestGetDouble(const OxaRequest *request, int list, int flags, int reserved,
                        const char *name, double *out, double defaultValue) {
  (void)reserved;
  const char *value = nullptr;
  int rc = oxaRequestRawValue(request, list, flags, name, out, &value);
  if (rc == 1) *out = defaultValue;
  else if (rc == OXA_OK && value) *out = strtod(value, nullptr);
  return rc;
}

// ---- Encryption ----

int oxaServerDecrypt(const OxaServer *server, const char *text, char **ppOut) {
  if (!server || !server->encryption || !text || !ppOut || *ppOut) return OXA_ERROR_BAD_ARGUMENT;
  if (server->encryption->cipherType != OXA_CIPHER_TEA) return OXA_ERROR_NOT_SUPPORTED;
  if (!server->encryption->key) return OXA_ERROR_BAD_ARGUMENT;
  return teaDecryptString(server->encryption->key, text, ppOut);
}

int oxaServerEncrypt(const OxaServer *server, const char *text, char **ppOut) {
  return oxaServerEncryptBytes(server, text, text ? strlen(text) : 0, ppOut);
}

int oxaServerEncryptBytes(const OxaServer *server, const char *bytes, size_t length, char **ppOut) {
  if (!server || !server->encryption || !bytes || !ppOut || *ppOut) return OXA_ERROR_BAD_ARGUMENT;
  if (server->encryption->cipherType != OXA_CIPHER_TEA) return OXA_ERROR_NOT_SUPPORTED;
  if (!server->encryption->key) return OXA_ERROR_BAD_ARGUMENT;
  return teaEncryptBytes(server->encryption->key, bytes, length, ppOut);
}

namespace {

int oxaServerDecryptRequestUnguarded(OxaServer *server, StringBuffer *head, StringBuffer *body,
                                     int *code) {
  if (!server || !server->encryption || !head || !head->data || head->length < 1) return 0;
  std::string_view headText(head->data, static_cast<size_t>(head->length));

  // 1. The head form.
  static constexpr std::string_view kMarker = "ACTION=ENCRYPTED&DATA=";
  size_t marker = oxaRequestFindNoCase(headText, kMarker);
  if (marker != std::string_view::npos) {
    if (marker == 0) return 0;
    size_t dataStart = marker + kMarker.size();
    size_t dataEnd = oxaRequestDataEnd(headText, dataStart);
    if (dataEnd == std::string_view::npos) return 0;
    std::string plain;
    int rc = oxaRequestDecipher(server, headText.substr(dataStart, dataEnd - dataStart), &plain);
    if (code) *code = rc;
    if (rc != 0) {
      oxaRequestLogDecryptFailure(server, "header", rc);
      return 0;
    }
    std::string spliced(headText.substr(0, marker));
    spliced += plain;
    spliced.append(headText.substr(dataEnd));
    return oxaRequestSetBuffer(head, spliced) ? 1 : 0;
  }

  // 2. The body form, for a head that names the action ENCRYPTED.
  if (!body || !body->data || body->length < 1) return 0;
  if (oxaRequestFindNoCase(headText, "ACTION=ENCRYPTED") == std::string_view::npos) return 0;
  std::string_view bodyText(body->data, static_cast<size_t>(body->length));
  size_t data = oxaRequestFindDataItem(bodyText);
  if (data == std::string_view::npos) return 0;
  size_t dataStart = data + 5;
  size_t dataEnd = oxaRequestDataEnd(bodyText, dataStart);
  if (dataEnd == std::string_view::npos) dataEnd = bodyText.size();
  std::string plain;
  int rc = oxaRequestDecipher(server, bodyText.substr(dataStart, dataEnd - dataStart), &plain);
  if (code) *code = rc;
  if (rc != 0) {
    oxaRequestLogDecryptFailure(server, "body", rc);
    return 0;
  }
  size_t itemEnd = plain.find_first_of("&\n ");
  std::string firstItem = plain.substr(0, itemEnd);
  std::string newHead = oxaRequestReplaceNoCase(headText, "ACTION=ENCRYPTED", firstItem);
  std::string newBody;
  if (oxaRequestFindNoCase(newHead, "ACTION=") != std::string_view::npos)
    newBody = itemEnd == std::string::npos ? std::string() : plain.substr(itemEnd);
  else
    newBody = plain;
  // The text after the data is copied before the body is rewritten.
  newBody.append(bodyText.substr(dataEnd));
  // Both texts change together or not at all.
  StringBuffer *freshHead = strbufCreateBytes(newHead.data(), static_cast<int32_t>(newHead.size()));
  StringBuffer *freshBody = strbufCreateBytes(newBody.data(), static_cast<int32_t>(newBody.size()));
  if (!freshHead || !freshBody) {
    strbufFree(freshHead);
    strbufFree(freshBody);
    return 0;
  }
  oxaRequestSwapBuffer(head, freshHead);
  oxaRequestSwapBuffer(body, freshBody);
  return 1;
}

}  // namespace

int oxaServerDecryptRequest(OxaServer *server, StringBuffer *head, StringBuffer *body, int *code) {
  if (code) *code = OXA_ERROR_BAD_ARGUMENT;
  try {
    return oxaServerDecryptRequestUnguarded(server, head, body, code);
  } catch (const std::bad_alloc &) {  // the texts are replaced only at the end: both unchanged
    if (code) *code = OXA_ERROR_NO_MEMORY;
    return 0;
  }
}

// ---- Multipart bodies ----

namespace {

// Walks the parts of a multipart body (the Content-Type header given),
// appending a node per field or file to *ppAdded as it goes.
void oxaRequestWalkMultipart(OxaRequest *request, const OxaParam *contentType, const char *body,
                             int32_t bodyLength, OxaParam **ppAdded, bool *noMemory) {
  // 2. The boundary and the delimiters.
  std::string_view typeText = contentType->value;
  size_t b = oxaRequestFindNoCase(typeText, "boundary=");
  if (b == std::string_view::npos) return;
  std::string_view boundary = typeText.substr(b + 9);
  boundary = boundary.substr(0, boundary.find(','));
  while (!boundary.empty() && strchr(" \t\r\n", boundary.front())) boundary.remove_prefix(1);
  while (!boundary.empty() && strchr(" \t\r\n", boundary.back())) boundary.remove_suffix(1);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return;
  std::string first = "--" + std::string(boundary);
  std::string next = "\r\n--" + std::string(boundary);
  std::string closing = next + "--";

  // 3. The parts.
  std::string_view all(body, static_cast<size_t>(bodyLength));
  size_t at = all.find(first);
  if (at == std::string_view::npos) return;
  size_t partStart = at + first.size();
  int fileIndex = 0;
  for (;;) {
    size_t partEnd = all.find(next, partStart);
    if (partEnd == std::string_view::npos) break;
    std::string_view part = all.substr(partStart, partEnd - partStart);
    // 4. Headers of the part, then the data after the first blank line.
    size_t blankLine = part.find("\r\n\r\n");
    std::string_view dispositionLine;
    std::string_view name;
    if (blankLine != std::string_view::npos &&
        oxaRequestHeaderLine(part.substr(0, blankLine + 2), "Content-Disposition: form-data; ", 0,
                             &dispositionLine) &&
        oxaRequestQuotedAttribute(dispositionLine, "name", &name) &&
        !name.empty()) {
      std::string_view headers = part.substr(0, blankLine + 2);
      std::string_view data = part.substr(blankLine + 4);
      std::string_view fileName;
      std::string_view type;
      bool isFile = oxaRequestQuotedAttribute(dispositionLine, "filename", &fileName) &&
                    oxaRequestHeaderLine(headers, "Content-Type: ", 0, &type);
      OxaParam *node = nullptr;
      if (isFile) {
        // 6. Files go to the upload directory under a name of the server's making.
        node = oxaRequestSaveUpload(name, fileName, type, data, fileIndex++, noMemory);
      } else {
        // 5. A plain field.
        std::string fieldName(name);
        for (char &c : fieldName) c = oxaRequestUpperChar(c);
        node = oxaRequestNewOwnedNode(fieldName.c_str(), data.data(), data.size());
        if (!node) *noMemory = true;
        if (node && fieldName == "ACTION") {
          char *action = strDup(node->value);
          if (action) {
            free(request->actionName);
            request->actionName = action;
          } else {
            *noMemory = true;
          }
        }
      }
      if (node) oxaRequestAppendNode(ppAdded, node);
    }
    if (all.compare(partEnd, closing.size(), closing) == 0) break;
    partStart = partEnd + next.size();
  }
}

}  // namespace

namespace {

// oxaRequestParseMultipart; *noMemory is set when a part was lost for lack of
// memory.
bool oxaRequestParseMultipartChecked(OxaRequest *request, const char *body, int32_t bodyLength,
                                     bool *noMemory) {
  // 1. A multipart Content-Type header.
  const OxaParam *contentType = nullptr;
  for (const OxaParam *h = request->headers; h; h = h->next) {
    if (h->name && h->value && strcasecmp(h->name, "CONTENT-TYPE") == 0 &&
        strFindNoCase(h->value, "multipart/form-data")) {
      contentType = h;
      break;
    }
  }
  if (!contentType) return false;
  request->multipart = 1;
  if (!body || bodyLength < 1) return true;
  OxaParam *added = nullptr;
  try {
    oxaRequestWalkMultipart(request, contentType, body, bodyLength, &added, noMemory);
  } catch (const std::bad_alloc &) {
    // No memory for the rest of the body: what was read so far is kept, so
    // that its uploaded files are deleted with the request.
    *noMemory = true;
  }
  // 7. New nodes go to the end of the parameter list.
  oxaRequestAppendList(&request->params, added);
  return true;
}

}  // namespace

int oxaRequestParseMultipart(OxaRequest **ppRequest, const char *body, int32_t bodyLength) {
  if (!ppRequest || !*ppRequest) return 0;
  bool noMemory = false;
  return oxaRequestParseMultipartChecked(*ppRequest, body, bodyLength, &noMemory) ? 1 : 0;
}
