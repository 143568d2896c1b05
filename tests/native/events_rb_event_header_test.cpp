/*
 * Checks the readout-board event header's 30-byte wire form and what is read from it. A header
 * starts at the first 0xAA 0xAA pair and must end with its tail exactly 28 bytes later. The word
 * at offset 7 holds the channel mask, with bit 15 choosing whether the value at offset 20 is DRS
 * deadtime or FPGA temperature. The status byte's low four bits drive the lock and lost-trigger
 * queries and the warning lines of the text form.
 */
#include <gtest/gtest.h>

#include "events/rb_event_header.hpp"
#include "io/serialization.hpp"

using namespace tk;

namespace {

// A header's wire bytes with the given word at offset 7 and value at 20.
Bytes header_bytes(uint16_t mask_word, uint16_t temp_or_deadtime, uint8_t status = 0) {
  // Offsets: head 0-1, rb_id 2, event_id 3-6, mask 7-8, status 9, stop cell 10-11, paddle ids
  // 12-16, spare 17-19, temperature or deadtime 20-21, timestamp32 22-25, timestamp16 26-27, tail
  // 28-29.
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u8(b, 7);             // rb_id
  put_u32(b, 0x01020304);   // event_id
  put_u16(b, mask_word);
  put_u8(b, status);
  put_u16(b, 1000);         // stop cell
  for (uint8_t x : {13, 14, 15, 16, 0x05}) put_u8(b, x);
  for (uint8_t x : {0xDE, 0xAD, 0xBE}) put_u8(b, x);
  put_u16(b, temp_or_deadtime);
  put_u32(b, 5);
  put_u16(b, 1);
  put_u16(b, 0x5555);
  return b;
}

}  // namespace

TEST(RBEventHeader, DecodeFieldsAndPosition) {
  Bytes b = header_bytes(0x0003, 0x0A3C);
  size_t pos = 0;
  auto h = RBEventHeader::from_bytestream(b, pos);
  ASSERT_TRUE(h) << debug(h.error());
  EXPECT_EQ(pos, 30u);
  EXPECT_EQ(h->rb_id, 7);
  EXPECT_EQ(h->event_id, 0x01020304u);
  EXPECT_EQ(h->stop_cell, 1000);
  EXPECT_EQ(h->rb_paddle_id, (RBPaddleID{13, 14, 15, 16, 5}));
  EXPECT_EQ(h->spare[0], 0xDE);
  EXPECT_EQ(h->spare[2], 0xBE);
  EXPECT_EQ(h->timestamp32, 5u);
  EXPECT_EQ(h->timestamp16, 1);
  // The 48-bit timestamp is timestamp16·2³² + timestamp32 = 4294967296 + 5.
  EXPECT_EQ(h->get_timestamp48(), 4294967301ull);
  EXPECT_EQ(h->to_bytestream(), b);

  // Junk before the head (no 0xAA 0xAA pair) is skipped.
  Bytes junk = {1, 2, 3, 4, 5};
  junk.insert(junk.end(), b.begin(), b.end());
  pos = 0;
  ASSERT_TRUE(RBEventHeader::from_bytestream(junk, pos));
  // The 5 junk bytes plus the 30-byte header leave the position at 35.
  EXPECT_EQ(pos, 35u);
}

TEST(RBEventHeader, DecodeErrors) {
  Bytes b = header_bytes(0x0003, 0);
  Bytes shortb(b.begin(), b.end() - 1);
  size_t pos = 0;
  EXPECT_EQ(RBEventHeader::from_bytestream(shortb, pos).error(), SerializationError::StreamTooShort);

  // Tail two bytes late.
  Bytes late(b.begin(), b.end() - 2);
  put_u16(late, 0);
  put_u16(late, 0x5555);
  pos = 0;
  // After a tail mismatch the position rests at 2, just past the head bytes.
  EXPECT_EQ(RBEventHeader::from_bytestream(late, pos).error(), SerializationError::WrongByteSize);
  EXPECT_EQ(pos, 2u);
}

TEST(RBEventHeader, ChannelMaskWord) {
  struct Case {
    uint16_t word;
    uint16_t getter;
    uint16_t stored;
    bool deadtime;
    uint16_t rewritten;
  };
  // Bits 9-14 are dropped when the mask is stored, and the getter keeps only bits 0-8. Bit 15
  // survives as the deadtime flag, so 0xFFFF is stored as 0x81FF.
  const Case cases[] = {
      {0xFFFF, 0x1FF, 0x81FF, true, 0x81FF},
      {0x7E03, 0x003, 0x0003, false, 0x0003},
      {0x01FF, 0x1FF, 0x01FF, false, 0x01FF},
      {0x8000, 0x000, 0x8000, true, 0x8000},
  };
  for (const auto& c : cases) {
    Bytes b = header_bytes(c.word, 0x1234);
    size_t pos = 0;
    auto h = RBEventHeader::from_bytestream(b, pos);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->get_channel_mask(), c.getter) << c.word;
    EXPECT_EQ(h->channel_mask, c.stored) << c.word;
    EXPECT_EQ(h->drs_deadtime_instead_fpga_temp, c.deadtime) << c.word;
    EXPECT_EQ(h->drs_deadtime, c.deadtime ? 0x1234 : 0);
    EXPECT_EQ(h->fpga_temp, c.deadtime ? 0 : 0x1234);
    Bytes out = h->to_bytestream();
    size_t p = 7;
    EXPECT_EQ(*parse_u16(out, p), c.rewritten) << c.word;
    p = 20;
    EXPECT_EQ(*parse_u16(out, p), 0x1234);
  }
  size_t pos = 0;
  auto h = RBEventHeader::from_bytestream(header_bytes(0x7E03, 0), pos);
  // Channels are the set bit positions 0-8 of the mask, and bit 8 is what `has_ch9()` reports.
  EXPECT_EQ(h->get_channels(), (std::vector<uint8_t>{0, 1}));
  pos = 0;
  h = RBEventHeader::from_bytestream(header_bytes(0x01FF, 0), pos);
  EXPECT_EQ(h->get_channels(), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(h->has_ch9());
}

