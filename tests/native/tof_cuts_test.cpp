/*
 * Exercises TofCuts, which filters a TofEvent in place and counts how many events pass each stage.
 * An accept call first drops non-causal hits, then checks inclusive hit-count windows for all,
 * cube, umbrella and COR paddles. It then sorts hits by time and applies the topological, cos
 * theta and high energy deposition cuts, raising a counter for each stage passed. The helpers give
 * the first hit time 0.0 so normalisation leaves the times as given. The later tests write and
 * read the settings as TOML text and files, covering exact float round trips, NaN signs, file
 * suffixes and how bad input is refused and logged.
 */
#include "tof/cuts.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "log_capture.hpp"
#include "temp_dir.hpp"

using tk::TofCuts;
using tk::TofEvent;
using tk::TofHit;

namespace {

// A hit with its time already normalised (the first hit of an event at 0.0
// keeps the normalisation from recomputing the times).
TofHit hit(uint8_t pid, float t0 = 0.0f, float x = 0.0f, float y = 0.0f, float z = 0.0f) {
  // Only paddle id, time and position are set. The other fields keep their defaults, which the
  // causality cut treats as non-causal.
  TofHit h;
  h.paddle_id = pid;
  h.event_t0 = t0;
  h.x = x;
  h.y = y;
  h.z = z;
  return h;
}

// A hit that obeys causality.
TofHit causal(uint8_t pid, float t0) {
  // A paddle length of 1540 with equal end times of 10 lets the causality cut keep this hit.
  TofHit h = hit(pid, t0);
  h.paddle_len = 1540.0f;
  h.time_a = tk::Half::from_float(10.0f);
  h.time_b = tk::Half::from_float(10.0f);
  return h;
}

TofEvent event(std::vector<TofHit> hits) {
  TofEvent e;
  e.hits = std::move(hits);
  return e;
}

// Paddle ids in current hit order, so tests can see both removed hits and the order after sorting.
std::vector<uint8_t> pids(const TofEvent& e) {
  std::vector<uint8_t> out;
  for (const auto& h : e.hits) out.push_back(h.paddle_id);
  return out;
}

// The 15 counters in declared order.
std::vector<uint64_t> counters(const TofCuts& c) {
  // Index 0 is nevents and index 7 is hits_total, the only entries TooManyHitsFailTheFirstWindow
  // expects to be nonzero.
  return {c.nevents,       c.hit_cbe_acc,    c.hit_umb_acc,     c.hit_cor_acc,         c.hit_all_acc,
          c.fh_umb_acc,    c.cos_theta_acc,  c.hits_total,      c.hits_rmvd_csl,       c.hits_rmvd_ls,
          c.thru_going_acc, c.fhi_not_bot_acc, c.fho_must_panel7_acc, c.lh_must_panel2_acc, c.hit_high_edep_acc};
}

}  // namespace

TEST(TofCuts, NewSetIsVoidAndAcceptsUntouched) {
  TofCuts c;
  // A void set accepts without touching the hits, even when they are out of time order, and
  // without moving any counter.
  EXPECT_TRUE(c.is_void());
  EXPECT_EQ(display(c), "<TofCuts: (void)>");
  TofEvent e = event({hit(5, 3.0f), hit(70, 1.0f), hit(200, 2.0f)});
  TofEvent before = e;
  EXPECT_TRUE(c.accept(e));
  EXPECT_EQ(e, before);
  EXPECT_EQ(counters(c), std::vector<uint64_t>(15, 0));
}

TEST(TofCuts, VoidTestIsNumeric) {
  TofCuts c;
  // is_void compares numbers, so -0.0 equals the 0.0 default and 42000000000.0 is the default
  // timing error. A NaN never compares equal, so it makes the set non-void and even incompatible
  // with itself.
  c.min_cos_theta = -0.0f;
  EXPECT_TRUE(c.is_void());
  c.ls_cleaning_t_err = 42000000000.0;
  EXPECT_TRUE(c.is_void());
  c.min_cos_theta = NAN;
  EXPECT_FALSE(c.is_void());
  EXPECT_FALSE(c.is_compatible(c));
  TofCuts d;
  d.ls_cleaning_t_err = NAN;
  EXPECT_FALSE(d.is_void());
  EXPECT_NE(display(d).find("\n --   assumed timing error NaN"), std::string::npos);
}

