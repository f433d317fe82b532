// sock: TCP client sockets. Creating and connecting sockets (with a caller's
// ring of host names that recently failed to resolve), sending with time-outs
// and an optional bandwidth limit, receiving whole answers into growing
// buffers, one-shot request/response exchanges, host-name resolution under one
// process-wide lock, WinSock error texts, and the accept pool of a listener.
// Sockets are non-blocking and every wait is bounded by its time-out. A socket
// is an unsigned 32-bit handle; SOCK_NONE (all bits set) means none. Error
// codes are the WinSock ones (10035 would block, 10054 reset, 10060 timed out,
// 11001 host not found ...), read with sockLastError. Buffers and texts handed
// to callers are malloc'd and released with free. A socket is used by one
// thread at a time; the failed-host ring belongs to its caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

struct OsThread;

constexpr uint32_t SOCK_NONE = 0xFFFFFFFFu;

// Option bits of sockCreate.
constexpr int SOCK_OPT_NONBLOCKING = 1;
constexpr int SOCK_OPT_KEEPALIVE = 2;
constexpr int SOCK_OPT_REUSEADDR = 8;
constexpr int SOCK_OPT_DEBUG = 16;

// Results beyond the WinSock codes.
constexpr int SOCK_ERR_KNOWN_BAD_HOST = -10001;  // the host is in the failed-host ring
constexpr int SOCK_SET_SIZE = 64;                // sockets a SockSet holds
constexpr int SOCK_RECV_BUFFER = 6193;           // receive buffer of created sockets
constexpr int SOCK_HOST_RING_SIZE = 12;

// Host names that recently failed to resolve; zero-initialise it, release the
// names with sockHostRingFree.
struct SockHostRing {
  char *slots[SOCK_HOST_RING_SIZE];  // new strings or NULL
  int32_t next;                      // next slot to write, 0-11
};

// A socket set for sockSelect (like a WinSock fd_set).
struct SockSet {
  uint32_t count;
  uint32_t sockets[SOCK_SET_SIZE];
};

// A select time-out.
struct SockTimeval {
  int32_t seconds;
  int32_t microseconds;
};

// Progress callback of receiving: (argument, data so far, length so far).
typedef void (*SockProgressFn)(void *argument, const char *data, int32_t length);

// --- plumbing -------------------------------------------------------------
int sockSetNonBlocking(uint32_t s);
int sockSetDontLinger(uint32_t s);
int sockSetKeepAlive(uint32_t s);
int sockSetReuseAddress(uint32_t s);
int sockSetDebug(uint32_t s);
// recv/send of up to length bytes; -1 without acting when refuse is set.
int sockRecvRaw(uint32_t s, char *buffer, int length, int refuse);
int sockSendRaw(uint32_t s, const char *buffer, int length, int refuse);
// accept: the new socket or SOCK_NONE; the peer's dotted address into peer
// (16 bytes) when given.
uint32_t sockAcceptRaw(uint32_t listening, char *peer);
// select over up to three sets (any may be NULL); on return each set holds only
// its ready sockets. The number ready, 0 on time-out, -1 on failure (10022
// when no set holds a socket, 10038 for a handle that is no socket). The
// highest-socket argument is accepted for the WinSock form and not needed.
int sockSelect(int highest, SockSet *readSet, SockSet *writeSet, SockSet *errorSet,
               const SockTimeval *timeout);
// Adds the socket to each given set that lacks it and has room; raises
// *highest to socket + 1 when lower; returns *highest.
int sockFdSetAdd(int *highest, SockSet *a, SockSet *b, uint32_t s);
int sockFdIsSet(const SockSet *set, uint32_t s);
// Resolves without the host lock: the first IPv4 address (network order), or 0
// with the last error set to the resolution code.
uint32_t sockGetHostByName(const char *name);
int sockLastError();  // the last WinSock error, reset to 0 by reading
void sockSetLastError(int code);

// --- sockets --------------------------------------------------------------
// Creates a TCP socket (receive buffer 6193 bytes, don't-linger, then the
// option bits) into *holder; 0, or -1.
int sockCreate(int unused1, int unused2, int options, uint32_t *holder);
// Trims the host in place and connects. A dotted address is used as it is; a
// name found in the ring fails at once with SOCK_ERR_KNOWN_BAD_HOST; other
// names are resolved (sockResolveHost), and a name error (11001, 11002, 11004)
// puts the name into the ring. 0 when connected or the connection is in
// progress, -1 on failure. With s == SOCK_NONE only resolves and returns -1.
int sockConnect(uint32_t s, char *host, int port, SockHostRing *ring, int unused);
// Closes *holder (sending side shut down first) and sets it to SOCK_NONE; with
// *keep set only forgets it and returns -1. 0 for SOCK_NONE.
int sockClose(uint32_t *holder, const int *keep);
// First IPv4 address of a host (network order), 0 when it cannot be resolved.
uint32_t sockResolveHost(const char *host);
// Replaces each entry of a comma list that is a host name (hostIsName) by the
// dotted form of its first address; addresses, patterns and names that do not
// resolve stay as written. 1 when *holder was replaced (and its old text freed)
// by a non-empty result, else 0 (also for a NULL or empty list).
int sockResolveHostList(const char *list, char **holder);
// 1 for NULL or empty text, or a text with a letter and no '*'; else 0.
int hostIsName(int unused, const char *host);
// New string with the text of a WinSock error code ("Unknown" when not known).
char *sockErrorText(int code);
// Frees the names of the ring and clears it.
void sockHostRingFree(SockHostRing *ring);