TEST(RBEventHeader, FpgaTemperature) {
  RBEventHeader h;
  h.fpga_temp = 0x0A3C;
  // Only the low 12 bits count, so 0xFA3C reads the same as 0x0A3C (2620), and 0 maps to -273.15.
  EXPECT_EQ(h.get_fpga_temp(), 49.216827f);
  h.fpga_temp = 0xFA3C;
  EXPECT_EQ(h.get_fpga_temp(), 49.216827f);
  EXPECT_EQ(RBEventHeader{}.get_fpga_temp(), -273.15f);
  EXPECT_TRUE(RBEventHeader{}.get_channels().empty());
}

TEST(RBEventHeader, StatusBits) {
  RBEventHeader h;
  // 0x06 sets bit 1 (lost trigger) and bit 2 (lost lock). Bit 3 is clear, so the board was locked
  // in the last second.
  h.status_byte = 0x06;
  EXPECT_TRUE(h.drs_lost_trigger());
  EXPECT_TRUE(h.lost_lock());
  EXPECT_FALSE(h.is_locked());
  EXPECT_FALSE(h.is_event_fragment());
  EXPECT_TRUE(h.is_locked_last_sec());
  h.status_byte = 0x09;
  // 0x09 sets bit 0 (event fragment) and bit 3 (lock lost within the last second).
  EXPECT_TRUE(h.is_event_fragment());
  EXPECT_TRUE(h.lost_lock_last_sec());
}

TEST(RBEventHeader, TextForm) {
  size_t pos = 0;
  auto h = RBEventHeader::from_bytestream(header_bytes(0x0003, 0x0A3C), pos);
  ASSERT_TRUE(h);
  EXPECT_EQ(display(*h),
            "<RBEventHeader:\n  RB ID            7\n  event id         16909060\n  ch mask          3"
            "\n  has ch9          false\n  ch mapping       <RBPaddleID:\n  1 -> 13 (BA)\n  2 -> 13 (BA)"
            "\n  3 -> 14 (AB)\n  4 -> 14 (AB)\n  5 -> 15 (BA)\n  6 -> 15 (BA)\n  7 -> 16 (AB)\n  8 -> 16 (AB)>"
            "\n  FPGA T [\u00b0C]    : 49.22\n  timestamp32      5\n  timestamp16      1"
            "\n   |-> timestamp48 4294967301\n  stop cell        1000"
            "\n  -- locked: YES, locked last second; YES, no event fragemnet, and no lost trigger!>");

  pos = 0;
  h = RBEventHeader::from_bytestream(header_bytes(0xFFFF, 77), pos);
  std::string t = display(*h);
  // The stored mask 0x81FF prints as 33279, and the deadtime line replaces the FPGA temperature
  // line.
  EXPECT_NE(t.find("\n  ch mask          33279"), std::string::npos);
  EXPECT_NE(t.find("\n  DRS deadtime          : 77"), std::string::npos);
  EXPECT_EQ(t.find("FPGA"), std::string::npos);

  struct Case {
    uint8_t status;
    const char* tail;
  };
  // Warnings appear in the order bit 1, bit 0, bit 2, bit 3. High bits alone (0xF0) still print
  // the all-clear line.
  const Case cases[] = {
      {0x06, "\n  !! DRS4 REPORTS LOST TRIGGER!\n  !! RB CLOCK IS NOT LOCKED!>"},
      {0x02, "\n  !! DRS4 REPORTS LOST TRIGGER!>"},
      {0x0F,
       "\n  !! DRS4 REPORTS LOST TRIGGER!\n  !! EVENT FRAGMENT!\n  !! RB CLOCK IS NOT LOCKED!"
       "\n  !! RB CLOCK HAS LOST ITS LOCK WITHIN THE LAST SECOND!>"},
      {0x00, "\n  -- locked: YES, locked last second; YES, no event fragemnet, and no lost trigger!>"},
      {0xF0, "\n  -- locked: YES, locked last second; YES, no event fragemnet, and no lost trigger!>"},
  };
  for (const auto& c : cases) {
    RBEventHeader hh;
    hh.status_byte = c.status;
    std::string s = display(hh);
    std::string want = std::string("\n  stop cell        0") + c.tail;
    ASSERT_GE(s.size(), want.size());
    EXPECT_EQ(s.substr(s.size() - want.size()), want) << int(c.status);
  }
}

TEST(RBEventHeader, RandomRoundTrip) {
  for (int i = 0; i < 50; ++i) {
    RBEventHeader h = RBEventHeader::from_random();
    // Random headers keep bits 9-14 clear, tie bit 15 to the deadtime flag, and zero the unused
    // one of temperature and deadtime, so they round-trip unchanged.
    EXPECT_EQ(h.channel_mask & 0x7E00, 0);
    EXPECT_EQ(bool(h.channel_mask & 0x8000), h.drs_deadtime_instead_fpga_temp);
    EXPECT_TRUE(h.drs_deadtime_instead_fpga_temp ? h.fpga_temp == 0 : h.drs_deadtime == 0);
    Bytes b = h.to_bytestream();
    ASSERT_EQ(b.size(), 30u);
    size_t pos = 0;
    auto back = RBEventHeader::from_bytestream(b, pos);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, h);
  }
}
