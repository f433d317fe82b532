/*
 * Checks three layers of event reporting: the system log call, the writer that turns event ids
 * into facility and level, and the sink that formats messages and maps its own levels. The fixture
 * sends the output to a text file in a new directory, and most tests compare that file as a whole,
 * so a missing, extra or misplaced line fails. Writers and sinks are opened through a holder
 * pointer, which closing sets back to null. The file setting belongs to the process, not to a
 * writer, so it is reset after each test.
 */
#include "service/eventlog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/ossyslog.h"
#include "support/testutil.h"

namespace {

// Every test sends the event log into a file of its own.
class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = testMakeDir("eventlog") + "/syslog.txt";
    osSyslogSetFileSink(sink_.c_str());
  }
  void TearDown() override { osSyslogSetFileSink(nullptr); }
  std::string read() { return testReadFile(sink_); }
  // Builds the start of a logged line, such as "src[123]: " for process 123. The process id is
  // taken at run time, as it differs from run to run.
  std::string prefix(const char *ident) { return std::string(ident) + "[" + std::to_string(getpid()) + "]: "; }
  std::string sink_;
};

}  // namespace

TEST_F(EventLog, EventIdsAreReportedWithTheirTypes) {
  EventLogWriter *w = nullptr;
  ASSERT_EQ(eventlogInit(&w, "tamrixtest"), 1);
  ASSERT_NE(w, nullptr);
  struct {
    int id;
    // Ids 1000 to 1005 each have a fixed facility and level. Id 7 stands for an unknown one, which
    // is reported as auth.warning, the same as 1005.
    const char *type;
  } cases[] = {{1000, "user.notice"}, {1001, "user.err"},  {1002, "user.warning"},
               {1003, "user.info"},   {1004, "auth.info"}, {1005, "auth.warning"}, {7, "auth.warning"}};
  std::string expected;
  for (const auto &c : cases) {
    std::string text = "event " + std::to_string(c.id);
    EXPECT_EQ(eventlogReport(w, c.id, text.c_str()), 1);
    expected += prefix("tamrixtest") + c.type + ": " + text + "\n";
  }
  // Reading once after the loop also checks that the lines were appended in the order of the
  // calls.
  EXPECT_EQ(read(), expected);
  eventlogFree(&w);
  EXPECT_EQ(w, nullptr);
  eventlogFree(&w);  // a cleared holder is fine
}

TEST_F(EventLog, ReportRefusesEmptyTextAndNullWriter) {
  EventLogWriter *w = nullptr;
  ASSERT_EQ(eventlogInit(&w, "src"), 1);
  EXPECT_EQ(eventlogReport(w, 1003, ""), 0);
  EXPECT_EQ(eventlogReport(w, 1003, nullptr), 0);
  EXPECT_EQ(eventlogReport(nullptr, 1003, "x"), 0);
  // From here the report returns 1 although nothing is written, so a return of 1 does not prove
  // that a line reached the log.
  w->ready = 0;  // a writer that cannot report succeeds without effect
  EXPECT_EQ(eventlogReport(w, 1003, "dropped"), 1);
  EXPECT_EQ(read(), "");
  eventlogFree(&w);
}

TEST_F(EventLog, InitWithoutSourceNameFailsAndLeavesTheHolderEmpty) {
  EventLogWriter *w = nullptr;
  // An empty name, a null name and a null holder all give 0, and the holder stays null, so there
  // is nothing to free.
  EXPECT_EQ(eventlogInit(&w, ""), 0);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(eventlogInit(&w, nullptr), 0);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(eventlogInit(nullptr, "x"), 0);
}

TEST_F(EventLog, SinkMapsLevelsAndReportsPercentSignsUnchanged) {
  EventSink *sink = nullptr;
  ASSERT_EQ(eventsinkOpen(&sink, "product"), EVENTSINK_OK);
  // The four writes cover the level mapping: 2 gives err, 4 warning, 8 info and 1 notice.
  EXPECT_EQ(eventsinkWrite(sink, 2, "error %d", 5), 0);
  // The percent signs are in the argument, not in the format. They must come out unchanged, which
  // would fail if the finished message were used as a format again further down.
  EXPECT_EQ(eventsinkWrite(sink, 4, "%s", "100% sure, %s %n"), 0);
  EXPECT_EQ(eventsinkWrite(sink, 8, "50%% done"), 0);
  EXPECT_EQ(eventsinkWrite(sink, 1, "%s service started", "svc"), 0);
  std::string p = prefix("product");
  EXPECT_EQ(read(), p + "user.err: error 5\n" + p + "user.warning: 100% sure, %s %n\n" + p + "user.info: 50% done\n" +
                        p + "user.notice: svc service started\n");
  EXPECT_EQ(eventsinkClose(&sink), 0);
  EXPECT_EQ(sink, nullptr);
}

