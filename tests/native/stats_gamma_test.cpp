/*
 * Checks tk::gamma_pdf, which maps each float to the gamma density for a shape and a rate and
 * returns a result that is empty on refused parameters. The tests cover exact values at simple
 * points, x that is zero, negative, infinite or NaN, overflow to infinity, large shapes against a
 * long-double reference, and which parameters are refused.
 */
#include "stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();
}  // namespace

TEST(Stats, GammaPdfValues) {
  EXPECT_EQ(tk::gamma_pdf(std::vector<float>{1.0f}, 1.0, 2.0).value(),
            std::vector<float>{float(2.0 * std::exp(-2.0))});
  EXPECT_EQ(tk::gamma_pdf(std::vector<float>{-1.0f, 0.0f}, 2.0, 1.0).value(), (std::vector<float>{0.0f, 0.0f}));
  // With shape below 1 the factor x^(shape - 1) diverges at zero.
  EXPECT_EQ(tk::gamma_pdf(std::vector<float>{0.0f}, 0.5, 1.0).value(), std::vector<float>{kInf});
  // With shape 1 the density at zero equals the rate, here 3.
  EXPECT_EQ(tk::gamma_pdf(std::vector<float>{0.0f}, 1.0, 3.0).value(), std::vector<float>{3.0f});
  auto special = tk::gamma_pdf(std::vector<float>{kInf, NAN}, 2.0, 1.0).value();
  EXPECT_EQ(special[0], 0.0f);
  EXPECT_TRUE(std::isnan(special[1]));
  EXPECT_TRUE(tk::gamma_pdf(std::vector<float>{}, 2.0, 1.0).value().empty());
  // A density beyond the float range becomes infinity.
  EXPECT_EQ(tk::gamma_pdf(std::vector<float>{0.0f}, 1.0, 1e300).value(), std::vector<float>{kInf});
  // Shape 2, rate 1 at x = 2: 2 e^-2.
  EXPECT_EQ(tk::gamma_pdf(std::vector<float>{2.0f}, 2.0, 1.0).value()[0], float(2.0 * std::exp(-2.0)));
}

TEST(Stats, GammaPdfLargeShapeStaysFinite) {
  // Mean k / beta = 500; the density there is about 1 / sqrt(2 pi k) / beta.
  auto r = tk::gamma_pdf(std::vector<float>{500.0f}, 500.0, 1.0).value();
  EXPECT_TRUE(std::isfinite(r[0]));
  EXPECT_NEAR(r[0], 1.0 / std::sqrt(2.0 * M_PI * 500.0), 1e-4);
  // Above the switch to the logarithmic form the values still match the density.
  for (double k : {150.0, 170.0, 400.0}) {
    const long double x = 160.0L;
    const long double ref =
        std::exp(k * std::log(1.0L) + (k - 1.0L) * std::log(x) - x - std::lgamma(static_cast<long double>(k)));
    EXPECT_NEAR(tk::gamma_pdf(std::vector<float>{160.0f}, k, 1.0).value()[0], float(ref), 1e-6f * float(ref) + 1e-30f)
        << k;
  }
}

TEST(Stats, GammaPdfRefusesParameters) {
  const std::vector<float> none;
  for (auto [shape, rate] : std::vector<std::pair<double, double>>{
           {0.0, 1.0}, {-1.0, 1.0}, {NAN, 1.0}, {1.0, 0.0}, {1.0, -2.0}, {1.0, NAN}, {kInfD, kInfD}})
    EXPECT_FALSE(tk::gamma_pdf(none, shape, rate).has_value()) << shape << " " << rate;
  // An infinite shape alone is accepted with empty input, unlike an infinite shape paired with an
  // infinite rate.
  EXPECT_TRUE(tk::gamma_pdf(none, kInfD, 1.0).has_value());
}
