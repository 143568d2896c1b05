#pragma once
// Readings of the combined magnetometer and accelerometer, relayed inside a
// telemetry packet.  The payload is framed on its own: a complete 13-byte
// telemetry header, then two 22-byte chunks, each
//   (unread) | size 16 | 16 data bytes | 0 | (unread) | end marker 7F FF
// Readings are big-endian raw counts, except the little-endian temperature;
// no scale, offset or unit is applied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "errors.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/telemetry_packet_header.hpp"

namespace tk {

struct MagnetoMeter {
  static constexpr size_t PAYLOAD_SIZE = 57;
  static constexpr uint8_t CHUNK_SIZE = 16;
  static constexpr uint16_t END_MARKER = 0x7FFF;

  TelemetryPacketHeader telemetry_header;  // the inner header of the payload
  uint16_t temp = 0;
  uint16_t mag_x = 0;
  uint16_t mag_y = 0;
  uint16_t mag_z = 0;
  uint16_t acc_x = 0;
  uint16_t acc_y = 0;
  uint16_t acc_z = 0;
  uint16_t roll = 0;
  uint16_t pitch = 0;
  uint16_t yaw = 0;
  uint16_t mag_roll = 0;
  uint16_t mag_field = 0;
  uint16_t grav_field = 0;
  size_t expected_size = 0;
  uint16_t end_byte = 0;  // END_MARKER once decoded
  uint8_t zero = 0;
  uint8_t ndata = 0;

  // Decodes the packet's payload (its type codes are not looked at);
  // every failure is logged.
  static Result<MagnetoMeter> from_telemetrypacket(const TelemetryPacket& packet);
};

std::string display(const MagnetoMeter& m);

}  // namespace tk
