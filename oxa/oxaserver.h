// oxaserver: the action server object. A server is created once from its
// configuration ([SERVER], [PATHS] TEMPLATEDIRECTORY, [OXAEncryption],
// [OXAModules]), receives its application's actions (oxaaction.h), and is
// then run on a thread of the application: the run adds the built-in actions,
// binds the action pipe, starts one pipe worker per worker slot (oxapipe.h)
// and blocks until the workers end.
//
// Ownership: the server object lives until the process ends; the first
// server created from configuration is process-wide (later calls return it).
// Creation and registration run on one thread before the run; during the run
// workers share the server read-only except for the counters and tables that
// carry their own locks. Results: 0 or the negative codes below.
#pragma once

#include <cstdint>

#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxatypes.h"

struct ConfigFile;

// Result codes of the server functions beyond the shared ones of oxatypes.h
// (OXA_ERROR_FAILED -1, OXA_ERROR_BAD_ARGUMENT -3, OXA_ERROR_NO_MEMORY -7).
constexpr int OXA_ERROR_BIND = -4;             // the action pipe or the workers could not be started
constexpr int OXA_ERROR_VERSION = -11;         // version information incomplete at run
constexpr int OXA_ERROR_TEA_KEYS = -14;        // CommsEncryptionTEAKeys is not four non-zero numbers
constexpr int OXA_ERROR_ENCRYPTION_TYPE = -15; // CommsEncryptionType names no supported cipher
constexpr int OXA_ERROR_MODULE = -16;          // an external module could not be loaded
constexpr int OXA_ERROR_DUPLICATE = -17;       // an action of that name is registered already

// The library version text: "3.0.6." and the revision of the server source.
constexpr const char *OXA_SERVER_VERSION = "3.0.6.332";
// The pipe every action server of this system is served on.
constexpr const char *OXA_PIPE_NAME = "\\\\.\\pipe\\tamrix_pzeloxa";
// Directory external action modules are loaded from.
constexpr const char *OXA_MODULE_DIRECTORY = "oxamodules";

// --- external action modules ------------------------------------------------
// A module is a shared library exporting
//   extern "C" int fnOxaInitialize(OxaModuleTable *table);
// which fills slots of the table and returns 0. The layout is fixed: modules
// are built against it separately.

// One action a module offers.
struct OxaModuleAction {
  const char *name;        // action name (empty or NULL: slot unused)
  int32_t reserved;        // passed on to oxaActionCreate
  int32_t permission;      // 0 query clients, 1 admin clients
  int32_t rawOutput;       // handler output is written without the envelope
  int32_t returnsStatus;   // handler result is the byte count of its extra text
  OxaActionHandler handler;
};

// The readers and writers a module calls (one table serves every module).
struct OxaModuleApi {
  decltype(&oxaResponseAddString) responseAddString;
  decltype(&oxaResponseAddBool) responseAddBool;
  decltype(&oxaResponseAddLong) responseAddLong;
  decltype(&oxaResponseAddInt) responseAddInt;
  decltype(&oxaResponseAddDouble) responseAddDouble;
  decltype(&oxaRequestGetString) requestGetString;
  decltype(&oxaRequestGetBool) requestGetBool;
  decltype(&oxaRequestGetLong) requestGetLong;
  decltype(&oxaRequestGetInt) requestGetInt;
  decltype(&oxaRequestGetDouble) requestGetDouble;
  void (*memFree)(void *block);  // frees the strings the readers return
};

constexpr int OXA_MODULE_SLOTS = 256;

// What a module's fnOxaInitialize receives: 256 slot pointers, each pointing
// at a zeroed OxaModuleAction the module may fill, a reserved word and the API.
struct OxaModuleTable {
  OxaModuleAction *slots[OXA_MODULE_SLOTS];
  int32_t reserved;
  OxaModuleApi *api;
};

typedef int (*OxaModuleInitialize)(OxaModuleTable *table);

// --- creation and settings ----------------------------------------------------

// Creates the server from configuration. *ppConfig may hold an open
// configuration; when it is empty and fileName is given, the file is opened
// into it (the caller keeps it). threadCap >= 0 lowers the worker count.
// 0, or the code of the last failing step; the server exists in *ppServer
// whenever its object could be made (encryption or module failures leave it
// without them).
int oxaServerCreateFromConfig(OxaServer **ppServer, ConfigFile **ppConfig, const char *fileName,
                              const char *idPrefix, int threadCap);
// Creates a bare server with the given worker count: 0; -1 for a count below
// 1 or when the pool cannot be made; -7 without memory.
int oxaServerCreate(OxaServer **ppServer, int workers, int port, const char *explicitHost,
                    const char *idPrefix);

// Setters: 0, or -3 for a missing server or one that has finished running.
int oxaServerSetClients(OxaServer *server, const char *queryClients, const char *adminClients);
int oxaServerSetXmlEncoding(OxaServer *server, const char *encoding);  // -3 for an empty name
int oxaServerSetMaxInputString(OxaServer *server, int32_t length);
int oxaServerSetMaxUploadSize(OxaServer *server, int32_t size);
int oxaServerSetVersionInfo(OxaServer *server, const char *version, int32_t build,
                            const char *buildDate);  // -3 unless all three are given
int oxaServerSetName(OxaServer *server, const char *name);  // -3 for an empty name
int oxaServerSetAttachCallback(OxaServer *server, OxaAttachCallback callback, void *context);
// -3 for a missing server or callback.
int oxaServerSetLogCallback(OxaServer **ppServer, OxaLogCallback callback);


// --- running ------------------------------------------------------------------

// Adds the built-in actions, binds the action pipe, starts the workers and
// waits until they have all ended (the service stopped, or oxaServerStop).
// Servers of one process share the pipe (oxapipe.h).
// 0; -3 no server; -11 version information incomplete; -4 when the pipe
// cannot be bound or the workers cannot be started.
int oxaServerRun(OxaServer *server);

// Asks a running server to end: its workers stop after the request they
// serve, and workers waiting for a client are woken. Safe from any thread,
// also before or after the run; 0, -3 for a missing server.
int oxaServerStop(OxaServer *server);

// The server created from configuration, or NULL.
OxaServer *oxaServerGetConfigured();
// Frees a server that is not running, with its actions, tables and module
// tables (not the configuration, which stays with its opener); clears the
// holder. Servers normally live until the process ends; tests free theirs.
void oxaServerDestroy(OxaServer **ppServer);

// Forgets the server created from configuration, so that the next
// oxaServerCreateFromConfig creates a new one (the old object is kept).
// For tests that create servers from several configurations.
void oxaServerForgetConfigured();
