/*
 * Checks TelemetryPacketHeader and TelemetryPacket decoding from a byte stream with a position
 * cursor. The 13-byte header holds a sync pair, type byte, little-endian timestamp, counter,
 * length and checksum; the length counts header plus payload. Success moves pos past the packet, a
 * too-short stream leaves it unchanged, and a bad sync moves it two bytes on. Also covers kmutime,
 * text forms, write-back, the per-packet paddle and tracker maps, and defaults of AckKorv and PDU
 * records.
 */
#include <gtest/gtest.h>

#include "packets/ack_korv.hpp"
#include "packets/pdu_hk_packet.hpp"
#include "packets/telemetry_packet.hpp"
#include "log_capture.hpp"

namespace tk {
namespace {

using E = SerializationError;

// BoringEvent, timestamp 12, counter 3, length 20, checksum 0, 7 payload bytes.
const Bytes kHeader{0xEB, 0x90, 0x5A, 0x0C, 0x00, 0x00, 0x00, 0x03, 0x00, 0x14, 0x00, 0x00, 0x00};
// Seven payload bytes, so the header's length of 20 is 13 + 7.
const Bytes kPayload{1, 2, 3, 4, 5, 6, 7};

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes with(Bytes b, size_t i, uint8_t v) {
  b[i] = v;
  return b;
}
const Bytes kPacket = cat(kHeader, kPayload);

TEST(TelemetryPacketHeader, DecodesTheVector) {
  size_t pos = 0;
  auto h = TelemetryPacketHeader::from_bytestream(kPacket, pos);
  ASSERT_TRUE(h.has_value());
  // pos ends at 13, the header size. Fields are little-endian: bytes 3-6 (0x0C,0,0,0) give
  // timestamp 12.
  EXPECT_EQ(pos, 13u);
  // 0xEB,0x90 read low byte first is 0x90EB, the 37099 printed in text forms and log lines.
  EXPECT_EQ(h->sync, 0x90EB);
  EXPECT_EQ(h->packet_type, TelemetryPacketType::BoringEvent);
  EXPECT_EQ(h->timestamp, 12u);
  EXPECT_EQ(h->counter, 3u);
  EXPECT_EQ(h->length, 20u);
  EXPECT_EQ(h->checksum, 0u);
  // kmutime scales the tick count by 0.064 and adds a fixed offset: 12 * 0.064 = 0.768, giving
  // 1631030675.768.
  EXPECT_EQ(h->kmutime(), 12.0 * 0.064 + 1631030675.0);
  EXPECT_NEAR(h->kmutime(), 1631030675.768, 1e-6);
  EXPECT_EQ(h->to_bytestream(), kHeader);
}

// With timestamp 0xFFFFFFFF the value is about 1905908581.88. Exact equality with the double
// expression shows the sum is not rounded through a narrower type.
TEST(TelemetryPacketHeader, KmutimeIsDoublePrecisionOverTheWholeRange) {
  TelemetryPacketHeader h;
  EXPECT_EQ(h.kmutime(), 1631030675.0);
  h.timestamp = 0xFFFFFFFFu;
  EXPECT_EQ(h.kmutime(), 4294967295.0 * 0.064 + 1631030675.0);
}

// One header failure: the input stream, the start position, the expected error and where pos must
// end.
struct HeaderFailure {
  const char* name;
  Bytes stream;
  size_t start;
  E error;
  size_t end_pos;
};
class TelemetryHeaderFailure : public ::testing::TestWithParam<HeaderFailure> {};
TEST_P(TelemetryHeaderFailure, Table) {
  const auto& c = GetParam();
  size_t pos = c.start;
  auto r = TelemetryPacketHeader::from_bytestream(c.stream, pos);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), c.error);
  EXPECT_EQ(pos, c.end_pos);
}
// Size is checked before sync: 12 zero bytes give StreamTooShort with pos unchanged, but 13 give
// HeadInvalid with pos moved by 2. The sync is only tested at pos and never searched for. Starting
// at 2 in a 14-byte stream leaves only 12 bytes. Positions at or past the end, SIZE_MAX included,
// give StreamTooShort with pos untouched.
INSTANTIATE_TEST_SUITE_P(
    Vectors, TelemetryHeaderFailure,
    ::testing::Values(HeaderFailure{"twelve_bytes", Bytes(kHeader.begin(), kHeader.end() - 1), 0, E::StreamTooShort, 0},
                      HeaderFailure{"twelve_bad_bytes", Bytes(12, 0), 0, E::StreamTooShort, 0},
                      HeaderFailure{"swapped_sync", with(with(kHeader, 0, 0x90), 1, 0xEB), 0, E::HeadInvalid, 2},
                      HeaderFailure{"all_zero", Bytes(13, 0), 0, E::HeadInvalid, 2},
                      HeaderFailure{"no_search", cat({0}, kHeader), 0, E::HeadInvalid, 2},
                      HeaderFailure{"short_after_pos", cat({0}, kHeader), 2, E::StreamTooShort, 2},
                      HeaderFailure{"pos_past_end", kHeader, 14, E::StreamTooShort, 14},
                      HeaderFailure{"pos_huge", kHeader, SIZE_MAX, E::StreamTooShort, SIZE_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// The log line names the start position 5, not the advanced position 7.
TEST(TelemetryPacketHeader, BadSyncLogsThePosition) {
  testing::LogCapture log;
  Bytes s = cat({0, 0, 0, 0, 0}, Bytes(13, 0));
  size_t pos = 5;
  ASSERT_FALSE(TelemetryPacketHeader::from_bytestream(s, pos).has_value());
  EXPECT_EQ(pos, 7u);
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0].target, "tarvik_core::packets::telemetry_packet_header");
  EXPECT_EQ(log.errors(),
            std::vector<std::string>{"The given position 5 does not point to a valid header signature of 37099"});
}

TEST(TelemetryPacketHeader, TextForm) {
  size_t pos = 0;
  // Setting checksum byte 11 to 0x2A makes the text show 42.
  auto h = TelemetryPacketHeader::from_bytestream(with(kHeader, 11, 0x2A), pos);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(display(*h),
            "<TelemetryPacketHeader:\n  Header      : 37099\n  Packet Type : <TelemetryPacketType: BoringEvent>"
            "\n  Timestamp   : 12\n  Counter     : 3\n  Length      : 20\n  Checksum    : 42>");
}

TEST(TelemetryPacket, DecodesAndWritesBackTheVector) {
  Bytes s = cat(kPacket, {0xEE});  // a following byte is not consumed
  size_t pos = 0;
  auto p = TelemetryPacket::from_bytestream(s, pos);
  ASSERT_TRUE(p.has_value());
  // 20 is the header's length field: 13 header bytes plus 7 payload bytes.
  EXPECT_EQ(pos, 20u);
  EXPECT_EQ(p->packet_type(), TelemetryPacketType::BoringEvent);
  EXPECT_EQ(p->header.length, 20u);
  EXPECT_EQ(p->payload, kPayload);
  EXPECT_TRUE(p->is_event_packet());
  EXPECT_EQ(p->to_bytestream(), kPacket);
  // A decoded packet gets non-null, empty paddles and tracker_strips maps.
  EXPECT_TRUE(p->paddles && p->paddles->empty());
  EXPECT_TRUE(p->tracker_strips && p->tracker_strips->empty());
}

// The length byte at index 9 counts header plus payload. 13 means no payload even with 7 more
// bytes present, and values below 13 give WrongByteSize. 21 asks for 8 payload bytes where only 7
// exist, so it gives StreamTooShort; 20 takes exactly 7.
TEST(TelemetryPacket, LengthField) {
  struct Case {
    const char* name;
    uint8_t length;
    size_t stream_payload;
    std::optional<E> error;
    size_t payload;
  };
  for (auto c : {Case{"exact_header", 13, 0, {}, 0}, Case{"header_only_with_more", 13, 7, {}, 0},
                 Case{"below_header", 12, 7, E::WrongByteSize, 0}, Case{"zero", 0, 7, E::WrongByteSize, 0},
                 Case{"one_past_stream", 21, 7, E::StreamTooShort, 0}, Case{"max", 255, 7, E::StreamTooShort, 0},
                 Case{"exact", 20, 7, {}, 7}}) {
    // Only the low byte of the length changes; stream_payload is how many payload bytes actually
    // follow the header.
    Bytes s = cat(with(kHeader, 9, c.length), Bytes(kPayload.begin(), kPayload.begin() + c.stream_payload));
    size_t pos = 0;
    auto p = TelemetryPacket::from_bytestream(s, pos);
    if (c.error) {
      ASSERT_FALSE(p.has_value()) << c.name;
      EXPECT_EQ(p.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(p.has_value()) << c.name;
      EXPECT_EQ(p->payload.size(), c.payload) << c.name;
      EXPECT_EQ(pos, 13 + c.payload) << c.name;
    }
  }
}

TEST(TelemetryPacket, EveryPrefixFailsCleanly) {
  // Cuts of 0 to 19 bytes are shorter than either the header or the length the header claims, so
  // each must give StreamTooShort.
  for (size_t n = 0; n < kPacket.size(); ++n) {
    Bytes cut(kPacket.begin(), kPacket.begin() + n);
    size_t pos = 0;
    auto r = TelemetryPacket::from_bytestream(cut, pos);
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error(), E::StreamTooShort) << n;
  }
}

TEST(TelemetryPacket, BackToBackAtAnOffset) {
  // Three filler bytes, then two packets back to back, the second with counter byte 7 set to 4.
  // Starting at 3, two reads end at 3 + 20 + 20 = 43, the stream size.
  Bytes s = cat(cat({9, 9, 9}, kPacket), with(kPacket, 7, 4));
  size_t pos = 3;
  auto a = TelemetryPacket::from_bytestream(s, pos);
  ASSERT_TRUE(a.has_value());
  auto b = TelemetryPacket::from_bytestream(s, pos);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->header.counter, 4u);
  EXPECT_EQ(pos, s.size());
}

