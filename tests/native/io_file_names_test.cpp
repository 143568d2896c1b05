/*
 * Tests the io layer's helpers for names and times: building run and calibration file names,
 * formatting and strictly parsing UTC time stamps, reading a time out of a telemetry file name,
 * pulling named regex groups out of run file names, and mapping data source kind codes to names.
 * The tests that parse open a LogCapture before their calls, so they can check which failures log
 * an error and which return nothing silently. Most checks share the default stamp yymmdd_HHMMSS,
 * with years 70 to 99 read as 19xx and 00 to 69 as 20xx.
 */
#include <gtest/gtest.h>

#include "io/data_source_kind.hpp"
#include "io/file_names.hpp"
#include "io/listing.hpp"
#include "io/regex.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using testing::TempDir;

TEST(FileNames, RunFileNames) {
  struct Case {
    std::optional<uint8_t> rb;
    bool tof_only;
    const char* expected;
  };
  // An RB number forces the .tof part even when tof_only is false, as the second RB07 case shows.
  // It is padded to two digits, so 0 gives RB00, but never cut, so 123 keeps all three.
  const Case cases[] = {
      {std::nullopt, false, "Run42_3.X.zelk"},
      {std::nullopt, true, "Run42_3.X.tof.zelk"},
      {uint8_t{7}, false, "Run42_3.X.RB07.tof.zelk"},
      {uint8_t{7}, true, "Run42_3.X.RB07.tof.zelk"},
      {uint8_t{123}, false, "Run42_3.X.RB123.tof.zelk"},
      {uint8_t{0}, false, "Run42_3.X.RB00.tof.zelk"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_runfilename(42, 3, c.rb, "X", c.tof_only), c.expected);
  // The largest run (2^32 - 1) and subrun (2^64 - 1) are written out in full, with no padding or
  // truncation.
  EXPECT_EQ(format_runfilename(4294967295u, 18446744073709551615ull, std::nullopt, "240501_123456UTC", true),
            "Run4294967295_18446744073709551615.240501_123456UTC.tof.zelk");
}

TEST(FileNames, CurrentTimeStampShapes) {
  // 13 characters of yymmdd_HHMMSS plus UTC make 16, which puts the underscore at index 6; the
  // first 13 must parse with the default format.
  const std::string ts = make_utc_timestamp();
  ASSERT_EQ(ts.size(), 16u);
  EXPECT_EQ(ts.substr(13), "UTC");
  EXPECT_EQ(ts[6], '_');
  EXPECT_TRUE(parse_time_string(ts.substr(0, 13)).has_value());

  // With no stamp given the current one is filled in: 7 + 16 + 9 = 32 characters.
  const std::string name = format_runfilename(1, 0, std::nullopt, std::nullopt, true);
  ASSERT_EQ(name.size(), std::string("Run1_0.").size() + 16 + std::string(".tof.zelk").size());
  EXPECT_TRUE(name.starts_with("Run1_0."));
  EXPECT_TRUE(name.ends_with("UTC.tof.zelk"));

  EXPECT_EQ(make_utc_date().size(), 6u);
  // True writes latest in place of a stamp; false writes a 16-character stamp after RB07_, giving
  // 5 + 16 + 14 = 35 characters.
  EXPECT_EQ(format_califilename(3, true), "RB03_latest.cali.tof.zelk");
  const std::string cali = format_califilename(7, false);
  EXPECT_TRUE(cali.starts_with("RB07_"));
  EXPECT_TRUE(cali.ends_with("UTC.cali.tof.zelk"));
  EXPECT_EQ(cali.size(), std::string("RB07_").size() + 16 + std::string(".cali.tof.zelk").size());
}

TEST(FileNames, TimeStampOfKnownInstants) {
  EXPECT_EQ(format_utc_timestamp(0), "700101_000000UTC");
  EXPECT_EQ(format_utc_timestamp(1714566896), "240501_123456UTC");
  EXPECT_EQ(format_utc_timestamp(3155759999), "691231_235959UTC");  // 2069-12-31
}

struct ParseCase {
  const char* input;
  const char* format;  // null: the default format
  std::optional<int64_t> unix_seconds;
};

class TimeParsing : public ::testing::TestWithParam<ParseCase> {};

// A failed parse must log exactly one record, to the tarvik_core::io target, naming the input and
// the format, and the message names the default format when none was given. A successful parse may
// log, but not at error level.
TEST_P(TimeParsing, ParsesStrictly) {
  const auto& c = GetParam();
  LogCapture logs;
  std::optional<std::string_view> fmt;
  if (c.format) fmt = c.format;
  auto t = parse_time_string(c.input, fmt);
  ASSERT_EQ(t.has_value(), c.unix_seconds.has_value()) << c.input;
  if (t) {
    EXPECT_EQ(t->unix_seconds(), *c.unix_seconds) << c.input;
    EXPECT_TRUE(logs.errors().empty());
  } else {
    const std::string f = c.format ? c.format : "%y%m%d_%H%M%S";
    ASSERT_EQ(logs.all().size(), 1u);
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::io");
    EXPECT_EQ(logs.errors().at(0), "Unable to parse " + std::string(c.input) + " for format " + f +
                                       "! You can specify formats trhough the tformat keyword");
  }
}

// The whole input must match the format, the fields must form a real date and time, and the format
// must give a time of day. Missing seconds default to 0, and a fraction read by %.f is not counted
// in unix_seconds, so the .5 case still gives 1714566896. A result before 1970 comes back as a
// negative count.
INSTANTIATE_TEST_SUITE_P(
    Table, TimeParsing,
    ::testing::Values(
        ParseCase{"240501_123456", nullptr, 1714566896},
        ParseCase{"700101_000000", nullptr, 0},
        ParseCase{"700101_000001", nullptr, 1},
        ParseCase{"691231_235959", nullptr, 3155759999},  // 2069, not 1969
        ParseCase{"000229_000000", nullptr, 951782400},   // 2000 is a leap year
        ParseCase{"240501_123456UTC", nullptr, std::nullopt},  // trailing text
        ParseCase{"240501_12345", nullptr, std::nullopt},      // too short
        ParseCase{"2405011_23456", nullptr, std::nullopt},     // digits in the wrong place
        ParseCase{"", nullptr, std::nullopt},
        ParseCase{"241301_000000", nullptr, std::nullopt},  // month 13
        ParseCase{"230229_000000", nullptr, std::nullopt},  // no 29 February in 2023
        ParseCase{"240501_240000", nullptr, std::nullopt},  // hour 24
        ParseCase{"240501_126000", nullptr, std::nullopt},  // minute 60
        ParseCase{"2024-05-01", "%Y-%m-%d", std::nullopt},  // a date alone
        ParseCase{"2024-05-01 12:34:56", "%Y-%m-%d %H:%M:%S", 1714566896},
        ParseCase{"2024-05-01T12:34:56", "%FT%T", 1714566896},
        ParseCase{"1969-12-31 23:59:59", "%F %T", -1},
        ParseCase{"240501_1234", "%y%m%d_%H%M", 1714566840},  // seconds default to 0
        ParseCase{"240501_123456.5", "%y%m%d_%H%M%S%.f", 1714566896},
        ParseCase{"240501 100%", "%y%m%d 100%%", std::nullopt},  // no time of day
        ParseCase{"240501_123456", "%y%m%d_%H%M%Q", std::nullopt}));  // unknown field

TEST(TimeParsingDetails, FractionAndUnixTimestamp) {
  auto t = parse_time_string("240501_123456.123456789", "%y%m%d_%H%M%S%.f");
  ASSERT_TRUE(t);
  // All nine fraction digits are kept as nanoseconds.
  EXPECT_EQ(t->nanosecond, 123456789u);
  EXPECT_EQ((UtcDateTime{2024, 5, 1, 12, 34, 56, 123456789}), *t);

  // parse_unix_timestamp returns an unsigned count, so an instant before the epoch that parses
  // cleanly still yields nothing.
  EXPECT_EQ(parse_unix_timestamp("700101_000001"), 1u);
  LogCapture logs;
  EXPECT_EQ(parse_unix_timestamp("1969-12-31 23:59:59", "%F %T"), std::nullopt);  // before the epoch
  EXPECT_EQ(parse_unix_timestamp("2024-05-01", "%Y-%m-%d"), std::nullopt);
  // Only the date-only input logs an error, because it fails to parse; the pre-epoch input parses
  // and is refused without one.
  EXPECT_EQ(logs.errors().size(), 1u);
}

TEST(FileNames, TelemetryFileTime) {
  LogCapture logs;
  // The name may carry a directory and must end in RAW, a default-format stamp, any one character
  // and bin. Anything after bin, or a missing time of day, is simply no match.
  EXPECT_EQ(telemetry_file_time("/data/RAW240501_123456.bin"), 1714566896u);
  EXPECT_EQ(telemetry_file_time("RAW240501_123456xbin"), 1714566896u);  // any character before "bin"
  EXPECT_EQ(telemetry_file_time("RAW240501.bin"), std::nullopt);
  EXPECT_EQ(telemetry_file_time("RAW240501_123456.bin.gz"), std::nullopt);
  EXPECT_TRUE(logs.all().empty());  // a name that does not match is not logged
  // A name of the right shape whose stamp is not a real date is the only one here that logs an
  // error.
  EXPECT_EQ(telemetry_file_time("RAW241301_123456.bin"), std::nullopt);  // month 13
  EXPECT_EQ(logs.errors().size(), 1u);
}

TEST(FileNames, RunDataFromNames) {
  LogCapture logs;
  // Found named groups; nothing for no match; the error only for a pattern
  // too costly to match.
  auto run = [](std::string_view name, std::optional<std::string_view> pattern = std::nullopt) {
    // The Result error is kept for patterns too costly to match, so every call made through this
    // helper must succeed at that level. A pattern that fails to compile is logged and comes back
    // as no match.
    auto r = rundata_from_file(name, pattern);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(std::nullopt);
  };
  // The default pattern allows any middle part, such as tofsum, before the final .zelk. Its
  // utctime group leaves out the UTC suffix.
  auto d = run("/x/Run42_3.240501_123456UTC.tofsum.zelk");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (Captures{{"run", "42"}, {"subrun", "3"}, {"utctime", "240501_123456"}}));
  EXPECT_TRUE(run("Run42_3.240501_123456UTC.zelk"));
  EXPECT_FALSE(run("/x/Run42_3.240501_123456UTC.zelk.bak"));
  EXPECT_FALSE(run("Run42_3.240501_123456UTC.zelk\n"));  // $ is the very end
  EXPECT_TRUE(logs.all().empty());

  // A custom pattern need not cover the whole name: Run matches at its start, and a match with no
  // named groups gives an empty map rather than nothing.
  auto plain = run("Run42_3.240501_123456UTC.zelk", "Run");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->empty());

  // Named groups that take no part in the match are left out; unnamed ones
  // before and after a named group do not shift it.
  auto partial = run("Run7", R"(Run(?P<n>\d+)(?P<suffix>x)?)");
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (Captures{{"n", "7"}}));
  auto mixed = run("ab7c", R"((a)(b)(?P<n>\d)(c))");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (Captures{{"n", "7"}}));

  // The unbalanced pattern does not compile, yet the call still succeeds with no match; the one
  // error logged quotes the pattern.
  EXPECT_FALSE(run("Run7", "("));
  ASSERT_EQ(logs.errors().size(), 1u);
  EXPECT_TRUE(logs.errors()[0].starts_with("Unable to compile regex (! ")) << logs.errors()[0];
  EXPECT_TRUE(logs.errors()[0].ends_with(". Check your regex syntax! Also try a raw string."));
}

