// Register fields of the master trigger board through a fake board.
#include <gtest/gtest.h>

#include <set>

#include "fake_mtb.hpp"
#include "tof/master_trigger/registers.hpp"

namespace {

using tk::MTBRegister;
using tk::testing::FakeBoard;
namespace mtb = tk::mtb;

TEST(MTBRegisterMap, HoldsEveryFieldOnce) {
  std::set<std::pair<uint32_t, uint32_t>> fields;
  std::set<uint32_t> registers;
  // Each field must have a unique address and mask pair, and at most one of the rmw, ro and pulse
  // flags.
  auto add = [&](const MTBRegister& r) {
    EXPECT_TRUE(fields.insert({r.address, r.mask}).second) << display(r);
    registers.insert(r.address);
    EXPECT_LE(int(r.rmw) + int(r.ro) + int(r.pulse), 1);
  };
  for (const MTBRegister* r : mtb::named_registers()) add(*r);
  for (const auto& r : mtb::lt_link_ready()) add(r);
  for (const auto& r : mtb::lt_hit_counters()) add(r);
  for (const auto& r : mtb::ltb_channel_masks()) add(r);
  for (const auto& r : mtb::rb_counters()) add(r);
  EXPECT_EQ(fields.size(), 157u);
  // There are 157 fields in 102 registers, so many registers carry more than one field.
  EXPECT_EQ(registers.size(), 102u);
  EXPECT_EQ(mtb::rb_counters()[17].descr, "Counts on RB17/(link id?)");
  // The checked RB counters fit four byte-wide counters per register starting at 0xF2. Counter 17
  // is in 0xF2 + 4 at byte 1 (mask 0xFF00), and counter 49 is in 0xF2 + 12 = 0xFE.
  EXPECT_EQ(mtb::rb_counters()[17].address, 0xF6u);
  EXPECT_EQ(mtb::rb_counters()[17].mask, 0xFF00u);
  EXPECT_EQ(mtb::rb_counters()[49].address, 0xFEu);
  EXPECT_EQ(mtb::lt_link_ready()[4].descr, "LT link 4 ready");
  EXPECT_EQ(mtb::lt_hit_counters()[24].address, 0x38u);
  EXPECT_EQ(mtb::ltb_channel_masks()[24].address, 0x68u);
}

TEST(MTBRegisterMap, TextForm) {
  // The text form prints the address and mask in hex without a prefix, and the access kind in
  // brackets.
  EXPECT_EQ(display(mtb::TRACK_CENTRAL_IS_GLOBAL),
            "<MTBRegister [R/RMW]:\n  address : b\n  mask    : 4\n  descr   : 1 makes the TRACK central read all paddles>");
  EXPECT_EQ(display(mtb::RB_CNTS_RESET),
            "<MTBRegister [pulse]:\n  address : ff\n  mask    : 1\n  descr   : Reset RB counters 1-49>");
  EXPECT_EQ(mtb::EVQ_SIZE.access_word(), "RO");
  EXPECT_EQ(mtb::ANY_TRIG_PRESCALE.access_word(), "R/W");
}

TEST(MTBRegister, GetShiftsOnlyWideMasks) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  struct Case {
    const MTBRegister* reg;
    uint32_t word;
    uint32_t value;
  };
  // get ANDs the word with the mask, and shifts it down to the mask's lowest bit only when the
  // mask is 0x100 or more. So the bit-3 field gives 8, while TRACE_SUPPRESSION turns 0x2000 into
  // 1. Under TIU_EMU_BUSY_CNT, 0x00013FFF loses its low 14 bits and gives 0x10000 >> 14 = 4.
  const Case cases[] = {
      {&mtb::TIU_USE_FIXED_DEADTIME, 0xFFFFFFFF, 8},  // below 0x100: not shifted
      {&mtb::TIU_USE_FIXED_DEADTIME, 0xFFFFFFF7, 0},
      {&mtb::TRACE_SUPPRESSION, 0x2000, 1},
      {&mtb::TIU_EMU_BUSY_CNT, 0xFFFFC000, 0x3FFFF},
      {&mtb::TIU_EMU_BUSY_CNT, 0x00010000 | 0x3FFF, 4},
      {&mtb::EVQ_SIZE, 0xABCD1234, 0xABCD},
      {&mtb::EVQ_NUM_EVENTS, 0xABCDFFFF, 0x3FFF},
      {&mtb::rb_counters()[5], 0x0000FF00, 255},
      {&mtb::rb_counters()[49], 0x00002A00, 42},
  };
  for (const auto& c : cases) {
    board.set_reg(c.reg->address, c.word);
    auto v = c.reg->get(bus);
    ASSERT_TRUE(v) << display(v.error());
    EXPECT_EQ(*v, c.value) << display(*c.reg);
  }
}

TEST(MTBRegister, SetMasksAndKeepsOtherBits) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  struct Case {
    const MTBRegister* reg;
    uint32_t before;
    uint32_t value;
    uint32_t after;
    size_t reads;
  };
  // set always shifts the value up into the mask and drops what does not fit: 300 is 0x12C, so
  // only 0x2C lands in bits 16 to 23 of CORTINA_THRESH. Read-modify-write fields read once and
  // keep the other bits. RB_CNTS_RESET, a pulse, and ANY_TRIG_PRESCALE write without reading, so
  // their other bits are lost.
  const Case cases[] = {
      {&mtb::CUBE_BOT_THRESH, 0xAB00FFFF, 0x1FF, 0xABFFFFFF, 1},
      {&mtb::ZELK_PRESCALE, 0x12345678, 0xCAFE, 0xCAFE, 1},
      {&mtb::RB_CNTS_RESET, 0xFFFF, 3, 1, 0},
      {&mtb::ANY_TRIG_PRESCALE, 0xFFFF, 0xABCD, 0xABCD, 0},
      {&mtb::TIU_USE_FIXED_DEADTIME, 0x1, 1, 0x9, 1},
      {&mtb::CORTINA_THRESH, 0x11223344, 300, 0x112C3344, 1},
  };
  for (const auto& c : cases) {
    board.set_reg(c.reg->address, c.before);
    board.clear_requests();
    ASSERT_TRUE(c.reg->set(bus, c.value));
    EXPECT_EQ(board.reg(c.reg->address), c.after) << display(*c.reg);
    EXPECT_EQ(board.reads_of(c.reg->address), c.reads);
    EXPECT_EQ(board.writes_to(c.reg->address).size(), 1u);
  }
  // A single bit above bit 0 reads back as the bit's own value.
  board.set_reg(0x0F, 0);
  ASSERT_TRUE(mtb::TIU_USE_FIXED_DEADTIME.set(bus, 1));
  EXPECT_EQ(*mtb::TIU_USE_FIXED_DEADTIME.get(bus), 8u);
}

TEST(MTBRegister, FailedReadWritesNothing) {
  FakeBoard board;
  TK_CONNECT_OR_SKIP(bus, board);
  board.set_silent(true);
  // The silent board gives no reply to the read, so set stops before any write to 0x15.
  auto r = mtb::CUBE_TOP_THRESH.set(bus, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "<IPBusError: UdpReceiveFailed>");
  EXPECT_TRUE(board.writes_to(0x15).empty());
}

}  // namespace
