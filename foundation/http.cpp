/*
 * Builds HTTP requests from an HttpRequest record, performs them and splits the answers into head
 * and body. The setters copy texts into the record, and httpRequestPerform checks it and takes one
 * of two routes, fixed earlier by the proxy name: a request written here and sent over a socket,
 * or httpSystemRequest, which drives libcurl. Both routes return head and body in one buffer, so
 * the same code parses either. libcurl's callbacks share a Transfer, which collects the answer or
 * passes it on to another socket. On the receiving side httpReadHeader comes before httpReadBody,
 * which needs the head and counts body bytes already taken.
 */
#include "foundation/http.h"

#include "foundation/base64.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "platform/ostime.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

namespace {

// A default string_view has a null data pointer, as headText has when an answer holds no head, so
// "" is passed instead.
char *dupText(std::string_view text) {
  return strDupN(text.empty() ? "" : text.data(), static_cast<int32_t>(text.size()));
}

bool empty(const char *text) { return !text || !*text; }

// The casts matter: tolower is undefined for negative char values, which bytes from 0x80 up can
// be.
bool prefixNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (tolower(static_cast<unsigned char>(text[i])) !=
        tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// Null counts as having no line break, so optional fields can be tested without a check of their
// own.
bool holdsLineBreak(const char *text) { return text && strpbrk(text, "\r\n") != nullptr; }

// Copies text into a fixed field of n bytes, cut to n - 1 characters.
void copyField(char *field, size_t n, const char *text) {
  // n must be at least 1, since n - 1 would wrap at 0. A longer text is cut without an error.
  size_t len = std::min(strlen(text), n - 1);
  memcpy(field, text, len);
  field[len] = '\0';
}

// Replaces an owned text by a copy; false when memory fails (old text kept).
bool replaceText(char **field, const char *text) {
  // The copy is made before the old text is freed, so text may point into *field itself.
  char *copy = dupText(text);
  if (!copy) return false;
  free(*field);
  *field = copy;
  return true;
}

// "Basic" credentials: Base64 of user ':' password (the password left out
// when empty).
std::string basicCredentials(const char *user, const char *password) {
  // The colon is written even without a password: user "u" with "p" encodes "u:p" to "dTpw", and
  // without one encodes "u:".
  std::string plain = std::string(user) + ":" + (password ? password : "");
  char *encoded = nullptr;
  base64EncodeString(plain.c_str(), &encoded, 0);
  std::string out = encoded ? encoded : "";
  free(encoded);
  return out;
}

// The end of an HTTP head within an answer: the offset just past the first
// LF LF or CR LF CR LF, whichever comes first; npos when there is none.
size_t headEnd(std::string_view answer) {
  size_t lf = answer.find("\n\n");
  size_t crlf = answer.find("\r\n\r\n");
  // The ends are compared, not the starts, and npos is kept apart because adding 2 or 4 to it
  // would wrap to a small offset. In "A\r\n\r\nB" the head ends at 1 + 4 = 5.
  size_t a = lf == std::string_view::npos ? lf : lf + 2;
  size_t b = crlf == std::string_view::npos ? crlf : crlf + 4;
  if (a == std::string_view::npos) return b;
  if (b == std::string_view::npos) return a;
  return std::min(a, b);
}

// The number that starts 8 characters after the first "HTTP/"; 0 when there
// is none.
int answerStatus(std::string_view answer) {
  size_t at = answer.find("HTTP/");
  if (at == std::string_view::npos || at + 8 >= answer.size()) return 0;
  std::string digits;
  // In "HTTP/1.0 200 OK" offset 8 is the space after the version; blanks are skipped and "200" is
  // read. The limit of nine digits keeps the number within atoi's range.
  size_t i = at + 8;
  while (i < answer.size() && (answer[i] == ' ' || answer[i] == '\t')) i++;
  while (i < answer.size() && digits.size() < 9 && isdigit(static_cast<unsigned char>(answer[i])))
    digits += answer[i++];
  return digits.empty() ? 0 : atoi(digits.c_str());
}

// The offset of the header line named name (given with its colon, compared
// case-insensitively) in a head: the name must begin the head or a line, so
// that it never matches the end of a longer name; npos when there is none.
size_t findHeaderLine(std::string_view head, std::string_view name) {
  for (size_t at = 0; at < head.size();) {
    if (prefixNoCase(head.substr(at), name)) return at;
    // Lines are split at LF alone, which serves both LF and CR LF heads.
    size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) break;
    at = eol + 1;
  }
  return std::string_view::npos;
}

// The value of the "Content-Length:" header line of a head; -1 when the head
// has none.
long contentLength(std::string_view head) {
  constexpr std::string_view kName = "Content-Length:";
  size_t at = findHeaderLine(head, kName);
  if (at == std::string_view::npos) return -1;
  size_t i = at + kName.size();
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) i++;
  // A value that does not start with a digit, such as "-5", counts as no length at all.
  if (i >= head.size() || !isdigit(static_cast<unsigned char>(head[i]))) return -1;
  long v = 0;
  // The bound is tested before each multiplication, so v ends at 214748363 * 10 + 9 = 2147483639
  // at most and fits a 32-bit long. Digits after that point are left unread.
  while (i < head.size() && isdigit(static_cast<unsigned char>(head[i])) && v < 0x7FFFFFFF / 10)
    v = v * 10 + (head[i++] - '0');
  return v;
}

