// host: what identifies this machine and this installation. The IPv4
// addresses of the local interfaces (read through the platform layer; the
// "SNMP" names are kept from the design, whose address table this replaces)
// and the product UID, a random ten-digit number kept in "uid/uid.dat"
// below the current directory so that one installation always reports the
// same id.
//
// Results are 0 or negative codes as each function says; strings and
// records handed out are malloc'd and freed with the functions named here
// (free for strings). The address functions are thread-safe; the product
// UID is loaded once at start-up and may be read from any thread after.
#pragma once

#include <cstdint>

struct StringList;

// The address source. Always ready on this platform (there is no agent
// library to load and no socket library to start).
struct SnmpContext {
  int32_t ready;  // 1 when queries may be made
};

// The local IPv4 addresses, "%d.%d.%d.%d" each, in ascending order.
struct SnmpResult {
  int32_t count;
  char **addresses;  // count owned strings
};

// Most addresses one query reports.
constexpr int HOST_MAX_ADDRESSES = 100;

// Creates a ready context in *ppCtx (which must hold NULL): 0, -1 for a bad
// holder, -2 when memory is exhausted.
int hostSnmpInit(SnmpContext **ppCtx);

// Frees the context and clears the holder; accepts NULL.
void hostSnmpFree(SnmpContext **ppCtx);

// Lists the addresses into a new record in *ppResult (which must hold
// NULL): 0 (also with no address), -1 for a bad argument or a context that
// is not ready, -2 when memory is exhausted or the list cannot be read.
int hostSnmpQuery(SnmpContext *ctx, SnmpResult **ppResult);

// Frees the record and its strings and clears the holder; accepts NULL.
void hostSnmpFreeResult(SnmpResult **ppResult);

// Creates a StringList of the addresses in *ppList (which must hold NULL),
// querying with ctx or, when it is NULL, a temporary context. 0 when there
// was at least one address; -1 when there was none or the query failed (the
// holder stays NULL); -3 when the holder is bad or the list cannot be made.
int hostLocalAddresses(StringList **ppList, SnmpContext *ctx);

// New string with the first address that is neither "127.0.0.1" nor
// "0.0.0.0"; NULL when there is none.
char *hostFirstLocalAddress(SnmpContext *ctx);

// For tests: replaces the platform's address list (same contract as
// osSysGetIpv4Addresses); NULL restores it.
typedef int (*HostAddressQuery)(uint32_t **pAddrs, int *pCount);
void hostSetAddressQuery(HostAddressQuery query);

// Loads the product UID from "uid/uid.dat" or, when that holds none, draws a
// new one and writes it there (ten digits, read-only) with "uid/readme.txt".
// Seeds the random generator from the clock first (the date, the hour, the
// minute and the high-resolution clock all change the id drawn). Returns the
// UID; 0 when none could be drawn or kept (the id file cannot be written;
// logged to the global log), so that an id that would change with every start
// is never reported.
uint32_t hostLoadProductUid();

// New string with the loaded UID written with "%010u" (0000000000 before
// hostLoadProductUid); NULL when memory is exhausted.
char *hostProductUidText();
