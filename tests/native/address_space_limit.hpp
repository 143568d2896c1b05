#pragma once
// Caps the address space of the calling process at what it uses now plus
// `extra` bytes, so that a test can show an operation reserves no more.  Meant
// for the child process of a death test: the cap cannot be lifted again.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace tk::testing {

inline bool limit_address_space_to_current_plus(uint64_t extra) {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return false;
  const uint64_t now = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  rlimit lim{now + extra, now + extra};
  return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

}  // namespace tk::testing
