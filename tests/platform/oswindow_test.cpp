/*
 * Tests windows that are known by title and receive messages from their own or another process.
 * Children made with fork play the other owner: they report through a pipe when their window
 * exists, and the parent then posts, searches or stops them. The remaining tests look at the
 * endpoint in the runtime directory, its permissions, and what happens when no listener thread can
 * be started. Titles carry the process id, so test runs side by side do not meet.
 */
#include "platform/oswindow.h"

#include "platform/oserror.h"
#include "childutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

TEST(OsWindow, OneWindowPerTitleAndItsOwnQueue) {
  std::string title = "tamrixT" + std::to_string(getpid());
  EXPECT_EQ(osWindowFind(title.c_str()), 0);
  OsWindow *w = nullptr;
  ASSERT_EQ(osWindowCreate(title.c_str(), &w), OS_OK);
  EXPECT_EQ(osWindowFind(title.c_str()), 1);
  OsWindow *second = nullptr;
  // One owner per title holds within a single process as well, and the second holder stays null.
  EXPECT_EQ(osWindowCreate(title.c_str(), &second), OS_ERR_BUSY);
  EXPECT_EQ(second, nullptr);

  OsWindowMessage msg{};
  // A new queue is empty, so the wait runs out.
  EXPECT_EQ(osWindowGetMessage(w, &msg, 20), OS_ERR_TIMEOUT);
  ASSERT_EQ(osWindowPostMessage(w, OS_WM_USER + 1, 7, -3), OS_OK);
  // Posted by title, while the message before went through the handle; both must land in the same
  // queue in the order sent.
  ASSERT_EQ(osWindowPostTo(title.c_str(), OS_WM_CLOSE, 0, 0), OS_OK);
  ASSERT_EQ(osWindowGetMessage(w, &msg, 1000), OS_OK);
  EXPECT_EQ(msg.message, OS_WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  // A negative value must come back with its sign.
  EXPECT_EQ(msg.lParam, -3);
  ASSERT_EQ(osWindowGetMessage(w, &msg, 1000), OS_OK);
  EXPECT_EQ(msg.message, OS_WM_CLOSE);
  osWindowDestroy(&w);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(osWindowFind(title.c_str()), 0);
  // With the owner gone there is nobody to post to, and the call reports it.
  EXPECT_EQ(osWindowPostTo(title.c_str(), OS_WM_CLOSE, 0, 0), OS_ERR_SYSTEM);
}

TEST(OsWindow, CloseMessagePostedFromAnotherProcessStopsItsLoop) {
  std::string title = "tamrixC" + std::to_string(getpid());
  std::string marker = testTempDir() + "/loop-ended";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    OsWindow *w = nullptr;
    // The child leaves through _exit so that it does not run the exit handlers copied from the
    // test process. The different codes tell which step failed.
    if (osWindowCreate(title.c_str(), &w) != OS_OK) _exit(2);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(3);
    OsWindowMessage msg{};
    // Takes and drops other messages, such as the OS_WM_USER sent first, until the close message
    // arrives or 20 seconds pass without one.
    while (osWindowGetMessage(w, &msg, 20000) == OS_OK && msg.message != OS_WM_CLOSE) {
    }
    // Tells the two ways out of the loop apart: msg still holds the last message received.
    testWriteFile(marker, msg.message == OS_WM_CLOSE ? "closed" : "timeout");
    osWindowDestroy(&w);
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has created its window; without it the checks below could run too
  // early.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // A crashed-looking second owner attempt from here is refused while the child lives.
  OsWindow *mine = nullptr;
  EXPECT_EQ(osWindowCreate(title.c_str(), &mine), OS_ERR_BUSY);
  EXPECT_EQ(osWindowFind(title.c_str()), 1);
  ASSERT_EQ(osWindowPostTo(title.c_str(), OS_WM_USER, 1, 1), OS_OK);
  ASSERT_EQ(osWindowPostTo(title.c_str(), OS_WM_CLOSE, 0, 0), OS_OK);
  int status = 0;
  // The child must have ended before its marker is read and its title is taken over.
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testReadFile(marker), "closed");
  // Once the owner is gone the title is free again.
  ASSERT_EQ(osWindowCreate(title.c_str(), &mine), OS_OK);
  osWindowDestroy(&mine);
  close(ready[0]);
  close(ready[1]);
}

