#pragma once
// Housekeeping of the TOF computer: uptime, disk usage, the clock frequency
// of its four cores and four temperatures.  There is one computer, so the
// record carries no board id.  Travels as the payload of a TofPacket of type
// CPUMoniData.  Wire form, 41 bytes little-endian, unaligned:
//   AA AA | uptime u32 | disk_usage u8 | cpu_freq 4 u32 | cpu, cpu0, cpu1, mb temp f32 | 55 55
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "monitoring/moni_data.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct CPUMoniData {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 41;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::CPUMoniData;
  static constexpr std::string_view CLASS_NAME = "CPUMoniData";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::cpu_moni_data";

  uint32_t uptime = 0xFFFFFFFFu;  // s
  uint8_t disk_usage = 0xFF;      // %
  std::array<uint32_t, 4> cpu_freq{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // Hz, core 0 first
  float cpu_temp = kMoniUnset;   // °C
  float cpu0_temp = kMoniUnset;  // core 0
  float cpu1_temp = kMoniUnset;  // core 1
  float mb_temp = kMoniUnset;    // mainboard
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;

  static Result<CPUMoniData> from_bytestream(ByteView stream, size_t& pos);
  static Result<CPUMoniData> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static CPUMoniData from_random();

  static constexpr uint8_t get_board_id() { return 0; }
  static constexpr std::array<std::string_view, 11> keys() {
    return {"uptime",   "disk_usage", "cpu_freq0", "cpu_freq1", "cpu_freq2", "cpu_freq3",
            "cpu_temp", "cpu0_temp",  "cpu1_temp", "mb_temp",   "timestamp"};
  }
  // The 11 keys ("board_id" is none of them).
  std::optional<float> get(std::string_view name) const;
  uint64_t get_timestamp() const { return timestamp; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const CPUMoniData&) const = default;
};

std::string display(const CPUMoniData& m);

}  // namespace tk
