/*
 * Tests the tracker packet decoders. Each is fed a TelemetryPacket whose payload starts with the
 * 17-byte tracker header kHeader: header_with patches it, sized pads it and packet_of wraps it.
 * The checks cover the header's fields and text, the shortest payload each decoder accepts, the
 * packet_id check, each packet's decoded fields and display text, and the strip_lines table.
 * LogCapture records what the decoders log so tests can check targets, levels and messages.
 */
#include <gtest/gtest.h>

#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packets/tracker_packets.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

using E = SerializationError;

// sync 0x1234, crc 0x5678, sys_id 1, packet_id 255, length 10, daq_count 5,
// sys_time 0x556611223344, version 2.
const Bytes kHeader{0x34, 0x12, 0x78, 0x56, 0x01, 0xFF, 0x0A, 0x00, 0x05, 0x00,
                    0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x02};

// Patches kHeader's packet_id (byte 5), its little-endian length (bytes 6-7) and its version (byte
// 16, the last one); e.g. length 600 = 0x258 gives bytes 0x58, 0x02.
Bytes header_with(uint8_t packet_id, uint16_t length = 10, uint8_t version = 2) {
  Bytes b = kHeader;
  b[5] = packet_id;
  b[6] = uint8_t(length);
  b[7] = uint8_t(length >> 8);
  b[16] = version;
  return b;
}

// Pads the vector with `fill` up to n bytes; resize would also cut a longer vector down to n.
Bytes sized(Bytes b, size_t n, uint8_t fill = 0) {
  b.resize(n, fill);
  return b;
}

// The length is the payload size plus 13. The fixed timestamp 77 lets tests see that decoded
// packets do not copy this header.
TelemetryPacket packet_of(Bytes payload) {
  TelemetryPacket p;
  p.header.sync = TelemetryPacketHeader::SYNC;
  p.header.packet_type = TelemetryPacketType::Tracker;
  p.header.timestamp = 77;
  p.header.length = uint16_t(13 + payload.size());
  p.payload = std::move(payload);
  return p;
}

TEST(TrackerHeader, DecodesTheVector) {
  // The decoder wants 18 bytes available though it consumes only 17, so one zero byte is added;
  // pos ends at 17.
  const Bytes b = sized(kHeader, 18);
  size_t pos = 0;
  auto h = TrackerHeader::from_bytestream(b, pos);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(pos, 17u);
  EXPECT_EQ(h->sync, 0x1234);
  EXPECT_EQ(h->crc, 0x5678);
  EXPECT_EQ(h->sys_id, 1);
  EXPECT_EQ(h->packet_id, 255);
  EXPECT_EQ(h->length, 10);
  EXPECT_EQ(h->daq_count, 5);
  // Bytes 44 33 22 11 66 55 hold a low 32-bit word 0x11223344 and then a high 16-bit word 0x5566,
  // so the value is 0x556611223344 = 93896862479172. make_systime(1, 1) = 2^32 + 1 shows the high
  // part shifted up by 32.
  EXPECT_EQ(h->sys_time, 93896862479172ull);
  EXPECT_EQ(h->sys_time, make_systime(287454020u, 21862));
  EXPECT_EQ(h->version, 2);
  EXPECT_EQ(display(*h),
            "<TrackerHeader\n  Sync     : 4660\n  Crc      : 22136\n  PacketID : 255\n  Length   : 10"
            "\n  DAQ Cnt  : 5\n  Sys Time : 93896862479172\n  Version  : 2>");
  EXPECT_EQ(make_systime(1, 1), 4294967297ull);
}

