#include "foundation/http.h"

#include "foundation/netpeer.h"
#include "foundation/strbuf.h"
#include "pythonpeer.h"
#include "platform/ostime.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using netpeer::Peer;

std::string take(char *p) {
  std::string s = p ? p : "";
  free(p);
  return s;
}

// The Base64 of a text as the system's base64 tool writes it.
std::string toolBase64(const std::string &text) {
  std::string out;
  testRunCommand("printf '%s' '" + text + "' | base64 -w0", &out);
  return out;
}

// A request for 127.0.0.1 at the given port and path.
HttpRequest *makeRequest(int port, const char *path) {
  HttpRequest *r = nullptr;
  if (httpRequestCreate(&r) != 0) return nullptr;
  httpRequestSetHost(r, "127.0.0.1", port);
  httpRequestSetPath(r, path);
  httpRequestSetTimeouts(r, 5, 10);
  return r;
}

struct Answer {
  int rc = 0;
  int status = 0;
  std::string head;
  std::string body;
};

Answer perform(HttpRequest *r) {
  Answer a;
  char *head = nullptr;
  char *body = nullptr;
  int length = 0;
  a.rc = httpRequestPerform(r, &a.status, &head, &body, &length);
  a.head = take(head);
  if (body) a.body.assign(body, static_cast<size_t>(length));
  free(body);
  return a;
}

// A peer that records the raw request and answers with a fixed reply. The
// reply may change between requests (setReply): the peer's thread reads it
// under the lock.
struct Recorder {
  std::mutex lock;
  std::string request;
  std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
  Peer peer{[this](int c) {
    std::string req = netpeer::readRequest(c);
    std::string answer;
    {
      std::lock_guard<std::mutex> g(lock);
      request = req;
      answer = reply;
    }
    netpeer::sendAll(c, answer);
  }};
  std::string seen() {
    std::lock_guard<std::mutex> g(lock);
    return request;
  }
  void setReply(const std::string &text) {
    std::lock_guard<std::mutex> g(lock);
    reply = text;
  }
};

