#pragma once
// Narrowing a double to the nearest float without undefined behaviour:
// magnitudes beyond the float range round to the largest float or to
// infinity (ties to even, as IEEE 754 conversion does).
#include <cmath>
#include <limits>

namespace tk {

inline float nearest_float(double v) {
  constexpr double kMax = double(std::numeric_limits<float>::max());
  constexpr double kHalfWayToInf = 340282356779733661637539395458142568448.0;  // 2^128 - 2^103
  if (std::isfinite(v) && std::fabs(v) > kMax) {
    const float big =
        std::fabs(v) >= kHalfWayToInf ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return v < 0 ? -big : big;
  }
  return float(v);
}

}  // namespace tk
