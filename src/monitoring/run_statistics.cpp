/*
 * Formats RunStatistics as text, comparing the event-id span with the packet count and adding a
 * discrepancy line when they differ.
 */
#include "monitoring/run_statistics.hpp"

#include "util/format.hpp"

namespace tk {

std::string display(const RunStatistics& s) {
  // Differences on 32 bits with wrap-around, read as signed.
  const auto expected = static_cast<int32_t>(s.last_evid - s.first_evid);
  const auto packets = static_cast<int32_t>(static_cast<uint32_t>(s.n_packets));
  std::string out = format("<RunStatistics:\n  first event id : {}\n  last  event id : {}\n  --> expected {} event (ids)\n"
                           "  event_processing #packets : {}\n",
                           s.first_evid, s.last_evid, expected, s.n_packets);
  if (expected != packets) {
    // Subtracting in unsigned 32 bits avoids signed overflow. Example: first 0, last 100 and 98
    // packets give expected 100 and a discrepancy of 2.
    const auto diff = static_cast<int32_t>(static_cast<uint32_t>(expected) - static_cast<uint32_t>(packets));
    out += format("  --> discrepancy of {} event (ids)\n", diff);
  }
  out += format("  event_processing n tail err : {}\n  event_processing n chid err : {}\n", s.n_tail_err, s.n_chid_err);
  return out;
}

}  // namespace tk
