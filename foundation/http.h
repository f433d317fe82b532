// http: the outgoing HTTP/1.0 client. An HttpRequest describes one request
// (target, proxy, credentials, method, headers, body text, binary body or a
// file to post, time-outs, bandwidth limit); httpRequestPerform sends it over
// the system's own sockets (foundation/sock.h), directly or through a plain
// proxy with the absolute URI, or, when the proxy is one of the two proxy
// tokens, through the system HTTP stack (libcurl), which applies the system's
// proxy settings (http_proxy, no_proxy) or the named proxy. Also here: reading
// an HTTP message head and body from a socket and a one-line GET. URL splitting
// is in foundation/httpurl.h.
// Every text the request holds is its own malloc'd copy (fixed-size fields are
// arrays); results handed to callers are malloc'd and released with free.
// A request is used by one thread at a time; different requests may be
// performed concurrently. Nothing here logs.
#pragma once

#include <cstdint>

#include "foundation/sock.h"

struct StringBuffer;

// Results.
constexpr int HTTP_OK = 0;
constexpr int HTTP_ERR_MEMORY_CREATE = -1;  // httpRequestCreate: memory exhausted
constexpr int HTTP_ERR_TRANSPORT = -2;      // the exchange failed (no or a broken answer)
constexpr int HTTP_ERR_ARGUMENT = -3;       // NULL request, missing or empty argument
constexpr int HTTP_ERR_MEMORY = -5;         // memory exhausted while performing
constexpr int HTTP_ERR_FILE = -6;           // the file to post cannot be opened
constexpr int HTTP_ERR_NO_HEAD = -10002;    // httpReadBody without a head or buffer

// Proxy tokens selecting the system HTTP stack.
constexpr const char *HTTP_PROXY_AUTO = "VORNX_AUTOPROXY";  // the system's own proxy settings
constexpr const char *HTTP_PROXY_CERN = "VORNX_CERNPROXY";  // prefix: the named proxy follows

// Access types of httpSystemProxySettings.
constexpr int HTTP_ACCESS_PRECONFIG = 0;
constexpr int HTTP_ACCESS_DIRECT = 1;
constexpr int HTTP_ACCESS_NAMED_PROXY = 3;

struct HttpRequest {
  char host[512];
  int32_t port;
  char proxyHost[512];
  int32_t proxyPort;
  char *proxyUser;
  char *proxyPassword;
  char method[256];    // default "GET"
  char protocol[256];  // default "HTTP/1.0"
  char *path;
  char *postData;      // body text
  char *contentType;
  char *cookie;
  char **headerNames;  // extra headers (headerCount of each)
  char **headerValues;
  int32_t headerCount;
  char *user;          // basic authorisation
  char *password;
  const char *binaryData;  // not owned
  int32_t binaryLength;
  int32_t postLength;      // declared body length
  char *userAgent;
  void *progressArgument;
  SockProgressFn progress;
  int32_t socketFlags;     // passed to socket creation
  int32_t useSystemStack;  // set by httpRequestSetProxy for the proxy tokens
  int32_t timeout;         // seconds of silence allowed (default 60)
  int32_t timeout2;        // overall limit of the system stack in seconds (default 600)
  int32_t bitsPerSecond;   // sending limit, 0 none
  int32_t expectedLength;  // expected answer length, 0 none
  char *postFile;          // name of a file to post
};

int httpRequestCreate(HttpRequest **holder);
int httpRequestFree(HttpRequest **holder);

// Setters: 0, or HTTP_ERR_ARGUMENT for a NULL request or a missing or empty
// argument where one is required.
int httpRequestSetHost(HttpRequest *r, const char *host, int port);
int httpRequestSetProxy(HttpRequest *r, const char *proxyHost, int port, const char *user,
                        const char *password);
int httpRequestSetTimeouts(HttpRequest *r, int first, int second);
int httpRequestSetThrottle(HttpRequest *r, int bitsPerSecond);
int httpRequestSetMethod(HttpRequest *r, const char *method);
int httpRequestSetProtocol(HttpRequest *r, const char *protocol);
// Accepts a whole request line: a leading "GET " and anything from " HTTP/1."
// on are dropped.
int httpRequestSetPath(HttpRequest *r, const char *path);
int httpRequestSetPostData(HttpRequest *r, const char *text);
int httpRequestSetPostLength(HttpRequest *r, int length);
int httpRequestSetContentType(HttpRequest *r, const char *text);
// Basic authorisation for the target (a NULL or empty password is left out).
int httpRequestSetCredentials(HttpRequest *r, const char *user, const char *password);
// Appends one extra header; name and value must not be empty and must not hold
// CR or LF.
int httpRequestAddHeader(HttpRequest *r, const char *name, const char *value);

// Sends the request and splits the answer: *status the HTTP status, *head the
// head up to and including the blank line (new string), *body the rest (new
// zero-filled block of its length + 20 bytes) and *bodyLength. Any holder may
// be NULL. 0, or one of the result codes above.
int httpRequestPerform(HttpRequest *r, int *status, char **head, char **body, int *bodyLength);

// The access type and proxy string ("http=http://%s:%ld", new string or NULL)
// for a proxy text; returns 1.
int httpSystemProxySettings(const char *proxy, int proxyPort, int *accessType,
                            char **proxyString);

// One request through the system HTTP stack. The answer (raw head with CR LF
// line ends, then the body) goes into *data/*length, or, with a forwarding
// socket, is sent to that socket as it arrives. The body and its length are
// sent as given (NULL/0: none). A time-out gives the answer
// "HTTP/1.0 504 Gateway Timeout". 1 when an answer was produced, 0 when the
// request could not be made or the connection failed.
int httpSystemRequest(const char *agent, const char *host, int port, const char *proxy,
                      int proxyPort, const char *proxyUser, const char *proxyPassword,
                      const char *method, const char *protocol, const char *path,
                      const char *extraHeaders, const char *user, const char *password,
                      const char *body, int bodyLength, int timeout, int overallTimeout,
                      char **data, int *length, int *status, uint32_t forward, int refuse,
                      SockProgressFn progress, void *argument);

// Reads a message head from a socket into *head (up to the first blank line)
// and what followed it into *body; both buffers are created when the holders
// hold NULL and belong to the caller. Returns the last receive result (0 or -1).
int httpReadHeader(uint32_t s, int timeout, int overallLimit, StringBuffer **head,
                   StringBuffer **body, int refuse);

// Reads the rest of a body announced by "Content-Length:" in the head.
int httpReadBody(uint32_t s, int timeout, int unused, char **head, StringBuffer *body,
                 int refuse);

// "GET path HTTP/1.0" to host:port; the whole answer as a new string. 1 or 0.
int httpGet(const char *host, int port, const char *path, char **response);
