/*
 * Keeps a server's table of named actions and carries a request from its log text to the finished
 * reply. Registration puts an OxaAction into both a hash table and an array under tableLock; a
 * request finds it by name, and dispatch then checks rights and required parameters before calling
 * the handler. oxaServerHandleRequest tries the cache first and otherwise swaps the response's
 * write callback around the dispatch, to collect the output for a stylesheet or to copy it for the
 * cache. The forbidden flag starts at 1 and is cleared only by a cache hit or by a dispatch that
 * passed the rights check.
 */
#include "oxa/oxaaction.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/file.h"
#include "foundation/hashtable.h"
#include "foundation/rwlock.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/wildcard.h"
#include "oxa/oxacache.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "oxa/oxatemplate.h"
#include "oxa/oxatree.h"

namespace {

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay as they are. The
// caller frees the copy; NULL means no memory.
char *upperCopy(const char *text) {
  char *copy = strDup(text);
  if (copy)
    for (char *p = copy; *p; p++)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return copy;
}

// Appends one row to three parallel arrays that share a count. The count is raised last, so a
// failed allocation leaves the description as it was.
int addDescription(int32_t *count, char **names, char **types, int32_t *flagsTable, int32_t flags,
                   const char *name, const char *type, bool prefixType) {
  if (*count >= OXA_MAX_PARAMS) return OXA_ERROR_BAD_ARGUMENT;
  char *n = strDup(name);
  // With prefixType, "string" is stored as "vorn:string", while a type that already holds a ':' is
  // kept as given.
  char *t = prefixType && !std::strchr(type, ':') ? strFormatAlloc("%s:%s", "vorn", type) : strDup(type);
  if (!n || !t) {
    free(n);
    free(t);
    return OXA_ERROR_NO_MEMORY;
  }
  names[*count] = n;
  types[*count] = t;
  flagsTable[*count] = flags;
  (*count)++;
  return OXA_OK;
}

// Inserts the action into the array and the hash table; the caller holds the
// table lock for writing.
int tableInsert(OxaServer *server, OxaAction *action) {
  // The array limit is tested before the hash insert, so that an action cannot enter the table
  // without also getting a slot in the array.
  if (server->actionCount >= OXA_MAX_ACTIONS) return OXA_ERROR_BAD_ARGUMENT;
  int rc = hashInsert(server->actionTable, action->name, action);
  if (rc == HASH_EXISTS) return OXA_ERROR_DUPLICATE;
  if (rc != HASH_OK) return OXA_ERROR_NO_MEMORY;
  server->actions[server->actionCount++] = action;
  return OXA_OK;
}

// Deletes the files a multipart request uploaded.
}  // namespace

// The unnamed third argument is ignored. The lock is borrowed: ownLock stays NULL from calloc, so
// oxaActionDestroy will not free it. Flags and counts not set here also start at 0.
int oxaActionCreate(const char *name, OxaActionHandler handler, int32_t, RwLock *lock,
                    int exclusive, int32_t permission, int rawOutput, OxaAction **ppAction) {
  if (!name || !*name || !handler || !ppAction || *ppAction) return OXA_ERROR_BAD_ARGUMENT;
  OxaAction *a = static_cast<OxaAction *>(calloc(1, sizeof(OxaAction)));
  if (!a) return OXA_ERROR_NO_MEMORY;
  a->name = upperCopy(name);
  if (!a->name) {
    free(a);
    return OXA_ERROR_NO_MEMORY;
  }
  a->handler = handler;
  a->lock = lock;
  a->exclusive = exclusive ? 1 : 0;
  a->permission = permission;
  a->rawOutput = rawOutput ? 1 : 0;
  *ppAction = a;
  return OXA_OK;
}

