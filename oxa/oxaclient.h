// oxaclient: the objects of the action-protocol client, with which this
// program talks to another action server over HTTP. One object kind, the
// OxaClientNode, describes the server to call (kind 1, OxaConnection: host,
// port, retries, time-out, proxy, encryption and cache options), one command
// to send (kind 2, OxaCommand: the action and its parameters) and the parsed
// answer (kind 3, OxaResult: one node per XML element of the reply). Every
// option, parameter and element value is a named text property of a node.
// Sending and reply parsing are in oxaclientexec.
//
// Ownership: a node owns its property and attribute lists with their strings,
// its proxy strings and its response cache; a tree owns all of its nodes, and
// destroying a node destroys its descendants and its following siblings.
// Every string a getter hands out is a new malloc'd copy (free to release).
//
// Threads: nodes carry no lock; one thread uses a connection, command or
// result tree at a time. The response caches are reached only under the
// process-wide client lock (oxaClientLock), so executes on different
// connections may run on different threads. Nothing here logs.
#pragma once

#include <cstdint>

struct LruTable;

// Results.
constexpr int OXA_CLIENT_OK = 0;              // done
constexpr int OXA_CLIENT_ERR_ARGUMENT = -1;   // missing object, name, value or out-parameter; any failed execute
constexpr int OXA_CLIENT_ERR_MEMORY = -3;     // no memory
constexpr int OXA_CLIENT_ERR_ABSENT = -4;     // the property, attribute or node is absent
constexpr int OXA_CLIENT_ERR_EMPTY = -5;      // typed getters: the property is present with an empty value
constexpr int OXA_CLIENT_ERR_UNPARSABLE = -9; // the reply is no XML: an error result stands in for it
constexpr int OXA_CLIENT_ERR_DECRYPT = -11;   // a piece of an encrypted reply failed to decipher

// Node kinds.
constexpr int32_t OXA_CLIENT_CONNECTION = 1;
constexpr int32_t OXA_CLIENT_COMMAND = 2;
constexpr int32_t OXA_CLIENT_RESULT = 3;

// Defaults of a connection.
constexpr int32_t OXA_CLIENT_DEFAULT_RETRIES = 5;
constexpr int32_t OXA_CLIENT_DEFAULT_TIMEOUT_MS = 10000;
constexpr int32_t OXA_CLIENT_MIN_TIMEOUT_MS = 1000;  // smaller time-outs are stored as this

// One item of a property or attribute list.
struct OxaClientProperty {
  char *name;               // owned, never empty
  char *value;              // owned, may be empty, never NULL
  OxaClientProperty *next;  // insertion order
};

struct OxaClientNode {
  int32_t kind;                   // OXA_CLIENT_CONNECTION, _COMMAND or _RESULT
  OxaClientProperty *properties;  // options, parameters, or the element's name, value and raw reply
  OxaClientProperty *attributes;  // attributes of a result element
  OxaClientNode *firstChild;
  OxaClientNode *nextSibling;
  OxaClientNode *lastChild;       // kept so that appending is cheap
  OxaClientNode *parent;
  LruTable *responseCache;        // the connection's response cache (oxaclientexec), or NULL
  int32_t proxyPort;              // proxy settings copied from the options before sending
  char *proxyHost;
  char *proxyUser;
  char *proxyPassword;
};

// The three views of a node.
using OxaConnection = OxaClientNode;
using OxaCommand = OxaClientNode;
using OxaResult = OxaClientNode;

// ---- Objects ----

// A new node of the kind (1 to 3) with empty lists and links into *holder,
// which must hold NULL. 0; -1 for a bad holder or kind, or no memory.
int oxaClientCreate(OxaClientNode **holder, int32_t kind);

// Destroys the node, its descendants and its following siblings with their
// descendants (lists, strings, response caches: emptied entry by entry
// under the client lock) without recursion, and clears the holder. -1 when
// the holder is NULL or empty.
int oxaClientDestroy(OxaClientNode **holder);

// ---- Properties ----

// Setters (node, name, value): -1 when the node or name is missing or empty
// or the value is NULL; -3 no memory; nothing changes on failure. A name the
// list holds already (same case) has its value replaced in place; any other
// name is appended. Under "OXAO COMMAND" a value that neither begins with
// '/' nor contains "ACTION=" (any case) is stored as "ACTION=" + value.
int oxaClientSetString(OxaClientNode *node, const char *name, const char *value);
int oxaClientSetInt(OxaClientNode *node, const char *name, int32_t value);
int oxaClientSetLong(OxaClientNode *node, const char *name, int64_t value);
int oxaClientSetBool(OxaClientNode *node, const char *name, int value);  // "true" / "false"

