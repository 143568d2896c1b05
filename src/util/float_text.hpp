#pragma once
// Text forms of floating-point numbers, independent of the C locale.
#include <string>

namespace tk {

// Shortest decimal that reads back to the same value, laid out without an
// exponent ("1000000000000000000000000000000" for 1e30f, "0.0001", whole
// numbers without ".0", "-0" for negative zero); "NaN", "inf", "-inf".
std::string float_text(float v);
std::string float_text(double v);

// Fixed number of decimals, like "%.Nf" but locale-free (the exact binary
// value rounded half to even, "-0.00" for small negatives); a negative count
// counts as 0; "NaN", "inf", "-inf".
std::string fixed_text(double v, int decimals);

// Shortest digits in exponent form, whatever the magnitude: "1e308",
// "5e-324", "-1.7976931348623157e308", "1.5e0", "0e0", "-0e0"; "NaN", "inf",
// "-inf".
std::string exponent_text(double v);

// Debug style: shortest digits, ".0" on whole numbers, exponent form below
// 1e-4 and from 1e16 ("1e-5", "1e16", "1.5e-7"); "NaN", "inf", "-inf".
std::string debug_float_text(float v);
std::string debug_float_text(double v);

}  // namespace tk
