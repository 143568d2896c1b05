/*
 * Turns one readout-board event's raw waveforms into per-paddle hits. waveform_analysis first
 * checks the settings, the event status and channel 9. It then calibrates channel 9 and fits a
 * sine to it for the phase. For each of the four paddles it calibrates each side's channel into
 * the shared buffers v and t and passes them to analyse_side, which subtracts the pedestal and
 * derives time, peak, charge and time-over-threshold values. kSideFields lets one code path write
 * either side into a TofHit, and the hits, kept in a map by paddle id, replace event.hits only at
 * the end.
 */
#include "tof/waveform_analysis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "log.hpp"
#include "tof/algorithms.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::tof::analysis_engine";
constexpr size_t kSamples = 1024;

using Buffer = std::array<float, kSamples>;

// times[0] = 0, times[i] = times[i - 1] + tbin[(stop cell + i - 1) mod 1024].
void timing_calibration(const RBCalibrations& cal, unsigned channel, unsigned stop_cell, Buffer& times) {
  // Rows are indexed by channel minus one, so channels 1 to 9 use rows 0 to 8; times[0] is never
  // written here and stays 0 because the caller zero-initialises the buffer and nothing else
  // writes it.
  const auto& row = cal.tbin[channel - 1];
  // Cells wrap around the ring of 1024: with stop_cell 1020 and i 5 the bin read is row[(1020 + 4)
  // % 1024] = row[0].
  for (size_t i = 1; i < kSamples; ++i) times[i] = times[i - 1] + row[(stop_cell + i - 1) % kSamples];
}

// The values of one side of a paddle.
struct SideValues {
  float time = 0.0f, peak = 0.0f, charge = 0.0f, baseline = 0.0f, baseline_rms = 0.0f;
  float tot_low = 0.0f, slope_low = 0.0f, tot_high = 0.0f, slope_high = 0.0f;
};

// Where the values of side A (0) and side B (1) go in a hit.
struct SideFields {
  Half TofHit::*time;
  Half TofHit::*charge;
  Half TofHit::*peak;
  Half TofHit::*baseline;
  Half TofHit::*baseline_rms;
  Half TofHit::*tot_low;
  Half TofHit::*slope_low;
  Half TofHit::*tot_high;
  Half TofHit::*slope_high;
};
// Index 0 is side A and index 1 side B, matching the side loop in waveform_analysis.
constexpr SideFields kSideFields[2] = {
    {&TofHit::time_a, &TofHit::charge_a, &TofHit::peak_a, &TofHit::baseline_a, &TofHit::baseline_a_rms,
     &TofHit::TOT_low_a, &TofHit::TOT_slp_low_a, &TofHit::TOT_high_a, &TofHit::TOT_slp_high_a},
    {&TofHit::time_b, &TofHit::charge_b, &TofHit::peak_b, &TofHit::baseline_b, &TofHit::baseline_b_rms,
     &TofHit::TOT_low_b, &TofHit::TOT_slp_low_b, &TofHit::TOT_high_b, &TofHit::TOT_slp_high_b},
};

