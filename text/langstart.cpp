/*
 * Runs the start-up once by double-checked locking: callers read an atomic flag without the lock,
 * and those that find it unset queue on a mutex and test it again. The flag is set last, after
 * every step has succeeded.
 */
#include "text/langstart.h"

#include <atomic>
#include <mutex>

#include "platform/ossync.h"
#include "text/charops.h"
#include "text/concept.h"

namespace {

// Held while the library starts; a constant-initialised mutex needs no
// creation step, so no two first calls can race to make it.
std::mutex gStartLock;
std::atomic<OsCriticalSection *> gPluginSetupLock{nullptr};
std::atomic<int> gInitialised{0};

}  // namespace

int langInitialise() {
  if (gInitialised.load(std::memory_order_acquire)) return LANGSTART_OK;
  std::lock_guard<std::mutex> hold(gStartLock);
  if (gInitialised.load(std::memory_order_relaxed)) return LANGSTART_OK;
  if (gPluginSetupLock.load(std::memory_order_relaxed) == nullptr) {
    OsCriticalSection *lock = nullptr;
    if (osCriticalSectionCreate(&lock) != 0 || lock == nullptr) return LANGSTART_NO_MEMORY;
    // Kept even if a later step fails, so the next try finds it and does not create a second one.
    gPluginSetupLock.store(lock, std::memory_order_release);
  }
  if (charopsCreateTables() != 0) return LANGSTART_NO_MEMORY;
  int rc = textoptCreateGlobalProfiles();
  if (rc < 0) return rc;
  if (charopsGetTable(0) == nullptr) return LANGSTART_NO_TABLES;
  // Pairs with the acquire load at the top: a thread that reads 1 also sees the finished tables.
  gInitialised.store(1, std::memory_order_release);
  return LANGSTART_OK;
}

int langIsInitialised() { return gInitialised.load(std::memory_order_acquire); }

OsCriticalSection *langGetPluginSetupLock() { return gPluginSetupLock.load(std::memory_order_acquire); }
