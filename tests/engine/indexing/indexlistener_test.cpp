// The index listener over its real socket: every reply text, byte for byte,
// to a raw client and to curl; what each request queues; the refusals
// (client list, pause, low disk, no '/', over-long requests); read-only
// mode; the command name parsed once (paths holding ZELSHUTDOWN or /VORN
// are ordinary paths); scrambled paths; ZELSHUTDOWN starting the stop.
#include <cstdlib>
#include <filesystem>

#include "client/zelhandle.h"
#include "engine/indexing/indexer.h"
#include "engine/indexing/indexlistener.h"
#include "foundation/scramble.h"
#include "indexfixture.h"
#include "platform/ospipe.h"

namespace {

// The head that opens a reply on the socket. The bare texts TheClientList reads from
// indexlistenerHandleRequest lack it, so it is added after that call.
const std::string kHead = "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n";
std::string idReply(int id) { return kHead + "\n\nINDEXID=" + std::to_string(id) + "\n\n\n"; }

// Runs the listener inside the test process, so a test can set engine flags such as enginePaused
// directly and read the queue right after a reply.
class IndexListener : public IndexFixture {
 protected:
  void SetUp() override {
    IndexFixture::SetUp();
    zelCreateZel(engineGetClient(), "127.0.0.1", "", 1000, 1000);
    // Optional mode takes plain and scrambled paths alike; ScrambledPaths switches to required
    // mode halfway through.
    zelSetEncryption(engineGetClient(), SCRAMBLE_MODE_OPTIONAL);
    char path[512];
    ASSERT_EQ(osPipePath(INDEXLISTENER_PIPE_NAME, path, sizeof path), 0);
    socket_ = path;
    engineStartIndexListener();
    // The socket file may appear only after the start call has returned, so its path is polled,
    // for at most 20 seconds.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(socket_));
  }
  void TearDown() override {
    // The flag goes up before the stop call because the listener ends on seeing it. The client is
    // destroyed only afterwards, since requests are handled according to its encryption mode.
    engineShutdown = 1;
    engineStopIndexListener();
    zelDestroyZel(engineGetClient());
    IndexFixture::TearDown();
  }
  // A failed call comes back as text with its return code, so the caller's comparison fails and
  // shows the code. The reply buffer is the caller's to free.
  std::string call(const std::string &request) {
    char *reply = nullptr;
    size_t length = 0;
    int rc = osPipeClientCall(INDEXLISTENER_PIPE_NAME, request.data(), request.size(), 20000, &reply, &length);
    std::string text = rc == 0 && reply ? std::string(reply, length) : "call failed " + std::to_string(rc);
    std::free(reply);
    return text;
  }
  // The whole reply curl received (head and body).
  std::string curl(const std::string &target) {
    std::string out;
    testRunCommand("curl -s -i -m 20 --unix-socket '" + socket_ + "' 'http://localhost/" + target + "'", &out);
    return out;
  }
  // The command with the highest id, or "" when the queue holds none. Entries with a negative
  // receivedTime are skipped.
  std::string lastCommand() {
    std::vector<IndexQueueEntry> list = entries();
    std::string found;
    int32_t best = -1;
    for (const IndexQueueEntry &e : list)
      if (e.receivedTime >= 0 && e.id >= best) {
        best = e.id;
        found = e.command;
      }
    return found;
  }
  std::string socket_;
};

}  // namespace

