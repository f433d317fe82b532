// The service manager side of the shell, with the small test service as a
// child: "-install" and "-uninstall" against a unit directory of the test
// (never the system's) with a systemctl that records its arguments, the unit
// checked by systemd-analyze where it is installed, the description update,
// "-STARTSERVICE", state reports received by a socket standing for the
// manager ($NOTIFY_SOCKET), and the crash filter with a service that crashes
// once.
#include "service/servicewin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <string>
#include <vector>

#include "oxa/oxaserver.h"
#include "platform/ospipe.h"
#include "service/serviceutils.h"
#include "servicechild.h"
#include "testutil.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

class ServiceManager : public ::testing::Test {
 protected:
  std::string dir, units, systemctlLog;
  std::vector<std::string> env;
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = testMakeDir(std::string("svcwin_") + info->name());
    units = testMakeDir(std::string("units_") + info->name());
    systemctlLog = dir + "/systemctl.log";
    std::string fake = dir + "/systemctl";
    ASSERT_TRUE(testWriteFile(fake, "#!/bin/sh\necho \"$@\" >> '" + systemctlLog + "'\n"));
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    env = {"TAMRIX_SYSTEMD_UNIT_DIR=" + units, "TAMRIX_SYSTEMCTL=" + fake};
  }
  std::string file(const std::string &name) const { return dir + "/" + name; }
  std::string unit() const { return units + "/svctest.service"; }
  // Runs the child to its end: its exit status; its output in *out.
  int run(const std::vector<std::string> &args, std::string *out = nullptr,
          const std::vector<std::string> &extraEnv = {}) {
    std::vector<std::string> all = env;
    all.insert(all.end(), extraEnv.begin(), extraEnv.end());
    Child c = startChild(dir, args, "", all);
    ChildGuard guard{c};
    int code = waitChild(c);
    if (out) *out = testReadFile(file("out.txt"));
    return code;
  }
};

// The line of the unit that starts with key=.
std::string unitLine(const std::string &text, const std::string &key) {
  size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "<missing>";
  size_t end = text.find('\n', at + 1);
  return text.substr(at + 1, end - at - 1);
}

// A datagram socket that stands for the manager, and $NOTIFY_SOCKET naming it.
struct NotifySocket {
  int fd = -1;
  std::string path;
  explicit NotifySocket(const std::string &p) : path(p) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { close(fd); }
  // Reports until one holds part (bounded): all of them, joined by "|".
  std::string until(const std::string &part) {
    std::string all;
    for (int i = 0; i < 50; i++) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) break;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      all += std::string(buf, static_cast<size_t>(n)) + "|";
      if (has(all, part)) break;
    }
    return all;
  }
};

}  // namespace