// A forwarding proxy for loopback targets only: takes "METHOD
// http://127.0.0.1:PORT/path VERSION", passes the request on in origin form
// and relays the answer. With a required credential it answers 407 to
// requests that lack it.
class ForwardingProxy {
 public:
  explicit ForwardingProxy(std::string credential = "") : credential_(std::move(credential)) {}
  int port() const { return peer_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void serve(int c) {
    std::string req = netpeer::readRequest(c);
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(req);
    }
    if (!credential_.empty() &&
        req.find("Proxy-Authorization: Basic " + credential_ + "\r\n") == std::string::npos) {
      netpeer::sendAll(c, "HTTP/1.0 407 Proxy Authentication Required\r\n"
                          "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 6\r\n\r\n"
                          "denied");
      return;
    }
    size_t sp1 = req.find(' ');
    size_t sp2 = req.find(' ', sp1 + 1);
    const std::string prefix = "http://127.0.0.1:";
    if (sp1 == std::string::npos || sp2 == std::string::npos ||
        req.compare(sp1 + 1, prefix.size(), prefix) != 0) {
      netpeer::sendAll(c, "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    std::string target = req.substr(sp1 + 1 + prefix.size(), sp2 - sp1 - 1 - prefix.size());
    int port = atoi(target.c_str());
    size_t slash = target.find('/');
    std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    std::string forwarded = req.substr(0, sp1 + 1) + path + req.substr(sp2);
    int up = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(up, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        netpeer::sendAll(up, forwarded))
      netpeer::sendAll(c, netpeer::readFor(up, 5000));
    close(up);
  }
  std::string credential_;
  std::mutex lock_;
  std::vector<std::string> requests_;
  Peer peer_{[this](int c) { serve(c); }};
};

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// The proxy variables of the environment, cleared for a test.
struct CleanProxyEnv {
  EnvVar a{"http_proxy", nullptr}, b{"HTTP_PROXY", nullptr}, c{"no_proxy", nullptr},
      d{"NO_PROXY", nullptr}, e{"all_proxy", nullptr}, f{"ALL_PROXY", nullptr};
};

std::string bigPattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

}  // namespace

TEST(HttpRequestSetters, RefuseMissingArgumentsAndCutRequestLines) {
  HttpRequest *r = nullptr;
  ASSERT_EQ(httpRequestCreate(&r), 0);
  EXPECT_STREQ(r->method, "GET");
  EXPECT_STREQ(r->protocol, "HTTP/1.0");
  EXPECT_EQ(r->timeout, 60);
  EXPECT_EQ(r->timeout2, 600);
  EXPECT_EQ(httpRequestSetPath(r, "GET /a?b HTTP/1.0"), 0);
  EXPECT_STREQ(r->path, "/a?b");
  EXPECT_EQ(httpRequestSetPath(r, "get /c HTTP/1.1"), 0);  // only the exact "GET " goes
  EXPECT_STREQ(r->path, "get /c");
  EXPECT_EQ(httpRequestSetPath(r, ""), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetHost(r, "", 80), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetHost(nullptr, "h", 80), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetTimeouts(r, 0, 5), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetTimeouts(r, 5, 0), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetThrottle(r, -1), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetMethod(r, ""), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestSetPostData(r, nullptr), HTTP_ERR_ARGUMENT);
  EXPECT_EQ(httpRequestAddHeader(r, "X", "a\r\nInjected: 1"), HTTP_ERR_ARGUMENT);
  std::string longHost(600, 'h');
  EXPECT_EQ(httpRequestSetHost(r, longHost.c_str(), 80), 0);
  EXPECT_EQ(strlen(r->host), 511u);
  EXPECT_EQ(httpRequestSetProxy(r, "vornx_autoproxy", 0, nullptr, nullptr), 0);
  EXPECT_EQ(r->useSystemStack, 1);
  EXPECT_EQ(httpRequestSetProxy(r, "VORNX_CERNPROXYproxy.example", 8080, "u", "p"), 0);
  EXPECT_EQ(r->useSystemStack, 1);
  EXPECT_EQ(httpRequestSetProxy(r, "plainproxy", 8080, nullptr, nullptr), 0);
  EXPECT_EQ(r->useSystemStack, 0);
  EXPECT_STREQ(r->proxyUser, "u");
  EXPECT_EQ(httpRequestFree(&r), 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(httpRequestFree(&r), 0);
}

TEST(HttpRequestSetters, SystemProxySettingsFollowTheTokens) {
  struct Case {
    const char *proxy;
    int access;
    const char *text;
  } cases[] = {{"VORNX_AUTOPROXY", HTTP_ACCESS_PRECONFIG, nullptr},
               {"vornx_autoproxy", HTTP_ACCESS_PRECONFIG, nullptr},
               {"VORNX_AUTOPROXYx", HTTP_ACCESS_DIRECT, nullptr},
               {"VORNX_CERNPROXYcache.example", HTTP_ACCESS_NAMED_PROXY, "http=http://cache.example:3128"},
               {"Vornx_CernProxyc", HTTP_ACCESS_NAMED_PROXY, "http=http://c:3128"},
               {"cache.example", HTTP_ACCESS_DIRECT, nullptr},
               {nullptr, HTTP_ACCESS_DIRECT, nullptr}};
  for (const Case &c : cases) {
    int access = -1;
    char *text = nullptr;
    EXPECT_EQ(httpSystemProxySettings(c.proxy, 3128, &access, &text), 1);
    EXPECT_EQ(access, c.access) << (c.proxy ? c.proxy : "NULL");
    if (c.text)
      EXPECT_EQ(take(text), c.text);
    else
      EXPECT_EQ(text, nullptr);
  }
}

TEST(HttpPerform, RefusesIncompleteOrUnsafeRequests) {
  HttpRequest *r = nullptr;
  ASSERT_EQ(httpRequestCreate(&r), 0);
  EXPECT_EQ(perform(nullptr).rc, HTTP_ERR_ARGUMENT);
  EXPECT_EQ(perform(r).rc, HTTP_ERR_ARGUMENT);  // no host
  httpRequestSetHost(r, "127.0.0.1", 0);
  httpRequestSetPath(r, "/x");
  EXPECT_EQ(perform(r).rc, HTTP_ERR_ARGUMENT);  // port 0
  httpRequestSetHost(r, "127.0.0.1", 80);
  httpRequestSetPath(r, "/x\r\nX-Injected: 1");
  EXPECT_EQ(perform(r).rc, HTTP_ERR_ARGUMENT);  // a path that would add a header
  httpRequestSetPath(r, "/x");
  r->postFile = strdup((testTempDir() + "/missing.bin").c_str());
  EXPECT_EQ(perform(r).rc, HTTP_ERR_FILE);
  httpRequestFree(&r);
}

TEST(HttpPerform, PlainGetSendsRequestLinePragmaHostAndBlankLine) {
  Recorder rec;
  HttpRequest *r = makeRequest(rec.peer.port(), "/x");
  Answer a = perform(r);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.head, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(a.body, "ok");
  EXPECT_EQ(rec.seen(), "GET /x HTTP/1.0\r\nPragma: No-Cache\r\nHost: 127.0.0.1\r\n\r\n");
  httpRequestFree(&r);
}

TEST(HttpPerform, HeadersComeInTheirOrderWithBasicCredentials) {
  Recorder rec;
  HttpRequest *r = makeRequest(rec.peer.port(), "/y");
  ASSERT_EQ(httpRequestSetCredentials(r, "u", ""), 0);
  r->userAgent = strdup("agent/1");
  httpRequestSetContentType(r, "text/plain");
  r->cookie = strdup("c=1");
  httpRequestAddHeader(r, "X-Test", "yes");
  httpRequestSetMethod(r, "POST");
  httpRequestSetPostData(r, "hello");
  Answer a = perform(r);
  EXPECT_EQ(a.rc, 0);
  std::string expected = "POST /y HTTP/1.0\r\nPragma: No-Cache\r\nAuthorization: Basic " +
                         toolBase64("u:") +
                         "\r\nHost: 127.0.0.1\r\nUser-Agent: agent/1\r\nContent-type: text/plain\r\n"
                         "Cookie: c=1\r\nX-Test: yes\r\nContent-Length: 5\r\n\r\nhello";
  EXPECT_EQ(rec.seen(), expected);
  httpRequestFree(&r);
}

TEST(HttpPerform, PlainProxyGetsTheAbsoluteTarget) {
  Recorder proxy;
  HttpRequest *r = makeRequest(80, "/x");
  httpRequestSetHost(r, "h", 80);  // never resolved: only the proxy is contacted
  httpRequestSetProxy(r, "127.0.0.1", proxy.peer.port(), "pu", "pp");
  Answer a = perform(r);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(proxy.seen(), "GET http://h:80/x HTTP/1.0\r\nPragma: No-Cache\r\nProxy-Authorization: Basic " +
                              toolBase64("pu:pp") + "\r\nHost: h\r\n\r\n");
  // Without a proxy port the request's own port is used to reach the proxy.
  httpRequestSetHost(r, "h", proxy.peer.port());
  httpRequestSetProxy(r, "127.0.0.1", 0, nullptr, nullptr);
  EXPECT_EQ(perform(r).rc, 0);
  EXPECT_EQ(proxy.seen().substr(0, proxy.seen().find("\r\n")),
            "GET http://h:" + std::to_string(proxy.peer.port()) + "/x HTTP/1.0");
  httpRequestFree(&r);
}

TEST(HttpPerform, PostedFileGoesBetweenHeadAndTrailer) {
  std::string path = testTempDir() + "/post.bin";
  std::string file(100, 'F');
  ASSERT_TRUE(testWriteFile(path, file));
  Recorder rec;
  HttpRequest *r = makeRequest(rec.peer.port(), "/up");
  httpRequestSetMethod(r, "POST");
  httpRequestSetPostData(r, "12345");
  r->postFile = strdup(path.c_str());
  Answer a = perform(r);
  EXPECT_EQ(a.rc, 0);
  std::string seen = rec.seen();
  EXPECT_NE(seen.find("\r\nContent-Length: 107\r\n\r\n"), std::string::npos);
  EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), file + "\r\n12345");
  httpRequestFree(&r);
}

