// Every TOML reader of the library, fed texts that once led the parser into
// undefined behaviour: a value directly followed by a non-ASCII code point
// from the ranges where its whitespace check fell through, malformed
// documents that reached its internal assertions (an abort with assertions
// on, as in the sanitizer build; assumptions the compiler may act on
// without), and keys nested so deep that the parse overflowed the stack.
// Each must refuse the text with an ordinary error.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "tof/cuts.hpp"
#include "tof/settings/analysis_engine_settings.hpp"
#include "tof/settings/board_settings.hpp"
#include "tof/settings/event_builder_settings.hpp"
#include "tof/settings/mtb_settings.hpp"
#include "tof/settings/publisher_dispatcher_settings.hpp"
#include "tof/settings/rb_settings.hpp"
#include "tof/settings/rb_settings_toml.hpp"
#include "tof/settings/sorvex_settings.hpp"
#include "tof/settings/toml_rules.hpp"

using namespace tk;
namespace st = tk::settings;

namespace {

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// Both ends of the two ranges and points inside them (é, Cyrillic, CJK).
const std::vector<char32_t> kCodePoints{0x00A1, 0x00E9, 0x0416, 0x0499, 0x2D6E, 0x3042, 0x3167};
// Values of each kind the parser ends with the same check.
const std::vector<std::string> kValues{"0", "1.5", "true", "'s'", "1979-05-27"};

// The text with `value` + the code point as the value of a new first key.
std::string poisoned(const std::string& text, const std::string& value, char32_t c) {
  return "extra = " + value + utf8(c) + "\n" + text;
}

// The cut file with its own key spoiled, as a user would type it.
std::string poisoned_cut_file(char32_t c) {
  std::string text = TofCuts{}.to_toml_text();
  const auto p = text.find("min_cos_theta = 0.0\n");
  return text.replace(p, 20, "min_cos_theta = 0" + utf8(c) + "\n");
}

// Calls f.template operator()<T>() for every section of the settings document.
template <class F>
void each_section(F&& f) {
  f.template operator()<AnalysisEngineSettings>();
  f.template operator()<ChannelMaskSettings>();
  f.template operator()<PreampSettings>();
  f.template operator()<LTBThresholdSettings>();
  f.template operator()<TofEventBuilderSettings>();
  f.template operator()<MTBSettings>();
  f.template operator()<DataPublisherSettings>();
  f.template operator()<CommandDispatcherSettings>();
  f.template operator()<RBSettings>();
}

template <class T>
void expect_section_refuses(const std::string& value, char32_t c) {
  const std::string text = st::write_text(T{}).value();
  ASSERT_TRUE(st::read_text<T>(text).has_value()) << st::SettingsSchema<T>::name;
  EXPECT_FALSE(st::read_text<T>(poisoned(text, value, c)).has_value()) << st::SettingsSchema<T>::name;
}

}  // namespace

TEST(TomlUnicodeAfterValue, EveryReaderRefusesTheText) {
  tk::testing::TempDir dir;
  tk::testing::LogCapture quiet;
  const std::string document = SorvexSettings{}.to_toml().value();
  ASSERT_TRUE(SorvexSettings::from_toml(document).has_value());
  for (char32_t c : kCodePoints) {
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << uint32_t(c));
    for (const std::string& value : kValues) {
      SCOPED_TRACE(value);
      EXPECT_FALSE(st::parse_text(poisoned("", value, c)).has_value());
      EXPECT_FALSE(SorvexSettings::from_toml(poisoned(document, value, c)).has_value());
      each_section([&]<class T>() { expect_section_refuses<T>(value, c); });
      EXPECT_FALSE(TofCuts::from_toml_text(poisoned(TofCuts{}.to_toml_text(), value, c)).has_value());
    }
    // The files, through their file readers.
    EXPECT_FALSE(TofCuts::from_toml_text(poisoned_cut_file(c)).has_value());
    const std::string cut_path = dir.file("cuts.toml");
    std::ofstream(cut_path, std::ios::binary) << poisoned_cut_file(c);
    EXPECT_EQ(TofCuts::from_toml(cut_path).error(), SerializationError::TomlDecodingError);
    const std::string settings_path = dir.file("settings.toml");
    std::ofstream(settings_path, std::ios::binary) << poisoned(document, "0", c);
    EXPECT_EQ(SorvexSettings::from_file(settings_path).error(), SerializationError::TomlDecodingError);
  }
}