TEST_F(ServiceManager, InstallWritesAUnitAndUninstallRemovesIt) {
  std::string program = testBinPath(kChild);
  std::string out;
  // The working directory as first argument; an argument with a blank, a
  // quote, '%' and '$', which the unit must keep literal.
  ASSERT_EQ(run({dir, "-install", "-configfile", "my \"x\" 100%$HOME.cfg"}, &out), 0) << out;
  EXPECT_EQ(out, "Successfully installed \"" + program + "\" as a service.\n");
  std::string text = testReadFile(unit());
  EXPECT_EQ(unitLine(text, "Description"), "Description=Morvenda ZELTest Version 1.2.3 Build 42") << text;
  EXPECT_EQ(unitLine(text, "WorkingDirectory"), "WorkingDirectory=" + dir);
  EXPECT_EQ(unitLine(text, "ExecStart"),
            "ExecStart=\"" + program + "\" \"" + dir + "\" \"-configfile\" \"my \\\"x\\\" 100%%$$HOME.cfg\"");
  EXPECT_EQ(unitLine(text, "Type"), "Type=notify");
  EXPECT_EQ(unitLine(text, "Restart"), "Restart=on-failure");
  EXPECT_EQ(testReadFile(systemctlLog), "daemon-reload\n");
  struct stat st;
  ASSERT_EQ(stat(unit().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The unit as systemd reads it (the tool runs without a running manager).
  if (testRunCommand("command -v systemd-analyze >/dev/null") == 0) {
    std::string verify;
    EXPECT_EQ(testRunCommand("systemd-analyze verify '" + unit() + "' 2>&1", &verify), 0) << verify << text;
  } else {
    std::printf("systemd-analyze is not installed: the unit is not verified\n");
  }

  // A working directory whose name ends in a backslash would join the
  // ExecStart= line to its own: such an install fails and writes nothing.
  std::string slashed = dir + "/idx\\";
  ASSERT_EQ(mkdir(slashed.c_str(), 0700), 0);
  std::string otherUnits = testMakeDir("units_backslash");
  EXPECT_EQ(run({slashed, "-install"}, &out, {"TAMRIX_SYSTEMD_UNIT_DIR=" + otherUnits}), 256 + SERVICE_ERR_INSTALL)
      << out;
  EXPECT_FALSE(std::filesystem::exists(otherUnits + "/svctest.service"));

  // A second install fails and leaves the unit alone.
  EXPECT_EQ(run({dir, "-install"}, &out), 256 + SERVICE_ERR_INSTALL);
  EXPECT_EQ(out, "Failed to install \"" + program + "\" as a service.\n");
  EXPECT_EQ(testReadFile(unit()), text);

  // "-STARTSERVICE" asks the manager to start the unit and ends with 0.
  EXPECT_EQ(run({"-STARTSERVICE"}, &out), 0);
  EXPECT_TRUE(has(testReadFile(systemctlLog), "start svctest.service\n"));
  EXPECT_FALSE(fileExists(file("report.txt")));

  ASSERT_EQ(run({dir, "-uninstall"}, &out), 0);
  EXPECT_EQ(out, "Successfully removed \"" + program + "\" service.\n");
  EXPECT_FALSE(fileExists(unit()));
  EXPECT_EQ(testReadFile(systemctlLog), "daemon-reload\nstart svctest.service\ndaemon-reload\n");
  EXPECT_EQ(run({dir, "-uninstall"}, &out), 256 + SERVICE_ERR_INSTALL);
  EXPECT_EQ(out, "Failed to remove \"" + program + "\" service.\n");
}

// Without the variable the setting ServiceUnitDirectory names the directory;
// the install from inside the working directory records it.
TEST_F(ServiceManager, UnitDirectoryFromTheSetting) {
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceUnitDirectory=" + units + "\n"));
  env[0] = "TAMRIX_SYSTEMD_UNIT_DIR=";
  std::string out;
  ASSERT_EQ(run({"-install"}, &out), 0) << out;
  std::string text = testReadFile(unit());
  EXPECT_EQ(unitLine(text, "WorkingDirectory"), "WorkingDirectory=" + dir) << text;
  EXPECT_EQ(unitLine(text, "ExecStart"), "ExecStart=\"" + testBinPath(kChild) + "\" \"" + dir + "\"");
}

// At a start, an older banner becomes the current one; a description of the
// installer's own stays.
TEST_F(ServiceManager, StartBringsAnOlderBannerUpToDate) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"Morvenda ZELTest Version 1.0 Build 7", "Morvenda ZELTest Version 1.2.3 Build 42"},
      {"", "Morvenda ZELTest Version 1.2.3 Build 42"},
      {"Our own search service", "Our own search service"},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(testWriteFile(unit(), "[Unit]\nDescription=" + k.before + "\n[Service]\nExecStart=/bin/true\n"));
    ASSERT_EQ(chmod(unit().c_str(), 0640), 0);
    std::remove(file("report.txt").c_str());
    Child c = startChild(dir, {dir}, "", env);
    ChildGuard guard{c};
    ASSERT_TRUE(waitForFile(file("report.txt")));
    EXPECT_EQ(unitLine(testReadFile(unit()), "Description"), "Description=" + k.after) << k.before;
    struct stat st;
    ASSERT_EQ(stat(unit().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << k.before;  // a rewritten unit keeps its permissions
    EXPECT_TRUE(has(testReadFile(unit()), "\n[Service]\nExecStart=/bin/true\n"));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(waitChild(c), 0);
  }
}

// Started by the manager: ready, paused, running again and stopping are
// reported, in both forms of the start; the dispatcher form changes to the
// unit's working directory and takes the Windows-service flag.
TEST_F(ServiceManager, StateReportsReachTheManager) {
  std::string socketPath = testMakeDir("notify") + "/notify.sock";
  NotifySocket manager(socketPath);
  ASSERT_EQ(run({dir, "-install"}), 0);
  for (const char *form : {"plain", "dispatcher"}) {
    std::remove(file("report.txt").c_str());
    std::vector<std::string> all = env;
    all.push_back("NOTIFY_SOCKET=" + socketPath);
    if (std::string(form) == "dispatcher") all.push_back("SVCTEST_DISPATCHER=1");
    // The dispatcher form needs no directory argument: the unit names it.
    Child c = startChild(dir, std::string(form) == "dispatcher" ? std::vector<std::string>{} : std::vector<std::string>{dir},
                         form, all);
    ChildGuard guard{c};
    std::string reports = manager.until("READY=1");
    EXPECT_TRUE(has(reports, "READY=1\nSTATUS=Running\nMAINPID=" + std::to_string(c.pid))) << form << reports;
    if (std::string(form) == "dispatcher") {
      EXPECT_TRUE(has(reports, "STATUS=Starting\nEXTEND_TIMEOUT_USEC=3000000|")) << reports;
    }
    ASSERT_TRUE(waitForFile(file("report.txt"))) << form;
    EXPECT_EQ(reportValue(testReadFile(file("report.txt")), "cwd"), dir);
    ASSERT_TRUE(sendCommand(c, "pause"));
    EXPECT_TRUE(has(manager.until("STATUS=Paused"), "STATUS=Paused")) << form;
    ASSERT_TRUE(sendCommand(c, "continue"));
    EXPECT_TRUE(has(manager.until("STATUS=Running"), "STATUS=Running")) << form;
    kill(c.pid, SIGTERM);
    EXPECT_TRUE(has(manager.until("STOPPING=1"), "STOPPING=1\nSTATUS=Stopping")) << form;
    EXPECT_EQ(waitChild(c), 0) << form;
  }
}

// A service that crashes once: with ServiceAutoRestart the same process runs
// the program again with the same arguments (the application lock released
// first, so the new run takes it); without it, or with "norespawn.dat", the
// process ends as crashed. "Service Control Stop." is written either way.
TEST_F(ServiceManager, CrashFilterRunsTheProgramAgainOnce) {
  std::string marker = file("crashed");
  std::vector<std::string> crashEnv = env;
  crashEnv.push_back("SVCTEST_CRASH_MARKER=" + marker);
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceAutoRestart=on\n"));
  Child c = startChild(dir, {dir, "second"}, "", crashEnv);
  ChildGuard guard{c};
  std::string pid = std::to_string(c.pid);
  for (int i = 0; i < 2000 && !has(testReadFile(file("runs.txt")), "run "); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testReadFile(file("runs.txt")), "crash " + pid + "\nrun " + pid + "\n");
  std::string report = testReadFile(file("report.txt"));
  EXPECT_EQ(reportValue(report, "argc"), "3") << report;
  EXPECT_EQ(reportValue(report, "argv1"), dir);
  EXPECT_TRUE(has(testReadFile(file("err.txt")), "SERVICE: Service Control Stop.\n"));
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);

  struct Case {
    std::string settings;
    bool noRespawnFile;
  } cases[] = {{"ServiceAutoRestart=off\n", false}, {"ServiceAutoRestart=on\n", true}};
  for (const Case &k : cases) {
    std::remove(marker.c_str());
    std::remove(file("runs.txt").c_str());
    std::remove(file("norespawn.dat").c_str());
    if (k.noRespawnFile) {
      ASSERT_TRUE(testWriteFile(file("norespawn.dat"), ""));
    }
    ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\n" + k.settings));
    Child d = startChild(dir, {dir}, "2", crashEnv);
    ChildGuard guard2{d};
    std::string crashedPid = std::to_string(d.pid);
    EXPECT_EQ(waitChild(d), 128 + SIGSEGV) << k.settings;
    EXPECT_EQ(testReadFile(file("runs.txt")), "crash " + crashedPid + "\n");
    EXPECT_TRUE(has(testReadFile(file("service.log")), "SERVICE: Service Control Stop.\n")) << k.settings;
  }
}

