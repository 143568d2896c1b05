#pragma once
// The one-byte code in every TOF packet that names the record its payload
// holds.  Several codes name record kinds this library never decodes; they
// are carried only as names.
#include <cstdint>
#include <string_view>

#include "util/enum_table.hpp"

namespace tk {

enum class TofPacketType : uint8_t {
  Unknown = 0,
  RBEvent = 20,
  TofEventDeprecated = 21,
  RBWaveform = 22,
  TofEvent = 23,
  DataSinkHB = 40,
  MasterTrigger = 60,
  TriggerConfig = 61,
  MasterTriggerHB = 62,
  EventBuilderHB = 63,
  RBChannelMaskConfig = 64,
  TofRBConfig = 68,
  AnalysisEngineConfig = 69,
  RBEventHeader = 70,
  TOFEventBuilderConfig = 71,
  DataPublisherConfig = 72,
  TofRunConfig = 73,
  CPUMoniData = 80,
  MtbMoniData = 90,
  RBMoniData = 100,
  PBMoniData = 101,
  LTBMoniData = 102,
  PAMoniData = 103,
  RBEventMemoryView = 120,
  RBCalibration = 130,
  TofCommand = 140,
  TofCommandV2 = 141,
  TofResponse = 142,
  RBCommand = 150,
  RBPing = 160,
  PreampBiasConfig = 161,
  RunConfig = 162,
  LTBThresholdConfig = 163,
  TofDetectorStatus = 171,
  ConfigBinary = 201,
  SorvexRBBinary = 202,
  SorvexBinaryService = 203,
  SorvexCCBinary = 204,
  SorvexSettings = 205,
  SorvexSettingsDiff = 206,
  RBCalibrationFlightV = 210,
  RBCalibrationFlightT = 211,
  KorvAckPacket = 212,
  PanicPacket = 222,
  MultiPacket = 255,
};

template <>
struct EnumTraits<TofPacketType> {
  using T = TofPacketType;
  static constexpr std::string_view class_name = "TofPacketType";
  static constexpr T fallback = T::Unknown;
  // In code order: this is also the order of the Python class attributes.
  static constexpr std::array<EnumEntry<T>, 45> entries{{
      {"Unknown", T::Unknown},
      {"RBEvent", T::RBEvent},
      {"TofEventDeprecated", T::TofEventDeprecated},
      {"RBWaveform", T::RBWaveform},
      {"TofEvent", T::TofEvent},
      {"DataSinkHB", T::DataSinkHB},
      {"MasterTrigger", T::MasterTrigger},
      {"TriggerConfig", T::TriggerConfig},
      {"MasterTriggerHB", T::MasterTriggerHB},
      {"EventBuilderHB", T::EventBuilderHB},
      {"RBChannelMaskConfig", T::RBChannelMaskConfig},
      {"TofRBConfig", T::TofRBConfig},
      {"AnalysisEngineConfig", T::AnalysisEngineConfig},
      {"RBEventHeader", T::RBEventHeader},
      {"TOFEventBuilderConfig", T::TOFEventBuilderConfig},
      {"DataPublisherConfig", T::DataPublisherConfig},
      {"TofRunConfig", T::TofRunConfig},
      {"CPUMoniData", T::CPUMoniData},
      {"MtbMoniData", T::MtbMoniData},
      {"RBMoniData", T::RBMoniData},
      {"PBMoniData", T::PBMoniData},
      {"LTBMoniData", T::LTBMoniData},
      {"PAMoniData", T::PAMoniData},
      {"RBEventMemoryView", T::RBEventMemoryView},
      {"RBCalibration", T::RBCalibration},
      {"TofCommand", T::TofCommand},
      {"TofCommandV2", T::TofCommandV2},
      {"TofResponse", T::TofResponse},
      {"RBCommand", T::RBCommand},
      {"RBPing", T::RBPing},
      {"PreampBiasConfig", T::PreampBiasConfig},
      {"RunConfig", T::RunConfig},
      {"LTBThresholdConfig", T::LTBThresholdConfig},
      {"TofDetectorStatus", T::TofDetectorStatus},
      {"ConfigBinary", T::ConfigBinary},
      {"SorvexRBBinary", T::SorvexRBBinary},
      {"SorvexBinaryService", T::SorvexBinaryService},
      {"SorvexCCBinary", T::SorvexCCBinary},
      {"SorvexSettings", T::SorvexSettings},
      {"SorvexSettingsDiff", T::SorvexSettingsDiff},
      {"RBCalibrationFlightV", T::RBCalibrationFlightV},
      {"RBCalibrationFlightT", T::RBCalibrationFlightT},
      {"KorvAckPacket", T::KorvAckPacket},
      {"PanicPacket", T::PanicPacket},
      {"MultiPacket", T::MultiPacket},
  }};
};

// Every undefined byte becomes Unknown; never fails.
constexpr TofPacketType tof_packet_type_from_u8(uint8_t b) { return enum_from_u8<TofPacketType>(b); }

// The bare value name ("RBEvent"): both the display and the debug text, and
// what packet text forms and log lines print for a type.
constexpr std::string_view display(TofPacketType t) { return enum_name(t); }

}  // namespace tk
