/*
 * Reports events to syslog, either directly through an EventLogWriter or through an EventSink,
 * which formats a message and chooses the event id from a stream level. eventsinkWrite passes its
 * text to eventlogReport, which turns the id into a facility and priority. A sink owns its writer,
 * and both are released by eventsinkClose. Nothing here takes a lock.
 */
#include "service/eventlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/str.h"
#include "platform/ossyslog.h"

namespace {

// The syslog facility and priority that stand for an event id's type.
void eventlogMapId(int eventId, int *facility, int *priority) {
  *facility = OS_SYSLOG_USER;
  switch (eventId) {
    case EVENTLOG_ID_SUCCESS: *priority = OS_SYSLOG_NOTICE; break;
    case EVENTLOG_ID_ERROR: *priority = OS_SYSLOG_ERR; break;
    case EVENTLOG_ID_WARNING: *priority = OS_SYSLOG_WARNING; break;
    case EVENTLOG_ID_INFORMATION: *priority = OS_SYSLOG_INFO; break;
    case EVENTLOG_ID_AUDIT_SUCCESS:
      *facility = OS_SYSLOG_AUTH;
      *priority = OS_SYSLOG_INFO;
      break;
    default:  // audit failure
      *facility = OS_SYSLOG_AUTH;
      *priority = OS_SYSLOG_WARNING;
      break;
  }
}

// Levels are compared as whole values, not as bits: 2 gives the error id, but 6 (2 and 4 together)
// counts as success.
int eventsinkLevelToId(int level) {
  switch (level) {
    case 2: return EVENTLOG_ID_ERROR;
    case 4: return EVENTLOG_ID_WARNING;
    case 8: return EVENTLOG_ID_INFORMATION;
    default: return EVENTLOG_ID_SUCCESS;
  }
}

}  // namespace

int eventlogInit(EventLogWriter **out, const char *sourceName) {
  if (!out) return 0;
  // Remembers who made the writer, so that a failed call frees only its own and leaves one passed
  // in by the caller alive.
  bool made = false;
  if (!*out) {
    *out = static_cast<EventLogWriter *>(calloc(1, sizeof(EventLogWriter)));
    if (!*out) return 0;
    made = true;
  }
  EventLogWriter *w = *out;
  if (sourceName) {
    // Copied before the old name is freed, so running out of memory keeps the old name, and the
    // argument may even be the writer's own name.
    char *copy = strDup(sourceName);
    if (!copy) {
      if (made) eventlogFree(out);
      return 0;
    }
    free(w->sourceName);
    w->sourceName = copy;
  }
  // syslog is always there: nothing to look up or register.
  w->ready = 1;
  // Tests the stored name, not the argument: a null sourceName succeeds for a writer that already
  // has a name.
  if (w->sourceName && w->sourceName[0]) return 1;
  if (made) eventlogFree(out);
  return 0;
}

int eventlogReport(EventLogWriter *writer, int eventId, const char *text) {
  if (!writer) return 0;
  if (!writer->ready) return 1;
  if (!text || !*text) return 0;
  int facility = 0, priority = 0;
  eventlogMapId(eventId, &facility, &priority);
  return osSyslogWrite(writer->sourceName, facility, priority, text);
}

void eventlogFree(EventLogWriter **writer) {
  if (!writer || !*writer) return;
  free((*writer)->sourceName);
  free(*writer);
  *writer = nullptr;
}

int eventsinkOpen(EventSink **out, const char *sourceName) {
  if (!out || *out || !sourceName) return EVENTSINK_ERR_ARGUMENT;
  EventSink *sink = static_cast<EventSink *>(calloc(1, sizeof(EventSink)));
  if (!sink) return EVENTSINK_ERR_MEMORY;
  // The holder is null from calloc, so eventlogInit makes the writer and on failure frees it
  // again; only the sink is left to free.
  if (!eventlogInit(&sink->writer, sourceName)) {
    free(sink);
    return EVENTSINK_ERR_EVENTLOG;
  }
  sink->ready = 1;
  *out = sink;
  return EVENTSINK_OK;
}

int eventsinkWrite(EventSink *sink, int level, const char *format, ...) {
  if (!sink || !sink->ready || !format || !*format) return EVENTSINK_ERR_ARGUMENT;
  char message[EVENTSINK_MESSAGE_MAX + 1];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 8096 bytes. A message that formats to nothing is refused by
  // eventlogReport and ends as EVENTSINK_ERR_EVENTLOG.
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (!eventlogReport(sink->writer, eventsinkLevelToId(level), message)) return EVENTSINK_ERR_EVENTLOG;
  return EVENTSINK_OK;
}

int eventsinkClose(EventSink **sink) {
  if (!sink || !*sink) return EVENTSINK_ERR_ARGUMENT;
  eventlogFree(&(*sink)->writer);
  free(*sink);
  *sink = nullptr;
  return EVENTSINK_OK;
}
