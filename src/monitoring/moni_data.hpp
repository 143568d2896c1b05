#pragma once
// What every housekeeping record (and heartbeat) offers the series: the key
// of its board queue, its key names, a value by name as a 32-bit float, and
// the time stamp that the telemetry loaders give it.  Besides the byte form
// and packet type of a Packable record, a kind names its Python class and
// the log target of its module:
//
//   struct RBMoniData {
//     static constexpr std::string_view CLASS_NAME = "RBMoniData";
//     static constexpr std::string_view LOG_TARGET = "tarvik_core::monitoring::rb_moni_data";
//     uint8_t get_board_id() const;
//     static constexpr std::array<std::string_view, N> keys();
//     std::optional<float> get(std::string_view name) const;
//     uint64_t get_timestamp() const;
//     void set_timestamp(uint64_t);
//   };
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "packets/packable.hpp"

namespace tk {

template <class T>
concept MoniData = Packable<T> && std::default_initializable<T> && requires(const T& c, T& m, std::string_view n) {
  { T::CLASS_NAME } -> std::convertible_to<std::string_view>;
  { T::LOG_TARGET } -> std::convertible_to<std::string_view>;
  { c.get_board_id() } -> std::convertible_to<uint8_t>;
  { c.get(n) } -> std::same_as<std::optional<float>>;
  { c.get_timestamp() } -> std::convertible_to<uint64_t>;
  m.set_timestamp(uint64_t{});
  T::keys().size();
};

// Optional: a kind with many keys may also resolve a name once to a reader
// of that value, `static MoniAccessor<T> accessor(std::string_view name)`
// (nullptr for a name it does not answer), so that a name looked up once
// serves many records.  A series fills its data frame through `row` below.
template <class T>
using MoniAccessor = float (*)(const T&);

template <class T>
concept MoniDataWithAccessor = MoniData<T> && requires(std::string_view n) {
  { T::accessor(n) } -> std::same_as<MoniAccessor<T>>;
};

// Optional too: `static void row(const T&, float* out)` writing the values
// of every key, in key order, to out[0 .. keys().size()); the series then
// fills a data frame with one call per record instead of one per value.
// `moni_row<kTable>` writes such a row from a constexpr array of accessors
// in key order, calling each directly (so that the compiler can inline it).
template <class T>
concept MoniDataWithRow = MoniData<T> && requires(const T& c, float* out) {
  { T::row(c, out) } -> std::same_as<void>;
};

template <const auto& kTable, class T, size_t... I>
void moni_row_of(const T& rec, float* out, std::index_sequence<I...>) {
  ((out[I] = kTable[I](rec)), ...);
}

template <const auto& kTable, class T>
void moni_row(const T& rec, float* out) {
  moni_row_of<kTable>(rec, out, std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(kTable)>>>{});
}

// The value the Python constructors give every 32-bit float field: the
// largest finite float (bits 0x7F7FFFFF), standing for "not set".
inline constexpr float kMoniUnset = std::numeric_limits<float>::max();

// What the text forms that mark unset values print in place of the number.
inline constexpr std::string_view kMoniUnsetText = "<unset/error>";

}  // namespace tk
