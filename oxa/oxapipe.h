// oxapipe: the named-pipe transport of the action server. Each worker slot of
// a server's pool runs oxaPipeWorker: it waits for one client on the action
// pipe, reads one request message (at most 127999 bytes), has it handled into
// a reply buffer and writes the whole reply back before it closes the
// connection. Every pipe client is local: its address is "127.0.0.1", and the
// pipe itself admits only peers of this user (platform/ospipe.h).
//
// oxaPipeStartThreads is the thread-group start shared with the service
// shell's control threads: one thread per slot of a SocketListener, each
// given its ListenerConnection record. Workers end when the service stops,
// when the pool's stop flag is set, or when the pipe is shut down.
#pragma once

#include <cstdint>

#include "foundation/plat.h"

struct ListenerConnection;
struct OxaServer;
struct SocketListener;
struct StringBuffer;

// Read buffer of one connection and the most a request may carry.
constexpr int32_t OXA_PIPE_BUFFER_SIZE = 128000;
constexpr int32_t OXA_PIPE_MAX_REQUEST = OXA_PIPE_BUFFER_SIZE - 1;

// Starts one thread per slot of the pool on routine, each with its slot
// record as argument. host, reserved, port, stackSize and callerWord are kept
// for the callers' form (the pool's default thread attributes apply). The
// pool, or NULL for a missing pool or when a thread could not be started:
// the threads already started are then stopped and waited for, and the pool
// is destroyed.
SocketListener *oxaPipeStartThreads(SocketListener *pool, const char *host, int reserved, int port,
                                    ThreadStartRoutine routine, uint32_t stackSize, int callerWord);

// The worker thread routine of an action server's slot (arg: its
// ListenerConnection record). Returns 0 when it ends.
uint32_t oxaPipeWorker(void *slot);

// The write callback of pipe requests: appends up to length bytes (stopping
// at a NUL byte) to the reply StringBuffer; 1, or 0 when the buffer could
// not grow (the reply is lost: the response then counts as failed).
int oxaPipeWriteOutput(const char *bytes, int32_t length, void *reply);

// Whether the service is running: serviceIsRunning of the service shell,
// unless a test set its own check (setting NULL restores the shell's). Tests
// that run a server without the service shell use it.
int oxaPipeServiceRunning();
void oxaPipeSetRunningCheck(int (*check)());

// Records which server and slot index a pool record belongs to (the pool
// records carry no server of their own). Rebinding a record replaces it.
void oxaPipeBindSlot(const ListenerConnection *slot, int index, OxaServer *server);
// The server and index bound to a record: 1, or 0 when it is not bound.
int oxaPipeFindSlot(const ListenerConnection *slot, int *index, OxaServer **server);
// Forgets every record of the pool.
void oxaPipeUnbindPool(const SocketListener *pool);
