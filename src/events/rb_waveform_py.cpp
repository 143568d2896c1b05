// Python face of RBWaveform (submodule events).
#include "calibration/tof.hpp"
#include "events/rb_waveform.hpp"
#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "python/record.hpp"
#include "python/unpack.hpp"

namespace py = tk::py;
using tk::RBWaveform;

namespace {

// Before calibration the voltage and time arrays are empty; decoding fills only adc_a and adc_b.
py::NdArray<uint16_t> adc_a(const RBWaveform& w) { return py::ndarray(w.adc_a); }
py::NdArray<uint16_t> adc_b(const RBWaveform& w) { return py::ndarray(w.adc_b); }
py::NdArray<float> voltages_a(const RBWaveform& w) { return py::ndarray(w.voltages_a); }
py::NdArray<float> voltages_b(const RBWaveform& w) { return py::ndarray(w.voltages_b); }
py::NdArray<float> times_a(const RBWaveform& w) { return py::ndarray(w.times_a); }
py::NdArray<float> times_b(const RBWaveform& w) { return py::ndarray(w.times_b); }

// Takes the waveform by non-const reference so the call fills the bound object's voltages and
// times. A calibration for another board comes back as WrongBoardId with nothing changed.
tk::Result<void, tk::CalibrationError> calibrate(RBWaveform& w, const tk::RBCalibrations& cali) {
  return w.calibrate(cali);
}

}  // namespace

// Charges and peak guesses are getters that are recomputed from the calibrated voltages and times
// on each access, so before calibrate they read 0 and −1000. subtract_pedestals and
// apply_spike_filter are bound directly and change the waveform in place. paddle_id is not part of
// the byte record, so a waveform unpacked from bytes reads 0 until something sets it. The
// time-over-threshold methods sum time intervals, and likewise read 0 before calibration.
TK_PY_CLASS(RBWaveform, "RBWaveform",
            "Waveform container for Tof waveforms\nThis holds the waveforms for both \npaddle ends. Fields are "
            "available to \nhold calibrated waveforms, however,\nonly adc will be saved to disk.",
            py::constructor<RBWaveform>(), py::record_interface<RBWaveform, py::ReprStyle::PyWrapper>(),
            py::method<&calibrate>("calibrate", "(cali)",
                                   "Apply the readoutboard calibration to convert adc/bins\nto millivolts and "
                                   "nanoseconds"),
            py::method<&RBWaveform::subtract_pedestals>("subtract_pedestals", "()", ""),
            py::method<&RBWaveform::apply_spike_filter>("apply_spike_filter", "()", ""),
            py::method<&RBWaveform::get_tot_a>("get_tot_a", "(threshold)",
                                               "Time over threshold - waveform needs to be \ncalibrated. \nPaddle "
                                               "end A\n\n# Arguments:\n  * threshold : value in mV"),
            py::method<&RBWaveform::get_tot_b>("get_tot_b", "(threshold)",
                                               "Time over threshold - waveform needs to be \ncalibrated. \nPaddle "
                                               "end B\n\n# Arguments:\n  * threshold : value in mV"),
            py::getter<&RBWaveform::event_id>("event_id", ""), py::getter<&RBWaveform::rb_id>("rb_id", ""),
            py::getter<&RBWaveform::rb_channel_a>("rb_channel_a", ""),
            py::getter<&RBWaveform::rb_channel_b>("rb_channel_b", ""),
            py::getter<&RBWaveform::stop_cell>("stop_cell", ""),
            py::getter<&RBWaveform::paddle_id>("paddle_id", "Paddle ID of this wveform (1-160)"),
            py::getter<&adc_a>("adc_a", ""), py::getter<&adc_b>("adc_b", ""),
            py::getter<&voltages_a>("voltages_a", ""), py::getter<&voltages_b>("voltages_b", ""),
            py::getter<&times_a>("times_a", ""), py::getter<&times_b>("times_b", ""),
            py::getter<&RBWaveform::charge_a_trap>("charge_a_trap", ""),
            py::getter<&RBWaveform::charge_b_trap>("charge_b_trap", ""),
            py::getter<&RBWaveform::charge_a_below_500_trap>("charge_a_below_500_trap", ""),
            py::getter<&RBWaveform::charge_b_below_500_trap>("charge_b_below_500_trap", ""),
            py::getter<&RBWaveform::max_peak_a_guess>("max_peak_a_guess", ""),
            py::getter<&RBWaveform::max_peak_b_guess>("max_peak_b_guess", ""));

TK_PY_UNPACK_ROW(tk::TofPacketType::RBWaveform, RBWaveform);
