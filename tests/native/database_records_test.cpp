// Paddles and their derived values and maps, the versioned records'
// evaluations, and the text forms of the database records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "database.hpp"
#include "database_fixture.hpp"
#include "log_capture.hpp"

namespace tk {
namespace {

using testing::DatabaseTest;
using testing::LogCapture;

// ----------------------------------------------------------- derived values

TEST(DatabasePaddle, DerivedValues) {
  // principal() is B minus A, normalized: A at the origin and B at (0,0,2) give (0,0,1).
  TofPaddle p;
  p.global_pos_z_l0_B = 2.0f;
  EXPECT_EQ(p.principal(), (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
  p.global_pos_x_l0_A = 1.0f;
  p.global_pos_x_l0_B = 4.0f;
  p.global_pos_y_l0_B = 4.0f;
  p.global_pos_z_l0_B = 0.0f;
  // A=(1,0,0) and B=(4,4,0) give a difference of (3,4,0) with length 5, so the result is
  // (0.6,0.8,0).
  EXPECT_EQ(p.principal(), (std::array<float, 3>{0.6f, 0.8f, 0.0f}));

  // A default paddle has A equal to B, so normalizing divides zero by zero and every component is
  // NaN. Slots of -6 follow from dsi and j both being 0.
  TofPaddle d;
  for (float c : d.principal()) EXPECT_TRUE(std::isnan(c));
  EXPECT_EQ(d.rb_slot(), -6);
  EXPECT_EQ(d.lt_slot(), -6);
  EXPECT_EQ(d.lowest_rb_ch(), 0);

  struct Slot {
    int16_t dsi, j_rb, j_ltb, rb_slot, lt_slot;
  };
  // A slot is (dsi-1)*5 + (j-1) in int16: dsi 5 with j 5 gives 24, and 0/0 gives -6. For dsi 32767
  // with j 1 the value 163830 wraps to 32758, and with j_ltb 2 the value 163831 wraps to 32759.
  for (const Slot& s : {Slot{5, 5, 1, 24, 20}, Slot{1, 1, 1, 0, 0}, Slot{32767, 1, 2, 32758, 32759}}) {
    TofPaddle q;
    q.dsi = s.dsi;
    q.j_rb = s.j_rb;
    q.j_ltb = s.j_ltb;
    EXPECT_EQ(q.rb_slot(), s.rb_slot) << s.dsi;
    EXPECT_EQ(q.lt_slot(), s.lt_slot) << s.dsi;
  }
  struct Low {
    int16_t a, b;
    uint8_t low;
  };
  // The smaller channel is kept only as its low byte: -1 becomes 255, and 300 becomes 44.
  for (const Low& l : {Low{7, 8, 7}, Low{2, 1, 1}, Low{-1, 3, 255}, Low{300, 301, 44}}) {
    TofPaddle q;
    q.rb_chA = l.a;
    q.rb_chB = l.b;
    EXPECT_EQ(q.lowest_rb_ch(), l.low) << l.a << "," << l.b;
  }
}

// Even empty input yields the full grid of 5 dsi by 5 j by 16 channels, with every entry (0,0). A
// paddle fills both of its LTB channels with (paddle_id, panel_id).
TEST(DatabasePaddle, DsiJChannelMap) {
  auto empty = build_dsi_j_ch_pid_map({});
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 5u);
  for (const auto& [dsi, js] : *empty) {
    ASSERT_EQ(js.size(), 5u);
    for (const auto& [j, chs] : js) {
      ASSERT_EQ(chs.size(), 16u);
      for (const auto& [ch, pid] : chs) EXPECT_EQ(pid, (std::pair<uint8_t, uint8_t>{0, 0}));
    }
  }
  TofPaddle p;
  p.dsi = 2;
  p.j_ltb = 4;
  p.ltb_chA = 5;
  p.ltb_chB = 6;
  p.paddle_id = 17;
  p.panel_id = 3;
  auto map = build_dsi_j_ch_pid_map({p});
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at(2).at(4).at(5), (std::pair<uint8_t, uint8_t>{17, 3}));
  EXPECT_EQ(map->at(2).at(4).at(6), (std::pair<uint8_t, uint8_t>{17, 3}));
  EXPECT_EQ(map->at(2).at(4).at(7), (std::pair<uint8_t, uint8_t>{0, 0}));

  // dsi 0 and 6 sit just outside the five-entry range and fail the whole build, as does j_ltb 0.
  for (int16_t bad_dsi : {0, 6}) {
    p.dsi = bad_dsi;
    EXPECT_FALSE(build_dsi_j_ch_pid_map({p}).has_value());
  }
  p.dsi = 1;
  p.j_ltb = 0;
  EXPECT_FALSE(build_dsi_j_ch_pid_map({p}).has_value());
}

class DatabasePaddleMaps : public DatabaseTest {};

TEST_F(DatabasePaddleMaps, MapsAndBoardIds) {
  // The last argument is the paddle's volume id. Paddle 261 keys as 5, its low byte, and paddle
  // 7's volume id is -1.
  exec(paddle_row(5, 3, 1, 2, 1, 1, 1, 1, 2, 1, 50) + paddle_row(261, 1, 3, 4, 1, 1, 1, 1, 2, 1, 51) +
       paddle_row(7, 3, 5, 6, 1, 1, 1, 1, 2, 1, -1) + paddle_row(8, 2, 7, 8, 1, 1, 1, 1, 2, 1, 53));
  exec("INSERT INTO tof_db_trackerstrip VALUES (7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9000);"
       "INSERT INTO tof_db_trackerstrip VALUES (120304, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9001);");
  auto paddles = TofPaddle::all_as_dict();
  // Three entries remain because ids 5 and 261 collide on one key.
  ASSERT_EQ(paddles.size(), 3u);
  EXPECT_EQ(paddles.at(5).paddle_id, 261);  // ids 5 and 261 share key 5; the later row wins
  // The board ids come out distinct and ascending.
  EXPECT_EQ(get_all_rbids_in_db(), (std::vector<uint8_t>{1, 2, 3}));

  // The keys are 5, 7, 8 and 120304. Paddle 7's entry is overwritten by strip 7, while paddle 5's
  // entry holds 261's volume id 51.
  auto hv = get_hid_vid_map();
  EXPECT_EQ(hv.size(), 4u);
  EXPECT_EQ(hv.at(5), 51u);
  EXPECT_EQ(hv.at(7), 9000u);  // a strip replaces the paddle with the same id
  EXPECT_EQ(hv.at(120304), 9001u);
  auto vh = get_vid_hid_map();
  // Volume id -1 becomes the largest uint64 key, and it still maps back to 7 even though the
  // forward map's entry 7 was replaced.
  EXPECT_EQ(vh.at(std::numeric_limits<uint64_t>::max()), 7u);
  EXPECT_EQ(vh.at(9001), 120304u);

  // Boards 0 and 50 succeed with no paddles. Only ids above 50 make `by_rbid()` return nothing,
  // with one logged error.
  auto by3 = TofPaddle::by_rbid(3);
  ASSERT_TRUE(by3.has_value());
  ASSERT_EQ(by3->size(), 2u);
  EXPECT_EQ((*by3)[0].paddle_id, 5);
  EXPECT_EQ(TofPaddle::by_rbid(0)->size(), 0u);
  EXPECT_EQ(TofPaddle::by_rbid(50)->size(), 0u);
  LogCapture logs;
  EXPECT_FALSE(TofPaddle::by_rbid(51).has_value());
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"We don't have any RBs with an ID > 50!"});

