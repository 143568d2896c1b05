#include "tof/algorithms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "log_capture.hpp"

using tk::WaveformError;
using tk::testing::LogCapture;
namespace lv = tk::log;

namespace {

std::vector<float> ramp_times(size_t n, float step = 1.0f) {
  std::vector<float> t(n);
  for (size_t i = 0; i < n; ++i) t[i] = float(i) * step;
  return t;
}

}  // namespace

TEST(Algorithms, MaxValueIdxWindows) {
  const std::vector<float> v{1.0f, 5.0f, 5.0f, 2.0f};
  EXPECT_EQ(tk::get_max_value_idx(v, 0, 3).value(), 1u);  // first of equal maxima
  EXPECT_EQ(tk::get_max_value_idx(v, 2, 0).value(), 2u);  // n = 0 gives start
  {
    LogCapture log;
    EXPECT_EQ(tk::get_max_value_idx(v, 0, 4).error(), WaveformError::OutOfRangeUpperBound);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Start index 0 + n steps of 4 is larger tan array size!"});
  }
  {
    LogCapture log;
    EXPECT_EQ(tk::get_max_value_idx(v, 4, 0).error(), WaveformError::OutOfRangeLowerBound);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Invalid value for start index 4"});
  }
  // No wrap-around of start + n.
  EXPECT_EQ(tk::get_max_value_idx(v, 1, SIZE_MAX).error(), WaveformError::OutOfRangeUpperBound);
  // A NaN never wins, and a NaN at start is never replaced.
  const std::vector<float> nan_first{NAN, 3.0f, 4.0f, 0.0f};
  EXPECT_EQ(tk::get_max_value_idx(nan_first, 0, 3).value(), 0u);
  const std::vector<float> nan_mid{1.0f, NAN, 0.5f, 0.0f};
  EXPECT_EQ(tk::get_max_value_idx(nan_mid, 0, 3).value(), 0u);
}

TEST(Algorithms, CfdSimple) {
  auto t = ramp_times(64);
  std::vector<float> v(64, 0.0f);
  // Peak maximum of 30 at the window's first sample, preceded by 30:
  // threshold 0.2 * 60 / 3 = 4.
  v[27] = 1.0f;
  v[28] = 30.0f;
  v[29] = 30.0f;
  v[30] = 10.0f;
  // Walk back from 29: first |v| < 4 is sample 27; crossing between 27 and 28.
  const float expect = 27.0f + (28.0f - 27.0f) * (4.0f - 1.0f) / (30.0f - 1.0f);
  EXPECT_EQ(tk::cfd_simple(v, t, 29, 40, 0.2f).value(), expect);
  {
    LogCapture log;
    EXPECT_EQ(tk::cfd_simple(v, t, 9, 40, 0.2f).error(), WaveformError::OutOfRangeLowerBound);
    EXPECT_EQ(log.messages(lv::Level::Debug),
              std::vector<std::string>{"We require that the peak is at least 10 bins away from the start!"});
  }
  // Everything from the maximum back to begin - 9 at or above threshold: the last time.
  std::vector<float> flat(64, 50.0f);
  flat[30] = 60.0f;
  EXPECT_EQ(tk::cfd_simple(flat, t, 20, 40, 0.2f).value(), t.back());
  // The first of equal maxima: threshold from samples 28 and 29.
  std::vector<float> eq(64, 0.0f);
  eq[29] = 30.0f;
  eq[30] = 30.0f;
  EXPECT_EQ(tk::cfd_simple(eq, t, 20, 40, 0.2f).value(), 28.0f + 1.0f * (2.0f - 0.0f) / (30.0f - 0.0f));
  // The maximum search's failure passes through.
  EXPECT_EQ(tk::cfd_simple(v, t, 20, 64, 0.2f).error(), WaveformError::OutOfRangeUpperBound);
}

TEST(Algorithms, FindPeaksWindow) {
  auto t = ramp_times(1024);
  std::vector<float> v(1024, 0.0f);
  {
    LogCapture log;
    EXPECT_TRUE(tk::find_peaks(v, t, 5.0f, 100.0f, 3, 10.0f, 5).value().empty());
    auto d = log.messages(lv::Level::Debug);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], "We deliberatly do not search for peaks within the first 10 bins! Correcting..");
  }
  {
    LogCapture log;
    EXPECT_EQ(tk::find_peaks(v, t, 2000.0f, 10.0f, 3, 10.0f, 5).error(), WaveformError::TimesTooSmall);
    EXPECT_EQ(log.messages(lv::Level::Debug),
              std::vector<std::string>{"Did not find a bin corresponding to the given time 2000!"});
  }
  // Pulses outside the window are not seen.
  for (size_t i = 500; i < 520; ++i) v[i] = 50.0f;
  EXPECT_TRUE(tk::find_peaks(v, t, 100.0f, 50.0f, 3, 10.0f, 5).value().empty());
  // A window of 820 samples whose first crossing is at 300 runs past the end.
  std::vector<float> late(1024, 0.0f);
  late[300] = 20.0f;
  EXPECT_EQ(tk::find_peaks(late, t, 20.0f, 820.0f, 3, 10.0f, 5).error(), WaveformError::OutOfRangeUpperBound);
}

