// Python face of TelemetryPacketType.  Its reprs name telemetry objects in
// frame files, so they come straight from the value table.
#include "packets/telemetry_packet_type.hpp"
#include "python/enum.hpp"

namespace py = tk::py;

TK_PY_CLASS(tk::TelemetryPacketType, "TelemetryPacketType",
            "Describe the contents of a byte sequence (\"packet\") typicially \ncrafted for telemetry. The numbers are "
            "defined by the 'korv'\nsoftware package.",
            py::enumeration<tk::TelemetryPacketType>(py::Hash::Code));
