#pragma once
// A terminal progress bar for long scans over many files, drawn on stderr
// only when stderr is a terminal (otherwise every call is a no-op).  Layout:
//   [{elapsed_precise}] {prefix} {msg} {spinner} {bar:60.blue/grey} {pos:>7}/{len:7}
#include <chrono>
#include <cstdint>
#include <string>

namespace tk {

class ProgressBar {
 public:
  ProgressBar(uint64_t len, std::string prefix, std::string message);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void set_position(uint64_t pos);
  // Cheap; redraws (spinner) at most every 100 ms.
  void tick();
  // Final draw with `message`, then a line break.
  void finish_with_message(std::string message);

  // The line for the given state, without carriage return (for tests).
  static std::string render(double elapsed_seconds, size_t spin, const std::string& prefix,
                            const std::string& message, uint64_t pos, uint64_t len, bool color);

  bool drawing() const { return enabled_; }

 private:
  void draw(bool force);

  uint64_t len_;
  uint64_t pos_ = 0;
  std::string prefix_;
  std::string message_;
  size_t spin_ = 0;
  bool enabled_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tk