TEST(TelemetryPacket, UndefinedTypeAndChecksumAreWrittenAsStored) {
  // Type 7 is undefined: it reads as Unknown and is written back as 0.  The
  // checksum is never verified and comes back unchanged.
  Bytes s = with(with(with(kPacket, 2, 7), 11, 0xCD), 12, 0xAB);
  size_t pos = 0;
  auto p = TelemetryPacket::from_bytestream(s, pos);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->packet_type(), TelemetryPacketType::Unknown);
  // Low byte first: index 11 holds 0xCD and index 12 holds 0xAB.
  EXPECT_EQ(p->header.checksum, 0xABCD);
  EXPECT_EQ(p->to_bytestream(), with(s, 2, 0));
}

TEST(TelemetryPacket, NewPacket) {
  TelemetryPacket p, q;
  // A new header is all zero, sync included, so its 13 written bytes fail to decode again with
  // HeadInvalid.
  EXPECT_EQ(p.header, TelemetryPacketHeader{});
  EXPECT_EQ(p.header.sync, 0u);
  EXPECT_EQ(p.to_bytestream(), Bytes(13, 0));
  // Each new packet allocates its own maps, whereas a copy shares the same pointers (checked
  // below).
  EXPECT_NE(p.paddles, q.paddles);
  EXPECT_NE(p.tracker_strips, q.tracker_strips);
  size_t pos = 0;
  auto back = TelemetryPacket::from_bytestream(p.to_bytestream(), pos);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error(), E::HeadInvalid);

  // The length is not recomputed: a payload set afterwards is written after
  // the stored header as it stands.
  p.payload = {1, 2};
  EXPECT_EQ(p.to_bytestream(), cat(Bytes(13, 0), {1, 2}));

  TelemetryPacket copy = p;
  EXPECT_EQ(copy.paddles, p.paddles);
  EXPECT_EQ(copy.tracker_strips, p.tracker_strips);
}

