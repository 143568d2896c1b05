#pragma once
// Numerical routines on one calibrated readout-board waveform: voltages in
// millivolts and times in nanoseconds, one per sample.  Pure functions in
// single precision; indices are checked against the lengths given.
//
// Routines with a precondition that no check of theirs reports as a
// WaveformError (an index their caller must keep in range) return an
// InternalError for a breach instead of reading outside the sequences.
#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "errors.hpp"

namespace tk {

using Peak = std::pair<size_t, size_t>;  // (begin, end) sample indices

// A routine's failure: a WaveformError result or a broken precondition.
using AlgoError = std::variant<WaveformError, InternalError>;

// Index of the first maximum of values[start, start + n).
Result<size_t, WaveformError> get_max_value_idx(std::span<const float> values, size_t start, size_t n);

// Constant-fraction time of the peak [begin, end).  `times` must not be empty.
Result<float, WaveformError> cfd_simple(std::span<const float> voltages, std::span<const float> times, size_t begin,
                                        size_t end, float fraction);

// Peaks (begin, end) inside the time window [t_start, t_start + t_window).
Result<std::vector<Peak>, WaveformError> find_peaks(std::span<const float> voltages, std::span<const float> times,
                                                    float t_start, float t_window, size_t min_peak_size,
                                                    float threshold, size_t max_peaks);

// (time over threshold, slope of the leading edge); needs at least as many
// times as voltages.
Result<std::pair<float, float>, InternalError> time_over_threshold(std::span<const float> voltages,
                                                                   std::span<const float> times, float threshold);

// Threshold-crossing time inside the samples idx .. idx + size.
Result<float, AlgoError> interpolate_time(std::span<const float> voltages, std::span<const float> nanoseconds,
                                          float threshold, size_t idx, size_t size);

// Least-squares fit of a 20 MHz sine to samples 20 to 919:
// (amplitude, frequency in GHz, phase in radians).  Needs 920 samples.
inline constexpr size_t kSineFitEnd = 920;
Result<std::array<float, 3>, InternalError> fit_sine_simple(std::span<const float> xs, std::span<const float> ys);

}  // namespace tk
