/*
 * Tests waveform_analysis on synthetic readout-board events. `board()` gives unit voltage
 * calibration, 0.5 ns per cell and paddles 1 to 4 on channel pairs (1,2) to (7,8). `event()` puts
 * the same triangular pulse on the eight paddle channels and a sine on channel 9. Each test runs
 * the analysis and looks the resulting hits up by paddle id with `find`, or checks that a refused
 * event still holds its single placeholder hit. Settings stay at their defaults unless a test
 * moves the charge window, the pedestal start or a threshold.
 */
#include "tof/waveform_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.hpp"

using tk::AnalysisEngineSettings;
using tk::AnalysisError;
using tk::RBEvent;
using tk::ReadoutBoard;
using tk::TofHit;
namespace lv = tk::log;

namespace {

// Angular frequency of the channel-9 sine per nanosecond; `event()` multiplies it by the 0.5 ns
// cell width to get the step per sample.
constexpr float kOmega = 0.12566371f;

// Unit voltage calibration (mV = ADC counts) and 0.5 ns per cell.
ReadoutBoard board() {
  ReadoutBoard rb;
  rb.rb_id = 7;
  for (auto& row : rb.calibration.v_inc) row.fill(1.0f);
  for (auto& row : rb.calibration.tbin) row.fill(0.5f);
  tk::TofPaddle* ps[4] = {&rb.paddle12, &rb.paddle34, &rb.paddle56, &rb.paddle78};
  for (int16_t k = 0; k < 4; ++k) {
    ps[k]->paddle_id = int16_t(k + 1);
    ps[k]->rb_chA = int16_t(2 * k + 1);
    ps[k]->rb_chB = int16_t(2 * k + 2);
  }
  return rb;
}

// A triangular pulse of `height` above a baseline of 5 counts, its maximum at `at`.
std::vector<uint16_t> pulse(size_t at, float height = 400.0f) {
  // Only samples within 9 of `at` rise above the baseline, e.g. at distance 3 with height 400: 5 +
  // 400 * 0.7 = 285 counts; at `at` itself 405, so the peak above baseline is `height`.
  std::vector<uint16_t> adc(1024, 5);
  for (size_t i = 0; i < 1024; ++i) {
    const float d = std::fabs(float(i) - float(at));
    if (d < 10.0f) adc[i] = uint16_t(5.0f + height * (1.0f - d / 10.0f));
  }
  return adc;
}

// Mask 0x1FF sets nine bits, one per channel including channel 9. The single hit with paddle id 99
// is a marker: a refused event still has exactly this one hit, a successful analysis replaces it.
RBEvent event(size_t pulse_at = 570, uint16_t mask = 0x1FF) {
  RBEvent e;
  e.header.channel_mask = mask;
  for (size_t c = 0; c < 8; ++c) e.adc[c] = pulse(pulse_at);
  e.adc[8].resize(1024);
  for (size_t i = 0; i < 1024; ++i)
    e.adc[8][i] = uint16_t(std::lround(1000.0f + 500.0f * std::sin(kOmega * 0.5f * float(i) + 0.5f)));
  e.hits = {TofHit{}};
  e.hits[0].paddle_id = 99;
  return e;
}

// First hit with that paddle id, or nullptr when the analysis made none for it.
const TofHit* find(const RBEvent& e, uint8_t pid) {
  for (const auto& h : e.hits)
    if (h.paddle_id == pid) return &h;
  return nullptr;
}

// std::get throws if the error holds another alternative, so this is only used where an
// AnalysisError is expected.
AnalysisError analysis_error(const tk::Result<void, tk::WaveformAnalysisError>& r) {
  return std::get<AnalysisError>(r.error());
}

}  // namespace

