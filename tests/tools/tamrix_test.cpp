// Tests of the engine program's action pipe: it is started in a temporary working directory
// (with this test's runtime directory), driven with curl and checked with
// xmllint, and stopped with SIGTERM or SIGINT. Every wait is bounded.
#include <future>
#include <regex>

#include "programchild.h"

namespace {

// The program with the test action module in its "oxamodules" directory.
class Program : public ProgramChild {
 protected:
  void start(const std::string &config = "", bool withModule = false, const std::vector<std::string> &args = {}) {
    // A restart keeps the directory of the run before.
    std::string dir = keepDirectory_ && !dir_.empty() ? dir_ : testMakeDir("run");
    // Readiness is read from stdout.txt: the run before's must not count.
    std::filesystem::remove(dir + "/stdout.txt");
    if (withModule) {
      std::filesystem::path module(TAMRIX_TEST_MODULE);
      std::filesystem::create_directories(dir + "/oxamodules");
      std::filesystem::copy_file(module, dir + "/oxamodules/" + module.filename().string());
    }
    ProgramChild::start(config, args, nullptr, dir);
    ASSERT_NE(output_.find("curl --unix-socket " + socket_ + " 'http://localhost/action=GetVersion'"),
              std::string::npos)
        << output_;
    ASSERT_TRUE(std::filesystem::exists(socket_));
  }
  bool keepDirectory_ = false;
};

}  // namespace

