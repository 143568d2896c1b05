/*
 * Waveform routines over parallel spans of voltages and times. They find the maximum in a window,
 * compute a constant-fraction time, search for threshold peaks, measure time over threshold,
 * interpolate a threshold crossing, and fit a sine at a fixed frequency. Index problems come back
 * as WaveformError, inconsistent inputs as InternalError, and diagnostics go to the log under one
 * target. cfd_simple builds on get_max_value_idx, and find_peaks turns time limits into sample
 * indices through bin_before. The functions share no state.
 */
#include "tof/algorithms.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "log.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::tof::algorithms";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Index of the first time strictly after `t`, minus one (-1 when the very
// first time is already later); nothing when no time is later.
std::optional<int64_t> bin_before(std::span<const float> times, float t) {
  // Linear scan in which the first later time wins. Times {0, 1, 2, 3} with t = 1.5 give 2 - 1 =
  // 1.
  for (size_t i = 0; i < times.size(); ++i)
    if (times[i] > t) return int64_t(i) - 1;
  return std::nullopt;
}

}  // namespace

// The window is values[start] to values[start + n - 1], and start + n must stay below size: size
// 10, start 2, n 8 fails. On a tie the earlier index is kept, because only a strictly greater
// value moves idx.
Result<size_t, WaveformError> get_max_value_idx(std::span<const float> values, size_t start, size_t n) {
  if (start >= values.size()) {
    log::error(kTarget, "Invalid value for start index {}", start);
    return unexpected(WaveformError::OutOfRangeLowerBound);
  }
  // start + n >= size without wrapping around.
  if (n >= values.size() - start) {
    log::error(kTarget, "Start index {} + n steps of {} is larger tan array size!", start, n);
    return unexpected(WaveformError::OutOfRangeUpperBound);
  }
  size_t idx = start;
  float max = values[start];
  for (size_t i = start + 1; i < start + n; ++i) {
    if (values[i] > max) {
      max = values[i];
      idx = i;
    }
  }
  log::trace(kTarget, "Got index {} for a max value of {}", idx, max);
  return idx;
}

Result<float, WaveformError> cfd_simple(std::span<const float> voltages, std::span<const float> times, size_t begin,
                                        size_t end, float fraction) {
  // The window is [begin, end); end - begin is its length.
  auto found = get_max_value_idx(voltages, begin, end - begin);
  if (!found) return unexpected(found.error());
  const size_t idx = *found;
  // The threshold is a third of fraction times the peak sample plus its left neighbour. Fraction
  // 0.2 with samples 30 and 60 gives |0.2 * 90 / 3| = 6; a peak at index 0 gives 0.
  const float sum = idx == 0 ? 0.0f : voltages[idx - 1] + voltages[idx];
  const float threshold = std::fabs(fraction * sum / 3.0f);
  log::trace(kTarget, "Calculated tmp threshold of {}", threshold);
  if (idx < begin) {
    log::error(kTarget, "The index {} is smaller than the beginning of the peak {}!", idx, begin);
    return unexpected(WaveformError::OutOfRangeLowerBound);
  }
  // The backward search below reads down to begin - 9, so begin must be at least 10.
  if (begin < 10) {
    log::debug(kTarget, "We require that the peak is at least 10 bins away from the start!");
    return unexpected(WaveformError::OutOfRangeLowerBound);
  }
  size_t c = voltages.size();
  // Walks k from idx down to begin - 9 inclusive and stops at the first |voltage| below the
  // threshold. When none is found, c stays at size() and the last time is returned.
  for (size_t k = idx + 1; k-- > begin - 9;) {
    if (std::fabs(voltages[k]) < threshold) {
      c = k;
      break;
    }
  }
  log::trace(kTarget, "Lo bin {} , start peak {}", c, begin);
  if (times.empty()) return kNaN;  // precondition of the caller; never read outside
  if (c >= times.size() - 1) return times.back();
  const float lo = std::fabs(voltages[c]);
  const float hi = std::fabs(voltages[c + 1]);
  if (lo == hi) return times[c];
  // Linear crossing between bins c and c + 1. With lo 2, hi 10, threshold 6 and times 5 and 6, the
  // result is 5 + 1 * 4 / 8 = 5.5.
  return times[c] + (times[c + 1] - times[c]) * (threshold - lo) / (hi - lo);
}

