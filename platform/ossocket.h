// ossocket: TCP sockets of the platform layer (BSD sockets, poll, getaddrinfo).
// Socket handles are file descriptors carried in an unsigned 32-bit value; all
// bits set (OS_SOCKET_INVALID) means none. Every failing call records the
// WinSock code of the failure in a per-thread last-error value (errno mapped:
// EWOULDBLOCK/EINPROGRESS 10035, ECONNRESET/EPIPE 10054, ETIMEDOUT 10060, ...),
// which the foundation's socket module reads and compares against. Sending
// never raises SIGPIPE (MSG_NOSIGNAL). Sockets are created close-on-exec.
// All functions are safe to call from any thread; one socket is used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t OS_SOCKET_INVALID = 0xFFFFFFFFu;

// Options of osSocketSetOption.
enum OsSocketOption {
  OS_SOCKOPT_NONBLOCKING = 1,  // value 1: non-blocking mode
  OS_SOCKOPT_DONTLINGER = 2,   // value 1: close returns at once, data sent in the background
  OS_SOCKOPT_KEEPALIVE = 3,    // SO_KEEPALIVE
  OS_SOCKOPT_REUSEADDR = 4,    // SO_REUSEADDR
  OS_SOCKOPT_DEBUG = 5,        // SO_DEBUG (may be refused without privileges)
  OS_SOCKOPT_RCVBUF = 6,       // SO_RCVBUF in bytes
};

// Event bits of OsPollItem.
constexpr int16_t OS_POLL_READ = 1;   // data, end of stream or a reset can be read
constexpr int16_t OS_POLL_WRITE = 2;  // connected and writable
constexpr int16_t OS_POLL_ERROR = 4;  // a pending error (failed connect, reset)

struct OsPollItem {
  uint32_t socket;
  int16_t events;   // bits asked for
  int16_t revents;  // bits found (only among those asked for)
};

// The calling thread's last WinSock error code (0 none) and its setter.
int osSocketLastError();
void osSocketSetLastError(int code);

// The WinSock code for an errno value (unknown values give OS_WSAEINVAL, invalid argument).
int osSocketErrorFromErrno(int err);

// A new IPv4 TCP socket, or OS_SOCKET_INVALID.
uint32_t osSocketCreateTcp();

// Sets one option; 0, or -1 with the last error set.
int osSocketSetOption(uint32_t s, int option, int value);

// Starts a connection to an IPv4 address (network byte order) and port; 0 when
// connected, -1 otherwise (last error 10035 while a non-blocking connect goes on).
int osSocketConnectIpv4(uint32_t s, uint32_t address, int port);

// Sends or receives up to n bytes: the byte count, 0 at the end of the stream
// (receive), or -1 with the last error set (10035 when it would block).
long osSocketSend(uint32_t s, const void *data, size_t n);
long osSocketRecv(uint32_t s, void *buffer, size_t n);

// Shuts down the sending side; closes the socket. 0, or -1 with the last error.
int osSocketShutdownSend(uint32_t s);
int osSocketClose(uint32_t s);

// Accepts one connection: the new socket (close-on-exec) or OS_SOCKET_INVALID;
// the peer's IPv4 address (network order) and port when the holders are given.
uint32_t osSocketAccept(uint32_t s, uint32_t *peerAddress, int *peerPort);

// The socket's pending error as a WinSock code (0 none), cleared by reading.
int osSocketPendingError(uint32_t s);

// Waits up to timeoutMs (negative: no limit) for the events asked for; the
// number of items with events, 0 on time-out, -1 on failure. EINTR restarts the
// wait with the remaining time.
int osSocketPoll(OsPollItem *items, int count, int timeoutMs);

// Resolves a host name to its first IPv4 address (network order): 0, or the
// WinSock resolution code 11001 (host not found), 11002 (try again), 11003
// (unrecoverable) or 11004 (no address of that kind).
int osSocketResolveIpv4(const char *name, uint32_t *address);

// Test seam: a resolver that replaces getaddrinfo in osSocketResolveIpv4, so
// that tests can make names fail without asking a name server. It returns
// what osSocketResolveIpv4 would. NULL restores the system's resolution.
typedef int (*OsSocketResolveHook)(void *ctx, const char *name, uint32_t *address);
void osSocketSetResolveHook(OsSocketResolveHook hook, void *ctx);

// 1 when the text is a dotted IPv4 address (address written in network order).
int osSocketParseIpv4(const char *text, uint32_t *address);

// Writes the dotted form of an IPv4 address (network order); out holds 16 bytes.
void osSocketFormatIpv4(uint32_t address, char *out);
