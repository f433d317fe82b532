/*
 * Starts child processes through posix_spawn, waits for them or probes them, and reads this
 * process's own path and arguments from /proc. A child spawned with OS_SPAWN_WAITABLE is left for
 * the caller to collect through osProcessWait; otherwise a detached thread collects it and its
 * exit status is dropped. The command line is rebuilt from the argument array, one quoted argument
 * after another. Strings and arrays handed out are allocated with malloc or calloc, and the
 * pointer that receives them must be null on entry.
 */
#include "platform/osprocess.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/oserror.h"
#include "platform/ostime.h"

extern char **environ;

namespace {

// Reaps one detached child so that it leaves no zombie behind.
void *reapChild(void *arg) {
  // The pid travels inside the pointer value itself, so no memory has to outlive the spawning
  // call.
  pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(arg));
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

bool startReaper(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The thread does nothing but wait, so 64 KiB, or the system minimum if larger, is enough stack.
  pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN < 65536 ? 65536 : PTHREAD_STACK_MIN);
  pthread_t t;
  int err = pthread_create(&t, &attr, reapChild, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
  pthread_attr_destroy(&attr);
  return err == 0;
}

// Reads until end of file instead of asking for the size first, because files under /proc report a
// size of 0. It appends to *out, which may hold a part of the file after a failure.
int readWholeFile(const char *path, std::string *out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return osErrorFailErrno(errno);
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return osErrorFailErrno(err);
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return OS_OK;
}

char *copyString(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Appends one argument with the quoting rules of the Microsoft C runtime:
// an empty argument or one with a blank is set in double quotes; a double
// quote is escaped as \" with the backslashes before it doubled, as are the
// backslashes before a closing quote; so splitting the line by those rules
// gives the argument back unchanged.
void appendQuoted(std::string *line, const std::string &arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  if (quote) *line += '"';
  // Backslashes are held back until the next character shows whether they must be doubled. For
  // a\"b the run of 1 before the quote becomes 1 * 2 + 1 = 3, giving a\\\"b.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      line->append(backslashes * 2 + 1, '\\');
    } else {
      line->append(backslashes, '\\');
    }
    backslashes = 0;
    *line += c;
  }
  line->append(quote ? backslashes * 2 : backslashes, '\\');
  if (quote) *line += '"';
}

}  // namespace

int osProcessSpawn(const char *program, const char *const *argv, const char *const *envp, int flags, int64_t *pPid) {
  if (!program || !*program) return osErrorFailArg();
  const char *defaultArgv[2] = {program, nullptr};
  if (!argv) argv = defaultArgv;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) return osErrorFailErrno(err);
  err = posix_spawnattr_init(&attr);
  if (err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return osErrorFailErrno(err);
  }
  // From here each step runs only while err is 0, so the first failure skips the spawn and still
  // reaches both destroy calls. The actions run in the child in the order added: the standard
  // streams go to /dev/null, then every descriptor from 3 up is closed.
  for (int fd = 0; fd < 3 && err == 0; ++fd)
    err = posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child would otherwise inherit the signals blocked in the calling thread; an empty mask
  // unblocks them.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (err == 0) err = posix_spawnattr_setsigmask(&attr, &none);
  // Dispositions this process ignores (SIGPIPE) would otherwise stay ignored.
  if (err == 0) err = posix_spawnattr_setsigdefault(&attr, &all);
  // The mask and the default set take effect only with their flags named here. SETSID puts the
  // child in a session of its own, away from this process's controlling terminal.
  if (err == 0)
    err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  if (err == 0) {
    char *const *args = const_cast<char *const *>(argv);
    char *const *env = envp ? const_cast<char *const *>(envp) : environ;
    if (flags & OS_SPAWN_SEARCH_PATH)
      err = posix_spawnp(&pid, program, &actions, &attr, args, env);
    else
      err = posix_spawn(&pid, program, &actions, &attr, args, env);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // On failure the C library has already reaped the child it made.
  if (err != 0) return osErrorFailErrno(err);

  // In the fallback this call returns only once the child has ended.
  if (!(flags & OS_SPAWN_WAITABLE) && !startReaper(pid)) {
    // No thread to reap it: wait here rather than leave a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (pPid) *pPid = static_cast<int64_t>(pid);
  return OS_OK;
}

// Without a limit waitpid itself blocks; with one the child is polled between short sleeps. A
// time-out of 0 checks once. Success reaps the child, so its status can be fetched only once.
int osProcessWait(int64_t pid, int32_t timeoutMs, int *pExitCode) {
  if (pid <= 0) return osErrorFailArg();
  // The 0 for "no limit" is never compared: a blocking waitpid returns the pid or an error, and
  // both leave the loop body before the deadline is read.
  int64_t deadline = timeoutMs < 0 ? 0 : osTimeMonotonicMs() + timeoutMs;
  int64_t pauseMs = 1;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (r < 0) {
      if (errno == EINTR) continue;
      return osErrorFailErrno(errno);
    }
    if (r == static_cast<pid_t>(pid)) {
      // An exit code of 3 is given as 3, a death by SIGKILL (9) as 128 + 9 = 137.
      if (pExitCode) *pExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return OS_OK;
    }
    int64_t left = deadline - osTimeMonotonicMs();
    if (left <= 0) return osErrorFailTimeout();
    // Pauses grow 1, 2, 4, 8, 16, 32 ms and stay at 32, each cut to the time left. With a limit of
    // 10 ms the sleeps are about 1, 2, 4 and 3, then one last check precedes the time-out.
    int64_t ms = pauseMs < left ? pauseMs : left;
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    nanosleep(&ts, nullptr);
    if (pauseMs < 20) pauseMs *= 2;
  }
}

