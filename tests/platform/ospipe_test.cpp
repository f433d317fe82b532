#include "platform/ospipe.h"

#include "platform/oserror.h"
#include "childutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Serves one message: replies "got:<n>:<text>" and closes.
void serveOnce(OsPipeServer *server, size_t readSize, std::string *seen = nullptr) {
  OsPipeConn *conn = nullptr;
  ASSERT_EQ(osPipeServerAccept(server, 10000, &conn), OS_OK);
  std::vector<char> buf(readSize);
  int64_t n = osPipeConnReadMessage(conn, buf.data(), buf.size(), 5000);
  ASSERT_GE(n, 0);
  std::string text(buf.data(), static_cast<size_t>(n));
  if (seen) *seen = text;
  std::string reply = "got:" + std::to_string(n) + ":" + text;
  EXPECT_EQ(osPipeConnWrite(conn, reply.data(), reply.size()), OS_OK);
  osPipeConnClose(&conn);
  EXPECT_EQ(conn, nullptr);
}

std::string pipePath(const char *name) {
  char path[200];
  EXPECT_EQ(osPipePath(name, path, sizeof path), OS_OK);
  return path;
}

}  // namespace

TEST(OsPipe, NamesMapIntoTheRuntimeDirectory) {
  std::string a = pipePath("\\\\.\\pipe\\tamrix_test");
  std::string b = pipePath("tamrix_test");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, std::string(getenv("TAMRIX_RUNTIME_DIR")) + "/tamrix_test");
  char path[200];
  for (const char *bad : {"", "a/b", "\\\\.\\pipe\\", "..", "\\\\.\\pipe\\x\\y"})
    EXPECT_EQ(osPipePath(bad, path, sizeof path), OS_ERR_ARG) << bad;
}

