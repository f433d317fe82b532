#include "oxa/oxaxslt.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "foundation/dll.h"
#include "foundation/entity.h"
#include "foundation/str.h"
#include "foundation/url.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"

namespace {

// The library's objects are opaque here: only pointers pass through.
using Doc = void *;
using Style = void *;
using OutBuf = void *;
using Prefs = void *;
using ErrorFunc = void (*)(void *, const char *, ...);
using SecurityCheck = int (*)(void *, void *, const char *);
using EntityLoader = void *(*)(const char *, const char *, void *);

// libxslt's security option ids (xsltSecurityOption).
constexpr int kSecReadFile = 1;
constexpr int kSecWriteFile = 2;
constexpr int kSecCreateDirectory = 3;
constexpr int kSecReadNetwork = 4;
constexpr int kSecWriteNetwork = 5;

// The entry points, in the order the server looks them up.
struct XsltTable {
  DllModule *library = nullptr;
  Doc (*xmlParseMemory)(const char *, int) = nullptr;
  int (*xmlSubstituteEntitiesDefault)(int) = nullptr;
  void (*xsltSetGenericErrorFunc)(void *, ErrorFunc) = nullptr;
  Style (*xsltParseStylesheetFile)(const unsigned char *) = nullptr;
  void (*xsltFreeStylesheet)(Style) = nullptr;
  OutBuf (*xmlAllocOutputBuffer)(void *) = nullptr;
  Doc (*xsltApplyStylesheet)(Style, Doc, const char **) = nullptr;
  int (*xsltSaveResultTo)(OutBuf, Doc, Style) = nullptr;
  int (*xmlOutputBufferClose)(OutBuf) = nullptr;
  void (*xmlFreeDoc)(Doc) = nullptr;
  // What the security and the error routing need beyond those.
  const unsigned char *(*xmlOutputBufferGetContent)(OutBuf) = nullptr;
  size_t (*xmlOutputBufferGetSize)(OutBuf) = nullptr;
  Prefs (*xsltNewSecurityPrefs)() = nullptr;
  int (*xsltSetSecurityPrefs)(Prefs, int, SecurityCheck) = nullptr;
  void (*xsltSetDefaultSecurityPrefs)(Prefs) = nullptr;
  void (*xmlSetGenericErrorFunc)(void *, ErrorFunc) = nullptr;
  EntityLoader (*xmlGetExternalEntityLoader)() = nullptr;
  void (*xmlSetExternalEntityLoader)(EntityLoader) = nullptr;
  // libxml2 sets up its process-wide state here; left to the first parse, two
  // workers parsing at once would both create it.
  void (*xmlInitParser)() = nullptr;
  EntityLoader defaultLoader = nullptr;
  std::atomic<bool> ready{false};  // set last, under g_loadLock; read without it
};
XsltTable g_xslt;
std::mutex g_loadLock;
std::string g_testDirectory;  // set by tests: the only directory searched

// The directories the library is looked for in.
const char *const kLibraryDirectories[] = {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                                           "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"};

// The error target and the readable directory of this thread's parse or
// apply; the library's callbacks are process-wide.
struct Scope {
  OxaResponse *response = nullptr;
  std::string directory;  // canonical template directory
  std::string errors;
};
thread_local Scope *t_scope = nullptr;

constexpr size_t kMaxErrorText = 16000;

void errorHandler(void *, const char *format, ...) {
  Scope *scope = t_scope;
  if (!scope || !format) return;
  char text[kMaxErrorText];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  try {
    if (scope->errors.size() < kMaxErrorText) scope->errors += text;
    if (scope->errors.size() > kMaxErrorText) scope->errors.resize(kMaxErrorText);
  } catch (const std::bad_alloc &) {
  }
}

// Sets the scope for the thread; its collected messages become one error.
class ScopeGuard {
 public:
  ScopeGuard(OxaServer *server, OxaResponse *response) {
    scope_.response = response;
    std::error_code ec;
    if (server && server->templateDirectory) {
      std::filesystem::path dir = std::filesystem::weakly_canonical(server->templateDirectory, ec);
      if (!ec) scope_.directory = dir.string();
    }
    t_scope = &scope_;
    // libxml2 keeps its error callback per thread: set it on this one.
    if (g_xslt.xmlSetGenericErrorFunc) g_xslt.xmlSetGenericErrorFunc(nullptr, errorHandler);
  }
  ~ScopeGuard() {
    t_scope = nullptr;
    if (!scope_.errors.empty() && scope_.response)
      oxaResponseAddError(scope_.response, OXA_RETURN_PARAMINVALID, 1009, "PARAM INVALID", scope_.errors.c_str());
  }

