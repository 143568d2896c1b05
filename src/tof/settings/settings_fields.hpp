#pragma once
// Field lists of the run-settings records.  Each settings record describes
// its keys once, in declaration order, by specialising SettingsSchema:
//
//   template <> struct SettingsSchema<MyRecord> {
//     static constexpr std::string_view name = "MyRecord";
//     static constexpr auto fields = std::make_tuple(
//         field("threshold", &MyRecord::threshold),
//         field<Usize>("bins", &MyRecord::bins));
//   };
//
// The same list drives reading from TOML, writing TOML text and the order in
// which missing keys are reported (settings/toml_rules.hpp).  A member of
// type std::optional<V> is an optional key; every other key is required.
#include <cstddef>
#include <string_view>
#include <tuple>

namespace tk::settings {

template <class T>
struct SettingsSchema;  // specialised next to each settings record

// Tag: an unsigned 64-bit member that is a size ("usize" in reading errors).
struct Usize {};

// Field descriptor: key name, member pointer, and the tag that picks the
// value rules (void: the member's own type).
template <class Tag, class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
};

template <class Tag = void, class T, class M>
constexpr Field<Tag, T, M> field(std::string_view key, M T::*member) {
  return {key, member};
}

template <class T>
concept SettingsRecord = requires {
  SettingsSchema<T>::name;
  SettingsSchema<T>::fields;
};

template <SettingsRecord T>
constexpr size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(SettingsSchema<T>::fields)>>;
}

}  // namespace tk::settings