  auto dsi = get_dsi_j_ch_pid_map();
  ASSERT_TRUE(dsi.has_value());
  ASSERT_TRUE(dsi->has_value());
  EXPECT_EQ((*dsi)->at(1).at(1).at(1).first, 8);
  // One paddle with dsi 0 makes the database-level map fail outright, matching the builder's
  // rejection.
  exec("UPDATE tof_db_paddle SET dsi = 0 WHERE paddle_id = 7;");
  EXPECT_FALSE(get_dsi_j_ch_pid_map().has_value());
}

// ------------------------------------------------------- versioned records

TEST(DatabaseVersioned, TransferFunctionPieces) {
  // Poly A (a0 + a1·adc + a2·adc²) covers adc up to and including 190: at 2 it gives 1+4+12=17, at
  // -1 it gives 1-2+3=2. Poly B includes 500. Above 500, C and D here are constants 5 and 7, and D
  // covers 1600.
  TrackerStripTransferFunction tf;
  tf.pol_a2_0 = 1.0f;
  tf.pol_a2_1 = 2.0f;
  tf.pol_a2_2 = 3.0f;
  tf.pol_b3_0 = 1.0f;
  tf.pol_b3_1 = 2.0f;
  tf.pol_b3_2 = 3.0f;
  tf.pol_b3_3 = 4.0f;
  tf.pol_c3_0 = 5.0f;
  tf.pol_d3_0 = 7.0f;
  LogCapture logs;
  struct Case {
    float adc;
    float expected;
  };
  const Case cases[] = {
      {2.0f, 17.0f},
      {200.0f, 32120400.0f},  // ((1 + 400) + 120000) + 32000000 rounded in single precision
      {190.0f, 1.0f + 380.0f + 108300.0f},
      {-1.0f, 2.0f},
      {500.0f, ((1.0f + 1000.0f) + 750000.0f) + 500000000.0f},
      {900.0f, 5.0f},
      {900.5f, 7.0f},
      {1600.0f, 7.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(tf.transfer_fn(c.adc), c.expected) << c.adc;
  EXPECT_TRUE(logs.all().empty());
  // NaN gives 0 with no warning, unlike a value above 1600.
  EXPECT_EQ(tf.transfer_fn(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_TRUE(logs.all().empty());
  EXPECT_EQ(tf.transfer_fn(1600.5f), 0.0f);
  EXPECT_EQ(logs.messages(log::Level::Warn),
            std::vector<std::string>{"ADC value larger than 1600! 1600.5. Transfer fn not defined beyond 1600."});
}

// The level is (adc - pulse_avg) / gain: (5-1)/2 = 2. With gain 0 the same input divides 4 by 0,
// giving infinity, and 1 gives 0/0, which is NaN.
TEST(DatabaseVersioned, CommonLevelAndDefaults) {
  TrackerStripCmnNoise n;
  n.gain = 2.0f;
  n.pulse_avg = 1.0f;
  EXPECT_EQ(n.get_common_level(5.0f), 2.0f);
  n.gain = 0.0f;
  EXPECT_TRUE(std::isinf(n.get_common_level(5.0f)));
  EXPECT_TRUE(std::isnan(n.get_common_level(1.0f)));

  EXPECT_TRUE(TrackerStripMask{}.active);
  EXPECT_FALSE(TrackerStripMask{}.name.has_value());
  EXPECT_FALSE(TrackerStripPedestal{}.is_mean_value);
  EXPECT_FALSE(TofPaddleTimingConstant{}.version.has_value());
  TofPaddleTimingConstant tc;
  tc.paddle_id = 261;
  // key() keeps only the id's low byte (261 becomes 5). A strip id of -1 becomes 4294967295 as an
  // unsigned 32-bit key.
  EXPECT_EQ(tc.key(), 5);
  TrackerStripMask m;
  m.strip_id = -1;
  EXPECT_EQ(m.key(), 4294967295u);
}

// ------------------------------------------------------------- text forms

TEST(DatabaseText, Paddle) {
  // LTB channels print zero-padded to two digits ("07", "00"). rb_chA -5 prints as "-5", -0.001
  // rounds to "-0.00", and 0.125 prints as 0.12.
  TofPaddle p;
  p.paddle_id = 12;
  p.volume_id = -3;
  p.dsi = 3;
  p.j_ltb = 2;
  p.j_rb = 4;
  p.ltb_chA = 7;
  p.rb_id = 5;
  p.rb_chA = -5;
  p.rb_chB = 4;
  p.ltb_id = 120;
  p.mtb_link_id = 9;
  p.cable_len = 1.005f;  // the nearest float lies below 1.005
  p.coax_cable_time = -0.001f;
  p.harting_cable_time = 2.5f;
  p.length = 1800.0f;
  p.width = 160.0f;
  p.height = 6.35f;
  p.global_pos_x_l0_B = 0.125f;
  const std::string text = p.to_string();
  const std::string expected =
      "<TofPaddle:\n"
      "** identifiers **\n"
      "   pid                : 12\n"
      "   vid                : -3\n"
      "   panel id           : 0\n"
      "  ** connedtions **\n"
      "   DSI/J/CH (LG) [A]  : 3  | 2 | 07\n"
      "   DSI/J/CH (HG) [A]  : 3  | 4 | -5\n"
      "   DSI/J/CH (LG) [B]  : 3  | 2 | 00\n"
      "   DSI/J/CH (HG) [B]  : 3  | 4 | 04\n"
      "   RB/CH         [A]  : 05 | -5\n"
      "   RB/CH         [B]  : 05 | 4\n"
      "   LTB/CH        [A]  : 120 | 7\n"
      "   LTB/CH        [B]  : 120 | 0\n"
      "   PB/CH         [A]  : 00 | 0\n"
      "   PB/CH         [B]  : 00 | 0\n"
      "   MTB Link ID        : 09\n"
      "   cable len [cm] :\n"
      "    \u21b3 1.00\n"
      "    (Harting -> RB)\n"
      "   cable times [ns] (JAZ) :\n"
      "    \u21b3 -0.00 2.50\n"
      "  ** Coordinates (L0) & dimensions **\n"
      "   length, width, height [mm]\n"
      "    \u21b3 [1800.00, 160.00, 6.35]\n"
      "   center [mm]:\n"
      "    \u21b3 [0.00, 0.00, 0.00]\n"
      "   normal vector:\n"
      "    \u21b3 [0.00, 0.00, 0.00]\n"
      "   A-side [mm]:\n"
      "    \u21b3 [0.00, 0.00, 0.00]\n"
      "   B-side [mm]:\n"
      "    \u21b3 [0.12, 0.00, 0.00]>";
  EXPECT_EQ(text, expected);
  // 32 line breaks: the closing ">" follows the last line with no break before it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
}

TEST(DatabaseText, TrackerStrip) {
  TrackerStrip s;
  s.strip_id = 120304;
  s.volume_id = 77;
  s.layer = 1;
  s.row = 2;
  s.module = 3;
  s.channel = 4;
  s.global_pos_x_l0 = 1.5f;
  s.principal_z = -1.0f;
  EXPECT_EQ(s.to_string(),
            "<TrackerStrip [120304]:\n"
            "   vid                : 77\n"
            "   layer              : 1\n"
            "   row                : 2\n"
            "   module             : 3\n"
            "   channel            : 4\n"
            "   strip center [mm]:\n"
            "    \u21b3 [1.50, 0.00, 0.00]\n"
            "   detector (disk) center [mm]:\n"
            "    \u21b3 [0.00, 0.00, 0.00]\n"
            "   strip principal direction:\n"
            "    \u21b3 [0.00, 0.00, -1.00]");
}

// Optional fields such as name and version add a line only when set, and the line appears even for
// a version of 0. Floats print in short form, 0.1 and 0.00001, not with fixed decimals.
TEST(DatabaseText, VersionedRecords) {
  TrackerStripMask m;
  m.strip_id = 3;
  m.volume_id = 4;
  m.utc_timestamp_start = 100;
  m.utc_timestamp_stop = 200;
  EXPECT_EQ(m.to_string(),
            "<TrackerStripMask [3]:\n   vid           : 4\n   UTC Timestamps (Begin/End):\n   100/200\n"
            "   active        : true");
  m.name = "v1";
  EXPECT_EQ(m.to_string(),
            "<TrackerStripMask [3]:\n   vid           : 4\n   UTC Timestamps (Begin/End):\n   100/200\n"
            "   name        : v1\n   active        : true");

  TrackerStripPedestal p;
  p.strip_id = 1;
  p.pedestal_mean = 0.1f;
  p.pedestal_sigma = 1e-5f;
  p.is_mean_value = true;
  p.name = "n";
  EXPECT_EQ(p.to_string(),
            "<TrackerStripPedestal [1]:\n   vid            : 0\n   UTC Timestamps (Begin/End):\n   0/0\n"
            "   name : n\n   pedestal_mean  : 0.1\n   pedestal_sigma : 0.00001\n   is_mean_value  : true");

  TrackerStripCmnNoise n;
  n.strip_id = 2;
  n.gain = 1.5f;
  n.pulse_chn = -2;
  n.pulse_avg = 3.0f;
  const std::string head = "<TrackerStripCmnNoise [2]:\n   vid              : 0\n   UTC Timestamps (Begin/End):\n   0/0";
  EXPECT_EQ(n.to_string(), head + "\n   gain : 1.5 pulse ch : -2 pulse avg : 3>");
  n.gain_is_mean = true;
  n.pulse_is_mean = true;
  n.name = "s";
  EXPECT_EQ(n.to_string(), head +
                               "\n -- Gain is mean value!\n -- Pulse is mean value!\n   name     : s"
                               "\n   gain : 1.5 pulse ch : -2 pulse avg : 3>");

  TrackerStripTransferFunction tf;
  tf.strip_id = 9;
  tf.pol_a2_0 = 1.0f;
  tf.pol_a2_1 = 2.0f;
  tf.pol_a2_2 = -3.0f;
  tf.pol_b3_3 = 0.25f;
  tf.pol_d3_0 = 100.0f;
  EXPECT_EQ(tf.to_string(),
            "<TrackerStripTransferFunction [9]:\n   vid           : 0\n   UTC Timestamps (Begin/End):\n   0/0"
            "\n  Poly A 1*adc + 2*adc + -3*(adc**2) for adc < 190"
            "\n  Poly B    :0*adc + 0*adc + 0*(adc**2) + 0.25*(adc**3) for 190 < adc <= 500"
            "\n  Poly C    :0*adc + 0*adc + 0*(adc**2) + 0*(adc**3) for 500 < adc <= 900"
            "\n  Poly D    :100*adc + 0*adc + 0*(adc**2) + 0*(adc**3) for 900 < adc <= 1600>");

  TofPaddleTimingConstant tc;
  tc.paddle_id = 17;
  tc.volume_id = 5;
  tc.utc_timestamp_start = -1;
  tc.utc_timestamp_stop = 2;
  tc.timing_constant = -0.5f;
  const std::string tc_head =
      "<TofPaddleTimingConstant [17]:\n   vid           : 5\n   UTC Timestamps (Begin/End):\n   -1/2";
  EXPECT_EQ(tc.to_string(), tc_head + "\n   timing const.    : -0.5");
  tc.version = 0;
  tc.name = "OrvelV1";
  EXPECT_EQ(tc.to_string(), tc_head + "\n   name        : OrvelV1\n   version        : 0\n   timing const.    : -0.5");
}

}  // namespace
}  // namespace tk