TEST_F(Program, AnswersTheStatusActions) {
  start();
  EXPECT_TRUE(has(output_, "built-in configuration")) << output_;
  std::string body;
  ASSERT_EQ(curl("action=GetVersion", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_TRUE(has(body, "<vornresponse xmlns:vorn='")) << body;
  EXPECT_TRUE(has(body, "<action>GETVERSION</action><response>SUCCESS</response><responsedata>"));
  EXPECT_TRUE(has(body, "<vorn:oxaversion>3.0.6.332</vorn:oxaversion>"));
  EXPECT_TRUE(has(body, "<vorn:version>4.5.1</vorn:version>"));
  EXPECT_TRUE(has(body, "<vorn:build>62322</vorn:build>"));
  EXPECT_TRUE(has(body, "<vorn:directory>" + dir_ + "</vorn:directory>"));
  EXPECT_TRUE(has(body, "<vorn:servertime><vorn:epoch>"));
  EXPECT_TRUE(has(body, "<vorn:performance><vorn:qps><vorn:qps>"));
  EXPECT_TRUE(has(body, "<vorn:uptime><vorn:uptime>"));
  EXPECT_TRUE(has(body, "</responsedata></vornresponse>"));

  ASSERT_EQ(curl("action=help", &body, "-w '\\n%{content_type}'"), 0);
  EXPECT_EQ(body, "No actions registered for help.\ntext/html");

  ASSERT_EQ(curl("action=THREADSTATUS", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  for (const char *t : {"vorn:thread_0>", "vorn:thread_1>", "vorn:thread_2>"}) EXPECT_TRUE(has(body, t)) << body;
  EXPECT_FALSE(has(body, "vorn:thread_3"));
  EXPECT_TRUE(has(body, ">in progress - action: THREADSTATUS<")) << body;
  EXPECT_TRUE(has(body, ">idle<"));

  ASSERT_EQ(curl("action=getrequestlog&format=xml", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_TRUE(has(body, "<logentry><vorn:action>THREADSTATUS</vorn:action>")) << body;
  EXPECT_TRUE(has(body, "<vorn:client>127.0.0.1</vorn:client>"));
  EXPECT_TRUE(has(body, "<vorn:status>success</vorn:status>"));
  EXPECT_FALSE(has(body, "GETVERSION"));  // not logged

  ASSERT_EQ(curl("action=GRL", &body, "-w '\\n%{content_type}'"), 0);
  EXPECT_TRUE(has(body, "<table")) << body;
  EXPECT_TRUE(has(body, "/action=threadstatus")) << body;
  EXPECT_TRUE(has(body, "</html>\ntext/html"));

  ASSERT_EQ(curl("action=confighelp", &body), 0);
  EXPECT_TRUE(has(body, "<frameset rows=\"90,*\">")) << body;
  ASSERT_EQ(curl("action=getconfigdat", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_TRUE(has(body, "<vorn:NumKeys>0</vorn:NumKeys>"));
  ASSERT_EQ(curl("action=encrypted", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_TRUE(has(body, "<errorcode>ERRORENCRYPTIONFAILED</errorcode>")) << body;

  ASSERT_EQ(curl("action=NoSuchAction", &body, "-w '\\n%{http_code}'"), 0);
  ASSERT_GT(body.size(), 4u);
  EXPECT_EQ(body.substr(body.size() - 3), "403") << body;
  EXPECT_EQ(xmlValid(body.substr(0, body.size() - 4)), 0) << body;
  EXPECT_TRUE(has(body, "<action>NOSUCHACTION</action><response>The action you attempted is forbidden"));

  EXPECT_TRUE(stopWith(SIGTERM, 15));
}

TEST_F(Program, ClientRightsFromTheConfiguration) {
  start(std::string("[SERVER]\nPORT=6300\nTHREADS=2\nUSERCLIENTS=127.0.0.*\nADMINCLIENTS=10.9.9.9\n") + kEngineBase);
  EXPECT_FALSE(has(output_, "built-in configuration")) << output_;
  std::string body;
  ASSERT_EQ(curl("action=getrequestlog", &body, "-w '\\n%{http_code}'"), 0);
  EXPECT_EQ(body.substr(body.size() - 3), "403") << body;
  ASSERT_EQ(curl("action=getversion", &body, "-w '\\n%{http_code}'"), 0);
  EXPECT_EQ(body.substr(body.size() - 3), "200") << body;
  ASSERT_EQ(curl("action=threadstatus", &body), 0);
  EXPECT_TRUE(has(body, "vorn:thread_1>")) << body;
  EXPECT_FALSE(has(body, "vorn:thread_2"));
  EXPECT_TRUE(stopWith(SIGTERM, 15));
}

TEST_F(Program, ThreeClientsAtOnceAndAFourthWaits) {
  std::string module = std::filesystem::path(TAMRIX_TEST_MODULE).filename().string();
  start("[SERVER]\nPORT=6400\nTHREADS=3\n[OXAModules]\nModule0=" + module + "\n" + kEngineBase, true);
  std::vector<std::future<std::string>> clients;
  for (int i = 0; i < 4; i++)
    clients.push_back(std::async(std::launch::async, [this] {
      std::string body;
      curl("action=modulehold", &body);
      return body;
    }));
  for (auto &c : clients) {
    ASSERT_EQ(c.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(has(c.get(), "<vorn:held>1</vorn:held>"));
  }
  std::string body;
  ASSERT_EQ(curl("action=modulestats", &body), 0);
  // Three ran at once, never four: the fourth waited for a free worker.
  EXPECT_TRUE(has(body, "<vorn:most>3</vorn:most>")) << body;
  EXPECT_TRUE(has(body, "<vorn:served>4</vorn:served>")) << body;
  EXPECT_TRUE(stopWith(SIGTERM, 15));
}

TEST_F(Program, StopsOnSignalsAndRemovesItsPidFile) {
  for (int signal : {SIGTERM, SIGINT}) {
    start();
    std::string pidFile = dir_ + "/tamrix.pid";
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until && !std::filesystem::exists(pidFile))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(pidFile));
    EXPECT_EQ(testReadFile(pidFile), std::to_string(pid_));
    std::string body;
    ASSERT_EQ(curl("action=getversion", &body), 0);
    auto asked = Clock::now();
    ASSERT_TRUE(stopWith(signal, 10)) << "no end after signal " << signal;
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(WIFEXITED(status_)) << status_;
    EXPECT_EQ(WEXITSTATUS(status_), 0);
    EXPECT_FALSE(std::filesystem::exists(pidFile));
    EXPECT_FALSE(std::filesystem::exists(socket_));
  }
}

// Without PORT the engine runs without an action pipe; "-oxaport" on the
// command line makes the same configuration serve.
TEST_F(Program, OxaPortSwitchStandsInForPort) {
  const std::string config = std::string("[SERVER]\nTHREADS=2\n") + kEngineBase;
  ProgramChild::start(config, {}, [this] { return startedUp(); });
  EXPECT_TRUE(await([this] { return has(appLog(), "No action server configured"); })) << appLog();
  EXPECT_FALSE(std::filesystem::exists(socket_));
  EXPECT_FALSE(has(output_, "--unix-socket")) << output_;
  ASSERT_TRUE(stopWith(SIGTERM, 15));
  EXPECT_TRUE(exitedCleanly()) << status_;
  // A clean end, not a leak report of the sanitizer build.
  EXPECT_FALSE(has(testReadFile(dir_ + "/stderr.txt"), "LeakSanitizer"));

  start(config, false, {"-oxaport", "9000"});
  std::string body;
  ASSERT_EQ(curl("action=threadstatus", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_TRUE(has(body, "vorn:thread_1>")) << body;
  EXPECT_TRUE(stopWith(SIGTERM, 15));
}

// The action queue over a restart: entries in every state survive it; the one
// a stop cut short is finished with an error, never run again.
TEST_F(Program, QueueSurvivesARestartWithEntriesInEveryState) {
  start();
  std::string body;
  auto statusOf = [&](int id) {
    std::string reply;
    curl("action=queuestatus&queueid=" + std::to_string(id), &reply);
    std::smatch m;
    return std::regex_search(reply, m, std::regex("<STATUS>([A-Z]+)</STATUS>")) ? std::string(m[1]) : reply;
  };
  auto waitFinished = [&](int id) {
    auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until && statusOf(id) != "FINISHED")
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return statusOf(id);
  };
  ASSERT_EQ(curl("action=queue&queueaction=GetVersion&queueresults=store", &body), 0);
  EXPECT_TRUE(has(body, "<QUEUEID>0</QUEUEID>")) << body;
  EXPECT_EQ(waitFinished(0), "FINISHED");
  ASSERT_TRUE(stopWith(SIGTERM, 20));

  // As a crash would leave it: one entry running, one waiting, one finished
  // whose result was not fetched yet.
  std::string file = testReadFile(dir_ + "/queue/queue.cfg");
  ASSERT_TRUE(has(file, "[QUEUEID_0]")) << file;
  file += "[QUEUEID_1]\nSTATUS=INPROGRESS\nPROGRESSPERCENT=0\nREQUEST=action=queue&queueaction=threadstatus\n"
          "CLIENTIP=127.0.0.1\nQUEUERESULTS=store\n\n"
          "[QUEUEID_2]\nSTATUS=NOTSTARTED\nPROGRESSPERCENT=0\nREQUEST=action=queue&queueaction=getversion\n"
          "CLIENTIP=127.0.0.1\nQUEUERESULTS=store\n";
  ASSERT_TRUE(testWriteFile(dir_ + "/queue/queue.cfg", file));
  keepDirectory_ = true;
  start();
  EXPECT_EQ(statusOf(1), "FINISHED");
  ASSERT_EQ(curl("action=queuestatus&queueid=1", &body), 0);
  EXPECT_TRUE(has(body, "it was not run again")) << body;
  EXPECT_EQ(waitFinished(2), "FINISHED");
  ASSERT_EQ(curl("action=servequeueresults&queueid=0", &body), 0);
  EXPECT_TRUE(has(body, "<action>GETVERSION</action><response>SUCCESS</response>")) << body;
  EXPECT_EQ(xmlValid(body), 0) << body;
  ASSERT_EQ(curl("action=servequeueresults&queueid=1", &body), 0);
  EXPECT_TRUE(has(body, "<response>ERROR</response>")) << body;
  EXPECT_FALSE(has(body, "THREADSTATUS</action><response>SUCCESS")) << body;
  ASSERT_EQ(curl("action=servequeueresults&queueid=2", &body), 0);
  EXPECT_TRUE(has(body, "<action>GETVERSION</action><response>SUCCESS</response>")) << body;
  ASSERT_EQ(curl("action=queuestatus", &body), 0);
  EXPECT_TRUE(has(body, "There is nothing currently in the queue")) << body;
  ASSERT_TRUE(stopWith(SIGTERM, 20));
}

namespace {

const std::string kControlConfig =
    "[SERVER]\nPORT=6500\nTHREADS=3\nUSERCLIENTS=*.*.*.*\nADMINCLIENTS=127.0.0.1\n" +
    std::string(kEngineBase) + "[Service]\nServicePort=7300\nServiceOXAMode=on\n";

std::string statusOf(const std::string &reply) {
  size_t at = reply.find("<status>");
  size_t end = reply.find("</status>");
  if (at == std::string::npos || end == std::string::npos) return "<none>";
  return reply.substr(at + 8, end - at - 8);
}

}  // namespace

// The service control actions on the application's pipe: each drives the
// service's state, which the next GETSTATUS and the service's events show;
// the application's actions still reach the application's server; STOP
// answers before the service stops, and the process then ends with 0.
TEST_F(Program, ControlActionsDriveTheServiceOverThePipe) {
  std::string events = testTempDir() + "/control-events.txt";
  setenv("TAMRIX_SYSLOG_FILE", events.c_str(), 1);
  start(kControlConfig + "ServiceStatusClients=127.0.0.1\nServiceControlClients=127.0.0.1\n");
  unsetenv("TAMRIX_SYSLOG_FILE");
  std::string log = dir_ + "/service.log";
  for (int i = 0; i < 1000 && !has(testReadFile(log), "Service Control Thread started"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(has(testReadFile(log), "Service Control Thread bound to host on port 7300")) << testReadFile(log);
  EXPECT_TRUE(has(testReadFile(log), "Service Control Thread started"));

  // Every action, then the state it left and the event it wrote.
  struct Step {
    const char *action;
    const char *answer;
    const char *state;  // GETSTATUS afterwards
    const char *event;  // "" none
  } steps[] = {
      {"GetStatus", "Running", "Running", ""},
      {"Pause", "Pausing", "Paused", "tamrix service paused"},
      {"PAUSE", "Paused", "Paused", ""},
      {"Start", "Starting", "Running", "tamrix service continued"},
      {"Start", "Running", "Running", ""},
      {"Pause", "Pausing", "Paused", "tamrix service paused"},
      {"Continue", "Starting", "Running", "tamrix service continued"},
      {"Continue", "Running", "Running", ""},
      {"Restart", "Not implemented: Not a Windows Service", "Running", ""},
  };
  size_t eventsSeen = 0;
  for (const Step &k : steps) {
    std::string body;
    ASSERT_EQ(curl("action=" + std::string(k.action), &body), 0);
    EXPECT_EQ(xmlValid(body), 0) << body;
    EXPECT_EQ(statusOf(body), k.answer) << k.action << ": " << body;
    ASSERT_EQ(curl("action=getstatus", &body), 0);
    EXPECT_EQ(statusOf(body), k.state) << "after " << k.action;
    std::string text = testReadFile(events);
    size_t at = *k.event ? text.find(k.event, eventsSeen) : std::string::npos;
    if (*k.event) {
      EXPECT_NE(at, std::string::npos) << k.action << ": " << text;
      if (at != std::string::npos) eventsSeen = at + 1;
    }
  }

  std::string body;
  ASSERT_EQ(curl("action=GetStatusInfo", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  // The engine names no product: the element is left out.
  for (const char *part :
       {"<StatusInfo><ServiceStartTime>", "<ServiceUtilsVersion>4.6.0</ServiceUtilsVersion>",
        "<ServiceName>tamrix</ServiceName><ProductVersion>4.5.1</ProductVersion><ProductBuild>62322</ProductBuild>",
        "<ServiceStatus>Running</ServiceStatus></StatusInfo>"})
    EXPECT_TRUE(has(body, part)) << part << "\n" << body;
  EXPECT_FALSE(has(body, "<ProductName>")) << body;
  // Each state change reached the engine's own callbacks.
  EXPECT_TRUE(has(appLog(), "Pause mode enabled")) << appLog();
  EXPECT_TRUE(has(appLog(), "Pause mode disabled")) << appLog();

  // The application's actions reach the application's server, never the
  // control server (version 4.6.0, five workers).
  for (int i = 0; i < 10; i++) {
    ASSERT_EQ(curl("action=GetVersion", &body), 0);
    EXPECT_TRUE(has(body, "<vorn:version>4.5.1</vorn:version>")) << body;
    ASSERT_EQ(curl("action=ThreadStatus", &body), 0);
    EXPECT_TRUE(has(body, "vorn:thread_2>")) << body;
    EXPECT_FALSE(has(body, "vorn:thread_3")) << body;
  }

  // STOP: the whole answer first, then the stop; the process ends with 0.
  std::string pidFile = dir_ + "/tamrix.pid";
  EXPECT_TRUE(std::filesystem::exists(pidFile));
  ASSERT_EQ(curl("action=Stop", &body), 0);
  EXPECT_EQ(xmlValid(body), 0) << body;
  EXPECT_EQ(statusOf(body), "Stopping") << body;
  auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until && !exited()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(exited()) << "no end after STOP";
  EXPECT_TRUE(WIFEXITED(status_)) << status_;
  EXPECT_EQ(WEXITSTATUS(status_), 0);
  EXPECT_TRUE(has(testReadFile(log), "Shutting down..."));
  EXPECT_TRUE(has(appLog(), "Finished .")) << appLog();
  EXPECT_TRUE(has(testReadFile(events), "tamrix service stopped")) << testReadFile(events);
  EXPECT_FALSE(std::filesystem::exists(pidFile));
  EXPECT_FALSE(std::filesystem::exists(socket_));
}

// The control actions check their clients: the status list may ask for the
// state, only the control list may change it; with neither list nothing.
TEST_F(Program, ControlActionsCheckTheirClientLists) {
  struct Case {
    std::string lists;
    std::string getStatus, pause;  // HTTP status codes
  } cases[] = {
      {"ServiceStatusClients=127.0.0.1\nServiceControlClients=10.9.9.9\n", "200", "403"},
      {"ServiceStatusClients=10.9.9.9\nServiceControlClients=127.0.0.*\n", "200", "200"},
      {"", "403", "403"},
  };
  for (const Case &k : cases) {
    start(kControlConfig + k.lists);
    std::string body;
    ASSERT_EQ(curl("action=GetStatus", &body, "-w '\\n%{http_code}'"), 0);
    EXPECT_EQ(body.substr(body.size() - 3), k.getStatus) << k.lists << body;
    ASSERT_EQ(curl("action=Pause", &body, "-w '\\n%{http_code}'"), 0);
    EXPECT_EQ(body.substr(body.size() - 3), k.pause) << k.lists << body;
    // The application's own action is unaffected.
    ASSERT_EQ(curl("action=GetVersion", &body, "-w '\\n%{http_code}'"), 0);
    EXPECT_EQ(body.substr(body.size() - 3), "200") << body;
    EXPECT_TRUE(stopWith(SIGTERM, 20));
    EXPECT_EQ(WEXITSTATUS(status_), 0);
    // The control server has let go of the shared pipe before the end.
    EXPECT_FALSE(std::filesystem::exists(socket_)) << k.lists;
  }
}

// A run that ends on its own (no stop asked for) ends the program with the
// engine's own failure, also with a service control port and its server
// running: no hang, no crash at the end, no code 0 for a failed start.
TEST_F(Program, RunThatEndsWithoutAStopEndsTheProgramWithAControlPort) {
  const std::string control = "[Service]\nServicePort=7300\nServiceOXAMode=on\nServiceStatusClients=127.0.0.1\n";
  struct Case {
    std::string config;
    int code;
    const char *file;  // where the reason is said ("" the program's output)
    const char *reason;
  } cases[] = {
      // The action pipe cannot be made from the configuration.
      {"[SERVER]\nPORT=0\nTHREADS=2\n" + std::string(kEngineBase) + control, 1, "",
       "the action server could not be created from its configuration (-3)"},
      // No log stream: the engine log cannot be set up.
      {"[SERVER]\nTHREADS=2\n" + control, 255, "tamrix.log", "Error: Unable to create log streams. Bad parameter. Exiting"},
  };
  char path[512];
  ASSERT_EQ(osPipePath(OXA_PIPE_NAME, path, sizeof path), 0);
  socket_ = path;
  for (const Case &k : cases) {
    std::string dir = testMakeDir("controlnoport");
    ASSERT_TRUE(testWriteFile(dir + "/tamrix.cfg", k.config));
    std::string out;
    int rc = testRunCommand("cd '" + dir + "' && timeout 30 '" + TAMRIX_PROGRAM + "' 2>&1", &out);
    EXPECT_NE(rc, 124) << "no end: " << out;
    EXPECT_EQ(rc, k.code) << k.config << out;
    std::string said = *k.file ? testReadFile(dir + "/" + k.file) : out;
    EXPECT_TRUE(has(said, k.reason)) << said;
    EXPECT_TRUE(has(testReadFile(dir + "/service.log"), "Service Control Thread started")) << k.config;
    EXPECT_FALSE(has(out, "Sanitizer")) << out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/tamrix.pid"));
    EXPECT_FALSE(std::filesystem::exists(socket_));
  }
}
