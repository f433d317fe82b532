/*
 * Fills, changes and empties the client's ZelHandle record and builds request texts from it. A
 * handle starts in zelCreateZel, either directly or by way of zelCreateZelFromConfigFile and
 * zelclientHandleFromSection, which read the values from a configuration section. The setters then
 * change single fields, and zelDestroyZel releases the owned ones. Short texts are copied into
 * fixed arrays by setField, while texts of free length are heap copies swapped by replaceText.
 * zelCreateRequest sizes its buffer with zelGetUserParameterLength and lets zelDoUserParameters
 * append the caller's values to the path.
 */
#include "client/zelhandle.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/str.h"
#include "platform/ossync.h"
#include "service/config.h"
#include "service/configget.h"

namespace {

// Copies a text that fits a host field (at most 49 characters).
void setField(char (&field)[ZEL_HOST_SIZE], const char *text) {
  // Zeroing the whole field first supplies the terminator that strncpy leaves out when it copies
  // all 49 characters, and makes a NULL text empty the field.
  std::memset(field, 0, sizeof field);
  if (text) std::strncpy(field, text, sizeof field - 1);
}

// NULL counts as fitting because setField turns it into an empty field. 49 characters pass and 50
// fail, as the terminator needs the last byte.
bool fits(const char *text) { return !text || std::strlen(text) < ZEL_HOST_SIZE; }
bool empty(const char *text) { return !text || !*text; }

// The old text is freed before the copy is made, so value must not point into the field's own
// text, and the field must hold NULL or a heap pointer.
void replaceText(char **field, const char *value) {
  std::free(*field);
  *field = value ? strDup(value) : nullptr;
}

// Frees a getter's string when the scope ends.
struct Text {
  char *p = nullptr;
  // Code that frees p early must also set it to NULL, or this would free it a second time.
  ~Text() { std::free(p); }
};

}  // namespace

