// The engine program as a child process: one instance per user, the
// registry start values, the start-up order in the application log, the
// stops (window message, stop file, signals) and the settings that end a
// start, each with its message and a failing exit code.
#include <string>
#include <vector>

#include "platform/osregistry.h"
#include "platform/oswindow.h"
#include "programchild.h"

namespace {

const std::string kServerKey = "SOFTWARE\\tamrix\\Server";

uint32_t regDword(const char *name) {
  uint32_t v = 0xDEADBEEF;
  osRegGetDword(OS_REG_HKLM, kServerKey.c_str(), name, &v);
  return v;
}

class Engine : public ProgramChild {
 public:
  using ProgramChild::dir_;
  using ProgramChild::pid_;
};

}  // namespace

TEST_F(Engine, OneInstanceAndTheRegistryStartValues) {
  start();
  EXPECT_TRUE(has(output_, "using the built-in configuration")) << output_;
  EXPECT_EQ(regDword("PortError"), 0u);
  EXPECT_EQ(regDword("PortAttached"), 99u);
  EXPECT_EQ(regDword("DBError"), 0u);
  // A second instance leaves at once, touching nothing of the first.
  ASSERT_EQ(osRegSetDword(OS_REG_HKLM, kServerKey.c_str(), "PortAttached", 5), 0u);
  pid_t second = spawn({}, "2");
  int status = -1;
  auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until && waitpid(second, &status, WNOHANG) != second)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(regDword("PortAttached"), 5u);
  EXPECT_EQ(testReadFile(dir_ + "/stdout2.txt"), "");
  EXPECT_FALSE(exited());
  std::string body;
  ASSERT_EQ(curl("action=getversion", &body), 0);
  EXPECT_TRUE(has(body, "<vorn:build>62322</vorn:build>")) << body;
  EXPECT_TRUE(stopWith(SIGTERM, 15));
}

TEST_F(Engine, StartUpOrderInTheApplicationLog) {
  start();
  std::string log = appLog();
  size_t paths = log.find("Converted DynTermPath \"./index/dynterm\" to absolute path \"" + dir_ + "/index/dynterm\".");
  size_t hash = log.find("No Database found.");
  size_t started = log.find("PZEL Startup Successful.");
  ASSERT_NE(paths, std::string::npos) << log;
  ASSERT_NE(hash, std::string::npos) << log;
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_LT(paths, hash);
  EXPECT_LT(hash, started);
  // The main worker writes as thread 0.
  EXPECT_TRUE(has(log, "[0] PZEL Startup Successful.")) << log;
  EXPECT_TRUE(stopWith(SIGINT, 15));
  EXPECT_TRUE(exitedCleanly()) << status_;
  EXPECT_TRUE(has(appLog(), "[0] Finished .")) << appLog();
}

