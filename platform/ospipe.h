// ospipe: local message pipes between processes of one user. A pipe named
// NAME (or "\\.\pipe\NAME") is a Unix stream socket <runtime dir>/NAME, mode
// 0600. One request and one reply travel per connection: the server reads one
// message, writes the whole reply and closes.
//
// Reading one message: a request whose first line is an HTTP request line
// ("GET /x HTTP/1.1") is read up to the blank line that ends its head plus
// Content-Length bytes of body, so that clients that keep the connection open
// (curl, any HTTP client) are served; any other message is read until the
// client shuts down its writing side. Never more than the caller's buffer,
// and never longer than the time-out, so a silent client cannot hold a worker.
//
// Only peers of this process's own user id, or root, are accepted (the
// kernel's SO_PEERCRED); others are closed at once. Several threads may accept
// on one server at the same time; each connection belongs to one thread.
// Functions return OS_OK or a negative OS_ERR_* code with the reason in the
// thread's last error (platform/oserror.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct OsPipeServer;
struct OsPipeConn;

// Default time-out for reading one message, in milliseconds.
constexpr int32_t OS_PIPE_READ_TIMEOUT_MS = 10000;

// Full socket path of a pipe name into buf (NAME, or the last part of
// "\\.\pipe\NAME"); OS_ERR_ARG when the name is empty, holds '/' after the
// prefix, or the path would not fit.
int osPipePath(const char *name, char *buf, size_t size);

// Creates the listening socket of a pipe. A stale socket file left by a
// process that is gone is replaced; a pipe another live server listens on
// gives OS_ERR_BUSY (Win32 ERROR_PIPE_BUSY).
int osPipeServerCreate(const char *name, OsPipeServer **ppServer);

// Closes the listening socket and removes its file. Accepts NULL.
void osPipeServerDestroy(OsPipeServer **ppServer);

// Waits for the next client (timeoutMs < 0: without limit). OS_ERR_TIMEOUT
// when none came; OS_ERR_SYSTEM when the server was shut down.
int osPipeServerAccept(OsPipeServer *server, int32_t timeoutMs, OsPipeConn **ppConn);

// Wakes every thread blocked in osPipeServerAccept on this server; from then
// on accepts fail with OS_ERR_SYSTEM. For shutting down worker pools.
void osPipeServerShutdown(OsPipeServer *server);

// Reads one message (see above) into buf, at most size bytes. Returns the
// number of bytes read (0 for an empty message) or a negative code. A message
// that is not complete is never returned: OS_ERR_TIMEOUT when the time-out
// ran out first (also for a silent client), OS_ERR_SYSTEM with EPROTO when
// the client shut down before the body its head announced, OS_ERR_SYSTEM
// when the connection broke. A message longer than size is cut to size.
int64_t osPipeConnReadMessage(OsPipeConn *conn, char *buf, size_t size, int32_t timeoutMs);

// Writes all bytes; OS_OK or a negative code (a peer that went away is not
// a signal: SIGPIPE is never raised). A peer that takes nothing of the reply
// for as long as the time-out of the last read on this connection (without
// a read: OS_PIPE_READ_TIMEOUT_MS) ends the write with OS_ERR_TIMEOUT.
int osPipeConnWrite(OsPipeConn *conn, const void *data, size_t size);

// The peer's user id.
uint32_t osPipeConnPeerUid(const OsPipeConn *conn);

// Closes the connection. Accepts NULL.
void osPipeConnClose(OsPipeConn **ppConn);

// Client side: connects to the pipe, sends the request, shuts down writing
// and reads the whole reply (until the server closes) into a new malloc'd
// buffer (*pReply, NUL-terminated beyond *pReplyLen). OS_ERR_TIMEOUT when the
// server did not answer in time, or its queue of connections stayed full, or
// it took nothing of the request, for the time-out; OS_ERR_SYSTEM with
// ENOENT or ECONNREFUSED (Win32 ERROR_FILE_NOT_FOUND) when no server listens.
int osPipeClientCall(const char *name, const void *request, size_t requestLen, int32_t timeoutMs,
                     char **pReply, size_t *pReplyLen);
