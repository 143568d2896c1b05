#include "util/half.hpp"

#include <bit>
#include <cstring>

namespace tk {

float half_to_float(uint16_t h) {
  uint32_t sign = uint32_t(h & 0x8000u) << 16;
  uint32_t exp = (h >> 10) & 0x1Fu;
  uint32_t man = h & 0x3FFu;
  uint32_t bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // Subnormal half: normalise into a float.
      int e = -1;
      do {
        ++e;
        man <<= 1;
      } while ((man & 0x400u) == 0);
      bits = sign | (uint32_t(127 - 15 - e) << 23) | ((man & 0x3FFu) << 13);
    }
  } else if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (man << 13);
    if (man != 0) bits |= 0x00400000u;  // NaN: quiet, payload kept
  } else {
    bits = sign | ((exp + 127 - 15) << 23) | (man << 13);
  }
  return std::bit_cast<float>(bits);
}

uint16_t float_to_half(float v) {
  uint32_t f = std::bit_cast<uint32_t>(v);
  uint16_t sign = uint16_t((f >> 16) & 0x8000u);
  uint32_t exp = (f >> 23) & 0xFFu;
  uint32_t man = f & 0x7FFFFFu;
  if (exp == 0xFF) {
    if (man == 0) return sign | 0x7C00u;
    uint16_t m = uint16_t(man >> 13);
    return sign | 0x7C00u | 0x200u | m;  // quiet NaN, payload's top bits kept
  }
  int e = int(exp) - 127 + 15;
  if (e >= 0x1F) return sign | 0x7C00u;  // overflow
  if (e <= 0) {
    // Result is subnormal (or zero) in half precision.
    if (e < -10) return sign;
    man |= 0x800000u;  // implicit bit
    int shift = 14 - e;  // 24-bit mantissa -> 10-bit subnormal field
    uint32_t half_man = man >> shift;
    uint32_t rem = man & ((1u << shift) - 1);
    uint32_t halfway = 1u << (shift - 1);
    if (rem > halfway || (rem == halfway && (half_man & 1u))) ++half_man;
    return sign | uint16_t(half_man);  // a carry into the exponent is correct
  }
  uint32_t half_man = man >> 13;
  uint32_t rem = man & 0x1FFFu;
  uint32_t out = (uint32_t(e) << 10) | half_man;
  if (rem > 0x1000u || (rem == 0x1000u && (half_man & 1u))) ++out;  // may carry to inf: correct
  return sign | uint16_t(out);
}

}  // namespace tk
