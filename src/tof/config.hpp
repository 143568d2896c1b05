#pragma once
// Enumerations of the run settings and the two small configuration records
// that travel as TOF packets.
#include <cstdint>
#include <optional>
#include <string>

#include "errors.hpp"
#include "events/event_enums.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"
#include "util/enum_table.hpp"

namespace tk {

// How the TOF event builder assembles events from the boards' data.  The
// declaration order (Python class attributes, accepted TOML names) is not
// the order of the codes.
enum class BuildStrategy : uint8_t {
  Unknown = 0,
  Smart = 100,
  Adaptive = 101,
  AdaptiveThorough = 102,
  AdaptiveGreedy = 1,
  WaitForNBoards = 2,
};

template <>
struct EnumTraits<BuildStrategy> {
  static constexpr std::string_view class_name = "BuildStrategy";
  static constexpr BuildStrategy fallback = BuildStrategy::Unknown;
  static constexpr std::array<EnumEntry<BuildStrategy>, 6> entries{{
      {"Unknown", BuildStrategy::Unknown},
      {"Smart", BuildStrategy::Smart},
      {"Adaptive", BuildStrategy::Adaptive},
      {"AdaptiveThorough", BuildStrategy::AdaptiveThorough},
      {"AdaptiveGreedy", BuildStrategy::AdaptiveGreedy},
      {"WaitForNBoards", BuildStrategy::WaitForNBoards},
  }};
};

// Operation mode of the readout boards.
enum class TofOperationMode : uint8_t {
  Unknown = 0,
  Default = 1,
  RBHighThroughput = 30,
  RBCalcCRC32 = 40,
  RBWaveform = 50,
};

template <>
struct EnumTraits<TofOperationMode> {
  static constexpr std::string_view class_name = "TofOperationMode";
  static constexpr TofOperationMode fallback = TofOperationMode::Unknown;
  static constexpr std::array<EnumEntry<TofOperationMode>, 5> entries{{
      {"Unknown", TofOperationMode::Unknown},
      {"Default", TofOperationMode::Default},
      {"RBHighThroughput", TofOperationMode::RBHighThroughput},
      {"RBCalcCRC32", TofOperationMode::RBCalcCRC32},
      {"RBWaveform", TofOperationMode::RBWaveform},
  }};
};

// Run time of the next run.  Every field is optional: a mask says which
// wire slots hold a value.  Wire form, 12 bytes little-endian:
//   AA AA | active_fields u32 | runtime u32 (0 when unset) | 55 55
struct TofRunConfig {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 12;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::TofRunConfig;

  // Bit 0: runtime is set.  The other bits carry no field and are kept.
  uint32_t active_fields = 0;
  std::optional<uint32_t> runtime;  // seconds

  void set_runtime(uint32_t seconds) {
    runtime = seconds;
    active_fields |= 1u;
  }

  static Result<TofRunConfig> from_bytestream(ByteView stream, size_t& pos);
  static Result<TofRunConfig> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static TofRunConfig from_random();

  bool operator==(const TofRunConfig&) const = default;
};

std::string display(const TofRunConfig& c);

// Settings of the master trigger board.  Bit i of `active_fields` says
// whether field i (in declaration order) holds a value; bits 10-31 carry no
// field and are kept as they came.  Wire form, 26 bytes little-endian:
//   AA AA | active_fields u32 | beta u8 | prescale f32 | trigger_type u8 |
//   combo u8 | combo_type u8 | combo_prescale f32 | tsup u8 |
//   moni_interval u16 | ignore_busy u8 | hb_interval u16 | 55 55
// Unset fields are written as zero, the two intervals as 30.
struct TriggerConfig {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 26;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::TriggerConfig;
  static constexpr uint16_t UNSET_INTERVAL = 30;

  enum Bit : uint32_t {
    ZELK_TRIGGER_USE_BETA = 1u << 0,
    PRESCALE = 1u << 1,
    TRIGGER_TYPE = 1u << 2,
    USE_COMBO_TRIGGER = 1u << 3,
    COMBO_TRIGGER_TYPE = 1u << 4,
    COMBO_TRIGGER_PRESCALE = 1u << 5,
    TRACE_SUPPRESSION = 1u << 6,
    MTB_MONI_INTERVAL = 1u << 7,
    TIU_IGNORE_BUSY = 1u << 8,
    HB_SEND_INTERVAL = 1u << 9,
  };

  uint32_t active_fields = 0;
  std::optional<bool> zelk_trigger_use_beta;
  std::optional<float> prescale;
  std::optional<TriggerType> trigger_type;
  std::optional<bool> use_combo_trigger;
  std::optional<TriggerType> combo_trigger_type;
  std::optional<float> combo_trigger_prescale;
  std::optional<bool> trace_suppression;
  std::optional<uint16_t> mtb_moni_interval;
  std::optional<bool> tiu_ignore_busy;
  std::optional<uint16_t> hb_send_interval;

  // Stores the value and sets the field's bit; `Bit` and `Member` belong
  // to the same field.
  template <auto Member, uint32_t B, class V>
  void set(V v) {
    this->*Member = v;
    active_fields |= B;
  }
  // Unsets the heartbeat interval and clears its bit.
  void clear_hb_send_interval() {
    hb_send_interval.reset();
    active_fields &= ~uint32_t(HB_SEND_INTERVAL);
  }

  static Result<TriggerConfig> from_bytestream(ByteView stream, size_t& pos);
  static Result<TriggerConfig> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static TriggerConfig from_random();

  bool operator==(const TriggerConfig&) const = default;
};

std::string display(const TriggerConfig& c);

// Named configuration kinds without fields of their own here (their
// packet types exist); Python can name the classes but not make them.
struct PreampBiasConfig {};
struct RBChannelMaskConfig {};

}  // namespace tk