// The automatic token must match in full, while the CERN token is a prefix with the proxy's host
// behind it. httpSystemProxySettings draws the same distinction.
bool isProxyToken(const char *proxy) {
  if (empty(proxy)) return false;
  std::string_view p(proxy);
  return (p.size() == strlen(HTTP_PROXY_AUTO) && prefixNoCase(p, HTTP_PROXY_AUTO)) ||
         prefixNoCase(p, HTTP_PROXY_CERN);
}

// Reads a whole file into memory; false when it cannot be read.
bool readWholeFile(FILE *f, long size, std::string *out) {
  // Reads from the current position, so the caller rewinds after measuring the size. A file that
  // has become shorter since then makes the read fail.
  out->resize(static_cast<size_t>(size));
  if (size > 0 && fread(out->data(), 1, static_cast<size_t>(size), f) != static_cast<size_t>(size))
    return false;
  return true;
}

}  // namespace

// --- the request object ---------------------------------------------------

int httpRequestCreate(HttpRequest **holder) {
  if (!holder) return HTTP_ERR_ARGUMENT;
  // Zeroed memory means "not set" for every pointer and count, which lets httpRequestFree release
  // a request at any stage of filling.
  HttpRequest *r = static_cast<HttpRequest *>(calloc(1, sizeof(HttpRequest)));
  if (!r) return HTTP_ERR_MEMORY_CREATE;
  strcpy(r->method, "GET");
  strcpy(r->protocol, "HTTP/1.0");
  // timeout goes to both routes; timeout2 is passed to the system stack alone, as the limit for
  // the whole transfer.
  r->timeout = 60;
  r->timeout2 = 600;
  *holder = r;
  return 0;
}

// Clearing the holder makes a second call harmless. binaryData is not freed here and stays with
// whoever set it.
int httpRequestFree(HttpRequest **holder) {
  if (!holder || !*holder) return 0;
  HttpRequest *r = *holder;
  free(r->proxyUser);
  free(r->proxyPassword);
  free(r->path);
  free(r->postData);
  free(r->contentType);
  free(r->cookie);
  for (int i = 0; i < r->headerCount; i++) {
    free(r->headerNames[i]);
    free(r->headerValues[i]);
  }
  free(r->headerNames);
  free(r->headerValues);
  free(r->user);
  free(r->password);
  free(r->userAgent);
  free(r->postFile);
  free(r);
  *holder = nullptr;
  return 0;
}

// Port 0 is accepted here but refused later by httpRequestPerform.
int httpRequestSetHost(HttpRequest *r, const char *host, int port) {
  if (!r || empty(host)) return HTTP_ERR_ARGUMENT;
  copyField(r->host, sizeof r->host, host);
  r->port = port;
  return 0;
}

int httpRequestSetProxy(HttpRequest *r, const char *proxyHost, int port, const char *user,
                        const char *password) {
  if (!r || empty(proxyHost)) return HTTP_ERR_ARGUMENT;
  // This decides the route: a proxy token sends the request through libcurl, an ordinary host name
  // through the socket code.
  r->useSystemStack = isProxyToken(proxyHost) ? 1 : 0;
  copyField(r->proxyHost, sizeof r->proxyHost, proxyHost);
  r->proxyPort = port;
  // An empty user or password leaves an earlier one in place. Proxy host and port are already
  // changed when HTTP_ERR_MEMORY is returned.
  if (!empty(user) && !replaceText(&r->proxyUser, user)) return HTTP_ERR_MEMORY;
  if (!empty(password) && !replaceText(&r->proxyPassword, password)) return HTTP_ERR_MEMORY;
  return 0;
}

int httpRequestSetTimeouts(HttpRequest *r, int first, int second) {
  if (!r || first < 1 || second < 1) return HTTP_ERR_ARGUMENT;
  r->timeout = first;
  r->timeout2 = second;
  return 0;
}

// The rate reaches the socket exchanges alone; the system stack is not given it.
int httpRequestSetThrottle(HttpRequest *r, int bitsPerSecond) {
  if (!r || bitsPerSecond < 0) return HTTP_ERR_ARGUMENT;
  r->bitsPerSecond = bitsPerSecond;
  return 0;
}

int httpRequestSetMethod(HttpRequest *r, const char *method) {
  if (!r || empty(method)) return HTTP_ERR_ARGUMENT;
  copyField(r->method, sizeof r->method, method);
  return 0;
}