TEST(OsPipe, OwnClientGetsTheWholeReplyAndTheSocketIsPrivate) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t1", &server), OS_OK);
  struct stat st;
  ASSERT_EQ(stat(pipePath("tamrix_t1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A message with blank lines but no HTTP request line is read to its end.
  std::string request = "/ZELADD?file=a.idx\n\nmore text after a blank line";
  std::thread t([&] { serveOnce(server, 128000); });
  char *reply = nullptr;
  size_t len = 0;
  ASSERT_EQ(osPipeClientCall("tamrix_t1", request.data(), request.size(), 10000, &reply, &len), OS_OK);
  t.join();
  EXPECT_EQ(std::string(reply, len), "got:" + std::to_string(request.size()) + ":" + request);
  free(reply);

  // A second server on the same live name is refused.
  OsPipeServer *second = nullptr;
  EXPECT_EQ(osPipeServerCreate("tamrix_t1", &second), OS_ERR_BUSY);
  EXPECT_EQ(second, nullptr);
  osPipeServerDestroy(&server);
  EXPECT_EQ(server, nullptr);
  EXPECT_NE(stat(pipePath("tamrix_t1").c_str(), &st), 0);
}

TEST(OsPipe, MessageLongerThanTheReadSizeIsCut) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t2", &server), OS_OK);
  std::string request(200000, 'x');
  std::string seen;
  std::thread t([&] { serveOnce(server, 127999, &seen); });
  char *reply = nullptr;
  size_t len = 0;
  ASSERT_EQ(osPipeClientCall("tamrix_t2", request.data(), request.size(), 10000, &reply, &len), OS_OK);
  t.join();
  EXPECT_EQ(seen.size(), 127999u);
  EXPECT_EQ(std::string(reply, 10), "got:127999");
  free(reply);
  osPipeServerDestroy(&server);
}

TEST(OsPipe, CurlIsServedOverTheSocket) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t3", &server), OS_OK);
  std::string seen;
  std::thread t([&] {
    OsPipeConn *conn = nullptr;
    ASSERT_EQ(osPipeServerAccept(server, 10000, &conn), OS_OK);
    char buf[4096];
    int64_t n = osPipeConnReadMessage(conn, buf, sizeof buf, 5000);
    ASSERT_GT(n, 0);
    seen.assign(buf, static_cast<size_t>(n));
    std::string body = "<ok/>";
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
    osPipeConnWrite(conn, reply.data(), reply.size());
    osPipeConnClose(&conn);
  });
  std::string out;
  int rc = testRunCommand("curl -s --max-time 10 --unix-socket '" + pipePath("tamrix_t3") +
                              "' 'http://localhost/action=GetStatus' -d 'a=1&b=2'",
                          &out);
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "<ok/>");
  EXPECT_EQ(seen.rfind("POST /action=GetStatus HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_EQ(seen.substr(seen.size() - 7), "a=1&b=2");  // the body came with the head
  osPipeServerDestroy(&server);
}

TEST(OsPipe, SilentClientTimesOutAndStaleSocketIsReplaced) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t4", &server), OS_OK);
  // Accept times out when nobody comes.
  OsPipeConn *conn = nullptr;
  EXPECT_EQ(osPipeServerAccept(server, 50, &conn), OS_ERR_TIMEOUT);
  // Shutdown wakes a blocked accept.
  std::thread t([&] {
    OsPipeConn *c = nullptr;
    EXPECT_EQ(osPipeServerAccept(server, -1, &c), OS_ERR_SYSTEM);
  });
  usleep(50000);
  osPipeServerShutdown(server);
  t.join();
  osPipeServerDestroy(&server);

  // A socket file nobody listens on (left by a crashed process) is replaced.
  ASSERT_EQ(osPipeServerCreate("tamrix_t5", &server), OS_OK);
  pid_t child = fork();
  if (child == 0) {
    OsPipeServer *s = nullptr;
    _exit(osPipeServerCreate("tamrix_t6", &s) == OS_OK ? 0 : 1);  // exits without cleaning up
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  OsPipeServer *again = nullptr;
  EXPECT_EQ(osPipeServerCreate("tamrix_t6", &again), OS_OK);
  osPipeServerDestroy(&again);
  osPipeServerDestroy(&server);

  char *reply = nullptr;
  EXPECT_EQ(osPipeClientCall("tamrix_t5", "x", 1, 1000, &reply, nullptr), OS_ERR_SYSTEM);
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);

  // A socket file left by a server that ended is no pipe either.
  child = fork();
  if (child == 0) {
    OsPipeServer *s = nullptr;
    _exit(osPipeServerCreate("tamrix_t11", &s) == OS_OK ? 0 : 1);
  }
  waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(osPipeClientCall("tamrix_t11", "x", 1, 1000, &reply, nullptr), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), ECONNREFUSED);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);
}

