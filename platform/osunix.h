// osunix: the pieces of local (Unix stream) sockets that the pipes and the
// window endpoints share: connecting to a socket file with a bounded wait for
// room in a full listener queue, and the peer check that admits only
// processes of this user (or root). Thread-safe; no state.
#pragma once

#include <cstdint>

// Connects a new close-on-exec socket to the socket file at path. waitMs
// bounds the wait for room when the listener's queue is full (0: do not wait,
// < 0: without limit); that wait ends with EAGAIN. Returns 0 with the
// descriptor in *pFd, or -1 with errno set (nothing left open).
int osUnixConnect(const char *path, int32_t waitMs, int *pFd);

// 1 when the peer of a connected socket runs as this process's user or as
// root (its id in *pUid when given), 0 when not or when the kernel cannot
// tell.
int osUnixPeerAllowed(int fd, uint32_t *pUid);
