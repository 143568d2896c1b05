/*
 * Declares the event builder's settings record with its defaults, and the schema that names each
 * field for the settings text. The schema lists all twenty-nine members in declaration order under
 * their member names. Plain members always carry a value, while the optionals may be absent.
 */
#pragma once
// The TOF event builder's settings (`event_builder_settings` section).
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "tof/config.hpp"
#include "tof/settings/settings_fields.hpp"

namespace tk {

// The purge settings come in three stages of limit, count and event time. All nine are optional
// and start empty.
struct TofEventBuilderSettings {
  uint32_t cachesize = 100000;
  uint32_t n_mte_per_loop = 1;
  uint32_t n_rbe_per_loop = 40;
  uint32_t te_timeout_sec = 30;
  // te_timeout_sec_combo and holdoff start engaged (30 and 0), unlike the other optionals here,
  // which start empty. Callers must test has_value rather than read absence as the default.
  std::optional<uint32_t> te_timeout_sec_combo = 30;
  std::optional<uint32_t> holdoff = 0;
  bool sort_events = false;
  BuildStrategy build_strategy = BuildStrategy::Adaptive;
  // greediness and wait_nrb are uint8_t, so they hold only 0-255.
  uint8_t greediness = 3;
  uint8_t wait_nrb = 40;
  uint16_t hb_send_interval = 30;
  std::optional<bool> no_expect_dead_rbs;
  std::optional<std::vector<uint8_t>> ignore_mtb_link_ids;
  bool only_save_interesting = false;
  // The hit-count thresholds are uint8_t and cap at 255, while the energy thresholds are floats.
  uint8_t thr_n_hits_umb = 0;
  uint8_t thr_n_hits_cbe = 0;
  uint8_t thr_n_hits_cor = 0;
  float thr_tot_edep_umb = 0.0f;
  float thr_tot_edep_cbe = 0.0f;
  float thr_tot_edep_cor = 0.0f;
  std::optional<uint32_t> rbe_purge_limit1;
  std::optional<uint32_t> rbe_purge_limit1_n;
  std::optional<uint32_t> rbe_purge_ev_time1;
  std::optional<uint32_t> rbe_purge_limit2;
  // Signed for stages 2 and 3 only, as the flight software has it.
  std::optional<int32_t> rbe_purge_limit2_n;
  std::optional<uint32_t> rbe_purge_ev_time2;
  std::optional<uint32_t> rbe_purge_limit3;
  std::optional<int32_t> rbe_purge_limit3_n;
  std::optional<uint32_t> rbe_purge_ev_time3;

  // The defaulted == also compares each optional's engaged state, so an empty optional and one
  // holding a value differ.
  bool operator==(const TofEventBuilderSettings&) const = default;
};

namespace settings {
template <>
struct SettingsSchema<TofEventBuilderSettings> {
  using T = TofEventBuilderSettings;
  static constexpr std::string_view name = "TofEventBuilderSettings";
  static constexpr auto fields = std::make_tuple(
      field("cachesize", &T::cachesize), field("n_mte_per_loop", &T::n_mte_per_loop),
      field("n_rbe_per_loop", &T::n_rbe_per_loop), field("te_timeout_sec", &T::te_timeout_sec),
      field("te_timeout_sec_combo", &T::te_timeout_sec_combo), field("holdoff", &T::holdoff),
      field("sort_events", &T::sort_events), field("build_strategy", &T::build_strategy),
      field("greediness", &T::greediness), field("wait_nrb", &T::wait_nrb),
      field("hb_send_interval", &T::hb_send_interval), field("no_expect_dead_rbs", &T::no_expect_dead_rbs),
      field("ignore_mtb_link_ids", &T::ignore_mtb_link_ids),
      field("only_save_interesting", &T::only_save_interesting), field("thr_n_hits_umb", &T::thr_n_hits_umb),
      field("thr_n_hits_cbe", &T::thr_n_hits_cbe), field("thr_n_hits_cor", &T::thr_n_hits_cor),
      field("thr_tot_edep_umb", &T::thr_tot_edep_umb), field("thr_tot_edep_cbe", &T::thr_tot_edep_cbe),
      field("thr_tot_edep_cor", &T::thr_tot_edep_cor), field("rbe_purge_limit1", &T::rbe_purge_limit1),
      field("rbe_purge_limit1_n", &T::rbe_purge_limit1_n), field("rbe_purge_ev_time1", &T::rbe_purge_ev_time1),
      field("rbe_purge_limit2", &T::rbe_purge_limit2), field("rbe_purge_limit2_n", &T::rbe_purge_limit2_n),
      field("rbe_purge_ev_time2", &T::rbe_purge_ev_time2), field("rbe_purge_limit3", &T::rbe_purge_limit3),
      field("rbe_purge_limit3_n", &T::rbe_purge_limit3_n), field("rbe_purge_ev_time3", &T::rbe_purge_ev_time3));
};
}  // namespace settings

}  // namespace tk
