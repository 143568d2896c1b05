// Python face of TelemetryPacket.  The database maps it carries are not
// visible from Python.
#include "packets/telemetry_packet.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"

namespace py = tk::py;

namespace {

// payload and to_bytestream reach Python through PyBytes. to_bytestream gives the stored header's
// 13 bytes, then the payload.
py::PyBytes payload(const tk::TelemetryPacket& p) { return {p.payload}; }
py::PyBytes to_bytestream(const tk::TelemetryPacket& p) { return {p.to_bytestream()}; }

// The advanced position is not handed back.
tk::Result<tk::TelemetryPacket> from_bytestream(py::PyBytes stream, size_t pos) {
  // pos is a local copy. A caller reading packets in sequence must advance its own offset by the
  // returned header's length.
  return tk::TelemetryPacket::from_bytestream(tk::ByteView(stream.data), pos);
}

}  // namespace

// A constructed packet has an all-zero header, no payload and the empty database maps. packet_type
// gives the same value as header.packet_type.
TK_PY_CLASS(tk::TelemetryPacket, "TelemetryPacket",
            "A wrapper for packets from the telemetry stream\n\nThis is very compact and mostly used as an \nintermediary",
            py::constructor<tk::TelemetryPacket>(),
            py::getter<&tk::TelemetryPacket::header>("header", ""),
            py::getter<&payload>("payload", ""),
            py::getter<&tk::TelemetryPacket::packet_type>("packet_type", ""),
            py::method<&tk::TelemetryPacket::is_event_packet>("is_event_packet", "()", ""),
            py::method<&to_bytestream>("to_bytestream", "()", ""),
            py::static_method<&from_bytestream, py::Err::PySerialization>("from_bytestream", "(stream, pos)", ""),
            py::text_form<tk::TelemetryPacket, py::ReprStyle::ClassName>());