int httpRequestSetProtocol(HttpRequest *r, const char *protocol) {
  if (!r || empty(protocol)) return HTTP_ERR_ARGUMENT;
  copyField(r->protocol, sizeof r->protocol, protocol);
  return 0;
}

// Accepts a whole GET request line as well as a bare path: "GET /a HTTP/1.0" is stored as "/a".
// The copy is made before the old path is freed, because p may point into it.
int httpRequestSetPath(HttpRequest *r, const char *path) {
  if (!r || empty(path)) return HTTP_ERR_ARGUMENT;
  std::string_view p(path);
  if (p.substr(0, 4) == "GET ") p.remove_prefix(4);
  size_t cut = p.find(" HTTP/1.");
  if (cut != std::string_view::npos) p = p.substr(0, cut);
  char *copy = dupText(p);
  if (!copy) return HTTP_ERR_MEMORY;
  free(r->path);
  r->path = copy;
  return 0;
}

int httpRequestSetPostData(HttpRequest *r, const char *text) {
  if (!r || empty(text)) return HTTP_ERR_ARGUMENT;
  return replaceText(&r->postData, text) ? 0 : HTTP_ERR_MEMORY;
}

int httpRequestSetPostLength(HttpRequest *r, int length) {
  if (!r) return HTTP_ERR_ARGUMENT;
  r->postLength = length;
  return 0;
}

int httpRequestSetContentType(HttpRequest *r, const char *text) {
  if (!r || empty(text)) return HTTP_ERR_ARGUMENT;
  return replaceText(&r->contentType, text) ? 0 : HTTP_ERR_MEMORY;
}

int httpRequestSetCredentials(HttpRequest *r, const char *user, const char *password) {
  if (!r || empty(user)) return HTTP_ERR_ARGUMENT;
  if (!replaceText(&r->user, user)) return HTTP_ERR_MEMORY;
  // The old password goes as soon as the user changes, so a new user is not sent with the previous
  // user's password.
  free(r->password);
  r->password = nullptr;
  if (!empty(password) && !replaceText(&r->password, password)) return HTTP_ERR_MEMORY;
  return 0;
}

int httpRequestAddHeader(HttpRequest *r, const char *name, const char *value) {
  if (!r || empty(name) || empty(value) || holdsLineBreak(name) || holdsLineBreak(value))
    return HTTP_ERR_ARGUMENT;
  size_t n = static_cast<size_t>(r->headerCount) + 1;
  char **names = static_cast<char **>(realloc(r->headerNames, n * sizeof(char *)));
  if (!names) return HTTP_ERR_MEMORY;
  // Stored at once, since realloc may have moved the block and freed the old one. If the second
  // realloc fails, the names array merely has a spare slot, because headerCount is still
  // unchanged.
  r->headerNames = names;
  char **values = static_cast<char **>(realloc(r->headerValues, n * sizeof(char *)));
  if (!values) return HTTP_ERR_MEMORY;
  r->headerValues = values;
  char *nameCopy = dupText(name);
  char *valueCopy = dupText(value);
  if (!nameCopy || !valueCopy) {
    free(nameCopy);
    free(valueCopy);
    return HTTP_ERR_MEMORY;
  }
  names[n - 1] = nameCopy;
  values[n - 1] = valueCopy;
  // Raised last, so the loops over headerCount see complete pairs.
  r->headerCount = static_cast<int32_t>(n);
  return 0;
}

// --- performing -------------------------------------------------------------

namespace {

// The header lines of the request (after the request line and Pragma),
// each only when its value is set: for the socket path with the credentials,
// for the system stack without them (it is given them separately).
std::string requestHeaders(const HttpRequest *r, bool withCredentials, bool withHost) {
  std::string h;
  if (withCredentials && !empty(r->proxyUser))
    h += "Proxy-Authorization: Basic " + basicCredentials(r->proxyUser, r->proxyPassword) + "\r\n";
  if (withCredentials && !empty(r->user))
    h += "Authorization: Basic " + basicCredentials(r->user, r->password) + "\r\n";
  // libcurl writes a Host line of its own from the URL, so the system-stack call leaves this one
  // out.
  if (withHost && r->host[0]) h += std::string("Host: ") + r->host + "\r\n";
  if (!empty(r->userAgent)) h += std::string("User-Agent: ") + r->userAgent + "\r\n";
  if (!empty(r->contentType)) h += std::string("Content-type: ") + r->contentType + "\r\n";
  if (!empty(r->cookie)) h += std::string("Cookie: ") + r->cookie + "\r\n";
  for (int i = 0; i < r->headerCount; i++)
    if (!empty(r->headerNames[i]) && !empty(r->headerValues[i]))
      h += std::string(r->headerNames[i]) + ": " + r->headerValues[i] + "\r\n";
  return h;
}

// A text that would end a header line early lets a caller's value add
// headers or requests of its own.
bool requestIsClean(const HttpRequest *r) {
  // Header pairs are tested again although httpRequestAddHeader refuses line breaks, because the
  // record's fields can also be written directly. User names and passwords are not tested here:
  // they go into headers Base64-encoded.
  if (holdsLineBreak(r->host) || holdsLineBreak(r->proxyHost) || holdsLineBreak(r->method) ||
      holdsLineBreak(r->protocol) || holdsLineBreak(r->path) || holdsLineBreak(r->contentType) ||
      holdsLineBreak(r->cookie) || holdsLineBreak(r->userAgent))
    return false;
  for (int i = 0; i < r->headerCount; i++)
    if (holdsLineBreak(r->headerNames[i]) || holdsLineBreak(r->headerValues[i])) return false;
  return true;
}

// Whether an answer of this status to this method carries a body.
bool answerHasBody(const HttpRequest *r, int status) {
  // The test for the terminator keeps a longer method that merely begins with HEAD from matching.
  // Such answers may announce a length and still carry no body, so the length check in
  // httpRequestPerform has to leave them out.
  if (prefixNoCase(r->method, "HEAD") && r->method[4] == '\0') return false;
  return !(status / 100 == 1 || status == 204 || status == 304);
}

}  // namespace

