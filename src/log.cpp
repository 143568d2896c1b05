/*
 * Keeps the process-wide sink as an atomic pointer that it does not own; the release store in
 * set_sink pairs with the acquire loads, so other threads see a fully built sink. Levels above
 * kMaxLevel stop before any load.
 */
#include "log.hpp"

#include <atomic>

namespace tk::log {

namespace {
std::atomic<const Sink*> g_sink{nullptr};
}

void set_sink(const Sink* sink) { g_sink.store(sink, std::memory_order_release); }

bool enabled(Level level, std::string_view target) {
  if (level > kMaxLevel) return false;
  const Sink* s = g_sink.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level > kMaxLevel) return;
  const Sink* s = g_sink.load(std::memory_order_acquire);
  if (s != nullptr) s->write(level, target, message);
}

}  // namespace tk::log
