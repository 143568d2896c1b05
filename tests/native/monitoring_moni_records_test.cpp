// What every housekeeping record kind shares: the fixed-size decoding
// pattern, the byte form round trip, pack/unpack, keys and get.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

#include "fixed_record_cases.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "monitoring/cpu_moni_data.hpp"
#include "monitoring/ltb_moni_data.hpp"
#include "monitoring/mtb_moni_data.hpp"
#include "monitoring/pa_moni_data.hpp"
#include "monitoring/pb_moni_data.hpp"
#include "monitoring/rb_moni_data.hpp"
#include "monitoring/run_statistics.hpp"
#include "packets/packable.hpp"

namespace tk {
namespace {

using E = SerializationError;

// Stateless typed fixture; every test below runs once for each of the six record kinds in Kinds.
template <class T>
class MoniRecord : public ::testing::Test {};
using Kinds = ::testing::Types<PAMoniData, LTBMoniData, RBMoniData, PBMoniData, MtbMoniData, CPUMoniData>;
TYPED_TEST_SUITE(MoniRecord, Kinds);

// Ten records, a default one then nine random, must each encode to exactly SIZE bytes framed by
// the 0xAAAA head and 0x5555 tail, decode while consuming SIZE bytes, and encode again to the same
// bytes.
TYPED_TEST(MoniRecord, RoundTripAndMarkers) {
  using T = TypeParam;
  static_assert(MoniData<T>);
  for (int i = 0; i < 10; ++i) {
    T m = i == 0 ? T{} : T::from_random();
    m.set_timestamp(77);
    Bytes b = m.to_bytestream();
    ASSERT_EQ(b.size(), T::SIZE);
    EXPECT_EQ(load_u16(b.data()), 0xAAAA);
    EXPECT_EQ(load_u16(b.data() + T::SIZE - 2), 0x5555);
    size_t pos = 0;
    auto back = T::from_bytestream(b, pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(pos, T::SIZE);
    // The timestamp is not part of the byte form, so the 77 set before encoding comes back as 0,
    // both directly and through get.
    EXPECT_EQ(back->get_timestamp(), 0u);
    EXPECT_EQ(back->to_bytestream(), b);
    EXPECT_EQ(back->get("timestamp"), 0.0f);
  }
}

// Runs the shared fixed-size decoding cases on a default record, plus two cases where the record
// follows 140 bytes of 0x01. Starting at 140 and starting at 3, inside the junk, are both expected
// to finish at 140 + SIZE, just past the record.
TYPED_TEST(MoniRecord, Decoding) {
  using T = TypeParam;
  const Bytes rec = T{}.to_bytestream();
  const Bytes deep = testing::cat(Bytes(140, 0x01), rec);
  for (const auto& c : testing::with(testing::fixed_record_cases(rec),
                                     {{"start_deep_in_stream", deep, 140, {}, 140 + T::SIZE},
                                      {"start_in_long_junk", deep, 3, {}, 140 + T::SIZE}})) {
    SCOPED_TRACE(c.name);
    testing::expect_fixed_decode(c, T{});
  }
}

// pack wraps the byte form under the kind's packet type, and from_tofpacket turns it back into the
// same bytes. get must answer every listed key but not the empty name, a name differing only in
// case or an unknown name, so lookup is exact.
TYPED_TEST(MoniRecord, PackAndKeys) {
  using T = TypeParam;
  T m = T::from_random();
  TofPacket p = pack(m);
  EXPECT_EQ(p.packet_type, T::TOF_PACKET_TYPE);
  EXPECT_EQ(p.payload, m.to_bytestream());
  EXPECT_EQ(from_tofpacket<T>(p)->to_bytestream(), p.payload);
  for (auto k : T::keys()) EXPECT_TRUE(m.get(k).has_value()) << k;
  for (const char* name : {"", "Timestamp", "no_such_key"}) EXPECT_FALSE(m.get(name).has_value()) << name;
}

// Only kinds with a per-key accessor are checked. Each key's accessor must be non-null and read
// what get returns, and an unknown key gives a null accessor.
TYPED_TEST(MoniRecord, AccessorsAgreeWithGet) {
  using T = TypeParam;
  if constexpr (MoniDataWithAccessor<T>) {
    T m = T::from_random();
    m.set_timestamp(12345);
    for (auto k : T::keys()) {
      MoniAccessor<T> read = T::accessor(k);
      ASSERT_NE(read, nullptr) << k;
      EXPECT_EQ(read(m), *m.get(k)) << k;
    }
    EXPECT_EQ(T::accessor("no_such_key"), nullptr);
  }
}

// The row a series fills data frames from holds, key by key, what get
// answers, bit for bit; nothing is written past the last key.
template <class T>
void expect_row_is_get(T m) {
  // Board id and timestamp are set to fixed non-zero values so that their slots carry distinct
  // values too.
  m.board_id = 17;
  m.timestamp = 123456789;
  constexpr auto keys = T::keys();
  // The slot one past the keys holds a sentinel, which any write beyond the last key would
  // overwrite.
  float row[keys.size() + 1];
  row[keys.size()] = 99.0f;
  T::row(m, row);
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    ASSERT_TRUE(m.get(keys[i]).has_value());
    // Bit patterns are compared instead of floats, so random NaN values still match and any change
    // in the bits is caught.
    EXPECT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(*m.get(keys[i])));
  }
  EXPECT_EQ(row[keys.size()], 99.0f);
}

TEST(MoniRecords, RowIsGetInKeyOrder) {
  expect_row_is_get(PAMoniData::from_random());
  expect_row_is_get(PBMoniData::from_random());
}

// Hand-built PA record: head marker, board id byte, 16 temperature floats, 16 bias floats and tail
// marker, 2 + 1 + 64 + 64 + 2 = 133 bytes. Bias n (counting from 1) holds 58.25 + (n - 1), so
// biases16 reads 73.25.
TEST(PAMoniData, LayoutAndNames) {
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u8(b, 5);
  for (int i = 0; i < 16; ++i) put_f32(b, 25.5f);
  for (int i = 0; i < 16; ++i) put_f32(b, 58.25f + static_cast<float>(i));
  put_u16(b, 0x5555);
  ASSERT_EQ(b.size(), 133u);
  size_t pos = 0;
  PAMoniData m = *PAMoniData::from_bytestream(b, pos);
  EXPECT_EQ(m.get("temps16"), 25.5f);
  EXPECT_EQ(m.get("biases1"), 58.25f);
  EXPECT_EQ(m.get("biases16"), 73.25f);
  EXPECT_EQ(m.get("board_id"), 5.0f);
  // Key suffixes run from 1 to 16 without padding, so 0, 17, a zero-padded index and the bare
  // array names are all refused.
  for (const char* name : {"temps0", "temps17", "temps01", "biases", "temps"}) EXPECT_FALSE(m.get(name)) << name;
}

// In a default record the temperatures print the unset text, while the biases print the stored
// largest finite float in full with three decimals. Set temperatures print with two decimals
// (23.456 as 23.46) and biases with three.
TEST(PAMoniData, TextForm) {
  PAMoniData m;
  std::string t = display(m);
  EXPECT_EQ(t.rfind("<PAMoniData:\n  Board ID : 0\n  **16 Temp values**\n  T1   : " + std::string(kMoniUnsetText) +
                        " [°C]\n",
                    0),
            0u);
  EXPECT_NE(t.find("\n  V1   : 340282346638528859811704183484516925440.000 [V]\n"), std::string::npos);
  EXPECT_NE(t.find("\n  T16  : "), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 5), " [V]>");
  m.temps[0] = 23.456f;
  m.temps[1] = -5.0f;
  m.temps[2] = 123.4f;
  m.biases[0] = 58.25f;
  t = display(m);
  EXPECT_NE(t.find("  T1   : 23.46 [°C]\n  T2   : -5.00 [°C]\n  T3   : 123.40 [°C]"), std::string::npos);
  EXPECT_NE(t.find("  V1   : 58.250 [V]"), std::string::npos);
}

