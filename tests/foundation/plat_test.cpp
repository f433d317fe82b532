/*
 * Tests the platform layer: start-up, per-thread context, the configuration lock, threads,
 * argument and version helpers, process start, memory status and byte order. What fits in one
 * process is called directly and its result compared. A version request can end its process and a
 * spawned child must report on itself, so those tests run a separate helper program and compare
 * its exit code, its output or the record file it writes. Thread tests park their thread at a gate
 * on the test's own stack, so the thread must be done with the gate before the test returns.
 */
#include "foundation/plat.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "service/globallog.h"
#include "support/testutil.h"

namespace {

std::string helper() { return testBinPath("foundation_plat_helper"); }

// Waits (briefly, polling) for a file that another process writes.
std::string waitForFile(const std::string &path) {
  // At most 500 polls of 10 ms, about five seconds, so a child that never writes makes the test
  // fail instead of hang.
  for (int i = 0; i < 500; ++i) {
    // The name alone proves a complete record: the helper writes to a .part file, closes it and
    // only then renames it.
    if (std::filesystem::exists(path)) return testReadFile(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A record is never empty, so an empty string tells the caller that the time ran out.
  return std::string();
}

}  // namespace

TEST(PlatInit, RunsOnceAndThreadContextStartsEmptyInEveryThread) {
  EXPECT_EQ(morvendaInit(), 0);
  EXPECT_EQ(morvendaInit(), 0);
  int mine = 1;
  EXPECT_EQ(threadSetContext(&mine), &mine);
  EXPECT_EQ(threadGetContext(), &mine);
  // Starts non-null, so the null expected later proves that the new thread really read an empty
  // context.
  void *seen = &mine;
  void *afterSet = nullptr;
  int theirs = 2;
  // The join puts the thread's writes before the checks below, so seen and afterSet need not be
  // atomic.
  std::thread([&] {
    seen = threadGetContext();
    threadSetContext(&theirs);
    afterSet = threadGetContext();
  }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(afterSet, &theirs);
  EXPECT_EQ(threadGetContext(), &mine);
  // The context points at a local variable, so it is cleared before that variable goes out of
  // scope.
  threadSetContext(nullptr);
}

TEST(PlatInit, BrokenPipeIsAnErrorNotTheEndOfTheProcess) {
  morvendaInit();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write raises SIGPIPE, whose default action ends the process. Getting as
  // far as the EPIPE check depends on morvendaInit having changed that.
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
}

TEST(PlatInit, ConfigLockIsReentrantAndExcludesOtherThreads) {
  platConfigLock();
  platConfigLock();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    platConfigLock();
    entered = true;
    platConfigUnlock();
  });
  // Two locks are held and this releases one, so the other thread must still be kept out.
  platConfigUnlock();
  // The pause gives the other thread time to enter wrongly. A slow start of that thread cannot
  // fail the test, as entered is then false as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  platConfigUnlock();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(morvendaShutDown(), 0);
}

namespace {

struct Gate {
  std::promise<void> open;
  // Built from open, so it must be declared after it: members are initialised in order of
  // declaration.
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<bool> finished{false};
  // Not atomic: the thread writes it before it waits at the gate, and the test reads it only after
  // threadWait has seen the thread end.
  size_t stackSize = 0;
};

// Records its own stack size, then blocks until the test opens the gate, so a test can check
// things while the thread is certain to be still running.
uint32_t gatedThread(void *p) {
  Gate *g = static_cast<Gate *>(p);
  pthread_attr_t attr;
  // Asks for the attributes of the running thread, which shows the stack it really got. If the
  // call fails, stackSize stays 0 and the size check in the test fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &g->stackSize);
    pthread_attr_destroy(&attr);
  }
  g->opened.wait();
  // The last access to the gate. A test that has closed its handle watches this flag to learn when
  // the gate may go out of scope.
  g->finished = true;
  return 7;
}

}  // namespace

