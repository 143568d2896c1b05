/*
 * Exercises TofEvent end to end: its byte encoding for each protocol version, the legacy
 * master-trigger reader, the packet wrappers, and the analysis helpers that work on hits and
 * trigger masks. The helpers in the first anonymous namespace build events, encode and decode
 * them, and predict what a version keeps, so round trips can be compared field by field. Byte
 * offsets patched by the tests refer to the default unversioned layout without hit masks, where
 * the hit count sits at 34 and the first 44-byte hit starts at 36. Each LogCapture is created just
 * before the call whose log lines it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "events/tof_event.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"
#include "util/format.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

// Used for one summary energy in full_event, so round-trip equality also has to hold for a NaN
// field.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Small integers such as 10, 14 or 1 + id (up to 121) are exact in half precision, so expected
// values need no rounding tolerance.
Half hf(float v) { return Half::from_float(v); }

// Every other field keeps its default, so hits built here differ only by paddle id.
TofHit hit_with_id(uint8_t id) {
  TofHit h;
  h.paddle_id = id;
  return h;
}

// On failure this records a non-fatal test failure with the error text and returns empty bytes, so
// the calling test goes on and fails at its own checks.
Bytes encode(const TofEvent& e) {
  auto b = e.to_bytestream();
  EXPECT_TRUE(b) << debug(b.error());
  return b ? *b : Bytes{};
}

// Always reads from offset 0; when end is given it receives the offset where the reader stopped,
// which tests compare with the buffer size to show nothing was left unread.
Result<TofEvent> decode(const Bytes& b, size_t* end = nullptr) {
  size_t pos = 0;
  auto r = TofEvent::from_bytestream(b, pos);
  if (end) *end = pos;
  return r;
}

// An event using every field, in the given version.
TofEvent full_event(ProtocolVersion v) {
  TofEvent e;
  e.version = v;
  e.status = EventStatus::Perfect;
  e.quality = EventQuality::Gold;
  e.trigger_sources = 0x0240;
  e.n_trigger_paddles = 7;
  e.event_id = 123456;
  e.run_id = 321;
  e.timestamp32 = 0xDEADBEEF;
  e.timestamp16 = 0x1234;
  e.lost_hits = 3;
  e.n_hits_umb = 1;
  e.n_hits_cbe = 2;
  e.n_hits_cor = 3;
  e.tot_edep_umb = 1.5f;
  e.tot_edep_cbe = 0.25f;
  // The summary floats, this NaN included, are written only by V1 and V3.
  e.tot_edep_cor = kNaN;
  e.dsi_j_mask = 0x41;
  // Two masks add 2 × 2 bytes to every encoding, the term RoundTripEveryVersion adds to its base
  // size.
  e.hit_masks = {0x0001, 0x8000};
  e.mtb_link_mask = 0x8000000000000005ull;
  // Three hits of 44 bytes each; ids 5, 70 and 120 fall in the cube, umbrella and cortina ranges
  // that TimestampsLinksRegions checks (below 61, 61 to 108, 109 up).
  for (uint8_t id : {5, 70, 120}) {
    TofHit h = hit_with_id(id);
    h.time_a = hf(1.0f + id);
    h.peak_b = Half::from_bits(0x7E01);  // a NaN payload
    e.hits.push_back(h);
  }
  // Two random boards, each with one extra hit; they survive only in V2 and V3 encodings.
  for (int i = 0; i < 2; ++i) {
    RBEvent rb = RBEvent::from_random();
    rb.hits.push_back(hit_with_id(uint8_t(30 + i)));
    e.rb_events.push_back(std::move(rb));
  }
  return e;
}

// What a version keeps of an event: the summary block only for V1/V3, the
// boards only for V2/V3.
TofEvent as_carried(TofEvent e) {
  const bool summary = e.version == ProtocolVersion::V1 || e.version == ProtocolVersion::V3;
  const bool boards = e.version == ProtocolVersion::V2 || e.version == ProtocolVersion::V3;
  // Versions without the summary decode these fields as zero, not as the values that were set, so
  // the expected event must reset them the same way.
  if (!summary) {
    e.n_hits_umb = e.n_hits_cbe = e.n_hits_cor = 0;
    e.tot_edep_umb = e.tot_edep_cbe = e.tot_edep_cor = 0.0f;
  }
  // Versions without boards do not write the board list, so it decodes empty.
  if (!boards) e.rb_events.clear();
  return e;
}

}  // namespace

// ---- byte forms ----------------------------------------------------------------

TEST(TofEvent, MinimalSizes) {
  struct Case {
    ProtocolVersion v;
    size_t size;
  };
  // Against the unversioned 38 bytes, V1 adds 15 bytes, V2 adds one, and V3 adds both: 38 + 15 + 1
  // = 54.
  const Case cases[] = {{ProtocolVersion::Unknown, 38},
                        {ProtocolVersion::V1, 53},
                        {ProtocolVersion::V2, 39},
                        {ProtocolVersion::V3, 54}};
  for (const auto& c : cases) {
    TofEvent e;
    e.version = c.v;
    Bytes b = encode(e);
    EXPECT_EQ(b.size(), c.size) << display(c.v);
    size_t end = 0;
    auto back = decode(b, &end);
    ASSERT_TRUE(back) << display(c.v);
    EXPECT_EQ(end, c.size);
    // A default event round-trips exactly, and decoding leaves paddles_set false.
    EXPECT_EQ(*back, e);
    EXPECT_FALSE(back->paddles_set);
  }
  TofEvent e;
  e.version = ProtocolVersion::V3;
  e.status = EventStatus::Perfect;
  // Byte 2 holds version and status together: V3 with Perfect reads 0xEA, which is 0xC0 | 42, the
  // packing PackedStatusVersion also checks.
  EXPECT_EQ(encode(e)[2], 0xEA);
}

TEST(TofEvent, RoundTripEveryVersion) {
  for (auto v : {ProtocolVersion::Unknown, ProtocolVersion::V1, ProtocolVersion::V2, ProtocolVersion::V3}) {
    TofEvent e = full_event(v);
    Bytes b = encode(e);
    size_t rb_bytes = 0;
    for (const auto& rb : e.rb_events) rb_bytes += rb.to_bytestream()->size();
    const size_t base = v == ProtocolVersion::Unknown ? 38 : v == ProtocolVersion::V1 ? 53 : v == ProtocolVersion::V2 ? 39 : 54;
    const bool boards = v == ProtocolVersion::V2 || v == ProtocolVersion::V3;
    // For V2 the expected size is 39 + 4 for two masks + 132 for three hits + the boards' own
    // encoded sizes; V0 and V1 drop the boards, so they add nothing there.
    EXPECT_EQ(b.size(), base + 2 * 2 + 3 * 44 + (boards ? rb_bytes : 0)) << display(v);
    size_t end = 0;
    auto back = decode(b, &end);
    ASSERT_TRUE(back) << display(v) << " " << debug(back.error());
    EXPECT_EQ(end, b.size());
    // The decoded event must equal what the version can carry, and re-encoding it must give the
    // same bytes back.
    EXPECT_EQ(*back, as_carried(e)) << display(v);
    EXPECT_EQ(encode(*back), b);
  }
}

TEST(TofEvent, RandomEventsRoundTrip) {
  // Checks the ranges of from_random: at most four hits, boards only for V2, a quality only for
  // V1, and run id zero; each event must also round-trip exactly.
  for (int i = 0; i < 200; ++i) {
    TofEvent e = TofEvent::from_random();
    EXPECT_LE(e.hits.size(), 4u);
    if (e.version != ProtocolVersion::V2) {
      EXPECT_TRUE(e.rb_events.empty());
    }
    if (e.version != ProtocolVersion::V1) {
      EXPECT_EQ(e.quality, EventQuality::Unknown);
    }
    EXPECT_EQ(e.run_id, 0);
    auto back = decode(encode(e));
    ASSERT_TRUE(back) << debug(back.error());
    EXPECT_EQ(*back, e);
  }
}

TEST(TofEvent, StatusAndQualityBytes) {
  struct Case {
    uint8_t byte;
    EventStatus status;
    ProtocolVersion version;
  };
  // Each case writes a raw byte 2 into a valid default encoding. The top two bits select the
  // version (0x80 for V2 and 0xC0 for V3, as in PackedStatusVersion) and the low bits the status;
  // 0x3F has neither top bit set and decodes as the unversioned layout.
  const Case cases[] = {{0x3F, EventStatus::Unknown, ProtocolVersion::Unknown},
                        {0x52, EventStatus::Unknown, ProtocolVersion::V1},
                        {0xEA, EventStatus::Perfect, ProtocolVersion::V3},
                        {0x8E, EventStatus::ChnSyncErrors, ProtocolVersion::V2}};
  for (const auto& c : cases) {
    TofEvent e;
    e.version = c.version;
    Bytes b = encode(e);
    b[2] = c.byte;
    auto back = decode(b);
    ASSERT_TRUE(back) << int(c.byte);
    EXPECT_EQ(back->status, c.status) << int(c.byte);
    EXPECT_EQ(back->version, c.version) << int(c.byte);
  }
  TofEvent e;
  Bytes b = encode(e);
  b[10] = 15;  // quality byte of the V0 layout
  // 15 decodes as Unknown and 30 as Diamond; in neither case does the decode fail.
  EXPECT_EQ(decode(b)->quality, EventQuality::Unknown);
  b[10] = 30;
  EXPECT_EQ(decode(b)->quality, EventQuality::Diamond);
}

TEST(TofEvent, HitCountLimit) {
  TofEvent e;
  // 160 hits is the largest count that still round-trips.
  e.hits.assign(160, TofHit{});
  auto back = decode(encode(e));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hits.size(), 160u);

  // 161 hits on the wire (the writer refuses to make them; patch the count).
  e.hits.assign(161, TofHit{});
  // The writer rejects 161 hits before producing any bytes.
  EXPECT_EQ(e.to_bytestream().error(), SerializationError::StreamTooLong);
  e.hits.assign(160, TofHit{});
  Bytes b = encode(e);
  b[34] = 161;  // the hit count of the V0 layout without masks sits at 34
  // Copies the first hit (44 bytes from offset 36) and inserts it before the 2-byte tail, so the
  // stream really holds 161 hits and only the count check can reject it.
  Bytes extra(b.begin() + 36, b.begin() + 36 + 44);
  b.insert(b.end() - 2, extra.begin(), extra.end());
  LogCapture logs;
  EXPECT_EQ(decode(b).error(), SerializationError::StreamTooLong);
  // The reader logs exactly one error line along with returning StreamTooLong.
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"There are an abnormous amount of hits in this event!"});
}

TEST(TofEvent, WriterRefusesUncountableLists) {
  TofEvent masks;
  // 256 masks are refused, while 255 still encode and decode.
  masks.hit_masks.assign(256, 0);
  EXPECT_EQ(masks.to_bytestream().error(), SerializationError::StreamTooLong);
  masks.hit_masks.assign(255, 0);
  auto back = decode(encode(masks));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hit_masks.size(), 255u);

  TofEvent boards;
  boards.version = ProtocolVersion::V2;
  // 256 boards are refused both by to_bytestream and by pack.
  boards.rb_events.resize(256);
  EXPECT_EQ(boards.to_bytestream().error(), SerializationError::StreamTooLong);
  EXPECT_EQ(pack(boards).error(), SerializationError::StreamTooLong);
}

TEST(TofEvent, DecodeErrors) {
  TofEvent v2;
  v2.version = ProtocolVersion::V2;
  v2.hits.push_back(TofHit{});
  // A V2 event with one hit is the reference encoding; each block below damages its own copy.
  Bytes good = encode(v2);

  {
    Bytes b(good.begin(), good.end() - 1);
    // Losing only the final byte of the tail already gives StreamTooShort.
    EXPECT_EQ(decode(b).error(), SerializationError::StreamTooShort);
  }
  // Every third prefix length short of the tail must fail; the exact error depends on where the
  // cut falls, so only failure is checked.
  for (size_t cut = 0; cut < good.size() - 2; cut += 3) {
    Bytes b(good.begin(), good.begin() + cut);
    EXPECT_FALSE(decode(b)) << cut;
  }
  {
    Bytes b = good;
    b[b.size() - 2] = 0;
    b[b.size() - 1] = 0;
    LogCapture logs;
    EXPECT_EQ(decode(b).error(), SerializationError::TailInvalid);
    // The tail error names the version, and the log target is the module path string checked
    // below.
    EXPECT_EQ(logs.errors(),
              std::vector<std::string>{"Decoding of TAIL failed for version <ProtocolVersion: V2>! Got 0 instead!"});
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::events::tof_event");
  }
  {
    Bytes b = good;
    b[0] = 0xAB;
    LogCapture logs;
    EXPECT_EQ(decode(b).error(), SerializationError::HeadInvalid);
    // Bytes are read little-endian: 0xAB followed by 0xAA gives 0xAAAB = 43691, the value the
    // message reports.
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Decoding of HEAD failed! Got 43691"});
  }
  {
    // A broken hit's error comes back unchanged.
    Bytes b = good;
    b[36 + 42] = 0;  // the hit's tail: no 0x0F0F follows
    EXPECT_EQ(decode(b).error(), SerializationError::ValueNotFound);
  }
}

TEST(TofEvent, PackAndTypedUnpack) {
  TofEvent e = full_event(ProtocolVersion::V3);
  // pack wraps the exact to_bytestream bytes under the TofEvent packet type, and from_tofpacket
  // restores the whole V3 event.
  auto pk = pack(e);
  ASSERT_TRUE(pk);
  EXPECT_EQ(pk->packet_type, TofPacketType::TofEvent);
  EXPECT_EQ(pk->payload, encode(e));
  auto back = from_tofpacket<TofEvent>(*pk);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);

  TofPacket other;
  other.packet_type = TofPacketType::MasterTriggerHB;
  LogCapture logs;
  // Only TofEvent and TofEventDeprecated packets are accepted; any other type logs this line and
  // returns IncorrectPacketType.
  EXPECT_EQ(from_tofpacket<TofEvent>(other).error(), SerializationError::IncorrectPacketType);
  EXPECT_EQ(logs.errors(), std::vector<std::string>{
                               "This packet of type MasterTriggerHB is neither for a TofEvent nor a "
                               "TofEventDeprecated  packet!"});
}

// ---- legacy form ----------------------------------------------------------------

namespace {

// A legacy master-trigger event with the given time words, status and boards.
Bytes legacy_bytes(uint32_t a, uint32_t b, uint32_t c, uint8_t status, const std::vector<RBEvent>& boards,
                   uint16_t inner_tail = 0x5555) {
  // Builds the legacy layout in order: head, quality, run word, 39 filler bytes, status, event id,
  // three time words, trigger sources, DSI/J mask, one counted hit mask, link mask, inner tail,
  // board count, boards, final tail. The inner tail occupies bytes 89 and 90.
  Bytes out;
  put_u16(out, 0xAAAA);
  put_u8(out, 0xFF);
  put_u8(out, 20);  // quality Gold
  put_u16(out, 0xFFFF);
  put_u32(out, 0xABCD0042);  // run id 0x0042
  // None of the fields checked below is read from these filler bytes.
  out.insert(out.end(), 39, 0xEE);
  put_u8(out, status);
  put_u32(out, 99);  // event id
  put_u32(out, a);
  put_u32(out, b);
  put_u32(out, c);
  put_u16(out, 0);
  put_u32(out, 0);
  put_u16(out, 0x0020);  // trigger sources
  put_u32(out, 0x1);     // dsi/j mask
  // One hit mask follows its count, so the reader yields hit_masks {4}.
  put_u8(out, 1);
  put_u16(out, 0x0004);
  put_u64(out, 0x3);
  put_u16(out, inner_tail);
  put_u32(out, 0xFFFFFF00u | uint32_t(boards.size()));  // only the low 8 bits count
  // Each board appends its own encoding; the result of append_to is ignored.
  for (const auto& rb : boards) (void)rb.append_to(out);
  put_u16(out, 0x5555);
  return out;
}

}  // namespace

TEST(TofEvent, LegacyReader) {
  RBEvent rb1 = RBEvent::from_random(), rb2 = RBEvent::from_random();
  rb1.status = EventStatus::Perfect;
  rb2.status = EventStatus::ChnSyncErrors;
  rb1.hits = {hit_with_id(1), hit_with_id(2)};
  rb2.hits = {hit_with_id(3)};
  // Time words 5, 10 and 7, status 42, and two boards, one of which reports ChnSyncErrors.
  Bytes b = legacy_bytes(5, 10, 7, 42, {rb1, rb2});
  size_t pos = 0;
  auto e = TofEvent::from_bytestream_deprecated(b, pos);
  ASSERT_TRUE(e) << debug(e.error());
  EXPECT_EQ(pos, b.size());
  EXPECT_EQ(e->timestamp32, 4994967u);
  EXPECT_EQ(e->timestamp16, 0);
  // Only the low 16 bits of the run word 0xABCD0042 reach run_id.
  EXPECT_EQ(e->run_id, 0x42);
  EXPECT_EQ(e->quality, EventQuality::Gold);
  EXPECT_EQ(e->event_id, 99u);
  // The board with ChnSyncErrors overrides the status byte with AnyDataMangling; the second case
  // shows that 42 alone decodes as Perfect.
  EXPECT_EQ(e->status, EventStatus::AnyDataMangling);
  EXPECT_EQ(e->version, ProtocolVersion::Unknown);
  EXPECT_EQ(e->trigger_sources, 0x20);
  EXPECT_EQ(e->hit_masks, std::vector<uint16_t>{4});
  EXPECT_EQ(e->mtb_link_mask, 3u);
  // Event hits are gathered from both boards in order, 2 + 1 = 3, and the last one is paddle 3.
  ASSERT_EQ(e->hits.size(), 3u);
  EXPECT_EQ(e->hits[2].paddle_id, 3);
  EXPECT_EQ(e->rb_events.size(), 2u);
  EXPECT_EQ(e->rb_events[0].hits.size(), 2u);  // the boards keep theirs

  // Without mangled boards the status byte counts; a large time divides as
  // a double (floor of t / 1000).
  Bytes b2 = legacy_bytes(0xFFFFFFFFu, 0, 0xFFFFFFFFu, 42, {});
  pos = 0;
  e = TofEvent::from_bytestream_deprecated(b2, pos);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->status, EventStatus::Perfect);
  // Here t is the first time word times 100000000 plus the third (the second is zero). The
  // expected value divides t by 1000 as a double and floors it, then splits the result into the
  // low 32 bits and the next 16.
  const uint64_t t = 0xFFFFFFFFull * 100000000ull + 0xFFFFFFFFull;
  const uint64_t T = uint64_t(std::floor(double(t) / 1000.0));
  EXPECT_EQ(e->timestamp32, uint32_t(T));
  EXPECT_EQ(e->timestamp16, uint16_t(T >> 32));

  // The packet dispatch picks the legacy reader for type 21.
  TofPacket pk;
  pk.packet_type = TofPacketType::TofEventDeprecated;
  pk.payload = b;
  auto viapk = from_tofpacket<TofEvent>(pk);
  ASSERT_TRUE(viapk);
  EXPECT_EQ(viapk->timestamp32, 4994967u);
}

TEST(TofEvent, LegacyReaderErrors) {
  {
    Bytes b = legacy_bytes(1, 1, 1, 0, {}, 0x1234);
    LogCapture logs;
    size_t pos = 0;
    EXPECT_TRUE(TofEvent::from_bytestream_deprecated(b, pos));
    ASSERT_EQ(logs.errors().size(), 1u);
    // A wrong inner tail (0x1234 = 4660 against 0x5555 = 21845) is only logged, at pos 91, the
    // offset just past it; the event still decodes.
    EXPECT_EQ(logs.errors()[0], "Parsed TAIL from MT event is incorrect! Got 4660 instead of 21845 at pos 91");
  }
  {
    Bytes b = legacy_bytes(1, 1, 1, 0, {});
    // The final tail becomes bytes 0x55, 0x00, which read little-endian give 85, and decoding
    // fails with TailInvalid.
    b.back() = 0;
    LogCapture logs;
    size_t pos = 0;
    EXPECT_EQ(TofEvent::from_bytestream_deprecated(b, pos).error(), SerializationError::TailInvalid);
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Decoding of TAIL failed! Got 85"});
  }
  {
    Bytes b = legacy_bytes(1, 1, 1, 0, {});
    b[0] = 0;
    size_t pos = 0;
    EXPECT_EQ(TofEvent::from_bytestream_deprecated(b, pos).error(), SerializationError::HeadInvalid);
    // Sixty bytes with a valid head run out inside the fixed fields, giving StreamTooShort.
    Bytes cut(b.begin(), b.begin() + 60);
    cut[0] = 0xAA;
    pos = 0;
    EXPECT_EQ(TofEvent::from_bytestream_deprecated(cut, pos).error(), SerializationError::StreamTooShort);
  }
}

// ---- derived quantities -----------------------------------------------------------

TEST(TofEvent, TriggerHits) {
  TofEvent e;
  // Bits 0 and 6 give links (DSI 1, J 1) and (DSI 2, J 2), which take the hit masks in that order.
  // Each mask is read as 2-bit fields, one per channel pair, where 1 means Hit, 2 Beta and 3 Veto:
  // 0x0001 marks pair (1,2) as Hit and 0x8000 marks (15,16) as Beta.
  e.dsi_j_mask = (1u << 0) | (1u << 6);
  e.hit_masks = {0x0001, 0x8000};
  EXPECT_EQ(e.get_trigger_hits(), (std::vector<TriggerHit>{{1, 1, 1, 2, LTBThreshold::Hit},
                                                           {2, 2, 15, 16, LTBThreshold::Beta}}));
  // Several pairs of one board, all three levels, a bit without a position.
  e.dsi_j_mask = (1u << 24) | (1u << 25);
  // Fields 01, 10, 00 and 11 give Hit on (1,2), Beta on (3,4), nothing on (5,6) and Veto on (7,8).
  // Bit 25 has no DSI/J position and reports (0, 0); with only two link bits set, the third mask
  // is never used.
  e.hit_masks = {0b11'00'10'01, 0x0003, 0xFFFF};
  EXPECT_EQ(e.get_trigger_hits(),
            (std::vector<TriggerHit>{{5, 5, 1, 2, LTBThreshold::Hit},
                                     {5, 5, 3, 4, LTBThreshold::Beta},
                                     {5, 5, 7, 8, LTBThreshold::Veto},
                                     {0, 0, 1, 2, LTBThreshold::Veto}}));

  e.dsi_j_mask = (1u << 0) | (1u << 6);
  e.hit_masks = {0x0001};
  LogCapture logs;
  EXPECT_TRUE(e.get_trigger_hits().empty());
  // Two link bits but only one mask give an empty result plus one logged error.
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"We need 2 hit masks, but only have 1! This is bad!"});
}

TEST(TofEvent, TimestampsLinksRegions) {
  TofEvent e;
  // 176484810397581312 is 0x0273 in the top 16 bits with both counters zero; timestamp16 fills
  // bits 32 to 47 and timestamp32 bits 0 to 31 below that fixed part.
  EXPECT_EQ(e.timestamp48(), 176484810397581312ull);
  e.timestamp16 = 1;
  e.timestamp32 = 2;
  EXPECT_EQ(e.timestamp48(), 0x0273000100000002ull);
  e.mtb_link_mask = 0x8000000000000005ull;
  // The link ids are the positions of the set bits: 0x8000000000000005 has bits 0, 2 and 63.
  EXPECT_EQ(e.rb_link_ids(), (std::vector<uint8_t>{0, 2, 63}));

  // Ids 0 and 60 count as cube, 61 and 108 as umbrella, and 109 as cortina.
  for (uint8_t id : {0, 60, 61, 108, 109}) {
    TofHit h = hit_with_id(id);
    h.peak_a = hf(float(id));
    e.hits.push_back(h);
  }
  EXPECT_EQ(e.nhits_cbe(), 2u);
  EXPECT_EQ(e.nhits_umb(), 2u);
  EXPECT_EQ(e.nhits_cor(), 1u);
  float all = 0.0f, cube = 0.0f;
  for (const auto& h : e.hits) {
    all += h.get_edep();
    if (h.paddle_id < 61) cube += h.get_edep();
  }
  EXPECT_EQ(e.get_edep(), all);
  EXPECT_EQ(e.get_edep_in(DetectorRegion::Cube), cube);
  EXPECT_EQ(e.get_edep_in(DetectorRegion::Cortina), e.hits[4].get_edep());
  // With no hits the energy sum is 0.
  EXPECT_EQ(TofEvent{}.get_edep(), 0.0f);
}

TEST(TofEvent, TextForm) {
  TofEvent e;
  e.version = ProtocolVersion::V1;
  e.event_id = 7;
  e.run_id = 8;
  e.status = EventStatus::Perfect;
  e.trigger_sources = 0x0060;
  e.n_trigger_paddles = 2;
  e.lost_hits = 1;
  e.timestamp32 = 2;
  e.timestamp16 = 1;
  e.tot_edep_umb = 1.5f;
  e.dsi_j_mask = 1;
  e.hit_masks = {0x0001};
  e.mtb_link_mask = 0x5;
  // A V1 event prints the V1 summary block, decodes the trigger source bits into names, and lists
  // trigger hits and link ids with their counts.
  EXPECT_EQ(display(e),
            "<TofEvent (version <ProtocolVersion: V1>)"
            "\n  EventID          : 7\n  RunID            : 8\n  EventStatus      : <EventStatus: Perfect>"
            "\n  TriggerSources   : [Zelk, Any]\n  NTrigPaddles     : 2\n  DRS dead hits    : 1"
            "\n  timestamp32      : 2\n  timestamp16      : 1\n   |-> timestamp48 : 176484814692548610"
            "\n ---- V1 variables ----\n n_hits_umb   : 0\n n_hits_cbe   : 0\n n_hits_cor   : 0"
            "\n tot_edep_umb : 1.5\n tot_edep_cbe : 0\n tot_edep_cor : 0"
            "\n  ** ** TRIGGER HITS (DSI/J/CH) [1 LTBS] ** **\n  => 1/1/(1,2) (<LTBThreshold: Hit>) "
            "\n  ** ** MTB LINK IDs ** **\n  => 0 2 \n  == Trigger hits 1, expected RBEvents 2"
            "\n  ** ** ** HITS ** ** **>");

  // For V3 the summary block is left out, zero trigger sources print as an empty list, each hit is
  // printed, and the boards' rb ids close the text.
  TofEvent v3 = e;
  v3.version = ProtocolVersion::V3;
  v3.trigger_sources = 0;
  v3.hits.push_back(TofHit{});
  RBEvent rb;
  rb.header.rb_id = 17;
  v3.rb_events = {rb, rb};
  std::string s = display(v3);
  EXPECT_EQ(s.find("---- V1 variables ----"), std::string::npos);
  EXPECT_NE(s.find("TriggerSources   : []"), std::string::npos);
  EXPECT_NE(s.find("\n  ** ** ** HITS ** ** **\n  <TofHit (version : "), std::string::npos);
  const std::string tail = "\n -- has 2 RBEvents with waveforms!\n -- -- boards: 17 17 >";
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

// ---- analysis -------------------------------------------------------------------------

namespace {

TofPaddle paddle(uint8_t id) {
  TofPaddle p;
  p.paddle_id = id;
  // set_paddles turns this length of 180 into paddle_len 1800; ends A and B differ only by 180 in
  // y.
  p.length = 180.0f;
  p.coax_cable_time = 1.0f;
  p.harting_cable_time = 3.0f;
  p.global_pos_x_l0_A = float(id);
  p.global_pos_y_l0_A = 0.0f;
  p.global_pos_z_l0_A = 0.0f;
  p.global_pos_x_l0_B = float(id);
  p.global_pos_y_l0_B = 180.0f;
  p.global_pos_z_l0_B = 0.0f;
  return p;
}

TofHit timed_hit(uint8_t id, float ta, float tb, float phase) {
  TofHit h = hit_with_id(id);
  h.time_a = hf(ta);
  h.time_b = hf(tb);
  h.phase = hf(phase);
  return h;
}

}  // namespace

TEST(TofEventAnalysis, SetPaddles) {
  TofEvent e;
  e.hits = {hit_with_id(1), hit_with_id(2), hit_with_id(3)};
  {
    LogCapture logs;
    e.set_paddles(PaddleMap{});
    EXPECT_EQ(logs.errors(), (std::vector<std::string>{"Got paddle id 1 which is not in given map!",
                                                       "Got paddle id 2 which is not in given map!",
                                                       "Got paddle id 3 which is not in given map!"}));
    EXPECT_FALSE(e.paddles_set);
    EXPECT_FALSE(e.pointcloud());
    // Once paddles are not set, pointcloud fails and adds a fourth error naming the call to make
    // first.
    ASSERT_EQ(logs.errors().size(), 4u);
    EXPECT_EQ(logs.errors()[3],
              "Before getting the pointcloud, paddle information needs to be set for this event. Call "
              "TofEvent;:set_paddle");
  }
  PaddleMap map{{1, paddle(1)}, {2, paddle(2)}, {3, paddle(3)}};
  for (auto& h : e.hits) {
    h.time_a = hf(10.0f);
    h.time_b = hf(14.0f);
    h.timing_offset = 0.5f;
    h.event_t0 = 2.0f;
  }
  e.set_paddles(map);
  EXPECT_TRUE(e.paddles_set);
  for (auto& h : e.hits) {
    TofHit want = h;
    // Each hit must equal a copy given set_paddle_geometry from its own map entry.
    want.set_paddle_geometry(map.at(h.paddle_id));
    EXPECT_EQ(h, want);
    EXPECT_EQ(h.paddle_len, 1800.0f);
  }
  auto cloud = e.pointcloud();
  ASSERT_TRUE(cloud);
  ASSERT_EQ(cloud->size(), 3u);
  // Each point is x, y, z, a time and the energy; the expected 2.5 matches event_t0 2.0 plus
  // timing_offset 0.5 set above.
  EXPECT_EQ((*cloud)[1], (std::array<float, 5>{e.hits[1].x, e.hits[1].y, e.hits[1].z, 2.5f, e.hits[1].get_edep()}));

  // Without event hits the boards' hits are filled; with both only the event's.
  TofEvent boards;
  boards.rb_events.resize(2);
  boards.rb_events[0].hits = {hit_with_id(1)};
  boards.rb_events[1].hits = {hit_with_id(2)};
  boards.set_paddles(map);
  EXPECT_EQ(boards.rb_events[1].hits[0].paddle_len, 1800.0f);
  EXPECT_TRUE(boards.paddles_set);
  boards.hits = {hit_with_id(3)};
  boards.rb_events[0].hits = {hit_with_id(1)};
  boards.set_paddles(map);
  EXPECT_EQ(boards.hits[0].paddle_len, 1800.0f);
  // The board hit was not touched in the second call, so its paddle_len keeps the NaN default.
  EXPECT_TRUE(std::isnan(boards.rb_events[0].hits[0].paddle_len));

  TofEvent empty;
  // An event without any hits counts as set, even with an empty map.
  empty.set_paddles(PaddleMap{});
  EXPECT_TRUE(empty.paddles_set);
}

TEST(TofEventAnalysis, NormalizeHitTimes) {
  auto prepared = [](std::vector<TofHit> hits) {
    TofEvent e;
    e.hits = std::move(hits);
    // set_paddle with zeros gives finite times; hits without it yield NaN, as the fresh case in
    // the next test shows.
    for (auto& h : e.hits) h.set_paddle(0.0f, 0.0f, 0.0f);
    return e;
  };
  // Equal phases and t0 10: both end at 0.
  TofEvent same = prepared({timed_hit(1, 10, 10, 0.25f), timed_hit(2, 10, 10, 0.25f)});
  same.normalize_hit_times();
  EXPECT_EQ(same.hits[0].event_t0, 0.0f);
  EXPECT_EQ(same.hits[1].event_t0, 0.0f);

  // Phases 0.5 rad apart shift the second hit by 0.5 × 50 / 2π.
  TofEvent shifted = prepared({timed_hit(1, 10, 10, 0.25f), timed_hit(2, 10, 10, 0.75f)});
  shifted.normalize_hit_times();
  EXPECT_EQ(shifted.hits[0].paddle_id, 1);
  EXPECT_EQ(shifted.hits[0].event_t0, 0.0f);
  const float m = 0.75f - 0.25f;
  // Each hit's time is phase × 50 / 2π + t0, with 6.2831855 as 2π in float, minus the first hit's;
  // 0.5 × 50 / 6.2831855 ≈ 3.979.
  const float want = (((m * 50.0f) / 6.2831855f) + 10.0f) - (((0.0f * 50.0f) / 6.2831855f) + 10.0f);
  EXPECT_EQ(shifted.hits[1].event_t0, want);
  EXPECT_NEAR(shifted.hits[1].event_t0, 3.979f, 1e-3f);

  // Sorted by the result; the earliest hit at 0 and the others after it.
  TofEvent order = prepared({timed_hit(1, 30, 30, 0.0f), timed_hit(2, 10, 10, 0.0f), timed_hit(3, 20, 20, 0.0f)});
  // The t0 values 30, 10 and 20 sort to 10, 20, 30, so relative to the earliest they become 0, 10
  // and 20.
  order.normalize_hit_times();
  EXPECT_EQ(order.hits[0].paddle_id, 2);
  EXPECT_EQ(order.hits[1].paddle_id, 3);
  EXPECT_EQ(order.hits[2].paddle_id, 1);
  EXPECT_EQ(order.hits[2].event_t0, 20.0f);

  // Already normalised (first event_t0 exactly 0): nothing changes.
  TofEvent again = order;
  // A first event_t0 of exactly 0 makes the call return at once, so the 99 set here survives.
  again.hits[1].event_t0 = 99.0f;
  again.normalize_hit_times();
  EXPECT_EQ(again.hits[1].event_t0, 99.0f);
}

TEST(TofEventAnalysis, NormalizeHitTimesNonFinite) {
  // An infinite phase finishes and gives a NaN time; the sort puts the
  // (positive) NaN last.
  TofEvent e;
  e.hits = {timed_hit(1, 10, 10, 0.0f), timed_hit(2, 10, 10, 0.0f), timed_hit(3, 5, 5, 0.0f)};
  e.hits[1].phase = Half::from_bits(0x7C00);
  for (auto& h : e.hits) h.set_paddle(0.0f, 0.0f, 0.0f);
  e.normalize_hit_times();
  EXPECT_EQ(e.hits[0].paddle_id, 3);
  EXPECT_EQ(e.hits[1].paddle_id, 1);
  EXPECT_EQ(e.hits[2].paddle_id, 2);
  EXPECT_TRUE(std::isnan(e.hits[2].event_t0));

  // An infinite phase on the first hit makes every phase difference NaN.
  TofEvent first_inf;
  first_inf.hits = {timed_hit(1, 10, 10, 0.0f), timed_hit(2, 10, 10, 0.0f)};
  first_inf.hits[0].phase = Half::from_bits(0xFC00);
  for (auto& h : first_inf.hits) h.set_paddle(0.0f, 0.0f, 0.0f);
  first_inf.normalize_hit_times();
  for (const auto& h : first_inf.hits) EXPECT_TRUE(std::isnan(h.event_t0));

  // Freshly decoded hits without paddles: every time NaN, no crash.
  TofEvent fresh;
  fresh.hits = {timed_hit(1, 10, 10, 0.0f), timed_hit(2, 11, 11, 1.0f)};
  // Without set_paddle every normalised time is NaN, and the call still completes.
  fresh.normalize_hit_times();
  for (const auto& h : fresh.hits) EXPECT_TRUE(std::isnan(h.event_t0));
}

TEST(TofEventAnalysis, LightspeedCleaning) {
  // Two hits 3000 apart along x; the second time argument sets the gap.
  auto two_hits = [](float t_second) {
    TofEvent e;
    TofHit a = hit_with_id(1), b = hit_with_id(2);
    a.x = a.y = a.z = 0.0f;
    b.x = 3000.0f;
    b.y = b.z = 0.0f;
    a.event_t0 = 0.0f;
    b.event_t0 = t_second;
    e.hits = {b, a};  // sorted by the cleaning itself
    return e;
  };
  TofEvent e = two_hits(5.0f);
  // Light needs 3000 × 1000000.0625 / 299792448 ≈ 10.007 to cover 3000, so a 5 gap is too short
  // and the later hit is removed; its returned time is that travel time plus the argument 0.0.
  auto [ids, times] = e.lightspeed_cleaning(0.0f);
  EXPECT_EQ(ids, std::vector<uint8_t>{2});
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0], (3000.0f * 1000000.0625f) / 299792448.0f + 0.0f);
  EXPECT_NEAR(times[0], 10.007f, 1e-3f);
  ASSERT_EQ(e.hits.size(), 1u);
  EXPECT_EQ(e.hits[0].paddle_id, 1);

  TofEvent keep = two_hits(11.0f);
  // An 11 gap exceeds the travel time, so nothing is removed and the hits come back ordered by
  // time.
  EXPECT_TRUE(keep.lightspeed_cleaning(0.0f).first.empty());
  EXPECT_EQ(keep.hits.size(), 2u);
  EXPECT_EQ(keep.hits[0].paddle_id, 1);

  // After a removal the next hit is compared with the last kept hit: hit 3
  // is close to hit 1 (kept) but far from hit 2 (removed).
  TofEvent chain = two_hits(5.0f);
  TofHit c = hit_with_id(3);
  c.x = 10.0f;
  c.y = c.z = 0.0f;
  c.event_t0 = 6.0f;
  chain.hits.push_back(c);
  auto removed = chain.lightspeed_cleaning(0.0f);
  EXPECT_EQ(removed.first, std::vector<uint8_t>{2});
  ASSERT_EQ(chain.hits.size(), 2u);
  EXPECT_EQ(chain.hits[1].paddle_id, 3);

  // NaN times and positions are kept, nothing crashes.
  TofEvent nan;
  nan.hits = {hit_with_id(1), hit_with_id(2), hit_with_id(3)};
  nan.hits[1].event_t0 = 1.0f;
  // Comparisons with NaN positions or times are false, so no hit is removed.
  EXPECT_TRUE(nan.lightspeed_cleaning(1.0f).first.empty());
  EXPECT_EQ(nan.hits.size(), 3u);

  TofEvent none;
  EXPECT_TRUE(none.lightspeed_cleaning(1.0f).first.empty());
}

TEST(TofEventAnalysis, RemoveNonCausalHits) {
  TofEvent e;
  e.hits = {timed_hit(1, 20, 11, 0), timed_hit(2, 22, 11, 0), timed_hit(3, 11, 20, 0)};
  for (auto& h : e.hits) h.set_paddle(1540.0f, 0.0f, 0.0f);
  // Each hit is timed_hit(id, ta, tb, 0): hit 2 with 22 and 11 is removed, while 20/11 and 11/20
  // stay, in their original order.
  EXPECT_EQ(e.remove_non_causal_hits(), std::vector<uint8_t>{2});
  ASSERT_EQ(e.hits.size(), 2u);
  EXPECT_EQ(e.hits[0].paddle_id, 1);
  EXPECT_EQ(e.hits[1].paddle_id, 3);

  TofEvent fresh;
  fresh.hits = {timed_hit(4, 10, 10, 0), timed_hit(5, 10, 10, 0)};
  // Without paddles every hit is removed and reported in input order.
  EXPECT_EQ(fresh.remove_non_causal_hits(), (std::vector<uint8_t>{4, 5}));
  EXPECT_TRUE(fresh.hits.empty());
}

TEST(TofEventAnalysis, TimingOffsetsHitmapMoveHits) {
  TofEvent e;
  e.hits = {hit_with_id(1), hit_with_id(2), hit_with_id(1)};
  e.hits[2].peak_a = hf(5.0f);
  // Offsets go by paddle id: both hits of paddle 1 get 2.5, paddle 2 keeps 0, and the entry for 9
  // matches no hit.
  e.set_timing_offsets({{1, 2.5f}, {9, 1.0f}});
  EXPECT_EQ(e.hits[0].timing_offset, 2.5f);
  EXPECT_EQ(e.hits[1].timing_offset, 0.0f);
  EXPECT_EQ(e.hits[2].timing_offset, 2.5f);

  auto map = e.hitmap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(1).get_peak_a(), 5.0f);  // the later hit wins

  e.rb_events.resize(2);
  e.rb_events[0].hits = {hit_with_id(10), hit_with_id(11)};
  e.rb_events[1].hits = {hit_with_id(12), hit_with_id(13), hit_with_id(14)};
  // Board hits are moved in board order and the boards are left empty; the second call then leaves
  // the event with no hits, so the moved list replaces the event's hits instead of adding to them.
  e.move_hits();
  ASSERT_EQ(e.hits.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(e.hits[i].paddle_id, 10 + i);
  EXPECT_TRUE(e.rb_events[0].hits.empty());
  e.move_hits();
  EXPECT_TRUE(e.hits.empty());
}

TEST(TofEventAnalysis, ManglingAndWaveforms) {
  TofEvent e;
  // Only the three sync-error statuses count as mangling; Perfect and AnyDataMangling do not.
  EXPECT_FALSE(e.has_any_mangling());
  EXPECT_TRUE(e.waveforms().empty());
  e.rb_events.resize(2);
  e.rb_events[0].status = EventStatus::Perfect;
  EXPECT_FALSE(e.has_any_mangling());
  for (auto s : {EventStatus::CellSyncErrors, EventStatus::ChnSyncErrors, EventStatus::CellAndChnSyncErrors}) {
    e.rb_events[1].status = s;
    EXPECT_TRUE(e.has_any_mangling());
  }
  e.rb_events[1].status = EventStatus::AnyDataMangling;
  EXPECT_FALSE(e.has_any_mangling());

  e.rb_events[0] = RBEvent::from_random();
  e.rb_events[1] = RBEvent::from_random();
  // The waveforms of both boards are joined in board order.
  size_t want = e.rb_events[0].get_rbwaveforms().size() + e.rb_events[1].get_rbwaveforms().size();
  auto wf = e.waveforms();
  ASSERT_EQ(wf.size(), want);
  if (!wf.empty()) {
    EXPECT_EQ(wf[0], e.rb_events[0].get_rbwaveforms().empty() ? e.rb_events[1].get_rbwaveforms()[0]
                                                               : e.rb_events[0].get_rbwaveforms()[0]);
  }
}

TEST(TofEventAnalysis, TriggerMappingLookups) {
  TofEvent e;
  e.dsi_j_mask = (1u << 0) | (1u << 6);
  e.hit_masks = {0x0005, 0x8000};  // (1,1,(1,2)), (1,1,(3,4)), (2,2,(15,16))
  e.hits = {hit_with_id(11)};
  TriggerMapping m;
  // Entries are indexed [dsi][j][first channel] and start with the paddle id.
  m[1][1][1] = {11, 100};
  m[1][1][3] = {12, 100};
  m[2][2][15] = {13, 101};
  auto got = e.get_triggered_paddles(m);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<uint8_t>{11, 12, 13}));
  // The missing list holds triggered paddles with no event hit; paddle 11 has one.
  EXPECT_EQ(e.get_missing_paddles_hg(m), (std::vector<uint8_t>{12, 13}));

  m[2][2].erase(15);
  auto missing = e.get_triggered_paddles(m);
  // An unmapped trigger hit makes get_triggered_paddles fail with its position, while
  // get_missing_paddles_hg logs the same text and keeps the other paddles.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing_trigger_hit_text(missing.error()), "Can't find (2, 2, (15, 16), Beta) in paddlemap!");
  LogCapture logs;
  EXPECT_EQ(e.get_missing_paddles_hg(m), std::vector<uint8_t>{12});
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Can't find (2, 2, (15, 16), Beta) in paddlemap!"});

  e.hit_masks = {0x0005};  // too few masks: no trigger hits at all
  // Too few masks mean no trigger hits, so the result is an empty success, not an error.
  EXPECT_TRUE(e.get_triggered_paddles(m)->empty());
}

// The database's map holds (0, 0) where no paddle is wired; paddle ids are
// 1-160, so those positions (and any other id outside that range) name no
// paddle and their trigger hits are skipped with a debug line.
TEST(TofEventAnalysis, TriggerPositionsWithoutPaddleAreSkipped) {
  TofEvent e;
  e.dsi_j_mask = (1u << 0) | (1u << 6);
  e.hit_masks = {0x0005, 0x8000};  // (1,1,(1,2)), (1,1,(3,4)), (2,2,(15,16))
  e.hits = {hit_with_id(11)};
  // 0, 161 and 255 all lie outside the paddle ids 1 to 160.
  for (uint8_t unused : {uint8_t(0), uint8_t(161), uint8_t(255)}) {
    TriggerMapping m;
    for (uint8_t dsi = 1; dsi <= 5; ++dsi)
      for (uint8_t j = 1; j <= 5; ++j)
        for (uint8_t ch = 1; ch <= 16; ++ch) m[dsi][j][ch] = {unused, unused};
    m[1][1][3] = {12, 100};
    LogCapture logs;
    auto got = e.get_triggered_paddles(m);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<uint8_t>{12});
    EXPECT_EQ(e.get_missing_paddles_hg(m), std::vector<uint8_t>{12});
    EXPECT_TRUE(logs.errors().empty());
    const auto debug = logs.messages(log::Level::Debug);
    // Two trigger hits are skipped, and each of the two calls logs both of them: 2 + 2 = 4 debug
    // lines.
    ASSERT_EQ(debug.size(), 4u);
    EXPECT_EQ(debug[0], format("No paddle at (1, 1, (1, 2), Hit) (map entry {}); trigger hit skipped", unused));
  }
}

TEST(TofEventAnalysis, PackedStatusVersion) {
  TofEvent e;
  e.version = ProtocolVersion::V2;
  e.status = EventStatus::Perfect;
  TofPacket pk = *pack(e);
  Bytes before = pk.payload;
  ASSERT_TRUE(set_packed_status_version(pk, ProtocolVersion::V3));
  // V2 with Perfect packs byte 2 as 0x80 | 42; switching to V3 rewrites it to 0xC0 | 42 and leaves
  // every other payload byte unchanged.
  EXPECT_EQ(before[2], 0x80 | 42);
  EXPECT_EQ(pk.payload[2], 0xC0 | 42);
  before[2] = 0xC0 | 42;
  EXPECT_EQ(pk.payload, before);

  TofPacket short_pk;
  short_pk.packet_type = TofPacketType::TofEvent;
  short_pk.payload = {0xAA, 0xAA};
  // A two-byte payload has no byte 2 to rewrite.
  EXPECT_EQ(set_packed_status_version(short_pk, ProtocolVersion::V1).error(), SerializationError::StreamTooShort);
  TofPacket rb_pk;
  rb_pk.packet_type = TofPacketType::RBEvent;
  rb_pk.payload = before;
  // Only TofEvent packets are accepted, whatever their payload.
  EXPECT_EQ(set_packed_status_version(rb_pk, ProtocolVersion::V1).error(), SerializationError::IncorrectPacketType);
}

TEST(TofEventAnalysis, StripPackedRBEvents) {
  TofEvent v1 = full_event(ProtocolVersion::V1);
  TofPacket pk = *pack(v1);
  {
    LogCapture logs;
    // The packed event must already be V3; otherwise the call logs and fails with
    // WrongProtocolVersion, and the second argument is the version to switch to.
    EXPECT_EQ(strip_packed_rbevents_for_pv3(pk, ProtocolVersion::V1).error(),
              SerializationError::WrongProtocolVersion);
    EXPECT_EQ(logs.errors(), std::vector<std::string>{
                                 "This operation can only be executed on <ProtocolVersion: V3>, however, this is "
                                 "version <ProtocolVersion: V1>!"});
  }
  TofPacket rb_pk;
  rb_pk.packet_type = TofPacketType::RBEvent;
  EXPECT_EQ(strip_packed_rbevents_for_pv3(rb_pk, ProtocolVersion::V1).error(),
            SerializationError::IncorrectPacketType);
  TofPacket short_pk;
  short_pk.packet_type = TofPacketType::TofEvent;
  EXPECT_EQ(strip_packed_rbevents_for_pv3(short_pk, ProtocolVersion::V1).error(), SerializationError::StreamTooShort);

  TofEvent v3 = full_event(ProtocolVersion::V3);
  TofPacket p3 = *pack(v3);
  // Stripping a V3 packet to V1 decodes as the same event without boards and with version V1; the
  // summary fields are kept.
  ASSERT_TRUE(strip_packed_rbevents_for_pv3(p3, ProtocolVersion::V1));
  auto back = from_tofpacket<TofEvent>(p3);
  ASSERT_TRUE(back);
  TofEvent want = v3;
  want.rb_events.clear();
  want.version = ProtocolVersion::V1;
  EXPECT_EQ(*back, want);
}
