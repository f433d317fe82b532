// oxaaction: the action table of an action server and the handling of one
// parsed request. Actions are registered with a handler, the clients they
// serve (query or admin), the lock they run under and the parameters they
// require; oxaServerHandleRequest serves every request whatever the
// transport: request log, lookup, client rights, dispatch under the action
// lock, the reply through the write callback, and the clean-up.
//
// Thread safety: registration runs before the server is run; lookups take the
// table lock shared, registration exclusive. Handlers of different actions run
// in parallel; each action's lock is held from before the required-parameter
// check until its handler returns. Results: 0 or a negative code (oxaserver.h).
#pragma once

#include <cstdint>
#include <cstdio>

#include "oxa/oxaresponse.h"
#include "oxa/oxatypes.h"

struct RwLock;
struct StringBuffer;

// Size of the action table and of each action's description tables.
constexpr int OXA_MAX_ACTIONS = 256;
constexpr int OXA_MAX_PARAMS = 256;

// Permission of an action.
constexpr int32_t OXA_PERMISSION_QUERY = 0;
constexpr int32_t OXA_PERMISSION_ADMIN = 1;

// Parameter and return description flags.
constexpr int32_t OXA_PARAM_REQUIRED = 1;  // the request must name it
constexpr int32_t OXA_PARAM_NO_WSDL = 2;   // left out of the service description

// One registered action (see oxa/oxaaction.h).
struct OxaAction {
  int32_t permission;         // 0 query clients, 1 admin clients, other: either
  RwLock *lock;               // taken around the handler, or NULL
  int32_t exclusive;          // take the lock for writing
  int32_t rawOutput;          // output written without the envelope
  int32_t noLog;              // requests are not entered into the request log
  int32_t returnsStatus;      // the handler's result is the byte count of its extra text
  int32_t templatesAllowed;   // requests may name a response template
  int32_t paramCount;
  char *paramNames[OXA_MAX_PARAMS];      // as registered
  char *paramTypes[OXA_MAX_PARAMS];      // XML Schema type texts
  int32_t paramFlags[OXA_MAX_PARAMS];    // bit 0 required, bit 1 left out of the WSDL
  int32_t returnCount;
  char *returnNames[OXA_MAX_PARAMS];
  char *returnTypes[OXA_MAX_PARAMS];
  int32_t returnFlags[OXA_MAX_PARAMS];
  char *name;                 // upper-cased
  OxaActionHandler handler;
  RwLock *ownLock;            // a lock made for this action (built-ins), freed with it
};

// Creates an action: name copied and upper-cased, no descriptions. 0; -3 for
// an empty name, no handler or a non-NULL *ppAction.
int oxaActionCreate(const char *name, OxaActionHandler handler, int32_t reserved, RwLock *lock,
                    int exclusive, int32_t permission, int rawOutput, OxaAction **ppAction);
// Frees an action that is not registered (a registered one belongs to its
// server); clears the holder. Accepts NULL.
void oxaActionDestroy(OxaAction **ppAction);
// Appends a parameter description (copies of name and XML Schema type). 0;
// -3 for a missing action, an empty name or type, or a full table.
int oxaActionAddParam(OxaAction *action, int32_t flags, const char *name, const char *type);
// Appends a return description; a type without ':' is stored as "vorn:TYPE".
int oxaActionAddReturn(OxaAction *action, int32_t flags, const char *name, const char *type);

// Registers the action: 0 and *ppAction cleared (the server owns it); -17
// when the name is taken (the action stays with the caller); -3 for a
// missing server or action or a full table.
int oxaServerRegisterAction(OxaServer **ppServer, OxaAction **ppAction, int returnsStatus);
// Adds a built-in action with a lock of its own (taken shared), without the
// duplicate test. 0; -3 on bad arguments.
int oxaServerAddBuiltinAction(OxaServer *server, const char *name, OxaActionHandler handler,
                              int noLog, int32_t permission, int rawOutput);
// The registered action of that exact (upper-case) name, or NULL.
OxaAction *oxaServerFindAction(OxaServer *server, const char *name);

// Serves one parsed request and returns 1. outputMode is OXA_OUTPUT_FULL
// (status line, headers and body) or OXA_OUTPUT_BODY (oxaresponse.h). *ppHeadCopy and *ppBodyCopy are
// copies of the request texts for the request log: when an entry is made it
// takes them over (the holders are cleared), otherwise they stay with the
// caller. clientAddress decides the client rights.
int oxaServerHandleRequest(char **ppHeadCopy, char **ppBodyCopy, StringBuffer *body,
                           OxaServer *server, int threadIndex, const char *clientAddress,
                           OxaRequest *request, OxaWriteCallback write, void *writeContext,
                           int outputMode);

// 1 when a client of these rights may use the action (permission 0 needs a
// query client, 1 an admin client, others either), else 0 (also for NULL).
int oxaServerClientMayUse(const OxaAction *action, int isAdmin, int isQuery);

// Checks the rights, takes the action lock, checks the required parameters
// and calls the handler. *forbidden stays as given (1) unless the client may
// use the action; *raw takes the action's raw flag; *status the handler's
// result for an action that returns status, else -1. 0.
int oxaServerDispatchAction(int isAdmin, int isQuery, OxaServer *server, OxaRequest *request,
                            StringBuffer *body, OxaResponse *response, OxaAction *action,
                            char **ppExtra, int *forbidden, int *raw, int *status);

// Write callback writing to an open file: nonzero when every byte was written.
int oxaResponseWriteToFile(const char *bytes, int32_t length, void *file);
