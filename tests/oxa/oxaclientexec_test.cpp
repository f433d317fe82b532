// Tests of the action-protocol client's execution and reply parsing: the
// request forms byte for byte against a loopback Python peer (GET, POST,
// raw index data, multipart read back by Python's email parser), the cache
// and its key (checked with md5sum), encryption (refused without all four key
// words; the enciphered forms; a round trip through our own server behind a
// loopback bridge to its pipe), spaced retries, the time-out, and reply
// parsing (leaf texts compared with xmllint, encodings, the frame rules, the
// blanking retries and the error result).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/lrutable.h"
#include "foundation/netpeer.h"
#include "foundation/tea.h"
#include "foundation/url.h"
#include "oxa/clientpeer.h"
#include "oxa/oxaclient.h"
#include "oxa/oxaclientexec.h"
#include "oxa/oxapipe.h"
#include "oxa/oxaserver.h"
#include "platform/ospipe.h"
#include "service/config.h"
#include "service/configparse.h"
#include "testutil.h"

namespace {

// Looks at both ends of an exchange: the bytes that a loopback peer received and the result tree
// that the client built from the peer's answer. Exec gives each test a connection and a command
// aimed at its own peer, whose requests are numbered from 1, and execute drops the previous result
// before it sends again. The ClientParse tests hand text straight to the parser, and OwnServer
// runs a server on a second thread and reaches it through Bridge. The sleep hook, the list of
// pauses and the running check are global, so the fixtures set them up afresh for each test.
const char kOk[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vornresponse xmlns:vorn='http://schemas.tamrix.net/oxa/'>"
    "<action>GETVERSION</action><response>SUCCESS</response><responsedata><vorn:version>1.2</vorn:version>"
    "</responsedata></vornresponse>";

std::string take(char *text) {
  std::string s = text ? text : "<null>";
  std::free(text);
  return s;
}

// Tells two cases apart: a missing node gives "<absent>", a node that is there without a value
// gives "<null>".
std::string nodeValue(OxaClientNode *root, const char *name) {
  char *v = nullptr;
  if (oxaClientGetNodeValue(root, name, &v) != OXA_CLIENT_OK) return "<absent>";
  return take(v);
}

// Records the pauses between attempts instead of sleeping.
std::mutex g_sleepLock;
// Global because the hook is a plain function without a fixture to write to, and locked because
// executes may run on several threads.
std::vector<int32_t> g_sleeps;
void recordSleep(int32_t ms) {
  std::lock_guard<std::mutex> guard(g_sleepLock);
  g_sleeps.push_back(ms);
}

class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(peer_.port(), 0);
    oxaClientSetSleepHook(recordSleep);
    // The list outlives a test, so pauses recorded by an earlier one have to be cleared.
    g_sleeps.clear();
    ASSERT_EQ(oxaClientCreate(&conn_, OXA_CLIENT_CONNECTION), OXA_CLIENT_OK);
    ASSERT_EQ(oxaClientCreate(&cmd_, OXA_CLIENT_COMMAND), OXA_CLIENT_OK);
    oxaClientSetString(conn_, "OXAO HOST", "127.0.0.1");
    oxaClientSetInt(conn_, "OXAO PORT", peer_.port());
    // One attempt by default keeps the request counts exact; tests about retries set their own
    // number.
    oxaClientSetRetries(conn_, 1);
    peer_.answer(kOk);
  }
  // The hook is taken out first, so no later test in the program records its pauses here. The
  // result is tested for null because refused executes leave none.
  void TearDown() override {
    oxaClientSetSleepHook(nullptr);
    oxaClientDestroy(&conn_);
    oxaClientDestroy(&cmd_);
    if (result_) oxaClientDestroy(&result_);
  }
  // Execution refuses a holder that is not empty, so the old result has to go first. This lets a
  // test call execute repeatedly and look at the latest result in result_.
  int execute() {
    if (result_) oxaClientDestroy(&result_);
    return oxaClientExecute(conn_, cmd_, &result_);
  }
  // The peeked text still belongs to the connection and is copied, not freed. No stored error
  // reads as an empty text.
  std::string error() { return oxaClientPeekString(conn_, "OXAO ERROR") ? oxaClientPeekString(conn_, "OXAO ERROR") : ""; }
  // A null key is skipped, not cleared, so a word set earlier on the same connection stays in
  // force. The names run from OXAO SECKEY1 to OXAO SECKEY4.
  void setKeys(const char *k1, const char *k2, const char *k3, const char *k4) {
    const char *keys[4] = {k1, k2, k3, k4};
    for (int i = 0; i < 4; i++) {
      std::string name = "OXAO SECKEY" + std::to_string(i + 1);
      if (keys[i]) oxaClientSetString(conn_, name.c_str(), keys[i]);
    }
  }
  ClientPeer peer_{"replay"};
  OxaConnection *conn_ = nullptr;
  OxaCommand *cmd_ = nullptr;
  OxaResult *result_ = nullptr;
};

// Gives the request line. Without a CR LF, find returns npos and the whole text is returned.
std::string head(const std::string &request) { return request.substr(0, request.find("\r\n")); }
std::string body(const std::string &request) {
  size_t end = request.find("\r\n\r\n");
  // The 4 steps over the CR LF CR LF that ends the headers.
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}
// Asking for a CR LF on both sides makes this match whole header lines, so "Content-Length: 3" is
// not found in "Content-Length: 33".
bool hasHeader(const std::string &request, const std::string &line) {
  return request.find("\r\n" + line + "\r\n") != std::string::npos;
}

}  // namespace

// ---- Request forms ----

TEST_F(Exec, GetWithoutParametersHasNoBody) {
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=GETVERSION");
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  ASSERT_EQ(peer_.count(), 1);
  std::string r = peer_.request(1);
  EXPECT_EQ(head(r), "GET /ACTION=GETVERSION HTTP/1.0");
  EXPECT_EQ(body(r), "");
  EXPECT_EQ(r.find("Content-Length"), std::string::npos);
  EXPECT_EQ(oxaClientIsSuccess(result_), 1);
  // The prefix is part of the node's name; the parser does not strip it.
  EXPECT_EQ(nodeValue(result_, "vorn:version"), "1.2");
}

