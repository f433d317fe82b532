/*
 * Keeps one handler for the process and forwards passed points to it.
 */
#include "engine/store/faultpoint.h"

#ifdef TAMRIX_FAULT_POINTS

#include <atomic>

namespace {
FaultpointHandler installed;
std::atomic<bool> active{false};
}  // namespace

void faultpointSetHandler(const FaultpointHandler *handler) {
  active = false;
  installed = handler ? *handler : FaultpointHandler{};
  // Set last, so a thread that sees it true also sees the copy.
  active = handler && handler->hit;
}

void faultpointHit(const char *name) {
  if (active.load(std::memory_order_acquire) && installed.hit) installed.hit(installed.ctx, name);
}

#endif
