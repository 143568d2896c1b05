#pragma once
// Run-related statistics and error counts of the event processing: first
// and last event id seen, packets processed, tail and channel-id errors.
// Only made and printed from Python.
#include <cstdint>
#include <string>

namespace tk {

struct RunStatistics {
  uint32_t first_evid = 0;
  uint32_t last_evid = 0;
  uint64_t n_packets = 0;
  uint64_t n_tail_err = 0;
  uint64_t n_chid_err = 0;
};

// Six or seven lines, each ended by a line feed; the discrepancy line shows
// only when the expected number of ids (last - first, 32-bit signed) differs
// from the low 32 bits of the packet count.
std::string display(const RunStatistics& s);

}  // namespace tk
