// Tests of the service-registry client against a small Python registry on a
// loopback port (tests/data/oxaclient/peer.py "registry"): fetching the
// configuration (CHILDGETCONFIG) and when it happens, registering a child
// (CHILDLIST, then CHILDADD unless the registry knows it), the messages of
// failures, and the service shell calling both while a service starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/netpeer.h"
#include "oxa/clientpeer.h"
#include "service/config.h"
#include "service/configget.h"
#include "service/kova.h"
#include "testutil.h"

namespace {

// Returns the request line without the headers. If there is no CR LF, find gives npos and the
// whole text is returned.
std::string head(const std::string &request) { return request.substr(0, request.find("\r\n")); }

// Runs each test in a fresh working directory ("./service.log" lands there).
class Kova : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(registry_.port(), 0);
    // The old directory must be saved before the change, as TearDown returns to it. The working
    // directory belongs to the whole process, so later tests would otherwise start in this one.
    old_ = std::filesystem::current_path();
    dir_ = testMakeDir("kova");
    std::filesystem::current_path(dir_);
  }
  void TearDown() override { std::filesystem::current_path(old_); }
  // Gives a configuration with the [KOVA] section and no other, which is the condition for a fetch
  // on its own. One retry and a timeout of 2000 keep the failing cases short. Text added directly
  // after it still belongs to this section until the next header.
  std::string kovaSection(int port) {
    return "[KOVA]\nHost=127.0.0.1\nPort=" + std::to_string(port) + "\nChildPrefix=kid\nRetries=1\nTimeout=2000\n";
  }
  std::string log() { return testReadFile(dir_ + "/service.log"); }
  // GoogleTest makes a new fixture object for each test, so each one has its own registry and the
  // request count starts from zero.
  ClientPeer registry_{"registry"};
  std::filesystem::path old_;
  std::string dir_;
};

// Has no [KOVA] section, so its absence after a fetch shows that the file was replaced and not
// merged.
const char kFetched[] = "[Service]\nServicePort=-1\n[SERVER]\nPort=7001\n// a comment & more\n";

}  // namespace

TEST_F(Kova, AKovaOnlyFileIsReplacedByTheFetchedConfiguration) {
  // The registry answers with the content of this file. Without it, it reports that it has no
  // entry for the child, as the failure test uses.
  testWriteFile(registry_.dir() + "/config", kFetched);
  std::string path = dir_ + "/svc.cfg";
  testWriteFile(path, kovaSection(registry_.port()));
  EXPECT_EQ(kovaConfigFetch(path.c_str()), KOVA_FETCH_DONE);
  // Must be fatal: the next line reads request 1, which exists only if the count is right.
  ASSERT_EQ(registry_.count(), 1);
  EXPECT_EQ(head(registry_.request(1)), "GET /ACTION=CHILDGETCONFIG&ID=kid HTTP/1.0");
  EXPECT_NE(log().find("Successfully retrieved configuration file from KoVA"), std::string::npos) << log();
  // Stored scrambled, read back as itself.
  std::string raw = testReadFile(path);
  // The port number serves as a marker: it must not be readable in the raw file, while the
  // configuration reader below gets 7001 back.
  EXPECT_EQ(raw.find("7001"), std::string::npos) << raw;
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenReadOnly(&cfg, path.c_str()), 0);
  int32_t port = 0;
  configGetLong(cfg, "SERVER", "Port", &port, 0);
  EXPECT_EQ(port, 7001);
  EXPECT_EQ(configFindSection(cfg, "KOVA"), nullptr);
  configFree(&cfg);
}

