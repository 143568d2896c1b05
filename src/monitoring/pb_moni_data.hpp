#pragma once
// Housekeeping of one power board (one per RAT): voltage, current and power
// of six supply rails and four temperatures.  Travels as the payload of a
// TofPacket of type PBMoniData.  Wire form, 93 bytes little-endian:
//   AA AA | board_id u8 | 6 rails × (V, A, W) f32 | pds, pas, nas, shv temp f32 | 55 55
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

struct PBMoniData {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 93;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::PBMoniData;
  static constexpr std::string_view CLASS_NAME = "PBMoniData";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::pb_moni_data";

  using Vcp = std::array<float, 3>;  // voltage (V), current (A), power (W)

  uint8_t board_id = 0;
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;
  Vcp p3v6_preamp_vcp = unset_vcp();
  Vcp n1v6_preamp_vcp = unset_vcp();
  Vcp p3v4f_ltb_vcp = unset_vcp();
  Vcp p3v4d_ltb_vcp = unset_vcp();
  Vcp p3v6_ltb_vcp = unset_vcp();
  Vcp n1v6_ltb_vcp = unset_vcp();
  float pds_temp = kMoniUnset;  // °C
  float pas_temp = kMoniUnset;
  float nas_temp = kMoniUnset;
  float shv_temp = kMoniUnset;

  static Result<PBMoniData> from_bytestream(ByteView stream, size_t& pos);
  static Result<PBMoniData> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static PBMoniData from_random();

  uint8_t get_board_id() const { return board_id; }
  static constexpr std::array<std::string_view, 24> keys() {
    return {"board_id",      "p3v6_preamp_v", "p3v6_preamp_c", "p3v6_preamp_p", "n1v6_preamp_v", "n1v6_preamp_c",
            "n1v6_preamp_p", "p3v4f_ltb_v",   "p3v4f_ltb_c",   "p3v4f_ltb_p",   "p3v4d_ltb_v",   "p3v4d_ltb_c",
            "p3v4d_ltb_p",   "p3v6_ltb_v",    "p3v6_ltb_c",    "p3v6_ltb_p",    "n1v6_ltb_v",    "n1v6_ltb_c",
            "n1v6_ltb_p",    "pds_temp",      "pas_temp",      "nas_temp",      "shv_temp",      "timestamp"};
  }
  std::optional<float> get(std::string_view name) const;
  static MoniAccessor<PBMoniData> accessor(std::string_view name);
  // The values of the keys, in key order.
  static void row(const PBMoniData& m, float* out);
  uint64_t get_timestamp() const { return timestamp; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const PBMoniData&) const = default;

 private:
  static constexpr Vcp unset_vcp() { return {kMoniUnset, kMoniUnset, kMoniUnset}; }
};

std::string display(const PBMoniData& m);

}  // namespace tk
