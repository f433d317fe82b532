/*
 * Builds, configures, runs and tears down the action server. Creation from configuration makes the
 * bare object first, then applies settings, encryption and external modules in that order, and
 * publishes the server process-wide only if each of those steps succeeded. The run adds the
 * built-in actions, binds the pipe, starts queue and workers, then blocks until the count of
 * active workers falls to zero. The server's pool pointer doubles as its life sign: once a run has
 * ended or its worker start has failed, the pool is gone and the setters refuse the object. Two
 * mutexes divide the work: one guards the published server, the other guards pool and pipe against
 * a stop from another thread.
 */
#include "oxa/oxaserver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/dll.h"
#include "foundation/hashtable.h"
#include "foundation/path.h"
#include "foundation/plat.h"
#include "foundation/rwlock.h"
#include "foundation/sock.h"
#include "foundation/str.h"
#include "foundation/strquote.h"
#include "foundation/strsplit.h"
#include "foundation/tea.h"
#include "foundation/timeutil.h"
#include "oxa/oxaaction.h"
#include "oxa/oxacache.h"
#include "oxa/oxapipe.h"
#include "oxa/oxaqueue.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxastatus.h"
#include "oxa/oxatemplate.h"
#include "oxa/oxaxslt.h"
#include "platform/osdir.h"
#include "platform/oserror.h"
#include "platform/ospipe.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/serviceutils.h"

