// Python face of TelemetryPacketHeader: read-only, no byte form in Python.
#include "packets/telemetry_packet_header.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;
using H = tk::TelemetryPacketHeader;

// kmutime is bound as a read-only property, computed from timestamp on each read: timestamp 1000
// gives 1000 × 0.064 + 1631030675 = 1631030739.0. The sync word has no getter.
TK_PY_CLASS(H, "TelemetryPacketHeader",
            "This gets attached to each telemetry packet \n\"in front\" of it, conveying meta information",
            py::constructor<H>(),
            py::getter<&H::kmutime>("kmutime", ""),
            py::getter<&H::packet_type>("packet_type", ""),
            py::getter<&H::timestamp>("timestamp", ""),
            py::getter<&H::counter>("counter", ""),
            py::getter<&H::length>("length", ""),
            py::getter<&H::checksum>("checksum", ""),
            py::text_form<H, py::ReprStyle::ClassName>());
