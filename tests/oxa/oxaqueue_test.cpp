// Tests of the asynchronous action queue: QUEUE, QUEUESTATUS and
// SERVEQUEUERESULTS driven with curl over the pipe socket of a running
// server, the worker's passes, the queue file on disk (masked passwords,
// crash-safe saves, interrupted and unrunnable entries) and the rights of the
// clients that ask.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "foundation/timeutil.h"
#include "oxa/oxaaction.h"
#include "oxa/oxapipe.h"
#include "oxa/oxaqueue.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "platform/oshook.h"
#include "platform/ospipe.h"
#include "allocfail.h"
#include "testutil.h"
#include "../foundation/nomemory.h"

namespace {

// Installed as the pipe's running check in SetUp and taken out again in TearDown, so it answers
// yes for the whole life of a test.
int alwaysRunning() { return 1; }

// Echoes what the action received, not what the client first sent: password shows whether the mask
// was passed on, and queueid shows the id the worker appended to the request. A parameter the
// request lacks comes back as an empty element.
int handlerEcho(OxaServer *, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  for (const char *name : {"text", "password", "queueid"}) {
    char *value = nullptr;
    oxaRequestGetString(request, 0, 0, 0, name, &value, "");
    oxaResponseAddString(response, 0, nullptr, (std::string("vorn:") + name).c_str(), value ? value : "");
    free(value);
  }
  return 0;
}

// Atomic because the server's threads count up while the test reads it.
std::atomic<int> g_attached{0};
void countAttach(void *) { g_attached++; }

// Collects a reply without a socket. The context is the std::string that the caller passes next to
// this function, and each call appends, so a reply written in several pieces is joined in order.
int captureWrite(const char *bytes, int32_t length, void *context) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Each test gets a real server in a directory of its own, run by oxaServerRun on a std::async
// thread. Requests go through curl to the pipe socket, while oxaQueueRunPass is also called from
// the test thread, so an entry may be run by either the queue worker or the test. Tests may call
// stopServer and startServer again: dir_ stays the same, so the new server reads the queue file
// left on disk or one the test wrote in between.
class Queue : public ::testing::Test {
 protected:
  void SetUp() override {
    oxaPipeSetRunningCheck(alwaysRunning);
    dir_ = testMakeDir("queue");
    startServer();
  }
  // Everything the server needs (directory, clean interval, callback, action) is set before
  // oxaServerRun starts, because its threads use it from then on.
  void startServer() {
    server_ = nullptr;
    ASSERT_EQ(oxaServerCreate(&server_, 2, 7000, nullptr, ""), OXA_OK);
    ASSERT_EQ(oxaServerSetClients(server_, "*.*.*.*", "127.0.0.1"), OXA_OK);
    // The server holds a heap string here, so the old one is freed and a strDup copy put in its
    // place; the c_str() of dir_ itself must not be stored.
    free(server_->workingDirectory);
    server_->workingDirectory = strDup(dir_.c_str());
    server_->queueCleanSeconds = cleanSeconds_;
    oxaServerSetAttachCallback(server_, countAttach, nullptr);
    OxaAction *a = nullptr;
    ASSERT_EQ(oxaActionCreate("echo", handlerEcho, 0, nullptr, 0, 0, 0, &a), OXA_OK);
    ASSERT_EQ(oxaServerRegisterAction(&server_, &a, 0), OXA_OK);
    ASSERT_EQ(oxaServerSetVersionInfo(server_, "1.0", 1, "1 Jan 2026"), OXA_OK);
    // Reset before the launch: later, it could wipe out calls from threads already started, and
    // without it a restarted server would add to the count of the previous one.
    g_attached = 0;
    result_ = std::async(std::launch::async, [this] { return oxaServerRun(server_); });
    // Polls for at most 10 seconds until the workers have started, so that the first curl finds
    // someone to answer. atomic_ref is needed because startedWorkers is a plain int32_t shared
    // with the server's threads.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::atomic_ref<int32_t>(server_->startedWorkers).load() < server_->workerCount &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(std::atomic_ref<int32_t>(server_->startedWorkers).load(), server_->workerCount);
    char path[512];
    ASSERT_EQ(osPipePath(OXA_PIPE_NAME, path, sizeof path), 0);
    socket_ = path;
  }
  // The run must have ended before the server is destroyed, since its thread still uses it. If it
  // does not end within 10 seconds, the assertion returns from here and the destroy is not
  // reached.
  void stopServer() {
    if (!server_) return;
    oxaServerStop(server_);
    ASSERT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result_.get(), OXA_OK);
    oxaServerDestroy(&server_);
  }
  void TearDown() override {
    stopServer();
    oxaPipeSetRunningCheck(nullptr);
  }
  // The target is pasted into a single-quoted shell argument and sent as it stands, so it must
  // hold no single quote and be percent-encoded already, as in hello%20there. The host name only
  // fills the URL; the connection goes to socket_. A failing curl marks the test failed but still
  // returns what it printed.
  std::string curl(const std::string &target) {
    std::string body;
    EXPECT_EQ(testRunCommand("curl -s -m 10 --unix-socket '" + socket_ + "' 'http://localhost/" + target + "'",
                             &body),
              0);
    return body;
  }
  // Queues and returns the id (-1 when the reply holds none).
  int queue(const std::string &params) {
    std::string reply = curl("action=queue&" + params);
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("<QUEUEID>([0-9]+)</QUEUEID>"))) {
      ADD_FAILURE() << reply;
      return -1;
    }
    return std::stoi(m[1]);
  }
  // Runs passes until the entry is finished (the worker may run it too).
  void runUntilFinished(int id) {
    // The status is asked before each pass, so an entry the worker has already finished needs no
    // further pass. After 50 rounds the test fails instead of looping on.
    for (int i = 0; i < 50; i++) {
      if (status(id) == "FINISHED") return;
      oxaQueueRunPass(server_);
    }
    ADD_FAILURE() << "entry " << id << " did not finish";
  }
  // Returns the first STATUS in the reply, or an empty string when there is none, as for an
  // unknown id; a comparison with FINISHED then simply fails.
  std::string status(int id) {
    std::string reply = curl("action=queuestatus&queueid=" + std::to_string(id));
    std::smatch m;
    if (!std::regex_search(reply, m, std::regex("<STATUS>([A-Z]+)</STATUS>"))) return "";
    return m[1];
  }
  std::string queueFile() { return testReadFile(dir_ + "/queue/queue.cfg"); }

  std::string dir_, socket_;
  // Read by startServer, so a derived fixture has to set it before it calls Queue::SetUp.
  int32_t cleanSeconds_ = -1;
  OxaServer *server_ = nullptr;
  // Holds the return code of the current run; get() takes it once, and startServer puts a new
  // future here for the next run.
  std::future<int> result_;
};

}  // namespace

