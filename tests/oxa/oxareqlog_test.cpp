/*
 * Checks the request log from two sides: the text built or masked for a request, and the ring of
 * entries that each thread slot keeps. The text tests parse a request, build its log line and
 * compare it with a table, while the ring tests bracket requests with a start and an end call on
 * one slot and then read the entries directly. Later cases run the same request through the parser
 * and the log, so that the mask is held against the value the parser really keeps. LogServer
 * supplies the locks and slots that the ring calls share, and returned texts are freed by the
 * test.
 */
#include "oxa/oxareqlog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/rwlock.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "oxa/oxarequest.h"
#include "oxa/oxatree.h"
#include "../foundation/nomemory.h"

namespace {

// Holds the least a server needs for logging: a worker count, two locks and the thread states. A
// count of 2 gives three slots, 0 and 1 for the workers and 2 for the queue.
struct LogServer {
  OxaServer server{};
  explicit LogServer(int workers) {
    server.workerCount = workers;
    rwlockInit(&server.requestLogLock);
    rwlockInit(&server.threadStatusLock);
    EXPECT_EQ(oxaServerCreateThreadStates(&server), 0);
  }
  // The thread states go first, while both locks still exist.
  ~LogServer() {
    oxaServerFreeThreadStates(&server);
    rwlockDestroy(&server.requestLogLock);
    rwlockDestroy(&server.threadStatusLock);
  }
  OxaRequestLogRing *ring(int i) { return server.threadStates[i].ring; }
};

// The switches start at 1 and 0, which are also the values the table expects when a request names
// neither log nor nocache.
struct LogText {
  std::string text;
  int logSwitch = 1;
  int noCache = 0;
  std::string masked;
  int rc = 0;
};

// Parses the head and copies the results into strings, so the buffers and the request can be
// released before returning. The head is duplicated because the parser takes it over and it goes
// with the request.
LogText buildLogText(const OxaServer *server, const std::string &head) {
  OxaRequest *request = nullptr;
  oxaServerParseRequest(nullptr, strdup(head.c_str()), nullptr, 0, &request);
  LogText out;
  StringBuffer *text = nullptr;
  char *masked = nullptr;
  out.rc = oxaServerBuildLogText(server, request, &text, &out.logSwitch, &out.noCache, &masked);
  // The buffer carries its own length, so the copy does not depend on a closing zero.
  if (text) out.text.assign(text->data, static_cast<size_t>(text->length));
  if (masked) out.masked = masked;
  strbufFree(text);
  free(masked);
  oxaServerFreeRequest(&request);
  return out;
}

TEST(OxaRequestLogText, TableOfRequests) {
  OxaServer plain{};
  OxaServer cached{};
  cached.cache = reinterpret_cast<OxaResponseCache *>(&cached);  // only its presence counts
  // In the first row the name is lower-cased, the value becomes eight stars and the masked output
  // receives abc%26d, still encoded. With two passwords the output holds the last one, "two". An
  // empty log value switches logging off like 0 or false. The nocache switch turns to 1 only in
  // the row that has both a cache and a true value. An item without '=' and one without a name are
  // left out, and a request without an action still yields "/action=".
  struct Case {
    const OxaServer *server;
    const char *head;
    const char *text;
    int logSwitch;
    int noCache;
    const char *masked;
  } cases[] = {
      {&plain, "/action=Query&Password=abc%26d&text=x", "/action=query&password=********&text=x",
       1, 0, "abc%26d"},
      {&plain, "/action=q&PASSWORD=one&password=two", "/action=q&password=********&password=********",
       1, 0, "two"},
      {&plain, "/action=query&log=0", "/action=query&log=0", 0, 0, ""},
      {&plain, "/action=query&LOG=false", "/action=query&log=false", 0, 0, ""},
      {&plain, "/action=query&log=yes", "/action=query&log=yes", 1, 0, ""},
      {&plain, "/action=query&log=", "/action=query&log=", 0, 0, ""},
      {&plain, "/action=query&nocache=true", "/action=query&nocache=true", 1, 0, ""},
      {&cached, "/action=query&NoCache=true", "/action=query&nocache=true", 1, 1, ""},
      {&cached, "/action=query&nocache=no", "/action=query&nocache=no", 1, 0, ""},
      {&plain, "/action=query&novalue&=x&t=%0D%0A", "/action=query&t=%0D%0A", 1, 0, ""},
      {&plain, "/nothing", "/action=", 1, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.head);
    LogText t = buildLogText(c.server, c.head);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.logSwitch, c.logSwitch);
    EXPECT_EQ(t.noCache, c.noCache);
    EXPECT_EQ(t.masked, c.masked);
  }
  // Line ends in values (a multipart field) become blanks.
  std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nline1\r\nline2\r\n--b--\r\n";
  OxaRequest *request = nullptr;
  oxaServerParseRequest(nullptr,
                        strdup("POST /action=x HTTP/1.1\r\nContent-Type: multipart/form-data; "
                               "boundary=b\r\n"),
                        body.data(), static_cast<int32_t>(body.size()), &request);
  StringBuffer *text = nullptr;
  // The three outputs after the text are optional and may be null. CR and LF each become one
  // blank, so line1 and line2 end up two blanks apart.
  ASSERT_EQ(oxaServerBuildLogText(&plain, request, &text, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(text->data, "/action=x&note=line1  line2");
  // The text holder is still filled from the call before, and a filled holder is refused with -3
  // instead of being overwritten.
  EXPECT_EQ(oxaServerBuildLogText(&plain, request, &text, nullptr, nullptr, nullptr), -3);
  strbufFree(text);
  EXPECT_EQ(oxaServerBuildLogText(nullptr, request, &text, nullptr, nullptr, nullptr), -3);
  oxaServerFreeRequest(&request);
}

TEST(OxaRequestLogText, StoredTextsHideEveryPassword) {
  // Here the name keeps its spelling, unlike in the built log text. A name counts only from its
  // start, so oldpassword is left alone, and it may follow '?', '&' or a line end. An empty
  // password also becomes eight stars, so the stored text does not tell that it was empty. In a
  // multipart body the content of the part is replaced up to the line end before the delimiter.
  struct Case {
    const char *text;
    const char *masked;
  } cases[] = {
      {"/action=login&PassWord=a%20b&x=1", "/action=login&PassWord=********&x=1"},
      {"/?password=abc", "/?password=********"},
      {"/action=x&oldpassword=keep", "/action=x&oldpassword=keep"},
      {"user=u\r\npassword=body", "user=u\r\npassword=********"},
      {"--b\r\nContent-Disposition: form-data; name=\"Password\"\r\n\r\nhunter2\r\n--b--\r\n",
       "--b\r\nContent-Disposition: form-data; name=\"Password\"\r\n\r\n********\r\n--b--\r\n"},
      {"password=", "password=********"},
      {"", ""},
  };
  for (const Case &c : cases) {
    // The mask returns a new string and leaves its input as it was, which is why a literal can be
    // passed and the result has to be freed.
    char *m = oxaServerMaskPasswords(c.text);
    EXPECT_STREQ(m, c.masked);
    free(m);
  }
  EXPECT_EQ(oxaServerMaskPasswords(nullptr), nullptr);
  // In a request line the value ends before " HTTP/1.1", so the protocol and the headers after it
  // survive the masking.
  char *m = oxaServerMaskHeadPasswords("GET /action=login&user=u&password=s3cret HTTP/1.1\r\nHost: h\r\n");
  EXPECT_STREQ(m, "GET /action=login&user=u&password=******** HTTP/1.1\r\nHost: h\r\n");
  free(m);
  EXPECT_EQ(oxaServerMaskHeadPasswords(nullptr), nullptr);
}

TEST(OxaRequestLogRingTest, EntriesWrapAfterAThousandRequests) {
  LogServer s(2);
  EXPECT_EQ(s.server.threadStateCount, 3);
  EXPECT_EQ(oxaServerQueueThreadIndex(&s.server), 2);
  int32_t firstId = 0;
  // A ring has 1000 entries, so the request with i = 1000 lands on entry 0 again and overwrites
  // the first one.
  for (int i = 0; i < 1001; i++) {
    char *head = strdup(("/action=q&password=p" + std::to_string(i)).c_str());
    // Only the first request has a body. After the wrap, a body text still found in entry 0 would
    // therefore be a leftover of the old request.
    char *body = i == 0 ? strdup("password=x&y=1") : nullptr;
    // The texts are passed by address because the log takes them over. A successful start sets
    // both pointers to null, and the caller must not free them.
    ASSERT_EQ(oxaServerLogStart(&s.server, 1, "Q", "127.0.0.1", &head, &body), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(body, nullptr);
    if (i == 0) {
      firstId = s.ring(1)->entries[0].requestId;
      EXPECT_STREQ(s.ring(1)->entries[0].bodyText, "password=********&y=1");
      EXPECT_EQ(s.ring(1)->entries[0].status, OXA_LOG_IN_PROGRESS);
    }
    // Even numbers end in an error, so request 1000 must leave OXA_LOG_ERROR in entry 0.
    ASSERT_EQ(oxaServerLogEnd(&s.server, 1, i % 2 ? OXA_LOG_SUCCESS : OXA_LOG_ERROR), 0);
  }
  OxaRequestLogRing *ring = s.ring(1);
  // The write position wraps while the total does not: 1001 requests give position 1 and a count
  // of 1001.
  EXPECT_EQ(ring->current, 1);
  EXPECT_EQ(ring->written, 1001);
  // Ids rise by one with each start, so the request 1000 starts later has the first id plus 1000.
  // This holds because nothing else draws ids during the loop.
  EXPECT_EQ(ring->entries[0].requestId, firstId + 1000);
  EXPECT_STREQ(ring->entries[0].requestText, "/action=q&password=********");
  EXPECT_EQ(ring->entries[0].status, OXA_LOG_ERROR);
  EXPECT_EQ(ring->entries[0].bodyText, nullptr);  // the old entry's texts were dropped
  // Entry 1 still belongs to the second request, which shows that the wrap replaced just one
  // entry.
  EXPECT_EQ(ring->entries[1].requestId, firstId + 1);
  EXPECT_STREQ(ring->entries[1].actionName, "Q");
  EXPECT_STREQ(ring->entries[1].clientAddress, "127.0.0.1");
  EXPECT_EQ(ring->entries[1].threadIndex, 1);
  EXPECT_EQ(s.ring(0)->written, 0);

  // Out of range: the texts stay with the caller.
  char *head = strdup("x");
  // With three slots, index 3 is the first one past the end.
  EXPECT_EQ(oxaServerLogStart(&s.server, 3, "Q", nullptr, &head, nullptr), -3);
  EXPECT_STREQ(head, "x");
  free(head);
  EXPECT_EQ(oxaServerLogEnd(&s.server, -1, 1), -3);
  // A server without workers has no slots: ending a request on it and creating its states both
  // give -3.
  OxaServer none{};
  EXPECT_EQ(oxaServerLogEnd(&none, 0, 1), -3);
  EXPECT_EQ(oxaServerCreateThreadStates(&none), -3);
}

TEST(OxaRequestLogRingTest, DurationComesFromTheSlotsTimer) {
  LogServer s(1);
  int64_t frequency = timeCounterFrequency();
  int64_t ticks = 1000;
  timeSetTestCounter(&ticks);
  ASSERT_EQ(oxaServerLogStart(&s.server, 0, "Q", nullptr, nullptr, nullptr), 0);
  // Multiplying before dividing keeps the fraction: one and a half times the frequency is 1.5
  // seconds of ticks, whatever the frequency is.
  ticks += frequency * 3 / 2;
  timeSetTestCounter(&ticks);
  ASSERT_EQ(oxaServerLogEnd(&s.server, 0, OXA_LOG_CACHED), 0);
  // Null takes the test counter away again. It points to a local variable, so it must not outlive
  // this test.
  timeSetTestCounter(nullptr);
  EXPECT_NEAR(s.ring(0)->entries[0].duration, 1.5, 1e-6);
  EXPECT_EQ(s.ring(0)->entries[0].status, OXA_LOG_CACHED);
  EXPECT_GT(s.ring(0)->entries[0].startTime, 0);
}

TEST(OxaRequestLogRingTest, WorkersLogWhileAReaderTakesTheLock) {
  LogServer s(4);
  std::vector<std::thread> workers;
  std::atomic<int> ready{0};
  std::atomic<bool> looked{false};
  for (int w = 0; w < 5; w++) {  // four pipe workers and the queue's slot
    workers.emplace_back([&s, &ready, &looked, w] {
      // Busy until the reader has seen every slot busy.
      oxaServerSetThreadStatus(&s.server, w, OXA_THREAD_BUSY, "Q");
      // Counted after the status is set, so a count of five means that five slots are already
      // busy.
      ready++;
      while (!looked.load()) std::this_thread::yield();
      // 1500 requests fill a ring once and half again, which leaves the write position at 500.
      for (int i = 0; i < 1500; i++) {
        char *head = strdup("/action=q");
        oxaServerSetThreadStatus(&s.server, w, OXA_THREAD_BUSY, "Q");
        oxaServerLogStart(&s.server, w, "Q", "127.0.0.1", &head, nullptr);
        oxaServerLogEnd(&s.server, w, OXA_LOG_SUCCESS);
        oxaServerSetThreadStatus(&s.server, w, OXA_THREAD_IDLE, nullptr);
      }
    });
  }
  while (ready.load() < 5) std::this_thread::yield();
  int busySeen = 0;
  // The lock is taken exclusively although the test only reads, so no thread holding it in either
  // mode can change a slot during the sweep.
  rwlockWriteLock(&s.server.threadStatusLock);
  for (int w = 0; w < 5; w++)
    busySeen += s.server.threadStates[w].status == OXA_THREAD_BUSY &&
                s.server.threadStates[w].actionName != nullptr &&
                strcmp(s.server.threadStates[w].actionName, "Q") == 0;
  rwlockWriteUnlock(&s.server.threadStatusLock);
  EXPECT_EQ(busySeen, 5);
  // The workers are released only now. Earlier, one of them could already have gone idle and the
  // count of five would depend on timing.
  looked = true;
  int inconsistent = 0;
  for (int i = 0; i < 200; i++) {
    // A slot's status and action name change together under the lock.
    rwlockWriteLock(&s.server.threadStatusLock);
    for (int w = 0; w < 5; w++) {
      const OxaThreadState &t = s.server.threadStates[w];
      bool busy = t.status == OXA_THREAD_BUSY;
      // Busy without a name and idle with a name both count as a torn update. They are summed up
      // and checked once at the end.
      if (busy != (t.actionName != nullptr)) inconsistent++;
    }
    rwlockWriteUnlock(&s.server.threadStatusLock);
    rwlockWriteLock(&s.server.requestLogLock);
    for (int w = 0; w < 5; w++) {
      const OxaRequestLogEntry &e = s.ring(w)->entries[0];
      // The text is null until a slot has logged its first request. Once present it must be
      // complete, even while entry 0 is being replaced after the wrap.
      if (e.requestText) {
        EXPECT_STREQ(e.requestText, "/action=q");
      }
    }
    rwlockWriteUnlock(&s.server.requestLogLock);
  }
  // After the joins nobody writes any more, so the checks below read the slots without a lock.
  for (std::thread &t : workers) t.join();
  std::set<int32_t> ids;
  for (int w = 0; w < 5; w++) {
    EXPECT_EQ(s.ring(w)->written, 1500);
    EXPECT_EQ(s.ring(w)->current, 500);
    EXPECT_EQ(s.server.threadStates[w].status, OXA_THREAD_IDLE);
    EXPECT_EQ(s.server.threadStates[w].actionName, nullptr);
    // Each of the five rings keeps its last 1000 entries, so 5000 different ids are expected in
    // the set.
    for (const OxaRequestLogEntry &e : s.ring(w)->entries) ids.insert(e.requestId);
  }
  EXPECT_EQ(ids.size(), 5000u);  // ids are never handed out twice
  EXPECT_EQ(inconsistent, 0);
  EXPECT_EQ(oxaServerSetThreadStatus(&s.server, 5, OXA_THREAD_BUSY, "x"), -3);
}

TEST(OxaRequestLogIds, CountUpwards) {
  int32_t a = oxaServerNextRequestId();
  // The calls take no server, so the ids come from one count for the whole process. The difference
  // of exactly one needs both calls to run without another thread drawing an id in between.
  int32_t b = oxaServerNextRequestId();
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
}

// Exhausted memory gives -7 or NULL, never an exception out of the log.
TEST(OxaRequestLogText, ExhaustedMemoryIsAResult) {
  OxaServer server{};
  OxaRequest *request = nullptr;
  oxaServerParseRequest(nullptr, strdup("/action=query&text=a text long enough&password=pw"),
                        nullptr, 0, &request);
  StringBuffer *text = nullptr;
  char *masked = nullptr;
  char *maskedHead = nullptr;
  int rc = 0, logSwitch = 1, noCache = 0;
  {
    // The block ends the shortage before the checks run, because the test library needs memory
    // itself to report. The results are therefore kept in variables outside it.
    nomemory::Scope scope;
    rc = oxaServerBuildLogText(&server, request, &text, &logSwitch, &noCache, &masked);
    maskedHead = oxaServerMaskPasswords("GET /action=query&password=secret&text=long enough");
  }
  EXPECT_EQ(rc, OXA_ERROR_NO_MEMORY);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(maskedHead, nullptr);
  free(masked);
  // The failed call left the text holder null, so the same request and holder can be used again
  // once memory is back.
  ASSERT_EQ(oxaServerBuildLogText(&server, request, &text, &logSwitch, &noCache, nullptr), 0);
  EXPECT_STREQ(text->data, "/action=query&text=a text long enough&password=********");
  strbufFree(text);
  oxaServerFreeRequest(&request);
}

}  // namespace

namespace {

// The stored head and body of one request as the log keeps them.
struct Stored {
  std::string head, body;
};

// Sends one request through a fresh log with a single slot and returns what entry 0 holds. An
// empty body is passed as null, and a null text comes back as an empty string.
Stored storeRequest(const std::string &head, const std::string &body) {
  LogServer s(1);
  char *h = strdup(head.c_str());
  char *b = body.empty() ? nullptr : strdup(body.c_str());
  EXPECT_EQ(oxaServerLogStart(&s.server, 0, "Q", "127.0.0.1", &h, &b), 0);
  const OxaRequestLogEntry &e = s.ring(0)->entries[0];
  // Copied while the server lives, since the entry's texts belong to the ring and go with it.
  Stored out{e.requestText ? e.requestText : "", e.bodyText ? e.bodyText : ""};
  oxaServerLogEnd(&s.server, 0, OXA_LOG_SUCCESS);
  return out;
}

// The password value the request parser keeps for a request.
std::string parsedPassword(const std::string &head, const std::string &body) {
  OxaRequest *request = nullptr;
  char *b = body.empty() ? nullptr : strdup(body.c_str());
  oxaServerParseRequest(nullptr, strdup(head.c_str()), b, static_cast<int32_t>(body.size()), &request);
  // The lookup refuses a holder that is not null, so this has to start empty.
  const char *value = nullptr;
  // The marker keeps a missing password apart from an empty one.
  std::string out = "<none>";
  if (request && oxaRequestFindValue(request, OXA_LIST_PARAMS, 0, "PASSWORD", &value) == OXA_OK && value)
    out = value;
  oxaServerFreeRequest(&request);
  // The parser takes over the head but not the body, so the body is freed here, after the request
  // is gone.
  free(b);
  return out;
}

}  // namespace

// The mask covers exactly the value the parser reads: up to the next '&'
// (or the end of the request line, " HTTP/", or of the line), blanks and
// leading blanks included, encoded or raw.
TEST(OxaRequestLogText, TheMaskEndsWhereTheParserEndsTheValue) {
  // For "password= hunter2 HTTP/1.0" the parser drops the leading blank and stops before " HTTP/",
  // while the mask covers the blank too. In a body " HTTP/" has no such meaning, so "hunter2
  // HTTP/x" is one value up to the '&'.
  struct Case {
    std::string head, body;
    std::string password;  // as the parser keeps it
    std::string storedHead, storedBody;
  } cases[] = {
      {"GET /action=login&password= hunter2 HTTP/1.0\r\nHost: h\r\n", "", "hunter2",
       "GET /action=login&password=******** HTTP/1.0\r\nHost: h\r\n", ""},
      {"GET /action=login&password=two words&x=1 HTTP/1.1\r\n", "", "two words",
       "GET /action=login&password=********&x=1 HTTP/1.1\r\n", ""},
      {"GET /action=login&password=\t two%20words HTTP/1.0\r\n", "", "two%20words",
       "GET /action=login&password=******** HTTP/1.0\r\n", ""},
      {"GET /action=login&password=raw value\r\n", "", "raw value", "GET /action=login&password=********\r\n", ""},
      {"POST /action=login HTTP/1.0\r\n", "user=u&password= hunter2 HTTP/x&y=1", "hunter2 HTTP/x",
       "POST /action=login HTTP/1.0\r\n", "user=u&password=********&y=1"},
      {"POST /action=login HTTP/1.0\r\n", "user=u\r\npassword=two words\r\nz=1", "two words",
       "POST /action=login HTTP/1.0\r\n", "user=u\r\npassword=********\r\nz=1"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(parsedPassword(c.head, c.body), c.password) << c.head << c.body;
    Stored s = storeRequest(c.head, c.body);
    EXPECT_EQ(s.head, c.storedHead);
    EXPECT_EQ(s.body, c.storedBody);
    // No word of the password is left in what is stored.
    size_t at = 0;
    // Splits the password at blanks: "two words" gives "two" from 0 to 3 and "words" from 4 to 9,
    // then the position 10 ends the loop. This catches a mask that stops at the first blank.
    while (at < c.password.size()) {
      size_t end = c.password.find(' ', at);
      if (end == std::string::npos) end = c.password.size();
      std::string word = c.password.substr(at, end - at);
      // A single letter could turn up in the rest of the request by chance, so it proves nothing.
      if (word.size() > 1 && word != "HTTP/x") {
        EXPECT_EQ(s.head.find(word), std::string::npos) << word;
        EXPECT_EQ(s.body.find(word), std::string::npos) << word;
      }
      at = end + 1;
    }
  }
}

// A SOAP body carries the password as the content of a password element,
// which the SOAP parser reads as the parameter: the stored body hides all
// of that content, however it is written.
TEST(OxaRequestLogText, SoapPasswordElementsAreHidden) {
  const std::string head = "POST /ACTION=SOAPACTION HTTP/1.0\r\nSOAPAction: \"LOGIN\"\r\n";
  // Puts a piece of XML into a fixed envelope. Wrapping the expected text the same way makes the
  // comparison cover everything around the password as well.
  auto envelope = [](const std::string &inside) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'><SOAP-ENV:Body>"
           "<m:LOGIN xmlns:m='uri:/ACTION=SOAPACTIONwsdl'><user>u</user>" +
           inside + "</m:LOGIN></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  };
  struct Case {
    // In the CDATA row the parser keeps hun</x>ter2 percent-encoded, and the mask replaces the
    // whole section, markers included. Attributes, blanks and line ends inside the tags stay as
    // they were sent.
    std::string inside, password, stored;  // password: as the parser keeps it (encoded)
  } cases[] = {
      {"<password>hunter2</password>", "hunter2", "<password>********</password>"},
      {"<PassWord><![CDATA[hun</x>ter2]]></PassWord>", "hun%3C%2Fx%3Eter2", "<PassWord>********</PassWord>"},
      {"<password type='xsd:string'>hun&amp;ter2</password>", "hun%26ter2",
       "<password type='xsd:string'>********</password>"},
      {"<password\n>hunter2</password >", "hunter2", "<password\n>********</password >"},
  };
  for (const Case &c : cases) {
    std::string body = envelope(c.inside);
    EXPECT_EQ(parsedPassword(head, body), c.password) << body;
    Stored s = storeRequest(head, body);
    EXPECT_EQ(s.body, envelope(c.stored));
    // "hun" begins each of these passwords and occurs nowhere else in the envelope, so it also
    // reveals a mask that covers only a later part.
    EXPECT_EQ(s.body.find("hun"), std::string::npos) << s.body;
  }
  // An empty element, and a name that only ends in "password", stay as they are.
  for (const std::string inside : {"<password/>", "<oldpassword>keep</oldpassword>"}) {
    Stored s = storeRequest(head, envelope(inside));
    EXPECT_EQ(s.body, envelope(inside));
  }
}