TEST(OsPipe, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t7", &server), OS_OK);
  std::string path = pipePath("tamrix_t7");
  // Open the file system path to everybody so that only the peer check
  // stands between the other user and the server.
  ASSERT_EQ(chmod(testTempDir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(getenv("TAMRIX_RUNTIME_DIR"), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  std::atomic<bool> served{false};
  std::atomic<bool> clientDone{false};
  // Keep accepting until the other user's client has finished, however slow
  // the machine is: the peer check must turn it away, not a time-out.
  std::thread t([&] {
    while (!clientDone.load()) {
      OsPipeConn *conn = nullptr;
      if (osPipeServerAccept(server, 100, &conn) == OS_OK) {
        served = true;
        osPipeConnClose(&conn);
      }
    }
  });
  // The child becomes nobody, connects (which must work: only the peer check
  // refuses it), sends a request and must get no reply byte back.
  int status = runAsNobody([&] {
    int fd = rawConnect(path, false);
    if (fd < 0) return 10;
    const char req[] = "/action=GetStatus";
    (void)!send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char c;
    ssize_t n = recv(fd, &c, 1, 0);
    return n > 0 ? 11 : 0;
  });
  clientDone = true;
  t.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not connect, 11: got a reply";
  EXPECT_FALSE(served.load());
  chmod(getenv("TAMRIX_RUNTIME_DIR"), 0700);
  chmod(testTempDir().c_str(), 0700);
  osPipeServerDestroy(&server);
}

TEST(OsPipe, ThreadsThatLoseAConnectionToAnotherStillShutDown) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t8", &server), OS_OK);
  std::string path = pipePath("tamrix_t8");
  // Workers accept on one server while a burst of clients comes in. Each
  // connection wakes every waiting worker; those that find it taken by
  // another must go back to waiting, where time-outs and the shutdown reach
  // them.
  constexpr int kThreads = 8;
  constexpr int kClients = 400;
  std::atomic<int> served{0}, ended{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < kThreads; ++i)
    workers.emplace_back([&] {
      while (!stop.load()) {
        OsPipeConn *conn = nullptr;
        int rc = osPipeServerAccept(server, 50, &conn);
        if (rc == OS_OK) {
          ++served;
          osPipeConnClose(&conn);
        } else if (rc != OS_ERR_TIMEOUT) {
          break;
        }
      }
      ++ended;
    });
  for (int i = 0; i < kClients; ++i) {
    int fd = rawConnect(path, false);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  EXPECT_TRUE(waitUntil([&] { return served.load() == kClients; }, 20000)) << served.load();
  stop = true;
  osPipeServerShutdown(server);
  bool allEnded = waitUntil([&] { return ended.load() == kThreads; }, 10000);
  EXPECT_TRUE(allEnded) << kThreads - ended.load() << " workers stuck in accept";
  // Release stuck workers (a fault) so that the test can end.
  while (ended.load() < kThreads) {
    int fd = rawConnect(path, false);
    if (fd >= 0) close(fd);
    usleep(1000);
  }
  for (auto &w : workers) w.join();
  osPipeServerDestroy(&server);
}

// A message that the time-out or the client's shutdown cut short is an error,
// never a message: a head announcing 20 body bytes of which 8 came, or a
// plain message whose client never finished it.
TEST(OsPipe, CutMessageIsAnErrorNotAMessage) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t12", &server), OS_OK);
  std::string path = pipePath("tamrix_t12");
  const std::string head = "GET /action=x HTTP/1.1\r\nContent-Length: 20\r\n\r\n";
  struct Case {
    std::string sent;
    bool shutDown;  // the client shuts down its writing side after sending
    int64_t result;
    int error;
  } cases[] = {
      {head + "12345678", false, OS_ERR_TIMEOUT, ETIMEDOUT},
      {head + "12345678", true, OS_ERR_SYSTEM, EPROTO},
      {"/ACTION=GETVERSION", false, OS_ERR_TIMEOUT, ETIMEDOUT},
      {head + "12345678901234567890", false, static_cast<int64_t>(head.size() + 20), 0},
      {"/ACTION=GETVERSION", true, 18, 0},
  };
  for (const Case &k : cases) {
    int fd = rawConnect(path, false);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, k.sent.data(), k.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(k.sent.size()));
    if (k.shutDown) shutdown(fd, SHUT_WR);
    OsPipeConn *conn = nullptr;
    ASSERT_EQ(osPipeServerAccept(server, 10000, &conn), OS_OK);
    char buf[256];
    EXPECT_EQ(osPipeConnReadMessage(conn, buf, sizeof buf, 200), k.result) << k.sent;
    if (k.error) {
      EXPECT_EQ(osErrorGet(), k.error) << k.sent;
    }
    osPipeConnClose(&conn);
    close(fd);
  }
  osPipeServerDestroy(&server);
}

TEST(OsPipe, ClientAndServerWaitsAreBoundedByTheTimeOut) {
  OsPipeServer *server = nullptr;
  ASSERT_EQ(osPipeServerCreate("tamrix_t9", &server), OS_OK);
  std::string path = pipePath("tamrix_t9");

  // A server that accepts nobody: once its queue is full, a client call ends
  // with a time-out instead of waiting in connect for ever.
  std::vector<int> queued = fillListenQueue(path);
  ASSERT_LT(queued.size(), 4096u);
  // A second server for the same name sees the live one even so, and the
  // client call ends with a time-out instead of waiting in connect for ever.
  std::atomic<int> created{1}, rc{1};
  std::thread client([&] {
    OsPipeServer *second = nullptr;
    created = osPipeServerCreate("tamrix_t9", &second);
    char *reply = nullptr;
    rc = osPipeClientCall("tamrix_t9", "x", 1, 200, &reply, nullptr);
    free(reply);
  });
  bool done = waitUntil([&] { return rc.load() != 1; }, 10000);
  EXPECT_TRUE(done) << "stuck in connect";
  if (!done) osPipeServerDestroy(&server);  // closing the listener frees it
  client.join();
  EXPECT_EQ(created.load(), OS_ERR_BUSY);
  EXPECT_EQ(rc.load(), OS_ERR_TIMEOUT);
  for (int fd : queued) close(fd);
  osPipeServerDestroy(&server);
  ASSERT_EQ(osPipeServerCreate("tamrix_t9", &server), OS_OK);

  // A client that sends its request and never reads: the reply (far larger
  // than the socket buffers) ends with a time-out instead of blocking the
  // worker for ever.
  int fd = rawConnect(path, false);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(send(fd, "x", 1, MSG_NOSIGNAL), 1);
  shutdown(fd, SHUT_WR);
  OsPipeConn *conn = nullptr;
  ASSERT_EQ(osPipeServerAccept(server, 10000, &conn), OS_OK);
  char buf[16];
  ASSERT_EQ(osPipeConnReadMessage(conn, buf, sizeof buf, 200), 1);
  std::atomic<int> wrc{1};
  std::thread writer([&] {
    std::string big(32 << 20, 'r');
    wrc = osPipeConnWrite(conn, big.data(), big.size());
  });
  done = waitUntil([&] { return wrc.load() != 1; }, 10000);
  EXPECT_TRUE(done) << "reply write stuck";
  close(fd);  // frees a stuck writer (without the fix)
  writer.join();
  EXPECT_EQ(wrc.load(), OS_ERR_TIMEOUT);
  osPipeConnClose(&conn);
  osPipeServerDestroy(&server);
}

TEST(OsPipe, CreatingAServerLeavesTheUmaskOfOtherThreadsAlone) {
  // The umask is process-wide: a server that narrowed it for a moment would
  // give files that other threads create meanwhile the wrong mode.
  UmaskWatcher watcher;
  for (int i = 0; i < 300 && watcher.changed() == 0; ++i) {
    OsPipeServer *server = nullptr;
    ASSERT_EQ(osPipeServerCreate("tamrix_t10", &server), OS_OK);
    struct stat st;
    ASSERT_EQ(stat(pipePath("tamrix_t10").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    osPipeServerDestroy(&server);
  }
  watcher.stop();
  EXPECT_EQ(watcher.changed(), 0);
}

TEST(OsPipe, OfProcessesCreatingOnePipeAtOnceExactlyOneServes) {
  constexpr int kChildren = 8;
  for (int round = 0; round < 10; ++round) {
    std::string name = "tamrix_race" + std::to_string(round);
    int go[2], results[2], done[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
      pid_t child = fork();
      if (child == 0) {
        close(go[1]);
        close(done[1]);
        char c;
        (void)!read(go[0], &c, 1);  // all start together when the pipe closes
        OsPipeServer *server = nullptr;
        int rc = osPipeServerCreate(name.c_str(), &server);
        char r = rc == OS_OK ? 'S' : rc == OS_ERR_BUSY ? 'B' : 'E';
        (void)!write(results[1], &r, 1);
        (void)!read(done[0], &c, 1);  // keep serving until all have tried
        osPipeServerDestroy(&server);
        _exit(0);
      }
      children.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    std::string got;
    for (int i = 0; i < kChildren; ++i) {
      char r = 0;
      ASSERT_EQ(read(results[0], &r, 1), 1);
      got += r;
    }
    close(done[1]);
    for (pid_t child : children) waitpid(child, nullptr, 0);
    close(done[0]);
    close(results[0]);
    close(results[1]);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, std::string(kChildren - 1, 'B') + "S") << "round " << round;
  }
}
