// The service shell with real processes: a small service built on it
// (serviceutils_child) is started in a directory of its own, and its files,
// exit codes and output are checked; plus the parts that work in-process.
#include "service/serviceutils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bqueue.h"
#include "foundation/file.h"
#include "foundation/tea.h"
#include "service/config.h"
#include "service/configget.h"
#include "testutil.h"

namespace {

const std::string kChild = "service_serviceutils_child";

struct Child {
  pid_t pid = -1;
  std::string dir;
};

// Starts the child service in dir (also its working directory) with the
// arguments after argv[0]; by default argv[1] is the directory itself.
// Standard output and error go to out.txt and err.txt (with a suffix).
// With asNobody a child started by root runs as the user nobody.
Child startChild(const std::string &dir, std::vector<std::string> args, const std::string &suffix = "",
                 const std::vector<std::string> &env = {}, bool asNobody = false) {
  Child c;
  c.dir = dir;
  std::string program = testBinPath(kChild);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::string out = dir + "/out" + suffix + ".txt";
  std::string err = dir + "/err" + suffix + ".txt";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(97);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(98);
    dup2(o, 1);
    dup2(e, 2);
    if (asNobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(95);
    setenv("TAMRIX_SYSLOG_FILE", (dir + "/syslog.txt").c_str(), 1);
    for (const std::string &kv : env) putenv(strdup(kv.c_str()));
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(96);
  }
  c.pid = pid;
  return c;
}

// Waits at most ms for the child to end: its exit status, -1 on time-out,
// 128 + signal when a signal ended it.
int waitChild(Child &c, int ms = 20000) {
  for (int waited = 0; waited <= ms; waited += 10) {
    int status = 0;
    pid_t r = waitpid(c.pid, &status, WNOHANG);
    if (r == c.pid) {
      c.pid = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Polls for a file (non-empty) for at most ms.
bool waitForFile(const std::string &path, int ms = 20000) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (!testReadFile(path).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool waitForGone(const std::string &path, int ms = 20000) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (!fileExists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Writes a command for the child and waits until it has been taken.
bool sendCommand(const Child &c, const std::string &cmd) {
  std::string path = c.dir + "/cmd";
  std::string tmp = path + ".tmp";
  if (!testWriteFile(tmp, cmd)) return false;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return false;
  return waitForGone(path);
}

// The value of "key=" in a report file.
std::string reportValue(const std::string &report, const std::string &key) {
  std::string marker = key + "=";
  size_t at = report.find("\n" + marker);
  if (report.compare(0, marker.size(), marker) == 0)
    at = 0;
  else if (at != std::string::npos)
    at += 1;
  else
    return "<missing>";
  size_t end = report.find('\n', at);
  return report.substr(at + marker.size(), end - at - marker.size());
}

// Ends a child that a failed test left running.
struct ChildGuard {
  Child &c;
  ~ChildGuard() {
    if (c.pid > 0) {
      kill(c.pid, SIGKILL);
      waitChild(c, 5000);
    }
  }
};

class ServiceShell : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = testMakeDir(std::string("svc_") + info->name());
  }
  std::string file(const std::string &name) const { return dir + "/" + name; }
  // Starts the child and waits until its run callback has reported.
  Child startRunning(std::vector<std::string> args = {}, const std::string &suffix = "") {
    if (args.empty()) args = {dir};
    Child c = startChild(dir, args, suffix);
    EXPECT_TRUE(waitForFile(file("report.txt"))) << testReadFile(file("err" + suffix + ".txt"));
    return c;
  }
};

TEST_F(ServiceShell, PidFileHoldsTheChildsPidAndGoesAtAStopSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::remove(file("report.txt").c_str());
    Child c = startRunning();
    ChildGuard guard{c};
    ASSERT_TRUE(waitForFile(file("svctest.pid")));
    EXPECT_EQ(testReadFile(file("svctest.pid")), std::to_string(c.pid));
    EXPECT_EQ(testReadFile(file("svctest.lck")), "MORVENDA");
    EXPECT_EQ(reportValue(testReadFile(file("report.txt")), "running"), "1");
    // The start time is taken during the start, in seconds since 1970.
    long long started = std::atoll(reportValue(testReadFile(file("report.txt")), "starttime").c_str());
    EXPECT_LE(std::llabs(started - static_cast<long long>(std::time(nullptr))), 60) << started;

    ASSERT_EQ(kill(c.pid, sig), 0);
    EXPECT_EQ(waitChild(c), 0) << "signal " << sig << ": " << testReadFile(file("err.txt"));
    EXPECT_FALSE(fileExists(file("svctest.pid")));
    std::string log = testReadFile(file("service.log"));
    // Once the service log stream exists, lines carry its time prefix and "SERVICE: ".
    size_t at = log.find(" SERVICE: child running\n");
    ASSERT_NE(at, std::string::npos) << log;
    size_t lineStart = log.rfind('\n', at);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    EXPECT_EQ(at - lineStart, std::string("19/12/2026 00:49:56").size()) << log;
    EXPECT_NE(log.find(" SERVICE: Shutting down...\n"), std::string::npos) << log;
    std::string events = testReadFile(file("syslog.txt"));
    EXPECT_NE(events.find("svctest service started"), std::string::npos) << events;
    EXPECT_NE(events.find("svctest service stopped"), std::string::npos) << events;
    std::remove(file("syslog.txt").c_str());
  }
}

// A stop signal is carried out on a thread of its own while the run callback
// ends the process: the stop is finished (pid file gone, "service stopped"
// event written) before the process ends, whether the run returns or the
// application calls serviceExit (0) as the engine does. The child's stop
// callback returns a little after its run has ended, so that the stop is
// surely still under way when the run ends the process.
TEST_F(ServiceShell, StopSignalIsFinishedBeforeTheProcessEnds) {
  for (const char *form : {"return", "exit"}) {
    for (int round = 0; round < 2; round++) {
      std::remove(file("report.txt").c_str());
      std::remove(file("syslog.txt").c_str());
      std::vector<std::string> env = {"SVCTEST_STOP_DELAY_MS=100"};
      if (std::strcmp(form, "exit") == 0) env.push_back("SVCTEST_EXIT_ON_STOP=1");
      Child c = startChild(dir, {dir}, "", env);
      ChildGuard guard{c};
      ASSERT_TRUE(waitForFile(file("report.txt"))) << testReadFile(file("err.txt"));
      ASSERT_TRUE(waitForFile(file("svctest.pid")));
      ASSERT_EQ(kill(c.pid, SIGTERM), 0);
      EXPECT_EQ(waitChild(c), 0) << form << ": " << testReadFile(file("err.txt"));
      EXPECT_FALSE(fileExists(file("svctest.pid"))) << form;
      std::string events = testReadFile(file("syslog.txt"));
      EXPECT_NE(events.find("svctest service stopped"), std::string::npos) << form << " round " << round << "\n"
                                                                              << events;
    }
  }
}

// A service whose run did not end at the first stop signal is stopped by a
// later one: only signals that arrive while a stop is under way are dropped.
// The signal is sent again until the process ends, as a user pressing
// Ctrl-C again would.
TEST_F(ServiceShell, LaterStopSignalStopsARunThatDidNotEnd) {
  Child c = startChild(dir, {dir}, "", {"SVCTEST_STOPS_TO_END=2"});
  ChildGuard guard{c};
  ASSERT_TRUE(waitForFile(file("report.txt"))) << testReadFile(file("err.txt"));
  ASSERT_TRUE(waitForFile(file("svctest.pid")));
  ASSERT_EQ(kill(c.pid, SIGTERM), 0);
  // The first stop has finished: its "service stopped" event is written.
  for (int i = 0; i < 2000 && testReadFile(file("syslog.txt")).find("svctest service stopped") == std::string::npos;
       i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(testReadFile(file("syslog.txt")).find("svctest service stopped"), std::string::npos);
  int code = -1;
  for (int i = 0; i < 50 && code == -1; i++) {
    kill(c.pid, SIGINT);
    code = waitChild(c, 200);
  }
  EXPECT_EQ(code, 0) << testReadFile(file("err.txt"));
}

TEST_F(ServiceShell, SecondInstanceRefusesAndLeavesTheFirstAlone) {
  Child first = startRunning();
  ChildGuard guard{first};
  ASSERT_TRUE(waitForFile(file("svctest.pid")));
  std::string logBefore = testReadFile(file("service.log"));
  ASSERT_NE(logBefore.find("child running"), std::string::npos);

  Child second = startChild(dir, {dir}, "2");
  ChildGuard guard2{second};
  EXPECT_EQ(waitChild(second), SERVICE_EXIT_LOCK_HELD);
  std::string err = testReadFile(file("err2.txt"));
  EXPECT_NE(err.find("obtaining application lock, there may be another instance of this application running in "
                     "this directory - exiting"),
            std::string::npos)
      << err;
  EXPECT_NE(testReadFile(file("syslog.txt")).find("obtaining application lock"), std::string::npos);

  // The first instance still runs and still has its pid file and its log.
  EXPECT_EQ(kill(first.pid, 0), 0);
  EXPECT_EQ(testReadFile(file("svctest.pid")), std::to_string(first.pid));
  EXPECT_EQ(testReadFile(file("service.log")).compare(0, logBefore.size(), logBefore), 0);
  EXPECT_EQ(testReadFile(file("svctest.lck")), "MORVENDA");

  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(waitChild(first), 0);
  EXPECT_FALSE(fileExists(file("svctest.pid")));
}

TEST_F(ServiceShell, WaitForLockWaitsOnlyWithAServicePort) {
  // Without a service port the flag is dropped: the second instance is refused at once.
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceWaitForLock=on\n"));
  Child first = startRunning();
  ChildGuard guard{first};
  Child second = startChild(dir, {dir}, "2");
  ChildGuard guard2{second};
  EXPECT_EQ(waitChild(second, 5000), SERVICE_EXIT_LOCK_HELD);

  // With a service port the second instance waits and takes the lock once the first has stopped.
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceWaitForLock=on\nServicePort=7000\n"));
  Child third = startChild(dir, {dir}, "3");
  ChildGuard guard3{third};
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(waitChild(third, 0), -1);  // still waiting
  std::remove(file("report.txt").c_str());
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  EXPECT_EQ(waitChild(first), 0);
  ASSERT_TRUE(waitForFile(file("report.txt"))) << testReadFile(file("err3.txt"));
  ASSERT_TRUE(waitForFile(file("svctest.pid")));
  EXPECT_EQ(testReadFile(file("svctest.pid")), std::to_string(third.pid));
  kill(third.pid, SIGTERM);
  EXPECT_EQ(waitChild(third), 0);
}

TEST_F(ServiceShell, ServiceLogIsEmptiedAtStartOnceTheLockIsHeld) {
  ASSERT_TRUE(testWriteFile(file("service.log"), "a line of an earlier run\n"));
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\n"));
  Child c = startRunning();
  ChildGuard guard{c};
  ASSERT_TRUE(waitForFile(file("svctest.pid")));
  std::string log = testReadFile(file("service.log"));
  EXPECT_EQ(log.find("earlier run"), std::string::npos) << log;
  // Messages written before the log was claimed are kept, in the direct form.
  EXPECT_NE(log.find(" SERVICE:ServicePort is disabled"), std::string::npos) << log;
  // The run writes the version line to the global log named after the service.
  EXPECT_NE(testReadFile(file("svctest.log")).find(kChild + " v1.2.3.42"), std::string::npos)
      << testReadFile(file("svctest.log"));
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
}

TEST_F(ServiceShell, LockFileThatCannotBeOpenedEndsTheStart) {
  // A directory in place of the lock file cannot be opened by anybody, root included.
  ASSERT_EQ(mkdir(file("svctest.lck").c_str(), 0755), 0);
  Child c = startChild(dir, {dir});
  ChildGuard guard{c};
  EXPECT_EQ(waitChild(c), SERVICE_EXIT_LOCK_FILE);
  std::string err = testReadFile(file("err.txt"));
  EXPECT_NE(err.find("application lock file svctest.lck cannot be created or opened"), std::string::npos) << err;
  EXPECT_FALSE(fileExists(file("svctest.pid")));
  EXPECT_FALSE(fileExists(file("report.txt")));
}

// The reason given is that of the creation that failed, not the "missing"
// of the open tried again after it.
TEST_F(ServiceShell, LockFileInAnUnwritableDirectoryGivesTheCreationError) {
  ASSERT_TRUE(testWriteFile(file("out.txt"), ""));
  ASSERT_TRUE(testWriteFile(file("err.txt"), ""));
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  Child c = startChild(dir, {dir}, "", {}, true);
  ChildGuard guard{c};
  int code = waitChild(c);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(code, SERVICE_EXIT_LOCK_FILE);
  std::string err = testReadFile(file("err.txt"));
  EXPECT_NE(err.find("Error (" + std::string(strerror(EACCES)) +
                     ") the application lock file svctest.lck cannot be created or opened"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fileExists(file("svctest.lck")));
}

TEST_F(ServiceShell, ReadOnlyLockFileIsRefused) {
  ASSERT_TRUE(testWriteFile(file("svctest.lck"), "MORVENDA"));
  ASSERT_EQ(chmod(file("svctest.lck").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  Child c = startChild(dir, {dir}, "", {}, true);  // root may write any file
  ChildGuard guard{c};
  EXPECT_EQ(waitChild(c), SERVICE_EXIT_LOCK_FILE);
  EXPECT_NE(testReadFile(file("err.txt")).find("cannot be opened for writing"), std::string::npos)
      << testReadFile(file("err.txt"));
}

TEST_F(ServiceShell, NameHoldingTamrixStartsWithoutTheLock) {
  Child c = startChild(dir, {dir}, "", {"SVCTEST_NAME=myTAMRIXsvc"});
  ChildGuard guard{c};
  ASSERT_TRUE(waitForFile(file("report.txt"))) << testReadFile(file("err.txt"));
  // No application lock was taken: the pid file's lock test leaves at most an empty file.
  EXPECT_EQ(testReadFile(file("myTAMRIXsvc.lck")), "");
  ASSERT_TRUE(waitForFile(file("myTAMRIXsvc.pid")));
  EXPECT_EQ(testReadFile(file("myTAMRIXsvc.pid")), std::to_string(c.pid));
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
  EXPECT_FALSE(fileExists(file("myTAMRIXsvc.pid")));
}

TEST_F(ServiceShell, VersionSwitchPrintsTheVersionLine) {
  Child c = startChild(dir, {dir, "-version"});
  ChildGuard guard{c};
  EXPECT_EQ(waitChild(c), 0);
  EXPECT_EQ(testReadFile(file("out.txt")), kChild + " v1.2.3.42\n");
  EXPECT_FALSE(fileExists(file("svctest.lck")));
  EXPECT_FALSE(fileExists(file("report.txt")));
}

// Switches that end the start at once: their output and exit code.
TEST_F(ServiceShell, SwitchesThatEndTheStart) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;  // expected in standard output ("": nothing written there)
    std::string err;  // expected in standard error ("": nothing written there)
  } cases[] = {
      {{dir, "-displaydoctrackingstatus"}, 0, "Document Tracking is Disabled\n", ""},
      {{dir, "-install"}, 256 + SERVICE_ERR_INSTALL, "Failed to install \"" + testBinPath(kChild) + "\" as a service.\n",
       ""},
      {{dir, "x-installer"}, 256 + SERVICE_ERR_INSTALL, "Failed to install", ""},
      {{dir, "-uninstall"}, 256 + SERVICE_ERR_INSTALL, "Failed to remove \"" + testBinPath(kChild) + "\" service.\n",
       ""},
      {{"-STARTSERVICE"}, SERVICE_EXIT_FAILURE, "", "-STARTSERVICE) is not available"},
  };
  int i = 0;
  for (const Case &k : cases) {
    std::string suffix = std::to_string(i++);
    Child c = startChild(dir, k.args, suffix);
    ChildGuard guard{c};
    EXPECT_EQ(waitChild(c), k.code) << k.args.back();
    for (const auto &[name, expected] : {std::pair{"out", k.out}, std::pair{"err", k.err}}) {
      std::string text = testReadFile(file(name + suffix + ".txt"));
      if (expected.empty())
        EXPECT_EQ(text, "") << name << " of " << k.args.back();
      else
        EXPECT_NE(text.find(expected), std::string::npos) << name << " of " << k.args.back() << ": " << text;
    }
    EXPECT_FALSE(fileExists(file("report.txt"))) << k.args.back();
    EXPECT_FALSE(fileExists(file("svctest.pid"))) << k.args.back();
  }
}

TEST_F(ServiceShell, HelpSwitchWritesTheHelpOfRegisteredSettings) {
  Child c = startChild(dir, {dir, "-help", "-text"}, "", {"SVCTEST_HELP=1"});
  ChildGuard guard{c};
  EXPECT_EQ(waitChild(c), 0);
  std::string help = testReadFile(file("cfghelp.txt"));
  EXPECT_NE(help.find("ServiceQueueSize"), std::string::npos) << help;
  EXPECT_FALSE(fileExists(file("report.txt")));
  EXPECT_FALSE(fileExists(file("svctest.pid")));

  // Without registered settings "-help" writes nothing and the run goes on.
  Child d = startChild(dir, {dir, "-help", "-xml"}, "2");
  ChildGuard guard2{d};
  ASSERT_TRUE(waitForFile(file("report.txt")));
  EXPECT_FALSE(fileExists(file("cfghelp.xml")));
  kill(d.pid, SIGTERM);
  EXPECT_EQ(waitChild(d), 0);
}

TEST_F(ServiceShell, MissingRunCallbackReturnsFailure) {
  Child c = startChild(dir, {dir}, "", {"SVCTEST_NO_RUN=1"});
  ChildGuard guard{c};
  EXPECT_EQ(waitChild(c), 256 + SERVICE_ERR_FAILED);
  EXPECT_FALSE(fileExists(file("svctest.lck")));
}

// Switches that change the run: what the run callback then sees.
TEST_F(ServiceShell, SwitchesThatShapeTheRun) {
  std::string sub = testMakeDir("svc_work_sub");
  struct Case {
    std::vector<std::string> args;
    std::string key;
    std::string value;
  } cases[] = {
      {{dir}, "config", "svctest.cfg"},
      {{dir, "-configfile", "other.INI"}, "config", "other.INI"},
      {{dir, "-configfile", "Other.Cfg.bak"}, "config", "Other.Cfg.bak"},
      {{dir, "-configfile", "plain"}, "config", "plain.cfg"},
      {{dir, "-configfile"}, "config", "svctest.cfg"},  // the last argument is not taken
      {{dir, "-oxaport", "5123"}, "oxaport", "5123"},
      {{dir}, "oxaport", "-1"},
      {{dir, "-ulvacomponent"}, "component", "1"},
      {{dir}, "component", "0"},
      {{dir, "-Install"}, "running", "1"},        // another letter case is no switch
      {{dir, "x", "-STARTSERVICE"}, "running", "1"},  // only acted on as the first argument
      {{dir}, "build", "42"},
      {{dir}, "version", "1.2.3"},
  };
  for (const Case &k : cases) {
    std::remove(file("report.txt").c_str());
    Child c = startRunning(k.args);
    ChildGuard guard{c};
    std::string report = testReadFile(file("report.txt"));
    EXPECT_EQ(reportValue(report, k.key), k.value) << report;
    kill(c.pid, SIGTERM);
    EXPECT_EQ(waitChild(c), 0);
  }

  // The first argument names the working directory.
  std::remove(file("report.txt").c_str());
  Child c = startChild(dir, {sub});
  ChildGuard guard{c};
  ASSERT_TRUE(waitForFile(sub + "/report.txt")) << testReadFile(file("err.txt"));
  std::string report = testReadFile(sub + "/report.txt");
  EXPECT_EQ(reportValue(report, "cwd"), sub);
  ASSERT_TRUE(waitForFile(sub + "/svctest.pid"));
  EXPECT_TRUE(fileExists(sub + "/service.log"));
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
  EXPECT_FALSE(fileExists(sub + "/svctest.pid"));
}

TEST_F(ServiceShell, PortSwitchesWritePortInfo) {
  Child c = startRunning({dir, "-oxaport", "5001", "-queryport", "5003", "-serviceport", "-1"});
  ChildGuard guard{c};
  ASSERT_TRUE(waitForFile(file("portinfo.dat")));
  std::string info = testReadFile(file("portinfo.dat"));
  EXPECT_NE(info.find("[Ports]"), std::string::npos) << info;
  EXPECT_NE(info.find("OXAPort=5001"), std::string::npos) << info;
  EXPECT_NE(info.find("QueryPort=5003"), std::string::npos) << info;
  EXPECT_EQ(info.find("IndexPort"), std::string::npos) << info;
  EXPECT_EQ(info.find("ServicePort"), std::string::npos) << info;
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);

  // Every port switch, in the file's own key order; "-serviceport" wins over
  // the configured ServicePort and is written as ServicePort.
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServicePort=7000\n"));
  std::remove(file("report.txt").c_str());
  Child e = startRunning({dir, "-serviceport", "7100", "-indexport", "5002", "-queryport", "5003", "-oxaport", "5001"});
  ChildGuard guard3{e};
  EXPECT_EQ(reportValue(testReadFile(file("report.txt")), "port"), "7100");
  info = testReadFile(file("portinfo.dat"));
  size_t oxa = info.find("OXAPort=5001"), index = info.find("IndexPort=5002"), query = info.find("QueryPort=5003"),
         service = info.find("ServicePort=7100");
  ASSERT_NE(service, std::string::npos) << info;
  ASSERT_NE(oxa, std::string::npos) << info;
  EXPECT_LT(info.find("[Ports]"), oxa) << info;
  EXPECT_LT(oxa, index) << info;
  EXPECT_LT(index, query) << info;
  EXPECT_LT(query, service) << info;
  kill(e.pid, SIGTERM);
  EXPECT_EQ(waitChild(e), 0);
  std::remove(file("svctest.cfg").c_str());

  // A port information file that cannot be written is reported and the start goes on.
  std::remove(file("portinfo.dat").c_str());
  ASSERT_EQ(mkdir(file("portinfo.dat").c_str(), 0755), 0);
  std::remove(file("report.txt").c_str());
  Child f = startRunning({dir, "-oxaport", "5001"});
  ChildGuard guard4{f};
  EXPECT_NE(testReadFile(file("service.log")).find("SERVICE:Error: Failed to write to port info file ./portinfo.dat.\n"),
            std::string::npos)
      << testReadFile(file("service.log"));
  kill(f.pid, SIGTERM);
  EXPECT_EQ(waitChild(f), 0);
  rmdir(file("portinfo.dat").c_str());

  // Without a port switch the file is neither written nor changed.
  ASSERT_TRUE(testWriteFile(file("portinfo.dat"), "kept"));
  std::remove(file("report.txt").c_str());
  Child d = startRunning();
  ChildGuard guard2{d};
  kill(d.pid, SIGTERM);
  EXPECT_EQ(waitChild(d), 0);
  EXPECT_EQ(testReadFile(file("portinfo.dat")), "kept");
}

TEST_F(ServiceShell, ServiceSettings) {
  struct Case {
    std::string settings;
    std::vector<std::string> extraArgs;
    std::vector<std::string> logHas;
    std::string queueSize;
    std::string flags;
    std::string port;
  } cases[] = {
      {"", {}, {"ServicePort is disabled", "Error queue created"}, "2000", "0", "0"},
      {"ServiceQueueSize=-5\n", {}, {"Error queue size is too small, disabling", "Error queue is disabled"}, "0", "0",
       "0"},
      {"ServiceQueueSize=20000\n", {}, {"Error queue size is too big, setting to 10000", "Error queue created"},
       "10000", "0", "0"},
      {"ServicePort=7000\n", {},
       {"Error queue created", "The service control port is not available in this build; ServicePort 7000"}, "2000",
       "1", "7000"},
      {"ServicePort=7000\n", {"-serviceport", "7100"}, {"ServicePort 7100"}, "2000", "1", "7100"},
      {"ServiceWaitForLock=on\n", {}, {"ServicePort is disabled"}, "2000", "0", "0"},
      {"ServicePort=7001\nServiceControlClients=localhost,10.*\n", {},
       {"Performed hostname lookup and converted ServiceControlClients from [localhost,10.*] -> [127.0.0.1,10.*]"},
       "2000", "1", "7001"},
  };
  for (const Case &k : cases) {
    ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\n" + k.settings));
    std::remove(file("report.txt").c_str());
    std::vector<std::string> args = {dir};
    args.insert(args.end(), k.extraArgs.begin(), k.extraArgs.end());
    Child c = startRunning(args);
    ChildGuard guard{c};
    std::string report = testReadFile(file("report.txt"));
    EXPECT_EQ(reportValue(report, "queuesize"), k.queueSize) << k.settings;
    EXPECT_EQ(reportValue(report, "flags"), k.flags) << k.settings;
    EXPECT_EQ(reportValue(report, "port"), k.port) << k.settings;
    std::string log = testReadFile(file("service.log"));
    for (const std::string &line : k.logHas) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    kill(c.pid, SIGTERM);
    EXPECT_EQ(waitChild(c), 0) << k.settings;
  }
}

TEST_F(ServiceShell, InvalidServicePortExitsWithOne) {
  for (const char *port : {"0", "-5"}) {
    ASSERT_TRUE(testWriteFile(file("svctest.cfg"), std::string("[Service]\nServicePort=") + port + "\n"));
    Child c = startChild(dir, {dir});
    ChildGuard guard{c};
    EXPECT_EQ(waitChild(c), 1) << port;
    EXPECT_NE(testReadFile(file("err.txt")).find("Invalid ServicePort. Exiting"), std::string::npos) << port;
    EXPECT_FALSE(fileExists(file("report.txt"))) << port;
    EXPECT_FALSE(fileExists(file("svctest.lck"))) << port;  // ended before the lock
  }
}

TEST_F(ServiceShell, PauseContinueAndStopRequests) {
  Child c = startRunning();
  ChildGuard guard{c};
  ASSERT_TRUE(sendCommand(c, "pause"));
  ASSERT_TRUE(waitForFile(file("state.txt")));
  for (int i = 0; i < 2000 && testReadFile(file("state.txt")).find("pauses=1") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testReadFile(file("state.txt")), "running=1 paused=1 pauses=1 continues=0 stops=0\n");
  ASSERT_TRUE(sendCommand(c, "continue"));
  for (int i = 0; i < 2000 && testReadFile(file("state.txt")).find("continues=1") == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testReadFile(file("state.txt")), "running=1 paused=0 pauses=1 continues=1 stops=0\n");

  ASSERT_TRUE(sendCommand(c, "stop"));
  EXPECT_EQ(waitChild(c), 0);
  EXPECT_FALSE(fileExists(file("svctest.pid")));
  EXPECT_NE(testReadFile(file("service.log")).find("Shutting down..."), std::string::npos);
  std::string events = testReadFile(file("syslog.txt"));
  EXPECT_NE(events.find("svctest service paused"), std::string::npos) << events;
  EXPECT_NE(events.find("svctest service continued"), std::string::npos) << events;
}

TEST_F(ServiceShell, StopWaitsForTheStoppedPoll) {
  Child c = startChild(dir, {dir}, "", {"SVCTEST_POLLS=3"});
  ChildGuard guard{c};
  ASSERT_TRUE(waitForFile(file("report.txt")));
  ASSERT_TRUE(waitForFile(file("svctest.pid")));
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
  // The stop went on polling until the third call answered, and only then
  // did the service count as stopped.
  EXPECT_EQ(testReadFile(file("polls.txt")), "polls=3 running=0\n");
  EXPECT_FALSE(fileExists(file("svctest.pid")));
  EXPECT_NE(testReadFile(file("syslog.txt")).find("svctest service stopped"), std::string::npos);
}

TEST_F(ServiceShell, ServiceExitRemovesThePidFileAndKeepsTheCode) {
  // Code 0 outside a service manager asks none to stop and ends with 0.
  for (int code : {3, 0}) {
    std::remove(file("report.txt").c_str());
    Child c = startRunning();
    ChildGuard guard{c};
    ASSERT_TRUE(waitForFile(file("svctest.pid")));
    ASSERT_TRUE(sendCommand(c, "exit " + std::to_string(code)));
    EXPECT_EQ(waitChild(c), code);
    EXPECT_FALSE(fileExists(file("svctest.pid"))) << code;
  }
}

TEST_F(ServiceShell, ErrorQueueDropsTheOldestWhenFull) {
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceQueueSize=3\n"));
  Child c = startRunning();
  ChildGuard guard{c};
  for (const char *m : {"A", "B", "C", "D"}) {
    std::remove(file("queue.txt").c_str());
    ASSERT_TRUE(sendCommand(c, std::string("error ") + m));
    ASSERT_TRUE(waitForFile(file("queue.txt")));
    EXPECT_EQ(testReadFile(file("queue.txt")), "1\ncleared\n") << m;
  }
  std::remove(file("queue.txt").c_str());
  ASSERT_TRUE(sendCommand(c, "drain"));
  ASSERT_TRUE(waitForFile(file("queue.txt")));
  EXPECT_EQ(testReadFile(file("queue.txt")), "B\nC\nD\n");
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
}

TEST_F(ServiceShell, ErrorLevelLogLinesReachTheErrorQueue) {
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceQueueSize=5\n"));
  Child c = startRunning();
  ChildGuard guard{c};
  ASSERT_TRUE(sendCommand(c, "logerror disk full"));
  ASSERT_TRUE(waitForFile(file("queue.txt")));
  std::remove(file("queue.txt").c_str());
  ASSERT_TRUE(sendCommand(c, "drain"));
  ASSERT_TRUE(waitForFile(file("queue.txt")));
  std::string queued = testReadFile(file("queue.txt"));
  EXPECT_NE(queued.find("disk full"), std::string::npos) << queued;
  EXPECT_NE(testReadFile(file("app.log")).find("disk full"), std::string::npos);
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
}

// Runs a command whose answer the child writes into queue.txt.
std::string askChild(const Child &c, const std::string &cmd) {
  std::string path = c.dir + "/queue.txt";
  std::remove(path.c_str());
  if (!sendCommand(c, cmd) || !waitForFile(path)) return "<no answer>";
  return testReadFile(path);
}

TEST_F(ServiceShell, ReadServicePortFallsBackToZelIniForZelProducts) {
  Child c = startRunning();
  ChildGuard guard{c};
  EXPECT_EQ(askChild(c, "readport"), "-1\n");
  ASSERT_TRUE(testWriteFile(file("ZEL.INI"), "[Service]\nServicePort=4321\n"));
  EXPECT_EQ(askChild(c, "readport"), "4321\n");
  EXPECT_NE(testReadFile(file("service.log")).find("Error cannot find config file svctest.cfg, trying ZEL.INI."),
            std::string::npos);
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServicePort=99\n"));
  EXPECT_EQ(askChild(c, "readport"), "99\n");
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
}

TEST_F(ServiceShell, ProductSubtypeNeedsItsConfiguredKey) {
  const uint32_t words[4] = {0x1234567u, 0x89abcdeu, 0x13579bdu, 0x2468aceu};
  TeaKey *key = nullptr;
  ASSERT_EQ(teaKeyCreate(&key, words), 1);
  char *blob = nullptr;
  ASSERT_EQ(teaEncryptString(key, "Enterprise", &blob), 0);
  teaKeyDestroy(&key);
  ASSERT_TRUE(testWriteFile(file("type.dat"), blob));
  std::free(blob);

  Child c = startRunning();
  ChildGuard guard{c};
  EXPECT_EQ(askChild(c, "subtype"), "0:\n");  // no key configured, none built in
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceSubtypeKey=19088743,144358622,20281789,38177486\n"));
  EXPECT_EQ(askChild(c, "subtype"), "1:Enterprise\n");
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceSubtypeKey=1,2,3,4\n"));
  EXPECT_EQ(askChild(c, "subtype").substr(0, 2), "0:");
  std::remove(file("type.dat").c_str());
  ASSERT_TRUE(testWriteFile(file("svctest.cfg"), "[Service]\nServiceSubtypeKey=19088743,144358622,20281789,38177486\n"));
  EXPECT_EQ(askChild(c, "subtype"), "0:\n");
  kill(c.pid, SIGTERM);
  EXPECT_EQ(waitChild(c), 0);
}

// ---- In-process ----

TEST(ServiceShellInProcess, CreateCallbacksAndDefaults) {
  EXPECT_EQ(serviceCreateCallbacks(nullptr), SERVICE_ERR_ARGUMENT);
  ServiceCallbacks *t = nullptr;
  ASSERT_EQ(serviceCreateCallbacks(&t), SERVICE_OK);
  EXPECT_EQ(t->run, nullptr);
  EXPECT_EQ(t->flags, 0);
  std::free(t);

  EXPECT_EQ(serviceGetPort(), -1);  // no table before serviceMain
  EXPECT_EQ(serviceGetOxaPortOverride(), -1);
  EXPECT_EQ(serviceIsRunning(), 1);  // no stop has completed
  EXPECT_EQ(serviceIsPaused(), 0);

  char *name = nullptr;
  EXPECT_EQ(serviceConfigFileName(nullptr, &name), SERVICE_ERR_ARGUMENT);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(serviceConfigFileName("", &name), SERVICE_ERR_ARGUMENT);
  ASSERT_EQ(serviceConfigFileName("prog", &name), SERVICE_OK);
  EXPECT_STREQ(name, "prog.cfg");
  std::free(name);
}

TEST(ServiceShellInProcess, ErrorQueueWithoutQueueLeavesTheMessage) {
  EXPECT_FALSE(serviceErrorQueuePresent());
  char *message = strdup("an error");
  EXPECT_EQ(serviceErrorQueuePut(&message), 0);
  EXPECT_STREQ(message, "an error");
  std::free(message);
  char *none = nullptr;
  EXPECT_EQ(serviceErrorQueuePut(&none), 0);
  EXPECT_EQ(serviceErrorQueuePut(nullptr), 0);
}

TEST(ServiceShellInProcess, SaveConfigAsAndOpenConfigRoundTrip) {
  std::string dir = testMakeDir("svc_saveas");
  std::string path = dir + "/saved.cfg";
  ConfigFile *cfg = nullptr;
  ASSERT_EQ(configCreateEmpty(&cfg, (dir + "/first.cfg").c_str()), 0);
  ASSERT_EQ(configSetLong(cfg, "Service", "ServicePort", 6123), 0);
  EXPECT_EQ(serviceSaveConfigAs(cfg, path.c_str()), 0);
  configFree(&cfg);

  ConfigFile *back = nullptr;
  ASSERT_EQ(serviceOpenConfig(&back, path.c_str(), 0), 0);
  ASSERT_NE(back, nullptr);
  int32_t port = 0;
  configGetLong(back, "Service", "ServicePort", &port, -1);
  EXPECT_EQ(port, 6123);
  configFree(&back);

  // A missing file is the open's error; no "ZEL.INI" is tried without such a product.
  ConfigFile *none = nullptr;
  EXPECT_NE(serviceOpenConfig(&none, (dir + "/missing.cfg").c_str(), 0), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(ServiceShellInProcess, LockIsHeldSeesAnotherOpenFilesLock) {
  std::string dir = testMakeDir("svc_lockheld");
  std::string base = dir + "/app";
  EXPECT_EQ(serviceLockIsHeld(""), 1);
  EXPECT_EQ(serviceLockIsHeld(nullptr), 1);
  EXPECT_EQ(serviceLockIsHeld(base.c_str()), 0);  // creates an empty file when missing
  EXPECT_TRUE(fileExists(base + ".lck"));

  FILE *holder = fileOpen((base + ".lck").c_str(), "r+b");
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(fileTryLock(holder), 1);
  EXPECT_EQ(serviceLockIsHeld(base.c_str()), 1);
  EXPECT_EQ(serviceLockIsHeld(base.c_str()), 1);  // the test's own stream did not drop the holder's lock
  fileUnlock(holder, 0);
  EXPECT_EQ(serviceLockIsHeld(base.c_str()), 0);
  std::fclose(holder);
}

}  // namespace

namespace {

TEST(ServiceShellInProcess, PrintfBeforeTheServiceLogAppendsDirectly) {
  std::string dir = testMakeDir("svc_printf");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ASSERT_TRUE(testWriteFile(dir + "/service.log", "earlier\n"));
  servicePrintf("hello %d", 5);
  servicePrintf("%s", "second");
  ASSERT_EQ(chdir(old), 0);
  std::string log = testReadFile(dir + "/service.log");
  // "DD/MM/YYYY  HH:MM:SS SERVICE:message"
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log.compare(0, 8, "earlier\n"), 0);
  std::string first = log.substr(8, log.find('\n', 8) - 8);
  ASSERT_EQ(first.size(), std::string("19/12/2026  00:45:09 SERVICE:hello 5").size()) << first;
  EXPECT_EQ(first[2], '/');
  EXPECT_EQ(first.substr(20), " SERVICE:hello 5");
  EXPECT_NE(log.find(" SERVICE:second\n"), std::string::npos);
}

// Last in the file: it ends the running state of this process.
TEST(ServiceShellInProcess, StateFlagsWithoutAnApplication) {
  servicePause();
  EXPECT_EQ(serviceIsPaused(), 1);
  serviceContinue();
  EXPECT_EQ(serviceIsPaused(), 0);
  EXPECT_EQ(serviceStop(), SERVICE_OK);
  EXPECT_EQ(serviceIsRunning(), 0);
}

}  // namespace