TEST_F(IndexListener, RepliesAndWhatTheyQueue) {
  // The rows run in order on one queue, so ids carry on from row to row: a refused row uses none,
  // and /ZELINITIAL is answered with 1 while the row after it still gets 7. A command ends at the
  // first line break, and the name is case-sensitive.
  struct Case {
    std::string request;
    int id;                // -1: refused
    std::string queued;    // the entry's command
  } cases[] = {
      {"/ZELADD?c:\\docs\\a.idx&ZELDBNAME=News", 1, "/ZELADD?c:\\docs\\a.idx&ZELDBNAME=News"},
      {"GET /ZELCOMPACT HTTP/1.0\r\n\r\n", 2, "/ZELCOMPACT HTTP/1.0"},
      {"/ZELSYNC\r\nsecond line /ZELSHUTDOWN\r\n", 3, "/ZELSYNC"},
      {"hello", -1, ""},
      {"", -1, ""},
      {"/hello", 4, "/hello"},
      // Words inside a path are no commands.
      {"/ZELADD?c:\\ZELSHUTDOWN\\ZELINITIAL\\a.idx", 5, "/ZELADD?c:\\ZELSHUTDOWN\\ZELINITIAL\\a.idx"},
      {"/ZELADD?/data/VORNx/a.idx", 6, "/ZELADD?/data/VORNx/a.idx"},
      {"/ZELINITIAL", 1, "/ZELINITIAL"},
      {"/zelinitial", 7, "/zelinitial"},
  };
  for (const Case &c : cases) {
    int32_t before = header().count;
    std::string reply = call(c.request);
    if (c.id < 0) {
      EXPECT_EQ(reply, kHead + "\n\nBADLY FORMATTED REQUEST\n\n\n") << c.request;
      EXPECT_EQ(header().count, before) << c.request;
      continue;
    }
    EXPECT_EQ(reply, idReply(c.id)) << c.request;
    ASSERT_EQ(header().count, before + 1) << c.request;
    bool found = false;
    // Searched by command and not by id, because id 1 is given out twice in this table.
    for (const IndexQueueEntry &e : entries())
      if (std::string(e.command) == c.queued) {
        found = true;
        EXPECT_EQ(e.id, c.id);
        EXPECT_STREQ(e.client, "127.0.0.1");
        EXPECT_EQ(e.status, INDEXQ_STATUS_QUEUED);
      }
    EXPECT_TRUE(found) << c.request;
  }
  // Two rows hold the word ZELSHUTDOWN, one on a second line and one inside a path; neither may
  // start the stop.
  EXPECT_EQ(engineShutdown.load(), 0);
  EXPECT_TRUE(has(log(), "[1] Index connection granted to: 127.0.0.1")) << log();
}

TEST_F(IndexListener, CurlGetsTheSameBytes) {
  EXPECT_EQ(curl("ZELSYNC"), idReply(1));
  // The rest of the request line stays in the queued command, here curl's protocol version.
  EXPECT_EQ(lastCommand(), "/ZELSYNC HTTP/1.1");
  EXPECT_EQ(curl("ZELADD?x.idx&PRIORITY=4"), idReply(2));
  // The newest entry comes first, and the priority is read as 4 although " HTTP/1.1" follows it.
  EXPECT_EQ(entries()[0].priority, 4);
}

TEST_F(IndexListener, RequestsOverTheLimitAreRefusedWhole) {
  // "/ZELADD?" has 8 characters, so the request is exactly INDEXLISTENER_MAX_REQUEST long, the
  // largest accepted; one more byte is refused below.
  std::string exact = "/ZELADD?" + std::string(INDEXLISTENER_MAX_REQUEST - 8, 'a');
  ASSERT_EQ(exact.size(), 65535u);
  EXPECT_EQ(call(exact), idReply(1));
  char text[70000];
  IndexQueueEntry e = entries()[0];
  // Reads the long command back in full, which shows that nothing was cut at the limit.
  indexqueueReadCommand(&e, text, sizeof text);
  EXPECT_EQ(std::string(text), exact);
  EXPECT_EQ(call(exact + "b"), kHead + "\n\nBADLY FORMATTED REQUEST\n\n\n");
  EXPECT_EQ(call("/ZELADD?" + std::string(200000, 'c')), kHead + "\n\nBADLY FORMATTED REQUEST\n\n\n");
  EXPECT_EQ(header().count, 1);
}

