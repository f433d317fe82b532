#include "platform/oswindow.h"

#include "platform/oserror.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

TEST(OsWindow, OneWindowPerTitleAndItsOwnQueue) {
  std::string title = "tamrixT" + std::to_string(getpid());
  EXPECT_EQ(osWindowFind(title.c_str()), 0);
  OsWindow *w = nullptr;
  ASSERT_EQ(osWindowCreate(title.c_str(), &w), OS_OK);
  EXPECT_EQ(osWindowFind(title.c_str()), 1);
  OsWindow *second = nullptr;
  EXPECT_EQ(osWindowCreate(title.c_str(), &second), OS_ERR_BUSY);
  EXPECT_EQ(second, nullptr);

  OsWindowMessage msg{};
  EXPECT_EQ(osWindowGetMessage(w, &msg, 20), OS_ERR_TIMEOUT);
  ASSERT_EQ(osWindowPostMessage(w, OS_WM_USER + 1, 7, -3), OS_OK);
  ASSERT_EQ(osWindowPostTo(title.c_str(), OS_WM_CLOSE, 0, 0), OS_OK);
  ASSERT_EQ(osWindowGetMessage(w, &msg, 1000), OS_OK);
  EXPECT_EQ(msg.message, OS_WM_USER + 1);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, -3);
  ASSERT_EQ(osWindowGetMessage(w, &msg, 1000), OS_OK);
  EXPECT_EQ(msg.message, OS_WM_CLOSE);
  osWindowDestroy(&w);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(osWindowFind(title.c_str()), 0);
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
    if (osWindowCreate(title.c_str(), &w) != OS_OK) _exit(2);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(3);
    OsWindowMessage msg{};
    while (osWindowGetMessage(w, &msg, 20000) == OS_OK && msg.message != OS_WM_CLOSE) {
    }
    testWriteFile(marker, msg.message == OS_WM_CLOSE ? "closed" : "timeout");
    osWindowDestroy(&w);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // A crashed-looking second owner attempt from here is refused while the child lives.
  OsWindow *mine = nullptr;
  EXPECT_EQ(osWindowCreate(title.c_str(), &mine), OS_ERR_BUSY);
  EXPECT_EQ(osWindowFind(title.c_str()), 1);
  ASSERT_EQ(osWindowPostTo(title.c_str(), OS_WM_USER, 1, 1), OS_OK);
  ASSERT_EQ(osWindowPostTo(title.c_str(), OS_WM_CLOSE, 0, 0), OS_OK);
  int status = 0;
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