TEST_F(Exec, GetAndPostCarryTheParameters) {
  oxaClientSetString(cmd_, "OXAO COMMAND", "QUERY");
  oxaClientSetString(cmd_, "TEXT", "cat & dog");
  oxaClientSetString(cmd_, "DB", "main-1");
  oxaClientSetString(cmd_, "EMPTY", "");  // not sent
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  // Parameters follow the command in the order they were set. The hyphen is percent-encoded too,
  // so main-1 becomes main%2D1.
  EXPECT_EQ(head(peer_.request(1)), "GET /ACTION=QUERY&TEXT=cat%20%26%20dog&DB=main%2D1 HTTP/1.0");

  // This flag turns the same command into a POST: the action stays in the request line and the
  // parameters move to the body.
  oxaClientSetBool(cmd_, "OXAO METHOD", 1);
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  std::string r = peer_.request(2);
  EXPECT_EQ(head(r), "POST /ACTION=QUERY HTTP/1.1");
  EXPECT_TRUE(hasHeader(r, "Content-type: text/html")) << r;
  // The body is the same text that followed the action in the GET form, leading ampersand
  // included.
  EXPECT_EQ(body(r), "&TEXT=cat%20%26%20dog&DB=main%2D1");
  EXPECT_TRUE(hasHeader(r, "Content-Length: " + std::to_string(body(r).size()))) << r;
}

TEST_F(Exec, RawIndexDataEndsTheParameters) {
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=ZELADD");
  oxaClientSetString(cmd_, "DB", "x");
  oxaClientSetString(cmd_, "OXAO IDXDATA", "#IDX:1;a=b");
  // Set after the index data, and therefore missing from the request: the position in the property
  // list decides what is sent.
  oxaClientSetString(cmd_, "LATE", "y");
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  // The index data follows without its name and without percent-encoding, and the ACTION= prefix
  // is dropped for this command.
  EXPECT_EQ(head(peer_.request(1)), "GET /ZELADD&DB=x#IDX:1;a=b HTTP/1.0");
}

TEST_F(Exec, MultipartBodyReadsBackWithPythonsEmailParser) {
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=UPLOAD");
  oxaClientSetString(cmd_, "NAME", "report.txt");
  oxaClientSetString(cmd_, "DATA", "line one\r\nline two & <three>");
  // This flag alone is enough to make the request a POST.
  oxaClientSetBool(cmd_, "OXAO MULTIPART", 1);
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  std::string r = peer_.request(1);
  EXPECT_EQ(head(r), "POST /ACTION=UPLOAD HTTP/1.1");
  size_t type = r.find("Content-type: multipart/form-data; boundary=");
  ASSERT_NE(type, std::string::npos);
  // 44 is the length of the text searched for above, so the boundary runs from there to the end of
  // the header line.
  std::string boundary = r.substr(type + 44, r.find("\r\n", type) - type - 44);
  EXPECT_EQ(boundary.substr(0, 39), std::string(39, '-'));
  std::string path = testTempDir() + "/multipart.bin";
  // The email parser expects a message with its own header, so the content type and a blank line
  // are put before the body.
  testWriteFile(path, "Content-Type: multipart/form-data; boundary=\"" + boundary + "\"\r\n\r\n" + body(r));
  std::string fields;
  // The script prints one name=value line per part, and repr makes line ends within a value
  // visible.
  ASSERT_EQ(testRunCommand("python3 -c 'import email,sys\n"
                           "m=email.message_from_binary_file(open(sys.argv[1],\"rb\"))\n"
                           "for p in m.get_payload():\n"
                           " sys.stdout.write(p.get_param(\"name\",header=\"content-disposition\")+\"=\"+"
                           "repr(p.get_payload(decode=True).decode(\"latin-1\"))+\"\\n\")' '" +
                               path + "'",
                           &fields),
            0);
  // OXAO METHOD (set on the command) and OXAO MULTIPART are no fields.
  // (The email parser reads the value's CR LF as a line end.)
  EXPECT_EQ(fields, "NAME='report.txt'\nDATA='line one\\nline two & <three>'\n");
  // Checked on the raw body as well, because this shows that the CR LF inside the value was sent
  // unchanged.
  EXPECT_NE(body(r).find("name=\"DATA\"\r\n\r\nline one\r\nline two & <three>\r\n--"), std::string::npos);
  // The closing line is two hyphens, the boundary, two hyphens and CR LF, which is 6 characters
  // more than the boundary.
  EXPECT_EQ(body(r).substr(body(r).size() - boundary.size() - 6), "--" + boundary + "--\r\n");
}

TEST_F(Exec, ProxySettingsAreCopiedAndUsed) {
  // The target is never contacted: only the proxy (the peer) is.
  oxaClientSetString(conn_, "OXAO HOST", "127.0.0.9");
  oxaClientSetInt(conn_, "OXAO PORT", 1);
  oxaClientSetString(conn_, "OXAO PROXY HOSTNAME", "127.0.0.1");
  oxaClientSetInt(conn_, "OXAO PROXY PORT", peer_.port());
  oxaClientSetString(conn_, "OXAO PROXY USERNAME", "u");
  oxaClientSetString(conn_, "OXAO PROXY PASSWORD", "p w");
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=GETVERSION");
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  std::string r = peer_.request(1);
  // A proxy needs the full address in the request line, so host and port appear here, unlike in
  // the direct form.
  EXPECT_EQ(head(r), "GET http://127.0.0.9:1/ACTION=GETVERSION HTTP/1.0");
  // The credentials are the Base64 form of "u:p w", so the blank in the password goes in
  // unescaped.
  EXPECT_TRUE(hasHeader(r, "Proxy-Authorization: Basic dTpwIHc=")) << r;
  EXPECT_STREQ(conn_->proxyHost, "127.0.0.1");
  EXPECT_EQ(conn_->proxyPort, peer_.port());
  // Without a proxy port the fields keep what the last execute stored.
  oxaClientSetInt(conn_, "OXAO PROXY PORT", 0);
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  // The request still takes the full form and reaches the peer: setting the port to 0 does not
  // switch the proxy off on this connection.
  EXPECT_EQ(head(peer_.request(2)), "GET http://127.0.0.9:1/ACTION=GETVERSION HTTP/1.0");
}