// Signal 0 delivers nothing and only tests the target; EPERM means that it exists but belongs to
// someone else. Zero and negative numbers would address process groups, and larger ones would not
// survive the cast. A child that ended but is not yet reaped still counts as existing.
int osProcessExists(int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return 0;
  if (kill(static_cast<pid_t>(pid), 0) == 0) return 1;
  return errno == EPERM ? 1 : 0;
}

int64_t osProcessGetId() { return static_cast<int64_t>(getpid()); }

int osProcessGetExePath(char **pPath) {
  if (!pPath || *pPath) return osErrorFailArg();
  std::vector<char> buf(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return osErrorFailErrno(errno);
    // readlink cuts a long path without an error, so a result that fills the buffer may be
    // incomplete: 256 bytes in a buffer of 256 are read again with 512.
    if (static_cast<size_t>(n) < buf.size()) {
      *pPath = copyString(std::string(buf.data(), static_cast<size_t>(n)));
      return *pPath ? OS_OK : osErrorFailErrno(ENOMEM);
    }
    buf.resize(buf.size() * 2);
  }
}

int osProcessGetArgs(int *pArgc, char ***pArgv) {
  if (!pArgc || !pArgv || *pArgv) return osErrorFailArg();
  std::string raw;
  int r = readWholeFile("/proc/self/cmdline", &raw);
  if (r != OS_OK) return r;
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    // Each argument ends in a NUL, so two in a row mean an empty argument, which is kept; a last
    // piece without one runs to the end of the data.
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  // The zeroed extra slot ends the array, and the zeroed rest lets osProcessFreeArgs stop at the
  // right place when a copy fails halfway.
  char **argv = static_cast<char **>(calloc(args.size() + 1, sizeof(char *)));
  if (!argv) return osErrorFailErrno(ENOMEM);
  for (size_t i = 0; i < args.size(); ++i) {
    argv[i] = copyString(args[i]);
    if (!argv[i]) {
      osProcessFreeArgs(&argv);
      return osErrorFailErrno(ENOMEM);
    }
  }
  *pArgc = static_cast<int>(args.size());
  *pArgv = argv;
  return OS_OK;
}

void osProcessFreeArgs(char ***pArgv) {
  if (!pArgv || !*pArgv) return;
  for (char **p = *pArgv; *p; ++p) free(*p);
  free(*pArgv);
  *pArgv = nullptr;
}

int osProcessGetCommandLine(char **pLine) {
  if (!pLine || *pLine) return osErrorFailArg();
  int argc = 0;
  char **argv = nullptr;
  int r = osProcessGetArgs(&argc, &argv);
  if (r != OS_OK) return r;
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    appendQuoted(&line, argv[i]);
  }
  osProcessFreeArgs(&argv);
  *pLine = copyString(line);
  return *pLine ? OS_OK : osErrorFailErrno(ENOMEM);
}
