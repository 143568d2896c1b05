/*
 * Turns the current UTC time into the compact stamps used in run and calibration file names, and
 * turns time texts and file names back into values. Parsing first expands %F and %T, then walks
 * the format against the input and fills each field through set_field. The whole input must be
 * used and the date must exist, while seconds and the fraction may be absent. parse_time_string
 * logs any failure, and parse_unix_timestamp converts the result through days_from_civil. The
 * file-name lookups search the name with regexes that are compiled once.
 */
#include "io/file_names.hpp"

#include <array>
#include <chrono>

#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {
constexpr std::string_view kLog = "tarvik_core::io";

// Writes the last two decimal digits of v: 7 gives 07 and 123 gives 23.
void put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Pads board ids below 10 to two digits: 5 gives 05, while 200 stays 200.
std::string board_text(uint8_t rb_id) {
  std::string s;
  if (rb_id < 10) s.push_back('0');
  append_text(s, static_cast<unsigned>(rb_id));
  return s;
}

std::time_t now_utc() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

struct tm utc_tm(std::time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  return tm;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int64_t y, int m) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[static_cast<size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Counts years from March so that the leap day ends the year. January 1 gets doy 306, February 1
  // gets 337 and March 1 gets 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// %F and %T spelled out, so the parser only knows single fields.
std::string expand_format(std::string_view fmt) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    // A trailing lone % is copied as is and later fails in parse_strict. %% is copied whole and
    // skipped, so its second % never starts a directive.
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      char c = fmt[i + 1];
      if (c == 'F') {
        out += "%Y-%m-%d";
      } else if (c == 'T') {
        out += "%H:%M:%S";
      } else {
        out.push_back('%');
        out.push_back(c);
      }
      ++i;
    } else {
      out.push_back(fmt[i]);
    }
  }
  return out;
}

struct Fields {
  std::optional<int64_t> year, month, day, hour, minute, second, nano;
};

// Exactly `width` ASCII digits.
std::optional<int64_t> take_digits(std::string_view in, size_t& i, size_t width) {
  // Relies on i <= in.size(), which parse_strict keeps, and leaves i unchanged on failure. The
  // width is exact, so month 5 must be written 05.
  if (in.size() - i < width) return std::nullopt;
  int64_t v = 0;
  for (size_t k = 0; k < width; ++k) {
    char c = in[i + k];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  i += width;
  return v;
}

// 1..9 digits of a decimal fraction, as nanoseconds.
std::optional<int64_t> take_fraction(std::string_view in, size_t& i) {
  int64_t v = 0;
  size_t n = 0;
  // Takes at most nine digits; a tenth stays in the input and fails the parse unless the format
  // expects it. Example: 5 gives 500000000 and 123 gives 123000000.
  while (i < in.size() && n < 9 && in[i] >= '0' && in[i] <= '9') {
    v = v * 10 + (in[i] - '0');
    ++i;
    ++n;
  }
  if (n == 0) return std::nullopt;
  for (; n < 9; ++n) v *= 10;
  return v;
}

// A field given twice must agree with itself.
bool set_field(std::optional<int64_t>& slot, std::optional<int64_t> v) {
  // A failed take fails the whole parse, and %Y given twice must read the same year both times.
  if (!v) return false;
  if (slot && *slot != *v) return false;
  slot = v;
  return true;
}

std::optional<UtcDateTime> parse_strict(std::string_view in, std::string_view format) {
  const std::string fmt = expand_format(format);
  Fields f;
  size_t i = 0;
  for (size_t k = 0; k < fmt.size(); ++k) {
    char c = fmt[k];
    if (c != '%') {
      if (i >= in.size() || in[i] != c) return std::nullopt;
      ++i;
      continue;
    }
    if (++k >= fmt.size()) return std::nullopt;
    bool ok = false;
    switch (fmt[k]) {
      case 'Y': ok = set_field(f.year, take_digits(in, i, 4)); break;
      case 'y': {
        auto v = take_digits(in, i, 2);
        // Two-digit years pivot at 70: 69 reads as 2069 and 70 as 1970.
        if (v) v = *v >= 70 ? 1900 + *v : 2000 + *v;
        ok = set_field(f.year, v);
        break;
      }
      case 'm': ok = set_field(f.month, take_digits(in, i, 2)); break;
      case 'd': ok = set_field(f.day, take_digits(in, i, 2)); break;
      case 'H': ok = set_field(f.hour, take_digits(in, i, 2)); break;
      case 'M': ok = set_field(f.minute, take_digits(in, i, 2)); break;
      case 'S': ok = set_field(f.second, take_digits(in, i, 2)); break;
      case 'f': ok = set_field(f.nano, take_fraction(in, i)); break;
      case '.':
        // %.f demands a dot and at least one digit in the input, and a %. not followed by f fails.
        if (k + 1 < fmt.size() && fmt[k + 1] == 'f' && i < in.size() && in[i] == '.') {
          ++k;
          ++i;
          ok = set_field(f.nano, take_fraction(in, i));
        }
        break;
      case '%':
        ok = i < in.size() && in[i] == '%';
        if (ok) ++i;
        break;
      default: ok = false;
    }
    if (!ok) return std::nullopt;
  }
  if (i != in.size()) return std::nullopt;  // text left over
  // Year, month, day, hour and minute are required, while seconds and the fraction default to 0.
  if (!f.year || !f.month || !f.day || !f.hour || !f.minute) return std::nullopt;
  const int64_t sec = f.second.value_or(0);
  if (*f.month < 1 || *f.month > 12) return std::nullopt;
  if (*f.day < 1 || *f.day > days_in_month(*f.year, static_cast<int>(*f.month))) return std::nullopt;
  // Hour 24 and second 60 are rejected. Negative values cannot occur, since only digits are taken.
  if (*f.hour > 23 || *f.minute > 59 || sec > 59) return std::nullopt;
  UtcDateTime t;
  t.year = static_cast<int32_t>(*f.year);
  t.month = static_cast<uint8_t>(*f.month);
  t.day = static_cast<uint8_t>(*f.day);
  t.hour = static_cast<uint8_t>(*f.hour);
  t.minute = static_cast<uint8_t>(*f.minute);
  t.second = static_cast<uint8_t>(sec);
  t.nanosecond = static_cast<uint32_t>(f.nano.value_or(0));
  return t;
}
}  // namespace

