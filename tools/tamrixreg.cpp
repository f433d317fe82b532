// tamrixreg: reads and writes DWORD values of the registry store the server
// reads (platform/osregistry.h), for the run script and for people:
//   tamrixreg set HKCU 'SOFTWARE\tamrix' FastIndex 1
//   tamrixreg get HKCU 'SOFTWARE\tamrix' FastIndex
// Exit code 0 on success, 1 on a failure (with its message), 2 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/osregistry.h"

int main(int argc, char **argv) {
  bool set = argc == 6 && std::strcmp(argv[1], "set") == 0;
  bool get = argc == 5 && std::strcmp(argv[1], "get") == 0;
  int root = argc > 2 ? (strcasecmp(argv[2], "HKLM") == 0 ? OS_REG_HKLM : strcasecmp(argv[2], "HKCU") == 0 ? OS_REG_HKCU : 0) : 0;
  if ((!set && !get) || !root) {
    std::fprintf(stderr, "usage: tamrixreg set HKCU|HKLM KEY NAME NUMBER\n       tamrixreg get HKCU|HKLM KEY NAME\n");
    return 2;
  }
  if (set) {
    char *end = nullptr;
    unsigned long value = std::strtoul(argv[5], &end, 10);
    if (!*argv[5] || *end || value > 0xFFFFFFFFul) {
      std::fprintf(stderr, "tamrixreg: not a number: %s\n", argv[5]);
      return 2;
    }
    uint32_t rc = osRegSetDword(root, argv[3], argv[4], static_cast<uint32_t>(value));
    if (rc != 0) std::fprintf(stderr, "tamrixreg: cannot set %s (error %u)\n", argv[4], rc);
    return rc == 0 ? 0 : 1;
  }
  uint32_t value = 0;
  uint32_t rc = osRegGetDword(root, argv[3], argv[4], &value);
  if (rc != 0) {
    std::fprintf(stderr, "tamrixreg: no value %s (error %u)\n", argv[4], rc);
    return 1;
  }
  std::printf("%u\n", value);
  return 0;
}
