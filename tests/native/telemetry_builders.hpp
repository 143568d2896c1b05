#pragma once
// Telemetry wire forms made by the tests: a merged-event payload and a TOF
// packet wrapped in a housekeeping telemetry packet.
#include <array>
#include <cstdint>
#include <vector>

#include "io/serialization.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/tof_packet.hpp"

namespace tk::testing {

// A merged-event payload of the given version around an embedded TOF packet
// (`tof`, its bytes), tracker hits (4 bytes each) and oscillator counters
// (48 bits each) announced by `mask`.
inline Bytes merged_payload(const Bytes& tof, const std::vector<std::array<uint8_t, 4>>& hits, uint8_t mask,
                            const std::vector<uint64_t>& osc, uint8_t version = 1, uint32_t event_id = 123456) {
  Bytes b{version, 0xEE, 1, 2, 3, 4, 5, 6, 7, 8};
  put_u32(b, event_id);
  put_u8(b, 0x99);
  put_u16(b, uint16_t(tof.size()));
  put_bytes(b, tof);
  put_u8(b, 0xBB);
  put_u16(b, uint16_t(hits.size()));
  for (const auto& h : hits) put_bytes(b, h);
  put_u8(b, 0xCC);
  put_u8(b, mask);
  for (uint64_t v : osc) {
    put_u32(b, uint32_t(v));
    put_u8(b, uint8_t(v >> 32));
    put_u8(b, uint8_t(v >> 40));
  }
  return b;
}

// `p` as the payload of a TOF housekeeping telemetry packet stamped `ticks`.
inline TelemetryPacket wrap(const TofPacket& p, uint32_t ticks) {
  TelemetryPacket q;
  q.header.packet_type = TelemetryPacketType::AnyTofHK;
  q.header.timestamp = ticks;
  q.payload = p.to_bytestream();
  return q;
}

}  // namespace tk::testing
