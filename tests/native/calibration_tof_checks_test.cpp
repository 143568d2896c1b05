/*
 * Exercises the sanity checks of RBCalibrations. A healthy calibration passes both the timing and
 * the voltage checks and logs one debug line for each. Table-driven cases push one channel's row
 * out of its window and expect the matching check to fail with exactly one error line. A default
 * calibration fails timing and stops there, and its text form runs the same checks again.
 * calibration_time_text formats Unix seconds as UTC across the whole unsigned 32-bit range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "calibration/tof.hpp"
#include "log_capture.hpp"

using namespace tk;
using tk::testing::LogCapture;

namespace {

// Rows alternating centre + delta (even cells) and centre - delta (odd cells).
void fill(CalibrationTable& t, size_t row, float centre, float delta) {
  // Each row alternates centre + delta and centre - delta, so with an even row length its mean is
  // centre and its population standard deviation is delta. For example, fill(t, 0, 4500, 50) gives
  // 4550, 4450, ... with mean 4500 and spread 50.
  for (size_t k = 0; k < NWORDS; ++k) t[row][k] = (k % 2 == 0) ? centre + delta : centre - delta;
}

// A calibration that passes every check.
std::unique_ptr<RBCalibrations> healthy() {
  auto cal = std::make_unique<RBCalibrations>();
  cal->rb_id = 3;
  cal->timestamp = 1714564800;  // 2024/05/01 12:00:00
  for (size_t r = 0; r < NCHAN; ++r) {
    // The timing spread is nonzero because a timing row with delta 0 fails on a zero standard
    // deviation (see timing_spread_zero).
    fill(cal->tbin, r, 0.48829f, 0.1f);
    fill(cal->v_offsets, r, 4500.0f, 50.0f);
    fill(cal->v_dips, r, 0.0f, 0.0f);
    fill(cal->v_inc, r, 0.065f, 0.0001f);
  }
  return cal;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

TEST(CalibrationChecks, HealthyCalibrationPasses) {
  auto cal = healthy();
  LogCapture logs;
  EXPECT_TRUE(cal->passes_timing_checks());
  EXPECT_TRUE(cal->passes_voltage_checks());
  EXPECT_TRUE(cal->check());
  EXPECT_TRUE(logs.errors().empty());
  const auto dbg = logs.messages(log::Level::Debug);
  ASSERT_GE(dbg.size(), 2u);
  EXPECT_EQ(dbg[0], "Passed timing calibration sanity checks for RB 3!");
  EXPECT_EQ(dbg[1], "Passed voltage calibration sanity checks for RB 3!");
}

struct CheckCase {
  const char* name;
  std::function<void(RBCalibrations&)> change;
  bool timing_passes;
  bool voltage_passes;
  std::string line;  // the error line (prefix for values that are not round numbers)
};

class CalibrationCheckWindows : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CalibrationCheckWindows, FirstFailingTestIsReported) {
  const auto& c = GetParam();
  auto cal = healthy();
  c.change(*cal);
  // The capture starts after the change and before the checks, so errs holds only what the two
  // checks log. A prefix is compared because values such as 0.48f print as 0.4799... rather than a
  // round number.
  LogCapture logs;
  EXPECT_EQ(cal->passes_timing_checks(), c.timing_passes);
  EXPECT_EQ(cal->passes_voltage_checks(), c.voltage_passes);
  const auto errs = logs.errors();
  if (c.line.empty()) {
    EXPECT_TRUE(errs.empty());
  } else {
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_TRUE(starts_with(errs[0], c.line)) << errs[0];
    EXPECT_EQ(logs.all()[0].target, "tarvik_core::calibration::tof");
  }
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Row r is reported as ch r + 1, and the spacing around the slash differs between the lines, so
// each expected text is kept exactly as logged. NaN rows pass both checks and log nothing. A droop
// mean of -0.6 fails while -0.4 passes, and ch 9 (row 8) is the last row covered.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationCheckWindows,
    ::testing::Values(
        CheckCase{"timing_mean_low", [](RBCalibrations& c) { fill(c.tbin, 4, 0.48f, 0.1f); }, false, true,
                  "Timing calibration for ch 5 / RB 3 failed. Got mean of 0.4799"},
        CheckCase{"timing_spread_zero", [](RBCalibrations& c) { fill(c.tbin, 0, 0.48828125f, 0.0f); }, false, true,
                  "Timing calibration for ch 1/ RB 3 failed. Got st dev of 0"},
        CheckCase{"timing_spread_high", [](RBCalibrations& c) { fill(c.tbin, 1, 0.48829f, 0.2f); }, false, true,
                  "Timing calibration for ch 2/ RB 3 failed. Got st dev of 0.2"},
        CheckCase{"timing_nan_row", [](RBCalibrations& c) { fill(c.tbin, 2, kNaN, 0.0f); }, true, true, ""},
        CheckCase{"offset_mean", [](RBCalibrations& c) { fill(c.v_offsets, 0, 4100.0f, 50.0f); }, true, false,
                  "Voltage offset calibration for ch 1 / RB 3 failed. Got mean of 4100"},
        CheckCase{"offset_spread", [](RBCalibrations& c) { fill(c.v_offsets, 1, 4500.0f, 200.0f); }, true, false,
                  "Voltage offset calibration for ch 2 / RB 3 failed. Got st dev of 200."},
        CheckCase{"droop_mean", [](RBCalibrations& c) { fill(c.v_dips, 2, -0.6f, 0.0f); }, true, false,
                  "Voltage droop calibration for ch 3 / RB 3 failed. Got mean of -0.5999"},
        CheckCase{"droop_mean_within", [](RBCalibrations& c) { fill(c.v_dips, 2, -0.4f, 0.0f); }, true, true, ""},
        CheckCase{"gain_mean", [](RBCalibrations& c) { fill(c.v_inc, 3, 0.08f, 0.0001f); }, true, false,
                  "Voltage gain calibration for ch 4 / RB 3 failed. Got mean of 0.08"},
        CheckCase{"gain_spread_ch9", [](RBCalibrations& c) { fill(c.v_inc, 8, 0.065f, 0.0003f); }, true, false,
                  "Voltage gain calibration for ch 9 / RB 3 failed. Got st dev of 0.0003"},
        CheckCase{"voltage_nan_rows",
                  [](RBCalibrations& c) {
                    fill(c.v_offsets, 5, kNaN, 0.0f);
                    fill(c.v_inc, 5, kNaN, 0.0f);
                  },
                  true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A default calibration has zeroed tables, so timing fails on ch 1 with mean 0. The single error
// line shows that check() stops before the voltage checks run.
TEST(CalibrationChecks, DefaultFailsTimingAndSkipsVoltage) {
  auto cal = std::make_unique<RBCalibrations>();
  cal->timestamp = 0;
  LogCapture logs;
  EXPECT_FALSE(cal->check());
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Timing calibration for ch 1 / RB 0 failed. Got mean of 0"});
  logs.clear();
  EXPECT_EQ(cal->to_string(), "<RBCalibrations [1970/01/01 00:00:00 UTC] for board 0:\n   -- fails self checks!>");
  // The text form runs the same checks with the same lines.
  EXPECT_EQ(logs.errors(), std::vector<std::string>{"Timing calibration for ch 1 / RB 0 failed. Got mean of 0"});
}

// Cells 98 and 99 of row 0 are the two the long form prints. The tbin and v_inc assignments
// restate what fill already put there. The one new value, a dip of 2^-14, shows how small values
// are written (6.1035156e-5).
TEST(CalibrationText, LongFormOfAHealthyCalibration) {
  auto cal = healthy();
  cal->vcal_data.resize(2);
  cal->noi_data.resize(1);
  cal->v_dips[0][99] = 0.00006103515625f;
  cal->v_inc[0][98] = 0.0651f;
  cal->v_inc[0][99] = 0.0649f;
  cal->tbin[0][98] = 0.58829f;
  cal->tbin[0][99] = 0.38829f;
  EXPECT_EQ(cal->to_string(),
            "<RBCalibrations [2024/05/01 12:00:00 UTC]:\n      ** all self checks passed! ** \n"
            "      RB             : 3\n      VCalData       : 2 (events)\n      TCalData       : 0 (events)\n"
            "      NoInputData    : 1 (events)\n      V Offsets [ch0]: .. 4550.0 4450.0 ..\n"
            "      V Incrmts [ch0]: .. 0.0651 0.0649 ..\n      V Dips    [ch0]: .. 0.0 6.1035156e-5 ..\n"
            "      T Bins    [ch0]: .. 0.58829 0.38829 ..>");
}

TEST(CalibrationText, TimeStamps) {
  EXPECT_EQ(calibration_time_text(0), "1970/01/01 00:00:00");
  EXPECT_EQ(calibration_time_text(1715953509), "2024/05/17 13:45:09");
  EXPECT_EQ(calibration_time_text(1714564800), "2024/05/01 12:00:00");
  // 4294967295 is the largest uint32_t timestamp, and it lands in 2106.
  EXPECT_EQ(calibration_time_text(4294967295u), "2106/02/07 06:28:15");
}
