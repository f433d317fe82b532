// Status reports to the service manager: datagrams received by a test socket
// that stands for the manager, named by $NOTIFY_SOCKET as a path and in the
// abstract namespace.
#include "platform/osnotify.h"

#include "platform/oserror.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

// A datagram socket bound to name ("@x": abstract), and $NOTIFY_SOCKET set to it.
class Manager {
 public:
  explicit Manager(const std::string &name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, name.c_str(), name.size());
    socklen_t length = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    else length += 1;
    bound_ = bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), length) == 0;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~Manager() {
    close(fd_);
    unsetenv("NOTIFY_SOCKET");
  }
  bool bound() const { return bound_; }
  // The next datagram, "" when none came within 5 s.
  std::string receive() {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return "";
    char buf[8192];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace

TEST(OsNotify, ReportsReachTheManagersSocket) {
  std::string names[] = {testTempDir() + "/notify.sock", "@tamrix-notify-test-" + std::to_string(getpid())};
  for (const std::string &name : names) {
    Manager manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    EXPECT_EQ(osNotifyIsManaged(), 1);
    EXPECT_EQ(osNotifySend("READY=1\nSTATUS=Running"), OS_OK) << name;
    EXPECT_EQ(manager.receive(), "READY=1\nSTATUS=Running") << name;
    EXPECT_EQ(osNotifySend("STOPPING=1"), OS_OK);
    EXPECT_EQ(manager.receive(), "STOPPING=1");
  }
}

TEST(OsNotify, WithoutAManagerNothingIsSent) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(osNotifyIsManaged(), 0);
  EXPECT_EQ(osNotifySend("READY=1"), OS_ERR_SYSTEM);
  EXPECT_EQ(osErrorGet(), ENOENT);
  for (const char *bad : {"", "relative/path", "@"}) {
    setenv("NOTIFY_SOCKET", bad, 1);
    EXPECT_EQ(osNotifyIsManaged(), 0) << bad;
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(osNotifySend(""), OS_ERR_ARG);
  EXPECT_EQ(osNotifySend(std::string(5000, 'x').c_str()), OS_ERR_ARG);
  // A socket nobody listens on any more: a failure, not a crash or a signal.
  setenv("NOTIFY_SOCKET", (testTempDir() + "/gone.sock").c_str(), 1);
  EXPECT_EQ(osNotifySend("READY=1"), OS_ERR_SYSTEM);
  unsetenv("NOTIFY_SOCKET");
}
