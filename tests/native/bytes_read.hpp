#pragma once
// What the process has taken in through read system calls so far (rchar of
// /proc/self/io), for tests that bound how much a reader reads.
#include <cstdint>
#include <fstream>
#include <string>

namespace tk::testing {

inline uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

}  // namespace tk::testing