TEST_F(IndexListener, RefusalsPausedLowDiskAndReadOnly) {
  enginePaused = 1;
  // The pause is checked before the format: even a request without '/' gets the pause reply.
  EXPECT_EQ(call("hello"), kHead + "\n\nSERVICE IS CURRENTLY PAUSED\n\n\n");
  EXPECT_EQ(call("/ZELSYNC"), kHead + "\n\nSERVICE IS CURRENTLY PAUSED\n\n\n");
  enginePaused = 0;
  engineLowDisk = 1;
  EXPECT_EQ(call("/ZELSYNC"), kHead + "\n\nINSUFFICIENT DISK SPACE\n\n\n");
  engineLowDisk = 0;
  EXPECT_EQ(header().count, 0);
  engineReadOnly = 1;
  // Read-only mode answers a well-formed request with id 0 and queues nothing, but still refuses a
  // malformed one.
  EXPECT_EQ(call("/ZELSYNC"), idReply(0));
  EXPECT_EQ(call("hello"), kHead + "\n\nBADLY FORMATTED REQUEST\n\n\n");
  engineReadOnly = 0;
  EXPECT_EQ(header().count, 0);
  // A spill file that cannot be written queues nothing and says why.
  std::filesystem::remove_all(dir_ + "/Status");
  // A plain file in place of the directory makes creating a file below it fail. The 308-character
  // command needs such a file.
  ASSERT_TRUE(testWriteFile(dir_ + "/Status", "not a directory"));
  EXPECT_EQ(call("/ZELADD?" + std::string(300, 'z')), kHead + "\n\nINSUFFICIENT DISK SPACE\n\n\n");
  EXPECT_EQ(header().count, 0);
}

TEST_F(IndexListener, TheClientList) {
  char reply[128];
  EXPECT_EQ(indexlistenerHandleRequest("/ZELSYNC", 8, "10.0.0.*|192.168.1.1", reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "\n\nCONNECTION NOT AUTHORIZED\n\n\n");
  EXPECT_TRUE(has(log(), "Index connection refused to: 127.0.0.1")) << log();
  EXPECT_EQ(indexlistenerHandleRequest("/ZELSYNC", 8, "10.0.0.*,127.0.0.*", reply, sizeof reply), 1);
  EXPECT_STREQ(reply, "\n\nINDEXID=1\n\n\n");
  // A failed read is an empty request.
  EXPECT_EQ(indexlistenerHandleRequest(nullptr, -3, "", reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "\n\nBADLY FORMATTED REQUEST\n\n\n");
}

TEST_F(IndexListener, ScrambledPaths) {
  char *scrambled = scrambleEncodePath("/ZELADD?x.idx");
  ASSERT_NE(scrambled, nullptr);
  std::string vorn = scrambled;
  std::free(scrambled);
  EXPECT_EQ(call(vorn), idReply(1));
  // The path is queued unscrambled, with the /VORN mark kept in front.
  EXPECT_EQ(lastCommand(), "/VORN/ZELADD?x.idx");
  // Paths that must be scrambled: a plain one is emptied and queued as ERROR.
  zelSetEncryption(engineGetClient(), SCRAMBLE_MODE_REQUIRED);
  // VORN counts only at the start of a path, so this one is plain. It still takes an id.
  EXPECT_EQ(call("/ZELADD?/VORNx/a.idx"), idReply(2));
  EXPECT_EQ(lastCommand(), "ERROR");
  // A scrambled path whose checksum fails.
  std::string bad = vorn;
  // Picks a letter that differs from the present one, so the text is certain to change.
  bad[bad.size() - 2] = bad[bad.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(call(bad), idReply(3));
  EXPECT_EQ(lastCommand(), "/VORN/ERR");
}

TEST_F(IndexListener, ZelShutdownIsQueuedAndStartsTheStop) {
  // The client still gets its id, and the command is queued, although the request raises the stop
  // flag.
  EXPECT_EQ(call("/ZELSHUTDOWN"), idReply(1));
  EXPECT_EQ(engineShutdown.load(), 1);
  EXPECT_EQ(lastCommand(), "/ZELSHUTDOWN");
  // The listener ends by itself once it sees the flag.
  engineStopIndexListener();
  // TearDown calls the stop again, so stopping a listener that has already ended must stay
  // harmless.
  EXPECT_FALSE(std::filesystem::exists(socket_));
}
