// Trigger set-up routines against a fake board.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fake_mtb.hpp"
#include "log_capture.hpp"
#include "tof/master_trigger/control.hpp"

namespace {

using tk::testing::FakeBoard;
namespace control = tk::control;

TEST(PrescaleRegisterValue, FloatArithmetic) {
  const float inf = std::numeric_limits<float>::infinity();
  // The register value is the fraction times 2^32, cut down to an integer: 0.25 gives 0x40000000,
  // 1e-9 gives about 4.29 and so 4, and 0.1f, a little above 0.1, gives 0x199999A0. Anything from
  // 1 up, infinity included, gives 0xFFFFFFFF. Negatives and NaN give 0.
  const std::pair<float, uint32_t> cases[] = {
      {0.0f, 0},          {0.25f, 0x40000000}, {0.5f, 0x80000000}, {0.1f, 0x199999A0}, {1e-9f, 4},
      {1.0f, 0xFFFFFFFF}, {2.0f, 0xFFFFFFFF},  {inf, 0xFFFFFFFF},  {-0.1f, 0},         {-inf, 0},
      {std::nanf(""), 0},
  };
  for (auto [in, out] : cases) EXPECT_EQ(control::prescale_register_value(in), out) << in;
}

TEST(ControlRoutines, ZelkAnyCombo) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  tk::testing::LogCapture logs;
  ASSERT_TRUE(control::set_zelk_any_trigger_combo(bus, 0.5f, true));
  // Register 0x14 now holds the inner and outer thresholds, 3 and 3, in its two low bytes and the
  // total 8 in bits 16 to 23. Its top byte is 0x03 for the antiparticle setting with use beta.
  EXPECT_EQ(board.reg(0x14), 0x03080303u);
  // Prescale 0.5 becomes 0x80000000 in 0x40, where the any-trigger prescale goes.
  EXPECT_EQ(board.reg(0x40), 0x80000000u);
  // Each combination sets its own value in 0x0B: 1 here, 2 for the track combo and 4 for the
  // central track combos.
  EXPECT_EQ(board.reg(0x0B), 1u);
  EXPECT_EQ(logs.messages(tk::log::Level::Info),
            (std::vector<std::string>{"Setting ZELK + Any trigger combo",
                                      "Setting ZELK Antiparticle trigger, use beta true!",
                                      "Setting inner TOF threshold 3!", "Setting outer TOF threshold 3!",
                                      "Setting total TOF threshold 8!", "Setting any trigger with prescale 0.5!"}));
  // The use-beta bit is only ever set.
  logs.clear();
  ASSERT_TRUE(control::set_zelk_antiparticle_trigger(bus, false));
  EXPECT_EQ(board.reg(0x14) & 0x03000000u, 0x03000000u);
  EXPECT_EQ(logs.messages(tk::log::Level::Info).front(), "Setting ZELK Antiparticle trigger, use beta false!");
}

TEST(ControlRoutines, CombosTouchTheirOwnRegisters) {
  struct Case {
    // All three combo routines share this signature of bus, prescale and use-beta flag, so one
    // table drives them.
    tk::IPBusResult<void> (*routine)(tk::IPBus&, float, bool);
    uint32_t global_bit;
    uint32_t prescale_addr;
    uint32_t thresholds;
  };
  // The 422 variant writes lower thresholds, 2, 2 and total 4. With use beta false, only bit 24 of
  // the top byte is set, giving 0x01.
  const Case cases[] = {
      {&control::set_zelk_track_trigger_combo, 0x2, 0x41, 0x01080303},
      {&control::set_zelk_central_track_trigger_combo, 0x4, 0x42, 0x01080303},
      {&control::set_zelk422_central_track_trigger_combo, 0x4, 0x42, 0x01040202},
  };
  for (const auto& c : cases) {
    // Each case gets a new board, so bits left by one routine cannot pass for another's.
    FakeBoard board;
    TK_CONNECT_OR_SKIP(bus, board);
    ASSERT_TRUE(c.routine(bus, 1.0f, false));
    EXPECT_EQ(board.reg(0x0B), c.global_bit);
    EXPECT_EQ(board.reg(c.prescale_addr), 0xFFFFFFFFu);
    EXPECT_EQ(board.reg(0x14), c.thresholds);
  }
}

TEST(ControlRoutines, UmbrellaThresholdPrints) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  // 773 is 0x305. The routine prints each word it reads: the old word, then 768 (0x300) once the
  // low field is cleared, then 769 with the threshold 1 in it. The bits above the field stay.
  board.set_reg(0x16, 773);
  ::testing::internal::CaptureStdout();
  auto r = control::set_umbrella_threshold(bus, 1);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r);
  EXPECT_EQ(out, "Got trig settings 773\nGot trig settings 768\nGot trig settings 769\nThe threshold is set to 1\n");
  EXPECT_EQ(board.reg(0x16), 769u);
}

