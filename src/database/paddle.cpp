// Paddles, the paddle map and the lookups built from the paddles and strips.
#include <algorithm>
#include <cmath>

#include "database.hpp"
#include "log.hpp"

namespace tk {

using db::kLogTarget;

// Float arithmetic throughout: with side A at (0,0,0) and side B at (3,4,0), n is 5 and the result
// is (0.6, 0.8, 0).
std::array<float, 3> TofPaddle::principal() const {
  float dx = global_pos_x_l0_B - global_pos_x_l0_A;
  float dy = global_pos_y_l0_B - global_pos_y_l0_A;
  float dz = global_pos_z_l0_B - global_pos_z_l0_A;
  float n = std::sqrt(dx * dx + dy * dy + dz * dz);
  return {dx / n, dy / n, dz / n};
}

std::optional<std::vector<TofPaddle>> TofPaddle::all() {
  // A failed connection returns nothing here without a log line of its own; only a failed query is
  // logged below.
  auto conn = db::connect_to_db();
  if (!conn) return std::nullopt;
  auto rows = db::load_rows<TofPaddle>(*conn, db::Statement::all_rows(db::Table::Paddle));
  if (!rows) {
    log::error(kLogTarget, "Unable to load paddles from db! {}", rows.error());
    return std::nullopt;
  }
  return std::move(*rows);
}

std::optional<std::vector<TofPaddle>> TofPaddle::by_rbid(uint8_t rb_id) {
  // The id is checked before any connection is opened, so a refused id never touches the database.
  if (rb_id > 50) {
    log::error(kLogTarget, "We don't have any RBs with an ID > 50!");
    return std::nullopt;
  }
  auto conn = db::connect_to_db();
  if (!conn) return std::nullopt;
  auto rows = db::load_rows<TofPaddle>(*conn, db::Statement::by_board(int16_t(rb_id)));
  if (!rows) {
    log::error(kLogTarget, "Unable to load paddles from db! {}", rows.error());
    return std::nullopt;
  }
  return std::move(*rows);
}

std::unordered_map<uint8_t, TofPaddle> TofPaddle::all_as_dict() {
  std::unordered_map<uint8_t, TofPaddle> map;
  auto paddles = all();
  if (!paddles) {
    log::error(kLogTarget, "We can't find any paddles in the database!");
    return map;
  }
  // The key is the low 8 bits of paddle_id, and a later row replaces an earlier one with the same
  // key: ids 1 and 257 both land on key 1.
  for (auto& p : *paddles) map.insert_or_assign(uint8_t(p.paddle_id), p);
  return map;
}

std::optional<std::vector<uint8_t>> get_all_rbids_in_db() {
  auto paddles = TofPaddle::all();
  if (!paddles) {
    log::error(kLogTarget, "Can not load paddles from DB! Did you load the setup-env.sh shell?");
    return std::nullopt;
  }
  std::vector<uint8_t> ids;
  ids.reserve(paddles->size());
  for (const auto& p : *paddles) ids.push_back(uint8_t(p.rb_id));
  // std::unique drops only adjacent repeats, so the ids are sorted first; rb_id is cut to 8 bits
  // before either step.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

Result<DsiJChPidMap, InternalError> build_dsi_j_ch_pid_map(const std::vector<TofPaddle>& paddles) {
  DsiJChPidMap map;
  // The prefill sets the accepted range: a paddle's DSI or J passes only when find meets one of
  // these entries, and channels no paddle uses keep (0, 0).
  for (uint8_t dsi = 1; dsi <= 5; ++dsi)
    for (uint8_t j = 1; j <= 5; ++j)
      for (uint8_t ch = 1; ch <= 16; ++ch) map[dsi][j][ch] = {0, 0};
  for (const auto& p : paddles) {
    auto d = map.find(uint8_t(p.dsi));
    if (d == map.end())
      return unexpected(InternalError{format("Paddle {} has DSI {}, outside 1-5! DB inconsistency!", p.paddle_id, p.dsi)});
    auto j = d->second.find(uint8_t(p.j_ltb));
    if (j == d->second.end())
      return unexpected(
          InternalError{format("Paddle {} has LTB J {}, outside 1-5! DB inconsistency!", p.paddle_id, p.j_ltb)});
    std::pair<uint8_t, uint8_t> value{uint8_t(p.paddle_id), uint8_t(p.panel_id)};
    // Both LTB channels of a paddle get the same pair; operator[] adds an entry for a channel
    // outside 1-16, and a later paddle on the same channel overwrites an earlier one.
    j->second[uint8_t(p.ltb_chA)] = value;
    j->second[uint8_t(p.ltb_chB)] = value;
  }
  return map;
}

Result<std::optional<DsiJChPidMap>, InternalError> get_dsi_j_ch_pid_map() {
  auto paddles = TofPaddle::all();
  // No database is a success holding an empty optional, kept apart from a DSI or J error, which is
  // passed on as the error.
  if (!paddles) return std::optional<DsiJChPidMap>();
  auto map = build_dsi_j_ch_pid_map(*paddles);
  if (!map) return unexpected(std::move(map.error()));
  return std::optional<DsiJChPidMap>(std::move(*map));
}

std::unordered_map<uint32_t, uint64_t> get_hid_vid_map() {
  // Each of the two loads opens its own connection; a failed one leaves its map empty, so the
  // result may hold only paddles or only strips.
  auto paddles = TofPaddle::all_as_dict();
  auto strips = TrackerStrip::all_as_dict();
  std::unordered_map<uint32_t, uint64_t> map;
  for (const auto& [id, p] : paddles) map.insert_or_assign(uint32_t(id), uint64_t(p.volume_id));
  // Strips go in after paddles, so strip 5 replaces the entry of paddle 5.
  for (const auto& [id, s] : strips) map.insert_or_assign(id, uint64_t(s.volume_id));
  return map;
}

std::unordered_map<uint64_t, uint32_t> get_vid_hid_map() {
  auto paddles = TofPaddle::all_as_dict();
  auto strips = TrackerStrip::all_as_dict();
  std::unordered_map<uint64_t, uint32_t> map;
  for (const auto& [id, p] : paddles) map.insert_or_assign(uint64_t(p.volume_id), uint32_t(id));
  // Here the key is the volume id; when a paddle and a strip share one, the strip's id is kept.
  for (const auto& [id, s] : strips) map.insert_or_assign(uint64_t(s.volume_id), id);
  return map;
}

// ---------------------------------------------------------------- strips

std::optional<std::vector<TrackerStrip>> TrackerStrip::all() {
  auto conn = db::connect_to_db();
  if (!conn) return std::nullopt;
  auto rows = db::load_rows<TrackerStrip>(*conn, db::Statement::all_rows(db::Table::TrackerStrip));
  if (!rows) {
    log::error(kLogTarget, "Unable to load tracker strips from db! {}", rows.error());
    return std::nullopt;
  }
  return std::move(*rows);
}

std::unordered_map<uint32_t, TrackerStrip> TrackerStrip::all_as_dict() {
  std::unordered_map<uint32_t, TrackerStrip> map;
  auto strips = all();
  if (!strips) {
    log::error(kLogTarget, "We can't find any tracker strips in the database!");
    return map;
  }
  // A later strip with the same strip_id replaces the earlier one.
  for (auto& s : *strips) map.insert_or_assign(uint32_t(s.strip_id), s);
  return map;
}

}  // namespace tk
