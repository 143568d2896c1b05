/*
 * Checks TofPacket framing: a 0xAA,0xAA head, one type byte, a 4-byte little-endian payload size,
 * the payload and a 0x55,0x55 tail. A parameterised table runs from_bytestream over valid and
 * broken streams and checks the error and where pos ends. Further tests cover log lines,
 * write-back, text form and the shared paddle map. They also cover pack and from_tofpacket for
 * types meeting the Packable concept, including one with its own acceptance rule.
 */
#include <gtest/gtest.h>

#include "io/serialization.hpp"
#include "packets/packable.hpp"
#include "packets/tof_packet.hpp"
#include "log_capture.hpp"

namespace tk {
namespace {

using E = SerializationError;
using testing::LogCapture;

// AA AA | RBEvent | size 3 | 01 02 03 | 55 55
const Bytes kValid{0xAA, 0xAA, 0x14, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x55, 0x55};

// One table row. When error is set, only the error and end_pos are checked; otherwise the type,
// payload and end_pos are.
struct DecodeCase {
  const char* name;
  Bytes stream;
  size_t start;
  // Either an error ...
  std::optional<E> error;
  // ... or the decoded type and payload.
  TofPacketType type = TofPacketType::Unknown;
  Bytes payload = {};
  size_t end_pos = 0;
};

class TofPacketDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TofPacketDecode, Table) {
  const auto& c = GetParam();
  size_t pos = c.start;
  auto r = TofPacket::from_bytestream(c.stream, pos);
  if (c.error) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
  } else {
    // On an unexpected failure the message shows the decoder's error as text.
    ASSERT_TRUE(r.has_value()) << display(r.error());
    EXPECT_EQ(r->packet_type, c.type);
    EXPECT_EQ(r->payload, c.payload);
  }
  EXPECT_EQ(pos, c.end_pos);
}

Bytes with(Bytes b, size_t i, uint8_t v) {
  b[i] = v;
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A bad tail still moves pos past the whole packet to 12, while a bad head moves it by 2; the head
// is only tested at pos, never searched for. Undefined type bytes such as 7 and 24 decode as
// Unknown without failing. Sizes that overrun the stream, up to 0xFFFFFFFF and at an offset, give
// StreamTooShort with pos unchanged, as do start positions at or past the end.
INSTANTIATE_TEST_SUITE_P(
    Vectors, TofPacketDecode,
    ::testing::Values(
        DecodeCase{"valid", kValid, 0, {}, TofPacketType::RBEvent, {1, 2, 3}, 12},
        DecodeCase{"bad_tail", with(kValid, 11, 0x54), 0, E::TailInvalid, {}, {}, 12},
        DecodeCase{"bad_head_no_search", cat({0xAB, 0xAA}, kValid), 0, E::HeadInvalid, {}, {}, 2},
        DecodeCase{"head_not_at_pos", cat({0x00}, kValid), 0, E::HeadInvalid, {}, {}, 2},
        DecodeCase{"at_offset", cat({0x00, 0x00, 0x00}, kValid), 3, {}, TofPacketType::RBEvent, {1, 2, 3}, 15},
        DecodeCase{"undefined_type", with(kValid, 2, 7), 0, {}, TofPacketType::Unknown, {1, 2, 3}, 12},
        DecodeCase{"type_24", with(kValid, 2, 24), 0, {}, TofPacketType::Unknown, {1, 2, 3}, 12},
        DecodeCase{"empty_payload", {0xAA, 0xAA, 0x28, 0, 0, 0, 0, 0x55, 0x55}, 0, {},
                   TofPacketType::DataSinkHB, {}, 9},
        DecodeCase{"first_of_two", cat(kValid, kValid), 0, {}, TofPacketType::RBEvent, {1, 2, 3}, 12},
        DecodeCase{"second_of_two", cat(kValid, kValid), 12, {}, TofPacketType::RBEvent, {1, 2, 3}, 24},
        DecodeCase{"size_past_stream", with(kValid, 3, 0x04), 0, E::StreamTooShort, {}, {}, 0},
        DecodeCase{"size_max_u32", {0xAA, 0xAA, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0x55, 0x55}, 0,
                   E::StreamTooShort, {}, {}, 0},
        DecodeCase{"size_max_u32_at_offset", cat({9, 9}, {0xAA, 0xAA, 0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x55}),
                   2, E::StreamTooShort, {}, {}, 2},
        DecodeCase{"empty_stream", {}, 0, E::StreamTooShort, {}, {}, 0},
        DecodeCase{"one_byte", {0xAA}, 0, E::StreamTooShort, {}, {}, 0},
        DecodeCase{"pos_at_end", kValid, 12, E::StreamTooShort, {}, {}, 12},
        DecodeCase{"pos_past_end", kValid, 100, E::StreamTooShort, {}, {}, 100},
        DecodeCase{"pos_huge", kValid, SIZE_MAX, E::StreamTooShort, {}, {}, SIZE_MAX}),
    [](const auto& info) { return std::string(info.param.name); });

// A packet cut anywhere fails cleanly, leaves the position where it was,
// and never reads past the cut.
TEST(TofPacket, EveryPrefixIsTooShort) {
  // n runs from 0 to 11, every length short of the 12-byte packet.
  for (size_t n = 0; n < kValid.size(); ++n) {
    // Copy into an exactly sized buffer so a read past the cut would be
    // caught by sanitizers.
    Bytes cut(kValid.begin(), kValid.begin() + n);
    size_t pos = 0;
    auto r = TofPacket::from_bytestream(cut, pos);
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error(), E::StreamTooShort) << n;
    // Failure must leave pos where it started.
    EXPECT_EQ(pos, 0u) << n;
  }
}

