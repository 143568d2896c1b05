/*
 * Decodes the tracker and GPS packets carried in a telemetry packet's payload. Each decoder first
 * reads the tracker header at payload offset 0 through start, which also refuses a wrong packet_id
 * for the kinds that define one. It then checks with has that its fixed-size body fits, returns
 * StreamTooShort if it does not, and only then reads. The display functions build multi-line texts
 * from the two headers plus list_text renderings of the arrays.
 */
#include "packets/tracker_packets.hpp"

#include "log.hpp"
#include "util/format.hpp"

namespace tk {

namespace {

constexpr std::string_view kTrackerTarget = "tarvik_core::packets::tracker";

// "[a, b, c]"
template <class A>
std::string list_text(const A& values) {
  std::string out = "[";
  // An empty range gives "[]".
  bool first = true;
  for (const auto& v : values) {
    if (!first) out += ", ";
    first = false;
    append_text(out, v);
  }
  out += "]";
  return out;
}

// The tracker header at 0, and the packet_id check where the kind needs one.
Result<TrackerHeader> start(ByteView payload, size_t& pos, int required_id, std::string_view kind) {
  // The tracker header always sits at payload offset 0, whatever pos held before; on success pos
  // ends at 17.
  pos = 0;
  auto h = TrackerHeader::from_bytestream(payload, pos);
  if (!h) return h;
  // A negative required_id turns the check off; TrackerTempLeakPacket and GPSPacket pass -1 and
  // accept any packet_id.
  if (required_id >= 0 && h->packet_id != required_id) {
    log::error(kTrackerTarget, "This is not a {}, but has packet_id {} instead!", kind, h->packet_id);
    return unexpected(SerializationError::IncorrectPacketType);
  }
  return h;
}

// The pos <= size test comes first, so the subtraction cannot wrap and no pos + n sum is formed;
// e.g. size 20 with pos 17 leaves room for 3 bytes, so n = 4 fails.
bool has(ByteView s, size_t pos, size_t n) { return pos <= s.size() && s.size() - pos >= n; }

// Leaves the text open: each caller appends its body and the closing '>'.
std::string headers_text(std::string_view name, const TelemetryPacketHeader& t, const TrackerHeader& k) {
  return format("<{}\n {}\n {}", name, t, k);
}

}  // namespace

Result<TrackerHeader> TrackerHeader::from_bytestream(ByteView stream, size_t& pos) {
  // This tests the stream's total size, not what remains after pos, so a stream of exactly 17
  // bytes is refused even at pos 0; the real room is checked on the next line.
  if (stream.size() < SIZE + 1) {
    log::error("tarvik_core::packets::tracker_header", "Unable to decode TrackerHeader!");
    return unexpected(SerializationError::StreamTooShort);
  }
  if (!has(stream, pos, SIZE)) return unexpected(SerializationError::StreamTooShort);
  const uint8_t* d = stream.data() + pos;
  TrackerHeader h;
  h.sync = load_u16(d);
  h.crc = load_u16(d + 2);
  h.sys_id = d[4];
  h.packet_id = d[5];
  h.length = load_u16(d + 6);
  h.daq_count = load_u16(d + 8);
  // Bits 0-31 come from the u32 at offset 10, and bytes 14 and 15 supply bits 32-39 and 40-47;
  // e.g. a u32 of 1 with byte 14 = 2 and byte 15 = 0 gives 2^33 + 1.
  h.sys_time = uint64_t(load_u32(d + 10)) | (uint64_t(d[14]) << 32) | (uint64_t(d[15]) << 40);
  h.version = d[16];
  pos += SIZE;
  return h;
}

Result<TrackerDAQHSKPacket> TrackerDAQHSKPacket::from_telemetrypacket(const TelemetryPacket& packet) {
  const ByteView p(packet.payload);
  size_t pos = 0;
  auto h = start(p, pos, PACKET_ID, "TrackerDAQHSKPacket");
  if (!h) return unexpected(h.error());
  TrackerDAQHSKPacket out;
  out.tracker_header = *h;
  // The temperatures sit at fixed offset 210, not right after the header; bytes 17 to 209 are
  // skipped unread.
  pos = 210;
  // Twelve readings of 2 bytes need 24 bytes, so the payload must hold at least 234 bytes.
  if (!has(p, pos, 2 * out.temp.size())) return unexpected(SerializationError::StreamTooShort);
  for (auto& t : out.temp) {
    t = load_u16(p.data() + pos);
    pos += 2;
  }
  return out;
}

Result<TrackerDAQTempPacket> TrackerDAQTempPacket::from_telemetrypacket(const TelemetryPacket& packet) {
  const ByteView p(packet.payload);
  size_t pos = 0;
  auto h = start(p, pos, PACKET_ID, "TrackerDAQTempPacket");
  if (!h) return unexpected(h.error());
  TrackerDAQTempPacket out;
  out.tracker_header = *h;
  log::debug(kTrackerTarget, "tracker header {}", *h);
  // The first record starts on the header's version byte.
  pos -= 1;
  // Half the header's length field, capped at N_SENSORS; e.g. length 100 gives 50 records, and
  // length 1000 gives 500, which is cut to 256.
  const size_t expected = h->length / 2;
  log::error(kTrackerTarget, "{}", *h);
  log::error(kTrackerTarget, "Expected of the packet {}", expected);
  const size_t n = expected < N_SENSORS ? expected : N_SENSORS;
  // Each record is a u64 ROM id followed by a u16 reading, 10 bytes in all; starting at offset 16,
  // 50 records need a payload of at least 516 bytes. Entries past n stay zero.
  if (!has(p, pos, 10 * n)) return unexpected(SerializationError::StreamTooShort);
  for (size_t i = 0; i < n; ++i) {
    out.rom_id[i] = load_u64(p.data() + pos);
    out.temp[i] = load_u16(p.data() + pos + 8);
    pos += 10;
  }
  return out;
}

Result<TrackerTempLeakPacket> TrackerTempLeakPacket::from_telemetrypacket(const TelemetryPacket& packet) {
  const ByteView p(packet.payload);
  size_t pos = 0;
  auto h = start(p, pos, -1, "TrackerTempLeakPacket");
  if (!h) return unexpected(h.error());
  // BODY_SIZE is the row-offset byte plus 36 three-byte words, 109 bytes after the header.
  if (!has(p, pos, BODY_SIZE)) return unexpected(SerializationError::StreamTooShort);
  TrackerTempLeakPacket out;
  out.tracker_header = *h;
  // Only the low three bits are kept, so row_offset ranges from 0 to 7.
  out.row_offset = p[pos++] & 0x07;
  for (size_t r = 0; r < N; ++r)
    for (size_t c = 0; c < N; ++c) {
      const uint32_t b0 = p[pos], b1 = p[pos + 1], b2 = p[pos + 2];
      // Bytes C0 01 03 give (1 << 10) + (1 << 2) + (0xC0 >> 6) = 1024 + 4 + 3 = 1031 for leakage,
      // and 3 >> 1 = 1 upset.
      out.temp_leak[r][c] = ((b2 & 1u) << 10) + (b1 << 2) + (b0 >> 6);
      out.seu[r][c] = b2 >> 1;
      pos += 3;
    }
  return out;
}

Result<TrackerEventIDEchoPacket> TrackerEventIDEchoPacket::from_telemetrypacket(const TelemetryPacket& packet) {
  const ByteView p(packet.payload);
  size_t pos = 0;
  auto h = start(p, pos, PACKET_ID, "TrackerEventIDEchoPacket");
  if (!h) return unexpected(h.error());
  // A u32 event id followed by a u16 word, 6 bytes after the header.
  if (!has(p, pos, 6)) return unexpected(SerializationError::StreamTooShort);
  TrackerEventIDEchoPacket out;
  out.tracker_header = *h;
  out.echo_event_id = load_u32(p.data() + pos);
  out.echo_word = load_u16(p.data() + pos + 4);
  return out;
}

Result<GPSPacket> GPSPacket::from_telemetrypacket(const TelemetryPacket& packet) {
  const ByteView p(packet.payload);
  size_t pos = 0;
  auto h = start(p, pos, -1, "GPSPacket");
  if (!h) return unexpected(h.error());
  // A u32 UTC time followed by one info byte, 5 bytes after the header.
  if (!has(p, pos, 5)) return unexpected(SerializationError::StreamTooShort);
  GPSPacket out;
  out.tracker_header = *h;
  out.utc_time = load_u32(p.data() + pos);
  out.gps_info = p[pos + 4];
  return out;
}

// The first and seventh, second and sixth, and third and fifth pairs differ only in the sign of
// the second value; the fourth lies at 0 and the last pair is all zero.
std::array<std::pair<float, float>, 8> strip_lines() {
  return {{{4.0f, 2.840165138244629f},
           {4.75f, 1.8076626062393188f},
           {5.0f, 0.8843628168106079f},
           {5.0f, 0.0f},
           {5.0f, -0.8843628168106079f},
           {4.75f, -1.8076626062393188f},
           {4.0f, -2.840165138244629f},
           {0.0f, 0.0f}}};
}

// Sys_id is not printed.
std::string display(const TrackerHeader& h) {
  return format(
      "<TrackerHeader\n  Sync     : {}\n  Crc      : {}\n  PacketID : {}\n  Length   : {}\n  DAQ Cnt  : {}"
      "\n  Sys Time : {}\n  Version  : {}>",
      h.sync, h.crc, h.packet_id, h.length, h.daq_count, h.sys_time, h.version);
}

std::string display(const TrackerDAQHSKPacket& p) {
  return headers_text("TrackerDAQHSKPacket", p.telemetry_header, p.tracker_header) + "\n*** TEMP ***\n " +
         list_text(p.temp) + ">";
}

std::string display(const TrackerEventIDEchoPacket& p) {
  return headers_text("TrackerEventIDEchoPacket", p.telemetry_header, p.tracker_header) + "\n*** TEMP ***\n " +
         list_text(p.temp) + ">";
}

std::string display(const TrackerDAQTempPacket& p) {
  return headers_text("TrackerDAQTempPacket", p.telemetry_header, p.tracker_header) + "\n*** ROM ID ***\n " +
         list_text(p.rom_id) + "\n*** TEMP ***\n " + list_text(p.temp) + ">";
}

// One line per row of six values, for the leakage grid and then the upset grid.
std::string display(const TrackerTempLeakPacket& p) {
  std::string out = headers_text("TrackerTempLeakPacket", p.telemetry_header, p.tracker_header);
  out += format("\n ROW OFFSET {}\n*** TEMPLEAK ***", p.row_offset);
  for (const auto& row : p.temp_leak) out += "\n " + list_text(row);
  out += "\n*** SEU ***";
  for (const auto& row : p.seu) out += "\n " + list_text(row);
  out += ">";
  return out;
}

std::string display(const GPSPacket& p) {
  return headers_text("GPSPacket", p.telemetry_header, p.tracker_header) +
         format("\n*** GPS TIME ***\n UTC TIME (32bit) {}\n GSP INFO (8bit)  {}>", p.utc_time, p.gps_info);
}

}  // namespace tk