// Every stop source ends the run the same way: "Finished .", exit code 0,
// no pid file, no action pipe.
TEST_F(Engine, StopsOnWindowMessagesTheStopFileAndSignals) {
  struct Case {
    const char *name;
    std::function<void(Engine *)> stop;
    const char *logged;
  } cases[] = {
      {"WM_CLOSE", [](Engine *) { ASSERT_EQ(osWindowPostTo("tamrixPZEL4", OS_WM_CLOSE, 0, 0), 0); }, ""},
      {"WM_DESTROY", [](Engine *) { ASSERT_EQ(osWindowPostTo("tamrixPZEL4", OS_WM_DESTROY, 0, 0), 0); }, ""},
      {"WM_ENDSESSION", [](Engine *) { ASSERT_EQ(osWindowPostTo("tamrixPZEL4", OS_WM_ENDSESSION, 0, 0), 0); }, ""},
      {"zel.stop",
       [](Engine *e) { ASSERT_TRUE(testWriteFile(e->dir_ + "/zel.stop", "")); },
       "PZEL Stopping because file zel.stop exists..."},
      {"SIGTERM", [](Engine *e) { kill(e->pid_, SIGTERM); }, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_TRUE(await([this] { return testReadFile(dir_ + "/tamrix.pid") == std::to_string(pid_); }));
    c.stop(this);
    ASSERT_TRUE(waitExit(20)) << "no end";
    EXPECT_TRUE(exitedCleanly()) << status_;
    std::string log = appLog();
    EXPECT_TRUE(has(log, "Finished .")) << log;
    EXPECT_TRUE(has(log, c.logged)) << log;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/tamrix.pid"));
    EXPECT_FALSE(std::filesystem::exists(socket_));
  }
}

// Configurations the engine cannot start with: each ends the process with a
// failing code after its message.
TEST_F(Engine, SettingsThatEndTheStart) {
  struct Case {
    std::string config;
    int exitCode;
    const char *file;
    const char *message;
  } cases[] = {
      // The documented defaults: ten query threads, twelve in all.
      {kEngineBase, 1, "logs/application.log", "Error: Number of query threads too high."},
      {std::string("[SERVER]\nPort=9000\nMaximumThreads=4\n") + kEngineBase, 1, "logs/application.log",
       "Error: Number of query threads too high."},
      {std::string("[SERVER]\nPort=9000\nMaximumThreads=3\n[Databases]\nNumDBs=2\n0=News\n1=news\n") + kEngineBase,
       1, "logs/application.log", "Cannot have two databases with the same name (news)"},
      // No user language type: the built-in one alone cannot index.
      {std::string("[SERVER]\nPort=9000\nMaximumThreads=3\n") + kEngineLogging, 1, "logs/application.log",
       "Error: No user defined languages configured."},
      {"[SERVER]\nPort=9000\nMaximumThreads=3\n", 255, "tamrix.log",
       "Error: Unable to create log streams. Bad parameter. Exiting"},
      {std::string("[SERVER]\nPort=9000\nMaximumThreads=3\n[Logging]\nLogDirectory=./blocked/logs\n0=A\n[A]\n"
                   "LogFile=a.log\n"),
       255, "tamrix.log", "Error: Unable to create log streams. Cannot create log directory. Exiting"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    dir_ = testMakeDir("fatal");
    ASSERT_TRUE(testWriteFile(dir_ + "/tamrix.cfg", c.config));
    ASSERT_TRUE(testWriteFile(dir_ + "/blocked", "a file where a directory would go"));
    pid_ = spawn({});
    ASSERT_TRUE(waitExit(30)) << "no end";
    ASSERT_TRUE(WIFEXITED(status_)) << status_;
    EXPECT_EQ(WEXITSTATUS(status_), c.exitCode);
    std::string text = testReadFile(dir_ + "/" + c.file);
    EXPECT_TRUE(has(text, c.message)) << text;
    EXPECT_FALSE(has(testReadFile(dir_ + "/stderr.txt"), "Sanitizer")) << testReadFile(dir_ + "/stderr.txt");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/tamrix.pid"));
  }
}

// [SERVER] Port with three query threads starts; the configured query
// client list is enforced by the action pipe (an administrator is a query
// client too, so the administrators are elsewhere as well).
TEST_F(Engine, QueryClientsAreEnforced) {
  start(std::string("[SERVER]\nPort=9000\nMaximumThreads=3\nQueryClients=10.9.9.9\nAdminClients=10.9.9.8\n") + kEngineBase);
  std::string body;
  ASSERT_EQ(curl("action=getversion", &body, "-w '\\n%{http_code}'"), 0);
  EXPECT_EQ(body.substr(body.size() - 3), "403") << body;
  EXPECT_TRUE(stopWith(SIGTERM, 15));
}

// The first start writes "config.db" with the structural settings it was made
// with; a later start with a changed one is held at the stored value, and a
// stored file that cannot be read ends the start.
TEST_F(Engine, StructuralSettingsStayAsTheIndexWasMade) {
  auto config = [](int refHashes) {
    return "[SERVER]\nPort=9000\nMaximumThreads=3\nRefHashes=" + std::to_string(refHashes) +
           "\n[Paths]\nMainPath=./main\nDyntermPath=./dynterm\nNodetablePath=./nodetable\nStatusPath=./Status\n" +
           kEngineBase;
  };
  start(config(6000), {}, [this] { return startedUp(); });
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/main/config.db")) << appLog();
  EXPECT_TRUE(stopWith(SIGTERM, 15));
  const std::string dir = dir_;
  // The log holds the first run's lines: the second start is ready at its own
  // start-up line.
  auto secondStartUp = [this] {
    std::string text = appLog();
    size_t first = text.find("PZEL Startup Successful.");
    return first != std::string::npos && text.find("PZEL Startup Successful.", first + 1) != std::string::npos;
  };
  start(config(7000), {}, secondStartUp, dir);
  std::string log = appLog();
  EXPECT_TRUE(has(log, "The 'RefHashes' parameter cannot be changed without re-initialising. Reverting to old value "
                       "6000"))
      << log;
  EXPECT_TRUE(stopWith(SIGTERM, 15));
  // A stored file of the wrong size is refused: the start ends.
  ASSERT_TRUE(testWriteFile(dir + "/main/config.db", "short"));
  pid_ = spawn({});
  ASSERT_TRUE(waitExit(30)) << "no end";
  ASSERT_TRUE(WIFEXITED(status_)) << status_;
  EXPECT_EQ(WEXITSTATUS(status_), 1);
}
