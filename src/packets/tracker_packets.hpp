#pragma once
// Small packets of the silicon tracker's data acquisition (DAQ) and of the
// GPS receiver, relayed by the flight computer inside telemetry packets.
// Every such payload opens with the 17-byte tracker header:
//   sync u16 | crc u16 | sys_id u8 | packet_id u8 | length u16 | daq_count u16
//   | sys_time 48 bits (u32 + two bytes) | version u8
// The packets are only ever decoded, never written.
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/telemetry_packet.hpp"
#include "packets/telemetry_packet_header.hpp"

namespace tk {

struct TrackerHeader {
  static constexpr size_t SIZE = 17;

  uint16_t sync = 0;  // as read, compared with nothing
  uint16_t crc = 0;   // as read, never verified
  uint8_t sys_id = 0;
  uint8_t packet_id = 0;  // 255 housekeeping, 9 temperatures, 3 event-id echo
  uint16_t length = 0;
  uint16_t daq_count = 0;
  uint64_t sys_time = 0;  // 48 bits used
  uint8_t version = 0;

  // The 17 bytes at `pos`; `pos` ends 17 further.  A stream shorter than 18
  // bytes in all is refused (logged) with StreamTooShort.
  static Result<TrackerHeader> from_bytestream(ByteView stream, size_t& pos);

  bool operator==(const TrackerHeader&) const = default;
};

// DAQ housekeeping (packet_id 255): 12 temperatures at payload offset 210.
struct TrackerDAQHSKPacket {
  static constexpr uint8_t PACKET_ID = 255;
  TelemetryPacketHeader telemetry_header;  // left zero by the decoder
  TrackerHeader tracker_header;
  std::array<uint16_t, 12> temp{};

  static Result<TrackerDAQHSKPacket> from_telemetrypacket(const TelemetryPacket& packet);
};

// DAQ temperature sensors (packet_id 9): up to 256 (ROM id, reading) pairs;
// the first begins at payload offset 16, overlapping the header's version
// byte.
struct TrackerDAQTempPacket {
  static constexpr uint8_t PACKET_ID = 9;
  static constexpr size_t N_SENSORS = 256;
  TelemetryPacketHeader telemetry_header;
  TrackerHeader tracker_header;
  std::array<uint64_t, N_SENSORS> rom_id{};
  std::array<uint16_t, N_SENSORS> temp{};

  static Result<TrackerDAQTempPacket> from_telemetrypacket(const TelemetryPacket& packet);
};

// Temperature/leakage and single-event upsets per row and column: 36
// 24-bit words, each split into an 11-bit leakage value (bits 6-16) and a
// 7-bit upset count (bits 17-23).  Any packet_id.
struct TrackerTempLeakPacket {
  static constexpr size_t N = 6;
  static constexpr size_t BODY_SIZE = 1 + 3 * N * N;
  TelemetryPacketHeader telemetry_header;
  TrackerHeader tracker_header;
  uint8_t row_offset = 0;
  std::array<std::array<uint32_t, N>, N> temp_leak{};
  std::array<std::array<uint32_t, N>, N> seu{};

  static Result<TrackerTempLeakPacket> from_telemetrypacket(const TelemetryPacket& packet);
};

// The DAQ's echo of an event id (packet_id 3).
struct TrackerEventIDEchoPacket {
  static constexpr uint8_t PACKET_ID = 3;
  TelemetryPacketHeader telemetry_header;
  TrackerHeader tracker_header;
  std::array<uint16_t, 12> temp{};  // never filled by the decoder
  uint32_t echo_event_id = 0;
  uint16_t echo_word = 0;

  static Result<TrackerEventIDEchoPacket> from_telemetrypacket(const TelemetryPacket& packet);
};

// GPS time.  Any packet_id.
struct GPSPacket {
  TelemetryPacketHeader telemetry_header;
  TrackerHeader tracker_header;
  uint32_t utc_time = 0;
  uint8_t gps_info = 0;

  static Result<GPSPacket> from_telemetrypacket(const TelemetryPacket& packet);
};

// upper * 2^32 + lower: the 48-bit DAQ time from its two parts.
constexpr uint64_t make_systime(uint32_t lower, uint16_t upper) { return (uint64_t(upper) << 32) | lower; }

// Lengths and cross positions of the lines between the strips of one
// wafer centred at 0, for plotting.
std::array<std::pair<float, float>, 8> strip_lines();

std::string display(const TrackerHeader& h);
std::string display(const TrackerDAQHSKPacket& p);
std::string display(const TrackerDAQTempPacket& p);
std::string display(const TrackerTempLeakPacket& p);
std::string display(const TrackerEventIDEchoPacket& p);
std::string display(const GPSPacket& p);

}  // namespace tk
