/*
 * Decodes the magnetometer payload carried inside a telemetry packet into a MagnetoMeter record,
 * and renders the record as text. The decoder first reads the payload's own header with
 * TelemetryPacketHeader::from_bytestream. It then checks the size byte, zero byte and end marker
 * of each of the two chunks at fixed offsets, taking the readings between the checks. The first
 * check that fails logs a line and ends the decode with its error.
 */
#include "packets/magnetometer.hpp"

#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kTarget = "tarvik_core::packets::magnetometer";

// Big-endian 16-bit read: bytes 12 34 give 0x1234. The end markers are compared through it, so on
// the wire they must be 7F FF.
uint16_t be16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }

SerializationError zero_byte_failed() {
  log::error(kTarget, "Decoding of magnetometer packet failed! Byte whcih should be zero is not zero!");
  return SerializationError::WrongByteSize;
}
SerializationError tail_failed() {
  log::error(kTarget, "Decoding of magnetormeter packet faailed! Tail incorrect!");
  return SerializationError::TailInvalid;
}

}  // namespace

Result<MagnetoMeter> MagnetoMeter::from_telemetrypacket(const TelemetryPacket& packet) {
  const ByteView p(packet.payload);
  // Every offset read below, up to 56, lies within the 57 bytes checked here, so the header decode
  // can fail only on its sync word.
  if (p.size() < PAYLOAD_SIZE) {
    log::error(kTarget, "We got {} bytes, but need {}!", p.size(), PAYLOAD_SIZE);
    return unexpected(SerializationError::StreamTooShort);
  }
  size_t pos = 0;
  auto header = TelemetryPacketHeader::from_bytestream(p, pos);
  if (!header) return unexpected(header.error());
  const uint8_t* d = p.data();
  // Chunk one starts at 13, just after the header: 14 is its size byte, 15 to 30 its data, 31 the
  // zero byte and 33-34 the marker. Chunk two repeats this layout from 35.
  if (d[14] != CHUNK_SIZE) {
    log::error(kTarget, "Decoding of magnetometer packet faILed! We expected 16 data bytes, but got {} instead!",
               d[14]);
    return unexpected(SerializationError::WrongByteSize);
  }
  MagnetoMeter m;
  m.telemetry_header = *header;
  m.mag_x = be16(d + 15);
  m.acc_x = be16(d + 17);
  m.mag_y = be16(d + 19);
  m.acc_y = be16(d + 21);
  m.mag_z = be16(d + 23);
  m.acc_z = be16(d + 25);
  m.temp = load_u16(d + 27);
  if (d[31] != 0) return unexpected(zero_byte_failed());
  if (be16(d + 33) != END_MARKER) return unexpected(tail_failed());
  if (d[36] != CHUNK_SIZE) {
    log::error(kTarget, "The second magnetometer data chunk seems to have the wrong size! ( {} instead of 16)", d[36]);
    return unexpected(SerializationError::WrongByteSize);
  }
  m.roll = be16(d + 37);
  m.mag_roll = be16(d + 39);
  m.pitch = be16(d + 41);
  m.mag_field = be16(d + 43);
  m.yaw = be16(d + 45);
  m.grav_field = be16(d + 47);
  if (d[53] != 0) return unexpected(zero_byte_failed());
  if (be16(d + 55) != END_MARKER) return unexpected(tail_failed());
  // These bookkeeping fields get fixed values; none of them is taken from the payload.
  m.expected_size = 0;
  m.end_byte = END_MARKER;
  m.zero = 0;
  m.ndata = 0;
  return m;
}

std::string display(const MagnetoMeter& m) {
  return format(
      "<MagnetoMeter: \n {}\n temp          : {}\n mag_x         : {}\n mag_y         : {}\n mag_z         : {}"
      "\n acc_x         : {}\n acc_y         : {}\n acc_z         : {}\n roll          : {}\n pitch         : {}"
      "\n yaw           : {}\n mag_roll      : {}\n mag_field     : {}\n grav_field    : {}\n expected_size : {}"
      "\n end_byte      : {}\n zero          : {}\n ndata         : {}",
      m.telemetry_header, m.temp, m.mag_x, m.mag_y, m.mag_z, m.acc_x, m.acc_y, m.acc_z, m.roll, m.pitch, m.yaw,
      m.mag_roll, m.mag_field, m.grav_field, m.expected_size, m.end_byte, m.zero, m.ndata);
}

}  // namespace tk
