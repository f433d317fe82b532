/*
 * Checks events that processes find by name, using threads and forked children as waiters. The
 * test creates the event, lets the others wait, sets it and then collects the outcome as an exit
 * status or an atomic count, since a gtest failure inside a forked child would not reach the
 * parent. Closing a handle and removing the name are separate steps, and each test that creates an
 * event does both.
 */
#include "platform/osnamedevent.h"

#include "platform/oserror.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The process id keeps test runs at the same time apart. It must be called before fork, because in
// a child it would give a different name.
std::string uniqueName(const char *stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

}  // namespace

TEST(OsNamedEvent, SetInOneProcessWakesAWaiterInAnother) {
  std::string name = uniqueName("tamrix_idle");
  OsNamedEvent *ev = nullptr;
  // Starts at neither 0 nor 1, so the check below proves that the call wrote it.
  int existed = -1;
  ASSERT_EQ(osNamedEventCreate(name.c_str(), 1, 0, &ev, &existed), OS_OK);
  EXPECT_EQ(existed, 0);
  pid_t child = fork();
  if (child == 0) {
    // The child opens the event by name instead of using the inherited handle, so the lookup
    // across processes is tested too.
    OsNamedEvent *mine = nullptr;
    if (osNamedEventOpen(name.c_str(), &mine) != OS_OK) _exit(2);
    int rc = osNamedEventWait(mine, 10000);
    osNamedEventClose(&mine);
    _exit(rc == OS_OK ? 0 : 1);
  }
  // Gives the child time to reach its wait. A slower child still passes, because a manual reset
  // event stays set.
  usleep(100000);
  ASSERT_EQ(osNamedEventSet(ev), OS_OK);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Manual reset: still set for the next waiter until reset.
  EXPECT_EQ(osNamedEventWait(ev, 0), OS_OK);
  EXPECT_EQ(osNamedEventReset(ev), OS_OK);
  EXPECT_EQ(osNamedEventWait(ev, 30), OS_ERR_TIMEOUT);

  // Creating an existing name opens it and keeps its state.
  OsNamedEvent *again = nullptr;
  // Asks for auto reset and an initially set event, the opposite of what exists. The time-out
  // below shows that the requested initial state was not applied.
  ASSERT_EQ(osNamedEventCreate(name.c_str(), 0, 1, &again, &existed), OS_OK);
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(osNamedEventWait(again, 0), OS_ERR_TIMEOUT);
  osNamedEventClose(&again);
  osNamedEventClose(&ev);
  EXPECT_EQ(ev, nullptr);
  EXPECT_EQ(osNamedEventRemove(name.c_str()), OS_OK);
  OsNamedEvent *gone = nullptr;
  EXPECT_EQ(osNamedEventOpen(name.c_str(), &gone), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_FILE_NOT_FOUND);
}

TEST(OsNamedEvent, ManualResetWakesAllAndAutoResetWakesOne) {
  for (int manual : {1, 0}) {
    std::string name = uniqueName(manual ? "manual" : "auto");
    OsNamedEvent *ev = nullptr;
    ASSERT_EQ(osNamedEventCreate(name.c_str(), manual, 0, &ev, nullptr), OS_OK);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
      waiters.emplace_back([&] {
        // In the auto reset round one waiter uses up the single set and the other three run into
        // this time-out, which gives the count of 1.
        if (osNamedEventWait(ev, 1500) == OS_OK) ++woken;
      });
    usleep(100000);
    osNamedEventSet(ev);
    for (auto &t : waiters) t.join();
    EXPECT_EQ(woken.load(), manual ? 4 : 1) << (manual ? "manual" : "auto");
    osNamedEventClose(&ev);
    osNamedEventRemove(name.c_str());
  }
}