// Getters (node, name, out): the first item whose name matches without
// regard to case. oxaClientGetString: a new copy into *out; -4 when absent.
// The typed getters read the leading number (no number: 0) or the
// configuration's Boolean words, give -4 when absent and -5 when the value is
// empty, and leave *out untouched then; -1 for missing arguments.
int oxaClientGetString(const OxaClientNode *node, const char *name, char **out);
int oxaClientGetInt(const OxaClientNode *node, const char *name, int32_t *out);
int oxaClientGetLong(const OxaClientNode *node, const char *name, int64_t *out);
int oxaClientGetDouble(const OxaClientNode *node, const char *name, double *out);
int oxaClientGetBool(const OxaClientNode *node, const char *name, int *out);

// The value of a property without copying it (the node's own text, valid
// until the property is replaced), NULL when absent.
const char *oxaClientPeekString(const OxaClientNode *node, const char *name);

// ---- Retries and time-out of a connection ----

// Stores "OXAO RETRIES": -1 for a missing node or n below 1.
int oxaClientSetRetries(OxaClientNode *node, int32_t n);
// The stored number of attempts; 5 when absent or below 1.
int32_t oxaClientGetRetries(const OxaClientNode *node);
// Stores "OXAO TIMEOUT" in milliseconds, at least 1000: -1 when ms is negative.
int oxaClientSetTimeout(OxaClientNode *node, int32_t ms);
// The stored time-out in milliseconds; 10000 when absent, 0 or negative.
int32_t oxaClientGetTimeout(const OxaClientNode *node);

// ---- Attributes of result nodes ----

// Both must be non-empty (-1 otherwise); replace-or-append as for properties.
int oxaClientSetAttribute(OxaClientNode *node, const char *name, const char *value);
// A copy of the value, name matched without regard to case; -4 when absent.
int oxaClientGetAttribute(const OxaClientNode *node, const char *name, char **out);

// ---- Tree links ----

OxaClientNode *oxaClientFirstChild(const OxaClientNode *node);   // NULL for NULL
OxaClientNode *oxaClientNextSibling(const OxaClientNode *node);  // NULL for NULL
// Appends the child after the parent's last child: 0; -1 for NULL arguments.
int oxaClientAddChild(OxaClientNode *parent, OxaClientNode *child);

// ---- Navigation and search ----

// The first following sibling whose "OXAO NODE NAME" equals name exactly,
// or the first following sibling without a name; NULL at the end.
OxaClientNode *oxaClientNextSiblingNamed(const OxaClientNode *node, const char *name);
// Pre-order search of the node, its descendants, then each following sibling
// with its descendants, for the first node whose name, trimmed of blanks,
// tabs, CR and LF, equals the trimmed name without regard to case.
OxaClientNode *oxaClientFindNodeInList(const OxaClientNode *node, const char *name);
// The same search over the node and its descendants only.
OxaClientNode *oxaClientFindNode(const OxaClientNode *node, const char *name);
// New copies of "OXAO NODE NAME" / "OXAO NODE VALUE"; NULL when absent.
char *oxaClientNodeName(const OxaClientNode *node);
char *oxaClientNodeValue(const OxaClientNode *node);
// Finds the node as oxaClientFindNode does (-4 when none; *out untouched);
// *out gets a copy of its value, or of the default when it has no value or an
// empty one (NULL without a default); 0 then. -1 for missing arguments.
int oxaClientGetNodeValue(const OxaClientNode *node, const char *name, char **out);
int oxaClientGetNodeValueDefault(const OxaClientNode *node, const char *name, char **out,
                                 const char *defaultValue);
// 1 when the node is a result and the first node named "response" in it
// holds "success" in any case; else 0.
int oxaClientIsSuccess(const OxaClientNode *result);

// ---- Dump ----

// A new text: the node, its descendants and its following siblings as
// indented XML, one element per line (nameless nodes and their descendants
// are left out). NULL for NULL or no memory; an empty text when nothing has a
// name.
char *oxaClientDumpXml(const OxaClientNode *node);

// ---- The client lock ----

// The process-wide lock around the response caches (creation, lookup, store,
// destruction). Not re-entrant.
void oxaClientLock();
void oxaClientUnlock();
