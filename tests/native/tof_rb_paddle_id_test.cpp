/*
 * Checks how an RBPaddleID maps readout-board channels 1 to 8 onto four paddle ids and a flip
 * flag, and how it renders as text and bytes. Each test builds a value from four ids and a mask.
 * It then either looks channels up while capturing the log, or round-trips random values through
 * write_bytes and from_bytes.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "tof/rb_paddle_id.hpp"

using namespace tk;

TEST(RBPaddleID, LookupByChannel) {
  // Each paddle id covers two adjacent channels, and the low mask bits decide which pairs report
  // flipped: 0b0101 sets bits 0 and 2, so channels 1-2 and 5-6 are flipped while 3-4 and 7-8 are
  // not.
  RBPaddleID m{13, 14, 15, 16, 0b0101};
  struct Case {
    uint8_t ch;
    uint8_t id;
    bool flipped;
  };
  const Case cases[] = {{1, 13, true}, {2, 13, true}, {3, 14, false}, {4, 14, false},
                        {5, 15, true}, {6, 15, true}, {7, 16, false}, {8, 16, false}};
  tk::testing::LogCapture logs;
  // The channel is streamed as int(c.ch) so a failure prints a number rather than a raw uint8_t
  // character.
  for (const auto& c : cases) EXPECT_EQ(m.get_paddle_id(c.ch), std::make_pair(c.id, c.flipped)) << int(c.ch);
  EXPECT_TRUE(logs.all().empty());
}

TEST(RBPaddleID, HighOrderBitsIgnored) {
  // 0xF0 sets only bits above the low four, and no channel reports flipped, so only those low bits
  // count.
  RBPaddleID m{1, 2, 3, 4, 0xF0};
  for (uint8_t ch = 1; ch <= 8; ++ch) EXPECT_FALSE(m.get_paddle_id(ch).second);
  RBPaddleID z{};
  for (uint8_t ch = 1; ch <= 8; ++ch) EXPECT_EQ(z.get_paddle_id(ch), std::make_pair(uint8_t(0), false));
}

TEST(RBPaddleID, InvalidChannelLogsTwice) {
  RBPaddleID m{13, 14, 15, 16, 0xFF};
  // 0 and 9 lie just outside 1..8, and 255 is the largest uint8_t; each must yield id 0,
  // unflipped.
  for (uint8_t ch : {0, 9, 255}) {
    tk::testing::LogCapture logs;
    EXPECT_EQ(m.get_paddle_id(ch), std::make_pair(uint8_t(0), false));
    auto lines = logs.messages(log::Level::Error);
    // Each bad channel must log exactly two error lines; only the first one's text is checked
    // here.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::to_string(ch) + " is not a valid RB channel!");
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::tof::rb_paddle_id");
  }
}

TEST(RBPaddleID, TextForm) {
  RBPaddleID m{13, 14, 15, 16, 0b0101};
  EXPECT_EQ(display(m),
            "<RBPaddleID:\n  1 -> 13 (BA)\n  2 -> 13 (BA)\n  3 -> 14 (AB)\n  4 -> 14 (AB)\n  5 -> 15 (BA)"
            "\n  6 -> 15 (BA)\n  7 -> 16 (AB)\n  8 -> 16 (AB)>");
}

TEST(RBPaddleID, BytesRoundTrip) {
  for (int i = 0; i < 20; ++i) {
    RBPaddleID m = RBPaddleID::from_random();
    uint8_t b[5];
    // from_bytes must rebuild a value equal to the one whose encoding write_bytes put into the
    // five-byte buffer.
    m.write_bytes(b);
    EXPECT_EQ(RBPaddleID::from_bytes(b), m);
  }
}
