#pragma once
// Status bits of the detector's 320 channels, sent by the flight software
// instead of event packets during a verification run.  Stored, printed and
// handed out as they are; nothing here interprets the bits.
// Wire form, 44 bytes little-endian: AA AA | ten u32 | 55 55
#include <array>
#include <cstdint>
#include <string>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "packets/tof_packet_type.hpp"

namespace tk {

struct TofDetectorStatus {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 44;
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::TofDetectorStatus;

  // The labels of the last two words read 256-297 and 298-319, although
  // each word holds 32 channels like the others.
  uint32_t channels000_031 = 0;
  uint32_t channels032_063 = 0;
  uint32_t channels064_095 = 0;
  uint32_t channels096_127 = 0;
  uint32_t channels128_159 = 0;
  uint32_t channels160_191 = 0;
  uint32_t channels192_223 = 0;
  uint32_t channels224_255 = 0;
  uint32_t channels256_297 = 0;
  uint32_t channels298_319 = 0;

  std::array<uint32_t, 10> words() const;
  static TofDetectorStatus from_words(const std::array<uint32_t, 10>& w);

  static Result<TofDetectorStatus> from_bytestream(ByteView stream, size_t& pos);
  static Result<TofDetectorStatus> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  static TofDetectorStatus from_random();

  bool operator==(const TofDetectorStatus&) const = default;
};

std::string display(const TofDetectorStatus& s);

}  // namespace tk
