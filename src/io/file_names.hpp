#pragma once
// Run-file, calibration-file and raw-telemetry names, the UTC time texts
// inside them, and the functions that take such names apart again.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "io/regex.hpp"

namespace tk {

// Run files: Run<run>_<subrun>.<yymmdd_HHMMSS>UTC[.tof|.tofsum].zelk
inline constexpr std::string_view kRunFilePattern =
    R"(Run(?P<run>\d+)_(?P<subrun>\d+)\.(?P<utctime>\d{6}_\d{6})UTC(\.tofsum|\.tof)?\.zelk$)";
// Raw telemetry files: RAW<yymmdd_HHMMSS>.bin (the point is any character).
inline constexpr std::string_view kTelemetryFilePattern = R"(RAW(?P<utctime>\d{6}_\d{6}).bin$)";
inline constexpr std::string_view kDefaultTimeFormat = "%y%m%d_%H%M%S";

// A calendar date and time of day, always taken as UTC.
struct UtcDateTime {
  int32_t year = 1970;
  uint8_t month = 1;  // 1..12
  uint8_t day = 1;    // 1..31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;

  // Whole seconds since 1970-01-01T00:00:00 UTC (negative before it).
  int64_t unix_seconds() const;
  bool operator==(const UtcDateTime&) const = default;
};

// yymmdd_HHMMSSUTC (16 characters) of a Unix time, and of now.
std::string format_utc_timestamp(std::time_t t);
std::string make_utc_timestamp();
// yymmdd of now.
std::string make_utc_date();

// "Run<run>_<subrun>.<ts>" + ".RB<nn>.tof.zelk" with a board, else ".tof.zelk"
// when tof_only, else ".zelk"; ts is the given text or the current time stamp.
std::string format_runfilename(uint32_t run, uint64_t subrun, std::optional<uint8_t> rb_id,
                               std::optional<std::string_view> timestamp, bool tof_only);
// RB<nn>_latest.cali.tof.zelk, or RB<nn>_<timestamp of now>.cali.tof.zelk.
std::string format_califilename(uint8_t rb_id, bool latest);

// Strict parse of `input` with a strftime-like `format` (default
// kDefaultTimeFormat).  Understood: %Y (4 digits), %y (2 digits; 70-99 are
// 1970-1999, 00-69 are 2000-2069), %m %d %H %M %S (2 digits each), %f and %.f
// (1-9 fraction digits), %F, %T, %%; every other character must appear as
// written.  The whole input must be used and the format must give a full date
// and a time of day (seconds default to 0).  Failures are logged and give
// nothing.
std::optional<UtcDateTime> parse_time_string(std::string_view input,
                                             std::optional<std::string_view> format = std::nullopt);

// Seconds since the Unix epoch of a parsed time; nothing when the text does
// not parse or the time lies before 1970 (the count is unsigned).
std::optional<uint64_t> parse_unix_timestamp(std::string_view input,
                                             std::optional<std::string_view> format = std::nullopt);

// The time in a raw telemetry file name, as whole seconds since the epoch;
// nothing when the name does not match (no log line) or the time does not
// parse (logged by parse_time_string).
std::optional<uint64_t> telemetry_file_time(std::string_view fname);

// Named groups of `pattern` (default: the run-file pattern) searched in
// `fname`.  Nothing when there is no match or, logged, when a given pattern
// does not compile; the error (too_many_groups_text) when matching it up to
// its last named group would take more than Regex::kMatchMemory.
Result<std::optional<Captures>, std::string> rundata_from_file(std::string_view fname,
                                                               std::optional<std::string_view> pattern);

// The compiled run-file and telemetry patterns, made once.
const Regex& run_file_regex();
const Regex& telemetry_file_regex();

}  // namespace tk