// --- sending and receiving --------------------------------------------------
// 0 when everything was sent, else the last WinSock error or -1.
int sockSendThrottled(uint32_t s, int timeout, int unused, const char *data, int length,
                      int refuse, int bitsPerSecond);
int sockSend(uint32_t s, int timeout, int unused, const char *data, int length, int refuse);
// Sends the next count bytes of an open file in pieces; 0, the first send
// error, or -1 when the file gives fewer bytes or memory fails.
int sockSendFileThrottled(uint32_t s, int timeout, int unused, FILE *file, int count,
                          int pieceSize, int refuse, int bitsPerSecond);
// Receives into a new zero-terminated block handed over with its length (also
// on failure); 0 when a receive brought data, else -1. Line mode stops after
// the piece holding an LF; limit -1 means none.
int sockRecvAll(uint32_t s, int timeout, int unused, char **data, int *length, int refuse,
                int lineMode, int limit);
int sockRecvAllProgress(uint32_t s, int timeout, int unused, char **data, int *length,
                        int refuse, int lineMode, int limit, int expected,
                        SockProgressFn progress, void *argument);
int sockRecv(uint32_t s, int timeout, int unused, char **data, int *length, int refuse);
int sockRecvResponse(uint32_t s, int timeout, int unused, int expected, char **data,
                     int *length, int refuse, SockProgressFn progress, void *argument);

// --- one-shot exchanges ---------------------------------------------------
// 0, or the error of the step that failed; the response is a new string.
int sockExchange(const char *host, int port, int timeout, int unused, const char *request,
                 char **response, int unused2);
int sockExchangeBytes(const char *host, int port, int timeout, int unused, int expected,
                      const char *data, int length, char **response, int *responseLength,
                      int unused2, SockProgressFn progress, void *argument, int bitsPerSecond);
int sockExchangeFile(const char *host, int port, int timeout, int unused, int expected,
                     const char *head, int headLength, FILE *file, int fileCount,
                     int pieceSize, const char *trailer, int trailerLength, char **response,
                     int *responseLength, int refuse, SockProgressFn progress, void *argument,
                     int bitsPerSecond);

// --- accept pool ----------------------------------------------------------
// One worker's connection record. The owner fills lock, stopFlag and
// listening from its SocketListener.
struct ListenerConnection {
  uint32_t client;             // accepted socket, SOCK_NONE when none
  int32_t waitOption;
  int32_t acceptOption;        // also the keep flag passed to sockClose
  char *peer;                  // dotted peer address (new string) or NULL
  uint32_t *listening;         // the listener's listening socket
  std::recursive_mutex *lock;  // the listener's lock
  int32_t *stopFlag;           // the listener's stop flag
};

// The accept pool: n workers that take turns accepting on one socket.
struct SocketListener {
  std::recursive_mutex *lock;
  OsThread **threads;      // n thread handles (threadCreate), filled by the owner
  uint32_t *threadIds;     // n thread ids
  ListenerConnection *connections;  // n records
  int32_t workers;
  int32_t keepSocket;      // sockListenerWait leaves the listening socket open
  uint32_t listening;
  int32_t stop;
};

// 0, -1 for a bad argument (n < 1, holder NULL or not empty), -2 out of memory.
int sockListenerCreate(int workers, SocketListener **holder);
// Waits for and accepts one connection (see the implementation); 0, or -1.
int sockAcceptWait(uint32_t listening, int one, int waitOption, int32_t *acceptOption,
                   char **peer, ListenerConnection *conn, int32_t *stopFlag);
// 1 when a connection was accepted into the record, 0 when stopped or failed.
int sockAcceptConnection(ListenerConnection *conn);
void sockConnectionClose(ListenerConnection *conn, int closeSocket);
void sockListenerStop(SocketListener *listener);
// Waits for every worker thread, then closes the listening socket (unless kept).
void sockListenerWait(SocketListener *listener);
void sockListenerDestroy(SocketListener **holder);