Result<std::vector<Peak>, WaveformError> find_peaks(std::span<const float> voltages, std::span<const float> times,
                                                    float t_start, float t_window, size_t min_peak_size,
                                                    float threshold, size_t max_peaks) {
  auto start = bin_before(times, t_start);
  if (!start) {
    log::debug(kTarget, "Did not find a bin corresponding to the given time {}!", t_start);
    return unexpected(WaveformError::TimesTooSmall);
  }
  int64_t start_bin = *start;
  // The start is clamped up to bin 10, so the first 10 bins are never searched.
  if (start_bin <= 10) {
    log::debug(kTarget, "We deliberatly do not search for peaks within the first 10 bins! Correcting..");
    start_bin = 10;
  }
  const float t_end = t_start + t_window;
  auto end = bin_before(times, t_end);
  if (!end) {
    log::debug(kTarget, "Did not find a bin corresponding to the given time {}!", t_end);
    return unexpected(WaveformError::TimesTooSmall);
  }
  const int64_t end_bin = *end;
  const auto n = int64_t(voltages.size());
  // An end index past the samples is refused before any voltage is read.
  if (end_bin > n) return unexpected(WaveformError::OutOfRangeUpperBound);

  std::vector<Peak> peaks;
  int64_t first = -1;
  // first is the first sample at or above the threshold in [start_bin, end_bin); with none, the
  // empty list is returned.
  for (int64_t k = start_bin; k < end_bin; ++k) {
    if (voltages[size_t(k)] >= threshold) {
      first = k;
      break;
    }
  }
  if (first < 0) return peaks;
  // The search keeps the window length but starts at first: start 10, end 50 and first 30 search
  // up to 70.
  const int64_t search_end = first + (end_bin - start_bin);
  if (search_end > n) return unexpected(WaveformError::OutOfRangeUpperBound);

  // Begins are kept signed: a begin before sample 0 is dropped below.
  std::vector<std::pair<int64_t, int64_t>> found;
  // A run never exceeds the number of samples, so larger sizes act alike.
  const auto mps = int64_t(std::min<size_t>(min_peak_size, voltages.size() + 1));
  // counter is the length of the current run at or above the threshold.
  int64_t counter = 0;
  int64_t begin = first;
  for (int64_t p = first; p < search_end; ++p) {
    bool closed = false;
    if (voltages[size_t(p)] >= threshold) {
      ++counter;
      // When the run reaches mps, begin is set mps + 1 samples back: mps 3 at p = 20 gives begin
      // 16.
      if (counter == mps) {
        begin = p - mps - 1;
      } else if (counter > mps) {
        // Once the run is longer than mps, a peak closes at p if no sample among the last mps
        // steps rose above its predecessor.
        bool rises = false;
        for (int64_t j = p; j > p - mps; --j) {
          if (voltages[size_t(j)] > voltages[size_t(j - 1)]) {
            rises = true;
            break;
          }
        }
        if (!rises) {
          found.emplace_back(begin, p);
          counter = 0;
          closed = true;
        }
      }
    } else {
      // Falling below the threshold closes only a run longer than mps; a run of exactly mps
      // samples is not recorded.
      if (counter > mps) {
        found.emplace_back(begin, p);
        closed = true;
      }
      counter = 0;
    }
    // max_peaks 0 means no limit. Otherwise the search stops once that many peaks are closed.
    if (closed && max_peaks != 0 && found.size() == max_peaks) break;
  }

  size_t removed = 0;
  for (const auto& [b, e] : found) {
    // Only ranges whose begin is in 0..1022 and whose end is at most 1023 become peaks; the rest
    // are counted for the debug line.
    if (b < 0 || b > 1022 || e > 1023) {
      ++removed;
      continue;
    }
    peaks.emplace_back(size_t(b), size_t(e));
  }
  if (removed > 0) log::debug(kTarget, "We removed {} pks because they had values outside of 0-{}!", removed, 1024);
  return peaks;
}

Result<std::pair<float, float>, InternalError> time_over_threshold(std::span<const float> voltages,
                                                                   std::span<const float> times, float threshold) {
  const size_t n = voltages.size();
  // With fewer than two samples, the result is zero time and a NaN slope.
  if (n < 2) return std::pair{0.0f, kNaN};
  if (times.size() < n)
    return unexpected(InternalError{format("time_over_threshold: {} times for {} voltages", times.size(), n)});
  float tot = 0.0f;
  // Each sample above the threshold adds the step before it: 4 such samples at a 0.5 step give
  // 2.0.
  for (size_t i = 1; i < n; ++i)
    if (voltages[i] > threshold) tot += times[i] - times[i - 1];
  float lo_v = -1.0f, lo_t = -1.0f, up_v = -1.0f, up_t = -1.0f;
  // Takes the samples two before and two after the first sample above the threshold in [2, n - 3].
  // The second result is the slope between them; with no such sample, the -1 sentinels give 0/0,
  // which is NaN.
  for (size_t i = 2; i + 2 < n; ++i) {
    if (!(voltages[i] > threshold)) continue;
    if (lo_v < 0.0f) {
      lo_v = voltages[i - 2];
      lo_t = times[i - 2];
    }
    if (up_v < 0.0f) {
      up_v = voltages[i + 2];
      up_t = times[i + 2];
    }
  }
  return std::pair{tot, (up_v - lo_v) / (up_t - lo_t)};
}

