/*
 * Holds the non-template parts of the settings TOML rules: error texts and node descriptions for
 * reading, and the text forms of keys, strings, floats and table trees for writing. parse_text
 * turns text into the root table that read_record walks. Reading errors carry the parser's line
 * and column, which error_text uses to quote the failing source line with a caret. Writing builds
 * text straight from a TomlTable, without the parser.
 */
#include "tof/settings/toml_rules.hpp"

#include <cmath>

#include "io/settings_files.hpp"
#include "log.hpp"
#include "util/float_text.hpp"

namespace tk::settings {

namespace {

// The parser's start position of the node: error_text quotes its line and puts the caret at its
// column.
void set_position(TomlError& e, const toml::node& n) {
  const auto& begin = n.source().begin;
  e.line = begin.line;
  e.column = begin.column;
}

// The text of line `line` (1-based) of `source`, without its line break.
std::string_view source_line(std::string_view source, uint32_t line) {
  size_t start = 0;
  // Skips line-1 line breaks; asking for a line past the end gives an empty view, so the quoted
  // line comes out blank.
  for (uint32_t l = 1; l < line; ++l) {
    size_t nl = source.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  size_t end = source.find('\n', start);
  std::string_view s = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  // Keeps a CRLF text's carriage return out of the quoted line.
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

// Plain keys go before any header, since TOML puts keys that follow a header into that table. Each
// sub-table gets a dotted header built from the prefix (prefix a and key b give [a.b]) and is
// rendered recursively.
void render_table(std::string& out, const TomlTable& t, const std::string& prefix) {
  for (const auto& [key, value] : t.values) {
    out += toml_key(key);
    out += " = ";
    out += value;
    out += '\n';
  }
  for (const auto& sub : t.tables) {
    std::string header = prefix.empty() ? toml_key(sub.key) : prefix + "." + toml_key(sub.key);
    // A blank line separates each header from earlier text, but not at the very start of the
    // document.
    if (!out.empty()) out += '\n';
    out += "[" + header + "]\n";
    render_table(out, sub.table, header);
  }
}

// Shortest digits, positional, ".0" on whole numbers; nan, -nan, inf, -inf.
std::string positional_float(double v) {
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = float_text(v);
  // When float_text gives no point, as for 2, the ".0" makes "2.0", which reads back as a float
  // rather than an integer.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string error_text(const TomlError& e, std::string_view source) {
  // Without a position there is no source line to quote, so only the message is shown, plus the
  // key path when it is not empty.
  if (e.line == 0) {
    std::string out = e.message;
    if (!e.path.empty()) out += "\nin `" + e.path + "`";
    return out + "\n";
  }
  std::string num = std::to_string(e.line);
  std::string pad(num.size(), ' ');
  std::string out = "TOML parse error at line " + num + ", column " + std::to_string(e.column) + "\n";
  out += pad + " |\n";
  out += num + " | " + std::string(source_line(source, e.line)) + "\n";
  // Columns are 1-based: column 5 puts four spaces before the caret, and column 0 is treated like
  // column 1.
  out += pad + " | " + std::string(e.column > 0 ? e.column - 1 : 0, ' ') + "^\n";
  out += e.message + "\n";
  return out;
}

std::string render_document(const TomlTable& root) {
  std::string out;
  render_table(out, root, "");
  return out;
}

std::string toml_key(std::string_view key) {
  // An empty key is never bare, so it goes through toml_string and comes out quoted.
  bool bare = !key.empty() && std::all_of(key.begin(), key.end(), bare_key_char);
  if (bare) return std::string(key);
  return toml_string(key);
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  append_escaped(out, text);
  out += '"';
  return out;
}

std::string toml_float(double v) {
  std::string s = positional_float(v);
  // A 32-bit value, widened, never needs the exponent form: at most 44
  // zeros after the point, 17 digits and a sign make 64 characters.
  if (s.size() > kMaxTomlNumberText) return exponent_text(v);
  return s;
}

Result<std::string, SerializationError> read_toml_file(const std::string& path, std::string_view target) {
  bool opened = false;
  auto text = read_file_utf8(path, &opened);
  if (!text) {
    // opened tells whether the failure came before or after the file was open, which picks "open"
    // or "read" for the message.
    log::error(target, "Unable to {} {}! {}", opened ? "read" : "open", path, text.error().text());
    return std::unexpected(SerializationError::TomlDecodingError);
  }
  return std::move(*text);
}

// The root has an empty path, so a top-level key's path is the key alone, with no leading dot.
std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

// An element adds its bracketed index, so rb_ignorelist_run and 2 give rb_ignorelist_run[2].
std::string index_path(const std::string& path, size_t index) { return path + "[" + std::to_string(index) + "]"; }

std::string found_text(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::boolean: return std::string("boolean `") + (n.as_boolean()->get() ? "true" : "false") + "`";
    case toml::node_type::integer: return "integer `" + std::to_string(n.as_integer()->get()) + "`";
    case toml::node_type::floating_point: {
      double v = n.as_floating_point()->get();
      // A NaN shows as NaN whatever its sign, unlike positional_float's nan and -nan.
      return "floating point `" + (std::isnan(v) ? std::string("NaN") : positional_float(v)) + "`";
    }
    case toml::node_type::string: {
      std::string out = "string \"";
      append_escaped(out, n.as_string()->get());
      return out + "\"";
    }
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables and date-times
  }
}

TomlError error_at(std::string message, const toml::node& n, const std::string& path) {
  TomlError e{std::move(message), path, 0, 0};
  set_position(e, n);
  return e;
}

TomlError invalid_type(const toml::node& n, const std::string& path, std::string_view expected) {
  return error_at("invalid type: " + found_text(n) + ", expected " + std::string(expected), n, path);
}

TomlError invalid_length(size_t present, std::string_view expected, const toml::node& n, const std::string& path) {
  return error_at("invalid length " + std::to_string(present) + ", expected " + std::string(expected), n, path);
}

TomlError missing_field(std::string_view key, const toml::node& n, const std::string& path) {
  return error_at("missing field `" + std::string(key) + "`", n, path);
}

bool is_date_time_kind(const toml::node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(const toml::table& t) {
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(t.size());
  for (auto&& [k, v] : t) out.emplace_back(k.str(), &v);
  // Orders entries by start line, then column, because the table's own order need not follow the
  // text. This makes the first bad key in the text the one reported.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.second->source().begin;
    const auto& pb = b.second->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return out;
}

std::string unknown_variant_message(std::string_view text, std::span<const std::string_view> names) {
  std::string out = "unknown variant `" + std::string(text) + "`, expected ";
  auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  // One name gives `a`, two give `a` or `b`, and more give one of `a`, `b`, `c`.
  if (names.size() == 1) {
    out += quoted(names[0]);
  } else if (names.size() == 2) {
    out += quoted(names[0]) + " or " + quoted(names[1]);
  } else {
    out += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += quoted(names[i]);
    }
  }
  return out;
}

Result<TomlOut, TomlWriteError> inline_array(std::vector<Result<TomlOut, TomlWriteError>> elements) {
  std::string out = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    // The first element that failed to write ends the whole array with its error.
    if (!elements[i]) return std::unexpected(std::move(elements[i].error()));
    if (i) out += ", ";
    out += std::get<std::string>(*elements[i]);
  }
  out += "]";
  return TomlOut{std::move(out)};
}

ReadResult<toml::table> parse_text(std::string_view text) {
  // Positions reported by the parser therefore count from after the mark; from_toml cuts its
  // quoted text the same way.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  toml::parse_result r = toml::parse(text);
  if (!r) {
    const auto& err = r.error();
    TomlError e{std::string(err.description()), "", err.source().begin.line, err.source().begin.column};
    return std::unexpected(std::move(e));
  }
  return std::move(r).table();
}

}  // namespace tk::settings