void oxaActionDestroy(OxaAction **ppAction) {
  if (!ppAction || !*ppAction) return;
  OxaAction *a = *ppAction;
  for (int32_t i = 0; i < a->paramCount; i++) {
    free(a->paramNames[i]);
    free(a->paramTypes[i]);
  }
  for (int32_t i = 0; i < a->returnCount; i++) {
    free(a->returnNames[i]);
    free(a->returnTypes[i]);
  }
  // Only a lock the action owns is destroyed. The one in a->lock may be shared with other actions
  // and belongs to whoever supplied it.
  if (a->ownLock) {
    rwlockDestroy(a->ownLock);
    delete a->ownLock;
  }
  free(a->name);
  free(a);
  *ppAction = nullptr;
}

int oxaActionAddParam(OxaAction *action, int32_t flags, const char *name, const char *type) {
  if (!action || !name || !*name || !type || !*type) return OXA_ERROR_BAD_ARGUMENT;
  return addDescription(&action->paramCount, action->paramNames, action->paramTypes,
                        action->paramFlags, flags, name, type, false);
}

// Differs from oxaActionAddParam in that a return type without a prefix gets one; parameter types
// are stored unchanged.
int oxaActionAddReturn(OxaAction *action, int32_t flags, const char *name, const char *type) {
  if (!action || !name || !*name || !type || !*type) return OXA_ERROR_BAD_ARGUMENT;
  return addDescription(&action->returnCount, action->returnNames, action->returnTypes,
                        action->returnFlags, flags, name, type, true);
}

// Success moves the action to the server and empties the caller's holder. On failure the holder is
// unchanged and the caller still has to destroy the action.
int oxaServerRegisterAction(OxaServer **ppServer, OxaAction **ppAction, int returnsStatus) {
  if (!ppServer || !*ppServer || !ppAction || !*ppAction) return OXA_ERROR_BAD_ARGUMENT;
  OxaServer *server = *ppServer;
  OxaAction *action = *ppAction;
  if (!server->actionTable) return OXA_ERROR_BAD_ARGUMENT;
  rwlockWriteLock(&server->tableLock);
  // Lookup and insert happen under the same write lock, so no other registration can take the name
  // in between. The lock is released before logging, which keeps the log call outside it.
  if (hashLookup(server->actionTable, action->name)) {
    rwlockWriteUnlock(&server->tableLock);
    oxaServerLog(server,
                 "ERROR : A callback with the name \"%s\" has already been registered in this OXA server",
                 action->name);
    return OXA_ERROR_DUPLICATE;
  }
  // Set before the insert, because other threads can find the action as soon as the table lock is
  // released.
  action->returnsStatus = returnsStatus ? 1 : 0;
  action->templatesAllowed = server->templatesDefault;
  int rc = tableInsert(server, action);
  rwlockWriteUnlock(&server->tableLock);
  if (rc == OXA_OK) *ppAction = nullptr;
  return rc;
}

int oxaServerAddBuiltinAction(OxaServer *server, const char *name, OxaActionHandler handler,
                              int noLog, int32_t permission, int rawOutput) {
  if (!server || !server->actionTable || !name || !*name || !handler) return OXA_ERROR_BAD_ARGUMENT;
  // Each built-in action gets a lock of its own. As exclusive is passed as 0, dispatch takes it
  // for reading and calls of the same action can run side by side.
  RwLock *lock = new (std::nothrow) RwLock{};
  if (!lock) return OXA_ERROR_NO_MEMORY;
  rwlockInit(lock);
  OxaAction *action = nullptr;
  int rc = oxaActionCreate(name, handler, 0, lock, 0, permission, rawOutput, &action);
  // The lock is not attached to an action yet, so it has to be freed by hand here.
  if (rc != OXA_OK) {
    rwlockDestroy(lock);
    delete lock;
    return rc;
  }
  // From here oxaActionDestroy frees the lock too, which the failure path below relies on.
  // templatesAllowed keeps its 0, so requests for a built-in action load no template.
  action->ownLock = lock;
  action->noLog = noLog ? 1 : 0;
  rwlockWriteLock(&server->tableLock);
  rc = tableInsert(server, action);
  rwlockWriteUnlock(&server->tableLock);
  if (rc != OXA_OK) oxaActionDestroy(&action);
  return rc;
}

