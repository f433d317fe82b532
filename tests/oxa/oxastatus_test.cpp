// Tests of the built-in status and help actions, served through the request
// handler as the pipe worker serves them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "oxa/oxaaction.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "oxa/oxastatus.h"
#include "testutil.h"

namespace {

// Adds each piece to the string given as context, so a reply written in parts arrives whole.
int captureWrite(const char *bytes, int32_t length, void *context) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

// Gives each test a fresh server with three workers, port 7000 and the prefix PFX. Requests run
// through the real parser and handler but on the calling thread; the slot number only tells the
// server which worker to take it for.
class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here skips the test body, but TearDown still runs, which is why the pointer
    // starts as null.
    ASSERT_EQ(oxaServerCreate(&server_, 3, 7000, nullptr, "PFX"), OXA_OK);
    ASSERT_EQ(oxaServerSetClients(server_, "*.*.*.*", "127.0.0.1"), OXA_OK);
    ASSERT_EQ(oxaServerSetVersionInfo(server_, "4.5.1", 17, "today"), OXA_OK);
    oxaServerAddBuiltinAction(server_, "GETVERSION", oxaServerActionGetVersion, 1, 0, 0);
    oxaServerAddBuiltinAction(server_, "HELP", oxaServerActionHelp, 1, 0, 1);
    oxaServerAddBuiltinAction(server_, "GETREQUESTLOG", oxaServerActionGetRequestLog, 1, 1, 0);
    oxaServerAddBuiltinAction(server_, "CONFIGHELP", oxaServerActionConfigHelp, 1, 0, 1);
    oxaServerAddBuiltinAction(server_, "GETCONFIGDAT", oxaServerActionGetConfigDat, 1, 0, 0);
    oxaServerAddBuiltinAction(server_, "THREADSTATUS", oxaServerActionThreadStatus, 0, 0, 0);
    oxaServerAddBuiltinAction(server_, "ENCRYPTED", oxaServerActionEncrypted, 0, 0, 0);
  }
  void TearDown() override { oxaServerDestroy(&server_); }
  std::string serve(const std::string &head, int slot = 0) {
    OxaRequest *request = nullptr;
    // The request keeps this copy of the head. The second copy below is for the handler, which
    // takes it by address, and is freed here afterwards.
    oxaServerParseRequest(server_, strDup(head.c_str()), nullptr, 0, &request);
    if (!request) return "";
    char *headCopy = strDup(head.c_str());
    char *bodyCopy = strDup("");
    StringBuffer *body = strbufCreate("");
    std::string out;
    oxaServerHandleRequest(&headCopy, &bodyCopy, body, server_, slot, "127.0.0.1", request,
                           captureWrite, &out, OXA_OUTPUT_FULL);
    free(headCopy);
    free(bodyCopy);
    strbufFree(body);
    oxaServerFreeRequest(&request);
    return out;
  }
  OxaServer *server_ = nullptr;
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(StatusDuration, Texts) {
  // The separator goes between number and unit, so one function serves both plain text and two
  // table cells. 0.5 seconds is shown as 500.00 ms, while 1.0 is already in seconds. Status 0
  // gives dashes and no unit, yet keeps the separator so the table still has both cells.
  struct Case {
    int32_t status;
    double seconds;
    const char *sep;
    const char *text;
  } cases[] = {
      {1, 0.5, " ", "500.00 ms"},
      {1, 2.0, " ", "2.00 s"},
      {3, 1.0, "</td><td>", "1.00</td><td>s"},
      {0, 7.0, "</td><td>", "----</td><td>"},
      {1, 0.0, " ", "0.00 ms"},
  };
  for (const Case &c : cases) {
    char *text = oxaStatusDurationText(c.status, c.seconds, c.sep);
    EXPECT_STREQ(text, c.text);
    // The text is allocated for the caller.
    free(text);
  }
}

TEST_F(Status, GetVersionCountsHalfTheEndedRequests) {
  oxaStatusSetPeriodStart(timeGetCurrent());
  std::string reply = serve("/action=getversion");
  EXPECT_TRUE(has(reply, "<vorn:oxaversion>3.0.6.332</vorn:oxaversion><vorn:version>4.5.1</vorn:version>"
                         "<vorn:build>17</vorn:build>"))
      << reply;
  EXPECT_TRUE(has(reply, "<vorn:queries>0</vorn:queries>"));
  EXPECT_TRUE(has(reply, "<vorn:qps>0.00</vorn:qps>"));
  // The counters are set directly: 5 + 2 = 7 over all slots, and half of that without the
  // remainder is the 3 expected below.
  server_->threadStates[0].ring->written = 5;
  server_->threadStates[2].ring->written = 2;
  reply = serve("/action=getversion");
  EXPECT_TRUE(has(reply, "<vorn:queries>3</vorn:queries>")) << reply;
  reply = serve("/action=getversion&ResetQPS=true");
  // The reset takes effect before the reply is written, so the same reply already shows 0. The
  // period reads 1 second right after it, not 0.
  EXPECT_TRUE(has(reply, "<vorn:queries>0</vorn:queries>")) << reply;
  EXPECT_TRUE(has(reply, "<vorn:period>1 secs</vorn:period>"));
  EXPECT_EQ(server_->threadStates[0].ring->written, 0);
}