// Without a body text the file alone is the body: the bytes sent after the
// head are exactly the announced length.
TEST(HttpPerform, PostedFileAloneIsExactlyTheAnnouncedBody) {
  std::string path = testTempDir() + "/alone.bin";
  std::string file(100, 'G');
  ASSERT_TRUE(testWriteFile(path, file));
  // The peer reads the announced request and then, for a moment, anything
  // sent beyond it, before it answers.
  std::mutex lock;
  std::string request;
  Peer peer{[&](int c) {
    std::string req = netpeer::readRequest(c);
    char buf[256];
    pollfd p{c, POLLIN, 0};
    while (poll(&p, 1, 300) > 0) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> g(lock);
      request = req;
    }
    netpeer::sendAll(c, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  }};
  HttpRequest *r = makeRequest(peer.port(), "/up");
  httpRequestSetMethod(r, "POST");
  r->postFile = strdup(path.c_str());
  EXPECT_EQ(perform(r).rc, 0);
  std::string seen;
  {
    std::lock_guard<std::mutex> g(lock);
    seen = request;
  }
  EXPECT_NE(seen.find("\r\nContent-Length: 100\r\n\r\n"), std::string::npos);
  EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), file);
  httpRequestFree(&r);
}

TEST(HttpPerform, AnswersAreSplitAtTheFirstBlankLine) {
  struct Case {
    const char *reply;
    int status;
    const char *head;
    const char *body;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\n\nmissing", 404, "HTTP/1.1 404 Not Found\n\n", "missing"},
      {"HTTP/1.0 200 OK\r\nX: 1\r\n\r\na\n\nb", 200, "HTTP/1.0 200 OK\r\nX: 1\r\n\r\n", "a\n\nb"},
      {"no head at all", 0, "", "no head at all"},
      {"HTTP/1.0 500 Broken\r\n\r\n", 500, "HTTP/1.0 500 Broken\r\n\r\n", ""},
  };
  for (const Case &c : cases) {
    Recorder rec;
    rec.setReply(c.reply);
    HttpRequest *r = makeRequest(rec.peer.port(), "/");
    Answer a = perform(r);
    EXPECT_EQ(a.rc, 0) << c.reply;
    EXPECT_EQ(a.status, c.status) << c.reply;
    EXPECT_EQ(a.head, c.head) << c.reply;
    EXPECT_EQ(a.body, c.body) << c.reply;
    httpRequestFree(&r);
  }
}