// LTB layout: board id byte, then five floats (two temperatures and three thresholds). The seventh
// key reads 0 because no byte fills it, and packing returns exactly the input bytes.
TEST(LTBMoniData, LayoutGetAndText) {
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u8(b, 7);
  for (float v : {41.5f, 38.25f, 20.0f, 35.0f, 60.0f}) put_f32(b, v);
  put_u16(b, 0x5555);
  size_t pos = 0;
  LTBMoniData m = *LTBMoniData::from_bytestream(b, pos);
  const float want[] = {7.0f, 41.5f, 38.25f, 20.0f, 35.0f, 60.0f, 0.0f};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(m.get(LTBMoniData::keys()[i]), want[i]);
  EXPECT_EQ(pack(m).payload, b);
  std::string t = display(m);
  EXPECT_EQ(t, "<LTBMoniData:\n  Board ID  : 7\n  ** Temperatures **\n  TRENZ TMP : 41.50 [°C]\n  LTB   TMP : 38.25 [°C]\n"
               "  ** Threshold Voltages **\n  THR HIT, THR BETA, THR VETO : 20.000 | 35.000 | 60.000 [mV]>");
}

// A default PB record writes 0x7F7FFFFF, the largest finite float, into each of the 22 float slots
// from offset 3 to 87 in steps of 4. A volt-amp-watt triple takes three slots in a row:
// p3v6_preamp_vcp starts at 3, n1v6_ltb_vcp at 63, and shv_temp sits at 87.
TEST(PBMoniData, LayoutGetAndText) {
  PBMoniData m;
  Bytes b = m.to_bytestream();
  for (size_t off = 3; off < 91; off += 4) EXPECT_EQ(load_u32(b.data() + off), 0x7F7FFFFFu) << off;
  m.board_id = 3;
  m.p3v6_preamp_vcp = {1.0f, 2.0f, 3.0f};
  m.n1v6_ltb_vcp = {-1.6f, 0.5f, 0.25f};
  m.shv_temp = 23.456f;
  b = m.to_bytestream();
  size_t pos = 3;
  EXPECT_EQ(*parse_f32(b, pos), 1.0f);
  pos = 63;
  EXPECT_EQ(*parse_f32(b, pos), -1.6f);
  pos = 87;
  EXPECT_EQ(*parse_f32(b, pos), 23.456f);
  // A triple member's key is the field name with the vcp suffix cut to a single letter, so
  // p3v6_preamp_c is the middle element.
  EXPECT_EQ(m.get("p3v6_preamp_c"), 2.0f);
  EXPECT_EQ(m.get("n1v6_ltb_v"), -1.6f);
  EXPECT_EQ(m.get("board_id"), 3.0f);
  for (const char* name : {"p3v6_preamp_vcp", "Board_id", "PDS_TEMP"}) EXPECT_FALSE(m.get(name)) << name;
  // 16777217 is 2^24 + 1, which a float cannot hold, so get returns the nearest float, 2^24.
  m.timestamp = 16777217;
  EXPECT_EQ(m.get("timestamp"), 16777216.0f);
  std::string t = display(m);
  EXPECT_NE(t.find("\n  SHV TMP      :  23.46 [°C]\n"), std::string::npos);
  EXPECT_NE(t.find("\n  P3V6  Preamp :  1.000  [V] | 2.000 [A] | 3.000 [W]\n"), std::string::npos);
  EXPECT_NE(t.find("\n  N1V6  LTB    : -1.600  [V] | 0.500 [A] | 0.250 [W]>"), std::string::npos);
  EXPECT_NE(t.find("  PDS TMP      :  " + std::string(kMoniUnsetText) + " [°C]"), std::string::npos);
  EXPECT_EQ(t.rfind("<PBMoniData:\n  BOARD ID     :  3\n  ** Temperatures **\n", 0), 0u);
}

