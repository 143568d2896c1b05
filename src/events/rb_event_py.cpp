// Python face of RBEvent (submodule events).
#include "events/rb_event.hpp"
#include "python/bind.hpp"
#include "python/numpy.hpp"
#include "python/record.hpp"
#include "python/unpack.hpp"

namespace py = tk::py;
using tk::RBEvent;

namespace {

// Channel is 1-based here. Values 1 to NCHANNELS pass and index adc[channel - 1]. Anything else
// goes to value_error first, so 0 never underflows into the index.
py::NdArray<uint16_t> get_waveform(const RBEvent& ev, uint64_t channel) {
  if (channel < 1 || channel > RBEvent::NCHANNELS) py::value_error("Channel must be > 0 and < 9");
  return py::ndarray(ev.adc[channel - 1]);
}

// Values above 255 are clamped to 255 before the narrowing cast rather than wrapping, since a bare
// cast would turn 256 into 0. An empty result from get_channel_by_id is reported through
// value_error; otherwise its samples are moved into the array.
py::NdArray<uint16_t> get_waveform_slow(const RBEvent& ev, uint64_t channel) {
  auto samples = ev.get_channel_by_id(channel > 255 ? uint8_t(255) : uint8_t(channel));
  if (!samples) py::value_error("channel_by_id expects numbers from 0-8!");
  return py::ndarray(std::move(*samples));
}

// Each of these getters returns a copy of the member, and waveforms are rebuilt by get_rbwaveforms
// on every access.
tk::EventStatus status(const RBEvent& ev) { return ev.status; }
tk::RBEventHeader header(const RBEvent& ev) { return ev.header; }
std::vector<tk::TofHit> hits(const RBEvent& ev) { return ev.hits; }
std::vector<tk::RBWaveform> waveforms(const RBEvent& ev) { return ev.get_rbwaveforms(); }

}  // namespace

TK_PY_CLASS(RBEvent, "RBEvent", "Event data for each individual ReadoutBoard (RB)", py::constructor<RBEvent>(),
            py::record_interface<RBEvent, py::ReprStyle::PyWrapper>(),
            py::method<&get_waveform>("get_waveform", "(channel)",
                                      "Get adc values directly from the RBEvent with zero copy\n\nThe channel has "
                                      "to go from 1-9"),
            py::method<&get_waveform_slow>("get_waveform_slow", "(channel)", ""),
            py::getter<&status>("status", ""), py::getter<&header>("header", ""), py::getter<&hits>("hits", ""),
            py::getter<&waveforms>("waveforms", ""));

TK_PY_UNPACK_ROW(tk::TofPacketType::RBEvent, RBEvent);
