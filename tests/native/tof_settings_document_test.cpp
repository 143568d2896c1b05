// The run settings document: default text, reading files, logged causes.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "tof/settings/sorvex_settings.hpp"

using tk::SorvexSettings;
using tk::testing::LogCapture;
using tk::testing::TempDir;

namespace {

// The default settings rendered as a full TOML document; value() assumes writing the defaults
// succeeds.
std::string default_toml() { return SorvexSettings{}.to_toml().value(); }

std::string write_text(const TempDir& dir, const std::string& name, const std::string& text) {
  // Returns the path that dir.write gives back, so cases can pass it straight to from_file.
  return dir.write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Removes the whole table headed `[name]` (up to the next top-level header).
std::string without_table(std::string text, const std::string& name) {
  size_t p = text.find("[" + name + "]\n");
  // The loop below moves past headers like [name.sub] so nested tables go with their parent; with
  // no later header, erase runs to the end. e + 1 keeps the next header's leading bracket.
  size_t e = text.find("\n[", p + 1);
  while (e != std::string::npos && text.compare(e + 2, name.size() + 1, name + ".") == 0) e = text.find("\n[", e + 1);
  return text.erase(p, e == std::string::npos ? std::string::npos : e + 1 - p);
}

// "<read>" marks success, so a comparison against it tells a successful read from any error text.
std::string error_of(const std::string& text) {
  auto r = SorvexSettings::from_toml(text);
  return r ? std::string("<read>") : r.error();
}

}  // namespace

TEST(SorvexSettingsDocument, DefaultText) {
  SorvexSettings s;
  std::string text = display(s);
  // The top-level scalar keys come first in a fixed order, then a blank line and the first section
  // header.
  EXPECT_TRUE(text.starts_with(
      "<SorvexSettings :\n"
      "staging_dir = \"/home/zelk/sorvex-staging\"\n"
      "calibration_dir = \"\"\n"
      "db_path = \"/home/zelk/config/zelk_flight.db\"\n"
      "runtime_sec = 0\n"
      "mtb_address = \"127.0.0.1:50001\"\n"
      "cpu_moni_interval_sec = 60\n"
      "rb_ignorelist_always = []\n"
      "rb_ignorelist_run = []\n"
      "run_analysis_engine = true\n"
      "pre_run_calibration = false\n"
      "save_cali_wf = false\n"
      "\n[mtb_settings]\n"))
      << text;
  EXPECT_TRUE(text.ends_with("RAT20 = [40.0, 32.0, 375.0]\n>"));
  // Optional top-level keys that are unset by default must not appear at all.
  for (const char* absent : {"config_version", "rb_controls_pb_and_ltb", "verification_runtime_sec", "verification_run"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  // Sections in key order, each map right after its section.
  const char* headers[] = {"[mtb_settings]", "[event_builder_settings]", "[analysis_engine_settings]",
                           "[data_publisher_settings]", "[cmd_dispatcher_settings]", "[rb_settings]",
                           "[rb_settings.rb_buff_strategy]", "[rb_channel_mask]", "[rb_channel_mask.rb_channel_mask]",
                           "[preamp_settings]", "[preamp_settings.rat_preamp_biases]", "[ltb_settings]",
                           "[ltb_settings.rat_ltb_thresholds]"};
  // Headers are searched as whole lines, so "[rb_settings]" cannot match inside
  // "[rb_settings.rb_buff_strategy]". Each must come after the previous one.
  size_t last = 0;
  for (const char* h : headers) {
    size_t p = text.find(std::string("\n") + h + "\n");
    ASSERT_NE(p, std::string::npos) << h;
    EXPECT_GT(p, last) << h;
    last = p;
  }
}

TEST(SorvexSettingsDocument, RoundTripsAndOptionalKeys) {
  auto back = SorvexSettings::from_toml(default_toml());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, SorvexSettings{});
  // The round trip must match both by equality and by rendered text.
  EXPECT_EQ(display(*back), display(SorvexSettings{}));

  // Optional keys placed before the default text are read. The unknown top-level key and the
  // unknown nested table are accepted, and writing drops them.
  std::string text = "config_version = \"v1\"\nverification_runtime_sec = 5\nverification_run = true\n"
                     "rb_controls_pb_and_ltb = [1, 2]\nsurprise = { deep = [1] }\n" +
                     default_toml() + "\n[mtb_settings.nested_unknown]\nx = 1\n";
  auto r = SorvexSettings::from_toml(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->config_version, "v1");
  EXPECT_EQ(r->verification_runtime_sec, 5u);
  EXPECT_EQ(r->verification_run, true);
  EXPECT_EQ(r->rb_controls_pb_and_ltb, (std::vector<uint8_t>{1, 2}));
  std::string written = r->to_toml().value();
  // A set config_version is written as the document's first line.
  EXPECT_TRUE(written.starts_with("config_version = \"v1\"\n"));
  EXPECT_EQ(written.find("surprise"), std::string::npos);
  EXPECT_EQ(written.find("nested_unknown"), std::string::npos);
  EXPECT_EQ(SorvexSettings::from_toml(written).value(), *r);
}

TEST(SorvexSettingsDocument, ReadingErrors) {
  const std::string base = default_toml();
  EXPECT_NE(error_of("").find("missing field `staging_dir`"), std::string::npos);
  EXPECT_NE(error_of(without_table(base, "ltb_settings")).find("missing field `ltb_settings`"), std::string::npos);
  std::string no_trace = base;
  // 25 is the length of "trace_suppression = true\n", so exactly that line is erased, and the
  // error names the nested missing field.
  no_trace.erase(no_trace.find("trace_suppression = true\n"), 25);
  std::string e = error_of(no_trace);
  EXPECT_NE(e.find("missing field `trace_suppression`"), std::string::npos) << e;
  // A syntax error yields the parser's positioned message rather than a missing-field one.
  EXPECT_NE(error_of("staging_dir = \n").find("TOML parse error at line 1"), std::string::npos);
  // Repeated keys are refused by the parser.
  EXPECT_NE(error_of("staging_dir = \"a\"\n" + base), "<read>");
}

TEST(SorvexSettingsDocument, FromFile) {
  TempDir dir;
  LogCapture logs;
  // from_file reads the path, skips a leading byte-order mark and logs no error for either valid
  // file.
  auto ok = SorvexSettings::from_file(write_text(dir, "ok.toml", default_toml()));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, SorvexSettings{});
  auto bom = SorvexSettings::from_file(write_text(dir, "bom.toml", "\xEF\xBB\xBF" + default_toml()));
  ASSERT_TRUE(bom.has_value());
  EXPECT_TRUE(logs.errors().empty());

  struct Case {
    std::string path;
    std::string log_start;
  };
  // Every failure returns TomlDecodingError and logs exactly one line under the settings target.
  // The prefix separates failing to open, failing to read (the directory and the non-UTF-8 file)
  // and failing to interpret the text. The NUL built with an explicit length of 6 makes that path
  // fail to open.
  const Case cases[] = {
      {dir.file("missing.toml"), "Unable to open " + dir.file("missing.toml") + "! "},
      {dir.path(), "Unable to read " + dir.path() + "! "},
      {write_text(dir, "a", default_toml()) + std::string("\0.toml", 6), "Unable to open "},
      {write_text(dir, "latin1.toml", "staging_dir = \"caf\xE9\"\n"), "Unable to read " + dir.file("latin1.toml") + "! "},
      {write_text(dir, "empty.toml", ""), "Can't interpret toml! "},
  };
  for (const auto& c : cases) {
    logs.clear();
    auto r = SorvexSettings::from_file(c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), tk::SerializationError::TomlDecodingError);
    ASSERT_EQ(logs.all().size(), 1u) << c.path;
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::tof::settings");
    EXPECT_TRUE(logs.all()[0].message.starts_with(c.log_start)) << logs.all()[0].message;
  }
  // After the loop the log holds only the last case's line: the empty file, whose message names
  // the first missing field.
  EXPECT_NE(logs.all()[0].message.find("missing field `staging_dir`"), std::string::npos);
}
