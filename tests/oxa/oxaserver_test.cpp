// Tests of the action server: creation from configuration (workers, client
// lists, encryption, external modules), the action table and request
// handling (rights, required parameters, request log), and the pipe
// transport driven by real clients (curl, xmllint) and by the platform's own
// pipe client: parallel workers, a waiting fourth client, the stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sock.h"
#include "foundation/str.h"
#include "foundation/strbuf.h"
#include "oxa/oxaaction.h"
#include "oxa/oxapipe.h"
#include "oxa/oxareqlog.h"
#include "oxa/oxarequest.h"
#include "oxa/oxaresponse.h"
#include "oxa/oxaserver.h"
#include "platform/oshook.h"
#include "platform/ospipe.h"
#include "service/config.h"
#include "service/configparse.h"
#include "allocfail.h"
#include "testutil.h"

namespace {

// Servers and configurations made by the tests, freed once all have run.
std::set<OxaServer *> g_servers;
// A plain vector is enough here, since makeConfig adds a new object on each call. g_servers is a
// set because a second creation can hand back a server that is already kept, and that one must be
// destroyed once.
std::vector<ConfigFile *> g_configs;
// Takes ownership for the rest of the run and passes the pointer through. Null is accepted, so a
// test can call it straight after a creation that may have failed. A kept server must not be
// destroyed by the test itself.
OxaServer *keep(OxaServer *server) {
  if (server) g_servers.insert(server);
  return server;
}
class Cleanup : public ::testing::Environment {
 public:
  // Servers go before configurations, because a server made from a configuration needs it to stay
  // alive. The loops hand over the address of a copy, so the containers still hold the old
  // pointers afterwards and nothing may use them after this point.
  void TearDown() override {
    for (OxaServer *s : g_servers) oxaServerDestroy(&s);
    for (ConfigFile *c : g_configs) configFree(&c);
  }
};
// Registered during static initialization, which comes before the tests are run. Googletest owns
// the object and deletes it itself. Its TearDown runs after the last test while the two containers
// above still exist.
const ::testing::Environment *const g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

// The caller borrows the result: g_configs keeps it until the teardown. Problems with the text are
// recorded as non-fatal failures, so the calling test goes on and its own checks still report.
ConfigFile *makeConfig(const std::string &text) {
  ConfigFile *cfg = nullptr;
  EXPECT_EQ(configCreateEmpty(&cfg, "test.cfg"), 0);
  EXPECT_EQ(configParseCopy(cfg, text.c_str()), 0);
  g_configs.push_back(cfg);
  return cfg;
}

// Lines pile up over the whole run and are not cleared between tests. A test must therefore look
// for text that no earlier test could have logged, such as a directory name of its own. Both
// readers and writers take g_logLock.
std::vector<std::string> g_log;
std::mutex g_logLock;
void collectLog(int32_t, const char *text) {
  std::lock_guard<std::mutex> guard(g_logLock);
  g_log.push_back(text);
}
// Searches line by line, so a needle that spans two log messages is not found.
bool logHas(const std::string &needle) {
  std::lock_guard<std::mutex> guard(g_logLock);
  for (const auto &line : g_log)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

// Creates a server from a configuration text; the configuration stays alive
// with the server (both are freed once every test has run).
int createFromText(const std::string &text, OxaServer **server, int cap = -1) {
  // Without this step the creation below would hand back the server configured by an earlier test
  // and ignore the new text. The default cap of -1 sets no limit, while 0 is refused as a bad
  // argument.
  oxaServerForgetConfigured();
  ConfigFile *cfg = makeConfig(text);
  int rc = oxaServerCreateFromConfig(server, &cfg, nullptr, "", cap);
  // Kept whatever the result code is, because some errors, such as bad cipher keys or a missing
  // module, still leave a server object behind. After a refused port the pointer is null and keep
  // does nothing.
  keep(*server);
  return rc;
}

// The context must point to a std::string. Appending by length keeps zero bytes inside a reply,
// and returning 1 tells the response that the bytes were taken; a callback that loses them returns
// 0.
int captureWrite(const char *bytes, int32_t length, void *context) {
  static_cast<std::string *>(context)->append(bytes, static_cast<size_t>(length));
  return 1;
}

// Parses and serves one request as the pipe worker would, from the given
// client address; the whole reply text.
std::string serve(OxaServer *server, const std::string &head, const char *client = "127.0.0.1") {
  OxaRequest *request = nullptr;
  // The parser gets a heap copy of its own, which is not freed here. headCopy and bodyCopy below
  // are separate copies for the handling step and are released by this function.
  oxaServerParseRequest(server, strDup(head.c_str()), nullptr, 0, &request);
  EXPECT_NE(request, nullptr);
  if (!request) return "";
  // The parsed address is replaced before handling, so that the client lists and the request log
  // see the address the test chose. The new value must be a heap string like the one it replaces.
  free(request->clientAddress);
  request->clientAddress = strDup(client);
  char *headCopy = strDup(head.c_str());
  char *bodyCopy = strDup("");
  StringBuffer *body = strbufCreate("");
  std::string out;
  // The result is 1 for refused and failed actions too, because a 403 or an error envelope is
  // still a reply that was written. The 0 before the client address selects worker slot 0, whose
  // log ring RequestLogEntries inspects. The head and body copies go in by address, so the frees
  // below release whatever the call leaves in them.
  EXPECT_EQ(oxaServerHandleRequest(&headCopy, &bodyCopy, body, server, 0, client, request,
                                   captureWrite, &out, OXA_OUTPUT_FULL),
            1);
  free(headCopy);
  free(bodyCopy);
  strbufFree(body);
  oxaServerFreeRequest(&request);
  return out;
}

// The getter allocates the string and the handler frees it. That happens before the reply is
// written, so it relies on oxaResponseAddString taking a copy. Returning 0 with no extra page
// leaves the normal envelope as the answer.
int handlerEcho(OxaServer *, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  char *text = nullptr;
  oxaRequestGetString(request, 0, 0, 0, "text", &text, "");
  oxaResponseAddString(response, 0, nullptr, "vorn:echo", text ? text : "");
  free(text);
  return 0;
}

// The extra text continues the [SERVER] section, so it must consist of keys with a line end each.
// Another section is appended to the result instead, after those keys.
std::string serverConfig(const std::string &extra = "") {
  return "[SERVER]\nPORT=7001\nTHREADS=3\n" + extra;
}

// A run starts the action queue in the server's working directory: the
// tests give each running server a directory of its own.
void useOwnDirectory(OxaServer *server) {
  // Must happen before oxaServerRun, which uses this directory for the queue. The old string is
  // released first because the field owns its heap copy.
  free(server->workingDirectory);
  server->workingDirectory = strDup(testMakeDir("run").c_str());
}

// Gives -1 when the slot has no ring. A ring that came into being with the first request would
// then count 1, while a test expecting "before + 1" would compute -1 + 1 = 0 and fail, so the ring
// has to exist before the first request.
int32_t writtenCount(OxaServer *server, int slot) {
  return server->threadStates[slot].ring ? server->threadStates[slot].ring->written : -1;
}

}  // namespace

// --- creation from configuration --------------------------------------------

TEST(OxaServerConfig, PortAndWorkerSettings) {
  OxaServer *server = nullptr;
  // A missing port and a port of 0 are refused before any server object exists, so the pointer
  // stays null. This differs from the cipher and module errors further down, which return an error
  // together with a server.
  EXPECT_EQ(createFromText("[SERVER]\nTHREADS=3\n", &server), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(server, nullptr);
  EXPECT_EQ(createFromText("[SERVER]\nPORT=0\n", &server), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(server, nullptr);

  struct Case {
    const char *text;
    int cap;
    int workers;
  } cases[] = {
      {"[SERVER]\nPORT=9000\nTHREADS=10\n", 3, 3},
      {"[SERVER]\nPORT=9000\nTHREADS=10\nMAXIMUMTHREADS=2\n", -1, 2},
      {"[SERVER]\nPORT=9000\n", -1, 10},
      {"[SERVER]\nPORT=9000\nTHREADS=2\n", 5, 2},
  };
  // The worker count is the smallest of THREADS, MAXIMUMTHREADS and the cap, with 10 threads when
  // the key is absent. THREADS=10 with cap 3 gives 3, and with MAXIMUMTHREADS=2 gives 2. THREADS=2
  // with cap 5 stays 2, so a cap lowers the number but does not raise it. The pool must agree with
  // the server's own count.
  for (const Case &c : cases) {
    server = nullptr;
    ASSERT_EQ(createFromText(c.text, &server, c.cap), OXA_OK) << c.text;
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->workerCount, c.workers) << c.text;
    EXPECT_EQ(server->pool->workers, c.workers);
    EXPECT_EQ(server->port, 9000);
  }
  server = nullptr;
  EXPECT_EQ(createFromText("[SERVER]\nPORT=9000\nTHREADS=0\n", &server), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(createFromText("[SERVER]\nPORT=9000\nTHREADS=4\n", &server, 0), OXA_ERROR_BAD_ARGUMENT);
}

TEST(OxaServerConfig, SecondCreationReturnsTheFirstServer) {
  OxaServer *first = nullptr;
  ASSERT_EQ(createFromText(serverConfig(), &first), OXA_OK);
  ConfigFile *other = makeConfig("[SERVER]\nPORT=1\nTHREADS=1\n");
  OxaServer *second = nullptr;
  // Calls the creation directly, since createFromText would first forget the configured server.
  // The second configuration, with port 1 and one thread, has no effect: the call reports success
  // and returns the first object. keep then inserts the same pointer again, which leaves the set
  // unchanged.
  EXPECT_EQ(oxaServerCreateFromConfig(&second, &other, nullptr, "", -1), OXA_OK);
  keep(second);
  EXPECT_EQ(second, first);
  EXPECT_EQ(oxaServerGetConfigured(), first);
}

// A creation that failed part-way (here the cipher) is not the configured
// server: a later call must not hand it back as a success, which would let a
// server that must refuse plain requests serve them.
TEST(OxaServerConfig, FailedSetUpIsNotReturnedLater) {
  std::string text = serverConfig() +
                     "[OXAEncryption]\nCommsEncryptionType=TEA\nCommsEncryptionTEAKeys=1,2,0,4\n"
                     "CommsAllowUnencrypted=false\n";
  OxaServer *first = nullptr;
  EXPECT_EQ(createFromText(text, &first), OXA_ERROR_TEA_KEYS);
  // The third key is 0, which makes the key list invalid. The fault is found after the object has
  // been made, so the error code comes with a usable pointer that the caller has to own and free.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(oxaServerGetConfigured(), nullptr);
  ConfigFile *cfg = makeConfig(text);
  OxaServer *second = nullptr;
  // A direct call is essential here: createFromText would forget the configured server beforehand,
  // and the check could not tell a remembered failed server from a fresh one.
  EXPECT_EQ(oxaServerCreateFromConfig(&second, &cfg, nullptr, "", -1), OXA_ERROR_TEA_KEYS);
  keep(second);
  EXPECT_NE(second, first);
  // A good configuration then becomes the configured server.
  cfg = makeConfig(serverConfig());
  OxaServer *third = nullptr;
  EXPECT_EQ(oxaServerCreateFromConfig(&third, &cfg, nullptr, "", -1), OXA_OK);
  keep(third);
  EXPECT_EQ(oxaServerGetConfigured(), third);
}

TEST(OxaServerConfig, DefaultsAndClientLists) {
  OxaServer *server = nullptr;
  ASSERT_EQ(createFromText(serverConfig(), &server), OXA_OK);
  // With no client keys in the text, queries are open to every address and admin actions to the
  // local one. These defaults belong to creation from configuration; a server made with
  // oxaServerCreate starts without lists and refuses everybody.
  EXPECT_STREQ(server->queryClients, "*.*.*.*");
  EXPECT_STREQ(server->adminClients, "127.0.0.1");
  EXPECT_EQ(server->maxInputString, 64000);
  EXPECT_EQ(server->maxUploadSize, 10485760);
  EXPECT_STREQ(server->libraryVersion, "3.0.6.332");
  EXPECT_STREQ(server->displayName, "OXA Server");
  EXPECT_EQ(server->encryption, nullptr);
  // Both directories are derived from the process's current directory at creation time. Tests that
  // change it must therefore put it back, or later ones would start from the wrong place.
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(std::string(server->workingDirectory), cwd);
  EXPECT_EQ(std::string(server->templateDirectory), cwd + "/oxatemplates");

  server = nullptr;
  ASSERT_EQ(createFromText(serverConfig("USERCLIENTS=10.*.*.*\nQUERYCLIENTS=192.168.*.*\n"
                                        "ADMINCLIENTS=10.0.0.1,localhost\nMAXINPUTSTRING=5\n"
                                        "XMLENCODING=ISO-8859-1\n"),
                             &server),
            OXA_OK);
  EXPECT_STREQ(server->queryClients, "192.168.*.*");  // QUERYCLIENTS wins over USERCLIENTS
  EXPECT_STREQ(server->adminClients, "10.0.0.1,127.0.0.1");  // host names are resolved
  EXPECT_EQ(server->maxInputString, 5);
  EXPECT_STREQ(server->xmlEncoding, "ISO-8859-1");
}

TEST(OxaServerConfig, Encryption) {
  struct Case {
    const char *keys;
    const char *type;
    int result;
    bool cipher;
  } cases[] = {
      {"1,2,3,4", "TEA", OXA_OK, true},
      {"1, 2, 3, 4", "tea", OXA_OK, true},
      {"1,2,3", "TEA", OXA_ERROR_TEA_KEYS, false},
      {"1,0,3,4", "TEA", OXA_ERROR_TEA_KEYS, false},
      {"1,2,x,4", "TEA", OXA_ERROR_TEA_KEYS, false},
      {"1,2,3,4,5", "TEA", OXA_ERROR_TEA_KEYS, false},
      {"1,2,3,4", "AES", OXA_ERROR_ENCRYPTION_TYPE, false},
  };
  // The keys must be exactly four nonzero numbers. Blanks after the commas are fine and the type
  // is matched in any case. Three keys, five keys, a 0 and an "x" all give the same key error,
  // while an unknown type has a code of its own even when its keys are good.
  for (const Case &c : cases) {
    OxaServer *server = nullptr;
    std::string text = serverConfig() + "[OXAEncryption]\nCommsEncryptionType=" + c.type +
                       "\nCommsEncryptionTEAKeys=" + c.keys + "\nCommsAllowUnencrypted=false\n";
    EXPECT_EQ(createFromText(text, &server), c.result) << c.keys << " " << c.type;
    ASSERT_NE(server, nullptr);  // the server exists without encryption
    EXPECT_EQ(server->encryption != nullptr, c.cipher) << c.keys;
    if (c.cipher && server->encryption) {
      EXPECT_EQ(server->encryption->cipherType, OXA_CIPHER_TEA);
      // The setting "false" has to arrive as 0; EncryptedOnlyServerRefusesPlainRequests writes it
      // as "off" and checks the effect on a request.
      EXPECT_EQ(server->encryption->allowUnencrypted, 0);
      EXPECT_NE(server->encryption->key, nullptr);
    }
  }
}

namespace {

// Copies the test modules into ./oxamodules of a fresh working directory.
class ModuleDir : public ::testing::Test {
 protected:
  // Server creation takes its working directory from the process and looks for oxamodules below
  // it, so the whole process moves there. The old directory is remembered first, for TearDown to
  // return to.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::string dir = testMakeDir("modules");
    std::filesystem::create_directories(dir + "/oxamodules");
    for (const char *name : {"oxatestmodule_good.so", "oxatestmodule_bad.so"})
      std::filesystem::copy_file(testBinPath(name), dir + "/oxamodules/" + name);
    std::filesystem::current_path(dir);
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  std::filesystem::path old_;
};

}  // namespace

// A refusing module turns the result into an error but does not stop the loading: Module0 fails
// and Module1 still registers. Module1 is configured with the ending .dll although only .so files
// were copied, so the loader has to map the ending to the platform's own.
TEST_F(ModuleDir, ModulesRegisterTheirActions) {
  OxaServer *server = nullptr;
  // The log callback must be set before creation to see its messages: create
  // bare, set it, then create from configuration would return a new server;
  // the result codes tell the story instead.
  EXPECT_EQ(createFromText(serverConfig() + "[OXAModules]\nModule0=oxatestmodule_bad.so\n"
                                            "Module1=oxatestmodule_good.dll\nModule3=missing.so\n",
                           &server),
            OXA_ERROR_NO_MEMORY);
  ASSERT_NE(server, nullptr);
  // The refusing module adds nothing; the good one ("Module3" is never read:
  // numbering stops at the missing Module2) adds its three actions.
  EXPECT_EQ(oxaServerFindAction(server, "MODULEBROKEN"), nullptr);
  // The module names this action "moduleecho" in lower case. It is found in capitals because names
  // are converted when they are registered, and requests may use either form.
  OxaAction *echo = oxaServerFindAction(server, "MODULEECHO");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->lock, nullptr);
  EXPECT_EQ(echo->permission, OXA_PERMISSION_QUERY);
  ASSERT_NE(oxaServerFindAction(server, "MODULEADMIN"), nullptr);
  EXPECT_EQ(oxaServerFindAction(server, "MODULEADMIN")->permission, OXA_PERMISSION_ADMIN);
  // The module puts this action in slot 5 and leaves slots 2 to 4 unfilled. Finding it shows that
  // the server passes over empty slots instead of stopping at the first one.
  ASSERT_NE(oxaServerFindAction(server, "MODULERAW"), nullptr);
  // Counts modules that were accepted; the one that refused is not included.
  EXPECT_EQ(server->moduleCount, 1);
  ASSERT_NE(oxaServerFindAction(server, "MODULEHOLD"), nullptr);

  std::string reply = serve(server, "/action=moduleecho&text=a%20b");
  EXPECT_NE(reply.find("<vorn:echo>a b</vorn:echo>"), std::string::npos) << reply;
  reply = serve(server, "/action=moduleadmin", "10.1.1.1");
  EXPECT_NE(reply.find("HTTP/1.1 403 Forbidden"), std::string::npos) << reply;
  reply = serve(server, "/action=moduleadmin", "127.0.0.1");
  EXPECT_NE(reply.find("<vorn:admin>true</vorn:admin>"), std::string::npos) << reply;
  // A handler that returns status writes exactly that many bytes, raw.
  reply = serve(server, "/action=moduleraw");
  // 13 is the four characters that end the headers plus the nine of "raw-bytes". The handler's
  // buffer goes on with " and more" but it returns 9, so the reply has to end right there.
  EXPECT_EQ(reply.substr(reply.size() - 13), "\r\n\r\nraw-bytes") << reply;
  EXPECT_EQ(reply.find("vornresponse"), std::string::npos);
}

// The working directory is kept whole, however long: from a directory deeper
// than 260 characters the configured modules are found and loaded.
TEST(OxaServerModules, ModulesLoadFromADeepWorkingDirectory) {
  std::filesystem::path old = std::filesystem::current_path();
  std::string dir = testMakeDir("deep");
  // Each round adds a slash and 100 letters, 303 characters in all. The length is spread over
  // three directories because common file systems limit a single name to 255 bytes.
  for (char c : {'a', 'b', 'c'}) dir += "/" + std::string(100, c);
  ASSERT_GT(dir.size(), 300u);
  std::filesystem::create_directories(dir + "/oxamodules");
  std::filesystem::copy_file(testBinPath("oxatestmodule_good.so"), dir + "/oxamodules/oxatestmodule_good.so");
  std::filesystem::current_path(dir);
  OxaServer *server = nullptr;
  int rc = createFromText(serverConfig() + "[OXAModules]\nModule0=oxatestmodule_good.so\n", &server);
  // Moves back before the checks, so that a fatal one cannot leave later tests in the deep
  // directory. The server's own paths were fixed at creation and still name it.
  std::filesystem::current_path(old);
  EXPECT_EQ(rc, OXA_OK);
  ASSERT_NE(server, nullptr);
  EXPECT_NE(oxaServerFindAction(server, "MODULEECHO"), nullptr);
  EXPECT_EQ(std::string(server->workingDirectory ? server->workingDirectory : ""), dir);
  EXPECT_EQ(std::string(server->templateDirectory), dir + "/oxatemplates");
}

// A configured file that does not exist gives the module error, yet the next number is still
// loaded. That is different from a gap in the numbering, which ends the list.
TEST_F(ModuleDir, MissingModuleIsReported) {
  OxaServer *server = nullptr;
  EXPECT_EQ(createFromText(serverConfig() + "[OXAModules]\nModule0=missing.so\n"
                                            "Module1=oxatestmodule_good.so\n",
                           &server),
            OXA_ERROR_MODULE);
  ASSERT_NE(server, nullptr);
  EXPECT_NE(oxaServerFindAction(server, "MODULEECHO"), nullptr);
}

// --- setters -------------------------------------------------------------------

TEST(OxaServerSetters, RefuseBadArguments) {
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 2, 7000, nullptr, "PFX"), OXA_OK);
  keep(server);
  EXPECT_EQ(oxaServerSetVersionInfo(server, "1.0", 5, nullptr), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(oxaServerSetVersionInfo(server, "1.0", 5, "today"), OXA_OK);
  EXPECT_EQ(oxaServerSetName(server, ""), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(oxaServerSetXmlEncoding(server, ""), OXA_ERROR_BAD_ARGUMENT);
  // For client lists an empty string is a valid value that clears the list and leaves it null,
  // whereas an empty name or encoding is refused.
  EXPECT_EQ(oxaServerSetClients(server, "", "10.0.0.1"), OXA_OK);
  EXPECT_STREQ(server->adminClients, "10.0.0.1");
  EXPECT_EQ(server->queryClients, nullptr);
  EXPECT_EQ(oxaServerSetLogCallback(&server, nullptr), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(oxaServerSetName(nullptr, "x"), OXA_ERROR_BAD_ARGUMENT);
  OxaServer *none = nullptr;
  EXPECT_EQ(oxaServerCreate(&none, 0, 7000, nullptr, ""), OXA_ERROR_FAILED);
  keep(none);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(oxaServerRun(nullptr), OXA_ERROR_BAD_ARGUMENT);
  OxaServer *unversioned = nullptr;
  ASSERT_EQ(oxaServerCreate(&unversioned, 1, 7000, nullptr, ""), OXA_OK);
  keep(unversioned);
  // Running requires version information. Each test that runs a server must call
  // oxaServerSetVersionInfo first, or it gets this error instead of the behaviour it wants to see.
  EXPECT_EQ(oxaServerRun(unversioned), OXA_ERROR_VERSION);
}

// --- action table and handling -------------------------------------------------

TEST(OxaActionTable, RegistrationAndDescriptions) {
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  keep(server);
  oxaServerSetLogCallback(&server, collectLog);
  OxaAction *action = nullptr;
  EXPECT_EQ(oxaActionCreate("", handlerEcho, 0, nullptr, 0, 0, 0, &action), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(oxaActionCreate("query", nullptr, 0, nullptr, 0, 0, 0, &action), OXA_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(oxaActionCreate("query", handlerEcho, 0, nullptr, 0, 0, 0, &action), OXA_OK);
  // The action name is stored in capitals, which is what makes "Query" below a duplicate of
  // "query". Parameter names keep their spelling, as "Text" shows.
  EXPECT_STREQ(action->name, "QUERY");
  EXPECT_EQ(oxaActionAddParam(action, 1, "Text", "xsd:string"), OXA_OK);
  EXPECT_EQ(oxaActionAddParam(action, 1, "", "xsd:string"), OXA_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(oxaActionAddReturn(action, 0, "numhits", "int"), OXA_OK);
  EXPECT_EQ(oxaActionAddReturn(action, 0, "title", "xsd:string"), OXA_OK);
  // A return type without a prefix gets "vorn:" in front, so "int" becomes "vorn:int". A type that
  // already has one, such as "xsd:string", is left alone.
  EXPECT_STREQ(action->returnTypes[0], "vorn:int");
  EXPECT_STREQ(action->returnTypes[1], "xsd:string");
  EXPECT_STREQ(action->paramNames[0], "Text");

  // Success passes ownership to the server and sets the caller's pointer to null. After a
  // duplicate the pointer is untouched and the caller has to destroy the action, as the end of
  // this test does.
  ASSERT_EQ(oxaServerRegisterAction(&server, &action, 0), OXA_OK);
  EXPECT_EQ(action, nullptr);
  OxaAction *first = oxaServerFindAction(server, "QUERY");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->templatesAllowed, 1);

  OxaAction *again = nullptr;
  ASSERT_EQ(oxaActionCreate("Query", handlerEcho, 0, nullptr, 0, 1, 0, &again), OXA_OK);
  EXPECT_EQ(oxaServerRegisterAction(&server, &again, 0), OXA_ERROR_DUPLICATE);
  EXPECT_NE(again, nullptr);  // stays with the caller
  EXPECT_TRUE(logHas("A callback with the name \"QUERY\" has already been registered"));
  EXPECT_EQ(oxaServerFindAction(server, "QUERY"), first);
  EXPECT_EQ(server->actionCount, 1);
  oxaActionDestroy(&again);
  EXPECT_EQ(again, nullptr);
}

namespace {

class Handling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(oxaServerCreate(&server_, 2, 7000, nullptr, ""), OXA_OK);
    keep(server_);
    ASSERT_EQ(oxaServerSetClients(server_, "192.168.*.*,127.0.0.1", "127.0.0.1"), OXA_OK);
    OxaAction *a = nullptr;
    ASSERT_EQ(oxaActionCreate("echo", handlerEcho, 0, nullptr, 0, OXA_PERMISSION_QUERY, 0, &a), OXA_OK);
    // The order of registration matters: the error for missing parameters lists Text before Lang,
    // and one test compares that text.
    oxaActionAddParam(a, OXA_PARAM_REQUIRED, "Text", "xsd:string");
    oxaActionAddParam(a, OXA_PARAM_REQUIRED, "Lang", "xsd:string");
    oxaActionAddParam(a, 0, "Optional", "xsd:string");
    ASSERT_EQ(oxaServerRegisterAction(&server_, &a, 0), OXA_OK);
    ASSERT_EQ(oxaActionCreate("secret", handlerEcho, 0, nullptr, 1, OXA_PERMISSION_ADMIN, 0, &a), OXA_OK);
    ASSERT_EQ(oxaServerRegisterAction(&server_, &a, 0), OXA_OK);
  }
  OxaServer *server_ = nullptr;
};

}  // namespace

TEST_F(Handling, RightsDecideByClientAddress) {
  std::string reply = serve(server_, "/action=secret&text=x", "192.168.1.5");
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // that the reply begins with this status line.
  EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("<action>SECRET</action><response>The action you attempted is forbidden by "
                       "your client</response>"),
            std::string::npos);
  reply = serve(server_, "/action=secret&text=x", "127.0.0.1");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("<vorn:echo>x</vorn:echo>"), std::string::npos);
  // An address on neither list gets nothing.
  reply = serve(server_, "/action=echo&text=x&lang=en", "10.0.0.1");
  EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << reply;
  // Unknown and unnamed actions are forbidden too.
  reply = serve(server_, "/action=nosuchthing");
  EXPECT_NE(reply.find("<action>NOSUCHTHING</action>"), std::string::npos) << reply;
  EXPECT_EQ(reply.rfind("HTTP/1.1 403", 0), 0u);
}

TEST(OxaHandlingLists, EmptyListsForbidEverything) {
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  keep(server);
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("echo", handlerEcho, 0, nullptr, 0, 2, 0, &a), OXA_OK);
  ASSERT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);
  // No list was set on this server, so even the local address is refused.
  EXPECT_EQ(serve(server, "/action=echo").rfind("HTTP/1.1 403", 0), 0u);
}