namespace {

// The server created from configuration; later creations return it.
std::mutex g_configuredLock;
// Not an owning pointer: oxaServerDestroy clears it when it frees this very server, while
// oxaServerForgetConfigured clears it and leaves the object alive.
OxaServer *g_configured = nullptr;

// The module API table shared by every module.
OxaModuleApi *g_moduleApi = nullptr;

// Modules release strings through this function so that the block goes back to the C runtime that
// allocated it; a module linked against its own runtime must not call its own free on it.
void memFreeBlock(void *block) { free(block); }

// The pool is created with the server and dropped when a run ends or its workers fail to start, so
// a missing pool marks a server that can no longer be configured or run.
bool serverUsable(const OxaServer *server) { return server && server->pool; }

// Replaces *holder by a copy of text (NULL stays NULL). False without memory.
bool replaceText(char **holder, const char *text) {
  // The copy is made before the old text is released. A failed allocation therefore leaves the
  // holder unchanged, and text may even point into the string being replaced.
  char *copy = nullptr;
  if (text) {
    copy = strDup(text);
    if (!copy) return false;
  }
  free(*holder);
  *holder = copy;
  return true;
}

// Reads the key words of CommsEncryptionTEAKeys: exactly four comma-separated
// non-zero decimal numbers.
int readTeaKeys(OxaServer *server, const char *text, uint32_t words[4]) {
  // Works on the split items in order and stops at the first bad one, so at most one key is
  // reported by its text. For example "1, 2,3 ,4" gives the words 1, 2, 3, 4, while "1,2,3" fails
  // on the count before any item is read. On failure words may be partly filled, so the caller
  // must look at the result before using them.
  int32_t count = 0;
  char **items = nullptr;
  bool good = text && *text && strSplitComma(text, &count, &items) && count == 4;
  for (int32_t i = 0; good && i < count; i++) {
    char *item = items[i];
    char *end = nullptr;
    while (*item == ' ' || *item == '\t') item++;
    // Base 10 only: "0x10" parses as 0 and stops at the x, which is rejected as trailing text. An
    // empty item skips the conversion and leaves end NULL, which the next test relies on.
    unsigned long long v = *item ? strtoull(item, &end, 10) : 0;
    // Blanks after the number are allowed, anything else is not: "12 " passes, but "12 34" leaves
    // end at the 3 and is refused.
    if (end) {
      while (*end == ' ' || *end == '\t') end++;
    }
    if (!*item) {
      oxaServerLog(server, "ERROR : Failed to initialize TEA cryptography. Invalid key");
      good = false;
    } else if (!end || *end || v == 0 || v > 0xFFFFFFFFull) {
      oxaServerLog(server, "ERROR : Failed to initialize TEA cryptography. Invalid key \"%s\"",
                   items[i]);
      good = false;
    } else {
      // The cast loses nothing, because values above 0xFFFFFFFF were refused just before; a number
      // too large for strtoull comes back as its maximum and fails that same test.
      words[i] = static_cast<uint32_t>(v);
    }
  }
  // Freed on success and failure alike; the words are plain numbers and keep no pointer into the
  // items.
  if (items) strArrayFree(&count, &items);
  if (!good) {
    oxaServerLog(server, "ERROR : Failed to initialize TEA cryptography. Invalid number of keys");
    return OXA_ERROR_TEA_KEYS;
  }
  return OXA_OK;
}

// Reads the cipher settings into a context that is attached to the server only when complete. Any
// failure frees the context and returns a code, leaving server->encryption NULL.
int setUpEncryption(OxaServer *server, const ConfigFile *cfg) {
  char *type = nullptr;
  configGetString(cfg, "OXAEncryption", "CommsEncryptionType", &type, nullptr);
  // No type configured is a valid setup, not an error: the server runs with no encryption context.
  if (!type || !*type) {
    free(type);
    return OXA_OK;
  }
  OxaEncryptionContext *ctx =
      static_cast<OxaEncryptionContext *>(calloc(1, sizeof(OxaEncryptionContext)));
  if (!ctx) {
    free(type);
    oxaServerLog(server, "ERROR : Unable to allocate memory for OXA server encryption");
    return OXA_ERROR_NO_MEMORY;
  }
  ctx->allowUnencrypted = 1;
  int rc = OXA_OK;
  // The comparison ignores case, so "tea" works too. The trimmed result is used only here; type
  // keeps the pointer that is freed later.
  if (strcasecmp(strTrim(type), "TEA") == 0) {
    char *keys = nullptr;
    configGetString(cfg, "OXAEncryption", "CommsEncryptionTEAKeys", &keys, nullptr);
    uint32_t words[4] = {0, 0, 0, 0};
    rc = readTeaKeys(server, keys, words);
    free(keys);
    if (rc == OXA_OK) {
      // Both the result and the key pointer are tested, so cipherType is set only on a context
      // that really holds a key.
      if (!teaKeyCreate(&ctx->key, words) || !ctx->key) {
        oxaServerLog(server, "ERROR : Failed to initialize security info structure");
        rc = OXA_ERROR_NO_MEMORY;
      } else {
        ctx->cipherType = OXA_CIPHER_TEA;
        int allow = 1;
        // Unencrypted requests stay allowed unless the configuration switches them off explicitly,
        // since the default passed here is 1.
        configGetBool(cfg, "OXAEncryption", "CommsAllowUnencrypted", &allow, 1);
        ctx->allowUnencrypted = allow;
      }
    }
  } else {
    oxaServerLog(server, "ERROR : An unsupported encryption type was specified");
    rc = OXA_ERROR_ENCRYPTION_TYPE;
  }
  free(type);
  // A context without a working cipher would make every request look
  // encrypted-but-undecryptable; keep the server without encryption instead.
  if (rc != OXA_OK) {
    teaKeyDestroy(&ctx->key);
    free(ctx);
    return rc;
  }
  // Ownership passes to the server; oxaServerDestroy destroys the key and then the context.
  server->encryption = ctx;
  return OXA_OK;
}

// Builds the table on first use and returns the same one afterwards. There is no lock, so it
// depends on modules being loaded from one thread. The table belongs to the process:
// oxaServerDestroy does not free it, and other servers may still point at it.
OxaModuleApi *moduleApi() {
  if (g_moduleApi) return g_moduleApi;
  OxaModuleApi *api = static_cast<OxaModuleApi *>(calloc(1, sizeof(OxaModuleApi)));
  if (!api) return nullptr;
  api->responseAddString = oxaResponseAddString;
  api->responseAddBool = oxaResponseAddBool;
  api->responseAddLong = oxaResponseAddLong;
  api->responseAddInt = oxaResponseAddInt;
  api->responseAddDouble = oxaResponseAddDouble;
  api->requestGetString = oxaRequestGetString;
  api->requestGetBool = oxaRequestGetBool;
  api->requestGetLong = oxaRequestGetLong;
  api->requestGetInt = oxaRequestGetInt;
  api->requestGetDouble = oxaRequestGetDouble;
  api->memFree = memFreeBlock;
  // Published only after every entry is set, so a later call cannot pick up a half-filled table.
  g_moduleApi = api;
  return api;
}

// Also handles a table whose slots were only partly allocated: the table comes from calloc, so the
// remaining slots are NULL and free ignores them.
void freeModuleTable(OxaModuleTable *table) {
  if (!table) return;
  for (int i = 0; i < OXA_MODULE_SLOTS; i++) free(table->slots[i]);
  free(table);
}

// Loads one module and registers the actions it offers. 0 or a negative code.
int loadModule(OxaServer *server, const char *name) {
  // With a working directory of /srv/app the module is looked for in /srv/app/oxamodules. If the
  // working directory is unknown, the path stays relative: just oxamodules.
  std::string dir = (std::filesystem::path(server->workingDirectory ? server->workingDirectory : "") /
                     OXA_MODULE_DIRECTORY)
                        .string();
  char *error = nullptr;
  DllModule *lib = dllLoad(name, dir.c_str(), &error);
  if (!lib) {
    oxaServerLog(server,
                 "ERROR : Failed to load external OXA Module \"%s\", please check that the module "
                 "is present in the \"oxamodules\" directory. The error is \"%s\"",
                 name, error ? error : "");
    free(error);
    return OXA_ERROR_MODULE;
  }
  free(error);
  // The cast is unchecked: the exported function must have exactly the OxaModuleInitialize
  // signature, since a symbol lookup by name cannot verify it.
  OxaModuleInitialize init =
      reinterpret_cast<OxaModuleInitialize>(dllGetSymbol(lib, "fnOxaInitialize"));
  if (!init) {
    oxaServerLog(server, "ERROR : Failed to load function interface in external OXA Module \"%s\"",
                 name);
    dllFree(lib);
    return OXA_ERROR_MODULE;
  }
  OxaModuleTable *table = static_cast<OxaModuleTable *>(calloc(1, sizeof(OxaModuleTable)));
  bool ok = table != nullptr;
  // Every slot gets its own zeroed record before the module runs, so a module can write to any of
  // the 256 without allocating, and those it leaves alone keep a NULL name and count as unused.
  for (int i = 0; ok && i < OXA_MODULE_SLOTS; i++) {
    table->slots[i] = static_cast<OxaModuleAction *>(calloc(1, sizeof(OxaModuleAction)));
    ok = table->slots[i] != nullptr;
  }
  if (!ok) {
    freeModuleTable(table);
    dllFree(lib);  // nothing of the module was registered
    oxaServerLog(server, "ERROR : Failed to allocate memory for external OXA Module \"%s\"", name);
    return OXA_ERROR_NO_MEMORY;
  }
  // Set before the initializer is called, so that the module can already find the API in the table
  // it receives.
  table->api = server->moduleApi;
  if (init(table) != 0) {
    freeModuleTable(table);
    dllFree(lib);  // the module refused: none of its handlers is in use
    oxaServerLog(server, "ERROR : Failed to initialize external OXA Module \"%s\"", name);
    return OXA_ERROR_NO_MEMORY;
  }
  int rc = OXA_OK;
  // Walks all slots instead of stopping at the first empty one, so a module may leave gaps, for
  // example fill slots 0 and 5 only.
  for (int i = 0; i < OXA_MODULE_SLOTS; i++) {
    const OxaModuleAction *slot = table->slots[i];
    if (!slot->name || !*slot->name) continue;
    OxaAction *action = nullptr;
    int r = oxaActionCreate(slot->name, slot->handler, slot->reserved, nullptr, 0, slot->permission,
                            slot->rawOutput, &action);
    // On success the action belongs to the server, which destroys it in oxaServerDestroy; on
    // failure it is still ours and is destroyed below.
    if (r == 0) r = oxaServerRegisterAction(&server, &action, slot->returnsStatus);
    if (r == 0) {
      oxaServerLog(server, "Successfully added external OXA Module callback \"%s\" from module \"%s\"",
                   slot->name, name);
    } else {
      oxaActionDestroy(&action);
      oxaServerLog(server, "ERROR : Failed to add external OXA Module callback \"%s\" from module \"%s\"",
                   slot->name, name);
      // A rejected action does not undo the module, because other slots may already be registered
      // with handlers inside the library. The loop goes on and the last failure becomes the
      // result.
      rc = r;
    }
  }
  // The library stays loaded while the server lives: its handlers are in the table.
  size_t n = static_cast<size_t>(server->moduleCount + 1);
  // Each realloc result is stored at once, since a successful call invalidates the old block even
  // if the second call fails. The count rises only when both arrays have grown: with moduleCount
  // 2, n is 3 and the new pair goes to index 2, so table and library of a module share one index.
  OxaModuleTable **tables = static_cast<OxaModuleTable **>(realloc(server->modules, sizeof(OxaModuleTable *) * n));
  if (tables) server->modules = tables;
  DllModule **libs = static_cast<DllModule **>(realloc(server->moduleLibraries, sizeof(DllModule *) * n));
  if (libs) server->moduleLibraries = libs;
  if (tables && libs) {
    server->modules[server->moduleCount] = table;
    server->moduleLibraries[server->moduleCount] = lib;
    server->moduleCount++;
  }
  return rc;
}

// Tries every configured module even after a failure, so one broken module does not keep the
// others out; the code of the last failure is returned.
int loadModules(OxaServer *server, const ConfigFile *cfg) {
  int32_t count = 0;
  char **names = nullptr;
  configGetNumbered(cfg, "OXAModules", "Module", &count, &names, nullptr);
  if (count < 1) return OXA_OK;
  int rc = OXA_OK;
  // Must be set before the first loadModule, which copies this pointer into each module's table.
  server->moduleApi = moduleApi();
  if (!server->moduleApi) {
    oxaServerLog(server, "ERROR : Unable to allocate memory for OXA module function list");
    rc = OXA_ERROR_NO_MEMORY;
  } else {
    for (int32_t i = 0; i < count; i++) {
      if (!names[i] || !*names[i]) continue;
      int r = loadModule(server, names[i]);
      if (r != OXA_OK) rc = r;
    }
  }
  strArrayFree(&count, &names);
  return rc;
}

}  // namespace

