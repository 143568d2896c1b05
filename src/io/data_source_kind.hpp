#pragma once
// Where data come from: files or live streams of the three record families,
// or ROOT files.  Analysis code labels its inputs with it; no reader uses it.
#include <cstdint>
#include <string>

#include "util/enum_table.hpp"

namespace tk {

enum class DataSourceKind : uint8_t {
  Unknown = 0,
  TofFiles = 10,
  TofStream = 11,
  TelemetryFiles = 20,
  TelemetryStream = 21,
  VexaroFiles = 30,
  VexaroStream = 31,
  ROOTFiles = 40,
};

template <>
struct EnumTraits<DataSourceKind> {
  static constexpr std::string_view class_name = "DataSourceKind";
  static constexpr DataSourceKind fallback = DataSourceKind::Unknown;
  static constexpr std::array<EnumEntry<DataSourceKind>, 8> entries{{
      {"Unknown", DataSourceKind::Unknown},
      {"TofFiles", DataSourceKind::TofFiles},
      {"TofStream", DataSourceKind::TofStream},
      {"TelemetryFiles", DataSourceKind::TelemetryFiles},
      {"TelemetryStream", DataSourceKind::TelemetryStream},
      {"VexaroFiles", DataSourceKind::VexaroFiles},
      {"VexaroStream", DataSourceKind::VexaroStream},
      {"ROOTFiles", DataSourceKind::ROOTFiles},
  }};
};

constexpr DataSourceKind data_source_kind_from_u8(uint8_t b) { return enum_from_u8<DataSourceKind>(b); }
inline std::string display(DataSourceKind v) { return "<DataSourceKind: " + std::string(enum_name(v)) + ">"; }

}  // namespace tk