TEST(TrackerHeader, NeedsEighteenBytesInTheStream) {
  LogCapture logs;
  size_t pos = 0;
  // kHeader alone is 17 bytes, one short: decoding fails, pos stays 0 and one message is logged
  // under the tracker_header target.
  auto h = TrackerHeader::from_bytestream(kHeader, pos);
  EXPECT_EQ(h.error(), E::StreamTooShort);
  EXPECT_EQ(pos, 0u);
  ASSERT_EQ(logs.all().size(), 1u);
  EXPECT_EQ(logs.all()[0].target, "tarvik_core::packets::tracker_header");
  EXPECT_EQ(logs.all()[0].message, "Unable to decode TrackerHeader!");
  // Long enough in all, but not from the position on.
  logs.clear();
  // From pos 5 only 15 of the 20 bytes remain; this failure logs nothing.
  pos = 5;
  EXPECT_EQ(TrackerHeader::from_bytestream(sized(kHeader, 20), pos).error(), E::StreamTooShort);
  EXPECT_TRUE(logs.all().empty());
}

struct SizeCase {
  const char* name;
  std::function<Result<void>(const TelemetryPacket&)> decode;
  Bytes header;
  size_t minimum;
};

// Erases the decoded packet type so different decoders fit one table; only success or the error is
// kept.
template <class T>
std::function<Result<void>(const TelemetryPacket&)> decoder() {
  return [](const TelemetryPacket& p) -> Result<void> {
    auto r = T::from_telemetrypacket(p);
    if (!r) return unexpected(r.error());
    return {};
  };
}

TEST(TrackerPackets, MinimumPayloadSizes) {
  // The minimums follow from the layouts tested below. Housekeeping ends with twelve u16 at byte
  // 210, so it needs 234. Temperature records (8-byte ROM id plus u16) start at byte 16, so length
  // 3 (one record) needs 26 and length 600 (256 records) needs 2576, while length 0 still needs
  // 18. Temp-leak is 17 + 1 + 108, echo is 17 + 4 + 2 and GPS is 17 + 4 + 1.
  const SizeCase cases[] = {
      {"housekeeping", decoder<TrackerDAQHSKPacket>(), header_with(255), 234},
      {"temperatures, length 3", decoder<TrackerDAQTempPacket>(), header_with(9, 3), 26},
      {"temperatures, length 0", decoder<TrackerDAQTempPacket>(), header_with(9, 0), 18},
      {"temperatures, length 600", decoder<TrackerDAQTempPacket>(), header_with(9, 600), 2576},
      {"temperature and leakage", decoder<TrackerTempLeakPacket>(), header_with(42), 126},
      {"event-id echo", decoder<TrackerEventIDEchoPacket>(), header_with(3), 23},
      {"GPS", decoder<GPSPacket>(), header_with(77), 22},
  };
  // Captures logs only to keep the failures quiet; their messages are not checked here.
  LogCapture quiet;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.decode(packet_of(sized(c.header, c.minimum))).has_value());
    EXPECT_TRUE(c.decode(packet_of(sized(c.header, c.minimum + 5))).has_value());
    auto r = c.decode(packet_of(sized(c.header, c.minimum - 1)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), E::StreamTooShort);
  }
}

TEST(TrackerPackets, PacketIdIsChecked) {
  const struct {
    std::function<Result<void>(const TelemetryPacket&)> decode;
    uint8_t good;
    const char* kind;
  } cases[] = {
      {decoder<TrackerDAQHSKPacket>(), 255, "TrackerDAQHSKPacket"},
      {decoder<TrackerDAQTempPacket>(), 9, "TrackerDAQTempPacket"},
      {decoder<TrackerEventIDEchoPacket>(), 3, "TrackerEventIDEchoPacket"},
  };
  for (const auto& c : cases) {
    // The wrong id is 9 for the decoders expecting 255 or 3, and 3 for the one expecting 9. The
    // 300-byte payload exceeds every minimum, so a size failure cannot stand in for the id check.
    // The temp-leak and GPS decoders are not listed; their tests below decode ids 0 and 200.
    const uint8_t wrong = c.good == 9 ? 3 : 9;
    LogCapture logs;
    auto r = c.decode(packet_of(sized(header_with(wrong, 0), 300)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), E::IncorrectPacketType);
    ASSERT_EQ(logs.errors().size(), 1u);
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::packets::tracker");
    EXPECT_EQ(logs.errors()[0], tk::format("This is not a {}, but has packet_id {} instead!", c.kind, wrong));
  }
}