TEST_F(Status, ThreadStatusOfAnIdleServer) {
  std::string reply = serve("/action=threadstatus", 1);
  // The slot serving it is not marked busy here (the pipe worker does that).
  EXPECT_TRUE(has(reply, "<vorn:threads><vorn:thread_0>idle</vorn:thread_0><vorn:thread_1>idle</vorn:thread_1>"
                         "<vorn:thread_2>idle</vorn:thread_2></vorn:threads>"))
      << reply;
  // Status is kept per slot, so a request on slot 0 can report what slot 2 is doing.
  oxaServerSetThreadStatus(server_, 2, OXA_THREAD_BUSY, "QUERY");
  reply = serve("/action=threadstatus");
  EXPECT_TRUE(has(reply, "<vorn:thread_2>in progress - action: QUERY</vorn:thread_2>")) << reply;
  oxaServerSetThreadStatus(server_, 2, OXA_THREAD_IDLE, nullptr);
}

TEST_F(Status, HelpConfigHelpAndConfigDat) {
  std::string reply = serve("/action=help");
  EXPECT_TRUE(has(reply, "Content-Type: text/html\r\n")) << reply;
  // The message is 31 characters long and must end the reply. The built-in actions from SetUp do
  // not count as registered for help.
  EXPECT_EQ(reply.substr(reply.size() - 31), "No actions registered for help.");
  reply = serve("/action=confighelp");
  EXPECT_TRUE(has(reply, "<title>Configuration Settings for OXA Server, version 4.5.1</title>")) << reply;
  // Without a display parameter the page is a frameset whose frames call the same action again.
  // The ampersand in their addresses must be escaped.
  EXPECT_TRUE(has(reply, "/action=confighelp&amp;display=header"));
  EXPECT_TRUE(has(reply, "/action=confighelp&amp;display=index"));
  EXPECT_TRUE(has(reply, "<frameset cols=\"350,*\">"));
  reply = serve("/action=confighelp&display=header");
  EXPECT_TRUE(has(reply, "OXA Server<br><center>Configuration Help</center>")) << reply;
  // Written with a capital here, so the value is compared without regard to case.
  reply = serve("/action=confighelp&display=Index");
  EXPECT_TRUE(has(reply, "</table></body>\n\n</html>")) << reply;
  reply = serve("/action=getconfigdat");
  // The server's prefix names the outer element, and a server without configuration reports zero
  // keys instead of an error.
  EXPECT_TRUE(has(reply, "<PFX><vorn:NumKeys>0</vorn:NumKeys></PFX>")) << reply;
  reply = serve("/action=encrypted");
  EXPECT_TRUE(has(reply, "<errorstring>Decryption Failed</errorstring>")) << reply;
  // The error id puts the prefix before the action name and the number.
  EXPECT_TRUE(has(reply, "<errorid>PFXENCRYPTED0</errorid>"));
}

TEST_F(Status, RequestLogPagesNewestFirst) {
  // Each request goes to another slot and so to another ring. The log has to merge the rings by
  // age to get the order checked below.
  serve("/action=threadstatus&n=1");
  serve("/action=threadstatus&n=2", 1);
  serve("/action=threadstatus&password=secret&n=3", 2);
  std::string reply = serve("/action=getrequestlog&format=xml");
  size_t third = reply.find("n=3");
  size_t first = reply.find("n=1");
  ASSERT_NE(third, std::string::npos) << reply;
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(third, first);  // newest first
  // The value of a password parameter is never shown; the page further down has asterisks in its
  // place.
  EXPECT_FALSE(has(reply, "secret"));
  EXPECT_TRUE(has(reply, "<vorn:thread>3</vorn:thread>"));  // slot 2, counted from 1
  EXPECT_TRUE(has(reply, "<vorn:status>success</vorn:status>"));

  // A tail of 2 keeps the two newest entries, so n=1 drops out. The format is accepted in capitals
  // too.
  reply = serve("/action=getrequestlog&tail=2&format=XML");
  EXPECT_FALSE(has(reply, "n=1")) << reply;

  reply = serve("/action=getrequestlog&openlinks=on&tail=0");
  EXPECT_TRUE(has(reply, "Content-Type: text/html")) << reply;
  EXPECT_TRUE(has(reply, "<th>Date &amp; Time</th>"));
  EXPECT_TRUE(has(reply, "/action=threadstatus&amp;password=********&amp;n=3"));
  // The same slot is 3 in the XML form and 2 in the page, so the two outputs cannot be compared by
  // number.
  EXPECT_TRUE(has(reply, "<code>2</code>"));  // slot 2, counted from 0
  EXPECT_TRUE(has(reply, "<font color=green>success</font>"));
  EXPECT_FALSE(has(reply, "\t"));
  // A client's text in the page stays text.
  serve("/action=threadstatus&x=%3Cscript%3E");
  // Now the log decodes percent codes before showing them, which turns the harmless %3C into a
  // real angle bracket. Escaping must therefore come after decoding.
  server_->unescapeRequestLog = 1;
  reply = serve("/action=getrequestlog");
  EXPECT_FALSE(has(reply, "<script>")) << reply;
  EXPECT_TRUE(has(reply, "x=&lt;script&gt;"));
}