// --- creation ----------------------------------------------------------------

int oxaServerCreate(OxaServer **ppServer, int workers, int port, const char *explicitHost,
                    const char *idPrefix) {
  // The holder has to be empty, so an existing server is never overwritten and lost.
  if (!ppServer || *ppServer || workers < 1) return OXA_ERROR_FAILED;
  OxaServer *s = static_cast<OxaServer *>(calloc(1, sizeof(OxaServer)));
  if (!s) return OXA_ERROR_NO_MEMORY;
  // Made first because this is the one step with its own error code; at this point only the zeroed
  // object exists, so a plain free is enough to undo it.
  if (sockListenerCreate(workers, &s->pool) != 0) {
    free(s);
    return OXA_ERROR_FAILED;
  }
  s->libraryVersion = strDup(OXA_SERVER_VERSION);
  // These limits hold unless the configuration gives a positive MAXINPUTSTRING or
  // MAXFILEUPLOADSIZE.
  s->maxInputString = 64000;
  s->maxUploadSize = 10485760;
  s->templatesDefault = 1;
  s->queueCleanSeconds = -1;
  // The real directory, however long (modules and templates are found
  // through it); unknown when it cannot be read (a removed directory).
  bool cwdMemory = osDirGetCurrent(&s->workingDirectory) == OS_ERR_MEMORY;
  s->actionTable = hashCreate(100, hashCompareString, hashString);
  rwlockInit(&s->tableLock);
  s->workerCount = workers;
  oxaServerCreateThreadStates(s);
  // The pool was created for the same number of workers, so the index stays inside its
  // connections.
  for (int i = 0; i < workers; i++) oxaPipeBindSlot(&s->pool->connections[i], i, s);
  rwlockInit(&s->templateLock);
  rwlockInit(&s->threadStatusLock);
  rwlockInit(&s->requestLogLock);
  s->port = port;
  // An empty host counts as none; the run then falls back to 127.0.0.1.
  s->explicitHost = explicitHost && *explicitHost ? strDup(explicitHost) : nullptr;
  // A missing prefix is stored as an empty string, so a NULL here later means only that memory ran
  // out.
  s->idPrefix = strDup(idPrefix ? idPrefix : "");
  s->displayName = strDup("OXA Server");
  // Checked only after all four locks are initialized, because oxaServerDestroy destroys them
  // unconditionally.
  if (!s->libraryVersion || !s->actionTable || !s->threadStates || !s->idPrefix || !s->displayName ||
      cwdMemory) {
    // An incomplete object must not be run: free it, the holder stays NULL.
    oxaServerDestroy(&s);
    return OXA_ERROR_NO_MEMORY;
  }
  *ppServer = s;
  return OXA_OK;
}

