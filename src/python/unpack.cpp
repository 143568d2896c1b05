#include "python/unpack.hpp"

#include <array>

#include "log.hpp"

namespace tk::py {

namespace {

// Filled by the class tables while the shared object is loaded, read-only
// once Python code runs.
std::array<UnpackFn, 256>& unpack_rows() {
  static std::array<UnpackFn, 256> rows{};
  return rows;
}

}  // namespace

UnpackRow::UnpackRow(TofPacketType type, UnpackFn fn) { unpack_rows()[to_u8(type)] = fn; }

PyObject* unpack_tofpacket(const TofPacket& p) {
  if (p.packet_type == TofPacketType::Unknown) value_error("TofPacket is of type 'Unknown' and thus can't be unpacked!");
  const auto& rows = unpack_rows();
  if (UnpackFn fn = rows[to_u8(p.packet_type)]) return fn(p);
  // Every other type goes to TofEvent's typed unpack, which refuses it.
  if (UnpackFn fn = rows[to_u8(TofPacketType::TofEvent)]) return fn(p);
  log::error("tarvik_core::packets::tof_packet", "This packet of type {} is neither for a {} nor a {}  packet!",
             p.packet_type, TofPacketType::TofEvent, TofPacketType::TofEventDeprecated);
  raise_error(Err::Value, SerializationError::IncorrectPacketType);
}

}  // namespace tk::py
