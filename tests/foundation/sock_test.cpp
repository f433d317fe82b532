/*
 * Runs the socket layer against real loopback connections: a Peer's handler plays the far side
 * while the test calls the client functions. Tests on the FakeResolver fixture swap in a scripted
 * name lookup and count its calls, which shows when a lookup was skipped. Text that a handler
 * collects is read after the Peer's block has ended, or after an answer that the handler sends
 * later than it stores the text; keep that order, because the string has no lock. The listener
 * tests start worker threads and then stop, wait for and destroy the listener in that order.
 */
#include "foundation/sock.h"

#include "foundation/netpeer.h"
#include "platform/ossocket.h"
#include "platform/osthread.h"
#include "platform/ostime.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

using netpeer::Peer;

// Takes ownership of a returned text and frees it. NULL and "" both come out as "", so a test that
// must tell them apart has to check the pointer first.
std::string takeText(char *p) {
  std::string s = p ? p : "";
  free(p);
  return s;
}

// A resolver for the tests: "localhost" is loopback, "goodname" is 127.0.0.1,
// names beginning with "temp" fail for now, everything else is unknown.
std::atomic<int> g_lookups{0};
// Writes the address and returns 0 on success, otherwise one of the WinSock resolver codes: 11001
// host not found, 11002 try again, 11003 unrecoverable. The count goes up before the name is
// looked at, so failed lookups count too.
int fakeResolve(void *, const char *name, uint32_t *address) {
  g_lookups++;
  std::string n = name;
  if (n == "localhost" || n == "goodname") {
    osSocketParseIpv4("127.0.0.1", address);
    return 0;
  }
  if (n.rfind("temp", 0) == 0) return 11002;
  if (n.rfind("broken", 0) == 0) return 11003;
  return 11001;
}

// The hook belongs to no socket, so it outlives a test unless TearDown removes it; a test without
// this fixture relies on the system resolver being back. Resetting the counter in SetUp lets each
// test expect absolute counts.
class FakeResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lookups = 0;
    osSocketSetResolveHook(fakeResolve, nullptr);
  }
  void TearDown() override { osSocketSetResolveHook(nullptr, nullptr); }
};

// Returns a connected socket or SOCK_NONE. A failed connect needs no return of its own, because
// sockClose sets s to SOCK_NONE. The host is a writable array since sockConnect trims its text in
// place.
uint32_t connectedSocket(int port) {
  uint32_t s = SOCK_NONE;
  if (sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s) != 0) return SOCK_NONE;
  char host[] = "127.0.0.1";
  if (sockConnect(s, host, port, nullptr, 0) != 0) sockClose(&s, nullptr);
  return s;
}

}  // namespace

TEST(SockText, ErrorTextsComeFromTheTable) {
  EXPECT_EQ(takeText(sockErrorText(10054)), "Connection reset.");
  EXPECT_EQ(takeText(sockErrorText(0)), "None");
  // The blank at the end belongs to the table's text.
  EXPECT_EQ(takeText(sockErrorText(10024)), "No more socket descriptors are available. ");
  EXPECT_EQ(takeText(sockErrorText(12345)), "Unknown");
  EXPECT_EQ(takeText(sockErrorText(-1)), "Unknown");
}

// NULL and the empty text count as names. Digits alone ("12") do not, and a pattern with * does
// not even when it has letters; digits and dots next to letters are fine.
TEST(SockText, HostIsNameTellsNamesFromAddressesAndPatterns) {
  struct Case {
    const char *text;
    int expected;
  } cases[] = {{nullptr, 1}, {"", 1}, {"localhost", 1}, {"10.0.0.1", 0},
               {"*.x", 0},   {"a*", 0}, {"12", 0},       {"host-1.example", 1}};
  for (const Case &c : cases) EXPECT_EQ(hostIsName(0, c.text), c.expected) << (c.text ? c.text : "NULL");
}

// Two errno values may share a code: a connect in progress and a read that would block both give
// 10035. A value without a mapping, here ENOENT, falls back to 10022, invalid argument.
TEST(SockPlatform, ErrnoValuesMapToWinSockCodes) {
  EXPECT_EQ(osSocketErrorFromErrno(EINPROGRESS), 10035);
  EXPECT_EQ(osSocketErrorFromErrno(EWOULDBLOCK), 10035);
  EXPECT_EQ(osSocketErrorFromErrno(ECONNRESET), 10054);
  EXPECT_EQ(osSocketErrorFromErrno(EPIPE), 10054);
  EXPECT_EQ(osSocketErrorFromErrno(ETIMEDOUT), 10060);
  EXPECT_EQ(osSocketErrorFromErrno(ECONNREFUSED), 10061);
  EXPECT_EQ(osSocketErrorFromErrno(ENOENT), 10022);
}

