/*
 * Holds the per-event and per-paddle value lists of a TofAnalysis and merges them across analyses.
 * Each keyed map is created with every key from 1 to its last id, kPanels for panels and kPaddles
 * for paddles. Pushes and merges fail on other keys instead of adding them. The eighteen float
 * lists are reached through the name-to-member table kCacheF32, and the sixteen per-paddle maps
 * through paddle_maps. Merging, clearing and name look-ups all walk those tables, and std::visit
 * handles the two map types in the paddle table.
 */
#include "tof/analysis_cache.hpp"

#include <variant>

#include "util/format.hpp"

namespace tk {

namespace {

template <class Map>
Map with_keys(uint8_t last) {
  Map m;
  // operator[] inserts an empty list for each key. k is unsigned so that a last of 255 still ends
  // the loop, where a uint8_t counter would wrap to 0.
  for (unsigned k = 1; k <= last; ++k) m[uint8_t(k)];
  return m;
}

template <class V>
void append(std::vector<V>& to, const std::vector<V>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

InternalError missing_key(std::string_view what, unsigned key) {
  return InternalError{format("No {} {} in the analysis cache!", what, key)};
}

// Appends the list of `key` of `from` to that of `to`; both must have it.
template <class Map>
Result<void, InternalError> append_key(Map& to, const Map& from, uint8_t key, std::string_view what) {
  // Both maps must hold the key. On a miss, nothing is appended for that key.
  auto t = to.find(key);
  auto f = from.find(key);
  if (t == to.end() || f == from.end()) return unexpected(missing_key(what, key));
  append(t->second, f->second);
  return {};
}

using CacheF32 = std::vector<float> TofAnalysisCache::*;
// The pid lists and edep_panel have other element or map types, so add_other and clear handle them
// on their own.
constexpr std::array<std::pair<std::string_view, CacheF32>, 18> kCacheF32{{
    {"dist", &TofAnalysisCache::dist},         {"x_outer", &TofAnalysisCache::x_outer},
    {"y_outer", &TofAnalysisCache::y_outer},   {"z_outer", &TofAnalysisCache::z_outer},
    {"x_inner", &TofAnalysisCache::x_inner},   {"y_inner", &TofAnalysisCache::y_inner},
    {"z_inner", &TofAnalysisCache::z_inner},   {"cos_theta", &TofAnalysisCache::cos_theta},
    {"cos2_theta", &TofAnalysisCache::cos2_theta}, {"beta", &TofAnalysisCache::beta},
    {"t_outer", &TofAnalysisCache::t_outer},   {"t_inner", &TofAnalysisCache::t_inner},
    {"t_diff", &TofAnalysisCache::t_diff},     {"ph_delay", &TofAnalysisCache::ph_delay},
    {"edep", &TofAnalysisCache::edep},         {"edep_umb", &TofAnalysisCache::edep_umb},
    {"edep_cor", &TofAnalysisCache::edep_cor}, {"edep_cbe", &TofAnalysisCache::edep_cbe},
}};

using PaddleF32 = PaddleLists TofAnalysisPaddleCache::*;
using PaddlePair = PaddlePairLists TofAnalysisPaddleCache::*;
using PaddleMember = std::variant<PaddleF32, PaddlePair>;

// The sixteen maps in record order.
const std::array<std::pair<std::string_view, PaddleMember>, 16>& paddle_maps() {
  // Built once on first call and then shared by the constructor, keys, f32_map, has_paddle,
  // add_other and clear.
  static const std::array<std::pair<std::string_view, PaddleMember>, 16> maps{{
      {"charge2d", &TofAnalysisPaddleCache::charge2d},
      {"amp2d", &TofAnalysisPaddleCache::amp2d},
      {"amp_a", &TofAnalysisPaddleCache::amp_a},
      {"amp_b", &TofAnalysisPaddleCache::amp_b},
      {"time_a", &TofAnalysisPaddleCache::time_a},
      {"time_b", &TofAnalysisPaddleCache::time_b},
      {"charge_a", &TofAnalysisPaddleCache::charge_a},
      {"charge_b", &TofAnalysisPaddleCache::charge_b},
      {"bl_a", &TofAnalysisPaddleCache::bl_a},
      {"bl_b", &TofAnalysisPaddleCache::bl_b},
      {"bl_a_rms", &TofAnalysisPaddleCache::bl_a_rms},
      {"bl_b_rms", &TofAnalysisPaddleCache::bl_b_rms},
      {"x0", &TofAnalysisPaddleCache::x0},
      {"t0", &TofAnalysisPaddleCache::t0},
      {"edep", &TofAnalysisPaddleCache::edep},
      {"pos_edep", &TofAnalysisPaddleCache::pos_edep},
  }};
  return maps;
}

}  // namespace

// ------------------------------------------------------------ per event

TofAnalysisCache::TofAnalysisCache() : edep_panel(with_keys<PanelLists>(kPanels)) {}

const std::vector<std::string_view>& TofAnalysisCache::keys() {
  static const std::vector<std::string_view> k{
      "dist",    "x_outer", "y_outer", "z_outer", "x_inner",     "y_inner", "z_inner",
      "pid_inner", "pid_outer", "cos_theta", "cos2_theta", "beta", "t_outer", "t_inner",
      "t_diff",  "phase_delay", "edep", "edep_panel", "edep_umb", "edep_cor", "edep_cbe"};
  return k;
}

// A linear search over the eighteen names returns nullptr for any other name, including the pid
// lists and edep_panel.
const std::vector<float>* TofAnalysisCache::f32_list(std::string_view name) const {
  for (const auto& [n, m] : kCacheF32)
    if (n == name) return &(this->*m);
  return nullptr;
}

const std::vector<uint8_t>* TofAnalysisCache::u8_list(std::string_view name) const {
  if (name == "pid_inner") return &pid_inner;
  if (name == "pid_outer") return &pid_outer;
  return nullptr;
}

Result<void, InternalError> TofAnalysisCache::push_edep_panel(uint8_t panel, float value) {
  auto it = edep_panel.find(panel);
  // A panel outside 1 to kPanels has no list and is refused.
  if (it == edep_panel.end()) return unexpected(missing_key("panel", panel));
  it->second.push_back(value);
  return {};
}

Result<void, InternalError> TofAnalysisCache::add_other(const TofAnalysisCache& other) {
  // The float and pid lists are appended before the panels. A panel missing later returns an error
  // after these lists, and the panels before it, have already grown.
  for (const auto& [n, m] : kCacheF32) append(this->*m, other.*m);
  append(pid_inner, other.pid_inner);
  append(pid_outer, other.pid_outer);
  for (unsigned p = 1; p <= kPanels; ++p)
    if (auto r = append_key(edep_panel, other.edep_panel, uint8_t(p), "panel"); !r) return r;
  return {};
}

void TofAnalysisCache::clear() {
  for (const auto& [n, m] : kCacheF32) (this->*m).clear();
  pid_inner.clear();
  pid_outer.clear();
  // Keeps every panel key and only empties its list, so push_edep_panel still finds all panels.
  for (auto& [k, v] : edep_panel) v.clear();
}

// ------------------------------------------------------------ per paddle

TofAnalysisPaddleCache::TofAnalysisPaddleCache() {
  for (const auto& [n, m] : paddle_maps())
    std::visit([&](auto member) { this->*member = with_keys<std::remove_reference_t<decltype(this->*member)>>(kPaddles); },
               m);
}

const std::vector<std::string_view>& TofAnalysisPaddleCache::keys() {
  static const std::vector<std::string_view> k = [] {
    std::vector<std::string_view> out;
    for (const auto& [n, m] : paddle_maps()) out.push_back(n);
    return out;
  }();
  return k;
}

// Returns only maps of PaddleLists type; a name of a pair map gives nullptr, just as an unknown
// name does.
const PaddleLists* TofAnalysisPaddleCache::f32_map(std::string_view name) const {
  for (const auto& [n, m] : paddle_maps())
    if (n == name)
      if (const auto* f = std::get_if<PaddleF32>(&m)) return &(this->*(*f));
  return nullptr;
}

bool TofAnalysisPaddleCache::has_paddle(uint8_t paddle) const {
  for (const auto& [n, m] : paddle_maps())
    if (!std::visit([&](auto member) { return (this->*member).contains(paddle); }, m)) return false;
  return true;
}

Result<void, InternalError> TofAnalysisPaddleCache::push_hit(uint8_t paddle, const HitValues& v) {
  // Checking every map first keeps all sixteen lists equally long.
  if (!has_paddle(paddle)) return unexpected(missing_key("paddle", paddle));
  // operator[] inserts nothing here, since has_paddle found the key in every map.
  charge2d[paddle].push_back(v.charge2d);
  amp2d[paddle].push_back(v.amp2d);
  amp_a[paddle].push_back(v.amp_a);
  amp_b[paddle].push_back(v.amp_b);
  time_a[paddle].push_back(v.time_a);
  time_b[paddle].push_back(v.time_b);
  charge_a[paddle].push_back(v.charge_a);
  charge_b[paddle].push_back(v.charge_b);
  bl_a[paddle].push_back(v.bl_a);
  bl_b[paddle].push_back(v.bl_b);
  bl_a_rms[paddle].push_back(v.bl_a_rms);
  bl_b_rms[paddle].push_back(v.bl_b_rms);
  x0[paddle].push_back(v.x0);
  t0[paddle].push_back(v.t0);
  edep[paddle].push_back(v.edep);
  pos_edep[paddle].push_back(v.pos_edep);
  return {};
}

Result<void, InternalError> TofAnalysisPaddleCache::add_other(const TofAnalysisPaddleCache& other) {
  // Merges paddle by paddle, each across all sixteen maps. A failure stops with the earlier
  // paddles and maps already appended.
  for (unsigned p = 1; p <= kPaddles; ++p) {
    for (const auto& [n, m] : paddle_maps()) {
      auto r = std::visit([&](auto member) { return append_key(this->*member, other.*member, uint8_t(p), "paddle"); },
                          m);
      if (!r) return r;
    }
  }
  return {};
}

// Returns false for an unknown name, an error when the name is known but the key is missing, and
// true after emptying that one list. The paddle's other lists keep their lengths.
Result<bool, InternalError> TofAnalysisPaddleCache::clear(std::string_view name, uint8_t k) {
  for (const auto& [n, m] : paddle_maps()) {
    if (n != name) continue;
    return std::visit(
        [&](auto member) -> Result<bool, InternalError> {
          auto it = (this->*member).find(k);
          if (it == (this->*member).end()) return unexpected(missing_key("paddle", k));
          it->second.clear();
          return true;
        },
        m);
  }
  return false;
}

Result<size_t, InternalError> TofAnalysisPaddleCache::cache_size(uint8_t pid) const {
  // Reports the length of the time_a list only. It equals the other lists' length unless a single
  // list was emptied with clear.
  auto it = time_a.find(pid);
  if (it == time_a.end()) return unexpected(missing_key("paddle", pid));
  return it->second.size();
}

}  // namespace tk
