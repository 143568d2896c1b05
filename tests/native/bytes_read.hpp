#pragma once
// What the process has taken in through read system calls so far (rchar of
// /proc/self/io), for tests that bound how much a reader reads, and the
// files of repeated bytes such tests feed it.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tk::testing {

inline uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// `unit` repeated until the result holds at least `total` bytes.
inline std::vector<uint8_t> repeated(const std::vector<uint8_t>& unit, size_t total) {
  std::vector<uint8_t> out;
  while (out.size() < total) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

}  // namespace tk::testing