// The lock covers the search, not the later use of the pointer, so callers depend on the action
// staying registered while they hold it.
OxaAction *oxaServerFindAction(OxaServer *server, const char *name) {
  if (!server || !server->actionTable || !name) return nullptr;
  rwlockReadLock(&server->tableLock);
  OxaAction *action = static_cast<OxaAction *>(hashLookup(server->actionTable, name));
  rwlockReadUnlock(&server->tableLock);
  return action;
}

// A query permission tests isQuery alone, so an administrator passes it only because
// oxaServerHandleRequest sets both flags for one. A client of neither kind is refused for every
// action.
int oxaServerClientMayUse(const OxaAction *action, int isAdmin, int isQuery) {
  if (!action) return 0;
  if (action->permission == OXA_PERMISSION_QUERY && !isQuery) return 0;
  if (action->permission == OXA_PERMISSION_ADMIN && !isAdmin) return 0;
  return isQuery || isAdmin;  // other permissions serve either kind
}

// Returns OXA_OK on each path; the outcome is in the flags. Without an action they keep the
// caller's values, and a refused client leaves *forbidden unchanged with *status at -1.
int oxaServerDispatchAction(int isAdmin, int isQuery, OxaServer *server, OxaRequest *request,
                            StringBuffer *body, OxaResponse *response, OxaAction *action,
                            char **ppExtra, int *forbidden, int *raw, int *status) {
  if (!action) return OXA_OK;  // the forbidden flag keeps the caller's 1
  request->action = action;
  *raw = action->rawOutput;
  *status = -1;
  if (!oxaServerClientMayUse(action, isAdmin, isQuery)) return OXA_OK;
  *forbidden = 0;
  // The lock is held over the parameter check and the handler. An exclusive action thereby keeps
  // out every other action that was given the same lock.
  if (action->lock) {
    if (action->exclusive) rwlockWriteLock(action->lock);
    else rwlockReadLock(action->lock);
  }
  // All missing names are gathered so that one error reports them together: "A, B, " is cut by two
  // characters to "A, B". The handler is then not called and *status stays -1.
  std::string missing;
  for (int32_t i = 0; i < action->paramCount; i++) {
    if (!(action->paramFlags[i] & OXA_PARAM_REQUIRED)) continue;
    // The lookup upper-cases the name itself, as the parameters were stored.
    const char *value = nullptr;
    if (oxaRequestFindValue(request, OXA_LIST_PARAMS, 0, action->paramNames[i], &value) != OXA_OK) {
      missing += action->paramNames[i];
      missing += ", ";
    }
  }
  if (!missing.empty()) {
    missing.resize(missing.size() - 2);
    std::string text = "Missing required parameters " + missing;
    oxaResponseAddError(response, 15, 0, text.c_str(),
                        "Some parameters are necessary for an action to be completed.\n"
                        "Consult the documentation for a full list and explanation of the parameters.");
  } else {
    // The handler sees the action's raw setting and may change it, so the value is read back after
    // the call.
    response->raw = *raw;
    int result = action->handler(server, request, body, response, ppExtra);
    // For an action that returns no status, the handler's result is dropped.
    if (action->returnsStatus) *status = result;
    *raw = response->raw;
  }
  if (action->lock) {
    if (action->exclusive) rwlockWriteUnlock(action->lock);
    else rwlockReadUnlock(action->lock);
  }
  return OXA_OK;
}

namespace {

// Removes the reply headers named exactly "Content-Type".
void dropContentType(OxaTreeNode **ppHeaders) {
  // Walks the links rather than the nodes, so removing the first header needs no special case.
  OxaTreeNode **link = ppHeaders;
  while (*link) {
    OxaTreeNode *h = *link;
    if (h->name && std::strcmp(h->name, "Content-Type") == 0) {
      *link = h->next;
      // Detached before freeing, so that the free cannot reach the headers that follow.
      h->next = nullptr;
      oxaTreeFreeNodes(&h);
    } else {
      link = &h->next;
    }
  }
}

}  // namespace

