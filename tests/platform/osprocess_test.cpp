/*
 * Starts real programs through the osProcess calls and checks the results from outside, by exit
 * codes, files the children write and entries in /proc. A waitable child is collected with
 * osProcessWait, while one spawned without that flag has to vanish by itself. Tests that leave a
 * child running kill it and then wait for it, because hasChildren looks at the whole process and
 * would count leftovers. The last test compares the library's command line text with a Python
 * reference, using a helper program as the child.
 */
#include "platform/osprocess.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/oserror.h"
#include "platform/osthread.h"
#include "platform/ostime.h"
#include "support/testutil.h"

namespace {

// 1 when this process has a child left to reap (a zombie or a runner).
bool hasChildren() {
  int status;
  // A running child gives 0 and a zombie gives its pid, which this call also reaps; -1 with ECHILD
  // is the one answer that means no child at all.
  return waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD;
}

}  // namespace

TEST(OsProcess, MissingProgramFailsCleanly) {
  int64_t pid = 12345;
  EXPECT_EQ(osProcessSpawn("/nonexistent/program", nullptr, nullptr, 0, &pid), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), ENOENT);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(pid, 12345);  // untouched
  // A bare name takes the PATH search, and the failure must still come back from the spawn call
  // rather than as an exit code.
  EXPECT_EQ(osProcessSpawn("no-such-program-here", nullptr, nullptr, OS_SPAWN_SEARCH_PATH | OS_SPAWN_WAITABLE, &pid),
            OS_ERR_SYSTEM);
  EXPECT_FALSE(hasChildren());  // no zombie left
  EXPECT_EQ(osProcessSpawn(nullptr, nullptr, nullptr, 0, nullptr), OS_ERR_ARG);
}

TEST(OsProcess, RealProgramRunsWithTheExactArguments) {
  std::string out = testTempDir() + "/args.txt";
  // printf repeats its format for each argument, so each one lands in its own brackets. Field 6 of
  // /proc/PID/stat is the session id, and $$ is the shell's own pid.
  const std::string script = "printf '[%s]' \"$@\" > \"$OUT\"; printf '\\nsid=' >> \"$OUT\"; cut -d' ' -f6 /proc/$$/stat >> \"$OUT\"";
  std::string envOut = "OUT=" + out;
  // After -c and the script, the next word becomes $0, so "$@" starts at "one two". The empty
  // string and the shell characters would change or vanish if anything parsed the list again.
  const char *argv[] = {"/bin/sh", "-c", script.c_str(), "sh", "one two", "$HOME", "'quoted'", "", "a;b|c", nullptr};
  const char *envp[] = {envOut.c_str(), "PATH=/usr/bin:/bin", nullptr};
  int64_t pid = 0;
  ASSERT_EQ(osProcessSpawn("/bin/sh", argv, envp, OS_SPAWN_WAITABLE, &pid), OS_OK);
  int code = -1;
  ASSERT_EQ(osProcessWait(pid, 10000, &code), OS_OK);
  EXPECT_EQ(code, 0);
  std::string text = testReadFile(out);
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, nl), "[one two][$HOME]['quoted'][][a;b|c]");
  // It runs in a session of its own: its session id is its own pid.
  EXPECT_EQ(text.substr(nl + 1), "sid=" + std::to_string(pid) + "\n");
}

TEST(OsProcess, ChildInheritsOnlyNullStandardFiles) {
  // A descriptor without close-on-exec must not reach the child either.
  int leak = open("/dev/zero", O_RDONLY);
  // open returns the lowest free number, so 3 or more means it cannot be mistaken for a standard
  // file in the listing.
  ASSERT_GE(leak, 3);
  const char *argv[] = {"/bin/sleep", "10", nullptr};
  int64_t pid = 0;
  ASSERT_EQ(osProcessSpawn("/bin/sleep", argv, nullptr, OS_SPAWN_WAITABLE, &pid), OS_OK);
  close(leak);
  // Look at the running child's descriptor table from outside. While the
  // program starts it may briefly hold files of its own (locale data): look
  // again until the table settles; an inherited descriptor never goes away.
  const std::string expected = "0=/dev/null\n1=/dev/null\n2=/dev/null\n";
  // The shell expands * in sorted order, which lets the listing be compared as one string.
  const std::string list = "cd /proc/" + std::to_string(pid) + "/fd && for f in *; do echo $f=$(readlink $f); done";
  std::string listing;
  int64_t end = osTimeMonotonicMs() + 2000;
  for (;;) {
    testRunCommand(list, &listing);
    if (listing == expected || osTimeMonotonicMs() > end) break;
    osThreadSleep(10);
  }
  // Kill and collect before checking the listing, so a mismatch does not leave the sleep running.
  kill(static_cast<pid_t>(pid), SIGKILL);
  ASSERT_EQ(osProcessWait(pid, OS_INFINITE, nullptr), OS_OK);
  EXPECT_EQ(listing, expected);
}

