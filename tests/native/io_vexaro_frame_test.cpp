/*
 * Tests the VX frame container at three levels. Single objects are framed by a two-byte head, a
 * version byte, a type byte, a little-endian u32 payload length, the payload and a two-byte tail.
 * Frames hold a named index of such objects, followed by their concatenated bytes. VXFrameView
 * answers lookups straight from a frame's encoded block. Helpers assemble expected byte strings by
 * hand, so layouts are checked byte for byte and not only by round trip. Refusal tests pair each
 * bad input with its SerializationError and the error lines a LogCapture collects. Later tests
 * decode TOF and telemetry events and check that the frame's paddle and strip maps and calibration
 * flags are applied.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "io/vexaro/frame.hpp"
#include "log_capture.hpp"
#include "io/serialization.hpp"
#include "packets/packable.hpp"
#include "telemetry_builders.hpp"

namespace tk {
namespace {

using testing::LogCapture;
using B = std::vector<uint8_t>;

// Log target the frame code reports under; LookupFailures checks that the first captured record
// carries it.
constexpr std::string_view kFrameTarget = "tarvik_core::io::vexaro::frame";

// Version defaults to 0, which the hand-built layouts below rely on for the object's third byte.
VXFrameObject object(VXFrameObjectType t, B payload, uint8_t version = 0) {
  VXFrameObject o;
  o.version = version;
  o.ftype = t;
  o.payload = std::move(payload);
  return o;
}

// Only type and payload are set, so the packet's bytes depend on nothing else.
TofPacket tof_packet(TofPacketType t, B payload) {
  TofPacket p;
  p.packet_type = t;
  p.payload = std::move(payload);
  return p;
}

// The header length counts the header itself plus the payload: a 3-byte payload gives SIZE + 3.
// The fixed timestamp and counter let round-tripped headers be compared whole.
TelemetryPacket telemetry_packet(TelemetryPacketType t, B payload) {
  TelemetryPacket p;
  p.header.sync = TelemetryPacketHeader::SYNC;
  p.header.packet_type = t;
  p.header.timestamp = 1234;
  p.header.counter = 7;
  p.header.length = static_cast<uint16_t>(TelemetryPacketHeader::SIZE + payload.size());
  p.payload = std::move(payload);
  return p;
}

// Wraps a packet's own bytestream as the payload of an object of the matching type, version 0.
VXFrameObject as_object(const TofPacket& p) { return object(VXFrameObjectType::TofPacket, p.to_bytestream()); }
VXFrameObject as_object(const TelemetryPacket& p) {
  return object(VXFrameObjectType::TelemetryPacket, p.to_bytestream());
}

// The little-endian bytes of v, n of them.
B le(uint64_t v, int n) {
  B b;
  // Each step shifts by 8*i and keeps the low byte, so le(47, 8) is 47 followed by seven zero
  // bytes.
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
// Concatenates the parts in the order given.
B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The string's bytes without any terminator, as names sit in the index.
B text_bytes(std::string_view s) { return B(s.begin(), s.end()); }

// Only 10 and 20 name known types; 0, 5 and 255 all map to Unknown and print the same text.
TEST(VXFrameObjectType, FromByteAndTexts) {
  struct Case {
    uint8_t byte;
    VXFrameObjectType want;
    const char* text;
  };
  for (const Case& c : {Case{0, VXFrameObjectType::Unknown, "<VXFrameObjectType: Unknown>"},
                        Case{10, VXFrameObjectType::TofPacket, "<VXFrameObjectType: TofPacket>"},
                        Case{20, VXFrameObjectType::TelemetryPacket, "<VXFrameObjectType: TelemetryPacket>"},
                        Case{5, VXFrameObjectType::Unknown, "<VXFrameObjectType: Unknown>"},
                        Case{255, VXFrameObjectType::Unknown, "<VXFrameObjectType: Unknown>"}}) {
    // Cast to int so the trace shows the byte as a number, not a character.
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(vx_frame_object_type_from_u8(c.byte), c.want);
    EXPECT_EQ(display(vx_frame_object_type_from_u8(c.byte)), c.text);
  }
}

TEST(VXFrameObject, ByteLayoutAndRoundTrip) {
  const VXFrameObject o = object(VXFrameObjectType::TofPacket, {1, 2, 3}, 7);
  const B bytes = o.to_bytestream();
  // Head 0xAA 0xAA, version 7, type 0x0A (10, TofPacket), payload length 3 as four little-endian
  // bytes, the payload, tail 0x55 0x55. That is 13 bytes for a 3-byte payload.
  EXPECT_EQ(bytes, (B{0xAA, 0xAA, 7, 0x0A, 3, 0, 0, 0, 1, 2, 3, 0x55, 0x55}));
  // Decoded from inside a longer storage, at its offset.
  const B storage = cat({B{9, 9, 9}, bytes, B{0xAA}});
  // The offset names where the head starts, here past the three 9s; the stray 0xAA after the tail
  // is not read.
  auto back = VXFrameObject::from_bytestream(storage, 3);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, o);
  // An empty payload.
  const VXFrameObject empty = object(VXFrameObjectType::TelemetryPacket, {});
  // With no payload the object is 10 bytes: head, version, type, length 0 and tail.
  auto e = VXFrameObject::from_bytestream(empty.to_bytestream(), 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, empty);
}

TEST(VXFrameObject, TypeByteOutsideTableIsUnknown) {
  // Type byte 5 is outside the table, yet decoding succeeds; the type byte alone never refuses an
  // object.
  auto o = VXFrameObject::from_bytestream(B{0xAA, 0xAA, 0, 5, 0, 0, 0, 0, 0x55, 0x55}, 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->ftype, VXFrameObjectType::Unknown);
}

TEST(VXFrameObject, RefusedBytes) {
  struct Case {
    const char* what;
    B storage;
    uint64_t offset;
    SerializationError want;
    std::vector<std::string> errors;
  };
  // Only the head and tail mismatches log a line. Storage too short to hold a head, offsets past
  // the end and oversized lengths fail silently.
  const std::string no_head = "Packet does not start with VXHEAD signature";
  const std::string no_tail = "Packet does not end with VXTAIL signature";
  // "wrong tail" declares length 1 and payload 9, then ends 0x55 0x54. "huge offset" must give
  // StreamTooShort at UINT64_MAX. "length beyond storage" claims 0xFFFFFFFF payload bytes.
  const Case cases[] = {
      {"empty storage", {}, 0, SerializationError::HeadInvalid, {}},
      {"one byte", {0xAA}, 0, SerializationError::HeadInvalid, {}},
      {"starts with the tail", {0x55, 0x55, 0, 10, 0, 0, 0, 0, 0x55, 0x55}, 0, SerializationError::HeadInvalid,
       {no_head}},
      {"wrong tail", {0xAA, 0xAA, 0, 10, 1, 0, 0, 0, 9, 0x55, 0x54}, 0, SerializationError::TailInvalid, {no_tail}},
      {"offset past the end", {0xAA, 0xAA, 0, 10, 0, 0, 0, 0, 0x55, 0x55}, 11, SerializationError::StreamTooShort, {}},
      {"huge offset", {0xAA, 0xAA, 0, 10, 0, 0, 0, 0, 0x55, 0x55}, UINT64_MAX, SerializationError::StreamTooShort, {}},
      {"length beyond storage", {0xAA, 0xAA, 0, 10, 0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x55}, 0,
       SerializationError::StreamTooShort, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The capture records only while in scope, so each case sees just its own lines.
    LogCapture logs;
    auto o = VXFrameObject::from_bytestream(c.storage, c.offset);
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), c.want);
    EXPECT_EQ(logs.errors(), c.errors);
  }
}

TEST(VXFrameObject, EveryPrefixIsRefused) {
  // The full encoding is 15 bytes, 10 of overhead plus 5 of payload. Every shorter prefix must
  // fail, down to the one missing only the last tail byte.
  const B full = object(VXFrameObjectType::TofPacket, {1, 2, 3, 4, 5}).to_bytestream();
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    // The cast turns the size_t count into an iterator difference.
    const B prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(VXFrameObject::from_bytestream(prefix, 0));
  }
}

TEST(VXFrameObject, Text) {
  struct Case {
    VXFrameObject o;
    const char* text;
  };
  // Payloads of 0 and 3 bytes print only their size. Payloads of 5 and 8 print the first four and
  // the last four bytes around "..".
  const Case cases[] = {
      {VXFrameObject{}, "<VXFrameObject: type Unknown, payload size 0>"},
      {object(VXFrameObjectType::TelemetryPacket, {1, 2, 3}), "<VXFrameObject: type TelemetryPacket, payload size 3>"},
      {object(VXFrameObjectType::TofPacket, {170, 170, 23, 1, 2, 3, 85, 85}),
       "<VXFrameObject: type TofPacket, payload [ 170 170 23 1 .. 2 3 85 85] of size 8 >"},
      // Four to seven bytes: the two groups overlap.
      {object(VXFrameObjectType::TofPacket, {1, 2, 3, 4, 5}),
       "<VXFrameObject: type TofPacket, payload [ 1 2 3 4 .. 2 3 4 5] of size 5 >"},
  };
  for (const Case& c : cases) EXPECT_EQ(display(c.o), c.text);
}

TEST(VXFrame, EmptyFrameBytes) {
  // A default frame has no entries, no storage and both calibration flags off.
  const VXFrame f;
  EXPECT_TRUE(f.index.empty());
  EXPECT_FALSE(f.has("anything"));
  EXPECT_TRUE(f.telemetry_event_names().empty());
  EXPECT_FALSE(f.do_trk_calib);
  EXPECT_FALSE(f.do_cmn_noise);
  // Even empty, a frame encodes head, block size 1 as a u64 (just the entry count 0) and tail: 13
  // bytes.
  EXPECT_EQ(f.to_bytestream(), (B{0xAA, 0xAA, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x55}));
  EXPECT_EQ(display(f), "<VXFrame : \n>");
}

TEST(VXFrame, OneObjectByteLayout) {
  VXFrame f;
  const std::string name = "TofPacketType.TofEvent";
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {1, 2, 3}), name));
  // One index entry is the count 1, the name length 22 as a u16, the name, offset 0 as a u64 and
  // type byte 0x0A: 1+2+22+8+1 = 34 bytes.
  const B index = cat({B{1}, le(name.size(), 2), text_bytes(name), le(0, 8), B{0x0A}});
  ASSERT_EQ(index.size(), 34u);
  const B obj{0xAA, 0xAA, 0, 0x0A, 3, 0, 0, 0, 1, 2, 3, 0x55, 0x55};
  // The block size 47 is the 34-byte index plus the 13-byte object. With head, size and tail the
  // frame is 2+8+47+2 = 59 bytes.
  const B want = cat({B{0xAA, 0xAA}, le(47, 8), index, obj, B{0x55, 0x55}});
  ASSERT_EQ(want.size(), 59u);
  EXPECT_EQ(f.to_bytestream(), want);
  // Storage holds only the encoded objects; the index is built when the frame is serialized.
  EXPECT_EQ(f.storage, obj);
  // Each entry prints as name@offset followed by its type's text.
  EXPECT_EQ(display(f), "<VXFrame : \n -- TofPacketType.TofEvent@0:<VXFrameObjectType: TofPacket> --\n>");
}

// Index and storage cut back out of a frame's bytes.
VXFrame decode_frame(const B& bytes) {
  VXFrame out;
  // The head takes two bytes and the size eight, so the block starts at byte 10 and the tail at 10
  // + size; the frame is size + 12 bytes.
  EXPECT_EQ(load_u16(bytes.data()), VXFrame::HEAD);
  const uint64_t size = load_u64(bytes.data() + 2);
  EXPECT_EQ(size + 12, bytes.size());
  const ByteView block(bytes.data() + 10, size);
  size_t pos = 0;
  // parse_index advances pos past the index; everything after that in the block is storage.
  auto index = VXFrame::parse_index(block, pos);
  EXPECT_TRUE(index);
  if (index) out.index = *index;
  // The iterator arithmetic needs the signed cast; pos is never beyond the block here.
  out.storage.assign(block.begin() + static_cast<std::ptrdiff_t>(pos), block.end());
  EXPECT_EQ(load_u16(bytes.data() + 10 + size), VXFrame::TAIL);
  return out;
}

TEST(VXFrame, RoundTripAndOffsets) {
  VXFrame f;
  const TofPacket tp = tof_packet(TofPacketType::RBEvent, {1, 2, 3, 4});
  const TelemetryPacket tm = telemetry_packet(TelemetryPacketType::BoringEvent, {9, 8, 7});
  ASSERT_TRUE(f.put_object(as_object(tp), "first"));
  ASSERT_TRUE(f.put_object(as_object(tm), ""));  // the empty name is a name
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::Unknown, {5}, 3), "ünïcode"));
  EXPECT_EQ(f.index.at("first"), (VXIndexEntry{0, VXFrameObjectType::TofPacket}));
  // Offsets count from the start of storage. The second object begins after the first, which takes
  // its 10 bytes of overhead plus the packet's bytestream.
  EXPECT_EQ(f.index.at(""), (VXIndexEntry{10 + tp.to_bytestream().size(), VXFrameObjectType::TelemetryPacket}));

  // Re-reading the encoded frame makes index and storage come from the bytes, not from f.
  const VXFrame back = decode_frame(f.to_bytestream());
  EXPECT_EQ(back.index, f.index);
  EXPECT_EQ(back.storage, f.storage);
  // The packet is decoded from the object's payload: type and payload come back as put in.
  auto p = back.extract_tofpacket("first");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->packet_type, TofPacketType::RBEvent);
  EXPECT_EQ(p->payload, tp.payload);
  auto t = back.extract_telemetrypacket("");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->header, tm.header);
  EXPECT_EQ(t->payload, tm.payload);
  // get_object returns the object itself, so its version 3 and Unknown type survive the round
  // trip.
  auto o = back.get_object("ünïcode");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->version, 3);
  EXPECT_EQ(o->ftype, VXFrameObjectType::Unknown);
}

TEST(VXFrame, ReplacedNameKeepsOldBytes) {
  VXFrame f;
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {1}), "a"));
  const size_t first_len = f.storage.size();
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TelemetryPacket, {2, 2}), "a"));
  EXPECT_EQ(f.index.size(), 1u);
  // The name now points at the new object, which was appended after the first one.
  EXPECT_EQ(f.index.at("a"), (VXIndexEntry{first_len, VXFrameObjectType::TelemetryPacket}));
  // The second object adds 10 bytes of overhead plus 2 of payload; the first object's bytes stay
  // ahead of it.
  EXPECT_EQ(f.storage.size(), first_len + 12);
  // The unreferenced bytes travel with the frame.
  EXPECT_EQ(decode_frame(f.to_bytestream()).storage, f.storage);
  // Deleting something else drops them.
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {3}), "b"));
  // without rebuilds storage from the indexed objects only. That leaves just the telemetry object
  // now named "a", with neither the orphaned first object nor "b".
  auto g = f.without("b");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->storage, object(VXFrameObjectType::TelemetryPacket, {2, 2}).to_bytestream());
}

TEST(VXFrame, LimitsOfTheByteForm) {
  VXFrame f;
  // The entry count is one byte, so 255 objects fit.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {}), std::to_string(i)));
  const size_t stored = f.storage.size();
  // A 256th new name is refused with StreamTooLong, and index and storage stay as they were.
  auto r = f.put_object(object(VXFrameObjectType::TofPacket, {}), "one too many");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), SerializationError::StreamTooLong);
  EXPECT_EQ(f.index.size(), 255u);
  EXPECT_EQ(f.storage.size(), stored);
  // Replacing one of the 255 is fine.
  EXPECT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {}), "7"));
  EXPECT_EQ(decode_frame(f.to_bytestream()).index, f.index);

  VXFrame g;
  // Name length is a u16: 65535 bytes fit, while 65536 is refused and not added.
  EXPECT_TRUE(g.put_object(VXFrameObject{}, std::string(65535, 'n')));
  EXPECT_FALSE(g.put_object(VXFrameObject{}, std::string(65536, 'n')));
  EXPECT_EQ(g.index.size(), 1u);
  EXPECT_EQ(decode_frame(g.to_bytestream()).index, g.index);
}

TEST(VXFrame, ParseIndex) {
  // Each entry is a u16 name length, the name, a u64 offset and a type byte.
  const B entry_a = cat({le(1, 2), text_bytes("a"), le(5, 8), B{10}});
  const B entry_a2 = cat({le(1, 2), text_bytes("a"), le(9, 8), B{20}});
  const B entry_b = cat({le(1, 2), text_bytes("b"), le(7, 8), B{5}});
  {
    // A name given twice keeps the later entry; type 5 reads as Unknown;
    // pos ends past the last entry.
    const B bytes = cat({B{3}, entry_a, entry_b, entry_a2, B{0xEE, 0xEE}});
    size_t pos = 0;
    auto idx = VXFrame::parse_index(bytes, pos);
    ASSERT_TRUE(idx);
    // pos stops at the first 0xEE; bytes after the counted entries are not read.
    EXPECT_EQ(pos, bytes.size() - 2);
    EXPECT_EQ(idx->size(), 2u);
    // The later "a" (offset 9, type 20) replaces the earlier one (offset 5, type 10), so three
    // entries give two names.
    EXPECT_EQ(idx->at("a"), (VXIndexEntry{9, VXFrameObjectType::TelemetryPacket}));
    EXPECT_EQ(idx->at("b"), (VXIndexEntry{7, VXFrameObjectType::Unknown}));
  }
  {
    // Every cut of a valid index is refused, pos untouched.
    const B full = cat({B{2}, entry_a, entry_b});
    // At n = 0 even the count byte is gone; every cut reports StreamTooShort.
    for (size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE(n);
      size_t pos = 0;
      // Views the first n bytes of full without copying them.
      auto idx = VXFrame::parse_index(ByteView(full.data(), n), pos);
      ASSERT_FALSE(idx);
      EXPECT_EQ(idx.error(), SerializationError::StreamTooShort);
      // pos moves only on success.
      EXPECT_EQ(pos, 0u);
    }
  }
  {
    // A name that is not UTF-8, and one claiming more bytes than there are.
    size_t pos = 0;
    // 0xFF never occurs in UTF-8.
    EXPECT_FALSE(VXFrame::parse_index(cat({B{1}, le(1, 2), B{0xFF}, le(0, 8), B{10}}), pos));
    // The name claims 0xFFFF bytes, but only one follows.
    EXPECT_FALSE(VXFrame::parse_index(cat({B{1}, le(0xFFFF, 2), B{'a'}}), pos));
  }
}

TEST(VXFrame, LookupFailures) {
  VXFrame f;
  ASSERT_TRUE(f.put_object(as_object(telemetry_packet(TelemetryPacketType::BoringEvent, {1})), "tm"));
  ASSERT_TRUE(f.put_object(as_object(tof_packet(TofPacketType::TofEvent, {1})), "tof"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {1, 2, 3}), "not a packet"));
  {
    LogCapture logs;
    auto o = f.get_object("missing");
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), SerializationError::ObjectNotFound);
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"There is no object with name missing in this frame!"});
    ASSERT_FALSE(logs.all().empty());
    EXPECT_EQ(logs.all()[0].target, kFrameTarget);
  }
  {
    LogCapture logs;
    auto p = f.extract_tofpacket("missing");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), SerializationError::ValueNotFound);
    auto t = VXFrame{}.extract_telemetrypacket("missing");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), SerializationError::ValueNotFound);
    EXPECT_TRUE(logs.all().empty());
  }
  {
    LogCapture logs;
    auto p = f.extract_tofpacket("tm");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), SerializationError::IncorrectPacketType);
    auto t = f.extract_telemetrypacket("tof");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), SerializationError::IncorrectPacketType);
    EXPECT_EQ(logs.errors(), (std::vector<std::string>{
                                 "This bytestream is not for a <VXFrameObjectType: TelemetryPacket> packet!",
                                 "This bytestream is not for a <VXFrameObjectType: TofPacket> packet!"}));
  }
  // An object of the right type whose payload is not a packet.
  auto bad = f.extract_tofpacket("not a packet");
  ASSERT_FALSE(bad);
  // A damaged storage: the object's own head is checked.
  VXFrame broken = f;
  broken.storage[0] = 0x55;
  auto h = broken.extract_telemetrypacket("tm");
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error(), SerializationError::HeadInvalid);
  // The type the object's head says counts, not the index's.
  VXFrame relabelled = f;
  relabelled.index["tm"].ftype = VXFrameObjectType::TofPacket;
  EXPECT_TRUE(relabelled.extract_telemetrypacket("tm"));
  EXPECT_FALSE(relabelled.extract_tofpacket("tm"));
}

// The in-place view answers exactly as the copying extractor: same error,
// same log lines, and on success the same type and payload bytes.
TEST(VXFrame, TofPacketViewMatchesExtraction) {
  const B good = tof_packet(TofPacketType::RBMoniData, {1, 2, 3, 4}).to_bytestream();
  B headless = good, wrong_tail = good, trailing = good;
  headless[0] = 0;
  wrong_tail.back() = 0;
  trailing.push_back(9);  // bytes after the packet's tail are not looked at
  VXFrame f;
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, good), "good"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, trailing), "trailing"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, B(good.begin(), good.end() - 3)), "short"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, headless), "headless"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, wrong_tail), "wrong tail"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {}), "empty"));
  ASSERT_TRUE(f.put_object(as_object(telemetry_packet(TelemetryPacketType::BoringEvent, {1})), "telemetry"));
  VXFrame outside = f;
  outside.index["good"].offset = outside.storage.size() + 100;
  VXFrame damaged = f;
  damaged.storage[damaged.index["good"].offset + VXFrameObject::OVERHEAD + good.size() - 1] = 0;

  struct Case {
    const VXFrame* frame;
    std::string name;
    std::optional<SerializationError> error;  // nothing: the packet
  };
  using E = SerializationError;
  const Case cases[] = {
      {&f, "good", {}},
      {&f, "trailing", {}},
      {&f, "missing", E::ValueNotFound},
      {&f, "short", E::StreamTooShort},
      {&f, "headless", E::HeadInvalid},
      {&f, "wrong tail", E::TailInvalid},
      {&f, "empty", E::StreamTooShort},
      {&f, "telemetry", E::IncorrectPacketType},
      {&outside, "good", E::StreamTooShort},
      {&damaged, "good", E::TailInvalid},  // the object's own tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto copied = c.frame->extract_tofpacket(c.name);
    const std::vector<std::string> copied_logs = logs.errors();
    logs.clear();
    auto viewed = c.frame->view_tofpacket(c.name);
    EXPECT_EQ(logs.errors(), copied_logs);
    ASSERT_EQ(viewed.has_value(), !c.error.has_value());
    ASSERT_EQ(copied.has_value(), viewed.has_value());
    if (c.error) {
      EXPECT_EQ(viewed.error(), *c.error);
      EXPECT_EQ(copied.error(), *c.error);
      continue;
    }
    EXPECT_EQ(viewed->packet_type, TofPacketType::RBMoniData);
    EXPECT_EQ(B(viewed->payload.begin(), viewed->payload.end()), (B{1, 2, 3, 4}));
    EXPECT_EQ(B(viewed->payload.begin(), viewed->payload.end()), copied->payload);
    // A view into the frame's own storage, not a copy.
    EXPECT_GE(viewed->payload.data(), c.frame->storage.data());
    EXPECT_LE(viewed->payload.data() + viewed->payload.size(), c.frame->storage.data() + c.frame->storage.size());
  }
}

// The index checks without the index: for every cut and every damage the
// error and the position parse_index gives.
TEST(VXFrame, CheckIndexAgreesWithParseIndex) {
  const B entry_a = cat({le(1, 2), text_bytes("a"), le(5, 8), B{10}});
  const B entry_b = cat({le(3, 2), text_bytes("bcd"), le(7, 8), B{20}});
  // A duplicated name and a spare trailing byte, cut below at every length from empty to full.
  const B full = cat({B{3}, entry_a, entry_b, entry_a, B{0xEE}});
  std::vector<B> streams;
  for (size_t n = 0; n <= full.size(); ++n) streams.emplace_back(full.begin(), full.begin() + n);
  streams.push_back(cat({B{1}, le(1, 2), B{0xFF}, le(0, 8), B{10}}));  // not UTF-8
  streams.push_back(cat({B{1}, le(0xFFFF, 2), B{'a'}}));
  // A count of zero: an index with no entries.
  streams.push_back(B{0});
  // Names of any length with one byte that is not ASCII at any place:
  // valid UTF-8 (é), a lone continuation byte, a cut sequence.
  for (const B& odd : {B{0xC3, 0xA9}, B{0xA9}, B{0xC3}}) {
    for (size_t len : {size_t{2}, size_t{9}, size_t{17}}) {
      // Covers each position where the odd bytes lie wholly inside a name of the given length.
      for (size_t at = 0; at + odd.size() <= len; ++at) {
        B name(len, 'q');
        std::copy(odd.begin(), odd.end(), name.begin() + static_cast<std::ptrdiff_t>(at));
        const B bytes = cat({B{1}, le(len, 2), name, le(0, 8), B{10}});
        size_t pos = 0;
        auto checked = VXFrame::check_index(bytes, pos);
        // Only the two-byte é is accepted; a broken sequence makes check_index fail with
        // ValueNotFound.
        EXPECT_EQ(checked.has_value(), odd.size() == 2) << len << " bytes, odd at " << at;
        if (!checked) {
          EXPECT_EQ(checked.error(), SerializationError::ValueNotFound);
        }
        // Every such name also goes through the agreement loop below.
        streams.push_back(bytes);
      }
    }
  }
  for (const B& bytes : streams) {
    // Starting at 0, at 1, exactly at the end and past the end checks that both functions treat
    // out-of-range positions alike.
    for (size_t start : {size_t{0}, size_t{1}, bytes.size(), bytes.size() + 3}) {
      SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes from " << start);
      size_t parsed_pos = start, checked_pos = start;
      auto parsed = VXFrame::parse_index(bytes, parsed_pos);
      auto checked = VXFrame::check_index(bytes, checked_pos);
      ASSERT_EQ(checked.has_value(), parsed.has_value());
      if (!parsed) {
        EXPECT_EQ(checked.error(), parsed.error());
      }
      // The positions must match on failure as well as on success.
      EXPECT_EQ(checked_pos, parsed_pos);
    }
  }
}

// A packet's bytes, or its decoding error.
template <class P>
std::variant<B, SerializationError> same_outcome(const Result<P>& r) {
  // Reduces a result to its error or its re-encoded bytes, so frame and view results compare with
  // one equality.
  if (!r) return r.error();
  return r->to_bytestream();
}

// A view of a frame's block answers every lookup as the frame does: same
// results, same errors, same log lines; of a name given twice, the later
// entry.
TEST(VXFrameView, AnswersAsTheFrame) {
  const B good = tof_packet(TofPacketType::RBMoniData, {1, 2, 3, 4}).to_bytestream();
  VXFrame f;
  ASSERT_TRUE(f.put_object(as_object(tof_packet(TofPacketType::RBMoniData, {1, 2, 3, 4})), "good"));
  ASSERT_TRUE(f.put_object(as_object(telemetry_packet(TelemetryPacketType::AnyTofHK, {5, 6})), "tm"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, B(good.begin(), good.end() - 3)), "short"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TelemetryPacket, {1, 2, 3}), "not a packet"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {}), "empty"));
  // Inserted straight into the index, bypassing put_object: an entry pointing 5 bytes past the end
  // of storage.
  f.index["outside"] = VXIndexEntry{f.storage.size() + 5, VXFrameObjectType::TofPacket};
  const B bytes = f.to_bytestream();
  // Dropping the 10 bytes of head and size and the 2-byte tail leaves the block: index, then
  // storage.
  const B block(bytes.begin() + 10, bytes.end() - 2);
  size_t at = 0;
  // check_index leaves at where storage begins; the view is built from the block and that
  // position.
  ASSERT_TRUE(VXFrame::check_index(block, at));
  const VXFrameView view{block, at};
  EXPECT_TRUE(std::ranges::equal(view.storage(), f.storage));

  // "goo" is a prefix of "good", so lookups must match whole names only.
  for (const char* name : {"good", "tm", "short", "not a packet", "empty", "outside", "missing", "goo"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(view.find(name), f.index.contains(name) ? std::optional(f.index.at(name)) : std::nullopt);
    EXPECT_EQ(view.has(name), f.has(name));
    LogCapture logs;
    auto frame_tof = f.extract_tofpacket(name);
    auto frame_tm = f.extract_telemetrypacket(name);
    // All three lookups share one capture, so the view must log the same lines in the same order.
    auto frame_view = f.view_tofpacket(name);
    const auto frame_logs = logs.errors();
    logs.clear();
    auto view_tof = view.extract_tofpacket(name);
    auto view_tm = view.extract_telemetrypacket(name);
    auto view_view = view.view_tofpacket(name);
    EXPECT_EQ(logs.errors(), frame_logs);
    // Successes compare by bytes and failures by error code.
    EXPECT_EQ(same_outcome(view_tof), same_outcome(frame_tof));
    EXPECT_EQ(same_outcome(view_tm), same_outcome(frame_tm));
    ASSERT_EQ(view_view.has_value(), frame_view.has_value());
    if (!frame_view) {
      EXPECT_EQ(view_view.error(), frame_view.error());
      continue;
    }
    EXPECT_EQ(view_view->packet_type, frame_view->packet_type);
    EXPECT_TRUE(std::ranges::equal(view_view->payload, frame_view->payload));
    // In place, inside the block.
    EXPECT_GE(view_view->payload.data(), block.data());
    EXPECT_LE(view_view->payload.data() + view_view->payload.size(), block.data() + block.size());
  }

  // A name given twice: the later entry, as in the parsed index.
  const B twice = cat({B{2}, le(1, 2), text_bytes("a"), le(5, 8), B{10}, le(1, 2), text_bytes("a"), le(9, 8), B{20}});
  size_t pos = 0;
  auto parsed = VXFrame::parse_index(twice, pos);
  ASSERT_TRUE(parsed);
  // The view is built at the position parse_index stopped at, just past both entries.
  const VXFrameView v2{twice, pos};
  EXPECT_EQ(v2.find("a"), std::optional(parsed->at("a")));
  EXPECT_EQ(v2.find("a"), std::optional(VXIndexEntry{9, VXFrameObjectType::TelemetryPacket}));
}

TEST(VXFrame, TelemetryEventNames) {
  EXPECT_EQ(get_all_telemetry_event_names(),
            (std::vector<std::string>{"TelemetryPacketType.NoZelkTriggerEvent", "TelemetryPacketType.BoringEvent",
                                      "TelemetryPacketType.InterestingEvent", "TelemetryPacketType.NoTofDataEvent"}));
  VXFrame f;
  // The objects are empty; only the names matter here.
  for (const char* n : {"TelemetryPacketType.NoTofDataEvent", "other", "TelemetryPacketType.BoringEvent"})
    ASSERT_TRUE(f.put_object(VXFrameObject{}, n));
  // Only index names that are on the fixed list come back; "other" is left out.
  EXPECT_EQ(f.telemetry_event_names(),
            (std::vector<std::string>{"TelemetryPacketType.BoringEvent", "TelemetryPacketType.NoTofDataEvent"}));
}

TEST(VXFrame, DefaultNames) {
  // The name is the enum's type name, a dot, then the value's name.
  EXPECT_EQ(default_object_name(tof_packet(TofPacketType::TofEvent, {})), "TofPacketType.TofEvent");
  EXPECT_EQ(default_object_name(tof_packet(TofPacketType::RBCalibrationFlightV, {})),
            "TofPacketType.RBCalibrationFlightV");
  EXPECT_EQ(default_object_name(telemetry_packet(TelemetryPacketType::AnyTofHK, {})),
            "TelemetryPacketType.AnyTofHK");
  EXPECT_EQ(default_object_name(telemetry_packet(TelemetryPacketType::NoZelkTriggerEvent, {})),
            "TelemetryPacketType.NoZelkTriggerEvent");
}

TEST(VXFrame, WithoutOneObject) {
  VXFrame f;
  // The maps are shared pointers, so the test can check whether without reuses them.
  auto paddles = std::make_shared<const PaddleMap>(PaddleMap{{1, TofPaddle{}}});
  auto strips = std::make_shared<const StripMap>(StripMap{{2, TrackerStrip{}}});
  f.paddles = paddles;
  f.tracker_strips = strips;
  f.trk_masks = std::make_shared<const TrackerStripMask::Map>(TrackerStripMask::Map{{3, TrackerStripMask{}}});
  f.do_trk_calib = f.do_cmn_noise = true;
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {1, 1}, 4), "a"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TelemetryPacket, {2}), "b"));
  ASSERT_TRUE(f.put_object(object(VXFrameObjectType::TofPacket, {3, 3, 3}), "c"));
  // A copy of f to show that without leaves its source untouched.
  const VXFrame before = f;

  auto g = f.without("a");
  ASSERT_TRUE(g);
  EXPECT_EQ(f.storage, before.storage);
  EXPECT_EQ(f.index, before.index);
  EXPECT_EQ(g->index.size(), 2u);
  EXPECT_FALSE(g->has("a"));
  // Storage is rebuilt from the two kept objects: "b" is 10+1 = 11 bytes and "c" is 10+3 = 13.
  EXPECT_EQ(g->storage.size(), 11u + 13u);
  EXPECT_EQ(*g->get_object("b"), object(VXFrameObjectType::TelemetryPacket, {2}));
  EXPECT_EQ(*g->get_object("c"), object(VXFrameObjectType::TofPacket, {3, 3, 3}));
  // Paddle and strip maps carry over as the same pointers.
  EXPECT_EQ(g->paddles, paddles);
  EXPECT_EQ(g->tracker_strips, strips);
  // The masks come back as a non-null empty map and both flags are off, unlike the paddle and
  // strip maps.
  EXPECT_TRUE(g->trk_masks->empty());
  EXPECT_FALSE(g->do_trk_calib);
  EXPECT_FALSE(g->do_cmn_noise);

  // Keeps each object's version; the last one leaves an empty frame.
  auto h = g->without("b");
  ASSERT_TRUE(h);
  auto only = h->without("c");
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->index.empty());
  EXPECT_TRUE(only->storage.empty());
  auto v = f.without("c");
  ASSERT_TRUE(v);
  // Removing "c" still yields "a" with version 4, so each kept object keeps its own version.
  EXPECT_EQ(v->get_object("a")->version, 4);

  auto missing = f.without("zzz");
  ASSERT_FALSE(missing);
  // A missing name gives ObjectNotFound here, where the extract calls give ValueNotFound.
  EXPECT_EQ(missing.error(), SerializationError::ObjectNotFound);

  VXFrame broken = f;
  // Zeroing the head of "a" at offset 0 makes removing "b" fail: without decodes every object it
  // keeps.
  broken.storage[0] = 0;
  auto b = broken.without("b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), SerializationError::HeadInvalid);
}

TEST(VXFrame, TofEventGetsPaddleGeometry) {
  TofEvent ev;
  ev.version = ProtocolVersion::V1;
  TofHit hit;
  hit.paddle_id = 12;
  ev.hits.push_back(hit);
  // pack returns a Result that holds the TofPacket for the event.
  auto packet = pack(ev);
  ASSERT_TRUE(packet);

  TofPaddle paddle;
  paddle.paddle_id = 12;
  paddle.length = 180.0f;
  VXFrame f;
  // The map is keyed by paddle id, matching the hit's paddle_id 12.
  f.paddles = std::make_shared<const PaddleMap>(PaddleMap{{12, paddle}});
  ASSERT_TRUE(f.put_object(as_object(*packet), "ev"));
  auto got = f.get_tofevent("ev");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->hits.size(), 1u);
  EXPECT_TRUE(got->paddles_set);
  // The hit's paddle_len comes out as ten times the map's length of 180.
  EXPECT_EQ(got->hits[0].paddle_len, 1800.0f);

  // Deprecated events are accepted, other packet types refused.
  ASSERT_TRUE(f.put_object(as_object(tof_packet(TofPacketType::RBEvent, {1})), "rb"));
  // An RBEvent packet is a TofPacket but not an event, so it is refused with IncorrectPacketType.
  auto wrong = f.get_tofevent("rb");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), SerializationError::IncorrectPacketType);
  auto missing = f.get_tofevent("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), SerializationError::ValueNotFound);
}

// A frame with one merged event: TOF hit on paddle 12, tracker hits on
// strips 530205 (adc 10000) and 530206 (adc 300); maps for both.
VXFrame frame_with_merged_event() {
  TofEvent tof;
  tof.version = ProtocolVersion::V1;
  TofHit hit;
  hit.paddle_id = 12;
  tof.hits.push_back(hit);
  auto tp = pack(tof);
  EXPECT_TRUE(tp);
  VXFrame f;
  // The TOF event's packet bytes are embedded in a BoringEvent payload; the last argument, 77,
  // comes back as the event_id.
  EXPECT_TRUE(f.put_object(as_object(telemetry_packet(TelemetryPacketType::BoringEvent,
                                                      tk::testing::merged_payload(
                                                          tp->to_bytestream(),
                                                          {{0x45, 0x2B, 0x10, 0x27}, {0x46, 0x2B, 0x2C, 0x01}}, 0, {}, 1,
                                                          77))),
                           "TelemetryPacketType.BoringEvent"));
  TofPaddle paddle;
  paddle.paddle_id = 12;
  paddle.length = 180.0f;
  f.paddles = std::make_shared<const PaddleMap>(PaddleMap{{12, paddle}});
  TrackerStrip strip;
  strip.global_pos_x_l0 = 3.0f;
  // Both strip ids map to the same strip, so every tracker hit gets x = 3.0.
  f.tracker_strips = std::make_shared<const StripMap>(StripMap{{530205u, strip}, {530206u, strip}});
  return f;
}

TEST(VXFrame, TelemetryEventGetsGeometry) {
  const VXFrame f = frame_with_merged_event();
  auto e = f.get_telemetryevent("TelemetryPacketType.BoringEvent");
  ASSERT_TRUE(e) << debug(e.error());
  EXPECT_EQ(e->event_id, 77u);
  ASSERT_EQ(e->tof.hits.size(), 1u);
  EXPECT_TRUE(e->tof.paddles_set);
  EXPECT_EQ(e->tof.hits[0].paddle_len, 1800.0f);
  ASSERT_EQ(e->tracker.size(), 2u);
  for (const auto& h : e->tracker) {
    EXPECT_TRUE(h.coordinates_set);
    // x comes from the strip map's global_pos_x_l0.
    EXPECT_EQ(h.x, 3.0f);
    EXPECT_EQ(h.energy, 0.0f);  // no calibration asked for
  }
}

TEST(VXFrame, TelemetryEventCalibration) {
  VXFrame f = frame_with_merged_event();
  TrackerStripMask on, off;
  // Mask 530205 off and leave 530206 active.
  off.active = false;
  TrackerStripPedestal ped;
  // The pedestal of 100 brings strip 530206's adc of 300 down to 200 before the transfer function.
  ped.pedestal_mean = 100.0f;
  TrackerStripTransferFunction tf;
  tf.pol_b3_1 = 2.0f;  // 190 < adc <= 500: 2 x
  TrackerStripCmnNoise noise;
  // Gain 0 for the common-noise map used when cmn is true.
  noise.gain = 0.0f;
  f.trk_masks = std::make_shared<const TrackerStripMask::Map>(TrackerStripMask::Map{{530205u, off}, {530206u, on}});
  f.trk_pedestals = std::make_shared<const TrackerStripPedestal::Map>(TrackerStripPedestal::Map{{530206u, ped}});
  f.trk_transfer_fns =
      std::make_shared<const TrackerStripTransferFunction::Map>(TrackerStripTransferFunction::Map{{530206u, tf}});
  f.trk_cmn_noise = std::make_shared<const TrackerStripCmnNoise::Map>(TrackerStripCmnNoise::Map{{530206u, noise}});

  // The maps alone change nothing: the flag switches the calibration on.
  auto plain = f.get_telemetryevent("TelemetryPacketType.BoringEvent");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->tracker.size(), 2u);

  for (bool cmn : {false, true}) {
    SCOPED_TRACE(cmn);
    // Setting the flag is what switches calibration on; the same maps were present for the plain
    // call above.
    f.do_trk_calib = true;
    f.do_cmn_noise = cmn;
    auto e = f.get_telemetryevent("TelemetryPacketType.BoringEvent");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->tracker.size(), 1u);  // strip 530205 is masked off
    // The raw adc is kept after calibration; only the energy is derived.
    EXPECT_EQ(e->tracker[0].adc, 300u);
    // The frame hands its maps and flag to the event's own calibration.
    TelemetryEvent want = *plain;
    want.apply_strip_mask(*f.trk_masks);
    want.calibrate_tracker_hits(cmn, *f.trk_pedestals, *f.trk_transfer_fns, *f.trk_cmn_noise);
    EXPECT_EQ(e->tracker, want.tracker);
    if (!cmn) {
      // Without common noise the energy is the transfer function applied to 300 - 100 = 200.
      EXPECT_EQ(e->tracker[0].energy, TelemetryEvent::get_trk_energy(200.0f, tf));
    }
  }
}

TEST(VXFrame, TelemetryEventFailures) {
  VXFrame f = frame_with_merged_event();
  // Housekeeping is a telemetry packet but not an event type.
  ASSERT_TRUE(f.put_object(as_object(telemetry_packet(TelemetryPacketType::AnyTofHK, {1, 2, 3})), "hk"));
  // An event type whose 3-byte payload is too short for a merged event; only the failure is
  // checked.
  ASSERT_TRUE(f.put_object(as_object(telemetry_packet(TelemetryPacketType::InterestingEvent, {1, 2, 3})), "short"));
  // A TofPacket under this name, so the telemetry event lookup refuses it by type.
  ASSERT_TRUE(f.put_object(as_object(tof_packet(TofPacketType::TofEvent, {})), "tof"));
  struct Case {
    const char* name;
    SerializationError want;
  };
  for (const Case& c : {Case{"missing", SerializationError::ValueNotFound},
                        Case{"hk", SerializationError::IncorrectPacketType},
                        Case{"tof", SerializationError::IncorrectPacketType}}) {
    SCOPED_TRACE(c.name);
    auto e = f.get_telemetryevent(c.name);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), c.want);
  }
  EXPECT_FALSE(f.get_telemetryevent("short"));
}

}  // namespace
}  // namespace tk
