#pragma once
// Enumerations of the run settings and the two small configuration records
// that travel as TOF packets.
#include <cstdint>
#include <string>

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

}  // namespace tk