int oxaServerCreateFromConfig(OxaServer **ppServer, ConfigFile **ppConfig, const char *fileName,
                              const char *idPrefix, int threadCap) {
  if (!ppServer) return OXA_ERROR_BAD_ARGUMENT;
  {
    // An existing configured server is returned before any other argument is looked at: the
    // configuration is not opened, and the holder is overwritten even if it was not empty.
    std::lock_guard<std::mutex> guard(g_configuredLock);
    if (g_configured) {
      *ppServer = g_configured;
      return OXA_OK;
    }
  }
  if (*ppServer) return OXA_ERROR_BAD_ARGUMENT;
  // Opens the file only when the caller brought no open configuration. The server keeps a plain
  // pointer to it, so the configuration must stay open for as long as the server uses it.
  if (ppConfig && !*ppConfig && fileName && *fileName) configOpen(ppConfig, fileName, 0);
  if (!ppConfig || !*ppConfig) return OXA_ERROR_BAD_ARGUMENT;
  ConfigFile *cfg = *ppConfig;

  int32_t port = -1, maxThreads = -1, threads = 10, maxInput = -1, maxUpload = -1;
  int32_t queueClean = -1;
  int unescape = 0;
  configGetLong(cfg, "SERVER", "PORT", &port, -1);
  // An override of -1 means none; any other value replaces the configured port and still has to
  // pass the range test below.
  int32_t override = serviceGetOxaPortOverride();
  if (override != -1) port = override;
  configGetLong(cfg, "SERVER", "MAXIMUMTHREADS", &maxThreads, -1);
  // MAXIMUMTHREADS wins over THREADS, and 10 applies when neither is set. A cap only lowers the
  // number: 10 threads with a cap of 4 give 4, with a cap of 20 they stay 10, and a negative cap
  // is ignored. A cap of 0 gives 0 threads, which is refused below.
  if (maxThreads == -1) configGetLong(cfg, "SERVER", "THREADS", &threads, 10);
  else threads = maxThreads;
  if (threadCap >= 0 && threads > threadCap) threads = threadCap;
  configGetLong(cfg, "SERVER", "MAXINPUTSTRING", &maxInput, -1);
  configGetLong(cfg, "SERVER", "MAXFILEUPLOADSIZE", &maxUpload, -1);
  configGetLong(cfg, "SERVER", "QUEUECLEANSECONDS", &queueClean, -1);
  configGetBool(cfg, "SERVER", "UNESCAPEGETREQUESTLOG", &unescape, 0);

  char *queryClients = nullptr, *adminClients = nullptr, *encoding = nullptr, *explicitHost = nullptr;
  char *templateDir = nullptr;
  configGetString(cfg, "SERVER", "QUERYCLIENTS", &queryClients, nullptr);
  // USERCLIENTS is consulted only when QUERYCLIENTS is missing; without either, the pattern
  // matches all addresses. Admin access defaults to the local machine alone.
  if (!queryClients) configGetString(cfg, "SERVER", "USERCLIENTS", &queryClients, "*.*.*.*");
  configGetString(cfg, "SERVER", "ADMINCLIENTS", &adminClients, "127.0.0.1");
  configGetString(cfg, "SERVER", "XMLENCODING", &encoding, nullptr);
  configGetString(cfg, "SERVER", "EXPLICITHOST", &explicitHost, nullptr);
  configGetString(cfg, "PATHS", "TEMPLATEDIRECTORY", &templateDir, ".\\oxatemplates");
  if (queryClients && *queryClients) sockResolveHostList(queryClients, &queryClients);
  if (adminClients && *adminClients) sockResolveHostList(adminClients, &adminClients);

  // These texts are local throughout: the server and its setters make their own copies, so each
  // way out of the function from here on has to call this once.
  auto freeTexts = [&]() {
    free(queryClients);
    free(adminClients);
    free(encoding);
    free(explicitHost);
    free(templateDir);
  };
  if (port < 1 || threads < 1) {
    freeTexts();
    return OXA_ERROR_BAD_ARGUMENT;
  }
  OxaServer *server = nullptr;
  int rc = oxaServerCreate(&server, threads, port, explicitHost, idPrefix);
  if (!server) {
    freeTexts();
    return rc;
  }
  *ppServer = server;
  if (rc != OXA_OK) {
    freeTexts();
    return rc;
  }
  server->unescapeRequestLog = unescape;
  server->queueCleanSeconds = queueClean;
  server->config = cfg;
  // The setters return 0 or a negative code, so the codes cannot cancel out and the sum is 0 only
  // if all of them succeeded.
  int setters = oxaServerSetClients(server, queryClients, adminClients);
  if (encoding && *encoding) setters += oxaServerSetXmlEncoding(server, encoding);
  if (maxInput > 0) setters += oxaServerSetMaxInputString(server, maxInput);
  if (maxUpload > 0) setters += oxaServerSetMaxUploadSize(server, maxUpload);
  // A relative template directory is resolved against the working directory taken at creation, so
  // a later change of the process directory does not move it.
  if (fileAbsolutePath(templateDir, server->workingDirectory, &server->templateDirectory) != 0 ||
      !server->templateDirectory) {
    if (setters == 0) setters = OXA_ERROR_NO_MEMORY;
  }
  freeTexts();
  // Leaves before cache, encryption and modules are set up. The holder already has the server, so
  // the caller must go by the result and not by a non-NULL pointer.
  if (setters != 0) return setters;

  rc = OXA_OK;
  if (oxaCacheCreate(server, cfg) != OXA_OK) rc = OXA_ERROR_NO_MEMORY;
  int xslt = 0;
  configGetBool(cfg, "SERVER", "XSLTEMPLATES", &xslt, 0);
  if (xslt) oxaXsltLoad(server);  // a missing library is logged at the run: tag mode
  // From here on a failing step does not stop the next: modules are loaded even if encryption
  // failed, and rc keeps the last error.
  int r = setUpEncryption(server, cfg);
  if (r != OXA_OK) rc = r;
  r = loadModules(server, cfg);
  if (r != OXA_OK) rc = r;

  // Only a server set up as configured is handed to later callers: one whose
  // encryption or modules failed must not come back with success (it would
  // serve unencrypted requests that the configuration refuses).
  if (rc == OXA_OK) {
    std::lock_guard<std::mutex> guard(g_configuredLock);
    g_configured = server;
  }
  return rc;
}

