#pragma once
// IEEE 754 half precision, kept as its raw 16-bit pattern so that every
// stored value (NaN payloads included) survives a decode/encode round trip.
#include <cstdint>

namespace tk {

// Exact widening, subnormals, infinities and NaN payloads included.
float half_to_float(uint16_t bits);
// Round to nearest even; overflow gives infinity; NaN stays NaN (payload
// truncated to 10 bits, quiet bit kept set).
uint16_t float_to_half(float v);

struct Half {
  uint16_t bits = 0;
  static constexpr Half from_bits(uint16_t b) { return Half{b}; }
  static Half from_float(float v) { return Half{float_to_half(v)}; }
  float to_float() const { return half_to_float(bits); }
  friend constexpr bool operator==(Half a, Half b) = default;
};

}  // namespace tk