TEST_F(Kova, FetchHappensOnlyForAKovaOnlyFileOrWhenAskedFor) {
  testWriteFile(registry_.dir() + "/config", kFetched);
  std::string path = dir_ + "/svc.cfg";
  // The additional section means the file is more than a pointer to the registry, so nothing is
  // requested and the file keeps its content.
  std::string other = kovaSection(registry_.port()) + "[Other]\nx=1\n";
  testWriteFile(path, other);
  kovaConfigFetch(path.c_str());
  EXPECT_EQ(registry_.count(), 0);
  EXPECT_EQ(testReadFile(path), other);
  // The setting lands in [KOVA] because it comes before the [Other] header. It forces the fetch
  // even though there is another section, and that section is lost in the replacement.
  testWriteFile(path, kovaSection(registry_.port()) + "AutoUpdateConfiguration=yes\n[Other]\nx=1\n");
  kovaConfigFetch(path.c_str());
  EXPECT_EQ(registry_.count(), 1);
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configOpenReadOnly(&cfg, path.c_str()), 0);
  EXPECT_EQ(configFindSection(cfg, "Other"), nullptr);
  configFree(&cfg);
  // Without a host nothing is asked.
  testWriteFile(path, "[KOVA]\nPort=1\nChildPrefix=kid\n");
  kovaConfigFetch(path.c_str());
  // Still 1 from the fetch before: without Host no further request was made.
  EXPECT_EQ(registry_.count(), 1);
}

TEST_F(Kova, FetchFailuresKeepTheFile) {
  std::string path = dir_ + "/svc.cfg";
  std::string text = kovaSection(registry_.port());
  testWriteFile(path, text);
  // A child unknown to the registry and, further down, an empty configuration have different
  // messages, so the log tells an operator which one happened.
  kovaConfigFetch(path.c_str());  // the registry has no configuration for this child
  EXPECT_EQ(testReadFile(path), text);
  EXPECT_NE(log().find("Cannot retrieve configuration file from KoVA. KoVA does not contain an entry for this child"),
            std::string::npos)
      << log();
  // Now the registry does have a configuration for the child, but an empty one, which must count
  // as a failure too.
  testWriteFile(registry_.dir() + "/config", "");
  kovaConfigFetch(path.c_str());
  EXPECT_NE(log().find("Cannot retrieve configuration file from KoVA. Empty Tag value"), std::string::npos) << log();
  // Nothing listens on this port, so the connection itself fails. The file stays as it was, and
  // the log says that the cached configuration is used.
  std::string closed = kovaSection(netpeer::closedPort());
  testWriteFile(path, closed);
  kovaConfigFetch(path.c_str());
  EXPECT_EQ(testReadFile(path), closed);
  EXPECT_NE(log().find("Cannot retrieve configuration file from KoVA. Communication failure. Using cached "
                       "configuration"),
            std::string::npos)
      << log();
}

namespace {
// Makes a complete registration record for a registry on the given port. calloc leaves any field
// not set here null or zero. Each string is a separate heap copy because kovaFreeRegistration
// releases the record, so literals must not be stored in it.
KovaRegistration *record(int port) {
  auto *r = static_cast<KovaRegistration *>(std::calloc(1, sizeof(KovaRegistration)));
  r->registryHost = strdup("127.0.0.1");
  r->registryPort = port;
  r->childName = strdup("kid_svc");
  r->thisHost = strdup("10.0.0.7");
  r->serviceName = strdup("svc");
  r->scm = strdup("FALSE");
  r->path = strdup("/opt/t/bin/tamrix");
  r->productUid = strdup("0123456789");
  r->servicePort = 9100;
  r->actionPort = 7001;
  r->childTimeout = 120000;
  r->connectionTimeout = 2000;
  r->connectionRetries = 1;
  return r;
}
}  // namespace

