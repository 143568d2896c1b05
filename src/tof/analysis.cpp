/*
 * Accumulates run statistics from TOF events into a TofAnalysis. from_database reads timing
 * constants and paddles and passes them to from_parts, which builds the paddle map, zeroed
 * occupancies for paddles 1 to 160, and a trigger map without unwired channels. add_event runs
 * check_lookups on every look-up that could fail before it changes anything. It then counts the
 * event and fills the byte lists, the per-panel and per-paddle caches and, with beta_analysis, the
 * inner/outer velocity values. The add_other_* methods merge another analysis's counts and lists
 * into this one.
 */
#include "tof/analysis.hpp"

#include <bit>
#include <cmath>
#include <optional>

#include "log.hpp"
#include "util/format.hpp"
#include "util/sort.hpp"

namespace tk {

namespace {

constexpr float kSpeedOfLight = 299792448.0f;  // m/s, 299792458 as the nearest float

// Creates a zero count for every paddle from 1 to kPaddles. count_paddle and add_counts need these
// keys to exist, so an id outside that range fails instead of being added.
std::map<uint8_t, uint64_t> paddle_counts() {
  std::map<uint8_t, uint64_t> m;
  for (unsigned p = 1; p <= TofAnalysis::kPaddles; ++p) m[uint8_t(p)] = 0;
  return m;
}

InternalError no_paddle(std::string_view where, unsigned pid) {
  return InternalError{format("Paddle id {} is not in the {}!", pid, where)};
}

// find is used instead of operator[] so that an unknown pid is reported as an error rather than
// inserted with a count of 1.
Result<void, InternalError> count_paddle(std::map<uint8_t, uint64_t>& counts, uint8_t pid, std::string_view where) {
  auto it = counts.find(pid);
  if (it == counts.end()) return unexpected(no_paddle(where, pid));
  it->second += 1;
  return {};
}

// Only paddles 1 to kPaddles are merged; other keys in either map are ignored. A paddle missing
// from either map stops the merge, and the paddles before it have already been added.
Result<void, InternalError> add_counts(std::map<uint8_t, uint64_t>& to, const std::map<uint8_t, uint64_t>& from,
                                       std::string_view where) {
  for (unsigned p = 1; p <= TofAnalysis::kPaddles; ++p) {
    auto t = to.find(uint8_t(p));
    auto f = from.find(uint8_t(p));
    if (t == to.end() || f == from.end()) return unexpected(no_paddle(where, p));
    t->second += f->second;
  }
  return {};
}

// The paddle of a trigger hit: channel a's entry, else channel b's.
Result<uint8_t, InternalError> trigger_paddle(const TriggerMapping& map, const TriggerHit& th) {
  // A missing DSI or J is an error straight away; a missing channel only makes the lookup try the
  // other channel.
  auto d = map.find(th.dsi);
  if (d == map.end()) return unexpected(InternalError{format("No DSI {} in the trigger map!", th.dsi)});
  auto j = d->second.find(th.j);
  if (j == d->second.end()) return unexpected(InternalError{format("No J {} for DSI {} in the trigger map!", th.j, th.dsi)});
  // Channel a wins when both channels have entries. Because from_parts drops unwired (0, 0)
  // entries, an unwired channel a falls through to b.
  if (auto a = j->second.find(th.channel_a); a != j->second.end()) return a->second.first;
  if (auto b = j->second.find(th.channel_b); b != j->second.end()) return b->second.first;
  return unexpected(InternalError{format("Can't find {} in paddlemap!", display(th))});
}

}  // namespace

// The timing offsets are keyed by the constants' pid and take each timing_constant. A failed or
// empty paddle list refuses the whole analysis.
Result<TofAnalysis, InternalError> TofAnalysis::from_database() {
  auto constants = TofPaddleTimingConstant::as_dict_by_name("OrvelV1");
  if (!constants) return unexpected(InternalError{"Unable to get timing constants! " + display(constants.error())});
  TimingOffsets offsets;
  for (const auto& [pid, c] : *constants) offsets[pid] = c.timing_constant;
  auto list = TofPaddle::all();
  if (!list || list->empty()) return unexpected(InternalError{"Can not load paddles from DB!"});
  auto a = from_parts(std::move(offsets), *list);
  if (!a) return a;
  // The paddle map as the database hands it out (ids by their low byte).
  a->paddles = TofPaddle::all_as_dict();
  return a;
}

// The default constructor is private, so this and from_database are the only ways to build an
// analysis. Paddles are keyed by uint8_t(paddle_id), so two paddles whose ids share a low byte end
// up with the later one kept.
Result<TofAnalysis, InternalError> TofAnalysis::from_parts(TimingOffsets offsets,
                                                           const std::vector<TofPaddle>& paddle_list) {
  TofAnalysis a;
  a.timing_offsets = std::move(offsets);
  for (const auto& p : paddle_list) a.paddles[uint8_t(p.paddle_id)] = p;
  a.occupancy = paddle_counts();
  a.occupancy_t = paddle_counts();
  auto map = build_dsi_j_ch_pid_map(paddle_list);
  if (!map) return unexpected(std::move(map.error()));
  // The database's map holds (0, 0) for every channel that no paddle is
  // wired to; such channels are left out, so that a trigger hit falls back
  // to its second channel as with an absent entry.
  for (const auto& [dsi, js] : *map) {
    // operator[] creates the DSI and J levels even when all their channels are unwired.
    // trigger_paddle then finds them and reports the hit itself, not a missing DSI or J.
    auto& per_dsi = a.dsi_j_ch_pid_map[dsi];
    for (const auto& [j, chs] : js) {
      auto& per_j = per_dsi[j];
      for (const auto& [ch, entry] : chs)
        if (entry.first != 0) per_j[ch] = entry;
    }
  }
  return a;
}

// Every look-up that the accumulation of `ev` makes, done first without
// changing anything: a failure here refuses the event before it counts.
Result<void, InternalError> TofAnalysis::check_lookups(const TofEvent& ev) const {
  // The checks follow add_event's accumulation order: trigger hits first, then hits.
  for (const TriggerHit& th : ev.get_trigger_hits()) {
    auto pid = trigger_paddle(dsi_j_ch_pid_map, th);
    if (!pid) return unexpected(std::move(pid.error()));
    // count_paddle in add_event would fail on a pid missing from occupancy_t, so that pid must be
    // refused here.
    if (!occupancy_t.contains(*pid)) return unexpected(no_paddle("trigger occupancy", *pid));
  }
  for (const TofHit& h : ev.hits) {
    auto paddle = paddles.find(h.paddle_id);
    if (paddle == paddles.end()) return unexpected(no_paddle("paddle map", h.paddle_id));
    const int16_t panel = paddle->second.panel_id;
    // Panels 22 and above take no panel sum. An id below 1, negative ones included, is an error,
    // and ids 1 to 21 must be in the cache; for example panel 0 is refused, while panel 25 passes.
    if (panel < 22) {
      if (panel < 1) return unexpected(InternalError{format("Panel id {} of paddle {} is not 1-21!", panel, h.paddle_id)});
      if (!cache.has_panel(uint8_t(panel))) return unexpected(InternalError{format("No panel {} in the cache!", panel)});
    }
    // Whether the hit counts in `occupancy` depends on its energy after
    // the changes below; its paddle must be there either way.
    if (!occupancy.contains(h.paddle_id)) return unexpected(no_paddle("occupancy", h.paddle_id));
    // has_paddle requires the id in all sixteen per-paddle maps, which is what push_hit needs.
    if (!paddle_cache.has_paddle(h.paddle_id)) return unexpected(no_paddle("paddle cache", h.paddle_id));
  }
  return {};
}

// Adds the event's hits to its region counts and energy sums.
static void add_region_sums(TofEvent& ev) {
  // Sums are added to the event's existing totals, so running this twice on one event would count
  // its hits twice; add_event runs it once, on either the staged copy or the event.
  for (const TofHit& h : ev.hits) {
    const float e = h.get_edep();
    switch (region_of(h.paddle_id)) {
      case DetectorRegion::Cube:
        ev.n_hits_cbe += 1;
        ev.tot_edep_cbe += e;
        break;
      case DetectorRegion::Cortina:
        ev.n_hits_cor += 1;
        ev.tot_edep_cor += e;
        break;
      case DetectorRegion::Umbrella:
        ev.n_hits_umb += 1;
        ev.tot_edep_umb += e;
        break;
    }
  }
}

// A copy of the event without its board events, which none of the steps
// of add_event reads: cheap to make even for events with waveforms.
static TofEvent copy_without_boards(TofEvent& ev) {
  // aside moves the board events out before the copy is made. Its destructor runs after return ev
  // has copied the event, so the copy has empty rb_events and the caller's event gets its boards
  // back.
  struct PutBack {
    TofEvent& ev;
    std::vector<RBEvent> boards;
    ~PutBack() { ev.rb_events = std::move(boards); }
  } aside{ev, std::move(ev.rb_events)};
  return ev;
}

Result<void, InternalError> TofAnalysis::add_event(TofEvent& ev) {
  const bool timed_out = ev.status == EventStatus::EventTimeOut;
  const bool mangled = ev.status == EventStatus::AnyDataMangling;
  // A skipped event still moves the time range and the status counters, but counts nowhere else
  // and is not changed.
  const bool skipped = (timed_out && skip_timeout) || (mangled && skip_mangled);

  // First everything that can fail, on copies where the event changes: an
  // event that is refused leaves the analysis (and the event) as they were.
  TofCuts judged_cuts = cuts;
  bool accepted = true;
  std::optional<TofEvent> staged;  // the changed event, when cuts apply
  std::vector<uint8_t> missing, removed;
  if (!skipped) {
    // With void cuts there is no copy; the look-ups run on ev itself.
    if (cuts.is_void()) {
      // No hit is removed, so the look-ups see the hits they will meet.
      if (auto r = check_lookups(ev); !r) return r;
    } else {
      TofEvent& work = staged.emplace(copy_without_boards(ev));
      work.normalize_hit_times();
      add_region_sums(work);
      missing = work.get_missing_paddles_hg(dsi_j_ch_pid_map);
      // judged is a second copy, so whatever accept changes stays off work. judged_cuts is a copy
      // of cuts, and its state is kept only when the event is not refused with an error, whether
      // or not it passed the cuts.
      TofEvent judged = work;
      accepted = judged_cuts.accept(judged);
      if (accepted) {
        if (cuts.only_causal_hits) removed = work.remove_non_causal_hits();
        if (cuts.lightspeed_cleaning_on()) work.lightspeed_cleaning(cuts.lightspeed_t_err());
        // The look-ups run on the cleaned hits, because those are the hits the accumulation meets.
        // A rejected event is never accumulated, so it skips the look-ups.
        if (auto r = check_lookups(work); !r) return r;
      }
    }
  }

  // From here on nothing fails.
  const uint64_t t = ev.timestamp48();
  // kNoEventTime marks an analysis with no event yet; last_event_t starts at 0, so any first
  // timestamp replaces both.
  if (first_event_t == kNoEventTime || t < first_event_t) first_event_t = t;
  if (last_event_t < t) last_event_t = t;
  event_stati[ev.status] += 1;
  if (timed_out) n_timed_out += 1;
  if (mangled) n_mangled += 1;
  // n_events counts every event that is not skipped, including events the cuts reject.
  if (skipped) return {};
  n_events += 1;
  if (staged) {
    // The original boards go into the staged event before it replaces ev. The caller's event ends
    // with normalised, cut and cleaned hits plus its own boards.
    staged->rb_events = std::move(ev.rb_events);
    ev = std::move(*staged);
    cuts = judged_cuts;
  } else {
    ev.normalize_hit_times();
    add_region_sums(ev);
    missing = ev.get_missing_paddles_hg(dsi_j_ch_pid_map);
  }
  // Missing paddles are recorded for every event that is not skipped, accepted or not; removed
  // non-causal ids only for accepted events.
  c_miss_hit.insert(c_miss_hit.end(), missing.begin(), missing.end());
  if (!accepted) return {};
  c_nc_pid.insert(c_nc_pid.end(), removed.begin(), removed.end());

  const auto trigger_hits = ev.get_trigger_hits();
  // These look-ups were checked by check_lookups on the same hits; the error returns only pass on
  // a failure.
  for (const TriggerHit& th : trigger_hits) {
    auto pid = trigger_paddle(dsi_j_ch_pid_map, th);
    if (!pid) return unexpected(std::move(pid.error()));
    if (auto r = count_paddle(occupancy_t, *pid, "trigger occupancy"); !r) return r;
  }
  const size_t n_trigger = trigger_hits.size();

  float edep_sum = 0.0f;
  std::vector<const TofHit*> inner, outer;
  for (const TofHit& h : ev.hits) {
    auto paddle = paddles.find(h.paddle_id);
    if (paddle == paddles.end()) return unexpected(no_paddle("paddle map", h.paddle_id));
    const float e = h.get_edep();
    const int16_t panel = paddle->second.panel_id;
    if (panel < 22) {
      if (panel < 1) return unexpected(InternalError{format("Panel id {} of paddle {} is not 1-21!", panel, h.paddle_id)});
      if (auto r = cache.push_edep_panel(uint8_t(panel), e); !r) return r;
    }
    // Only hits with positive energy count in occupancy and edep_sum, while panel sums and the
    // paddle cache take every hit.
    if (e > 0.0f) {
      if (auto r = count_paddle(occupancy, h.paddle_id, "occupancy"); !r) return r;
      edep_sum += e;
    }
    // Paddle ids above 60 count as outer and the rest as inner.
    if (beta_analysis) (h.paddle_id > 60 ? outer : inner).push_back(&h);
    const float x0 = h.get_pos() / h.paddle_len;
    // The positional fields must follow HitValues's declaration order; pos_edep pairs the relative
    // position x0 with the energy.
    TofAnalysisPaddleCache::HitValues v{
        {h.get_charge_a(), h.get_charge_b()},
        {h.get_peak_a(), h.get_peak_b()},
        h.get_peak_a(), h.get_peak_b(), h.get_time_a(), h.get_time_b(), h.get_charge_a(), h.get_charge_b(),
        h.get_baseline_a(), h.get_baseline_b(), h.get_baseline_a_rms(), h.get_baseline_b_rms(), x0, h.event_t0, e,
        {x0, e}};
    if (auto r = paddle_cache.push_hit(h.paddle_id, v); !r) return r;
  }
  const size_t n_hit = ev.hits.size();

  const auto t8 = uint8_t(n_trigger), h8 = uint8_t(n_hit);
  // The difference is taken modulo 256. For 3 trigger hits and 2 hits, 3 - 2 = 1 gives
  // one_hitmiss; for 2 and 3 it is 255, and for 5 and 2 it is 3, both counted as two_hitmiss.
  if (t8 == h8)
    no_hitmiss += 1;
  else if (uint8_t(t8 - h8) == 1)
    one_hitmiss += 1;
  else
    two_hitmiss += 1;
  n_hits += n_hit;

  c_hit_umb.push_back(ev.n_hits_umb);
  c_hit_cor.push_back(ev.n_hits_cor);
  c_hit_cbe.push_back(ev.n_hits_cbe);
  c_hit.push_back(h8);
  c_thit.push_back(t8);
  // Stores the number of set bits in the link mask.
  c_rblink.push_back(uint8_t(std::popcount(ev.mtb_link_mask)));
  cache.edep_umb.push_back(ev.tot_edep_umb);
  cache.edep_cor.push_back(ev.tot_edep_cor);
  cache.edep_cbe.push_back(ev.tot_edep_cbe);

  if (beta_analysis && !inner.empty() && !outer.empty()) {
    // The stable sort keeps the event's hit order among equal times. front() is then the earliest
    // hit under total_order_less.
    auto by_time = [](const TofHit* a, const TofHit* b) { return total_order_less(a->event_t0, b->event_t0); };
    safe_stable_sort(inner, by_time);
    safe_stable_sort(outer, by_time);
    const TofHit& I = *inner.front();
    const TofHit& O = *outer.front();
    // dt is in the hit time units and is positive when the outer hit came first.
    const float dt = I.event_t0 - O.event_t0;
    const float dx = I.x - O.x, dy = I.y - O.y, dz = I.z - O.z;
    // The distance is divided by 1000 and then used as metres in beta. For example, d = 1.5 and dt
    // = 5 give 1.5 / 5e-9 / 299792448, about 1.0006.
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz) / 1000.0f;
    // A zero dt gives beta 0. A negative dt gives a negative beta, which is stored as its absolute
    // value.
    const float beta = dt == 0.0f ? 0.0f : d / (dt * 1e-9f) / kSpeedOfLight;
    // Multiplying by 1000 restores the units of the coordinates, so cos is |dz| divided by the
    // full distance.
    const float cos = std::fabs(O.z - I.z) / (d * 1000.0f);
    cache.dist.push_back(d);
    cache.x_outer.push_back(O.x);
    cache.y_outer.push_back(O.y);
    cache.z_outer.push_back(O.z);
    cache.x_inner.push_back(I.x);
    cache.y_inner.push_back(I.y);
    cache.z_inner.push_back(I.z);
    cache.pid_inner.push_back(I.paddle_id);
    cache.pid_outer.push_back(O.paddle_id);
    cache.cos_theta.push_back(cos);
    cache.cos2_theta.push_back(cos * cos);
    cache.beta.push_back(std::fabs(beta));
    cache.t_outer.push_back(O.event_t0);
    cache.t_inner.push_back(I.event_t0);
    cache.t_diff.push_back(dt);
    cache.ph_delay.push_back(I.get_phase_delay() - O.get_phase_delay());
    cache.edep.push_back(edep_sum);
  }
  return {};
}