TEST_F(Queue, IdsAreTheSmallestFreeNumbers) {
  EXPECT_EQ(queue("queueaction=echo&text=a&queueresults=store"), 0);
  EXPECT_EQ(queue("queueaction=echo&text=b"), 1);
  runUntilFinished(0);
  // Served and deleted: id 0 is free again.
  std::string result = curl("action=servequeueresults&queueid=0");
  EXPECT_TRUE(has(result, "<vorn:text>a</vorn:text>")) << result;
  EXPECT_EQ(queue("queueaction=echo&text=c"), 0);
  // Id 0 was just taken again and 1 still belongs to the second entry, whether or not that has
  // run, so the smallest free number is 2.
  EXPECT_EQ(queue("queueaction=echo&text=d"), 2);
}

TEST_F(Queue, StoredResultIsServedOnceAsTheBodyOfTheQueuedReply) {
  int id = queue("queueaction=echo&text=hello%20there&queueresults=STORE");
  ASSERT_EQ(id, 0);
  EXPECT_EQ(status(0), "NOTSTARTED");
  // The worker may run the entry at any moment, so both the refusal and the finished result are
  // accepted here. deleteresults=false keeps the entry in either case; without it, this request
  // could use up the result that the rest of the test reads.
  std::string early = curl("action=servequeueresults&queueid=0&deleteresults=false");
  EXPECT_TRUE(has(early, "Queue ID 0 not complete") || has(early, "<vorn:echo") || status(0) == "FINISHED")
      << early;
  runUntilFinished(0);
  std::string stored = testReadFile(dir_ + "/queue/queueresults/QUEUEID_0.xml");
  // Output mode 1: no status line, the envelope with the echoed values and
  // the id the worker appended.
  EXPECT_EQ(stored.rfind("<?xml", 0), 0u) << stored;
  EXPECT_TRUE(has(stored, "<action>ECHO</action><response>SUCCESS</response>")) << stored;
  EXPECT_TRUE(has(stored, "<vorn:text>hello there</vorn:text>")) << stored;
  EXPECT_TRUE(has(stored, "<vorn:queueid>0</vorn:queueid>")) << stored;

  std::string served = curl("action=servequeueresults&queueid=0");
  // Compared in full: the stored text is the whole body, with no second envelope around it.
  EXPECT_EQ(served, stored);
  // The request before it gave no deleteresults, and the default is to delete, so both the entry
  // and its file are gone.
  std::string again = curl("action=servequeueresults&queueid=0");
  EXPECT_TRUE(has(again, "QUEUEID 0 invalid")) << again;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/queue/queueresults/QUEUEID_0.xml"));
}

