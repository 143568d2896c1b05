/*
 * Implements the five-byte channel-to-paddle map: channel lookups, byte round trips in field
 * order, random filling and a text form. Lookups reject channels outside 1-8 with an error line
 * and fall back to paddle 0, not flipped.
 */
#include "tof/rb_paddle_id.hpp"

#include "log.hpp"
#include "util/random.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::tof::rb_paddle_id";

void log_invalid(uint8_t channel) { log::error(kTarget, "{} is not a valid RB channel!", int(channel)); }
}  // namespace

bool RBPaddleID::get_order_flipped(uint8_t channel) const {
  if (channel < 1 || channel > 8) {
    log_invalid(channel);
    return false;
  }
  // A channel's flag is bit (channel-1)/2 of channel_order, so channels 5 and 6 both read bit 2
  // and share one order.
  return ((channel_order >> ((channel - 1) / 2)) & 1u) != 0;
}

std::pair<uint8_t, bool> RBPaddleID::get_paddle_id(uint8_t channel) const {
  bool flipped = get_order_flipped(channel);
  switch (channel) {
    case 1:
    case 2:
      return {paddle_12, flipped};
    case 3:
    case 4:
      return {paddle_34, flipped};
    case 5:
    case 6:
      return {paddle_56, flipped};
    case 7:
    case 8:
      return {paddle_78, flipped};
    default:
      log_invalid(channel);
      return {0, false};
  }
}

// Reads five bytes in the order write_bytes writes them, so the pointer must reach at least SIZE
// bytes.
RBPaddleID RBPaddleID::from_bytes(const uint8_t* b) { return RBPaddleID{b[0], b[1], b[2], b[3], b[4]}; }

void RBPaddleID::write_bytes(uint8_t* b) const {
  b[0] = paddle_12;
  b[1] = paddle_34;
  b[2] = paddle_56;
  b[3] = paddle_78;
  b[4] = channel_order;
}

RBPaddleID RBPaddleID::from_random() {
  uint64_t r = rng()();
  // Only the low 40 bits of the random word are used, one byte for each field.
  return RBPaddleID{uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(r >> 24), uint8_t(r >> 32)};
}

std::string display(const RBPaddleID& p) {
  std::string s = "<RBPaddleID:";
  const uint8_t ids[4] = {p.paddle_12, p.paddle_34, p.paddle_56, p.paddle_78};
  for (int ch = 1; ch <= 8; ++ch) {
    int pair = (ch - 1) / 2;
    bool flipped = ((p.channel_order >> pair) & 1u) != 0;
    s += tk::format("\n  {} -> {} ({})", ch, int(ids[pair]), flipped ? "BA" : "AB");
  }
  s.push_back('>');
  return s;
}

}  // namespace tk
