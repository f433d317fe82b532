// oxatypes: the structures that the action server's modules share: the
// name/value node (response tree, attribute, header and parameter lists), the
// data tree, one parsed request, one response with its errors, the write and
// log callbacks, the encryption context, the worker thread states and their
// request-log rings, and the fields of the server object that request
// parsing, replies and the request log read. The server module adds its own
// fields to OxaServer here; nothing else defines these structures.
//
// Ownership: each structure says what it owns; the functions of oxatree.h,
// oxarequest.h, oxaresponse.h and oxareqlog.h create and free them. None of
// these structures has a lock of its own except where a field says so.
#pragma once

#include <cstdint>

#include "foundation/encoding.h"
#include "foundation/rwlock.h"

struct ConfigFile;
struct HashTable;
struct OsLibrary;
struct OsPipeServer;
struct OxaModuleApi;      // the API handed to external modules (server module)
struct OxaModuleTable;
struct SocketListener;
struct Stopwatch;
struct StringBuffer;
struct TeaKey;
struct OxaAction;         // one registered action (action table module)
struct OxaResponseCache;  // the response cache (cache module)
struct OxaRequest;
struct OxaResponse;

// Result codes shared by the action server's functions.
constexpr int OXA_OK = 0;                       // success
constexpr int OXA_ERROR_FAILED = -1;            // general failure (no callback, no node)
constexpr int OXA_ERROR_MISSING = -2;           // a needed argument is missing
constexpr int OXA_ERROR_BAD_ARGUMENT = -3;      // bad or missing argument, malformed request
constexpr int OXA_ERROR_NOT_SUPPORTED = -4;     // the configured cipher is not TEA
constexpr int OXA_ERROR_NOT_FOUND = -5;         // no parameter of that name
constexpr int OXA_ERROR_NO_MEMORY = -7;         // memory exhausted
constexpr int OXA_ERROR_WRITE_FAILED = -12;     // the write callback failed (client gone)
constexpr int OXA_ERROR_TEMPLATE_PAGE = -13;    // a direct template page was written

// Writes length bytes for a reply; returns nonzero on success.
typedef int (*OxaWriteCallback)(const char *bytes, int32_t length, void *context);

// An action's handler: (server, request, body buffer, response, holder of an
// extra text that is written as the whole body and then freed). The result
// is the extra text's length for actions that return status, else ignored.
struct OxaServer;
typedef int (*OxaActionHandler)(OxaServer *server, OxaRequest *request, StringBuffer *body,
                                OxaResponse *response, char **ppExtra);

// Called by every worker thread of a server once when it starts.
typedef void (*OxaAttachCallback)(void *context);

// Receives one log line of the server (level -1 for the server's own lines).
typedef void (*OxaLogCallback)(int32_t level, const char *text);

// One name/value node. Tree nodes (path, name, value, attributes) and the
// attribute and header lists always own their texts. Request parameter and
// header nodes point into the request text or the body text unless owned is
// 1; their path is NULL and attributes is the upload sub-list of a file.
struct OxaTreeNode {
  char *path;               // "a/b" of the containing element; NULL at the top level
  char *name;               // element name, may end in "#{n"; "<>" = the path's element itself
  char *value;              // text (escaped when added to a tree); NULL: no value
  int32_t owned;            // 1: name and value are freed with the node
  OxaTreeNode *attributes;  // attribute list, or the upload sub-list of a parameter
  OxaTreeNode *next;
};

// Request parameters and headers use the node form.
using OxaParam = OxaTreeNode;

// The path-keyed response data tree (oxatree.h). Owns its nodes, the
// encoding name and the conversion context with its table directory.
struct OxaTree {
  OxaTreeNode *first;
  OxaTreeNode *last;               // append cursor; NULL when a node was found, not created
  char *outputEncodingName;        // IANA name of the output encoding, or NULL
  int32_t sourceEncodingId;        // -1: none
  int32_t outputEncodingId;        // -1: none
  ConversionContext *conversion;   // owned, with its table directory
};

// One parsed request (oxarequest.h). Owns the head buffer (through method),
// the lists, and the texts marked owned.
struct OxaRequest {
  int32_t soap;             // the body was a SOAP request that parsed
  int32_t encryptResponse;  // ENCRYPTRESPONSE, or set when the request arrived encrypted
  int32_t post;             // the body was read as POST data
  char *method;             // start of the head buffer (owned: frees the head)
  char *actionName;         // owned
  char *path;               // owned copy of the request target (and "&" + POST body)
  OxaParam *headers;
  OxaParam *params;
  int32_t threadIndex;      // worker serving the request
  int32_t templatesAllowed; // copied from the action record
  char *xmlEncoding;        // owned: XMLENCODING
  char *clientAddress;      // owned; "127.0.0.1" for the pipe
  int32_t multipart;        // a multipart/form-data Content-Type header was present
  OxaAction *action;        // set at dispatch; not owned
};

// One error of a response.
struct OxaError {
  int32_t returnCode;   // OXA_RETURN_... (never 0)
  int32_t number;       // chosen by the handler
  char *text;           // owned
  char *description;    // owned
  int64_t time;         // seconds since 1970 when added
  OxaError *next;
};

// One response (oxaresponse.h). Owns the errors, the tree and the headers.
struct OxaResponse {
  OxaRequest *request;        // not owned
  int32_t writeFailed;        // the write callback failed; nothing more is written
  int32_t soap;               // copied from the request
  int32_t raw;                // write without the envelope
  int32_t headWritten;        // status line, headers and envelope head are out
  OxaWriteCallback write;
  void *writeContext;
  int32_t outputMode;         // 0 status line, headers and body; 1 body only; -100 template page
  OxaError *errors;           // in the order added
  int32_t statusCode;         // HTTP status; 0: 200
  OxaTree *tree;
  OxaTreeNode *headers;       // reply headers (name, value)
  OxaLogCallback log;         // the server's
  int32_t errorsWritten;      // errors of the list already sent by an earlier write of the reply
};

