#pragma once
// The one-byte code in every telemetry header that says what the payload
// holds.  Any byte that is not a defined code reads as Unknown.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/enum_table.hpp"

namespace tk {

enum class TelemetryPacketType : uint8_t {
  Unknown = 0,
  CardHKP = 30,
  TmP33 = 33,
  TmP34 = 34,
  TmP37 = 37,
  TmP38 = 38,
  CoolingHK = 40,
  PDUHK = 50,
  TmP55 = 55,
  TmP64 = 64,
  Tracker = 80,
  TrackerDAQCntr = 81,
  GPS = 82,
  TrkTempLeak = 83,
  RPiHKP = 89,
  BoringEvent = 90,
  RBWaveform = 91,
  AnyTofHK = 92,
  KmuEvtBldSettings = 93,
  KmuEvtBuilderStats = 94,
  TmP96 = 96,
  LabJackHK = 100,
  LabjackSettings = 101,
  HeatHVLVSettings = 102,
  MagHK = 108,
  KmuMon = 110,
  PacketStats = 111,
  TeleMainSettings = 112,
  DecimationSettings = 113,
  SurvivalPacket = 114,
  KmuMonHKAddendum = 120,
  InterestingEvent = 190,
  NoZelkTriggerEvent = 191,
  NoTofDataEvent = 192,
  Ack = 200,
  TmP214 = 214,
  RatePacket = 219,
  AnyTrackerHK = 255,
};

template <>
struct EnumTraits<TelemetryPacketType> {
  using T = TelemetryPacketType;
  static constexpr std::string_view class_name = "TelemetryPacketType";
  static constexpr T fallback = T::Unknown;
  // The order of the Python class attributes (not code order).
  static constexpr std::array<EnumEntry<T>, 38> entries{{
      {"Unknown", T::Unknown},
      {"CardHKP", T::CardHKP},
      {"CoolingHK", T::CoolingHK},
      {"PDUHK", T::PDUHK},
      {"Tracker", T::Tracker},
      {"TrackerDAQCntr", T::TrackerDAQCntr},
      {"GPS", T::GPS},
      {"TrkTempLeak", T::TrkTempLeak},
      {"RPiHKP", T::RPiHKP},
      {"BoringEvent", T::BoringEvent},
      {"RBWaveform", T::RBWaveform},
      {"AnyTofHK", T::AnyTofHK},
      {"KmuEvtBldSettings", T::KmuEvtBldSettings},
      {"KmuEvtBuilderStats", T::KmuEvtBuilderStats},
      {"TmP96", T::TmP96},
      {"LabJackHK", T::LabJackHK},
      {"LabjackSettings", T::LabjackSettings},
      {"HeatHVLVSettings", T::HeatHVLVSettings},
      {"SurvivalPacket", T::SurvivalPacket},
      {"KmuMonHKAddendum", T::KmuMonHKAddendum},
      {"PacketStats", T::PacketStats},
      {"TeleMainSettings", T::TeleMainSettings},
      {"DecimationSettings", T::DecimationSettings},
      {"MagHK", T::MagHK},
      {"KmuMon", T::KmuMon},
      {"InterestingEvent", T::InterestingEvent},
      {"NoZelkTriggerEvent", T::NoZelkTriggerEvent},
      {"NoTofDataEvent", T::NoTofDataEvent},
      {"Ack", T::Ack},
      {"RatePacket", T::RatePacket},
      {"AnyTrackerHK", T::AnyTrackerHK},
      {"TmP33", T::TmP33},
      {"TmP34", T::TmP34},
      {"TmP37", T::TmP37},
      {"TmP38", T::TmP38},
      {"TmP55", T::TmP55},
      {"TmP64", T::TmP64},
      {"TmP214", T::TmP214},
  }};
};

// Every undefined byte becomes Unknown; never fails.
constexpr TelemetryPacketType telemetry_packet_type_from_u8(uint8_t b) {
  return enum_from_u8<TelemetryPacketType>(b);
}

// "<TelemetryPacketType: BoringEvent>": the text used in other records' text
// forms and in log lines.
inline std::string display(TelemetryPacketType t) {
  return "<TelemetryPacketType: " + std::string(enum_name(t)) + ">";
}

}  // namespace tk