Result<float, AlgoError> interpolate_time(std::span<const float> voltages, std::span<const float> nanoseconds,
                                          float threshold, size_t idx, size_t size) {
  const size_t nv = voltages.size();
  const size_t nt = nanoseconds.size();
  // idx must index a time before anything else is checked.
  if (idx >= nt) return unexpected(AlgoError(WaveformError::OutOfRangeUpperBound));  // idx + 1 > nt
  auto broken = [&](std::string_view what) {
    return unexpected(AlgoError(InternalError{format("interpolate_time: {} (idx {}, size {}, {} voltages, {} times)",
                                                     what, idx, size, nv, nt)}));
  };
  if (idx >= nv) return broken("index beyond the voltages");
  if (size == 1 && idx + 1 >= nv) return broken("index beyond the voltages");
  // For a window, bins idx to idx + size - 1 must lie within the voltages; size 1 needs idx + 1.
  if (size >= 2 && size - 1 >= nv - idx) return broken("window beyond the voltages");

  // Magnitudes are compared, so negative pulses cross the same way as positive ones.
  const float t = std::fabs(threshold);
  float lo = std::fabs(voltages[idx]);
  float hi = 0.0f;
  size_t k = idx;
  if (size == 1) {
    hi = std::fabs(voltages[idx + 1]);
  } else if (size >= 2) {
    bool stopped = false;
    // Checks the pairs (k, k + 1) for k from idx to idx + size - 2 and stops at the first pair
    // with both values at or above t. idx 5 with size 4 checks k = 5, 6, 7.
    for (k = idx; k + 2 <= idx + size; ++k) {
      hi = std::fabs(voltages[k + 1]);
      if (lo >= t && hi >= t) {
        stopped = true;
        break;
      }
      lo = hi;
    }
    // With no such pair, lo equals hi, so the time of bin idx is returned.
    if (!stopped) {
      k = idx;
      lo = hi = std::fabs(voltages[idx + size - 1]);
    }
  }
  // The search may stop at a bin beyond a shorter list of times.
  if (k >= nt) return broken("bin beyond the times");
  if (lo == hi) return nanoseconds[k];
  // In a window search, lo above t means the stop pair is already past the threshold, so the bin's
  // own time is returned.
  if (size != 1 && lo > t) return nanoseconds[k];
  if (k + 1 >= nt) return broken("interpolation beyond the times");
  // Linear crossing of t between bins k and k + 1, as in cfd_simple.
  return nanoseconds[k] + (nanoseconds[k + 1] - nanoseconds[k]) * (t - lo) / (hi - lo);
}

Result<std::array<float, 3>, InternalError> fit_sine_simple(std::span<const float> xs, std::span<const float> ys) {
  if (xs.size() < kSineFitEnd || ys.size() < kSineFitEnd)
    return unexpected(InternalError{format("fit_sine_simple needs {} samples, got {} times and {} values",
                                           kSineFitEnd, xs.size(), ys.size())});
  constexpr float omega = 0.12566371f;  // 2 pi x 0.02 GHz
  float ss = 0.0f, cc = 0.0f, sc = 0.0f, s1 = 0.0f, c1 = 0.0f, y1 = 0.0f, sy = 0.0f, cy = 0.0f;
  const float count = 900.0f;
  // Accumulates least-squares sums for y = a sin + b cos + c over samples 20 to kSineFitEnd - 1.
  for (size_t i = 20; i < kSineFitEnd; ++i) {
    const float s = std::sin(omega * xs[i]);
    const float co = std::cos(omega * xs[i]);
    const float y = ys[i];
    ss += s * s;
    cc += co * co;
    sc += s * co;
    s1 += s;
    c1 += co;
    y1 += y;
    sy += s * y;
    cy += co * y;
  }
  // Normal equations M (a, b, c) = r, M symmetric, solved by adj(M) / det(M).
  const float m11 = ss, m12 = sc, m13 = s1, m22 = cc, m23 = c1, m33 = count;
  // Cofactors of the symmetric matrix; only the first two components, a and b, are solved.
  const float a11 = m22 * m33 - m23 * m23;
  const float a12 = m13 * m23 - m12 * m33;
  const float a13 = m12 * m23 - m13 * m22;
  const float a22 = m11 * m33 - m13 * m13;
  const float a23 = m12 * m13 - m11 * m23;
  const float det = m11 * a11 + m12 * a12 + m13 * a13;
  const float a = (a11 * sy + a12 * cy + a13 * y1) / det;
  const float b = (a12 * sy + a22 * cy + a23 * y1) / det;
  // Returns the amplitude, the fixed frequency and the phase: a = 3 and b = 4 give an amplitude of
  // 5.
  return std::array<float, 3>{std::sqrt(a * a + b * b), 0.02f, std::atan2(b, a)};
}

}  // namespace tk
