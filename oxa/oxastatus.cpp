/*
 * Answers the status and help actions, either with fields added to the response or with a finished
 * HTML page handed back through ppExtra. The request-log action copies the entries of every
 * thread's ring while it holds the request-log lock, releases it, and only then sorts, parses and
 * renders the copies. The version action sums the counters of the same rings and divides by a
 * period whose start has its own mutex. Text that came from a client passes through html() before
 * it enters a page. The small helpers at the top turn malloc'd C strings into std::string and free
 * them.
 */
#include "oxa/oxastatus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/date.h"
#include "foundation/entity.h"
#include "foundation/rwlock.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "foundation/url.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "service/confighelp.h"
#include "service/serviceutils.h"

namespace {

// Guards g_periodStart, which the setter writes and the version action both reads and, on a reset,
// writes.
std::mutex g_periodLock;
// Zero until the setter or a ResetQPS request stores a time. With zero the period would run from
// 1970 and the rate would come out close to nothing.
int64_t g_periodStart = 0;

// Gives "" when formatting fails, so callers can concatenate the result without a check. The C
// string is freed on both paths; free accepts null.
std::string formatTime(int64_t t) {
  char *text = nullptr;
  std::string out;
  if (dateFormat(OXA_STATUS_TIME_FORMAT, t, &text) == 0 && text) out = text;
  free(text);
  return out;
}

// A negative span, as when the clock was set back behind the start time, is formatted as zero.
std::string durationText(int64_t seconds) {
  char *text = nullptr;
  std::string out;
  if (timeDurationText(seconds < 0 ? 0 : seconds, &text) == 0 && text) out = text;
  free(text);
  return out;
}

// Escapes a text for HTML element content and quoted attribute values.
std::string html(const char *text) {
  // When no escaped copy comes back the result is "", not the raw text, so a failure loses the
  // text but never puts it unescaped into a page.
  char *escaped = entityEscapeQuotes(text, 1);
  std::string out = escaped ? escaped : "";
  free(escaped);
  return out;
}

// Takes the page by value because it strips the tabs in place. The string *ppExtra held before is
// freed, and the caller then owns the new malloc'd copy, so *ppExtra must be null or a malloc'd
// string on entry.
void setHtmlPage(OxaResponse *response, char **ppExtra, std::string page) {
  page.erase(std::remove(page.begin(), page.end(), '\t'), page.end());
  response->raw = 1;
  oxaResponseAddHeader(response, 0, 0, "Content-Type", "text/html");
  free(*ppExtra);
  *ppExtra = strDup(page.c_str());
}

// The caller owns the result and must free it. The default passed is null, so an absent parameter
// can be told from an empty one.
char *getString(OxaRequest *request, const char *name) {
  char *value = nullptr;
  oxaRequestGetString(request, 0, 0, 0, name, &value, nullptr);
  return value;
}

// A copy of one request-log entry, taken under the request-log lock.
struct LogRow {
  // Sort key of the listing; the largest id comes first.
  int32_t requestId;
  // Owned copies, because the ring may reuse the entry as soon as the lock is released.
  std::string action, client, requestText, bodyText;
  // Never zero in a row: a zero start time marks an unused ring slot, which is skipped while
  // copying.
  int64_t startTime;
  // In seconds, the unit oxaStatusDurationText expects.
  double duration;
  int32_t threadIndex;
  int32_t status;
};

// Returns literals, so nothing is to be freed. An unlisted value still gets a word here, while
// statusCell leaves its cell empty for it.
const char *statusText(int32_t status) {
  switch (status) {
    case OXA_LOG_IN_PROGRESS: return "in progress";
    case OXA_LOG_SUCCESS: return "success";
    case OXA_LOG_CACHED: return "success (cached)";
    case OXA_LOG_ERROR: return "error";
    case OXA_LOG_FORBIDDEN: return "forbidden";
    default: return "unknown";
  }
}

// The fixed words fit easily into buf. Only the error case adds text of unknown length, and it is
// built as a std::string.
std::string statusCell(int32_t status, const std::string &action) {
  char buf[600];
  const char *text = statusText(status);
  switch (status) {
    case OXA_LOG_IN_PROGRESS:
      snprintf(buf, sizeof buf, "<font color=#FF9900><b><blink>%s</blink></b></font>", text);
      return buf;
    case OXA_LOG_SUCCESS:
    case OXA_LOG_CACHED:
      snprintf(buf, sizeof buf, "<font color=green>%s</font>", text);
      return buf;
    case OXA_LOG_ERROR:
      // The action name is part of the logged request, so it is escaped for the quoted href, and
      // appended instead of printed so that a long name is not cut.
      return std::string("<font color=red><b>") + text +
             "</b></font> : <a href=\"/action=help&helpaction=" + html(action.c_str()) +
             "\">help</a>";
    case OXA_LOG_FORBIDDEN:
      snprintf(buf, sizeof buf, "<font color=red><b>%s</b></font>", text);
      return buf;
    default: return "";
  }
}

// Returns the page up to and including the table's heading row; the caller appends the rows and
// the closing tags. The name is escaped once and used in both title and heading, and tail and
// refresh are integers, so they can go into the script as they are.
std::string requestLogHead(OxaServer *server, int openLinksNew, int tail, int refresh) {
  std::string name = html(server->displayName ? server->displayName : "OXA Server");
  std::string now = formatTime(timeGetCurrent());
  std::string page;
  page += "<html><head><title>" + name + " Log</title>\n";
  // checkRefresh looks at the form five times a second instead of setting one long timer, so a
  // newly chosen interval counts without a reload. With 5 chosen the form is submitted once 5000
  // ms have passed since refreshStart; with 0 it goes on polling and never submits by itself.
  page +=
      "<script language=\"javascript\">\n"
      "function setLinkTargets(newWindow) {\n"
      "  for (var i = 0; i < document.links.length; i++)\n"
      "    document.links[i].target = newWindow ? '_blank' : '_self';\n"
      "}\n"
      "var refreshStart = new Date().getTime();\n"
      "function checkRefresh() {\n"
      "  var seconds = parseInt(document.form1.refresh.value);\n"
      "  if (seconds > 0 && new Date().getTime() - refreshStart >= seconds * 1000) {\n"
      "    document.form1.submit();\n"
      "    return;\n"
      "  }\n"
      "  setTimeout('checkRefresh()', 200);\n"
      "}\n"
      "</script>\n"
      "<style>\n"
      "body { font-family: verdana, arial, sans-serif; font-size: 10pt; }\n"
      "td, th { font-size: 9pt; padding: 2px 6px; }\n"
      "th { background: #336699; color: white; text-align: left; }\n"
      "#actionlink { font-weight: bold; }\n"
      "</style>\n</head>\n";
  // The link targets are set on load because the radio button alone only acts when it is clicked.
  page += "<body onload=\"setLinkTargets(" + std::string(openLinksNew ? "1" : "0") +
          "); checkRefresh();\">\n";
  // The action travels as a hidden field, since submitting a GET form builds the query from its
  // fields. The radio buttons and both selects go along the same way, which is how the choices
  // survive each refresh.
  page += "<form name=\"form1\" action=\"/\" method=\"GET\">\n"
          "<input type=\"hidden\" name=\"action\" value=\"getrequestlog\">\n";
  page += "<h2>" + name + " Log <small>" + now + "</small></h2>\n";
  page += std::string("open links in <input type=\"radio\" name=\"openlinks\" value=\"OFF\"") +
          (openLinksNew ? "" : " checked") +
          " onclick=\"setLinkTargets(0)\"> this window "
          "<input type=\"radio\" name=\"openlinks\" value=\"ON\"" +
          (openLinksNew ? " checked" : "") + " onclick=\"setLinkTargets(1)\"> a new window\n";
  // Choosing an interval restarts the count, so the new interval runs from the moment of the
  // choice and not from the page load.
  page += "&nbsp; refresh <select name=\"refresh\" onchange=\"refreshStart = new Date().getTime();\">\n"
          "<option value=\"0\">--</option><option value=\"5\">5</option>"
          "<option value=\"10\">10</option><option value=\"30\">30</option>"
          "<option value=\"60\">60</option><option value=\"120\">120</option>"
          "<option value=\"300\">300</option></select> seconds\n";
  page += "&nbsp; view last <select name=\"tail\" onchange=\"document.form1.submit()\">\n"
          "<option value=\"50\">50</option><option value=\"100\">100</option>"
          "<option value=\"200\">200</option><option value=\"500\">500</option>"
          "<option value=\"1000\">1000</option></select> log entries\n";
  page += "&nbsp; <a href=\"/action=help\">action help</a> | "
          "<a href=\"/action=getrequestlog\">request log</a> | "
          "<a href=\"/action=confighelp\">config help</a>\n</form>\n";
  // Has to follow the form, as the script runs at once and needs both selects to exist. A tail
  // that is not among the options, such as 70, leaves that select with nothing chosen.
  page += "<script language=\"javascript\">\n"
          "document.form1.tail.value = '" + std::to_string(tail) + "';\n"
          "document.form1.refresh.value = '" + std::to_string(refresh) + "';\n"
          "</script>\n";
  // Duration spans two columns because the duration text brings its own "</td><td>" between number
  // and unit. Six headings thus cover seven cells per row, and htmlRow must keep to that number.
  page += "<table border=0 cellspacing=1>\n"
          "<tr><th>Date &amp; Time</th><th>Thread</th><th>Client</th><th>Status</th>"
          "<th colspan=2>Duration</th><th>Request</th></tr>\n";
  return page;
}

// The log text of a parsed request: "/action=NAME&..." with secrets masked.
std::string logTextOf(OxaServer *server, OxaRequest *request) {
  // Only the built text is used. The two flags are there to satisfy the call, and the masked
  // string is just released.
  StringBuffer *text = nullptr;
  int logging = 1, noCache = 0;
  char *masked = nullptr;
  oxaServerBuildLogText(server, request, &text, &logging, &noCache, &masked);
  std::string out = text && text->data ? text->data : "";
  strbufFree(text);
  free(masked);
  return out;
}

// The position makes the form name unique in the page: row 3 gets postform_3, and its "(post)"
// link submits that form. The duration is inserted unescaped because it already holds cell markup;
// it must therefore come from oxaStatusDurationText and not from a client.
std::string htmlRow(OxaServer *server, const LogRow &row, OxaRequest *request, int position,
                     const std::string &duration) {
  std::string out;
  bool hasBody = !row.bodyText.empty();
  std::string action = html(row.action.c_str());
  char buf[200];
  if (hasBody) {
    // Only the number goes through the fixed buffer. The action name is appended as a string, so
    // its length does not matter.
    snprintf(buf, sizeof buf, "<form name='postform_%d' method=POST action='/action=", position);
    out += buf + action + "'>";
    // The body is offered as hidden fields taken from the parsed request, so that the link can
    // send the same parameters again by POST.
    for (OxaParam *p = request->params; p; p = p->next) {
      if (!p->name) continue;
      out += "<input type=hidden name='" + html(p->name) + "' value='" + html(p->value) + "'>";
    }
    out += "</form>";
  }
  out += "<tr><td>" + formatTime(row.startTime) + "</td><td><code>" +
         std::to_string(row.threadIndex) + "</code></td><td>" + html(row.client.c_str()) +
         "</td><td>" + statusCell(row.status, row.action) + "</td><td>" + duration + "</td><td>";
  if (hasBody) {
    snprintf(buf, sizeof buf, "<a href='javascript:document.postform_%d.submit()'>(post)</a>&nbsp;",
             position);
    out += buf;
  }
  std::string target = logTextOf(server, request);
  std::string shown = target;
  // Only the visible text is decoded. The href keeps the encoded form, since decoding it could
  // turn data into '&' or '=' and change the request behind the link.
  if (server->unescapeRequestLog) {
    // urlDecode works in place on a terminated C string, hence the writable copy with a terminator
    // of its own.
    std::vector<char> copy(shown.begin(), shown.end());
    copy.push_back('\0');
    urlDecode(copy.data());
    shown = copy.data();
  }
  // html() writes every '&' as "&amp;" and keeps the client's text inert.
  out += "<a id=actionlink href=\"" + html(target.c_str()) + "\"><b>" + html(shown.c_str()) +
         "</b></a></td></tr>\n";
  return out;
}

}  // namespace

