#pragma once
// Operator-facing lines of the master trigger code go to the process's
// standard output (not the log), flushed at once so that they interleave
// correctly with Python's own output.
#include <cstdio>
#include <string_view>

namespace tk::mtb {

inline void print_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tk::mtb
