// Float text forms: shortest positional, debug style, fixed decimals; none
// of them may depend on the C locale.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "util/float_text.hpp"
#include "util/format.hpp"

namespace tk {
namespace {

// Sign-flipped NaN must still print as plain "NaN", as the tables check.
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// `shortest` is the expected float_text output, `debug` the expected debug_float_text output for
// the same value.
struct FloatCase {
  float v;
  const char* shortest;
  const char* debug;
};

// The shortest form is always positional, never an exponent, however large or small. The debug
// form stays positional from 0.0001 up to below 1e16, adds ".0" to whole numbers and switches to
// exponent form outside that range.
const FloatCase kFloatCases[] = {
    {kNaNf, "NaN", "NaN"},
    {-kNaNf, "NaN", "NaN"},
    {kInff, "inf", "inf"},
    {-kInff, "-inf", "-inf"},
    {0.0f, "0", "0.0"},
    {-0.0f, "-0", "-0.0"},
    {1.0f, "1", "1.0"},
    {-2.0f, "-2", "-2.0"},
    {100.0f, "100", "100.0"},
    {16777216.0f, "16777216", "16777216.0"},
    {1.5f, "1.5", "1.5"},
    {-2.5f, "-2.5", "-2.5"},
    {0.1f, "0.1", "0.1"},
    {0.3f, "0.3", "0.3"},
    {123.456f, "123.456", "123.456"},
    {0.0001f, "0.0001", "0.0001"},  // the lower bound of the positional debug form
    {9.999999e-5f, "0.00009999999", "9.999999e-5"},
    {1e-5f, "0.00001", "1e-5"},
    {-1e-5f, "-0.00001", "-1e-5"},
    {1.5e-7f, "0.00000015", "1.5e-7"},
    {1e15f, "1000000000000000", "1000000000000000.0"},
    {1e16f, "10000000000000000", "1e16"},  // the upper bound of the debug form
    {1e30f, "1000000000000000000000000000000", "1e30"},
    {3.4028235e38f, "340282350000000000000000000000000000000", "3.4028235e38"},
    {1e-45f, "0.000000000000000000000000000000000000000000001", "1e-45"},
    {1.17549435e-38f, "0.000000000000000000000000000000000000011754944", "1.1754944e-38"},
};

TEST(FloatText, SingleTable) {
  for (const auto& c : kFloatCases) {
    EXPECT_EQ(float_text(c.v), c.shortest) << c.shortest;
    EXPECT_EQ(debug_float_text(c.v), c.debug) << c.shortest;
  }
}

// Shortest digits are chosen for the argument's own type: double(0.1f) holds the exact float
// value, which a double needs 17 digits to identify.
TEST(FloatText, ShortestIsPerWidth) {
  // The same number written from its 32-bit and its 64-bit value.
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(double(0.1f)), "0.10000000149011612");
  EXPECT_EQ(debug_float_text(double(0.1f)), "0.10000000149011612");
  EXPECT_EQ(float_text(1e30f), "1000000000000000000000000000000");
  EXPECT_EQ(float_text(1e30), "1000000000000000000000000000000");
  // The float nearest 1e30 is not the double nearest 1e30, so its widened value prints different
  // digits.
  EXPECT_EQ(float_text(double(1e30f)), "1000000015047466200000000000000");
}

struct DoubleCase {
  double v;
  std::string shortest;
  const char* debug;
};

// `shortest` is a std::string so the 5e-324 entry can be built from 323 zeros instead of spelled
// out.
const DoubleCase kDoubleCases[] = {
    {kNaN, "NaN", "NaN"},
    {kInf, "inf", "inf"},
    {-kInf, "-inf", "-inf"},
    {0.0, "0", "0.0"},
    {-0.0, "-0", "-0.0"},
    {42.0, "42", "42.0"},
    {0.1, "0.1", "0.1"},
    {1e-4, "0.0001", "0.0001"},
    {9.9e-5, "0.000099", "9.9e-5"},
    {1e16, "10000000000000000", "1e16"},
    {9999999999999998.0, "9999999999999998", "9999999999999998.0"},
    {1.2345e20, "123450000000000000000", "1.2345e20"},
    {1631030675.064, "1631030675.064", "1631030675.064"},
    {5e-324, "0." + std::string(323, '0') + "5", "5e-324"},
};

// The subnormal minimum 5e-324 still prints every digit positionally in the shortest form.
TEST(FloatText, DoubleTable) {
  for (const auto& c : kDoubleCases) {
    EXPECT_EQ(float_text(c.v), c.shortest) << c.debug;
    EXPECT_EQ(debug_float_text(c.v), c.debug) << c.debug;
  }
}

// exponent_text always writes mantissa and exponent, even where the debug form would stay
// positional, e.g. 1.5 becomes "1.5e0" and 0.0 becomes "0e0"; NaN and infinities keep their plain
// words.
TEST(FloatText, ExponentForm) {
  const std::pair<double, const char*> cases[] = {
      {1e308, "1e308"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.5, "1.5e0"},
      {42000000000.0, "4.2e10"},
      {0.0, "0e0"},
      {-0.0, "-0e0"},
      {kNaN, "NaN"},
      {-kInf, "-inf"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(exponent_text(v), text) << text;
}

struct FixedCase {
  double v;
  int decimals;
  std::string text;
};

// Rounding works on the exact binary value with ties to even. A negative value that rounds to zero
// keeps its minus sign, and a negative decimal count gives no decimals.
TEST(FixedText, Table) {
  const FixedCase cases[] = {
      {1.0, 3, "1.000"},
      {0.0, 2, "0.00"},
      {-0.0, 1, "-0.0"},
      {-0.001, 2, "-0.00"},
      {123.456, 2, "123.46"},
      {0.1f, 2, "0.10"},
      {0.1f, 9, "0.100000001"},
      // Ties of the exact binary value go to the even digit.
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {-2.5, 0, "-2"},
      // Not a tie: 1.005 is stored as 1.00499999999999989...
      {1.005, 2, "1.00"},
      {1e30f, 0, "1000000015047466219876688855040"},
      {123.456, -1, "123"},
      {kNaN, 2, "NaN"},
      {kInf, 1, "inf"},
      {-kInf, 0, "-inf"},
      {1.0, 400, "1." + std::string(400, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_text(c.v, c.decimals), c.text) << c.text;
  // The largest double in full: 309 integer digits, nothing cut off.
  const std::string max = fixed_text(-DBL_MAX, 2);
  // One sign, 309 integer digits and ".00".
  EXPECT_EQ(max.size(), 1u + 309u + 3u);
  EXPECT_TRUE(max.starts_with("-17976931348623157")) << max;
  EXPECT_TRUE(max.ends_with("858368.00")) << max;
}

TEST(Format, FillsPlaceholdersLocaleFree) {
  // A bool prints as "true", not 1.
  EXPECT_EQ(format("{} {} {} {} {}", 1.5f, -3, uint8_t(7), true, "x"), "1.5 -3 7 true x");
  EXPECT_EQ(format("{}/{}", 1e30f, 0.25), "1000000000000000000000000000000/0.25");
  EXPECT_EQ(format("no placeholders"), "no placeholders");
  // A placeholder without an argument is left in the text as "{}".
  EXPECT_EQ(format("{} and {}", 1), "1 and {}");
}

// A locale with a decimal comma, set in the process the way a host program
// might, changes nothing.
TEST(FloatText, CommaLocaleChangesNothing) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR", "it_IT.UTF-8",
                         "nl_NL.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8"};
  const char* chosen = nullptr;
  for (const char* n : names) {
    // A locale counts only if setlocale accepts its name and its decimal point really is a comma.
    if (std::setlocale(LC_ALL, n) && std::localeconv()->decimal_point[0] == ',') {
      chosen = n;
      break;
    }
  }
  if (!chosen) {
    // The C locale is restored before skipping so later tests are not run under a stray locale.
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no locale with a decimal comma is installed";
  }
  EXPECT_EQ(float_text(1.5f), "1.5");
  EXPECT_EQ(float_text(1234567.0), "1234567");
  EXPECT_EQ(debug_float_text(1e-5f), "1e-5");
  EXPECT_EQ(debug_float_text(2.0f), "2.0");
  EXPECT_EQ(fixed_text(1234.5, 2), "1234.50");
  EXPECT_EQ(format("{} {}", 0.25f, 12345678), "0.25 12345678");
  // EXPECT failures do not return early, so this reset runs whatever the checks above report.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tk