// Volts rise by 3/2048 per count: 683 gives 1.00048828125 and 65535 gives 95.99853515625.
// Temperature rises linearly from about -273.15 at code 0.
TEST(MtbMoniData, Conversions) {
  struct Case {
    uint16_t code;
    float celsius;  // NaN: not checked
    float volts;
  };
  const float skip = std::nanf("");
  const Case cases[] = {{0, -273.1499938964844f, 0.0f},
                        {2300, 9.843780517578125f, 3.369140625f},
                        {683, skip, 1.00048828125f},
                        {1365, skip, 1.99951171875f},
                        {65535, 7790.3271484375f, 95.99853515625f}};
  for (const auto& c : cases) {
    if (!std::isnan(c.celsius)) EXPECT_EQ(MtbMoniData::temp_celsius(c.code), c.celsius) << c.code;
    EXPECT_EQ(MtbMoniData::supply_volts(c.code), c.volts) << c.code;
  }
}

// Hand-built MTB record: head marker, 32-bit TIU busy count, flag byte, 8-bit lost RB rate, then
// seven 16-bit words (queue length, temperature code, three supply codes, rate, lost rate) and
// tail marker, 24 bytes in all.
TEST(MtbMoniData, LayoutFlagsAndText) {
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u32(b, 123);
  put_u8(b, 0x05);
  put_u8(b, 9);
  for (uint16_t v : {11, 2300, 683, 1365, 683, 500, 7}) put_u16(b, v);
  put_u16(b, 0x5555);
  ASSERT_EQ(b.size(), 24u);
  size_t pos = 0;
  MtbMoniData m = *MtbMoniData::from_bytestream(b, pos);
  // The busy length in ns is the count times 10, so 123 gives 1230.
  EXPECT_EQ(m.tiu_busy_len_ns(), 1230u);
  EXPECT_EQ(m.get("tiu_busy_len"), 123.0f);
  EXPECT_EQ(m.get("rb_lost_rate"), 9.0f);
  EXPECT_EQ(m.get("daq_queue_len"), 11.0f);
  EXPECT_EQ(m.get("temp"), 9.843780517578125f);
  EXPECT_EQ(m.get("vccaux"), 1.99951171875f);
  EXPECT_EQ(m.get("rate"), 500.0f);
  EXPECT_EQ(m.get("lost_rate"), 7.0f);
  // No byte in the MTB layout carries a board id, so get reports 0.
  EXPECT_EQ(m.get("board_id"), 0.0f);
  EXPECT_FALSE(m.get("fpga_temp"));
  // The flag byte 0x05 sets bits 0 and 2; these read back as emulation mode and TIU bad, and the
  // other three flags stay false.
  EXPECT_TRUE(m.tiu_emulation_mode() && m.tiu_bad());
  EXPECT_FALSE(m.tiu_use_aux_link() || m.tiu_busy_stuck() || m.tiu_ignore_busy());
  EXPECT_EQ(display(m),
            "<MtbMoniData:\n  MTB  EVT RATE  [Hz] 500\n  LOST EVT RATE  [Hz] 7\n  LOST RB EVT R  [Hz] 9\n"
            "  TIU BUSY CNT  [CLK] 123\n  DAQ QUEUE LEN       11\n  --- TIU STATUS ---\n    EMU MODE          true\n"
            "    USE AUX LINK      false\n    TIU BAD           true\n    BUSY STUCK        false\n"
            "    IGNORE BUSY       false\n  --- --- --- --- --\n  FPGA TEMP      [°C] 9.84\n"
            "  VCCINT          [V] 1.000\n  VCCAUX          [V] 2.000,\n  VCCBRAM         [V] 1.000>");
  // The same float rounding as for timestamps: 2^24 + 1 reads back as 2^24.
  m.tiu_busy_len = 16777217;
  EXPECT_EQ(m.get("tiu_busy_len"), 16777216.0f);
}

