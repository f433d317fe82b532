// oxaqueue: the asynchronous action queue. QUEUE stores a request in the
// queue file "./queue/queue.cfg" (one section "QUEUEID_<n>" per entry) and
// answers at once with its id; a worker thread of the server runs the queued
// requests one after the other through oxaServerHandleRequest, storing each
// result as "./queue/queueresults/QUEUEID_<n>.xml" when asked to;
// QUEUESTATUS reports the entries and SERVEQUEUERESULTS hands a stored result
// back. Paths are resolved once, against the server's working directory,
// when the queue starts.
//
// What it guarantees:
// - Every change of the queue file is saved through a temporary file renamed
//   over it (configWriteReplace), so a crash leaves the old or the new file
//   whole; a failed save is logged and, for QUEUE, reported to the client
//   (the entry is then not queued).
// - An entry found INPROGRESS at start (its run was cut by a stop or crash)
//   is finished with an error saying so, never run twice. An entry that
//   cannot run (empty QUEUEACTION, a QUEUE of QUEUE) is finished with an
//   error instead of blocking the queue head.
// - Passwords of a queued request are stored masked as the request log masks
//   them (the queued action receives "********"); QUEUESTATUS and
//   SERVEQUEUERESULTS answer only the client that queued an entry, or an
//   admin client.
// - One queue per process: the first server whose run starts the queue owns
//   it; the queue actions of any other server answer "queuecfg not ready".
//   The worker has its own thread-state slot (oxaServerQueueThreadIndex) and
//   calls the server's attach callback when it starts.
//
// Locking: one process-wide recursive lock (the queue lock) guards the queue
// file object; it is never held while a queued request runs. Results: OXA_
// codes of oxatypes.h; handlers as OxaActionHandler.
#pragma once

#include <cstdint>

#include "oxa/oxatypes.h"

// The queue directory, file and result directory, relative to the server's
// working directory.
#define OXA_QUEUE_DIRECTORY "queue"
#define OXA_QUEUE_FILE "queue/queue.cfg"
#define OXA_QUEUE_RESULTS_DIRECTORY "queue/queueresults"

// Milliseconds between two passes of the worker.
constexpr uint32_t OXA_QUEUE_PASS_MS = 2000;

// Opens (or creates) the queue file, finishes the entries a stopped run left
// INPROGRESS, and starts oxaQueueWorker on a thread with a 1 MB stack. 0;
// -3 without a server; -1 when another server owns the queue (nothing is
// started) or the queue file cannot be opened or the thread started (the
// reason is logged).
int oxaQueueStart(OxaServer *server);

// Ends the worker of the server's queue (it finishes the request it runs),
// waits for it and closes the queue file. Nothing for a server that does
// not own the queue.
void oxaQueueStop(OxaServer *server);

// The worker thread routine (arg: the server); returns 0 when the service
// stops or oxaQueueStop asks it to end.
uint32_t oxaQueueWorker(void *server);

// One pass of the worker: runs the first runnable NOTSTARTED entry, then
// cleans finished entries older than the server's clean interval. 1 when an
// entry was run or finished, 0 when there was none, -3 for a server that
// does not own the queue. Tests call it instead of waiting for the worker.
int oxaQueueRunPass(OxaServer *server);

// The handlers of QUEUE, QUEUESTATUS and SERVEQUEUERESULTS.
int oxaQueueActionQueue(OxaServer *server, OxaRequest *request, StringBuffer *body,
                        OxaResponse *response, char **ppExtra);
int oxaQueueActionStatus(OxaServer *server, OxaRequest *request, StringBuffer *body,
                         OxaResponse *response, char **ppExtra);
int oxaQueueActionServeResults(OxaServer *server, OxaRequest *request, StringBuffer *body,
                               OxaResponse *response, char **ppExtra);