int64_t UtcDateTime::unix_seconds() const {
  return days_from_civil(year, month, day) * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
}

std::string format_utc_timestamp(std::time_t t) {
  // gmtime_r, not strftime: "%Z" of a UTC time would say GMT.
  const struct tm tm = utc_tm(t);
  std::string s;
  s.reserve(16);
  // Gives YYMMDD_HHMMSSUTC, 16 characters, which matches the reserve.
  put2(s, tm.tm_year % 100);
  put2(s, tm.tm_mon + 1);
  put2(s, tm.tm_mday);
  s.push_back('_');
  put2(s, tm.tm_hour);
  put2(s, tm.tm_min);
  put2(s, tm.tm_sec);
  s += "UTC";
  return s;
}

std::string make_utc_timestamp() { return format_utc_timestamp(now_utc()); }

std::string make_utc_date() {
  const struct tm tm = utc_tm(now_utc());
  std::string s;
  put2(s, tm.tm_year % 100);
  put2(s, tm.tm_mon + 1);
  put2(s, tm.tm_mday);
  return s;
}

std::string format_runfilename(uint32_t run, uint64_t subrun, std::optional<uint8_t> rb_id,
                               std::optional<std::string_view> timestamp, bool tof_only) {
  // Without a given timestamp, the current UTC one is used. Example: run 12, subrun 3, board 5 and
  // timestamp T give Run12_3.T.RB05.tof.zelk, and a board id wins over tof_only.
  const std::string ts = timestamp ? std::string(*timestamp) : make_utc_timestamp();
  std::string name = tk::format("Run{}_{}.{}", run, subrun, ts);
  if (rb_id)
    name += ".RB" + board_text(*rb_id) + ".tof.zelk";
  else if (tof_only)
    name += ".tof.zelk";
  else
    name += ".zelk";
  return name;
}

std::string format_califilename(uint8_t rb_id, bool latest) {
  // Example: board 5 gives RB05_latest.cali.tof.zelk; otherwise the current timestamp takes the
  // place of latest.
  if (latest) return "RB" + board_text(rb_id) + "_latest.cali.tof.zelk";
  return "RB" + board_text(rb_id) + "_" + make_utc_timestamp() + ".cali.tof.zelk";
}

std::optional<UtcDateTime> parse_time_string(std::string_view input, std::optional<std::string_view> format) {
  const std::string_view fmt = format.value_or(kDefaultTimeFormat);
  auto t = parse_strict(input, fmt);
  if (!t)
    log::error(kLog, "Unable to parse {} for format {}! You can specify formats trhough the tformat keyword", input,
               fmt);
  return t;
}

std::optional<uint64_t> parse_unix_timestamp(std::string_view input, std::optional<std::string_view> format) {
  auto t = parse_time_string(input, format);
  if (!t) return std::nullopt;
  const int64_t s = t->unix_seconds();
  // Times before 1970 yield nothing without a log line, since the parse itself succeeded. The
  // fraction and nanoseconds are dropped.
  if (s < 0) return std::nullopt;
  return static_cast<uint64_t>(s);
}

const Regex& run_file_regex() {
  // A function-local static, so it is compiled once on first call and shared afterwards.
  static const Regex re = *Regex::compile(kRunFilePattern);
  return re;
}

const Regex& telemetry_file_regex() {
  static const Regex re = *Regex::compile(kTelemetryFilePattern);
  return re;
}

std::optional<uint64_t> telemetry_file_time(std::string_view fname) {
  auto m = telemetry_file_regex().search(fname, 1);
  if (!m || m->groups.size() < 2 || !m->groups[1]) return std::nullopt;
  return parse_unix_timestamp(*m->groups[1]);
}

Result<std::optional<Captures>, std::string> rundata_from_file(std::string_view fname,
                                                               std::optional<std::string_view> pattern) {
  std::optional<Regex> user;
  if (pattern) {
    auto re = Regex::compile(*pattern);
    if (!re) {
      log::error(kLog, "{}", regex_compile_error_text(*pattern, re.error()));
      // A user pattern that does not compile is logged and then answered like a name that does not
      // match, not as an error.
      return std::nullopt;
    }
    user = std::move(*re);
  }
  const Regex& re = user ? *user : run_file_regex();
  const int groups = re.last_named_group();
  // Only a group count that groups_fit refuses becomes the error text. A name that does not match
  // gives nothing.
  if (!re.groups_fit(groups)) return unexpected(too_many_groups_text(re.pattern(), groups));
  auto m = re.search(fname, groups);
  if (!m) return std::nullopt;
  return re.named_captures(*m);
}

}  // namespace tk
