#pragma once
// Reading settings records from TOML and writing them as TOML text, driven by
// each record's field list (settings/settings_fields.hpp).
//
// Reading: a TOML 1.0 parser gives the node tree; the rules here map nodes
// to record fields (required and optional keys, unknown keys skipped, value
// types and ranges, enumerations by name, the positional array form) and
// give the error texts.  Writing: records become a small table tree
// (`TomlTable`) rendered as one TOML document; the parser is not involved.
//
// Value rules are picked by `Codec<Tag, V>`; a record kind with a value that
// needs its own rules specialises Codec next to its section.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#ifndef TOML_EXCEPTIONS
#define TOML_EXCEPTIONS 0
#endif
#include <toml++/toml.h>

#include "errors.hpp"
#include "tof/settings/settings_fields.hpp"
#include "util/enum_table.hpp"
#include "util/narrow.hpp"

namespace tk::settings {

// ------------------------------------------------------------------ errors

// One reading error: the message, the dotted key path of the failing value
// and its position in the text (line 0: no position).
struct TomlError {
  std::string message;
  std::string path;
  uint32_t line = 0;
  uint32_t column = 0;
};

// The full text of a reading error: position, the offending line of
// `source` with a caret under the failing column, then the message; without
// a position the message followed by the key path.
std::string error_text(const TomlError& e, std::string_view source);

struct TomlWriteError {
  std::string message;
};

template <class V>
using ReadResult = Result<V, TomlError>;

// ----------------------------------------------------------- output tree

struct TomlSubTable;
// A table to write: its own plain keys (key, value text) in order, then its
// table-valued keys in order.
struct TomlTable {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<TomlSubTable> tables;
};
struct TomlSubTable {
  std::string key;
  TomlTable table;
};
// The written form of one value: inline text, or a table.
using TomlOut = std::variant<std::string, TomlTable>;

// Plain values first, then each sub-table under its dotted header.
std::string render_document(const TomlTable& root);

std::string toml_key(std::string_view key);      // bare when possible, else quoted
std::string toml_string(std::string_view text);  // basic string with escapes
// Shortest digits that read back to `v`, positional with ".0" on whole
// numbers; in exponent form where the positional text would be longer than
// the parser reads (kMaxTomlNumberText: 1e308, 5e-324); nan, -nan, inf, -inf.
std::string toml_float(double v);

// The text of a settings or cut file; a failure is logged under `target`
// as "Unable to open <path>! <why>" or "Unable to read <path>! <why>"
// (not UTF-8 included) and gives TomlDecodingError.
Result<std::string, SerializationError> read_toml_file(const std::string& path, std::string_view target);
// The longest number text the parser reads.
inline constexpr size_t kMaxTomlNumberText = 128;

// ----------------------------------------------------------- node helpers

std::string child_path(const std::string& path, std::string_view key);
std::string index_path(const std::string& path, size_t index);
// What a node is, as reading errors tell it ("integer `5`", "sequence", ...).
std::string found_text(const toml::node& n);

TomlError invalid_type(const toml::node& n, const std::string& path, std::string_view expected);
TomlError invalid_length(size_t present, std::string_view expected, const toml::node& n, const std::string& path);
TomlError missing_field(std::string_view key, const toml::node& n, const std::string& path);
TomlError error_at(std::string message, const toml::node& n, const std::string& path);
bool is_date_time_kind(const toml::node& n);
// A table's entries in the order they stand in the text.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(const toml::table& t);

// ----------------------------------------------------------- enumerations

// Reads an enumeration value: a string naming a value, or a table with
// exactly one entry (name = parameter; values without a parameter take an
// empty table or array).  `make(index, param_node_or_null, param_path)`
// builds the value of name `index`.
template <class V, class Make>
ReadResult<V> read_enum(const toml::node& n, const std::string& path, std::span<const std::string_view> names,
                        std::span<const bool> with_param, Make&& make);

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names);

// ------------------------------------------------------------------ codecs

template <class Tag, class V, class = void>
struct Codec;