// CPU layout: 32-bit uptime, disk usage byte, four 32-bit frequencies and four float temperatures,
// 41 bytes. get converts the frequencies to float, so 1400000001 reads as 1.4e9, while the field
// and the text keep the exact integer.
TEST(CPUMoniData, LayoutGetAndText) {
  Bytes b;
  put_u16(b, 0xAAAA);
  put_u32(b, 3600);
  put_u8(b, 42);
  for (uint32_t f : {1400000001u, 2u, 3u, 4u}) put_u32(b, f);
  for (float t : {50.0f, 51.5f, 52.25f, 30.125f}) put_f32(b, t);
  put_u16(b, 0x5555);
  ASSERT_EQ(b.size(), 41u);
  size_t pos = 0;
  CPUMoniData m = *CPUMoniData::from_bytestream(b, pos);
  EXPECT_EQ(m.cpu_freq[0], 1400000001u);
  EXPECT_EQ(m.get("cpu_freq0"), 1.4e9f);
  EXPECT_EQ(m.get("cpu_freq3"), 4.0f);
  EXPECT_EQ(m.get("cpu_temp"), 50.0f);
  EXPECT_EQ(m.get("mb_temp"), 30.125f);
  EXPECT_EQ(m.get("uptime"), 3600.0f);
  // This kind has no board id key, and the frequency array can only be read with an index suffix.
  EXPECT_FALSE(m.get("board_id"));
  EXPECT_FALSE(m.get("cpu_freq"));
  // The text shows the second and third temperatures as core0 and core1 and the first one as CPU.
  EXPECT_EQ(display(m),
            "<CPUMoniData:\n  core0   temp [°C] : 51.50 \n  core1   temp [°C] : 52.25 \n"
            "  CPU     temp [°C] : 50.00 \n  MB      temp [°C] : 30.12 \n"
            "  CPU (4) freq [Hz] : 1400000001 | 2 | 3 | 4 \n  Disc usage   [%]  : 42 \n  Uptime       [s]  : 3600>");
  // A NaN carrying payload bits must keep those bits through a full encode and decode.
  m.mb_temp = std::bit_cast<float>(0x7FC12345u);
  size_t p2 = 0;
  EXPECT_EQ(std::bit_cast<uint32_t>(CPUMoniData::from_bytestream(m.to_bytestream(), p2)->mb_temp), 0x7FC12345u);
}

