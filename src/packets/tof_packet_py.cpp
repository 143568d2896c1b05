// Python face of TofPacket: the envelope, its texts and the generic unpack.
#include "packets/tof_packet.hpp"
#include "python/bind.hpp"
#include "python/record.hpp"
#include "python/unpack.hpp"
#include "util/format.hpp"

namespace py = tk::py;

namespace {

// The payload straight into a `bytes` object, without a vector in between.
PyObject* payload(const tk::TofPacket& p) {
  return py::check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(p.payload.data()),
                                             Py_ssize_t(p.payload.size())))
      .release();
}
py::PyBytes to_bytestream(const tk::TofPacket& p) { return {p.to_bytestream()}; }

tk::Result<tk::TofPacket> from_bytestream(py::PyBytes stream, size_t start_pos) {
  return tk::TofPacket::from_bytestream(tk::ByteView(stream.data), start_pos);
}

PyObject* unpack(const tk::TofPacket& p) { return py::unpack_tofpacket(p); }

// A copy of the paddle from the packet's map.
tk::TofPaddle get_paddle(const tk::TofPacket& p, uint8_t paddle_id) {
  std::optional<tk::TofPaddle> paddle = p.get_paddle(paddle_id);
  if (!paddle) py::value_error(tk::format("TofPacket does not contain a reference to paddle {}!", paddle_id));
  return std::move(*paddle);
}

}  // namespace

TK_PY_CLASS(tk::TofPacket, "TofPacket", "Internal Tof communication protocol.\nSimple, yet powerful",
            py::constructor<tk::TofPacket>(),
            py::getter<&tk::TofPacket::packet_type>("packet_type", ""),
            py::getter<&payload>("payload", ""),
            py::method<&to_bytestream>("to_bytestream", "()", ""),
            py::static_method<&from_bytestream, py::Err::TofPacketFromBytes>("from_bytestream", "(stream, start_pos)", ""),
            py::method<&unpack>("unpack", "()", ""),
            py::method<&get_paddle>("get_paddle", "(paddle_id)", ""),
            py::text_form<tk::TofPacket, py::ReprStyle::ClassName>());