TEST_F(Handling, MissingRequiredParameters) {
  std::string reply = serve(server_, "/action=echo&lang=en");
  EXPECT_NE(reply.find("<response>ERROR</response>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<errorstring>Missing required parameters Text</errorstring>"), std::string::npos);
  EXPECT_NE(reply.find("<errorcode>ERRORPARAMMISSING</errorcode>"), std::string::npos);
  // The error id is the action's name followed by the error's number, here 0. RAWFAIL8 in a later
  // test is built the same way from number 8.
  EXPECT_NE(reply.find("<errorid>ECHO0</errorid>"), std::string::npos);
  EXPECT_EQ(reply.find("vorn:echo"), std::string::npos);  // the handler did not run
  reply = serve(server_, "/action=echo&optional=1");
  // The "<" at the end of the needle makes sure that the list stops after Lang. The request's
  // other parameter was optional, and an optional one must not be reported.
  EXPECT_NE(reply.find("Missing required parameters Text, Lang<"), std::string::npos) << reply;
  // "TEXT" satisfies the parameter declared as "Text" and is also found by the handler's lookup of
  // "text", so parameter names match in any case.
  reply = serve(server_, "/action=echo&TEXT=hi&lang=en");
  EXPECT_NE(reply.find("<response>SUCCESS</response>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<vorn:echo>hi</vorn:echo>"), std::string::npos);
}