template <>
struct Codec<void, bool> {
  static ReadResult<bool> read(const toml::node& n, const std::string& path) {
    if (auto v = n.as_boolean()) return v->get();
    return std::unexpected(invalid_type(n, path, "a boolean"));
  }
  static Result<TomlOut, TomlWriteError> write(bool v) { return TomlOut{std::string(v ? "true" : "false")}; }
};

template <class I>
constexpr std::string_view int_type_name() {
  if constexpr (std::is_same_v<I, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, int32_t>) return "i32";
  else if constexpr (std::is_same_v<I, int64_t>) return "i64";
}

template <class I, class Name>
struct IntCodec {
  static ReadResult<I> read(const toml::node& n, const std::string& path) {
    auto v = n.as_integer();
    if (!v) return std::unexpected(invalid_type(n, path, Name::value));
    int64_t x = v->get();
    bool ok;
    if constexpr (std::is_signed_v<I>)
      ok = x >= int64_t(std::numeric_limits<I>::min()) && x <= int64_t(std::numeric_limits<I>::max());
    else
      ok = x >= 0 && uint64_t(x) <= uint64_t(std::numeric_limits<I>::max());
    if (!ok)
      return std::unexpected(error_at(
          "invalid value: integer `" + std::to_string(x) + "`, expected " + std::string(Name::value), n, path));
    return I(x);
  }
  static Result<TomlOut, TomlWriteError> write(I v) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) == 8) {
      // TOML integers are signed 64-bit.
      if (v > uint64_t(std::numeric_limits<int64_t>::max()))
        return std::unexpected(TomlWriteError{"out-of-range value for u64 type"});
    }
    return TomlOut{std::to_string(v)};
  }
};

template <class I>
struct IntName {
  static constexpr std::string_view value = int_type_name<I>();
};
struct UsizeName {
  static constexpr std::string_view value = "usize";
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<void, I> : IntCodec<I, IntName<I>> {};
template <>
struct Codec<Usize, uint64_t> : IntCodec<uint64_t, UsizeName> {};

template <class F>
  requires std::is_floating_point_v<F>
struct Codec<void, F> {
  static constexpr std::string_view name = sizeof(F) == 4 ? "f32" : "f64";
  static ReadResult<F> read(const toml::node& n, const std::string& path) {
    if (auto v = n.as_floating_point()) {
      if constexpr (sizeof(F) == 4)
        return nearest_float(v->get());  // beyond the float range: an infinity
      else
        return v->get();
    }
    if (auto v = n.as_integer()) return static_cast<F>(v->get());
    return std::unexpected(invalid_type(n, path, name));
  }
  static Result<TomlOut, TomlWriteError> write(F v) { return TomlOut{toml_float(double(v))}; }
};

template <>
struct Codec<void, std::string> {
  static ReadResult<std::string> read(const toml::node& n, const std::string& path) {
    if (auto v = n.as_string()) return v->get();
    return std::unexpected(invalid_type(n, path, "a string"));
  }
  static Result<TomlOut, TomlWriteError> write(const std::string& v) { return TomlOut{toml_string(v)}; }
};

// Joins the inline texts of written elements into a one-line array.
Result<TomlOut, TomlWriteError> inline_array(std::vector<Result<TomlOut, TomlWriteError>> elements);

// A list of any length.
template <class E>
struct Codec<void, std::vector<E>> {
  static ReadResult<std::vector<E>> read(const toml::node& n, const std::string& path) {
    auto a = n.as_array();
    if (!a) return std::unexpected(invalid_type(n, path, "a sequence"));
    std::vector<E> out;
    out.reserve(a->size());
    for (size_t i = 0; i < a->size(); ++i) {
      auto e = Codec<void, E>::read(*a->get(i), index_path(path, i));
      if (!e) return std::unexpected(std::move(e.error()));
      out.push_back(std::move(*e));
    }
    return out;
  }
  static Result<TomlOut, TomlWriteError> write(const std::vector<E>& v) {
    std::vector<Result<TomlOut, TomlWriteError>> parts;
    for (const auto& e : v) parts.push_back(Codec<void, E>::write(e));
    return inline_array(std::move(parts));
  }
};

// A fixed array: the first N elements are read, further ones ignored.
template <class E, size_t N>
struct Codec<void, std::array<E, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static ReadResult<std::array<E, N>> read(const toml::node& n, const std::string& path) {
    auto a = n.as_array();
    if (!a) return std::unexpected(invalid_type(n, path, expected()));
    if (a->size() < N) return std::unexpected(invalid_length(a->size(), expected(), n, path));
    std::array<E, N> out{};
    for (size_t i = 0; i < N; ++i) {
      auto e = Codec<void, E>::read(*a->get(i), index_path(path, i));
      if (!e) return std::unexpected(std::move(e.error()));
      out[i] = std::move(*e);
    }
    return out;
  }
  static Result<TomlOut, TomlWriteError> write(const std::array<E, N>& v) {
    std::vector<Result<TomlOut, TomlWriteError>> parts;
    for (const auto& e : v) parts.push_back(Codec<void, E>::write(e));
    return inline_array(std::move(parts));
  }
};

