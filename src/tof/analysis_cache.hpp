#pragma once
// Value lists that the run-level TOF analysis collects: per accepted event
// (TofAnalysisCache) and per paddle hit (TofAnalysisPaddleCache).  Lists
// only grow by appending; the key sets of the maps are fixed when a cache
// is made (panels 1-21, paddles 1-160).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"

namespace tk {

using PanelLists = std::map<uint8_t, std::vector<float>>;
using PaddleLists = std::map<uint8_t, std::vector<float>>;
using PaddlePairLists = std::map<uint8_t, std::vector<std::pair<float, float>>>;

struct TofAnalysisCache {
  static constexpr uint8_t kPanels = 21;

  std::vector<float> dist;
  std::vector<float> x_outer, y_outer, z_outer;
  std::vector<float> x_inner, y_inner, z_inner;
  std::vector<uint8_t> pid_inner;
  std::vector<uint8_t> pid_outer;
  std::vector<float> cos_theta;
  std::vector<float> cos2_theta;
  std::vector<float> beta;
  std::vector<float> t_outer, t_inner;
  std::vector<float> t_diff;
  std::vector<float> ph_delay;
  std::vector<float> edep;
  std::vector<float> edep_cbe;
  std::vector<float> edep_cor;
  std::vector<float> edep_umb;
  PanelLists edep_panel;  // panel id 1-21 -> energy depositions of single hits

  // Empty lists, edep_panel with the keys 1 to 21.
  TofAnalysisCache();

  // The 21 names of `keys()` (note "phase_delay" for the list ph_delay).
  static const std::vector<std::string_view>& keys();
  // The float list of that name (18 names), nothing for any other.
  const std::vector<float>* f32_list(std::string_view name) const;
  // The byte list of that name ("pid_inner", "pid_outer").
  const std::vector<uint8_t>* u8_list(std::string_view name) const;

  // Appends to the list of one panel; a panel that is not a key is an error.
  Result<void, InternalError> push_edep_panel(uint8_t panel, float value);
  // Whether push_edep_panel takes `panel`.
  bool has_panel(uint8_t panel) const { return edep_panel.contains(panel); }
  // Appends every list of `other` to this one's; panels 1-21 in order.
  Result<void, InternalError> add_other(const TofAnalysisCache& other);
  // Empties every list; the panel keys stay.
  void clear();
};

struct TofAnalysisPaddleCache {
  static constexpr uint8_t kPaddles = 160;

  PaddlePairLists charge2d;
  PaddlePairLists amp2d;
  PaddleLists amp_a, amp_b;
  PaddleLists time_a, time_b;
  PaddleLists charge_a, charge_b;
  PaddleLists bl_a, bl_b;
  PaddleLists bl_a_rms, bl_b_rms;
  PaddleLists x0;
  PaddleLists t0;
  PaddleLists edep;
  PaddlePairLists pos_edep;

  // Sixteen maps with the keys 1 to 160 and empty lists.
  TofAnalysisPaddleCache();

  // The 16 map names in record order.
  static const std::vector<std::string_view>& keys();
  // The one-value map of that name (13 names); nothing for the pair maps and unknown names.
  const PaddleLists* f32_map(std::string_view name) const;

  // The values of one hit on `paddle`, appended to its list in all sixteen maps.
  struct HitValues {
    std::pair<float, float> charge2d, amp2d;
    float amp_a, amp_b, time_a, time_b, charge_a, charge_b, bl_a, bl_b, bl_a_rms, bl_b_rms, x0, t0, edep;
    std::pair<float, float> pos_edep;
  };
  Result<void, InternalError> push_hit(uint8_t paddle, const HitValues& v);
  // Whether push_hit takes `paddle` (every map has it).
  bool has_paddle(uint8_t paddle) const;
  // For paddles 1-160 in order, each map in record order: appends other's lists.
  Result<void, InternalError> add_other(const TofAnalysisPaddleCache& other);
  // Empties the list of paddle `k` in map `name`: false for an unknown name,
  // an error for a paddle that is not a key.
  Result<bool, InternalError> clear(std::string_view name, uint8_t k);
  // Entries of paddle `pid` in time_a.
  Result<size_t, InternalError> cache_size(uint8_t pid) const;
};

}  // namespace tk
