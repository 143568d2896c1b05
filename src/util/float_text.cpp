/*
 * Writes floating-point values as text through std::to_chars, so the C locale plays no part.
 * shortest_digits splits to_chars' shortest scientific output into sign, significant digits and
 * decimal-point position. positional and exponential lay out such a Digits, and special answers
 * NaN and infinities before any digit work. float_text, debug_float_text and exponent_text combine
 * these pieces, while fixed_text calls to_chars' fixed form directly.
 */
#include "util/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <type_traits>

namespace tk {

namespace {

// Shortest round-trip digits and decimal exponent: value = 0.d1d2d3... * 10^point
struct Digits {
  bool negative = false;
  std::string digits;  // no leading/trailing zeros, non-empty unless zero
  int point = 0;       // position of the decimal point relative to digits
};

template <class F>
Digits shortest_digits(F v) {
  char buf[64];
  // Scientific form without a precision gives the shortest round-trip digits, e.g. 1500.0 becomes
  // "1.5e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, size_t(r.ptr - buf));
  Digits d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp10 = 0;
  // A leading '+' is skipped because from_chars does not accept it; "03" then parses as 3.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  for (char c : mant)
    if (c != '.') d.digits.push_back(c);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  // Zero keeps no digits; positional and exponent_text test for the empty string.
  if (d.digits == "0") {
    d.digits.clear();
    d.point = 1;
    return d;
  }
  // "1.5e+03" gives digits "15" and point 4, i.e. 0.15 × 10^4 = 1500.
  d.point = exp10 + 1;
  return d;
}

bool special(double v, std::string& out) {
  if (std::isnan(v)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out = v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

std::string positional(const Digits& d, bool point_zero) {
  std::string out;
  if (d.negative) out.push_back('-');
  if (d.digits.empty()) {
    out += point_zero ? "0.0" : "0";
    return out;
  }
  const int n = int(d.digits.size());
  // Example: digits "15" with point -2 gives "0.0015".
  if (d.point <= 0) {
    out += "0.";
    out.append(size_t(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(size_t(d.point - n), '0');
    if (point_zero) out += ".0";
  } else {
    // Digits "15" with point 1 gives "1.5".
    out.append(d.digits, 0, size_t(d.point));
    out.push_back('.');
    out.append(d.digits, size_t(d.point), std::string::npos);
  }
  return out;
}

std::string exponential(const Digits& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1, std::string::npos);
  }
  out.push_back('e');
  char buf[8];
  // The exponent is point minus one: point 4 gives "1.5e3".
  auto r = std::to_chars(buf, buf + sizeof buf, d.point - 1);
  out.append(buf, r.ptr);
  return out;
}

template <class F>
std::string shortest_text(F v) {
  std::string out;
  if (special(double(v), out)) return out;
  return positional(shortest_digits(v), false);
}

template <class F>
std::string debug_text(F v) {
  std::string out;
  if (special(double(v), out)) return out;
  Digits d = shortest_digits(v);
  // The bounds are compared in the value's own type: 1e-4f is just below
  // the double 1e-4, yet prints "0.0001".
  const F a = std::fabs(v);
  bool exp_form;
  if constexpr (std::is_same_v<F, float>)
    exp_form = a != 0.0f && (a < 1e-4f || a >= 1e16f);
  else
    exp_form = a != 0.0 && (a < 1e-4 || a >= 1e16);
  if (exp_form) return exponential(d);
  return positional(d, true);
}

}  // namespace

std::string float_text(float v) { return shortest_text(v); }
std::string float_text(double v) { return shortest_text(v); }
std::string debug_float_text(float v) { return debug_text(v); }
std::string debug_float_text(double v) { return debug_text(v); }

std::string exponent_text(double v) {
  std::string out;
  if (special(v, out)) return out;
  const Digits d = shortest_digits(v);
  // Zero has no digits for exponential to read, so it is written here, keeping its sign.
  if (d.digits.empty()) return d.negative ? "-0e0" : "0e0";
  return exponential(d);
}

std::string fixed_text(double v, int decimals) {
  std::string out;
  if (special(v, out)) return out;
  if (decimals < 0) decimals = 0;
  // Room for the 309 integer digits of the largest double, sign, point and decimals.
  std::string buf(size_t(decimals) + 320, '\0');
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  buf.resize(size_t(r.ptr - buf.data()));
  return buf;
}

}  // namespace tk
