#pragma once
// One-byte enumerations described once by a constexpr table of (name, code).
// The same table drives the native conversion from a byte, the value names
// used in text forms, and the Python enumeration class.
//
//   enum class DataType : uint8_t { Unknown = 0, ... };
//   template <> struct EnumTraits<DataType> {
//     static constexpr std::string_view class_name = "DataType";
//     static constexpr DataType fallback = DataType::Unknown;   // undefined bytes
//     static constexpr std::array<EnumEntry<DataType>, 8> entries{{{"Unknown", DataType::Unknown}, ...}};
//   };
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tk {

template <class E>
struct EnumEntry {
  std::string_view name;
  E value;
};

template <class E>
struct EnumTraits;  // specialised next to each enumeration

template <class E>
concept TableEnum = requires {
  EnumTraits<E>::class_name;
  EnumTraits<E>::entries;
  EnumTraits<E>::fallback;
};

namespace detail {
// The value of every byte, made once at compile time: readers convert a
// type byte per record, and a scan of the table costs more than the rest of
// the record's header.
template <TableEnum E>
inline constexpr std::array<E, 256> enum_by_byte = [] {
  std::array<E, 256> t{};
  t.fill(EnumTraits<E>::fallback);
  for (const auto& e : EnumTraits<E>::entries) t[static_cast<uint8_t>(e.value)] = e.value;
  return t;
}();
}  // namespace detail

// Every defined byte gives its value, every other byte the fallback.
template <TableEnum E>
constexpr E enum_from_u8(uint8_t byte) {
  return detail::enum_by_byte<E>[byte];
}

// The value's name as written in its table ("Unknown" for a code the table
// does not have, which only a broken record can hold).
template <TableEnum E>
constexpr std::string_view enum_name(E v) {
  for (const auto& e : EnumTraits<E>::entries)
    if (e.value == v) return e.name;
  return "Unknown";
}

// The value whose table name is exactly `name` (case-sensitive), as the
// settings files write enumerations; nullopt for any other text.
template <TableEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  for (const auto& e : EnumTraits<E>::entries)
    if (e.name == name) return e.value;
  return std::nullopt;
}

template <TableEnum E>
constexpr uint8_t to_u8(E v) {
  return static_cast<uint8_t>(v);
}

}  // namespace tk
