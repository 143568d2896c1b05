/*
 * Checks TofAnalysis against a small paddle table: eight cube paddles on one DSI/J slot and one
 * umbrella paddle on the next. Events built from hand-made hits and trigger masks go through
 * add_event. The tests then read the counters, caches and hit-miss classes it fills, and the sums
 * it writes back into the event. They also check that a refused event leaves both the analysis and
 * the event unchanged, and that the merge methods combine two analyses. The last two tests drive
 * TofAnalysisCache and TofAnalysisPaddleCache directly.
 */
#include "tof/analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "util/format.hpp"

using tk::EventStatus;
using tk::TofAnalysis;
using tk::TofAnalysisCache;
using tk::TofAnalysisPaddleCache;
using tk::TofEvent;
using tk::TofHit;
using tk::TofPaddle;

namespace {

// ltb_chB is always ltb_chA + 1, so each paddle takes a pair of consecutive channels.
TofPaddle paddle(int16_t pid, int16_t panel, int16_t dsi, int16_t j, int16_t ch_a) {
  TofPaddle p;
  p.paddle_id = pid;
  p.panel_id = panel;
  p.dsi = dsi;
  p.j_ltb = j;
  p.ltb_chA = ch_a;
  p.ltb_chB = int16_t(ch_a + 1);
  return p;
}

// Paddles 1-8 on DSI 1, J 1, channel pairs (1,2) .. (15,16), panel 1;
// paddle 70 (umbrella, panel 30) on DSI 1, J 2, pair (1,2).
std::vector<TofPaddle> paddles() {
  std::vector<TofPaddle> out;
  // Paddle k + 1 gets channels (2k + 1, 2k + 2); for example, k = 4 puts paddle 5 on (9, 10).
  for (int16_t k = 0; k < 8; ++k) out.push_back(paddle(int16_t(k + 1), 1, 1, 1, int16_t(2 * k + 1)));
  out.push_back(paddle(70, 30, 1, 2, 1));
  return out;
}

// Each test builds a fresh analysis from the same one-entry table and paddle list, so no state
// carries over between tests.
TofAnalysis analysis() { return TofAnalysis::from_parts({{1, 0.5f}}, paddles()).value(); }

// x and y are always 0, so two hits differ in position only by z; both peaks get the same
// half-precision value.
TofHit hit(uint8_t pid, float t0, float z = 0.0f, float peak = 100.0f) {
  TofHit h;
  h.paddle_id = pid;
  h.event_t0 = t0;
  h.x = 0.0f;
  h.y = 0.0f;
  h.z = z;
  h.paddle_len = 1000.0f;
  h.peak_a = tk::Half::from_float(peak);
  h.peak_b = tk::Half::from_float(peak);
  return h;
}

// Trigger hits on paddles 1..n of DSI 1 / J 1 (threshold "Hit").
void trigger(TofEvent& e, unsigned n) {
  // Bit 2k is the lower channel of paddle k + 1's pair, so only one bit per paddle is set; n = 3
  // gives 0b010101.
  uint16_t mask = 0;
  for (unsigned k = 0; k < n; ++k) mask |= uint16_t(1u << (2 * k));
  e.dsi_j_mask = 1;
  e.hit_masks = {mask};
}

}  // namespace

TEST(TofAnalysis, NewAnalysis) {
  TofAnalysis a = analysis();
  EXPECT_EQ(a.n_events, 0u);
  // UINT64_MAX is the value before any event, so the first event's 48-bit timestamp replaces it.
  EXPECT_EQ(a.first_event_t, UINT64_MAX);
  EXPECT_TRUE(a.beta_analysis);
  // One entry per paddle id from 1 to 160; push_hit below refuses 0 and 161.
  EXPECT_EQ(a.occupancy.size(), 160u);
  EXPECT_EQ(a.occupancy.begin()->first, 1);
  EXPECT_TRUE(a.event_stati.empty());
  // 21 panel lists; push_edep_panel in the cache test refuses panels 0 and 22.
  EXPECT_EQ(a.cache.edep_panel.size(), 21u);
  EXPECT_EQ(a.paddle_cache.time_a.size(), 160u);
  EXPECT_EQ(display(a), "<TofAnalysis [nevents: 0]>");
  // The database's unwired channels are not in the trigger map.
  EXPECT_FALSE(a.dsi_j_ch_pid_map.at(1).at(2).contains(3));
  // Channel 16 is the B side of paddle 8's pair (15, 16), so both channels of a pair appear in the
  // map.
  EXPECT_EQ(a.dsi_j_ch_pid_map.at(1).at(1).at(16), (std::pair<uint8_t, uint8_t>{8, 1}));
}

