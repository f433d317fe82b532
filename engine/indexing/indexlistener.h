// indexlistener: the index listener, the thread that takes index commands
// from the index pipe "\\.\pipe\tamrix_pzelindex" (<runtime dir>/
// tamrix_pzelindex, a local stream socket: only peers of the server's own
// user or root are served) and puts them into the index queue. One request
// per connection, one connection at a time; the command runs later, in the
// indexer loop. Both a bare command line ("/ZELSYNC") and an HTTP request
// line ("GET /ZELSYNC HTTP/1.1", as curl sends it) work: the command is the
// first line from its first '/'.
//
// Replies: "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n" and one of
// "\n\nINDEXID=%d\n\n\n", "\n\nCONNECTION NOT AUTHORIZED\n\n\n",
// "\n\nSERVICE IS CURRENTLY PAUSED\n\n\n", "\n\nINSUFFICIENT DISK SPACE\n\n\n"
// (also when the command's spill file cannot be written, so nothing was
// queued), "\n\nBADLY FORMATTED REQUEST\n\n\n" (no '/', a failed read, or a
// request of more than 65,535 bytes, which is never cut and queued).
//
// The command name is parsed once, with the indexer's own parser: a
// ZELSHUTDOWN command starts the stop and a ZELINITIAL command gets id 1; a
// path that merely holds those words is an ordinary command. Scrambled
// paths are decoded only when the command begins with "/VORN".
//
// Threads: the listener is slot 1; it shares only the queue (its critical
// section) with the other threads and reads the engine flags.
#pragma once

#include <cstddef>
#include <cstdint>

// The pipe's name and the request limit.
constexpr const char *INDEXLISTENER_PIPE_NAME = "tamrix_pzelindex";
constexpr int64_t INDEXLISTENER_MAX_REQUEST = 65535;
constexpr uint32_t INDEXLISTENER_STACK_SIZE = 128000;

// The reply texts (after the HTTP head).
constexpr const char *INDEXLISTENER_REPLY_ID = "\n\nINDEXID=%d\n\n\n";
constexpr const char *INDEXLISTENER_REPLY_NOT_AUTHORIZED = "\n\nCONNECTION NOT AUTHORIZED\n\n\n";
constexpr const char *INDEXLISTENER_REPLY_PAUSED = "\n\nSERVICE IS CURRENTLY PAUSED\n\n\n";
constexpr const char *INDEXLISTENER_REPLY_NO_DISK = "\n\nINSUFFICIENT DISK SPACE\n\n\n";
constexpr const char *INDEXLISTENER_REPLY_BAD_REQUEST = "\n\nBADLY FORMATTED REQUEST\n\n\n";

// Handles one request of length bytes (a negative length: the read failed)
// with the client list: writes the reply text into reply (at least 64
// bytes). 1 when a command was accepted (queued, or read-only), else 0.
int indexlistenerHandleRequest(const char *request, int64_t length, const char *clients, char *reply,
                               size_t replySize);

// The thread body: serves the pipe until the shutdown flag is set.
uint32_t indexqueueListenerThread(void *unused);

// Starts the listener thread ("Error: Unable to create instruction thread"
// when it cannot be started; the start-up goes on).
void engineStartIndexListener();

// Wakes the listener and waits for its end (tests, and a stop that wants
// the pipe gone). The shutdown flag must be set first.
void engineStopIndexListener();