TEST_F(Kova, UnknownChildIsAddedKnownChildIsNot) {
  KovaRegistration *r = record(registry_.port());
  EXPECT_EQ(kovaRegisterChild(r), 1);
  // Two requests: CHILDLIST asks whether the child is known and, since it is not, CHILDADD
  // follows.
  ASSERT_EQ(registry_.count(), 2);
  // Punctuation in values is percent-encoded, even characters a URL could carry as they are: the
  // underscore in kid_svc becomes %5F, and below the dots of the address become %2E and the
  // slashes of the path %2F.
  EXPECT_EQ(head(registry_.request(1)), "GET /ACTION=CHILDLIST&TARGETCSVS=kid%5Fsvc HTTP/1.0");
  // SERVICEPORT comes from servicePort and OXAPORT from actionPort. The two audit parameters are
  // sent although the record sets nothing for them.
  EXPECT_EQ(head(registry_.request(2)),
            "GET /ACTION=CHILDADD&NAME=kid%5Fsvc&HOST=10%2E0%2E0%2E7&SERVICENAME=svc&SCM=FALSE"
            "&PATH=%2Fopt%2Ft%2Fbin%2Ftamrix&SERVICEPORT=9100&OXAPORT=7001&TIMEOUT=120000"
            "&AUDITINTERVAL=12%20hours&AUDITENABLED=false&PRODUCTUID=0123456789 HTTP/1.0");
  EXPECT_NE(log().find("Successfully registered with KoVA running on 127.0.0.1:" + std::to_string(registry_.port())),
            std::string::npos)
      << log();
  // Now the registry lists it: no second CHILDADD.
  EXPECT_EQ(kovaRegisterChild(r), 1);
  // The second registration adds just a CHILDLIST, which makes three in total. It returns 1 as
  // well: a child that is already listed counts as registered.
  EXPECT_EQ(registry_.count(), 3);
  EXPECT_NE(log().find("Child kid_svc already exists in the KoVA running on 127.0.0.1:"), std::string::npos);
  // Incomplete records send nothing.
  r->servicePort = -1;
  EXPECT_EQ(kovaRegisterChild(r), 0);
  // The count has not moved, so the record with the port -1 was refused before anything was sent.
  EXPECT_EQ(registry_.count(), 3);
  kovaFreeRegistration(&r);
  EXPECT_EQ(r, nullptr);
  // Freeing again through the cleared pointer must do no harm.
  kovaFreeRegistration(&r);
  // A registry that cannot be reached.
  r = record(netpeer::closedPort());
  EXPECT_EQ(kovaRegisterChild(r), 0);
  EXPECT_NE(log().find("Failed to communicate with the KoVA running on 127.0.0.1:"), std::string::npos);
  kovaFreeRegistration(&r);
}

TEST_F(Kova, ForbiddenAnswersAreNamed) {
  ClientPeer refusing("replay");
  // This peer gives back a prepared answer in place of the registry's own. The refusal is in the
  // response text, so the client has to look there to find it.
  refusing.answer(
      "<?xml version='1.0' encoding='UTF-8' ?><vornresponse><action>CHILDLIST</action><response>The action you "
      "attempted is forbidden by your client</response></vornresponse>");
  KovaRegistration *r = record(refusing.port());
  EXPECT_EQ(kovaRegisterChild(r), 0);
  // After the refusal no CHILDADD may follow, so there is exactly one request.
  EXPECT_EQ(refusing.count(), 1);
  EXPECT_NE(log().find("Failed to communicate with KoVA running on 127.0.0.1:" + std::to_string(refusing.port()) +
                       ". Forbidden Action, check the value of the KoVA AdminClients setting"),
            std::string::npos)
      << log();
  kovaFreeRegistration(&r);
}