// A map from text: any key text, kept as read; written shorter keys first,
// then in text order.
template <class V>
struct Codec<void, std::unordered_map<std::string, V>> {
  using Map = std::unordered_map<std::string, V>;
  static ReadResult<Map> read(const toml::node& n, const std::string& path) {
    auto t = n.as_table();
    if (!t) return std::unexpected(invalid_type(n, path, "a map"));
    Map out;
    for (auto [key, node] : entries_in_text_order(*t)) {
      auto v = Codec<void, V>::read(*node, child_path(path, key));
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(std::string(key), std::move(*v));
    }
    return out;
  }
  static Result<TomlOut, TomlWriteError> write(const Map& m) {
    std::vector<const typename Map::value_type*> sorted;
    sorted.reserve(m.size());
    for (const auto& e : m) sorted.push_back(&e);
    // Shorter keys first, so board ids come out in their numeric order.
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) {
      return a->first.size() != b->first.size() ? a->first.size() < b->first.size() : a->first < b->first;
    });
    TomlTable t;
    for (auto* e : sorted) {
      auto w = Codec<void, V>::write(e->second);
      if (!w) return std::unexpected(std::move(w.error()));
      if (auto* s = std::get_if<std::string>(&*w))
        t.values.emplace_back(e->first, std::move(*s));
      else
        t.tables.push_back({e->first, std::get<TomlTable>(std::move(*w))});
    }
    return TomlOut{std::move(t)};
  }
};

// Enumerations of named values without parameters, by their table names.
template <TableEnum E>
struct Codec<void, E> {
  static constexpr auto names_array() {
    std::array<std::string_view, EnumTraits<E>::entries.size()> out{};
    for (size_t i = 0; i < out.size(); ++i) out[i] = EnumTraits<E>::entries[i].name;
    return out;
  }
  static ReadResult<E> read(const toml::node& n, const std::string& path) {
    static constexpr auto names = names_array();
    static constexpr std::array<bool, names.size()> params{};
    return read_enum<E>(n, path, names, params,
                        [](size_t i, const toml::node*, const std::string&) -> ReadResult<E> {
                          return EnumTraits<E>::entries[i].value;
                        });
  }
  static Result<TomlOut, TomlWriteError> write(E v) { return TomlOut{toml_string(enum_name(v))}; }
};

// ----------------------------------------------------------------- records

template <SettingsRecord T>
ReadResult<T> read_record(const toml::node& n, const std::string& path);
template <SettingsRecord T>
Result<TomlTable, TomlWriteError> write_record(const T& r);

template <SettingsRecord R>
struct Codec<void, R> {
  static ReadResult<R> read(const toml::node& n, const std::string& path) { return read_record<R>(n, path); }
  static Result<TomlOut, TomlWriteError> write(const R& r) {
    auto t = write_record<R>(r);
    if (!t) return std::unexpected(std::move(t.error()));
    return TomlOut{std::move(*t)};
  }
};

