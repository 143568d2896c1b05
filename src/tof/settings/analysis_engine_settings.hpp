#pragma once
// Parameters of the waveform analysis (pedestal, peak search, constant
// fraction timing, time over threshold).  Also the `analysis_engine_settings`
// section of the run settings document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "tof/settings/settings_fields.hpp"

namespace tk {

struct AnalysisEngineSettings {
  float integration_start = 270.0f;
  float integration_window = 70.0f;
  float pedestal_thresh = 10.0f;
  uint64_t pedestal_begin_bin = 10;
  uint64_t pedestal_win_bins = 50;
  bool use_zscore = false;
  float find_pks_t_start = 270.0f;
  float find_pks_t_window = 70.0f;
  uint64_t min_peak_size = 3;
  float find_pks_thresh = 10.0f;
  uint64_t max_peaks = 5;
  float cfd_fraction = 0.2f;
  std::optional<float> tot_threshold_high = 750.0f;
  std::optional<float> tot_threshold_low = 250.0f;

  bool operator==(const AnalysisEngineSettings&) const = default;
};

// "<AnalysisEngineSettings :\n" + the record as TOML + ">"; a record that
// cannot be written (a size of 2^63 or more) shows "-- DESERIALIZATION ERROR! --".
std::string display(const AnalysisEngineSettings& s);

namespace settings {
template <>
struct SettingsSchema<AnalysisEngineSettings> {
  using T = AnalysisEngineSettings;
  static constexpr std::string_view name = "AnalysisEngineSettings";
  static constexpr auto fields = std::make_tuple(
      field("integration_start", &T::integration_start), field("integration_window", &T::integration_window),
      field("pedestal_thresh", &T::pedestal_thresh), field<Usize>("pedestal_begin_bin", &T::pedestal_begin_bin),
      field<Usize>("pedestal_win_bins", &T::pedestal_win_bins), field("use_zscore", &T::use_zscore),
      field("find_pks_t_start", &T::find_pks_t_start), field("find_pks_t_window", &T::find_pks_t_window),
      field<Usize>("min_peak_size", &T::min_peak_size), field("find_pks_thresh", &T::find_pks_thresh),
      field<Usize>("max_peaks", &T::max_peaks), field("cfd_fraction", &T::cfd_fraction),
      field("tot_threshold_high", &T::tot_threshold_high), field("tot_threshold_low", &T::tot_threshold_low));
};
}  // namespace settings

}  // namespace tk
