/*
 * Tests reading and writing the analysis engine section as a standalone TOML text through the
 * shared settings rules. kFull is the section's default text. without_line and replace_line cut or
 * swap one key's line of it to build inputs. read_text, write_text and display are then checked
 * against exact strings, round trips, unset optional thresholds, signed zeros and NaNs, and error
 * messages with their source position.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tof/settings/analysis_engine_settings.hpp"
#include "tof/settings/toml_rules.hpp"

using tk::AnalysisEngineSettings;
namespace st = tk::settings;

namespace {

// The section as a whole document, for reading one section alone.
constexpr const char* kFull =
    "integration_start = 270.0\n"
    "integration_window = 70.0\n"
    "pedestal_thresh = 10.0\n"
    "pedestal_begin_bin = 10\n"
    "pedestal_win_bins = 50\n"
    "use_zscore = false\n"
    "find_pks_t_start = 270.0\n"
    "find_pks_t_window = 70.0\n"
    "min_peak_size = 3\n"
    "find_pks_thresh = 10.0\n"
    "max_peaks = 5\n"
    "cfd_fraction = 0.20000000298023224\n"
    "tot_threshold_high = 750.0\n"
    "tot_threshold_low = 250.0\n";

// Erases the key's whole line, including its trailing newline, so the remaining lines stay intact;
// the key must appear in text.
std::string without_line(std::string text, const std::string& key) {
  size_t p = text.find(key + " = ");
  size_t e = text.find('\n', p);
  return text.erase(p, e - p + 1);
}

// Replaces only the value, keeping the newline; a value that itself holds a newline adds extra
// lines, as the duplicate-key case does.
std::string replace_line(std::string text, const std::string& key, const std::string& value) {
  size_t p = text.find(key + " = ");
  size_t e = text.find('\n', p);
  return text.replace(p, e - p, key + " = " + value);
}

// Expects the read to fail and returns its message; if it succeeded, the expectation has already
// failed and an empty string is returned.
std::string read_error(const std::string& text) {
  auto r = st::read_text<AnalysisEngineSettings>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

}  // namespace

TEST(AnalysisEngineSettings, DefaultTextForm) {
  AnalysisEngineSettings s;
  // display is the written text wrapped between a header line and a closing ">".
  EXPECT_EQ(display(s), std::string("<AnalysisEngineSettings :\n") + kFull + ">");
  // cfd_fraction is a float: 0.2f widened to double is exactly 0.20000000298023224, which is why
  // kFull shows that digit string.
  EXPECT_EQ(double(s.cfd_fraction), 0.20000000298023224);
}

TEST(AnalysisEngineSettings, TooLargeSizeCannotBeWritten) {
  AnalysisEngineSettings s;
  // 2^63 is refused for this u64 field, while 2^63 - 1 writes; display then shows an error marker
  // instead of the section.
  s.max_peaks = uint64_t(1) << 63;
  EXPECT_EQ(display(s), "<AnalysisEngineSettings :\n-- DESERIALIZATION ERROR! -->");
  auto w = st::write_text(s);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message, "out-of-range value for u64 type");
  s.max_peaks = (uint64_t(1) << 63) - 1;
  EXPECT_TRUE(st::write_text(s).has_value());
}

TEST(AnalysisEngineSettings, RoundTripAndUnsetThresholds) {
  AnalysisEngineSettings s;
  // An unset optional threshold is left out of the written text, and reading that text leaves it
  // unset again, so equality holds.
  s.tot_threshold_low = std::nullopt;
  s.cfd_fraction = 0.1f;
  // Negative zero must be written as -0.0; operator== cannot tell -0.0 from 0.0, so signbit is
  // checked after reading.
  s.integration_start = -0.0f;
  s.find_pks_thresh = std::numeric_limits<float>::infinity();
  auto text = st::write_text(s);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("tot_threshold_low"), std::string::npos);
  EXPECT_NE(text->find("integration_start = -0.0\n"), std::string::npos);
  EXPECT_NE(text->find("find_pks_thresh = inf\n"), std::string::npos);
  auto back = st::read_text<AnalysisEngineSettings>(*text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);
  EXPECT_TRUE(std::signbit(back->integration_start));
  // A NaN keeps its sign, an optional one too.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Negating a quiet NaN gives a NaN with its sign bit set; the written text keeps that sign as
  // -nan.
  s.integration_window = -nan;
  s.pedestal_thresh = nan;
  s.tot_threshold_high = -nan;
  text = st::write_text(s);
  ASSERT_TRUE(text.has_value());
  for (const char* line : {"integration_window = -nan\n", "pedestal_thresh = nan\n", "tot_threshold_high = -nan\n"})
    EXPECT_NE(text->find(line), std::string::npos) << line;
  back = st::read_text<AnalysisEngineSettings>(*text);
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->tot_threshold_high.has_value());
  // Each pair holds a read value and whether its sign bit should be set, since comparisons cannot
  // see a NaN's sign.
  for (auto [got, negative] : {std::pair{back->integration_window, true}, {back->pedestal_thresh, false},
                               {*back->tot_threshold_high, true}}) {
    EXPECT_TRUE(std::isnan(got));
    EXPECT_EQ(std::signbit(got), negative);
  }
}

TEST(AnalysisEngineSettings, ReadingTable) {
  auto full = st::read_text<AnalysisEngineSettings>(kFull);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, AnalysisEngineSettings{});

  // An absent threshold is unset, not the constructor's default.
  auto r = st::read_text<AnalysisEngineSettings>(without_line(kFull, "tot_threshold_high"));
  ASSERT_TRUE(r.has_value());
  // Removing tot_threshold_high leaves it unset, even though a default-built value has it set to
  // 750.
  EXPECT_FALSE(r->tot_threshold_high.has_value());
  EXPECT_EQ(r->tot_threshold_low, 250.0f);

  // Integers convert to floats; unknown keys of any type are skipped.
  auto i = st::read_text<AnalysisEngineSettings>(replace_line(kFull, "integration_start", "270") +
                                                 "extra = { a = [1, \"x\"] }\nother = 2024-01-01T00:00:00Z\n");
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(i->integration_start, 270.0f);
  // Writing back gives exactly kFull, so the integer 270 comes out as 270.0 and the unknown inline
  // table and date-time are dropped.
  EXPECT_EQ(st::write_text(*i).value(), kFull);

  // A byte-order mark before the first key is skipped.
  EXPECT_TRUE(st::read_text<AnalysisEngineSettings>(std::string("\xEF\xBB\xBF") + kFull).has_value());
}

TEST(AnalysisEngineSettings, ReadingErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Missing fields are reported in declaration order: with max_peaks and integration_start both
  // removed, the earlier integration_start is named, and empty text names the first field. An
  // empty message means only that some error must occur.
  const Case cases[] = {
      {without_line(kFull, "max_peaks"), "missing field `max_peaks`"},
      {without_line(without_line(kFull, "max_peaks"), "integration_start"), "missing field `integration_start`"},
      {"", "missing field `integration_start`"},
      {replace_line(kFull, "pedestal_begin_bin", "-1"), "invalid value: integer `-1`, expected usize"},
      {replace_line(kFull, "pedestal_begin_bin", "10.5"), "invalid type: floating point `10.5`, expected usize"},
      {replace_line(kFull, "use_zscore", "1"), "invalid type: integer `1`, expected a boolean"},
      {replace_line(kFull, "cfd_fraction", "\"a\\\"b\""), "invalid type: string \"a\\\"b\", expected f32"},
      {replace_line(kFull, "cfd_fraction", "[1]"), "invalid type: sequence, expected f32"},
      {replace_line(kFull, "cfd_fraction", "{}"), "invalid type: map, expected f32"},
      {replace_line(kFull, "use_zscore", "true\nuse_zscore = false"), ""},  // the parser refuses duplicates
  };
  for (const auto& c : cases) {
    std::string m = read_error(c.text);
    if (c.message.empty())
      EXPECT_FALSE(m.empty());
    else
      EXPECT_EQ(m, c.message) << c.text;
  }
}

TEST(AnalysisEngineSettings, ErrorTextNamesThePlace) {
  std::string text = replace_line(kFull, "pedestal_begin_bin", "-1");
  auto r = st::read_text<AnalysisEngineSettings>(text);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().path, "pedestal_begin_bin");
  // The error's line is 1-based and its path is the key name.
  EXPECT_EQ(r.error().line, 4u);
  EXPECT_EQ(st::error_text(r.error(), text),
            "TOML parse error at line 4, column 22\n"
            "  |\n"
            "4 | pedestal_begin_bin = -1\n"
            "  |                      ^\n"
            "invalid value: integer `-1`, expected usize\n");
}