TEST_F(Exec, ConnectionsOnSeveralThreadsAtOnce) {
  std::vector<std::future<int>> runs;
  for (int t = 0; t < 4; t++)
    runs.push_back(std::async(std::launch::async, [this, t] {
      // Each thread has its own connection, command and cache; the peer is what they share.
      OxaConnection *c = nullptr;
      OxaCommand *m = nullptr;
      oxaClientCreate(&c, OXA_CLIENT_CONNECTION);
      oxaClientCreate(&m, OXA_CLIENT_COMMAND);
      oxaClientSetString(c, "OXAO HOST", "127.0.0.1");
      oxaClientSetInt(c, "OXAO PORT", peer_.port());
      oxaClientSetInt(c, "OXAO CACHE SIZE", 4);
      int good = 0;
      for (int i = 0; i < 6; i++) {
        // The thread number keeps the commands of different threads apart. The six rounds use the
        // suffixes 0, 1, 2, 3, 0, 1, so the last two repeat earlier commands.
        oxaClientSetString(m, "OXAO COMMAND", ("ACTION=T" + std::to_string(t) + "_" + std::to_string(i % 4)).c_str());
        OxaResult *r = nullptr;
        if (oxaClientExecute(c, m, &r) == OXA_CLIENT_OK && oxaClientIsSuccess(r)) good++;
        oxaClientDestroy(&r);
      }
      oxaClientDestroy(&c);
      oxaClientDestroy(&m);
      return good;
    }));
  // get waits for the thread to finish, so it has to come before the requests are counted.
  for (auto &run : runs) EXPECT_EQ(run.get(), 6);
  // Each thread sent its four commands once; the repeats came from its cache.
  EXPECT_EQ(peer_.count(), 4 * 4);
}

// ---- Cache ----

TEST_F(Exec, CacheKeyIsTheMd5OfTheRequestText) {
  char *key = oxaClientCacheKey("ACTION=QUERY", "127.0.0.1", 8080, "&TEXT=a", 1, 0);
  std::string md5;
  // printf is used without a line end, because one more byte would give another digest.
  ASSERT_EQ(testRunCommand("printf '%s' 'ACTION=QUERY:127.0.0.1:8080:&TEXT=a:1:0' | md5sum", &md5), 0);
  // md5sum prints 32 hexadecimal digits followed by a file name; the digits are the part to
  // compare.
  EXPECT_EQ(take(key), md5.substr(0, 32));
}

TEST_F(Exec, CacheOfTwoForgetsTheOldestOfThree) {
  // With room for two, storing C pushes out A and leaves B and C. The peer's count then shows
  // which commands were sent: 3 after the loop, still 3 for C, 4 with the cache bypassed, 5 for A.
  oxaClientSetInt(conn_, "OXAO CACHE SIZE", 2);
  const char *actions[3] = {"ACTION=A", "ACTION=B", "ACTION=C"};
  for (const char *a : actions) {
    oxaClientSetString(cmd_, "OXAO COMMAND", a);
    ASSERT_EQ(execute(), OXA_CLIENT_OK);
  }
  EXPECT_EQ(peer_.count(), 3);
  ASSERT_NE(conn_->responseCache, nullptr);
  std::string port = std::to_string(peer_.port());
  // The key has to be built from the same parts as the request: no parameters, and 0 for the last
  // two arguments.
  char *keyC = oxaClientCacheKey("ACTION=C", "127.0.0.1", peer_.port(), "", 0, 0);
  // The cache holds the text of the reply, not a parsed tree.
  EXPECT_STREQ(static_cast<const char *>(lruGet(conn_->responseCache, keyC)), kOk);
  std::free(keyC);
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=C");  // cached
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  EXPECT_EQ(peer_.count(), 3);
  oxaClientSetBool(cmd_, "OXAO DONTCACHE", 1);  // bypassed
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  EXPECT_EQ(peer_.count(), 4);
  // Caching is switched on again, so that the next request is sent because A was pushed out and
  // not because of the bypass.
  oxaClientSetBool(cmd_, "OXAO DONTCACHE", 0);
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=A");  // forgotten: sent again
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  EXPECT_EQ(peer_.count(), 5);
  EXPECT_EQ(head(peer_.request(5)), "GET /ACTION=A HTTP/1.0");
}

// ---- Attempts and time-out ----

TEST_F(Exec, SilentServerGetsEveryAttemptSpacedOut) {
  peer_.answer("@silent");
  oxaClientSetRetries(conn_, 3);
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=GETVERSION");
  // Running out of attempts gives this code and no result tree; the reason is left as text on the
  // connection.
  EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(result_, nullptr);
  EXPECT_EQ(peer_.count(), 3);
  std::lock_guard<std::mutex> guard(g_sleepLock);
  // Pauses lie between attempts, so three attempts make two, and the second must be longer than
  // the first.
  ASSERT_EQ(g_sleeps.size(), 2u);
  EXPECT_GT(g_sleeps[0], 0);
  EXPECT_GT(g_sleeps[1], g_sleeps[0]);
  EXPECT_NE(error().find("No reply"), std::string::npos);
}

