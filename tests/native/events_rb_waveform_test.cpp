/*
 * Checks RBWaveform, a pair of 1024-sample ADC traces, through several stages: its fixed 4109-byte
 * record, calibration into voltages and times, pedestal subtraction, spike filtering,
 * time-over-threshold and charge sums, its text form and TofPacket wrapping. The record holds a
 * 0xAAAA head, the 32-bit event id, the board id, both channel indices and the 16-bit stop cell.
 * Then come side A's samples at byte 11, side B's at byte 2059 and a 0x5555 tail at byte 4107;
 * paddle_id is not part of the record. calibrate reads the RBCalibrations rows picked by each
 * side's channel index and fills voltages_a/b and times_a/b, which the analysis methods then read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "calibration/tof.hpp"
#include "events/rb_waveform.hpp"
#include "io/serialization.hpp"
#include "log_capture.hpp"
#include "packets/packable.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

// Side A sample i is i and side B sample i is 60000 - i; for example, sample 5 reads 5 and 59995.
RBWaveform sample_waveform() {
  RBWaveform wf;
  wf.event_id = 0x01020304;
  wf.rb_id = 7;
  wf.rb_channel_a = 2;
  wf.rb_channel_b = 3;
  wf.stop_cell = 1000;
  wf.paddle_id = 42;
  wf.adc_a.resize(1024);
  wf.adc_b.resize(1024);
  for (size_t i = 0; i < 1024; ++i) {
    wf.adc_a[i] = uint16_t(i);
    wf.adc_b[i] = uint16_t(60000 - i);
  }
  return wf;
}

// Board 7, channel k + 1: offset 10 * k, no dips, gain 0.5, bins 0.5 ns.
std::unique_ptr<RBCalibrations> simple_cal(uint8_t board = 7) {
  // Row r of every table belongs to channel index r: offset 10 * r, gain 0.5 and 0.5 ns per bin in
  // every cell. So each voltage is (adc - 10 * r) * 0.5 whatever the stop cell.
  auto cal = std::make_unique<RBCalibrations>();
  cal->rb_id = board;
  for (size_t r = 0; r < NCHAN; ++r)
    for (size_t k = 0; k < NWORDS; ++k) {
      cal->v_offsets[r][k] = 10.0f * float(r);
      cal->v_inc[r][k] = 0.5f;
      cal->tbin[r][k] = 0.5f;
    }
  return cal;
}

}  // namespace

TEST(RBWaveformFormat, PackedLayoutAndRoundTrip) {
  const RBWaveform wf = sample_waveform();
  Bytes b = wf.to_bytestream();
  // 2 + 4 + 1 + 1 + 1 + 2 = 11 header bytes, plus 2 * 1024 * 2 sample bytes, plus the 2-byte tail
  // gives 4109.
  ASSERT_EQ(b.size(), 4109u);
  EXPECT_EQ(load_u16(b.data()), 0xAAAA);
  EXPECT_EQ(load_u32(b.data() + 2), 0x01020304u);
  EXPECT_EQ(b[6], 7);
  EXPECT_EQ(b[7], 2);
  EXPECT_EQ(b[8], 3);
  EXPECT_EQ(load_u16(b.data() + 9), 1000);
  EXPECT_EQ(load_u16(b.data() + 11 + 2 * 5), 5);
  EXPECT_EQ(load_u16(b.data() + 2059), 60000);
  EXPECT_EQ(load_u16(b.data() + 4107), 0x5555);

  size_t pos = 0;
  auto back = RBWaveform::from_bytestream(b, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(pos, 4109u);
  RBWaveform want = wf;
  // paddle_id is not written, so the decoded copy holds 0 there.
  want.paddle_id = 0;
  EXPECT_EQ(*back, want);
}

TEST(RBWaveformFormat, RandomRoundTrip) {
  for (int n = 0; n < 20; ++n) {
    RBWaveform wf = RBWaveform::from_random();
    // from_random keeps the board id in 1..49, channel a in 1..8 and the stop cell at most 1023.
    ASSERT_TRUE(wf.rb_id >= 1 && wf.rb_id <= 49);
    ASSERT_TRUE(wf.rb_channel_a >= 1 && wf.rb_channel_a <= 8);
    ASSERT_LE(wf.stop_cell, 1023);
    Bytes b = wf.to_bytestream();
    size_t pos = 0;
    auto back = RBWaveform::from_bytestream(b, pos);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, wf);
  }
}

TEST(RBWaveformFormat, EmptySideIsWrittenAsZerosAndDecodes) {
  RBWaveform wf = sample_waveform();
  // An empty side is written as 1024 zero samples, so the record stays 4109 bytes, and it decodes
  // as zeros rather than as empty.
  wf.adc_b.clear();
  Bytes b = wf.to_bytestream();
  ASSERT_EQ(b.size(), 4109u);
  size_t pos = 0;
  auto back = RBWaveform::from_bytestream(b, pos);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->adc_a, wf.adc_a);
  EXPECT_EQ(back->adc_b, std::vector<uint16_t>(1024, 0));
}

TEST(RBWaveformFormat, DecodeFailures) {
  Bytes good = sample_waveform().to_bytestream();
  {
    // A single missing byte fails with StreamTooShort.
    Bytes b(good.begin(), good.end() - 1);
    size_t pos = 0;
    auto r = RBWaveform::from_bytestream(b, pos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SerializationError::StreamTooShort);
  }
  {
    // Tail two bytes late: the record claims 4111 bytes.
    Bytes b(good.begin(), good.end() - 2);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0x55);
    b.push_back(0x55);
    b[4107] = 0;  // make sure no tail stands at the right place by chance
    b[4108] = 0;
    Bytes junk{1, 2, 3};
    junk.insert(junk.end(), b.begin(), b.end());
    size_t pos = 0;
    auto r = RBWaveform::from_bytestream(junk, pos);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SerializationError::WrongByteSize);
    // When the tail is not where the fixed size puts it, decoding fails with pos left just past
    // the head, at 3 + 2.
    EXPECT_EQ(pos, 3u + 2u);
  }
}

TEST(RBWaveformCalibrate, RefusesAnotherBoard) {
  LogCapture logs;
  RBWaveform wf = sample_waveform();
  auto cal = simple_cal(5);
  // A calibration for another board is refused with WrongBoardId before any voltage is written,
  // and one error is logged under the rb_waveform target.
  auto r = wf.calibrate(*cal);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CalibrationError::WrongBoardId);
  EXPECT_TRUE(wf.voltages_a.empty());
  ASSERT_EQ(logs.errors().size(), 1u);
  EXPECT_EQ(logs.errors()[0], "Calibration is for board 5, but wf is for 7");
  EXPECT_EQ(logs.all()[0].target, "tarvik_core::events::rb_waveform");
}

TEST(RBWaveformCalibrate, UsesTheChannelOfEachSide) {
  RBWaveform wf = sample_waveform();
  auto cal = simple_cal();
  ASSERT_TRUE(wf.calibrate(*cal).has_value());
  ASSERT_EQ(wf.voltages_a.size(), 1024u);
  ASSERT_EQ(wf.times_b.size(), 1024u);
  // Side A is channel index 2 (channel 3): offset 20.
  EXPECT_EQ(wf.voltages_a[100], (100.0f - 20.0f) * 0.5f);
  // Side B is channel index 3, so it uses its own row with offset 30.
  EXPECT_EQ(wf.voltages_b[100], (float(60000 - 100) - 30.0f) * 0.5f);
  // With 0.5 ns per bin, the last time is 1023 * 0.5 = 511.5.
  EXPECT_EQ(wf.times_a[1023], 511.5f);
  EXPECT_EQ(wf.adc_a, sample_waveform().adc_a);
  // Calibrating again starts from the raw samples.
  const auto first = wf.voltages_a;
  // The altered voltages are overwritten, which shows calibrate recomputes from adc instead of
  // updating the previous result.
  for (auto& v : wf.voltages_a) v += 3.0f;
  ASSERT_TRUE(wf.calibrate(*cal).has_value());
  EXPECT_EQ(wf.voltages_a, first);
}

TEST(RBWaveformCalibrate, EmptySideKeepsZeroVoltagesButGetsTimes) {
  LogCapture logs;
  RBWaveform wf = sample_waveform();
  wf.adc_b.clear();
  auto cal = simple_cal();
  ASSERT_TRUE(wf.calibrate(*cal).has_value());
  // An empty side gets 1024 zero voltages but full times, and one error that names channel index 3
  // by the label Ch4.
  EXPECT_EQ(wf.voltages_b, std::vector<float>(1024, 0.0f));
  EXPECT_EQ(wf.times_b[1023], 511.5f);
  ASSERT_EQ(logs.errors().size(), 1u);
  EXPECT_EQ(logs.errors()[0], "Ch4 has 0 adc values, however we are expecting 1024!");
}

TEST(RBWaveformAnalysis, PedestalsFromQuietCells) {
  RBWaveform wf;
  wf.voltages_a.assign(1024, 5.0f);
  wf.voltages_b.assign(1024, 0.0f);
  // Side A is 5 except cells 700 to 899, which are 2, with the first ten of those raised to 50.
  // The expected pedestal 1.9 is 190 * 2 / 200, and it is subtracted from every cell, the raised
  // ones included. Side B is all zeros and stays 0.
  for (size_t i = 700; i < 900; ++i) wf.voltages_a[i] = 2.0f;
  for (size_t i = 700; i < 710; ++i) wf.voltages_a[i] = 50.0f;
  ASSERT_TRUE(wf.subtract_pedestals().has_value());
  const float ped = (190.0f * 2.0f) / 200.0f;
  EXPECT_EQ(ped, 1.9f);
  EXPECT_EQ(wf.voltages_a[0], 5.0f - ped);
  EXPECT_EQ(wf.voltages_a[705], 50.0f - ped);
  EXPECT_EQ(wf.voltages_b[0], 0.0f);
}

TEST(RBWaveformAnalysis, PedestalsNeedCalibratedVoltages) {
  LogCapture logs;
  RBWaveform wf = sample_waveform();
  wf.voltages_a.assign(1024, 1.0f);  // side B still empty
  // With side B still uncalibrated, the call fails with EmptyInputData and leaves side A
  // untouched.
  auto r = wf.subtract_pedestals();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CalibrationError::EmptyInputData);
  EXPECT_EQ(wf.voltages_a, std::vector<float>(1024, 1.0f));
  EXPECT_EQ(logs.errors().size(), 1u);
}

TEST(RBWaveformAnalysis, SpikeFilterWorksAcrossBothSides) {
  RBWaveform wf;
  wf.voltages_a.assign(1024, 1.0f);
  wf.voltages_b.assign(1024, 1.0f);
  for (auto* v : {&wf.voltages_a, &wf.voltages_b}) {
    (*v)[301] = 80.0f;
    (*v)[302] = 80.0f;
  }
  wf.voltages_a[801] = 80.0f;  // only in side A: stays
  wf.apply_spike_filter();
  EXPECT_EQ(wf.voltages_a[301], 1.0f);
  EXPECT_EQ(wf.voltages_b[302], 1.0f);
  EXPECT_EQ(wf.voltages_a[801], 80.0f);
}

TEST(RBWaveformAnalysis, TotChargesAndPeaks) {
  RBWaveform wf;
  // Before calibration.
  EXPECT_EQ(wf.get_tot_a(0.0f), 0.0f);
  EXPECT_EQ(wf.charge_b_trap(), 0.0f);
  EXPECT_EQ(wf.max_peak_a_guess(), -1000.0f);

  wf.voltages_a.assign(1024, 10.0f);
  wf.times_a.resize(1024);
  for (size_t i = 0; i < 1024; ++i) wf.times_a[i] = 0.5f * float(i);
  wf.voltages_a[5] = 100.0f;
  // The high value at sample 5 is not picked up, so the guess does not look at the first samples.
  EXPECT_EQ(wf.max_peak_a_guess(), 10.0f);
  wf.voltages_a[30] = std::numeric_limits<float>::quiet_NaN();
  wf.voltages_a[31] = 12.0f;
  // A NaN sample is skipped rather than carried through, so 12 at index 31 becomes the maximum.
  EXPECT_EQ(wf.max_peak_a_guess(), 12.0f);
  wf.voltages_a[30] = 10.0f;
  wf.voltages_a[31] = 10.0f;

  // Every sample is above 0, so time over threshold spans times_a[0] to times_a[1023], 511.5 ns. A
  // NaN threshold gives 0, and a threshold of 50 gives only the single 0.5 ns bin of sample 5.
  EXPECT_EQ(wf.get_tot_a(0.0f), 511.5f);
  EXPECT_EQ(wf.get_tot_a(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(wf.get_tot_a(50.0f), 0.5f);  // only sample 5 stands above

  // Trapezoids: a flat 10 mV over 511.5 ns plus the bump at sample 5.
  float want = 0.0f, want500 = 0.0f;
  // Each trapezoid is the mean of two neighbouring samples times the 0.5 ns step. The below-500
  // variant first clips each sample at 500, so the 800 bump makes it smaller.
  wf.voltages_a[5] = 800.0f;
  for (size_t i = 1; i < 1024; ++i) {
    want += ((wf.voltages_a[i - 1] + wf.voltages_a[i]) * 0.5f) * 0.5f;
    float a = std::min(wf.voltages_a[i - 1], 500.0f), b = std::min(wf.voltages_a[i], 500.0f);
    want500 += ((a + b) * 0.5f) * 0.5f;
  }
  EXPECT_EQ(wf.charge_a_trap(), want);
  EXPECT_EQ(wf.charge_a_below_500_trap(), want500);
  EXPECT_LT(wf.charge_a_below_500_trap(), wf.charge_a_trap());
  // Side B has no voltages, so its charge is 0.
  EXPECT_EQ(wf.charge_b_below_500_trap(), 0.0f);
}

TEST(RBWaveformText, NewAndFull) {
  RBWaveform wf;
  // A fresh waveform prints zero ids and [EMPTY] for both sides.
  EXPECT_EQ(wf.to_string(),
            "<RBWaveform:\n  Event ID  : 0\n  RB        : 0\n  ChannelA  : 0\n  ChannelB  : 0\n  Paddle ID : 0\n"
            "  Stop cell : 0\n  adc [A] [EMPTY]\n  adc [B] [EMPTY]");
  RBWaveform full = sample_waveform();
  std::string t = full.to_string();
  // A filled side prints its length and three samples starting at 270; on side B these are 60000 -
  // 270 = 59730 and the next two.
  EXPECT_NE(t.find("\n  Paddle ID : 42\n  Stop cell : 1000\n  adc [A] [1024]      : .. 270 271 272 ..\n"
                   "  adc [B] [1024]      : .. 59730 59729 59728 .."),
            std::string::npos)
      << t;
}

TEST(RBWaveformPacket, PackAndUnpack) {
  RBWaveform wf = RBWaveform::from_random();
  TofPacket p = pack(wf);
  EXPECT_EQ(p.packet_type, TofPacketType::RBWaveform);
  // For a waveform, pack returns the packet directly, with the 4109-byte record as its payload.
  EXPECT_EQ(p.payload.size(), 4109u);
  auto back = from_tofpacket<RBWaveform>(p);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, wf);
  p.packet_type = TofPacketType::RBEvent;
  auto wrong = from_tofpacket<RBWaveform>(p);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), SerializationError::IncorrectPacketType);
}
