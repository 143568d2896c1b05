// Python face of TelemetryEvent, the merged event of the flight computer.
#include <tuple>

#include "events/telemetry_event.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using tk::TelemetryEvent;

namespace {

using Point = std::tuple<float, float, float, float, float>;

// Each getter returns a copy of the member.
tk::TofEvent tof(const TelemetryEvent& e) { return e.tof; }
std::vector<tk::TrackerHit> tracker(const TelemetryEvent& e) { return e.tracker; }
tk::TelemetryPacketHeader header(const TelemetryEvent& e) { return e.header; }

// Repacks each five-float row of tracker_pointcloud as a tuple, keeping the hit order.
std::vector<Point> tracker_pointcloud(const TelemetryEvent& e) {
  std::vector<Point> out;
  for (const auto& p : e.tracker_pointcloud()) out.emplace_back(p[0], p[1], p[2], p[3], p[4]);
  return out;
}

// Takes the packet by value. The payload is decoded whatever the packet's type, and the paddle and
// strip maps must be present.
tk::Result<TelemetryEvent> from_telemetrypacket(tk::TelemetryPacket packet) {
  return TelemetryEvent::from_telemetrypacket(packet);
}

// Prints the voltage and the energy to standard output on each call, as the C++ function does.
float get_trk_energy(float adc, const tk::TrackerStripTransferFunction& tf) {
  return TelemetryEvent::get_trk_energy(adc, tf);
}

}  // namespace

// Errors from from_telemetrypacket go through py::Err::Value. The other members are read-only
// getters, and tracker_pointcloud is rebuilt on every access.
TK_PY_CLASS(TelemetryEvent, "TelemetryEvent", "",
            py::constructor<TelemetryEvent>(),
            py::getter<&tof>("tof", ""),
            py::getter<&tracker>("tracker", ""),
            py::getter<&header>("header", ""),
            py::getter<&TelemetryEvent::event_id>("event_id", ""),
            py::getter<&TelemetryEvent::version>("version", ""),
            py::getter<&tracker_pointcloud>("tracker_pointcloud", ""),
            py::static_method<&from_telemetrypacket, py::Err::Value>(
                "from_telemetrypacket", "(packet)",
                "Populate a merged event from a TelemetryPacket.\n\nTelemetry packet type should be 90 (MergedEvent)"),
            py::static_method<&get_trk_energy>("get_trk_energy", "(adc, tf)", ""),
            py::text_form<TelemetryEvent, py::ReprStyle::ClassName>());