TEST(TrackerPackets, Housekeeping) {
  // The twelve temperatures go at bytes 210-233, after 0xEE filler; put_u16 appends 1000 to 1011.
  Bytes b = sized(header_with(255), 210, 0xEE);
  for (uint16_t i = 0; i < 12; ++i) put_u16(b, uint16_t(1000 + i));
  auto p = TrackerDAQHSKPacket::from_telemetrypacket(packet_of(b));
  ASSERT_TRUE(p.has_value());
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(p->temp[i], 1000 + i);
  EXPECT_EQ(p->telemetry_header, TelemetryPacketHeader{});  // not the carrying packet's header
  EXPECT_EQ(p->tracker_header.sys_time, 93896862479172ull);
  EXPECT_EQ(display(*p), "<TrackerDAQHSKPacket\n " + display(TelemetryPacketHeader{}) + "\n " +
                             display(p->tracker_header) +
                             "\n*** TEMP ***\n [1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, "
                             "1011]>");
}

TEST(TrackerPackets, Temperatures) {
  // length 3: one record at offsets 16-25, whose ROM id starts with the
  // header's version byte.
  Bytes b = header_with(9, 3, 0xAB);
  put_bytes(b, Bytes{1, 2, 3, 4, 5, 6, 7});  // ROM id bytes 1-7
  put_u16(b, 321);
  LogCapture logs;
  auto p = TrackerDAQTempPacket::from_telemetrypacket(packet_of(b));
  ASSERT_TRUE(p.has_value());
  // Read little-endian over bytes 16-23: the version byte 0xAB, then the appended 1 to 7.
  EXPECT_EQ(p->rom_id[0], 0x07060504030201ABull);
  EXPECT_EQ(p->temp[0], 321);
  // Records past the count given by the length stay zero.
  for (size_t i = 1; i < 256; ++i) EXPECT_TRUE(p->rom_id[i] == 0 && p->temp[i] == 0);
  // A successful decode still logs two error-level messages, the header's text and "Expected of
  // the packet 1", plus the header at debug level.
  EXPECT_EQ(logs.errors(), (std::vector<std::string>{display(p->tracker_header), "Expected of the packet 1"}));
  EXPECT_EQ(logs.messages(log::Level::Debug), std::vector<std::string>{"tracker header " + display(p->tracker_header)});

  // length 600 reads all 256 records; the 257th is not read.
  Bytes full = header_with(9, 600);
  // Dropping the version byte makes the appended records begin at byte 16, so record i holds ROM
  // id i + 1 and temperature i + 7.
  full.pop_back();
  for (uint64_t i = 0; i < 257; ++i) {
    put_u64(full, i + 1);
    put_u16(full, uint16_t(i + 7));
  }
  auto q = TrackerDAQTempPacket::from_telemetrypacket(packet_of(full));
  ASSERT_TRUE(q.has_value());
  // Record i = 255 gives 256 and 262; the 257th record that was appended is ignored.
  EXPECT_EQ(q->rom_id[255], 256u);
  EXPECT_EQ(q->temp[255], 262u);
  const std::string text = display(*q);
  EXPECT_NE(text.find("\n*** ROM ID ***\n [1, 2, 3,"), std::string::npos);
  EXPECT_NE(text.find(", 262]>"), std::string::npos);
}

