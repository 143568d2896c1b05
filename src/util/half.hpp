#pragma once
// IEEE 754 half precision, kept as its raw 16-bit pattern so that every
// stored value (NaN payloads included) survives a decode/encode round trip.
#include <cstdint>

namespace tk {

// Exact widening, subnormals and infinities included.  A NaN widens to a
// quiet NaN of the same sign whose top ten mantissa bits are the half's ten
// mantissa bits, with the quiet bit (float bit 22) set; a signalling half NaN
// thus comes out quiet, as IEEE 754 conversion and the hardware do.
float half_to_float(uint16_t bits);
// Round to nearest, ties to even; too large for a half gives infinity, too
// small a signed zero or subnormal.  A NaN narrows to a quiet NaN of the same
// sign keeping the float's top mantissa bits 21..13 below the quiet bit
// (half bit 9 always set); lower payload bits are dropped.
uint16_t float_to_half(float v);

struct Half {
  uint16_t bits = 0;
  static constexpr Half from_bits(uint16_t b) { return Half{b}; }
  static Half from_float(float v) { return Half{float_to_half(v)}; }
  float to_float() const { return half_to_float(bits); }
  friend constexpr bool operator==(Half a, Half b) = default;
};

}  // namespace tk
