/*
 * Cuts http and https URLs into host, port and path by plain scanning, without decoding escapes.
 * The functions all locate the host through hostStart and keep no state between calls. urlSplit
 * hands out new strings, while urlHostPort and urlHost write into the caller's buffer.
 */
#include "foundation/httpurl.h"

#include "foundation/str.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// A text shorter than the prefix fails at its terminating zero, so nothing past it is read.
bool prefixNoCase(const char *text, const char *prefix) {
  for (; *prefix; text++, prefix++)
    if (tolower(static_cast<unsigned char>(*text)) != tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// The start of the host part: just after the "://" that follows the first
// "http" (any case); NULL when either is missing.
const char *hostStart(const char *url) {
  if (!url) return nullptr;
  const char *http = nullptr;
  for (const char *p = url; *p; p++)
    if (prefixNoCase(p, "http")) {
      http = p;
      break;
    }
  if (!http) return nullptr;
  const char *sep = strstr(http, "://");
  return sep ? sep + 3 : nullptr;
}

char *dupRange(const char *b, const char *e) { return strDupN(b, static_cast<int32_t>(e - b)); }

}  // namespace

int urlPort(const char *url, int *port) {
  if (!port) return 1;
  *port = (url && prefixNoCase(url, "https")) ? 443 : 80;
  const char *h = hostStart(url);
  if (!h) return 1;
  const char *end = h + strcspn(h, "/");
  // The search stops at the first slash, so a colon inside the path is not taken for a port.
  const char *colon = static_cast<const char *>(memchr(h, ':', static_cast<size_t>(end - h)));
  if (colon && colon + 1 < end && colon[1] >= '0' && colon[1] <= '9') {
    long v = strtol(colon + 1, nullptr, 10);
    if (v > 0 && v <= 65535) *port = static_cast<int>(v);
  }
  return 1;
}

int urlHostPort(const char *url, char *buffer) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  const char *h = hostStart(url);
  if (!h) return 0;
  size_t n = strcspn(h, "/");
  // No size is checked here; the buffer must hold everything up to the slash plus the terminator.
  memcpy(buffer, h, n);
  buffer[n] = '\0';
  return 1;
}

int urlHost(const char *url, char *buffer) {
  if (!urlHostPort(url, buffer)) return 0;
  char *colon = strchr(buffer, ':');
  if (colon) *colon = '\0';
  return 1;
}

int urlSplit(const char *url, char **host, int *port, char **path) {
  if (!url || !host || !path) return 0;
  *host = nullptr;
  *path = nullptr;
  const char *h = hostStart(url);
  if (!h || !*h) return 0;
  const char *hostEnd = h + strcspn(h, ":/");
  if (hostEnd == h) return 0;
  const char *slash = strchr(h, '/');
  char *hostText = dupRange(h, hostEnd);
  char *pathText = slash ? dupRange(slash, slash + strlen(slash)) : dupRange(h, h);
  // Either copy may have failed; freeing both leaves the holders NULL, as set above.
  if (!hostText || !pathText) {
    free(hostText);
    free(pathText);
    return 0;
  }
  if (port) urlPort(url, port);
  *host = hostText;
  *path = pathText;
  return 1;
}
