/*
 * Builds readout boards from the database's paddle rows, and finds and loads each board's newest
 * calibration file. all gets the board ids, fetches each board's paddles and hands them to
 * from_paddles; all_as_dict keys that list by board id. newest_calibration_file lists a directory,
 * keeps the names with the board's prefix and picks the largest key from stamp_key.
 * load_calibration records the directory, reads that file and replaces the board's calibration.
 */
#include "database/readout_board.hpp"

#include <algorithm>
#include <filesystem>

#include "io/file_names.hpp"
#include "io/parsers.hpp"
#include "io/regex.hpp"
#include "log.hpp"

namespace tk {

using db::kLogTarget;

Result<ReadoutBoard, InternalError> ReadoutBoard::from_paddles(uint8_t rb_id, std::vector<TofPaddle> paddles) {
  // Any count other than four, fewer as well as more, is refused before a field is read, so
  // paddles[0] to paddles[3] below always exist.
  if (paddles.size() != 4)
    return unexpected(InternalError{"Found more than 4 paddles for this RB! DB inconsistency! Abort!"});
  // The sort is stable, so paddles with the same lowest channel keep their database order. dsi, j
  // and the link id of the board are then taken from the first paddle after sorting.
  std::stable_sort(paddles.begin(), paddles.end(),
                   [](const TofPaddle& a, const TofPaddle& b) { return a.lowest_rb_ch() < b.lowest_rb_ch(); });
  ReadoutBoard rb;
  rb.rb_id = rb_id;
  rb.dsi = uint8_t(paddles[0].dsi);
  rb.j = uint8_t(paddles[0].j_rb);
  rb.mtb_link_id = uint8_t(paddles[0].mtb_link_id);
  rb.paddle12 = paddles[0];
  rb.paddle34 = paddles[1];
  rb.paddle56 = paddles[2];
  rb.paddle78 = paddles[3];
  return rb;
}

Result<std::optional<std::vector<ReadoutBoard>>, InternalError> ReadoutBoard::all() {
  using Boards = std::optional<std::vector<ReadoutBoard>>;
  auto ids = get_all_rbids_in_db();
  // A failed id lookup is logged and returned as an empty optional, not an error. A board whose
  // paddles cannot be loaded gives the same empty result.
  if (!ids) {
    log::error(kLogTarget,
               "Can not get TofPaddle information from DB, and thus can't construct ReadoutBoard instances. Did you "
               "load the setup-env.sh shell?");
    return Boards();
  }
  std::vector<ReadoutBoard> boards;
  boards.reserve(ids->size());
  for (uint8_t id : *ids) {
    auto paddles = TofPaddle::by_rbid(id);
    if (!paddles) return Boards();
    auto rb = from_paddles(id, std::move(*paddles));
    if (!rb) return unexpected(std::move(rb.error()));
    boards.push_back(std::move(*rb));
  }
  return Boards(std::move(boards));
}

Result<std::unordered_map<uint8_t, ReadoutBoard>, InternalError> ReadoutBoard::all_as_dict() {
  std::unordered_map<uint8_t, ReadoutBoard> map;
  auto boards = all();
  if (!boards) return unexpected(std::move(boards.error()));
  if (!*boards) {
    log::error(kLogTarget, "We can't find any readoutboards in the database!");
    return map;
  }
  // insert_or_assign means that if two boards share an id, the later one in the list replaces the
  // earlier.
  for (auto& rb : **boards) map.insert_or_assign(rb.rb_id, std::move(rb));
  return map;
}

namespace db {

namespace {

// Reads two digits as a number, e.g. "07" gives 7. The only callers pass text matched by
// stamp_regex, so every position read is a digit.
int two(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The first "dddddd_dddddd" in a calibration file name.
const Regex& stamp_regex() {
  static const Regex re = *Regex::compile(R"((\d{6}_\d{6}))");
  return re;
}

// "yymmdd_HHMMSS" (UTC) as an ordering key: twice the seconds since the
// epoch, plus one for a leap second (second 60), so it sorts after :59.
Result<int64_t, std::string> stamp_key(std::string_view s) {
  UtcDateTime t;
  const int yy = two(s, 0);
  // Two-digit years pivot at 70: "69" means 2069 and "70" means 1970.
  t.year = yy >= 70 ? 1900 + yy : 2000 + yy;
  const int month = two(s, 2), day = two(s, 4), hour = two(s, 7), minute = two(s, 9), second = two(s, 11);
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day only in leap years, so "230229_..." fails while "240229_..." passes.
  // Two digits are never negative, so hour, minute and second need no lower bound.
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60 ||
      day > kDays[month - 1] + (month == 2 && leap_year(t.year) ? 1 : 0))
    return unexpected(std::string("input is out of range"));
  t.month = uint8_t(month);
  t.day = uint8_t(day);
  t.hour = uint8_t(hour);
  t.minute = uint8_t(minute);
  // A leap second is stored as :59 and marked by an odd key. If u is the Unix time of 12:00:59,
  // that second gives 2u, 12:00:60 gives 2u+1 and 12:01:00 gives 2u+2.
  t.second = uint8_t(second == 60 ? 59 : second);
  return t.unix_seconds() * 2 + (second == 60 ? 1 : 0);
}

}  // namespace

Result<std::optional<std::string>, ReadoutBoard::LoadError> newest_calibration_file(std::string_view directory,
                                                                                     uint8_t rb_id) {
  namespace fs = std::filesystem;
  // Ids below 10 get a leading zero, e.g. board 7 matches "RB07_" and board 12 matches "RB12_".
  const std::string prefix = rb_id < 10 ? format("RB0{}_", rb_id) : format("RB{}_", rb_id);
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be read simply offers no files.
  fs::directory_iterator it(fs::path(std::string(directory)), ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // An error while advancing ends the listing but keeps the names gathered so far.
      if (ec) break;
      std::string name = it->path().filename().native();
      if (name.starts_with(prefix)) names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());

  // Only keys strictly above this start value win, so a name stamped exactly 700101_000000 (key 0)
  // is never chosen.
  int64_t best_key = 0;  // 1970-01-01 00:00:00 UTC
  std::optional<std::string> best;
  for (auto& name : names) {
    // A name that is not valid UTF-8 stops the whole search with an internal error, even if other
    // names would match.
    if (!valid_utf8(name)) return unexpected(ReadoutBoard::LoadError{true, "Unwrapping filename failed!"});
    auto m = stamp_regex().search(name, 0);
    // Names with the prefix but no stamp are skipped, and only the first stamp in a name counts.
    if (!m || !m->groups[0]) continue;
    auto key = stamp_key(*m->groups[0]);
    // An impossible date or time, e.g. month 13, stops the search with a value error carrying
    // stamp_key's message.
    if (!key) return unexpected(ReadoutBoard::LoadError{false, std::move(key.error())});
    if (*key > best_key) {
      best_key = *key;
      best = name;
    }
  }
  return best;
}

}  // namespace db

Result<void, ReadoutBoard::LoadError> ReadoutBoard::load_calibration(std::string_view path) {
  // The directory is recorded before the search, so to_string shows it even when loading fails.
  calib_file_path = std::string(path);
  auto best = db::newest_calibration_file(path, rb_id);
  if (!best) return unexpected(std::move(best.error()));
  // When no file matches, the error is only logged and success is returned, and the previous
  // calibration stays.
  if (!*best) {
    log::error(kLogTarget, "No matching calibration available for board {}!", rb_id);
    return {};
  }
  const std::string file = std::string(path) + "/" + **best;
  log::info(kLogTarget, "Loading calibration from file: {}", file);
  auto cal = RBCalibrations::read_from_file(file, /*discard_data=*/true);
  if (!cal) return unexpected(LoadError{false, cal.error().text()});
  calibration = std::move(*cal);
  return {};
}

std::string ReadoutBoard::to_string() const {
  std::string s = "<ReadoutBoard:\n";
  s += format("  Board id    : {}\n", rb_id);
  s += format("  MTB Link ID : {}\n", mtb_link_id);
  s += format("  DSI/J       : {}/{}\n", dsi, j);
  s += " **Connected paddles**\n";
  const std::pair<const char*, const TofPaddle*> paddles[] = {
      {"  Ch0/1(1/2)  : ", &paddle12},
      {"  Ch1/2(2/3)  : ", &paddle34},
      {"  Ch2/3(3/4)  : ", &paddle56},
      {"  Ch3/4(4/5)  : ", &paddle78},
  };
  for (const auto& [label, p] : paddles) {
    s += label + p->to_string() + "\n";
    s += format("    A-side    : {}\n", uint8_t(p->rb_chA));
  }
  s += "** calibration will be loaded from this path:\n";
  s += "      \u21b3 " + calib_file_path + "\n";
  s += "  calibration : " + calibration.to_string() + ">";
  return s;
}

}  // namespace tk