TEST(FileNames, PatternsWithThousandsOfGroupsTakeLittleMemory) {
  // Matching keeps the groups asked for in every state of the pattern: all
  // 4000 groups here would take about half a gigabyte.
  std::string empty_groups;
  for (int i = 0; i < 4000; ++i) empty_groups += "()";
  // No named group follows the 4000 empty groups here, so none of them has to be kept, and the
  // match succeeds with empty captures.
  auto none = rundata_from_file("Run7", empty_groups + "Run");
  ASSERT_TRUE(none.has_value());
  ASSERT_TRUE(*none);
  EXPECT_TRUE((*none)->empty());
  // A named group behind them would need them all: refused.
  auto named = rundata_from_file("Run7", empty_groups + R"(Run(?P<n>\d))");
  // This refusal comes back as the Result error rather than a log line, and its text begins with
  // the start of the pattern.
  ASSERT_FALSE(named.has_value());
  EXPECT_TRUE(named.error().starts_with("Unable to use regex ()()")) << named.error();
  EXPECT_TRUE(named.error().ends_with("Write the groups that are not needed as (?:...).")) << named.error();
  // The listing reads the first two groups only.
  TempDir dir;
  dir.write("x_240501_123456", {});
  dir.write("x_240501_010101", {});
  auto re = Regex::compile(R"((\d{6})_(\d{6}))" + empty_groups);
  ASSERT_TRUE(re.has_value());
  auto files = list_files_sorted(dir.path(), &*re);
  ASSERT_TRUE(files.has_value());
  // Full paths come back with 010101 before 123456, the reverse of the order the files were
  // written.
  EXPECT_EQ(*files, (std::vector<std::string>{dir.file("x_240501_010101"), dir.file("x_240501_123456")}));
}

TEST(DataSourceKindTable, CodesNamesAndFallback) {
  // Each defined code must map to its enumerator and back again; code 0 is Unknown itself.
  const std::pair<uint8_t, const char*> defined[] = {{10, "TofFiles"},       {11, "TofStream"},
                                                     {20, "TelemetryFiles"}, {21, "TelemetryStream"},
                                                     {30, "VexaroFiles"},    {31, "VexaroStream"},
                                                     {40, "ROOTFiles"},      {0, "Unknown"}};
  for (auto [code, name] : defined) {
    auto k = data_source_kind_from_u8(code);
    EXPECT_EQ(to_u8(k), code);
    EXPECT_EQ(enum_name(k), name);
  }
  // Codes between and beyond the defined ones fall back to Unknown instead of failing.
  for (uint8_t code : {1, 12, 41, 255}) EXPECT_EQ(data_source_kind_from_u8(code), DataSourceKind::Unknown);
  EXPECT_EQ(display(DataSourceKind::ROOTFiles), "<DataSourceKind: ROOTFiles>");
}

}  // namespace
}  // namespace tk
