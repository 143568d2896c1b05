// Python functions of `io` for file names, time strings and listings.
#include "io/file_names.hpp"
#include "io/listing.hpp"
#include "log.hpp"
#include "python/bind.hpp"
#include "python/datetime.hpp"

namespace py = tk::py;

namespace {

std::string get_runfilename(uint32_t run, uint64_t subrun, std::optional<uint8_t> rb_id,
                            std::optional<std::string> timestamp, bool tof_only) {
  // The view points into `timestamp`, which lives until format_runfilename returns, so the view
  // never outlives its text.
  std::optional<std::string_view> ts;
  if (timestamp) ts = *timestamp;
  return tk::format_runfilename(run, subrun, rb_id, ts, tof_only);
}

std::string get_califilename(uint8_t rb_id, bool latest) { return tk::format_califilename(rb_id, latest); }
std::string get_utc_timestamp() { return tk::make_utc_timestamp(); }
std::string get_utc_date() { return tk::make_utc_date(); }

// The view borrows `s`, so the result is only good while the caller's string exists; each call
// below passes it straight on.
std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

std::optional<py::UtcDateTime> get_datetime(std::string input, std::optional<std::string> tformat) {
  auto t = tk::parse_time_string(input, opt_view(tformat));
  if (!t) return std::nullopt;
  // Python datetimes hold microseconds, so the nanoseconds are truncated: 123456789 ns becomes
  // 123456 us. The signed seconds of unix_seconds are passed through, so a time before 1970 is not
  // refused here the way get_unix_timestamp refuses it.
  return py::UtcDateTime{t->unix_seconds(), static_cast<int32_t>(t->nanosecond / 1000)};
}

std::optional<uint64_t> get_unix_timestamp(std::string input, std::optional<std::string> tformat) {
  return tk::parse_unix_timestamp(input, opt_view(tformat));
}

std::optional<uint64_t> get_unix_timestamp_from_telemetry(std::string fname) { return tk::telemetry_file_time(fname); }

// A dict in the order of the groups in the pattern.
py::Ref get_rundata_from_file(std::string fname, std::optional<std::string> pattern) {
  auto found = tk::rundata_from_file(fname, opt_view(pattern));
  // A given pattern that does not compile, or that would need too much match memory, reaches
  // Python as a ValueError carrying the error text.
  if (!found) py::value_error(found.error());
  const auto& caps = *found;
  // A name that does not match gives None, not an empty dict.
  if (!caps) return py::Ref::borrow(Py_None);
  py::Ref d = py::check(PyDict_New());
  // Each group name and its text become Python str objects, and a failing PyDict_SetItem is passed
  // to check_status instead of being ignored.
  for (const auto& [name, text] : *caps) {
    py::Ref k = py::str(name);
    py::Ref v = py::str(text);
    py::check_status(PyDict_SetItem(d.get(), k.get(), v.get()));
  }
  return d;
}

std::vector<std::string> list_path_contents_sorted(std::string input, std::optional<std::string> pattern) {
  std::optional<tk::Regex> re;
  // A given pattern is compiled before the path is listed, so a bad pattern fails as ValueError
  // before the file system is touched. Without one, nullptr leaves the choice of pattern to
  // list_files_sorted.
  if (pattern) {
    auto compiled = tk::Regex::compile(*pattern);
    if (!compiled) py::value_error(tk::regex_compile_error_text(*pattern, compiled.error()));
    re = std::move(*compiled);
  }
  // Only the address of `re` is passed, so it has to stay alive until list_files_sorted returns,
  // which it does as a local of this function.
  auto files = tk::list_files_sorted(input, re ? &*re : nullptr);
  if (!files) {
    // The failure is logged and then raised as ValueError with the IoError text, so its kind does
    // not pick a more specific Python exception here.
    tk::log::error("tarvik_core::io", "Unable to get files! {}", files.error());
    py::value_error(files.error().text());
  }
  return std::move(*files);
}

}  // namespace

// Each wrapper is registered in the io module under its Python name, along with the argument text
// and docstring that Python users see.
TK_PY_FUNCTIONS(
    io,
    py::function<&get_runfilename>("get_runfilename", "(run, subrun, rb_id, timestamp, tof_only)",
                                   "Name of a run file: Run<run>_<subrun>.<timestamp>[.RB<rb_id>][.tof].zelk.\n"
                                   "Without a timestamp the current UTC time stamp is used."),
    py::function<&get_califilename>("get_califilename", "(rb_id, latest)",
                                    "Name of a calibration file of a readout board, either the 'latest' one or "
                                    "one stamped with the current UTC time."),
    py::function<&get_utc_timestamp>("get_utc_timestamp", "()",
                                      "The current UTC time as yymmdd_HHMMSSUTC, as used in file names."),
    py::function<&get_utc_date>("get_utc_date", "()", "The current UTC date as yymmdd."),
    py::function<&get_datetime>("get_datetime", "(input, tformat=None)",
                                "Parse a time text (default format %y%m%d_%H%M%S) into a UTC datetime; None "
                                "when it does not parse."),
    py::function<&get_unix_timestamp>("get_unix_timestamp", "(input, tformat=None)",
                                      "Parse a time text (default format %y%m%d_%H%M%S) into whole seconds since "
                                      "the Unix epoch; None when it does not parse."),
    py::function<&get_rundata_from_file>("get_rundata_from_file", "(fname, pattern=None)",
                                         "The named groups of a run-file name pattern (or of `pattern`) found in "
                                         "`fname`, as a dict of texts; None when the name does not match."),
    py::function<&get_unix_timestamp_from_telemetry>("get_unix_timestamp_from_telemetry", "(fname)",
                                                     "Seconds since the Unix epoch of the time in a raw "
                                                     "telemetry file name (RAWyymmdd_HHMMSS.bin)."),
    py::function<&list_path_contents_sorted>(
        "list_path_contents_sorted", "(input, pattern=None)",
        "A file as a one-element list, or the entries of a directory whose names match `pattern` (default: run "
        "files), ordered by the date and time in the first two capture groups."));
