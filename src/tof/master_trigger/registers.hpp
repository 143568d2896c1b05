/*
 * Declares MTBRegister, a constant descriptor of one bit field, and the board's catalogue of
 * fields: constexpr descriptors built with the rw, rmw, ro and pulse helpers, raw addresses for
 * words used without a descriptor, and functions returning the named list and the indexed
 * families. Several descriptors share one word (0x0B, 0x0E, 0x0F, 0x13, 0x14, 0x15, 0x16, 0x247),
 * and a write through a descriptor of a shared word should keep the other fields' bits. descr is a
 * view, so the text it names must outlive the descriptor: string literals here, static arrays for
 * the families.
 */
#pragma once
// The master trigger board's register fields.  Each field the system uses is
// described once by a constant `MTBRegister` (IPbus word address, bit mask,
// access flags); reads and writes of a field go through its descriptor.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/ipbus.hpp"

namespace tk {

// A plain aggregate; nothing is checked when it is built. The mask's lowest set bit is where set
// places values for rmw fields, and, for masks of 0x100 and up, where get shifts values down from.
struct MTBRegister {
  // A view only; the string it names must live at least as long as the descriptor.
  std::string_view descr;
  uint32_t address = 0;
  // Need not start at bit 0; for example, 0xFF00 selects the second byte of the word.
  uint32_t mask = 0;
  bool rmw = false;  // a write keeps the register's other bits
  bool ro = false;   // set by the board
  // access_word checks pulse first, then ro, then rmw. Each factory below sets at most one of the
  // three flags.
  bool pulse = false;  // writing makes the board act once