TEST_F(EventLog, SinkArgumentErrors) {
  EventSink *sink = nullptr;
  EXPECT_EQ(eventsinkOpen(nullptr, "x"), EVENTSINK_ERR_ARGUMENT);
  EXPECT_EQ(eventsinkOpen(&sink, nullptr), EVENTSINK_ERR_ARGUMENT);
  EXPECT_EQ(eventsinkOpen(&sink, ""), EVENTSINK_ERR_EVENTLOG);
  EXPECT_EQ(sink, nullptr);
  ASSERT_EQ(eventsinkOpen(&sink, "x"), EVENTSINK_OK);
  EventSink *kept = sink;
  // Opening into a holder that is in use is refused and keeps the open sink; replacing it would
  // lose the only pointer to it.
  EXPECT_EQ(eventsinkOpen(&sink, "y"), EVENTSINK_ERR_ARGUMENT);  // already open
  EXPECT_EQ(sink, kept);
  EXPECT_EQ(eventsinkWrite(nullptr, 8, "x"), EVENTSINK_ERR_ARGUMENT);
  const char *noFormat = nullptr;
  const char *emptyFormat = "";
  EXPECT_EQ(eventsinkWrite(sink, 8, noFormat), EVENTSINK_ERR_ARGUMENT);
  EXPECT_EQ(eventsinkWrite(sink, 8, emptyFormat), EVENTSINK_ERR_ARGUMENT);
  EXPECT_EQ(eventsinkClose(&sink), 0);
  // The first close set the holder to null, so the second is an argument error. This differs from
  // eventlogFree, which accepts a cleared holder.
  EXPECT_EQ(eventsinkClose(&sink), EVENTSINK_ERR_ARGUMENT);
  EXPECT_EQ(eventsinkClose(nullptr), EVENTSINK_ERR_ARGUMENT);
}

TEST_F(EventLog, LongMessagesAreCutAtTheSinkLimit) {
  EventSink *sink = nullptr;
  ASSERT_EQ(eventsinkOpen(&sink, "long"), 0);
  // The message has to be longer than EVENTSINK_MESSAGE_MAX for the cut to show. The write still
  // returns 0, and exactly that many characters arrive, followed by the line end.
  std::string big(20000, 'z');
  EXPECT_EQ(eventsinkWrite(sink, 8, "%s", big.c_str()), 0);
  EXPECT_EQ(read(), prefix("long") + "user.info: " + std::string(EVENTSINK_MESSAGE_MAX, 'z') + "\n");
  eventsinkClose(&sink);
}

TEST_F(EventLog, EnvironmentNamesTheSinkForChildProcesses) {
  // Drops the file that SetUp chose, so that the environment variable alone can lead to the new
  // one.
  osSyslogSetFileSink(nullptr);
  std::string viaEnv = testMakeDir("envsink") + "/log.txt";
  setenv("TAMRIX_SYSLOG_FILE", viaEnv.c_str(), 1);
  // The trailing CR and LF are removed and the line ends in a single LF, as the comparison below
  // shows.
  EXPECT_EQ(osSyslogWrite("envtest", OS_SYSLOG_USER, OS_SYSLOG_ERR, "line one\r\n"), 1);
  unsetenv("TAMRIX_SYSLOG_FILE");
  EXPECT_EQ(testReadFile(viaEnv), prefix("envtest") + "user.err: line one\n");
}

TEST_F(EventLog, UnwritableSinkFails) {
  osSyslogSetFileSink((testTempDir() + "/no/such/dir/log").c_str());
  EXPECT_EQ(osSyslogWrite("x", OS_SYSLOG_USER, OS_SYSLOG_INFO, "t"), 0);
  EventLogWriter *w = nullptr;
  // Creating the writer succeeds even though the log cannot be written; the failure first shows in
  // the return value of the report.
  ASSERT_EQ(eventlogInit(&w, "x"), 1);
  EXPECT_EQ(eventlogReport(w, 1003, "t"), 0);
  eventlogFree(&w);
}
