/*
 * Exercises RBEvent end to end: the binary form written by to_bytestream and read back by
 * from_bytestream, channel lookup, pairing of channels into RBWaveform objects, the text form and
 * wrapping in a TofPacket. Every byte count follows one layout: a 0xAAAA head, three more bytes, a
 * 30-byte header, one 2048-byte block per listed channel, 44 bytes per hit and a 0x5555 tail, so
 * an empty event is 37 bytes. The helpers build events with easily recognised samples. LogCapture
 * collects the log lines of one scope so they can be matched exactly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "events/rb_event.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

// If encoding fails, this records a non-fatal failure and returns empty bytes, so the next size
// check fails with a message instead of reading an empty result.
Bytes encode(const RBEvent& ev) {
  auto b = ev.to_bytestream();
  EXPECT_TRUE(b.has_value());
  return b.value_or(Bytes{});
}

// An event with the given channels filled with a recognisable ramp.
RBEvent event_with(uint16_t mask, uint8_t status_byte = 0) {
  RBEvent ev;
  ev.data_type = DataType::Physics;
  ev.status = EventStatus::Perfect;
  ev.header.rb_id = 5;
  ev.header.event_id = 1234;
  ev.header.stop_cell = 321;
  ev.header.channel_mask = mask;
  ev.header.status_byte = status_byte;
  // Status bits 0x01 and 0x02 mark events with no channel data, so the ramp is only written when
  // both are clear. Sample i of channel index k is 1000 * (k + 1) + i % 7; for example, channel
  // index 1, sample 9 gives 2002.
  if ((status_byte & 0x03) == 0)
    for (uint8_t k : ev.header.get_channels()) {
      ev.adc[k].resize(1024);
      for (size_t i = 0; i < 1024; ++i) ev.adc[k][i] = uint16_t(1000 * (k + 1) + (i % 7));
    }
  return ev;
}

TofHit hit_for_paddle(uint8_t paddle) {
  TofHit h;
  h.paddle_id = paddle;
  h.time_a = Half::from_float(1.5f);
  return h;
}

}  // namespace

TEST(RBEventFormat, NewEventIs37Bytes) {
  RBEvent ev;
  EXPECT_TRUE(ev.creation_time.has_value());
  Bytes b = encode(ev);
  ASSERT_EQ(b.size(), 37u);
  Bytes want{0xAA, 0xAA, 0, 0, 0};
  Bytes header = RBEventHeader{}.to_bytestream();
  want.insert(want.end(), header.begin(), header.end());
  want.push_back(0x55);
  want.push_back(0x55);
  EXPECT_EQ(b, want);
  size_t pos = 0;
  auto back = RBEvent::from_bytestream(b, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(pos, 37u);
  // A fresh event carries a creation time, yet it still compares equal to its decoded copy.
  EXPECT_EQ(*back, ev);
}

TEST(RBEventFormat, RandomEventsRoundTrip) {
  for (int n = 0; n < 30; ++n) {
    RBEvent ev = RBEvent::from_random();
    EXPECT_FALSE(ev.creation_time.has_value());
    if (n == 0) {  // one full nine-channel event
      // Keeps only bit 15 of the random mask and sets the low nine bits, which forces all nine
      // channels: 37 + 9 * 2048 = 18469 bytes, checked below.
      ev.header.channel_mask = (ev.header.channel_mask & 0x8000) | 0x1FF;
      for (auto& slot : ev.adc) slot.assign(1024, 77);
    }
    // Every third event also carries two hits, which adds 2 * 44 bytes.
    if (n % 3 == 1) ev.hits = {hit_for_paddle(3), hit_for_paddle(4)};
    Bytes b = encode(ev);
    EXPECT_EQ(b.size(), 37u + 2048u * ev.header.get_channels().size() + 44u * ev.hits.size());
    if (n == 0) {
      EXPECT_EQ(b.size(), 18469u);
    }
    // Three leading bytes check that decoding starts at the given pos and moves it to just past
    // the tail.
    Bytes padded{9, 9, 9};
    padded.insert(padded.end(), b.begin(), b.end());
    size_t pos = 3;
    auto back = RBEvent::from_bytestream(padded, pos);
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(pos, padded.size());
    EXPECT_EQ(*back, ev);
  }
}

TEST(RBEventFormat, TooManyHitsAreRefused) {
  RBEvent ev;
  // 255 hits is the largest count that still encodes. One more fails with StreamTooLong and logs
  // exactly one error.
  ev.hits.assign(255, hit_for_paddle(1));
  EXPECT_TRUE(ev.to_bytestream().has_value());
  ev.hits.push_back(hit_for_paddle(1));
  LogCapture logs;
  auto b = ev.to_bytestream();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), SerializationError::StreamTooLong);
  EXPECT_EQ(logs.errors().size(), 1u);
}

TEST(RBEventFormat, FragmentsAndLostTriggersCarryNoBlocks) {
  struct Case {
    uint8_t status_byte;
    const char* line;
  };
  // Status 0x03 sets both bits but logs only the fragment line.
  const Case cases[] = {{0x01, "Fragmented event 1234 found!"},
                        {0x02, "Event 1234 has lost trigger!"},
                        {0x03, "Fragmented event 1234 found!"}};
  for (const auto& c : cases) {
    LogCapture logs;
    RBEvent ev = event_with(0x003, c.status_byte);
    Bytes b = encode(ev);
    ASSERT_EQ(b.size(), 37u);  // no blocks even though the mask lists channels
    // Junk between the header and the next tail marker is skipped.
    Bytes junk(b.begin(), b.begin() + 35);
    // Keeps the 35 bytes of head and header, then appends six junk bytes, a tail and one extra
    // byte. Decoding must stop right after the tail, at 35 + 8 = 43, and leave 0xEE unread.
    junk.insert(junk.end(), {1, 2, 3, 4, 5, 6, 0x55, 0x55, 0xEE});
    size_t pos = 0;
    auto back = RBEvent::from_bytestream(junk, pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(pos, 35u + 8u);
    EXPECT_TRUE(std::all_of(back->adc.begin(), back->adc.end(), [](const auto& s) { return s.empty(); }));
    EXPECT_EQ(back->header.status_byte, c.status_byte);
    EXPECT_EQ(logs.messages(log::Level::Debug), std::vector<std::string>{c.line});
  }
}

TEST(RBEventFormat, StreamEndingInsideABlock) {
  RBEvent ev = event_with(0x003);
  Bytes full = encode(ev);
  // The second channel block starts after the 35-byte prefix and the 2048-byte first block.
  const size_t second_block = 35 + 2048;
  for (bool with_tail : {true, false}) {
    LogCapture logs;
    // Cuts the stream 100 bytes into the second block and zeroes those bytes, so the log reports
    // 2048 - 100 = 1948 missing bytes.
    Bytes b(full.begin(), full.begin() + second_block + 100);
    std::fill(b.begin() + second_block, b.end(), 0);
    // A stray 0x5555 inside the zeroed block makes the decoder stop there with WrongByteSize and
    // pos at second_block + 52. Without any tail the result is ValueNotFound.
    if (with_tail) {
      b[second_block + 50] = 0x55;
      b[second_block + 51] = 0x55;
    }
    size_t pos = 0;
    auto r = RBEvent::from_bytestream(b, pos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), with_tail ? SerializationError::WrongByteSize : SerializationError::ValueNotFound);
    if (with_tail) {
      EXPECT_EQ(pos, second_block + 52);
    }
    ASSERT_GE(logs.errors().size(), 1u);
    EXPECT_EQ(logs.errors()[0],
              "The channel data for event 1234 ch 1 seems corrupt! We want to get channels [0, 1], but have decoded "
              "only [0], because the stream ends 1948 bytes too early!");
  }
}

TEST(RBEventFormat, BrokenHitBecomesAPlaceholder) {
  RBEvent ev = event_with(0x001);
  ev.hits = {hit_for_paddle(3), hit_for_paddle(4)};
  Bytes b = encode(ev);
  // With one channel, the first 44-byte hit begins at 35 + 2048, and its last two bytes are its
  // own tail marker.
  const size_t first_hit = 35 + 2048;
  b[first_hit + 42] = 0;  // the first hit's tail marker
  b[first_hit + 43] = 0;
  LogCapture logs;
  size_t pos = 0;
  auto back = RBEvent::from_bytestream(b, pos);
  ASSERT_TRUE(back.has_value());
  // The broken hit still uses up its bytes, so the second hit and the event tail decode and pos
  // reaches the end.
  EXPECT_EQ(pos, b.size());
  ASSERT_EQ(back->hits.size(), 2u);
  // A hit that cannot be decoded is kept as an invalid placeholder with paddle 0 and version V1,
  // so the hit count stays two.
  EXPECT_FALSE(back->hits[0].valid);
  EXPECT_EQ(back->hits[0].paddle_id, 0);
  EXPECT_EQ(back->hits[0].version, ProtocolVersion::V1);
  EXPECT_TRUE(back->hits[1].valid);
  EXPECT_EQ(back->hits[1].paddle_id, 4);
  const auto errs = logs.errors();
  EXPECT_NE(std::find(errs.begin(), errs.end(), "Can't read TofHit! Err <SerializationError : WrongByteSize>"),
            errs.end());
}

TEST(RBEventFormat, HeadAndTailFailures) {
  RBEvent ev = event_with(0x001);
  ev.hits = {hit_for_paddle(3)};
  const Bytes good = encode(ev);
  {
    LogCapture logs;
    Bytes b = good;
    // Corrupting the second head byte fails at once with HeadInvalid. pos is left after the two
    // head bytes, and the log prints the expected head 0xAAAA as 43690.
    b[1] = 0xAB;
    size_t pos = 0;
    auto r = RBEvent::from_bytestream(b, pos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SerializationError::HeadInvalid);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(logs.errors(),
              std::vector<std::string>{"The given position 2 does not point to a valid header signature of 43690"});
  }
  {
    LogCapture logs;
    Bytes b = good;
    // The tail now reads 0x5554, which the log prints in decimal as 21844.
    b[b.size() - 2] = 0x54;
    size_t pos = 0;
    auto r = RBEvent::from_bytestream(b, pos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SerializationError::TailInvalid);
    EXPECT_EQ(logs.errors(),
              std::vector<std::string>{"After parsing the event, we found an invalid tail signature 21844"});
  }
  // Empty input, a partial head, a cut before the header ends and cuts inside the tail all report
  // StreamTooShort.
  for (size_t cut : {size_t(0), size_t(1), size_t(3), good.size() - 2, good.size() - 1}) {
    Bytes b(good.begin(), good.begin() + cut);
    size_t pos = 0;
    auto r = RBEvent::from_bytestream(b, pos);
    ASSERT_FALSE(r.has_value()) << cut;
    EXPECT_EQ(r.error(), SerializationError::StreamTooShort) << cut;
  }
}

TEST(RBEventChannels, ChannelById) {
  RBEvent ev = event_with(0x1FF);
  // Index 8 is the ninth channel, held in adc[8].
  auto ch9 = ev.get_channel_by_id(8);
  ASSERT_TRUE(ch9.has_value());
  EXPECT_EQ(*ch9, ev.adc[8]);
  LogCapture logs;
  // Only indices 0 to 8 are accepted. Index 9 returns IneligibleChannelLabel and logs one error.
  auto bad = ev.get_channel_by_id(9);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), ChannelError::IneligibleChannelLabel);
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"channel_by_id expects numbers from 0-8!"});
}

TEST(RBEventChannels, ReportMissingChannels) {
  // Mask 0x005 lists channel indices 0 and 2. Emptying adc[2] makes the report name it by its
  // 1-based label, ch 3, and also print the header display to stdout.
  RBEvent ev = event_with(0x005);
  ev.adc[2].clear();
  LogCapture logs;
  ::testing::internal::CaptureStdout();
  ev.report_missing_channels();
  std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"RB 5 expects ch 3 but it is empty!"});
  EXPECT_EQ(printed, display(ev.header) + "\n");
}

// Pairing of channels into waveforms: (mask, channel order) -> expected (a, b) per pair.
struct PairingCase {
  uint16_t mask;
  // Bit i set flips pair i, so channel 2i + 1 becomes side A. Only the low four bits count, so
  // 0xFA acts like 0b1010.
  uint8_t order;
  std::vector<std::pair<uint8_t, uint8_t>> sides;  // (rb_channel_a, rb_channel_b) per waveform
  // The expected paddle for each waveform, taken by pair index from the first four RBPaddleID
  // values.
  std::vector<uint8_t> paddles;
};

class RBEventPairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(RBEventPairing, SidesFollowTheChannelOrder) {
  const auto& c = GetParam();
  RBEvent ev = event_with(c.mask);
  // Paddle ids 13 to 16 belong to pairs 0 to 3, so in the 0x140 case pair 3 (channels 6 and 7)
  // maps to paddle 16.
  ev.header.rb_paddle_id = RBPaddleID{13, 14, 15, 16, c.order};
  // A waveform appears for each pair with at least one channel in the mask. Channel index 8 never
  // pairs, so 0x0FF and 0x1FF give the same four waveforms.
  auto wfs = ev.get_rbwaveforms();
  ASSERT_EQ(wfs.size(), c.sides.size());
  for (size_t i = 0; i < wfs.size(); ++i) {
    const auto& wf = wfs[i];
    EXPECT_EQ(wf.rb_channel_a, c.sides[i].first) << i;
    EXPECT_EQ(wf.rb_channel_b, c.sides[i].second) << i;
    EXPECT_EQ(wf.paddle_id, c.paddles[i]) << i;
    EXPECT_EQ(wf.adc_a, ev.adc[wf.rb_channel_a]) << i;
    EXPECT_EQ(wf.adc_b, ev.adc[wf.rb_channel_b]) << i;
    EXPECT_EQ(wf.event_id, 1234u);
    EXPECT_EQ(wf.rb_id, 5);
    EXPECT_EQ(wf.stop_cell, 321);
    // Pairing copies only raw ADC samples and computes no voltages.
    EXPECT_TRUE(wf.voltages_a.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RBEventPairing,
    ::testing::Values(PairingCase{0x1FF, 0b0000, {{0, 1}, {2, 3}, {4, 5}, {6, 7}}, {13, 14, 15, 16}},
                      PairingCase{0x1FF, 0b0101, {{1, 0}, {2, 3}, {5, 4}, {6, 7}}, {13, 14, 15, 16}},
                      PairingCase{0x0FF, 0xFA, {{0, 1}, {3, 2}, {4, 5}, {7, 6}}, {13, 14, 15, 16}},
                      // Only channel 2, pair flipped: side A is channel 2, side B empty.
                      PairingCase{0x002, 0b0001, {{1, 0}}, {13}},
                      PairingCase{0x002, 0b0000, {{0, 1}}, {13}},
                      PairingCase{0x140, 0b1000, {{7, 6}}, {16}},
                      // Channel 9 alone forms no waveform.
                      PairingCase{0x100, 0b0000, {}, {}},
                      PairingCase{0x000, 0b1111, {}, {}}));

TEST(RBEventPairingEdge, OneSidedPairHasAnEmptySide) {
  RBEvent ev = event_with(0x002);
  ev.header.rb_paddle_id.channel_order = 0b0001;
  auto wfs = ev.get_rbwaveforms();
  ASSERT_EQ(wfs.size(), 1u);
  EXPECT_EQ(wfs[0].adc_a, ev.adc[1]);
  // Channel index 0 was never filled, so side B is empty rather than zero-filled.
  EXPECT_TRUE(wfs[0].adc_b.empty());
}

TEST(RBEventText, Layout) {
  // Mask 0x103 fills channels 0, 1 and ch9. The text shows the first five samples and the length
  // of each filled channel, and ..:0 for empty ones.
  RBEvent ev = event_with(0x103);
  ev.hits = {hit_for_paddle(1)};
  std::string want = "<RBEvent \n  data type     : " + display(DataType::Physics) +
                     ",\n  event status  : " + display(EventStatus::Perfect) + ",\n  " + display(ev.header) +
                     "\n  .. .. \n  has ch9       : true,\n    -> ch9      : [9000,9001,9002,9003,9004, .. :1024]"
                     ",\n  data channels : \n    -> [\n"
                     "  [ch 0('1') 1000,1001,1002,1003,1004,..:1024]\n"
                     "  [ch 1('2') 2000,2001,2002,2003,2004,..:1024]\n"
                     "  [ch 2('3') ..:0]\n  [ch 3('4') ..:0]\n  [ch 4('5') ..:0]\n  [ch 5('6') ..:0]\n"
                     "  [ch 6('7') ..:0]\n  [ch 7('8') ..:0]\n]\n"
                     ",\n  n hits        : 1,\n.. .. .. .. .. .. .. .. >";
  EXPECT_EQ(ev.to_string(), want);
  RBEvent empty;
  // Without channel data, ch9 is reported absent with an empty preview.
  EXPECT_NE(empty.to_string().find("has ch9       : false,\n    -> ch9      : [ .. :0]"), std::string::npos);
}

TEST(RBEventPacket, PackAndUnpack) {
  RBEvent ev = RBEvent::from_random();
  auto p = pack(ev);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->packet_type, TofPacketType::RBEvent);
  auto back = from_tofpacket<RBEvent>(*p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, ev);
  // Changing only the packet type makes from_tofpacket refuse the payload with
  // IncorrectPacketType.
  p->packet_type = TofPacketType::RBWaveform;
  auto wrong = from_tofpacket<RBEvent>(*p);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), SerializationError::IncorrectPacketType);
  // pack also fails once the event itself can no longer be encoded.
  ev.hits.assign(256, hit_for_paddle(1));
  EXPECT_FALSE(pack(ev).has_value());
}