OxaServer *oxaServerGetConfigured() {
  std::lock_guard<std::mutex> guard(g_configuredLock);
  return g_configured;
}

void oxaServerDestroy(OxaServer **ppServer) {
  if (!ppServer || !*ppServer) return;
  OxaServer *s = *ppServer;
  {
    // Withdrawn first, so that oxaServerGetConfigured cannot hand out the object while it is being
    // freed.
    std::lock_guard<std::mutex> guard(g_configuredLock);
    if (g_configured == s) g_configured = nullptr;
  }
  // The pool is already gone after a finished run, hence the test. Slots were bound to this server
  // at creation and are unbound before the pool that holds them is destroyed.
  if (s->pool) oxaPipeUnbindPool(s->pool);
  sockListenerDestroy(&s->pool);
  // Actions go before the module libraries below, because actions from modules refer to handlers
  // inside those libraries.
  for (int32_t i = 0; i < s->actionCount; i++) oxaActionDestroy(&s->actions[i]);
  hashDestroy(s->actionTable);
  oxaServerFreeThreadStates(s);
  for (int32_t i = 0; i < s->moduleCount; i++) {
    // The table is freed while its library is still loaded, and both arrays are walked with one
    // count because their entries are stored in pairs.
    freeModuleTable(s->modules[i]);
    dllFree(s->moduleLibraries[i]);
  }
  free(s->modules);
  free(s->moduleLibraries);
  if (s->encryption) {
    teaKeyDestroy(&s->encryption->key);
    free(s->encryption);
  }
  oxaTemplateFreeCache(s);
  oxaCacheDestroy(s);
  rwlockDestroy(&s->tableLock);
  rwlockDestroy(&s->templateLock);
  rwlockDestroy(&s->threadStatusLock);
  rwlockDestroy(&s->requestLogLock);
  // Fields that were never set are NULL and free ignores them, which lets oxaServerCreate use this
  // function on an incomplete object.
  for (char *text : {s->idPrefix, s->host, s->explicitHost, s->queryClients, s->adminClients,
                     s->xmlEncoding, s->libraryVersion, s->productVersion, s->buildDate,
                     s->displayName, s->templateDirectory, s->workingDirectory})
    free(text);
  free(s);
  *ppServer = nullptr;
}

