// The shared action pipe: two action servers of one process on one listener,
// each request served by the server that holds its action, and work that a
// handler leaves for after its reply.
#include "oxa/oxapipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "oxa/oxaaction.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "platform/oserror.h"
#include "platform/ospipe.h"
#include "testutil.h"

namespace {

int alwaysRunning() { return 1; }

int handlerWho(OxaServer *server, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  oxaResponseAddString(response, 0, nullptr, "vorn:server", server->productVersion);
  return 0;
}

// Left for after the reply: waits (bounded) until the client has the reply.
std::mutex g_lock;
std::condition_variable g_changed;
bool g_clientHasReply = false;
int g_afterRuns = 0;
bool g_afterSawReply = false;

void afterReply(void *) {
  std::unique_lock<std::mutex> guard(g_lock);
  g_afterSawReply = g_changed.wait_for(guard, std::chrono::seconds(10), [] { return g_clientHasReply; });
  g_afterRuns++;
  g_changed.notify_all();
}

int handlerLater(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  oxaResponseAddString(response, 0, nullptr, "vorn:deferred", oxaPipeRunAfterReply(afterReply, nullptr) ? "1" : "0");
  return 0;
}

class SharedPipe : public ::testing::Test {
 protected:
  void SetUp() override { oxaPipeSetRunningCheck(alwaysRunning); }
  void TearDown() override {
    for (int i = 0; i < count_; i++) {
      oxaServerStop(servers_[i]);
      ASSERT_EQ(results_[i].wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(results_[i].get(), OXA_OK);
      oxaServerDestroy(&servers_[i]);
    }
    char path[512];
    ASSERT_EQ(osPipePath(OXA_PIPE_NAME, path, sizeof path), 0);
    EXPECT_FALSE(std::filesystem::exists(path));  // the last server removed the listener
    oxaPipeSetRunningCheck(nullptr);
  }
  // A server whose version text names it, with one action of its own.
  OxaServer *start(const char *name, const char *action, OxaActionHandler handler, int order) {
    OxaServer *server = nullptr;
    EXPECT_EQ(oxaServerCreate(&server, 2, 7000, nullptr, ""), OXA_OK);
    EXPECT_EQ(oxaServerSetVersionInfo(server, name, 1, "d"), OXA_OK);
    EXPECT_EQ(oxaServerSetClients(server, "127.0.0.1", "127.0.0.1"), OXA_OK);
    OxaAction *a = nullptr;
    EXPECT_EQ(oxaActionCreate(action, handler, 0, nullptr, 0, OXA_PERMISSION_QUERY, 0, &a), OXA_OK);
    EXPECT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);
    oxaPipeSetOrder(server, order);
    servers_[count_] = server;
    results_[count_] = std::async(std::launch::async, [server] { return oxaServerRun(server); });
    count_++;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::atomic_ref<int32_t>(server->startedWorkers).load() < server->workerCount &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::atomic_ref<int32_t>(server->startedWorkers).load(), server->workerCount);
    return server;
  }
  std::string call(const std::string &request) {
    char *reply = nullptr;
    size_t length = 0;
    int rc = osPipeClientCall(OXA_PIPE_NAME, request.data(), request.size(), 10000, &reply, &length);
    EXPECT_EQ(rc, 0) << request;
    std::string out = rc == 0 && reply ? std::string(reply, length) : std::string();
    free(reply);
    return out;
  }
  OxaServer *servers_[2] = {nullptr, nullptr};
  std::future<int> results_[2];
  int count_ = 0;
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

// The control server binds first and is asked last: every request reaches
// the server that holds its action, whichever worker accepted it; an action
// both hold (the built-in GETVERSION) goes to the application's.
TEST_F(SharedPipe, EachRequestReachesTheServerThatHoldsItsAction) {
  start("control", "CTLONLY", handlerWho, 1);
  start("application", "APPONLY", handlerWho, 0);
  for (int round = 0; round < 20; round++) {
    std::string app = call("/action=apponly");
    EXPECT_TRUE(has(app, "<vorn:server>application</vorn:server>")) << app;
    std::string ctl = call("GET /action=ctlonly HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(has(ctl, "<vorn:server>control</vorn:server>")) << ctl;
    std::string both = call("/action=getversion");
    EXPECT_TRUE(has(both, "<vorn:version>application</vorn:version>")) << both;
    if (::testing::Test::HasFailure()) break;
  }
  // An action neither holds is refused by whichever server took it.
  EXPECT_EQ(call("/action=nosuch").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
}

// One server stopping leaves the other serving on the same pipe.
TEST_F(SharedPipe, StoppingOneServerLeavesTheOtherServing) {
  OxaServer *control = start("control", "CTLONLY", handlerWho, 1);
  start("application", "APPONLY", handlerWho, 0);
  ASSERT_EQ(oxaServerStop(control), OXA_OK);
  ASSERT_EQ(results_[0].wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(results_[0].get(), OXA_OK);
  oxaServerDestroy(&servers_[0]);
  servers_[0] = servers_[1];
  results_[0] = std::move(results_[1]);
  count_ = 1;
  for (int i = 0; i < 5; i++) {
    std::string app = call("/action=apponly");
    EXPECT_TRUE(has(app, "<vorn:server>application</vorn:server>")) << app;
  }
  EXPECT_EQ(call("/action=ctlonly").rfind("HTTP/1.1 403 Forbidden", 0), 0u);
}

// Work a handler leaves for after the reply runs once the client has the
// whole reply; off a pipe worker nothing is kept.
TEST_F(SharedPipe, AfterReplyWorkRunsOnceTheReplyIsSent) {
  EXPECT_EQ(oxaPipeRunAfterReply(afterReply, nullptr), 0);
  start("application", "LATER", handlerLater, 0);
  std::string reply = call("/action=later");
  EXPECT_TRUE(has(reply, "<vorn:deferred>1</vorn:deferred>")) << reply;
  EXPECT_TRUE(has(reply, "</vornresponse>")) << reply;
  std::unique_lock<std::mutex> guard(g_lock);
  g_clientHasReply = true;
  g_changed.notify_all();
  ASSERT_TRUE(g_changed.wait_for(guard, std::chrono::seconds(10), [] { return g_afterRuns == 1; }));
  EXPECT_TRUE(g_afterSawReply);
}