TEST_F(Queue, ErrorsOfTheActions) {
  // Has to come before the first entry is queued, as this message is given only for an empty
  // queue.
  std::string reply = curl("action=queuestatus");
  EXPECT_TRUE(has(reply, "There is nothing currently in the queue")) << reply;
  reply = curl("action=queue&text=x");
  EXPECT_TRUE(has(reply, "parameter QUEUEACTION missing")) << reply;
  EXPECT_TRUE(has(reply, "<errorcode>ERRORPARAMMISSING</errorcode>")) << reply;
  ASSERT_EQ(queue("queueaction=echo"), 0);
  ASSERT_EQ(queue("queueaction=echo"), 1);
  reply = curl("action=queuestatus&queueid=7");
  EXPECT_TRUE(has(reply, "QUEUEID 7 does not exist")) << reply;
  EXPECT_TRUE(has(reply, "<errorcode>ERRORPARAMINVALID</errorcode>")) << reply;
  reply = curl("action=servequeueresults");
  EXPECT_TRUE(has(reply, "parameter QUEUEID missing or invalid")) << reply;
  // Entry 1 was queued without queueresults, so this is the answer whether or not it has run yet.
  reply = curl("action=servequeueresults&queueid=1");
  EXPECT_TRUE(has(reply, "No results requested to be stored for this queue 1")) << reply;
  // Every entry is listed without QUEUEID.
  reply = curl("action=queuestatus");
  EXPECT_TRUE(has(reply, "<QUEUEID_0>") && has(reply, "<QUEUEID_1>")) << reply;
  EXPECT_TRUE(has(reply, "<PROGRESSPERCENT>0</PROGRESSPERCENT>")) << reply;
  EXPECT_TRUE(has(reply, "<REQUESTER>127.0.0.1</REQUESTER>")) << reply;
}

TEST_F(Queue, UnknownActionFinishesWithTheForbiddenText) {
  // Queuing does not check that the action exists: the entry gets its id, and the refusal appears
  // only as its stored result, as bare text without the XML envelope.
  ASSERT_EQ(queue("queueaction=nosuchaction&queueresults=store"), 0);
  runUntilFinished(0);
  EXPECT_EQ(curl("action=servequeueresults&queueid=0"), "Action forbidden by your client");
}

// An entry that cannot run is finished with an error and the next entry runs.
TEST_F(Queue, UnrunnableEntriesDoNotBlockTheHead) {
  // QUEUE is accepted as a queued action here and refused only when the entry is run, so the error
  // has to be read from the stored result.
  ASSERT_EQ(queue("queueaction=queue&queueresults=store"), 0);
  ASSERT_EQ(queue("queueaction=echo&text=after&queueresults=store"), 1);
  runUntilFinished(0);
  runUntilFinished(1);
  // Only the two entries ever existed: the queued QUEUE queued nothing.
  EXPECT_TRUE(has(curl("action=queuestatus&queueid=2"), "QUEUEID 2 does not exist"));
  std::string first = curl("action=servequeueresults&queueid=0");
  EXPECT_TRUE(has(first, "QUEUEACTION QUEUE cannot be queued")) << first;
  EXPECT_TRUE(has(first, "<response>ERROR</response>")) << first;
  EXPECT_TRUE(has(curl("action=servequeueresults&queueid=1"), "<vorn:text>after</vorn:text>"));

  // A stored entry without QUEUEACTION (an edited file) is finished too.
  stopServer();
  // Written only while no server runs, because the file is read at the start. The first request
  // lacks queueaction, so it must end in an error and let entry 1 run.
  testWriteFile(dir_ + "/queue/queue.cfg",
                "[QUEUEID_0]\nSTATUS=NOTSTARTED\nREQUEST=action=queue&text=x\nCLIENTIP=127.0.0.1\n"
                "QUEUERESULTS=store\n"
                "[QUEUEID_1]\nSTATUS=NOTSTARTED\nREQUEST=action=queue&queueaction=echo&text=y\n"
                "CLIENTIP=127.0.0.1\nQUEUERESULTS=store\n");
  startServer();
  runUntilFinished(0);
  runUntilFinished(1);
  EXPECT_TRUE(has(curl("action=servequeueresults&queueid=0"), "parameter QUEUEACTION missing"));
  EXPECT_TRUE(has(curl("action=servequeueresults&queueid=1"), "<vorn:text>y</vorn:text>"));
}

