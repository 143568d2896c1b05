/*
 * Splits one telemetry packet off a byte stream and writes one back. The header is decoded first,
 * and its length field minus 13 gives the payload size. Serialising appends the stored payload to
 * the re-encoded header.
 */
#include "packets/telemetry_packet.hpp"

#include "io/serialization.hpp"
#include "util/format.hpp"

namespace tk {

Result<TelemetryPacket> TelemetryPacket::from_bytestream(ByteView stream, size_t& pos) {
  auto header = TelemetryPacketHeader::from_bytestream(stream, pos);
  if (!header) return unexpected(header.error());
  if (header->length < TelemetryPacketHeader::SIZE) return unexpected(SerializationError::WrongByteSize);
  // For example, length 57 gives a 44-byte payload.
  const size_t n = header->length - TelemetryPacketHeader::SIZE;
  // After a header has been decoded, pos lies within the stream, so this subtraction cannot wrap.
  if (stream.size() - pos < n) return unexpected(SerializationError::StreamTooShort);
  TelemetryPacket pkt;
  pkt.header = *header;
  pkt.payload.assign(stream.begin() + pos, stream.begin() + pos + n);
  pos += n;
  return pkt;
}

Bytes TelemetryPacket::to_bytestream() const {
  Bytes out = header.to_bytestream();
  put_bytes(out, payload);
  return out;
}

bool TelemetryPacket::is_event_packet() const {
  switch (header.packet_type) {
    case TelemetryPacketType::BoringEvent:
    case TelemetryPacketType::InterestingEvent:
    case TelemetryPacketType::NoZelkTriggerEvent:
    case TelemetryPacketType::NoTofDataEvent:
      return true;
    default:
      return false;
  }
}

std::string display(const TelemetryPacket& p) {
  return format("<TelemetryPacket:\n  Header      : {}\n  Payload len : {}>", p.header, p.payload.size());
}

}  // namespace tk
