// Half precision: every one of the 65,536 patterns widened and narrowed back,
// checked against the compiler's own _Float16 conversions, and a table of
// narrowings (ties to even, overflow, subnormals, NaNs).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "util/half.hpp"

namespace tk {
namespace {

#if !(defined(__FLT16_MAX__) && (defined(__x86_64__) || defined(__aarch64__)))
#error "the reference conversions need the compiler's _Float16"
#endif

uint32_t ref_widen(uint16_t h) { return std::bit_cast<uint32_t>(float(std::bit_cast<_Float16>(h))); }
uint16_t ref_narrow(float f) { return std::bit_cast<uint16_t>(static_cast<_Float16>(f)); }

bool half_is_nan(uint16_t h) { return (h & 0x7C00u) == 0x7C00u && (h & 0x03FFu) != 0; }
bool float_is_nan(uint32_t f) { return (f & 0x7F800000u) == 0x7F800000u && (f & 0x007FFFFFu) != 0; }

TEST(Half, WidensEveryPatternLikeTheReference) {
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const uint16_t h = uint16_t(i);
    const uint32_t ours = std::bit_cast<uint32_t>(half_to_float(h));
    const uint32_t ref = ref_widen(h);
    if (!half_is_nan(h)) {
      ASSERT_EQ(ours, ref) << std::hex << "half 0x" << h;
      continue;
    }
    // NaN: quiet, same sign, the ten mantissa bits on top of the float's
    // mantissa (documented in half.hpp).  The reference agrees on class,
    // sign and payload below the quiet bit.
    ASSERT_EQ(ours, (uint32_t(h & 0x8000u) << 16) | 0x7FC00000u | (uint32_t(h & 0x3FFu) << 13))
        << std::hex << "half 0x" << h;
    ASSERT_TRUE(float_is_nan(ref));
    ASSERT_EQ(ours & 0x803FFFFFu, ref & 0x803FFFFFu) << std::hex << "half 0x" << h;
  }
}

TEST(Half, NarrowsEveryWidenedPatternBack) {
  for (uint32_t i = 0; i < 0x10000u; ++i) {
    const uint16_t h = uint16_t(i);
    const float f = half_to_float(h);
    const uint16_t back = float_to_half(f);
    if (half_is_nan(h)) {
      // A signalling NaN comes back quiet; sign and payload survive.
      ASSERT_EQ(back, h | 0x0200u) << std::hex << "half 0x" << h;
      ASSERT_TRUE(half_is_nan(ref_narrow(f)));
    } else {
      ASSERT_EQ(back, h) << std::hex << "half 0x" << h;
      ASSERT_EQ(back, ref_narrow(f)) << std::hex << "half 0x" << h;
    }
    ASSERT_EQ(Half::from_float(f).bits, back);
    ASSERT_EQ(std::bit_cast<uint32_t>(Half::from_bits(h).to_float()), std::bit_cast<uint32_t>(f));
  }
}

// Between each pair of neighbouring halves: the exact midpoint (a tie) and
// the floats one step either side of it.
TEST(Half, NarrowsMidpointsAndTheirNeighboursLikeTheReference) {
  for (uint16_t h = 0; h < 0x7C00u; ++h) {
    for (uint16_t sign : {uint16_t(0), uint16_t(0x8000)}) {
      const float a = half_to_float(uint16_t(h | sign));
      const float b = h == 0x7BFFu ? (sign ? -65536.0f : 65536.0f) : half_to_float(uint16_t((h + 1) | sign));
      const float mid = (a + b) / 2.0f;  // exact: both have at most 11 significant bits
      for (float f : {mid, std::nextafter(mid, 0.0f), std::nextafter(mid, b)}) {
        ASSERT_EQ(float_to_half(f), ref_narrow(f)) << std::hexfloat << f;
      }
      const uint16_t even = (h & 1u) ? uint16_t((h + 1) | sign) : uint16_t(h | sign);
      ASSERT_EQ(float_to_half(mid), even) << std::hexfloat << mid;
    }
  }
}

TEST(Half, NarrowsASpreadOfFloatPatternsLikeTheReference) {
  // Every 509th float bit pattern: all exponents, signs and NaN payloads.
  for (uint64_t i = 0; i <= 0xFFFFFFFFull; i += 509) {
    const float f = std::bit_cast<float>(uint32_t(i));
    const uint16_t ours = float_to_half(f);
    const uint16_t ref = ref_narrow(f);
    if (std::isnan(f)) {
      ASSERT_EQ(ours, uint16_t(((i >> 16) & 0x8000u) | 0x7E00u | ((i >> 13) & 0x3FFu)));
      ASSERT_TRUE(half_is_nan(ref));
      ASSERT_EQ(ours & 0x81FFu, ref & 0x81FFu) << std::hex << i;
    } else {
      ASSERT_EQ(ours, ref) << std::hex << "float 0x" << i;
    }
  }
}

struct NarrowCase {
  float v;
  uint16_t bits;
};

TEST(Half, NarrowingTable) {
  const NarrowCase cases[] = {
      {0.0f, 0x0000},
      {-0.0f, 0x8000},
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.5f, 0x3800},
      {1.0f + 0x1p-10f, 0x3C01},
      {1.0f + 0x1p-11f, 0x3C00},         // tie, down to even
      {1.0f + 3.0f * 0x1p-11f, 0x3C02},  // tie, up to even
      {1.0f + 0x1p-11f + 0x1p-23f, 0x3C01},
      {65504.0f, 0x7BFF},    // largest finite half
      {65519.99f, 0x7BFF},   // just below the tie with infinity
      {65520.0f, 0x7C00},    // tie with infinity goes to the even pattern: inf
      {1e6f, 0x7C00},
      {-1e6f, 0xFC00},
      {std::numeric_limits<float>::max(), 0x7C00},
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {0x1p-14f, 0x0400},                // smallest normal
      {0x1p-14f - 0x1p-25f, 0x0400},     // tie between largest subnormal and smallest normal
      {0x1p-14f - 0x1p-24f, 0x03FF},     // largest subnormal
      {0x1p-24f, 0x0001},                // smallest subnormal
      {0x1p-25f, 0x0000},                // tie with zero goes to zero
      {0x1p-25f + 0x1p-40f, 0x0001},
      {3.0f * 0x1p-25f, 0x0002},         // tie between 1 and 2 ulps goes to 2
      {-0x1p-24f, 0x8001},
      {1e-10f, 0x0000},
      {-1e-10f, 0x8000},
      {std::numeric_limits<float>::denorm_min(), 0x0000},
      {std::bit_cast<float>(0x7FC00000u), 0x7E00},  // quiet NaN
      {std::bit_cast<float>(0x7F800001u), 0x7E00},  // signalling NaN, payload below half precision
      {std::bit_cast<float>(0xFFC02000u), 0xFE01},  // negative NaN with a payload
      {std::bit_cast<float>(0x7FBFE000u), 0x7FFF},  // signalling NaN, full payload kept, quieted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_to_half(c.v), c.bits) << std::hexfloat << c.v;
    if (!std::isnan(c.v)) {
      EXPECT_EQ(ref_narrow(c.v), c.bits) << std::hexfloat << c.v;
    }
  }
}

}  // namespace
}  // namespace tk
