/*
 * Formats one server log line on the stack for the log callback.
 */
#include "oxa/oxatypes.h"

#include <cstdarg>

#include "foundation/strformat.h"

void oxaServerLog(const OxaServer *server, const char *format, ...) {
  if (!server || !server->logCallback || !format) return;
  char line[1001];
  va_list args;
  va_start(args, format);
  strVsnprintf(line, sizeof line, format, args);
  va_end(args);
  line[1000] = '\0';
  // The text dies with this call, so a callback that keeps it must copy it.
  server->logCallback(-1, line);
}
