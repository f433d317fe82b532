// oxaclientexec: sending one OxaCommand to the action server an
// OxaConnection describes (oxaclient.h) and turning its answer into an
// OxaResult tree. The request is a GET path or a POST body (plain or
// multipart), optionally enciphered as a TEA message blob ("ACTION=ENCRYPTED");
// failed sends are tried again, spaced out; an optional per-connection
// response cache keeps replies under the MD5 of the request. Replies are
// parsed with expat into one result node per element, in the document's own
// encoding; a reply that is no XML still yields a result: an error subtree
// plus the raw text as "OXAO DATA".
//
// Encryption needs all four key words "OXAO SECKEY1" to "OXAO SECKEY4" on the
// connection (decimal, 1 to 4294967295): without them nothing is sent and the
// reason is left on the connection as "OXAO ERROR". No key is built in.
//
// Conversion tables for replies in other encodings come from the archive the
// program carries (langfilesLoadTables); nothing is written into the current
// directory.
//
// Threads: executes on different connections may run at once; the response
// caches are reached under the client lock. Nothing here logs. Results are
// the OXA_CLIENT_ codes of oxaclient.h.
#pragma once

#include <cstdint>

#include "oxa/oxaclient.h"

struct TeaKey;

// The option text naming the one cipher there is.
constexpr const char *OXA_CLIENT_ENCRYPTION_TEA = "OXAO ENCRYPTION TYPE TEA";

// Largest response cache a connection gets ("OXAO CACHE SIZE" is cut to it).
constexpr int32_t OXA_CLIENT_CACHE_MAX = 100000;

// Sends the command over the connection and parses the reply into *result
// (which must hold NULL): 0 with a result tree; -9 with an error result (the
// reply is no XML); -1 in every other case (wrong kinds, missing host, port or
// command text, encryption refused or failed, no reply after all attempts),
// with no result and the reason in the connection's "OXAO ERROR".
int oxaClientExecute(OxaConnection *connection, OxaCommand *command, OxaResult **result);

// Parses a reply (trimmed; retried with control bytes, then bytes above 127,
// blanked) into *result (which must hold NULL): 0 and the tree; -9 and an
// error result; -1 for a bad holder or a missing or empty reply. The root
// carries the reply text as trimmed and blanked in "OXAO DATA".
int oxaClientParseReply(OxaResult **result, const char *reply);

// The document element of the text as a result tree; NULL when the text is
// empty, declares an encoding that has no encoding id or cannot be
// converted, or is not well-formed.
OxaResult *oxaClientParseXml(const char *text);

// The deciphered document of an encrypted reply into *out (which must hold
// NULL): 0; -1 when an argument is missing or the reply holds no encrypted
// parts; -11 when a part fails to decipher; -3 no memory.
int oxaClientEncryptedReply(const TeaKey *key, const char *reply, char **out);

// Appends an "error" element with "errorid", "errorstring",
// "errordescription" and "errorcode" children to a result node: 0; -1 for a
// node of another kind or a missing or empty text; -3 no memory.
int oxaClientAddErrorNode(OxaResult *result, const char *errorId, const char *errorString,
                          const char *description, const char *errorCode);

// One HTTP exchange: the reply body (new string), or NULL when an argument is
// missing, the exchange failed or the body is empty. The path is the command
// text (after a '/' unless it begins with one), for GET followed by the
// request text; POST sends the request text as the body.
char *oxaClientSend(const char *host, int32_t port, const char *commandText, const char *requestText,
                    int post, int multipart, int32_t timeoutSeconds, int32_t proxyPort,
                    const char *proxyHost, const char *proxyUser, const char *proxyPassword);

// The request texts execute builds from a command (new strings, NULL when
// memory is exhausted): the query text of its parameters, and the multipart
// body with the boundary of the given time.
char *oxaClientBuildQuery(const OxaCommand *command);
char *oxaClientBuildMultipart(const OxaCommand *command, int64_t seconds);

// The cache key of a request: the lower-case MD5 hex text of
// "command:host:port:request:post:multipart" (new string).
char *oxaClientCacheKey(const char *commandText, const char *host, int32_t port, const char *requestText,
                        int post, int multipart);

// The pause before attempt n + 1 after n failed attempts, in milliseconds.
int32_t oxaClientRetryDelay(int32_t failedAttempts);

// For tests: replaces the pause between attempts (NULL restores sleeping).
typedef void (*OxaClientSleepFn)(int32_t ms);
void oxaClientSetSleepHook(OxaClientSleepFn sleep);
