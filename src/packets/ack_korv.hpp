#pragma once
// The acknowledgement packet of the flight-computer software.  No byte
// layout is defined for it; a record keeps its defaults for its whole life.
#include <cstdint>
#include <string>

#include "io/parsers.hpp"
#include "packets/telemetry_packet_header.hpp"
#include "util/format.hpp"

namespace tk {

struct AckKorv {
  TelemetryPacketHeader header;
  uint8_t ack_type = 1;
  uint8_t ret_code1 = 0;
  uint8_t ret_code2 = 0;
  Bytes body;

  bool operator==(const AckKorv&) const = default;
};

// The header and the body are not shown.
inline std::string display(const AckKorv& a) {
  return format("<AckKorv:\n  Ack Type    : {}\n  Ret Code1   : {}\n  Ret Code2   : {}>", a.ack_type, a.ret_code1,
                a.ret_code2);
}

}  // namespace tk
