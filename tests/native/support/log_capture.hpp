/*
 * Installs a static sink in the log module on construction and removes it on destruction, and the
 * sink appends every record to one function-local static vector shared by all instances. Because
 * the constructor clears that vector and the destructor sets the sink to null, a second live
 * instance wipes the first one's records, and destroying either one ends capture for both.
 */
#pragma once
// Collects the log records written while an instance is alive.
#include <string>
#include <string_view>
#include <vector>

#include "log.hpp"

namespace tk::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    records().clear();
    log::set_sink(&kSink);
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& all() const { return records(); }
  // Messages of error-level records, in order.
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == log::Level::Error) out.push_back(r.message);
    return out;
  }

 private:
  static std::vector<LogRecord>& records() {
    static std::vector<LogRecord> r;
    return r;
  }
  // Accepts every level and target, so nothing is filtered before write.
  static bool enabled(log::Level, std::string_view) { return true; }
  static void write(log::Level level, std::string_view target, std::string_view message) {
    records().push_back({level, std::string(target), std::string(message)});
  }
  static constexpr log::Sink kSink{&LogCapture::enabled, &LogCapture::write};
};

}  // namespace tk::testing
