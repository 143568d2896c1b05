/*
 * Checks TofDetectorStatus, a record of ten 32-bit channel words framed by the bytes 0xAA 0xAA in
 * front and 0x55 0x55 behind, 44 bytes in all. One test builds the byte form, the packed payload
 * and the text form from words set through from_words. The other decodes with from_bytestream from
 * streams that have leading junk, a cut-off end, a misplaced tail or no head. It then round-trips
 * 100 random records from a fixed seed.
 */
#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "packets/packable.hpp"
#include "tof/detector_status.hpp"
#include "util/random.hpp"

using namespace tk;

namespace {
// Encodes a record made from ten words, so the decoding tests start from bytes the encoder itself
// wrote.
Bytes status_bytes(const std::array<uint32_t, 10>& w) { return TofDetectorStatus::from_words(w).to_bytestream(); }
}  // namespace

TEST(TofDetectorStatus, ByteFormAndText) {
  Bytes zero = TofDetectorStatus{}.to_bytestream();
  Bytes expected{0xAA, 0xAA};
  // Ten zero words fill the 40 bytes after the two head bytes, so the tail starts at offset 42.
  expected.resize(42, 0);
  expected.insert(expected.end(), {0x55, 0x55});
  EXPECT_EQ(zero, expected);
  auto p = pack(TofDetectorStatus{});
  EXPECT_EQ(p.packet_type, TofPacketType::TofDetectorStatus);
  EXPECT_EQ(p.payload, expected);

  std::string text = display(TofDetectorStatus{});
  EXPECT_TRUE(text.starts_with("<TofDetectorStatus\n Ch 000 - 031 0\n Ch 032 - 063 0")) << text;
  EXPECT_TRUE(text.ends_with("\n Ch 256 - 297 0\n Ch 298 - 319 0>")) << text;
  auto s = TofDetectorStatus::from_words({0xFFFFFFFF, 255, 0, 1, 2, 3, 4, 5, 0xABCDEF, 9});
  EXPECT_EQ(display(s),
            "<TofDetectorStatus\n Ch 000 - 031 ffffffff\n Ch 032 - 063 ff\n Ch 064 - 095 0\n Ch 096 - 127 1\n Ch 128 - "
            "159 2\n Ch 160 - 191 3\n Ch 192 - 223 4\n Ch 224 - 255 5\n Ch 256 - 297 abcdef\n Ch 298 - 319 9>");
  Bytes b = s.to_bytestream();
  // Bytes 2 to 9 hold the first two words: 0xFFFFFFFF, then 255 as FF 00 00 00. Each word goes out
  // low byte first.
  EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 10), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}));
}

TEST(TofDetectorStatus, DecodingRules) {
  // Leading junk is skipped; words holding 55 55 do not end the record.
  Bytes b{0, 0, 0};
  Bytes rec = status_bytes({1, 2, 3, 4, 5, 6, 7, 8, 0x55555555, 10});
  b.insert(b.end(), rec.begin(), rec.end());
  size_t pos = 0;
  auto s = TofDetectorStatus::from_bytestream(b, pos);
  ASSERT_TRUE(s.has_value());
  // Three junk bytes plus the 44-byte record leave pos at 47, just past the tail.
  EXPECT_EQ(pos, 47u);
  EXPECT_EQ(s->channels256_297, 0x55555555u);
  EXPECT_EQ(s->channels298_319, 10u);

  tk::testing::LogCapture logs;
  pos = 0;
  // 43 bytes is one short of a full record.
  EXPECT_EQ(TofDetectorStatus::from_bytestream(ByteView(rec).first(43), pos).error(),
            SerializationError::StreamTooShort);
  Bytes longer(rec.begin(), rec.end() - 2);
  longer.insert(longer.end(), {0, 0, 0x55, 0x55});
  pos = 0;
  EXPECT_EQ(TofDetectorStatus::from_bytestream(longer, pos).error(), SerializationError::WrongByteSize);
  // Two extra bytes push the tail out of its fixed place, and pos is left at 2, just after the
  // head.
  EXPECT_EQ(pos, 2u);
  Bytes no_head(44, 0);
  pos = 0;
  // 44 zero bytes contain no head at all.
  EXPECT_EQ(TofDetectorStatus::from_bytestream(no_head, pos).error(), SerializationError::ValueNotFound);

  // The fixed seed keeps the 100 random round trips repeatable.
  seed_rng(5);
  for (int i = 0; i < 100; ++i) {
    auto r = TofDetectorStatus::from_random();
    Bytes rb = r.to_bytestream();
    pos = 0;
    EXPECT_EQ(*TofDetectorStatus::from_bytestream(rb, pos), r);
  }
}
