#include "packets/tof_packet.hpp"

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {
constexpr std::string_view kTarget = "tarvik_core::packets::tof_packet";
}

Result<TofPacket> TofPacket::from_bytestream(ByteView stream, size_t& pos) {
  const size_t len = stream.size();
  const size_t p = pos;
  // Head, type byte and size field: 7 bytes from p.
  if (len < 2 || p > len - 2) return unexpected(SerializationError::StreamTooShort);
  const uint8_t* d = stream.data();
  const uint16_t head = load_u16(d + p);
  if (head != HEAD) {
    pos = p + 2;
    log::error(kTarget, "TofPacket does not start with HEAD signature! {}", HEAD);
    return unexpected(SerializationError::HeadInvalid);
  }
  if (len - p < 7) return unexpected(SerializationError::StreamTooShort);
  const uint8_t type_byte = d[p + 2];
  const uint32_t size = load_u32(d + p + 3);
  // Payload and tail must fit in what is left after the 7 header bytes;
  // compared as remaining length so that no sum can wrap, and nothing is
  // allocated for a size field that claims more than the stream holds.
  const size_t rest = len - (p + 7);
  if (rest < 2 || rest - 2 < size) return unexpected(SerializationError::StreamTooShort);
  const size_t tail_at = p + 7 + size;
  const uint16_t tail = load_u16(d + tail_at);
  pos = tail_at + 2;
  if (tail != TAIL) {
    log::error(kTarget, "Packet does not end with TAIL signature");
    return unexpected(SerializationError::TailInvalid);
  }
  TofPacket pkt;
  pkt.packet_type = tof_packet_type_from_u8(type_byte);
  pkt.payload.assign(d + p + 7, d + tail_at);
  return pkt;
}

Bytes TofPacket::to_bytestream() const {
  Bytes out;
  out.reserve(OVERHEAD + payload.size());
  put_u16(out, HEAD);
  put_u8(out, to_u8(packet_type));
  put_u32(out, static_cast<uint32_t>(payload.size()));
  put_bytes(out, payload);
  put_u16(out, TAIL);
  return out;
}

std::optional<TofPaddle> TofPacket::get_paddle(uint8_t paddle_id) const {
  if (!paddles) return std::nullopt;
  auto it = paddles->find(paddle_id);
  if (it == paddles->end()) return std::nullopt;
  return it->second;
}

std::string display(const TofPacket& p) {
  const size_t n = p.payload.size();
  if (n <= 3) return format("<TofPacket: type {}, payload size {}>", p.packet_type, n);
  const auto& b = p.payload;
  return format("<TofPacket: type {}, payload [ {} {} {} {} .. {} {} {} {}] of size {} >", p.packet_type,
                b[0], b[1], b[2], b[3], b[n - 4], b[n - 3], b[n - 2], b[n - 1], n);
}

}  // namespace tk