// Subtracts the pedestal from v in place, so the caller's buffer changes. Any value it cannot
// compute stays at 0.
SideValues analyse_side(Buffer& v, const Buffer& t, unsigned channel, uint8_t rb_id,
                        const AnalysisEngineSettings& s) {
  SideValues out;
  // Pedestal over the window, leaving out samples at or above the threshold
  // but dividing by the whole window.
  float sum = 0.0f, sum_sq = 0.0f;
  // waveform_analysis has already checked that this window ends within the 1024 samples.
  for (size_t i = s.pedestal_begin_bin; i < s.pedestal_begin_bin + s.pedestal_win_bins; ++i) {
    if (std::fabs(v[i]) < s.pedestal_thresh) {
      sum += v[i];
      sum_sq += v[i] * v[i];
    }
  }
  const auto n = float(s.pedestal_win_bins);
  const float mean = sum / n;
  // Population spread of the included samples, E[x²] minus the mean squared, both taken over the
  // whole window length n.
  const float spread = std::sqrt(sum_sq / n - mean * mean);
  log::trace(kTarget, "Calculated pedestal of {} +- {}", mean, spread);
  // Every sample is shifted, so the peak and time-over-threshold thresholds below are measured
  // from the baseline.
  for (float& x : v) x -= mean;
  out.baseline = mean;
  out.baseline_rms = spread;

  auto peaks = find_peaks(v, t, s.find_pks_t_start, s.find_pks_t_window, size_t(s.min_peak_size),
                          s.find_pks_thresh, size_t(s.max_peaks));
  if (!peaks) {
    log::debug(kTarget, "Unable to find peaks for RB{}{} ch {}! Ignoring this channel!", rb_id < 10 ? "0" : "", rb_id,
               channel);
    log::debug(kTarget, "We won't be able to calculate timing information for this channel! Err {}", peaks.error());
  }
  // A first peak without samples (possible only with min_peak_size 0) counts as no peak.
  if (peaks && !peaks->empty() && peaks->front().second > peaks->front().first) {
    const auto [begin, end] = peaks->front();
    if (auto cfd = cfd_simple(v, t, begin, end, s.cfd_fraction))
      out.time = *cfd;
    else
      log::debug(kTarget, "Unable to calculate cfd for peak {} {}! {}", begin, end, cfd.error());
    // Maximum over the peak's samples [begin, end).
    float peak = v[begin];
    for (size_t i = begin + 1; i < end; ++i) peak = std::max(peak, v[i]);
    out.peak = peak;
    // The first sample in the whole buffer equal to the peak value, which can lie before begin
    // when an equal value occurs earlier.
    const size_t j = size_t(std::find(v.begin(), v.end(), peak) - v.begin());
    // Example: a peak at j = 30 integrates [10, 210), one at j = 300 integrates [260, 460); the
    // lower bound is never below 10, so t[k - 1] stays in range.
    const size_t lo = j < 50 ? 10 : j - 40;
    const size_t hi = j < 50 ? 210 : j + 160;
    // True once j exceeds 864; charge then stays 0.
    if (hi > kSamples) {
      log::error(kTarget, "Integration failed! Err {}", WaveformError::OutOfRangeUpperBound);
    } else {
      float charge = 0.0f;
      // Each calibrated sample is weighted by its own bin width in time.
      for (size_t k = lo; k < hi; ++k) charge += v[k] * (t[k] - t[k - 1]);
      out.charge = charge / 50.0f;
    }
  }
  // The buffers are 1024 long each, so the time-over-threshold routine always has its times.
  if (s.tot_threshold_low) {
    auto [tot, slope] = time_over_threshold(v, t, *s.tot_threshold_low).value();
    out.tot_low = tot;
    out.slope_low = slope;
  }
  if (s.tot_threshold_high) {
    auto [tot, slope] = time_over_threshold(v, t, *s.tot_threshold_high).value();
    out.tot_high = tot;
    out.slope_high = slope;
  }
  return out;
}

}  // namespace

