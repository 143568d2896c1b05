/*
 * Specializes the settings codec for RBBufferStrategy. Reading goes through read_enum and maps a
 * name, plus a parameter where one is needed, to one of three kinds. Writing picks the TOML shape
 * by kind.
 */
#pragma once
// TOML form of a buffer strategy: "ActuallySmart" as a string, the two with
// a parameter as one-entry tables (NEvents = n, NSeconds = x).
#include "tof/settings/rb_settings.hpp"
#include "tof/settings/toml_rules.hpp"

namespace tk::settings {

template <>
struct Codec<void, RBBufferStrategy> {
  static ReadResult<RBBufferStrategy> read(const toml::node& n, const std::string& path) {
    static constexpr std::array<std::string_view, 3> names{"NEvents", "NSeconds", "ActuallySmart"};
    // params marks which names take a parameter and is aligned by index with names. The lambda's
    // index i follows the same order, so 0 is NEvents and 1 is NSeconds.
    static constexpr std::array<bool, 3> params{true, true, false};
    return read_enum<RBBufferStrategy>(
        n, path, names, params,
        [](size_t i, const toml::node* param, const std::string& ppath) -> ReadResult<RBBufferStrategy> {
          if (i == 0) {
            // The count goes through the uint16_t codec, so whatever that codec rejects comes back
            // as its error under the parameter's path.
            auto v = Codec<void, uint16_t>::read(*param, ppath);
            if (!v) return std::unexpected(std::move(v.error()));
            return RBBufferStrategy::events(*v);
          }
          if (i == 1) {
            auto v = Codec<void, float>::read(*param, ppath);
            if (!v) return std::unexpected(std::move(v.error()));
            return RBBufferStrategy::seconds(*v);
          }
          return RBBufferStrategy::smart();
        });
  }
  static Result<TomlOut, TomlWriteError> write(const RBBufferStrategy& s) {
    switch (s.kind) {
      case RBBufferStrategy::Kind::NEvents: return TomlOut{TomlTable{{{"NEvents", std::to_string(s.n_events)}}, {}}};
      case RBBufferStrategy::Kind::NSeconds:
        return TomlOut{TomlTable{{{"NSeconds", toml_float(double(s.n_seconds))}}, {}}};
      case RBBufferStrategy::Kind::ActuallySmart: break;
    }
    return TomlOut{toml_string("ActuallySmart")};
  }
};

}  // namespace tk::settings