void oxaServerForgetConfigured() {
  std::lock_guard<std::mutex> guard(g_configuredLock);
  g_configured = nullptr;
}

// --- settings ------------------------------------------------------------------

int oxaServerSetClients(OxaServer *server, const char *queryClients, const char *adminClients) {
  // Missing or empty lists leave the current value in place, so one list can be changed alone. If
  // the second copy fails, the first list has already been replaced.
  if (!serverUsable(server)) return OXA_ERROR_BAD_ARGUMENT;
  if (queryClients && *queryClients && !replaceText(&server->queryClients, queryClients))
    return OXA_ERROR_NO_MEMORY;
  if (adminClients && *adminClients && !replaceText(&server->adminClients, adminClients))
    return OXA_ERROR_NO_MEMORY;
  return OXA_OK;
}

int oxaServerSetXmlEncoding(OxaServer *server, const char *encoding) {
  if (!serverUsable(server) || !encoding || !*encoding) return OXA_ERROR_BAD_ARGUMENT;
  return replaceText(&server->xmlEncoding, encoding) ? OXA_OK : OXA_ERROR_NO_MEMORY;
}

int oxaServerSetMaxInputString(OxaServer *server, int32_t length) {
  if (!serverUsable(server)) return OXA_ERROR_BAD_ARGUMENT;
  // Stored without a range check; oxaServerCreateFromConfig passes only positive values, and other
  // callers have to see to that themselves.
  server->maxInputString = length;
  return OXA_OK;
}

int oxaServerSetMaxUploadSize(OxaServer *server, int32_t size) {
  if (!serverUsable(server)) return OXA_ERROR_BAD_ARGUMENT;
  server->maxUploadSize = size;
  return OXA_OK;
}