namespace detail {

template <class F>
struct FieldInfo;
template <class Tag, class T, class M>
struct FieldInfo<Field<Tag, T, M>> {
  using Member = M;
  static constexpr bool optional = false;
  using Value = M;
  using Rules = Codec<Tag, M>;
};
template <class Tag, class T, class V>
struct FieldInfo<Field<Tag, T, std::optional<V>>> {
  using Member = std::optional<V>;
  static constexpr bool optional = true;
  using Value = V;
  using Rules = Codec<Tag, V>;
};

template <class T, size_t I>
using FieldAt = FieldInfo<std::remove_cvref_t<decltype(std::get<I>(SettingsSchema<T>::fields))>>;

template <class T, size_t I>
std::optional<TomlError> read_field(T& out, const toml::node& n, const std::string& path) {
  constexpr auto f = std::get<I>(SettingsSchema<T>::fields);
  auto v = FieldAt<T, I>::Rules::read(n, path);
  if (!v) return std::move(v.error());
  out.*(f.member) = std::move(*v);
  return std::nullopt;
}

template <class T, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> keys(std::index_sequence<I...>) {
  return {std::get<I>(SettingsSchema<T>::fields).key...};
}
template <class T, size_t... I>
constexpr std::array<bool, sizeof...(I)> optionals(std::index_sequence<I...>) {
  return {FieldAt<T, I>::optional...};
}

template <class T, size_t... I>
std::optional<TomlError> read_field_at(size_t index, T& out, const toml::node& n, const std::string& path,
                                       std::index_sequence<I...>) {
  std::optional<TomlError> err;
  ((index == I ? (err = read_field<T, I>(out, n, path), true) : false) || ...);
  return err;
}

template <class T>
std::string struct_name() {
  return "struct " + std::string(SettingsSchema<T>::name);
}

}  // namespace detail

template <SettingsRecord T>
ReadResult<T> read_record(const toml::node& n, const std::string& path) {
  constexpr size_t N = field_count<T>();
  using Seq = std::make_index_sequence<N>;
  static constexpr auto keys = detail::keys<T>(Seq{});
  static constexpr auto optional = detail::optionals<T>(Seq{});
  T out{};
  // Optional keys absent from the text stay unset, whatever the default.
  [&]<size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if constexpr (detail::FieldAt<T, I>::optional) out.*(std::get<I>(SettingsSchema<T>::fields).member) = std::nullopt;
        }(),
        ...);
  }(Seq{});

  if (auto t = n.as_table()) {
    std::array<bool, N> seen{};
    for (auto [key, node] : entries_in_text_order(*t)) {
      auto it = std::find(keys.begin(), keys.end(), key);
      if (it == keys.end()) continue;  // unknown keys are skipped with their value
      size_t i = size_t(it - keys.begin());
      if (seen[i])
        return std::unexpected(error_at("duplicate field `" + std::string(key) + "`", *node, path));
      seen[i] = true;
      if (auto e = detail::read_field_at(i, out, *node, child_path(path, key), Seq{})) return std::unexpected(*e);
    }
    for (size_t i = 0; i < N; ++i)
      if (!seen[i] && !optional[i]) return std::unexpected(missing_field(keys[i], n, path));
    return out;
  }
  if (auto a = n.as_array()) {
    if (a->size() < N)
      return std::unexpected(invalid_length(a->size(), detail::struct_name<T>() + " with " + std::to_string(N) + " elements", n, path));
    for (size_t i = 0; i < N; ++i)
      if (auto e = detail::read_field_at(i, out, *a->get(i), index_path(path, i), Seq{})) return std::unexpected(*e);
    return out;
  }
  if (is_date_time_kind(n)) {
    // A date-time reads as a table whose only key is none of ours.
    for (size_t i = 0; i < N; ++i)
      if (!optional[i]) return std::unexpected(missing_field(keys[i], n, path));
    return out;
  }
  return std::unexpected(invalid_type(n, path, detail::struct_name<T>()));
}