extern "C" {

int zelCreateZel(ZelHandle *handle, const char *host, const char *secondHost, int32_t queryPort,
                 int32_t indexPort) {
  // Both checks come before the first write, so a refused call leaves the handle as it was.
  if (!handle || (empty(host) && empty(secondHost))) return ZEL_ERR_BAD_ARGUMENT;
  if (!fits(host) || !fits(secondHost)) return ZEL_ERR_BAD_ARGUMENT;
  const char *first = host;
  const char *second = secondHost;
  // Hosts ("", "b") give b and b, ("a", NULL) gives a and a, and ("a", "") gives a and an empty
  // second host.
  if (empty(host)) {
    first = secondHost;
  } else if (!secondHost) {
    second = host;
  }
  setField(handle->host, first);
  setField(handle->secondHost, second);
  handle->queryPort = queryPort;
  handle->indexPort = indexPort;
  handle->oxaPort = 0;
  handle->timeout1 = 60;
  handle->timeout2 = 1000;
  handle->user = handle->password = handle->group = handle->domain = nullptr;
  handle->usePost = 0;
  setField(handle->proxyHost, nullptr);
  handle->proxyPort = 0;
  setField(handle->proxyUser, nullptr);
  setField(handle->proxyPassword, nullptr);
  handle->scrambleMode = nullptr;
  handle->cache = nullptr;
  handle->cacheLock = nullptr;
  handle->throttle = 0;
  handle->indexToFile = 0;
  handle->indexDirectory = nullptr;
  return ZEL_OK;
}

int zelclientHandleFromSection(ZelHandle *handle, const ConfigFile *cfg, const char *section) {
  if (!cfg || !section) return ZEL_ERR_BAD_ARGUMENT;
  Text host;
  configGetString(cfg, section, "ZelHost", &host.p, "");
  if (empty(host.p)) {
    // The next getter overwrites the pointer, so the empty string is released first.
    std::free(host.p);
    host.p = nullptr;
    configGetString(cfg, section, "Host", &host.p, "");
  }
  if (empty(host.p)) {
    std::free(host.p);
    host.p = nullptr;
    configGetString(cfg, section, "IPAddress", &host.p, "");
  }
  // An empty string passes here and is refused by zelCreateZel, whose second host is NULL in the
  // call below.
  if (!host.p) return ZEL_ERR_BAD_ARGUMENT;
  int32_t queryPort = 0, indexPort = 0;
  configGetLong(cfg, section, "QueryPort", &queryPort, 0);
  // A QueryPort of 0 in the section counts the same as a missing one.
  if (queryPort == 0) configGetLong(cfg, section, "Port", &queryPort, 0);
  configGetLong(cfg, section, "IndexPort", &indexPort, 0);
  // This must come before the request method and proxy are stored, because it resets both.
  int rc = zelCreateZel(handle, host.p, nullptr, queryPort, indexPort);
  if (rc != ZEL_OK) return rc;
  int post = 0;
  configGetBool(cfg, section, "ZelRequestMethod", &post, 0);
  handle->usePost = post ? 1 : 0;
  Text proxyHost;
  configGetString(cfg, section, "ZelProxyHost", &proxyHost.p, nullptr);
  if (proxyHost.p) {
    int32_t proxyPort = 0;
    Text user, pass;
    configGetLong(cfg, section, "ZelProxyPort", &proxyPort, 0);
    configGetString(cfg, section, "ZelProxyUser", &user.p, nullptr);
    configGetDecodedString(cfg, section, "ZelProxyPass", &pass.p, nullptr);
    // The result is not looked at: a proxy host of 50 characters or more leaves the handle without
    // a proxy, and the call still succeeds.
    zelAddProxySettings(handle, proxyHost.p, proxyPort, user.p, pass.p);
  }
  return rc;
}

int zelCreateZelFromConfigFile(ZelHandle *handle, const char *fileName, const char *section) {
  ConfigFile *cfg = nullptr;
  if (!fileName || configOpenReadOnly(&cfg, fileName) != 0 || !cfg) {
    configFree(&cfg);
    return ZEL_ERR_BAD_ARGUMENT;
  }
  // The handle takes copies of the texts, so the configuration can be released right after.
  int rc = zelclientHandleFromSection(handle, cfg, section);
  configFree(&cfg);
  return rc;
}

int zelSetHTTPTimeOut(ZelHandle *handle, int32_t timeout1, int32_t timeout2) {
  if (!handle || timeout1 == 0 || timeout2 == 0) return ZEL_ERR_BAD_ARGUMENT;
  handle->timeout1 = timeout1;
  handle->timeout2 = timeout2;
  return ZEL_OK;
}

int zelSetOXAPort(ZelHandle *handle, int32_t port) {
  if (!handle || port < 1) return ZEL_ERR_BAD_ARGUMENT;
  handle->oxaPort = port;
  return ZEL_OK;
}

int zelSetIndexToFile(ZelHandle *handle, int32_t on) {
  if (!handle) return ZEL_ERR_BAD_ARGUMENT;
  handle->indexToFile = on ? 1 : 0;
  // This runs for on = 0 too. A directory set earlier is kept, so it may be set before or after
  // the flag.
  if (empty(handle->indexDirectory)) replaceText(&handle->indexDirectory, "");
  return ZEL_OK;
}

int zelSetIndexDir(ZelHandle *handle, const char *directory) {
  if (!handle) return ZEL_OK;
  replaceText(&handle->indexDirectory, directory);
  return ZEL_OK;
}

int zelSetThrottle(ZelHandle *handle, int32_t bitsPerSecond) {
  if (!handle) return ZEL_ERR_BAD_ARGUMENT;
  handle->throttle = bitsPerSecond;
  return ZEL_OK;
}

int zelAddProxySettings(ZelHandle *handle, const char *proxyHost, int32_t proxyPort, const char *proxyUser,
                        const char *proxyPassword) {
  if (!handle) return ZEL_ERR_BAD_ARGUMENT;
  if (!proxyHost || !fits(proxyHost)) return ZEL_OK;
  setField(handle->proxyHost, proxyHost);
  handle->proxyPort = proxyPort;
  setField(handle->proxyUser, fits(proxyUser) ? proxyUser : nullptr);
  setField(handle->proxyPassword, fits(proxyPassword) ? proxyPassword : nullptr);
  return ZEL_OK;
}

int zelSetEncryption(ZelHandle *handle, int32_t mode) {
  if (!handle) return ZEL_ERR_BAD_ARGUMENT;
  auto *value = static_cast<int32_t *>(std::malloc(sizeof(int32_t)));
  std::free(handle->scrambleMode);
  handle->scrambleMode = value;
  if (value) *value = mode;
  return ZEL_OK;
}

int zelSetUserParameters(ZelHandle *handle, const char *user, const char *password, const char *group,
                         const char *domain) {
  if (!handle) return ZEL_ERR_BAD_ARGUMENT;
  if (user) replaceText(&handle->user, user);
  if (password) replaceText(&handle->password, password);
  if (group) replaceText(&handle->group, group);
  if (domain) replaceText(&handle->domain, domain);
  return ZEL_OK;
}

int32_t zelGetUserParameterLength(const ZelHandle *handle) {
  // The four keys take 6 + 6 + 7 + 8 = 27 bytes and the terminator 1, so the room of 30 covers
  // them with 2 to spare.
  int32_t room = ZEL_USER_PARAMETER_ROOM;
  if (!handle) return room;
  for (const char *v : {handle->user, handle->password, handle->group, handle->domain})
    if (v) room += static_cast<int32_t>(std::strlen(v));
  return room;
}

void zelDoUserParameters(const ZelHandle *handle, char *buffer) {
  if (!handle || !buffer) return;
  const struct {
    const char *key;
    const char *value;
  } parts[] = {{"&user=", handle->user}, {"&pass=", handle->password}, {"&group=", handle->group},
               {"&domain=", handle->domain}};
  for (const auto &p : parts) {
    // A set but empty value adds no key, so the text may be shorter than the computed length,
    // never longer.
    if (empty(p.value)) continue;
    // strcat looks for the end of the text, so buffer must already hold a terminated string, even
    // if an empty one.
    std::strcat(buffer, p.key);
    std::strcat(buffer, p.value);
  }
}

char *zelCreateRequest(const ZelHandle *handle, int32_t, const char *path) {
  if (!handle || !path) return nullptr;
  // Path "/a" with only user "bob" reserves 2 + 1 + 33 = 36 bytes; the result "/a&user=bob" needs
  // 12.
  size_t size = std::strlen(path) + 1 + static_cast<size_t>(zelGetUserParameterLength(handle));
  // The zeroed memory terminates the path, which is copied without its own terminator.
  auto *text = static_cast<char *>(std::calloc(size, 1));
  if (!text) return nullptr;
  std::memcpy(text, path, std::strlen(path));
  zelDoUserParameters(handle, text);
  return text;
}

int zelDestroyZel(ZelHandle *handle) {
  if (!handle) return ZEL_ERR_BAD_ARGUMENT;
  // Going through the fields' addresses lets each be set to NULL, so destroying the handle again
  // frees nothing twice.
  for (char **field : {&handle->user, &handle->password, &handle->group, &handle->domain}) {
    std::free(*field);
    *field = nullptr;
  }
  // Fields left alone here, such as the time-outs and the throttle, keep their values until
  // zelCreateZel sets them again.
  setField(handle->host, nullptr);
  setField(handle->secondHost, nullptr);
  handle->queryPort = handle->indexPort = handle->usePost = handle->proxyPort = 0;
  setField(handle->proxyHost, nullptr);
  setField(handle->proxyUser, nullptr);
  setField(handle->proxyPassword, nullptr);
  handle->indexToFile = 0;
  std::free(handle->indexDirectory);
  handle->indexDirectory = nullptr;
  std::free(handle->scrambleMode);
  handle->scrambleMode = nullptr;
  // The result cache is set and released by the cache functions of the
  // library; only its lock lives here.
  if (handle->cacheLock) osCriticalSectionDestroy(&handle->cacheLock);
  return ZEL_OK;
}

}  // extern "C"
