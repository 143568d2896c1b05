#pragma once
// The 13-byte header the flight computer puts in front of every telemetry
// packet (little-endian):
//   sync u16 (EB 90) | type u8 | timestamp u32 | counter u16 | length u16 | checksum u16
#include <cstddef>
#include <cstdint>
#include <string>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/telemetry_packet_type.hpp"

namespace tk {

struct TelemetryPacketHeader {
  static constexpr uint16_t SYNC = 0x90EB;
  static constexpr size_t SIZE = 13;

  // A header made without bytes is all zero, sync included.
  uint16_t sync = 0;
  TelemetryPacketType packet_type = TelemetryPacketType::Unknown;
  uint32_t timestamp = 0;  // flight-computer ticks of 0.064 s
  uint16_t counter = 0;
  uint16_t length = 0;  // whole packet, header included
  uint16_t checksum = 0;  // as sent; nothing computes or verifies it

  // Decodes 13 bytes exactly at `pos` (no search).  StreamTooShort when
  // fewer than 13 bytes remain (`pos` unchanged); HeadInvalid when the sync
  // word is wrong (`pos` left 2 bytes further).
  static Result<TelemetryPacketHeader> from_bytestream(ByteView stream, size_t& pos);

  // The fields as stored, the stored sync included.
  Bytes to_bytestream() const;

  // Seconds since the Unix epoch: the tick counter's zero is
  // 2021-09-07 16:04:35 UTC.
  double kmutime() const { return static_cast<double>(timestamp) * 0.064 + 1631030675.0; }

  bool operator==(const TelemetryPacketHeader&) const = default;
};

std::string display(const TelemetryPacketHeader& h);

}  // namespace tk