int oxaServerSetVersionInfo(OxaServer *server, const char *version, int32_t build,
                            const char *buildDate) {
  if (!serverUsable(server) || !version || !*version || !buildDate || !*buildDate)
    return OXA_ERROR_BAD_ARGUMENT;
  // Both texts are required by oxaServerRun, which returns OXA_ERROR_VERSION without them. The
  // build number is stored only after both copies have succeeded.
  if (!replaceText(&server->productVersion, version) || !replaceText(&server->buildDate, buildDate))
    return OXA_ERROR_NO_MEMORY;
  server->buildNumber = build;
  return OXA_OK;
}

int oxaServerSetName(OxaServer *server, const char *name) {
  if (!serverUsable(server) || !name || !*name) return OXA_ERROR_BAD_ARGUMENT;
  return replaceText(&server->displayName, name) ? OXA_OK : OXA_ERROR_NO_MEMORY;
}

int oxaServerSetAttachCallback(OxaServer *server, OxaAttachCallback callback, void *context) {
  if (!serverUsable(server)) return OXA_ERROR_BAD_ARGUMENT;
  server->attachCallback = callback;
  server->attachContext = context;
  return OXA_OK;
}

int oxaServerSetLogCallback(OxaServer **ppServer, OxaLogCallback callback) {
  // Unlike the other setters this one does not ask for a pool, so the callback can still be
  // replaced after the run has ended.
  if (!ppServer || !*ppServer || !callback) return OXA_ERROR_BAD_ARGUMENT;
  (*ppServer)->logCallback = callback;
  return OXA_OK;
}


// --- running ---------------------------------------------------------------------

namespace {

// Guards the pool pointer and the pipe of a running server against a stop
// request arriving from another thread while the run ends.
std::mutex g_runLock;

void addBuiltins(OxaServer *server) {
  // The order is the one the service description and HELP list them in.
  oxaServerAddBuiltinAction(server, "GETVERSION", oxaServerActionGetVersion, 1, OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "HELP", oxaServerActionHelp, 1, OXA_PERMISSION_QUERY, 1);
  oxaServerAddBuiltinAction(server, "GETREQUESTLOG", oxaServerActionGetRequestLog, 1,
                            OXA_PERMISSION_ADMIN, 0);
  // A short alias: same handler and same permission as GETREQUESTLOG. Keep the two entries in
  // step, or the alias would grant different access.
  oxaServerAddBuiltinAction(server, "GRL", oxaServerActionGetRequestLog, 1, OXA_PERMISSION_ADMIN, 0);
  oxaServerAddBuiltinAction(server, "CONFIGHELP", oxaServerActionConfigHelp, 1, OXA_PERMISSION_QUERY, 1);
  oxaServerAddBuiltinAction(server, "GETCONFIGDAT", oxaServerActionGetConfigDat, 1,
                            OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "THREADSTATUS", oxaServerActionThreadStatus, 0,
                            OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "ENCRYPTED", oxaServerActionEncrypted, 0, OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "QUEUE", oxaQueueActionQueue, 0, OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "QUEUESTATUS", oxaQueueActionStatus, 0, OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "SERVEQUEUERESULTS", oxaQueueActionServeResults, 0,
                            OXA_PERMISSION_QUERY, 0);
  // Uploading and deleting templates need admin permission because they change what the server
  // holds; listing and showing are open to query clients.
  oxaServerAddBuiltinAction(server, "TEMPLATEUPLOAD", oxaTemplateActionUpload, 0, OXA_PERMISSION_ADMIN, 0);
  oxaServerAddBuiltinAction(server, "TEMPLATELIST", oxaTemplateActionList, 0, OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "TEMPLATESHOW", oxaTemplateActionShow, 0, OXA_PERMISSION_QUERY, 0);
  oxaServerAddBuiltinAction(server, "TEMPLATEDELETE", oxaTemplateActionDelete, 0, OXA_PERMISSION_ADMIN, 0);
}

// Reads the pool without a NULL test, so it may be called only between a successful worker start
// and the release of the pool at the end of the run. The flag is read atomically because another
// thread can set it meanwhile.
bool stopWanted(OxaServer *server) {
  return !oxaPipeServiceRunning() || std::atomic_ref<int32_t>(server->pool->stop).load() != 0;
}

}  // namespace