namespace {

std::string repeated(std::string_view unit, size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// `n` keys "a" joined by dots.
std::string dotted(size_t n) { return "a" + repeated(".a", n - 1); }

// Whole documents, each refused by the parser itself.
const std::vector<std::string> kMalformedDocuments{
    // a table header whose key cannot start where it does
    "[=]", "[\n", "[[=]]", "[&", "[[[1]]]", "[[[a]]", "[#]", "[\f]", "[}", "[" + utf8(0x00E9) + "]", "[a]\n[.b]",
    // an array element that cannot start a value
    "a=[true," + utf8(0x2028), "a=[}", "a=[" + utf8(0x0085) + "]", "a=[1," + utf8(0x2029) + "]", "x={a=[}]}",
    // a date, a blank and a lone digit
    "e=1979-05-27 0\n", "c=[1979-05-27 0]", "c={x=1979-05-27 9}",
    // a date-time whose time does not start with a digit
    "b=1979-05-27T:", "d=1979-05-27t-05:00",
    // keys nested past the parser's limit: dotted keys of 150 001 and 300 001
    // parts (600 kB), the same as a table header and an array-of-tables
    // header, inside an inline table, and 250 inline tables each under a key
    // of 250 parts (a short text whose tables lie 62 500 deep)
    dotted(150001) + "=1", dotted(300001) + "=1", "[" + dotted(300001) + "]", "[[" + dotted(300001) + "]]",
    "x={" + dotted(300001) + "=1}", "x=" + repeated("{" + dotted(250) + "=", 250) + "1" + repeated("}", 250)};

bool same_error(const st::TomlError& a, const st::TomlError& b) {
  return a.message == b.message && a.path == b.path && a.line == b.line && a.column == b.column;
}

template <class T>
void expect_section_gives_parse_error(const std::string& text, const st::TomlError& parse_error) {
  const auto r = st::read_text<T>(text);
  ASSERT_FALSE(r.has_value()) << st::SettingsSchema<T>::name;
  EXPECT_TRUE(same_error(r.error(), parse_error)) << st::SettingsSchema<T>::name << ": " << r.error().message;
}

}  // namespace

TEST(TomlMalformedDocument, EveryReaderGivesTheParseError) {
  tk::testing::TempDir dir;
  tk::testing::LogCapture log;
  for (const std::string& text : kMalformedDocuments) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto parsed = st::parse_text(text);
    ASSERT_FALSE(parsed.has_value());
    const st::TomlError& parse_error = parsed.error();
    EXPECT_GE(parse_error.line, 1u);  // the parser's own error, with its place in the text
    const std::string full = st::error_text(parse_error, text);

    const auto document = SorvexSettings::from_toml(text);
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error(), full);
    const auto cuts = TofCuts::from_toml_text(text);
    ASSERT_FALSE(cuts.has_value());
    EXPECT_EQ(cuts.error(), full);
    each_section([&]<class T>() { expect_section_gives_parse_error<T>(text, parse_error); });

    // The files, through their file readers.
    const std::string path = dir.file("malformed.toml");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    log.clear();
    const auto cuts_file = TofCuts::from_toml(path);
    ASSERT_FALSE(cuts_file.has_value());
    EXPECT_EQ(cuts_file.error(), SerializationError::TomlDecodingError);
    const auto settings_file = SorvexSettings::from_file(path);
    ASSERT_FALSE(settings_file.has_value());
    EXPECT_EQ(settings_file.error(), SerializationError::TomlDecodingError);
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Can't interpret toml! " + full, "Can't interpret toml! " + full}));
  }
}

