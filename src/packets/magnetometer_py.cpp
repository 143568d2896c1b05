// Python face of MagnetoMeter: raw readings, read-only.  Listed in no
// module; reached through its type object.
#include "packets/magnetometer.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using tk::MagnetoMeter;

namespace {
// Takes the packet by value and passes it on to the member decoder; this is the function the
// static method below binds.
tk::Result<MagnetoMeter> from_telemetrypacket(tk::TelemetryPacket packet) {
  return MagnetoMeter::from_telemetrypacket(packet);
}
}  // namespace

// Only the thirteen readings have getters; telemetry_header, expected_size, end_byte, zero and
// ndata are not exposed. The constructor gives a record whose readings are all zero.
// from_telemetrypacket is the only way shown here to fill one from bytes.
TK_PY_CLASS(MagnetoMeter, "MagnetoMeter", "", py::constructor<MagnetoMeter>(),
            py::getter<&MagnetoMeter::temp>("temp", ""), py::getter<&MagnetoMeter::mag_x>("mag_x", ""),
            py::getter<&MagnetoMeter::mag_y>("mag_y", ""), py::getter<&MagnetoMeter::mag_z>("mag_z", ""),
            py::getter<&MagnetoMeter::acc_x>("acc_x", ""), py::getter<&MagnetoMeter::acc_y>("acc_y", ""),
            py::getter<&MagnetoMeter::acc_z>("acc_z", ""), py::getter<&MagnetoMeter::roll>("roll", ""),
            py::getter<&MagnetoMeter::pitch>("pitch", ""), py::getter<&MagnetoMeter::yaw>("yaw", ""),
            py::getter<&MagnetoMeter::mag_roll>("mag_roll", ""),
            py::getter<&MagnetoMeter::mag_field>("mag_field", ""),
            py::getter<&MagnetoMeter::grav_field>("grav_field", ""),
            py::static_method<&from_telemetrypacket, py::Err::Value>("from_telemetrypacket", "(packet)",
                                                                     "Unpack Self from a TelemetryPacket."),
            py::text_form<MagnetoMeter, py::ReprStyle::ClassName>());
