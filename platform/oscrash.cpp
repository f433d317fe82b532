/*
 * Installation prepares the strings, the program path and the arguments in ordinary context and
 * keeps them in file-level pointers, so the fault handler allocates nothing. A fault then passes
 * through logging, an optional execv of the same program, and finally the default action of the
 * signal. The two setters reach the handler only through atomics, so they need no order relative
 * to installation.
 */
#include "platform/oscrash.h"

#include "platform/oserror.h"
#include "platform/osprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Prepared at installation; read by the handler only.
char *g_exe = nullptr;
char **g_argv = nullptr;
char *g_logPath = nullptr;
char *g_line = nullptr;
char *g_marker = nullptr;
std::atomic<int> g_respawn{0};
std::atomic<int> g_releaseFd{-1};
std::atomic<int> g_installed{0};

// A write may take only part of the text, so the loop advances by what was taken: 4 of 10 bytes
// leaves 6. An interrupted call is repeated; another error drops the rest, as the handler cannot
// report it.
void writeAll(int fd, const char *text) {
  size_t left = strlen(text);
  while (left > 0) {
    ssize_t w = write(fd, text, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    left -= static_cast<size_t>(w);
  }
}

void onFault(int signal) {
  int savedErrno = errno;
  int log = open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (log >= 0) {
    writeAll(log, g_line);
    close(log);
  }
  writeAll(2, g_line);
  if (g_respawn.load() && g_exe && g_argv) {
    int marker = open(g_marker, O_RDONLY | O_CLOEXEC);
    if (marker >= 0) {
      close(marker);
    } else {
      // The exchange hands the descriptor to one thread only, so two threads faulting together do
      // not close the same number twice.
      int fd = g_releaseFd.exchange(-1);
      if (fd >= 0) close(fd);
      // The new image must not start with the fault signals blocked.
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execv(g_exe, g_argv);
    }
  }
  // End as crashed: the default action of the same signal.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  // While blocked, the raised signal would merely stay pending and the handler would return to the
  // faulting code.
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  errno = savedErrno;
  raise(signal);
}

}  // namespace

int osCrashFilterInstall(const char *logPath, const char *line, const char *marker) {
  if (!logPath || !*logPath || !line || !marker || !*marker) return osErrorFailArg();
  // Only the first call goes on; later ones return OS_OK and their arguments are ignored.
  if (g_installed.exchange(1)) return OS_OK;
  char *exe = nullptr;
  char **argv = nullptr;
  int argc = 0;
  int rc = osProcessGetExePath(&exe);
  if (rc == OS_OK) rc = osProcessGetArgs(&argc, &argv);
  g_logPath = strdup(logPath);
  g_line = strdup(line);
  g_marker = strdup(marker);
  // A failure undoes everything and clears the flag, so installation can be tried again.
  if (rc != OS_OK || !g_logPath || !g_line || !g_marker) {
    free(exe);
    osProcessFreeArgs(&argv);
    free(g_logPath);
    free(g_line);
    free(g_marker);
    g_logPath = g_line = g_marker = nullptr;
    g_installed = 0;
    return rc != OS_OK ? rc : OS_ERR_MEMORY;
  }
  g_exe = exe;
  g_argv = argv;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onFault;
  sigemptyset(&sa.sa_mask);
  // A fault inside the handler itself ends the process (the default action
  // is back once the handler runs); the signal is not blocked across exec.
  sa.sa_flags = SA_NODEFER | SA_RESETHAND;
  // Registered last, because a fault may arrive at once and the handler uses the pointers without
  // checking the log path or line.
  for (int s : kSignals) sigaction(s, &sa, nullptr);
  return OS_OK;
}

void osCrashSetRespawn(int on) { g_respawn.store(on ? 1 : 0); }

void osCrashSetReleaseFd(int fd) { g_releaseFd.store(fd); }
