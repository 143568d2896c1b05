#pragma once
// A set of event-selection cuts for TOF events and the acceptance counters
// that record how many events passed each cut.  A plain fixed-size value;
// a set whose settings all hold the values of a new record is void and
// accepts every event untouched.
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "events/tof_event.hpp"
#include "io/io_error.hpp"

namespace tk {

struct TofCuts {
  // The lightspeed timing error that switches the lightspeed cleaning off.
  static constexpr double kNoLightspeedCleaning = 42000000000.0;
  // One more than the hits a TOF event can carry: the neutral window maximum.
  static constexpr uint8_t kNeutralMaxHits = 161;

  // Fields in their declared order (the key order of the settings file).
  uint64_t nevents = 0;
  uint8_t min_hit_cor = 0;
  uint8_t min_hit_cbe = 0;
  uint8_t min_hit_umb = 0;
  uint8_t max_hit_cor = kNeutralMaxHits;
  uint8_t max_hit_cbe = kNeutralMaxHits;
  uint8_t max_hit_umb = kNeutralMaxHits;
  uint8_t min_hit_all = 0;
  uint8_t max_hit_all = kNeutralMaxHits;
  float min_cos_theta = 0.0f;
  float max_cos_theta = 1.0f;
  bool only_causal_hits = false;
  uint64_t hit_cbe_acc = 0;
  uint64_t hit_umb_acc = 0;
  uint64_t hit_cor_acc = 0;
  uint64_t hit_all_acc = 0;
  uint64_t fh_umb_acc = 0;
  uint64_t cos_theta_acc = 0;
  uint64_t hits_total = 0;
  uint64_t hits_rmvd_csl = 0;
  uint64_t hits_rmvd_ls = 0;
  bool fh_must_be_umb = false;
  double ls_cleaning_t_err = kNoLightspeedCleaning;
  bool thru_going = false;
  uint64_t thru_going_acc = 0;
  bool fhi_not_bot = false;
  uint64_t fhi_not_bot_acc = 0;
  bool fho_must_panel7 = false;
  uint64_t fho_must_panel7_acc = 0;
  bool lh_must_panel2 = false;
  uint64_t lh_must_panel2_acc = 0;
  bool hit_high_edep = false;
  uint64_t hit_high_edep_acc = 0;

  // All 18 settings neutral (numeric comparisons: -0.0 is 0.0, NaN never neutral).
  bool is_void() const;
  // The 18 settings equal (floats as numbers, so a NaN setting matches nothing).
  bool is_compatible(const TofCuts& other) const;
  // Adds the counters of `other`; incompatible sets change nothing and give
  // the InternalError "Cuts are not compatible!".
  Result<void, InternalError> combine(const TofCuts& other);
  // All 15 counters to 0; settings unchanged.
  void clear_stats();
  // counter / nevents, 0.0 without events.
  double acc_frac(uint64_t counter) const;

  bool lightspeed_cleaning_on() const { return !(ls_cleaning_t_err == kNoLightspeedCleaning); }
  // The lightspeed timing error as the nearest 32-bit float (infinite beyond its range).
  float lightspeed_t_err() const;
  bool cos_theta_window_neutral() const { return min_cos_theta == 0.0f && max_cos_theta == 1.0f; }

  // Judges one event, advancing the counters; normalises, cleans and
  // (with a topological cut) time-orders the event's hits in place.
  bool accept(TofEvent& event);

  // Multi-line summary of the acceptance per cut.
  std::string pretty_print_efficiency() const;

  // ---- the settings file -------------------------------------------------------
  // The document with the 17 selection settings and the lightspeed timing
  // error, one "key = value" line each.
  std::string to_toml_text() const;
  // A record from a document: the 17 selection settings required, the
  // counters and the lightspeed timing error taken when present.  The error
  // describes where and what was wrong.
  static Result<TofCuts, std::string> from_toml_text(std::string_view text);
  // Writes to `filename` (".toml" appended when it does not end so),
  // replacing the file whole; a failure is logged and returned, and leaves
  // an existing file as it was.
  Result<void, IoError> to_toml(std::string filename) const;
  // Reads a settings file; every failure is logged and gives TomlDecodingError.
  static Result<TofCuts, SerializationError> from_toml(const std::string& filename);
};

// "<TofCuts: (void)>" or the active cuts and windows, one per line.
std::string display(const TofCuts& c);

}  // namespace tk
