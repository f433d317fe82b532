/*
 * Keeps one process-wide hook table and runs its slots on behalf of the platform calls. osHookSet
 * replaces the table under a mutex and then updates an atomic flag. Each hook call tests the flag,
 * copies the table and calls its slot if that is set.
 */
#include "platform/oshook.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex g_hookLock;
OsHookTable g_hooks{};
std::atomic<bool> g_hooksActive{false};

// Returns a copy so that the mutex is free again before a hook runs; a hook may therefore call
// osHookSet without deadlock.
OsHookTable currentHooks() {
  std::lock_guard<std::mutex> guard(g_hookLock);
  return g_hooks;
}

}  // namespace

void osHookSet(const OsHookTable *table) {
  std::lock_guard<std::mutex> guard(g_hookLock);
  g_hooks = table ? *table : OsHookTable{};
  g_hooksActive.store(table != nullptr, std::memory_order_release);
}

int osHookBeforeWrite(int fd, size_t length) {
  // Without a table this costs one atomic load and no mutex. If the table is removed just after
  // the load, the copy has NULL slots and the result is still 0.
  if (!g_hooksActive.load(std::memory_order_acquire)) return 0;
  OsHookTable h = currentHooks();
  return h.beforeWrite ? h.beforeWrite(h.ctx, fd, length) : 0;
}

int osHookBeforeResize(int fd, int64_t newSize) {
  if (!g_hooksActive.load(std::memory_order_acquire)) return 0;
  OsHookTable h = currentHooks();
  return h.beforeResize ? h.beforeResize(h.ctx, fd, newSize) : 0;
}

int osHookBeforeSync(int fd) {
  if (!g_hooksActive.load(std::memory_order_acquire)) return 0;
  OsHookTable h = currentHooks();
  return h.beforeSync ? h.beforeSync(h.ctx, fd) : 0;
}

int osHookBeforeRename(const char *from, const char *to) {
  if (!g_hooksActive.load(std::memory_order_acquire)) return 0;
  OsHookTable h = currentHooks();
  return h.beforeRename ? h.beforeRename(h.ctx, from, to) : 0;
}

int osHookBeforeThreadCreate() {
  if (!g_hooksActive.load(std::memory_order_acquire)) return 0;
  OsHookTable h = currentHooks();
  return h.beforeThreadCreate ? h.beforeThreadCreate(h.ctx) : 0;
}

void osHookAfterDiskSpace(const char *path, uint64_t *availableToCaller, uint64_t *totalBytes, uint64_t *freeBytes) {
  if (!g_hooksActive.load(std::memory_order_acquire)) return;
  OsHookTable h = currentHooks();
  if (h.afterDiskSpace) h.afterDiskSpace(h.ctx, path, availableToCaller, totalBytes, freeBytes);
}
