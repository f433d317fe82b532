// zelhandle: the client library's handle, ZelHandle, which says where an
// indexing server is (host, query port, index port), how requests travel
// (GET or POST, proxy, time-outs, throttle, request-path scrambling), who
// the caller is (user parameters appended to every request) and whether
// index commands are written to command files instead of being sent.
// Every request function of the library takes a handle as its first
// argument; the engine keeps one for the loopback address.
//
// Ownership: the record belongs to the caller (static or heap). The strings,
// the scrambling-mode integer, the result cache and its lock belong to the
// handle and are released by zelDestroyZel or replaced by their setter.
// zelCreateZel overwrites every field without releasing anything: call it on
// a fresh (zeroed) handle or after zelDestroyZel.
//
// Threads: a handle has no lock of its own; setters and zelDestroyZel must
// not run while another thread uses the handle. Requests only read it.
//
// Results: 1 for success, ZEL_ERR_BAD_ARGUMENT (-105) for a missing or bad
// argument; a failing setter changes nothing. Allocation failures of the
// setters are not reported (the field is then left NULL).
#pragma once

#include <cstdint>

struct ConfigFile;
struct ClientCache;
struct OsCriticalSection;

// Results.
constexpr int ZEL_OK = 1;                  // done
constexpr int ZEL_ERR_BAD_ARGUMENT = -105; // missing or bad argument

// Size of the host and proxy text fields; texts hold at most 49 characters.
constexpr int ZEL_HOST_SIZE = 50;

// Room the user-parameter keys and the terminator need beyond the values.
constexpr int ZEL_USER_PARAMETER_ROOM = 30;

// The handle, in its field order.
struct ZelHandle {
  char host[ZEL_HOST_SIZE];        // the server; every request goes here
  char secondHost[ZEL_HOST_SIZE];  // kept, not used by requests
  int32_t queryPort;               // requests of kind 2 (queries, information)
  int32_t indexPort;               // requests of kind 1 (index commands)
  int32_t oxaPort;                 // the server's action port, kept for the caller
  int32_t timeout1;                // first time-out of the HTTP client (60)
  int32_t timeout2;                // second time-out of the HTTP client (1000)
  char *user;                      // "&user=", owned or NULL
  char *password;                  // "&pass="
  char *group;                     // "&group="
  char *domain;                    // "&domain="
  int32_t usePost;                 // nonzero: every request is a POST
  char proxyHost[ZEL_HOST_SIZE];   // empty: no proxy
  int32_t proxyPort;
  char proxyUser[ZEL_HOST_SIZE];
  char proxyPassword[ZEL_HOST_SIZE];
  int32_t *scrambleMode;           // request-path scrambling mode, owned; NULL: none
  ClientCache *cache;              // the client result cache, or NULL
  OsCriticalSection *cacheLock;    // guards the cache, owned, or NULL
  int32_t throttle;                // bits per second of uploads, 0: none
  int32_t indexToFile;             // index commands go to command files
  char *indexDirectory;            // directory of the command files, owned or NULL
};

extern "C" {

// Fills the handle (see the header's note on overwriting). Only the second
// host given: both host fields take it; only the host given (second NULL):
// both take the host; else each its own (an empty second host stays empty).
// ZEL_ERR_BAD_ARGUMENT when both are NULL or empty, or a host text has 50
// characters or more (it would not fit); the handle is then unchanged.
int zelCreateZel(ZelHandle *handle, const char *host, const char *secondHost, int32_t queryPort,
                 int32_t indexPort);

// Opens the file read-only and fills the handle from the section
// (zelclientHandleFromSection). ZEL_ERR_BAD_ARGUMENT when it cannot be opened.
int zelCreateZelFromConfigFile(ZelHandle *handle, const char *fileName, const char *section);

// Fills the handle from a section: "ZelHost", else "Host", else "IPAddress";
// "QueryPort", else "Port"; "IndexPort"; "ZelRequestMethod"; the proxy from
// "ZelProxyHost", "ZelProxyPort", "ZelProxyUser" and "ZelProxyPass" (stored
// encoded). The result of zelCreateZel; ZEL_ERR_BAD_ARGUMENT for a NULL
// configuration or section.
int zelclientHandleFromSection(ZelHandle *handle, const ConfigFile *cfg, const char *section);

// Both values, neither 0.
int zelSetHTTPTimeOut(ZelHandle *handle, int32_t timeout1, int32_t timeout2);
// A port of 1 or more.
int zelSetOXAPort(ZelHandle *handle, int32_t port);
// The flag becomes 1 for nonzero on, else 0; an unset index directory
// becomes an empty one.
int zelSetIndexToFile(ZelHandle *handle, int32_t on);
// Replaces the index directory by a copy (NULL stays NULL); a NULL handle
// is ignored and gives 1.
int zelSetIndexDir(ZelHandle *handle, const char *directory);
int zelSetThrottle(ZelHandle *handle, int32_t bitsPerSecond);
// A NULL host or one of 50 characters or more changes nothing and gives 1;
// otherwise host and port are stored, user and password each when shorter
// than 50 characters, else (and when NULL) emptied.
int zelAddProxySettings(ZelHandle *handle, const char *proxyHost, int32_t proxyPort, const char *proxyUser,
                        const char *proxyPassword);
// Replaces the scrambling-mode integer by a new one holding mode.
int zelSetEncryption(ZelHandle *handle, int32_t mode);
// Each non-NULL argument replaces its field by a copy; NULL leaves it.
int zelSetUserParameters(ZelHandle *handle, const char *user, const char *password, const char *group,
                         const char *domain);

// 30 plus the lengths of the set values (30 for a NULL handle).
int32_t zelGetUserParameterLength(const ZelHandle *handle);
// Appends "&user=", "&pass=", "&group=", "&domain=" with the set, non-empty
// values to the text in buffer, which must have zelGetUserParameterLength
// bytes to spare. Nothing for a NULL handle or buffer.
void zelDoUserParameters(const ZelHandle *handle, char *buffer);
// New text (free to release): the path followed by the user parameters;
// NULL for a NULL handle or path or when memory runs out. The kind is not used.
char *zelCreateRequest(const ZelHandle *handle, int32_t kind, const char *path);

// Frees the owned fields and empties the handle (see the header's note).
// The record stays with the caller and may be created again.
int zelDestroyZel(ZelHandle *handle);

}  // extern "C"
