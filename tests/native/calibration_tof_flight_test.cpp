/*
 * Tests the two compact flight forms of a calibration: RBCalibrationFlightV, with offset, dip and
 * increment tables, and RBCalibrationFlightT, with time bins. Both store their cells as raw
 * half-precision patterns. Typed tests cover the framing the two forms share: exact and short
 * decodes, head and tail handling, offsets into a larger buffer, and TofPacket round trips that
 * keep every bit pattern. Further tests pin the default bytes and text, the interleaved wire
 * layout, exact widening, channel labels 1 to 9, random ranges, and assembly of a T and V pair.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "calibration/tof.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

// Heap allocation keeps the large half tables off the test's stack.
template <class T>
std::unique_ptr<T> make() {
  return std::make_unique<T>();
}

}  // namespace

// ---------------------------------------------------------------------------
// Both flight forms share the framing rules: typed tests over the two kinds.

template <class T>
class FlightForm : public ::testing::Test {};
using FlightKinds = ::testing::Types<RBCalibrationFlightV, RBCalibrationFlightT>;
TYPED_TEST_SUITE(FlightForm, FlightKinds);

TYPED_TEST(FlightForm, DecodeAtExactAndShortLengths) {
  auto rec = TypeParam::from_random();
  const Bytes good = rec.to_bytestream();
  ASSERT_EQ(good.size(), TypeParam::SIZE);
  struct Case {
    size_t length;
    bool ok;
    size_t end_pos;
  };
  // Decoding succeeds with up to two tail bytes missing, and pos stops at the end of the shortened
  // buffer, never past it. A buffer three or more bytes short gives StreamTooShort.
  const Case cases[] = {
      {TypeParam::SIZE, true, TypeParam::SIZE},
      {TypeParam::SIZE - 1, true, TypeParam::SIZE - 1},  // half a tail: the position stays inside
      {TypeParam::SIZE - 2, true, TypeParam::SIZE - 2},  // no tail at all
      {TypeParam::SIZE - 3, false, 0},
      {1, false, 0},
      {0, false, 0},
  };
  for (const auto& c : cases) {
    Bytes b(good.begin(), good.begin() + c.length);
    size_t pos = 0;
    auto r = TypeParam::from_bytestream(b, pos);
    ASSERT_EQ(r.has_value(), c.ok) << c.length;
    if (c.ok) {
      EXPECT_EQ(*r, rec);
      EXPECT_EQ(pos, c.end_pos) << c.length;
      EXPECT_LE(pos, b.size());
    } else {
      EXPECT_EQ(r.error(), SerializationError::StreamTooShort) << c.length;
    }
  }
}

TYPED_TEST(FlightForm, HeadTailAndOffset) {
  auto rec = TypeParam::from_random();
  Bytes good = rec.to_bytestream();
  {
    Bytes b = good;
    b[0] = 0xAB;
    size_t pos = 0;
    auto r = TypeParam::from_bytestream(b, pos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SerializationError::HeadInvalid);
    // A bad head is reported after pos has moved past the two head bytes.
    EXPECT_EQ(pos, 2u);
  }
  {
    Bytes b = good;
    b[b.size() - 1] = 0x00;  // the tail is not looked at
    size_t pos = 0;
    EXPECT_TRUE(TypeParam::from_bytestream(b, pos).has_value());
  }
  {
    Bytes b{1, 2, 3, 4, 5};
    b.insert(b.end(), good.begin(), good.end());
    b.insert(b.end(), {9, 9, 9});
    // Decoding starts at pos, here past five leading bytes, and leaves pos just past the record,
    // before the trailing 9, 9, 9.
    size_t pos = 5;
    auto r = TypeParam::from_bytestream(b, pos);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, rec);
    EXPECT_EQ(pos, 5 + TypeParam::SIZE);
  }
}

TYPED_TEST(FlightForm, PacketRoundTripKeepsEveryPattern) {
  auto rec = TypeParam::from_random();
  rec.timestamp = 4294967295u;
  Bytes b = rec.to_bytestream();
  // Plant NaN and infinity patterns over the first values.
  const uint16_t specials[] = {0x7E01, 0xFC00, 0x7C00, 0xFFFF, 0x8000};
  // Offsets size - 12 through size - 3 are the last five 16-bit cells before the two tail bytes,
  // each written low byte first.
  for (size_t i = 0; i < 5; ++i) {
    b[b.size() - 12 + 2 * i] = uint8_t(specials[i] & 0xFF);
    b[b.size() - 11 + 2 * i] = uint8_t(specials[i] >> 8);
  }
  size_t pos = 0;
  auto planted = TypeParam::from_bytestream(b, pos);
  ASSERT_TRUE(planted.has_value());
  // Packing adds 9 bytes of framing. Unpacking must give back the planted bytes exactly, NaN
  // payloads such as 0x7E01 and 0xFFFF included, because cells keep their raw patterns.
  TofPacket p = pack(*planted);
  EXPECT_EQ(p.packet_type, TypeParam::TOF_PACKET_TYPE);
  EXPECT_EQ(p.to_bytestream().size(), TypeParam::SIZE + 9);
  auto back = from_tofpacket<TypeParam>(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->to_bytestream(), b);
  // The same payload under another packet type is refused on its type alone.
  p.packet_type = TofPacketType::RBCalibration;
  auto wrong = from_tofpacket<TypeParam>(p);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), SerializationError::IncorrectPacketType);
}

// ---------------------------------------------------------------------------

TEST(FlightFormV, DefaultValueBytesAndText) {
  auto f = make<RBCalibrationFlightV>();
  EXPECT_EQ(f->rb_id, 0);
  EXPECT_EQ(double(f->d_v), 0.8999999761581421);
  EXPECT_EQ(f->timestamp, 0u);
  for (unsigned ch = 1; ch <= 9; ++ch) {
    EXPECT_EQ(f->get_v_offsets(ch).value(), std::vector<float>(1024, 0.0f));
    EXPECT_EQ(f->get_v_dips(ch).value(), std::vector<float>(1024, 0.0f));
    EXPECT_EQ(f->get_v_inc(ch).value(), std::vector<float>(1024, 0.0f));
  }
  Bytes b = f->to_bytestream();
  // Eleven bytes of head and header fields come first. Then come 55296 = 9 channels × 1024 cells ×
  // 3 tables × 2 bytes, all zero, and finally the two tail bytes.
  Bytes want{0xAA, 0xAA, 0x00, 0x66, 0x66, 0x66, 0x3F, 0x00, 0x00, 0x00, 0x00};
  want.resize(11 + 55296, 0);
  want.push_back(0x55);
  want.push_back(0x55);
  EXPECT_EQ(b, want);
  EXPECT_EQ(f->to_string(),
            "<RBCalibrationFlightV [1970/01/01 00:00:00 UTC]:\n      RB             : 0\n"
            "      V Offsets [ch0]: .. 0.0 0.0 ..\n      V Incrmts [ch0]: .. 0.0 0.0 ..\n"
            "      V Dips    [ch0]: .. 0.0 0.0 ..>");
}

TEST(FlightFormT, DefaultValueBytesAndText) {
  auto f = make<RBCalibrationFlightT>();
  EXPECT_EQ(f->get_tbins(1).value(), std::vector<float>(1024, 0.0f));
  Bytes b = f->to_bytestream();
  // The T header is seven bytes, followed by 18432 = 9 × 1024 × 2 zero bytes of time bins.
  Bytes want{0xAA, 0xAA, 0, 0, 0, 0, 0};
  want.resize(7 + 18432, 0);
  want.push_back(0x55);
  want.push_back(0x55);
  EXPECT_EQ(b, want);
  EXPECT_EQ(f->to_string(),
            "<RBCalibrationFlightT [1970/01/01 00:00:00 UTC]:\n      RB             : 0\n"
            "      T Bins    [ch0]: .. 0.0 0.0 ..>");
  // Only cells 98 and 99 of the first row are printed. Here 0x37D0 and 0x0001 widen to 0.48828125
  // and 2^-24.
  f->timestamp = 4294967295u;
  f->rb_id = 17;
  f->tbin[0][98] = Half::from_bits(0x37D0);
  f->tbin[0][99] = Half::from_bits(0x0001);
  EXPECT_EQ(f->to_string(),
            "<RBCalibrationFlightT [2106/02/07 06:28:15 UTC]:\n      RB             : 17\n"
            "      T Bins    [ch0]: .. 0.48828125 5.9604645e-8 ..>");
}

TEST(FlightFormV, WireLayoutOfATriple) {
  auto f = make<RBCalibrationFlightV>();
  f->v_offsets[2][7] = Half::from_bits(0x6C97);
  f->v_dips[2][7] = Half::from_bits(0x8001);
  f->v_inc[2][7] = Half::from_bits(0x3C00);
  Bytes b = f->to_bytestream();
  // The three tables are interleaved cell by cell, 6 bytes per cell. Row 2 (ch 3), cell 7 begins 6
  // × (2 × 1024 + 7) bytes past the 11-byte header and holds the offset, then the dip, then the
  // increment.
  const size_t at = 11 + 6 * (1024 * 2 + 7);
  EXPECT_EQ(load_u16(b.data() + at), 0x6C97);
  EXPECT_EQ(load_u16(b.data() + at + 2), 0x8001);
  EXPECT_EQ(load_u16(b.data() + at + 4), 0x3C00);
}

TEST(FlightForms, HalfPatternsWidenExactly) {
  struct Case {
    uint16_t bits;
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0x3C00, 1.0f, "1.0"},
      {0x7C00, std::numeric_limits<float>::infinity(), "inf"},
      {0xFC00, -std::numeric_limits<float>::infinity(), "-inf"},
      {0x0001, 0x1p-24f, "5.9604645e-8"},
      {0x0400, 0x1p-14f, "6.1035156e-5"},
      {0x37D0, 0.48828125f, "0.48828125"},
      {0x6C97, 4700.0f, "4700.0"},
      {0x8000, -0.0f, "-0.0"},
  };
  for (const auto& c : cases) {
    auto v = make<RBCalibrationFlightV>();
    v->v_offsets[0][98] = Half::from_bits(c.bits);
    const float got = v->get_v_offsets(1).value()[98];
    // Bit patterns are compared so that -0.0 and an exact 2^-24 are told apart from 0.0 or a
    // rounded value.
    EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(c.value)) << c.bits;
    EXPECT_NE(v->to_string().find(std::string("V Offsets [ch0]: .. ") + c.text + " 0.0 .."), std::string::npos)
        << v->to_string();
  }
  auto v = make<RBCalibrationFlightV>();
  v->v_inc[0][99] = Half::from_bits(0x7E00);
  EXPECT_TRUE(std::isnan(v->get_v_inc(1).value()[99]));
  // A NaN prints as NaN. isnan is used because a NaN compares unequal to itself.
  EXPECT_NE(v->to_string().find("V Incrmts [ch0]: .. 0.0 NaN .."), std::string::npos);
}

TEST(FlightForms, ChannelGetters) {
  auto v = make<RBCalibrationFlightV>();
  auto t = make<RBCalibrationFlightT>();
  v->v_dips[8][5] = Half::from_float(2.0f);
  t->tbin[0][5] = Half::from_float(0.5f);
  EXPECT_EQ(v->get_v_dips(9).value()[5], 2.0f);
  EXPECT_EQ(t->get_tbins(1).value()[5], 0.5f);
  // Labels run from 1 to 9 and map to row label - 1, as v_dips[8] read through label 9 shows.
  // Label 0 and anything above 9 are refused.
  for (unsigned bad : {0u, 10u, 255u}) {
    EXPECT_EQ(v->get_v_offsets(bad).error(), ChannelError::IneligibleChannelLabel);
    EXPECT_EQ(t->get_tbins(bad).error(), ChannelError::IneligibleChannelLabel);
  }
}

TEST(FlightForms, RandomValuesLieInTheUnitInterval) {
  auto v = std::make_unique<RBCalibrationFlightV>(RBCalibrationFlightV::from_random());
  auto t = std::make_unique<RBCalibrationFlightT>(RBCalibrationFlightT::from_random());
  // d_v must lie in [0, 1), while table cells are allowed to reach 1.0.
  EXPECT_TRUE(v->d_v >= 0.0f && v->d_v < 1.0f);
  for (const auto* table : {&v->v_offsets, &v->v_dips, &v->v_inc, &t->tbin})
    for (const auto& row : *table)
      for (Half h : row) {
        const float x = h.to_float();
        ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << x;
      }
}

// ---------------------------------------------------------------------------
// Assembly

TEST(FlightAssembly, MatchingFormsGiveTheWidenedTables) {
  auto t = make<RBCalibrationFlightT>();
  auto v = make<RBCalibrationFlightV>();
  t->rb_id = v->rb_id = 21;
  t->timestamp = v->timestamp = 1715953509;
  v->d_v = 0.75f;
  t->tbin[3][1000] = Half::from_bits(0x3C00);
  t->tbin[8][1023] = Half::from_bits(0x7C00);
  v->v_offsets[0][0] = Half::from_bits(0x6C97);
  v->v_dips[4][4] = Half::from_bits(0x0001);
  v->v_inc[8][1] = Half::from_bits(0x37D0);
  // Assembly takes rb_id, timestamp and d_v from the pair and widens every half cell to float. It
  // leaves the event lists empty with serialization off, and untouched cells stay 0.
  auto cal = RBCalibrations::assemble_from_flightcal(*t, *v);
  ASSERT_TRUE(cal.has_value());
  EXPECT_EQ(cal->rb_id, 21);
  EXPECT_EQ(cal->timestamp, 1715953509u);
  EXPECT_EQ(cal->d_v, 0.75f);
  EXPECT_FALSE(cal->serialize_event_data);
  EXPECT_TRUE(cal->vcal_data.empty() && cal->tcal_data.empty() && cal->noi_data.empty());
  EXPECT_EQ(cal->tbin[3][1000], 1.0f);
  EXPECT_TRUE(std::isinf(cal->tbin[8][1023]));
  EXPECT_EQ(cal->v_offsets[0][0], 4700.0f);
  EXPECT_EQ(cal->v_dips[4][4], 0x1p-24f);
  EXPECT_EQ(cal->v_inc[8][1], 0.48828125f);
  EXPECT_EQ(cal->v_inc[8][2], 0.0f);
}

TEST(FlightAssembly, MismatchesAreRefused) {
  struct Case {
    uint8_t rb_t, rb_v;
    uint32_t ts_t, ts_v;
  };
  const Case cases[] = {{3, 4, 100, 100}, {3, 3, 100, 101}};
  for (const auto& c : cases) {
    auto t = make<RBCalibrationFlightT>();
    auto v = make<RBCalibrationFlightV>();
    t->rb_id = c.rb_t;
    v->rb_id = c.rb_v;
    t->timestamp = c.ts_t;
    v->timestamp = c.ts_v;
    LogCapture logs;
    // A differing rb_id or timestamp alone is enough to refuse the pair. The error line quotes
    // both text forms, T first.
    auto cal = RBCalibrations::assemble_from_flightcal(*t, *v);
    ASSERT_FALSE(cal.has_value());
    EXPECT_EQ(cal.error(), CalibrationError::IncompatibleFlightCalibrations);
    EXPECT_EQ(logs.errors(),
              std::vector<std::string>{"These calibrations do not match! " + t->to_string() + " , " + v->to_string()});
  }
}