Result<void, WaveformAnalysisError> waveform_analysis(RBEvent& event, const ReadoutBoard& rb,
                                                      const AnalysisEngineSettings& s) {
  // The first test keeps kSamples - pedestal_win_bins from wrapping. Example: begin 1000 with 30
  // bins gives 1000 > 994, so the error is returned.
  if (s.pedestal_win_bins > kSamples || s.pedestal_begin_bin > kSamples - s.pedestal_win_bins)
    return unexpected(WaveformAnalysisError(InternalError{
        format("The pedestal window ({} + {} samples) runs past the {} samples of a waveform!", s.pedestal_begin_bin,
               s.pedestal_win_bins, kSamples)}));
  if (event.status == EventStatus::CellSyncErrors || event.status == EventStatus::ChnSyncErrors ||
      event.status == EventStatus::CellAndChnSyncErrors) {
    log::warn(kTarget, "Event for RB {} has data mangling! Not doing analysis!", rb.rb_id);
    return unexpected(WaveformAnalysisError(AnalysisError::DataMangling));
  }
  event.report_missing_channels();
  const std::vector<uint8_t> channels = event.header.get_channels();
  // Takes a zero-based index, so channel 9 is index 8.
  auto in_mask = [&](int index) { return std::find(channels.begin(), channels.end(), index) != channels.end(); };
  if (!in_mask(8)) {
    log::warn(kTarget, "RB {} does not have ch9 data!", rb.rb_id);
    return unexpected(WaveformAnalysisError(AnalysisError::NoChannel9));
  }
  // A channel without a full waveform would be analysed on whatever the
  // buffer held before; channel 9 is needed by every hit, another channel
  // only by its own side.
  auto full = [&](unsigned channel) { return event.adc[channel - 1].size() == kSamples; };
  if (!full(9)) {
    log::warn(kTarget, "RB {} has {} samples in ch9 instead of {}!", rb.rb_id, event.adc[8].size(), kSamples);
    return unexpected(WaveformAnalysisError(AnalysisError::MissingChannel));
  }

  const RBCalibrations& cal = rb.calibration;
  const unsigned stop_cell = event.header.stop_cell;
  Buffer v{};
  Buffer t{};
  cal.apply_vcal(9, stop_cell, event.adc[8], v);
  timing_calibration(cal, 9, stop_cell, t);
  // The fit runs on channel 9's calibrated buffers before the paddle loop overwrites v and t; the
  // phase is element 2 of its result.
  const float phase = fit_sine_simple(t, v).value()[2];

  const std::array<const TofPaddle*, 4> paddles{&rb.paddle12, &rb.paddle34, &rb.paddle56, &rb.paddle78};
  std::map<uint8_t, TofHit> hits;
  for (size_t p = 0; p < paddles.size(); ++p) {
    const auto pid = uint8_t(paddles[p]->paddle_id);
    // Of two paddles with the same one-byte id, the first one's channels count.
    const TofPaddle* wiring = paddles[p];
    for (size_t q = 0; q < p; ++q)
      if (uint8_t(paddles[q]->paddle_id) == pid) {
        wiring = paddles[q];
        break;
      }
    TofHit hit;
    hit.paddle_id = pid;
    for (int side = 0; side < 2; ++side) {
      // Channels are 1-based and cut to one byte; channel 0 yields index -1 at the next test,
      // which no mask entry matches, so adc is never indexed at -1.
      const unsigned channel = uint8_t(side == 0 ? wiring->rb_chA : wiring->rb_chB);
      if (!in_mask(int(channel) - 1)) {
        log::trace(kTarget,
                   "Skipping channel {} because it is not marked to be readout in the event header channel mask!",
                   channel);
        continue;
      }
      if (!full(channel)) {
        log::debug(kTarget, "Skipping channel {} of RB {}: {} samples instead of {}!", channel, rb.rb_id,
                   event.adc[channel - 1].size(), kSamples);
        continue;
      }
      cal.apply_vcal(channel, stop_cell, event.adc[channel - 1], v);
      timing_calibration(cal, channel, stop_cell, t);
      const SideValues r = analyse_side(v, t, channel, rb.rb_id, s);
      auto half = [](float x) { return Half::from_float(x); };
      const SideFields& f = kSideFields[side];
      hit.*f.time = half(r.time);
      hit.*f.charge = half(r.charge);
      hit.*f.peak = half(r.peak);
      hit.*f.baseline = half(r.baseline);
      hit.*f.baseline_rms = half(r.baseline_rms);
      // TOT fields are written only for configured thresholds; otherwise they keep the TofHit
      // defaults.
      if (s.tot_threshold_low) {
        hit.*f.tot_low = half(r.tot_low);
        hit.*f.slope_low = half(r.slope_low);
      }
      if (s.tot_threshold_high) {
        hit.*f.tot_high = half(r.tot_high);
        hit.*f.slope_high = half(r.slope_high);
      }
      // A hit is stored only when side B is analysed: a skipped side B leaves the paddle without a
      // hit, and a skipped side A leaves A's fields at their defaults. A later paddle with a
      // duplicate id overwrites the earlier entry.
      if (side == 1) {
        hit.phase = half(phase);
        hits[pid] = hit;
      }
    }
  }
  // Any early return above leaves event.hits as it was.
  event.hits.clear();
  // The map yields hits in ascending paddle id.
  for (auto& [pid, h] : hits) event.hits.push_back(h);
  return {};
}

}  // namespace tk