TEST(TofAnalysis, AcceptedEventWithBetaPair) {
  TofAnalysis a = analysis();
  TofEvent e;
  e.timestamp32 = 7;
  // Three bits are set, which is why c_rblink ends up as {3}.
  e.mtb_link_mask = 0b1011;
  e.hits = {hit(5, 0.0f, 0.0f), hit(70, 5.0f, 1000.0f, 300.0f)};
  e.dsi_j_mask = 0b11;  // DSI 1 J 1 and DSI 1 J 2
  // Two trigger hits match the two hits, so the event counts as no_hitmiss.
  e.hit_masks = {uint16_t(1u << 8), 1};  // pair (9,10) -> paddle 5; pair (1,2) at J 2 -> paddle 70
  ASSERT_TRUE(a.add_event(e).has_value());
  EXPECT_EQ(a.first_event_t, e.timestamp48());
  EXPECT_EQ(a.last_event_t, e.timestamp48());
  EXPECT_EQ(a.event_stati.at(EventStatus::Unknown), 1u);
  EXPECT_EQ(a.n_events, 1u);
  EXPECT_EQ(a.n_hits, 2u);
  EXPECT_EQ(a.no_hitmiss, 1u);
  EXPECT_EQ(a.occupancy_t.at(5), 1u);
  EXPECT_EQ(a.occupancy_t.at(70), 1u);
  EXPECT_EQ(a.occupancy.at(5), 1u);
  EXPECT_EQ(a.occupancy.at(70), 1u);
  // add_event writes the per-event sums back into the event it is given.
  EXPECT_EQ(e.n_hits_cbe, 1);
  EXPECT_EQ(e.n_hits_umb, 1);
  EXPECT_EQ(e.tot_edep_cbe, e.hits[0].get_edep());
  EXPECT_EQ(a.c_hit, std::vector<uint8_t>{2});
  EXPECT_EQ(a.c_thit, std::vector<uint8_t>{2});
  EXPECT_EQ(a.c_hit_cbe, std::vector<uint8_t>{1});
  EXPECT_EQ(a.c_rblink, std::vector<uint8_t>{3});
  EXPECT_EQ(a.cache.edep_umb, std::vector<float>{e.tot_edep_umb});
  // Panel 1 gets paddle 5's deposition; panel 30 is beyond the panel lists.
  EXPECT_EQ(a.cache.edep_panel.at(1), std::vector<float>{e.hits[0].get_edep()});
  // Beta pair: inner 5 at t 0, z 0; outer 70 at t 5, z 1000.
  const float dt = 0.0f - 5.0f;
  // Only z differs (0 vs 1000), so the distance is 1000 / 1000 = 1, and cos_theta is 1 because the
  // displacement lies wholly along z.
  const float d = std::sqrt(1000.0f * 1000.0f) / 1000.0f;
  EXPECT_EQ(a.cache.dist, std::vector<float>{d});
  EXPECT_EQ(a.cache.t_diff, std::vector<float>{dt});
  EXPECT_EQ(a.cache.beta, std::vector<float>{std::fabs(d / (dt * 1e-9f) / 299792448.0f)});
  EXPECT_EQ(a.cache.cos_theta, std::vector<float>{1.0f});
  EXPECT_EQ(a.cache.pid_inner, std::vector<uint8_t>{5});
  EXPECT_EQ(a.cache.pid_outer, std::vector<uint8_t>{70});
  EXPECT_EQ(a.cache.edep, std::vector<float>{e.hits[0].get_edep() + e.hits[1].get_edep()});
  // One entry per hit in every paddle map.
  EXPECT_EQ(a.paddle_cache.cache_size(5).value(), 1u);
  EXPECT_EQ(a.paddle_cache.pos_edep.at(70).size(), 1u);
  EXPECT_EQ(a.paddle_cache.t0.at(70), std::vector<float>{5.0f});
}