TEST(TofCuts, CausalityCleaningThenWindows) {
  TofCuts c;
  c.only_causal_hits = true;
  // Hit 70 lacks the causal fields and is removed while 5 and 110 remain, giving hits_total 3 and
  // hits_rmvd_csl 1.
  TofEvent e = event({causal(5, 0.0f), hit(70, 1.0f), causal(110, 2.0f)});
  EXPECT_TRUE(c.accept(e));
  EXPECT_EQ(pids(e), (std::vector<uint8_t>{5, 110}));
  EXPECT_EQ(c.nevents, 1u);
  EXPECT_EQ(c.hits_total, 3u);
  EXPECT_EQ(c.hits_rmvd_csl, 1u);
  EXPECT_EQ(c.hit_all_acc, 1u);
  EXPECT_EQ(c.hit_cbe_acc, 1u);
  EXPECT_EQ(c.hit_umb_acc, 1u);
  EXPECT_EQ(c.hit_cor_acc, 1u);
  EXPECT_EQ(c.fh_umb_acc, 0u);  // no topological cut: accepted at the windows
}

TEST(TofCuts, TooManyHitsFailTheFirstWindow) {
  TofCuts c;
  c.thru_going = true;
  // 162 hits exceed the default maximum of 161, so only nevents and hits_total move. Setting
  // thru_going only makes the set non-void.
  std::vector<TofHit> hits(162, hit(5));
  TofEvent e = event(hits);
  EXPECT_FALSE(c.accept(e));
  auto expect = std::vector<uint64_t>(15, 0);
  expect[0] = 1;    // nevents
  expect[7] = 162;  // hits_total
  EXPECT_EQ(counters(c), expect);
}

// The expected accept result and the all, cube, umbrella and COR window counters after one event.
struct WindowCase {
  std::vector<uint8_t> paddles;
  bool accepted;
  uint64_t all, cbe, umb, cor;
};

class CutWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(CutWindows, InclusiveBoundsInOrder) {
  const auto& w = GetParam();
  TofCuts c;
  c.min_hit_umb = 2;
  c.max_hit_umb = 2;
  c.max_hit_cbe = 2;
  std::vector<TofHit> hits;
  // Times 0, 1, 2 and so on rise with the index, so the first hit sits at 0.0 and the hits are
  // already in time order.
  for (auto p : w.paddles) hits.push_back(hit(p, float(hits.size())));
  TofEvent e = event(hits);
  EXPECT_EQ(c.accept(e), w.accepted);
  EXPECT_EQ((std::vector<uint64_t>{c.hit_all_acc, c.hit_cbe_acc, c.hit_umb_acc, c.hit_cor_acc}),
            (std::vector<uint64_t>{w.all, w.cbe, w.umb, w.cor}));
}

// Umbrella must be exactly 2 and cube at most 2; the others keep the defaults 0 to 161. The
// counters show the check order all, cube, umbrella, COR, with a rejected event stopping at its
// failing window. In the last case 109 and 255 count as neither cube nor umbrella, since either
// would break a limit.
INSTANTIATE_TEST_SUITE_P(
    TofCuts, CutWindows,
    ::testing::Values(WindowCase{{61, 108}, true, 1, 1, 1, 1},           // two umbrella hits
                      WindowCase{{61}, false, 1, 1, 0, 0},               // one
                      WindowCase{{61, 70, 108}, false, 1, 1, 0, 0},      // three
                      WindowCase{{0, 60, 1, 61, 62}, false, 1, 0, 0, 0},  // 0, 60 and 1 are cube: too many
                      WindowCase{{0, 60, 61, 62, 109, 255}, true, 1, 1, 1, 1}));

// The name becomes the test suffix, setup turns on one cut, and the paddles get rising times.
struct TopoCase {
  const char* name;
  void (*setup)(TofCuts&);
  std::vector<uint8_t> paddles;  // in time order
  bool accepted;
};

class CutTopology : public ::testing::TestWithParam<TopoCase> {};

TEST_P(CutTopology, Stage) {
  const auto& t = GetParam();
  TofCuts c;
  t.setup(c);
  std::vector<TofHit> hits;
  for (auto p : t.paddles) hits.push_back(hit(p, float(hits.size())));
  TofEvent e = event(hits);
  EXPECT_EQ(c.accept(e), t.accepted);
}

