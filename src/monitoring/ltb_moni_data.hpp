#pragma once
// Housekeeping of one local trigger board: two temperatures and its three
// trigger thresholds.  Travels as the payload of a TofPacket of type
// LTBMoniData.  Wire form, 25 bytes little-endian:
//   AA AA | board_id u8 | trenz_temp, ltb_temp, thresh0..2 f32 | 55 55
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

struct LTBMoniData {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 25;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::LTBMoniData;
  static constexpr std::string_view CLASS_NAME = "LTBMoniData";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::ltb_moni_data";

  uint8_t board_id = 0;
  float trenz_temp = kMoniUnset;  // °C
  float ltb_temp = kMoniUnset;    // °C
  float thresh0 = kMoniUnset;     // hit threshold, mV
  float thresh1 = kMoniUnset;     // beta threshold, mV
  float thresh2 = kMoniUnset;     // veto threshold, mV
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;

  static Result<LTBMoniData> from_bytestream(ByteView stream, size_t& pos);
  static Result<LTBMoniData> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static LTBMoniData from_random();

  uint8_t get_board_id() const { return board_id; }
  static constexpr std::array<std::string_view, 7> keys() {
    return {"board_id", "trenz_temp", "ltb_temp", "thresh0", "thresh1", "thresh2", "timestamp"};
  }
  std::optional<float> get(std::string_view name) const;
  uint64_t get_timestamp() const { return timestamp; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const LTBMoniData&) const = default;
};

std::string display(const LTBMoniData& m);

}  // namespace tk