// The results are cleared before anything can fail, so every error return leaves them zero or
// null. They are filled at the end, once both copies exist, and head and body are then the
// caller's to free.
int httpRequestPerform(HttpRequest *r, int *status, char **head, char **body, int *bodyLength) {
  if (status) *status = 0;
  if (head) *head = nullptr;
  if (body) *body = nullptr;
  if (bodyLength) *bodyLength = 0;
  if (!r || !r->host[0] || r->port == 0 || empty(r->path)) return HTTP_ERR_ARGUMENT;
  if (!requestIsClean(r)) return HTTP_ERR_ARGUMENT;

  FILE *file = nullptr;
  long fileSize = 0;
  if (!empty(r->postFile)) {
    file = fopen(r->postFile, "rb");
    if (!file) return HTTP_ERR_FILE;
    // The size comes from seeking to the end, and the file is rewound before it is read. A size
    // that cannot be found counts as 0, and a file of size 0 is treated as no file.
    if (fseek(file, 0, SEEK_END) == 0) fileSize = ftell(file);
    if (fileSize < 0) fileSize = 0;
    fseek(file, 0, SEEK_SET);
  }
  // Closes the file on every way out below, including the returns inside the try block and
  // exceptions.
  struct FileCloser {
    FILE *f;
    ~FileCloser() {
      if (f) fclose(f);
    }
  } closer{file};

  const bool haveProxy = r->proxyHost[0] != '\0';
  const char *targetHost = r->host;
  int targetPort = r->port;
  // An ordinary proxy is the host to connect to, and a proxy port below 1 falls back to the
  // request's own port. With the system stack the target stays the real host, since the proxy is
  // passed separately.
  if (haveProxy && !r->useSystemStack) {
    targetHost = r->proxyHost;
    targetPort = r->proxyPort >= 1 ? r->proxyPort : r->port;
  }

  const long textLength = r->postData ? static_cast<long>(strlen(r->postData)) : 0;
  const long binaryLength = r->binaryData && r->binaryLength > 0 ? r->binaryLength : 0;
  std::string answer;
  // Building the strings can throw when memory runs out; the catch turns that into
  // HTTP_ERR_MEMORY.
  try {
    if (r->useSystemStack) {
      // The system stack sends the body in one piece: the file, then (as the
      // socket form does) CR LF and the body text, then the binary body.
      std::string content;
      if (file && fileSize > 0) {
        if (!readWholeFile(file, fileSize, &content)) return HTTP_ERR_TRANSPORT;
        if (r->postData) content += "\r\n";
      }
      if (r->postData) content += r->postData;
      if (binaryLength) content.append(r->binaryData, static_cast<size_t>(binaryLength));
      std::string extra = requestHeaders(r, false, false);
      char *data = nullptr;
      int length = 0;
      int code = 0;
      // httpSystemRequest chooses its method settings by whether the body pointer is null, so "no
      // body" must be told apart from a body of length 0.
      const bool hasBody = r->postData || binaryLength || (file && fileSize > 0);
      // content and extra must live until this returns, because libcurl reads the body from the
      // caller's memory. The two zeros before the progress function mean no forwarding socket and
      // no refuse value: the answer is collected.
      int ok = httpSystemRequest(
          empty(r->userAgent) ? "Microsoft" : r->userAgent, targetHost, targetPort,
          r->proxyHost, r->proxyPort, r->proxyUser, r->proxyPassword, r->method, r->protocol,
          r->path, extra.c_str(), r->user, r->password, hasBody ? content.data() : nullptr,
          static_cast<int>(content.size()), r->timeout, r->timeout2, &data, &length, &code, 0,
          0, r->progress, r->progressArgument);
      if (!ok) {
        free(data);
        return HTTP_ERR_TRANSPORT;
      }
      answer.assign(data ? data : "", static_cast<size_t>(length));
      free(data);
    } else {
      std::string h = std::string(r->method) + " ";
      if (prefixNoCase(r->path, "HTTP://") || !haveProxy)
        h += std::string(r->path) + " " + r->protocol + "\r\nPragma: No-Cache\r\n";
      else
        h += std::string("http://") + r->host + ":" + std::to_string(r->port) + r->path + " " +
             r->protocol + "\r\nPragma: No-Cache\r\n";
      h += requestHeaders(r, true, true);
      // The answer is read to the end of the connection: a server speaking a
      // later protocol must not keep it open (the read would wait for the
      // whole time-out).
      if (strcmp(r->protocol, "HTTP/1.0") != 0) h += "Connection: close\r\n";
      std::string trailer;
      if (file && fileSize > 0) {
        // Must match the bytes sent after the head. A 100-byte file, the text "abc" and 10 binary
        // bytes make 100 + 2 + 3 + 10 = 115, the 2 being the CR LF before the text.
        long total = fileSize + (r->postData ? 2 + textLength : 0) + binaryLength;
        h += "Content-Length: " + std::to_string(total) + "\r\n\r\n";
        // The CR LF before the body text is counted in the length only with
        // a body text, so it is sent only then.
        if (r->postData) trailer = std::string("\r\n") + r->postData;
        if (binaryLength) trailer.append(r->binaryData, static_cast<size_t>(binaryLength));
      } else if (!r->postData && !binaryLength) {
        h += "\r\n";
      } else {
        // No file comes first here, so no CR LF is sent or counted: "abc" and 10 binary bytes make
        // 13.
        h += "Content-Length: " + std::to_string(textLength + binaryLength) + "\r\n\r\n";
        if (r->postData) h += r->postData;
        if (binaryLength) h.append(r->binaryData, static_cast<size_t>(binaryLength));
      }
      char *data = nullptr;
      int length = 0;
      int rc;
      // The parts go out as head, file, trailer, the order the length above was added up for.
      if (file && fileSize > 0)
        rc = sockExchangeFile(targetHost, targetPort, r->timeout, r->socketFlags,
                              r->expectedLength, h.data(), static_cast<int>(h.size()), file,
                              static_cast<int>(fileSize), 4096, trailer.data(),
                              static_cast<int>(trailer.size()), &data, &length, 0, r->progress,
                              r->progressArgument, r->bitsPerSecond);
      else
        rc = sockExchangeBytes(targetHost, targetPort, r->timeout, r->socketFlags,
                               r->expectedLength, h.data(), static_cast<int>(h.size()), &data,
                               &length, 0, r->progress, r->progressArgument, r->bitsPerSecond);
      if (rc != 0) {
        free(data);
        return HTTP_ERR_TRANSPORT;
      }
      answer.assign(data ? data : "", static_cast<size_t>(length));
      free(data);
    }
  } catch (...) {
    return HTTP_ERR_MEMORY;
  }

  // Without an empty line the head is empty and the whole answer becomes the body; the status is
  // still looked for in the whole answer.
  size_t end = headEnd(answer);
  std::string_view headText = end == std::string::npos ? std::string_view()
                                                       : std::string_view(answer).substr(0, end);
  std::string_view rest = std::string_view(answer).substr(end == std::string::npos ? 0 : end);
  int code = answerStatus(answer);
  // An answer that ends before the body its head announced was cut off (the
  // peer closed early or fell silent): that is a failed exchange, not a reply.
  long announced = contentLength(headText);
  // With 500 bytes announced and 300 received the exchange fails; more than announced is accepted.
  // A positive expectedLength turns this check off.
  if (end != std::string::npos && announced >= 0 && r->expectedLength <= 0 && answerHasBody(r, code) &&
      static_cast<long>(rest.size()) < announced)
    return HTTP_ERR_TRANSPORT;

  char *headCopy = dupText(headText);
  // The extra zero bytes end the body like a text. They are not counted in bodyLength, which is
  // the length to use for binary content.
  char *bodyCopy = static_cast<char *>(calloc(rest.size() + 20, 1));
  if (!headCopy || !bodyCopy) {
    free(headCopy);
    free(bodyCopy);
    return HTTP_ERR_MEMORY;
  }
  if (!rest.empty()) memcpy(bodyCopy, rest.data(), rest.size());
  if (status) *status = code;
  if (head)
    *head = headCopy;
  else
    free(headCopy);
  if (body)
    *body = bodyCopy;
  else
    free(bodyCopy);
  if (bodyLength) *bodyLength = static_cast<int>(rest.size());
  return 0;
}