template <SettingsRecord T>
Result<TomlTable, TomlWriteError> write_record(const T& r) {
  TomlTable t;
  std::optional<TomlWriteError> err;
  auto put = [&](std::string_view key, Result<TomlOut, TomlWriteError> w) {
    if (err) return;
    if (!w) {
      err = std::move(w.error());
      return;
    }
    if (auto* s = std::get_if<std::string>(&*w))
      t.values.emplace_back(std::string(key), std::move(*s));
    else
      t.tables.push_back({std::string(key), std::get<TomlTable>(std::move(*w))});
  };
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using Info = detail::FieldInfo<std::remove_cvref_t<decltype(f)>>;
              const auto& v = r.*(f.member);
              if constexpr (Info::optional) {
                if (v) put(f.key, Info::Rules::write(*v));
              } else {
                put(f.key, Info::Rules::write(v));
              }
            }(),
            ...);
      },
      SettingsSchema<T>::fields);
  if (err) return std::unexpected(std::move(*err));
  return t;
}

// ---------------------------------------------------------- whole texts

// Parses `text` (a leading UTF-8 byte-order mark skipped) and reads its root
// table as T.
ReadResult<toml::table> parse_text(std::string_view text);

template <SettingsRecord T>
ReadResult<T> read_text(std::string_view text) {
  auto root = parse_text(text);
  if (!root) return std::unexpected(std::move(root.error()));
  return read_record<T>(*root, "");
}

template <SettingsRecord T>
Result<std::string, TomlWriteError> write_text(const T& r) {
  auto t = write_record<T>(r);
  if (!t) return std::unexpected(std::move(t.error()));
  return render_document(*t);
}

// "<" + name + " :\n" + the record as TOML + ">", the TOML replaced by
// "-- DESERIALIZATION ERROR! --" when the record cannot be written.
template <SettingsRecord T>
std::string settings_text_form(const T& r, std::optional<TomlWriteError>* failure = nullptr) {
  auto text = write_text<T>(r);
  if (!text && failure) *failure = text.error();
  return "<" + std::string(SettingsSchema<T>::name) + " :\n" + (text ? *text : "-- DESERIALIZATION ERROR! --") + ">";
}

// ------------------------------------------------------ enum reading body

template <class V, class Make>
ReadResult<V> read_enum(const toml::node& n, const std::string& path, std::span<const std::string_view> names,
                        std::span<const bool> with_param, Make&& make) {
  auto find = [&](std::string_view s) -> std::optional<size_t> {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) return i;
    return std::nullopt;
  };
  if (auto s = n.as_string()) {
    auto i = find(s->get());
    if (!i) return std::unexpected(error_at(unknown_variant_message(s->get(), names), n, path));
    if (with_param[*i]) return std::unexpected(error_at("invalid type: unit variant, expected newtype variant", n, path));
    return make(*i, nullptr, path);
  }
  if (auto t = n.as_table()) {
    if (t->empty()) return std::unexpected(error_at("wanted exactly 1 element, found 0 elements", n, path));
    if (t->size() > 1) return std::unexpected(error_at("wanted exactly 1 element, more than 1 element", n, path));
    auto first = t->begin();  // the entry refers into the iterator: keep it alive
    const toml::key& key = first->first;
    const toml::node& value = first->second;
    std::string_view k = key.str();
    std::string vpath = child_path(path, k);
    auto i = find(k);
    if (!i) return std::unexpected(error_at(unknown_variant_message(k, names), value, vpath));
    if (with_param[*i]) return make(*i, &value, vpath);
    if (auto vt = value.as_table()) {
      if (!vt->empty()) return std::unexpected(error_at("expected empty table", value, vpath));
    } else if (auto va = value.as_array()) {
      if (!va->empty())
        return std::unexpected(
            error_at(va->is_array_of_tables() ? "expected empty array" : "expected empty table", value, vpath));
    } else {
      std::string kind;
      switch (value.type()) {
        case toml::node_type::string: kind = "string"; break;
        case toml::node_type::integer: kind = "integer"; break;
        case toml::node_type::floating_point: kind = "float"; break;
        case toml::node_type::boolean: kind = "boolean"; break;
        default: kind = "datetime"; break;
      }
      return std::unexpected(error_at("expected table, found " + kind, value, vpath));
    }
    return make(*i, nullptr, vpath);
  }
  return std::unexpected(error_at("wanted string or table", n, path));
}

}  // namespace tk::settings