void oxaStatusSetPeriodStart(int64_t seconds) {
  std::lock_guard<std::mutex> guard(g_periodLock);
  g_periodStart = seconds;
}

// An entry in progress still gets the separator, which keeps the two duration cells of the HTML
// row. With a blank as separator, 0.25 gives "250.00 ms" and 1.0 gives "1.00 s".
char *oxaStatusDurationText(int32_t status, double seconds, const char *separator) {
  if (status == OXA_LOG_IN_PROGRESS) return strFormatAlloc("----%s", separator);
  if (seconds >= 1.0) return strFormatAlloc("%.2f%ss", seconds, separator);
  return strFormatAlloc("%.2f%sms", seconds * 1000.0, separator);
}

// With ResetQPS set, the counters and the period start are reset first and the reply then shows
// the new state, not the figures up to the reset.
int oxaServerActionGetVersion(OxaServer *server, OxaRequest *request, StringBuffer *,
                              OxaResponse *response, char **) {
  int64_t now = timeGetCurrent();
  int64_t start = serviceGetStartTime();
  // The server's own start time stands in when the service reports none.
  if (start <= 0) start = server->startTime;
  oxaResponseAddString(response, 0, nullptr, "vorn:oxaversion", server->libraryVersion ? server->libraryVersion : "");
  oxaResponseAddString(response, 0, nullptr, "vorn:version", server->productVersion ? server->productVersion : "");
  oxaResponseAddInt(response, 0, nullptr, "vorn:build", server->buildNumber);
  if (server->workingDirectory && server->workingDirectory[0])
    oxaResponseAddString(response, 0, nullptr, "vorn:directory", server->workingDirectory);
  // Both forms come from a single clock reading, so they name the same second.
  oxaResponseAddLong(response, 0, "vorn:servertime", "vorn:epoch", static_cast<long>(now));
  oxaResponseAddString(response, 0, "vorn:servertime", "vorn:string", formatTime(now).c_str());

  int reset = 0;
  oxaRequestGetBool(request, 0, 0, 0, "ResetQPS", &reset, 0);
  int64_t total = 0;
  // Needs the write lock, because a reset changes the counters.
  rwlockWriteLock(&server->requestLogLock);
  // Without any thread slots the loop does not run, and the action still answers, with zero
  // queries.
  for (int32_t i = 0; server->threadStates && i < server->threadStateCount; i++) {
    OxaRequestLogRing *ring = server->threadStates[i].ring;
    if (!ring) continue;
    // Zeroed before it is added, so a ring that is reset contributes nothing to this reply.
    if (reset) ring->written = 0;
    total += ring->written;
  }
  rwlockWriteUnlock(&server->requestLogLock);
  int64_t periodStart;
  {
    // Stores and reads back under one guard, so a reset request works with its own start time
    // unless another reset came first.
    std::lock_guard<std::mutex> guard(g_periodLock);
    if (reset) g_periodStart = now;
    periodStart = g_periodStart;
  }
  int64_t period = now - periodStart;
  // Right after a reset the difference is 0, and it is negative if the clock went back; 1 keeps
  // the division below defined.
  if (period < 1) period = 1;
  // Half the written count is reported: counters totalling 600 over 100 seconds give 300 queries
  // and a rate of 3.
  int64_t queries = total / 2;
  const char *qps = "vorn:performance/vorn:qps";
  oxaResponseAddDouble(response, 0, qps, "vorn:qps", static_cast<double>(queries) / static_cast<double>(period), 2);
  oxaResponseAddLong(response, 0, qps, "vorn:queries", static_cast<long>(queries));
  oxaResponseAddString(response, 0, qps, "vorn:period", durationText(period).c_str());
  oxaResponseAddString(response, 0, "vorn:uptime", "vorn:uptime", durationText(now - start).c_str());
  oxaResponseAddLong(response, 0, "vorn:uptime", "vorn:seconds", static_cast<long>(now - start));
  oxaResponseAddString(response, 0, "vorn:uptime", "vorn:starttime", formatTime(start).c_str());
  return 1;
}

