/*
 * Declares the one-byte code enumerations carried in event records. Each one gets an EnumTraits
 * specialisation holding its display class name, a fallback value and a table pairing every
 * defined value with its spelling. The byte, name, random and display helpers are thin calls into
 * the enum_table templates, parameterised by those traits. Two arithmetic helpers build tracker
 * strip ids and absolute timestamps, and TriggerHit holds one fired local-trigger-board input.
 */
#pragma once
// The one-byte codes of the event records: readout-board data kind, event
// health and quality, the trigger that fired and the local-trigger-board
// threshold level, plus the small helpers that decode trigger information.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/enum_table.hpp"

namespace tk {

// The defined codes are sparse (0, 10-17, 21-25 and 39-42), so many byte values have no enumerator
// of their own.
enum class EventStatus : uint8_t {
  Unknown = 0,
  CRC32Wrong = 10,
  TailWrong = 11,
  ChannelIDWrong = 12,
  CellSyncErrors = 13,
  ChnSyncErrors = 14,
  CellAndChnSyncErrors = 15,
  AnyDataMangling = 16,
  KnownDeadRB = 17,
  IncompleteReadout = 21,
  IncompatibleData = 22,
  EventTimeOut = 23,
  NoChannel9 = 24,
  RBEventWacky = 25,
  GoodNoCRCOrErrBitCheck = 39,
  GoodNoCRCCheck = 40,
  GoodNoErrBitCheck = 41,
  Perfect = 42,
};

// class_name is the prefix used in display texts, and fallback is Unknown, matching the byte rule
// below. The entries table lists all 18 EventStatus values, each spelled exactly like its
// enumerator.
template <>
struct EnumTraits<EventStatus> {
  static constexpr std::string_view class_name = "EventStatus";
  static constexpr EventStatus fallback = EventStatus::Unknown;
  static constexpr std::array<EnumEntry<EventStatus>, 18> entries{{
      {"Unknown", EventStatus::Unknown},
      {"CRC32Wrong", EventStatus::CRC32Wrong},
      {"TailWrong", EventStatus::TailWrong},
      {"ChannelIDWrong", EventStatus::ChannelIDWrong},
      {"CellSyncErrors", EventStatus::CellSyncErrors},
      {"ChnSyncErrors", EventStatus::ChnSyncErrors},
      {"CellAndChnSyncErrors", EventStatus::CellAndChnSyncErrors},
      {"AnyDataMangling", EventStatus::AnyDataMangling},
      {"KnownDeadRB", EventStatus::KnownDeadRB},
      {"IncompleteReadout", EventStatus::IncompleteReadout},
      {"IncompatibleData", EventStatus::IncompatibleData},
      {"EventTimeOut", EventStatus::EventTimeOut},
      {"NoChannel9", EventStatus::NoChannel9},
      {"RBEventWacky", EventStatus::RBEventWacky},
      {"GoodNoCRCOrErrBitCheck", EventStatus::GoodNoCRCOrErrBitCheck},
      {"GoodNoCRCCheck", EventStatus::GoodNoCRCCheck},
      {"GoodNoErrBitCheck", EventStatus::GoodNoErrBitCheck},
      {"Perfect", EventStatus::Perfect},
  }};
};

// Values run 0-9, then 21-25, 100-102 and 200; transcode_trigger_sources produces only five of
// them.
enum class TriggerType : uint8_t {
  Unknown = 0,
  Any = 1,
  Track = 2,
  TrackCentral = 3,
  Zelk = 4,
  Zelk633 = 5,
  Zelk422 = 6,
  Zelk211 = 7,
  TrackUmbCentral = 8,
  Zelk1044 = 9,
  UmbCube = 21,
  UmbCubeZ = 22,
  UmbCorCube = 23,
  CorCubeSide = 24,
  Umb3Cube = 25,
  Poisson = 100,
  Forced = 101,
  FixedRate = 102,
  ConfigurableTrigger = 200,
};

// All 19 TriggerType values appear here. These spellings are what debug and toml_name return.
template <>
struct EnumTraits<TriggerType> {
  static constexpr std::string_view class_name = "TriggerType";
  static constexpr TriggerType fallback = TriggerType::Unknown;
  static constexpr std::array<EnumEntry<TriggerType>, 19> entries{{
      {"Unknown", TriggerType::Unknown},
      {"Any", TriggerType::Any},
      {"Track", TriggerType::Track},
      {"TrackCentral", TriggerType::TrackCentral},
      {"Zelk", TriggerType::Zelk},
      {"Zelk633", TriggerType::Zelk633},
      {"Zelk422", TriggerType::Zelk422},
      {"Zelk211", TriggerType::Zelk211},
      {"TrackUmbCentral", TriggerType::TrackUmbCentral},
      {"Zelk1044", TriggerType::Zelk1044},
      {"UmbCube", TriggerType::UmbCube},
      {"UmbCubeZ", TriggerType::UmbCubeZ},
      {"UmbCorCube", TriggerType::UmbCorCube},
      {"CorCubeSide", TriggerType::CorCubeSide},
      {"Umb3Cube", TriggerType::Umb3Cube},
      {"Poisson", TriggerType::Poisson},
      {"Forced", TriggerType::Forced},
      {"FixedRate", TriggerType::FixedRate},
      {"ConfigurableTrigger", TriggerType::ConfigurableTrigger},
  }};
};

enum class EventQuality : uint8_t { Unknown = 0, Silver = 10, Gold = 20, Diamond = 30, FourLeafClover = 40 };

// Five quality levels, with codes 0 to 40 in steps of 10.
template <>
struct EnumTraits<EventQuality> {
  static constexpr std::string_view class_name = "EventQuality";
  static constexpr EventQuality fallback = EventQuality::Unknown;
  static constexpr std::array<EnumEntry<EventQuality>, 5> entries{{
      {"Unknown", EventQuality::Unknown},
      {"Silver", EventQuality::Silver},
      {"Gold", EventQuality::Gold},
      {"Diamond", EventQuality::Diamond},
      {"FourLeafClover", EventQuality::FourLeafClover},
  }};
};

// The one enumeration whose Unknown is 255, not 0.
enum class LTBThreshold : uint8_t { NoHit = 0, Hit = 1, Beta = 2, Veto = 3, Unknown = 255 };

// Here fallback is Unknown = 255, so an undefined byte and the byte 255 both read as Unknown. Byte
// 0 is the real value NoHit.
template <>
struct EnumTraits<LTBThreshold> {
  static constexpr std::string_view class_name = "LTBThreshold";
  static constexpr LTBThreshold fallback = LTBThreshold::Unknown;
  static constexpr std::array<EnumEntry<LTBThreshold>, 5> entries{{
      {"NoHit", LTBThreshold::NoHit},
      {"Hit", LTBThreshold::Hit},
      {"Beta", LTBThreshold::Beta},
      {"Veto", LTBThreshold::Veto},
      {"Unknown", LTBThreshold::Unknown},
  }};
};

enum class DataType : uint8_t {
  Unknown = 0,
  VoltageCalibration = 10,
  TimingCalibration = 20,
  Noi = 30,
  Physics = 40,
  RBTriggerPeriodic = 50,
  RBTriggerPoisson = 60,
  MTBTriggerPoisson = 70,
};

// DataType has eight values at multiples of 10 from 0 to 70. These names are also the
// settings-file spelling used by toml_name and data_type_from_toml.
template <>
struct EnumTraits<DataType> {
  static constexpr std::string_view class_name = "DataType";
  static constexpr DataType fallback = DataType::Unknown;
  static constexpr std::array<EnumEntry<DataType>, 8> entries{{
      {"Unknown", DataType::Unknown},
      {"VoltageCalibration", DataType::VoltageCalibration},
      {"TimingCalibration", DataType::TimingCalibration},
      {"Noi", DataType::Noi},
      {"Physics", DataType::Physics},
      {"RBTriggerPeriodic", DataType::RBTriggerPeriodic},
      {"RBTriggerPoisson", DataType::RBTriggerPoisson},
      {"MTBTriggerPoisson", DataType::MTBTriggerPoisson},
  }};
};

// Byte rules: every defined code reads as itself, any other byte as Unknown.
constexpr EventStatus event_status_from_u8(uint8_t b) { return enum_from_u8<EventStatus>(b); }
constexpr TriggerType trigger_type_from_u8(uint8_t b) { return enum_from_u8<TriggerType>(b); }
constexpr EventQuality event_quality_from_u8(uint8_t b) { return enum_from_u8<EventQuality>(b); }
constexpr LTBThreshold ltb_threshold_from_u8(uint8_t b) { return enum_from_u8<LTBThreshold>(b); }
constexpr DataType data_type_from_u8(uint8_t b) { return enum_from_u8<DataType>(b); }

// Uniform over the defined codes (LTBThreshold has no random constructor).
EventStatus event_status_from_random();
TriggerType trigger_type_from_random();
EventQuality event_quality_from_random();
DataType data_type_from_random();

// Display texts: "<EventStatus: Perfect>" and so on.
std::string display(EventStatus v);
std::string display(TriggerType v);
std::string display(EventQuality v);
std::string display(LTBThreshold v);
std::string display(DataType v);

// Debug texts: the bare value name ("Zelk633", "NoHit").
inline std::string_view debug(TriggerType v) { return enum_name(v); }
inline std::string_view debug(LTBThreshold v) { return enum_name(v); }

// Settings-file form: the bare name; read back by exact name only.
inline std::string_view toml_name(TriggerType v) { return enum_name(v); }
inline std::string_view toml_name(DataType v) { return enum_name(v); }
// A spelling that is not in the entries table gives an empty optional; the name "Unknown" is
// itself a valid entry.
inline std::optional<TriggerType> trigger_type_from_toml(std::string_view s) { return enum_from_name<TriggerType>(s); }
inline std::optional<DataType> data_type_from_toml(std::string_view s) { return enum_from_name<DataType>(s); }

// The trigger sources named by a master-trigger source word, tested in the
// fixed order 0x0020 Zelk, 0x0040 Any, 0x0080 Forced, 0x0100 Track,
// 0x0200 TrackCentral; all other bits are ignored.
std::vector<TriggerType> transcode_trigger_sources(uint16_t trigger_sources);

// layer × 100000 + row × 10000 + module × 100 + channel.
constexpr uint32_t strip_id(uint8_t layer, uint8_t row, uint8_t module, uint8_t channel) {
  // Each field keeps its own decimal digits only while row < 10 and module and channel < 100. For
  // example, layer 3, row 2, module 5, channel 17 gives 300000 + 20000 + 500 + 17 = 320517. Even
  // all-255 bytes total 28075755, which fits in uint32_t.
  return uint32_t(layer) * 100000u + uint32_t(row) * 10000u + uint32_t(module) * 100u + uint32_t(channel);
}

// gps × 1e8 + (mtb − tiu), taking a wrap of the 32-bit counter between the
// two readings into account.
constexpr uint64_t mt_event_get_timestamp_abs48(uint32_t mtb_timestamp, uint32_t gps_timestamp,
                                                uint32_t tiu_timestamp) {
  // The readings are widened to 64 bits so that the wrap correction can add 2^32 without
  // overflowing.
  uint64_t mtb = mtb_timestamp, tiu = tiu_timestamp;
  // When mtb = 5 and tiu = 4294967294, the counter has wrapped, so diff = 5 + 4294967296 −
  // 4294967294 = 7. With mtb = 1000 and tiu = 400, diff is simply 600.
  uint64_t diff = mtb >= tiu ? mtb - tiu : mtb + (uint64_t(1) << 32) - tiu;
  // With gps = 3 and diff = 7 the result is 300000007. The GPS product is formed in 64 bits, so
  // large GPS counts do not overflow.
  return uint64_t(gps_timestamp) * 100000000ull + diff;
}

// One local-trigger-board input that fired: (DSI, J, (ch_a, ch_b), threshold).
struct TriggerHit {
  uint8_t dsi = 0;
  uint8_t j = 0;
  uint8_t channel_a = 0;
  uint8_t channel_b = 0;
  // The default is NoHit (code 0), not this enum's Unknown (255).
  LTBThreshold threshold = LTBThreshold::NoHit;
  friend constexpr bool operator==(const TriggerHit&, const TriggerHit&) = default;
};

// "(1, 3, (5, 6), Hit)".
std::string display(const TriggerHit& h);

}  // namespace tk
