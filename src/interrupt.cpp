/*
 * Keeps the installed interrupt check in an atomic function pointer, so any thread may install,
 * remove or call it.
 */
#include "interrupt.hpp"

#include <atomic>

namespace tk {

namespace {
std::atomic<InterruptCheck> g_check{nullptr};
}

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_release); }

bool interrupt_requested() {
  const InterruptCheck check = g_check.load(std::memory_order_acquire);
  return check != nullptr && check();
}

}  // namespace tk
