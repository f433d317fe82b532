// oshook: the fault-injection seam of the platform layer. Tests install a
// table of hooks to provoke what is hard to provoke for real: a failing write,
// a full disk, a failing size change or sync, a file system without
// no-replace renames or a move to another device, a thread that cannot be
// started. With no table installed (the
// normal state) every call goes straight to the system. The table is copied
// when set; setting and clearing are thread-safe, but tests should install
// hooks while no other thread of theirs is doing file work.
#pragma once

#include <cstddef>
#include <cstdint>

struct OsHookTable {
  // Before each osFileWrite / osFileWriteAt: return 0 to let the write run,
  // or an errno value (ENOSPC, EIO ...) to fail the call with it, writing nothing.
  int (*beforeWrite)(void *ctx, int fd, size_t length);
  // Before each size change (osFileSetSize, osFileReserve, and so
  // osMapCreate/osMapGrow growing a file): 0 to let it run, or an errno
  // value to fail it with (ENOSPC: a full disk).
  int (*beforeResize)(void *ctx, int fd, int64_t newSize);
  // Before each osFileSync / osMapSync: 0 or an errno value.
  int (*beforeSync)(void *ctx, int fd);
  // After the real figures of osSysGetDiskSpace are read: may change them
  // (e.g. report a full disk). Any pointer may be NULL.
  void (*afterDiskSpace)(void *ctx, const char *path, uint64_t *availableToCaller, uint64_t *totalBytes,
                         uint64_t *freeBytes);
  // Before the no-replace rename system call of osFileMove: 0 to let it run,
  // or an errno value the call then fails with as if from the kernel (EINVAL:
  // a file system without no-replace renames; EXDEV: another file system).
  int (*beforeRename)(void *ctx, const char *from, const char *to);
  // Passed to every hook.
  void *ctx;
  // Before each osThreadCreate: 0 to let it run, or an errno value (EAGAIN:
  // the process may have no more threads) to fail it with, creating nothing.
  int (*beforeThreadCreate)(void *ctx);
};

// Installs a copy of table (NULL slots stay inactive); NULL removes all hooks.
void osHookSet(const OsHookTable *table);

// The hooks as the platform modules call them (0 when no hook is set).
int osHookBeforeWrite(int fd, size_t length);
int osHookBeforeResize(int fd, int64_t newSize);
int osHookBeforeSync(int fd);
int osHookBeforeRename(const char *from, const char *to);
int osHookBeforeThreadCreate();
void osHookAfterDiskSpace(const char *path, uint64_t *availableToCaller, uint64_t *totalBytes, uint64_t *freeBytes);