TEST(HttpPerform, LargeBodiesFromARealServer) {
  PythonPeer py("http/httppeer.py");
  ASSERT_GT(py.port(), 0);
  HttpRequest *r = makeRequest(py.port(), "/big?n=1000000");
  Answer a = perform(r);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.head.find("Content-Length: 1000000"), std::string::npos);
  EXPECT_TRUE(a.body == bigPattern(1000000)) << a.body.size();
  httpRequestFree(&r);

  std::string upload = bigPattern(300000);
  r = makeRequest(py.port(), "/echo");
  httpRequestSetMethod(r, "POST");
  httpRequestSetContentType(r, "application/x-test");
  r->binaryData = upload.data();
  r->binaryLength = static_cast<int32_t>(upload.size());
  a = perform(r);
  ASSERT_EQ(a.rc, 0);
  EXPECT_NE(a.body.find("content-type=application/x-test\n"), std::string::npos);
  EXPECT_NE(a.body.find("length=300000\n"), std::string::npos);
  EXPECT_TRUE(a.body.substr(a.body.find("\n\n") + 2) == upload);
  httpRequestFree(&r);

  char *whole = nullptr;
  ASSERT_EQ(httpGet("127.0.0.1", py.port(), "/hello", &whole), 1);
  std::string w = take(whole);
  EXPECT_EQ(w.rfind("HTTP/1.0 200", 0), 0u) << w;
  EXPECT_EQ(w.substr(w.size() - 10), "GET /hello");
}