int httpSystemProxySettings(const char *proxy, int proxyPort, int *accessType,
                            char **proxyString) {
  if (proxyString) *proxyString = nullptr;
  int access = HTTP_ACCESS_DIRECT;
  if (!empty(proxy)) {
    std::string_view p(proxy);
    if (p.size() == strlen(HTTP_PROXY_AUTO) && prefixNoCase(p, HTTP_PROXY_AUTO)) {
      access = HTTP_ACCESS_PRECONFIG;
    } else if (prefixNoCase(p, HTTP_PROXY_CERN)) {
      access = HTTP_ACCESS_NAMED_PROXY;
      if (proxyString) {
        std::string s = "http=http://" + std::string(p.substr(strlen(HTTP_PROXY_CERN))) + ":" +
                        std::to_string(proxyPort);
        *proxyString = dupText(s);
      }
    }
  }
  if (accessType) *accessType = access;
  return 1;
}

// --- reading messages from a socket ---------------------------------------

int httpReadHeader(uint32_t s, int timeout, int overallLimit, StringBuffer **head,
                   StringBuffer **body, int refuse) {
  // Missing buffers are created and left in the holders even on failure, so the caller frees both
  // whatever is returned.
  if (!head || !body) return -1;
  if (!*head) *head = strbufCreate("");
  if (!*body) *body = strbufCreate("");
  if (!*head || !*body) return -1;
  const int64_t start = osTimeMonotonicMs();
  int rc = -1;
  bool first = true;
  for (;;) {
    char *piece = nullptr;
    int length = 0;
    rc = sockRecvAll(s, timeout, 0, &piece, &length, refuse, 1, -1);
    // Pieces are gathered in the head buffer and the search runs over all of it, so an empty line
    // split between two reads is still found.
    if (rc == 0 && length > 0) strbufAppendBytes(*head, piece, length);
    bool http = length > 0 && std::string_view(piece, static_cast<size_t>(length)).find("HTTP/1.") !=
                                  std::string_view::npos;
    free(piece);
    if (rc != 0 || length == 0) break;
    StringBuffer *h = *head;
    if (!h->data) break;
    std::string_view text(h->data, static_cast<size_t>(h->length));
    size_t lflf = text.find("\n\n");
    // This also matches the end of CR LF CR LF: in "a\r\n\r\nb" it is found at 2 and the cut is 2
    // + 3 = 5. Whichever ending comes first wins.
    size_t lfcrlf = text.find("\n\r\n");
    size_t cut = std::string_view::npos;
    if (lflf != std::string_view::npos) cut = lflf + 2;
    if (lfcrlf != std::string_view::npos && (cut == std::string_view::npos || lfcrlf + 3 < cut))
      cut = lfcrlf + 3;
    if (cut != std::string_view::npos) {
      // The surplus is copied before the truncation, because it still lies in the head's own
      // buffer.
      if (cut < text.size())
        strbufAppendBytes(*body, h->data + cut, static_cast<int>(text.size() - cut));
      strbufTruncate(h, static_cast<int>(cut));
      break;
    }
    // A first piece without "HTTP/1." is not taken for an HTTP message, and reading stops. Later
    // pieces are not tested, since the version has been seen by then.
    if (first && !http) break;
    first = false;
    // The limit is in seconds and is looked at between reads, so a read under way is not cut
    // short. Leaving here still returns 0: that result alone does not prove a complete head.
    if (overallLimit > 0 && osTimeMonotonicMs() - start > static_cast<int64_t>(overallLimit) * 1000)
      break;
  }
  return rc;
}