  // The field's value.  Masks below 0x100 are not shifted down (the board's
  // single-bit fields above bit 0 read as the bit's own value).
  IPBusResult<uint32_t> get(IPBus& bus) const;
  // Read-modify-write fields keep the other bits and place `value` at the
  // field's lowest bit; others are written as `value & mask`.
  IPBusResult<void> set(IPBus& bus, uint32_t value) const;
  // "pulse", "RO", "R/RMW" or "R/W".
  std::string_view access_word() const;
};

// "<MTBRegister [R/RMW]:\n  address : b\n  mask    : 4\n  descr   : ...>"
std::string display(const MTBRegister& r);

namespace mtb {

// rw sets no flag, so set writes value & mask straight to the word without reading it first.
constexpr MTBRegister rw(std::string_view d, uint32_t a, uint32_t m) { return {d, a, m, false, false, false}; }
constexpr MTBRegister rmw(std::string_view d, uint32_t a, uint32_t m) { return {d, a, m, true, false, false}; }
constexpr MTBRegister ro(std::string_view d, uint32_t a, uint32_t m) { return {d, a, m, false, true, false}; }
// Pulse fields are written like rw ones, as value & mask with no read; for example,
// FORCE_TRIGGER.set(1) writes 1 to word 0x08.
constexpr MTBRegister pulse(std::string_view d, uint32_t a, uint32_t m) { return {d, a, m, false, false, true}; }

// Registers used by address, without a descriptor.
inline constexpr uint32_t DAQ_RESET_ADDR = 0x10;
// These words are reached by IPBus read and write on the raw address, with no mask or rmw
// handling; the Python reset_daq, for one, writes 1 to DAQ_RESET_ADDR.
inline constexpr uint32_t DAQ_FIFO_ADDR = 0x11;
inline constexpr uint32_t TRACK_UMB_CENTRAL_PRESCALE_ADDR = 0x249;

// A full 0xFFFFFFFF mask covers the whole word, so get returns it unshifted.
inline constexpr MTBRegister CLK_FREQ = ro("System clock frequency", 0x01, 0xFFFFFFFF);
inline constexpr MTBRegister FORCE_TRIGGER = pulse("Force the readout and issue a one-time trigger", 0x08, 0xFFFFFFFF);
inline constexpr MTBRegister POISSON_RATE = rw("Set a forced trigger (1/clk_period) * rate/0xffffffff", 0x09, 0xFFFFFFFF);
// Three single-bit rmw fields share word 0x0B. get returns them unshifted (1, 2 or 4 when set),
// while set(1) places the 1 at each field's own bit.
inline constexpr MTBRegister ANY_TRIG_IS_GLOBAL = rmw("1 makes the ANY trigger read all paddles", 0x0B, 0x1);
inline constexpr MTBRegister TRACK_TRIG_IS_GLOBAL = rmw("1 makes the TRACK trigger read all paddles", 0x0B, 0x2);
inline constexpr MTBRegister TRACK_CENTRAL_IS_GLOBAL = rmw("1 makes the TRACK central read all paddles", 0x0B, 0x4);
inline constexpr MTBRegister EVENT_CNT = ro("Global event counter", 0x0D, 0xFFFFFFFF);
inline constexpr MTBRegister TIU_EMULATION_MODE = rmw("Set/Unset the TIU emulation mode", 0x0E, 0x1);
inline constexpr MTBRegister TIU_USE_AUX_LINK = rmw("Choose between the 2 tiu links", 0x0E, 0x2);
// Shares word 0x0E with two single-bit fields. The mask starts at bit 14, so get shifts right by
// 14 and set(n) writes n << 14, keeping bits 0-13.
inline constexpr MTBRegister TIU_EMU_BUSY_CNT = rmw("Read out emulated TIU busy time (in 10ns clock cycles)", 0x0E, 0xFFFFC000);
inline constexpr MTBRegister TIU_BAD = ro("Check if the TIU link is bad", 0x0F, 0x1);
inline constexpr MTBRegister TIU_BUSY_STUCK = ro("Tiu busy stuck high", 0x0F, 0x2);
inline constexpr MTBRegister TIU_BUSY_IGNORE = rmw("Ignore the tiu busy signal", 0x0F, 0x4);
inline constexpr MTBRegister TIU_USE_FIXED_DEADTIME =
    rmw("Minimize deadtime by ignoring TIU module, but will use fixed deadtime", 0x0F, 0x8);
inline constexpr MTBRegister TRACE_SUPPRESSION = rmw("Enable/Disable trace suppression mode. 1 = Enable", 0x0F, 0x2000);
inline constexpr MTBRegister EVQ_FULL = ro("Read FULL bit of the MT.EVENT_QUEUE", 0x12, 0x1);
inline constexpr MTBRegister EVQ_NUM_EVENTS = ro("Number of events in DAQ buffer event queue", 0x13, 0x3FFF);
// The second field of word 0x13 sits in the upper 16 bits and is shifted down by 16 on get; the
// event count below it uses the low 14 bits.
inline constexpr MTBRegister EVQ_SIZE = ro("DAQ buffer data queue size in 16bit words", 0x13, 0xFFFF0000);
// The three TOF thresholds are the low three bytes of word 0x14; for example,
// OUTER_TOF_THRESH.set(5) writes 0x500 into that byte and keeps the others.
inline constexpr MTBRegister INNER_TOF_THRESH = rmw("Set the nhit threshold for the inner TOF (cube)", 0x14, 0xFF);
inline constexpr MTBRegister OUTER_TOF_THRESH = rmw("Set the nhit threshold for the outer TOF (cube)", 0x14, 0xFF00);
inline constexpr MTBRegister TOTAL_TOF_THRESH = rmw("Set the nhit threshold for the entire TOF (nhit)", 0x14, 0xFF0000);
// Bit 28 of word 0x14 (mask 0x10000000). get shifts it down to 0 or 1, and set(1) changes that bit
// only.
inline constexpr MTBRegister CONFIGURABLE_TRIGGER_EN =
    rmw("Enable the configurable trigger. This allows to use the individual thresholds", 0x14, 0x10000000);
// Word 0x15 holds four byte-wide thresholds; CUBE_CORNER_THRESH is the top byte, shifted by 24
// both ways.
inline constexpr MTBRegister CUBE_SIDE_THRESH =
    rmw("Set the nhit threshold for the cube sides. Needs configurable trigger enabled to be in effect.", 0x15, 0xFF);
inline constexpr MTBRegister CUBE_TOP_THRESH =
    rmw("Set the nhit threshold for the cube top. Needs configurable trigger enabled to be in effect.", 0x15, 0xFF00);
inline constexpr MTBRegister CUBE_BOT_THRESH = rmw(
    "Set the nhit threshold for the cube bottom. Needs configurable trigger enabled to be in effect.", 0x15, 0xFF0000);
inline constexpr MTBRegister CUBE_CORNER_THRESH = rmw(
    "Set the nhit threshold for the cube corners. Needs configurable trigger enabled to be in effect.", 0x15,
    0xFF000000);
// Word 0x16 holds three byte-wide thresholds; none of these fields covers its top byte, so the rmw
// writes keep that byte as read.
inline constexpr MTBRegister UMB_THRESH = rmw(
    "Set the nhit threshold for the complete umbrella. Needs configurable trigger enabled to be in effect.", 0x16, 0xFF);
inline constexpr MTBRegister UMB_CENTER_THRESH = rmw(
    "Set the nhit threshold for the umbrella center. Needs configurable trigger enabled to be in effect.", 0x16, 0xFF00);
inline constexpr MTBRegister CORTINA_THRESH =
    rmw("Set the nhit threshold for the cortina. Needs configurable trigger enabled to be in effect.", 0x16, 0xFF0000);
inline constexpr MTBRegister TRIGGER_RATE = ro("Get the global trigger rate in Hz", 0x17, 0xFFFFFF);
inline constexpr MTBRegister LOST_TRIGGER_RATE = ro("Get lost trigger rate in Hz", 0x18, 0xFFFFFF);
inline constexpr MTBRegister LT_HIT_CNT_RESET = pulse("Reset LT HIT counters 0-24", 0x39, 0x1);
// rw with a full mask: set writes the value as given and does not read the word.
inline constexpr MTBRegister ANY_TRIG_PRESCALE =
    rw("Set the any trigger with a prescale factor. Prescale of 0 means disabled", 0x40, 0xFFFFFFFF);
inline constexpr MTBRegister TRACK_TRIG_PRESCALE =
    rw("Set the track trigger with a prescale factor. Prescale of 0 means disabled", 0x41, 0xFFFFFFFF);
inline constexpr MTBRegister TRACK_CENTRAL_PRESCALE =
    rw("Set the central track trigger with a prescale factor. Prescale of 0 means disabled", 0x42, 0xFFFFFFFF);
inline constexpr MTBRegister PRESCALE_BYPASS = rmw("Set 1 to bypass the prescale", 0x44, 0x1);
inline constexpr MTBRegister RB_CNTS_RESET = pulse("Reset RB counters 1-49", 0xFF, 0x1);
inline constexpr MTBRegister CYCLIC_TRIGGER_EN = rmw("Enable the use of a cyclic trigger", 0x240, 0x1);
inline constexpr MTBRegister CYCLIC_TRIGGER_INTERVAL =
    rmw("Set the cyclic trigger interval in # clock cycles (int only) --> ie if desire trigger every 20 nsec, set "
        "interval = 2",
        0x241, 0xFFFFFFFF);
// Each link-enable word is a 10-bit field at bit 0, so no shift applies either way, and bits above
// 9 of a written value are dropped.
inline constexpr MTBRegister LT_LINK_EN0 = rmw("Enable DSI link for LTBs 0-9", 0x242, 0x3FF);
inline constexpr MTBRegister LT_LINK_EN1 = rmw("Enable DSI link for LTBs 10-19", 0x243, 0x3FF);
inline constexpr MTBRegister LT_LINK_EN2 = rmw("Enable DSI link for LTBs 20-29", 0x244, 0x3FF);
inline constexpr MTBRegister LT_LINK_EN3 = rmw("Enable DSI link for LTBs 30-39", 0x245, 0x3FF);
inline constexpr MTBRegister LT_LINK_EN4 = rmw("Enable DSI link for LTBs 40-49", 0x246, 0x3FF);
// Two single-bit fields of 0x247. RB_INTEGRATION_WINDOW_SWAP reads back as 2 when set, because
// masks below 0x100 are not shifted.
inline constexpr MTBRegister LT_LINK_AUTOMASK = rmw("Enable LT Automasking -> 1 to enable LTB link masking", 0x247, 0x1);
inline constexpr MTBRegister RB_INTEGRATION_WINDOW_SWAP = rmw("Swaps rb link ids within a RAT", 0x247, 0x2);
// rmw with a full mask: set still reads the word first, but then every bit is replaced by the
// value.
inline constexpr MTBRegister ZELK_PRESCALE =
    rmw("Prescale value for the ZELK trigger. 0 == 0% (off), 2**32-1 == 100%", 0x248, 0xFFFFFFFF);
inline constexpr MTBRegister RB_LOST_TRIGGER_RATE = ro("Get RB lost trigger rate in Hz", 0x24C, 0xFFFFFF);
inline constexpr MTBRegister TIU_LOST_TRIGGER_RATE = ro("Get tiu lost trigger rate in Hz", 0x24D, 0xFFFFFF);
inline constexpr MTBRegister TRG_LOST_TRIGGER_RATE =
    ro("Rate of lost triggers due to MTB internal trigger block deadtime (in Hz)", 0x24E, 0xFFFFFF);
inline constexpr MTBRegister TIU_BUSY_RATE =
    ro("FIX: Rate of TIU asserting busy. Measures the fraction of time the TIU was busy", 0x254, 0xFFFFFF);
// A 20-bit field at bit 0 of 0x255; set drops value bits above bit 19.
inline constexpr MTBRegister TIU_TIMEOUT_CNT = rmw(
    "Minimum enforced deadtime for TIU. Units are 10ns. A setting of 105 is the default of 1.05us", 0x255, 0xFFFFF);

// The named fields above, in register-map order.
const std::array<const MTBRegister*, 52>& named_registers();

// Families: link readiness (0x1A + k), LT hit counters (0x20 + n), LTB
// channel masks (0x50 + n), readout-board counters (byte n % 4 of 0xF2 + n / 4).
const std::array<MTBRegister, 5>& lt_link_ready();
// 25 read-only 24-bit counters at 0x20 to 0x38.
const std::array<MTBRegister, 25>& lt_hit_counters();
// 25 rmw 4-bit fields at 0x50 to 0x68; a write keeps the word's upper bits.
const std::array<MTBRegister, 25>& ltb_channel_masks();
// Byte fields packed four per word at 0xF2 to 0xFE; counter 49 is the second byte of 0xFE.
const std::array<MTBRegister, 50>& rb_counters();

}  // namespace mtb
}  // namespace tk