// Returns 1 on each path, even without a server or request; failures show in the reply and the log
// entry instead.
int oxaServerHandleRequest(char **ppHeadCopy, char **ppBodyCopy, StringBuffer *body,
                           OxaServer *server, int threadIndex, const char *clientAddress,
                           OxaRequest *request, OxaWriteCallback write, void *writeContext,
                           int outputMode) {
  if (!server || !request) return 1;
  // 1. The log text and the switches it carries.
  StringBuffer *logText = nullptr;
  int logging = 1, noCache = 0;
  char *masked = nullptr;
  oxaServerBuildLogText(server, request, &logText, &logging, &noCache, &masked);

  // 2. The action.
  OxaAction *action = nullptr;
  if (request->actionName && *request->actionName) {
    // An unknown name leaves the action NULL. Nothing stops here: the rights check refuses a NULL
    // action later, and the client gets the forbidden reply.
    action = oxaServerFindAction(server, request->actionName);
    if (action) {
      request->templatesAllowed = action->templatesAllowed;
      if (action->noLog) logging = 0;
    }
  }

  // 3. The request-log entry takes over the copies.
  if (logging)
    oxaServerLogStart(server, threadIndex, request->actionName, clientAddress, ppHeadCopy, ppBodyCopy);

  // 4. Rights: an admin client is a query client too.
  const char *client = clientAddress ? clientAddress : "";
  // An unset or empty list must admit nobody. The test is needed because strMatchList lets an
  // empty list match an empty text, and a missing client address becomes "".
  int isQuery = server->queryClients && *server->queryClients &&
                strMatchList(server->queryClients, client, ",");
  int isAdmin = server->adminClients && *server->adminClients &&
                strMatchList(server->adminClients, client, ",");
  if (isAdmin) isQuery = 1;

  // 5. The response.
  OxaResponse *response = nullptr;
  int forbidden = 1, raw = 0, status = -1;
  int hadErrors = 0, cached = 0;
  if (oxaResponseCreate(request, &response) == 0 && response) {
    response->write = write;
    response->writeContext = writeContext;
    response->outputMode = outputMode;
    response->log = server->logCallback;

    // 6. A named template is loaded before the handler runs.
    char *templateName = nullptr;
    if (request->templatesAllowed)
      oxaRequestGetString(request, OXA_LIST_PARAMS, 0, 0, "TEMPLATE", &templateName, nullptr);
    bool withTemplate = templateName && *templateName;
    if (withTemplate) oxaTemplateLoad(server, response, request, templateName);

    // 7. The cache: asked only for a client that may use the action, with a
    //    key that tells the reply forms apart.
    std::string cacheKey;
    bool collect = false;
    if (server->cache && !noCache && oxaServerClientMayUse(action, isAdmin, isQuery) && logText &&
        logText->data) {
      char *text = nullptr;
      // If building the key throws, this value remains, and the request is neither answered from
      // the cache nor collected for it.
      int length = OXA_CACHE_NOT_CACHEABLE;
      try {
        cacheKey.assign(logText->data, static_cast<size_t>(logText->length));
        cacheKey += "&p=";
        if (masked) cacheKey += masked;
        // With output mode 1 and no encryption the key ends in "&o=1&e=0", so the same query in
        // another form gets an entry of its own.
        cacheKey += "&o=" + std::to_string(outputMode) + "&e=" + std::to_string(request->encryptResponse);
        length = oxaCacheLookup(action->name, cacheKey.c_str(), server, request, &text);
      } catch (const std::bad_alloc &) {  // without memory the cache is left out
      }
      // A length of 0 or more is a hit. Rights were tested before the lookup, so forbidden can be
      // cleared without a dispatch.
      if (length >= 0) {
        oxaResponseWriteBytes(response, text, length);
        cached = 1;
        forbidden = 0;
      } else if (length == OXA_CACHE_MISS) {
        collect = true;
      }
      free(text);
    }

    if (!cached) {
      // 8. Dispatch and the reply. With a stylesheet the reply is collected
      //    as its source; with a cacheable action a copy is kept.
      OxaTemplateCapture capture{};
      // The stylesheet takes precedence over collecting, so a transformed reply is not stored in
      // the cache.
      bool xslt = withTemplate && server->xsltEnabled && !request->encryptResponse;
      if (xslt) {
        response->write = oxaTemplateCaptureOutput;
        response->writeContext = &capture;
      } else if (collect) {
        // The tee gets the real callback and context because it replaces them in the response.
        capture.write = write;
        capture.writeContext = writeContext;
        response->write = oxaTemplateTeeOutput;
        response->writeContext = &capture;
      }
      char *extra = nullptr;
      oxaServerDispatchAction(isAdmin, isQuery, server, request, body, response, action, &extra,
                              &forbidden, &raw, &status);
      // A status of 0 or more forces raw output, whatever the action or handler chose; an error
      // reply cancels this below.
      if (status >= 0) raw = 1;
      if (xslt && !forbidden) oxaResponseClearErrors(&response);
      // Errors always travel in the envelope, also for a raw action or a
      // handler that asked for raw output: the reply is the error elements,
      // not a page the handler made as well, and it has the envelope's own
      // content type, not the page's.
      bool errorReply = response->errors != nullptr;
      if (errorReply) {
        raw = response->raw = 0;
        dropContentType(&response->headers);
      }
      if (!forbidden) {
        // The status doubles as the length of the handler's page: 512 passes 512 bytes, while a
        // negative status or an action without one passes -1.
        int32_t extraLength = (action && action->returnsStatus && status >= 0) ? status : -1;
        const char *page = errorReply ? nullptr : extra;
        if (oxaServerWriteResponse(server, 1, request, response, page, extraLength, 0, raw) == 0)
          oxaServerCloseEnvelope(request, raw, response);
        if (xslt) {
          // The collected source is transformed and the page written.
          response->write = write;
          // The first pass wrote its head into the capture, not to the client. These marks are
          // therefore reset, or the second pass would count the head and errors as already sent.
          response->writeContext = writeContext;
          response->headWritten = 0;
          response->errorsWritten = 0;
          response->writeFailed = 0;
          if (!capture.failed &&
              oxaServerWriteResponse(server, 1, request, response, capture.text.c_str(),
                                     static_cast<int32_t>(capture.text.size()), 0, raw) == 0)
            oxaServerCloseEnvelope(request, raw, response);
        } else if (collect) {
          // The capture ends with this block but the response lives on, so the real callback and
          // context are put back.
          response->write = write;
          response->writeContext = writeContext;
          // Only a complete, non-empty reply without errors is stored. The copy is handed to
          // oxaCacheStore and not freed here.
          if (!capture.failed && !response->writeFailed && !response->errors && !capture.text.empty()) {
            char *copy = strDup(capture.text.c_str());
            if (copy) oxaCacheStore(server, request, cacheKey.c_str(), copy);
          }
        }
      } else {
        response->write = write;
        response->writeContext = writeContext;
        oxaServerWriteForbidden(server, request, response, threadIndex);
      }
      // Saved for the log entry, where errors outrank forbidden, forbidden outranks cached, and
      // success is what remains.
      hadErrors = response->errors != nullptr;
      // 9. Clean-up.
      free(extra);
    }
    free(templateName);
  }
  // Runs after the reply, when the handler no longer needs the files, and also for refused and
  // cached requests.
  if (request->multipart) oxaRequestRemoveUploads(request);
  // 10. The end of the log entry.
  if (logging)
    oxaServerLogEnd(server, threadIndex,
                    hadErrors ? OXA_LOG_ERROR : forbidden ? OXA_LOG_FORBIDDEN : cached ? OXA_LOG_CACHED : OXA_LOG_SUCCESS);
  // 11.
  oxaResponseFree(&response);
  strbufFree(logText);
  free(masked);
  return 1;
}

// A write callback whose context is an open FILE. It answers 1 for success and 0 for failure: an
// empty write succeeds, a short one fails.
int oxaResponseWriteToFile(const char *bytes, int32_t length, void *file) {
  FILE *f = static_cast<FILE *>(file);
  if (!f) return 0;
  if (!bytes || length < 1) return 1;
  return fwrite(bytes, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length) ? 1 : 0;
}