// no, one and two are the expected counts of no_hitmiss, one_hitmiss and two_hitmiss.
struct MissCase {
  unsigned triggers, hits;
  uint64_t no, one, two;
};

class HitMiss : public ::testing::TestWithParam<MissCase> {};

TEST_P(HitMiss, Class) {
  const auto& c = GetParam();
  TofAnalysis a = analysis();
  TofEvent e;
  // Hits land on paddles 1..n, all on cube panel 1, with t0 equal to their index.
  for (unsigned k = 0; k < c.hits; ++k) e.hits.push_back(hit(uint8_t(k + 1), float(k)));
  trigger(e, c.triggers);
  ASSERT_TRUE(a.add_event(e).has_value());
  EXPECT_EQ((std::vector<uint64_t>{a.no_hitmiss, a.one_hitmiss, a.two_hitmiss}),
            (std::vector<uint64_t>{c.no, c.one, c.two}));
  EXPECT_EQ(a.c_thit, std::vector<uint8_t>{uint8_t(c.triggers)});
  EXPECT_TRUE(a.cache.beta.empty());  // cube hits only: no beta pair
}

// Equal counts give no miss and one trigger more than hits gives one. One trigger fewer than hits
// gives two, and so do two triggers more.
INSTANTIATE_TEST_SUITE_P(TofAnalysis, HitMiss,
                         ::testing::Values(MissCase{5, 5, 1, 0, 0}, MissCase{5, 4, 0, 1, 0}, MissCase{4, 5, 0, 0, 1},
                                           MissCase{6, 4, 0, 0, 1}));

TEST(TofAnalysis, SkippedStatuses) {
  TofAnalysis a = analysis();
  // With skip_timeout set, the timed-out event only updates n_timed_out, event_stati and
  // first_event_t; n_events and the event's sums stay untouched.
  a.skip_timeout = true;
  TofEvent e;
  e.status = EventStatus::EventTimeOut;
  e.timestamp32 = 5;
  e.hits = {hit(1, 0.0f)};
  ASSERT_TRUE(a.add_event(e).has_value());
  EXPECT_EQ(a.n_timed_out, 1u);
  EXPECT_EQ(a.event_stati.at(EventStatus::EventTimeOut), 1u);
  EXPECT_EQ(a.first_event_t, e.timestamp48());
  EXPECT_EQ(a.n_events, 0u);
  EXPECT_TRUE(a.c_hit.empty());
  EXPECT_EQ(e.n_hits_cbe, 0);

  // Mangled events are not skipped: they are counted as mangled and still analysed.
  TofEvent m;
  m.status = EventStatus::AnyDataMangling;
  m.hits = {hit(1, 0.0f)};
  ASSERT_TRUE(a.add_event(m).has_value());
  EXPECT_EQ(a.n_mangled, 1u);
  EXPECT_EQ(a.n_events, 1u);
  EXPECT_EQ(a.c_hit.size(), 1u);
}

TEST(TofAnalysis, RefusedEventStillCounted) {
  TofAnalysis a = analysis();
  // A refused event still counts in n_events and cuts.nevents, and its sums are still written into
  // the event, but no hit statistics or occupancy are added.
  a.cuts.thru_going = true;
  TofEvent e;
  e.hits = {hit(1, 0.0f), hit(70, 1.0f)};  // last hit on the umbrella: refused
  ASSERT_TRUE(a.add_event(e).has_value());
  EXPECT_EQ(a.n_events, 1u);
  EXPECT_EQ(a.cuts.nevents, 1u);
  EXPECT_EQ(e.n_hits_umb, 1);
  EXPECT_TRUE(a.c_hit.empty());
  EXPECT_EQ(a.occupancy.at(1), 0u);
  // Default cuts: the counters stay 0.
  TofAnalysis b = analysis();
  ASSERT_TRUE(b.add_event(e).has_value());
  EXPECT_EQ(b.cuts.nevents, 0u);
  // The same event was already summed once by a, so b's call doubles n_hits_umb to 2.
  EXPECT_EQ(e.n_hits_umb, 2);  // the sums grow with every call
}