 private:
  Scope scope_;
};

// The canonical form of a path the thread's scope allows reading (inside
// the template directory; a relative path is taken from there), else "".
std::string readablePath(const char *pathText) {
  Scope *scope = t_scope;
  if (!scope || scope->directory.empty() || !pathText || !*pathText) return std::string();
  std::error_code ec;
  std::filesystem::path path(pathText);
  if (path.is_relative()) path = std::filesystem::path(scope->directory) / path;
  std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  if (ec) return std::string();
  std::string text = real.string();
  bool inside = text.size() > scope->directory.size() + 1 &&
                text.compare(0, scope->directory.size(), scope->directory) == 0 &&
                text[scope->directory.size()] == '/';
  return inside ? text : std::string();
}

bool mayRead(const char *pathText) { return !readablePath(pathText).empty(); }

int forbid(void *, void *, const char *) { return 0; }
// The library calls these from C: nothing may be thrown back into it.
int checkRead(void *, void *, const char *path) {
  try {
    return mayRead(path) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Every file the parser loads (stylesheets, imports, documents, external
// entities) passes here: only local files the scope allows.
void *entityLoaderUnguarded(const char *url, const char *id, void *context) {
  std::string path = url ? url : "";
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  else if (path.find("://") != std::string::npos) path.clear();  // network
  if (!path.empty()) {
    char *decoded = strDup(path.c_str());
    std::unique_ptr<char, decltype(&free)> holder(decoded, &free);
    if (!decoded) return nullptr;
    urlDecode(decoded);
    path = decoded;
  }
  std::string real = path.empty() ? std::string() : readablePath(path.c_str());
  if (real.empty()) {
    errorHandler(nullptr, "Loading of \"%s\" refused: outside the template directory\n", url ? url : "");
    return nullptr;
  }
  // The checked file itself, never the name as given (which the loader
  // might read relative to another directory, or as a URL).
  return g_xslt.defaultLoader ? g_xslt.defaultLoader(real.c_str(), id, context) : nullptr;
}

void *entityLoader(const char *url, const char *id, void *context) {
  try {
    return entityLoaderUnguarded(url, id, context);
  } catch (...) {
    return nullptr;
  }
}

template <typename T>
bool lookUp(T &slot, const char *name) {
  slot = reinterpret_cast<T>(dllGetSymbol(g_xslt.library, name));
  return slot != nullptr;
}

}  // namespace

int oxaXsltLoad(OxaServer *server) {
  if (!server) return OXA_ERROR_BAD_ARGUMENT;
  std::lock_guard<std::mutex> guard(g_loadLock);
  if (g_xslt.ready) {
    server->xsltEnabled = 1;
    return OXA_OK;
  }
  server->xsltEnabled = 0;
  if (!g_xslt.library) {
    std::vector<std::string> directories(std::begin(kLibraryDirectories), std::end(kLibraryDirectories));
    if (!g_testDirectory.empty()) directories.assign(1, g_testDirectory);
    for (const std::string &dir : directories) {
      std::string path = dir + "/" + OXA_XSLT_LIBRARY;
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) continue;
      g_xslt.library = dllLoad(path.c_str(), nullptr, nullptr);
      if (g_xslt.library) break;
    }
  }
  if (!g_xslt.library) return OXA_XSLT_MISSING;
  XsltTable &t = g_xslt;
  bool all = lookUp(t.xmlParseMemory, "xmlParseMemory") &&
             lookUp(t.xmlSubstituteEntitiesDefault, "xmlSubstituteEntitiesDefault") &&
             lookUp(t.xsltSetGenericErrorFunc, "xsltSetGenericErrorFunc") &&
             lookUp(t.xsltParseStylesheetFile, "xsltParseStylesheetFile") &&
             lookUp(t.xsltFreeStylesheet, "xsltFreeStylesheet") &&
             lookUp(t.xmlAllocOutputBuffer, "xmlAllocOutputBuffer") &&
             lookUp(t.xsltApplyStylesheet, "xsltApplyStylesheet") &&
             lookUp(t.xsltSaveResultTo, "xsltSaveResultTo") &&
             lookUp(t.xmlOutputBufferClose, "xmlOutputBufferClose") && lookUp(t.xmlFreeDoc, "xmlFreeDoc") &&
             lookUp(t.xmlOutputBufferGetContent, "xmlOutputBufferGetContent") &&
             lookUp(t.xmlOutputBufferGetSize, "xmlOutputBufferGetSize") &&
             lookUp(t.xsltNewSecurityPrefs, "xsltNewSecurityPrefs") &&
             lookUp(t.xsltSetSecurityPrefs, "xsltSetSecurityPrefs") &&
             lookUp(t.xsltSetDefaultSecurityPrefs, "xsltSetDefaultSecurityPrefs") &&
             lookUp(t.xmlSetGenericErrorFunc, "xmlSetGenericErrorFunc") &&
             lookUp(t.xmlGetExternalEntityLoader, "xmlGetExternalEntityLoader") &&
             lookUp(t.xmlSetExternalEntityLoader, "xmlSetExternalEntityLoader") &&
             lookUp(t.xmlInitParser, "xmlInitParser");
  if (!all) return OXA_XSLT_MISSING;
  t.xmlInitParser();
  // Without its security preferences no stylesheet is run.
  Prefs prefs = t.xsltNewSecurityPrefs();
  if (!prefs) return OXA_ERROR_NO_MEMORY;
  if (t.xsltSetSecurityPrefs(prefs, kSecReadFile, checkRead) != 0 ||
      t.xsltSetSecurityPrefs(prefs, kSecWriteFile, forbid) != 0 ||
      t.xsltSetSecurityPrefs(prefs, kSecCreateDirectory, forbid) != 0 ||
      t.xsltSetSecurityPrefs(prefs, kSecReadNetwork, forbid) != 0 ||
      t.xsltSetSecurityPrefs(prefs, kSecWriteNetwork, forbid) != 0)
    return OXA_XSLT_MISSING;
  t.xsltSetDefaultSecurityPrefs(prefs);  // kept for the process
  t.xsltSetGenericErrorFunc(nullptr, errorHandler);
  t.xmlSetGenericErrorFunc(nullptr, errorHandler);
  t.defaultLoader = t.xmlGetExternalEntityLoader();
  t.xmlSetExternalEntityLoader(entityLoader);
  t.xmlSubstituteEntitiesDefault(1);
  t.ready = true;
  server->xsltEnabled = 1;
  return OXA_OK;
}

void *oxaXsltParseFile(OxaServer *server, OxaResponse *response, const char *path) {
  if (!g_xslt.ready || !path) return nullptr;
  ScopeGuard scope(server, response);
  return g_xslt.xsltParseStylesheetFile(reinterpret_cast<const unsigned char *>(path));
}

void oxaXsltFreeStylesheet(void *stylesheet) {
  if (stylesheet && g_xslt.ready) g_xslt.xsltFreeStylesheet(stylesheet);
}

int oxaXsltApplyRaw(OxaServer *server, OxaResponse *response, void *stylesheet, const char *xml,
                    size_t length, std::string &out) {
  if (!g_xslt.ready || !stylesheet || !xml) return 1006;
  if (length > static_cast<size_t>(INT32_MAX)) return 1005;
  ScopeGuard scope(server, response);
  Doc doc = g_xslt.xmlParseMemory(xml, static_cast<int>(length));
  if (!doc) return 1005;
  Doc result = g_xslt.xsltApplyStylesheet(stylesheet, doc, nullptr);
  if (!result) {
    g_xslt.xmlFreeDoc(doc);
    return 1006;
  }
  OutBuf buffer = g_xslt.xmlAllocOutputBuffer(nullptr);
  int rc = 0;
  if (!buffer) {
    rc = OXA_ERROR_NO_MEMORY;
  } else {
    g_xslt.xsltSaveResultTo(buffer, result, stylesheet);
    const unsigned char *content = g_xslt.xmlOutputBufferGetContent(buffer);
    size_t size = g_xslt.xmlOutputBufferGetSize(buffer);
    try {
      out.assign(content ? reinterpret_cast<const char *>(content) : "", content ? size : 0);
    } catch (const std::bad_alloc &) {
      rc = OXA_ERROR_NO_MEMORY;
    }
    g_xslt.xmlOutputBufferClose(buffer);
  }
  g_xslt.xmlFreeDoc(result);
  g_xslt.xmlFreeDoc(doc);
  return rc;
}

namespace {

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// The escaped markup characters of the captured XML and the private-use
// characters (U+E001 to U+E005, UTF-8) that stand for them meanwhile.
struct Marked {
  const char *entity;
  const char *marker;
};
constexpr Marked kMarked[] = {{"&lt;", "\xEE\x80\x81"},
                              {"&gt;", "\xEE\x80\x82"},
                              {"&amp;", "\xEE\x80\x83"},
                              {"&quot;", "\xEE\x80\x84"},
                              {"&apos;", "\xEE\x80\x85"}};

// The value an "OXAVAR(" marker stands for.
std::string markerValue(OxaServer *server, OxaRequest *request, const std::string &marker) {
  size_t at = marker.find("value=");
  size_t end = marker.find_first_of(" )", at + 6);
  std::string name = marker.substr(at + 6, end - at - 6);
  std::string value;
  if (strcasecmp(name.c_str(), "oxapath") == 0) {
    value = server->workingDirectory ? server->workingDirectory : "";
  } else if (!name.empty()) {
    char *text = nullptr;
    if (oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, name.c_str(), &text, "") == OXA_ERROR_NO_MEMORY)
      throw std::bad_alloc();
    std::unique_ptr<char, decltype(&free)> holder(text, &free);
    value = text ? text : "";
  }
  if (marker.find("escaped=true") != std::string::npos) {
    char *encoded = urlEncode(value.c_str());
    std::unique_ptr<char, decltype(&free)> holder(encoded, &free);
    if (!encoded) throw std::bad_alloc();
    value = encoded;
  }
  // A request value reaches the page escaped.
  char *escaped = value.empty() ? nullptr : entityEscapeQuotes(value.c_str(), 1);
  std::unique_ptr<char, decltype(&free)> holder(escaped, &free);
  if (!value.empty() && !escaped) throw std::bad_alloc();
  return escaped ? std::string(escaped) : std::string();
}

int transform(OxaServer *server, OxaResponse *response, OxaRequest *request, void *stylesheet,
              const char *xml, int32_t length, std::string &out) {
  if (!xml || length < 1) return 1008;
  std::string text(xml, static_cast<size_t>(length));
  size_t start = text.find("<?xml");
  if (start == std::string::npos) return 1008;
  text = text.substr(start);
  replaceAll(text, "vorn:", "");
  // The document's markup characters travel through the transformation as
  // private-use characters, so that the unescaping below makes live markup
  // only of the stylesheet's own text, whatever its output method; they
  // are written escaped at the end.
  for (const Marked &m : kMarked) replaceAll(text, m.entity, m.marker);
  int rc = oxaXsltApplyRaw(server, response, stylesheet, text.data(), text.size(), out);
  if (rc != 0) return rc;
  replaceAll(out, "&lt;", "<");
  replaceAll(out, "&gt;", ">");
  replaceAll(out, "&amp;", "&");
  replaceAll(out, "&quot;", "\"");
  for (const Marked &m : kMarked) replaceAll(out, m.marker, m.entity);
  // One pass over the result: an inserted value is never read as a marker.
  std::string expanded;
  size_t at = 0;
  while (true) {
    size_t marker = out.find("OXAVAR(", at);
    size_t close = marker == std::string::npos ? std::string::npos : out.find(')', marker);
    if (close == std::string::npos) break;
    std::string text = out.substr(marker, close - marker + 1);
    if (text.find("value=") == std::string::npos) {
      expanded.append(out, at, marker + 7 - at);
      at = marker + 7;
      continue;
    }
    expanded.append(out, at, marker - at);
    expanded += markerValue(server, request, text);
    at = close + 1;
  }
  expanded.append(out, at, std::string::npos);
  out.swap(expanded);
  return 0;
}

}  // namespace

int oxaXsltTransform(OxaServer *server, OxaResponse *response, OxaRequest *request, void *stylesheet,
                     const char *xml, int32_t length, std::string &out) {
  try {
    return transform(server, response, request, stylesheet, xml, length, out);
  } catch (const std::bad_alloc &) {
    return OXA_ERROR_NO_MEMORY;
  }
}

void oxaXsltSetLibraryDirectory(const char *directory) {
  std::lock_guard<std::mutex> guard(g_loadLock);
  g_testDirectory = directory ? directory : "";
}
