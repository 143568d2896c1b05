#pragma once
// The fixed 30-byte header that opens every readout-board event.
#include <cstdint>
#include <string>
#include <vector>

#include "errors.hpp"
#include "io/parsers.hpp"
#include "tof/rb_paddle_id.hpp"

namespace tk {

struct RBEventHeader {
  static constexpr uint16_t HEAD = 0xAAAA;
  static constexpr uint16_t TAIL = 0x5555;
  static constexpr size_t SIZE = 30;

  uint32_t event_id = 0;
  uint32_t timestamp32 = 0;
  uint16_t stop_cell = 0;
  uint16_t fpga_temp = 0;     // raw, 12 significant bits
  uint16_t drs_deadtime = 0;
  uint16_t timestamp16 = 0;
  // Bits 0-8: channels 1-9 present; bit 15: dead-time flag; bits 9-14 always 0.
  uint16_t channel_mask = 0;
  uint8_t rb_id = 0;
  RBPaddleID rb_paddle_id{};
  uint8_t spare[3] = {0, 0, 0};
  uint8_t status_byte = 0;
  bool drs_deadtime_instead_fpga_temp = false;

  static Result<RBEventHeader> from_bytestream(ByteView stream, size_t& pos);
  static Result<RBEventHeader> decode_fields(ByteView stream, size_t& pos);
  Bytes to_bytestream() const;
  void append_to(Bytes& out) const;
  static RBEventHeader from_random();

  // Channel indices 0-8 (index k is channel k + 1) of the set mask bits 0-8.
  std::vector<uint8_t> get_channels() const;
  uint16_t get_channel_mask() const { return channel_mask & 0x1FF; }
  bool has_ch9() const { return (channel_mask & 0x100) != 0; }
  // (raw & 0xFFF) × 503.975 / 4096 − 273.15 in single precision.
  float get_fpga_temp() const;
  uint64_t get_timestamp48() const { return (uint64_t(timestamp16) << 32) | timestamp32; }

  bool is_event_fragment() const { return (status_byte & 0x01) != 0; }
  bool drs_lost_trigger() const { return (status_byte & 0x02) != 0; }
  bool lost_lock() const { return (status_byte & 0x04) != 0; }
  bool lost_lock_last_sec() const { return (status_byte & 0x08) != 0; }
  bool is_locked() const { return !lost_lock(); }
  bool is_locked_last_sec() const { return !lost_lock_last_sec(); }

  friend bool operator==(const RBEventHeader&, const RBEventHeader&) = default;
};

std::string display(const RBEventHeader& h);

}  // namespace tk