// What add_event may change, for comparing an analysis before and after.
std::string snapshot(const TofAnalysis& a) {
  std::string s = tk::format("{} {} {} {} {} {} {} {} {} {} {}|", a.n_events, a.n_hits, a.n_mangled, a.n_timed_out,
                             a.first_event_t, a.last_event_t, a.cuts.nevents, a.cuts.hits_total, a.no_hitmiss,
                             a.one_hitmiss, a.two_hitmiss);
  for (const auto& [st, n] : a.event_stati) s += tk::format("{}:{} ", int(st), n);
  for (const auto* v : {&a.c_hit, &a.c_hit_umb, &a.c_hit_cor, &a.c_hit_cbe, &a.c_thit, &a.c_rblink, &a.c_miss_hit,
                        &a.c_nc_pid})
    s += tk::format("|{}", v->size());
  for (const auto& [p, n] : a.occupancy) s += n ? tk::format(" o{}:{}", p, n) : "";
  for (const auto& [p, n] : a.occupancy_t) s += n ? tk::format(" t{}:{}", p, n) : "";
  s += tk::format("|{} {} {}", a.cache.edep_cbe.size(), a.cache.dist.size(), a.paddle_cache.t0.at(1).size());
  for (const auto& [panel, v] : a.cache.edep_panel) s += v.empty() ? "" : tk::format(" p{}:{}", panel, v.size());
  return s;
}

TEST(TofAnalysis, RefusedEventLeavesAnalysisAndEventAsTheyWere) {
  struct Case {
    const char* what;
    std::vector<TofHit> hits;
    uint32_t dsi_j_mask;
    std::vector<uint16_t> hit_masks;
  };
  // 1u << 10 is a slot with no map entry, and 1u << 2 is DSI 1 J 3, which has no paddles.
  const std::vector<Case> cases{
      {"hit on a paddle missing from the map", {hit(1, 0.0f), hit(99, 1.0f)}, 0, {}},
      {"hit with paddle id 0", {hit(1, 0.0f), hit(0, 1.0f)}, 0, {}},
      {"trigger hit on a DSI/J without entry", {hit(1, 0.0f)}, 1u << 10, {1}},
      {"trigger hit on channels without paddle", {hit(1, 0.0f)}, 1u << 2, {1}},  // DSI 1, J 3
  };
  for (bool with_cuts : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << (with_cuts ? ", with cuts" : ", default cuts"));
      TofAnalysis a = analysis();
      // Each case runs once with default cuts and once with a non-default cut that still passes,
      // so both paths must leave state untouched on refusal.
      if (with_cuts) a.cuts.max_hit_all = 100;  // not neutral, lets the event pass
      TofEvent ok;
      ok.timestamp32 = 50;
      ok.hits = {hit(1, 0.0f), hit(70, 1.0f, 5.0f)};
      // An accepted event goes in first, so the snapshot holds non-empty state and first_event_t
      // is already set.
      trigger(ok, 1);
      ASSERT_TRUE(a.add_event(ok).has_value());
      const std::string before = snapshot(a);

      TofEvent e;
      e.timestamp32 = 7;  // would become first_event_t
      e.hits = c.hits;
      e.dsi_j_mask = c.dsi_j_mask;
      e.hit_masks = c.hit_masks;
      // One board event is added so that e == given also covers the board events.
      e.rb_events.resize(1);
      // A copy taken before the call, so any in-place change to e would show.
      const TofEvent given = e;
      auto r = a.add_event(e);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(snapshot(a), before);
      EXPECT_EQ(a.first_event_t, ok.timestamp48());
      EXPECT_TRUE(e == given);
      EXPECT_EQ(e.hits.size(), given.hits.size());
      EXPECT_EQ(e.hits[0].event_t0, given.hits[0].event_t0);
      EXPECT_EQ(e.n_hits_cbe, given.n_hits_cbe);
      EXPECT_EQ(e.tot_edep_cbe, given.tot_edep_cbe);
    }
  }
}

