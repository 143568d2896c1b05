#include "tof/settings/sorvex_settings.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>

#include "io/io_error.hpp"
#include "io/parsers.hpp"
#include "log.hpp"
#include "tof/settings/rb_settings_toml.hpp"
#include "tof/settings/toml_rules.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::tof::settings";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<SorvexSettings, std::string> SorvexSettings::from_toml(std::string_view text) {
  auto r = settings::read_text<SorvexSettings>(text);
  if (!r) {
    std::string_view shown = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    return std::unexpected(settings::error_text(r.error(), shown));
  }
  return std::move(*r);
}

Result<SorvexSettings, SerializationError> SorvexSettings::from_file(const std::string& path) {
  // A NUL inside the name would open a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    log::error(kTarget, "Unable to open {}! {}", path, "file name contained an unexpected NUL byte");
    return std::unexpected(SerializationError::TomlDecodingError);
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    log::error(kTarget, "Unable to open {}! {}", path, IoError::from_errno(errno).text());
    return std::unexpected(SerializationError::TomlDecodingError);
  }
  std::string text;
  char buf[1 << 16];
  while (true) {
    size_t n = std::fread(buf, 1, sizeof buf, file.get());
    text.append(buf, n);
    if (n < sizeof buf) break;
  }
  if (std::ferror(file.get())) {
    log::error(kTarget, "Unable to read {}! {}", path, IoError::from_errno(errno).text());
    return std::unexpected(SerializationError::TomlDecodingError);
  }
  if (!valid_utf8(text)) {
    log::error(kTarget, "Unable to read {}! {}", path, "stream did not contain valid UTF-8");
    return std::unexpected(SerializationError::TomlDecodingError);
  }
  auto r = from_toml(text);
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