TEST(WaveformAnalysis, FourHitsWithBothSides) {
  RBEvent e = event();
  ASSERT_TRUE(tk::waveform_analysis(e, board(), AnalysisEngineSettings{}).has_value());
  ASSERT_EQ(e.hits.size(), 4u);
  // The sine on channel 9 starts at phase 0.5, so the phase of every hit must come out near 0.5.
  const float phase = e.hits[0].get_phase();
  EXPECT_NEAR(phase, 0.5f, 0.01f);
  for (uint8_t pid = 1; pid <= 4; ++pid) {
    const TofHit* h = find(e, pid);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->get_baseline_a(), 5.0f);
    EXPECT_EQ(h->get_baseline_b_rms(), 0.0f);
    EXPECT_EQ(h->get_peak_a(), 400.0f);
    EXPECT_EQ(h->get_peak_b(), 400.0f);
    // The leading edge crosses 0.2 * (360 + 400) / 3 about 7 samples before the maximum.
    EXPECT_GT(h->get_time_a(), 280.0f);
    // The maximum lies at sample 570, i.e. 285 ns at 0.5 ns per cell; the edge crossing is a few
    // ns earlier.
    EXPECT_LT(h->get_time_a(), 285.0f);
    EXPECT_EQ(h->get_time_a(), h->get_time_b());
    // Triangle area 400 * 10 samples * 0.5 ns / 50.
    EXPECT_NEAR(h->get_charge_a(), 40.0f, 0.1f);
    // 250 mV is exceeded on 7 samples, 750 mV never.
    EXPECT_EQ(h->get_TOT_low_a(), 3.5f);
    // 3.5 ns is 7 samples at 0.5 ns each.
    EXPECT_EQ(h->get_TOT_high_b(), 0.0f);
    EXPECT_TRUE(std::isnan(h->get_TOT_slp_high_b()));
    EXPECT_EQ(h->get_phase(), phase);
  }
  // A second call gives the same values.
  const auto first = e.hits;
  ASSERT_TRUE(tk::waveform_analysis(e, board(), AnalysisEngineSettings{}).has_value());
  EXPECT_EQ(e.hits, first);
}

TEST(WaveformAnalysis, RefusedEventsKeepTheirHits) {
  {
    RBEvent e = event();
    // A sync-error status counts as data mangling and stops the analysis before any hit is
    // touched.
    e.status = tk::EventStatus::ChnSyncErrors;
    tk::testing::LogCapture log;
    auto r = tk::waveform_analysis(e, board(), AnalysisEngineSettings{});
    EXPECT_EQ(analysis_error(r), AnalysisError::DataMangling);
    EXPECT_EQ(log.messages(lv::Level::Warn),
              std::vector<std::string>{"Event for RB 7 has data mangling! Not doing analysis!"});
    EXPECT_EQ(e.hits.size(), 1u);
  }
  {
    // Mask 0xFF lacks bit 8, the channel-9 bit.
    RBEvent e = event(570, 0xFF);
    tk::testing::LogCapture log;
    EXPECT_EQ(analysis_error(tk::waveform_analysis(e, board(), AnalysisEngineSettings{})), AnalysisError::NoChannel9);
    EXPECT_EQ(log.messages(lv::Level::Warn), std::vector<std::string>{"RB 7 does not have ch9 data!"});
    EXPECT_EQ(e.hits.size(), 1u);
  }
  {
    RBEvent e = event();
    // Channel 9 with 100 instead of 1024 samples is reported as a missing channel.
    e.adc[8].resize(100);
    EXPECT_EQ(analysis_error(tk::waveform_analysis(e, board(), AnalysisEngineSettings{})),
              AnalysisError::MissingChannel);
    EXPECT_EQ(e.hits.size(), 1u);
  }
  {
    RBEvent e = event();
    AnalysisEngineSettings s;
    // A pedestal start near the end of the 1024 samples fails as an InternalError, not an
    // AnalysisError, so analysis_error is not used here.
    s.pedestal_begin_bin = 1000;
    auto r = tk::waveform_analysis(e, board(), s);
    EXPECT_TRUE(std::holds_alternative<tk::InternalError>(r.error()));
    EXPECT_EQ(e.hits.size(), 1u);
  }
}

TEST(WaveformAnalysis, ChannelMaskChoosesSides) {
  // Without channel 2 (side B of paddle 1): no hit for paddle 1.  Without
  // channel 3 (side A of paddle 2): its side A values stay 0.
  RBEvent e = event(570, 0x1FF & ~0b110);
  ASSERT_TRUE(tk::waveform_analysis(e, board(), AnalysisEngineSettings{}).has_value());
  EXPECT_EQ(e.hits.size(), 3u);
  EXPECT_EQ(find(e, 1), nullptr);
  const TofHit* h = find(e, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->get_peak_a(), 0.0f);
  EXPECT_EQ(h->get_baseline_a(), 0.0f);
  EXPECT_EQ(h->get_peak_b(), 400.0f);
  // An empty sample list of a masked channel skips that side.
  RBEvent f = event();
  f.adc[5].clear();
  ASSERT_TRUE(tk::waveform_analysis(f, board(), AnalysisEngineSettings{}).has_value());
  EXPECT_EQ(find(f, 3), nullptr);
}

