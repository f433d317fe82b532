// ossyslog: the system log of the platform layer (syslog(3)). The program's
// event reports go here. For tests the messages can be redirected into a
// plain file (one line per message) instead of the system log: set the sink
// with osSyslogSetFileSink, or name the file in the environment variable
// TAMRIX_SYSLOG_FILE so that child processes of a test do the same.
// Safe to call from any thread: the calls are serialised by one lock, since
// syslog's identity (openlog) is process-wide.
#pragma once

#include <cstdint>

// Facilities.
constexpr int OS_SYSLOG_USER = 0;  // ordinary messages of the program
constexpr int OS_SYSLOG_AUTH = 1;  // security and audit messages

// Priorities, most severe first.
constexpr int OS_SYSLOG_ERR = 3;
constexpr int OS_SYSLOG_WARNING = 4;
constexpr int OS_SYSLOG_NOTICE = 5;
constexpr int OS_SYSLOG_INFO = 6;

// Writes one message under the identity (the program or product name; an
// empty or NULL identity leaves the system's default). The text is written
// as it stands, never used as a format; trailing CR and LF are dropped.
// Returns 1 when the message was handed on, 0 for a NULL text or when the
// file sink cannot be written.
int osSyslogWrite(const char *ident, int facility, int priority, const char *text);

// Sends every later message to the file at path (appended, one line each:
// "IDENT[PID]: FACILITY.PRIORITY: TEXT") instead of the system log; NULL
// goes back to the system log (or to TAMRIX_SYSLOG_FILE when that is set).
void osSyslogSetFileSink(const char *path);