// Once SOCK_NONE has been added the error is 10038, not a socket. The sets of the next test, to
// which nothing was added, give 10022 instead.
TEST(SockPlatform, SelectOnNoSocketFailsLikeWinSock) {
  SockSet r{};
  int highest = 0;
  sockFdSetAdd(&highest, &r, nullptr, SOCK_NONE);
  SockTimeval tv{0, 1000};
  EXPECT_EQ(sockSelect(highest, &r, nullptr, nullptr, &tv), -1);
  EXPECT_EQ(sockLastError(), 10038);
  EXPECT_EQ(sockLastError(), 0);  // reading resets it
}

// Sets without any socket fail at once, also without a time-out.
TEST(SockPlatform, SelectOnEmptySetsFailsAtOnce) {
  SockSet r{}, w{};
  EXPECT_EQ(sockSelect(0, &r, &w, nullptr, nullptr), -1);
  EXPECT_EQ(sockLastError(), 10022);
  // Set pointers that are NULL count as empty sets.
  EXPECT_EQ(sockSelect(0, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(sockLastError(), 10022);
}

// A result of 1 means that the holder has a new list, even if a name in it could not be resolved:
// "unknownname" stays as written. Addresses and patterns pass through unchanged.
TEST_F(FakeResolver, ResolveHostListReplacesNamesOnly) {
  char *out = strdup("old");
  ASSERT_EQ(sockResolveHostList("localhost,10.0.0.1,*.x", &out), 1);
  EXPECT_STREQ(out, "127.0.0.1,10.0.0.1,*.x");
  ASSERT_EQ(sockResolveHostList("unknownname,goodname", &out), 1);
  EXPECT_STREQ(out, "unknownname,127.0.0.1");
  EXPECT_EQ(sockResolveHostList("", &out), 0);
  EXPECT_EQ(sockResolveHostList(nullptr, &out), 0);
  EXPECT_STREQ(out, "unknownname,127.0.0.1");  // untouched by the refusals
  free(out);
}

TEST_F(FakeResolver, ConnectToADottedAddressSkipsResolution) {
  Peer peer([](int) {});
  ASSERT_TRUE(peer.ok());
  uint32_t s = SOCK_NONE;
  ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
  char host[] = "  127.0.0.1 \r\n";
  EXPECT_EQ(sockConnect(s, host, peer.port(), nullptr, 0), 0);
  EXPECT_STREQ(host, "127.0.0.1");  // trimmed in place
  // No lookup at all: the blanks and the line end around the address were trimmed before it was
  // judged to be a name or an address.
  EXPECT_EQ(g_lookups.load(), 0);
  EXPECT_EQ(sockClose(&s, nullptr), 0);
  EXPECT_EQ(s, SOCK_NONE);
}

// With SOCK_NONE sockConnect still resolves the name, so the ring can be tested without a
// connection. Each name error stores the name at ring.next and moves that index on; a name found
// in the ring is refused before any lookup.
TEST_F(FakeResolver, FailedNamesEnterTheRingAndFailAtOnceAfterwards) {
  SockHostRing ring{};
  char name[] = "nosuchhost";
  EXPECT_EQ(sockConnect(SOCK_NONE, name, 80, &ring, 0), -1);
  EXPECT_EQ(g_lookups.load(), 1);
  EXPECT_STREQ(ring.slots[0], "nosuchhost");
  EXPECT_EQ(ring.next, 1);
  // The ring is searched without regard to case.
  char again[] = "NoSuchHost";
  EXPECT_EQ(sockConnect(SOCK_NONE, again, 80, &ring, 0), SOCK_ERR_KNOWN_BAD_HOST);
  EXPECT_EQ(g_lookups.load(), 1);  // no second lookup

  // "try again" counts as a name error; an unrecoverable failure does not.
  char temp[] = "tempname";
  EXPECT_EQ(sockConnect(SOCK_NONE, temp, 80, &ring, 0), -1);
  EXPECT_STREQ(ring.slots[1], "tempname");
  char broken[] = "brokenname";
  EXPECT_EQ(sockConnect(SOCK_NONE, broken, 80, &ring, 0), -1);
  // The lookup of "brokenname" gave 11003, so it took no slot and the index stays at 2.
  EXPECT_EQ(ring.next, 2);

  // Twelve slots: the twelfth failure after the first overwrites it.
  for (int i = 0; i < 10; i++) {
    // The index starts at 2, so bad0 to bad9 fill slots 2 to 11 and it wraps from 12 to 0.
    std::string n = "bad" + std::to_string(i);
    std::vector<char> text(n.begin(), n.end());
    text.push_back('\0');
    EXPECT_EQ(sockConnect(SOCK_NONE, text.data(), 80, &ring, 0), -1);
  }
  EXPECT_EQ(ring.next, 0);
  char last[] = "overwriter";
  EXPECT_EQ(sockConnect(SOCK_NONE, last, 80, &ring, 0), -1);
  EXPECT_STREQ(ring.slots[0], "overwriter");
  char first[] = "nosuchhost";
  // Its slot was overwritten, so the name is no longer known as bad and gives the plain -1 again.
  EXPECT_EQ(sockConnect(SOCK_NONE, first, 80, &ring, 0), -1);  // looked up again
  // The ring owns its copies of the names; freeing it also clears the slots.
  sockHostRingFree(&ring);
  EXPECT_EQ(ring.slots[0], nullptr);
}

TEST_F(FakeResolver, ConnectWithNoSocketOnlyResolves) {
  char name[] = "goodname";
  // The result is -1 although the name resolves, because there is no socket to connect.
  EXPECT_EQ(sockConnect(SOCK_NONE, name, 80, nullptr, 0), -1);
  EXPECT_EQ(g_lookups.load(), 1);
  uint32_t loopback = 0;
  osSocketParseIpv4("127.0.0.1", &loopback);
  EXPECT_EQ(sockResolveHost("goodname"), loopback);
  // sockResolveHost reports failure as address 0.
  EXPECT_EQ(sockResolveHost("unknownname"), 0u);
}

// Runs without the fixture, so no hook is set. It accepts any address in 127.x.x.x, since the
// system decides which one localhost gets.
TEST(SockResolve, LocalhostResolvesThroughTheSystem) {
  uint32_t a = sockResolveHost("localhost");
  char dotted[16];
  osSocketFormatIpv4(a, dotted);
  EXPECT_EQ(std::string(dotted).rfind("127.", 0), 0u) << dotted;
}

TEST(SockSets, FdSetAddKeepsSetsUniqueAndBounded) {
  SockSet a{}, b{};
  int highest = 0;
  // The running maximum is the socket number plus one, as select expects: 7 gives 8. Adding 7
  // again changes nothing, and the smaller 3 does not lower it.
  EXPECT_EQ(sockFdSetAdd(&highest, &a, &b, 7), 8);
  EXPECT_EQ(sockFdSetAdd(&highest, &a, &b, 7), 8);
  EXPECT_EQ(a.count, 1u);
  EXPECT_EQ(sockFdSetAdd(&highest, &a, nullptr, 3), 8);
  EXPECT_EQ(a.count, 2u);
  EXPECT_EQ(b.count, 1u);
  // The set holds 2 sockets and is offered 100 more; what exceeds SOCK_SET_SIZE is left out
  // without an error. The maximum ends at 199 + 1 = 200.
  for (uint32_t s = 100; s < 200; s++) sockFdSetAdd(&highest, &a, nullptr, s);
  EXPECT_EQ(a.count, static_cast<uint32_t>(SOCK_SET_SIZE));
  EXPECT_EQ(highest, 200);
}

TEST(SockIo, ExchangeSendsTheRequestAndReadsTheWholeAnswer) {
  std::string seen;
  Peer peer([&seen](int c) {
    seen = netpeer::readFor(c, 300);
    netpeer::sendAll(c, std::string(20000, 'z') + "END");
  });
  char *answer = nullptr;
  ASSERT_EQ(sockExchange("127.0.0.1", peer.port(), 5, 0, "HELLO\r\n", &answer, 0), 0);
  std::string a = takeText(answer);
  // 20000 bytes of filler and the 3 of the end mark, so neither the middle nor the tail was lost.
  EXPECT_EQ(a.size(), 20003u);
  EXPECT_EQ(a.substr(a.size() - 3), "END");
  EXPECT_EQ(seen, "HELLO\r\n");
}

TEST(SockIo, ExchangeWithARefusedPortReportsTheError) {
  char *answer = nullptr;
  int rc = sockExchange("127.0.0.1", netpeer::closedPort(), 2, 0, "x", &answer, 0);
  EXPECT_EQ(rc, 10061);
  // Nothing is handed over on failure, so there is nothing to free.
  EXPECT_EQ(answer, nullptr);
}

TEST(SockIo, RecvInLineModeReturnsAfterThePieceWithALineEnd) {
  std::atomic<bool> done{false};
  Peer peer([&done](int c) {
    netpeer::sendAll(c, "first line\n");
    // Holds the second piece back until the client has its line. The limit of 100 rounds of 10 ms
    // lets the handler end even if the client never sets done.
    for (int i = 0; i < 100 && !done; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    netpeer::sendAll(c, "later");
  });
  uint32_t s = connectedSocket(peer.port());
  ASSERT_NE(s, SOCK_NONE);
  char *data = nullptr;
  int length = -1;
  // The 1 asks for line mode and the -1 sets no limit on the length. Without line mode the receive
  // would go on and take "later" as well.
  EXPECT_EQ(sockRecvAll(s, 5, 0, &data, &length, 0, 1, -1), 0);
  done = true;
  EXPECT_EQ(takeText(data), "first line\n");
  EXPECT_EQ(length, 11);
  sockClose(&s, nullptr);
}

TEST(SockIo, RecvStopsAtTheLimitAndAfterSilence) {
  Peer peer([](int c) {
    netpeer::sendAll(c, std::string(10000, 'a'));
    // The connection has to stay open here: a close would end the second receive at once and break
    // the check for a full second of silence.
    netpeer::readFor(c, 3000);  // then silent until the client goes
  });
  uint32_t s = connectedSocket(peer.port());
  ASSERT_NE(s, SOCK_NONE);
  char *data = nullptr;
  int length = 0;
  // The limit of 100 leaves the other 9900 bytes in the socket for the next call.
  EXPECT_EQ(sockRecvAll(s, 2, 0, &data, &length, 0, 0, 100), 0);
  EXPECT_EQ(length, 100);
  free(data);
  // The rest, then a silence of more than one second ends the receive.
  int64_t t0 = osTimeMonotonicMs();
  EXPECT_EQ(sockRecvAll(s, 1, 0, &data, &length, 0, 0, -1), 0);
  EXPECT_EQ(length, 9900);
  EXPECT_GE(osTimeMonotonicMs() - t0, 1000);
  free(data);
  // Nothing more arrives: a failure, yet an empty block is handed over.
  EXPECT_EQ(sockRecv(s, 1, 0, &data, &length, 0), -1);
  // The caller has to free the block after this failure too.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_STREQ(data, "");
  free(data);
  sockClose(&s, nullptr);
}

// The last argument makes the calls fail before they use the socket. Descriptor 0 is usually
// standard input, so a call that got through would act on that.
TEST(SockIo, RefuseFlagStopsRawCalls) {
  char buf[4];
  EXPECT_EQ(sockRecvRaw(0, buf, 4, 1), -1);
  EXPECT_EQ(sockSendRaw(0, buf, 4, 1), -1);
  EXPECT_EQ(sockSend(0, 1, 0, "abc", 3, 1), -1);
}

TEST(SockIo, ProgressCallbackSeesTheGrowingAnswer) {
  Peer peer([](int c) { netpeer::sendAll(c, std::string(9000, 'p')); });
  uint32_t s = connectedSocket(peer.port());
  ASSERT_NE(s, SOCK_NONE);
  struct Seen {
    int calls = 0;
    int last = 0;
    bool growing = true;
  } seen;
  // The lambda captures nothing so that it converts to a plain function pointer; its state travels
  // through arg. The length it receives is the total so far, not the size of the latest piece.
  auto cb = [](void *arg, const char *, int32_t length) {
    Seen *v = static_cast<Seen *>(arg);
    if (length < v->last) v->growing = false;
    v->last = length;
    v->calls++;
  };
  char *data = nullptr;
  int length = 0;
  EXPECT_EQ(sockRecvResponse(s, 2, 0, 9000, &data, &length, 0, cb, &seen), 0);
  EXPECT_EQ(length, 9000);
  // How often it is called depends on how the bytes arrive, so only the minimum is fixed.
  EXPECT_GE(seen.calls, 1);
  EXPECT_EQ(seen.last, 9000);
  EXPECT_TRUE(seen.growing);
  free(data);
  sockClose(&s, nullptr);
}

TEST(SockIo, ThrottledSendKeepsToTheLimit) {
  std::string got;
  std::string data(12000, 'q');
  // Replaces 11 bytes with 11, so the size stays 12000. The text must arrive unchanged like the
  // rest of the data.
  data.replace(data.size() - 20, 11, "#ZELENDDATA");
  {
    Peer peer([&got](int c) { got = netpeer::readFor(c, 3000); });
    uint32_t s = connectedSocket(peer.port());
    ASSERT_NE(s, SOCK_NONE);
    int64_t t0 = osTimeMonotonicMs();
    // 48000 bits per second: 6000 bytes a second, so 12000 bytes need 2 s.
    EXPECT_EQ(sockSendThrottled(s, 5, 0, data.data(), static_cast<int>(data.size()), 0, 48000), 0);
    int64_t ms = osTimeMonotonicMs() - t0;
    // The lower bound leaves slack under the nominal 2 s, and the upper one catches a send that
    // stalls.
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 6000);
    sockClose(&s, nullptr);
  }
  EXPECT_EQ(got, data);
}

TEST(SockIo, SendFileSendsThePiecesInOrder) {
  std::string path = testTempDir() + "/send.bin";
  std::string content;
  // The letters repeat every 26 bytes and a piece has 700, which is no multiple of 26, so swapped
  // pieces would show in the comparison.
  for (int i = 0; i < 10000; i++) content += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(testWriteFile(path, content));
  std::string got;
  {
    Peer peer([&got](int c) { got = netpeer::readFor(c, 1000); });
    uint32_t s = connectedSocket(peer.port());
    ASSERT_NE(s, SOCK_NONE);
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), 'a');  // sends from where the file stands
    // 9999 bytes in pieces of 700 make 14 full pieces and a last one of 199.
    EXPECT_EQ(sockSendFileThrottled(s, 5, 0, f, 9999, 700, 0, 0), 0);
    EXPECT_EQ(sockSendFileThrottled(s, 5, 0, f, 1, 700, 0, 0), -1);  // nothing left
    fclose(f);
    sockClose(&s, nullptr);
  }
  EXPECT_EQ(got, content.substr(1));
}

