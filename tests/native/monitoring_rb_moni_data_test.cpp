/*
 * Tests RBMoniData on its own: its 151-byte layout, the bit-exact round trip, random ranges, the
 * shared decoding table, key lookup and derived values, packing and the text form. Most checks
 * start from counting(), a hand-built record with a distinct value in every float field. The field
 * at wire offset o therefore holds 0.5 + (o - 5) / 4.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>

#include "fixed_record_cases.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packable_checks.hpp"
#include "monitoring/rb_moni_data.hpp"
#include "packets/packable.hpp"

namespace tk {
namespace {

using E = SerializationError;

// Board 3, rate 200, every float field i (wire order) holds 0.5 + i.
RBMoniData counting() {
  // Layout: head marker, board id byte, 16-bit rate, 36 floats and tail marker, 2 + 1 + 2 + 144 +
  // 2 = 151 bytes; float i starts at offset 5 + 4i.
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u8(b, 3);
  put_u16(b, 200);
  for (int i = 0; i < 36; ++i) put_f32(b, 0.5f + static_cast<float>(i));
  put_u16(b, 0x5555);
  size_t pos = 0;
  return *RBMoniData::from_bytestream(b, pos);
}

TEST(RBMoniData, WireLayout) {
  RBMoniData m = counting();
  EXPECT_EQ(m.board_id, 3);
  EXPECT_EQ(m.rate, 200);
  // Offsets of a few fields named in the layout.
  struct Case {
    float RBMoniData::*field;
    size_t offset;
  };
  // mag_z at offset 45 is float 10 and holds 10.5; n1v5_power at 145 is float 35 and holds 35.5.
  const Case cases[] = {{&RBMoniData::tmp_drs, 5},           {&RBMoniData::mag_z, 45},
                        {&RBMoniData::lost_event_ids, 49},   {&RBMoniData::drs_dvdd_voltage, 53},
                        {&RBMoniData::drs_avdd_power, 133},  {&RBMoniData::n1v5_power, 145}};
  Bytes b = m.to_bytestream();
  ASSERT_EQ(b.size(), 151u);
  EXPECT_EQ(b[0], 0xAA);
  EXPECT_EQ(b[1], 0xAA);
  EXPECT_EQ(b[149], 0x55);
  EXPECT_EQ(b[150], 0x55);
  for (const auto& c : cases) {
    size_t pos = c.offset;
    EXPECT_EQ(*parse_f32(b, pos), m.*c.field) << "offset " << c.offset;
    EXPECT_EQ(m.*c.field, 0.5f + static_cast<float>((c.offset - 5) / 4));
  }
}

TEST(RBMoniData, RoundTripKeepsBitsAndDropsTimestamp) {
  for (int i = 0; i < 10; ++i) {
    RBMoniData m = i == 0 ? counting() : RBMoniData::from_random();
    if (i == 1) m.pressure = std::bit_cast<float>(0x7FC00001u);  // a NaN payload
    m.set_timestamp(99);
    size_t pos = 0;
    auto back = RBMoniData::from_bytestream(m.to_bytestream(), pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(pos, 151u);
    // The 99 timestamp is not carried in the bytes, so it decodes as 0.
    EXPECT_EQ(back->timestamp, 0u);
    EXPECT_EQ(back->to_bytestream(), m.to_bytestream());
  }
}

TEST(RBMoniData, RandomRanges) {
  for (int i = 0; i < 50; ++i) {
    RBMoniData m = RBMoniData::from_random();
    EXPECT_EQ(m.timestamp, 0u);
    for (auto k : RBMoniData::keys()) {
      // These three are not random floats, so only the other keys are held to the range [0, 1).
      if (k == "board_id" || k == "rate" || k == "timestamp") continue;
      float v = *m.get(k);
      EXPECT_GE(v, 0.0f) << k;
      EXPECT_LT(v, 1.0f) << k;
    }
  }
}

// Encoded counting() record, shared by the parameterised decoding cases.
const Bytes kWire = counting().to_bytestream();

class RBMoniDataDecode : public ::testing::TestWithParam<testing::FixedRecordCase> {};
TEST_P(RBMoniDataDecode, Table) { testing::expect_fixed_decode(GetParam(), counting()); }
// After 140 bytes of 0x01 the record ends at 140 + 151 = 291. Starting at 199 of 200 bytes leaves
// a single byte, which is too short, and pos stays at 199.
INSTANTIATE_TEST_SUITE_P(
    Cases, RBMoniDataDecode,
    ::testing::ValuesIn(testing::with(
        testing::fixed_record_cases(kWire),
        {{"start_deep_in_stream", testing::cat(Bytes(140, 0x01), kWire), 140, {}, 291},
         {"start_beyond_end", testing::cat(kWire, Bytes(49, 0x02)), 199, E::StreamTooShort, 199}})),
    testing::fixed_case_name);

TEST(RBMoniData, Get) {
  RBMoniData m = counting();
  auto keys = RBMoniData::keys();
  ASSERT_EQ(keys.size(), 38u);
  EXPECT_EQ(keys[36], "timestamp");
  EXPECT_EQ(keys[37], "n1v5_power");
  for (auto k : keys) EXPECT_TRUE(m.get(k).has_value()) << k;
  EXPECT_EQ(m.get("board_id"), 3.0f);
  EXPECT_EQ(m.get("rate"), 200.0f);
  EXPECT_EQ(m.get("tmp_drs"), 0.5f);
  EXPECT_EQ(m.get("n1v5_power"), 35.5f);
  // lost_event_ids is a field but not a key, and neither is its ratio to the rate; lookup is also
  // case-sensitive.
  for (const char* missing : {"lost_event_ids", "lost_event_ids_over_rate", "Rate", "", "mag"})
    EXPECT_FALSE(m.get(missing).has_value()) << missing;
  m.mag_x = 3.0f;
  m.mag_y = 4.0f;
  m.mag_z = 12.0f;
  // mag_tot is the length of the magnetic vector: sqrt(9 + 16 + 144) = 13.
  EXPECT_EQ(m.get("mag_tot"), 13.0f);
  m.timestamp = 16777217;
  EXPECT_EQ(m.get("timestamp"), 16777216.0f);
}

// The row the series fills data frames from holds, key by key, what get
// answers, bit for bit (a distinct value in every field).
TEST(RBMoniData, RowIsGetInKeyOrder) {
  RBMoniData m = RBMoniData::from_random();
  m.board_id = 17;
  m.rate = 4242;
  m.timestamp = 123456789;
  // A negative value, outside what from_random gives, for a field that get does not answer.
  m.lost_event_ids = -1.5f;
  constexpr auto keys = RBMoniData::keys();
  float row[keys.size() + 1];
  row[keys.size()] = 99.0f;  // nothing is written past the last key
  RBMoniData::row(m, row);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    ASSERT_TRUE(m.get(keys[i]).has_value());
    EXPECT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(*m.get(keys[i])));
  }
  EXPECT_EQ(row[keys.size()], 99.0f);
}

TEST(RBMoniData, LostEventIdsOverRate) {
  RBMoniData m;
  m.lost_event_ids = 3.0f;
  // With rate 0 the ratio is 0 rather than a division by zero; with rate 200 it is 3 * 100 / 200 =
  // 1.5.
  EXPECT_EQ(m.lost_event_ids_over_rate(), 0.0f);
  m.rate = 200;
  EXPECT_EQ(m.lost_event_ids_over_rate(), 1.5f);
}

TEST(RBMoniData, PackAndUnpack) {
  RBMoniData m = counting();
  TofPacket p = pack(m);
  EXPECT_EQ(p.packet_type, TofPacketType::RBMoniData);
  EXPECT_EQ(p.payload.size(), 151u);
  EXPECT_EQ(*from_tofpacket<RBMoniData>(p), m);
  testing::expect_refused_as<RBMoniData>(p, TofPacketType::PBMoniData, "PBMoniData");
}

TEST(RBMoniData, TextForm) {
  const std::string big = "340282346638528859811704183484516925440.000";
  // A default record prints its float fields as the largest finite float with three decimals, and
  // the text ends in [W]>.
  std::string t = display(RBMoniData{});
  EXPECT_EQ(t.rfind("<RBMoniData:\n  BOARD ID       0\n  RATE           0    [Hz] \n  LOST EV IDS    0.000 [%/Rate]   \n", 0),
            0u);
  EXPECT_NE(t.find("  DRS TMP        " + big + " [°C]\n"), std::string::npos);
  EXPECT_NE(t.find("  LIS3MDLTR TMP  " + big + " [°C]  \n"), std::string::npos);
  EXPECT_NE(t.find(" [G] | inf [G]\n  ** Power **\n  ZYNQ 3.3V         Power:  " + big + "  [V] | "), std::string::npos);
  EXPECT_NE(t.find("\n  -1.5V             Power: " + big + "  [V]"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 4), "[W]>");
  RBMoniData m = counting();
  std::string c = display(m);
  EXPECT_NE(c.find("  LOST EV IDS    5.750 [%/Rate]"), std::string::npos);  // 11.5 * 100 / 200
  EXPECT_NE(c.find("  ADC Analog 3.0V   Power:  27.500  [V] | 28.500 [A] | 29.500 [W]>"), std::string::npos);
  // Infinite and NaN temperatures print as -inf and NaN instead of a number.
  m.tmp_clk = -std::numeric_limits<float>::infinity();
  m.tmp_adc = std::numeric_limits<float>::quiet_NaN();
  m.tmp_drs = 23.4565f;
  c = display(m);
  EXPECT_NE(c.find("CLK TMP        -inf [°C]"), std::string::npos);
  EXPECT_NE(c.find("ADC TMP        NaN [°C]"), std::string::npos);
  EXPECT_NE(c.find("DRS TMP        23.456 [°C]"), std::string::npos);  // 23.45649910...
}

}  // namespace
}  // namespace tk
