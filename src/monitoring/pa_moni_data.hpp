#pragma once
// Housekeeping of one preamplifier board: the temperatures and bias
// voltages of its 16 channels.  Travels as the payload of a TofPacket of
// type PAMoniData.  Wire form, 133 bytes little-endian:
//   AA AA | board_id u8 | temps 16 f32 | biases 16 f32 | 55 55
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

struct PAMoniData {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 133;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::PAMoniData;
  static constexpr std::string_view CLASS_NAME = "PAMoniData";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::pa_moni_data";

  uint8_t board_id = 0;
  std::array<float, 16> temps = filled();   // channels 1 to 16, °C
  std::array<float, 16> biases = filled();  // channels 1 to 16
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;

  static Result<PAMoniData> from_bytestream(ByteView stream, size_t& pos);
  static Result<PAMoniData> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static PAMoniData from_random();

  uint8_t get_board_id() const { return board_id; }
  static constexpr std::array<std::string_view, 34> keys() {
    return {"board_id", "temps1",   "temps2",   "temps3",   "temps4",   "temps5",   "temps6",
            "temps7",   "temps8",   "temps9",   "temps10",  "temps11",  "temps12",  "temps13",
            "temps14",  "temps15",  "temps16",  "biases1",  "biases2",  "biases3",  "biases4",
            "biases5",  "biases6",  "biases7",  "biases8",  "biases9",  "biases10", "biases11",
            "biases12", "biases13", "biases14", "biases15", "biases16", "timestamp"};
  }
  // Exactly the names of keys(): "temps1" .. "temps16" (no leading zeros),
  // "biases1" .. "biases16", "board_id", "timestamp".
  std::optional<float> get(std::string_view name) const;
  static MoniAccessor<PAMoniData> accessor(std::string_view name);
  // The values of the keys, in key order.
  static void row(const PAMoniData& m, float* out);
  uint64_t get_timestamp() const { return timestamp; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const PAMoniData&) const = default;

 private:
  static constexpr std::array<float, 16> filled() {
    std::array<float, 16> a{};
    a.fill(kMoniUnset);
    return a;
  }
};

std::string display(const PAMoniData& m);

}  // namespace tk
