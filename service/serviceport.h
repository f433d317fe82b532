// serviceport: the service control port, started by the service shell before
// the application runs when [Service] ServicePort is 1 or more. It is a group
// of two control threads and, with ServiceOXAMode on, the action server
// "SERVICEPORT" with the service control actions (serviceaction.h) on the
// application's action pipe (the pipe's listener is shared: each request
// reaches the server that holds its action, the application's first).
//
// No listening socket is opened: what the control threads do is wait until
// a stop has completed, then carry out the shell's final duties (the stop
// callback, the stopped poll, the pid file) and end the process with 0.
// Thread-safe; the group and the server live until the process ends.
#pragma once

#include <cstdint>

struct OxaServer;
struct ServiceCallbacks;
struct SocketListener;

// The control server's worker count and identity.
constexpr int SERVICE_PORT_WORKERS = 5;
constexpr const char *SERVICE_PORT_ID_PREFIX = "SERVICEPORT";
constexpr const char *SERVICE_UTILS_VERSION = "4.6.0";
constexpr int32_t SERVICE_PORT_BUILD = 310;
constexpr const char *SERVICE_PORT_BUILD_DATE = "Feb 18 2005";

// Starts the control port: 0. Nothing unless the service port is enabled in
// the shell's table. A group that cannot be started ends the process
// (serviceExit (1)) after "Service Control Thread couldn't bind ...".
int serviceControlPortStart();

// The control thread routine (arg: the thread's ListenerConnection record).
// Never returns: it ends the process after the stop.
uint32_t serviceControlThread(void *connection);

// The control thread group, NULL while no control port runs.
SocketListener *serviceControlGroup();

// Lets the SERVICEPORT server's run end before the process does, so that
// it lets go of the shared action pipe: asks its workers to stop (after a
// completed stop they end by themselves) and waits up to ms milliseconds for
// the run to end. A run not yet begun does not begin. Nothing on one of the
// server's own workers, or when the server does not run. Any thread.
void serviceControlServerEnd(int ms);

// Starts servicePortServerThread on a thread with a 1 MB stack (its handle is
// not kept) and waits (up to 5 s) until its first worker serves, or its run
// has ended, so that the control actions are served when the application runs.
void servicePortServerStart(ServiceCallbacks *table);
// Creates, sets up and runs the SERVICEPORT server: 0 when its run ended.
uint32_t servicePortServerThread(void *table);
// The server object: 5 workers, service port + 1, ServiceHost,
// "SERVICEPORT", a no-op attach callback; NULL when it cannot be made.
OxaServer *servicePortServerCreate(ServiceCallbacks *table);
