// oxareqlog: the request log and the worker thread states of an action
// server. Each worker slot keeps a ring of its last OXA_REQUEST_LOG_SIZE
// requests (what was asked, by whom, when, how long it took, how it ended) and
// its current status; GETREQUESTLOG and THREADSTATUS read them. Every served
// request's duration also goes to the query statistics (qstats.h). This
// module also builds a request's one-line log text, which is the response
// cache's key and carries the switches "log" and "nocache".
//
// Passwords never reach the log: the value of every parameter named
// "password" (any case) is written as "********" in the log text and in the
// stored request and body texts, the mask ending exactly where the request
// parser ends the value.
//
// Locking: each worker writes only its own slot, holding the server's
// request-log or thread-status lock shared; readers of all slots hold the
// lock exclusive. The slot after the pipe workers' slots belongs to the
// asynchronous queue worker, so that its entries and timings never interleave
// with those of a pipe worker. Request ids come from one process-wide atomic
// counter. Results: OXA_ codes of oxatypes.h.
#pragma once

#include <cstdint>

#include "oxa/oxatypes.h"

struct StringBuffer;

// The text that replaces a password.
#define OXA_LOG_MASK "********"

// Creates the thread-state table of the server: workerCount + 1 slots (the
// last for the queue worker), each idle with a zeroed ring and a Stopwatch
// named "oxaserver". 0; -3 for a missing server, a worker count below 1 or a
// table that exists; -7 when memory is exhausted (no table then).
int oxaServerCreateThreadStates(OxaServer *server);

// Frees the table with every entry's texts; nothing when there is none.
void oxaServerFreeThreadStates(OxaServer *server);

// The slot of the asynchronous queue worker (the one after the pipe workers).
int32_t oxaServerQueueThreadIndex(const OxaServer *server);

// Builds the log text of the request into *ppText (a new StringBuffer; the
// holder must hold NULL): "/action=" + the action name lower-cased, then
// "&name=value" for each parameter with a non-empty name and a value (name
// lower-cased, value as received; a password as "********", its value copied
// to *ppMasked, replacing an earlier one); CR and LF become blanks. A
// parameter "log" read as false clears *logSwitch; "nocache" read as true
// sets *noCache when the server has a response cache. The switches are
// otherwise left as they are. 0; -3 for a missing server, request or text
// holder, or a full text holder; -7.
int oxaServerBuildLogText(const OxaServer *server, const OxaRequest *request, StringBuffer **ppText,
                          int *logSwitch, int *noCache, char **ppMasked);

// New copy of a request body (or any text of form data) with the value of
// every parameter named "password" (in form data or a multipart field)
// replaced by "********"; NULL for NULL or when memory is exhausted. The mask
// covers what the request parser takes as the value: from after the '='
// (leading blanks too) to the next '&', CR or LF, blanks inside included.
char *oxaServerMaskPasswords(const char *text);

// oxaServerMaskPasswords for a request head: on its request line a value also
// ends at the " HTTP/" that ends the request's path, as the parser reads it.
char *oxaServerMaskHeadPasswords(const char *head);

// Starts the entry at the slot's current index: a new request id, the start
// time, status 0, copies of the action name and client address, and the two
// texts (masked), which it takes over (the holders are cleared; a holder may
// hold NULL). Starts the slot's timer. 0; -3 (the texts stay with the
// caller) without a table or for a slot out of range.
int oxaServerLogStart(OxaServer *server, int32_t threadIndex, const char *actionName,
                      const char *clientAddress, char **ppRequestText, char **ppBodyText);

// Completes the slot's current entry: the timer's elapsed time becomes its
// duration (and a statistics sample in milliseconds), the status is stored,
// the index moves on (0 after the last) and the written count grows. 0; -3
// without a table or for a slot out of range.
int oxaServerLogEnd(OxaServer *server, int32_t threadIndex, int32_t status);

// The next request id: 1, 2, 3, ... for the whole process.
int32_t oxaServerNextRequestId();

// Sets the slot's status (OXA_THREAD_BUSY or OXA_THREAD_IDLE) and action name
// (not copied: it must live while the slot is busy; NULL when idle). 0; -3
// without a table or for a slot out of range.
int oxaServerSetThreadStatus(OxaServer *server, int32_t threadIndex, int32_t status,
                             const char *actionName);
