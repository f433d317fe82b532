/*
 * Answers questions about the machine and the user by asking the C library and the kernel:
 * statvfs, sysinfo with /proc/meminfo, getifaddrs, gethostname, the password database and sysconf.
 * The functions share no state in this code and gather their figures in locals before handing them
 * out. Getters that hand out a string or an array insist on an empty holder, so that no earlier
 * allocation is lost, and copy the result into malloc'd memory.
 */
#include "platform/ossys.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/oserror.h"
#include "platform/oshook.h"

namespace {

char *copyString(const std::string &s) {
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Reads "Key:   123 kB" lines of /proc/meminfo; false when the key is missing.
bool readMemInfo(const char *key, uint64_t *bytes) {
  FILE *f = fopen("/proc/meminfo", "re");
  if (!f) return false;
  char line[256];
  size_t keyLen = strlen(key);
  bool found = false;
  while (fgets(line, sizeof line, f)) {
    // The colon must follow at once, so a key that is only the start of a longer name does not
    // match.
    if (strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
      unsigned long long kb = 0;
      if (sscanf(line + keyLen + 1, "%llu", &kb) == 1) {
        *bytes = static_cast<uint64_t>(kb) * 1024u;
        found = true;
      }
      break;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

int osSysGetDiskSpace(const char *path, uint64_t *availableToCaller, uint64_t *totalBytes, uint64_t *freeBytes) {
  if (!path) return osErrorFailArg();
  struct statvfs st;
  if (statvfs(path, &st) != 0) {
    osErrorSetForPath(errno, path);
    return OS_ERR_SYSTEM;
  }
  // Block counts are in units of f_frsize; f_bsize stands in when that field is 0.
  uint64_t unit = st.f_frsize ? static_cast<uint64_t>(st.f_frsize) : static_cast<uint64_t>(st.f_bsize);
  uint64_t avail = static_cast<uint64_t>(st.f_bavail) * unit;
  uint64_t total = static_cast<uint64_t>(st.f_blocks) * unit;
  uint64_t free = static_cast<uint64_t>(st.f_bfree) * unit;
  // The hook gets the figures by pointer before they go out, so it can change what the caller
  // sees.
  osHookAfterDiskSpace(path, &avail, &total, &free);
  if (availableToCaller) *availableToCaller = avail;
  if (totalBytes) *totalBytes = total;
  if (freeBytes) *freeBytes = free;
  return OS_OK;
}

int osSysGetMemoryStatus(OsMemoryStatus *status) {
  if (!status) return osErrorFailArg();
  struct sysinfo si;
  if (sysinfo(&si) != 0) return osErrorFailErrno(errno);
  // sysinfo gives amounts in multiples of mem_unit; 0 is taken as single bytes.
  uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  OsMemoryStatus s{};
  s.totalPhys = static_cast<uint64_t>(si.totalram) * unit;
  s.totalSwap = static_cast<uint64_t>(si.totalswap) * unit;
  s.availSwap = static_cast<uint64_t>(si.freeswap) * unit;
  // MemAvailable counts the page cache that can be dropped; sysinfo's free
  // RAM alone would make a busy machine look full.
  if (!readMemInfo("MemAvailable", &s.availPhys))
    s.availPhys = (static_cast<uint64_t>(si.freeram) + static_cast<uint64_t>(si.bufferram)) * unit;
  // Keeps the subtraction below from wrapping, and the load within 0 to 100.
  if (s.availPhys > s.totalPhys) s.availPhys = s.totalPhys;
  // With 16 GB in total and 4 GB available this gives 12 * 100 / 16 = 75; a total of 0 gives 0.
  s.memoryLoad = s.totalPhys ? static_cast<uint32_t>((s.totalPhys - s.availPhys) * 100 / s.totalPhys) : 0;
  *status = s;
  return OS_OK;
}

int osSysGetIpv4Addresses(uint32_t **pAddrs, int *pCount) {
  if (!pAddrs || *pAddrs || !pCount) return osErrorFailArg();
  *pCount = 0;
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return osErrorFailErrno(errno);
  std::vector<uint32_t> addrs;
  for (struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next) {
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !(ifa->ifa_flags & IFF_UP)) continue;
    const struct sockaddr_in *sin = reinterpret_cast<const struct sockaddr_in *>(ifa->ifa_addr);
    // Converted to host order first, so that the sort below is by numeric address.
    addrs.push_back(ntohl(sin->sin_addr.s_addr));
  }
  freeifaddrs(list);
  std::sort(addrs.begin(), addrs.end());
  // unique only drops equal neighbours, hence the sort before it.
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
  if (addrs.empty()) return OS_OK;
  uint32_t *out = static_cast<uint32_t *>(malloc(addrs.size() * sizeof(uint32_t)));
  if (!out) return osErrorFailErrno(ENOMEM);
  std::copy(addrs.begin(), addrs.end(), out);
  *pAddrs = out;
  *pCount = static_cast<int>(addrs.size());
  return OS_OK;
}

int osSysGetHostName(char **pName) {
  if (!pName || *pName) return osErrorFailArg();
  char buf[HOST_NAME_MAX + 1];
  if (gethostname(buf, sizeof buf) != 0) return osErrorFailErrno(errno);
  // A truncated name may come back without its terminator.
  buf[HOST_NAME_MAX] = '\0';
  *pName = copyString(buf);
  return *pName ? OS_OK : osErrorFailErrno(ENOMEM);
}

uint32_t osSysGetUid() { return static_cast<uint32_t>(getuid()); }

uint32_t osSysGetEuid() { return static_cast<uint32_t>(geteuid()); }

int osSysGetHomeDir(char **pPath) {
  if (!pPath || *pPath) return osErrorFailArg();
  const char *home = getenv("HOME");
  std::string dir;
  // An empty HOME counts as unset.
  if (home && *home) {
    dir = home;
  } else {
    struct passwd pw;
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    int err = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
    // getpwuid_r returns 0 with found left null when the user has no entry; that case is reported
    // as ENOENT.
    if (err != 0 || !found || !pw.pw_dir) return osErrorFailErrno(err ? err : ENOENT);
    dir = pw.pw_dir;
  }
  *pPath = copyString(dir);
  return *pPath ? OS_OK : osErrorFailErrno(ENOMEM);
}

int osSysGetCpuCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell; one processor is then assumed.
  return n > 0 ? static_cast<int>(n) : 1;
}

int64_t osSysGetPageSize() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<int64_t>(p) : 4096;
}