TEST(HttpPerform, SilentAndSlowServersAndEarlyCloses) {
  // Silent: accepts, reads, never answers; the first time-out ends it.
  Peer silent([](int c) { netpeer::readFor(c, 4000); });
  HttpRequest *r = makeRequest(silent.port(), "/");
  httpRequestSetTimeouts(r, 1, 1);
  int64_t t0 = osTimeMonotonicMs();
  EXPECT_EQ(perform(r).rc, HTTP_ERR_TRANSPORT);
  EXPECT_LT(osTimeMonotonicMs() - t0, 3500);
  httpRequestFree(&r);

  // Slow but within the time-out.
  Peer slow([](int c) {
    netpeer::readRequest(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    netpeer::sendAll(c, "HTTP/1.0 200 OK\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    netpeer::sendAll(c, "Content-Length: 4\r\n\r\nslow");
  });
  r = makeRequest(slow.port(), "/");
  httpRequestSetTimeouts(r, 2, 2);
  Answer a = perform(r);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.body, "slow");
  httpRequestFree(&r);

  // Closes before the announced body is complete: a failure, not a reply.
  Peer early([](int c) {
    netpeer::readRequest(c);
    netpeer::sendAll(c, "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nabc");
  });
  r = makeRequest(early.port(), "/");
  EXPECT_EQ(perform(r).rc, HTTP_ERR_TRANSPORT);
  httpRequestFree(&r);

  // Closes without a word.
  Peer mute([](int c) { netpeer::readRequest(c); });
  r = makeRequest(mute.port(), "/");
  EXPECT_EQ(perform(r).rc, HTTP_ERR_TRANSPORT);
  httpRequestFree(&r);

  // Nobody listens.
  r = makeRequest(netpeer::closedPort(), "/");
  EXPECT_EQ(perform(r).rc, HTTP_ERR_TRANSPORT);
  httpRequestFree(&r);
}

TEST(HttpSystemStack, NamedProxyCarriesBodyHeadersAndCredentials) {
  CleanProxyEnv env;
  PythonPeer py("http/httppeer.py");
  ASSERT_GT(py.port(), 0);
  ForwardingProxy proxy;
  HttpRequest *r = makeRequest(py.port(), "/echo");
  ASSERT_EQ(httpRequestSetProxy(r, "VORNX_CERNPROXY127.0.0.1", proxy.port(), nullptr, nullptr), 0);
  httpRequestSetMethod(r, "POST");
  httpRequestSetPostData(r, "body text");
  httpRequestSetContentType(r, "text/x-mine");
  httpRequestSetCredentials(r, "user", "secret");
  httpRequestAddHeader(r, "X-Test", "kept");
  r->cookie = strdup("k=v");
  Answer a = perform(r);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("method=POST\n"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("authorization=Basic " + toolBase64("user:secret") + "\n"), std::string::npos)
      << a.body;
  EXPECT_NE(a.body.find("content-type=text/x-mine\n"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("cookie=k=v\n"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("x-test=kept\n"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("user-agent=Microsoft\n"), std::string::npos) << a.body;
  EXPECT_EQ(a.body.substr(a.body.find("\n\n") + 2), "body text");
  EXPECT_EQ(a.head.rfind("HTTP/1.0 200", 0), 0u) << a.head;
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].rfind("POST http://127.0.0.1:" + std::to_string(py.port()) + "/echo HTTP/1.0\r\n", 0), 0u)
      << seen[0];
  std::string lower = seen[0];
  for (char &ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(lower.find("content-type:"), lower.rfind("content-type:")) << seen[0];  // only the caller's
  EXPECT_NE(seen[0].find("\r\nContent-Length: 9\r\n"), std::string::npos) << seen[0];
  httpRequestFree(&r);
}

TEST(HttpSystemStack, AutoProxyHonoursHttpProxyAndNoProxy) {
  CleanProxyEnv env;
  PythonPeer py("http/httppeer.py");
  ASSERT_GT(py.port(), 0);
  ForwardingProxy proxy;
  std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  HttpRequest *r = makeRequest(py.port(), "/auto");
  httpRequestSetProxy(r, "VORNX_AUTOPROXY", 0, nullptr, nullptr);
  {
    EnvVar p("http_proxy", proxyUrl.c_str());
    Answer a = perform(r);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.body, "GET /auto");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EnvVar n("no_proxy", "127.0.0.1");
    a = perform(r);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.body, "GET /auto");
    EXPECT_EQ(proxy.requests().size(), 1u);  // went direct
  }
  httpRequestFree(&r);
}

TEST(HttpSystemStack, ProxyAuthenticationIsRetriedOnceWithTheCredentials) {
  CleanProxyEnv env;
  PythonPeer py("http/httppeer.py");
  ASSERT_GT(py.port(), 0);
  ForwardingProxy proxy(toolBase64("pu:pw"));
  HttpRequest *r = makeRequest(py.port(), "/guarded");
  httpRequestSetProxy(r, "VORNX_CERNPROXY127.0.0.1", proxy.port(), "pu", "pw");
  Answer a = perform(r);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "GET /guarded");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].find("Proxy-Authorization"), std::string::npos);
  httpRequestFree(&r);

  // Without credentials the 407 goes back to the caller.
  r = makeRequest(py.port(), "/guarded");
  httpRequestSetProxy(r, "VORNX_CERNPROXY127.0.0.1", proxy.port(), nullptr, nullptr);
  a = perform(r);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 407);
  httpRequestFree(&r);
}