TEST_F(Queue, PasswordsAreNeverStoredOrShown) {
  ASSERT_EQ(queue("queueaction=echo&password=hunter2&text=a%20b&queueresults=store"), 0);
  // Read straight after the reply: the entry is on disk, already masked, by the time the client
  // has its id.
  std::string file = queueFile();
  EXPECT_FALSE(has(file, "hunter2")) << file;
  EXPECT_TRUE(has(file, "password=********")) << file;
  std::string shown = curl("action=queuestatus&queueid=0");
  EXPECT_FALSE(has(shown, "hunter2")) << shown;
  EXPECT_TRUE(has(shown, "password=********")) << shown;
  runUntilFinished(0);
  // The queued action receives the mask, never the password.
  std::string result = curl("action=servequeueresults&queueid=0");
  EXPECT_TRUE(has(result, "<vorn:password>********</vorn:password>")) << result;
  EXPECT_FALSE(has(testReadFile(dir_ + "/queue/queue.cfg"), "hunter2"));

  // A file written by an older server holding a password in the clear is
  // masked when shown.
  stopServer();
  // The name is in mixed case and the value holds a space, so the mask must match names without
  // regard to case. The entry is FINISHED, so it is only shown and not run.
  testWriteFile(dir_ + "/queue/queue.cfg",
                "[QUEUEID_3]\nSTATUS=FINISHED\nREQUEST=action=queue&queueaction=echo&PassWord=abc def\n"
                "CLIENTIP=127.0.0.1\n");
  startServer();
  shown = curl("action=queuestatus&queueid=3");
  EXPECT_FALSE(has(shown, "abc")) << shown;
  EXPECT_TRUE(has(shown, "PassWord=********")) << shown;
}

// Another client sees neither the status nor the results of an entry; an
// admin client sees both.
TEST_F(Queue, OnlyTheQueuingClientOrAnAdminMayAsk) {
  // Served directly through the handler from chosen client addresses.
  auto serve = [this](const std::string &head, const char *client) {
    OxaRequest *request = nullptr;
    oxaServerParseRequest(server_, strDup(head.c_str()), nullptr, 0, &request);
    // The address found by the parser is replaced before the request is handled, as the handler
    // judges rights by it; the request owns the string, so the old one is freed and the new one is
    // a heap copy.
    free(request->clientAddress);
    request->clientAddress = strDup(client);
    char *headCopy = strDup(head.c_str());
    char *bodyCopy = strDup("");
    StringBuffer *body = strbufCreate("");
    std::string out;
    oxaServerHandleRequest(&headCopy, &bodyCopy, body, server_, 0, client, request, captureWrite, &out,
                           OXA_OUTPUT_FULL);
    free(headCopy);
    free(bodyCopy);
    strbufFree(body);
    oxaServerFreeRequest(&request);
    return out;
  };
  std::string reply = serve("GET /action=queue&queueaction=echo&queueresults=store", "10.1.1.1");
  ASSERT_TRUE(has(reply, "<QUEUEID>0</QUEUEID>")) << reply;
  runUntilFinished(0);  // run from the admin address 127.0.0.1 of curl
  EXPECT_TRUE(has(serve("GET /action=queuestatus&queueid=0", "10.1.1.1"), "<STATUS>FINISHED"));
  // The same text as for an id that was never used, so a foreign client cannot tell that the entry
  // exists.
  EXPECT_TRUE(has(serve("GET /action=queuestatus&queueid=0", "10.2.2.2"), "QUEUEID 0 does not exist"));
  EXPECT_TRUE(has(serve("GET /action=queuestatus", "10.2.2.2"), "does not exist"));
  EXPECT_TRUE(has(serve("GET /action=servequeueresults&queueid=0", "10.2.2.2"), "QUEUEID 0 invalid"));
  // The refused request did not ask to keep the results, so this shows that the rights are checked
  // before anything is deleted.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/queue/queueresults/QUEUEID_0.xml"));
  // The queued request ran with the rights of the client that queued it.
  EXPECT_TRUE(has(serve("GET /action=servequeueresults&queueid=0&deleteresults=0", "10.1.1.1"),
                  "<action>ECHO</action>"));
  // Works only because the request before it passed deleteresults=0 and so left the entry in
  // place; this one, by the admin, removes it.
  EXPECT_TRUE(has(serve("GET /action=servequeueresults&queueid=0", "127.0.0.1"), "<action>ECHO</action>"));
}

