// Module functions of `algo`: three waveform routines on numpy float32 arrays.
#include <tuple>

#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "tof/algorithms.hpp"

namespace py = tk::py;

namespace {

// Unwraps a result whose error may be either kind: a WaveformError goes to raise_error as a value
// error, and the InternalError alternative is thrown as py::InternalError with its message.
template <class T>
T value_or_raise(tk::Result<T, tk::AlgoError> r) {
  if (r) return *r;
  if (const auto* w = std::get_if<tk::WaveformError>(&r.error())) py::raise_error(py::Err::Value, *w);
  throw py::InternalError(std::get<tk::InternalError>(r.error()).message);
}

// Same unwrapping for routines whose only failure is an InternalError, such as a broken
// precondition.
template <class T>
T value_or_internal(tk::Result<T, tk::InternalError> r) {
  if (!r) throw py::InternalError(r.error().message);
  return *r;
}

// Unlike the other two wrappers, this returns the Result itself rather than unwrapping it; the
// 64-bit indices are converted to size_t before get_max_value_idx checks them.
tk::Result<size_t, tk::WaveformError> max_value_idx(const py::Array1D<float>& value, uint64_t start_idx,
                                                    uint64_t n_idx) {
  return tk::get_max_value_idx(value.data, size_t(start_idx), size_t(n_idx));
}

float interpolate(const py::Array1D<float>& voltages, const py::Array1D<float>& nanoseconds, float threshold,
                  uint64_t idx, uint64_t size) {
  return value_or_raise(tk::interpolate_time(voltages.data, nanoseconds.data, threshold, size_t(idx), size_t(size)));
}

// fit_sine_simple needs kSineFitEnd (920) samples, and a shorter array comes back as an
// InternalError. The three-float array is repacked as (amplitude, frequency, phase).
std::tuple<float, float, float> sine_fit(const py::Array1D<float>& xs, const py::Array1D<float>& ys) {
  auto fit = value_or_internal(tk::fit_sine_simple(xs.data, ys.data));
  return {fit[0], fit[1], fit[2]};
}

}  // namespace

// Registers the three wrappers in module algo under the C++ routine names; only interpolate_time
// gets a docstring.
TK_PY_FUNCTIONS(algo,
    py::function<&max_value_idx>("get_max_value_idx", "(value, start_idx, n_idx)", nullptr),
    py::function<&interpolate>("interpolate_time", "(voltages, nanoseconds, threshold, idx, size)",
        "Linear interpolation of the time within a single bin of a TOF waveform\n\n"
        "Returns the time (ns) at which the voltages cross the threshold, searched from\n"
        "sample `idx` over `size` samples."),
    py::function<&sine_fit>("fit_sine_simple", "(xs, ys)", nullptr));
