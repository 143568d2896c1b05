#pragma once
// Version tag kept in the two most significant bits of a byte.
#include <cstdint>
#include <string>

#include "util/enum_table.hpp"
#include "util/random.hpp"

namespace tk {

enum class ProtocolVersion : uint8_t { Unknown = 0x00, V1 = 0x40, V2 = 0x80, V3 = 0xC0 };

template <>
struct EnumTraits<ProtocolVersion> {
  static constexpr std::string_view class_name = "ProtocolVersion";
  static constexpr ProtocolVersion fallback = ProtocolVersion::Unknown;
  static constexpr std::array<EnumEntry<ProtocolVersion>, 4> entries{{
      {"Unknown", ProtocolVersion::Unknown},
      {"V1", ProtocolVersion::V1},
      {"V2", ProtocolVersion::V2},
      {"V3", ProtocolVersion::V3},
  }};
};

// Exactly 0x40, 0x80 and 0xC0 name a version; every other byte is Unknown.
// Records sharing the byte with other flags mask it with 0xC0 first.
constexpr ProtocolVersion protocol_version_from_u8(uint8_t b) { return enum_from_u8<ProtocolVersion>(b); }
// One of Unknown, V1, V2, V3, each with probability 1/4 (for `from_random`).
inline ProtocolVersion protocol_version_random() { return random_enum<ProtocolVersion>(); }
inline std::string display(ProtocolVersion v) {
  return "<ProtocolVersion: " + std::string(enum_name(v)) + ">";
}

}  // namespace tk