int oxaServerActionHelp(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response,
                        char **ppExtra) {
  setHtmlPage(response, ppExtra, "No actions registered for help.");
  return 1;
}

// Each copied request text is parsed again, since both the masked log text and the repeatable post
// form are built from a parsed request. The XML and HTML forms share the loop and differ only in
// where a row is written.
int oxaServerActionGetRequestLog(OxaServer *server, OxaRequest *request, StringBuffer *,
                                 OxaResponse *response, char **ppExtra) {
  char *format = getString(request, "format");
  char *openLinks = getString(request, "openlinks");
  // Any other format, or none, means the HTML page; likewise only "ON" selects a new window.
  bool xml = format && strcasecmp(format, "XML") == 0;
  int openLinksNew = openLinks && strcasecmp(openLinks, "ON") == 0;
  free(format);
  free(openLinks);
  int32_t tail = 100, refresh = 0;
  oxaRequestGetInt(request, 0, 0, 0, "tail", &tail, 100);
  oxaRequestGetInt(request, 0, 0, 0, "refresh", &refresh, 0);
  // The rings of the workers cannot hold more entries than this. The product is formed in 64 bits
  // so that it cannot overflow before the comparison.
  int64_t most = static_cast<int64_t>(server->workerCount) * OXA_REQUEST_LOG_SIZE;
  if (tail > most) tail = static_cast<int32_t>(most);
  // Comes after the cap on purpose: with no workers the cap turns 100 into 0, and this turns it
  // back into 100.
  if (tail < 1) tail = 100;
  if (!server->threadStates) return 1;

  std::vector<LogRow> rows;
  rwlockWriteLock(&server->requestLogLock);
  for (int32_t i = 0; i < server->threadStateCount; i++) {
    const OxaRequestLogRing *ring = server->threadStates[i].ring;
    if (!ring) continue;
    for (int32_t k = 0; k < OXA_REQUEST_LOG_SIZE; k++) {
      const OxaRequestLogEntry &e = ring->entries[k];
      // A zero start time marks a slot that holds no request.
      if (!e.startTime) continue;
      rows.push_back({e.requestId, e.actionName ? e.actionName : "", e.clientAddress ? e.clientAddress : "",
                      e.requestText ? e.requestText : "", e.bodyText ? e.bodyText : "", e.startTime,
                      e.duration, e.threadIndex, e.status});
    }
  }
  rwlockWriteUnlock(&server->requestLogLock);
  // The rings are separate per thread; sorting by descending id merges them into one list, of
  // which the loop below shows the first entries.
  std::sort(rows.begin(), rows.end(),
            [](const LogRow &a, const LogRow &b) { return a.requestId > b.requestId; });

  std::string page;
  if (!xml) page = requestLogHead(server, openLinksNew, tail, refresh);
  int position = 0;
  // Position counts the rows written, not those looked at. A row that cannot be parsed leaves no
  // gap in the numbering and does not use up the tail.
  for (size_t i = 0; i < rows.size() && position < tail; i++) {
    const LogRow &row = rows[i];
    // In XML the duration is one text: number, blank, unit, or "----" alone
    // for an entry in progress; the page gives number and unit a cell each.
    char *duration = xml && row.status == OXA_LOG_IN_PROGRESS
                         ? strDup("----")
                         : oxaStatusDurationText(row.status, row.duration, xml ? " " : "</td><td>");
    OxaRequest *parsed = nullptr;
    // The parser gets a writable copy. It is freed here only when no request comes back; otherwise
    // it is left with the request.
    char *head = strDup(row.requestText.c_str());
    std::vector<char> bodyText(row.bodyText.begin(), row.bodyText.end());
    // The terminator is not counted in the length passed to the parser. The vector lives until the
    // end of the iteration, after the request has been freed.
    bodyText.push_back('\0');
    if (head)
      oxaServerParseRequest(server, head, row.bodyText.empty() ? nullptr : bodyText.data(),
                            static_cast<int32_t>(row.bodyText.size()), &parsed);
    if (!parsed) {
      free(head);
      free(duration);
      continue;
    }
    if (xml) {
      char path[64];
      // The number after "#{" keeps repeated elements apart: the first row goes under
      // "logentry#{0", the next under "logentry#{1".
      snprintf(path, sizeof path, "logentry#{%d", position);
      oxaResponseAddString(response, 0, path, "vorn:action", row.action.c_str());
      oxaResponseAddString(response, 0, path, "vorn:request", parsed->path ? parsed->path : "");
      oxaResponseAddString(response, 0, path, "vorn:client", row.client.c_str());
      oxaResponseAddString(response, 0, path, "vorn:time", formatTime(row.startTime).c_str());
      oxaResponseAddString(response, 0, path, "vorn:duration", duration ? duration : "");
      oxaResponseAddString(response, 0, path, "vorn:status", statusText(row.status));
      // Index 0 is written as thread 1.
      oxaResponseAddInt(response, 0, path, "vorn:thread", row.threadIndex + 1);
    } else {
      page += htmlRow(server, row, parsed, position, duration ? duration : "");
    }
    free(duration);
    oxaServerFreeRequest(&parsed);
    position++;
  }
  if (!xml) {
    page += "</table>\n</body></html>";
    setHtmlPage(response, ppExtra, page);
  }
  return 1;
}