TEST_F(Queue, FailedSaveIsReportedAndQueuesNothing) {
  OsHookTable hooks{};
  // Makes every write fail as if the disk were full.
  hooks.beforeWrite = [](void *, int, size_t) { return ENOSPC; };
  std::string out;
  {
    OxaRequest *request = nullptr;
    std::string head = "GET /action=queue&queueaction=echo";
    oxaServerParseRequest(server_, strDup(head.c_str()), nullptr, 0, &request);
    OxaResponse *response = nullptr;
    ASSERT_EQ(oxaResponseCreate(request, &response), OXA_OK);
    // The hook is set just around this one call, so the queue() at the end of the test can save
    // again.
    osHookSet(&hooks);
    oxaQueueActionQueue(server_, request, nullptr, response, nullptr);
    osHookSet(nullptr);
    ASSERT_NE(response->errors, nullptr);
    EXPECT_STREQ(response->errors->description, "the action queue file could not be saved");
    oxaResponseFree(&response);
    oxaServerFreeRequest(&request);
  }
  // The entry must be taken back out of memory when its save fails; otherwise it would be listed
  // here and the next id would be 1 instead of 0.
  EXPECT_TRUE(has(curl("action=queuestatus"), "There is nothing currently in the queue"));
  EXPECT_EQ(queue("queueaction=echo"), 0);
}

// The worker runs on its own request-log slot and calls the attach callback.
TEST_F(Queue, WorkerHasItsOwnSlot) {
  // One call for each worker and one for the queue worker, whose slot follows theirs: with two
  // workers, they have slots 0 and 1 and the queue worker has 2.
  EXPECT_EQ(g_attached.load(), server_->workerCount + 1);
  int32_t slot = oxaServerQueueThreadIndex(server_);
  ASSERT_EQ(slot, server_->workerCount);
  // The count of entries written so far is also the index of the next one, as long as the ring has
  // not wrapped; the fresh server of this test has logged little.
  int32_t before = server_->threadStates[slot].ring->written;
  ASSERT_EQ(queue("queueaction=echo&text=x"), 0);
  runUntilFinished(0);
  EXPECT_EQ(server_->threadStates[slot].ring->written, before + 1);
  const OxaRequestLogEntry &entry = server_->threadStates[slot].ring->entries[before];
  // Registered as echo but logged in upper case.
  EXPECT_STREQ(entry.actionName, "ECHO");
  EXPECT_EQ(entry.threadIndex, slot);
}

TEST_F(Queue, RestartFinishesInterruptedEntriesAndKeepsTheOthers) {
  ASSERT_EQ(queue("queueaction=echo&text=done&queueresults=store"), 0);
  runUntilFinished(0);
  // Stopped first so that the file is final and the appended sections are not overwritten by a
  // save.
  stopServer();
  // As a crash leaves it: one entry running, one waiting, one finished.
  std::string file = queueFile();
  file += "[QUEUEID_1]\r\nSTATUS=INPROGRESS\r\nPROGRESSPERCENT=0\r\nREQUEST=action=queue&queueaction=echo&text=cut\r\n"
          "CLIENTIP=127.0.0.1\r\nQUEUERESULTS=store\r\n\r\n"
          "[QUEUEID_2]\r\nSTATUS=NOTSTARTED\r\nPROGRESSPERCENT=0\r\nREQUEST=action=queue&queueaction=echo&text=next\r\n"
          "CLIENTIP=127.0.0.1\r\nQUEUERESULTS=store\r\n\r\n";
  ASSERT_TRUE(testWriteFile(dir_ + "/queue/queue.cfg", file));
  startServer();
  EXPECT_EQ(status(0), "FINISHED");
  // No pass is run before this check: the interrupted entry is closed as the server starts, not by
  // running it.
  EXPECT_EQ(status(1), "FINISHED");
  std::string interrupted = curl("action=queuestatus&queueid=1");
  EXPECT_TRUE(has(interrupted, "it was not run again")) << interrupted;
  std::string result = curl("action=servequeueresults&queueid=1");
  EXPECT_TRUE(has(result, "<response>ERROR</response>")) << result;
  EXPECT_FALSE(has(result, "<vorn:text>cut</vorn:text>")) << result;
  runUntilFinished(2);
  EXPECT_TRUE(has(curl("action=servequeueresults&queueid=2"), "<vorn:text>next</vorn:text>"));
  // Finished before the restart, so its result file must have outlived both the stop and the new
  // start.
  EXPECT_TRUE(has(curl("action=servequeueresults&queueid=0"), "<vorn:text>done</vorn:text>"));
}