// Status skipping and cuts are checked before any paddle look-up, so the unknown paddle 99 causes
// no error on either path.
TEST(TofAnalysis, EventsOnlyCheckedAsFarAsTheyGo) {
  TofEvent e;
  e.status = EventStatus::EventTimeOut;
  e.hits = {hit(1, 0.0f), hit(99, 1.0f)};  // paddle 99 is not in the map
  // Skipped before any look-up: counted as seen, no error.
  TofAnalysis a = analysis();
  a.skip_timeout = true;
  ASSERT_TRUE(a.add_event(e).has_value());
  EXPECT_EQ(a.n_timed_out, 1u);
  EXPECT_EQ(a.n_events, 0u);
  // Refused by the cuts: counted, no look-up, no error.
  TofAnalysis b = analysis();
  // Two hits are fewer than the minimum of 5, so the cut refuses the event.
  b.cuts.min_hit_all = 5;
  ASSERT_TRUE(b.add_event(e).has_value());
  EXPECT_EQ(b.n_events, 1u);
  EXPECT_EQ(b.cuts.nevents, 1u);
  EXPECT_TRUE(b.c_hit.empty());
  // With board events the accepted event keeps them and is changed in place.
  TofAnalysis c = analysis();
  c.cuts.max_hit_all = 100;
  TofEvent w;
  // The hits are out of time order; the accepted event keeps both board events and is changed in
  // place.
  w.hits = {hit(2, 3.0f), hit(1, 1.0f)};
  w.rb_events.resize(2);
  w.rb_events[1].header.rb_id = 9;
  ASSERT_TRUE(c.add_event(w).has_value());
  EXPECT_EQ(c.n_events, 1u);
  EXPECT_EQ(c.c_hit, std::vector<uint8_t>{2});
  ASSERT_EQ(w.rb_events.size(), 2u);
  EXPECT_EQ(w.rb_events[1].header.rb_id, 9);
  EXPECT_EQ(w.n_hits_cbe, 2);
}

// b leaves skip_timeout unset, so its timed-out event is still analysed and adds its hits to the
// merge.
TEST(TofAnalysis, Merges) {
  TofAnalysis a = analysis(), b = analysis();
  TofEvent e;
  e.hits = {hit(1, 0.0f)};
  trigger(e, 1);
  TofEvent f = e;
  f.status = EventStatus::EventTimeOut;
  ASSERT_TRUE(a.add_event(e).has_value());
  ASSERT_TRUE(b.add_event(f).has_value());
  // Occupancies, status counts, hit lists and caches are summed or appended. n_events stays at 1
  // afterwards, so these merges do not add b's count and clear_hit_stats does not reset it.
  ASSERT_TRUE(a.add_other_occupancy(b).has_value());
  ASSERT_TRUE(a.add_other_occupancy_t(b).has_value());
  a.add_other_event_stati(b);
  a.add_other_hit_cache(b);
  ASSERT_TRUE(a.add_other_cache(b).has_value());
  ASSERT_TRUE(a.add_other_paddle_cache(b).has_value());
  EXPECT_EQ(a.occupancy.at(1), 2u);
  EXPECT_EQ(a.occupancy_t.at(1), 2u);
  EXPECT_EQ(a.event_stati.at(EventStatus::EventTimeOut), 1u);
  EXPECT_EQ(a.event_stati.at(EventStatus::Unknown), 1u);
  EXPECT_EQ(a.c_hit, (std::vector<uint8_t>{1, 1}));
  EXPECT_EQ(a.paddle_cache.cache_size(1).value(), 2u);
  EXPECT_EQ(a.cache.edep_panel.at(1).size(), 2u);
  a.clear_hit_stats();
  EXPECT_TRUE(a.c_hit.empty() && a.c_thit.empty() && a.c_miss_hit.empty());
  EXPECT_EQ(a.n_events, 1u);
}