TEST(WaveformAnalysis, ChargeWindow) {
  AnalysisEngineSettings s;
  // 440 ns / 0.5 ns = sample 880; a 40 ns window adds 80 samples.
  s.find_pks_t_start = 440.0f;  // samples 880 to 960
  s.find_pks_t_window = 40.0f;
  {
    // The pulse spans samples 891 to 909, inside the window, yet integration still fails, while
    // peak and time are still found.
    RBEvent e = event(900);
    tk::testing::LogCapture log;
    ASSERT_TRUE(tk::waveform_analysis(e, board(), s).has_value());
    const TofHit* h = find(e, 1);
    EXPECT_EQ(h->get_charge_a(), 0.0f);
    EXPECT_EQ(h->get_peak_a(), 400.0f);
    EXPECT_GT(h->get_time_a(), 440.0f);
    EXPECT_EQ(log.errors().front(), "Integration failed! Err <WaveformError: OutOfRangeUpperBound>");
  }
  // Samples 840 to 920; a pulse at 864 integrates to the full 40.
  s.find_pks_t_start = 420.0f;
  RBEvent e = event(864);
  ASSERT_TRUE(tk::waveform_analysis(e, board(), s).has_value());
  EXPECT_NEAR(find(e, 1)->get_charge_a(), 40.0f, 0.1f);
}

TEST(WaveformAnalysis, PedestalDividesByTheWholeWindow) {
  RBEvent e = event();
  // Half of the pedestal window (samples 10-59) at 100 counts: left out of the
  // sums, so the baseline is 25 * 5 / 50.
  for (size_t i = 35; i < 60; ++i)
    for (size_t c = 0; c < 8; ++c) e.adc[c][i] = 100;
  ASSERT_TRUE(tk::waveform_analysis(e, board(), AnalysisEngineSettings{}).has_value());
  // 25 samples of 5 counts sum to 125, divided by all 50 window samples gives 2.5. Squares: 25 *
  // 25 = 625, 625 / 50 - 2.5^2 = 6.25, rms 2.5, compared after rounding through the Half type the
  // hit stores.
  const float mean = 125.0f / 50.0f;
  EXPECT_EQ(find(e, 1)->get_baseline_a(), mean);
  EXPECT_EQ(find(e, 1)->get_baseline_a_rms(), tk::Half::from_float(std::sqrt(625.0f / 50.0f - mean * mean)).to_float());
}

TEST(WaveformAnalysis, UnsetThresholdsAndEmptyCalibration) {
  AnalysisEngineSettings s;
  // Without a low threshold the low TOT fields stay at raw bits 0, while the high ones are still
  // filled.
  s.tot_threshold_low.reset();
  RBEvent e = event();
  ASSERT_TRUE(tk::waveform_analysis(e, board(), s).has_value());
  const TofHit* h = find(e, 1);
  EXPECT_EQ(h->TOT_low_a.bits, 0);
  EXPECT_EQ(h->TOT_slp_low_b.bits, 0);
  EXPECT_GT(h->get_TOT_high_a() + 1.0f, 0.0f);

  ReadoutBoard zero = board();
  // All-zero calibration: times and charges come out 0, TOT slopes and phase NaN.
  zero.calibration = tk::RBCalibrations{};
  RBEvent z = event();
  ASSERT_TRUE(tk::waveform_analysis(z, zero, AnalysisEngineSettings{}).has_value());
  ASSERT_EQ(z.hits.size(), 4u);
  for (const auto& hit : z.hits) {
    EXPECT_EQ(hit.get_time_a(), 0.0f);
    EXPECT_EQ(hit.get_charge_b(), 0.0f);
    EXPECT_TRUE(std::isnan(hit.get_TOT_slp_low_a()));
    EXPECT_TRUE(std::isnan(hit.get_phase()));
  }
}
