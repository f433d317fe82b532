// A small program for the process tests of plat: answers version requests
// and records how it was started.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/plat.h"

namespace {

std::string describeFd(int fd) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  char target[512] = {0};
  ssize_t n = readlink(path, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("closed");
}

}  // namespace

int main(int argc, char **argv) {
  morvendaInit();
  if (argc >= 2 && strcmp(argv[1], "request") == 0) {
    char **pairs = static_cast<char **>(calloc(5, sizeof(char *)));
    pairs[0] = strdup("action");
    pairs[1] = strdup("status");
    pairs[2] = strdup("Version");
    pairs[3] = strdup("1");
    platVersionRequest(argc, argv, pairs, "4.5.1", "$Id: //depot/engine/main.cpp#17 $", nullptr);
    return 3;  // not reached
  }
  if (argc >= 3 && strcmp(argv[1], "record") == 0) {
    // record OUTFILE args...: one line per argument, then the environment
    // variable PLAT_HELPER_VAR, the session test and the standard descriptors.
    std::string out;
    for (int i = 2; i < argc; ++i) out += std::string("arg:") + argv[i] + "\n";
    const char *var = getenv("PLAT_HELPER_VAR");
    out += std::string("var:") + (var ? var : "(unset)") + "\n";
    out += std::string("session leader:") + (getsid(0) == getpid() ? "yes" : "no") + "\n";
    for (int fd = 0; fd < 3; ++fd) out += "fd" + std::to_string(fd) + ":" + describeFd(fd) + "\n";
    std::string temp = std::string(argv[2]) + ".part";
    FILE *f = fopen(temp.c_str(), "w");
    if (!f) return 4;
    fputs(out.c_str(), f);
    fclose(f);
    rename(temp.c_str(), argv[2]);  // appears whole
    return 0;
  }
  // Anything else: the ordinary start of a program that answers -version.
  int rc = platVersionRequest(argc, argv, nullptr, "4.5.1", "$Id: //depot/engine/main.cpp#17 $", nullptr);
  printf("no version request (%d)\n", rc);
  return 5;
}
