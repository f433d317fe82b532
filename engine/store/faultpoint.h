// faultpoint: named points in the store code at which a test can end the
// process, to prove that what was committed before survives a crash at that
// point. The points exist only in builds with TAMRIX_FAULT_POINTS defined
// (the test build; release builds compile every point to nothing and this
// module to an empty unit).
//
// A point is passed with FAULTPOINT("merge.data-synced"); names are
// "<module>.<step>". With no handler installed (the normal state in a test
// build) a point does nothing. The handler sees every point passed and may
// end the process there (_exit, SIGKILL); it is called on the thread that
// passes the point. Install it before the work starts, from one thread.
#pragma once

struct FaultpointHandler {
  // Called at each point passed, with the point's name.
  void (*hit)(void *ctx, const char *name);
  // Passed to hit.
  void *ctx;
};

#ifdef TAMRIX_FAULT_POINTS
// Installs a copy of the handler; NULL removes it.
void faultpointSetHandler(const FaultpointHandler *handler);
// What FAULTPOINT calls.
void faultpointHit(const char *name);
#define FAULTPOINT(name) faultpointHit(name)
#else
#define FAULTPOINT(name) ((void)0)
#endif
