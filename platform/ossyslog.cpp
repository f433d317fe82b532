/*
 * Writes log messages either to a file or to the system's syslog. Each write picks its target
 * afresh: the path set in this process, then an environment variable, and syslog when both are
 * empty. One mutex guards the path and is held for the whole write, which also keeps the openlog,
 * syslog and closelog calls of different threads from mixing.
 */
#include "platform/ossyslog.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::mutex g_syslogLock;
std::string g_sinkPath;  // guarded by g_syslogLock; empty: none set here

const char *syslogFacilityName(int facility) { return facility == OS_SYSLOG_AUTH ? "auth" : "user"; }

const char *syslogPriorityName(int priority) {
  switch (priority) {
    case OS_SYSLOG_ERR: return "err";
    case OS_SYSLOG_WARNING: return "warning";
    case OS_SYSLOG_NOTICE: return "notice";
    default: return "info";
  }
}

int syslogPriorityValue(int priority) {
  switch (priority) {
    case OS_SYSLOG_ERR: return LOG_ERR;
    case OS_SYSLOG_WARNING: return LOG_WARNING;
    case OS_SYSLOG_NOTICE: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

}  // namespace

int osSyslogWrite(const char *ident, int facility, int priority, const char *text) {
  if (!text) return 0;
  std::string message(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();

  std::lock_guard<std::mutex> hold(g_syslogLock);
  std::string sink = g_sinkPath;
  if (sink.empty()) {
    const char *env = getenv("TAMRIX_SYSLOG_FILE");
    if (env && *env) sink = env;
  }
  if (!sink.empty()) {
    // Gives lines such as app[123]: auth.err: text.
    std::string line = std::string(ident ? ident : "") + "[" + std::to_string(getpid()) + "]: " +
                       syslogFacilityName(facility) + "." + syslogPriorityName(priority) + ": " + message + "\n";
    FILE *f = fopen(sink.c_str(), "ae");
    // A sink that cannot be opened fails the write; syslog is not tried instead.
    if (!f) return 0;
    bool ok = fwrite(line.data(), 1, line.size(), f) == line.size();
    // Buffered data may reach the file only here, so a full disk can show up at this point.
    if (fclose(f) != 0) ok = false;
    return ok ? 1 : 0;
  }
  int fac = facility == OS_SYSLOG_AUTH ? LOG_AUTH : LOG_USER;
  bool named = ident && *ident;
  // openlog keeps the identity pointer; it lives in this frame until closelog.
  std::string id = named ? ident : "";
  if (named) openlog(id.c_str(), LOG_PID, fac);
  // The %s keeps percent signs in the message from being read as formats.
  syslog(fac | syslogPriorityValue(priority), "%s", message.c_str());
  if (named) closelog();
  return 1;
}

void osSyslogSetFileSink(const char *path) {
  std::lock_guard<std::mutex> hold(g_syslogLock);
  g_sinkPath = path ? path : "";
}