TEST(TelemetryPacket, IsEventPacket) {
  for (int b = 0; b < 256; ++b) {
    TelemetryPacket p;
    p.header.packet_type = telemetry_packet_type_from_u8(uint8_t(b));
    // Only four type codes count as events: 90, the BoringEvent byte used in kHeader, and 190 to
    // 192. Every other byte gives false, including undefined ones that read as Unknown.
    const bool expected = b == 90 || b == 190 || b == 191 || b == 192;
    EXPECT_EQ(p.is_event_packet(), expected) << b;
  }
}

TEST(TelemetryPacket, TextForm) {
  size_t pos = 0;
  auto p = TelemetryPacket::from_bytestream(kPacket, pos);
  ASSERT_TRUE(p.has_value());
  // The header's own text form is nested unchanged, and the payload appears only as its length.
  EXPECT_EQ(display(*p),
            "<TelemetryPacket:\n  Header      : <TelemetryPacketHeader:\n  Header      : 37099"
            "\n  Packet Type : <TelemetryPacketType: BoringEvent>\n  Timestamp   : 12\n  Counter     : 3"
            "\n  Length      : 20\n  Checksum    : 0>\n  Payload len : 7>");
}

TEST(AckKorv, DefaultsAndTextForm) {
  AckKorv a;
  // A new AckKorv starts with ack_type 1, zero return codes and an empty body. Its text shows only
  // the three codes, not the header or the body.
  EXPECT_EQ(a.ack_type, 1);
  EXPECT_EQ(a.ret_code1, 0);
  EXPECT_EQ(a.ret_code2, 0);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(a.header, TelemetryPacketHeader{});
  EXPECT_EQ(a.header.packet_type, TelemetryPacketType::Unknown);
  EXPECT_EQ(display(a), "<AckKorv:\n  Ack Type    : 1\n  Ret Code1   : 0\n  Ret Code2   : 0>");
  a.ack_type = 255;
  a.ret_code2 = 7;
  EXPECT_EQ(display(a), "<AckKorv:\n  Ack Type    : 255\n  Ret Code1   : 0\n  Ret Code2   : 7>");
}

TEST(PduRecords, StartAtZero) {
  // All PDU record fields value-initialise to zero.
  EXPECT_EQ(PduChannel{}, (PduChannel{0, 0, 0, 0, 0, 0}));
  Pac1934 pac;
  EXPECT_EQ(pac.mid, 0);
  EXPECT_EQ(pac.neg_pwr_lat, 0);
  PduHKPacket hk;
  EXPECT_EQ(hk.vbat, 0);
  EXPECT_EQ(hk.header, TelemetryPacketHeader{});
}

}  // namespace
}  // namespace tk