namespace {
// Marks the response raw and then adds two errors. The test looks for the number of the later one,
// and adding an error must be enough to bring the envelope back without the handler clearing the
// mark itself.
int handlerRawFails(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  response->raw = 1;
  oxaResponseAddError(response, 5, 7, "first", "one");
  oxaResponseAddError(response, 5, 8, "second", "two");
  return 0;
}
}  // namespace

// Errors clear the raw mark: a raw action that fails answers in the envelope.
TEST_F(Handling, ErrorsOfARawActionTravelInTheEnvelope) {
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("rawfail", handlerRawFails, 0, nullptr, 0, 0, 1, &a), OXA_OK);
  ASSERT_EQ(oxaServerRegisterAction(&server_, &a, 0), OXA_OK);
  std::string reply = serve(server_, "/action=rawfail");
  EXPECT_NE(reply.find("<action>RAWFAIL</action><response>ERROR</response>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<errorid>RAWFAIL8</errorid>"), std::string::npos);
  std::string path = testTempDir() + "/rawfail.xml";
  // The reply begins with the HTTP headers, which xmllint cannot read, so the file gets only the
  // part from the XML declaration on.
  size_t start = reply.find("<?xml");
  ASSERT_NE(start, std::string::npos) << reply;
  ASSERT_TRUE(testWriteFile(path, reply.substr(start)));
  EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "' 2>&1"), 0) << reply;
}