// Exhausted memory at any allocation of QUEUE or of a pass leaves a queue
// file that reads back and a queue that still works.
TEST_F(Queue, AllocationFailuresLeaveAWorkingQueue) {
  long rounds = 0;
  // Two sweeps, one for each value of onlyOne. In each, spare grows by one per round, which moves
  // the failure through the allocations of QUEUE and the pass, until a round ends with no failure
  // reported.
  for (bool onlyOne : {false, true})
    for (long spare = 0; spare < 5000; spare++) {
      rounds++;
      std::string head = "GET /action=queue&queueaction=echo&queueresults=store&text=s" + std::to_string(rounds);
      OxaRequest *request = nullptr;
      oxaServerParseRequest(server_, strDup(head.c_str()), nullptr, 0, &request);
      OxaResponse *response = nullptr;
      oxaResponseCreate(request, &response);
      bool failed;
      {
        // The request and response are made before the scope opens, so only the queue's own work
        // meets the failures, and they are freed after it closes. The result must be read inside
        // the block, while the scope still exists.
        allocfail::Scope scope(spare, onlyOne);
        oxaQueueActionQueue(server_, request, nullptr, response, nullptr);
        oxaQueueRunPass(server_);
        failed = scope.failed();
      }
      oxaResponseFree(&response);
      oxaServerFreeRequest(&request);
      if (!failed) break;
    }
  // Guards against an empty success: if the failures did not take effect, each sweep would stop
  // after one round and rounds would be 2.
  EXPECT_GT(rounds, 100);
  // Whatever each failure left, the file reads back and new entries run.
  stopServer();
  startServer();
  int id = queue("queueaction=echo&text=after&queueresults=store");
  // The failed rounds may leave entries behind, so the new id cannot be known in advance.
  ASSERT_GE(id, 0);
  runUntilFinished(id);
  std::string result = curl("action=servequeueresults&queueid=" + std::to_string(id));
  EXPECT_TRUE(has(result, "<vorn:text>after</vorn:text>")) << result;
}

// Runs the same server with a clean interval of 60 seconds, set before the base SetUp because the
// server gets it at its start.
class QueueClean : public Queue {
 protected:
  void SetUp() override {
    cleanSeconds_ = 60;
    Queue::SetUp();
  }
  void TearDown() override {
    // The test clock would otherwise stay set for the tests that follow in the same process.
    timeSetTestClock(nullptr);
    Queue::TearDown();
  }
};

TEST_F(QueueClean, FinishedEntriesGoAfterTheInterval) {
  int64_t now = timeGetCurrent();
  // The clock stands still at now, so the entry's finishing time is exactly now and the ages below
  // are exact.
  timeSetTestClock(&now);
  ASSERT_EQ(queue("queueaction=echo&queueresults=store"), 0);
  runUntilFinished(0);
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/queue/queueresults/QUEUEID_0.xml"));
  // An age of 60 is not yet over the interval of 60, so this pass keeps the entry; at 61 the next
  // pass removes it from the queue, from the file and with its stored result.
  int64_t later = now + 60;
  timeSetTestClock(&later);
  oxaQueueRunPass(server_);
  EXPECT_EQ(status(0), "FINISHED");
  later = now + 61;
  timeSetTestClock(&later);
  oxaQueueRunPass(server_);
  EXPECT_TRUE(has(curl("action=queuestatus"), "There is nothing currently in the queue"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/queue/queueresults/QUEUEID_0.xml"));
  EXPECT_FALSE(has(queueFile(), "QUEUEID_0"));
}
