/*
 * Checks MagnetoMeter::from_telemetrypacket against a hand-built 57-byte payload. The payload is a
 * 13-byte inner telemetry header followed by two data chunks. Each chunk has a size byte of 16,
 * big-endian readings, one byte that must be zero and a 0x7FFF end marker. A correct payload must
 * decode field by field with no log output. Table cases each alter one byte and expect a specific
 * error and exactly one Error-level log line. The text form is compared character for character.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "packets/magnetometer.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

using E = SerializationError;

// A well-formed 57-byte payload: inner header (type MagHK), two chunks.
Bytes valid_payload() {
  // Bytes 0-12 are the inner header: sync pair, type byte, little-endian timestamp and counter,
  // length 0x46,0x00 (read as 70), and checksum. The decoder returns this header as
  // telemetry_header.
  Bytes b{0xEB, 0x90, 108, 0x0C, 0, 0, 0, 0x03, 0x00, 0x46, 0x00, 0x11, 0x22};
  b.resize(57, 0);
  b[13] = 0xAA;  // not read
  // Size byte of the first chunk; any other value fails with WrongByteSize, as the "first size"
  // case shows with 15.
  b[14] = 16;
  // Bytes 15-28 hold mag_x, acc_x, mag_y, acc_y, mag_z and acc_z as big-endian pairs, so 0x12,0x34
  // gives 0x1234. They end with temp, whose pair is read low byte first and gives 0x3412.
  const uint8_t chunk1[] = {0x12, 0x34, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06, 0x12, 0x34};
  std::copy(std::begin(chunk1), std::end(chunk1), b.begin() + 15);
  // Byte 31 is left at zero because it is the checked zero byte; bytes 29, 30 and 32 get a filler
  // to show they are skipped.
  b[29] = b[30] = b[32] = 0x99;  // not read
  // First end marker, read big-endian: swapping the pair to 0xFF,0x7F fails with TailInvalid.
  b[33] = 0x7F, b[34] = 0xFF;
  b[35] = 0x99;
  // Size byte of the second chunk; 17 here produces the message that names the second chunk.
  b[36] = 16;
  // Bytes 37-48: roll, mag_roll, pitch, mag_field, yaw and grav_field, all big-endian. The
  // 0xFF,0xFF pair shows that yaw is unsigned and reads 65535.
  const uint8_t chunk2[] = {0x00, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x0A, 0xFF, 0xFF, 0x00, 0x0C};
  std::copy(std::begin(chunk2), std::end(chunk2), b.begin() + 37);
  // Fillers at 49-52 and 54 are skipped, while byte 53 stays zero and is checked.
  for (int i = 49; i <= 52; ++i) b[i] = 0x99;
  b[54] = 0x99;
  // Second end marker; changing only its low byte to 0xFE already fails with TailInvalid.
  b[55] = 0x7F, b[56] = 0xFF;
  return b;
}

TelemetryPacket packet_of(Bytes payload) {
  TelemetryPacket p;
  // The result still reports MagHK, so the type comes from the inner header in the payload, not
  // from this outer one.
  p.header.packet_type = TelemetryPacketType::GPS;  // the carrying type is not looked at
  p.payload = std::move(payload);
  return p;
}

// Returns a copy of b with byte i replaced, so each failure case differs from the valid payload in
// one chosen byte.
Bytes with(Bytes b, size_t i, uint8_t v) {
  b[i] = v;
  return b;
}

TEST(MagnetoMeter, DecodesAWellFormedPayload) {
  // extra = 9 appends 0x55 bytes after the 57: trailing bytes are ignored and produce no log line.
  for (size_t extra : {0u, 9u}) {
    Bytes payload = valid_payload();
    payload.resize(57 + extra, 0x55);
    LogCapture logs;
    auto m = MagnetoMeter::from_telemetrypacket(packet_of(payload));
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(logs.all().empty());
    EXPECT_EQ(m->telemetry_header.packet_type, TelemetryPacketType::MagHK);
    EXPECT_EQ(m->telemetry_header.length, 70);
    EXPECT_EQ(m->mag_x, 0x1234);
    EXPECT_EQ(m->acc_x, 2);
    EXPECT_EQ(m->mag_y, 3);
    EXPECT_EQ(m->acc_y, 4);
    EXPECT_EQ(m->mag_z, 5);
    EXPECT_EQ(m->acc_z, 6);
    EXPECT_EQ(m->temp, 0x3412);  // the one little-endian reading
    EXPECT_EQ(m->roll, 7);
    EXPECT_EQ(m->mag_roll, 8);
    EXPECT_EQ(m->pitch, 9);
    EXPECT_EQ(m->mag_field, 10);
    EXPECT_EQ(m->yaw, 65535);
    EXPECT_EQ(m->grav_field, 12);
    EXPECT_EQ(m->end_byte, 0x7FFF);
    // expected_size is not filled in by decoding and stays 0.
    EXPECT_EQ(m->expected_size, 0u);
  }
}

TEST(MagnetoMeter, FailuresTable) {
  const Bytes v = valid_payload();
  // Dropping the final byte leaves 56, and the decoder reports that shortfall against 57 rather
  // than a tail error.
  Bytes short_payload = v;
  short_payload.pop_back();
  const struct {
    const char* name;
    Bytes payload;
    E error;
    std::string target, line;
  } cases[] = {
      {"56 bytes", short_payload, E::StreamTooShort, "tarvik_core::packets::magnetometer", "We got 56 bytes, but need 57!"},
      {"sync", with(with(v, 0, 0x90), 1, 0xEB), E::HeadInvalid, "tarvik_core::packets::telemetry_packet_header",
       "The given position 0 does not point to a valid header signature of 37099"},
      {"first size", with(v, 14, 15), E::WrongByteSize, "tarvik_core::packets::magnetometer",
       "Decoding of magnetometer packet faILed! We expected 16 data bytes, but got 15 instead!"},
      {"first zero", with(v, 31, 1), E::WrongByteSize, "tarvik_core::packets::magnetometer",
       "Decoding of magnetometer packet failed! Byte whcih should be zero is not zero!"},
      {"first end marker swapped", with(with(v, 33, 0xFF), 34, 0x7F), E::TailInvalid,
       "tarvik_core::packets::magnetometer", "Decoding of magnetormeter packet faailed! Tail incorrect!"},
      {"second size", with(v, 36, 17), E::WrongByteSize, "tarvik_core::packets::magnetometer",
       "The second magnetometer data chunk seems to have the wrong size! ( 17 instead of 16)"},
      {"second zero", with(v, 53, 0x80), E::WrongByteSize, "tarvik_core::packets::magnetometer",
       "Decoding of magnetometer packet failed! Byte whcih should be zero is not zero!"},
      {"second end marker", with(v, 56, 0xFE), E::TailInvalid, "tarvik_core::packets::magnetometer",
       "Decoding of magnetormeter packet faailed! Tail incorrect!"},
  };
  // The target must name the part that found the fault: a bad sync is reported under the telemetry
  // header's target, everything else under the magnetometer's.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto m = MagnetoMeter::from_telemetrypacket(packet_of(c.payload));
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), c.error);
    ASSERT_EQ(logs.all().size(), 1u);
    EXPECT_EQ(logs.all()[0].level, log::Level::Error);
    EXPECT_EQ(logs.all()[0].target, c.target);
    EXPECT_EQ(logs.all()[0].message, c.line);
  }
}

TEST(MagnetoMeter, TextForm) {
  auto m = MagnetoMeter::from_telemetrypacket(packet_of(valid_payload()));
  ASSERT_TRUE(m.has_value());
  // The text lists fields in its own order, temp first, and the values are decimal: 0x3412 shows
  // as 13330 and 0x7FFF as 32767.
  EXPECT_EQ(display(*m),
            "<MagnetoMeter: \n " + display(m->telemetry_header) +
                "\n temp          : 13330\n mag_x         : 4660\n mag_y         : 3\n mag_z         : 5"
                "\n acc_x         : 2\n acc_y         : 4\n acc_z         : 6\n roll          : 7\n pitch         : 9"
                "\n yaw           : 65535\n mag_roll      : 8\n mag_field     : 10\n grav_field    : 12"
                "\n expected_size : 0\n end_byte      : 32767\n zero          : 0\n ndata         : 0");
  // A default-constructed MagnetoMeter also prints, with end_byte 0.
  EXPECT_NE(display(MagnetoMeter{}).find("\n end_byte      : 0\n"), std::string::npos);
}

}  // namespace
