#pragma once
// A small logging facade.  Records carry a target (the module path, e.g.
// "tarvik_core::io::serialization") and a level.  The Python module installs
// a sink that forwards records to Python's `logging`; without a sink records
// are dropped.  Trace records never reach a sink: the maximum level is debug.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/format.hpp"

namespace tk::log {

enum class Level : uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Sink {
  // Whether a record of this level and target would be used at all (lets
  // callers skip building the text).
  bool (*enabled)(Level, std::string_view target);
  void (*write)(Level, std::string_view target, std::string_view message);
};

// Install (or, with a null sink, remove) the process-wide sink.
void set_sink(const Sink* sink);
// The highest level that can reach a sink (debug).
inline constexpr Level kMaxLevel = Level::Debug;

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void log(Level level, std::string_view target, std::string_view fmt, const A&... args) {
  if (!enabled(level, target)) return;
  write(level, target, tk::format(fmt, args...));
}
template <class... A>
void error(std::string_view target, std::string_view fmt, const A&... args) {
  log(Level::Error, target, fmt, args...);
}
template <class... A>
void warn(std::string_view target, std::string_view fmt, const A&... args) {
  log(Level::Warn, target, fmt, args...);
}
template <class... A>
void info(std::string_view target, std::string_view fmt, const A&... args) {
  log(Level::Info, target, fmt, args...);
}
template <class... A>
void debug(std::string_view target, std::string_view fmt, const A&... args) {
  log(Level::Debug, target, fmt, args...);
}
template <class... A>
void trace(std::string_view target, std::string_view fmt, const A&... args) {
  log(Level::Trace, target, fmt, args...);
}

}  // namespace tk::log
