/*
 * Filters time-of-flight events by hit counts per detector region, by hit cleaning, and by
 * topological and angular requirements, counting how many events pass each stage. accept updates
 * these counters and also changes the event: it normalizes hit times, may remove hits and may
 * reorder them. Only the settings decide is_void and is_compatible, so combine can merge records
 * with different counts by summing the kCounters list. One key table drives both the TOML writer
 * and the TOML reader, and pretty_print_efficiency turns the counters into percentages of nevents.
 */
#include "tof/cuts.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "io/io_error.hpp"
#include "io/parsers.hpp"
#include "io/settings_files.hpp"
#include "log.hpp"
#include "util/float_text.hpp"
#include "util/narrow.hpp"
#include "util/format.hpp"
#include "util/sort.hpp"

#include "tof/settings/toml_rules.hpp"

namespace tk {

namespace {

// Log target for every message in this file.
constexpr std::string_view kTarget = "tarvik_core::tof::cuts";

// Paddle-id groups of the topological cuts.
constexpr bool on_umbrella(uint8_t pid) { return pid >= 61 && pid <= 108; }
// Paddles 13 to 24. The lh_must_panel2 test uses this group, and thru_going accepts it as the last
// hit.
constexpr bool on_cube_bottom(uint8_t pid) { return pid >= 13 && pid <= 24; }
constexpr bool on_panel7(uint8_t pid) { return pid >= 61 && pid <= 71; }
// Ids up to 60 are inner; every other id counts as outer in the search for the first outer hit.
constexpr bool is_inner(uint8_t pid) { return pid <= 60; }

// The settings compared by the void and compatibility tests.
bool settings_equal(const TofCuts& a, const TofCuts& b) {
  // Compares every setting and none of the counters, so records with the same cuts but different
  // statistics compare equal here.
  return a.min_hit_cor == b.min_hit_cor && a.min_hit_cbe == b.min_hit_cbe && a.min_hit_umb == b.min_hit_umb &&
         a.max_hit_cor == b.max_hit_cor && a.max_hit_cbe == b.max_hit_cbe && a.max_hit_umb == b.max_hit_umb &&
         a.min_hit_all == b.min_hit_all && a.max_hit_all == b.max_hit_all && a.min_cos_theta == b.min_cos_theta &&
         a.max_cos_theta == b.max_cos_theta && a.only_causal_hits == b.only_causal_hits &&
         a.fh_must_be_umb == b.fh_must_be_umb && a.ls_cleaning_t_err == b.ls_cleaning_t_err &&
         a.thru_going == b.thru_going && a.fhi_not_bot == b.fhi_not_bot && a.fho_must_panel7 == b.fho_must_panel7 &&
         a.lh_must_panel2 == b.lh_must_panel2 && a.hit_high_edep == b.hit_high_edep;
}

// The 15 counters.
constexpr std::array<uint64_t TofCuts::*, 15> kCounters{
    &TofCuts::nevents,         &TofCuts::hit_cbe_acc,     &TofCuts::hit_umb_acc,       &TofCuts::hit_cor_acc,
    &TofCuts::hit_all_acc,     &TofCuts::fh_umb_acc,      &TofCuts::cos_theta_acc,     &TofCuts::hits_total,
    &TofCuts::hits_rmvd_csl,   &TofCuts::hits_rmvd_ls,    &TofCuts::thru_going_acc,    &TofCuts::fhi_not_bot_acc,
    &TofCuts::fho_must_panel7_acc, &TofCuts::lh_must_panel2_acc, &TofCuts::hit_high_edep_acc};

// (counter / total) x 100, 0 without a total.
std::string percent(uint64_t counter, uint64_t total) {
  // Example: 3 of 8 gives 37.50, and zero events gives 0.00 rather than a division by zero.
  const double p = total == 0 ? 0.0 : double(counter) / double(total) * 100.0;
  return fixed_text(p, 2);
}

// (removed x 100) / total, for the shares of removed hits.
std::string share(uint64_t removed, uint64_t total) { return fixed_text(double(removed) * 100.0 / double(total), 2); }

}  // namespace

// The setting is kept as a double; cleaning receives it rounded to the nearest float.
float TofCuts::lightspeed_t_err() const { return nearest_float(ls_cleaning_t_err); }

// Void means every setting equals that of a default-constructed record.
bool TofCuts::is_void() const { return settings_equal(*this, TofCuts{}); }

bool TofCuts::is_compatible(const TofCuts& other) const { return settings_equal(*this, other); }

// On a mismatch neither record changes. Otherwise each of the 15 counters of other is added to
// this one, and the settings stay untouched.
Result<void, InternalError> TofCuts::combine(const TofCuts& other) {
  if (!is_compatible(other)) return unexpected(InternalError{"Cuts are not compatible!"});
  for (auto c : kCounters) this->*c += other.*c;
  return {};
}

void TofCuts::clear_stats() {
  for (auto c : kCounters) this->*c = 0;
}

// Returns a fraction, not a percent: 25 of 100 events gives 0.25, and no events gives 0.0.
double TofCuts::acc_frac(uint64_t counter) const {
  if (nevents == 0) return 0.0;
  return double(counter) / double(nevents);
}

bool TofCuts::accept(TofEvent& event) {
  // Void cuts pass every event without touching either the counters or the event.
  if (is_void()) return true;
  // Counted before any cleaning, so the removal shares printed later are relative to the raw hit
  // count.
  hits_total += event.hits.size();
  nevents += 1;
  // Times are normalized first, so the causality and lightspeed steps work on the normalized
  // times.
  event.normalize_hit_times();
  if (only_causal_hits) hits_rmvd_csl += event.remove_non_causal_hits().size();
  // Adds the size of the first member of the pair that the cleaning returns.
  if (lightspeed_cleaning_on()) hits_rmvd_ls += event.lightspeed_cleaning(lightspeed_t_err()).first.size();

  size_t n_cbe = 0, n_umb = 0, n_cor = 0;
  for (const TofHit& h : event.hits) {
    // Hits are counted after cleaning, and a region not listed in the switch adds to no count.
    switch (region_of(h.paddle_id)) {
      case DetectorRegion::Cube: ++n_cbe; break;
      case DetectorRegion::Umbrella: ++n_umb; break;
      case DetectorRegion::Cortina: ++n_cor; break;
    }
  }
  const size_t n_all = n_cbe + n_umb + n_cor;
  struct Window {
    size_t n;
    uint8_t lo, hi;
    uint64_t TofCuts::*counter;
  };
  // The windows run in the order all, cube, umbrella, cortina, and a counter rises only when its
  // own window and every earlier one pass. Example: with max_hit_all 5, an event of 6 hits is
  // rejected at once, and only nevents has risen.
  const std::array<Window, 4> windows{Window{n_all, min_hit_all, max_hit_all, &TofCuts::hit_all_acc},
                                      Window{n_cbe, min_hit_cbe, max_hit_cbe, &TofCuts::hit_cbe_acc},
                                      Window{n_umb, min_hit_umb, max_hit_umb, &TofCuts::hit_umb_acc},
                                      Window{n_cor, min_hit_cor, max_hit_cor, &TofCuts::hit_cor_acc}};
  for (const Window& w : windows) {
    // Both bounds are inclusive: lo 1 and hi 3 accept 1, 2 or 3 hits.
    if (w.n < w.lo || w.n > w.hi) return false;
    this->*(w.counter) += 1;
  }

  const bool cos_active = !cos_theta_window_neutral();
  // With every topological switch off and a neutral angle window, the event is accepted here and
  // its hits are never sorted.
  if (!fh_must_be_umb && !thru_going && !fhi_not_bot && !fho_must_panel7 && !lh_must_panel2 && !hit_high_edep &&
      !cos_active)
    return true;

  // A stable sort by event_t0 makes first and last the earliest and latest hits; equal times keep
  // their previous order.
  safe_stable_sort(event.hits, [](const TofHit& a, const TofHit& b) { return a.event_t0 < b.event_t0; });
  // Cleaning can leave no hits, and such an event fails whenever a later test is active.
  if (event.hits.empty()) return false;
  const TofHit& first = event.hits.front();
  const TofHit& last = event.hits.back();

  if (fh_must_be_umb && !on_umbrella(first.paddle_id)) return false;
  // This counter rises for every event that gets past the line above, whether or not the switch is
  // on.
  fh_umb_acc += 1;
  // Accepts a last hit on paddles 13 to 24 or above 108. For example, 20 and 110 pass, while 5 and
  // 30 fail.
  if (thru_going && (last.paddle_id < 13 || (last.paddle_id >= 25 && last.paddle_id <= 108))) return false;
  thru_going_acc += 1;

  const TofHit* first_inner = nullptr;
  const TofHit* first_outer = nullptr;
  // One pass in time order finds the earliest inner hit and the earliest outer hit.
  for (const TofHit& h : event.hits) {
    if (is_inner(h.paddle_id)) {
      if (first_inner == nullptr) first_inner = &h;
    } else if (first_outer == nullptr) {
      first_outer = &h;
    }
  }
  // An event with no inner hit passes this test.
  if (fhi_not_bot && first_inner != nullptr && on_cube_bottom(first_inner->paddle_id)) return false;
  fhi_not_bot_acc += 1;

  if (cos_active) {
    // Without an inner and an outer hit there is no track angle: such an
    // event cannot pass an active window.
    if (first_inner == nullptr || first_outer == nullptr) return false;
    const TofHit& i = *first_inner;
    const TofHit& o = *first_outer;
    const float dx = i.x - o.x, dy = i.y - o.y, dz = i.z - o.z;
    // Dividing by 1000 and then multiplying by 1000 gives back the distance d between the two
    // hits.
    const float r = std::sqrt(dx * dx + dy * dy + dz * dz) / 1000.0f;
    const float d = r * 1000.0f;
    // Takes the vertical share of that distance. Example: dx 400, dy 0 and dz 300 give d 500 and
    // cos_theta 0.6.
    const float cos_theta = std::fabs(i.z - o.z) / d;
    // The test is written negated so that a NaN fails the window, such as the 0/0 from two hits at
    // the same place.
    if (!(cos_theta >= min_cos_theta && cos_theta <= max_cos_theta)) return false;
    cos_theta_acc += 1;
  }
  if (fho_must_panel7) {
    // Tests the earliest hit of all, not first_outer.
    if (!on_panel7(first.paddle_id)) return false;
    fho_must_panel7_acc += 1;
  }
  if (lh_must_panel2) {
    // The last hit must lie on paddles 13 to 24.
    if (!on_cube_bottom(last.paddle_id)) return false;
    lh_must_panel2_acc += 1;
  }
  if (hit_high_edep) {
    bool any = false;
    for (const TofHit& h : event.hits)
      if (h.get_edep() > 20.0f) any = true;
    if (!any) return false;
    hit_high_edep_acc += 1;
  }
  return true;
}

std::string display(const TofCuts& c) {
  std::string out = "<TofCuts:";
  // Void cuts print only this short form, with no windows listed.
  if (c.is_void()) return out + " (void)>";
  if (c.only_causal_hits) out += "\n -- removes non-causal hits!";
  if (c.lightspeed_cleaning_on()) {
    out += "\n -- removes hits which are not correlated with the first hit!";
    out += "\n --   assumed timing error " + float_text(c.ls_cleaning_t_err);
  }
  if (c.fh_must_be_umb) out += "\n -- first hit must be on UMB";
  if (c.thru_going) out += "\n -- require last hit on CBE BOT or COR (thru-going tracks)";
  if (c.fhi_not_bot) out += "\n -- require that the first hit on the inner TOF is not on CBE BOT";
  if (c.fho_must_panel7) out += "\n -- require that the first hit on the outer TOF is on panel7";
  if (c.lh_must_panel2) out += "\n -- require that the last hit on the inner TOF is on CBE BOT";
  if (c.hit_high_edep) out += "\n -- require that at least one hit has an energy deposition above 20 MeV";
  out += format("\n  {} <= NHit(UMB) <= {}", c.min_hit_umb, c.max_hit_umb);
  out += format("\n  {} <= NHit(CBE) <= {}", c.min_hit_cbe, c.max_hit_cbe);
  out += format("\n  {} <= NHit(COR) <= {}", c.min_hit_cor, c.max_hit_cor);
  out += format("\n  {} <= NHit(TOF) <= {}", c.min_hit_all, c.max_hit_all);
  out += format("\n  {} <= COS(THET) <= {}", c.min_cos_theta, c.max_cos_theta);
  return out + ">";
}

// Each percentage is relative to nevents, so each figure is the share of all counted events that
// passed that stage and every stage checked before it in accept.
std::string TofCuts::pretty_print_efficiency() const {
  const std::string rule = "-- -- -- -- -- -- -- -- -- -- --";
  std::string out = rule;
  out += format("\n  TOTAL EVENTS : {}", nevents);
  out += format("\n    {} <= NHit(UMB) <= {} : {} %", min_hit_umb, max_hit_umb, percent(hit_umb_acc, nevents));
  out += format("\n    {} <= NHit(CBE) <= {} : {} %", min_hit_cbe, max_hit_cbe, percent(hit_cbe_acc, nevents));
  out += format("\n    {} <= NHit(COR) <= {} : {} %", min_hit_cor, max_hit_cor, percent(hit_cor_acc, nevents));
  out += format("\n    {} <= NHit(TOF) <= {} : {} %", min_hit_all, max_hit_all, percent(hit_all_acc, nevents));
  out += format("\n    {} <= COS(THET) <= {} : {} %", min_cos_theta, max_cos_theta, percent(cos_theta_acc, nevents));
  // The hits_total guard keeps share from dividing by zero.
  if (only_causal_hits && hits_total != 0)
    out += format("\n Removed {} % of hits due to causality cut!", share(hits_rmvd_csl, hits_total));
  if (lightspeed_cleaning_on() && hits_total != 0)
    out += format("\n Removed {} % of hits due to lightspeed cut!", share(hits_rmvd_ls, hits_total));
  struct Switch {
    bool on;
    const char* line;
    uint64_t counter;
  };
  const std::array<Switch, 6> switches{
      Switch{fh_must_be_umb, "\n First hit must be on UMB!", fh_umb_acc},
      Switch{thru_going, "\n Require through-going track!", thru_going_acc},
      Switch{fhi_not_bot, "\n Require first hit on the inner TOF can not be on the Bottom 12PP", fhi_not_bot_acc},
      Switch{fho_must_panel7, "\n Require first hit on the outer TOF must be on panel7", fho_must_panel7_acc},
      Switch{lh_must_panel2, "\n Require last hit must be on the bottom CBE panel", lh_must_panel2_acc},
      Switch{hit_high_edep, "\n Require that one hit has an edep > 20MeV", hit_high_edep_acc}};
  // Only switches that are on get a line, each with its counter as a percent of nevents.
  for (const Switch& s : switches)
    if (s.on) out += format("{}\n   -- Accepted {} %", s.line, percent(s.counter, nevents));
  return out + "\n" + rule;
}

// ------------------------------------------------------------- settings file

namespace {

using Member = std::variant<uint8_t TofCuts::*, uint64_t TofCuts::*, float TofCuts::*, double TofCuts::*,
                            bool TofCuts::*>;
// The written flag marks a setting saved to the file. Counters have both flags false, but the
// reader still loads them when the file holds them.
struct Key {
  std::string_view name;
  Member member;
  bool written;  // a setting: written to the file
  // Required on reading: the selection settings.  The lightspeed timing
  // error is written but optional, so files without it still read.
  bool required;
};

// Built once, on the first call. Its order is both the line order of written files and the order
// in which keys are read.
const std::array<Key, 33>& keys() {
  static const std::array<Key, 33> k{{
      {"nevents", &TofCuts::nevents, false, false},
      {"min_hit_cor", &TofCuts::min_hit_cor, true, true},
      {"min_hit_cbe", &TofCuts::min_hit_cbe, true, true},
      {"min_hit_umb", &TofCuts::min_hit_umb, true, true},
      {"max_hit_cor", &TofCuts::max_hit_cor, true, true},
      {"max_hit_cbe", &TofCuts::max_hit_cbe, true, true},
      {"max_hit_umb", &TofCuts::max_hit_umb, true, true},
      {"min_hit_all", &TofCuts::min_hit_all, true, true},
      {"max_hit_all", &TofCuts::max_hit_all, true, true},
      {"min_cos_theta", &TofCuts::min_cos_theta, true, true},
      {"max_cos_theta", &TofCuts::max_cos_theta, true, true},
      {"only_causal_hits", &TofCuts::only_causal_hits, true, true},
      {"hit_cbe_acc", &TofCuts::hit_cbe_acc, false, false},
      {"hit_umb_acc", &TofCuts::hit_umb_acc, false, false},
      {"hit_cor_acc", &TofCuts::hit_cor_acc, false, false},
      {"hit_all_acc", &TofCuts::hit_all_acc, false, false},
      {"fh_umb_acc", &TofCuts::fh_umb_acc, false, false},
      {"cos_theta_acc", &TofCuts::cos_theta_acc, false, false},
      {"hits_total", &TofCuts::hits_total, false, false},
      {"hits_rmvd_csl", &TofCuts::hits_rmvd_csl, false, false},
      {"hits_rmvd_ls", &TofCuts::hits_rmvd_ls, false, false},
      {"fh_must_be_umb", &TofCuts::fh_must_be_umb, true, true},
      {"ls_cleaning_t_err", &TofCuts::ls_cleaning_t_err, true, false},
      {"thru_going", &TofCuts::thru_going, true, true},
      {"thru_going_acc", &TofCuts::thru_going_acc, false, false},
      {"fhi_not_bot", &TofCuts::fhi_not_bot, true, true},
      {"fhi_not_bot_acc", &TofCuts::fhi_not_bot_acc, false, false},
      {"fho_must_panel7", &TofCuts::fho_must_panel7, true, true},
      {"fho_must_panel7_acc", &TofCuts::fho_must_panel7_acc, false, false},
      {"lh_must_panel2", &TofCuts::lh_must_panel2, true, true},
      {"lh_must_panel2_acc", &TofCuts::lh_must_panel2_acc, false, false},
      {"hit_high_edep", &TofCuts::hit_high_edep, true, true},
      {"hit_high_edep_acc", &TofCuts::hit_high_edep_acc, false, false},
  }};
  return k;
}

// Reads one key's node into the record by the settings file's value rules.
std::optional<settings::TomlError> read_value(TofCuts& out, const Key& k, const toml::node& n) {
  const std::string path(k.name);
  // The type of the visited member picks the codec, so a value whose TOML type does not fit the
  // field comes back as a TomlError.
  return std::visit(
      [&](auto member) -> std::optional<settings::TomlError> {
        using V = std::remove_reference_t<decltype(out.*member)>;
        // A 32-bit float is read as a 64-bit one and rounded to the nearest float.
        using Read = std::conditional_t<std::is_same_v<V, float>, double, V>;
        auto v = settings::Codec<void, Read>::read(n, path);
        if (!v) return std::move(v.error());
        if constexpr (std::is_same_v<V, float>)
          out.*member = nearest_float(*v);
        else
          out.*member = *v;
        return std::nullopt;
      },
      k.member);
}

}  // namespace

// Writes one "name = value" line per written key, in table order, and leaves the counters out.
std::string TofCuts::to_toml_text() const {
  std::string out;
  for (const Key& k : keys()) {
    if (!k.written) continue;
    out += k.name;
    out += " = ";
    std::visit(
        [&](auto member) {
          using V = std::remove_reference_t<decltype(this->*member)>;
          const V v = this->*member;
          if constexpr (std::is_same_v<V, bool>)
            out += v ? "true" : "false";
          else if constexpr (std::is_integral_v<V>)
            out += format("{}", v);
          else
            // A NaN as nan or -nan (its sign kept, its payload not), inf,
            // -inf, whole numbers with ".0"; positional, except a 64-bit
            // value whose positional text the parser could not read back
            // (1e308): that one in exponent form.
            out += settings::toml_float(double(v));
        },
        k.member);
    out += "\n";
  }
  return out;
}

// Stops at the first failure. Parse errors, missing required keys and bad values are all turned
// into text by error_text, together with the source text.
Result<TofCuts, std::string> TofCuts::from_toml_text(std::string_view text) {
  auto root = settings::parse_text(text);
  if (!root) return unexpected(settings::error_text(root.error(), text));
  TofCuts out;
  for (const Key& k : keys()) {
    const toml::node* n = root->get(k.name);
    if (n == nullptr) {
      if (k.required) return unexpected(settings::error_text(settings::missing_field(k.name, *root, ""), text));
      continue;  // keeps the value of a new record
    }
    if (auto err = read_value(out, k, *n)) return unexpected(settings::error_text(*err, text));
  }
  return out;
}

Result<void, IoError> TofCuts::to_toml(std::string filename) const {
  // Example: "cuts" becomes "cuts.toml", while "cuts.toml" stays as it is.
  if (filename.size() < 5 || !filename.ends_with(".toml")) filename += ".toml";
  log::info(kTarget, "Will write to file {}!", filename);
  const std::string text = to_toml_text();
  // Replaced whole or not at all: a failed write keeps the previous file.
  auto r = write_file_atomic(filename, ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  // A failed write is logged and its error returned unchanged.
  if (!r) {
    log::error(kTarget, "Unable to write to file {}! {}", filename, r.error().text());
    return r;
  }
  log::debug(kTarget, "Wrote settings to {}!", filename);
  return {};
}

Result<TofCuts, SerializationError> TofCuts::from_toml(const std::string& filename) {
  // A read failure passes its own error through. A decode failure is logged in full but is
  // returned only as TomlDecodingError.
  auto text = settings::read_toml_file(filename, kTarget);
  if (!text) return unexpected(text.error());
  auto cuts = from_toml_text(*text);
  if (!cuts) {
    log::error(kTarget, "Can't interpret toml! {}", cuts.error());
    return unexpected(SerializationError::TomlDecodingError);
  }
  return *cuts;
}

}  // namespace tk