TEST_F(Exec, RetriesDefaultToFiveAndTheTimeOutToTenSeconds) {
  peer_.answer("@silent");
  // The fixture's connection is limited to one attempt, so a new one is needed to see the
  // defaults.
  oxaClientDestroy(&conn_);
  ASSERT_EQ(oxaClientCreate(&conn_, OXA_CLIENT_CONNECTION), OXA_CLIENT_OK);
  oxaClientSetString(conn_, "OXAO HOST", "127.0.0.1");
  oxaClientSetInt(conn_, "OXAO PORT", peer_.port());
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=GETVERSION");
  EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(peer_.count(), 5);
  // An absent time-out stays absent and reads as the documented 10 s; a
  // small stored one is stored again as one second.
  EXPECT_EQ(oxaClientPeekString(conn_, "OXAO TIMEOUT"), nullptr);
  EXPECT_EQ(oxaClientGetTimeout(conn_), 10000);
  oxaClientSetString(conn_, "OXAO TIMEOUT", "200");
  oxaClientSetRetries(conn_, 1);
  EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
  // The 200 was stored directly, past the setter's minimum, and it was the execute that raised it
  // to 1000.
  EXPECT_STREQ(oxaClientPeekString(conn_, "OXAO TIMEOUT"), "1000");
  EXPECT_EQ(oxaClientRetryDelay(0), 0);
  // Even a large argument gives a pause of 5 seconds.
  EXPECT_EQ(oxaClientRetryDelay(100), 5000);
}

TEST_F(Exec, RefusedExecutesSendNothing) {
  OxaResult *held = nullptr;
  oxaClientCreate(&held, OXA_CLIENT_RESULT);
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=GETVERSION");
  EXPECT_EQ(oxaClientExecute(conn_, cmd_, &held), OXA_CLIENT_ERR_ARGUMENT);  // holder not empty
  // Both arguments have the same C++ type here, so it takes the check of the kind at run time to
  // catch the swap.
  EXPECT_EQ(oxaClientExecute(cmd_, conn_, &result_), OXA_CLIENT_ERR_ARGUMENT);  // kinds swapped
  oxaClientDestroy(&held);
  OxaCommand *bare = nullptr;
  oxaClientCreate(&bare, OXA_CLIENT_COMMAND);
  EXPECT_EQ(oxaClientExecute(conn_, bare, &result_), OXA_CLIENT_ERR_ARGUMENT);  // no command text
  oxaClientDestroy(&bare);
  oxaClientSetInt(conn_, "OXAO PORT", 0);
  EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
  // Each refusal came before a connection was made, so the peer saw nothing.
  EXPECT_EQ(peer_.count(), 0);
  EXPECT_EQ(result_, nullptr);
}

// ---- Encryption ----

namespace {
TeaKey *makeKey(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  uint32_t words[4] = {a, b, c, d};
  TeaKey *key = nullptr;
  // This call reports success as 1, unlike the string calls, which are compared with TEA_OK. The
  // caller must destroy the key.
  EXPECT_EQ(teaKeyCreate(&key, words), 1);
  return key;
}
// Undoes the sender's steps in reverse order: percent-decoding first, then deciphering. The
// decoding works in place on a C string, hence the writable copy with a closing zero.
std::string decipher(const TeaKey *key, std::string cipher) {
  std::vector<char> copy(cipher.begin(), cipher.end());
  copy.push_back('\0');
  urlDecode(copy.data());
  char *plain = nullptr;
  EXPECT_EQ(teaDecryptString(key, copy.data(), &plain), TEA_OK);
  return take(plain);
}
}  // namespace

TEST_F(Exec, EncryptionNeedsAllFourKeyWords) {
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=GETVERSION");
  oxaClientSetBool(conn_, "OXAO ENCRYPTION", 1);
  // The rows are a missing word, no words, a zero, 4294967296 (one more than 32 bits can hold), a
  // negative number and a text that is no number.
  struct Case {
    const char *k[4];
  } cases[] = {{{"1", "2", "3", nullptr}},      {{nullptr, nullptr, nullptr, nullptr}},
               {{"1", "2", "0", "4"}},           {{"1", "2", "3", "4294967296"}},
               {{"1", "2", "3", "-1"}},          {{"1", "2", "x", "4"}}};
  for (const Case &c : cases) {
    // A new connection for each row, because setKeys skips nulls and the words of the row before
    // would otherwise fill the gaps.
    oxaClientDestroy(&conn_);
    oxaClientCreate(&conn_, OXA_CLIENT_CONNECTION);
    oxaClientSetString(conn_, "OXAO HOST", "127.0.0.1");
    oxaClientSetInt(conn_, "OXAO PORT", peer_.port());
    oxaClientSetBool(conn_, "OXAO ENCRYPTION", 1);
    setKeys(c.k[0], c.k[1], c.k[2], c.k[3]);
    EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
    EXPECT_NE(error().find("four key words"), std::string::npos) << error();
  }
  // A reply asked for enciphered needs the key as well.
  oxaClientSetBool(conn_, "OXAO ENCRYPTION", 0);
  // Encryption of the request is off here, but the connection still has the bad key words of the
  // last row.
  oxaClientSetBool(cmd_, "ENCRYPTRESPONSE", 1);
  EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
  // Only the full type text names the cipher.
  oxaClientSetBool(cmd_, "ENCRYPTRESPONSE", 0);
  oxaClientSetBool(conn_, "OXAO ENCRYPTION", 1);
  // The key words are now good, so the type text is the one thing left to cause the refusal.
  setKeys("1", "2", "3", "4");
  oxaClientSetString(conn_, "OXAO ENCRYPTION TYPE", "TEA");
  EXPECT_EQ(execute(), OXA_CLIENT_ERR_ARGUMENT);
  // None of these executes fell back to sending a plain request.
  EXPECT_EQ(peer_.count(), 0);
}