int httpReadBody(uint32_t s, int timeout, int, char **head, StringBuffer *body, int refuse) {
  if (!head || !*head || !**head || !body) return HTTP_ERR_NO_HEAD;
  // A GET request is taken to have no body, so nothing is read for it even if a length is
  // announced.
  if (strncmp(*head, "GET", 3) == 0) return 0;
  long announced = contentLength(*head);
  // Bytes httpReadHeader already moved to the body count: 500 announced with 120 present leaves
  // 380. Without a Content-Length the result is 0 or less and the loop does not run.
  long remaining = (announced < 0 ? 0 : announced) - body->length;
  int rc = 0;
  while (remaining > 0) {
    char *piece = nullptr;
    int length = 0;
    rc = sockRecvAll(s, timeout, 0, &piece, &length, refuse, 0, static_cast<int>(remaining));
    if (rc == 0 && length > 0) strbufAppendBytes(body, piece, length);
    free(piece);
    // An empty read ends the loop with rc 0, so a caller who needs the whole body must compare its
    // length with the announced one.
    if (rc != 0 || length == 0) break;
    remaining -= length;
  }
  return rc;
}

// Returns 1 for any completed exchange without looking at the status, so an error page counts too.
// The response is the raw answer, head included, and the caller frees it.
int httpGet(const char *host, int port, const char *path, char **response) {
  if (!host || !path || !response) return 0;
  *response = nullptr;
  if (holdsLineBreak(host) || holdsLineBreak(path)) return 0;
  std::string request = std::string("GET ") + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
  char *answer = nullptr;
  if (sockExchange(host, port, 60, 0, request.c_str(), &answer, 0) != 0) {
    free(answer);
    return 0;
  }
  *response = answer;
  return 1;
}

// --- the system HTTP stack (libcurl) ----------------------------------------

