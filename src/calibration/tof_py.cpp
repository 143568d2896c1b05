// Python faces of RBCalibrations (submodule calibration) and of the two
// flight forms (in no module; met only as arguments and return values).
#include "calibration/tof.hpp"
#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using tk::RBCalibrationFlightT;
using tk::RBCalibrationFlightV;
using tk::RBCalibrations;

namespace {

// Flattens the table row by row into a 9 x 1024 array, so row r of the array belongs to channel r
// + 1, as in the table.
py::NdArray<float> table(const tk::CalibrationTable& t) {
  std::vector<float> flat;
  flat.reserve(tk::NCHAN * tk::NWORDS);
  for (const auto& row : t) flat.insert(flat.end(), row.begin(), row.end());
  return py::ndarray(std::move(flat), {Py_ssize_t(tk::NCHAN), Py_ssize_t(tk::NWORDS)});
}

py::NdArray<float> v_offsets(const RBCalibrations& c) { return table(c.v_offsets); }
py::NdArray<float> v_dips(const RBCalibrations& c) { return table(c.v_dips); }
py::NdArray<float> v_inc(const RBCalibrations& c) { return table(c.v_inc); }
py::NdArray<float> tbin(const RBCalibrations& c) { return table(c.tbin); }
// Each of these three returns its own copy of the event list, so changes on the Python side do not
// reach the calibration.
std::vector<tk::RBEvent> vcal_data(const RBCalibrations& c) { return c.vcal_data; }
std::vector<tk::RBEvent> tcal_data(const RBCalibrations& c) { return c.tcal_data; }
std::vector<tk::RBEvent> noi_data(const RBCalibrations& c) { return c.noi_data; }

// Writes into a fresh 1024-float buffer. If apply_vcal refuses the call (bad channel, or an adc
// length other than 1024, because the lengths must match), the caller gets 1024 zeros.
py::NdArray<float> voltages(const RBCalibrations& c, uint32_t channel, uint32_t stop_cell,
                            const py::Array1D<uint16_t>& adc) {
  std::vector<float> out(tk::NWORDS, 0.0f);
  c.apply_vcal(channel, stop_cell, adc.data, out);
  return py::ndarray(std::move(out));
}

// Starts from all zeros, so element 0 is 0 and element i is the sum of the first i cell widths
// counted from the stop cell. A refused channel leaves all zeros.
py::NdArray<float> nanoseconds(const RBCalibrations& c, uint32_t channel, uint32_t stop_cell) {
  std::vector<float> out(tk::NWORDS, 0.0f);
  c.apply_tcal(channel, stop_cell, out);
  return py::ndarray(std::move(out));
}

// An omitted or None discard_data means true, so the event lists are dropped unless the caller
// asks to keep them.
RBCalibrations from_file(std::string filename, std::optional<bool> discard_data) {
  auto cal = RBCalibrations::read_from_file(filename, discard_data.value_or(true));
  // The error's text is the decoding error's name when one exists, and otherwise the reader's
  // message.
  if (!cal) py::value_error(cal.error().text());
  return std::move(*cal);
}

// Takes both forms by value and hands them on, returning the match failure as a result rather than
// raising here.
tk::Result<RBCalibrations, tk::CalibrationError> assemble(RBCalibrationFlightT fcal_t, RBCalibrationFlightV fcal_v) {
  return RBCalibrations::assemble_from_flightcal(fcal_t, fcal_v);
}

// The flight forms' per-channel rows: channels 1-9.
template <auto Getter, class T>
py::NdArray<float> row(const T& f, uint8_t channel) {
  // Calls the given member getter on `f`. The uint8_t channel widens to the getter's unsigned, so
  // only values 1-9 give a row.
  auto r = (f.*Getter)(channel);
  // Reached for channel 0 and channels above 9; the message text does not change with the value.
  if (!r) py::value_error("Channel must be > 0 and < 9");
  return py::ndarray(std::move(*r));
}

}  // namespace