TEST(OsProcess, DetachedChildIsReaped) {
  const char *argv[] = {"/bin/true", nullptr};
  int64_t pid = 0;
  ASSERT_EQ(osProcessSpawn("/bin/true", argv, nullptr, 0, &pid), OS_OK);
  // No wait call is made for this child, so poll until its pid is gone, for at most 10 seconds.
  int64_t end = osTimeMonotonicMs() + 10000;
  while (osProcessExists(pid) && osTimeMonotonicMs() < end) osThreadSleep(5);
  EXPECT_EQ(osProcessExists(pid), 0);  // reaped: not even a zombie
}

TEST(OsProcess, WaitTimesOutWhileTheChildRuns) {
  const char *argv[] = {"/bin/sleep", "5", nullptr};
  int64_t pid = 0;
  ASSERT_EQ(osProcessSpawn("/bin/sleep", argv, nullptr, OS_SPAWN_WAITABLE, &pid), OS_OK);
  // A timeout must leave the child running and still waitable; the second wait below depends on
  // that.
  EXPECT_EQ(osProcessWait(pid, 20, nullptr), OS_ERR_TIMEOUT);
  EXPECT_EQ(osProcessExists(pid), 1);
  kill(static_cast<pid_t>(pid), SIGKILL);
  int code = 0;
  ASSERT_EQ(osProcessWait(pid, OS_INFINITE, &code), OS_OK);
  // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
  EXPECT_EQ(code, 128 + SIGKILL);
}

TEST(OsProcess, OwnIdExecutableAndCommandLine) {
  EXPECT_EQ(osProcessGetId(), static_cast<int64_t>(getpid()));
  char *exe = nullptr;
  ASSERT_EQ(osProcessGetExePath(&exe), OS_OK);
  EXPECT_NE(std::string(exe).find("platform_osprocess_test"), std::string::npos);
  int argc = 0;
  char **argv = nullptr;
  ASSERT_EQ(osProcessGetArgs(&argc, &argv), OS_OK);
  ASSERT_GE(argc, 1);
  EXPECT_NE(std::string(argv[0]).find("platform_osprocess_test"), std::string::npos);
  EXPECT_EQ(argv[argc], nullptr);
  char *line = nullptr;
  ASSERT_EQ(osProcessGetCommandLine(&line), OS_OK);
  // rfind from position 0 is a "starts with" test. It needs argv, so it comes before the arguments
  // are freed.
  EXPECT_EQ(std::string(line).rfind(argv[0], 0), 0u);
  osProcessFreeArgs(&argv);
  EXPECT_EQ(argv, nullptr);
  free(exe);
  free(line);
}

TEST(OsProcess, CommandLineIsQuotedLikeTheMicrosoftRuntimeQuotesIt) {
  // The reference is Python's list2cmdline, which implements those rules.
  const char *args[] = {"two words", "", "plain", "tab\there", "say \"hi\"", "C:\\my dir\\", "a\\\"b",
                        "back\\slash", "trail\\", "\\\\\"", nullptr};
  std::string helper = testBinPath("osprocess_cmdline");
  std::string ours = testTempDir() + "/cmdline.txt", reference = testTempDir() + "/list2cmdline.txt";
  std::vector<const char *> argv = {helper.c_str(), ours.c_str()};
  std::vector<const char *> pyArgv = {"python3", "-c",
                                      "import subprocess, sys\n"
                                      "open(sys.argv[1], 'w').write(subprocess.list2cmdline(sys.argv[2:]))",
                                      reference.c_str()};
  for (const char **a = args; *a; ++a) {
    argv.push_back(*a);
    pyArgv.push_back(*a);
  }
  argv.push_back(nullptr);
  pyArgv.push_back(nullptr);
  int64_t pid = 0;
  int code = -1;
  ASSERT_EQ(osProcessSpawn(helper.c_str(), argv.data(), nullptr, OS_SPAWN_WAITABLE, &pid), OS_OK);
  ASSERT_EQ(osProcessWait(pid, 60000, &code), OS_OK);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(osProcessSpawn("python3", pyArgv.data(), nullptr, OS_SPAWN_WAITABLE | OS_SPAWN_SEARCH_PATH, &pid), OS_OK);
  ASSERT_EQ(osProcessWait(pid, 60000, &code), OS_OK);
  ASSERT_EQ(code, 0);
  std::string expected = testReadFile(reference);
  ASSERT_FALSE(expected.empty());
  // The helper reports its whole command line, so its own path and the output path come before the
  // shared arguments. Python drops its output path with argv[2:].
  EXPECT_EQ(testReadFile(ours), helper + " " + ours + " " + expected);
  EXPECT_NE(expected.find(R"("say \"hi\"")"), std::string::npos) << expected;  // the reference did quote
}