TEST(OsWindow, FindingAHungOwnerWithAFullQueueDoesNotHang) {
  std::string title = "tamrixH" + std::to_string(getpid());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    OsWindow *w = nullptr;
    // The byte carries the result, so the parent learns of a failed creation instead of waiting
    // for it.
    char ok = osWindowCreate(title.c_str(), &w) == OS_OK ? 1 : 0;
    (void)!write(ready[1], &ok, 1);
    // Keeps the window open without ever taking a message.
    for (;;) pause();
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  // The owner hangs (stopped) and its queue of connections fills up.
  ASSERT_EQ(kill(child, SIGSTOP), 0);
  int status = 0;
  // WUNTRACED makes waitpid report a stopped child too, so the queue is filled only once the owner
  // has really halted.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  char *dir = getenv("TAMRIX_RUNTIME_DIR");
  std::string path = std::string(dir) + "/window-" + title;
  // The descriptors stay open until the end of the test, so that the queue remains full while the
  // search runs.
  std::vector<int> queued = fillListenQueue(path);
  ASSERT_LT(queued.size(), 4096u);
  // The window still exists, and finding it says so at once.
  std::atomic<int> found{-1};
  // Runs on its own thread so that a blocked search cannot hang the test; -1 means no answer yet.
  std::thread finder([&] { found = osWindowFind(title.c_str()); });
  bool done = waitUntil([&] { return found.load() >= 0; }, 10000);
  EXPECT_TRUE(done) << "osWindowFind stuck in connect";
  kill(child, SIGKILL);  // its endpoint closes, which frees a stuck finder
  waitpid(child, &status, 0);
  // Comes after the kill, since a stuck search ends only when the owner's endpoint closes.
  finder.join();
  // An answer given after the kill says nothing about a hung owner, so it is not judged.
  if (done) {
    EXPECT_EQ(found.load(), 1);
  }
  for (int fd : queued) close(fd);
  close(ready[0]);
  close(ready[1]);
}

TEST(OsWindow, CreatingAWindowLeavesTheUmaskOfOtherThreadsAlone) {
  // The umask belongs to the whole process, so changing it even briefly would affect files that
  // other threads create meanwhile.
  UmaskWatcher watcher;
  std::string title = "tamrixU" + std::to_string(getpid());
  std::string path = std::string(getenv("TAMRIX_RUNTIME_DIR")) + "/window-" + title;
  // A short change can be missed by chance, hence up to 100 windows; the loop ends early once a
  // change was seen.
  for (int i = 0; i < 100 && watcher.changed() == 0; ++i) {
    OsWindow *w = nullptr;
    ASSERT_EQ(osWindowCreate(title.c_str(), &w), OS_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may connect, and this must be reached without touching the umask.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    osWindowDestroy(&w);
  }
  watcher.stop();
  EXPECT_EQ(watcher.changed(), 0);
}

TEST(OsWindow, NoThreadForTheListenerIsAFailureNotAnException) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // A child running as nobody with no room for another thread (a limit root
  // would not be held to), in a runtime directory of its own.
  std::string dir = testTempDir() + "/nobody-run";
  mkdir(dir.c_str(), 0700);
  // The child creates its endpoint here after it has become another user, so that user must own
  // the directory.
  ASSERT_EQ(chown(dir.c_str(), kNobodyId, kNobodyId), 0);
  // Execute permission for others lets the child pass through to its directory without listing
  // this one; 0700 is put back below.
  ASSERT_EQ(chmod(testTempDir().c_str(), 0711), 0);
  int status = runAsNobody([&] {
    setenv("TAMRIX_RUNTIME_DIR", dir.c_str(), 1);
    struct rlimit rl = {0, 0};
    // With a process limit of 0, an ordinary user cannot start another thread.
    if (setrlimit(RLIMIT_NPROC, &rl) != 0) return 21;
    std::string title = "tamrixN" + std::to_string(getpid());
    OsWindow *w = nullptr;
    int rc = OS_OK;
    // std::thread reports a failed start by throwing, and that must not leave a function that
    // returns error codes.
    try {
      rc = osWindowCreate(title.c_str(), &w);
    } catch (...) {
      return 1;
    }
    if (rc != OS_ERR_SYSTEM || w != nullptr) return 2;
    // Nothing is left listening, so the title is free again.
    return osWindowFind(title.c_str()) == 0 ? 0 : 3;
  });
  ASSERT_NE(status, -1);
  chmod(testTempDir().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: an exception escaped, 2: not a failure, 3: endpoint left";
}