TEST_F(Exec, EncipheredGetAndPostForms) {
  oxaClientSetBool(conn_, "OXAO ENCRYPTION", 1);
  // 4000000000 is above the signed 32-bit range but is a valid unsigned word, and blanks around a
  // word are accepted.
  setKeys("4000000000", "2", "3", " 4 ");  // unsigned 32-bit words
  oxaClientSetString(cmd_, "OXAO COMMAND", "ACTION=QUERY");
  oxaClientSetString(cmd_, "TEXT", "a b");
  // The peer's answer holds no encrypted parts: the decryption-failed document.
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  // The execute itself returned OK because a reply arrived; the failure is told by the document,
  // so callers must ask for success separately.
  EXPECT_EQ(nodeValue(result_, "errorid"), "OXACLIENT-1");
  EXPECT_EQ(nodeValue(result_, "errorcode"), "ERRORDECRYPTIONFAILED");
  EXPECT_EQ(oxaClientIsSuccess(result_), 0);

  TeaKey *key = makeKey(4000000000u, 2, 3, 4);
  std::string line = head(peer_.request(1));
  const std::string prefix = "GET /ACTION=ENCRYPTED&DATA=";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // The 9 characters cut from the end are " HTTP/1.0".
  std::string data = line.substr(prefix.size(), line.size() - prefix.size() - 9);
  EXPECT_EQ(data.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%"),
            std::string::npos);
  // The parameters were percent-encoded before enciphering, so the plain text still reads a%20b.
  // The cipher text was then encoded once more for the request line.
  EXPECT_EQ(decipher(key, data), "ACTION=QUERY&TEXT=a%20b");

  oxaClientSetBool(cmd_, "OXAO METHOD", 1);
  ASSERT_EQ(execute(), OXA_CLIENT_OK);
  std::string r = peer_.request(2);
  EXPECT_EQ(head(r), "POST /ACTION=ENCRYPTED HTTP/1.1");
  ASSERT_EQ(body(r).rfind("DATA=", 0), 0u);
  // The 5 skips "DATA=", which has no leading ampersand here. Both forms encipher the same text.
  EXPECT_EQ(decipher(key, body(r).substr(5)), "ACTION=QUERY&TEXT=a%20b");
  teaKeyDestroy(&key);
}

TEST_F(Exec, EncryptedReplyIsDeciphered) {
  TeaKey *key = makeKey(7, 8, 9, 10);
  char *h = nullptr, *d = nullptr;
  // The first part stands for the elements before responsedata, the second for the contents of
  // responsedata.
  ASSERT_EQ(teaEncryptString(key, "<action>X</action><response>SUCCESS</response>", &h), TEA_OK);
  ASSERT_EQ(teaEncryptString(key, "<vorn:v>secret</vorn:v>", &d), TEA_OK);
  std::string reply = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><vornresponse "
                                  "xmlns:vorn='http://schemas.tamrix.net/oxa/'><vorn:encryptedheader>") +
                      h + "</vorn:encryptedheader><responsedata>\r\n<vorn:encrypteddata>" + d +
                      "</vorn:encrypteddata></responsedata></vornresponse>";
  std::free(h);
  std::free(d);
  char *plain = nullptr;
  ASSERT_EQ(oxaClientEncryptedReply(key, reply.c_str(), &plain), OXA_CLIENT_OK);
  // The wrapper elements give way to the plain text, and the line end before the encrypted data is
  // gone too.
  EXPECT_NE(take(plain).find("<action>X</action><response>SUCCESS</response><responsedata><vorn:v>secret</vorn:v>"
                             "</responsedata></vornresponse>"),
            std::string::npos);
  TeaKey *wrong = makeKey(1, 2, 3, 4);
  plain = nullptr;
  // A wrong key has its own code, apart from the argument error that a reply without encrypted
  // parts gives below.
  EXPECT_EQ(oxaClientEncryptedReply(wrong, reply.c_str(), &plain), OXA_CLIENT_ERR_DECRYPT);
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(oxaClientEncryptedReply(key, kOk, &plain), OXA_CLIENT_ERR_ARGUMENT);
  teaKeyDestroy(&key);
  teaKeyDestroy(&wrong);
}

// ---- Reply parsing ----

namespace {

// Owns the tree of one parse. root may be set although rc reports an error, so the destructor goes
// by the pointer and not by the code.
struct Parsed {
  OxaResult *root = nullptr;
  int rc = 0;
  explicit Parsed(const std::string &reply) { rc = oxaClientParseReply(&root, reply.c_str()); }
  ~Parsed() {
    if (root) oxaClientDestroy(&root);
  }
};

std::string value(const OxaClientNode *n) {
  const char *v = oxaClientPeekString(n, "OXAO NODE VALUE");
  return v ? v : "";
}

// Every leaf element with the position path xmllint reads it under.
void collectLeaves(const OxaClientNode *n, const std::string &path,
                   std::vector<std::pair<std::string, std::string>> &out) {
  int index = 0;
  for (const OxaClientNode *c = n->firstChild; c; c = c->nextSibling) {
    std::string p = path + "/*[" + std::to_string(++index) + "]";
    if (c->firstChild)
      collectLeaves(c, p, out);
    else
      out.emplace_back(p, value(c));
  }
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // A text of blanks has no first character to keep; without this return, substr would throw on
  // npos.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

}  // namespace

TEST(ClientParse, LeafTextsEqualWhatXmllintReads) {
  const char *docs[] = {
      kOk,
      "<r><a>one</a><b>  two words  </b><c/><d>\n</d></r>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vorn:r xmlns:vorn='urn:x'><vorn:a q='1'>caf\xc3\xa9 "
      "&lt;b&gt; &#233; &#x20AC;</vorn:a><vorn:list><vorn:i>1</vorn:i><vorn:i>2</vorn:i>"
      "<vorn:i><![CDATA[x < y]]></vorn:i></vorn:list></vorn:r>",
      "<top><group><deep><deeper>x</deeper></deep><leaf>y</leaf></group><tail>z</tail></top>",
  };
  std::string path = testTempDir() + "/leaves.xml";
  for (const char *doc : docs) {
    Parsed p(doc);
    ASSERT_EQ(p.rc, OXA_CLIENT_OK) << doc;
    // The root keeps the reply's own text, without the blanks around it.
    EXPECT_EQ(oxaClientPeekString(p.root, "OXAO DATA"), trim(doc)) << doc;
    // The root is the document element: wrap it to walk it like its parent.
    OxaClientNode holder{};
    // The holder borrows the root and is not destroyed as a node; p still owns the tree.
    holder.firstChild = p.root;
    std::vector<std::pair<std::string, std::string>> leaves;
    collectLeaves(&holder, "", leaves);
    ASSERT_FALSE(leaves.empty());
    testWriteFile(path, doc);
    for (const auto &leaf : leaves) {
      std::string text;
      ASSERT_EQ(testRunCommand("xmllint --xpath 'string(" + leaf.first + ")' '" + path + "'", &text), 0);
      // The parser has already trimmed its values, so "  two words  " is stored as "two words".
      // The xmllint side is trimmed here, which also takes off the line end of its output.
      EXPECT_EQ(leaf.second, trim(text)) << leaf.first << " in " << doc;
    }
    // The dump of a parsed reply is well-formed.
    char *dump = oxaClientDumpXml(p.root);
    testWriteFile(path, take(dump));
    EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "' 2>&1"), 0) << testReadFile(path);
  }
}