TEST(HttpSystemStack, TimeOutAnswerParsesAsGatewayTimeout) {
  CleanProxyEnv env;
  Peer silent([](int c) { netpeer::readFor(c, 4000); });
  HttpRequest *r = makeRequest(80, "/");
  httpRequestSetHost(r, "127.0.0.1", silent.port());
  httpRequestSetProxy(r, "VORNX_AUTOPROXY", 0, nullptr, nullptr);
  httpRequestSetTimeouts(r, 1, 2);
  int64_t t0 = osTimeMonotonicMs();
  Answer a = perform(r);
  EXPECT_LT(osTimeMonotonicMs() - t0, 4000);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 504);
  EXPECT_EQ(a.head, "HTTP/1.0 504 Gateway Timeout\r\n\r\n");
  EXPECT_EQ(a.body, "");
  httpRequestFree(&r);

  // A refused connection is a transport failure, not an answer.
  r = makeRequest(netpeer::closedPort(), "/");
  httpRequestSetProxy(r, "VORNX_AUTOPROXY", 0, nullptr, nullptr);
  EXPECT_EQ(perform(r).rc, HTTP_ERR_TRANSPORT);
  httpRequestFree(&r);
}

TEST(HttpSystemStack, ForwardingSocketReceivesTheAnswer) {
  CleanProxyEnv env;
  PythonPeer py("http/httppeer.py");
  ASSERT_GT(py.port(), 0);
  std::string got;
  {
    Peer sink([&got](int c) { got = netpeer::readFor(c, 2000); });
    uint32_t s = SOCK_NONE;
    ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
    char host[] = "127.0.0.1";
    ASSERT_EQ(sockConnect(s, host, sink.port(), nullptr, 0), 0);
    int status = 0;
    EXPECT_EQ(httpSystemRequest("agent", "127.0.0.1", py.port(), nullptr, 0, nullptr, nullptr,
                                "GET", "HTTP/1.0", "/fwd", nullptr, nullptr, nullptr, nullptr, 0,
                                5, 10, nullptr, nullptr, &status, s, 0, nullptr, nullptr),
              1);
    EXPECT_EQ(status, 200);
    sockClose(&s, nullptr);
  }
  EXPECT_EQ(got.rfind("HTTP/1.0 200", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 8), "GET /fwd");
}