TEST(TrackerPackets, TemperatureAndLeakage) {
  Bytes b = header_with(0);
  // Byte 17, 0xFD, decodes as row offset 5. The 108 bytes after it are 36 three-byte groups that
  // fill a 6 by 6 grid row by row, so group row * 6 + column holds that cell.
  b.push_back(0xFD);
  Bytes groups(108, 0);
  // row 0 column 0, row 5 column 5
  groups[0] = 0xC0, groups[1] = 0xFF, groups[2] = 0xFF;
  // Bytes 105-107 are group 35, row 5 column 5: leak 0 and seu 127, so the 0x3F in its first byte
  // counts toward neither value.
  groups[105] = 0x3F, groups[106] = 0x00, groups[107] = 0xFE;
  groups[3] = 0x40, groups[4] = 0x01, groups[5] = 0x03;  // row 0 column 1: leak 1024 + 4 + 1, seu 1
  put_bytes(b, groups);
  auto p = TrackerTempLeakPacket::from_telemetrypacket(packet_of(b));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->row_offset, 5);
  // The all-ones group gives each field its largest value, 2047 for leak and 127 for seu.
  EXPECT_EQ(p->temp_leak[0][0], 2047u);
  EXPECT_EQ(p->seu[0][0], 127u);
  EXPECT_EQ(p->temp_leak[0][1], 1029u);
  EXPECT_EQ(p->seu[0][1], 1u);
  EXPECT_EQ(p->temp_leak[5][5], 0u);
  EXPECT_EQ(p->seu[5][5], 127u);
  const std::string text = display(*p);
  EXPECT_NE(text.find("\n ROW OFFSET 5\n*** TEMPLEAK ***\n [2047, 1029, 0, 0, 0, 0]\n [0, 0, 0, 0, 0, 0]"),
            std::string::npos);
  EXPECT_NE(text.find("\n*** SEU ***\n [127, 1, 0, 0, 0, 0]"), std::string::npos);
  // The text ends with row 5 of the SEU grid, 23 characters including its newline.
  EXPECT_EQ(text.substr(text.size() - 23), "\n [0, 0, 0, 0, 0, 127]>");
}

TEST(TrackerPackets, EchoAndGps) {
  Bytes b = header_with(3);
  put_u32(b, 0xDEADBEEF);
  put_u16(b, 0x1234);
  auto echo = TrackerEventIDEchoPacket::from_telemetrypacket(packet_of(b));
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->echo_event_id, 0xDEADBEEFu);
  EXPECT_EQ(echo->echo_word, 0x1234);
  // An echo packet's text still shows a TEMP block of twelve zeros.
  EXPECT_NE(display(*echo).find("\n*** TEMP ***\n [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]>"), std::string::npos);
  // rfind from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(display(*echo).rfind("<TrackerEventIDEchoPacket\n <TelemetryPacketHeader:", 0), 0u);

  // GPS decoding accepts packet_id 200; four bytes of UTC time and one byte of info follow the
  // header.
  Bytes g = header_with(200);
  put_u32(g, 1714566896);
  put_u8(g, 9);
  auto gps = GPSPacket::from_telemetrypacket(packet_of(g));
  ASSERT_TRUE(gps.has_value());
  EXPECT_EQ(gps->utc_time, 1714566896u);
  EXPECT_EQ(gps->gps_info, 9);
  EXPECT_EQ(gps->telemetry_header, TelemetryPacketHeader{});
  EXPECT_EQ(display(*gps), "<GPSPacket\n " + display(TelemetryPacketHeader{}) + "\n " + display(gps->tracker_header) +
                               "\n*** GPS TIME ***\n UTC TIME (32bit) 1714566896\n GSP INFO (8bit)  9>");
}

TEST(TrackerPackets, StripLines) {
  const auto lines = strip_lines();
  EXPECT_EQ(lines[0], (std::pair{4.0f, 2.840165138244629f}));
  // Widening to double compares the float's exact value, which this literal names.
  EXPECT_EQ(double(lines[0].second), 2.840165138244629);
  // Entry 6 mirrors entry 0's second value with the opposite sign, and entry 7 is all zero.
  EXPECT_EQ(lines[6].second, -lines[0].second);
  EXPECT_EQ(lines[7], (std::pair{0.0f, 0.0f}));
}

}  // namespace