// The object name is predictable: another local user can create it first.
// The event is refused and the error says so.
TEST(OsNamedEvent, ObjectOfAnotherUserIsRefusedWithTheReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  std::string name = uniqueName("squatted");
  // Must equal the object name the event code builds from the user id and the event name. It is
  // put together before the fork, as the child changes its user id.
  std::string obj = "/tamrix-" + std::to_string(getuid()) + "-" + name;
  pid_t child = fork();
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid to another group is no
    // longer permitted.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(20);
    // O_EXCL makes the child fail if the object already exists, so success means that the other
    // user owns it.
    int fd = shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    _exit(fd >= 0 && ftruncate(fd, 4096) == 0 ? 0 : 21);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  OsNamedEvent *ev = nullptr;
  EXPECT_EQ(osNamedEventCreate(name.c_str(), 1, 0, &ev, nullptr), OS_ERR_SYSTEM);
  EXPECT_EQ(ev, nullptr);
  EXPECT_EQ(osErrorGetWin32(), OS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(std::string(osErrorGetNote()), "shared memory object " + obj + " is owned by another user");
  EXPECT_EQ(osNamedEventOpen(name.c_str(), &ev), OS_ERR_SYSTEM);
  EXPECT_NE(std::string(osErrorGetNote()).find("owned by another user"), std::string::npos);
  // A shared memory object outlives the process that made it, so it has to be unlinked here.
  shm_unlink(obj.c_str());
}

TEST(OsNamedEvent, BadNamesAreRefused) {
  OsNamedEvent *ev = nullptr;
  EXPECT_EQ(osNamedEventCreate("", 1, 0, &ev, nullptr), OS_ERR_ARG);
  EXPECT_EQ(osNamedEventCreate("a/b", 1, 0, &ev, nullptr), OS_ERR_ARG);
  EXPECT_EQ(osNamedEventOpen(nullptr, &ev), OS_ERR_ARG);
  EXPECT_EQ(ev, nullptr);
}

namespace {

// Waits (bounded) until the process is asleep: for a single-threaded child
// that announced its wait, asleep means blocked in the wait.
bool waitUntilAsleep(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 10000; ++i) {
    FILE *f = fopen(path.c_str(), "r");
    char state = 0;
    if (f) {
      // "pid (comm) state ...": the state follows the last ')'.
      char line[512];
      if (fgets(line, sizeof line, f)) {
        // The command name may itself contain brackets and spaces, so the search runs from the
        // right: "12 (a) b) S 1" gives S.
        const char *close = strrchr(line, ')');
        if (close && close[1] == ' ') state = close[2];
      }
      fclose(f);
    }
    if (state == 'S') return true;
    // With 10000 rounds of at least 1 ms each, the function gives up after some ten seconds or
    // more.
    usleep(1000);
  }
  return false;
}

}  // namespace

TEST(OsNamedEvent, ASetAtOnceFollowedByAResetStillReleasesTheWaitersOfThatMoment) {
  std::string name = uniqueName("tamrix_pulse");
  OsNamedEvent *ev = nullptr;
  ASSERT_EQ(osNamedEventCreate(name.c_str(), 1, 0, &ev, nullptr), OS_OK);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    OsNamedEvent *mine = nullptr;
    if (osNamedEventOpen(name.c_str(), &mine) != OS_OK) _exit(2);
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    _exit(osNamedEventWait(mine, 10000) == OS_OK ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The byte is sent before the wait begins, so it does not prove that the child is waiting yet.
  // Setting the event before the child sleeps could let the reset come first, and the child would
  // then wait in vain.
  ASSERT_TRUE(waitUntilAsleep(child));
  // The host product sets and resets at once; the waiter was waiting then.
  ASSERT_EQ(osNamedEventSet(ev), OS_OK);
  // The event may be unset again before the child gets to run, so the waiter must notice that a
  // set happened during its wait and cannot go by the current state alone.
  ASSERT_EQ(osNamedEventReset(ev), OS_OK);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the waiter missed the set";
  EXPECT_EQ(osNamedEventWait(ev, 0), OS_ERR_TIMEOUT);  // and the event is reset
  close(ready[0]);
  close(ready[1]);
  osNamedEventClose(&ev);
  osNamedEventRemove(name.c_str());
}