TEST(ClientParse, TextBeforeTheFirstChildAndAfterIt) {
  // In the first document e is the last child of r, in the second z follows it. That position
  // decides whether the text before its child is kept.
  Parsed p("<r><x>1</x><e>before<c>inner</c>after</e></r>");
  ASSERT_EQ(p.rc, OXA_CLIENT_OK);
  OxaClientNode *e = oxaClientFindNode(p.root, "e");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(value(e), "before");  // the last child of r, at r's end; "after" is dropped
  EXPECT_EQ(nodeValue(p.root, "c"), "inner");
  EXPECT_EQ(nodeValue(p.root, "x"), "1");
  // Not the last child: no value.
  Parsed q("<r><e>before<c>inner</c></e><z/></r>");
  EXPECT_EQ(value(oxaClientFindNode(q.root, "e")), "");
}

TEST(ClientParse, AttributesAndNamespaceDeclarations) {
  // The prefixed declaration goes, while the plain xmlns stays as an ordinary attribute in first
  // place, followed by q with its entity decoded.
  Parsed p("<vorn:r xmlns:vorn='urn:x' xmlns='urn:d' q='a &amp; b'><a x='' y='1'><b>t</b></a></vorn:r>");
  ASSERT_EQ(p.rc, OXA_CLIENT_OK);
  EXPECT_STREQ(oxaClientPeekString(p.root, "OXAO NODE NAME"), "vorn:r");
  ASSERT_NE(p.root->attributes, nullptr);
  EXPECT_STREQ(p.root->attributes->name, "xmlns");  // only prefixed declarations are dropped
  EXPECT_STREQ(p.root->attributes->next->name, "q");
  EXPECT_STREQ(p.root->attributes->next->value, "a & b");
  // An attribute with an empty value is left out; its element stays, children and all.
  OxaClientNode *a = oxaClientFindNode(p.root, "a");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->attributes, nullptr);
  EXPECT_STREQ(a->attributes->name, "y");
  EXPECT_EQ(a->attributes->next, nullptr);
  EXPECT_EQ(nodeValue(a, "b"), "t");
}

TEST(ClientParse, BlankingRetriesAndTheErrorResult) {
  {
    // The byte 1 is not allowed in XML 1.0. It is turned into a blank and the document parsed
    // again, and the stored text shows the blank as well.
    Parsed p(std::string("  <r><a>x\x01y</a></r>\r\n"));
    ASSERT_EQ(p.rc, OXA_CLIENT_OK);
    EXPECT_EQ(nodeValue(p.root, "a"), "x y");
    EXPECT_STREQ(oxaClientPeekString(p.root, "OXAO DATA"), "<r><a>x y</a></r>");
  }
  {
    // In UTF-8 the byte e9 opens a longer sequence, which the exclamation mark cannot continue.
    // This document needs two bytes blanked, the second one being the 2 after the element.
    Parsed p(std::string("<r><a>caf\xe9!</a>\x02</r>"));  // a high byte that is no UTF-8
    ASSERT_EQ(p.rc, OXA_CLIENT_OK);
    EXPECT_EQ(nodeValue(p.root, "a"), "caf !");
    EXPECT_STREQ(oxaClientPeekString(p.root, "OXAO DATA"), "<r><a>caf !</a> </r>");
  }
  // The texts are no XML, an unknown encoding, an unclosed element and a declaration that names no
  // encoding. Documents without a declaration are accepted, as the cases above show.
  for (const char *bad : {"forbidden", "<?xml version=\"1.0\" encoding=\"x-none\"?><r/>", "<r><a></r>",
                          "<?xml version=\"1.0\"?><r/>"}) {
    Parsed p(bad);
    EXPECT_EQ(p.rc, OXA_CLIENT_ERR_UNPARSABLE) << bad;
    ASSERT_NE(p.root, nullptr);
    // The refused text is kept unchanged on the error result, so a caller can still see what was
    // received.
    EXPECT_STREQ(oxaClientPeekString(p.root, "OXAO DATA"), bad);
    EXPECT_EQ(oxaClientIsSuccess(p.root), 0);
    EXPECT_EQ(nodeValue(p.root, "errorid"), "UNPARSABLE XML");
    EXPECT_EQ(nodeValue(p.root, "errordescription"), "Error: XML response is unparsable");
    EXPECT_EQ(nodeValue(p.root, "errorcode"), "ERROR");
    EXPECT_EQ(take(oxaClientDumpXml(p.root)), "");  // the nameless root writes nothing
  }
  OxaResult *r = nullptr;
  EXPECT_EQ(oxaClientParseReply(&r, ""), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientParseReply(&r, nullptr), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientParseXml("   "), nullptr);
}