// RESTART asks the manager to restart the unit only when the manager started
// the service in the dispatcher form; a plain process says it is no service.
TEST_F(ServiceManager, RestartAsksTheManagerOnlyUnderIt) {
  std::string socketPath = testMakeDir("notify_restart") + "/notify.sock";
  NotifySocket manager(socketPath);
  ASSERT_EQ(run({dir, "-install"}), 0);
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"),
                            "[Service]\nServicePort=7400\nServiceOXAMode=on\nServiceControlClients=127.0.0.1\n"));
  char pipe[512];
  ASSERT_EQ(osPipePath(OXA_PIPE_NAME, pipe, sizeof pipe), 0);
  struct Case {
    bool dispatcher;
    std::string answer;
    std::string asked;
  } cases[] = {{true, "<status>Restarting</status>", "restart --no-block svctest.service\n"},
               {false, "<status>Not implemented: Not a Windows Service</status>", ""}};
  for (const Case &k : cases) {
    std::remove(systemctlLog.c_str());
    std::vector<std::string> all = env;
    all.push_back("NOTIFY_SOCKET=" + socketPath);
    if (k.dispatcher) all.push_back("SVCTEST_DISPATCHER=1");
    Child c = startChild(dir, k.dispatcher ? std::vector<std::string>{} : std::vector<std::string>{dir}, "", all);
    ChildGuard guard{c};
    manager.until("READY=1");
    std::string reply;
    for (int i = 0; i < 500 && !has(reply, "<status>"); i++) {
      testRunCommand("curl -s -m 10 --unix-socket '" + std::string(pipe) + "' 'http://localhost/action=Restart'",
                     &reply);
      if (!has(reply, "<status>")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(has(reply, k.answer)) << reply;
    for (int i = 0; i < 500 && testReadFile(systemctlLog) != k.asked; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testReadFile(systemctlLog), k.asked);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(waitChild(c), 0);
  }
}

// The controller on its own: names, missing units and directories, the
// manager's answers mapped to the service states.
TEST(ServiceController, AnswersOfTheController) {
  std::string units = testMakeDir("units_controller");
  std::string savedUnits = getenv("TAMRIX_SYSTEMD_UNIT_DIR") ? getenv("TAMRIX_SYSTEMD_UNIT_DIR") : "";
  setenv("TAMRIX_SYSTEMD_UNIT_DIR", units.c_str(), 1);
  ServiceController *c = nullptr;
  for (const char *bad : {"", "a/b", "../x", "a b", "x\ny"}) {
    EXPECT_EQ(svcctlOpen(&c, bad), SVCCTL_ERR_MANAGER) << bad;
    EXPECT_EQ(c, nullptr);
  }
  ASSERT_EQ(svcctlOpen(&c, "ctltest"), SVCCTL_OK);
  char *description = nullptr;
  EXPECT_EQ(svcctlGetDescription(c, &description), SVCCTL_ERR_FAILED);  // no unit
  EXPECT_EQ(svcctlSetDescription(c, "x"), SVCCTL_ERR_FAILED);
  EXPECT_EQ(svcctlUninstall(c), SVCCTL_ERR_MANAGER);
  ASSERT_TRUE(testWriteFile(units + "/ctltest.service", "[Unit]\n[Service]\nExecStart=/bin/true\n"));
  EXPECT_EQ(svcctlGetDescription(c, &description), SVCCTL_OK);
  EXPECT_EQ(description, nullptr);
  EXPECT_EQ(svcctlSetDescription(c, "two\nlines"), SVCCTL_ERR_FAILED);  // would become a line of its own
  // A value ending in a backslash would take the next line in as well.
  EXPECT_EQ(svcctlSetDescription(c, "ends in \\"), SVCCTL_ERR_FAILED);
  EXPECT_EQ(testReadFile(units + "/ctltest.service"), "[Unit]\n[Service]\nExecStart=/bin/true\n");
  EXPECT_EQ(svcctlSetDescription(c, "100% sure"), SVCCTL_OK);
  EXPECT_EQ(testReadFile(units + "/ctltest.service"), "[Unit]\nDescription=100%% sure\n[Service]\nExecStart=/bin/true\n");
  ASSERT_EQ(svcctlGetDescription(c, &description), SVCCTL_OK);
  EXPECT_STREQ(description, "100% sure");
  free(description);

  struct Case {
    std::string systemctl;
    int start;
    int32_t mapped;
  } cases[] = {{"/bin/true", SVCCTL_OK, 3}, {"/bin/false", SVCCTL_ERR_FAILED, 0},
               {"/no/such/systemctl", SVCCTL_ERR_MANAGER, 7}};
  for (const Case &k : cases) {
    setenv("TAMRIX_SYSTEMCTL", k.systemctl.c_str(), 1);
    EXPECT_EQ(svcctlStart(c), k.start) << k.systemctl;
    int32_t mapped = 7;
    svcctlGetStatus(c, &mapped);
    EXPECT_EQ(mapped, k.mapped) << k.systemctl;  // written only when the manager answered
  }
  std::string unknown = testTempDir() + "/systemctl5";
  ASSERT_TRUE(testWriteFile(unknown, "#!/bin/sh\nexit 5\n"));
  ASSERT_EQ(chmod(unknown.c_str(), 0755), 0);
  setenv("TAMRIX_SYSTEMCTL", unknown.c_str(), 1);
  EXPECT_EQ(svcctlStart(c), SVCCTL_ERR_NOT_STARTABLE);
  setenv("TAMRIX_SYSTEMCTL", "/bin/true", 1);
  EXPECT_EQ(svcctlUninstall(c), SVCCTL_OK);
  EXPECT_FALSE(fileExists(units + "/ctltest.service"));
  EXPECT_EQ(svcctlClose(&c), SVCCTL_OK);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(svcctlClose(&c), SVCCTL_OK);
  EXPECT_EQ(svcctlInstall(nullptr), SVCCTL_ERR_MANAGER);

  // Without the shell's table the shell's operations do nothing.
  EXPECT_EQ(serviceInstall("x"), SVCCTL_ERR_MANAGER);
  EXPECT_EQ(serviceUninstall(), SVCCTL_ERR_MANAGER);
  EXPECT_EQ(serviceUpdateDescription("x"), SVCCTL_ERR_MANAGER);
  // A unit directory that does not exist.
  setenv("TAMRIX_SYSTEMD_UNIT_DIR", (units + "/missing").c_str(), 1);
  EXPECT_EQ(svcctlOpen(&c, "ctltest"), SVCCTL_ERR_MANAGER);
  EXPECT_EQ(c, nullptr);
  setenv("TAMRIX_SYSTEMD_UNIT_DIR", savedUnits.c_str(), 1);
}