int oxaServerRun(OxaServer *server) {
  if (!serverUsable(server)) return OXA_ERROR_BAD_ARGUMENT;
  if (!server->productVersion || !server->buildDate) return OXA_ERROR_VERSION;
  replaceText(&server->host, server->explicitHost ? server->explicitHost : "127.0.0.1");
  server->startTime = serviceGetStartTime();
  // Falls back to the current time when the service reports no start time, so the status period
  // never begins at zero or below.
  if (server->startTime <= 0) server->startTime = timeGetCurrent();
  oxaStatusSetPeriodStart(server->startTime);
  // Done before any worker starts, so requests never meet a table that is still being filled.
  addBuiltins(server);
  // Said again at the run, when the log callback is certainly set.
  int xslt = 0;
  // A server made directly by oxaServerCreate has no configuration, and xslt then stays 0.
  if (server->config) configGetBool(server->config, "SERVER", "XSLTEMPLATES", &xslt, 0);
  if (xslt && !server->xsltEnabled)
    oxaServerLog(server, "WARNING : XSLTEMPLATES is on but the XSLT library \"%s\" is missing: templates are read in tag mode",
                 OXA_XSLT_LIBRARY);

  {
    std::lock_guard<std::mutex> guard(g_runLock);
    // The pipe pointer is stored under the run lock because oxaServerStop may test it from another
    // thread at the same moment.
    if (osPipeServerCreate(OXA_PIPE_NAME, &server->pipe) != 0) {
      char why[512];
      oxaServerLog(server, "ERROR : Unable to bind the action pipe \"%s\": %s", OXA_PIPE_NAME,
                   osErrorGetLastText(why, sizeof why));
      return OXA_ERROR_BIND;
    }
  }
  // The queue is ready before the first pipe worker serves (its failure is
  // logged; the server then serves without a queue).
  oxaQueueStart(server);
  // Set to the full count before the first worker can run, because the serving loop below ends as
  // soon as it reads 0. Setting it after the start could overwrite the count of a worker that has
  // already ended.
  std::atomic_ref<int32_t>(server->activeWorkers).store(server->workerCount);
  SocketListener *pool = nullptr;
  {
    // A failed start frees the pool: the server lets go of it under the same
    // hold of the run lock, so that a stop never reaches a freed pool. (A
    // stop during the start waits for it; the workers never take this lock.)
    std::lock_guard<std::mutex> guard(g_runLock);
    pool = oxaPipeStartThreads(server->pool, server->host, 0, server->port, oxaPipeWorker, 0, 0);
    if (!pool) {
      // The workers that did start have ended and the pool is gone.
      server->pool = nullptr;
      osPipeServerDestroy(&server->pipe);
    }
  }
  if (!pool) {
    // The queue was started before the workers, so a failed start has to stop it again.
    oxaQueueStop(server);
    oxaServerLog(server, "ERROR : Unable to start the worker threads of the action server");
    return OXA_ERROR_BIND;
  }

  // Every 500 ms: have all workers counted themselves?
  while (std::atomic_ref<int32_t>(server->startedWorkers).load() < server->workerCount &&
         !stopWanted(server))
    platSleep(500);

  // Serve until the service stops or the server is asked to stop; then wake
  // the workers waiting for a client and wait for every worker to end.
  bool woken = false;
  // Polls every 50 ms and shuts the pipe down once, on the first sign of a stop; woken prevents
  // repeats while the remaining workers finish. The loop leaves only when the count is 0, not when
  // the stop is requested.
  while (std::atomic_ref<int32_t>(server->activeWorkers).load() > 0) {
    if (!woken && stopWanted(server)) {
      std::lock_guard<std::mutex> guard(g_runLock);
      osPipeServerShutdown(server->pipe);
      woken = true;
    }
    platSleep(50);
  }
  // A count of 0 says the workers are done counting, not that their threads have ended. Waiting
  // for each thread here keeps the queue and the pool alive until no worker can touch them.
  for (int i = 0; i < server->workerCount; i++)
    if (pool->threads[i]) threadWait(pool->threads[i], nullptr, 0);
  oxaQueueStop(server);

  // Pool and pipe are released under the run lock, so a concurrent oxaServerStop either finishes
  // with them first or runs after they are gone.
  std::lock_guard<std::mutex> guard(g_runLock);
  oxaPipeUnbindPool(server->pool);
  sockListenerDestroy(&server->pool);
  osPipeServerDestroy(&server->pipe);
  return OXA_OK;
}

int oxaServerStop(OxaServer *server) {
  if (!server) return OXA_ERROR_BAD_ARGUMENT;
  // Waits while the run is starting its workers or releasing the pool.
  std::lock_guard<std::mutex> guard(g_runLock);
  // Pool and pipe are tested separately because their lifetimes differ: before the run the pool
  // exists without a pipe, and afterwards neither does.
  if (server->pool) sockListenerStop(server->pool);
  if (server->pipe) osPipeServerShutdown(server->pipe);
  return OXA_OK;
}