// The action name belongs to the slot, so it is copied into the reply before the lock is released.
// Slots beyond the worker count are not listed.
int oxaServerActionThreadStatus(OxaServer *server, OxaRequest *, StringBuffer *,
                                OxaResponse *response, char **) {
  rwlockWriteLock(&server->threadStatusLock);
  for (int32_t i = 0; server->threadStates && i < server->workerCount && i < server->threadStateCount; i++) {
    const OxaThreadState &state = server->threadStates[i];
    char name[40];
    snprintf(name, sizeof name, "vorn:thread_%d", i);
    std::string value = state.status == OXA_THREAD_BUSY
                            ? std::string("in progress - action: ") + (state.actionName ? state.actionName : "")
                            : std::string("idle");
    oxaResponseAddString(response, 0, "vorn:threads", name, value.c_str());
  }
  rwlockWriteUnlock(&server->threadStatusLock);
  return 1;
}

int oxaServerActionEncrypted(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response,
                             char **) {
  oxaResponseAddError(response, 19, 0, "Decryption Failed",
                      "Cannot decrypt request. Please check your configuration settings");
  return 1;
}

// The cases are tested in order: display=index, display=header, no key, and last a key. A call
// without parameters returns the frameset, whose frames call this action again with the two
// display values; index entries load into the frame named "Settings".
int oxaServerActionConfigHelp(OxaServer *server, OxaRequest *request, StringBuffer *,
                              OxaResponse *response, char **ppExtra) {
  std::string name = html(server->displayName ? server->displayName : "OXA Server");
  std::string head = "<html><head><title>" + name +
                     " Configuration Help</title>\n<style>\nbody { font-family: verdana, arial, "
                     "sans-serif; font-size: 10pt; }\n</style>\n</head>\n";
  char *display = getString(request, "display");
  char *key = getString(request, "key");
  if (display && strcasecmp(display, "index") == 0) {
    // The index of the key descriptions the server holds (none in this
    // system, so the page is the header and the footer), through the
    // configuration-help generator.
    std::string header = head + "<body>\n<table border=0 cellspacing=1>\n";
    // The three texts are the page header, the row for one key, and the footer. If no template can
    // be made the page is empty.
    HelpTemplate *tmpl = cfghelpCreateTemplate(
        header.c_str(),
        "<tr><td><a href=\"/action=confighelp&amp;key=<!--CFGTAG_KEYNAME-->\" "
        "target=\"Settings\"><!--CFGTAG_KEYNAME--></a></td></tr>\n",
        "</table></body>\n\n</html>");
    char *page = nullptr;
    if (tmpl) {
      tmpl->html = 1;
      cfghelpRenderDefault(0, nullptr, -1, tmpl, &page);
      cfghelpFreeTemplate(&tmpl);
    }
    setHtmlPage(response, ppExtra, page ? page : "");
    // setHtmlPage made its own copy, so the generated page is still owned here.
    free(page);
  } else if (display && strcasecmp(display, "header") == 0) {
    setHtmlPage(response, ppExtra,
                head + "<body>\n<h2>" + name + "<br><center>Configuration Help</center></h2>\n<p>" +
                    formatTime(timeGetCurrent()) + "</p>\n</body></html>");
  } else if (!key) {
    std::string title = "Configuration Settings for " + name + ", version " +
                        html(server->productVersion ? server->productVersion : "");
    setHtmlPage(response, ppExtra,
                "<html><head><title>" + title +
                    "</title></head>\n"
                    "<frameset rows=\"90,*\">\n"
                    "<frame name=\"Header\" src=\"/action=confighelp&amp;display=header\">\n"
                    "<frameset cols=\"350,*\">\n"
                    "<frame name=\"Index\" src=\"/action=confighelp&amp;display=index\">\n"
                    "<frame name=\"Settings\" src=\"\">\n"
                    "</frameset>\n<noframes><body></body></noframes>\n</frameset>\n</html>");
  } else {
    // No description matches any key: no page text.
    response->raw = 1;
    oxaResponseAddHeader(response, 0, 0, "Content-Type", "text/html");
  }
  free(display);
  free(key);
  return 1;
}

int oxaServerActionGetConfigDat(OxaServer *server, OxaRequest *, StringBuffer *,
                                OxaResponse *response, char **) {
  // An empty prefix is treated like none, so that the field does not land under an empty path.
  const char *prefix = server->idPrefix && *server->idPrefix ? server->idPrefix : nullptr;
  oxaResponseAddInt(response, 0, prefix, "vorn:NumKeys", 0);
  return 1;
}