namespace {

// How deep keys may lie: `legal` parses, `refused` (one key more) is refused
// at its first key past the limit.
struct KeyDepthCase {
  std::string what;
  std::string legal;
  std::string refused;
  uint32_t line, column;  // where `refused` is refused
};

std::vector<KeyDepthCase> key_depth_cases() {
  const std::string header_200 = "[" + dotted(200) + "]\n";
  // Arrays of tables, each inside the last: 255 keys deep, 510 tables and arrays.
  std::string nested_arrays;
  for (size_t k = 1; k <= 255; ++k) nested_arrays += "[[" + dotted(k) + "]]\n";
  return {
      {"dotted key", dotted(256) + "=1", dotted(257) + "=1", 1, 513},
      {"table header", "[" + dotted(256) + "]", "[" + dotted(257) + "]", 1, 514},
      {"array-of-tables header", "[[" + dotted(256) + "]]", "[[" + dotted(257) + "]]", 1, 515},
      {"dotted key in a table", header_200 + dotted(56) + "=1", header_200 + dotted(57) + "=1", 2, 113},
      {"inline tables", "x=" + repeated("{a=", 255) + "1" + repeated("}", 255),
       "x=" + repeated("{a=", 256) + "1" + repeated("}", 256), 1, 769},
      {"dotted keys in inline tables", "x={" + dotted(255) + "={}}", "x={" + dotted(255) + "={a=1}}", 1, 515},
      {"arrays of inline tables", "x=" + repeated("[{" + dotted(3) + "=", 85) + "1" + repeated("}]", 85),
       "x=" + repeated("[{" + dotted(3) + "=", 85) + "[{b=1}]" + repeated("}]", 85), 1, 685},
      {"after nested arrays of tables", nested_arrays + "b=[[[1]]]", nested_arrays + "b.c=[[[1]]]", 256, 3},
  };
}

}  // namespace

TEST(TomlKeyDepth, KeysUpToTheLimitParseOneMoreIsRefused) {
  for (const KeyDepthCase& c : key_depth_cases()) {
    SCOPED_TRACE(c.what);
    const auto legal = st::parse_text(c.legal);
    EXPECT_TRUE(legal.has_value()) << legal.error().message;
    const auto refused = st::parse_text(c.refused);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Error while parsing key: exceeded maximum key depth of 256 (TOML_MAX_KEY_DEPTH)");
    EXPECT_EQ(refused.error().line, c.line);
    EXPECT_EQ(refused.error().column, c.column);
  }
  // A later table starts from the root again.
  EXPECT_TRUE(st::parse_text("[" + dotted(200) + "]\n" + dotted(56) + "=1\n[b]\n" + dotted(255) + "=1\n" +
                             "c={" + dotted(254) + "=1}\n")
                  .has_value());
}

TEST(TomlKeyDepth, DeepLegalKeysLeaveTheRecordsReadable) {
  // Unknown keys of 100 parts, quoted and bare, beside the records' own keys.
  std::string extra;
  for (size_t i = 0; i < 100; ++i) extra += (i ? ".\"k" : "\"k") + std::to_string(i) + "\"";
  extra += " = 1\n" + dotted(100) + " = {" + dotted(100) + " = [1]}\n";
  const auto cuts = TofCuts::from_toml_text(extra + TofCuts{}.to_toml_text());
  ASSERT_TRUE(cuts.has_value()) << cuts.error();
  EXPECT_TRUE(cuts->is_void());
  const auto document = SorvexSettings::from_toml(extra + SorvexSettings{}.to_toml().value());
  EXPECT_TRUE(document.has_value()) << (document ? "" : document.error());
  const auto root = st::parse_text(extra);
  ASSERT_TRUE(root.has_value());
  const toml::node* n = &*root;
  for (size_t i = 0; i < 100; ++i) n = n->as_table()->get("k" + std::to_string(i));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->value<int64_t>(), 1);
}