TEST(SockIo, CloseWithTheKeepFlagOnlyForgetsTheSocket) {
  std::string got;
  {
    Peer peer([&got](int c) { got = netpeer::readFor(c, 1000); });
    uint32_t s = connectedSocket(peer.port());
    ASSERT_NE(s, SOCK_NONE);
    uint32_t copy = s;
    int keep = 1;
    // With the keep flag set the call returns -1 and clears the variable, but the connection stays
    // open and the copied number still works.
    EXPECT_EQ(sockClose(&s, &keep), -1);
    EXPECT_EQ(s, SOCK_NONE);
    EXPECT_EQ(sockSend(copy, 2, 0, "still open", 10, 0), 0);
    EXPECT_EQ(sockClose(&copy, nullptr), 0);
    EXPECT_EQ(sockClose(&copy, nullptr), 0);  // SOCK_NONE now
  }
  EXPECT_EQ(got, "still open");
}

TEST(SockIo, SendToAPeerThatClosedFailsWithoutSignal) {
  Peer peer([](int c) { shutdown(c, SHUT_RDWR); });
  uint32_t s = connectedSocket(peer.port());
  ASSERT_NE(s, SOCK_NONE);
  // Gives the shutdown time to arrive. The first send may still be accepted by the system, hence
  // up to five tries with 1 MiB each.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string big(1 << 20, 'x');
  int rc = 0;
  for (int i = 0; i < 5 && rc == 0; i++)
    rc = sockSend(s, 2, 0, big.data(), static_cast<int>(big.size()), 0);
  EXPECT_TRUE(rc == 10054 || rc == 10053 || rc == 10058) << rc;  // and the process lives on
  sockClose(&s, nullptr);
}