// A handler that adds an error and also hands back a page (a raw action, or
// one that returns status) answers with the error elements in a well-formed
// envelope of the envelope's content type: the page is not sent.
int handlerPageAndError(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **ppExtra) {
  // The type is set before the error is added, so the server has to replace a header that is
  // already in the response for the envelope to go out as text/xml.
  oxaResponseAddHeader(response, 0, 0, "Content-Type", "text/html");
  oxaResponseAddError(response, 16, 9, "no such page", "missing");
  const char page[] = "<html><body>the page</body></html>";
  *ppExtra = strDup(page);
  // The size of the array includes the closing zero byte, so one is taken off: 35 - 1 = 34
  // characters. The page was handed over as a heap copy, because the local array ends with this
  // function.
  return static_cast<int>(sizeof page - 1);
}

TEST_F(Handling, PageOfAFailedRawActionGivesWayToItsErrors) {
  struct Case {
    const char *name;
    int raw;
    int returnsStatus;
  } cases[] = {{"pageraw", 1, 0}, {"pagestatus", 0, 1}};
  // The two cases mark a page in different places: the raw flag belongs to the action's creation,
  // the returns-status flag to its registration. Both must end in the same error envelope.
  for (const Case &k : cases) {
    OxaAction *a = nullptr;
    ASSERT_EQ(oxaActionCreate(k.name, handlerPageAndError, 0, nullptr, 0, 0, k.raw, &a), OXA_OK);
    ASSERT_EQ(oxaServerRegisterAction(&server_, &a, k.returnsStatus), OXA_OK);
    std::string reply = serve(server_, std::string("/action=") + k.name);
    size_t start = reply.find("<?xml");
    ASSERT_NE(start, std::string::npos) << reply;
    EXPECT_NE(reply.find("<response>ERROR</response>"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<errorstring>no such page</errorstring>"), std::string::npos) << reply;
    // The error texts avoid the words "the page", so finding them here can only mean that the
    // handler's page was sent.
    EXPECT_EQ(reply.find("the page"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Content-Type: text/xml\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("text/html"), std::string::npos) << reply;
    std::string path = testTempDir() + "/" + k.name + ".xml";
    ASSERT_TRUE(testWriteFile(path, reply.substr(start)));
    EXPECT_EQ(testRunCommand("xmllint --noout '" + path + "' 2>&1"), 0) << reply;
  }
}

TEST_F(Handling, RequestLogEntries) {
  int32_t before = writtenCount(server_, 0);
  // serve works on worker slot 0, so one ring receives all the entries of this test. A request is
  // logged unless its log parameter turns that off: "false" and "0" add nothing, while "yes"
  // counts like a request without the parameter.
  serve(server_, "/action=echo&text=a&lang=en");
  EXPECT_EQ(writtenCount(server_, 0), before + 1);
  serve(server_, "/action=echo&text=a&lang=en&log=false");
  serve(server_, "/action=echo&text=a&lang=en&log=0");
  EXPECT_EQ(writtenCount(server_, 0), before + 1);
  serve(server_, "/action=echo&text=a&lang=en&log=yes");
  EXPECT_EQ(writtenCount(server_, 0), before + 2);
  // Status of the entries: success, error, forbidden.
  serve(server_, "/action=echo&lang=en");
  serve(server_, "/action=secret", "192.168.0.1");
  const OxaRequestLogRing *ring = server_->threadStates[0].ring;
  // current is the position that will be written next, so the newest entry lies one before it.
  // Adding the ring size first keeps the value from going negative: with current at 0 the newest
  // entry is the last of the ring, and with current at 1 the one before it is.
  int32_t last = (ring->current + OXA_REQUEST_LOG_SIZE - 1) % OXA_REQUEST_LOG_SIZE;
  int32_t prev = (ring->current + OXA_REQUEST_LOG_SIZE - 2) % OXA_REQUEST_LOG_SIZE;
  EXPECT_EQ(ring->entries[last].status, OXA_LOG_FORBIDDEN);
  EXPECT_EQ(ring->entries[prev].status, OXA_LOG_ERROR);
  // A refused request is logged although its handler did not run, and its entry carries the
  // client's address.
  EXPECT_STREQ(ring->entries[last].clientAddress, "192.168.0.1");
}

namespace {

// Remembers the uploaded file the handler saw and whether it existed then.
std::string g_uploadPath;
bool g_uploadExisted = false;
// An uploaded file shows up as a parameter with attributes, whose value is the path of the stored
// file. Its existence has to be tested here, inside the handler, because the file is removed once
// the request is done. With several files the last one is remembered.
int handlerUpload(OxaServer *, OxaRequest *request, StringBuffer *, OxaResponse *response, char **) {
  for (OxaParam *p = request->params; p; p = p->next)
    if (p->attributes && p->value) {
      g_uploadPath = p->value;
      g_uploadExisted = std::filesystem::exists(g_uploadPath);
    }
  oxaResponseAddString(response, 0, nullptr, "vorn:seen", g_uploadExisted ? "yes" : "no");
  return 0;
}

}  // namespace

TEST(OxaHandlingUpload, UploadedFilesAreGoneAfterTheReply) {
  std::filesystem::path old = std::filesystem::current_path();
  // Uploads are stored in "temp" below the current directory. A fresh directory makes the
  // emptiness check at the end speak for this request alone, and that check must come before
  // moving back, as its path is relative.
  std::filesystem::current_path(testMakeDir("uploads"));
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  keep(server);
  ASSERT_EQ(oxaServerSetClients(server, "*.*.*.*", "127.0.0.1"), OXA_OK);
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("upload", handlerUpload, 0, nullptr, 0, 0, 0, &a), OXA_OK);
  ASSERT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);

  std::string head =
      "POST /action=upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n";
  std::string bodyText =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "Content-Type: text/plain\r\n\r\nhello upload\r\n--XyZ--\r\n";
  // The parser takes a writable buffer, so it gets a copy and bodyText stays intact for the
  // handling step. The added zero byte ends the buffer but is not part of the length passed on.
  std::vector<char> bodyBytes(bodyText.begin(), bodyText.end());
  bodyBytes.push_back('\0');
  OxaRequest *request = nullptr;
  oxaServerParseRequest(server, strDup(head.c_str()), bodyBytes.data(),
                        static_cast<int32_t>(bodyText.size()), &request);
  ASSERT_NE(request, nullptr);
  ASSERT_EQ(request->multipart, 1);
  char *headCopy = strDup(head.c_str());
  char *bodyCopy = strDup(bodyText.c_str());
  StringBuffer *body = strbufCreate("");
  std::string out;
  // Cleared beforehand so that values left by an earlier request cannot satisfy the checks below.
  g_uploadPath.clear();
  g_uploadExisted = false;
  oxaServerHandleRequest(&headCopy, &bodyCopy, body, server, 0, "127.0.0.1", request, captureWrite,
                         &out, OXA_OUTPUT_FULL);
  free(headCopy);
  free(bodyCopy);
  strbufFree(body);
  oxaServerFreeRequest(&request);
  EXPECT_NE(out.find("<vorn:seen>yes</vorn:seen>"), std::string::npos) << out;
  // Needed before the next check: an empty path does not exist either, so without it a handler
  // that saw no file at all would pass.
  EXPECT_FALSE(g_uploadPath.empty());
  EXPECT_FALSE(std::filesystem::exists(g_uploadPath)) << g_uploadPath;
  EXPECT_TRUE(std::filesystem::is_empty("temp"));
  std::filesystem::current_path(old);
}

// The pipe's write callback reports a reply it could not keep, so that the
// response fails instead of passing for written.
TEST(OxaHandlingPipe, WriteCallbackReportsALostReply) {
  StringBuffer *reply = strbufCreate("HTTP/1.1 200 OK\r\n");
  ASSERT_NE(reply, nullptr);
  std::string big(4096, 'x');
  int ok = 0;
  {
    // Allocation fails only inside this block. The large text is built before it and the result is
    // checked after it, because strings and test messages need memory themselves. 4096 bytes do
    // not fit a buffer made for the short status line, so the write has to allocate.
    allocfail::Scope scope;
    ok = oxaPipeWriteOutput(big.data(), static_cast<int32_t>(big.size()), reply);
  }
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(oxaPipeWriteOutput("a\0b", 3, reply), 1);
  // Reading the data as a C string stops at the zero byte, so this compares "a" and does not tell
  // whether "b" was kept. It does show that the status line put in at creation is no longer in
  // front.
  EXPECT_EQ(std::string(reply->data ? reply->data : ""), "a");
  strbufFree(reply);
}

TEST(OxaHandlingFile, WriteToFile) {
  std::string path = testTempDir() + "/reply.txt";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(oxaResponseWriteToFile("abc", 3, f), 0);
  // Closing flushes the buffered bytes, so it has to come before the file is read back.
  fclose(f);
  EXPECT_EQ(testReadFile(path), "abc");
  EXPECT_EQ(oxaResponseWriteToFile("abc", 3, nullptr), 0);
}

// --- the pipe transport -------------------------------------------------------

namespace {

// A server running on its own thread; stopped and waited for (bounded) at
// the end of the test.
int alwaysRunning() { return 1; }

class Running : public ::testing::Test {
 protected:
  // The service shell is not running in this process: its running test
  // would answer 0, so the workers' loop asks this one instead.
  void SetUp() override { oxaPipeSetRunningCheck(alwaysRunning); }
  // Puts the server on its own thread and returns once all its workers have started, so requests
  // may follow at once. Actions and client lists should be set before the call. An ASSERT that
  // fails in here leaves this helper, not the calling test.
  void start(OxaServer *server) {
    server_ = server;
    useOwnDirectory(server_);
    ASSERT_EQ(oxaServerSetVersionInfo(server_, "9.8.7", 42, "1 Jan 2026"), OXA_OK);
    result_ = std::async(std::launch::async, [this] { return oxaServerRun(server_); });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // startedWorkers is a plain integer that changes while the server runs on other threads, so it
    // is read through atomic_ref. The deadline turns a server that does not start into a failed
    // check instead of an endless wait.
    while (std::atomic_ref<int32_t>(server_->startedWorkers).load() < server_->workerCount &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(std::atomic_ref<int32_t>(server_->startedWorkers).load(), server_->workerCount);
    char path[512];
    ASSERT_EQ(osPipePath(OXA_PIPE_NAME, path, sizeof path), 0);
    socket_ = path;
  }
  void TearDown() override {
    // Tests that run a server themselves do not call start, so there is nothing to stop here and
    // only the running check is put back.
    if (!server_) {
      oxaPipeSetRunningCheck(nullptr);
      return;
    }
    oxaServerStop(server_);
    ASSERT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result_.get(), OXA_OK);
    EXPECT_EQ(server_->pool, nullptr);
    EXPECT_FALSE(std::filesystem::exists(socket_));
    // Reset after the run has ended: while workers are alive they ask this check, and the default
    // one would tell them that the service is not running.
    oxaPipeSetRunningCheck(nullptr);
  }
  // The reply to one request; a failed call fails the test and gives "".
  std::string call(const std::string &request) {
    char *reply = nullptr;
    size_t length = 0;
    int rc = osPipeClientCall(OXA_PIPE_NAME, request.data(), request.size(), 10000, &reply, &length);
    EXPECT_EQ(rc, 0) << request.substr(0, 100);
    std::string out = rc == 0 && reply ? std::string(reply, length) : std::string();
    free(reply);
    return out;
  }
  // Runs curl on the socket; the body in *body, the exit status returned.
  int curl(const std::string &target, std::string *body, const std::string &options = "") {
    // The host name only fills the URL; the connection goes through the socket. The target is
    // given without its leading slash, and the options are pasted into the shell command, so they
    // must bring their own quoting. The transfer is limited to 10 seconds.
    return testRunCommand("curl -s -m 10 " + options + " --unix-socket '" + socket_ +
                              "' 'http://localhost/" + target + "'",
                          body);
  }
  OxaServer *server_ = nullptr;
  std::future<int> result_;
  std::string socket_;
};

// Returns xmllint's exit status, so 0 means well-formed and callers compare with 0. No schema is
// involved.
int xmlValid(const std::string &text) {
  std::string path = testTempDir() + "/reply.xml";
  testWriteFile(path, text);
  return testRunCommand("xmllint --noout '" + path + "' 2>&1");
}

// The HOLD action keeps its worker until released, counting how many run at once.
std::mutex g_holdLock;
// Serves both directions: handlers announce a new arrival and the test announces the release. Each
// waiter therefore needs its own predicate to tell the two apart.
std::condition_variable g_holdCond;
int g_holdActive = 0, g_holdMax = 0;
bool g_holdRelease = false;

// Waiting gives up the lock, which is how several workers can be held here together. The limit of
// 20 seconds is longer than the 10 the test waits for three arrivals, so no worker leaves early,
// and a failed test cannot hold its workers forever.
int handlerHold(OxaServer *, OxaRequest *, StringBuffer *, OxaResponse *response, char **) {
  std::unique_lock<std::mutex> lock(g_holdLock);
  g_holdActive++;
  if (g_holdActive > g_holdMax) g_holdMax = g_holdActive;
  g_holdCond.notify_all();
  g_holdCond.wait_for(lock, std::chrono::seconds(20), [] { return g_holdRelease; });
  g_holdActive--;
  oxaResponseAddString(response, 0, nullptr, "vorn:held", "yes");
  return 0;
}

}  // namespace

TEST_F(Running, CurlTalksToTheServer) {
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 3, 7000, nullptr, ""), OXA_OK);
  keep(server);
  ASSERT_EQ(oxaServerSetClients(server, "*.*.*.*", "127.0.0.1"), OXA_OK);
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("echo", handlerEcho, 0, nullptr, 0, 0, 0, &a), OXA_OK);
  oxaActionAddParam(a, OXA_PARAM_REQUIRED, "Text", "xsd:string");
  ASSERT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);
  start(server);

  std::string body;
  // GETVERSION is not registered by the test: the server brings it along, and its values are the
  // ones that start passed to oxaServerSetVersionInfo.
  ASSERT_EQ(curl("action=GetVersion", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_NE(body.find("<action>GETVERSION</action><response>SUCCESS</response>"), std::string::npos) << body;
  EXPECT_NE(body.find("<vorn:oxaversion>3.0.6.332</vorn:oxaversion>"), std::string::npos);
  EXPECT_NE(body.find("<vorn:version>9.8.7</vorn:version>"), std::string::npos);
  EXPECT_NE(body.find("<vorn:build>42</vorn:build>"), std::string::npos);

  ASSERT_EQ(curl("action=echo&text=hello%20there", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_NE(body.find("<vorn:echo>hello there</vorn:echo>"), std::string::npos) << body;

  ASSERT_EQ(curl("action=echo", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_NE(body.find("Missing required parameters Text"), std::string::npos) << body;
  EXPECT_NE(body.find("<errorcode>ERRORPARAMMISSING</errorcode>"), std::string::npos);

  // The option makes curl print a line break and the three digits of the status after the body.
  // The last three characters are thus the status, and cutting four leaves the XML. curl itself
  // exits with 0 for a 403, because nothing asks it to fail on HTTP errors.
  ASSERT_EQ(curl("action=nosuchaction", &body, "-w '\\n%{http_code}'"), 0);
  EXPECT_EQ(body.substr(body.size() - 3), "403") << body;
  EXPECT_EQ(xmlValid(body.substr(0, body.size() - 4)), 0) << body;

  // A request of the largest size a worker reads arrives whole.
  std::string big = "/action=echo&text=";
  // The prefix "/action=echo&text=" has 18 characters and is filled up to the limit of 127999,
  // which leaves 127981 letters for the echo to return.
  big += std::string(OXA_PIPE_MAX_REQUEST - big.size(), 'a');
  ASSERT_EQ(big.size(), 127999u);
  std::string bigReply = call(big);
  EXPECT_NE(bigReply.find("<vorn:echo>" + std::string(127999 - 18, 'a') + "</vorn:echo>"), std::string::npos)
      << bigReply.substr(0, 300);

  // A longer message is cut to its first 127999 bytes.
  std::string longer = big + std::string(2001, 'b');
  // This message has 127999 + 2001 = 130000 bytes. The client's call still has to succeed, and the
  // echo must equal the one before: the 2001 letters "b" lie wholly behind the limit, so none may
  // appear.
  std::string cutReply = call(longer);
  EXPECT_NE(cutReply.find("<vorn:echo>" + std::string(127999 - 18, 'a') + "</vorn:echo>"),
            std::string::npos)
      << cutReply.substr(0, 300);
  EXPECT_EQ(cutReply.find('b' + std::string("</vorn:echo>")), std::string::npos);

  // The platform client (sends, shuts its side, reads to the end) works too,
  // and an empty message gets an empty reply.
  std::string reply = call("/action=THREADSTATUS");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("<vorn:threads>"), std::string::npos);
  EXPECT_EQ(call(""), "");  // the call itself succeeds (checked in call)
}

TEST_F(Running, ThreeWorkersServeAtOnceAndAFourthWaits) {
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 3, 7000, nullptr, ""), OXA_OK);
  keep(server);
  ASSERT_EQ(oxaServerSetClients(server, "*.*.*.*", "127.0.0.1"), OXA_OK);
  OxaAction *a = nullptr;
  ASSERT_EQ(oxaActionCreate("hold", handlerHold, 0, nullptr, 0, 0, 0, &a), OXA_OK);
  ASSERT_EQ(oxaServerRegisterAction(&server, &a, 0), OXA_OK);
  start(server);
  {
    // The counters are globals, so they are reset under the lock before the first client starts.
    std::lock_guard<std::mutex> guard(g_holdLock);
    g_holdActive = g_holdMax = 0;
    g_holdRelease = false;
  }
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 4; i++)
    clients.push_back(std::async(std::launch::async, [this] { return call("/action=hold"); }));
  {
    std::unique_lock<std::mutex> lock(g_holdLock);
    // Waits for the handlers themselves to report three arrivals, which proves that three requests
    // run at the same time and not just one after another.
    ASSERT_TRUE(g_holdCond.wait_for(lock, std::chrono::seconds(10), [] { return g_holdActive == 3; }));
  }
  // While three are held, the fourth is not served.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int done = 0;
  for (auto &c : clients)
    if (c.wait_for(std::chrono::seconds(0)) == std::future_status::ready) done++;
  // All four must still be pending: three sit in the handler and the fourth has no worker. A
  // waiting time of zero only asks for the state of each future.
  EXPECT_EQ(done, 0);
  {
    std::lock_guard<std::mutex> guard(g_holdLock);
    EXPECT_EQ(g_holdActive, 3);
    g_holdRelease = true;
  }
  // Once the first three leave, a worker takes the fourth request. Its handler finds the release
  // flag already set and passes without waiting. The highest count therefore stays at 3, which the
  // last check confirms.
  g_holdCond.notify_all();
  for (auto &c : clients) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_NE(c.get().find("<vorn:held>yes</vorn:held>"), std::string::npos);
  }
  EXPECT_EQ(g_holdMax, 3);
}

