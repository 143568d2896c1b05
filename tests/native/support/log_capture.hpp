#pragma once
// Captures log records for the duration of a test: construct a LogCapture,
// run the code, look at `records()`.  Every level is enabled, so what does
// not show up here (trace) never reaches any sink.
#include <ostream>
#include <string>
#include <vector>

#include "log.hpp"

namespace tk::testing {

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
  friend void PrintTo(const LogRecord& r, std::ostream* os) {
    *os << "{level " << int(r.level) << ", " << r.target << ", \"" << r.message << "\"}";
  }
};

class LogCapture {
 public:
  LogCapture() {
    store().clear();
    log::set_sink(&kSink);
  }
  ~LogCapture() { log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return store(); }
  void clear() { store().clear(); }

 private:
  static std::vector<LogRecord>& store() {
    static std::vector<LogRecord> records;
    return records;
  }
  static bool enabled(log::Level, std::string_view) { return true; }
  static void write(log::Level level, std::string_view target, std::string_view message) {
    store().push_back({level, std::string(target), std::string(message)});
  }
  static constexpr log::Sink kSink{&enabled, &write};
};

}  // namespace tk::testing