namespace {

// What one accepting thread needs. The counter is shared by the workers and therefore atomic; each
// worker has a peer string of its own.
struct Worker {
  ListenerConnection *conn;
  std::atomic<int> *accepted;
  std::string *peer;
};

// Serves one client after another on its own connection slot until sockAcceptConnection returns
// something other than 1, which happens once the listener is stopped.
uint32_t acceptWorker(void *arg) {
  Worker *w = static_cast<Worker *>(arg);
  while (sockAcceptConnection(w->conn) == 1) {
    *w->peer = w->conn->peer ? w->conn->peer : "";
    (*w->accepted)++;  // counted before the answer, which the client waits for
    sockSend(w->conn->client, 2, 0, "hi", 2, 0);
    sockConnectionClose(w->conn, 1);
  }
  return 0;
}

}  // namespace

TEST(SockListener, WorkersTakeTurnsAcceptingUntilStopped) {
  SocketListener *l = nullptr;
  ASSERT_EQ(sockListenerCreate(2, &l), 0);
  SocketListener *other = l;
  EXPECT_EQ(sockListenerCreate(2, &other), -1);  // holder not empty
  int port = 0;
  int fd = netpeer::listenLoopback(&port);
  ASSERT_GE(fd, 0);
  // The listener takes the descriptor over: after the stop the field is SOCK_NONE and the test
  // does not close fd itself.
  l->listening = static_cast<uint32_t>(fd);
  std::atomic<int> accepted{0};
  std::string peers[2];
  Worker workers[2] = {{&l->connections[0], &accepted, &peers[0]},
                       {&l->connections[1], &accepted, &peers[1]}};
  for (int i = 0; i < 2; i++)
    ASSERT_EQ(osThreadCreate(&l->threads[i], acceptWorker, &workers[i], 0), 0);
  // Three clients for two workers, so at least one worker has to accept again after closing its
  // connection.
  for (int i = 0; i < 3; i++) {
    char *answer = nullptr;
    EXPECT_EQ(sockExchange("127.0.0.1", port, 3, 0, "x", &answer, 0), 0);
    EXPECT_EQ(takeText(answer), "hi");
  }
  EXPECT_EQ(accepted.load(), 3);
  // It is not fixed which worker gets a client; one may serve all three and leave the other's
  // string empty.
  EXPECT_TRUE(peers[0] == "127.0.0.1" || peers[1] == "127.0.0.1");
  int64_t t0 = osTimeMonotonicMs();
  sockListenerStop(l);
  // The workers use connections inside the listener, so they must have ended before it is
  // destroyed.
  sockListenerWait(l);
  EXPECT_LT(osTimeMonotonicMs() - t0, 3000);
  EXPECT_EQ(l->listening, SOCK_NONE);
  sockListenerDestroy(&l);
  EXPECT_EQ(l, nullptr);
  sockListenerDestroy(&l);
}