// Appends only the eight byte lists; counters, occupancies and caches are merged by the other
// add_other_* methods.
void TofAnalysis::add_other_hit_cache(const TofAnalysis& other) {
  auto append = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(c_hit, other.c_hit);
  append(c_hit_umb, other.c_hit_umb);
  append(c_hit_cor, other.c_hit_cor);
  append(c_hit_cbe, other.c_hit_cbe);
  append(c_thit, other.c_thit);
  append(c_rblink, other.c_rblink);
  append(c_miss_hit, other.c_miss_hit);
  append(c_nc_pid, other.c_nc_pid);
}

Result<void, InternalError> TofAnalysis::add_other_occupancy(const TofAnalysis& other) {
  return add_counts(occupancy, other.occupancy, "occupancy");
}

Result<void, InternalError> TofAnalysis::add_other_occupancy_t(const TofAnalysis& other) {
  return add_counts(occupancy_t, other.occupancy_t, "trigger occupancy");
}

void TofAnalysis::add_other_event_stati(const TofAnalysis& other) {
  // A status that this analysis has not seen yet is created with the other analysis's count.
  for (const auto& [status, n] : other.event_stati) event_stati[status] += n;
}

void TofAnalysis::clear_hit_stats() {
  // Leaves the counters, occupancies and both caches untouched.
  for (auto* v : {&c_hit, &c_hit_umb, &c_hit_cor, &c_hit_cbe, &c_thit, &c_rblink, &c_miss_hit, &c_nc_pid}) v->clear();
}

std::string display(const TofAnalysis& a) { return format("<TofAnalysis [nevents: {}]>", a.n_events); }

}  // namespace tk