TEST(HttpRead, HeadAndBodyFromASocket) {
  Peer server([](int c) {
    netpeer::sendAll(c, "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    netpeer::sendAll(c, "456789");
    netpeer::readFor(c, 1000);
  });
  uint32_t s = SOCK_NONE;
  ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
  char host[] = "127.0.0.1";
  ASSERT_EQ(sockConnect(s, host, server.port(), nullptr, 0), 0);
  StringBuffer *head = nullptr;
  StringBuffer *body = nullptr;
  EXPECT_EQ(httpReadHeader(s, 2, 5, &head, &body, 0), 0);
  ASSERT_NE(head, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(std::string(head->data, static_cast<size_t>(head->length)),
            "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n");
  char *headText = strdup(head->data);
  EXPECT_EQ(httpReadBody(s, 2, 0, &headText, body, 0), 0);
  EXPECT_EQ(std::string(body->data, static_cast<size_t>(body->length)), "0123456789");
  EXPECT_EQ(httpReadBody(s, 2, 0, nullptr, body, 0), HTTP_ERR_NO_HEAD);
  free(headText);
  strbufFree(head);
  strbufFree(body);
  sockClose(&s, nullptr);
}

TEST(HttpRead, ATextThatIsNoHttpStopsAfterItsFirstPiece) {
  Peer server([](int c) {
    netpeer::sendAll(c, "garbage line\n");
    netpeer::readFor(c, 1500);
  });
  uint32_t s = SOCK_NONE;
  ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
  char host[] = "127.0.0.1";
  ASSERT_EQ(sockConnect(s, host, server.port(), nullptr, 0), 0);
  StringBuffer *head = nullptr;
  StringBuffer *body = nullptr;
  int64_t t0 = osTimeMonotonicMs();
  EXPECT_EQ(httpReadHeader(s, 1, 5, &head, &body, 0), 0);
  EXPECT_LT(osTimeMonotonicMs() - t0, 900);
  EXPECT_STREQ(head->data, "garbage line\n");
  EXPECT_EQ(body->length, 0);
  strbufFree(head);
  strbufFree(body);
  sockClose(&s, nullptr);
}

TEST(HttpPerform, LaterProtocolsAskTheServerToClose) {
  // A server that keeps the connection open unless told to close it.
  std::string seen;
  Peer keepAlive([&seen](int c) {
    seen = netpeer::readRequest(c);
    netpeer::sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    if (seen.find("\r\nConnection: close\r\n") == std::string::npos) netpeer::readFor(c, 4000);
  });
  HttpRequest *r = makeRequest(keepAlive.port(), "/k");
  httpRequestSetProtocol(r, "HTTP/1.1");
  httpRequestSetTimeouts(r, 3, 3);
  int64_t t0 = osTimeMonotonicMs();
  Answer a = perform(r);
  EXPECT_LT(osTimeMonotonicMs() - t0, 1500);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.body, "ok");
  EXPECT_EQ(seen.rfind("GET /k HTTP/1.1\r\n", 0), 0u) << seen;
  httpRequestFree(&r);
}

// With a forwarding socket, a proxy's 407 that is answered by the retry with
// credentials is not passed on: the client behind the socket gets one answer.
TEST(HttpSystemStack, ForwardingSocketGetsOnlyTheFinalAnswerAfterAProxyRetry) {
  CleanProxyEnv env;
  PythonPeer py("http/httppeer.py");
  ASSERT_GT(py.port(), 0);
  ForwardingProxy proxy(toolBase64("pu:pw"));
  std::string got;
  {
    Peer sink([&got](int c) { got = netpeer::readFor(c, 2000); });
    uint32_t s = SOCK_NONE;
    ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
    char host[] = "127.0.0.1";
    ASSERT_EQ(sockConnect(s, host, sink.port(), nullptr, 0), 0);
    int status = 0;
    EXPECT_EQ(httpSystemRequest("agent", "127.0.0.1", py.port(), "VORNX_CERNPROXY127.0.0.1",
                                proxy.port(), "pu", "pw", "GET", "HTTP/1.0", "/fwd", nullptr,
                                nullptr, nullptr, nullptr, 0, 5, 10, nullptr, nullptr, &status, s,
                                0, nullptr, nullptr),
              1);
    EXPECT_EQ(status, 200);
    sockClose(&s, nullptr);
  }
  EXPECT_EQ(proxy.requests().size(), 2u);
  EXPECT_EQ(got.rfind("HTTP/1.0 200", 0), 0u) << got;
  EXPECT_EQ(got.find("407"), std::string::npos) << got;
  EXPECT_EQ(got.find("denied"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.size() - 8), "GET /fwd");

  // Without credentials there is no retry: the 407 is the final answer.
  got.clear();
  {
    Peer sink([&got](int c) { got = netpeer::readFor(c, 2000); });
    uint32_t s = SOCK_NONE;
    ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
    char host[] = "127.0.0.1";
    ASSERT_EQ(sockConnect(s, host, sink.port(), nullptr, 0), 0);
    int status = 0;
    EXPECT_EQ(httpSystemRequest("agent", "127.0.0.1", py.port(), "VORNX_CERNPROXY127.0.0.1",
                                proxy.port(), nullptr, nullptr, "GET", "HTTP/1.0", "/fwd", nullptr,
                                nullptr, nullptr, nullptr, 0, 5, 10, nullptr, nullptr, &status, s,
                                0, nullptr, nullptr),
              1);
    EXPECT_EQ(status, 407);
    sockClose(&s, nullptr);
  }
  EXPECT_EQ(got.rfind("HTTP/1.0 407", 0), 0u) << got;
  EXPECT_EQ(got.substr(got.size() - 6), "denied");
}

// "Content-Length:" counts only as a whole header name at a line start, not
// inside a longer name.
TEST(HttpPerform, ContentLengthIsAWholeHeaderName) {
  Recorder peer;
  peer.setReply("HTTP/1.0 200 OK\r\nX-Original-Content-Length: 5000\r\nContent-Length: 2\r\n\r\nok");
  HttpRequest *r = makeRequest(peer.peer.port(), "/x");
  Answer a = perform(r);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ok");
  // A head with only the longer name announces nothing.
  peer.setReply("HTTP/1.0 200 OK\r\nX-Original-Content-Length: 5000\r\n\r\nok");
  a = perform(r);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.body, "ok");
  httpRequestFree(&r);
}

TEST(HttpRead, BodyLengthComesFromTheWholeHeaderName) {
  Peer server([](int c) {
    netpeer::sendAll(c, "ab");
    netpeer::sendAll(c, "cdEXTRA");
    netpeer::readFor(c, 1500);
  });
  uint32_t s = SOCK_NONE;
  ASSERT_EQ(sockCreate(0, 0, SOCK_OPT_NONBLOCKING, &s), 0);
  char host[] = "127.0.0.1";
  ASSERT_EQ(sockConnect(s, host, server.port(), nullptr, 0), 0);
  StringBuffer *body = strbufCreate("");
  char *headText = strdup("POST /a HTTP/1.0\r\nX-Original-Content-Length: 5000\r\ncontent-length: 4\r\n\r\n");
  EXPECT_EQ(httpReadBody(s, 1, 0, &headText, body, 0), 0);
  EXPECT_EQ(std::string(body->data, static_cast<size_t>(body->length)), "abcd");
  free(headText);
  strbufFree(body);
  sockClose(&s, nullptr);
}
