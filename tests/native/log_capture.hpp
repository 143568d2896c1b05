/*
 * Routes every tk::log record into one function-local static vector while a LogCapture exists. The
 * constructor empties the vector and installs a sink, the destructor sets the sink back to null,
 * and the accessors read the vector. All instances share that one vector, so constructing a second
 * capture clears the first one's records.
 */
#pragma once
// Collects log records for the lifetime of one test.
#include <ostream>
#include <string>
#include <vector>

#include "log.hpp"

namespace tk::testing {

struct LogRecord {
  tk::log::Level level;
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
    records().clear();
    tk::log::set_sink(&sink_);
  }
  // Resets the sink to null rather than to any sink installed before.
  ~LogCapture() { tk::log::set_sink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& all() const { return records(); }
  std::vector<std::string> messages(tk::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  std::vector<std::string> errors() const { return messages(tk::log::Level::Error); }
  void clear() { records().clear(); }

 private:
  static std::vector<LogRecord>& records() {
    static std::vector<LogRecord> r;
    return r;
  }
  // Accepts every level and target, so nothing is filtered before write.
  static bool enabled(tk::log::Level, std::string_view) { return true; }
  static void write(tk::log::Level l, std::string_view t, std::string_view m) {
    records().push_back({l, std::string(t), std::string(m)});
  }
  tk::log::Sink sink_{&LogCapture::enabled, &LogCapture::write};
};

}  // namespace tk::testing