namespace {

// Stands in for a server's reply after a time-out. The closing empty line lets headEnd and
// answerStatus read it like a real one.
const char kTimeoutAnswer[] = "HTTP/1.0 504 Gateway Timeout\r\n\r\n";

// What one transfer collects: the head of the last answer (a proxy's 407 or
// an interim 100 is replaced by the answer that follows it) and the body, or,
// with a forwarding socket, what was sent on.
struct Transfer {
  std::string head;
  std::string answer;  // head + body, assembled once the body begins
  bool bodyStarted = false;
  // The socket the answer is passed on to; 0 collects it instead.
  uint32_t forward = 0;
  int refuse = 0;
  // Tells a failed send of ours from a transfer error, since libcurl reports both as a failed
  // perform.
  bool forwardFailed = false;
  // Set for an attempt that a proxy's 407 makes us repeat with credentials:
  // such a challenge is not the caller's answer and is neither forwarded nor
  // collected.
  bool retryOnChallenge = false;
  SockProgressFn progress = nullptr;
  void *argument = nullptr;
};

// True while the transfer receives a 407 that the retry will replace.
bool isChallengeToRetry(const Transfer *t) {
  // libcurl delivers the header lines before the body, so the status in head is known when onBody
  // asks.
  return t->retryOnChallenge && answerStatus(t->head) == 407;
}

size_t onHeader(char *data, size_t size, size_t n, void *context) {
  Transfer *t = static_cast<Transfer *>(context);
  std::string_view line(data, size * n);
  // Each status line starts a new head, which leaves the last answer's head in place.
  if (line.substr(0, 5) == "HTTP/") t->head.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Line ends become CR LF whatever the server sent. The empty line libcurl delivers last adds the
  // closing CR LF that headEnd looks for.
  t->head.append(line);
  t->head += "\r\n";
  // A different count would make libcurl abort the transfer.
  return size * n;
}

// Starts the body: the head goes first, collected or forwarded.
bool beginBody(Transfer *t) {
  if (t->bodyStarted) return true;
  // Set before the send, so a head that failed to go out is not tried again.
  t->bodyStarted = true;
  if (t->forward) {
    if (sockSend(t->forward, 100, 0, t->head.data(), static_cast<int>(t->head.size()),
                 t->refuse) != 0) {
      t->forwardFailed = true;
      return false;
    }
    t->answer = t->head;
  } else {
    t->answer = t->head;
  }
  return true;
}

size_t onBody(char *data, size_t size, size_t n, void *context) {
  Transfer *t = static_cast<Transfer *>(context);
  size_t len = size * n;
  if (isChallengeToRetry(t)) return len;  // dropped: the retry brings the answer
  // Returning 0 for a piece that is not empty makes libcurl stop with a write error.
  if (!beginBody(t)) return 0;
  if (t->forward) {
    if (sockSend(t->forward, 1000, 0, data, static_cast<int>(len), t->refuse) != 0) {
      t->forwardFailed = true;
      return 0;
    }
    if (t->progress) t->progress(t->argument, data, static_cast<int32_t>(len));
    return len;
  }
  t->answer.append(data, len);
  // While collecting, the progress function gets the whole answer so far, head included; while
  // forwarding it gets just the new piece.
  if (t->progress) t->progress(t->argument, t->answer.data(), static_cast<int32_t>(t->answer.size()));
  return len;
}

void curlStartOnce() {
  // libcurl's global set-up may not be thread-safe, so it runs once, before the first handle is
  // made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A path as a URL: spaces become %20 (curl refuses them; the socket form
// sends them as they are).
std::string urlPath(const char *path) {
  // "/a b" becomes "/a%20b". Other characters pass unchanged, so escapes already in the path are
  // not encoded twice.
  std::string out;
  for (const char *p = path; *p; p++) {
    if (*p == ' ')
      out += "%20";
    else
      out += *p;
  }
  return out;
}

}  // namespace

// Returns 1 when there is an answer to report, which includes the 504 made up for a time-out, and
// 0 when the arguments or the transfer fail. body must stay valid throughout, as a second attempt
// sends it again.
int httpSystemRequest(const char *agent, const char *host, int port, const char *proxy,
                      int proxyPort, const char *proxyUser, const char *proxyPassword,
                      const char *method, const char *protocol, const char *path,
                      const char *extraHeaders, const char *user, const char *password,
                      const char *body, int bodyLength, int timeout, int overallTimeout,
                      char **data, int *length, int *status, uint32_t forward, int refuse,
                      SockProgressFn progress, void *argument) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (status) *status = 0;
  if (empty(host) || port <= 0 || port > 65535 || empty(path)) return 0;
  curlStartOnce();
  CURL *curl = curl_easy_init();
  if (!curl) return 0;
  // Frees the header list and the handle on every return; libcurl does not copy the list, so it
  // has to last as long as the transfers.
  struct Cleanup {
    CURL *c;
    curl_slist *h = nullptr;
    ~Cleanup() {
      curl_slist_free_all(h);
      curl_easy_cleanup(c);
    }
  } cleanup{curl};

