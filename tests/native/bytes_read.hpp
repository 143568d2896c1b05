#pragma once
// What the process has taken in through read system calls so far (rchar of
// /proc/self/io), for tests that bound how much a reader reads, and the
// files of repeated bytes and of crafted heads such tests feed it.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tk::testing {

inline uint64_t process_io(const std::string& which) {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == which) return value;
  return 0;
}
inline uint64_t bytes_read_by_process() { return process_io("rchar:"); }
// The read system calls (read, pread, readv) the process made so far.
inline uint64_t read_calls_by_process() { return process_io("syscr:"); }

// `unit` repeated until the result holds at least `total` bytes.
inline std::vector<uint8_t> repeated(const std::vector<uint8_t>& unit, size_t total) {
  std::vector<uint8_t> out;
  while (out.size() < total) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// How the heads of walk_of_heads lie and where their tails walk.
struct Walk {
  size_t first_step = 16;   // from one tail to the next, doubling ...
  size_t max_step = 8192;   // ... up to this
  size_t gap = 0;           // zero bytes after every head
};

// `total` bytes: in the first half heads made by head(size), each
// `head_size` bytes long and followed by `walk.gap` zeros; zeros in the
// second half.  The tail each head claims lies in those zeros, just past
// the one before by a step that doubles from walk.first_step up to
// walk.max_step, and starts over at the start of the zeros when their end
// is reached: with the default steps every tail lies just past a window
// that doubles up to 8 KiB as the look-ups move forward.
template <class Head>
std::vector<uint8_t> walk_of_heads(Head head, size_t head_size, size_t total, Walk walk = {}) {
  const size_t unit = head_size + walk.gap;
  const size_t n = total / 2 / unit;
  const size_t zeros_at = n * unit;
  size_t where = zeros_at, step = walk.first_step;
  std::vector<uint8_t> out;
  out.reserve(total);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint8_t> h = head(static_cast<uint64_t>(where - (i * unit + head_size)));
    out.insert(out.end(), h.begin(), h.end());
    out.resize(out.size() + walk.gap, 0);
    where += step;
    step = std::min(step * 2, walk.max_step);
    if (where + 2 > total) {
      where = zeros_at;
      step = walk.first_step;
    }
  }
  out.resize(total, 0);
  return out;
}

}  // namespace tk::testing