TEST_F(Running, PipeAlreadyBoundGivesBindError) {
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  keep(server);
  start(server);
  OxaServer *second = nullptr;
  ASSERT_EQ(oxaServerCreate(&second, 1, 7000, nullptr, ""), OXA_OK);
  keep(second);
  useOwnDirectory(second);
  // Without version information the run would end with the version error before it reached the
  // pipe. The second server runs on the test's own thread, as it is expected to return at once,
  // and TearDown stops just the first.
  ASSERT_EQ(oxaServerSetVersionInfo(second, "1", 1, "d"), OXA_OK);
  EXPECT_EQ(oxaServerRun(second), OXA_ERROR_BIND);
}

// A runtime directory another user made first: the pipe cannot be made, and
// the log says why.
TEST_F(Running, RuntimeDirectoryOfAnotherUserIsNamedInTheBindError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  std::string dir = testMakeDir("foreign_runtime");
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  std::string saved = getenv("TAMRIX_RUNTIME_DIR") ? getenv("TAMRIX_RUNTIME_DIR") : "";
  // The variable decides where the pipe is made, so it has to be set before the run. It applies to
  // the whole process and is put back as soon as the run has returned, ahead of the log check.
  setenv("TAMRIX_RUNTIME_DIR", dir.c_str(), 1);
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 1, 7000, nullptr, ""), OXA_OK);
  keep(server);
  useOwnDirectory(server);
  ASSERT_EQ(oxaServerSetLogCallback(&server, collectLog), OXA_OK);
  ASSERT_EQ(oxaServerSetVersionInfo(server, "1", 1, "d"), OXA_OK);
  EXPECT_EQ(oxaServerRun(server), OXA_ERROR_BIND);
  setenv("TAMRIX_RUNTIME_DIR", saved.c_str(), 1);
  EXPECT_TRUE(logHas(dir + " is owned by another user"));
}

