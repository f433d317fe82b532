// crashpoint: runs a piece of store work in a forked child and ends the
// child at a chosen fault point (engine/store/faultpoint.h), the way a
// crash would: with _exit (no clean-up, no destructors) or SIGKILL. The
// parent then reopens the store and checks what survived. Needs a build
// with TAMRIX_FAULT_POINTS (the test build); without it every plan runs the
// work to its end.
//
// A plan names a point ("" = any point) and the hit of that point to stop
// at (1 = the first time it is passed). countPoints runs the work once in a
// child and says how many points it passed, so that random plans can pick a
// hit among them. The work runs only in the child and must not touch the
// test framework (no assertions): its result becomes the child's exit code.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/store/faultpoint.h"

namespace crashpoint {

enum class Ending { Exit, Kill };

// Exit code of a child ended at its point with Ending::Exit.
constexpr int CRASH_EXIT_CODE = 86;

struct Plan {
  std::string point;  // the point's name; empty for any point
  long hit = 1;       // which pass of a matching point ends the child
  Ending ending = Ending::Exit;
};

struct Outcome {
  bool crashed = false;    // the child ended at its point
  bool completed = false;  // the work ran to its end
  int result = -1;         // the work's result when completed (its exit code)
};

namespace detail {
struct State {
  Plan plan;
  long seen = 0;
};
inline State &state() {
  static State s;
  return s;
}
inline void onPoint(void *, const char *name) {
  State &s = state();
  if (!s.plan.point.empty() && s.plan.point != name) return;
  if (++s.seen < s.plan.hit) return;
  if (s.plan.ending == Ending::Kill) kill(getpid(), SIGKILL);
  _exit(CRASH_EXIT_CODE);
}
inline void onCount(void *, const char *) { state().seen++; }
}  // namespace detail

// Runs work() in a child ended as the plan says.
template <class Work>
Outcome run(const Plan &plan, Work work) {
  Outcome out;
  pid_t pid = fork();
  if (pid == 0) {
#ifdef TAMRIX_FAULT_POINTS
    detail::state() = {plan, 0};
    FaultpointHandler h{&detail::onPoint, nullptr};
    faultpointSetHandler(&h);
#endif
    int rc = work();
    _exit(rc & 0x3F);
  }
  if (pid < 0) return out;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) out.crashed = true;
  else if (WIFEXITED(status) && WEXITSTATUS(status) == CRASH_EXIT_CODE) out.crashed = true;
  else if (WIFEXITED(status)) out.completed = true, out.result = WEXITSTATUS(status);
  return out;
}

// The number of points (named so, or all for "") work() passes, run in a
// child; -1 when that cannot be learnt.
template <class Work>
long countPoints(const std::string &point, Work work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long n = 0;
#ifdef TAMRIX_FAULT_POINTS
    detail::state() = {Plan{point, 0, Ending::Exit}, 0};
    FaultpointHandler h{point.empty() ? &detail::onCount
                                      : [](void *, const char *name) {
                                          if (detail::state().plan.point == name) detail::state().seen++;
                                        },
                        nullptr};
    faultpointSetHandler(&h);
    work();
    n = detail::state().seen;
#else
    work();
#endif
    ssize_t w = write(fds[1], &n, sizeof n);
    _exit(w == sizeof n ? 0 : 1);
  }
  close(fds[1]);
  long n = -1;
  if (pid > 0) {
    if (read(fds[0], &n, sizeof n) != sizeof n) n = -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
  }
  close(fds[0]);
  return n;
}

}  // namespace crashpoint