TEST(TofPacket, ErrorLines) {
  struct Case {
    Bytes stream;
    std::string line;
  };
  // With byte 0 altered, the log prints 43690 (0xAAAA), the expected head and not the byte found.
  // Altering byte 10 shows that the first tail byte is checked, not just the last.
  for (const auto& c : {Case{with(kValid, 0, 0xAB), "TofPacket does not start with HEAD signature! 43690"},
                        Case{with(kValid, 10, 0x54), "Packet does not end with TAIL signature"}}) {
    LogCapture log;
    size_t pos = 0;
    ASSERT_FALSE(TofPacket::from_bytestream(c.stream, pos).has_value());
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].target, "tarvik_core::packets::tof_packet");
    EXPECT_EQ(log.errors(), std::vector<std::string>{c.line});
  }
}

TEST(TofPacket, EncodesTheWireForm) {
  size_t pos = 0;
  auto p = TofPacket::from_bytestream(kValid, pos);
  ASSERT_TRUE(p.has_value());
  // A valid packet writes back to exactly the bytes it was read from.
  EXPECT_EQ(p->to_bytestream(), kValid);

  // An undefined type byte is not kept: it is written back as Unknown (0).
  pos = 0;
  auto q = TofPacket::from_bytestream(with(kValid, 2, 24), pos);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->to_bytestream(), with(kValid, 2, 0));

  // A default packet is 9 bytes of framing alone (head, type 0, size 0, tail), which is the
  // OVERHEAD used below.
  EXPECT_EQ(TofPacket{}.to_bytestream(), (Bytes{0xAA, 0xAA, 0, 0, 0, 0, 0, 0x55, 0x55}));
}

TEST(TofPacket, RoundTripsPayloadsOfManySizes) {
  // 70000 exceeds 65535, so the size must carry more than 16 bits. Each payload must come back
  // byte for byte with pos at the end of the wire form.
  for (size_t n : {0, 1, 3, 4, 5, 255, 256, 70000}) {
    TofPacket p;
    p.packet_type = TofPacketType::TofEvent;
    for (size_t i = 0; i < n; ++i) p.payload.push_back(uint8_t(i * 7 + 0x55));
    Bytes wire = p.to_bytestream();
    ASSERT_EQ(wire.size(), n + TofPacket::OVERHEAD);
    size_t pos = 0;
    auto back = TofPacket::from_bytestream(wire, pos);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(back->packet_type, TofPacketType::TofEvent);
    EXPECT_EQ(back->payload, p.payload);
    EXPECT_EQ(pos, wire.size());
  }
}

TEST(TofPacket, TextForm) {
  struct Case {
    TofPacketType type;
    Bytes payload;
    std::string text;
  };
  Bytes ten{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  // In these cases Unknown and RBEvent print only the payload size, while TofEvent and
  // MasterTriggerHB print the first four and last four payload bytes. With exactly four bytes,
  // both groups show the same bytes.
  for (const auto& c :
       {Case{TofPacketType::Unknown, {}, "<TofPacket: type Unknown, payload size 0>"},
        Case{TofPacketType::RBEvent, {1, 2, 3}, "<TofPacket: type RBEvent, payload size 3>"},
        Case{TofPacketType::TofEvent, {1, 2, 3, 255}, "<TofPacket: type TofEvent, payload [ 1 2 3 255 .. 1 2 3 255] of size 4 >"},
        Case{TofPacketType::MasterTriggerHB, ten,
             "<TofPacket: type MasterTriggerHB, payload [ 10 11 12 13 .. 16 17 18 19] of size 10 >"}}) {
    TofPacket p;
    p.packet_type = c.type;
    p.payload = c.payload;
    EXPECT_EQ(display(p), c.text);
  }
}

TEST(TofPacket, PaddleMapIsSharedByCopies) {
  TofPacket a, b;
  ASSERT_TRUE(a.paddles && b.paddles);
  EXPECT_TRUE(a.paddles->empty());
  // Both new packets and decoded packets start with a non-null, empty map.
  EXPECT_NE(a.paddles, b.paddles) << "each new packet has its own map";
  size_t pos = 0;
  auto decoded = TofPacket::from_bytestream(kValid, pos);
  ASSERT_TRUE(decoded && decoded->paddles && decoded->paddles->empty());

  auto map = std::make_shared<PaddleMap>();
  (*map)[5].paddle_id = 5;
  (*map)[5].length = 180.0f;
  a.paddles = map;
  TofPacket copy = a;
  EXPECT_EQ(copy.paddles, a.paddles);
  // Three owners: the local map, a and copy.
  EXPECT_EQ(map.use_count(), 3);

  // get_paddle looks the id up in the map, so copy finds paddle 5 through the shared map, while
  // b's own empty map finds nothing.
  auto hit = copy.get_paddle(5);
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->paddle_id, 5);
  EXPECT_EQ(hit->length, 180.0f);
  EXPECT_FALSE(copy.get_paddle(6).has_value());
  EXPECT_FALSE(b.get_paddle(5).has_value());
}

