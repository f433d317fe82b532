// eventlog: reports to the system event log under an event source (the
// service shell's product name, or the program name for event-log streams).
// On this platform the event log is syslog (platform/ossyslog), so the
// source is the syslog identity and no message library or source
// registration is needed. A writer keeps no open handle between calls.
// An EventSink is the event-log outlet of a log stream set: it maps stream
// levels to event ids and formats messages. Objects are made into holders
// that must hold NULL, and freed with their free/close call (holder cleared).
#pragma once

#include <cstdint>

// Event ids and the event types they are reported as.
constexpr int EVENTLOG_ID_SUCCESS = 1000;        // success (notice)
constexpr int EVENTLOG_ID_ERROR = 1001;          // error
constexpr int EVENTLOG_ID_WARNING = 1002;        // warning
constexpr int EVENTLOG_ID_INFORMATION = 1003;    // information
constexpr int EVENTLOG_ID_AUDIT_SUCCESS = 1004;  // audit success; other ids: audit failure

// Results of the eventsink operations.
constexpr int EVENTSINK_OK = 0;              // done
constexpr int EVENTSINK_ERR_ARGUMENT = -1;   // missing argument, sink not ready or already open
constexpr int EVENTSINK_ERR_MEMORY = -2;     // no memory
constexpr int EVENTSINK_ERR_EVENTLOG = -12;  // the event log refused the call

// Longest formatted sink message in bytes.
constexpr int EVENTSINK_MESSAGE_MAX = 8096;

struct EventLogWriter {
  char *sourceName;  // owned copy; the syslog identity
  int ready;         // set when the event log can be written
};

struct EventSink {
  EventLogWriter *writer;  // owned
  int ready;
};

// Makes the writer in *out when it holds none, and keeps a copy of the source
// name. 1 when the writer is ready and the source name is not empty; else 0
// (a writer this call made is then freed and *out stays NULL).
int eventlogInit(EventLogWriter **out, const char *sourceName);

// Reports text (as it stands, never as a format) as one event of the id.
// 1 without effect when the writer is not ready; 0 for a NULL writer, a NULL
// or empty text or a failed report; else 1.
int eventlogReport(EventLogWriter *writer, int eventId, const char *text);

// Frees the writer and its source name and clears the holder.
void eventlogFree(EventLogWriter **writer);

// Opens a sink reporting under the source name: 0, -1 (a missing argument,
// or *out already holds a sink), -2, -12 (eventlogInit failed).
int eventsinkOpen(EventSink **out, const char *sourceName);

// Formats the message (at most EVENTSINK_MESSAGE_MAX bytes) and reports it
// with the event id of the level: 2 error, 4 warning, 8 information, any
// other level success. 0, -1 (no sink, sink not ready, no or empty format),
// -12 (the report failed).
int eventsinkWrite(EventSink *sink, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));

// Closes the sink and clears the holder: 0, -1 (no sink).
int eventsinkClose(EventSink **sink);
