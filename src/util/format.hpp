#pragma once
// Locale-free text building: "{}" placeholders filled from arguments.
// Floats are written in their shortest round-trip positional form
// (see util/float_text.hpp); nothing here depends on printf or the C locale.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/float_text.hpp"

namespace tk {

template <class T>
concept HasDisplay = requires(const T& t) {
  { display(t) } -> std::convertible_to<std::string_view>;
};

inline void append_text(std::string& out, std::string_view s) { out.append(s); }
inline void append_text(std::string& out, const char* s) { out.append(s); }
inline void append_text(std::string& out, const std::string& s) { out.append(s); }
inline void append_text(std::string& out, char c) { out.push_back(c); }
inline void append_text(std::string& out, bool b) { out.append(b ? "true" : "false"); }
inline void append_text(std::string& out, float v) { out.append(float_text(v)); }
inline void append_text(std::string& out, double v) { out.append(float_text(v)); }

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
void append_text(std::string& out, I v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Error kinds and enumerations carry their display text.
template <class T>
  requires HasDisplay<T>
void append_text(std::string& out, const T& v) {
  out.append(display(v));
}

namespace detail {
inline void format_into(std::string& out, std::string_view fmt) { out.append(fmt); }
template <class A, class... R>
void format_into(std::string& out, std::string_view fmt, const A& a, const R&... rest) {
  auto p = fmt.find("{}");
  if (p == std::string_view::npos) {
    out.append(fmt);
    return;
  }
  out.append(fmt.substr(0, p));
  append_text(out, a);
  format_into(out, fmt.substr(p + 2), rest...);
}
}  // namespace detail

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  std::string out;
  out.reserve(fmt.size() + 16 * sizeof...(A));
  detail::format_into(out, fmt, args...);
  return out;
}

// Lower-case hexadecimal without prefix or padding ("ff", "0").
inline std::string hex_text(uint64_t v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  return std::string(buf, r.ptr);
}

}  // namespace tk