// Each case turns on one cut. thru_going accepts a last hit of 24 or 109 and rejects 12, 25 and
// 108. fho_must_panel7 accepts a first hit of 61 or 71 but not 60 or 72, and fh_must_be_umb
// accepts 108 but not 109 first. fhi_not_bot rejects {70, 13, 5} but accepts {70, 5, 13}.
// lh_must_panel2 needs 13 last. An empty event passes the windows and then fails.
INSTANTIATE_TEST_SUITE_P(
    TofCuts, CutTopology,
    ::testing::Values(
        TopoCase{"thru_going_24", [](TofCuts& c) { c.thru_going = true; }, {70, 24}, true},
        TopoCase{"thru_going_109", [](TofCuts& c) { c.thru_going = true; }, {70, 109}, true},
        TopoCase{"thru_going_12", [](TofCuts& c) { c.thru_going = true; }, {70, 12}, false},
        TopoCase{"thru_going_25", [](TofCuts& c) { c.thru_going = true; }, {70, 25}, false},
        TopoCase{"thru_going_108", [](TofCuts& c) { c.thru_going = true; }, {70, 108}, false},
        TopoCase{"panel7_61", [](TofCuts& c) { c.fho_must_panel7 = true; }, {61, 5}, true},
        TopoCase{"panel7_71", [](TofCuts& c) { c.fho_must_panel7 = true; }, {71, 5}, true},
        TopoCase{"panel7_72", [](TofCuts& c) { c.fho_must_panel7 = true; }, {72, 5}, false},
        TopoCase{"panel7_60", [](TofCuts& c) { c.fho_must_panel7 = true; }, {60, 5}, false},
        TopoCase{"first_umb", [](TofCuts& c) { c.fh_must_be_umb = true; }, {108, 5}, true},
        TopoCase{"first_not_umb", [](TofCuts& c) { c.fh_must_be_umb = true; }, {109, 5}, false},
        TopoCase{"fhi_no_inner", [](TofCuts& c) { c.fhi_not_bot = true; }, {70, 110}, true},
        TopoCase{"fhi_on_bottom", [](TofCuts& c) { c.fhi_not_bot = true; }, {70, 13, 5}, false},
        TopoCase{"fhi_not_bottom", [](TofCuts& c) { c.fhi_not_bot = true; }, {70, 5, 13}, true},
        TopoCase{"last_on_bottom", [](TofCuts& c) { c.lh_must_panel2 = true; }, {70, 13}, true},
        TopoCase{"last_not_bottom", [](TofCuts& c) { c.lh_must_panel2 = true; }, {13, 70}, false},
        TopoCase{"no_hits_left", [](TofCuts& c) { c.thru_going = true; }, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TofCuts, ThruGoingCounters) {
  TofCuts c;
  c.thru_going = true;
  TofEvent e = event({hit(70, 0.0f), hit(24, 1.0f)});
  EXPECT_TRUE(c.accept(e));
  // An accepted thru-going event raises the first-hit umbrella, thru-going and
  // first-inner-not-bottom counters though only thru_going is on. The other four counters stay at
  // 0.
  EXPECT_EQ(c.fh_umb_acc, 1u);
  EXPECT_EQ(c.thru_going_acc, 1u);
  EXPECT_EQ(c.fhi_not_bot_acc, 1u);
  EXPECT_EQ(c.cos_theta_acc + c.fho_must_panel7_acc + c.lh_must_panel2_acc + c.hit_high_edep_acc, 0u);
}

TEST(TofCuts, TopologicalStageSortsByTime) {
  TofCuts c;
  c.thru_going = true;
  // The first hit at 0.0 keeps the normalisation away; the others out of order.
  TofEvent e = event({hit(70, 0.0f), hit(109, 5.0f), hit(3, 2.0f), hit(20, 2.0f)});
  EXPECT_TRUE(c.accept(e));
  // Hits 3 and 20 share time 2.0 and keep their input order. 109 at 5.0 moves to the end, becoming
  // the last hit that the thru-going cut checks.
  EXPECT_EQ(pids(e), (std::vector<uint8_t>{70, 3, 20, 109}));
  // Rejected events are left sorted too.
  TofEvent f = event({hit(70, 0.0f), hit(109, 5.0f), hit(3, 7.0f)});
  // The last hit is 3, so thru-going rejects.
  EXPECT_FALSE(c.accept(f));
  EXPECT_EQ(pids(f), (std::vector<uint8_t>{70, 109, 3}));
}

TEST(TofCuts, CleanedEmptyEventPassesWindowsThenFails) {
  TofCuts c;
  c.only_causal_hits = true;
  c.thru_going = true;
  TofEvent e = event({hit(70, 0.0f), hit(24, 1.0f)});  // neither obeys causality
  // Causality removes both hits, and the empty event still passes all four windows since 0 lies in
  // each. The first topological counter stays at 0.
  EXPECT_FALSE(c.accept(e));
  EXPECT_TRUE(e.hits.empty());
  EXPECT_EQ((std::vector<uint64_t>{c.hit_all_acc, c.hit_cbe_acc, c.hit_umb_acc, c.hit_cor_acc, c.fh_umb_acc}),
            (std::vector<uint64_t>{1, 1, 1, 1, 0}));
}

TEST(TofCuts, HighEnergyDeposition) {
  TofCuts c;
  c.hit_high_edep = true;
  auto with_peak = [](uint8_t pid, float t, float peak) {
    TofHit h = hit(pid, t);
    h.peak_a = tk::Half::from_float(peak);
    h.peak_b = tk::Half::from_float(peak);
    return h;
  };
  // (p + p) * 0.037609328 * 0.5 = p * 0.037609328: 500 gives about 18.8, 600 about 22.6.
  TofEvent low = event({with_peak(5, 0.0f, 500.0f), with_peak(70, 1.0f, 500.0f)});
  // The low event peaks near 18.8 and fails, while the high one has a hit near 22.6 and passes, so
  // the threshold lies between them.
  EXPECT_FALSE(c.accept(low));
  TofEvent high = event({with_peak(5, 0.0f, 500.0f), with_peak(70, 1.0f, 600.0f)});
  EXPECT_TRUE(c.accept(high));
  EXPECT_EQ(c.hit_high_edep_acc, 1u);
  EXPECT_EQ(c.nevents, 2u);
}

TEST(TofCuts, CosThetaWindow) {
  TofCuts c;
  c.min_cos_theta = 0.5f;
  // Inner hit straight below the outer one: cos 1.
  TofEvent vertical = event({hit(70, 0.0f, 0.0f, 0.0f, 1000.0f), hit(5, 1.0f, 0.0f, 0.0f, 0.0f)});
  EXPECT_TRUE(c.accept(vertical));
  EXPECT_EQ(c.cos_theta_acc, 1u);
  // Side by side: cos 0.
  TofEvent flat = event({hit(70, 0.0f, 1000.0f, 0.0f, 0.0f), hit(5, 1.0f, 0.0f, 0.0f, 0.0f)});
  EXPECT_FALSE(c.accept(flat));
  // Same place: NaN, rejected.
  TofEvent same = event({hit(70, 0.0f), hit(5, 1.0f)});
  EXPECT_FALSE(c.accept(same));
  // Without an outer hit there is no angle: rejected, counter unchanged.
  TofEvent inner_only = event({hit(5, 0.0f), hit(6, 1.0f)});
  EXPECT_FALSE(c.accept(inner_only));
  // The inner-only event leaves cos_theta_acc at 1 but still counts in nevents, which reaches 4.
  EXPECT_EQ(c.cos_theta_acc, 1u);
  EXPECT_EQ(c.nevents, 4u);
}

TEST(TofCuts, CombineAndClear) {
  TofCuts a, b;
  a.thru_going = b.thru_going = true;
  TofEvent e1 = event({hit(70, 0.0f), hit(24, 1.0f)});
  TofEvent e2 = event({hit(70, 0.0f), hit(12, 1.0f)});
  // a accepts e1 because 24 is a valid last hit, while b rejects e2, which ends at 12.
  a.accept(e1);
  b.accept(e2);
  TofCuts sum = a;
  ASSERT_TRUE(sum.combine(b).has_value());
  EXPECT_EQ(sum.nevents, 2u);
  EXPECT_EQ(sum.thru_going_acc, 1u);
  // acc_frac divides a counter by nevents, here 1 / 2 = 0.5.
  EXPECT_DOUBLE_EQ(sum.acc_frac(sum.thru_going_acc), 0.5);
  TofCuts other = b;
  other.max_hit_all = 100;
  TofCuts kept = sum;
  // max_hit_all 100 differs from the default 161, so combine refuses and leaves sum's counters as
  // they were.
  auto r = sum.combine(other);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Cuts are not compatible!");
  EXPECT_EQ(counters(sum), counters(kept));
  // Zeroes the 15 counters but keeps settings such as thru_going.
  sum.clear_stats();
  EXPECT_EQ(counters(sum), std::vector<uint64_t>(15, 0));
  EXPECT_TRUE(sum.thru_going);
  // With nevents 0 the fraction is 0.0 rather than a division by zero.
  EXPECT_EQ(TofCuts{}.acc_frac(0), 0.0);
}

TEST(TofCuts, TextForms) {
  TofCuts c;
  // Each window line shows its bounds and the share of events passing; with no events every share
  // is 0.00 %.
  EXPECT_EQ(c.pretty_print_efficiency(),
            "-- -- -- -- -- -- -- -- -- -- --\n  TOTAL EVENTS : 0"
            "\n    0 <= NHit(UMB) <= 161 : 0.00 %\n    0 <= NHit(CBE) <= 161 : 0.00 %"
            "\n    0 <= NHit(COR) <= 161 : 0.00 %\n    0 <= NHit(TOF) <= 161 : 0.00 %"
            "\n    0 <= COS(THET) <= 1 : 0.00 %\n-- -- -- -- -- -- -- -- -- -- --");
  c.only_causal_hits = true;
  c.thru_going = true;
  c.ls_cleaning_t_err = 4.2;
  c.max_cos_theta = 0.5f;
  // A timing error of 4.2 adds the lightspeed lines with its value, and max_cos_theta 0.5 appears
  // in the cos theta window.
  EXPECT_EQ(display(c),
            "<TofCuts:\n -- removes non-causal hits!\n -- removes hits which are not correlated with the first hit!"
            "\n --   assumed timing error 4.2\n -- require last hit on CBE BOT or COR (thru-going tracks)"
            "\n  0 <= NHit(UMB) <= 161\n  0 <= NHit(CBE) <= 161\n  0 <= NHit(COR) <= 161\n  0 <= NHit(TOF) <= 161"
            "\n  0 <= COS(THET) <= 0.5>");
  c.nevents = 8;
  c.thru_going_acc = 7;
  c.hits_total = 4;
  c.hits_rmvd_csl = 1;
  c.hits_rmvd_ls = 2;
  const std::string s = c.pretty_print_efficiency();
  // Removed hits are shares of hits_total, 1 / 4 = 25 % and 2 / 4 = 50 %, and accepted events a
  // share of nevents, 7 / 8 = 87.5 %.
  EXPECT_NE(s.find("\n Removed 25.00 % of hits due to causality cut!\n Removed 50.00 % of hits due to lightspeed cut!"
                   "\n Require through-going track!\n   -- Accepted 87.50 %\n-- --"),
            std::string::npos)
      << s;
}

// ------------------------------------------------------------ settings file

namespace {
// The exact TOML of a default set: eighteen setting keys in write order and no counters. Later
// tests also edit it line by line.
const char* kNewRecordToml =
    "min_hit_cor = 0\nmin_hit_cbe = 0\nmin_hit_umb = 0\nmax_hit_cor = 161\nmax_hit_cbe = 161\nmax_hit_umb = 161\n"
    "min_hit_all = 0\nmax_hit_all = 161\nmin_cos_theta = 0.0\nmax_cos_theta = 1.0\nonly_causal_hits = false\n"
    "fh_must_be_umb = false\nls_cleaning_t_err = 42000000000.0\nthru_going = false\nfhi_not_bot = false\n"
    "fho_must_panel7 = false\n"
    "lh_must_panel2 = false\nhit_high_edep = false\n";

// Replaces the first occurrence of "key = " up to, but not including, its newline, so the key must
// be present. For example, ls_cleaning_t_err with "# none" removes that setting.
std::string replace_line(std::string text, const std::string& key, const std::string& line) {
  auto p = text.find(key + " = ");
  auto e = text.find('\n', p);
  return text.replace(p, e - p, line);
}
}  // namespace

TEST(TofCutsToml, WritesTheSeventeenSettings) {
  EXPECT_EQ(TofCuts{}.to_toml_text(), kNewRecordToml);
  TofCuts c;
  c.min_cos_theta = 0.1f;
  c.max_cos_theta = -0.0f;
  c.min_hit_all = 3;
  c.hit_high_edep = true;
  const std::string t = c.to_toml_text();
  // 0.1f prints as the shortest double text of its widened value, and -0.0 keeps its sign.
  EXPECT_NE(t.find("min_cos_theta = 0.10000000149011612\n"), std::string::npos);
  EXPECT_NE(t.find("max_cos_theta = -0.0\n"), std::string::npos);
  EXPECT_NE(t.find("min_hit_all = 3\n"), std::string::npos);
  EXPECT_NE(t.find("hit_high_edep = true\n"), std::string::npos);
  c.min_cos_theta = NAN;
  c.max_cos_theta = -INFINITY;
  // Non-finite floats use the lower-case nan and inf spellings.
  EXPECT_NE(c.to_toml_text().find("min_cos_theta = nan\nmax_cos_theta = -inf\n"), std::string::npos);
  // The lightspeed timing error is written as a 64-bit float: positional
  // while the parser reads that text back (128 characters), else with an exponent.
  for (auto [v, text] : std::vector<std::pair<double, std::string>>{{3.5, "3.5"},
                                                                    {0.1, "0.1"},
                                                                    {1e125, "1" + std::string(125, '0') + ".0"},
                                                                    {1e300, "1e300"},
                                                                    {-INFINITY, "-inf"},
                                                                    {NAN, "nan"},
                                                                    {-NAN, "-nan"}}) {
    // 1e125 prints as 1, then 125 zeros and .0, while 1e300 switches to exponent form; -NAN keeps
    // its sign as -nan.
    c.ls_cleaning_t_err = v;
    EXPECT_NE(c.to_toml_text().find("\nls_cleaning_t_err = " + text + "\nthru_going = "), std::string::npos) << v;
  }
}

TEST(TofCutsToml, RoundTripThroughFileKeepsSettingsAndTimingError) {
  tk::testing::TempDir dir;
  TofCuts c;
  c.min_hit_umb = 2;
  c.max_hit_cbe = 40;
  c.min_cos_theta = 0.3f;
  c.fho_must_panel7 = true;
  c.ls_cleaning_t_err = 3.5;
  c.nevents = 9;
  c.hit_all_acc = 4;
  // to_toml appends .toml to cuts, so the read uses cuts.toml.
  ASSERT_TRUE(c.to_toml(dir.file("cuts")).has_value());
  auto back = TofCuts::from_toml(dir.file("cuts.toml"));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->is_compatible(c));
  // Counters are not written, so they come back zero though nevents was 9.
  EXPECT_EQ(counters(*back), std::vector<uint64_t>(15, 0));
  EXPECT_EQ(back->ls_cleaning_t_err, 3.5);
  // A file without the timing error (as older writers made) still reads.
  auto old = TofCuts::from_toml_text(replace_line(kNewRecordToml, "ls_cleaning_t_err", "# none"));
  ASSERT_TRUE(old.has_value()) << old.error();
  // A missing ls_cleaning_t_err reads as kNoLightspeedCleaning rather than failing.
  EXPECT_EQ(old->ls_cleaning_t_err, TofCuts::kNoLightspeedCleaning);
}

TEST(TofCutsToml, ExtremeValuesReadBackBitForBit) {
  tk::testing::TempDir dir;
  using D = std::numeric_limits<double>;
  using F = std::numeric_limits<float>;
  // The list covers both ends of the double range, subnormals, the smallest normal and its lower
  // neighbour, infinities, -0.0 and the no-cleaning default.
  const double doubles[] = {1e308,       -1.797e308, D::max(),   -D::max(), 5e-324,    -D::denorm_min(), 2.2e-308,
                            D::min(),    std::nextafter(D::min(), 0.0), 1e-320, 1e125, -1e125, 1e-126, -1e-126,
                            -0.0,        D::infinity(), -D::infinity(), TofCuts::kNoLightspeedCleaning};
  const float floats[] = {F::max(), -F::max(), F::denorm_min(), -F::denorm_min(), F::min(), -0.0f, F::infinity()};
  // Compares bit patterns rather than values, so -0.0 and 0.0 differ; floats are widened from 32
  // bits.
  const auto bits = [](auto v) {
    if constexpr (sizeof(v) == 8) return std::bit_cast<uint64_t>(v);
    else return uint64_t(std::bit_cast<uint32_t>(v));
  };
  for (size_t i = 0; i < std::size(doubles); ++i) {
    TofCuts c;
    c.ls_cleaning_t_err = doubles[i];
    // The floats cycle with i modulo 7, and max is offset by one so the two cos theta settings
    // differ in each pass.
    c.min_cos_theta = floats[i % std::size(floats)];
    c.max_cos_theta = floats[(i + 1) % std::size(floats)];
    SCOPED_TRACE(c.to_toml_text());
    ASSERT_TRUE(c.to_toml(dir.file("cuts")).has_value());
    const auto back = TofCuts::from_toml(dir.file("cuts.toml"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(bits(back->ls_cleaning_t_err), bits(c.ls_cleaning_t_err));
    EXPECT_EQ(bits(back->min_cos_theta), bits(c.min_cos_theta));
    EXPECT_EQ(bits(back->max_cos_theta), bits(c.max_cos_theta));
    // The 32-bit settings stay in positional notation.
    const std::string text = c.to_toml_text();
    for (const std::string key : {"min_cos_theta = ", "max_cos_theta = "}) {
      const size_t p = text.find(key) + key.size();
      EXPECT_EQ(text.substr(p, text.find('\n', p) - p).find('e'), std::string::npos) << key;
    }
  }
  TofCuts c;
  c.ls_cleaning_t_err = D::quiet_NaN();
  ASSERT_TRUE(c.to_toml(dir.file("cuts")).has_value());
  // A quiet NaN timing error must still read back as a NaN from the file.
  EXPECT_TRUE(std::isnan(TofCuts::from_toml(dir.file("cuts.toml"))->ls_cleaning_t_err));
}

TEST(TofCutsToml, NanKeepsItsSign) {
  // Whatever the payload, only the sign of a NaN is written and read back.
  using D = std::numeric_limits<double>;
  using F = std::numeric_limits<float>;
  // The third entry of each array is built from a raw bit pattern rather than taken from the
  // library.
  const double nans64[] = {D::quiet_NaN(), -D::quiet_NaN(), std::bit_cast<double>(0xFFF0000000000001ull)};
  const float nans32[] = {F::quiet_NaN(), -F::quiet_NaN(), std::bit_cast<float>(0xFF800001u)};
  for (size_t i = 0; i < std::size(nans64); ++i) {
    TofCuts c;
    c.ls_cleaning_t_err = nans64[i];
    c.min_cos_theta = nans32[i];
    c.max_cos_theta = nans32[(i + 1) % std::size(nans32)];
    const std::string text = c.to_toml_text();
    SCOPED_TRACE(text);
    // The expected spelling follows only the sign bit.
    const auto nan_text = [](auto v) { return std::string(std::signbit(v) ? "-nan" : "nan"); };
    EXPECT_NE(text.find("min_cos_theta = " + nan_text(c.min_cos_theta) + "\n"), std::string::npos);
    EXPECT_NE(text.find("max_cos_theta = " + nan_text(c.max_cos_theta) + "\n"), std::string::npos);
    EXPECT_NE(text.find("ls_cleaning_t_err = " + nan_text(c.ls_cleaning_t_err) + "\n"), std::string::npos);
    const auto back = TofCuts::from_toml_text(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    for (auto [got, want] : {std::pair{back->min_cos_theta, c.min_cos_theta}, {back->max_cos_theta, c.max_cos_theta}}) {
      EXPECT_TRUE(std::isnan(got));
      EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
    EXPECT_TRUE(std::isnan(back->ls_cleaning_t_err));
    EXPECT_EQ(std::signbit(back->ls_cleaning_t_err), std::signbit(c.ls_cleaning_t_err));
  }
  // Every spelling TOML allows.
  for (auto [spelling, negative] :
       std::vector<std::pair<std::string, bool>>{{"nan", false}, {"+nan", false}, {"-nan", true}}) {
    // A float and a double setting get the same spelling. +nan reads as positive and -nan as
    // negative.
    std::string text = replace_line(kNewRecordToml, "min_cos_theta", "min_cos_theta = " + spelling);
    const auto back = TofCuts::from_toml_text(replace_line(text, "ls_cleaning_t_err", "ls_cleaning_t_err = " + spelling));
    ASSERT_TRUE(back.has_value()) << spelling;
    EXPECT_TRUE(std::isnan(back->min_cos_theta) && std::isnan(back->ls_cleaning_t_err)) << spelling;
    EXPECT_EQ(std::signbit(back->min_cos_theta), negative) << spelling;
    EXPECT_EQ(std::signbit(back->ls_cleaning_t_err), negative) << spelling;
  }
}

TEST(TofCutsToml, FileNameSuffix) {
  tk::testing::TempDir dir;
  // The suffix is added unless the name already ends in .toml, and the match is case-sensitive, so
  // cuts.TOML becomes cuts.TOML.toml.
  for (auto [given, written] : std::vector<std::pair<std::string, std::string>>{
           {"cuts", "cuts.toml"}, {"c2.toml", "c2.toml"}, {"cuts.TOML", "cuts.TOML.toml"}, {"a", "a.toml"}}) {
    TofCuts{}.to_toml(dir.file(given));
    EXPECT_TRUE(std::filesystem::exists(dir.file(written))) << given;
  }
  // ".toml" alone is 5 bytes long and ends with the suffix.
  TofCuts{}.to_toml(dir.file(".toml"));
  EXPECT_TRUE(std::filesystem::exists(dir.file(".toml")));
}

TEST(TofCutsToml, WriteFailureIsLoggedAndReturned) {
  tk::testing::LogCapture log;
  // The missing directory gives NotFound, and one logged line names the suffixed path followed by
  // the error text.
  auto r = TofCuts{}.to_toml("/nonexistent-dir/cuts");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, tk::IoErrorKind::NotFound);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Unable to write to file /nonexistent-dir/cuts.toml! " + r.error().text());
  // A NUL byte in the name is refused, not cut short.
  tk::testing::TempDir dir;
  // The name embeds a NUL after a. The write and the read are both refused, no file a appears, and
  // two more errors bring the log to three.
  const std::string name = dir.file("a") + std::string(1, '\0') + "b";
  EXPECT_FALSE(TofCuts{}.to_toml(name).has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
  EXPECT_FALSE(TofCuts::from_toml(name + ".toml").has_value());
  EXPECT_EQ(log.errors().size(), 3u);
}

TEST(TofCutsToml, ReadsTheOptionalKeys) {
  std::string text = replace_line(kNewRecordToml, "ls_cleaning_t_err", "ls_cleaning_t_err = 4");
  // Counters are optional keys; hits_total takes the largest signed 64-bit value. The integer 4 is
  // accepted for the float timing error.
  text += "nevents = 7\nhit_cbe_acc = 1\nhit_umb_acc = 2\nhit_cor_acc = 3\nhit_all_acc = 4\nfh_umb_acc = 5\n"
          "cos_theta_acc = 6\nhits_total = 9223372036854775807\nhits_rmvd_csl = 8\nhits_rmvd_ls = 9\n"
          "thru_going_acc = 10\nfhi_not_bot_acc = 11\nfho_must_panel7_acc = 12\n"
          "lh_must_panel2_acc = 13\nhit_high_edep_acc = 14\n";
  auto c = TofCuts::from_toml_text(text);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(counters(*c), (std::vector<uint64_t>{7, 1, 2, 3, 4, 5, 6, 9223372036854775807u, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(c->ls_cleaning_t_err, 4.0);
  // Floats beyond the 32-bit range become infinite.
  auto big = TofCuts::from_toml_text(replace_line(kNewRecordToml, "max_cos_theta", "max_cos_theta = -1e300"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->max_cos_theta, -std::numeric_limits<float>::infinity());
}

TEST(TofCutsToml, AnyLayoutAndExtraKeys) {
  // Byte-order mark, comments, a quoted key, keys out of order, an integer
  // for a float, unknown keys, arrays and tables.
  std::string full = "\xEF\xBB\xBF# cuts\n\"hit_high_edep\" = true # on\nmin_cos_theta = 0\n" +
                     replace_line(replace_line(kNewRecordToml, "hit_high_edep", "unknown = \"x\""), "min_cos_theta",
                                  "'quoted' = 1") +
                     "extra = [1, 2]\n[other]\nx = 'y'\n";
  // Each setting key still appears once, since the top two lines stand in for the lines renamed to
  // unknown and 'quoted'. The trailing array and table do not cause a failure.
  auto c = TofCuts::from_toml_text(full);
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_TRUE(c->hit_high_edep);
  EXPECT_EQ(c->min_cos_theta, 0.0f);
}

TEST(TofCutsToml, RefusedDocuments) {
  // Every document must fail. Keys under a table header are not at the root, 256 overflows a byte
  // and counters cannot be negative. Types must match apart from integers for floats, and
  // duplicate keys, missing required keys and an empty value are refused.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "empty"},
      {"[cuts]\n" + std::string(kNewRecordToml), "under a table header"},
      {replace_line(kNewRecordToml, "min_hit_cor", "min_hit_cor = 256"), "256 for a byte"},
      {std::string(kNewRecordToml) + "nevents = -1\n", "negative counter"},
      {replace_line(kNewRecordToml, "only_causal_hits", "only_causal_hits = 1"), "integer for a bool"},
      {replace_line(kNewRecordToml, "max_hit_all", "max_hit_all = 3.0"), "float for a byte"},
      {replace_line(kNewRecordToml, "max_cos_theta", "max_cos_theta = \"1\""), "string for a float"},
      {std::string(kNewRecordToml) + "thru_going = true\n", "key defined twice"},
      {replace_line(kNewRecordToml, "thru_going", "# no thru_going"), "missing required key"},
      {"min_hit_cor = \n", "not TOML"},
  };
  for (const auto& [text, what] : cases) EXPECT_FALSE(TofCuts::from_toml_text(text).has_value()) << what;
}

TEST(TofCutsToml, ReadFailuresAreTomlDecodingErrors) {
  tk::testing::TempDir dir;
  {
    tk::testing::LogCapture log;
    auto r = TofCuts::from_toml(dir.file("missing.toml"));
    // Every read failure maps to TomlDecodingError with exactly one logged error, and a missing
    // file reports the OS error text.
    EXPECT_EQ(r.error(), tk::SerializationError::TomlDecodingError);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "Unable to open " + dir.file("missing.toml") + "! No such file or directory (os error 2)");
  }
  // Not UTF-8: a stray byte, a surrogate, an overlong form, a cut sequence.
  for (const char* bad : {"\xff", "\xed\xa0\x80", "\xc0\x80", "\xe2\x82"}) {
    // Each bad sequence sits inside a quoted value and fails with the read message rather than the
    // toml one.
    std::ofstream(dir.file("bad.toml")) << "min_hit_cor = \"" << bad << "\"\n";
    tk::testing::LogCapture log;
    EXPECT_EQ(TofCuts::from_toml(dir.file("bad.toml")).error(), tk::SerializationError::TomlDecodingError);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "Unable to read " + dir.file("bad.toml") + "! stream did not contain valid UTF-8");
  }
  {
    // Valid TOML holding only one setting lacks the required keys.
    std::ofstream(dir.file("short.toml")) << "min_hit_cor = 1\n";
    tk::testing::LogCapture log;
    EXPECT_EQ(TofCuts::from_toml(dir.file("short.toml")).error(), tk::SerializationError::TomlDecodingError);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_TRUE(log.errors()[0].starts_with("Can't interpret toml! ")) << log.errors()[0];
  }
}