// A minimal record kind that travels in packets.
struct Probe {
  // The type that pack writes and that from_tofpacket requires by default.
  static constexpr TofPacketType TOF_PACKET_TYPE = TofPacketType::RBPing;
  uint16_t value = 0;
  // Reads one little-endian u16 and passes a parse error on unchanged.
  static Result<Probe> from_bytestream(ByteView s, size_t& pos) {
    auto v = parse_u16(s, pos);
    if (!v) return unexpected(v.error());
    return Probe{*v};
  }
  Bytes to_bytestream() const {
    Bytes b;
    put_u16(b, value);
    return b;
  }
};
// Compile-time check that Probe satisfies the concept that pack and from_tofpacket need.
static_assert(Packable<Probe>);

// A kind with its own acceptance rule.
struct TwoTypes : Probe {
  static Result<TwoTypes> from_bytestream(ByteView s, size_t& pos) {
    auto p = Probe::from_bytestream(s, pos);
    if (!p) return unexpected(p.error());
    return TwoTypes{*p};
  }
  // Accepts RBPing or RBCommand instead of a single type; anything else gives IncorrectPacketType.
  static Result<TwoTypes> unpack_tofpacket(const TofPacket& p) {
    if (p.packet_type != TofPacketType::RBPing && p.packet_type != TofPacketType::RBCommand)
      return unexpected(E::IncorrectPacketType);
    size_t pos = 0;
    return from_bytestream(p.payload, pos);
  }
};
// Providing unpack_tofpacket is what makes CustomTofUnpack hold, and from_tofpacket then uses it
// instead of the plain type check.
static_assert(Packable<TwoTypes> && CustomTofUnpack<TwoTypes>);

TEST(Packable, PackAndUnpack) {
  // pack takes the type from TOF_PACKET_TYPE and the payload from to_bytestream, so 0x1234 is
  // written as 0x34,0x12, and it attaches an empty paddle map.
  TofPacket p = pack(Probe{0x1234});
  EXPECT_EQ(p.packet_type, TofPacketType::RBPing);
  EXPECT_EQ(p.payload, (Bytes{0x34, 0x12}));
  ASSERT_TRUE(p.paddles && p.paddles->empty());
  auto back = from_tofpacket<Probe>(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->value, 0x1234);
}

TEST(Packable, WrongTypeIsRefusedWithALogLine) {
  TofPacket p = pack(Probe{1});
  p.packet_type = TofPacketType::TofEvent;
  LogCapture log;
  auto r = from_tofpacket<Probe>(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), E::IncorrectPacketType);
  ASSERT_EQ(log.all().size(), 1u);
  EXPECT_EQ(log.all()[0].target, "tarvik_core::packets::tof_packet");
  // The log names the type the packet carries, TofEvent, not the RBPing that Probe expects.
  EXPECT_EQ(log.errors(), std::vector<std::string>{"This bytestream is not for a TofEvent packet!"});
}

TEST(Packable, DecodeErrorOfThePayloadPassesOn) {
  TofPacket p;
  p.packet_type = TofPacketType::RBPing;
  // One byte cannot hold a u16, so the payload decoder's StreamTooShort is returned as is.
  p.payload = {0x01};
  auto r = from_tofpacket<Probe>(p);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), E::StreamTooShort);
}

TEST(Packable, CustomAcceptanceRuleIsUsed) {
  TofPacket p = pack(TwoTypes{});
  // RBCommand is accepted through the custom rule even though the inherited type is RBPing, and
  // RBEvent is refused.
  p.packet_type = TofPacketType::RBCommand;
  EXPECT_TRUE(from_tofpacket<TwoTypes>(p).has_value());
  p.packet_type = TofPacketType::RBEvent;
  EXPECT_FALSE(from_tofpacket<TwoTypes>(p).has_value());
}

}  // namespace
}  // namespace tk