TEST_F(Kova, ReadSettingsDefaults) {
  ConfigFile *cfg = nullptr;
  // The relative name ends up in the test's own directory, because SetUp made that the working
  // directory.
  testWriteFile("d.cfg", "[Service]\nServiceHost=h1\nServicePort=9100\n[KOVA]\nHost=r\n");
  ASSERT_EQ(configOpenReadOnly(&cfg, "d.cfg"), 0);
  char *prefix = nullptr, *thisHost = nullptr, *host = nullptr;
  // The start values differ from the expected results, for example port 1 against 0 and autoUpdate
  // 1 against 0, so an output that is never written is noticed.
  int32_t port = 1, timeout = 0, retries = 0, childTimeout = 0, servicePort = 0;
  int autoRegister = 0, autoUpdate = 1;
  kovaReadSettings(cfg, &prefix, &thisHost, &host, &port, &timeout, &retries, &childTimeout, &servicePort,
                   &autoRegister, &autoUpdate);
  // Without ChildPrefix the prefix is put together from ServiceHost and ServicePort: h1 and 9100
  // give h1_9100.
  EXPECT_STREQ(prefix, "h1_9100");
  EXPECT_STREQ(thisHost, "h1");
  EXPECT_STREQ(host, "r");
  EXPECT_EQ(port, 0);
  EXPECT_EQ(timeout, 120000);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(childTimeout, 120000);
  EXPECT_EQ(servicePort, 9100);
  EXPECT_EQ(autoRegister, 1);
  EXPECT_EQ(autoUpdate, 0);
  // The three strings belong to the caller, while the configuration object is released separately.
  free(prefix);
  free(thisHost);
  free(host);
  configFree(&cfg);
  EXPECT_EQ(kovaRegister(), KOVA_ERR_OPEN);  // no service shell here: no configuration file name
}

// The shell fetches the configuration while it starts and registers the
// service among its start-up tasks.
TEST_F(Kova, TheServiceShellFetchesAndRegisters) {
  std::string port = std::to_string(registry_.port());
  testWriteFile(registry_.dir() + "/config",
                "[Service]\nServicePort=9100\nServiceHost=127.0.0.1\n[SERVER]\nPort=7001\n[KOVA]\nHost=127.0.0.1\n"
                "Port=" + port + "\nRetries=1\nTimeout=2000\n");
  testWriteFile(dir_ + "/svctest.cfg", kovaSection(registry_.port()));
  std::string program = testBinPath("service_serviceutils_child");
  pid_t pid = fork();
  if (pid == 0) {
    // In the child both output streams go to a file, which the parent prints if the service never
    // gets as far as its report.
    int o = open((dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(o, 2);
    execl(program.c_str(), program.c_str(), dir_.c_str(), static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit ends the copy of the test process without running its
    // exit handlers or flushing buffers inherited from the parent.
    _exit(96);
  }
  ASSERT_GT(pid, 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The report file is the sign that the service has run its start-up. Polling every 20 ms returns
  // soon after it appears, and the 30 second limit ends a hung start.
  while (!std::filesystem::exists(dir_ + "/report.txt") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The child is stopped and reaped before the first check that can leave the test, so a failure
  // does not leave a process behind. It also means that no more requests arrive while they are
  // counted.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/report.txt")) << testReadFile(dir_ + "/out.txt");
  ASSERT_EQ(registry_.count(), 3) << log();
  EXPECT_EQ(head(registry_.request(1)), "GET /ACTION=CHILDGETCONFIG&PRODUCTTYPE=ZELTest&ID=kid HTTP/1.0");
  EXPECT_EQ(head(registry_.request(2)), "GET /ACTION=CHILDLIST&TARGETCSVS=127%2E0%2E0%2E1%5F9100%5Fsvctest HTTP/1.0");
  std::string add = head(registry_.request(3));
  // rfind with position 0 tests for a prefix. The program's path depends on where the tests were
  // built, so just its first slash, encoded as %2F, is compared; the parameters after it are
  // looked for separately below.
  EXPECT_EQ(add.rfind("GET /ACTION=CHILDADD&NAME=127%2E0%2E0%2E1%5F9100%5Fsvctest&HOST=127%2E0%2E0%2E1"
                      "&SERVICENAME=svctest&SCM=FALSE&PATH=%2F",
                      0),
            0u)
      << add;
  // The product id is left out of the comparison: the string ends at its equals sign.
  EXPECT_NE(add.find("&SERVICEPORT=9100&OXAPORT=7001&TIMEOUT=120000&AUDITINTERVAL=12%20hours&AUDITENABLED=false"
                     "&PRODUCTUID="),
            std::string::npos)
      << add;
  EXPECT_NE(log().find("Successfully retrieved configuration file from KoVA"), std::string::npos) << log();
  EXPECT_NE(log().find("Successfully registered with KoVA running on 127.0.0.1:" + port), std::string::npos) << log();
}