// The expected count is last minus first as a signed number (20 to 10 gives -10). The discrepancy
// line appears only when expected minus packets is non-zero (10 - 7 = 3). A count of 2^32 + 5
// against 5 expected shows no discrepancy, so only its low 32 bits are compared.
TEST(RunStatistics, TextForm) {
  struct Case {
    uint32_t first, last;
    uint64_t packets;
    const char* expected_line;
    const char* discrepancy;  // nullptr: no such line
  };
  const Case cases[] = {{0, 0, 0, "  --> expected 0 event (ids)\n", nullptr},
                        {10, 20, 10, "  --> expected 10 event (ids)\n", nullptr},
                        {10, 20, 7, "  --> expected 10 event (ids)\n", "  --> discrepancy of 3 event (ids)\n"},
                        {20, 10, 0, "  --> expected -10 event (ids)\n", "  --> discrepancy of -10 event (ids)\n"},
                        {0, 5, (uint64_t(1) << 32) + 5, "  --> expected 5 event (ids)\n", nullptr}};
  for (const auto& c : cases) {
    RunStatistics s;
    s.first_evid = c.first;
    s.last_evid = c.last;
    s.n_packets = c.packets;
    std::string t = display(s);
    EXPECT_NE(t.find(c.expected_line), std::string::npos) << t;
    EXPECT_EQ(t.find("discrepancy") != std::string::npos, c.discrepancy != nullptr) << t;
    if (c.discrepancy) EXPECT_NE(t.find(c.discrepancy), std::string::npos) << t;
  }
  // A zeroed record prints every counter as 0 and has no discrepancy line.
  EXPECT_EQ(display(RunStatistics{}),
            "<RunStatistics:\n  first event id : 0\n  last  event id : 0\n  --> expected 0 event (ids)\n"
            "  event_processing #packets : 0\n  event_processing n tail err : 0\n  event_processing n chid err : 0\n");
}

}  // namespace
}  // namespace tk