TEST(ControlRoutines, ConfigurableCombinationsAndClearing) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  // All fields start as ones, so the results show what each routine clears. 0x14 keeps only bit
  // 31, which the routine sets, since the start value had it clear. 0x15 is cut to its bit 0, and
  // 0x16 keeps only the cortina threshold 1 at bit 16.
  board.set_reg(0x14, 0x00FFFFFF);
  board.set_reg(0x15, 0xFFFFFFFF);
  board.set_reg(0x16, 0x00FFFFFF);
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(control::set_corcubeside_trigger(bus));
  EXPECT_EQ(board.reg(0x14), 0x80000000u);
  EXPECT_EQ(board.reg(0x15), 0x00000001u);
  EXPECT_EQ(board.reg(0x16), 0x00010000u);  // cortina 1
  // The cortina threshold survives the clearing of the others.
  ASSERT_TRUE(control::set_umbcube_trigger(bus));
  // umbcube clears 0x15 and puts 1 in the low fields of 0x14 and 0x16.
  EXPECT_EQ(board.reg(0x14), 0x80000001u);
  EXPECT_EQ(board.reg(0x15), 0u);
  EXPECT_EQ(board.reg(0x16), 0x00010001u);
  ASSERT_TRUE(control::set_umb3cube_trigger(bus));
  // umb3cube writes 3 where umbcube wrote 1.
  EXPECT_EQ(board.reg(0x14), 0x80000003u);
  ASSERT_TRUE(control::set_umbcubez_trigger(bus));
  EXPECT_EQ(board.reg(0x15), 0x00000100u);
  ASSERT_TRUE(control::set_umbcorcube_trigger(bus));
  EXPECT_EQ(board.reg(0x16), 0x00010001u);
  ::testing::internal::GetCapturedStdout();
}

TEST(ControlRoutines, UnsetAllTriggers) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_reg(0x14, 0x93080303);  // bit 31, 28, 25, 24 and thresholds
  for (uint32_t a : {0x09u, 0x40u, 0x41u, 0x42u, 0x249u, 0x248u, 0x240u}) board.set_reg(a, 5);
  board.set_reg(0x0B, 7);
  tk::testing::LogCapture logs;
  ASSERT_TRUE(control::unset_all_triggers(bus));
  // The top byte goes from 0x93 to 0x12: bits 31 and 24 are cleared, while bits 28 and 25 and the
  // three threshold bytes stay.
  EXPECT_EQ(board.reg(0x14), 0x12080303u);
  for (uint32_t a : {0x09u, 0x40u, 0x41u, 0x42u, 0x249u, 0x0Bu}) EXPECT_EQ(board.reg(a), 0u) << a;
  // 0x248 and 0x240 are left out of the reset and keep their 5.
  EXPECT_EQ(board.reg(0x248), 5u);
  EXPECT_EQ(board.reg(0x240), 5u);
  EXPECT_EQ(logs.messages(tk::log::Level::Info),
            (std::vector<std::string>{"Setting poisson trigger with rate 0!", "Setting any trigger with prescale 0!",
                                      "Setting track trigger with prescale 0!",
                                      "Setting CENTRAL TRACK trigger with prescale 0!", "Disabling configurable trigger!",
                                      "Setting TRACK UMB CENTRAL trigger with prescale 0!"}));
}

TEST(ControlRoutines, StopAtFirstFailure) {
  FakeBoard board;
  using std::chrono::microseconds;
  TK_CONNECT_OR_SKIP(bus, board, tk::IPBusTiming{microseconds(20000), microseconds(100), microseconds(200000)});
  // The combination's requests: 0x0B read+write, three threshold updates,
  // the antiparticle read+write, then the prescale write, which never
  // reaches the board.
  std::vector<FakeBoard::Act> acts(10, FakeBoard::Act::Normal);
  acts.resize(200, FakeBoard::Act::Lost);
  board.script(acts);
  board.set_answer_status(true);
  auto r = control::set_zelk_any_trigger_combo(bus, 0.5f, true);
  // The status queries answer, so the write is resent until it gives up.
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "<IPBusError: UdpReceiveFailed>");
  // The steps before the lost write did land, so a failed combination can leave the board partly
  // set.
  EXPECT_EQ(board.reg(0x0B), 1u);
  EXPECT_EQ(board.reg(0x14), 0x03080303u);
  // A failed read in a field update writes nothing.
  board.set_silent(true);
  board.clear_requests();
  EXPECT_FALSE(control::set_cortina_threshold(bus, 1));
  EXPECT_TRUE(board.writes_to(0x16).empty());
}

TEST(ControlRoutines, ResetDaqWritesOne) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  tk::testing::LogCapture logs;
  ASSERT_TRUE(control::reset_daq(bus));
  // There is exactly one write of 1 to 0x10, the same write that read_mtb_event makes when it
  // resets the DAQ.
  EXPECT_EQ(board.writes_to(0x10), (std::vector<uint32_t>{1}));
  EXPECT_EQ(logs.messages(tk::log::Level::Info), (std::vector<std::string>{"Resetting DAQ!"}));
}

}  // namespace