// Cipher types of the encryption context.
constexpr int32_t OXA_CIPHER_NONE = 0;
constexpr int32_t OXA_CIPHER_TEA = 1;

// Encryption of requests and replies; owned by the server.
struct OxaEncryptionContext {
  int32_t allowUnencrypted;  // CommsAllowUnencrypted
  int32_t cipherType;        // OXA_CIPHER_...
  TeaKey *key;               // owned (teaKeyDestroy); NULL: no key set up
};

// Status of an entry of the request log.
constexpr int32_t OXA_LOG_IN_PROGRESS = 0;
constexpr int32_t OXA_LOG_SUCCESS = 1;
constexpr int32_t OXA_LOG_CACHED = 2;     // success served from the cache
constexpr int32_t OXA_LOG_ERROR = 3;      // the response held errors
constexpr int32_t OXA_LOG_FORBIDDEN = 4;

// Entries in each worker's request-log ring.
constexpr int32_t OXA_REQUEST_LOG_SIZE = 1000;

// One served request. Owns its texts.
struct OxaRequestLogEntry {
  int32_t requestId;
  char *actionName;
  char *clientAddress;
  char *requestText;    // the raw head, passwords masked
  char *bodyText;       // passwords masked
  int64_t startTime;    // seconds since 1970
  double duration;      // seconds, microsecond resolution
  int32_t threadIndex;
  int32_t status;       // OXA_LOG_...
};

// The last OXA_REQUEST_LOG_SIZE requests of one worker.
struct OxaRequestLogRing {
  OxaRequestLogEntry entries[OXA_REQUEST_LOG_SIZE];
  int32_t current;      // 0 to OXA_REQUEST_LOG_SIZE - 1
  int32_t written;      // entries written so far
};

// Worker thread status.
constexpr int32_t OXA_THREAD_BUSY = -1;
constexpr int32_t OXA_THREAD_IDLE = 0;

// One worker slot (oxareqlog.h). Owns the ring and the timer.
struct OxaThreadState {
  int32_t status;               // OXA_THREAD_BUSY or OXA_THREAD_IDLE
  const char *actionName;       // the request's action name while busy; not owned
  OxaRequestLogRing *ring;
  Stopwatch *timer;             // named "oxaserver"
};

// The action server (oxaserver.h). Created once from its configuration and
// never freed; during the run its workers share it read-only except for the
// counters and the tables that carry their own locks.
struct OxaServer {
  SocketListener *pool;                // worker pool, one slot per worker; NULL once run ended
  int32_t workerCount;                 // pipe workers
  int32_t port;                        // used in names and messages only
  char *idPrefix;                      // first part of error ids; "" or NULL for none
  char *host;                          // set by the run
  char *explicitHost;                  // EXPLICITHOST, or NULL
  char *queryClients;                  // comma-separated wildcard patterns
  char *adminClients;
  int32_t unescapeRequestLog;          // UNESCAPEGETREQUESTLOG
  int32_t maxInputString;              // stored, not enforced
  int32_t maxUploadSize;               // stored, not enforced
  int64_t startTime;                   // seconds since 1970, the service's start
  int32_t templatesDefault;            // actions registered through the API allow templates
  int32_t xsltEnabled;                 // the XSLT library was loaded
  ConfigFile *config;                  // the configuration the server was made from (not owned)
  int32_t actionCount;
  OxaAction *actions[256];             // registration order
  OxaLogCallback logCallback;          // level -1
  OxaAttachCallback attachCallback;    // called by every worker once when it starts
  void *attachContext;
  char *xmlEncoding;                   // default encoding of the XML declaration
  int32_t queueCleanSeconds;           // QUEUECLEANSECONDS, -1 none
  char *libraryVersion;                // "3.0.6." and the revision
  char *productVersion;                // oxaServerSetVersionInfo
  int32_t buildNumber;
  char *buildDate;
  char *displayName;                   // "OXA Server"
  char *workingDirectory;              // the current directory at creation (owned; NULL when unknown)
  char *templateDirectory;             // absolute
  OxaEncryptionContext *encryption;    // NULL: none
  OxaResponseCache *cache;             // NULL: no response cache
  HashTable *actionTable;              // name -> OxaAction, under tableLock
  RwLock tableLock;
  void *templateCache;                 // response templates
  RwLock templateLock;
  RwLock threadStatusLock;             // written shared by workers, read exclusive
  RwLock requestLogLock;               // the same for the request-log rings
  int32_t startedWorkers;              // incremented atomically by each worker
  OxaThreadState *threadStates;        // workerCount + 1 slots (oxaServerCreateThreadStates)
  int32_t threadStateCount;
  ConfigFile *queueConfig;             // the action queue's
  OxaModuleApi *moduleApi;             // shared by every module
  int32_t moduleCount;
  OxaModuleTable **modules;            // the tables handed to the modules
  OsLibrary **moduleLibraries;         // the loaded module libraries, parallel to modules
  OsPipeServer *pipe;                  // the action pipe while running
  int32_t activeWorkers;               // workers still running (atomic)
};

// Formats the message into at most 1000 bytes and passes it to the server's
// log callback with level -1; nothing without a server or callback.
void oxaServerLog(const OxaServer *server, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