TEST(PlatThread, CreateWaitWithTimeOutAndClose) {
  ThreadAttr attr;
  // 4u << 20 is 4194304 bytes of stack. With 1 as the last argument threadCreate stores an id; the
  // next test passes 0 and its id stays untouched.
  EXPECT_EQ(threadAttrInit(&attr, 4u << 20, 1), 1);
  Gate gate;
  ThreadHandle *handle = nullptr;
  uint32_t id = 0;
  ASSERT_EQ(threadCreate(&attr, gatedThread, &gate, &handle, &id), 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(id, 0u);
  // A time-out is not a failure of the wait; the thread still runs.
  EXPECT_EQ(threadWait(handle, nullptr, 20), 1);
  // threadWait answers 1 for a time-out and for a finished thread alike, so only this flag tells
  // the two apart.
  EXPECT_FALSE(gate.finished);
  gate.open.set_value();
  // Here 0 means no time limit: the thread must have finished by the time the call returns, though
  // the gate was opened only just before.
  EXPECT_EQ(threadWait(handle, nullptr, 0), 1);
  EXPECT_TRUE(gate.finished);
  EXPECT_EQ(threadWait(handle, nullptr, 0), 1);  // waiting again is fine
  // At least the size asked for, as the system may provide more.
  EXPECT_GE(gate.stackSize, size_t{4} << 20);
  EXPECT_EQ(threadCloseHandle(handle), 1);
  EXPECT_EQ(threadAttrDestroy(&attr), 1);
  EXPECT_EQ(threadAttrDestroy(), 1);
  EXPECT_EQ(threadWait(nullptr, nullptr, 10), 0);
}

TEST(PlatThread, OtherModesLeaveTheIdAndClosingLetsTheThreadRunOn) {
  ThreadAttr attr;
  threadAttrInit(&attr, 0, 0);
  Gate gate;
  ThreadHandle *handle = nullptr;
  uint32_t id = 12345;
  ASSERT_EQ(threadCreate(&attr, gatedThread, &gate, &handle, &id), 1);
  EXPECT_EQ(id, 12345u);
  // The thread is still held at the gate here. Once the handle is gone it cannot be waited for, so
  // the loop below polls the flag for up to about five seconds.
  EXPECT_EQ(threadCloseHandle(handle), 1);
  gate.open.set_value();
  for (int i = 0; i < 500 && !gate.finished; ++i) platSleep(10);
  EXPECT_TRUE(gate.finished);
  EXPECT_EQ(threadCreate(&attr, nullptr, nullptr, &handle, nullptr), 0);
}

TEST(PlatArgs, FindArgTable) {
  char prog[] = "prog", version[] = "-version", other[] = "-x", longer[] = "--version-full";
  char *withSwitch[] = {prog, version, nullptr};
  char *without[] = {prog, other, nullptr};
  char *third[] = {prog, other, longer, nullptr};
  char *alone[] = {version, nullptr};
  // The result is the index of the match, or 0 for none, so a caller cannot tell a match in
  // argument 0 from no match.
  EXPECT_EQ(platFindArg(2, withSwitch, "-version"), 1);
  EXPECT_EQ(platFindArg(2, without, "-version"), 0);
  // Part of an argument is enough: "--version-full" contains "-version" from its second character
  // on.
  EXPECT_EQ(platFindArg(3, third, "-version"), 2);
  EXPECT_EQ(platFindArg(1, alone, "-version"), 0);    // fewer than two arguments
  EXPECT_EQ(platFindArg(2, withSwitch, "prog"), 0);   // argument 0 counts, and its index is 0
  // Without a vector the process's own command line is searched.
  EXPECT_EQ(platFindArg(0, nullptr, "foundation_plat_test"), -1);
  EXPECT_EQ(platFindArg(0, withSwitch, "\x7f-absent-\x7f"), 0);
}

TEST(PlatArgs, ProgramNameTable) {
  // Two cuts are expected: everything up to the last slash of either kind, then everything from
  // ".exe" on in any letter case, even inside a longer ending. So "a.exe.bak" gives "a" and
  // "name.exec" gives "name".
  struct {
    const char *path;
    const char *name;
  } cases[] = {{"C:\\dir\\Tool.EXE", "Tool"},   {"/usr/local/bin/engine", "engine"}, {"rel/dir\\mixed.exe", "mixed"},
               {"a.exe.bak", "a"},            {"plain", "plain"},                  {"dir/", ""},
               {"x.ExE", "x"},                {"name.exec", "name"}};
  for (const auto &c : cases) {
    // Filled beforehand so that the "dir/" row, whose name is empty, fails if the buffer is left
    // untouched.
    char out[PLAT_NAME_SIZE] = "junk";
    EXPECT_EQ(platProgramName(out, c.path), 1) << c.path;
    EXPECT_STREQ(out, c.name) << c.path;
  }
  char out[PLAT_NAME_SIZE];
  // A null path means the running program itself, whereas the empty path at the end is refused
  // with 0.
  EXPECT_EQ(platProgramName(out, nullptr), 1);
  EXPECT_STREQ(out, "foundation_plat_test");
  // A name longer than the buffer is cut to PLAT_NAME_SIZE - 1 characters plus the terminator, and
  // still counts as success.
  std::string huge(1000, 'n');
  EXPECT_EQ(platProgramName(out, huge.c_str()), 1);
  EXPECT_EQ(strlen(out), size_t{PLAT_NAME_SIZE - 1});
  EXPECT_EQ(platProgramName(nullptr, "x"), 0);
  EXPECT_EQ(platProgramName(out, ""), 0);
}

TEST(PlatVersion, RevisionFromKeywordTable) {
  // Header and Id keywords yield the text between the hash and the closing " $": "#42 $" gives
  // "42", and "# $" gives an empty string, not null. Another keyword or a missing end gives null.
  // Plain text yields its leading digits if they form a positive number.
  struct {
    const char *in;
    const char *out;  // NULL: no result
  } cases[] = {{"$Header: //depot/src/main.cpp#42 $", "42"},
               {"$Id: //depot/x.cpp#7 $", "7"},
               {"$Id: //depot/x.cpp# $", ""},
               {"$Id: no hash $", nullptr},
               {"$Revision: #5 $", nullptr},
               {"$Id: #5", nullptr},
               {"17", "17"},
               {"12abc", "12"},
               {"0", nullptr},
               {"-3", nullptr},
               {"abc", nullptr},
               {"", nullptr},
               {nullptr, nullptr}};
  for (const auto &c : cases) {
    char *r = platRevisionFromKeyword(c.in);
    if (c.out) {
      ASSERT_NE(r, nullptr) << (c.in ? c.in : "NULL");
      EXPECT_STREQ(r, c.out);
    } else {
      EXPECT_EQ(r, nullptr) << (c.in ? c.in : "NULL");
    }
    // The caller owns the returned string; for the null rows free does nothing.
    free(r);
  }
}

TEST(PlatVersion, VersionLine) {
  char prog[] = "C:\\bin\\engine.exe";
  char *argv[] = {prog, nullptr};
  char line[PLAT_VERSION_LINE_SIZE];
  // A missing part is shown as x: "4.5" without a revision gives v4.5.x, and revision 9 without a
  // version gives vx.9.
  EXPECT_EQ(platVersionLine(1, argv, "4.5", nullptr, line), 1);
  EXPECT_STREQ(line, "engine v4.5.x\n");
  platVersionLine(1, argv, nullptr, "$Id: //a/b.cpp#9 $", line);
  EXPECT_STREQ(line, "engine vx.9\n");
  platVersionLine(1, argv, "4.5.1", "23", line);
  EXPECT_STREQ(line, "engine v4.5.1.23\n");
  EXPECT_EQ(platVersionLine(1, argv, "1", nullptr, nullptr), 0);
}

TEST(PlatVersion, RequestWithoutSwitchWritesTheLogOrNothing) {
  char prog[] = "/opt/tamrix/engine", other[] = "-x";
  char *argv[] = {prog, other, nullptr};
  EXPECT_EQ(platVersionRequest(2, argv, nullptr, "4.5.1", "5", nullptr), 0);
  std::string log = testTempDir() + "/version.log";
  ASSERT_TRUE(testWriteFile(log, "earlier\n"));
  EXPECT_EQ(platVersionRequest(2, argv, nullptr, "4.5.1", "5", log.c_str()), 1);
  std::string text = testReadFile(log);
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u);  // kept
  // Only the part from the colon on is compared; what the log line puts before it is left open.
  EXPECT_NE(text.find(":engine v4.5.1.5\n"), std::string::npos);
}

