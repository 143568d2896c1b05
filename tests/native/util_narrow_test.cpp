/*
 * Checks that tk::nearest_float rounds doubles to the nearest float, including signed zeros,
 * underflow to zero, overflow to infinity, and NaN passing through.
 */
#include "util/narrow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Narrow, NearestFloat) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The largest float is 2^128 - 2^104; the next step up would be 2^128, so 2^128 - 2^103 is the
  // exact tie between them.
  const double kHalfWay = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  const std::vector<std::pair<double, float>> cases{
      {0.1, 0.1f},
      {-0.0, -0.0f},
      {1e-50, 0.0f},
      {double(kMax), kMax},
      {std::nextafter(kHalfWay, 0.0), kMax},  // just below half-way to 2^128
      {kHalfWay, kInf},                       // half-way: ties to even
      {1e300, kInf},
      {-1e300, -kInf},
      {std::numeric_limits<double>::infinity(), kInf},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(tk::nearest_float(in), out) << in;
    // EXPECT_EQ treats -0.0f and 0.0f as equal, so the sign is checked separately.
    EXPECT_EQ(std::signbit(tk::nearest_float(in)), std::signbit(out)) << in;
  }
  EXPECT_TRUE(std::isnan(tk::nearest_float(std::nan(""))));
}