// The listening field is left unset, so the accept call has nothing to accept from and must notice
// the stop that comes after 200 ms.
TEST(SockListener, AWorkerWithoutAListeningSocketGivesUpWhenStopped) {
  SocketListener *l = nullptr;
  ASSERT_EQ(sockListenerCreate(1, &l), 0);
  std::thread stopper([l] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sockListenerStop(l);
  });
  int64_t t0 = osTimeMonotonicMs();
  EXPECT_EQ(sockAcceptConnection(&l->connections[0]), 0);
  EXPECT_LT(osTimeMonotonicMs() - t0, 3000);
  stopper.join();
  sockListenerWait(l);
  sockListenerDestroy(&l);
}

// Time-outs in seconds far beyond what fits in int milliseconds are clamped:
// no overflow (the sanitizer build stops on one), and the calls still send
// and receive.
TEST(SockIo, HugeTimeOutsAreClampedNotOverflowed) {
  std::string seen;
  Peer peer([&seen](int c) {
    seen = netpeer::readFor(c, 500);
    netpeer::sendAll(c, "answer");
  });
  uint32_t s = connectedSocket(peer.port());
  ASSERT_NE(s, SOCK_NONE);
  // 2147483 is the largest number of seconds whose milliseconds fit in an int: 2147483000 fits
  // under 2147483647, 2147484000 does not. The four rounds send the four x checked at the end.
  for (int timeout : {3000000, 2147483, 2147484, INT32_MAX}) {
    EXPECT_EQ(sockSend(s, timeout, 0, "x", 1, 0), 0) << timeout;
  }
  char *data = nullptr;
  int length = 0;
  // Does not wait for the time-out, because the handler returns after its answer and the
  // connection closes.
  EXPECT_EQ(sockRecvAll(s, INT32_MAX, 0, &data, &length, 0, 0, -1), 0);
  EXPECT_EQ(takeText(data), "answer");
  sockClose(&s, nullptr);
  EXPECT_EQ(seen, "xxxx");
}
