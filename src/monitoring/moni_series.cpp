#include "monitoring/moni_series.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tk {

void moni_print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

uint64_t telemetry_seconds(const TelemetryPacketHeader& h) {
  const double t = h.kmutime();
  if (!(t > 0.0)) return 0;
  // 2^64 as a double: anything at or above it saturates.
  if (t >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(t);
}

}  // namespace tk