// add_other appends b's lists after a's in order and leaves b as it was; merging an empty cache
// changes nothing.
TEST(AnalysisCache, MergeAndClear) {
  TofAnalysisCache a, b;
  a.beta = {1.0f};
  a.edep_cbe = {2.0f};
  b.beta = {3.0f, 4.0f};
  b.edep_cbe = {5.0f};
  b.pid_inner = {9};
  ASSERT_TRUE(b.push_edep_panel(3, 7.0f).has_value());
  EXPECT_FALSE(b.push_edep_panel(22, 1.0f).has_value());
  EXPECT_FALSE(b.push_edep_panel(0, 1.0f).has_value());
  ASSERT_TRUE(a.add_other(b).has_value());
  EXPECT_EQ(a.beta, (std::vector<float>{1.0f, 3.0f, 4.0f}));
  EXPECT_EQ(a.edep_cbe, (std::vector<float>{2.0f, 5.0f}));
  EXPECT_EQ(a.pid_inner, std::vector<uint8_t>{9});
  EXPECT_EQ(a.edep_panel.at(3), std::vector<float>{7.0f});
  EXPECT_EQ(b.beta.size(), 2u);
  TofAnalysisCache before = a;
  ASSERT_TRUE(a.add_other(TofAnalysisCache{}).has_value());
  EXPECT_EQ(a.beta, before.beta);
  // clear empties every list but keeps all 21 panel keys.
  a.clear();
  EXPECT_TRUE(a.beta.empty() && a.pid_inner.empty());
  EXPECT_EQ(a.edep_panel.size(), 21u);
  EXPECT_TRUE(a.edep_panel.at(3).empty());
  EXPECT_EQ(TofAnalysisCache::keys().size(), 21u);
  // f32_list looks a list up by name and returns nullptr for unknown names and for lists that are
  // not float, such as pid_inner.
  EXPECT_EQ(a.f32_list("phase_delay"), nullptr);
  EXPECT_EQ(a.f32_list("ph_delay"), &a.ph_delay);
  EXPECT_EQ(a.f32_list("pid_inner"), nullptr);
}

TEST(AnalysisCache, PaddleCache) {
  TofAnalysisPaddleCache c;
  TofAnalysisPaddleCache::HitValues v{{1, 2}, {3, 4}, 3, 4, 5, 6, 1, 2, 7, 8, 9, 10, 0.5f, 11, 12, {0.5f, 12}};
  ASSERT_TRUE(c.push_hit(5, v).has_value());
  // Paddle ids 0 and 161 are refused, so push_hit accepts 1 to 160.
  EXPECT_FALSE(c.push_hit(0, v).has_value());
  EXPECT_FALSE(c.push_hit(161, v).has_value());
  EXPECT_EQ(c.amp_a.at(5), std::vector<float>{3});
  EXPECT_EQ(c.charge2d.at(5), (std::vector<std::pair<float, float>>{{1, 2}}));
  // charge2d holds pairs, so f32_map does not return it.
  EXPECT_EQ(c.f32_map("charge2d"), nullptr);
  EXPECT_EQ(c.f32_map("amp_a"), &c.amp_a);
  EXPECT_EQ(c.clear("amp_a", 5).value(), true);
  EXPECT_TRUE(c.amp_a.at(5).empty());
  // cache_size stays 1 after amp_a is emptied and drops to 0 only once time_a is, so it follows
  // time_a rather than amp_a.
  EXPECT_EQ(c.cache_size(5).value(), 1u);
  EXPECT_EQ(c.clear("time_a", 5).value(), true);
  EXPECT_EQ(c.cache_size(5).value(), 0u);
  // An unknown name gives the value false, while an out-of-range paddle gives an error.
  EXPECT_EQ(c.clear("nope", 5).value(), false);
  EXPECT_FALSE(c.clear("amp_a", 200).has_value());
  EXPECT_FALSE(c.cache_size(0).has_value());
  TofAnalysisPaddleCache d;
  ASSERT_TRUE(d.push_hit(5, v).has_value());
  ASSERT_TRUE(c.add_other(d).has_value());
  ASSERT_TRUE(c.add_other(d).has_value());
  // pos_edep gets 1 + 1 + 1 = 3 entries, while time_a gets only 0 + 1 + 1 = 2 because it was
  // cleared above.
  EXPECT_EQ(c.pos_edep.at(5).size(), 3u);
  EXPECT_EQ(c.time_a.at(5).size(), 2u);
}