// Exposes the tables as 9 x 1024 float arrays, the event lists as copies, the two apply methods,
// the self-checks and two static builders. No constructor is listed, unlike the flight forms
// below.
TK_PY_CLASS(RBCalibrations, "RBCalibrations", "",
            py::record_interface<RBCalibrations, py::ReprStyle::PyWrapper>(),
            py::getter<&RBCalibrations::rb_id>("rb_id", ""), py::getter<&RBCalibrations::d_v>("d_v", ""),
            py::getter<&vcal_data>("vcal_data", ""), py::getter<&tcal_data>("tcal_data", ""),
            py::getter<&noi_data>("noi_data", ""), py::getter<&v_offsets>("v_offsets", ""),
            py::getter<&v_dips>("v_dips", ""), py::getter<&v_inc>("v_inc", ""), py::getter<&tbin>("tbin", ""),
            py::method<&voltages>("voltages", "(channel, stop_cell, adc)",
                                  "Apply the voltage calibration to a single channel \n\n# Arguments:\n\n"
                                  "* channel   : Channel id 1-9\n* stop_cell : This channels stop cell \n"
                                  "* adc       : Uncalibrated adc values"),
            py::method<&nanoseconds>("nanoseconds", "(channel, stop_cell)",
                                     "Apply the timing calibration to a single channel \n\n# Arguments:\n\n"
                                     "* channel   : Channel id 1-9\n* stop_cell : This channels stop cell "),
            py::method<&RBCalibrations::passes_timing_checks>("passes_timing_checks", "()", ""),
            py::method<&RBCalibrations::passes_voltage_checks>("passes_voltage_checks", "()", ""),
            py::method<&RBCalibrations::check>("check", "()", ""),
            py::static_method<&from_file>("from_file", "(filename, discard_data=True)",
                                          "Load the calibration from a file with a \nTofPacket of type "
                                          "RBCalibration in it\n\n# Arguments:\n\n* filename     : File with a "
                                          "TofPacket of type RBCalibration in it\n* discard_data : Throw away "
                                          "event data after loading"),
            py::static_method<&assemble>("assemble_from_flightcal", "(fcal_t, fcal_v)",
                                         "Re-assemble a RBCalibration from chopped up parts"));

// Read-only properties and per-channel rows for the voltage flight form; each row method raises
// through `row` for a channel outside 1-9.
TK_PY_CLASS(RBCalibrationFlightV, "RBCalibrationFlightV", "", py::constructor<RBCalibrationFlightV>(),
            py::record_interface<RBCalibrationFlightV, py::ReprStyle::PyWrapper>(),
            py::getter<&RBCalibrationFlightV::rb_id>("rb_id", ""),
            py::getter<&RBCalibrationFlightV::d_v>("d_v", ""),
            py::getter<&RBCalibrationFlightV::timestamp>("timestamp", ""),
            py::method<&row<&RBCalibrationFlightV::get_v_offsets, RBCalibrationFlightV>>("get_v_offsets",
                                                                                       "(channel)", ""),
            py::method<&row<&RBCalibrationFlightV::get_v_dips, RBCalibrationFlightV>>("get_v_dips", "(channel)", ""),
            py::method<&row<&RBCalibrationFlightV::get_v_inc, RBCalibrationFlightV>>("get_v_inc", "(channel)", ""));

// The timing flight form exposes only board id, time stamp and the per-channel time bins.
TK_PY_CLASS(RBCalibrationFlightT, "RBCalibrationFlightT", "smaller packet to bring through the kmu",
            py::constructor<RBCalibrationFlightT>(),
            py::record_interface<RBCalibrationFlightT, py::ReprStyle::PyWrapper>(),
            py::getter<&RBCalibrationFlightT::rb_id>("rb_id", ""),
            py::getter<&RBCalibrationFlightT::timestamp>("timestamp", ""),
            py::method<&row<&RBCalibrationFlightT::get_tbins, RBCalibrationFlightT>>("get_tbins", "(channel)", ""));
