/*
 * Reads and writes the 13-byte telemetry header at a position the caller holds. On success the
 * position moves past the header, so repeated calls walk a stream of packets.
 */
#include "packets/telemetry_packet_header.hpp"

#include "io/serialization.hpp"
#include "log.hpp"
#include "util/format.hpp"

namespace tk {

Result<TelemetryPacketHeader> TelemetryPacketHeader::from_bytestream(ByteView stream, size_t& pos) {
  // The first test keeps the subtraction from wrapping when pos lies past the end of the stream.
  if (pos > stream.size() || stream.size() - pos < SIZE) return unexpected(SerializationError::StreamTooShort);
  const uint8_t* d = stream.data() + pos;
  if (load_u16(d) != SYNC) {
    log::error("tarvik_core::packets::telemetry_packet_header",
               "The given position {} does not point to a valid header signature of {}", pos, SYNC);
    // A retry from the updated pos starts two bytes on, past the wrong sync word.
    pos += 2;
    return unexpected(SerializationError::HeadInvalid);
  }
  TelemetryPacketHeader h;
  h.sync = SYNC;
  // A type byte with no defined code reads as Unknown. The original byte is not kept, so
  // to_bytestream cannot reproduce it.
  h.packet_type = telemetry_packet_type_from_u8(d[2]);
  h.timestamp = load_u32(d + 3);
  h.counter = load_u16(d + 7);
  h.length = load_u16(d + 9);
  h.checksum = load_u16(d + 11);
  pos += SIZE;
  return h;
}

Bytes TelemetryPacketHeader::to_bytestream() const {
  Bytes out;
  out.reserve(SIZE);
  put_u16(out, sync);
  put_u8(out, to_u8(packet_type));
  put_u32(out, timestamp);
  put_u16(out, counter);
  put_u16(out, length);
  put_u16(out, checksum);
  return out;
}

std::string display(const TelemetryPacketHeader& h) {
  return format(
      "<TelemetryPacketHeader:\n  Header      : {}\n  Packet Type : {}\n  Timestamp   : {}\n  Counter     : {}"
      "\n  Length      : {}\n  Checksum    : {}>",
      h.sync, h.packet_type, h.timestamp, h.counter, h.length, h.checksum);
}

}  // namespace tk
