#pragma once
// Run-level statistics over TOF events: counters, occupancies, per-event and
// per-paddle value lists, and the velocity between the earliest inner and
// the earliest outer hit.  Each event passes the record's own cuts first.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "database.hpp"
#include "errors.hpp"
#include "events/event_enums.hpp"
#include "events/tof_event.hpp"
#include "tof/analysis_cache.hpp"
#include "tof/cuts.hpp"

namespace tk {

struct TofAnalysis {
  static constexpr uint8_t kPaddles = 160;
  static constexpr uint64_t kNoEventTime = std::numeric_limits<uint64_t>::max();

  TofCuts cuts;
  bool skip_mangled = false;
  bool skip_timeout = false;
  bool beta_analysis = true;
  std::optional<uint8_t> pid_inner;
  std::optional<uint8_t> pid_outer;
  uint64_t n_mangled = 0;
  uint64_t n_timed_out = 0;
  uint64_t nhit = 0;
  uint64_t extra_hits = 0;
  uint64_t no_hitmiss = 0;
  uint64_t one_hitmiss = 0;
  uint64_t two_hitmiss = 0;
  uint64_t n_events = 0;
  uint64_t n_hits = 0;
  std::map<uint8_t, uint64_t> occupancy;    // paddles 1-160
  std::map<uint8_t, uint64_t> occupancy_t;  // paddles 1-160
  std::map<EventStatus, uint64_t> event_stati;
  uint64_t first_event_t = kNoEventTime;
  uint64_t last_event_t = 0;
  TofAnalysisCache cache;
  TofAnalysisPaddleCache paddle_cache;
  std::vector<uint8_t> c_hit, c_hit_umb, c_hit_cor, c_hit_cbe, c_thit, c_rblink, c_miss_hit, c_nc_pid;
  TimingOffsets timing_offsets;  // kept; applied to no event
  TriggerMapping dsi_j_ch_pid_map;
  PaddleMap paddles;

  // From the instrument database: the timing constants "OrvelV1" and all paddles.
  static Result<TofAnalysis, InternalError> from_database();
  // From given timing constants and paddles (what from_database reads).
  static Result<TofAnalysis, InternalError> from_parts(TimingOffsets offsets, const std::vector<TofPaddle>& paddles);

  // Counts the event, normalises its hit times and region sums, lets the
  // cuts judge a copy, and for an accepted event collects its values.  The
  // event is changed in place.  Every look-up that can fail (trigger map,
  // paddle map, panels, occupancies, caches) is checked before anything
  // changes: an event refused with an error leaves the analysis and the
  // event as they were.
  Result<void, InternalError> add_event(TofEvent& ev);

  Result<void, InternalError> add_other_cache(const TofAnalysis& other) { return cache.add_other(other.cache); }
  Result<void, InternalError> add_other_paddle_cache(const TofAnalysis& other) {
    return paddle_cache.add_other(other.paddle_cache);
  }
  void add_other_hit_cache(const TofAnalysis& other);
  Result<void, InternalError> add_other_occupancy(const TofAnalysis& other);
  Result<void, InternalError> add_other_occupancy_t(const TofAnalysis& other);
  void add_other_event_stati(const TofAnalysis& other);
  // Empties the eight byte lists.
  void clear_hit_stats();

 private:
  TofAnalysis() = default;
  Result<void, InternalError> check_lookups(const TofEvent& ev) const;
};

// "<TofAnalysis [nevents: N]>"
std::string display(const TofAnalysis& a);

}  // namespace tk