  int access = HTTP_ACCESS_DIRECT;
  char *proxyString = nullptr;
  httpSystemProxySettings(proxy, proxyPort, &access, &proxyString);
  std::string proxyUrl;
  if (proxyString) {
    proxyUrl = proxyString + 5;  // after "http="
    free(proxyString);
  }

  std::string url = prefixNoCase(path, "http://")
                        ? urlPath(path)
                        : "http://" + std::string(host) + ":" + std::to_string(port) +
                              (path[0] == '/' ? "" : "/") + urlPath(path);
  Transfer t;
  t.forward = forward;
  t.refuse = refuse;
  t.progress = progress;
  t.argument = argument;
  t.retryOnChallenge = !empty(proxyUser);

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed; the caller receives the 3xx answer itself.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, empty(agent) ? "Microsoft" : agent);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   protocol && strcmp(protocol, "HTTP/1.1") == 0 ? CURL_HTTP_VERSION_1_1
                                                                : CURL_HTTP_VERSION_1_0);
  // The empty proxy string is needed: without it libcurl would take a proxy from the environment
  // even for direct access.
  if (access == HTTP_ACCESS_DIRECT)
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  else if (access == HTTP_ACCESS_NAMED_PROXY)
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyUrl.c_str());
  // The preconfigured access leaves the proxy to http_proxy and no_proxy.
  const long silence = timeout > 0 ? timeout : 60;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, silence);
  // Together with the next option this ends a transfer that stays below 1 byte per second for the
  // silence time, while a slow but moving one goes on until the overall limit, if there is one.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, silence);
  if (overallTimeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(overallTimeout));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  std::string m = empty(method) ? "GET" : method;
  if (body) {
    // Given explicitly, because libcurl would otherwise measure the body with strlen and stop at a
    // zero byte. Setting POSTFIELDS also selects POST, so another method has to be named
    // afterwards.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::max(bodyLength, 0)));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    if (m != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m == "HEAD") {
    // HEAD needs this option: as a mere custom method name libcurl would wait for a body that does
    // not come.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (m != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // The caller's headers, one per line; no "Expect: 100-continue" wait.
  cleanup.h = curl_slist_append(cleanup.h, "Expect:");
  cleanup.h = curl_slist_append(cleanup.h, "Pragma: No-Cache");
  if (!empty(extraHeaders)) {
    std::string_view rest(extraHeaders);
    while (!rest.empty()) {
      // CR and LF each end a line, so the CR LF in "A: 1\r\nB: 2" yields an empty piece between
      // the two headers, which is skipped.
      size_t eol = rest.find_first_of("\r\n");
      std::string line(rest.substr(0, eol));
      if (!line.empty()) {
        curl_slist *next = curl_slist_append(cleanup.h, line.c_str());
        // A failed append returns null. The old list is kept then, so its headers still go out and
        // are still freed.
        if (next) cleanup.h = next;
      }
      if (eol == std::string_view::npos) break;
      rest.remove_prefix(eol + 1);
    }
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.h);
  if (!empty(user)) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERNAME, user);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, password ? password : "");
  }

  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (rc == CURLE_OK && code == 407 && !empty(proxyUser)) {
    // One more attempt with the proxy's credentials.
    t = Transfer{};
    // The new Transfer sits at the same address, so the callbacks' pointers stay valid.
    // retryOnChallenge is now false: a second 407 reaches the caller as the answer.
    t.forward = forward;
    t.refuse = refuse;
    t.progress = progress;
    t.argument = argument;
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser);
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword ? proxyPassword : "");
    rc = curl_easy_perform(curl);
    code = 0;
    if (rc != CURLE_OK && rc != CURLE_OPERATION_TIMEDOUT) return 0;
    if (rc == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Once the body has begun, the real head is already on the socket, and a second one would end
    // up inside the body.
    if (forward && !t.forwardFailed && !t.bodyStarted)
      sockSend(forward, 100, 0, kTimeoutAnswer, static_cast<int>(strlen(kTimeoutAnswer)), refuse);
    if (!forward && data) *data = dupText(kTimeoutAnswer);
    if (!forward && length) *length = static_cast<int>(strlen(kTimeoutAnswer));
    if (status) *status = 504;
    return 1;
  }
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.forwardFailed)) return 0;
  if (status) *status = code > 0 ? static_cast<int>(code) : 404;
  if (forward) {
    // An answer without a body, such as a 204, does not reach onBody, so its head is sent here.
    if (!t.bodyStarted && !t.forwardFailed) beginBody(&t);
    return 1;
  }
  // For the same reason a collected answer without a body gets its head here.
  if (!t.bodyStarted) beginBody(&t);
  if (data) {
    *data = dupText(t.answer);
    if (!*data) return 0;
  }
  if (length) *length = static_cast<int>(t.answer.size());
  return 1;
}
