// ossys: facts about the machine and the user: disk space, memory, the IPv4
// addresses of the local interfaces, the host name and the user ids.
// Thread-safe; results are 0 or negative OS_ERR_* codes (oserror.h); strings
// and arrays handed out are malloc'd (free to release).
#pragma once

#include <cstdint>

// Space on the file system holding path: bytes available to this user, total
// size, and free bytes (including those reserved for root). Any pointer may
// be NULL.
int osSysGetDiskSpace(const char *path, uint64_t *availableToCaller, uint64_t *totalBytes, uint64_t *freeBytes);

// The memory figures of the machine.
struct OsMemoryStatus {
  uint32_t memoryLoad;     // percent of physical memory in use (0..100)
  uint64_t totalPhys;      // bytes of physical memory
  uint64_t availPhys;      // bytes available without swapping (MemAvailable)
  uint64_t totalSwap;      // bytes of swap space
  uint64_t availSwap;      // free bytes of swap space
};
int osSysGetMemoryStatus(OsMemoryStatus *status);

// The IPv4 addresses of the local interfaces that are up (loopback
// included), without repeats, in ascending order. Each address is in host
// byte order (192.168.1.2 is 0xC0A80102). *pAddrs (which must hold NULL)
// receives a malloc'd array, NULL when there are none; *pCount its length.
int osSysGetIpv4Addresses(uint32_t **pAddrs, int *pCount);

// The host name, malloc'd into *pName (which must hold NULL).
int osSysGetHostName(char **pName);

// The real and effective user ids of this process.
uint32_t osSysGetUid();
uint32_t osSysGetEuid();

// The user's home directory ($HOME, else the password database), malloc'd
// into *pPath (which must hold NULL).
int osSysGetHomeDir(char **pPath);

// Number of processors online (at least 1) and the memory page size.
int osSysGetCpuCount();
int64_t osSysGetPageSize();
