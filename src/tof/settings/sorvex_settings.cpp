/*
 * Reads the run settings document from TOML and writes it back, both driven by its field list
 * through toml_rules.hpp. from_file reads the text, hands it to from_toml, and logs the full error
 * text before turning any failure into TomlDecodingError. to_toml and display go through the same
 * writer.
 */
#include "tof/settings/sorvex_settings.hpp"

#include <iostream>

#include "io/parsers.hpp"
#include "log.hpp"
#include "tof/settings/rb_settings_toml.hpp"
#include "tof/settings/toml_rules.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::tof::settings";

}  // namespace

Result<SorvexSettings, std::string> SorvexSettings::from_toml(std::string_view text) {
  auto r = settings::read_text<SorvexSettings>(text);
  if (!r) {
    // parse_text drops a leading byte-order mark before parsing, so error positions count from
    // after it; the text quoted under the caret must be cut the same way to line up.
    std::string_view shown = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    return std::unexpected(settings::error_text(r.error(), shown));
  }
  return std::move(*r);
}

Result<SorvexSettings, SerializationError> SorvexSettings::from_file(const std::string& path) {
  auto text = settings::read_toml_file(path, kTarget);
  if (!text) return std::unexpected(text.error());
  auto r = from_toml(*text);
  if (!r) {
    log::error(kTarget, "Can't interpret toml! {}", r.error());
    return std::unexpected(SerializationError::TomlDecodingError);
  }
  return std::move(*r);
}

Result<std::string, std::string> SorvexSettings::to_toml() const {
  auto r = settings::write_text(*this);
  if (!r) return std::unexpected(r.error().message);
  return std::move(*r);
}

std::string display(const SorvexSettings& s) {
  std::optional<settings::TomlWriteError> failure;
  std::string text = settings::settings_text_form(s, &failure);
  if (failure) std::cout << "Deserialization error! " << failure->message << "\n" << std::flush;
  return text;
}

}  // namespace tk