TEST(ClientParse, EntityExpansionBombIsRefused) {
  std::string doc = "<!DOCTYPE r [<!ENTITY e0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 10; i++) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"";
    // Each entity refers ten times to the one before. With ten characters in e0, e9 would expand
    // to 10 to the power of 10 characters from a document of a few hundred bytes.
    for (int k = 0; k < 10; k++) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  doc += "]><r>&e9;</r>";
  Parsed p(doc);
  EXPECT_EQ(p.rc, OXA_CLIENT_ERR_UNPARSABLE);
}

TEST(ClientParse, DocumentsInOtherEncodingsKeepTheirOwnBytes) {
  // The documents, written by iconv from UTF-8 text.
  struct Case {
    // The first name goes into the XML declaration, the second is the one given to the iconv
    // program.
    const char *iana;
    const char *iconv;
    const char *utf8;
  } cases[] = {
      {"ISO-8859-1", "ISO-8859-1", "caf\xc3\xa9"},
      {"windows-1251", "CP1251", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      {"Shift_JIS", "SHIFT_JIS", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"EUC-JP", "EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"GB2312", "GB2312", "\xe4\xb8\xad\xe6\x96\x87"},
  };
  // Parsing happens in an empty working directory, which must stay empty.
  std::string work = testMakeDir("parse-cwd");
  // The working directory belongs to the whole process, so it is remembered and set back after the
  // loop.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(work);
  for (const Case &c : cases) {
    std::string source = testTempDir() + "/enc.txt";
    testWriteFile(source, c.utf8);
    std::string encoded, attr;
    ASSERT_EQ(testRunCommand(std::string("iconv -f UTF-8 -t ") + c.iconv + " '" + source + "'", &encoded), 0);
    std::string doc = std::string("<?xml version=\"1.0\" encoding=\"") + c.iana + "\"?><r><" +
                      "a n=\"" + encoded + "\">" + encoded + "</a></r>";
    Parsed p(doc);
    ASSERT_EQ(p.rc, OXA_CLIENT_OK) << c.iana;
    OxaClientNode *a = oxaClientFindNode(p.root, "a");
    ASSERT_NE(a, nullptr) << c.iana;
    // The value comes back in the document's encoding, not in UTF-8: in the first case the
    // accented letter is one byte, although the source text has two.
    EXPECT_EQ(value(a), encoded) << c.iana;
    ASSERT_NE(a->attributes, nullptr);
    EXPECT_EQ(std::string(a->attributes->value), encoded) << c.iana;
  }
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator(work)) left.push_back(entry.path().filename());
  std::filesystem::current_path(old);
  // The message is evaluated only when the check fails, so front is not called on an empty list.
  EXPECT_TRUE(left.empty()) << left.front();
  // Nor is anything left in the runtime directory.
  for (const auto &entry : std::filesystem::directory_iterator(std::getenv("TAMRIX_RUNTIME_DIR")))
    EXPECT_EQ(entry.path().filename().string().rfind("tables-", 0), std::string::npos) << entry.path();
}

TEST(ClientParse, ErrorNodeNeedsItsTexts) {
  OxaResult *r = nullptr;
  oxaClientCreate(&r, OXA_CLIENT_RESULT);
  EXPECT_EQ(oxaClientAddErrorNode(r, "1", "", "d", "c"), OXA_CLIENT_ERR_ARGUMENT);
  EXPECT_EQ(oxaClientAddErrorNode(r, "1", "s", "d", "c"), OXA_CLIENT_OK);
  // The root needs a name before it can be dumped, since a nameless one would hide the error node
  // as well.
  oxaClientSetString(r, "OXAO NODE NAME", "result");
  EXPECT_EQ(take(oxaClientDumpXml(r)),
            "<result>\n\t<error>\n\t\t<errorid>1</errorid>\n\t\t<errorstring>s</errorstring>\n"
            "\t\t<errordescription>d</errordescription>\n\t\t<errorcode>c</errorcode>\n\t</error>\n</result>\n");
  OxaCommand *c = nullptr;
  oxaClientCreate(&c, OXA_CLIENT_COMMAND);
  // A command is refused as parent for an error node, even with all texts given.
  EXPECT_EQ(oxaClientAddErrorNode(c, "1", "s", "d", "c"), OXA_CLIENT_ERR_ARGUMENT);
  oxaClientDestroy(&c);
  oxaClientDestroy(&r);
}

// ---- Our own server, behind a loopback bridge to its pipe ----

namespace {

int alwaysRunning() { return 1; }

// Forwards each HTTP request arriving on a loopback port to the server's
// pipe and sends the reply back.
struct Bridge {
  // Handles one connection: one request read, one pipe call made. If the call fails, nothing is
  // written back and the client sees a missing reply. free accepts the null that may then be left.
  netpeer::Peer peer{[](int fd) {
    std::string request = netpeer::readRequest(fd);
    char *reply = nullptr;
    size_t length = 0;
    if (osPipeClientCall(OXA_PIPE_NAME, request.data(), request.size(), 10000, &reply, &length) == 0 && reply)
      netpeer::sendAll(fd, std::string(reply, length));
    std::free(reply);
  }};
};

class OwnServer : public ::testing::Test {
 protected:
  void SetUp() override { oxaPipeSetRunningCheck(alwaysRunning); }
  // Forgets what an earlier test configured before it builds a new server, then returns once the
  // workers have started, so that the first request finds one waiting.
  void start(const std::string &config) {
    oxaServerForgetConfigured();
    ASSERT_EQ(configCreateEmpty(&cfg_, "test.cfg"), 0);
    ASSERT_EQ(configParseCopy(cfg_, config.c_str()), 0);
    // A second pointer is handed over, so cfg_ keeps the address for TearDown whatever happens to
    // the argument.
    ConfigFile *cfg = cfg_;
    ASSERT_EQ(oxaServerCreateFromConfig(&server_, &cfg, nullptr, "", -1), OXA_OK);
    ASSERT_EQ(oxaServerSetVersionInfo(server_, "9.8.7", 42, "1 Jan 2026"), OXA_OK);
    // oxaServerRun occupies its thread until the server is stopped, so it runs beside the test,
    // and the future tells when it has returned.
    run_ = std::async(std::launch::async, [this] { return oxaServerRun(server_); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The workers raise this plain counter from their own threads, hence the atomic view of it.
    // The deadline keeps a failed start from hanging the test.
    while (std::atomic_ref<int32_t>(server_->startedWorkers).load() < server_->workerCount &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(std::atomic_ref<int32_t>(server_->startedWorkers).load(), server_->workerCount);
    oxaClientCreate(&conn_, OXA_CLIENT_CONNECTION);
    oxaClientCreate(&cmd_, OXA_CLIENT_COMMAND);
    oxaClientSetString(conn_, "OXAO HOST", "127.0.0.1");
    oxaClientSetInt(conn_, "OXAO PORT", bridge_.peer.port());
    oxaClientSetRetries(conn_, 1);
  }
  void TearDown() override {
    oxaClientDestroy(&conn_);
    oxaClientDestroy(&cmd_);
    if (server_) {
      // The order matters: stop, wait for the run to return, then destroy, because the running
      // thread still uses the server. The configuration is freed after that.
      oxaServerStop(server_);
      EXPECT_EQ(run_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      oxaServerDestroy(&server_);
    }
    configFree(&cfg_);
    oxaPipeSetRunningCheck(nullptr);
  }
  Bridge bridge_;
  OxaServer *server_ = nullptr;
  ConfigFile *cfg_ = nullptr;
  std::future<int> run_;
  OxaConnection *conn_ = nullptr;
  OxaCommand *cmd_ = nullptr;
};

}  // namespace

TEST_F(OwnServer, EncryptedRoundTrip) {
  // The key words are those given to the client below, and requests that are not enciphered are
  // turned off.
  start("[SERVER]\nPORT=7001\nTHREADS=2\n[OXAEncryption]\nCommsEncryptionType=TEA\n"
        "CommsEncryptionTEAKeys=4000000000,22,33,44\nCommsAllowUnencrypted=off\n");
  oxaClientSetString(cmd_, "OXAO COMMAND", "GETVERSION");
  // Plain requests are refused by this server.
  OxaResult *result = nullptr;
  EXPECT_EQ(oxaClientExecute(conn_, cmd_, &result), OXA_CLIENT_OK);
  EXPECT_EQ(oxaClientIsSuccess(result), 0);
  EXPECT_NE(std::string(oxaClientPeekString(result, "OXAO DATA")).find("forbidden by your client"),
            std::string::npos);
  // Destroying clears the holder, which the next execute requires.
  oxaClientDestroy(&result);

  oxaClientSetBool(conn_, "OXAO ENCRYPTION", 1);
  oxaClientSetString(conn_, "OXAO SECKEY1", "4000000000");
  oxaClientSetString(conn_, "OXAO SECKEY2", "22");
  oxaClientSetString(conn_, "OXAO SECKEY3", "33");
  oxaClientSetString(conn_, "OXAO SECKEY4", "44");
  // (The GET form: the pipe worker reads the enciphered POST body form as
  // part of the head and refuses it, so it is checked against the peer only.)
  {
    ASSERT_EQ(oxaClientExecute(conn_, cmd_, &result), OXA_CLIENT_OK);
    EXPECT_EQ(oxaClientIsSuccess(result), 1) << oxaClientPeekString(result, "OXAO DATA");
    EXPECT_EQ(nodeValue(result, "vorn:version"), "9.8.7");
    EXPECT_EQ(nodeValue(result, "action"), "GETVERSION");
    EXPECT_NE(std::string(oxaClientPeekString(result, "OXAO DATA")).find("<vorn:version>9.8.7"), std::string::npos);
    oxaClientDestroy(&result);
  }
  // The wrong key: the decryption-failed document.
  oxaClientSetString(conn_, "OXAO SECKEY4", "45");
  // One differing word out of four is enough for the decryption to fail. The execute still returns
  // OK, since a document did come back.
  EXPECT_EQ(oxaClientExecute(conn_, cmd_, &result), OXA_CLIENT_OK);
  EXPECT_EQ(oxaClientIsSuccess(result), 0);
  EXPECT_EQ(nodeValue(result, "errorstring"), "Decryption Failed");
  oxaClientDestroy(&result);
}

TEST_F(OwnServer, PlainRequestsAndEncipheredReplies) {
  start("[SERVER]\nPORT=7001\nTHREADS=2\n[OXAEncryption]\nCommsEncryptionType=TEA\n"
        "CommsEncryptionTEAKeys=1,2,3,4\nCommsAllowUnencrypted=on\n");
  oxaClientSetString(cmd_, "OXAO COMMAND", "GETVERSION");
  OxaResult *result = nullptr;
  ASSERT_EQ(oxaClientExecute(conn_, cmd_, &result), OXA_CLIENT_OK);
  EXPECT_EQ(oxaClientIsSuccess(result), 1);
  EXPECT_EQ(nodeValue(result, "vorn:version"), "9.8.7");
  oxaClientDestroy(&result);
  // ENCRYPTRESPONSE travels as a parameter; the reply is deciphered.
  oxaClientSetBool(cmd_, "ENCRYPTRESPONSE", 1);
  // Sets the words 1 to 4, matching the server's keys. OXAO ENCRYPTION stays unset, so the request
  // goes out plain and just the reply is enciphered.
  for (int i = 1; i <= 4; i++)
    oxaClientSetString(conn_, ("OXAO SECKEY" + std::to_string(i)).c_str(), std::to_string(i).c_str());
  ASSERT_EQ(oxaClientExecute(conn_, cmd_, &result), OXA_CLIENT_OK);
  EXPECT_EQ(oxaClientIsSuccess(result), 1) << oxaClientPeekString(result, "OXAO DATA");
  // The same value as in the plain exchange above, so the deciphered reply went through the
  // ordinary parsing.
  EXPECT_EQ(nodeValue(result, "vorn:version"), "9.8.7");
  oxaClientDestroy(&result);
}
