#pragma once
// A readout board's channel-to-paddle map in 5 bytes: the paddle on each of
// the channel pairs 1/2, 3/4, 5/6, 7/8 and one order flag per pair (clear:
// the odd channel reads side A; set: it reads side B).
#include <cstdint>
#include <string>
#include <utility>

namespace tk {

struct RBPaddleID {
  uint8_t paddle_12 = 0;
  uint8_t paddle_34 = 0;
  uint8_t paddle_56 = 0;
  uint8_t paddle_78 = 0;
  uint8_t channel_order = 0;

  static constexpr size_t SIZE = 5;

  // (paddle id, flipped) of channel 1-8; any other channel logs an error
  // (once for the flag and once for the paddle) and gives (0, false).
  std::pair<uint8_t, bool> get_paddle_id(uint8_t channel) const;
  // Pair flag of a channel 1-8 (false, with an error line, otherwise).
  bool get_order_flipped(uint8_t channel) const;

  static RBPaddleID from_bytes(const uint8_t* five);
  void write_bytes(uint8_t* five) const;
  static RBPaddleID from_random();

  friend constexpr bool operator==(const RBPaddleID&, const RBPaddleID&) = default;
};

// "<RBPaddleID:\n  1 -> 13 (BA)\n  2 -> 13 (BA) ... >".
std::string display(const RBPaddleID& p);

}  // namespace tk