namespace {

// Starts (and, unless inProgress, ends) a log entry on a slot as a worker does.
void logEntry(OxaServer *server, int slot, const std::string &head, bool inProgress = false) {
  // The log takes both texts by address, so they are heap copies, freed here after the call.
  char *text = strDup(head.c_str());
  char *body = strDup("");
  ASSERT_EQ(oxaServerLogStart(server, slot, "THREADSTATUS", "127.0.0.1", &text, &body), 0);
  free(text);
  free(body);
  // Without the end call the entry stays open and is reported as in progress.
  if (!inProgress) {
    ASSERT_EQ(oxaServerLogEnd(server, slot, OXA_LOG_SUCCESS), 0);
  }
}

size_t countOf(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

}  // namespace

TEST_F(Status, RequestLogTailLimits) {
  // Spreads the entries over slots 0 to 2, 40 in each, so a tail has to gather from all rings.
  for (int i = 0; i < 120; i++) logEntry(server_, i % 3, "/action=threadstatus&n=" + std::to_string(i));
  // Below 1: 100 entries; otherwise as asked.
  EXPECT_EQ(countOf(serve("/action=getrequestlog&format=xml&tail=0"), "<logentry>"), 100u);
  EXPECT_EQ(countOf(serve("/action=getrequestlog&format=xml&tail=-3"), "<logentry>"), 100u);
  EXPECT_EQ(countOf(serve("/action=getrequestlog&format=xml&tail=7"), "<logentry>"), 7u);
  // Exactly 120, although three log requests were served before this one: reading the log adds no
  // entries to it.
  EXPECT_EQ(countOf(serve("/action=getrequestlog&format=xml&tail=999999"), "<logentry>"), 120u);
  // At most worker count x 1000, even when the rings (with the queue
  // worker's slot) hold more.
  for (int i = 120; i < 3100; i++) logEntry(server_, i % 4, "/action=threadstatus&n=" + std::to_string(i));
  // There are now 3100 entries, and slot 3 lies beyond the three workers. The limit of 3 x 1000
  // drops the oldest 100, which are 0 to 99.
  std::string reply = serve("/action=getrequestlog&format=xml&tail=999999");
  EXPECT_EQ(countOf(reply, "<logentry>"), 3000u);
  EXPECT_TRUE(has(reply, "n=3099<")) << reply.substr(0, 600);  // newest first
  // The angle bracket after the number keeps this from matching a longer one. 99 is the newest
  // entry that must be gone.
  EXPECT_FALSE(has(reply, "n=99<"));
}

TEST_F(Status, RequestLogEntryInProgress) {
  logEntry(server_, 1, "/action=threadstatus&n=1", true);
  std::string reply = serve("/action=getrequestlog&format=xml");
  EXPECT_TRUE(has(reply, "<vorn:duration>----</vorn:duration>")) << reply;
  EXPECT_TRUE(has(reply, "<vorn:status>in progress</vorn:status>"));
  std::string path = testTempDir() + "/grl.xml";
  // Cut at the XML declaration, because xmllint would reject the HTTP head.
  ASSERT_TRUE(testWriteFile(path, reply.substr(reply.find("<?xml"))));
  EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "' 2>&1"), 0);
  // The page: "----" and an empty unit cell, the status blinking.
  reply = serve("/action=getrequestlog");
  // An open entry has no duration, so the unit cell is empty but still there and the columns stay
  // aligned.
  EXPECT_TRUE(has(reply, "<td>----</td><td></td>")) << reply;
  EXPECT_TRUE(has(reply, "<font color=#FF9900><b><blink>in progress</blink></b></font>"));
  // Ends the open entry before the server is destroyed.
  oxaServerLogEnd(server_, 1, OXA_LOG_SUCCESS);
}
