#include "service/servicewin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/serviceutils.h"

int serviceInstall(const char *) { return SERVICE_ERR_UNAVAILABLE; }

int serviceUninstall() { return SERVICE_ERR_UNAVAILABLE; }

int serviceUpdateDescription(const char *) { return SERVICE_ERR_UNAVAILABLE; }

void serviceStartServiceSwitch(int argc, char **argv) {
  if (argc < 2 || !argv || !argv[1] || std::strcmp(argv[1], "-STARTSERVICE") != 0) return;
  std::fprintf(stderr, "Error: starting the installed service (-STARTSERVICE) is not available in this build.\n");
  std::fflush(stderr);
  std::exit(SERVICE_EXIT_FAILURE);
}

int serviceInstallCrashFilter() { return SERVICE_ERR_UNAVAILABLE; }

int serviceRequestManagerStop(const char *) { return SERVICE_ERR_UNAVAILABLE; }

int serviceDispatchStart(const char *) { return SERVICE_ERR_UNAVAILABLE; }