TEST(PlatProcess, VersionSwitchPrintsTheLineAndExitsWithZero) {
  std::string out;
  EXPECT_EQ(testRunCommand(helper() + " -version", &out), 0);
  EXPECT_EQ(out, "foundation_plat_helper v4.5.1.17\n");
  // 5 is the helper's own exit code, reached only when platVersionRequest returns instead of
  // ending the process.
  EXPECT_EQ(testRunCommand(helper() + " other", &out), 5);
  EXPECT_EQ(out, "no version request (0)\n");
}

TEST(PlatProcess, VersionRequestParameterWritesThePage) {
  std::string out;
  // The helper would exit with 3 if the call returned, so 0 shows that the request itself ended
  // the process.
  EXPECT_EQ(testRunCommand(helper() + " request", &out), 0);
  EXPECT_EQ(out,
            "Content-Type: text/html\n\n<html><head><title>Morvenda Product Version Request</title><head>"
            "<body>foundation_plat_helper v4.5.1.17\n</body></html>");
}

TEST(PlatProcess, SpawnedChildRunsWithTheGivenArgumentsAndNoShell) {
  std::string dir = testMakeDir("spawn");
  std::string outFile = dir + "/record.txt";
  // This file appears only if a shell expands one of the two touch arguments below.
  std::string injected = dir + "/INJECTED";
  std::string program = helper();
  std::string sub = "$(touch " + injected + ")";
  std::string back = "`touch " + injected + "`";
  std::vector<std::string> args = {program, "record", outFile, "a b", "", sub, back, "semi;colon", "quote\"d", "tab\there"};
  // Holds pointers into the strings of args, so args must stay unchanged until the spawn.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char var[] = "PLAT_HELPER_VAR=given env";
  char *env[] = {var, nullptr};
  ASSERT_EQ(platSpawnProcess(argv.data(), env), 1);
  std::string text = waitForFile(outFile);
  // The helper records from argv[2] on, so the output path comes first. The empty argument shows
  // as a bare "arg:" line.
  EXPECT_EQ(text, "arg:" + outFile + "\narg:a b\narg:\narg:" + sub + "\narg:" + back +
                      "\narg:semi;colon\narg:quote\"d\narg:tab\there\nvar:given env\nsession leader:yes\n"
                      "fd0:/dev/null\nfd1:/dev/null\nfd2:/dev/null\n");
  // A shell would have expanded the arguments before starting the helper, so once the record
  // exists this check is not too early.
  EXPECT_FALSE(std::filesystem::exists(injected));

  // Without an environment list the child gets this process's own.
  setenv("PLAT_HELPER_VAR", "inherited", 1);
  std::string second = dir + "/second.txt";
  std::string recordWord = "record";
  char *argv2[] = {program.data(), recordWord.data(), second.data(), nullptr};
  ASSERT_EQ(platSpawnProcess(argv2, nullptr), 1);
  // Removed as soon as the call returns, so the child must have received its environment by then.
  unsetenv("PLAT_HELPER_VAR");
  EXPECT_NE(waitForFile(second).find("var:inherited\n"), std::string::npos);
}

