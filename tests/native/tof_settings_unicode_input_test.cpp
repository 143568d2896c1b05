// Every TOML reader of the library, fed a value directly followed by a
// non-ASCII code point from the ranges where the parser's whitespace check
// once fell through to undefined behaviour.  Each must refuse the text
// with an ordinary error (a sanitizer build catches the old fault).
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
      expect_section_refuses<AnalysisEngineSettings>(value, c);
      expect_section_refuses<ChannelMaskSettings>(value, c);
      expect_section_refuses<PreampSettings>(value, c);
      expect_section_refuses<LTBThresholdSettings>(value, c);
      expect_section_refuses<TofEventBuilderSettings>(value, c);
      expect_section_refuses<MTBSettings>(value, c);
      expect_section_refuses<DataPublisherSettings>(value, c);
      expect_section_refuses<CommandDispatcherSettings>(value, c);
      expect_section_refuses<RBSettings>(value, c);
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