struct PeakCase {
  const char* name;
  std::vector<std::pair<size_t, float>> samples;  // index, voltage (else 0)
  size_t min_peak_size;
  size_t max_peaks;
  std::vector<tk::Peak> expected;
};

class FindPeaksRuns : public ::testing::TestWithParam<PeakCase> {};

TEST_P(FindPeaksRuns, Peaks) {
  const auto& c = GetParam();
  auto t = ramp_times(1024);
  std::vector<float> v(1024, 0.0f);
  for (auto [i, x] : c.samples) v[i] = x;
  auto r = tk::find_peaks(v, t, 50.5f, 200.0f, c.min_peak_size, 10.0f, c.max_peaks);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, FindPeaksRuns,
    ::testing::Values(
        PeakCase{"run_of_three_gives_none", {{100, 20.0f}, {101, 30.0f}, {102, 40.0f}}, 3, 5, {}},
        PeakCase{"four_rising_then_below", {{100, 20.0f}, {101, 30.0f}, {102, 40.0f}, {103, 50.0f}}, 3, 5, {{98, 104}}},
        // Rises to 50 at 103, falls for three samples still above threshold: closed at 106.
        PeakCase{"closed_on_falling_edge",
                 {{100, 20.0f}, {101, 30.0f}, {102, 40.0f}, {103, 50.0f}, {104, 45.0f}, {105, 40.0f}, {106, 35.0f},
                  {107, 30.0f}},
                 3, 5, {{98, 106}}},
        PeakCase{"max_peaks_one",
                 {{100, 20.0f}, {101, 30.0f}, {102, 40.0f}, {103, 50.0f}, {120, 20.0f}, {121, 30.0f}, {122, 40.0f},
                  {123, 50.0f}},
                 3, 1, {{98, 104}}},
        PeakCase{"max_peaks_zero_no_limit",
                 {{100, 20.0f}, {101, 30.0f}, {102, 40.0f}, {103, 50.0f}, {120, 20.0f}, {121, 30.0f}, {122, 40.0f},
                  {123, 50.0f}},
                 3, 0, {{98, 104}, {118, 124}}},
        PeakCase{"min_size_beyond_any_run", {{100, 20.0f}, {101, 30.0f}, {102, 40.0f}, {103, 50.0f}}, SIZE_MAX, 0, {}},
        PeakCase{"min_size_zero_every_sample", {{100, 20.0f}, {101, 30.0f}}, 0, 0, {{100, 100}, {100, 101}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Algorithms, FindPeaksRemovesBeyondLastSample) {
  // On a longer waveform a peak ending after 1023 is removed; one ending at 1023 stays.
  auto t = ramp_times(1100);
  std::vector<float> v(1100, 0.0f);
  for (size_t i = 1015; i < 1019; ++i) v[i] = 20.0f + float(i - 1015);  // closes at 1019 (below)
  for (size_t i = 1025; i < 1029; ++i) v[i] = 20.0f + float(i - 1025);  // closes at 1029
  LogCapture log;
  auto r = tk::find_peaks(v, t, 1000.5f, 60.0f, 3, 10.0f, 0);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<tk::Peak>{{1013, 1019}}));
  EXPECT_EQ(log.messages(lv::Level::Debug),
            std::vector<std::string>{"We removed 1 pks because they had values outside of 0-1024!"});

  std::vector<float> w(1100, 0.0f);
  for (size_t i = 1019; i < 1023; ++i) w[i] = 20.0f + float(i - 1019);
  EXPECT_EQ(tk::find_peaks(w, t, 1000.5f, 60.0f, 3, 10.0f, 0).value(), (std::vector<tk::Peak>{{1017, 1023}}));
}

TEST(Algorithms, TimeOverThreshold) {
  auto t = ramp_times(10, 0.5f);
  std::vector<float> all(10, 100.0f);
  auto [tot, slope] = tk::time_over_threshold(all, t, 10.0f).value();
  EXPECT_EQ(tot, t[9] - t[0]);
  EXPECT_EQ(slope, 0.0f);  // flat: equal voltages at i-2 and i+2
  std::vector<float> none(10, 0.0f);
  auto [tot0, slope0] = tk::time_over_threshold(none, t, 10.0f).value();
  EXPECT_EQ(tot0, 0.0f);
  EXPECT_TRUE(std::isnan(slope0));
  auto [tot1, slope1] = tk::time_over_threshold(std::vector<float>{50.0f}, t, 10.0f).value();
  EXPECT_EQ(tot1, 0.0f);
  EXPECT_TRUE(std::isnan(slope1));
  auto two = tk::time_over_threshold(std::vector<float>{50.0f, 50.0f}, t, 10.0f).value();
  EXPECT_EQ(two.first, 0.5f);
  EXPECT_TRUE(std::isnan(two.second));
  // Rising edge: first sample above threshold at 4, slope from samples 2 and 6.
  std::vector<float> edge{0.0f, 0.0f, 5.0f, 8.0f, 20.0f, 30.0f, 40.0f, 30.0f, 5.0f, 0.0f};
  auto [tot2, slope2] = tk::time_over_threshold(edge, t, 10.0f).value();
  EXPECT_EQ(tot2, 4 * 0.5f);
  EXPECT_EQ(slope2, (40.0f - 5.0f) / (3.0f - 1.0f));
  EXPECT_FALSE(tk::time_over_threshold(all, ramp_times(5), 10.0f).has_value());  // too few times
}

TEST(Algorithms, InterpolateTime) {
  const std::vector<float> ns{100.0f, 102.0f, 104.0f, 106.0f};
  const std::vector<float> pair{10.0f, 30.0f, 0.0f, 0.0f};
  EXPECT_EQ(tk::interpolate_time(pair, ns, -20.0f, 0, 1).value(), 101.0f);
  const std::vector<float> v{10.0f, 30.0f, 50.0f, 70.0f};
  // size 0: hi = 0, lo = 10 < 20: interpolation towards 0.
  EXPECT_EQ(tk::interpolate_time(v, ns, 20.0f, 0, 0).value(), 100.0f + 2.0f * (20.0f - 10.0f) / (0.0f - 10.0f));
  // size 3: stops at k = 1 (30 and 50 both >= 20), lo 30 > t: the bin's time.
  EXPECT_EQ(tk::interpolate_time(v, ns, 20.0f, 0, 3).value(), 102.0f);
  // Never stops: back to idx with lo = hi = |v[idx + size - 1]|.
  EXPECT_EQ(tk::interpolate_time(v, ns, 100.0f, 0, 3).value(), 100.0f);
  auto beyond = tk::interpolate_time(v, ns, 20.0f, 4, 1);
  EXPECT_EQ(std::get<WaveformError>(beyond.error()), WaveformError::OutOfRangeUpperBound);
  auto broken = tk::interpolate_time(v, ns, 20.0f, 3, 1);  // needs v[4]
  EXPECT_TRUE(std::holds_alternative<tk::InternalError>(broken.error()));
  // Fewer times than voltages: a search that stops (or a crossing found)
  // beyond the last time is refused, never read.
  const std::vector<float> two_times{100.0f, 102.0f};
  const std::vector<float> late{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 30.0f, 30.0f, 30.0f};
  for (size_t size : {size_t(7), size_t(8)}) {
    auto r = tk::interpolate_time(late, two_times, 20.0f, 0, size);
    ASSERT_FALSE(r.has_value()) << size;
    EXPECT_TRUE(std::holds_alternative<tk::InternalError>(r.error())) << size;
  }
  // A search that never stops falls back to idx, which lies within the times.
  EXPECT_EQ(tk::interpolate_time(std::vector<float>(8, 0.0f), two_times, 20.0f, 0, 7).value(), 100.0f);
}

TEST(Algorithms, FitSineSimple) {
  constexpr float omega = 0.12566371f;
  auto xs = ramp_times(1024, 0.5f);
  std::vector<float> ys(1024);
  for (size_t i = 0; i < 1024; ++i) ys[i] = 5.0f * std::sin(omega * xs[i] + 0.5f) + 3.0f;
  auto fit = tk::fit_sine_simple(xs, ys).value();
  EXPECT_NEAR(fit[0], 5.0f, 1e-2f);
  EXPECT_EQ(fit[1], 0.02f);
  EXPECT_NEAR(fit[2], 0.5f, 1e-2f);
  xs.resize(919);
  EXPECT_FALSE(tk::fit_sine_simple(xs, ys).has_value());
}