TEST(PlatProcess, SpawnFailures) {
  std::string missing = testTempDir() + "/no-such-program";
  char *argv[] = {missing.data(), nullptr};
  EXPECT_EQ(platSpawnProcess(argv, nullptr), 0);
  char empty[] = "";
  char *argvEmpty[] = {empty, nullptr};
  EXPECT_EQ(platSpawnProcess(argvEmpty, nullptr), 0);
  char *none[] = {nullptr};
  EXPECT_EQ(platSpawnProcess(none, nullptr), 0);
  EXPECT_EQ(platSpawnProcess(nullptr, nullptr), 0);
  // A bare name is not looked up in $PATH.
  char sh[] = "sh";
  char *bare[] = {sh, nullptr};
  EXPECT_EQ(platSpawnProcess(bare, nullptr), 0);
}

TEST(PlatSystem, MemoryStatusAgreesWithProcMeminfo) {
  MemoryStatus *m = nullptr;
  ASSERT_EQ(platGetMemoryStatus(&m), 1);
  ASSERT_NE(m, nullptr);
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t totalKb = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> totalKb;
      break;
    }
    // Skips the rest of the line, with key as scratch space, so the next read starts at a field
    // name.
    std::getline(in, key);
  }
  // The file counts in kB and totalPhys in bytes. With 2048000 kB, totalPhysKb is 2048000 and
  // totalPhysMb 2000.
  EXPECT_EQ(m->totalPhys / 1024, totalKb);
  EXPECT_EQ(m->totalPhysKb, totalKb);
  EXPECT_EQ(m->totalPhysMb, totalKb / 1024);
  EXPECT_LE(m->availPhys, m->totalPhys);
  EXPECT_EQ(m->availPhysMb, m->availPhys / 1024 / 1024);
  EXPECT_LE(m->memoryLoad, 100u);
  EXPECT_GE(m->totalPageFile, m->totalPhys);
  EXPECT_EQ(m->availExtendedVirtual, -1);
  MemoryStatus *kept = m;
  EXPECT_EQ(platGetMemoryStatus(&m), 1);
  // A null pointer makes the function allocate the block; a non-null one is filled again in place.
  // One free is therefore enough for both calls.
  EXPECT_EQ(m, kept);
  free(m);
  EXPECT_EQ(platGetMemoryStatus(nullptr), 0);
}

TEST(PlatSystem, ByteOrderAndVersion) {
  // Holds only on a little-endian machine. The answer is asked for again after platSetProbeWord,
  // which must not change it.
  EXPECT_EQ(platIsLittleEndian(), 1);
  EXPECT_EQ(platSetProbeWord(), 1);
  EXPECT_EQ(platIsLittleEndian(), 1);
  EXPECT_EQ(platOsVersion(), 0);
}