TEST_F(Running, EncryptedOnlyServerRefusesPlainRequests) {
  OxaServer *server = nullptr;
  ASSERT_EQ(createFromText(serverConfig("ADMINCLIENTS=127.0.0.1\n") +
                               "[OXAEncryption]\nCommsEncryptionType=TEA\n"
                               "CommsEncryptionTEAKeys=11,22,33,44\nCommsAllowUnencrypted=off\n",
                           &server),
            OXA_OK);
  start(server);
  // The local client is allowed by the lists and GETVERSION works for plain requests elsewhere, so
  // this 403 comes from the encryption setting alone.
  std::string reply = call("/action=getversion");
  EXPECT_EQ(reply.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << reply;
}

namespace {
// Atomic because the test thread clears it while worker threads read it through serviceFlag.
std::atomic<int> g_serviceRunning{1};
int serviceFlag() { return g_serviceRunning.load(); }
}  // namespace

// Worker threads that cannot be started: run answers -4 and the server no
// longer points at the pool it freed, also for a stop that arrives from
// another thread while the failed start winds down (it must never reach the
// freed pool).
int refuseThreads(void *) { return EAGAIN; }

TEST(OxaServerStop, FailedWorkerStartLeavesNoFreedPoolBehind) {
  OsHookTable hooks{};
  hooks.beforeThreadCreate = refuseThreads;
  // The overlap of stop and failed start depends on timing, so it is tried many times. Each round
  // has a server of its own that is destroyed at its end and therefore not passed to keep.
  for (int round = 0; round < 300; round++) {
    OxaServer *server = nullptr;
    ASSERT_EQ(oxaServerCreate(&server, 2, 7000, nullptr, ""), OXA_OK);
    useOwnDirectory(server);
    ASSERT_EQ(oxaServerSetVersionInfo(server, "1", 1, "d"), OXA_OK);
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      while (!done.load()) oxaServerStop(server);
    });
    // Set after the stopper thread has been created and removed as soon as the run returns, so the
    // refusal covers the threads the run tries to start.
    osHookSet(&hooks);
    int rc = oxaServerRun(server);
    osHookSet(nullptr);
    done = true;
    // The stopper uses the server until it sees the flag, so it must be joined before the server
    // is examined and destroyed.
    stopper.join();
    EXPECT_EQ(rc, OXA_ERROR_BIND);
    EXPECT_EQ(server->pool, nullptr);
    EXPECT_EQ(oxaServerStop(server), OXA_OK);
    oxaServerDestroy(&server);
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(OxaServerStop, WorkersEndWhenTheServiceStops) {
  g_serviceRunning = 1;
  oxaPipeSetRunningCheck(serviceFlag);
  OxaServer *server = nullptr;
  ASSERT_EQ(oxaServerCreate(&server, 3, 7000, nullptr, ""), OXA_OK);
  keep(server);
  useOwnDirectory(server);
  ASSERT_EQ(oxaServerSetVersionInfo(server, "1", 1, "d"), OXA_OK);
  // The attach callback is a plain function pointer, so its lambda cannot capture the local count.
  // A static pointer can be used without capturing and leads it there. count has to outlive the
  // workers, which the wait for the result below ensures.
  static std::atomic<int> *counter = nullptr;
  std::atomic<int> count{0};
  counter = &count;
  oxaServerSetAttachCallback(server, [](void *) { counter->fetch_add(1); }, nullptr);
  auto result = std::async(std::launch::async, [server] { return oxaServerRun(server); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Counts the three pipe workers only. The queue worker is not part of startedWorkers, so a
  // second wait follows for 3 + 1 = 4 attachments; both share the same 10 second deadline.
  while (std::atomic_ref<int32_t>(server->startedWorkers).load() < 3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Every pipe worker and the queue worker attach once.
  while (count.load() < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count.load(), 4);
  // Workers waiting for a client are woken once the service has stopped.
  g_serviceRunning = 0;
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), OXA_OK);
  EXPECT_EQ(server->pool, nullptr);
  EXPECT_EQ(oxaServerSetName(server, "late"), OXA_ERROR_BAD_ARGUMENT);  // finished running
  // Put back after the run has returned, when no worker asks serviceFlag any more.
  oxaPipeSetRunningCheck(nullptr);
}
