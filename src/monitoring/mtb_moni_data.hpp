#pragma once
// Housekeeping of the master trigger board: event and lost-event rates, the
// TIU busy length and status flags, the DAQ queue length, and the FPGA's
// temperature and three supply voltages as raw converter codes.  There is
// one board, so the record carries no board id.  Travels as the payload of
// a TofPacket of type MtbMoniData.  Wire form, 24 bytes little-endian:
//   AA AA | tiu_busy_len u32 | tiu_status u8 | rb_lost_rate u8 | daq_queue_len u16 |
//   temp, vccint, vccaux, vccbram u16 | rate u16 | lost_rate u16 | 55 55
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

struct MtbMoniData {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 24;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::MtbMoniData;
  static constexpr std::string_view CLASS_NAME = "MtbMoniData";
  static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::mtb_moni_data";

  // All bits set: not yet set.
  uint32_t tiu_busy_len = 0xFFFFFFFFu;  // clock cycles of 10 ns
  uint8_t tiu_status = 0xFF;            // bit 0 emulation mode .. bit 4 ignore busy
  uint16_t daq_queue_len = 0xFFFF;
  uint16_t temp = 0xFFFF;  // converter code
  uint16_t vccint = 0xFFFF;
  uint16_t vccaux = 0xFFFF;
  uint16_t vccbram = 0xFFFF;
  uint8_t rb_lost_rate = 0xFF;  // Hz
  uint16_t rate = 0xFFFF;       // Hz
  uint16_t lost_rate = 0xFFFF;  // Hz
  // Given by a series loader; never on the wire, 0 after decoding.
  uint64_t timestamp = 0;

  static Result<MtbMoniData> from_bytestream(ByteView stream, size_t& pos);
  static Result<MtbMoniData> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static MtbMoniData from_random();

  // FPGA temperature in °C and supply voltages in V, in 32-bit floats.
  static float temp_celsius(uint16_t code);
  static float supply_volts(uint16_t code);
  float fpga_temp() const { return temp_celsius(temp); }
  // Busy length in nanoseconds.
  uint64_t tiu_busy_len_ns() const { return static_cast<uint64_t>(tiu_busy_len) * 10u; }
  bool tiu_emulation_mode() const { return (tiu_status & 0x01) != 0; }
  bool tiu_use_aux_link() const { return (tiu_status & 0x02) != 0; }
  bool tiu_bad() const { return (tiu_status & 0x04) != 0; }
  bool tiu_busy_stuck() const { return (tiu_status & 0x08) != 0; }
  bool tiu_ignore_busy() const { return (tiu_status & 0x10) != 0; }

  static constexpr uint8_t get_board_id() { return 0; }
  static constexpr std::array<std::string_view, 12> keys() {
    return {"board_id", "tiu_busy_len", "tiu_status", "daq_queue_len", "temp",      "vccint",
            "vccaux",   "vccbram",      "rb_lost_rate", "rate",        "lost_rate", "timestamp"};
  }
  // The 12 keys; "temp" in °C and the supplies in V, the rest raw.
  std::optional<float> get(std::string_view name) const;
  uint64_t get_timestamp() const { return timestamp; }
  void set_timestamp(uint64_t t) { timestamp = t; }

  bool operator==(const MtbMoniData&) const = default;
};

std::string display(const MtbMoniData& m);

}  // namespace tk
